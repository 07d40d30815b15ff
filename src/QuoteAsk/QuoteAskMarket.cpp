#include "QuoteAskMarket.h"

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"

namespace {
// The installed market with a reference the caller releases, or null.
template <class TManager>
CMarketImpl* TakeMarket(TManager* manager, char market)
{
    if (manager == nullptr) return nullptr;
    if constexpr (requires { manager->GetMarket(market); }) {
        return manager->GetMarket(market);
    } else {
        return nullptr;
    }
}

// Runs read(market) on the installed market, or answers fallback.
template <class TValue, class TRead>
TValue ReadMarket(char market, TValue fallback, TRead read)
{
    CMarketImpl* impl = TakeMarket(CQuoteDataManager::GetMarketManager(), market);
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
