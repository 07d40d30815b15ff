/*
 * Builds today's K-line bars of a stock from live data, to follow the bars already stored.
 * BuildTodayKLine picks the source by period: the real-time record for day and longer periods, the
 * market's buffered report snapshots for minute, second and trace periods. The date and minute
 * builders may extend the caller's last stored bar in place, and return just the bars that come
 * after it. AccumulateTodayBars sums a trade date's stored bars into the same four values that
 * BuildTodayKLine takes, which let the minute builder tell new volume from stored volume. Times
 * are HHMMSS numbers unless a step says otherwise.
 */
#include "TodayKLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "HistoryCaches.h"
#include "KLineAssembly.h"
#include "KLinePeriod.h"
#include "MarketImpl.h"
#include "StockImpl.h"
#include "StockNowEx.h"

namespace today {

namespace {

constexpr int kMinutesPerDay = 1440;

// The result is HHMM, so callers multiply it by 100 before comparing it with HHMMSS times.
int CallAuctionStart(const CMarketTradeTime& tt) { return tt.GetMatchTime().m_Begin; }

CSmartTime AddDays(const CSmartTime& t, int days) { return t + CTimeSpan(days, 0, 0, 0); }

int DateMinusDays(int yyyymmdd, int days)
{
    // Goes through the time class because subtracting from the number would break at month ends:
    // 20240301 less 1 day is 20240229.
    return AddDays(CSmartTime(static_cast<uint32_t>(yyyymmdd), 0), -days).GetDatelong();
}

int SecondsOfPeriod(int period)
{
    if (period == SECOND5) return 5;
    if (period == SECOND15) return 15;
    // Custom periods carry their length in the number: 2010 means 10 seconds. A period that is not
    // a second period falls through to 1.
    if (period >= 2001 && period <= 2999) return period - 2000;
    return 1;
}

int MinutesOfPeriod(int period)
{
    // Indexed by the distance from MIN1, so the table has to keep the order of the period
    // constants from MIN1 to MIN120.
    static constexpr int kLengths[] = {1, 5, 15, 30, 60, 120};
    if (period >= MIN1 && period <= MIN120) return kLengths[period - MIN1];
    // Custom minute periods work the same way: 1045 means 45 minutes.
    if (period >= 1001 && period <= 1499) return period - 1000;
    return 1;
}

// The end of r's N-second slot (HHMMSS), carried through minute, hour and midnight.
uint32_t RoundUp(uint32_t r, int n)
{
    // A time on a slot boundary opens the next slot: with n = 5, second 5 gives (10 / 5) * 5 = 10,
    // and second 59 gives 60, which the carry below turns into the next minute. Slots are counted
    // from the start of each minute.
    uint32_t sec = ((r % 100 + n) / n) * n;
    uint32_t min = (r / 100) % 100;
    uint32_t hour = r / 10000;
    min += sec / 60;
    sec %= 60;
    hour += min / 60;
    min %= 60;
    // With n = 5, 235958 carries up to hour 24 and becomes 0, that is, midnight.
    if (hour >= 24) hour = 0;
    return hour * 10000 + min * 100 + sec;
}

}  // namespace

int GetMinuteBarEndTime(const CMarketTradeTime& tt, int offset, int period)
{
    // This list is in minutes from midnight, unlike the HHMM list used for seconds. It is a local
    // copy, so the shifts below do not reach the market's own times.
    std::vector<TMarketPeriodTime> pairs = tt.GetPeriodTimeFromZeroList();
    if (pairs.empty()) return -1;
    const int dayStart = CStockImpl::GetDayStartMinute(pairs);
    for (TMarketPeriodTime& p : pairs) {
        // Minutes before the start of the trading day belong to the next calendar day. Lifting
        // them by 1440 makes the sessions ascend across midnight, so lengths and ends can be
        // computed by plain subtraction.
        if (p.m_Begin < dayStart) p.m_Begin = static_cast<int16_t>(p.m_Begin + kMinutesPerDay);
        if (p.m_End < dayStart) p.m_End = static_cast<int16_t>(p.m_End + kMinutesPerDay);
    }
    const int n = MinutesOfPeriod(period);
    // Offsets count minutes from 1, and 0 is treated like 1. With n = 5, offset 5 gives k = 4 and
    // 5 minutes to walk, offset 6 gives k = 5 and 10 minutes.
    const int k = offset > 0 ? offset - 1 : 0;
    int remaining = (k / n + 1) * n;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const int len = pairs[i].m_End - pairs[i].m_Begin;
        const bool last = i + 1 == pairs.size();
        // A bar that ends exactly at a session's end stays in that session. With sessions 9:30 to
        // 11:30 and 13:00 to 15:00 and n = 5, offset 120 walks 120 minutes and ends at 1130;
        // offset 121 walks 125, spends 120 on the morning and ends at 1305.
        if (len < remaining && !last) {
            remaining -= len;
            continue;
        }
        int m = pairs[i].m_Begin + remaining;
        // A period length that does not divide the day leaves a shorter last bar, which ends at
        // the close.
        if (last && m > pairs[i].m_End) m = pairs[i].m_End;
        const int hhmm = (m / 60) * 100 + m % 60;
        // Undoes the lift across midnight: minute 1500 is 2500 as HHMM and comes back as 100.
        return hhmm >= 2400 ? hhmm - 2400 : hhmm;
    }
    return -1;  // not reached: the last pair always answers
}

