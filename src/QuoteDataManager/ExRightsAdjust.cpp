#include "ExRightsAdjust.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "CalendarDays.h"
#include "KLinePeriod.h"

namespace exrights {

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

bool IsSpanPeriod(int period) { return InRange(period, WEEK, YEAR); }

// The YYYYMMDD date of each bar, worked out once per call (bars in time order
// share the month's civil conversion).
std::vector<int> BarDates(int count, const TKLineRecord* bars)
{
    std::vector<int> out(static_cast<size_t>(count));
    CDayCalendar calendar;
    for (int i = 0; i < count; ++i) out[size_t(i)] = calendar.Date(CDayCalendar::DayOf(bars[i].m_nTime));
    return out;
}

// The records in ascending date order (stable for equal dates).
std::vector<CCQRecordEx::TCQRecordData> Ascending(const CCQRecordEx& cq)
{
    std::vector<CCQRecordEx::TCQRecordData> recs = cq.GetCQRecordData();
    std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.m_nDate < b.m_nDate; });
    return recs;
}

// Word 38 + i of the record (the spanning-bar block).
const TCQWord& Word(const CCQRecordEx::TCQRecordData& rec, int word) { return rec.m_Period[word - 38]; }

// One record's step on a price: (p + c) / k forward and un-backward, p * k - c backward.
// Every price takes its records' steps one after another, each rounded to float.
struct Step {
    float c;
    float k;
};

float Divide(float p, const Step& s) { return (p + s.c) / s.k; }
float Multiply(float p, const Step& s) { return p * s.k - s.c; }

// Forward and un-backward leave out a record whose k is (near) zero.
bool Divisible(const CqFactors& f) { return std::fabs(f.k) > 1e-5f; }

// The four prices of a bar lie side by side from m_fOpen.
static_assert(offsetof(TKLineRecord, m_fHigh) == offsetof(TKLineRecord, m_fOpen) + 4 &&
                  offsetof(TKLineRecord, m_fLow) == offsetof(TKLineRecord, m_fOpen) + 8 &&
                  offsetof(TKLineRecord, m_fClose) == offsetof(TKLineRecord, m_fOpen) + 12,
              "open, high, low and close are adjacent");

using F4 = float __attribute__((vector_size(16)));  // the prices of one bar
using F8 = float __attribute__((vector_size(32)));  // the prices of two bars

unsigned char* PricesOf(TKLineRecord* bars, size_t i)
{
    return reinterpret_cast<unsigned char*>(bars) + i * sizeof(TKLineRecord) + offsetof(TKLineRecord, m_fOpen);
}

// Loads and stores the prices of bar i (and i + 1 for two bars); an index
// past last stands for bar last, so that a short block repeats the last bar
// and all its lanes store the same values there.
[[gnu::always_inline]] inline void Load(F4& v, TKLineRecord* bars, size_t i, size_t last)
{
    std::memcpy(&v, PricesOf(bars, std::min(i, last)), 16);
}
[[gnu::always_inline]] inline void Store(const F4& v, TKLineRecord* bars, size_t i, size_t last)
{
    std::memcpy(PricesOf(bars, std::min(i, last)), &v, 16);
}
[[gnu::always_inline]] inline void Load(F8& v, TKLineRecord* bars, size_t i, size_t last)
{
    F4 a, b;
    Load(a, bars, i, last);
    Load(b, bars, i + 1, last);
    v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline void Store(const F8& v, TKLineRecord* bars, size_t i, size_t last)
{
    Store(F4(__builtin_shufflevector(v, v, 0, 1, 2, 3)), bars, i, last);
    Store(F4(__builtin_shufflevector(v, v, 4, 5, 6, 7)), bars, i + 1, last);
}

// p = step(p) for each step in turn, on every lane: the same IEEE operations,
// rounded the same way, as one price at a time.
template <bool kMultiply, class V>
[[gnu::always_inline]] inline void Apply(V& v, const Step& s)
{
    if constexpr (kMultiply)
        v = v * s.k - s.c;
    else
        v = (v + s.c) / s.k;
}

// All steps on the prices of bars[0..n), kVectors vectors of V at a time so
// that the divisions of independent bars overlap (a short last block costs
// about what one bar alone would: the time of a division is its latency).
template <bool kMultiply, class V, size_t kVectors>
[[gnu::always_inline]] inline void StepBars(TKLineRecord* bars, size_t n, const Step* steps, size_t m)
{
    constexpr size_t kPerVector = sizeof(V) / sizeof(F4);
    constexpr size_t kBlock = kPerVector * kVectors;
    const size_t last = n - 1;
    for (size_t i = 0; i < n; i += kBlock) {
        V v[kVectors];
#pragma GCC unroll 16
        for (size_t j = 0; j < kVectors; ++j) Load(v[j], bars, i + j * kPerVector, last);
        for (size_t s = 0; s < m; ++s) {
            const Step step = steps[s];
#pragma GCC unroll 16
            for (size_t j = 0; j < kVectors; ++j) Apply<kMultiply>(v[j], step);
        }
#pragma GCC unroll 16
        for (size_t j = 0; j < kVectors; ++j) Store(v[j], bars, i + j * kPerVector, last);
    }
}

using StepFn = void (*)(TKLineRecord*, size_t, const Step*, size_t);

template <bool kMultiply>
void StepBarsSse(TKLineRecord* bars, size_t n, const Step* steps, size_t m)
{
    StepBars<kMultiply, F4, 8>(bars, n, steps, m);
}

// The same operations in 256-bit registers where the processor has them
// (IEEE division and multiplication give the same bits at any width).
template <bool kMultiply>
__attribute__((target("avx"))) void StepBarsAvx(TKLineRecord* bars, size_t n, const Step* steps, size_t m)
{
    StepBars<kMultiply, F8, 8>(bars, n, steps, m);
}

std::atomic<bool> g_wideAllowed{true};

template <bool kMultiply>
StepFn WidestStepBars()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? StepBarsAvx<kMultiply> : StepBarsSse<kMultiply>;
}

