#include "KLineAssembly.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "CalendarDays.h"
#include "ExRightsAdjust.h"
#include "KLineWireCode.h"
#include "MarketImpl.h"
#include "StockImpl.h"
#include "TodayKLine.h"
#include "StockNowEx.h"

namespace kline {

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A CSmartTime counts 86400 seconds a day, so the time of day is the remainder.
int64_t SecondOfDay(int64_t time64) { return ((time64 % 86400) + 86400) % 86400; }
// The start of the time's day; for a time so early that its day's start is not
// a 64-bit number (only a corrupt bar holds one), the next day's start.
CSmartTime DateOnly(int64_t time64)
{
    const int64_t second = SecondOfDay(time64);
    int64_t start = 0;
    if (__builtin_sub_overflow(time64, second, &start)) start = time64 + (86400 - second);
    return CSmartTime(start);
}
// Day number from 1970-01-01 (floor division, no overflow at either end).
int64_t DayNumber(int64_t time64) { return time64 / 86400 - (time64 % 86400 < 0 ? 1 : 0); }

bool IsEmptyBar(const TKLineRecord& r) { return std::fabs(r.m_fClose) <= 1e-5f && std::fabs(r.m_fOpen) <= 1e-5f; }

// The merge key: the date for date periods, the whole instant otherwise.
int64_t MergeKey(int period, const TKLineRecord& r)
{
    return IsKLineDatePeriod(period) ? int64_t(r.Time().GetDatelong()) : r.m_nTime;
}

// The bar length in seconds of an intraday period; 0 for any other id.
int StepSeconds(int period)
{
    if (const int n = MinuteBarLength(period)) return n * 60;
    if (period == SECOND5) return 5;
    if (period == SECOND15) return 15;
    if (InRange(period, 2001, 2999)) return period - KLINE_SELF_SECOND;
    return 0;
}

// The stored period whose bar arithmetic a self-defined day, week, month or
// year id shares (the id groups N of those bars).
int CalendarBase(int period)
{
    if (InRange(period, 3001, 3499)) return DAY;
    if (InRange(period, 4001, 4099)) return WEEK;
    if (InRange(period, 5001, 5099)) return MONTH;
    if (InRange(period, 6001, 6999)) return YEAR;
    return period;
}

// The calendar bar of DAY, WEEK, MONTH, QUARTER, HALFYEAR and YEAR that holds
// a day number, as one number (two days share a bar when their keys are
// equal, as EqualsByPeriod decides); false for every other period. A walk in
// time order passes a calendar that remembers the month.
inline bool CalendarKey(int base, int64_t day, int64_t& key, CDayCalendar* calendar = nullptr)
{
    if (base == DAY) {
        key = day;
        return true;
    }
    if (base == WEEK) {
        const int64_t d = day + 3;  // days from Monday 1969-12-29
        key = d >= 0 ? d / 7 : (d - 6) / 7;
        return true;
    }
    if (base < MONTH || base > YEAR) return false;
    int y = 0, m = 0;
    if (calendar) {
        calendar->YearMonth(day, y, m);
    } else {
        int d = 0;
        CSmartTime::CivilFromDays(day, y, m, d);
    }
    switch (base) {
    case MONTH: key = int64_t(y) * 12 + m; break;
    case QUARTER: key = int64_t(y) * 4 + (m - 1) / 3; break;
    case HALFYEAR: key = int64_t(y) * 2 + m / 7; break;
    default: key = y; break;
    }
    return true;
}

bool InsideTradingPeriod(const TMarketPeriodTime& p, int hhmm)
{
    if (p.m_End < p.m_Begin) return hhmm >= p.m_Begin || hhmm <= p.m_End;  // across midnight
    return p.m_Begin <= hhmm && hhmm <= p.m_End;
}

void MergeInto(TKLineRecord& bar, const TKLineRecord& r)
{
    if (r.m_nTime > bar.m_nTime) bar.m_nTime = r.m_nTime;
    bar.m_fClose = r.m_fClose;
    bar.m_fHigh = std::max(bar.m_fHigh, r.m_fHigh);
    bar.m_fLow = std::min(bar.m_fLow, r.m_fLow);
    bar.m_fVolume += r.m_fVolume;
    bar.m_fAmount += r.m_fAmount;
    bar.m_dwCount += r.m_dwCount;
}

}  // namespace

