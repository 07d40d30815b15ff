// Equality and GoogleTest printers of the records the tests compare whole, field by field, so a
// failing EXPECT_EQ shows every field by name and, below them, a diff of the fields that differ:
//
//   EXPECT_EQ(rec, expected);
//     ...
//     With diff:
//     @@ -4,5 +4,5 @@
//      open=9.89999962
//      high=10.5
//     -low=9.5
//     +low=9.25
//      last=10
//      volume=1000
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
