// Adjustment of long bar series compared bar for bar, to the bit, with the
// rules applied the plain way: one record at a time over the bars, each bar
// dated by its own time, each price stepped with one float operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ExRightsAdjust.h"
#include "KLineKit.h"
#include "KLinePeriod.h"

namespace {

using RecordList = std::vector<CCQRecordEx::TCQRecordData>;

RecordList AscendingRecords(const CCQRecordEx& cq)
{
    RecordList recs = cq.GetCQRecordData();
    std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.m_nDate < b.m_nDate; });
    return recs;
}

int DateOf(const TKLineRecord& bar) { return bar.Time().GetDatelong(); }

template <class F>
void StepPrices(TKLineRecord& bar, F f)
{
    float p[4];
    std::memcpy(p, &bar.m_fOpen, sizeof p);
    for (float& v : p) v = f(v);
    std::memcpy(&bar.m_fOpen, p, sizeof p);
}

// Forward: oldest record first, (p + c) / k on every bar before its date; k near 0 skips the record.
void PlainForward(const CCQRecordEx& cq, std::vector<TKLineRecord>& bars)
{
    for (const auto& rec : AscendingRecords(cq)) {
        const exrights::CqFactors f = exrights::GetCqFactors(rec);
        if (std::fabs(f.k) <= 1e-5f) continue;
        for (size_t i = 0; i < bars.size() && DateOf(bars[i]) < rec.m_nDate; ++i)
            StepPrices(bars[i], [&](float p) { return (p + f.c) / f.k; });
    }
}

// Backward: newest record first, p * k - c on every bar from its date on.
void PlainBackward(const CCQRecordEx& cq, std::vector<TKLineRecord>& bars)
{
    const RecordList recs = AscendingRecords(cq);
    for (auto rec = recs.rbegin(); rec != recs.rend(); ++rec) {
        const exrights::CqFactors f = exrights::GetCqFactors(*rec);
        for (size_t i = bars.size(); i-- > 0 && DateOf(bars[i]) >= rec->m_nDate;)
            StepPrices(bars[i], [&](float p) { return p * f.k - f.c; });
    }
}

// Un-backward: oldest record first, (p + c) / k on every bar from its date on.
void PlainUnBackward(const CCQRecordEx& cq, std::vector<TKLineRecord>& bars)
{
    for (const auto& rec : AscendingRecords(cq)) {
        const exrights::CqFactors f = exrights::GetCqFactors(rec);
        if (std::fabs(f.k) <= 1e-5f) continue;
        for (size_t i = bars.size(); i-- > 0 && DateOf(bars[i]) >= rec.m_nDate;)
            StepPrices(bars[i], [&](float p) { return (p + f.c) / f.k; });
    }
}

// Prices with every kind of low bits, from a fixed generator.
struct Prices {
    uint32_t state = 12345;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return 1.0f + float(state >> 8) / float(1u << 24) * 99.0f;
    }
};

// Minute bars of the weekdays from Friday 2024-03-01 to Friday 2024-03-15
// (240 a day, end-labelled, the weekend of the 9th and 10th has none).
std::vector<TKLineRecord> MinuteSeries()
{
    std::vector<TKLineRecord> out;
    Prices gen;
    for (CSmartTime d(20240301, 0); d.GetDatelong() <= 20240315; d += CTimeSpan(1, 0, 0, 0)) {
        if (d.GetDayOfWeek() > 5) continue;  // Monday is 1
        for (int m = 1; m <= 240; ++m) {
            const int minute = m <= 120 ? 9 * 60 + 30 + m : 13 * 60 + (m - 120);
            const float a = gen.Next(), b = gen.Next();
            TKLineRecord r = MakeBar(uint32_t(d.GetDatelong()), uint32_t(minute / 60 * 10000 + minute % 60 * 100), a,
                                     std::max(a, b) + 0.01f, std::min(a, b) - 0.01f, b, float(m), float(m) * 7, 3);
            out.push_back(r);
        }
    }
    // Prices the float steps treat specially: zero, negative zero, a subnormal, the largest, inf and NaN.
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (size_t i = 0; i < std::size(specials); ++i) {
        out[100 + i].m_fOpen = specials[i];
        out[2000 + i].m_fLow = specials[i];
    }
    return out;
}