CKLinePeriod GetKLinePeriodFromWire(uint8_t code)
{
    const int32_t period = KLinePeriodFromWireCode(code);
    return CKLinePeriod(static_cast<EKLinePeriod>(period != 0 ? period : DAY));
}

bool IsKLineDatePeriod(int period)
{
    return InRange(period, DAY, YEAR) || period == MULDAY || InRange(period, 3001, 6999);
}

bool IsKLineSecondPeriod(int period)
{
    return period == SECOND5 || period == SECOND15 || period == TRACE || InRange(period, 2001, 2999);
}

int MinuteBarLength(int period)
{
    static constexpr int kLengths[] = {0, 1, 5, 15, 30, 60, 120};
    if (InRange(period, MIN1, MIN120)) return kLengths[period];
    if (InRange(period, 1001, 1499)) return period - KLINE_SELF_MINUTE;
    return 0;
}

bool IsSameMinuteBar(const CMarketTradeTime& tt, int hhmmss1, int hhmmss2, int period)
{
    const int n = MinuteBarLength(period);
    if (n == 0) return false;
    const int o1 = CStockImpl::GetKLineOffsetByTime(tt, hhmmss1);
    const int o2 = CStockImpl::GetKLineOffsetByTime(tt, hhmmss2);
    return (o1 - 1) / n == (o2 - 1) / n;
}

bool IsSamePeriod(const CMarketTradeTime& tt, const CSmartTime& a, const CSmartTime& b, int period)
{
    if (IsKLineDatePeriod(period) || IsKLineSecondPeriod(period)) {
        const int base = CalendarBase(period);
        // Calendar bars by day arithmetic (the same answer as EqualsByPeriod).
        int64_t ka = 0, kb = 0;
        if (CalendarKey(base, DayNumber(a.GetTime64()), ka) && CalendarKey(base, DayNumber(b.GetTime64()), kb))
            return ka == kb;
        return CKLinePeriod::EqualsByPeriod(a, b, base);
    }
    if (a.GetDatelong() == b.GetDatelong()) return IsSameMinuteBar(tt, a.GetTimelong(), b.GetTimelong(), period);
    if (!CStockImpl::HaveContinueTime(tt)) return false;
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeList();
    if (periods.size() > 1) {
        const int smaller = std::min(a.GetTimelong(), b.GetTimelong()) / 100;
        if (!InsideTradingPeriod(periods.front(), smaller)) return false;
    }
    const CSmartTime& later = a > b ? a : b;
    const CSmartTime& earlier = a > b ? b : a;
    const CSmartTime moved = later - CTimeSpan(later.GetWeekDay() == 1 ? 3 : 1, 0, 0, 0);
    if (moved > earlier) return false;
    return IsSameMinuteBar(tt, a.GetTimelong(), b.GetTimelong(), period);
}

CSmartTime GetBarTimeOfPeriod(const CMarketTradeTime& tt, int period, const CSmartTime& t)
{
    const int64_t second = SecondOfDay(t.GetTime64());
    if (IsKLineDatePeriod(period)) return DateOnly(t.GetTime64());
    const int step = StepSeconds(period);
    if (step == 0) return CSmartTime();
    const int hhmm = int(second / 3600) * 100 + int(second / 60 % 60);
    for (const TMarketPeriodTime& p : tt.GetPeriodTimeList()) {
        if (!InsideTradingPeriod(p, hhmm)) continue;
        int64_t d = second - int64_t(HHMMToMinuteOfDay(p.m_Begin)) * 60;
        if (d < 0) d += 86400;  // t lies after midnight in a period that began the evening before
        const int64_t k = (d + step - 1) / step;
        return t + CTimeSpan(k * step - d);  // a boundary past midnight falls on the next date
    }
    return CSmartTime();
}