template <bool kMultiply>
void RunSteps(TKLineRecord* bars, size_t n, const Step* steps, size_t m)
{
    static const StepFn widest = WidestStepBars<kMultiply>();
    if (n == 0 || m == 0) return;
    (g_wideAllowed.load(std::memory_order_relaxed) ? widest : StepBarsSse<kMultiply>)(bars, n, steps, m);
}

// Decides "the bar's date (CDayCalendar's YYYYMMDD) is before date" from the
// bar time. Days of years -214748..214748 have dates in increasing order, so
// there it is one comparison with the start of the first day dated date or
// later; a time beyond those years is dated by the calendar itself.
class CDatedBefore {
public:
    explicit CDatedBefore(int date)
        : m_date(date), m_firstDay(CSmartTime::DaysFromCivil(-kMaxYear, 1, 1)),
          m_endDay(CSmartTime::DaysFromCivil(kMaxYear + 1, 1, 1)), m_firstTime(m_firstDay * kDay),
          m_endTime(m_endDay * kDay), m_threshold(FirstDayDatedFrom(date) * kDay)
    {}
    bool operator()(int64_t time)
    {
        if (time >= m_firstTime && time < m_endTime) return time < m_threshold;
        return m_calendar.Date(CDayCalendar::DayOf(time)) < m_date;
    }

private:
    static constexpr int kMaxYear = 214748;  // the last year whose YYYYMMDD numbers fit an int
    static constexpr int64_t kDay = 86400;

    static int DaysInMonth(int y, int m)
    {
        const int64_t next = m == 12 ? CSmartTime::DaysFromCivil(y + 1, 1, 1) : CSmartTime::DaysFromCivil(y, m + 1, 1);
        return int(next - CSmartTime::DaysFromCivil(y, m, 1));
    }
    // The first day of those years whose date is date or later (m_endDay if none).
    int64_t FirstDayDatedFrom(int date) const
    {
        const int64_t year = date >= 0 ? date / 10000 : -((-(int64_t(date) + 1)) / 10000) - 1;  // floor division
        if (year < -kMaxYear) return m_firstDay;
        if (year > kMaxYear) return m_endDay;
        const int y = int(year), md = int(date - year * 10000), m = md / 100, d = md % 100;
        if (m == 0) return CSmartTime::DaysFromCivil(y, 1, 1);
        if (m > 12) return CSmartTime::DaysFromCivil(y + 1, 1, 1);
        if (d == 0) return CSmartTime::DaysFromCivil(y, m, 1);
        if (d > DaysInMonth(y, m)) return CSmartTime::DaysFromCivil(y, m, 1) + DaysInMonth(y, m);
        return CSmartTime::DaysFromCivil(y, m, d);
    }

    int m_date;
    int64_t m_firstDay, m_endDay;    // the days of those years: [m_firstDay, m_endDay)
    int64_t m_firstTime, m_endTime;  // and their times
    int64_t m_threshold;
    CDayCalendar m_calendar;
};

// Bars are dated and adjusted a chunk at a time, while they are in the cache.
constexpr size_t kChunk = 512;