uint32_t GetSecondBarTime(int period, const CMarketTradeTime& tt, uint32_t t)
{
    const int n = SecondsOfPeriod(period);
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeList();
    if (periods.empty()) return RoundUp(t, n);
    // The periods hold HHMM; multiplying by 100 brings them to the HHMMSS scale of t.
    const int64_t first = int64_t(periods.front().m_Begin) * 100;
    const int64_t end = int64_t(periods.back().m_End) * 100;
    const int64_t auction = int64_t(CallAuctionStart(tt)) * 100;
    const int64_t at = t;
    // The first session runs over midnight and t lies in the break between the last close and that
    // session's start. Before the call auction t belongs to the closing bar, from the auction on
    // to the first bar. With close 1500, auction 2055, start 2100 and n = 5, 160000 gives 150000
    // and 205700 gives 210005.
    if (periods.front().m_End < periods.front().m_Begin && end <= at && at < first) {
        return at < auction ? static_cast<uint32_t>(end) : RoundUp(static_cast<uint32_t>(first), n);
    } else if (CStockImpl::HaveContinueTime(tt)) {
        // Times up to one hour before the auction (10000 in HHMMSS), or before the first session
        // when there is no auction, already count towards the opening bar. Earlier times after the
        // close go to the closing bar.
        const int64_t x = auction > 0 ? auction - 10000 : first - 10000;
        if (x <= at && at < first) return RoundUp(static_cast<uint32_t>(first), n);
        if (end <= at && at < x) return static_cast<uint32_t>(end);
    } else {
        // Without a night session, times before the open go to the first bar and times from the
        // close on go to the closing bar.
        if (at < first) return RoundUp(static_cast<uint32_t>(first), n);
        if (at >= end) return static_cast<uint32_t>(end);
    }
    const int m = static_cast<int>(t / 100);
    for (size_t i = 0; i < periods.size(); ++i) {
        const int b = periods[i].m_Begin, e = periods[i].m_End;
        // The whole minute at a session's end belongs to its closing bar: with an end of 1130,
        // 113020 gives 113000. This has to come before the range test, which excludes the end.
        if (m == e) return static_cast<uint32_t>(e) * 100;
        // Times in a break between sessions go back to the end of the session before it.
        if (i > 0 && m < b && m > periods[i - 1].m_End) return static_cast<uint32_t>(periods[i - 1].m_End) * 100;
        // A session whose end is smaller than its begin crosses midnight, so t is inside when it
        // passes either bound, not both.
        const bool inside = e < b ? (m >= b || m < e) : (b <= m && m < e);
        if (inside) return RoundUp(t, n);
    }
    return RoundUp(t, n);
}

int GetTradeDateOfTime(const CMarketTradeTime& tt, const CSmartTime& t)
{
    const int date = t.GetDatelong();
    if (!CStockImpl::HaveContinueTime(tt)) return date;
    // Seconds are dropped, so the auction's starting minute itself does not yet count as after it.
    const int hhmm00 = (t.GetTimelong() / 100) * 100;
    const int weekday = t.GetDayOfWeek();
    // Evening trading belongs to the next trade date. On Friday (5) that is Monday, three days on.
    if (hhmm00 > CallAuctionStart(tt) * 100) return AddDays(t, weekday == 5 ? 3 : 1).GetDatelong();
    // The hours after midnight on Saturday continue Friday's night session and count for Monday.
    // On other days the date has already moved on to the right one.
    if (t.GetTimelong() < 50000 && weekday == 6) return AddDays(t, 2).GetDatelong();
    return date;
}

