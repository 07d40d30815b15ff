// The exported handle of one market: the market id and a cached name; every
// call looks the market up in the market manager.
#pragma once

#include <vector>

class CMarket
{
public:
    // The market-id lists of the main and the extended quote channel (the
    // market manager is created, uninitialised, when it does not exist yet).
    static std::vector<char>& GetMainMarketID();
    static std::vector<char>& GetExtendMarketID();
};
