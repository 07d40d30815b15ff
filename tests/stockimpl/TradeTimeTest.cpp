// Trading-time arithmetic of the stock object: minute counts, minute index <->
// time of day, K-line bar numbers, call-auction windows.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StockFixture.h"

namespace {

using TradeTime = StockImplTest;

struct NamedSchedule {
    const char* name;
    CMarketTradeTime tt;
    int minutes;     // GetMinuteCount
    bool crosses;    // HaveContinueTime
};

std::vector<NamedSchedule> Schedules()
{
    return {
        {"day", DaySchedule(), 240, false},
        {"futures", FuturesSchedule(), 75 + 60 + 90, false},
        {"night", NightSchedule(), 330 + 360, true},
    };
}

TEST_F(TradeTime, MinuteCountAndContinuousDay)
{
    for (const NamedSchedule& s : Schedules()) {
        EXPECT_EQ(CStockImpl::GetMinuteCount(s.tt), s.minutes) << s.name;
        EXPECT_EQ(CStockImpl::HaveContinueTime(s.tt), s.crosses) << s.name;
    }
    const CMarketTradeTime empty;
    EXPECT_EQ(CStockImpl::GetMinuteCount(empty), 0);
    EXPECT_FALSE(CStockImpl::HaveContinueTime(empty));
    // One period over midnight is not a continuous day (two periods needed).
    EXPECT_FALSE(CStockImpl::HaveContinueTime(MakeSchedule({{2100, 230}})));
}

// Every minute of the trading day maps to a time that maps back to it, and the
// times are strictly increasing across the day.
TEST_F(TradeTime, RoundTripEveryMinute)
{
    for (const NamedSchedule& s : Schedules()) {
        int prev = -1;      // previous minute, counted from the first day's midnight
        int dayOffset = 0;  // 1440 once the day has crossed midnight
        for (int i = 0; i < s.minutes; ++i) {
            const int hhmm = CStockImpl::GetTimeByOffset(s.tt, i);
            ASSERT_GE(hhmm, 0) << s.name << " " << i;
            ASSERT_LT(hhmm, 2400) << s.name << " " << i;
            ASSERT_LT(hhmm % 100, 60) << s.name << " " << i;
            ASSERT_EQ(CStockImpl::GetOffsetByTime(s.tt, hhmm * 100), i) << s.name << " " << hhmm;
            ASSERT_EQ(CStockImpl::GetOffsetByTime(s.tt, hhmm * 100 + 59), i) << s.name << " " << hhmm;
            int minute = hhmm / 100 * 60 + hhmm % 100 + dayOffset;
            if (minute <= prev) {
                dayOffset += 1440;
                minute += 1440;
            }
            ASSERT_LE(dayOffset, 1440) << s.name << " " << i;
            ASSERT_GT(minute, prev) << s.name << " " << i;
            prev = minute;
        }
    }
}

struct TimeCase {
    int hhmmss;
    int offset;      // GetOffsetByTime
    int bar;         // GetKLineOffsetByTime
};

void CheckTimes(const char* name, const CMarketTradeTime& tt, const std::vector<TimeCase>& cases)
{
    for (const TimeCase& c : cases) {
        EXPECT_EQ(CStockImpl::GetOffsetByTime(tt, c.hhmmss), c.offset) << name << " offset of " << c.hhmmss;
        EXPECT_EQ(CStockImpl::GetKLineOffsetByTime(tt, c.hhmmss), c.bar) << name << " bar of " << c.hhmmss;
    }
}

TEST_F(TradeTime, DayScheduleTimes)
{
    CheckTimes("day", DaySchedule(),
               {
                   {91300, 0, 0},     // before the widened call-auction window
                   {91400, 0, 0},     // widened window (09:15-09:25 starts at 09:14)
                   {92500, 0, 0},     // end of the window
                   {92600, 0, 0},     // before the open
                   {93000, 0, 1},
                   {93059, 0, 1},
                   {112900, 119, 120},
                   {113000, 119, 120},  // lunch gap: last minute of the morning
                   {125800, 119, 120},
                   {125900, 119, 121},
                   {130000, 120, 121},
                   {145900, 239, 240},
                   {150000, 239, 240},
                   {160000, 239, 240},
               });
}

TEST_F(TradeTime, FuturesGapAfterSecondPeriod)
{
    CheckTimes("futures", FuturesSchedule(),
               {
                   {90000, 0, 1},
                   {101400, 74, 75},
                   {101500, 74, 75},    // gap after period 0
                   {102959, 74, 76},
                   {103000, 75, 76},
                   {112900, 134, 135},
                   {113000, 134, 135},  // gap after period 1: last minute of period 1
                   {120000, 134, 135},
                   {132959, 134, 136},
                   {133000, 135, 136},
                   {145900, 224, 225},
                   {150000, 224, 225},
               });
}

TEST_F(TradeTime, NightScheduleTimes)
{
    CheckTimes("night", NightSchedule(),
               {
                   {190000, 0, 0},      // day start (19:00): before the open
                   {205400, 0, 0},      // widened call-auction window
                   {210000, 0, 1},
                   {235900, 179, 180},
                   {0, 180, 181},       // midnight
                   {22900, 329, 330},
                   {23000, 329, 330},   // gap after the night period (shifted bounds)
                   {85900, 329, 331},
                   {90000, 330, 331},
                   {145900, 689, 690},
                   {150000, 689, 690},
                   {180000, 689, 690},
               });
}

TEST_F(TradeTime, TimeByOffset)
{
    struct Case {
        const char* name;
        CMarketTradeTime tt;
        int offset;
        int hhmm;
    };
    const std::vector<Case> cases = {
        {"day", DaySchedule(), 0, 930},
        {"day", DaySchedule(), 119, 1129},
        {"day", DaySchedule(), 120, 1300},
        {"day", DaySchedule(), 239, 1459},
        {"day", DaySchedule(), 240, 1500},
        {"day", DaySchedule(), 100000, 1500},
        {"night", NightSchedule(), 179, 2359},
        {"night", NightSchedule(), 180, 0},  // midnight is 0000, never 2400
        {"night", NightSchedule(), 181, 1},
        {"night", NightSchedule(), 329, 229},
        {"night", NightSchedule(), 330, 900},
        {"night", NightSchedule(), 690, 1500},
        {"to midnight", MakeSchedule({{2100, 0}}), 180, 0},  // last period's end
        {"empty", CMarketTradeTime(), 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStockImpl::GetTimeByOffset(c.tt, c.offset), c.hhmm) << c.name << " " << c.offset;
}

TEST_F(TradeTime, NoPeriods)
{
    const CMarketTradeTime empty;
    EXPECT_EQ(CStockImpl::GetOffsetByTime(empty, 93000), -1);
    EXPECT_EQ(CStockImpl::GetKLineOffsetByTime(empty, 93000), -1);
}

TEST_F(TradeTime, MatchWindow)
{
    const CMarketTradeTime day = DaySchedule();
    struct Case {
        int hhmmss;
        bool inside;
    } cases[] = {{91359, false}, {91400, true}, {92000, true}, {92500, true}, {92501, false}};
    for (const Case& c : cases)
        EXPECT_EQ(CStockImpl::IsInMatchTime(day, c.hhmmss), c.inside) << c.hhmmss;

    // A window starting on the hour widens to the previous hour's last minute.
    EXPECT_TRUE(CStockImpl::IsInMatchTime(MakeSchedule({{930, 1130}}, 900, 905), 85900));
    // A schedule without a window ({0, 0}) has none: midnight is not "inside".
    const CMarketTradeTime night = MakeSchedule({{2100, 230}, {900, 1500}});
    EXPECT_FALSE(CStockImpl::IsInMatchTime(night, 0));
    EXPECT_EQ(CStockImpl::GetOffsetByTime(night, 0), 180);
    EXPECT_EQ(CStockImpl::GetKLineOffsetByTime(night, 0), 181);
}

// The member forms read the stock's schedule and the market's current time.
TEST_F(TradeTime, StockUsesItsSchedule)
{
    CTestMarket market(0);
    market.m_TradeTime = DaySchedule();
    market.m_vecStockTradeTime = {NightSchedule(), FuturesSchedule()};
    CStockImpl* pStock = market.AddStock("600000");

    struct Case {
        uint8_t index;
        const CMarketTradeTime* expected;
    } cases[] = {
        {0, &market.m_TradeTime},           {255, &market.m_TradeTime},
        {1, &market.m_vecStockTradeTime[0]}, {2, &market.m_vecStockTradeTime[1]},
        {3, &market.m_TradeTime},           {0x80, &market.m_TradeTime},
    };
    for (const Case& c : cases) {
        market.m_vecRecords[0].m_cTradeTime = c.index;
        EXPECT_EQ(&pStock->GetTradeTime(), c.expected) << int(c.index);
    }

    market.m_vecRecords[0].m_cTradeTime = 1;  // night
    EXPECT_EQ(pStock->GetMinuteCount(), 690);
    EXPECT_TRUE(pStock->HaveContinueTime());
    EXPECT_EQ(pStock->GetTimeByOffset(180), 0);
    EXPECT_EQ(pStock->GetOffsetByTime(23000), 329);
    EXPECT_EQ(pStock->GetKLineOffsetByTime(0), 181);
    EXPECT_TRUE(pStock->IsInMatchTime(205400));

    market.m_vecRecords[0].m_cTradeTime = 0;  // day: 09:15-09:25
    struct NowCase {
        int now;
        bool inside;
    } nowCases[] = {{91359, false}, {91400, true}, {92559, true}, {92600, false}};
    for (const NowCase& c : nowCases) {
        market.m_nTime = c.now;
        EXPECT_EQ(pStock->IsInMatchTime(), c.inside) << c.now;
    }
}

TEST_F(TradeTime, StockWithoutMarket)
{
    CStockImpl stock;
    EXPECT_TRUE(stock.GetTradeTime().empty());
    EXPECT_EQ(stock.GetMinuteCount(), 0);
    EXPECT_EQ(stock.GetOffsetByTime(93000), -1);
    EXPECT_EQ(stock.GetKLineOffsetByTime(93000), -1);
    EXPECT_EQ(stock.GetTimeByOffset(3), 0);
    EXPECT_FALSE(stock.IsInMatchTime());
    EXPECT_FALSE(stock.IsInMatchTime(91400));
    EXPECT_EQ(stock.GetTradeDate(), 0);
}

// The empty schedule of market-less stocks is one object, also when many
// threads ask for it first.
TEST_F(TradeTime, EmptyScheduleBuiltOnce)
{
    std::vector<const CMarketTradeTime*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            CStockImpl stock;
            seen[i] = &stock.GetTradeTime();
        });
    for (std::thread& t : threads)
        t.join();
    for (const CMarketTradeTime* p : seen)
        EXPECT_EQ(p, seen[0]);
}

}  // namespace
