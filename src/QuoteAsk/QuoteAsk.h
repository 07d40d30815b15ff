// The quote requests of this folder: the kind table, the connection control requests, the file
// request and the market-level requests with the market-limit container.
#pragma once

#include "FileAsk.h"
#include "LimitMiniute.h"
#include "MarketAsk.h"
#include "QuoteAskKind.h"
#include "QuoteConnectAsk.h"