Bars MergeKLineRecords(int period, const TKLineRecord* stored, size_t nStored, const TKLineRecord* received,
                       size_t nReceived)
{
    size_t first = 0;
    while (first < nReceived && IsEmptyBar(received[first])) ++first;
    if (first == nReceived) return Bars(stored, stored + nStored);
    if (nStored == 0) return Bars(received + first, received + nReceived);
    const int64_t firstKey = MergeKey(period, received[first]);
    const int64_t lastKey = MergeKey(period, received[nReceived - 1]);
    Bars out;
    out.reserve(nStored + nReceived - first);
    if (first == 0)
        for (size_t i = 0; i < nStored && MergeKey(period, stored[i]) < firstKey; ++i) out.push_back(stored[i]);
    out.insert(out.end(), received + first, received + nReceived);
    for (size_t i = 0; i < nStored; ++i)
        if (MergeKey(period, stored[i]) > lastKey) out.push_back(stored[i]);
    return out;
}

void RemoveDuplicateBars(const CMarketTradeTime& tt, int period, Bars& bars)
{
    if (bars.size() < 2) return;
    const bool byDate = IsKLineDatePeriod(period);
    // Walk from the newest; kept records are gathered at the back, newest last.
    size_t kept = bars.size() - 1;  // index of the most recently kept record
    for (size_t i = bars.size() - 1; i-- > 0;) {
        const TKLineRecord& r = bars[i];
        const bool same =
            byDate ? IsSamePeriod(tt, r.Time(), bars[kept].Time(), period) : r.m_nTime == bars[kept].m_nTime;
        if (!same) bars[--kept] = r;
    }
    bars.erase(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(kept));
}

Bars DeriveKLinePeriod(const CMarketTradeTime& tt, int target, const TKLineRecord* source, size_t nSource)
{
    Bars out;
    if (tt.empty() || nSource < 2) return out;
    const bool byDate = IsKLineDatePeriod(target);
    int64_t key = 0;
    if (byDate && CalendarKey(CalendarBase(target), 0, key)) {
        // Calendar bars: each source bar's key is worked out once (a run of
        // source bars of one day shares it), and a bar of another key starts
        // the next target bar.
        out.reserve(nSource / 4 + 2);
        const int base = CalendarBase(target);
        CDayCalendar calendar;
        // The bar being built stays in locals until the next one starts.
        TKLineRecord cur = source[0];
        int64_t day = CDayCalendar::DayOf(cur.m_nTime), current = 0;
        CalendarKey(base, day, current, &calendar);
        key = current;
        int64_t time = day * 86400;
        float high = cur.m_fHigh, low = cur.m_fLow, close = cur.m_fClose, volume = cur.m_fVolume,
              amount = cur.m_fAmount;
        uint32_t count = cur.m_dwCount;
        auto flush = [&] {
            cur.m_nTime = time;
            cur.m_fHigh = high;
            cur.m_fLow = low;
            cur.m_fClose = close;
            cur.m_fVolume = volume;
            cur.m_fAmount = amount;
            cur.m_dwCount = count;
            out.push_back(cur);
        };
        for (size_t i = 1; i < nSource; ++i) {
            const TKLineRecord& r = source[i];
            const int64_t t = r.m_nTime;
            const int64_t d = CDayCalendar::DayOf(t);
            if (d != day) {
                day = d;
                CalendarKey(base, d, key, &calendar);
            }
            if (key == current) {  // MergeInto, on the locals
                if (t > time) time = t;
                close = r.m_fClose;
                high = std::max(high, r.m_fHigh);
                low = std::min(low, r.m_fLow);
                volume += r.m_fVolume;
                amount += r.m_fAmount;
                count += r.m_dwCount;
                continue;
            }
            flush();
            current = key;
            cur = r;
            time = d * 86400;
            high = r.m_fHigh;
            low = r.m_fLow;
            close = r.m_fClose;
            volume = r.m_fVolume;
            amount = r.m_fAmount;
            count = r.m_dwCount;
        }
        flush();
        return out;
    }
    out.reserve(nSource);
    for (size_t i = 0; i < nSource; ++i) {
        const TKLineRecord& r = source[i];
        // Intraday source bars carry their end time: a bar belongs to the
        // target bar whose end label it maps to.
        const CSmartTime label = GetBarTimeOfPeriod(tt, target, r.Time());
        if (!out.empty()) {
            TKLineRecord& cur = out.back();
            const bool same = byDate ? IsSamePeriod(tt, cur.Time(), r.Time(), target) : label == cur.Time();
            if (same) {
                MergeInto(cur, r);
                if (!byDate) cur.SetTime(label);
                continue;
            }
        }
        out.push_back(r);
        out.back().SetTime(label);
    }
    return out;
}