void FillEmptyNowPrices(CStockNowEx& now)
{
    // A price within 0.00001 of zero counts as missing. If the last price is missing too, the
    // fields stay practically zero.
    const float last = now.m_fNewPrice;
    for (float* v : {&now.m_fOpen, &now.m_fHigh, &now.m_fLow})
        if (std::fabs(*v) <= 1e-5f) *v = last;
}

void AccumulateTodayBars(const CMarketTradeTime& tt, int tradeDate, int period, const TKLineRecord* records,
                         int count, float& volume, float& amount, float& high, float& low)
{
    // Volume and amount start at zero even when nothing is summed. High and low are deliberately
    // not reset: they are carried on from the caller's values, where kNoPriceMarker means none
    // yet.
    volume = 0.0f;
    amount = 0.0f;
    if (kline::IsKLineDatePeriod(period) || !records || count <= 0) return;
    const bool night = CStockImpl::HaveContinueTime(tt);
    int prevDate = 0;
    int start = 0;
    if (night) {
        const bool monday = CSmartTime(static_cast<uint32_t>(tradeDate), 0).GetDayOfWeek() == 1;
        // The night session before a Monday took place on Friday, hence three days back.
        prevDate = DateMinusDays(tradeDate, monday ? 3 : 1);
        start = CallAuctionStart(tt) * 100;
    }
    int64_t vol = 0, amt = 0;
    // Walks back from the newest bar and stops at the first one outside the trade date, so the
    // records have to be in ascending time order.
    for (int i = count - 1; i >= 0; --i) {
        const TKLineRecord& r = records[i];
        const CSmartTime t = r.Time();
        const int date = t.GetDatelong();
        if (date != tradeDate) {
            if (!night) break;
            // Keeps the night session's bars. For Monday 20240304 with the auction at 2055, bars
            // of 20240301 from 205500 on and of 20240302 count; a bar of 20240301 at 145900 ends
            // the walk.
            if (!(date > prevDate || (date == prevDate && t.GetTimelong() >= start))) break;
        }
        // Integer sums keep small bars from being lost to float rounding once the total is large.
        // Volumes are cut to whole units, amounts to thousandths.
        vol += static_cast<int64_t>(r.m_fVolume);
        amt += static_cast<int64_t>(static_cast<double>(r.m_fAmount) * 1000.0);
        // The marker test lets the first bar set the value whatever number the marker is.
        if (r.m_fHigh > high || high == kNoPriceMarker) high = r.m_fHigh;
        if (r.m_fLow < low || low == kNoPriceMarker) low = r.m_fLow;
    }
    volume = static_cast<float>(vol);
    amount = static_cast<float>(amt / 1000);
}

namespace {

bool Present(float v) { return std::fabs(v) > 1e-5f; }

bool IsSecondPeriod(int period) { return period == SECOND5 || period == SECOND15 || (period >= 2001 && period <= 2999); }

// The bar end (HHMMSS) of a snapshot time; -1 without trading periods.
int64_t BarTimeOf(int period, const CMarketTradeTime& tt, uint32_t hhmmss)
{
    if (IsSecondPeriod(period)) return GetSecondBarTime(period, tt, hhmmss);
    // A minute period needs two steps: the time becomes a minute offset within the sessions, and
    // the offset becomes the end of its bar.
    const int end = GetMinuteBarEndTime(tt, CStockImpl::GetKLineOffsetByTime(tt, static_cast<int>(hhmmss)), period);
    return end < 0 ? -1 : int64_t(end) * 100;
}

}  // namespace

