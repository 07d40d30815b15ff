// K-line assembly: the period codes of the replies, merging received bars into
// the stored ones, removing duplicate bars, the bar arithmetic of the periods
// and the derivation of coarser periods from a finer stored one.
//
// The functions work on record arrays and a trading schedule, so they hold no
// lock and touch no cache; CStockImpl feeds them its slots and adopts the
// result through SaveKLineData.
#pragma once

#include <cstdint>
#include <vector>

#include "HistoryRecords.h"
#include "KLinePeriod.h"
#include "QuoteDataType.h"

namespace kline {

using Bars = std::vector<TKLineRecord>;

// The period of a K-line request's period byte; DAY for every code no period sends.
CKLinePeriod GetKLinePeriodFromWire(uint8_t code);

// Date periods: DAY..YEAR, MULDAY and the self-defined day/week/month/year ids.
bool IsKLineDatePeriod(int period);
// Second periods: SECOND5, SECOND15, TRACE and the self-defined N-second ids.
bool IsKLineSecondPeriod(int period);

// The bar length in minutes of a minute period (1..6, 1001..1499); 0 otherwise.
int MinuteBarLength(int period);

// Same bar of a minute period, by the 1-based trading minute of the two HHMMSS times.
bool IsSameMinuteBar(const CMarketTradeTime& tt, int hhmmss1, int hhmmss2, int period);

// Whether two instants fall into one bar of the period (the night session of a
// schedule that crosses midnight joins the evening to the next trading day).
bool IsSamePeriod(const CMarketTradeTime& tt, const CSmartTime& a, const CSmartTime& b, int period);

// The time of the bar of the period that holds t: the date at 00:00:00 for
// date periods; for intraday periods the first step boundary of t's trading
// period not earlier than t (the end label of the bar). Unset when no trading
// period holds t.
CSmartTime GetBarTimeOfPeriod(const CMarketTradeTime& tt, int period, const CSmartTime& t);

// The received bars over the stored ones (both ascending): the stored bars
// before the first non-empty received bar (only when the reply starts with a
// non-empty bar), the received bars from the first non-empty one, the stored
// bars after the last received one. All received bars empty: the stored bars.
Bars MergeKLineRecords(int period, const TKLineRecord* stored, size_t nStored, const TKLineRecord* received,
                       size_t nReceived);

// Keeps the newest record of each bar (intraday: by the 8-byte time; date
// periods: IsSamePeriod), ascending.
void RemoveDuplicateBars(const CMarketTradeTime& tt, int period, Bars& bars);

// The bars of target built from the ascending source bars: a bar per target
// period, labelled with GetBarTimeOfPeriod, close of its last source bar,
// highest high, lowest low, summed volume, amount and trade count. Fewer than
// two source bars or no trading periods: nothing.
Bars DeriveKLinePeriod(const CMarketTradeTime& tt, int target, const TKLineRecord* source, size_t nSource);

// The periods rebuilt after bars of source are stored (DAY: WEEK..YEAR; MIN5:
// MIN15..MIN120), in that order; empty for every other period.
std::vector<int> DependentKLinePeriods(int source);

// The stored period a self-defined id is assembled from, and how many base bars
// make one of its bars; {id, 1} for an id that is not self-defined.
struct DerivedBase {
    int period;
    int multiplier;
};
DerivedBase GetDerivedPeriodBase(int period);

// The bars of a self-defined period from its ascending base bars. N-minute
// bars: a base bar's end time less a minute lies in the trading minute it
// covers; base bars whose minutes share an N-minute bar of the trading day
// (IsSamePeriod) group, labelled with that bar's end (GetMinuteBarEndTime, so
// a bar may span a break between sessions). N-second bars: the end time less
// a second, grouped by N-second slot, labelled with the slot's end
// (GetSecondBarTime). On a schedule with a night session a label earlier in
// the day than the bar's first minute falls on the next day, three days on
// when that is a Friday and the label lies after 05:00 (the bar ends in
// Monday's day session), and a label after 05:00 of a bar that starts before
// 05:00 on a Saturday falls two days on. N-day, N-week, N-month and N-year
// bars group N consecutive base bars and keep the date of the last one.
// Volume, amount and trade count add up; a bar keeps its first base bar's open.
Bars ConvertKLinePeriod(const CMarketTradeTime& tt, int period, const TKLineRecord* base, size_t nBase);

// A K-line reply's items (44 bytes each, the time as the 8 bytes of a
// CSmartTime) as records; date periods keep the date only.
Bars ParseKLineReply(int period, const uint8_t* items, uint32_t count);

// One record as a host bar: the amount goes to the first total, the volume to the second.
CKLine::TKLineData ToKLineData(const TKLineRecord& r);

}  // namespace kline
