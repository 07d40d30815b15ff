// Today's intraday bars from the report snapshots: a golden day, the update of
// the last stored bar, and trace bars.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "KLinePeriod.h"
#include "TodayKLine.h"
#include "todaybars/TodaySchedules.h"

namespace {

constexpr int kDate = 20240105;  // a Friday

CMarketTradeTime Schedule() { return DaySchedule(); }

// The amount is ten times the running volume whatever the price is, so amounts here do not follow
// the last price.
TReportBufItem Snap(uint32_t time, float last, float volume, float lastVol, uint8_t carried = 0)
{
    TReportBufItem s;
    s.m_dwTime = time;
    s.m_fLast = last;
    s.m_fHigh = last;
    s.m_fLow = last;
    s.m_fVolume = volume;
    s.m_fAmount = volume * 10.0f;
    s.m_fLastVol = lastVol;
    s.m_cCarried = carried;
    return s;
}

// Seconds since midnight to an hhmmss number: 34203 gives 9 * 10000 + 30 * 100 + 3 = 93003.
uint32_t Hms(int seconds) { return (seconds / 3600) * 10000 + (seconds / 60 % 60) * 100 + seconds % 60; }

// 4,800 snapshots, one each 3 seconds of both sessions, integer volumes.
std::vector<TReportBufItem> GoldenDay(float& dayVolume)
{
    // The fixed seed repeats the day from run to run, but the standard leaves the distributions'
    // algorithm to the library. The test therefore compares with the day's own total and last
    // price, not with literal volumes.
    std::mt19937 rng(20240105);
    std::uniform_int_distribution<int> trade(100, 1000);
    std::uniform_int_distribution<int> tick(-3, 3);
    std::vector<TReportBufItem> day;
    // At most 4800 * 1000 = 4,800,000 shares add up, below 2^24, so the float total stays an exact
    // integer.
    float volume = 0.0f, price = 10.0f;
    for (int start : {9 * 3600 + 30 * 60, 13 * 3600}) {
        // 2400 steps of 3 seconds fill two hours; the sessions' last snapshots are at 11:29:57 and
        // 14:59:57, inside their closing bars.
        for (int k = 0; k < 2400; ++k) {
            const float lastVol = static_cast<float>(trade(rng));
            volume += lastVol;
            price += 0.01f * static_cast<float>(tick(rng));
            day.push_back(Snap(Hms(start + 3 * k), price, volume, lastVol));
        }
    }
    dayVolume = volume;
    return day;
}

// The result keeps a pointer to tt, so the schedule must outlive it; the callers pass a named
// local for this reason.
today::TTodayBarInput Input(const CMarketTradeTime& tt)
{
    today::TTodayBarInput in;
    in.pTradeTime = &tt;
    in.nTradeDate = kDate;
    in.bStock = true;
    return in;
}

}  // namespace