std::vector<int> DependentKLinePeriods(int source)
{
    if (source == DAY) return {WEEK, MONTH, QUARTER, HALFYEAR, YEAR};
    if (source == MIN5) return {MIN15, MIN30, MIN60, MIN120};
    return {};
}

DerivedBase GetDerivedPeriodBase(int period)
{
    if (InRange(period, 1001, 1499)) return {MIN1, period - KLINE_SELF_MINUTE};
    if (InRange(period, 2001, 2999)) return {SECOND5, std::max(1, (period - KLINE_SELF_SECOND) / 5)};
    if (InRange(period, 3001, 3499)) return {DAY, period - KLINE_SELF_DAY};
    if (InRange(period, 4001, 4099)) return {WEEK, period - KLINE_SELF_WEEK};
    if (InRange(period, 5001, 5099)) return {MONTH, period - KLINE_SELF_MONTH};
    if (InRange(period, 6001, 6999)) return {YEAR, period - KLINE_SELF_YEAR};
    return {period, 1};
}

namespace {

// Monday 1 .. Sunday 7 of a day number (1970-01-01 was a Thursday).
int DayOfWeek(int64_t day) { return int(((day + 3) % 7 + 7) % 7) + 1; }

int64_t HHMMSSToSeconds(int64_t hhmmss) { return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100; }

// The instant of a self-defined intraday bar that holds t, whose end label is
// the HHMMSS time b. The bar keeps t's date, except on a schedule with a night
// session: a label earlier in the day than t's minute falls on the next day
// (a Friday evening's bar that ends in the day session on Monday), and a label
// in the day session of a bar that holds Saturday's small hours on Monday.
int64_t SelfDefinedBarInstant(bool night, int64_t t64, int64_t b)
{
    const int64_t second = SecondOfDay(t64);
    const int64_t day = DayNumber(t64);
    const int64_t bs = HHMMSSToSeconds(b), ts = second / 60 * 60;
    constexpr int64_t kFive = 5 * 3600;
    int64_t add = 0;
    if (night) {
        const int weekday = DayOfWeek(day);
        if (bs < ts)
            add = weekday == 5 && bs > kFive ? 3 : 1;
        else if (bs > ts && bs > kFive && ts < kFive && weekday == 6)
            add = 2;
    }
    // A time at the ends of the 64-bit range (only a corrupt bar holds one)
    // keeps its own instant.
    int64_t instant = 0;
    if (__builtin_mul_overflow(day + add, int64_t(86400), &instant) || __builtin_add_overflow(instant, bs, &instant))
        return t64;
    return instant;
}

// The 1-based trading minute of a time, its N-minute bar of the day and that
// bar's end label, for one self-defined period, filled on first use: a series
// of minute bars visits few distinct minutes of the day.
class MinuteBarLabels {
public:
    struct Minute {
        int offset;  // GetKLineOffsetByTime
        int group;   // (offset - 1) / N: minutes of one group share a bar
    };
    MinuteBarLabels(const CMarketTradeTime& tt, int period) : m_tt(tt), m_period(period), m_n(MinuteBarLength(period))
    {
        m_minutes.fill(Minute{kUnknown, 0});
        m_ends.assign(size_t(CStockImpl::GetMinuteCount(tt)) + 2, kUnknown);
    }
    // The offset of a second of the day depends on its minute, and on whether
    // its seconds are 0 only at the end minute of the call auction.
    Minute At(int64_t second)
    {
        const size_t key = size_t(second / 60) * 2 + (second % 60 != 0);
        if (key >= m_minutes.size()) return Make(second);
        Minute& v = m_minutes[key];
        if (v.offset == kUnknown) v = Make(second);
        return v;
    }
    // HHMMSS, or -1 without trading periods.
    int64_t End(int offset)
    {
        auto compute = [&] {
            const int hhmm = today::GetMinuteBarEndTime(m_tt, offset, m_period);
            return hhmm < 0 ? -1 : hhmm * 100;
        };
        if (offset < 0 || size_t(offset) >= m_ends.size()) return compute();
        int& v = m_ends[size_t(offset)];
        if (v == kUnknown) v = compute();
        return v;
    }

private:
    Minute Make(int64_t second) const
    {
        const int hhmmss = int(second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60);
        const int offset = CStockImpl::GetKLineOffsetByTime(m_tt, hhmmss);
        return {offset, (offset - 1) / m_n};
    }
    static constexpr int kUnknown = -2;
    const CMarketTradeTime& m_tt;
    const int m_period;
    const int m_n;
    std::array<Minute, 1440 * 2> m_minutes{};
    std::vector<int> m_ends;
};

// N-minute bars (1001..1499): each base bar's end time less a minute puts it
// into its trading minute; bars whose minutes share an N-minute bar of the
// day (IsSamePeriod) group, labelled with that bar's end.
Bars ConvertToMinuteBars(const CMarketTradeTime& tt, int period, const TKLineRecord* base, size_t nBase)
{
    Bars out;
    out.reserve(nBase / size_t(std::max(1, MinuteBarLength(period))) + 2);
    const bool night = CStockImpl::HaveContinueTime(tt);
    MinuteBarLabels labels(tt, period);
    int64_t prevT = 0, prevDay = 0;
    int prevGroup = 0;
    int64_t dayStart = 0;  // t - dayStart is the second of the day while t lies in that day
    for (size_t i = 0; i < nBase; ++i) {
        const TKLineRecord& r = base[i];
        const int64_t t = r.m_nTime - 60;
        if (uint64_t(t - dayStart) >= 86400) dayStart = t - SecondOfDay(t);
        const int64_t second = t - dayStart;
        const MinuteBarLabels::Minute minute = labels.At(second);
        if (!out.empty()) {
            // One date: the trading minutes decide; across dates the night-session rules.
            const bool same = dayStart == prevDay ? minute.group == prevGroup
                                                  : IsSamePeriod(tt, CSmartTime(prevT), CSmartTime(t), period);
            prevT = t;
            prevDay = dayStart;
            prevGroup = minute.group;
            if (same) {
                const int64_t label = out.back().m_nTime;  // the bar keeps its label
                MergeInto(out.back(), r);
                out.back().m_nTime = label;
                continue;
            }
        }
        prevT = t;
        prevDay = dayStart;
        prevGroup = minute.group;
        const int64_t end = labels.End(minute.offset);
        if (end < 0) continue;  // no trading periods: no bar times
        out.push_back(r);
        out.back().m_nTime = SelfDefinedBarInstant(night, t, end);
    }
    return out;
}

// N-second bars (2001..2999): each base bar's end time less a second; bars of
// one N-second slot group, labelled with the slot's end (GetSecondBarTime).
Bars ConvertToSecondBars(const CMarketTradeTime& tt, int period, const TKLineRecord* base, size_t nBase)
{
    Bars out;
    out.reserve(nBase);
    const bool night = CStockImpl::HaveContinueTime(tt);
    const int64_t n = std::max(1, period - KLINE_SELF_SECOND);
    int64_t prevT = 0;
    for (size_t i = 0; i < nBase; ++i) {
        const TKLineRecord& r = base[i];
        const int64_t t = r.m_nTime - 1;
        const int64_t second = SecondOfDay(t);
        // EqualsByPeriod: one date, hour and minute, and one N-second slot of the minute.
        const bool same = !out.empty() && t - second == prevT - SecondOfDay(prevT) &&
                          second / 60 == SecondOfDay(prevT) / 60 && second % 60 / n == SecondOfDay(prevT) % 60 / n;
        prevT = t;
        if (same) {
            const int64_t label = out.back().m_nTime;
            MergeInto(out.back(), r);
            out.back().m_nTime = label;
            continue;
        }
        const int hhmmss = int(second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60);
        out.push_back(r);
        out.back().m_nTime = SelfDefinedBarInstant(night, t, today::GetSecondBarTime(period, tt, uint32_t(hhmmss)));
    }
    return out;
}

}  // namespace

