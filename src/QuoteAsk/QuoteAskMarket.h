// What the quote requests read from the model when they build their packets: the installed
// market's date and latest market-limit serial, and the market manager's brief-XML switch. The
// market manager is reached through the root table (created on first use when missing).
#pragma once

#include <cstdint>

// The installed market's date (YYYYMMDD); 0 when the market is not installed.
int32_t QuoteAskMarketDate(char market);
// The serial of the market's latest market-limit value of that kind; 0 when there is none.
uint16_t QuoteAskMarketLimitNowSerialNo(char market, int kind);
// The market manager's brief-XML switch (false without a market manager).
bool QuoteAskUseBriefXML();
