// Stock-object tests: small markets of plain static records (the common head
// only) with base CStockImpl objects (or a test subclass), schedules as given.
#pragma once

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"

// A fresh data root per test: the markets the tests build (CTestMarket) create
// their folders there.
class StockImplTest : public MarketFixture {};

// A schedule from HHMM pairs and an optional call-auction window.
inline CMarketTradeTime MakeSchedule(std::initializer_list<std::pair<int, int>> periods,
                                     int nMatchBegin = 0, int nMatchEnd = 0)
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(static_cast<int16_t>(nMatchBegin), static_cast<int16_t>(nMatchEnd)));
    for (const auto& p : periods)
        tt.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(p.first), static_cast<int16_t>(p.second)));
    return tt;
}

// The schedules the tests share.
inline CMarketTradeTime DaySchedule() { return MakeSchedule({{930, 1130}, {1300, 1500}}, 915, 925); }
inline CMarketTradeTime FuturesSchedule()
{
    return MakeSchedule({{900, 1015}, {1030, 1130}, {1330, 1500}}, 855, 859);
}
inline CMarketTradeTime NightSchedule() { return MakeSchedule({{2100, 230}, {900, 1500}}, 2055, 2059); }