TEST(TodayMinuteBars, GoldenDayVolumesSumToTheDayVolume)
{
    const CMarketTradeTime tt = Schedule();
    float dayVolume = 0;
    const std::vector<TReportBufItem> day = GoldenDay(dayVolume);
    ASSERT_EQ(day.size(), 4800u);
    // The four trading hours give 240 minutes, 240 / 5 = 48, 240 / 60 = 4 and 14400 / 15 = 960
    // bars. Times are bar ends, so the first hour bar reads 10:30.
    struct Case {
        int period;
        size_t bars;
        uint32_t firstTime, lastTime;
    } cases[] = {
        {MIN1, 240, 93100, 150000},
        {MIN5, 48, 93500, 150000},
        {MIN60, 4, 103000, 150000},
        {SECOND15, 960, 93015, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        const auto bars = today::BuildTodayMinuteBars(c.period, Input(tt), day.data(), day.size(), nullptr);
        ASSERT_EQ(bars.size(), c.bars);
        EXPECT_EQ(static_cast<uint32_t>(bars.front().Time().GetTimelong()), c.firstTime);
        EXPECT_EQ(static_cast<uint32_t>(bars.back().Time().GetTimelong()), c.lastTime);
        double sum = 0;
        for (size_t i = 0; i < bars.size(); ++i) {
            sum += bars[i].m_fVolume;
            EXPECT_EQ(bars[i].Time().GetDatelong(), kDate);
            EXPECT_LE(bars[i].m_fLow, bars[i].m_fOpen);
            EXPECT_GE(bars[i].m_fHigh, bars[i].m_fClose);
            if (i) {
                // Strictly rising times also rule out two bars for one slot.
                EXPECT_LT(bars[i - 1].Time(), bars[i].Time());
            }
        }
        // Exact equality holds because the volumes are whole numbers small enough for float; a
        // trade lost or counted twice at a bar's edge would show.
        EXPECT_EQ(sum, static_cast<double>(dayVolume));
        EXPECT_EQ(bars.back().m_fClose, day.back().m_fLast);
    }
}

TEST(TodayMinuteBars, CasesTable)
{
    const CMarketTradeTime tt = Schedule();
    TKLineRecord stored{};
    stored.SetTime(CSmartTime(kDate, 100000));
    stored.m_fOpen = stored.m_fHigh = stored.m_fLow = stored.m_fClose = 10.0f;
    stored.m_fVolume = 500.0f;

    // MIN5 at 10:02 with stored bars up to 10:00 (today's stored volume 1000).
    {
        today::TTodayBarInput in = Input(tt);
        // This is the volume of all today's stored bars, not just the last one's 500. The new
        // bar's 250 is the running total 1250 less this 1000.
        in.fAccVolume = 1000.0f;
        in.fAccAmount = 10000.0f;
        const TReportBufItem snaps[] = {
            Snap(95400, 9.9f, 900.0f, 50.0f),      // the 09:55 bar, before the stored one: skipped
            Snap(95830, 10.4f, 1000.0f, 100.0f),   // the stored 10:00 bar: updated (nothing new traded)
            Snap(95900, 11.0f, 1000.0f, 0.0f, 1),  // carried: changes nothing
            Snap(100030, 10.3f, 1200.0f, 200.0f),  // opens the 10:05 bar
            Snap(100200, 10.2f, 1250.0f, 50.0f),
        };
        TKLineRecord last = stored;
        // The stored bar is changed in place through the pointer, while the returned vector holds
        // just the bars after it.
        const auto bars = today::BuildTodayMinuteBars(MIN5, in, snaps, 5, &last);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0].Time(), CSmartTime(kDate, 100500));
        EXPECT_EQ(bars[0].m_fVolume, 250.0f);
        EXPECT_EQ(bars[0].m_fOpen, 10.3f);
        EXPECT_EQ(bars[0].m_fClose, 10.2f);
        EXPECT_EQ(last.m_fClose, 10.4f);
        // The carried snapshot's 11.0 would show here if it were counted.
        EXPECT_EQ(last.m_fHigh, 10.4f);
        EXPECT_EQ(last.m_fVolume, 500.0f);
    }
    // A stored bar of another day is forgotten: the day's first trade opens a bar.
    {
        TKLineRecord last = stored;
        // Its clock time of 15:00 is later than both snapshots, so comparing times without the
        // date would drop them as already stored.
        last.SetTime(CSmartTime(20240104, 150000));
        const TReportBufItem snaps[] = {Snap(93010, 10.5f, 300.0f, 300.0f), Snap(93110, 10.6f, 400.0f, 100.0f)};
        const auto bars = today::BuildTodayMinuteBars(MIN1, Input(tt), snaps, 2, &last);
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0].m_fVolume, 300.0f);
        EXPECT_EQ(bars[1].m_fVolume, 100.0f);
        EXPECT_EQ(last.m_fVolume, 500.0f);  // untouched
    }
    // No trading periods: no bar times, no bars.
    {
        const CMarketTradeTime none;
        const TReportBufItem snaps[] = {Snap(93010, 10.5f, 300.0f, 300.0f)};
        EXPECT_TRUE(today::BuildTodayMinuteBars(MIN1, Input(none), snaps, 1, nullptr).empty());
    }
    // A self-defined 30-second period: N = id - 2000.
    {
        // The 30-second slots end at 09:30:30 and 09:31:00, so these two snapshots fall into
        // different bars.
        const TReportBufItem snaps[] = {Snap(93010, 10.5f, 300.0f, 300.0f), Snap(93040, 10.6f, 400.0f, 100.0f)};
        const auto bars = today::BuildTodayMinuteBars(2030, Input(tt), snaps, 2, nullptr);
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0].Time().GetTimelong(), 93030);
        EXPECT_EQ(bars[1].Time().GetTimelong(), 93100);
    }
}

TEST(TodayTraceBars, OneBarPerNewTrade)
{
    const TReportBufItem snaps[] = {Snap(93000, 10.0f, 100.0f, 100.0f), Snap(93003, 10.1f, 150.0f, 50.0f),
                                    Snap(93006, 10.1f, 150.0f, 0.0f), Snap(93009, 0.0f, 170.0f, 20.0f),
                                    Snap(93012, 10.2f, 200.0f, 30.0f)};
    // With 120 already stored, the total of 100 is skipped. The repeated 150 trades nothing and
    // the 170 has no price, which leaves the trades of 50 and 30.
    const auto bars = today::BuildTodayTraceBars(kDate, snaps, 5, 120.0f);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].Time(), CSmartTime(kDate, 93003));
    EXPECT_EQ(bars[0].m_fVolume, 50.0f);
    // The trade's own value, 50 * 10.1; the difference of the snapshots' running amounts would be
    // 500.
    EXPECT_FLOAT_EQ(bars[0].m_fAmount, 505.0f);
    EXPECT_EQ(bars[1].m_fClose, 10.2f);
}
