/*
 * Looks the switch up afresh on each call, with false as the fallback.
 */
#include "QuoteAskMarket.h"

#include "MarketManager.h"
#include "QuoteDataManager.h"

bool QuoteAskUseBriefXML()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager != nullptr && manager->IsMarketInitUseBriefXML();
}