// Runs take(first, last, r) over the leading bars dated before dates[r], for
// the ascending dates in turn, each run starting where the one before ended
// (a bar that ends one date's run ends every later date's).
template <class Take>
void WalkLeadingRuns(const std::vector<int>& dates, size_t n, const TKLineRecord* bars, Take take)
{
    size_t i = 0;
    for (size_t r = 0; r < dates.size(); ++r) {
        CDatedBefore before(dates[r]);
        for (;;) {
            const size_t first = i, stop = std::min(n, i + kChunk);
            while (i < stop && before(bars[i].m_nTime)) ++i;
            take(first, i, r);
            if (i < stop || i == n) break;
        }
    }
}

// Runs take(first, last, r) over the trailing bars dated on dates[r] or
// later, for the dates from the newest down, each run ending where the one
// after it started.
template <class Take>
void WalkTrailingRuns(const std::vector<int>& dates, size_t n, const TKLineRecord* bars, Take take)
{
    size_t i = n;
    for (size_t r = dates.size(); r-- > 0;) {
        CDatedBefore before(dates[r]);
        for (;;) {
            const size_t last = i, stop = i > kChunk ? i - kChunk : 0;
            while (i > stop && !before(bars[i - 1].m_nTime)) --i;
            take(i, last, r);
            if (i > stop || i == 0) break;
        }
    }
}

// The dates and steps of the records in ascending date order; forward and
// un-backward keep only the divisible ones.
void RecordSteps(const CCQRecordEx& cq, bool divisibleOnly, std::vector<int>& dates, std::vector<Step>& steps)
{
    for (const CCQRecordEx::TCQRecordData& rec : Ascending(cq)) {
        const CqFactors f = GetCqFactors(rec);
        if (divisibleOnly && !Divisible(f)) continue;
        dates.push_back(rec.m_nDate);
        steps.push_back(Step{f.c, f.k});
    }
}

// Bars of periods without a spanning-bar patch, bar by bar: a bar takes the
// steps of the records whose runs hold it, in the order the records apply;
// the bars between two run ends take the same records.

// Forward: records apply in ascending order, each to the bars dated before
// it; the bars of record r's run past the run before take records r.. in turn.
void ForwardSegments(const CCQRecordEx& cq, size_t n, TKLineRecord* bars)
{
    std::vector<int> dates;
    std::vector<Step> steps;
    RecordSteps(cq, true, dates, steps);
    WalkLeadingRuns(dates, n, bars, [&](size_t first, size_t last, size_t r) {
        RunSteps<false>(bars + first, last - first, steps.data() + r, steps.size() - r);
    });
}

// Backward: records apply newest first, each to the bars dated on it or
// later; the bars of record r's run before the run after take records r, r - 1, .., 0.
void BackwardSegments(const CCQRecordEx& cq, size_t n, TKLineRecord* bars)
{
    std::vector<int> dates;
    std::vector<Step> steps;
    RecordSteps(cq, false, dates, steps);
    std::vector<Step> newestFirst(steps.rbegin(), steps.rend());
    WalkTrailingRuns(dates, n, bars, [&](size_t first, size_t last, size_t r) {
        RunSteps<true>(bars + first, last - first, newestFirst.data() + (steps.size() - 1 - r), r + 1);
    });
}

// Un-backward: records apply oldest first, each to the bars dated on it or
// later; the bars of record r's run before the run after take records 0..r in turn.
void UnBackwardSegments(const CCQRecordEx& cq, size_t n, TKLineRecord* bars)
{
    std::vector<int> dates;
    std::vector<Step> steps;
    RecordSteps(cq, true, dates, steps);
    WalkTrailingRuns(dates, n, bars, [&](size_t first, size_t last, size_t r) {
        RunSteps<false>(bars + first, last - first, steps.data(), r + 1);
    });
}

template <class F>
void EachPrice(TKLineRecord& r, F f)
{
    r.m_fOpen = f(r.m_fOpen);
    r.m_fHigh = f(r.m_fHigh);
    r.m_fLow = f(r.m_fLow);
    r.m_fClose = f(r.m_fClose);
}

using RecordAdjust = void (*)(int, const CCQRecordEx&, int, TKLineRecord*);

