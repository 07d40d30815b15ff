// The data server's exchange codes of the library's market ids.
#pragma once

#include "QuoteDataExport.h"

// The exchange code of a market id ("SSE", "SZSE", ... ; "NONE" outside the table).
QUOTEDATA_API const char* MarketIDToDataServerExchangeCode(char market);

// ---- symbols: "<code>.<exchange code>" ----
class CStockBase;
class CString;
// The market id of an exchange code, ASCII case ignored ("SZSE" 1, "SSE" 0,
// "CFFEX" 71, "SHFE" 65, "DCE" 66, "ZFE" 67, "HK"/"GGT" 72, "NQ"/"GZ" 6, "QT" 77,
// "BK" 76, "BJ" 7, "SZBTH" 16, "SHBTH" 17, "GGTSH" 18, "GGTSZ" 19, "LGTSH" 20,
// "LGTSZ" 21, "LOF" 70); 127 for anything else.
QUOTEDATA_API char DataServerExchangeCodeToMarketID(const char* code);
// out := (market of the exchange code, code) of a symbol split at '.': the
// first token is the code, the second the exchange code (none when the code is
// empty). A symbol without '.' gives market 127; a code longer than a key holds
// gives the empty key.
QUOTEDATA_API void DataServerSymbleToStockBase(const CString& symbol, CStockBase& out);
