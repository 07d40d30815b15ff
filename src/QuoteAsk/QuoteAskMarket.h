// The market manager's brief-XML switch, which the market-initialisation request reads when it
// builds its packet. The market manager is reached through the root table (created on first use
// when missing). Market dates and limit serials are read through the CMarket facade.
#pragma once

#include <cstdint>

// The market manager's brief-XML switch (false without a market manager).
bool QuoteAskUseBriefXML();
