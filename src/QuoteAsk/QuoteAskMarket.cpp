#include "QuoteAskMarket.h"

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"

namespace {
// Runs read(market) on the installed market under a reference, or answers fallback.
template <class TValue, class TRead>
TValue ReadMarket(char market, TValue fallback, TRead read)
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* impl = manager != nullptr ? manager->GetMarket(market) : nullptr;
    if (impl == nullptr) return fallback;
    const TValue value = read(*impl);
    impl->Release();
    return value;
}
}  // namespace

int32_t QuoteAskMarketDate(char market)
{
    return ReadMarket<int32_t>(market, 0, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nDate); });
}

uint16_t QuoteAskMarketLimitNowSerialNo(char market, int kind)
{
    return ReadMarket<uint16_t>(market, 0, [kind](CMarketImpl& m) {
        return m.GetMarketLimitNowSerialNo(static_cast<char>(kind));
    });
}

bool QuoteAskUseBriefXML()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager != nullptr && manager->IsMarketInitUseBriefXML();
}