// Folds cumulative snapshots into bars, expecting them in time order because a snapshot is matched
// against the newest bar alone. For each one it finds the bar end, the volume and amount added,
// and the high and low, then places it. Changes to the stored bar are made through pLast and are
// not in the returned vector.
std::vector<TKLineRecord> BuildTodayMinuteBars(int period, const TTodayBarInput& in, const TReportBufItem* items,
                                               size_t count, TKLineRecord* pLast)
{
    std::vector<TKLineRecord> bars;
    if (!in.pTradeTime || !items || count == 0) return bars;
    const CMarketTradeTime& tt = *in.pTradeTime;
    const bool second = IsSecondPeriod(period);
    const int auction = CallAuctionStart(tt);
    const int firstEnd = second ? 0 : GetMinuteBarEndTime(tt, 0, period);
    // The end of the day's first bar, used below to recognise snapshots of the opening.
    const int64_t b0 = second ? int64_t(GetSecondBarTime(period, tt, static_cast<uint32_t>(auction) * 100))
                              : firstEnd < 0 ? -1 : int64_t(firstEnd) * 100;
    if (b0 < 0) return bars;  // no trading periods: no bar times, no bars
    const bool night = CStockImpl::HaveContinueTime(tt);
    const bool monday = CSmartTime(static_cast<uint32_t>(in.nTradeDate), 0).GetDayOfWeek() == 1;

    bool haveLastPrice = false, haveL = false;
    float lastPrice = 0.0f;
    CSmartTime lTime;
    if (pLast) {
        haveL = true;
        // Time and close are taken before pLast may be dropped: even another day's close can stand
        // in as the price until the first priced snapshot.
        lTime = pLast->Time();
        lastPrice = pLast->m_fClose;
        haveLastPrice = true;
        if (GetTradeDateOfTime(tt, lTime) != in.nTradeDate) pLast = nullptr;  // another day's bar
    }
    const int64_t lTod = haveL ? lTime.GetTimelong() : -1;

    // While first is true, no snapshot has been accepted as the start of new volume. Once seen is
    // true, a snapshot has gone into a bar, and highs and lows are compared between neighbours
    // instead of with the stored bars.
    bool first = true, seen = false;
    for (size_t i = 0; i < count; ++i) {
        const TReportBufItem& s = items[i];
        // The direct neighbour in the buffer, even if the loop skipped it, because its running
        // totals are still the right base for a difference.
        const TReportBufItem* prev = i > 0 ? &items[i - 1] : nullptr;
        // A snapshot without a price can be used only when an earlier price can stand in for it.
        if (!Present(s.m_fLast) && !haveLastPrice) continue;
        const int64_t t = BarTimeOf(period, tt, s.m_dwTime);
        if (t < 0) continue;
        int barDate = in.nTradeDate;
        if (night) {
            // Bars carry the calendar date, not the trade date. For Monday 20240304, a bar at
            // 210500 is dated 20240301, one at 003000 is dated 20240302 and one at 093500 keeps
            // 20240304. On other days just the evening moves back, by one day.
            if (monday && t > auction * 100)
                barDate = DateMinusDays(in.nTradeDate, 3);
            else if (monday && t < 50000)
                barDate = DateMinusDays(in.nTradeDate, 2);
            else if (t > auction * 100)
                barDate = DateMinusDays(in.nTradeDate, 1);
        }
        const CSmartTime barTime(static_cast<uint32_t>(barDate), static_cast<uint32_t>(t));
        // Bars that end before the stored one are already in the stored data.
        if (pLast && barTime < lTime) continue;

        // d. The volume and amount the snapshot adds.
        auto diff = [&](float& v, float& a) {
            // Volume and amount are running totals of the day, so a rise from 1000 to 1200 adds
            // 200. If either total falls, the snapshot adds nothing.
            if (prev && prev->m_fVolume <= s.m_fVolume && prev->m_fAmount <= s.m_fAmount) {
                v = s.m_fVolume - prev->m_fVolume;
                a = s.m_fAmount - prev->m_fAmount;
            }
        };
        auto lastTrade = [&](float& v, float& a) {
            // The latest trade alone is a cautious substitute when no difference can be formed,
            // and it is used for stocks only.
            if (in.bStock) {
                v = s.m_fLastVol;
                a = s.m_fLastVol * s.m_fLast;
            }
        };
        float v = 0.0f, a = 0.0f;
        if (!first) {
            diff(v, a);
        } else if (s.m_fLastVol != 0.0f) {
            // Reached once a snapshot reports a latest trade; before that, snapshots add no volume
            // and first stays true.
            first = false;
            if (!pLast) {
                // The whole total is new when it equals the latest trade, which is then the day's
                // first, or when the buffer's first snapshot falls in the opening bar. Otherwise
                // earlier volume has gone by unseen and must not be put into this bar.
                if (s.m_fVolume == s.m_fLastVol || (i == 0 && t == b0)) {
                    v = s.m_fVolume;
                    a = s.m_fAmount;
                } else if (prev) {
                    diff(v, a);
                } else {
                    lastTrade(v, a);
                }
            } else {
                // The volume traded beyond what the stored bars hold.
                const float d = s.m_fVolume - in.fAccVolume;
                // The stored bars still cover this snapshot at least in part. With 1000 stored, a
                // total of 1200 and a latest trade of 300, d is 200, so the trade began inside
                // stored volume. The snapshot adds nothing and the next one is tried as the start.
                if (s.m_fVolume <= in.fAccVolume || s.m_fLastVol > d) {
                    first = true;
                } else if (prev) {
                    diff(v, a);
                } else if (s.m_fLastVol == d) {
                    // The latest trade accounts for exactly the excess, so both volume and amount
                    // can be taken as the difference to the stored totals.
                    v = d;
                    a = s.m_fAmount - in.fAccAmount;
                } else {
                    lastTrade(v, a);
                }
            }
        }
        const bool adds = v > 0.0f;

        // e. High and low of the snapshot.
        float h = s.m_fLast, w = s.m_fLast;
        if (seen || !adds) {
            if (prev) {
                // A changed day high must have been reached between the two snapshots. If it went
                // from 10.50 to 10.60 while the last price is 10.55, this bar gets 10.60. The low
                // works the same way.
                if (Present(s.m_fHigh) && Present(prev->m_fHigh) && std::fabs(s.m_fHigh - prev->m_fHigh) > 1e-5f)
                    h = s.m_fHigh;
                if (Present(s.m_fLow) && Present(prev->m_fLow) && std::fabs(s.m_fLow - prev->m_fLow) > 1e-5f)
                    w = s.m_fLow;
            }
        } else {
            // The first snapshot with new volume is compared with the extremes of the stored bars
            // instead; without stored extremes the last price stands.
            if (in.fAccHigh != kNoPriceMarker && s.m_fHigh > in.fAccHigh && Present(s.m_fHigh)) h = s.m_fHigh;
            if (in.fAccLow != kNoPriceMarker && s.m_fLow < in.fAccLow && Present(s.m_fLow)) w = s.m_fLow;
        }

        // f. Placing the snapshot.
        if (t == lTod) {
            // A carried snapshot leaves the stored bar untouched.
            if (pLast && !s.m_cCarried) {
                // In the day's first bar the day's open, high and low are the bar's own, so they
                // replace the stored values instead of being merged.
                if (t == b0) {
                    if (Present(in.fNowOpen) && std::fabs(in.fNowOpen - pLast->m_fOpen) > 1e-5f)
                        pLast->m_fOpen = in.fNowOpen;
                    if (Present(s.m_fHigh) && std::fabs(s.m_fHigh - pLast->m_fHigh) > 1e-5f)
                        pLast->m_fHigh = s.m_fHigh;
                    if (Present(s.m_fLow) && std::fabs(s.m_fLow - pLast->m_fLow) > 1e-5f) pLast->m_fLow = s.m_fLow;
                }
                if (Present(s.m_fLast)) {
                    pLast->m_fClose = s.m_fLast;
                    pLast->m_fHigh = std::max(pLast->m_fHigh, h);
                    pLast->m_fLow = std::min(pLast->m_fLow, w);
                }
                // Volume is added even when the snapshot has no price.
                pLast->m_fVolume += v;
                pLast->m_fAmount += a;
                seen = true;
            }
        } else if (!bars.empty() && bars.back().Time().GetTimelong() == t) {
            TKLineRecord& cur = bars.back();
            if (Present(s.m_fLast)) {
                cur.m_fClose = s.m_fLast;
                // A bar without volume so far holds just a placeholder price. The first snapshot
                // that adds volume restarts it below, so that open, high and low come from real
                // trading.
                if (!adds || cur.m_fVolume > 0.0f) {
                    cur.m_fHigh = std::max(cur.m_fHigh, h);
                    cur.m_fLow = std::min(cur.m_fLow, w);
                } else {
                    cur.m_fOpen = s.m_fLast;
                    cur.m_fHigh = std::max(h, s.m_fLast);
                    cur.m_fLow = std::min(w, s.m_fLast);
                }
            }
            cur.m_fVolume += v;
            cur.m_fAmount += a;
            seen = true;
        } else {
            TKLineRecord bar{};
            bar.SetTime(barTime);
            if (Present(s.m_fLast)) {
                bar.m_fOpen = bar.m_fClose = s.m_fLast;
                bar.m_fHigh = h;
                bar.m_fLow = w;
            } else {
                // Without a price the bar is flat at the last known one; a changed day high or low
                // still widens it.
                bar.m_fOpen = bar.m_fClose = lastPrice;
                bar.m_fHigh = Present(h) ? h : lastPrice;
                bar.m_fLow = Present(w) ? w : lastPrice;
            }
            bar.m_fVolume = v;
            bar.m_fAmount = a;
            bars.push_back(bar);
            seen = true;
        }
        // Updated after placing, and by real prices only, so a later snapshot without a price
        // finds the latest one.
        if (Present(s.m_fLast)) {
            lastPrice = s.m_fLast;
            haveLastPrice = true;
        }
    }
    return bars;
}

