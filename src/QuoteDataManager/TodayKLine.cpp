#include "TodayKLine.h"

#include <cmath>
#include <vector>

#include "KLinePeriod.h"
#include "StockImpl.h"
#include "StockNowEx.h"

namespace today {

namespace {

constexpr int kMinutesPerDay = 1440;

int CallAuctionStart(const CMarketTradeTime& tt) { return tt.GetMatchTime().m_Begin; }

CSmartTime AddDays(const CSmartTime& t, int days) { return t + CTimeSpan(days, 0, 0, 0); }

int DateMinusDays(int yyyymmdd, int days)
{
    return AddDays(CSmartTime(static_cast<uint32_t>(yyyymmdd), 0), -days).GetDatelong();
}

int SecondsOfPeriod(int period)
{
    if (period == SECOND5) return 5;
    if (period == SECOND15) return 15;
    if (period >= 2001 && period <= 2999) return period - 2000;
    return 1;
}

int MinutesOfPeriod(int period)
{
    static constexpr int kLengths[] = {1, 5, 15, 30, 60, 120};
    if (period >= MIN1 && period <= MIN120) return kLengths[period - MIN1];
    if (period >= 1001 && period <= 1499) return period - 1000;
    return 1;
}

// The end of r's N-second slot (HHMMSS), carried through minute, hour and midnight.
uint32_t RoundUp(uint32_t r, int n)
{
    uint32_t sec = ((r % 100 + n) / n) * n;
    uint32_t min = (r / 100) % 100;
    uint32_t hour = r / 10000;
    min += sec / 60;
    sec %= 60;
    hour += min / 60;
    min %= 60;
    if (hour >= 24) hour = 0;
    return hour * 10000 + min * 100 + sec;
}

}  // namespace

bool IsDatePeriod(int period)
{
    return (period >= DAY && period <= YEAR) || period == MULDAY || (period >= 3001 && period <= 6999);
}

int GetMinuteBarEndTime(const CMarketTradeTime& tt, int offset, int period)
{
    std::vector<TMarketPeriodTime> pairs = tt.GetPeriodTimeFromZeroList();
    if (pairs.empty()) return -1;
    const int dayStart = CStockImpl::GetDayStartMinute(pairs);
    for (TMarketPeriodTime& p : pairs) {
        if (p.m_Begin < dayStart) p.m_Begin = static_cast<int16_t>(p.m_Begin + kMinutesPerDay);
        if (p.m_End < dayStart) p.m_End = static_cast<int16_t>(p.m_End + kMinutesPerDay);
    }
    const int n = MinutesOfPeriod(period);
    const int k = offset > 0 ? offset - 1 : 0;
    int remaining = (k / n + 1) * n;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const int len = pairs[i].m_End - pairs[i].m_Begin;
        const bool last = i + 1 == pairs.size();
        if (len < remaining && !last) {
            remaining -= len;
            continue;
        }
        int m = pairs[i].m_Begin + remaining;
        if (last && m > pairs[i].m_End) m = pairs[i].m_End;
        const int hhmm = (m / 60) * 100 + m % 60;
        return hhmm >= 2400 ? hhmm - 2400 : hhmm;
    }
    return -1;  // not reached: the last pair always answers
}

uint32_t GetSecondBarTime(int period, const CMarketTradeTime& tt, uint32_t t)
{
    const int n = SecondsOfPeriod(period);
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeList();
    if (periods.empty()) return RoundUp(t, n);
    const int64_t first = int64_t(periods.front().m_Begin) * 100;
    const int64_t end = int64_t(periods.back().m_End) * 100;
    const int64_t auction = int64_t(CallAuctionStart(tt)) * 100;
    const int64_t at = t;
    if (periods.front().m_End < periods.front().m_Begin && end <= at && at < first) {
        return at < auction ? static_cast<uint32_t>(end) : RoundUp(static_cast<uint32_t>(first), n);
    } else if (CStockImpl::HaveContinueTime(tt)) {
        const int64_t x = auction > 0 ? auction - 10000 : first - 10000;
        if (x <= at && at < first) return RoundUp(static_cast<uint32_t>(first), n);
        if (end <= at && at < x) return static_cast<uint32_t>(end);
    } else {
        if (at < first) return RoundUp(static_cast<uint32_t>(first), n);
        if (at >= end) return static_cast<uint32_t>(end);
    }
    const int m = static_cast<int>(t / 100);
    for (size_t i = 0; i < periods.size(); ++i) {
        const int b = periods[i].m_Begin, e = periods[i].m_End;
        if (m == e) return static_cast<uint32_t>(e) * 100;
        if (i > 0 && m < b && m > periods[i - 1].m_End) return static_cast<uint32_t>(periods[i - 1].m_End) * 100;
        const bool inside = e < b ? (m >= b || m < e) : (b <= m && m < e);
        if (inside) return RoundUp(t, n);
    }
    return RoundUp(t, n);
}

int GetTradeDateOfTime(const CMarketTradeTime& tt, const CSmartTime& t)
{
    const int date = t.GetDatelong();
    if (!CStockImpl::HaveContinueTime(tt)) return date;
    const int hhmm00 = (t.GetTimelong() / 100) * 100;
    const int weekday = t.GetDayOfWeek();
    if (hhmm00 > CallAuctionStart(tt) * 100) return AddDays(t, weekday == 5 ? 3 : 1).GetDatelong();
    if (t.GetTimelong() < 50000 && weekday == 6) return AddDays(t, 2).GetDatelong();
    return date;
}

void FillEmptyNowPrices(CStockNowEx& now)
{
    const float last = now.m_fNewPrice;
    for (float* v : {&now.m_fOpen, &now.m_fHigh, &now.m_fLow})
        if (std::fabs(*v) <= 1e-5f) *v = last;
}

void AccumulateTodayBars(const CMarketTradeTime& tt, int tradeDate, int period, const TKLineRecord* records,
                         int count, float& volume, float& amount, float& high, float& low)
{
    volume = 0.0f;
    amount = 0.0f;
    if (IsDatePeriod(period) || !records || count <= 0) return;
    const bool night = CStockImpl::HaveContinueTime(tt);
    int prevDate = 0;
    int start = 0;
    if (night) {
        const bool monday = CSmartTime(static_cast<uint32_t>(tradeDate), 0).GetDayOfWeek() == 1;
        prevDate = DateMinusDays(tradeDate, monday ? 3 : 1);
        start = CallAuctionStart(tt) * 100;
    }
    int64_t vol = 0, amt = 0;
    for (int i = count - 1; i >= 0; --i) {
        const TKLineRecord& r = records[i];
        const CSmartTime t = r.Time();
        const int date = t.GetDatelong();
        if (date != tradeDate) {
            if (!night) break;
            if (!(date > prevDate || (date == prevDate && t.GetTimelong() >= start))) break;
        }
        vol += static_cast<int64_t>(r.m_fVolume);
        amt += static_cast<int64_t>(static_cast<double>(r.m_fAmount) * 1000.0);
        if (r.m_fHigh > high || high == kNoPriceMarker) high = r.m_fHigh;
        if (r.m_fLow < low || low == kNoPriceMarker) low = r.m_fLow;
    }
    volume = static_cast<float>(vol);
    amount = static_cast<float>(amt / 1000);
}

}  // namespace today
