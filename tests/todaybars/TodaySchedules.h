// The day schedule of the today's-bar tests: call auction 09:15, 09:30-11:30 and 13:00-15:00.
#pragma once

#include "QuoteDataType.h"

inline CMarketTradeTime DaySchedule()
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(915, 925));
    tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    return tt;
}