TTodayDateInput MakeTodayDateInput(const CStockNowEx& record, uint16_t stockType, uint16_t factor, int tradeDate)
{
    // The gaps are filled in a copy, so the caller's record stays as received.
    CStockNowEx now = record;
    FillEmptyNowPrices(now);
    TTodayDateInput in;
    in.nTradeDate = tradeDate;
    in.bFutures = (stockType & 0xFF00) == 0x600;
    in.fFactor = static_cast<float>(factor);
    in.fOpen = now.m_fOpen;
    in.fHigh = now.m_fHigh;
    in.fLow = now.m_fLow;
    in.fLast = now.m_fNewPrice;
    in.fVolume = now.m_fVolume;
    in.fAmount = now.m_fAmount;
    in.dwCount = now.m_dwRecordValue;
    // Other kinds skip this step, since these counts have a meaning for indexes alone. Each is
    // narrowed to 16 bits.
    if ((stockType & 0xFF00) == 0x100) {  // an index: its second and third counts
        in.wValue1 = static_cast<uint16_t>(now.m_dwIndexCount[1]);
        in.wValue2 = static_cast<uint16_t>(now.m_dwIndexCount[2]);
    }
    in.fFutures1 = now.m_fFutures[0];
    in.fFutures2 = now.m_fFutures[1];
    return in;
}