void AdjustKLine(RecordAdjust adjust, int period, const CCQRecordEx& cq, CKLine& kline)
{
    if (kline.empty()) return;
    std::vector<TKLineRecord> bars(kline.size());
    for (size_t i = 0; i < bars.size(); ++i) {
        const CKLine::TKLineData& d = kline[static_cast<int>(i)];
        bars[i] = TKLineRecord{};
        bars[i].SetTime(d.m_Time);
        bars[i].m_fOpen = d.m_fOpen;
        bars[i].m_fHigh = d.m_fHigh;
        bars[i].m_fLow = d.m_fLow;
        bars[i].m_fClose = d.m_fClose;
    }
    adjust(period, cq, static_cast<int>(bars.size()), bars.data());
    for (size_t i = 0; i < bars.size(); ++i) {
        CKLine::TKLineData& d = kline[static_cast<int>(i)];
        d.m_fOpen = bars[i].m_fOpen;
        d.m_fHigh = bars[i].m_fHigh;
        d.m_fLow = bars[i].m_fLow;
        d.m_fClose = bars[i].m_fClose;
    }
}

}  // namespace

CqFactors GetCqFactors(const CCQRecordEx::TCQRecordData& rec)
{
    // A rate that was not given (0) is taken as 1000 (no conversion), never divided by.
    const float rate = rec.m_fExchangeRate == 0.0f ? 1000.0f : rec.m_fExchangeRate;
    CqFactors f;
    f.c = (rec.m_fRights * rec.m_fRightsPrice - rec.m_fCash / (rate / 1000.0f)) / 10.0f;
    f.k = (10.0f + rec.m_fBonus + rec.m_fRights) / 10.0f;
    return f;
}

void SetWideRegistersAllowed(bool allowed) { g_wideAllowed.store(allowed, std::memory_order_relaxed); }

bool IsAdjustedPeriod(int period)
{
    return InRange(period, MIN1, MIN120) || InRange(period, DAY, YEAR) || period == SECOND5 || period == SECOND15 ||
           InRange(period, 1001, 1499) || InRange(period, 2001, 2999);
}

bool IsSameBar(const CSmartTime& a, const CSmartTime& b, int period)
{
    if (InRange(period, MIN1, MIN120) || period == SECOND5 || period == SECOND15 || InRange(period, 1001, 1499) ||
        InRange(period, 2001, 2999))
        return a.GetDatelong() == b.GetDatelong();
    if (InRange(period, DAY, YEAR)) return CKLinePeriod::EqualsByPeriod(a, b, period);
    return false;
}

int GetPeriodKeyDate(int period, const CSmartTime& t)
{
    const int y = t.GetYear(), m = t.GetMonth();
    switch (period) {
    case WEEK: return (t - CTimeSpan(t.GetDayOfWeek(), 0, 0, 0)).GetDatelong();
    case MONTH: return y * 10000 + m * 100 + 1;
    case QUARTER: return y * 10000 + t.GetSeasonMonth() * 100 + 1;
    case HALFYEAR: return y * 10000 + ((m - 1) / 6) * 600 + 101;  // January or July 1st
    case YEAR: return y * 10000 + 101;
    default: return t.GetDatelong();
    }
}

void ForwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars)
{
    if (count <= 0 || !bars || !IsAdjustedPeriod(period) || cq.empty()) return;
    if (!IsSpanPeriod(period)) return ForwardSegments(cq, size_t(count), bars);
    std::vector<char> patched(size_t(count), 0);
    const std::vector<int> dates = BarDates(count, bars);
    for (const CCQRecordEx::TCQRecordData& rec : Ascending(cq)) {
        const CqFactors f = GetCqFactors(rec);
        if (!Divisible(f)) continue;
        const Step step{f.c, f.k};
        const auto adj = [&](float p) { return Divide(p, step); };
        int i = 0;
        for (; i < count && dates[size_t(i)] < rec.m_nDate; ++i) EachPrice(bars[i], adj);
        if (i == count) continue;
        TKLineRecord& bar = bars[i];
        if (rec.m_nDate < GetPeriodKeyDate(period, bar.Time())) continue;  // the bar starts after the ex-date
        if (patched[size_t(i)]) {
            bar.m_fHigh = adj(bar.m_fHigh);
            bar.m_fLow = adj(bar.m_fLow);
            bar.m_fOpen = adj(bar.m_fOpen);
        } else {
            if (Word(rec, 38).n == 0) continue;
            bar.m_fHigh = adj(Word(rec, 40).f);
            bar.m_fLow = adj(Word(rec, 41).f);
            bar.m_fOpen = adj(Word(rec, 39).f);
            patched[size_t(i)] = 1;
        }
        if (Word(rec, 44).n == 0) {
            bar.m_fClose = adj(bar.m_fClose);
        } else {
            bar.m_fHigh = std::max(bar.m_fHigh, Word(rec, 46).f);
            bar.m_fLow = std::min(bar.m_fLow, Word(rec, 47).f);
        }
    }
}

void BackwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars)
{
    if (count <= 0 || !bars || !IsAdjustedPeriod(period) || cq.empty()) return;
    if (!IsSpanPeriod(period)) return BackwardSegments(cq, size_t(count), bars);
    std::vector<char> patched(size_t(count), 0);
    const std::vector<int> dates = BarDates(count, bars);
    const std::vector<CCQRecordEx::TCQRecordData> recs = Ascending(cq);
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        const CCQRecordEx::TCQRecordData& rec = *it;
        const CqFactors f = GetCqFactors(rec);
        const Step step{f.c, f.k};
        const auto adj = [&](float p) { return Multiply(p, step); };
        const CSmartTime exDate(static_cast<uint32_t>(rec.m_nDate), 0);
        for (int i = count; i-- > 0;) {
            TKLineRecord& bar = bars[i];
            if (!IsSameBar(exDate, bar.Time(), period)) {
                if (dates[size_t(i)] <= rec.m_nDate) break;
                EachPrice(bar, adj);
                continue;
            }
            // The bar whose period holds the ex-date.
            const bool before = Word(rec, 38).n != 0;
            if (patched[size_t(i)]) {
                bar.m_fClose = adj(bar.m_fClose);
                bar.m_fHigh = adj(bar.m_fHigh);
                bar.m_fLow = adj(bar.m_fLow);
            } else if (Word(rec, 44).n == 0) {
                if (before) {
                    bar.m_fOpen = Word(rec, 39).f;
                    bar.m_fHigh = Word(rec, 40).f;
                    bar.m_fLow = Word(rec, 41).f;
                }
                break;
            } else {
                bar.m_fClose = adj(Word(rec, 48).f);
                bar.m_fHigh = adj(Word(rec, 46).f);
                bar.m_fLow = adj(Word(rec, 47).f);
                patched[size_t(i)] = 1;
            }
            if (before) {
                bar.m_fHigh = std::max(bar.m_fHigh, Word(rec, 40).f);
                bar.m_fLow = std::min(bar.m_fLow, Word(rec, 41).f);
                bar.m_fOpen = Word(rec, 39).f;
            } else {
                bar.m_fOpen = adj(bar.m_fOpen);
            }
            break;
        }
    }
}

void UnBackwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars)
{
    if (count <= 0 || !bars || !IsAdjustedPeriod(period) || cq.empty()) return;
    if (!IsSpanPeriod(period)) return UnBackwardSegments(cq, size_t(count), bars);
    const std::vector<int> dates = BarDates(count, bars);
    // Backward applied the newest record first; undoing runs from the oldest.
    for (const CCQRecordEx::TCQRecordData& rec : Ascending(cq)) {
        const CqFactors f = GetCqFactors(rec);
        if (!Divisible(f)) continue;
        const Step step{f.c, f.k};
        const auto adj = [&](float p) { return Divide(p, step); };
        const CSmartTime exDate(static_cast<uint32_t>(rec.m_nDate), 0);
        for (int i = count; i-- > 0;) {  // from the newest bar
            TKLineRecord& bar = bars[i];
            if (!IsSameBar(exDate, bar.Time(), period)) {
                if (dates[size_t(i)] <= rec.m_nDate) break;
                EachPrice(bar, adj);
                continue;
            }
            // The spanning bar: rebuilt from its two parts when the part from
            // the ex-date on is given; otherwise backward left its levels alone.
            if (Word(rec, 44).n != 0) {
                const bool before = Word(rec, 38).n != 0;
                bar.m_fClose = Word(rec, 48).f;
                bar.m_fHigh = before ? std::max(Word(rec, 46).f, Word(rec, 40).f) : Word(rec, 46).f;
                bar.m_fLow = before ? std::min(Word(rec, 47).f, Word(rec, 41).f) : Word(rec, 47).f;
                bar.m_fOpen = before ? Word(rec, 39).f : adj(bar.m_fOpen);
            }
            break;
        }
    }
}

void ForwardCq(int period, const CCQRecordEx& cq, CKLine& kline) { AdjustKLine(ForwardCqRecords, period, cq, kline); }
void BackwardCq(int period, const CCQRecordEx& cq, CKLine& kline) { AdjustKLine(BackwardCqRecords, period, cq, kline); }
void UnBackwardCq(int period, const CCQRecordEx& cq, CKLine& kline)
{
    AdjustKLine(UnBackwardCqRecords, period, cq, kline);
}

}  // namespace exrights
