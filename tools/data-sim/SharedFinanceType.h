// The finance requests and the holding changes requests share one message
// type; a data server tells them apart by their request text. A finance
// request names its category ("category=<word>;"); every other request of the
// type goes to the handler that was registered for it before.
#pragma once

#include <cstdint>
#include <vector>

#include "DataSimFinance.h"
#include "DataSimServer.h"
#include "SampleData.h"

namespace datasim {

// ServeFinance, keeping the handler already registered for financeType for the
// requests of that type without a category.
void ServeFinanceBesideOthers(DataSimServer& server, std::vector<sampledata::Market> markets,
                              uint16_t financeType = kFinanceType, uint16_t holdingsType = kHoldingsType);

}  // namespace datasim