// Records on the first bar's day, before it, on a weekend between bars, three
// on one day given out of order, on the last bar's day and after it, a record
// with k = 0, and dates with a day or month no calendar has.
RecordList EdgeRecords()
{
    return {
        Rec(20240315, 3, 0, 1.5f),           // the last bar's day
        Rec(20240301, 10, 0, 0),             // the first bar's day
        Rec(20240227, 0, 0, 2.3f),           // before the first bar
        Rec(20240309, 2, 1, 0.7f, 5.5f),     // Saturday, between bars
        Rec(20240312, 0, 0, 1, 0, 0),        // rate 0 (1000)
        Rec(20240312, 5, 0, 0),              // three on the 12th
        Rec(20240312, 0, 3, 0, 8.25f, 920),  // (a rate of 0.92)
        Rec(20240313, -10, 0, 0),            // k = 0
        Rec(20240306, 1.25f, 0.5f, 0.33f, 3.1f),
        Rec(20240300, 0.1f, 0, 0.05f),    // day 0 of March
        Rec(20240232, 0, 0, 0.4f),        // 32 February: from March 1st on
        Rec(20240431, 0.3f, 0, 0),        // 31 April, after the bars
        Rec(20241300, 1, 0, 0),           // month 13, after the bars
        Rec(20240320, 1, 1, 1, 1, 1000),  // after the last bar
    };
}

using Adjust = void (*)(int, const CCQRecordEx&, int, TKLineRecord*);
using Plain = void (*)(const CCQRecordEx&, std::vector<TKLineRecord>&);

struct Way {
    const char* name;
    Adjust adjust;
    Plain plain;
};
const Way kWays[] = {
    {"forward", exrights::ForwardCqRecords, PlainForward},
    {"backward", exrights::BackwardCqRecords, PlainBackward},
    {"un-backward", exrights::UnBackwardCqRecords, PlainUnBackward},
};

// Runs every way over bars with both register widths; each bar must match the
// plain rules to the bit (every byte of the record).
void ExpectPlainResults(const std::vector<TKLineRecord>& bars, const RecordList& recs, int period,
                        const std::string& what)
{
    const CCQRecordEx cq = Records(recs);
    for (const Way& way : kWays) {
        std::vector<TKLineRecord> want = bars;
        way.plain(cq, want);
        for (const bool wide : {true, false}) {
            exrights::SetWideRegistersAllowed(wide);
            std::vector<TKLineRecord> got = bars;
            way.adjust(period, cq, int(got.size()), got.data());
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (std::memcmp(&got[i], &want[i], sizeof(TKLineRecord)) != 0 && wrong++ == 0) first = i;
            EXPECT_EQ(wrong, 0u) << what << ", " << way.name << (wide ? ", wide" : ", narrow") << ": first at bar "
                                 << first << " of " << got.size();
        }
    }
    exrights::SetWideRegistersAllowed(true);
}

}  // namespace

TEST(ExRightsSeries, MinuteBarsMatchThePlainRulesToTheBit)
{
    const std::vector<TKLineRecord> bars = MinuteSeries();
    ASSERT_EQ(bars.size(), 11u * 240u);
    EXPECT_NE(DateOf(bars.front()), DateOf(bars.back()));
    for (const int period : {int(MIN1), int(MIN5), int(SECOND5), 1005, 2030})
        ExpectPlainResults(bars, EdgeRecords(), period, "period " + std::to_string(period));
    // The adjustment does change the prices.
    std::vector<TKLineRecord> work = bars;
    exrights::ForwardCqRecords(MIN1, Records(EdgeRecords()), int(work.size()), work.data());
    EXPECT_NE(work[500].m_fClose, bars[500].m_fClose);
}

TEST(ExRightsSeries, DayBarsMatchThePlainRulesToTheBit)
{
    // Every day of 2023 and 2024 (weekends too), records spread over them.
    std::vector<TKLineRecord> bars;
    Prices gen;
    for (CSmartTime d(20230101, 0); d.GetDatelong() <= 20241231; d += CTimeSpan(1, 0, 0, 0)) {
        const float p = gen.Next();
        bars.push_back(MakeBar(uint32_t(d.GetDatelong()), 0, p, p + 1, p - 1, gen.Next()));
    }
    RecordList recs = EdgeRecords();
    for (int m = 1; m <= 12; ++m) recs.push_back(Rec(20230000 + m * 100 + 3 * m, float(m) * 0.5f, 0, float(m) * 0.1f));
    recs.push_back(Rec(20230101, 1, 0, 0));
    recs.push_back(Rec(20241231, 0, 0, 0.9f));
    ExpectPlainResults(bars, recs, DAY, "day bars");
}