Bars ConvertKLinePeriod(const CMarketTradeTime& tt, int period, const TKLineRecord* base, size_t nBase)
{
    Bars out;
    if (!base || nBase == 0) return out;
    if (IsKLineDatePeriod(period)) {
        out.reserve(nBase);
        const size_t n = size_t(std::max(1, GetDerivedPeriodBase(period).multiplier));
        for (size_t i = 0; i < nBase; ++i) {
            const TKLineRecord& r = base[i];
            if (i % n == 0) {
                out.push_back(r);
            } else {
                MergeInto(out.back(), r);
            }
            out.back().SetTime(DateOnly(r.m_nTime));
        }
        return out;
    }
    if (MinuteBarLength(period) > 0) return ConvertToMinuteBars(tt, period, base, nBase);
    if (InRange(period, 2001, 2999)) return ConvertToSecondBars(tt, period, base, nBase);
    return out;
}

Bars ParseKLineReply(int period, const uint8_t* items, uint32_t count)
{
    Bars out(count);
    if (count == 0) return out;
    std::memcpy(out.data(), items, size_t(count) * sizeof(TKLineRecord));
    if (IsKLineDatePeriod(period))
        for (TKLineRecord& r : out) r.SetTime(DateOnly(r.m_nTime));
    return out;
}

