// The data server's exchange codes of the library's market ids.
#pragma once

#include "QuoteDataExport.h"

// The exchange code of a market id ("SSE", "SZSE", ... ; "NONE" outside the table).
QUOTEDATA_API const char* MarketIDToDataServerExchangeCode(char market);