TEST(ExRightsSeries, ShortSeriesOfEveryLength)
{
    // 1..40 day bars from 2024-01-01, records before, inside and after them.
    const RecordList recs = {Rec(20240103, 10, 0, 0.5f), Rec(20240110, 0, 2, 1, 4), Rec(20240110, 1, 0, 0),
                             Rec(20240125, 0, 0, 3),     Rec(20231231, 1, 0, 0),    Rec(20240301, 2, 0, 0)};
    Prices gen;
    for (size_t n = 1; n <= 40; ++n) {
        std::vector<TKLineRecord> bars;
        CSmartTime d(20240101, 0);
        for (size_t i = 0; i < n; ++i, d += CTimeSpan(1, 0, 0, 0)) {
            const float p = gen.Next();
            bars.push_back(MakeBar(uint32_t(d.GetDatelong()), 0, p, p * 1.1f, p * 0.9f, gen.Next()));
        }
        ExpectPlainResults(bars, recs, DAY, std::to_string(n) + " bars");
    }
}

TEST(ExRightsSeries, BarsOutOfOrderAndAtTheEndsOfTime)
{
    // Bars not in time order, some at the ends of the 64-bit range or in far
    // years: each run still stops at the first bar outside it.
    std::vector<TKLineRecord> bars;
    const int64_t times[] = {CSmartTime(20240102, 93100).GetTime64(),
                             CSmartTime(20240105, 93100).GetTime64(),
                             std::numeric_limits<int64_t>::min(),
                             CSmartTime(20240103, 93100).GetTime64(),
                             0,
                             -1,
                             CSmartTime(20240101, 150000).GetTime64(),
                             std::numeric_limits<int64_t>::max(),
                             CSmartTime::DaysFromCivil(214748, 12, 31) * 86400 + 86399,
                             CSmartTime::DaysFromCivil(214749, 1, 1) * 86400,
                             CSmartTime::DaysFromCivil(-214748, 1, 1) * 86400,
                             CSmartTime::DaysFromCivil(-214748, 1, 1) * 86400 - 1,
                             int64_t(1) << 47,
                             CSmartTime(20240104, 93100).GetTime64(),
                             CSmartTime(20240106, 93100).GetTime64(),
                             CSmartTime(20240105, 93100).GetTime64()};
    Prices gen;
    for (const int64_t t : times) {
        TKLineRecord r = MakeBar(20240101, 0, gen.Next(), gen.Next(), gen.Next(), gen.Next());
        r.m_nTime = t;
        bars.push_back(r);
    }
    const RecordList recs = {Rec(20240104, 10, 0, 0),
                             Rec(20240102, 0, 0, 1),
                             Rec(0, 1, 0, 0),
                             Rec(-5, 0, 0, 2),
                             Rec(std::numeric_limits<int32_t>::max(), 0, 1, 0, 2),
                             Rec(std::numeric_limits<int32_t>::min(), 3, 0, 0),
                             Rec(-2147470000, 1, 0, 0),
                             Rec(2147481231, 0, 0, 1),
                             Rec(2147481232, 1, 0, 0)};
    for (size_t first = 0; first < bars.size(); ++first) {  // each bar first in turn
        std::vector<TKLineRecord> turned = bars;
        std::rotate(turned.begin(), turned.begin() + std::ptrdiff_t(first), turned.end());
        ExpectPlainResults(turned, recs, MIN1, "rotated by " + std::to_string(first));
    }
    for (const auto& rec : recs) ExpectPlainResults(bars, {rec}, DAY, "date " + std::to_string(rec.m_nDate));
}

TEST(ExRightsSeries, RecordDatesOfEveryForm)
{
    // A bar on every day of years -3 to -1 and from November 2023 to February
    // 2025; each record alone splits them where the plain dating does.
    std::vector<TKLineRecord> bars;
    Prices gen;
    const auto addDays = [&](int64_t from, int64_t to) {
        for (int64_t day = from; day <= to; ++day) {
            TKLineRecord r = MakeBar(20240101, 0, gen.Next(), gen.Next(), gen.Next(), gen.Next());
            r.m_nTime = day * 86400 + 36000;
            bars.push_back(r);
        }
    };
    addDays(CSmartTime::DaysFromCivil(-3, 1, 1), CSmartTime::DaysFromCivil(-1, 12, 31));
    addDays(CSmartTime::DaysFromCivil(2023, 11, 1), CSmartTime::DaysFromCivil(2025, 2, 28));
    const int dates[] = {20240000, 20240001, 20240100, 20240101, 20240131, 20240132, 20240199, 20240228,
                         20240229, 20240230, 20240231, 20240299, 20230229, 20230230, 20231232, 20231300,
                         20231400, 20231399, 20239999, 20241232, 20250000, 20240431, -19950,   -29899,
                         -10000,   -9899,    -9900,    -10101,   -1,       0,        1,        99991231};
    for (const int date : dates)
        ExpectPlainResults(bars, {Rec(date, 10, 0, 0.5f)}, DAY, "date " + std::to_string(date));
}
