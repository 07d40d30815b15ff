// The data server's exchange codes and security symbols of the library's
// market ids and securities, and the texts of the data-server result codes.
//
// A symbol is the code, a point and the exchange code ("600000.SSE").
//
// The symbol functions return their text by value (two calls, on one thread
// or on two, never share a buffer).
#pragma once

#include <string_view>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

class CStock;

// The exchange code of a market id ("SSE", "SZSE", ... ; "NONE" outside the table).
QUOTEDATA_API const char* MarketIDToDataServerExchangeCode(char market);
// The market id of an exchange code, ASCII case ignored ("GGT" also 72, "GZ"
// also 6); 127 for anything else, "NONE" included.
QUOTEDATA_API char DataServerExchangeCodeToMarketID(const char* code);

// Splits the symbol at '.' (empty pieces skipped): the first piece is the code
// and, when it is not empty, the second the exchange code. out := (market of
// the exchange code, code); a code longer than a key holds gives the empty key.
QUOTEDATA_API void DataServerSymbleToStockBase(const CString& symbol, CStockBase& out);
// The same split; out is bound to its stock. A code not found in market 6 is
// looked for in market 7, and out takes market 7 when it is there.
QUOTEDATA_API void DataServerSymbleToStock(const CString& symbol, CStock& out);
// "code.exchangecode".
QUOTEDATA_API CString StockBaseToDataServerSymble(const CStockBase& stock);
QUOTEDATA_API CString StockToDataServerSymble(const CStock& stock);

// The GBK text of a result code 0 to 27; the empty text for any other code.
QUOTEDATA_API const char* GetDataServerErrorStr(int code);

// Inside the library: the same conversions over a text of a given length
// (no terminating NUL needed), for parsers that read cells in place.
char DataServerExchangeCodeToMarketID(std::string_view code);
void DataServerSymbleToStockBase(std::string_view symbol, CStockBase& out);
