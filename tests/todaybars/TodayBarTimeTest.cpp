// Bar times over day and night schedules, the trade date of an instant and
// the sums of today's stored bars.
#include <gtest/gtest.h>

#include "KLinePeriod.h"
#include "StockNowEx.h"
#include "TodayKLine.h"
#include "todaybars/TodaySchedules.h"

namespace {

// A futures night session: 21:00 to 02:30, then the day sessions; call auction 20:55.
CMarketTradeTime NightSchedule()
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(2055, 2059));
    tt.AddPeriodTime(TMarketPeriodTime(2100, 230));
    tt.AddPeriodTime(TMarketPeriodTime(900, 1015));
    tt.AddPeriodTime(TMarketPeriodTime(1030, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1330, 1500));
    return tt;
}

TKLineRecord Bar(uint32_t date, uint32_t time, float volume, float amount, float high, float low)
{
    TKLineRecord r{};
    r.SetTime(CSmartTime(date, time));
    r.m_fVolume = volume;
    r.m_fAmount = amount;
    r.m_fHigh = high;
    r.m_fLow = low;
    return r;
}

}  // namespace

TEST(TodayBarTime, MinuteBarEndTimeTable)
{
    struct Case {
        bool night;
        int offset, period, hhmm;
    } cases[] = {
        {false, 120, MIN30, 1130},  // the last minute of the morning closes its bar
        {false, 121, MIN30, 1330},  // the first afternoon minute opens the next one
        {false, 0, MIN1, 931},      // offset 0: the day's first bar
        {false, 1, MIN5, 935},
        {false, 240, MIN120, 1500},
        {false, 240, 1007, 1500},   // a 7-minute bar is clipped to the close
        {false, 118, 1007, 1129},   // bars run on across the lunch break
        {false, 7, 1007, 937},
        {true, 1, MIN60, 2200},
        {true, 181, MIN1, 1},       // past midnight: 00:01, never 2401
        {true, 330, MIN1, 230},
        {true, 331, MIN1, 901},
    };
    for (const Case& c : cases)
        EXPECT_EQ(today::GetMinuteBarEndTime(c.night ? NightSchedule() : DaySchedule(), c.offset, c.period), c.hhmm)
            << c.offset << " period " << c.period;
    EXPECT_EQ(today::GetMinuteBarEndTime(CMarketTradeTime(), 5, MIN5), -1);  // no periods: no bar time
}

TEST(TodayBarTime, SecondBarTimeTable)
{
    struct Case {
        bool night;
        int period;
        uint32_t t, bar;
    } cases[] = {
        {false, SECOND5, 100000, 100005},
        {false, SECOND5, 100058, 100100},
        {false, SECOND5, 113030, 113000},  // after the last morning minute: the period's end
        {false, SECOND15, 95959, 100000},  // carried through the hour
        {false, 2030, 100000, 100030},     // a self-defined 30-second bar
        {false, 2030, 100045, 100100},
        {false, SECOND5, 92000, 93005},    // before the open: the first slot
        {false, SECOND5, 150501, 150000},  // after the close: the close
        {false, SECOND5, 120000, 113000},  // the lunch break: the morning's end
        {true, SECOND5, 205600, 210005},   // night: after the auction start, the first slot
        {true, SECOND5, 203000, 150000},   // night: before the auction start, the day's close
        {true, SECOND5, 160000, 150000},
        {true, SECOND5, 235958, 0},        // midnight: 24:00:00 is 00:00:00
        {true, SECOND5, 10000, 10005},
    };
    for (const Case& c : cases)
        EXPECT_EQ(today::GetSecondBarTime(c.period, c.night ? NightSchedule() : DaySchedule(), c.t), c.bar)
            << c.t << " period " << c.period;
}

TEST(TodayBarTime, TradeDateOfTimeTable)
{
    struct Case {
        bool night;
        uint32_t date, time;
        int trade;
    } cases[] = {
        {true, 20240105, 213000, 20240108},  // Friday evening: Monday
        {true, 20240104, 213000, 20240105},  // Thursday evening: Friday
        {true, 20240106, 10000, 20240108},   // Saturday small hours: Monday
        {true, 20240108, 100000, 20240108},
        {true, 20240108, 205500, 20240108},  // at the auction start: not yet the next day
        {true, 20240108, 205600, 20240109},
        {false, 20240105, 213000, 20240105}, // no night session
    };
    for (const Case& c : cases)
        EXPECT_EQ(today::GetTradeDateOfTime(c.night ? NightSchedule() : DaySchedule(), CSmartTime(c.date, c.time)),
                  c.trade)
            << c.date << " " << c.time;
}

TEST(TodayBars, FillEmptyNowPricesTakesTheLastPrice)
{
    CStockNowEx now;
    now.m_fNewPrice = 10.5f;
    now.m_fOpen = 0.0f;
    now.m_fHigh = 11.0f;
    now.m_fLow = -0.000001f;
    today::FillEmptyNowPrices(now);
    EXPECT_EQ(now.m_fOpen, 10.5f);
    EXPECT_EQ(now.m_fHigh, 11.0f);
    EXPECT_EQ(now.m_fLow, 10.5f);
}

TEST(TodayBars, AccumulateCountsTodayAndTheNightBefore)
{
    // Monday 2024-01-08; the night session before it began on Friday at the 20:55 auction.
    const TKLineRecord bars[] = {
        Bar(20240105, 140000, 100.9f, 50.0f, 99.0f, 1.0f),  // Friday's day session: not today
        Bar(20240105, 213000, 2.7f, 1.2345f, 10.0f, 9.0f),
        Bar(20240106, 10000, 3.0f, 2.0f, 12.0f, 9.5f),
        Bar(20240108, 93000, 4.9f, 3.0006f, 11.0f, 8.5f),
    };
    float vol = -1, amt = -1, high = today::kNoPriceMarker, low = today::kNoPriceMarker;
    today::AccumulateTodayBars(NightSchedule(), 20240108, MIN1, bars, 4, vol, amt, high, low);
    EXPECT_EQ(vol, 9.0f);   // 2 + 3 + 4: each volume's fraction dropped
    EXPECT_EQ(amt, 6.0f);   // (1234 + 2000 + 3000) / 1000
    EXPECT_EQ(high, 12.0f);
    EXPECT_EQ(low, 8.5f);

    // A day schedule stops at the first record of another date.
    high = low = today::kNoPriceMarker;
    today::AccumulateTodayBars(DaySchedule(), 20240108, MIN1, bars, 4, vol, amt, high, low);
    EXPECT_EQ(vol, 4.0f);
    EXPECT_EQ(high, 11.0f);
    // Date periods are not summed.
    today::AccumulateTodayBars(DaySchedule(), 20240108, DAY, bars, 4, vol, amt, high, low);
    EXPECT_EQ(vol, 0.0f);
}
