// Equality and GoogleTest printers of the records the tests compare whole, field by field, so a
// failing EXPECT_EQ shows every field by name and the one that differs reads at a glance:
//
//   EXPECT_EQ(rec, expected);   // {limitUp=11 limitDown=9 ... last=10.5 ... time=93000 quoteByte=0}
//
// TStockNowRecord compares all its 235 bytes, in its named fields (offsets 41..128 as the order
// book, the kind block 129..195 as bytes: their meaning depends on the kind of security); values
// are compared bit for bit, so 0.0 and -0.0 differ and a NaN equals the same NaN, as the bytes do.
#pragma once

#include <ostream>

#include "ReportBuf.h"
#include "StockNowRecord.h"

bool operator==(const TReportBufItem& a, const TReportBufItem& b);
inline bool operator!=(const TReportBufItem& a, const TReportBufItem& b) { return !(a == b); }
void PrintTo(const TReportBufItem& item, std::ostream* os);

bool operator==(const TStockNowRecord& a, const TStockNowRecord& b);
inline bool operator!=(const TStockNowRecord& a, const TStockNowRecord& b) { return !(a == b); }
void PrintTo(const TStockNowRecord& rec, std::ostream* os);
