// Ex-rights adjustment of K-line prices: forward (earlier bars to today's
// level), backward (later bars to the oldest level) and un-backward (the
// inverse of backward), over record arrays and host K-lines.
//
// Per ex-rights record: c = (rights x rights price - cash / (rate / 1000)) / 10
// and k = (10 + bonus + rights) / 10; a rate of 0 counts as 1000. Records are
// applied in ascending date order whatever order the container holds. WEEK to
// YEAR bars also take the patch of the one bar whose period holds the ex-date
// (words 38..49 of the record). TRACE, id 7, MULDAY and the self-defined day
// to year ids are never adjusted.
#pragma once

#include <cstdint>

#include "HistoryRecords.h"
#include "QuoteDataType.h"

namespace exrights {

struct CqFactors {
    float c = 0;
    float k = 1;
};
CqFactors GetCqFactors(const CCQRecordEx::TCQRecordData& rec);

// Whether ex-rights adjustment applies to the period at all.
bool IsAdjustedPeriod(int period);

// Same bar for the patch: the date for intraday periods, the calendar period for WEEK..YEAR.
bool IsSameBar(const CSmartTime& a, const CSmartTime& b, int period);
// YYYYMMDD key of the period of the bar holding t.
int GetPeriodKeyDate(int period, const CSmartTime& t);

// Prices of bars[0..count) (ascending) adjusted in place.
void ForwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars);
void BackwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars);
void UnBackwardCqRecords(int period, const CCQRecordEx& cq, int count, TKLineRecord* bars);

// Prices are adjusted in 256-bit registers where the processor has them
// (the default); false keeps to the 128-bit registers of every x86-64, with
// the same results to the bit. Tests use it to run both.
void SetWideRegistersAllowed(bool allowed);

// The same over a host K-line (open, high, low and close).
void ForwardCq(int period, const CCQRecordEx& cq, CKLine& kline);
void BackwardCq(int period, const CCQRecordEx& cq, CKLine& kline);
void UnBackwardCq(int period, const CCQRecordEx& cq, CKLine& kline);

}  // namespace exrights
