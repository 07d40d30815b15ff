#include "ExRightsAdjust.h"

#include <algorithm>
#include <cmath>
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
    std::vector<char> patched(IsSpanPeriod(period) ? size_t(count) : 0, 0);
    const std::vector<int> dates = BarDates(count, bars);
    for (const CCQRecordEx::TCQRecordData& rec : Ascending(cq)) {
        const CqFactors f = GetCqFactors(rec);
        if (std::fabs(f.k) <= 1e-5f) continue;
        const auto adj = [&](float p) { return (p + f.c) / f.k; };
        int i = 0;
        for (; i < count && dates[size_t(i)] < rec.m_nDate; ++i) EachPrice(bars[i], adj);
        if (!IsSpanPeriod(period) || i == count) continue;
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
    const bool span = IsSpanPeriod(period);
    std::vector<char> patched(span ? size_t(count) : 0, 0);
    const std::vector<int> dates = BarDates(count, bars);
    const std::vector<CCQRecordEx::TCQRecordData> recs = Ascending(cq);
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
        const CCQRecordEx::TCQRecordData& rec = *it;
        const CqFactors f = GetCqFactors(rec);
        const auto adj = [&](float p) { return p * f.k - f.c; };
        const CSmartTime exDate(static_cast<uint32_t>(rec.m_nDate), 0);
        for (int i = count; i-- > 0;) {
            TKLineRecord& bar = bars[i];
            if (!span) {
                if (dates[size_t(i)] < rec.m_nDate) break;
                EachPrice(bar, adj);
                continue;
            }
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
    const bool span = IsSpanPeriod(period);
    const std::vector<int> dates = BarDates(count, bars);
    // Backward applied the newest record first; undoing runs from the oldest.
    for (const CCQRecordEx::TCQRecordData& rec : Ascending(cq)) {
        const CqFactors f = GetCqFactors(rec);
        if (std::fabs(f.k) <= 1e-5f) continue;
        const auto adj = [&](float p) { return (p + f.c) / f.k; };
        const CSmartTime exDate(static_cast<uint32_t>(rec.m_nDate), 0);
        for (int i = count; i-- > 0;) {  // from the newest bar
            TKLineRecord& bar = bars[i];
            if (!span || !IsSameBar(exDate, bar.Time(), period)) {
                if (span ? dates[size_t(i)] <= rec.m_nDate : dates[size_t(i)] < rec.m_nDate) break;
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