CKLine::TKLineData ToKLineData(const TKLineRecord& r)
{
    CKLine::TKLineData d;
    d.m_Time = r.Time();
    d.m_fOpen = r.m_fOpen;
    d.m_fHigh = r.m_fHigh;
    d.m_fLow = r.m_fLow;
    d.m_fClose = r.m_fClose;
    d.m_fAmount = r.m_fAmount;
    d.m_fVolume = r.m_fVolume;
    d.m_dwExtra1 = r.m_dwCount;
    std::memcpy(&d.m_dwExtra2, r.m_Extra2, sizeof(d.m_dwExtra2));
    std::memcpy(&d.m_dwExtra3, &r.m_fExtra3, sizeof(d.m_dwExtra3));
    return d;
}

}  // namespace kline

// ---------------------------------------------------------------------------
// The stock's K-lines for the host
// ---------------------------------------------------------------------------
namespace {

void FillKLine(CKLine& out, const kline::Bars& bars, size_t from)
{
    out.resize(static_cast<int>(bars.size() - from));
    for (size_t i = from; i < bars.size(); ++i) out[static_cast<int>(i - from)] = kline::ToKLineData(bars[i]);
}

// Moves a new[] array of n records (n read after the call that filled it) into a vector.
kline::Bars TakeArray(TKLineRecord* data, const int& n)
{
    std::unique_ptr<TKLineRecord[]> owned(data);
    return owned && n > 0 ? kline::Bars(owned.get(), owned.get() + n) : kline::Bars();
}

// Today's bars of the period appended to (or merged into the last of) the
// stored bars: the sums of today's stored bars are taken over every stored bar
// given, so callers pass all of today's bars.
void AppendTodayBars(CStockImpl& stock, int period, kline::Bars& bars, float traceLastVolume)
{
    float volume = 0, amount = 0, high = today::kNoPriceMarker, low = today::kNoPriceMarker;
    if (period == TRACE) {
        volume = traceLastVolume;
    } else {
        const CMarketImpl* market = stock.GetMarket();
        today::AccumulateTodayBars(stock.GetTradeTime(), market ? int(market->m_nDate) : 0, period, bars.data(),
                                   static_cast<int>(bars.size()), volume, amount, high, low);
    }
    int n = 0;
    TKLineRecord* last = bars.empty() ? nullptr : &bars.back();
    const kline::Bars added = TakeArray(today::BuildTodayKLine(stock, period, last, volume, amount, high, low, n), n);
    bars.insert(bars.end(), added.begin(), added.end());
}

}  // namespace

std::vector<TKLineRecord> CStockImpl::GetStoredKLineBars(int nPeriod, int nWanted)
{
    int n = 0;
    if (nPeriod == TRACE) {
        float lastVolume = 0;
        kline::Bars bars = TakeArray(GetTraceKLineFromDisk(n, lastVolume), n);
        AppendTodayBars(*this, TRACE, bars, lastVolume);
        return bars;
    }
    if (nPeriod >= 19 && nPeriod <= 7001) {
        const kline::DerivedBase base = kline::GetDerivedPeriodBase(nPeriod);
        if (base.period == nPeriod) return {};  // no cache behind the id
        kline::Bars bars = TakeArray(GetKLineFromDisk(base.period, n), n);
        // N-day, week, month and year bars group N base bars: today's bar joins
        // the base bars first, so it falls into its group like any stored bar.
        const bool byBase = kline::IsKLineDatePeriod(nPeriod);
        if (byBase) AppendTodayBars(*this, base.period, bars, 0);
        kline::Bars out = kline::ConvertKLinePeriod(GetTradeTime(), nPeriod, bars.data(), bars.size());
        if (!byBase) AppendTodayBars(*this, nPeriod, out, 0);
        return out;
    }
    // Date periods take today's bar from the last stored bar alone, so a tail
    // read serves; intraday periods sum every stored bar of today, which a
    // tail may cut, so they read all and the caller takes the tail.
    const bool tail = nWanted >= 0 && kline::IsKLineDatePeriod(nPeriod);
    kline::Bars bars = tail ? TakeArray(GetKLineTailFromDisk(nPeriod, nWanted, n), n)
                            : TakeArray(GetKLineFromDisk(nPeriod, n), n);
    AppendTodayBars(*this, nPeriod, bars, 0);
    return bars;
}

