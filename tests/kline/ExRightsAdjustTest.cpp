/*
 * Checks how bonus and cash records change bar prices in the forward, backward and un-backward
 * directions. Small hand-made series go through the adjusting functions in place, and the prices
 * are compared with values worked out by hand or with the bars before adjustment. Day and minute
 * bars are changed whole, on one side of the ex-date; a week holding the ex-date is put together
 * from the two parts stored in the record. The last tests cover the dating of periods and the same
 * adjustment on the host's own CKLine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ExRightsAdjust.h"
#include "KLineKit.h"
#include "KLinePeriod.h"

namespace {

// Five day bars on the 1st..5th of January 2024 (Monday..Friday), all prices p.
std::vector<TKLineRecord> FiveDays(float p)
{
    std::vector<TKLineRecord> out;
    // Counting up the yyyymmdd number gives real dates only because the five days lie in one
    // month.
    for (uint32_t d = 20240101; d <= 20240105; ++d) out.push_back(FlatBar(d, 0, p));
    return out;
}
std::vector<float> Closes(const std::vector<TKLineRecord>& bars)
{
    std::vector<float> out;
    for (const TKLineRecord& r : bars) out.push_back(r.m_fClose);
    return out;
}

using Adjust = void (*)(int, const CCQRecordEx&, int, TKLineRecord*);

// The bars are taken by value, since the function changes them in place and each caller needs a
// fresh series.
std::vector<float> Adjusted(Adjust f, int period, const CCQRecordEx& cq, std::vector<TKLineRecord> bars)
{
    f(period, cq, static_cast<int>(bars.size()), bars.data());
    return Closes(bars);
}

}  // namespace

TEST(ExRights, PlainRuleTable)
{
    // Ten bonus shares per ten double the share count, so k is 2. Forward halves the bars before
    // the 3rd, 20 to 10; backward doubles the bars from the 3rd on, 20 to 40.
    const auto bonus = Records({Rec(20240103, 10, 0, 0)});
    // Five in cash per ten shares is 0.5 a share: forward gives 19.5 before the date and backward
    // 20.5 from it on.
    const auto cash = Records({Rec(20240103, 0, 0, 5)});
    const auto cashNoRate = Records({Rec(20240103, 0, 0, 5, 0, 0)});
    // Minus ten per ten makes k zero. Forward and un-backward divide by k, so they must skip such
    // a record.
    const auto zeroK = Records({Rec(20240103, -10, 0, 0)});
    // The older record is applied first: the bar of the 1st goes 20 / 2 = 10, then 10 - 1 = 9. The
    // other order would give (20 - 1) / 2 = 9.5.
    const auto two = Records({Rec(20240102, 10, 0, 0), Rec(20240104, 0, 0, 10)});
    const auto twoReversed = Records({Rec(20240104, 0, 0, 10), Rec(20240102, 10, 0, 0)});
    const struct {
        const char* name;
        Adjust f;
        int period;
        const CCQRecordEx* cq;
        std::vector<float> closes;
    } rows[] = {
        {"forward 10 bonus per 10", exrights::ForwardCqRecords, DAY, &bonus, {10, 10, 20, 20, 20}},
        {"backward 10 bonus per 10", exrights::BackwardCqRecords, DAY, &bonus, {20, 20, 40, 40, 40}},
        {"forward cash 5 per 10", exrights::ForwardCqRecords, DAY, &cash, {19.5f, 19.5f, 20, 20, 20}},
        {"backward cash 5 per 10", exrights::BackwardCqRecords, DAY, &cash, {20, 20, 20.5f, 20.5f, 20.5f}},
        {"rate 0 counts as 1000", exrights::ForwardCqRecords, DAY, &cashNoRate, {19.5f, 19.5f, 20, 20, 20}},
        {"forward skips k = 0", exrights::ForwardCqRecords, DAY, &zeroK, {20, 20, 20, 20, 20}},
        {"un-backward skips k = 0", exrights::UnBackwardCqRecords, DAY, &zeroK, {20, 20, 20, 20, 20}},
        {"two records ascending", exrights::ForwardCqRecords, DAY, &two, {9, 19, 19, 20, 20}},
        {"two records given descending", exrights::ForwardCqRecords, DAY, &twoReversed, {9, 19, 19, 20, 20}},
        {"minute bars", exrights::ForwardCqRecords, MIN1, &bonus, {10, 10, 20, 20, 20}},
        {"1005", exrights::ForwardCqRecords, 1005, &bonus, {10, 10, 20, 20, 20}},
        {"TRACE untouched", exrights::ForwardCqRecords, TRACE, &bonus, {20, 20, 20, 20, 20}},
        {"MULDAY untouched", exrights::BackwardCqRecords, MULDAY, &bonus, {20, 20, 20, 20, 20}},
        {"3005 untouched", exrights::ForwardCqRecords, 3005, &bonus, {20, 20, 20, 20, 20}},
    };
    for (const auto& row : rows) {
        const std::vector<float> got = Adjusted(row.f, row.period, *row.cq, FiveDays(20));
        // The sizes have to agree before the loop below indexes both lists.
        ASSERT_EQ(got.size(), row.closes.size()) << row.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], row.closes[i], 1e-5) << row.name << " bar " << i;
    }
}

TEST(ExRights, BackwardThenUnBackwardRestoresPrices)
{
    std::vector<TKLineRecord> bars;
    // The remainder by 100 is the day of the month, so open, high and close rise from bar to bar
    // and a mix-up between bars would show.
    for (uint32_t d = 20240101; d <= 20240131; ++d)
        bars.push_back(MakeBar(d, 0, 10.0f + 0.1f * float(d % 100), 11.0f + 0.1f * float(d % 100), 9.5f,
                               10.5f + 0.05f * float(d % 100)));
    // Three records, one with an allotment and one with rate 0, overlap on the bars from the 25th
    // on, so undoing them also needs the reverse order of application.
    const auto cq = Records({Rec(20240110, 3, 2, 1.2f, 4.5f), Rec(20240120, 10, 0, 5, 0, 0), Rec(20240125, 0, 0, 2)});
    for (const int period : {DAY, MIN1}) {
        std::vector<TKLineRecord> work = bars;
        exrights::BackwardCqRecords(period, cq, int(work.size()), work.data());
        // Makes sure the first step changed something; otherwise the comparison below would pass
        // with two functions that do nothing.
        EXPECT_NE(work.back().m_fClose, bars.back().m_fClose);
        exrights::UnBackwardCqRecords(period, cq, int(work.size()), work.data());
        for (size_t i = 0; i < bars.size(); ++i) {
            // Multiplying and then dividing in float does not give back the exact bits, so a small
            // tolerance is allowed.
            EXPECT_NEAR(work[i].m_fOpen, bars[i].m_fOpen, 1e-4) << i;
            EXPECT_NEAR(work[i].m_fHigh, bars[i].m_fHigh, 1e-4) << i;
            EXPECT_NEAR(work[i].m_fLow, bars[i].m_fLow, 1e-4) << i;
            EXPECT_NEAR(work[i].m_fClose, bars[i].m_fClose, 1e-4) << i;
        }
    }
}

namespace {

// Weeks ending on Friday 5th, 12th (holding the ex-date, Wednesday 10th) and 19th of January 2024.
std::vector<TKLineRecord> ThreeWeeks()
{
    // The middle week mixes two price levels: open 40 and high 42 come from before the ex-date,
    // low 19 and close 20.5 from after it. One factor for the whole bar would therefore be wrong.
    return {MakeBar(20240105, 0, 44, 46, 43, 45), MakeBar(20240112, 0, 40, 42, 19, 20.5f),
            MakeBar(20240119, 0, 20, 22, 19, 21)};
}
// 10 bonus per 10 on the 10th with the two parts of the spanning week.
CCQRecordEx WeekRecord(bool before, bool after)
{
    CCQRecordEx::TCQRecordData r = Rec(20240110, 10, 0, 0);
    if (before) {
        // Marks the part before the ex-date as present. Without it the spanning bar is left as it
        // is, as the third case of the test below shows.
        r.m_Period[0].n = 1;   // word 38
        r.m_Period[1].f = 40;  // 39 open
        r.m_Period[2].f = 42;  // 40 high
        r.m_Period[3].f = 38;  // 41 low
    }
    if (after) {
        // Holds the ex-date itself and marks the second part as present. Only this part has a
        // close, because the week's close falls after the ex-date.
        r.m_Period[6].n = 20240110;  // word 44
        r.m_Period[7].f = 20;        // 45 open
        r.m_Period[8].f = 21;        // 46 high
        r.m_Period[9].f = 19;        // 47 low
        r.m_Period[10].f = 20.5f;    // 48 close
    }
    return Records({r});
}
void ExpectBar(const TKLineRecord& r, float open, float high, float low, float close, const char* name)
{
    EXPECT_FLOAT_EQ(r.m_fOpen, open) << name;
    EXPECT_FLOAT_EQ(r.m_fHigh, high) << name;
    EXPECT_FLOAT_EQ(r.m_fLow, low) << name;
    EXPECT_FLOAT_EQ(r.m_fClose, close) << name;
}

}  // namespace

TEST(ExRights, WeekSpanningBarPatch)
{
    {
        auto w = ThreeWeeks();
        exrights::ForwardCqRecords(WEEK, WeekRecord(true, true), 3, w.data());
        // With k of 2 the first week is simply halved: 44 to 22, 46 to 23, 43 to 21.5 and 45 to
        // 22.5.
        ExpectBar(w[0], 22, 23, 21.5f, 22.5f, "forward: the week before is halved");
        // The part before becomes 20, 21, 19 and the other part stays 20, 21, 19. The bar takes
        // the open of the first, the higher high, the lower low and the close 20.5 of the second.
        ExpectBar(w[1], 20, 21, 19, 20.5f, "forward with word 44: the part from the ex-date keeps its close");
        ExpectBar(w[2], 20, 22, 19, 21, "forward: the week after is unchanged");
    }
    {
        auto w = ThreeWeeks();
        exrights::ForwardCqRecords(WEEK, WeekRecord(true, false), 3, w.data());
        // With no second part the close is treated as an old price: 20.5 / 2 = 10.25.
        ExpectBar(w[1], 20, 21, 19, 10.25f, "forward without word 44: the close is adjusted too");
    }
    {
        auto w = ThreeWeeks();
        exrights::ForwardCqRecords(WEEK, WeekRecord(false, true), 3, w.data());
        ExpectBar(w[1], 40, 42, 19, 20.5f, "forward without word 38: not patched");
    }
    {
        auto w = ThreeWeeks();
        exrights::BackwardCqRecords(WEEK, WeekRecord(true, true), 3, w.data());
        ExpectBar(w[0], 44, 46, 43, 45, "backward: the week before is unchanged");
        // Here the second part is doubled to 40, 42, 38 with close 41 and joined to the untouched
        // 40, 42, 38.
        ExpectBar(w[1], 40, 42, 38, 41, "backward with word 44: the part from the ex-date doubled");
        ExpectBar(w[2], 40, 44, 38, 42, "backward: the week after is doubled");
        // Undoing rebuilds the spanning bar from both unadjusted parts, so the low returns to 19,
        // the smaller of 38 and 19.
        exrights::UnBackwardCqRecords(WEEK, WeekRecord(true, true), 3, w.data());
        const auto orig = ThreeWeeks();
        for (int i = 0; i < 3; ++i)
            ExpectBar(w[size_t(i)], orig[size_t(i)].m_fOpen, orig[size_t(i)].m_fHigh, orig[size_t(i)].m_fLow,
                      orig[size_t(i)].m_fClose, "un-backward restores the weeks");
    }
    {
        auto w = ThreeWeeks();
        exrights::BackwardCqRecords(WEEK, WeekRecord(true, false), 3, w.data());
        // The bar becomes the stored first part, 40, 42, 38, and the close stays at 20.5 for want
        // of a second part.
        ExpectBar(w[1], 40, 42, 38, 20.5f, "backward without word 44: the part before the ex-date only");
    }
}

TEST(ExRights, KeyDateAndSameBar)
{
    const CSmartTime wed(20240110, 0);
    // The key of a week is the Sunday before it, so Wednesday the 10th gives the 7th. Longer
    // periods use their first day, and a day is its own key.
    EXPECT_EQ(exrights::GetPeriodKeyDate(WEEK, wed), 20240107);
    EXPECT_EQ(exrights::GetPeriodKeyDate(MONTH, wed), 20240101);
    EXPECT_EQ(exrights::GetPeriodKeyDate(QUARTER, CSmartTime(20240815, 0)), 20240701);
    EXPECT_EQ(exrights::GetPeriodKeyDate(HALFYEAR, CSmartTime(20240815, 0)), 20240701);
    EXPECT_EQ(exrights::GetPeriodKeyDate(HALFYEAR, CSmartTime(20240615, 0)), 20240101);
    EXPECT_EQ(exrights::GetPeriodKeyDate(YEAR, wed), 20240101);
    EXPECT_EQ(exrights::GetPeriodKeyDate(DAY, wed), 20240110);

    // For these intraday periods the date decides and the time of day does not matter.
    EXPECT_TRUE(exrights::IsSameBar(wed, CSmartTime(20240110, 93100), MIN1));
    EXPECT_TRUE(exrights::IsSameBar(wed, CSmartTime(20240110, 93005), 2030));
    EXPECT_TRUE(exrights::IsSameBar(wed, CSmartTime(20240112, 0), WEEK));
    // Friday the 19th has the key 20240114, not 20240107, so it is another week.
    EXPECT_FALSE(exrights::IsSameBar(wed, CSmartTime(20240119, 0), WEEK));
    // Periods that are not adjusted never match, not even for two equal times.
    EXPECT_FALSE(exrights::IsSameBar(wed, wed, TRACE));
    EXPECT_FALSE(exrights::IsSameBar(wed, wed, 3005));
}

TEST(ExRights, HostKLineMatchesTheRecordArray)
{
    const auto cq = Records({Rec(20240103, 10, 0, 5)});
    std::vector<TKLineRecord> bars = FiveDays(20);
    CKLine k;
    for (const TKLineRecord& r : bars) {
        CKLine::TKLineData d;
        d.m_Time = r.Time();
        // The host's bars get the same times and prices as the record array, so both adjustments
        // start from equal data.
        d.m_fOpen = d.m_fHigh = d.m_fLow = d.m_fClose = 20;
        d.m_fVolume = 7;
        k.AddKLineData(d);
    }
    exrights::ForwardCqRecords(DAY, cq, int(bars.size()), bars.data());
    // The same record runs through the other entry point, and the results must agree bar for bar.
    exrights::ForwardCq(DAY, cq, k);
    ASSERT_EQ(k.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(k[i].m_fClose, bars[size_t(i)].m_fClose);
        EXPECT_FLOAT_EQ(k[i].m_fVolume, 7) << "only prices change";
    }
    // A line without bars has to be accepted and stay empty.
    CKLine empty;
    exrights::BackwardCq(DAY, cq, empty);
    EXPECT_TRUE(empty.empty());
}