// True means that out holds a new bar to append. False covers both nothing to add and today merged
// into pLast, so a caller cannot read it as "unchanged".
bool BuildTodayDateBar(const CMarketTradeTime& tt, int period, const TTodayDateInput& in, TKLineRecord* pLast,
                       TKLineRecord& out)
{
    if (!Present(in.fLast) || in.nTradeDate <= 0) return false;
    const CSmartTime today(static_cast<uint32_t>(in.nTradeDate), 0);
    // Futures amounts are scaled by the factor before they are stored or added.
    const float amount = in.bFutures ? in.fAmount * in.fFactor : in.fAmount;
    auto setCounts = [&](TKLineRecord& r) {
        r.m_dwCount = in.dwCount;
        if (in.bFutures) {
            // The same bytes hold one float for futures and two 16-bit counts for other kinds, so
            // whoever reads them has to know the kind.
            std::memcpy(r.m_Extra2, &in.fFutures1, sizeof(r.m_Extra2));
        } else {
            std::memcpy(r.m_Extra2, &in.wValue1, 2);
            std::memcpy(r.m_Extra2 + 2, &in.wValue2, 2);
        }
    };
    if (pLast) {
        const CSmartTime last = pLast->Time();
        if (last.GetDatelong() >= in.nTradeDate) return false;  // stored data covers today
        if (kline::IsSamePeriod(tt, last, today, period)) {
            // The open bar of today's week, month, ... takes today in.
            pLast->SetTime(today);
            pLast->m_fClose = in.fLast;
            pLast->m_fHigh = std::max(pLast->m_fHigh, in.fHigh);
            pLast->m_fLow = std::min(pLast->m_fLow, in.fLow);
            pLast->m_fVolume += in.fVolume;
            pLast->m_fAmount += amount;
            setCounts(*pLast);
            if (in.bFutures && period == DAY) pLast->m_fExtra3 = in.fFutures2;
            return false;
        }
    }
    out = TKLineRecord{};
    out.SetTime(today);
    out.m_fOpen = in.fOpen;
    out.m_fHigh = in.fHigh;
    out.m_fLow = in.fLow;
    out.m_fClose = in.fLast;
    out.m_fVolume = in.fVolume;
    out.m_fAmount = amount;
    setCounts(out);
    if (in.bFutures) out.m_fExtra3 = in.fFutures2;
    return true;
}

