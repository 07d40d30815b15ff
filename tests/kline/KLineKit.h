// Bars and schedules for the K-line assembly and adjustment tests.
#pragma once

#include <cstdint>
#include <vector>

#include "HistoryRecords.h"
#include "QuoteDataType.h"

inline TKLineRecord MakeBar(uint32_t date, uint32_t time, float open, float high, float low, float close,
                            float volume = 100, float amount = 1000, uint32_t count = 1)
{
    TKLineRecord r{};
    r.SetTime(CSmartTime(date, time));
    r.m_fOpen = open;
    r.m_fHigh = high;
    r.m_fLow = low;
    r.m_fClose = close;
    r.m_fVolume = volume;
    r.m_fAmount = amount;
    r.m_dwCount = count;
    return r;
}
// A bar whose four prices are p.
inline TKLineRecord FlatBar(uint32_t date, uint32_t time, float p, float volume = 100, uint32_t count = 1)
{
    return MakeBar(date, time, p, p, p, p, volume, volume * 10, count);
}

// An ex-rights record: bonus and rights shares, cash and rights price per 10 shares, rate x 1000.
inline CCQRecordEx::TCQRecordData Rec(int date, float bonus, float rights, float cash, float rightsPrice = 0,
                                      float rate = 1000)
{
    CCQRecordEx::TCQRecordData r;
    r.m_nDate = date;
    r.m_fBonus = bonus;
    r.m_fRights = rights;
    r.m_fCash = cash;
    r.m_fRightsPrice = rightsPrice;
    r.m_fExchangeRate = rate;
    return r;
}
inline CCQRecordEx Records(const std::vector<CCQRecordEx::TCQRecordData>& recs)
{
    CCQRecordEx out;
    for (const auto& r : recs) out.AddCQRecordData(r);
    return out;
}

// 09:30-11:30, 13:00-15:00.
inline CMarketTradeTime DaySchedule()
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(915, 925));
    tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    return tt;
}
// A night session across midnight, then the day sessions.
inline CMarketTradeTime NightSchedule()
{
    CMarketTradeTime tt;
    tt.AddPeriodTime(TMarketPeriodTime(2100, 230));
    tt.AddPeriodTime(TMarketPeriodTime(900, 1015));
    tt.AddPeriodTime(TMarketPeriodTime(1030, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1330, 1500));
    return tt;
}
