// Today's K-line bars: the bar-time arithmetic over trading sessions (sessions
// that cross midnight included), the trade date of an instant, and the sums of
// today's stored bars. Pure functions over a schedule and records: no lock, no
// cache, no market.
//
// Night sessions: a schedule has one when it has more than one period and the
// last period ends before the first begins (CStockImpl::HaveContinueTime). The
// call-auction start is the schedule's match window begin (HHMM). Weekdays are
// CSmartTime's (Monday 1 .. Sunday 7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HistoryRecords.h"
#include "QuoteDataType.h"
#include "ReportBuf.h"

class CStockNowEx;
class CStockImpl;

namespace today {

// The high and low of a bar that has seen no price yet.
inline constexpr float kNoPriceMarker = 33554176.0f;

// The HHMM end of the bar that holds the 1-based trading minute offset (0: the
// day's first bar) for a minute period (1..6, 1001..1499; others count as 1
// minute); -1 for a schedule without periods (no bars are built then).
int GetMinuteBarEndTime(const CMarketTradeTime& tt, int offset, int period);

// The HHMMSS end of the N-second slot that holds t (N = 5 for SECOND5, 15 for
// SECOND15, id - 2000 for the self-defined 2001..2999, else 1), with times
// outside the sessions moved to the nearest session edge.
uint32_t GetSecondBarTime(int period, const CMarketTradeTime& tt, uint32_t hhmmss);

// The trade date (YYYYMMDD) an instant belongs to: with a night session the
// evening after the call-auction start counts to the next trading day (Friday
// evening to Monday), and the small hours of a Saturday to Monday.
int GetTradeDateOfTime(const CMarketTradeTime& tt, const CSmartTime& t);

// Open, high and low of at most 1e-5 in absolute value take the last price.
void FillEmptyNowPrices(CStockNowEx& now);

// Sums of today's stored bars of an intraday period (nothing for a date
// period), walking from the last record back: records of the trade date, and
// with a night session those after the previous trading day's call-auction
// start. Volume and amount are summed as integers (amount in thousandths);
// high and low start from the caller's values (kNoPriceMarker: none yet).
void AccumulateTodayBars(const CMarketTradeTime& tt, int tradeDate, int period, const TKLineRecord* records,
                         int count, float& volume, float& amount, float& high, float& low);

// What the intraday builders need besides the snapshots.
struct TTodayBarInput {
    const CMarketTradeTime* pTradeTime = nullptr;
    int nTradeDate = 0;           // the market's YYYYMMDD
    bool bStock = false;          // main type 0x200: a first snapshot may take its last trade
    float fNowOpen = 0.0f;        // the real-time record's open
    // The sums of today's stored bars (AccumulateTodayBars).
    float fAccVolume = 0.0f;
    float fAccAmount = 0.0f;
    float fAccHigh = kNoPriceMarker;
    float fAccLow = kNoPriceMarker;
};

// Today's bars of a minute or second period (1..6, 14, 15, 1001..1499,
// 2001..2999) from the day's snapshots, in order. pLast: the last stored bar
// or null; when it is today's and a snapshot falls into its bar, it is updated
// in place (no new bar is made for it), and snapshots before it are skipped.
// Nothing for a schedule without periods.
std::vector<TKLineRecord> BuildTodayMinuteBars(int period, const TTodayBarInput& in, const TReportBufItem* items,
                                               size_t count, TKLineRecord* pLast);

// What today's bar of a date period takes from the real-time record.
struct TTodayDateInput {
    int nTradeDate = 0;      // the market's YYYYMMDD
    bool bFutures = false;   // main type 0x600: amount times the factor, the futures values
    float fFactor = 1.0f;    // the stock's factor (futures)
    float fOpen = 0.0f, fHigh = 0.0f, fLow = 0.0f, fLast = 0.0f;  // after FillEmptyNowPrices
    float fVolume = 0.0f, fAmount = 0.0f;
    uint32_t dwCount = 0;    // the day's trade count
    uint16_t wValue1 = 0;    // the two 16-bit values of an index (0 otherwise)
    uint16_t wValue2 = 0;
    float fFutures1 = 0.0f;  // the first two futures values
    float fFutures2 = 0.0f;
};
// Fills the inputs from a real-time record (after FillEmptyNowPrices on a copy).
TTodayDateInput MakeTodayDateInput(const CStockNowEx& now, uint16_t stockType, uint16_t factor, int tradeDate);

// Today's bar of a date period (DAY..YEAR, MULDAY, 3001..6999), at most one.
// No last price: nothing. No stored bar, or the last one lies in an earlier
// period: a new date-only bar for the trade date (returned true in out). The
// last stored bar dated before today but in today's period (an open week,
// month or multi-day bar): updated in place, no new bar. A last stored bar
// dated today or later: nothing (the stored data covers today).
bool BuildTodayDateBar(const CMarketTradeTime& tt, int period, const TTodayDateInput& in, TKLineRecord* pLast,
                       TKLineRecord& out);

// TRACE bars: one per snapshot with a last price and a last-trade volume whose
// cumulative volume exceeds lastVolume (that of the last stored tick of today, else 0).
std::vector<TKLineRecord> BuildTodayTraceBars(int tradeDate, const TReportBufItem* items, size_t count,
                                              float lastVolume);

// Today's bars of a period for the stock, as K-line assembly asks for them: a
// new[] array the caller frees (null with count 0 when there are none). TRACE
// and the intraday periods are built from a copy of the market's report
// buffer (CMarketImpl::FindReportBuf) and the stock's real-time record; for
// TRACE, volume is the cumulative volume of the last stored tick of today
// (else 0); for the intraday periods volume, amount, high and low are the sums
// of today's stored bars (AccumulateTodayBars) and pLast the last stored bar,
// updated in place. Date periods: the one bar from the real-time record
// (BuildTodayDateBar; pLast may be updated in place instead). Without a market: null.
TKLineRecord* BuildTodayKLine(CStockImpl& stock, int period, TKLineRecord* pLast, float volume, float amount,
                              float high, float low, int& count);

}  // namespace today