std::vector<TKLineRecord> BuildTodayTraceBars(int tradeDate, const TReportBufItem* items, size_t count,
                                              float lastVolume)
{
    std::vector<TKLineRecord> bars;
    for (size_t i = 0; items && i < count; ++i) {
        const TReportBufItem& s = items[i];
        // Each snapshot with a price and a trade becomes its own bar. Those whose running total
        // does not exceed lastVolume are already in the stored data.
        if (!Present(s.m_fLast) || !Present(s.m_fLastVol) || !(s.m_fVolume > lastVolume)) continue;
        TKLineRecord bar{};
        bar.SetTime(CSmartTime(static_cast<uint32_t>(tradeDate), s.m_dwTime));
        bar.m_fOpen = bar.m_fHigh = bar.m_fLow = bar.m_fClose = s.m_fLast;
        bar.m_fVolume = s.m_fLastVol;
        // The amount is computed from the latest trade, not from the running amount, to match the
        // bar's volume.
        bar.m_fAmount = s.m_fLastVol * s.m_fLast;
        bars.push_back(bar);
    }
    return bars;
}

// The returned array is allocated with new[] and passes to the caller. Null with count 0 does not
// mean that nothing happened: pLast may have taken in today's data, so it has to be used
// afterwards in either case.
TKLineRecord* BuildTodayKLine(CStockImpl& stock, int period, TKLineRecord* pLast, float volume, float amount,
                              float high, float low, int& count)
{
    count = 0;
    CMarketImpl* market = stock.GetMarket();
    const bool intraday = (period >= MIN1 && period <= MIN120) || IsSecondPeriod(period) ||
                          (period >= 1001 && period <= 1499);
    if (!market) return nullptr;
    if (kline::IsKLineDatePeriod(period)) {
        CStockNowEx now;
        stock.GetStockNow(now);  // a missing record stays reset: no last price, no bar
        const TTodayDateInput in = MakeTodayDateInput(now, stock.GetStockType(), stock.GetFactor(), market->m_nDate);
        TKLineRecord bar;
        // False also when today went into pLast; there is then no separate bar to return.
        if (!BuildTodayDateBar(stock.GetTradeTime(), period, in, pLast, bar)) return nullptr;
        TKLineRecord* out = new (std::nothrow) TKLineRecord[1];
        if (!out) return nullptr;
        out[0] = bar;
        count = 1;
        return out;
    }
    if (period != TRACE && !intraday) return nullptr;
    const auto buf = market->FindReportBuf(CStockBase(stock.GetMarketID(), HistoryCodeOf(stock)));
    if (!buf || buf->m_Items.empty()) return nullptr;
    // A reference into the buffer, so buf has to stay in scope until the bars are built.
    const std::vector<TReportBufItem>& items = buf->m_Items;
    std::vector<TKLineRecord> bars;
    if (period == TRACE) {
        // For trace periods the volume argument is the threshold of the running total; amount,
        // high, low and pLast are not used.
        bars = BuildTodayTraceBars(market->m_nDate, items.data(), items.size(), volume);
    } else {
        TTodayBarInput in;
        in.pTradeTime = &stock.GetTradeTime();
        in.nTradeDate = market->m_nDate;
        in.bStock = (stock.GetStockType() & 0xFF00) == 0x200;
        CStockNowEx now;
        if (stock.GetStockNow(now)) in.fNowOpen = now.m_fOpen;
        // The totals and extremes of the stored bars, which the builder needs to find where new
        // volume begins.
        in.fAccVolume = volume;
        in.fAccAmount = amount;
        in.fAccHigh = high;
        in.fAccLow = low;
        bars = BuildTodayMinuteBars(period, in, items.data(), items.size(), pLast);
    }
    if (bars.empty()) return nullptr;
    // If memory runs out, the result is null and count stays 0, though pLast may already have been
    // extended.
    TKLineRecord* out = new (std::nothrow) TKLineRecord[bars.size()];
    if (!out) return nullptr;
    std::copy(bars.begin(), bars.end(), out);
    count = static_cast<int>(bars.size());
    return out;
}

}  // namespace today