bool CStockImpl::FetchCQRecords(int nPeriod, CCQRecordEx& cq)
{
    if (!cq.empty()) return true;
    uint32_t sum = 0;
    return GetCQData(sum, nPeriod, cq) && !cq.empty();
}

void CStockImpl::AdjustKLineBars(int nPeriod, EKLineCq cq, std::vector<TKLineRecord>& bars)
{
    if (cq == CQ_NONE || bars.empty() || !exrights::IsAdjustedPeriod(nPeriod)) return;
    CCQRecordEx records;
    if (!FetchCQRecords(nPeriod, records)) return;
    if (cq == CQ_FORWARD)
        exrights::ForwardCqRecords(nPeriod, records, static_cast<int>(bars.size()), bars.data());
    else if (cq == CQ_BACKWARD)
        exrights::BackwardCqRecords(nPeriod, records, static_cast<int>(bars.size()), bars.data());
}

bool CStockImpl::GetKLineDataALL(int nPeriod, EKLineCq cq, CKLine& out)
{
    out.clear();
    if (nPeriod < 0 || nPeriod > 7002) return false;
    kline::Bars bars = GetStoredKLineBars(nPeriod, -1);
    if (bars.empty()) return false;
    AdjustKLineBars(nPeriod, cq, bars);
    FillKLine(out, bars, 0);
    return true;
}

bool CStockImpl::GetKLineData(int nPeriod, EKLineCq cq, uint16_t nWanted, CKLine& out)
{
    out.clear();
    if (nPeriod < 0 || nPeriod > 7002) return false;
    // Stored bars plus today's, as GetKLineDataALL builds them, so the result
    // is always the tail of GetKLineDataALL with today's bar once.
    const int read = (nPeriod >= 1 && nPeriod <= 15) ? std::max(int(nWanted), 1) : -1;
    kline::Bars bars = GetStoredKLineBars(nPeriod, read);
    if (bars.empty()) return false;
    AdjustKLineBars(nPeriod, cq, bars);
    FillKLine(out, bars, bars.size() - std::min(bars.size(), size_t(nWanted)));
    return true;
}

float CStockImpl::CaluKLineChangeRange(const CSmartTime& from, const CSmartTime& to, int nPeriod, EKLineCq cq)
{
    if (from >= to) return 0;
    CKLine k;
    if (!GetKLineDataALL(nPeriod, cq, k)) return 0;
    const int n = k.size();
    int i0 = 0, i1 = 0;
    while (i0 < n && k[i0].m_Time < from) ++i0;
    while (i1 < n && k[i1].m_Time < to) ++i1;
    if (i0 >= n || i1 >= n) return 0;
    const float base = i0 == 0 ? k[0].m_fOpen : k[i0 - 1].m_fClose;
    if (std::fabs(base) <= 1e-5f) return 0;
    return (k[i1].m_fClose - base) / base;
}

void CStockImpl::ForwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline)
{
    if (!kline.empty() && FetchCQRecords(nPeriod, cq)) exrights::ForwardCq(nPeriod, cq, kline);
}
void CStockImpl::BackwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline)
{
    if (!kline.empty() && FetchCQRecords(nPeriod, cq)) exrights::BackwardCq(nPeriod, cq, kline);
}
void CStockImpl::UnBackwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline)
{
    if (!kline.empty() && FetchCQRecords(nPeriod, cq)) exrights::UnBackwardCq(nPeriod, cq, kline);
}
