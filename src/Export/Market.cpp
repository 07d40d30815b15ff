#include "Market.h"

#include "MarketManager.h"
#include "QuoteDataManager.h"

namespace {
// Used only when the market manager cannot be allocated.
std::vector<char>& NoMarkets()
{
    static std::vector<char> none;
    none.clear();
    return none;
}
}  // namespace

std::vector<char>& CMarket::GetMainMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager ? manager->GetMainMarketID() : NoMarkets();
}

std::vector<char>& CMarket::GetExtendMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager ? manager->GetExtendMarketID() : NoMarkets();
}
