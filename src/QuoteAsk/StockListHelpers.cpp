/*
 * Reads a serial number from the stock object of the installed market, and gives the stock-list
 * requests their membership tests, removal and market match by running the shared inline helpers
 * over the requested or the answered keys.
 */
#include "StockListHelpers.h"

#include "QuoteStockListAsk.h"

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"

uint16_t InstalledStockSerial(const CStockBase& stock, uint16_t (*read)(const CStockImpl& impl))
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* market = manager != nullptr ? manager->GetMarket(stock.GetMarketID()) : nullptr;
    if (market == nullptr) return 0;
    uint16_t serial = 0;
    // The value is copied out before Release, while the market that holds impl is still held.
    if (const CStockImpl* impl = market->FindStock(stock)) serial = read(*impl);
    market->Release();
    return serial;
}

bool CQuoteStockListAsk::IsStockAskExist(const CStockBase& stock) const
{
    return StockListContains(m_StockList, stock);
}

bool CQuoteStockListAsk::IsStockRetExist(const CStockBase& stock) const
{
    return StockListContains(m_RetStockList, stock);
}

void CQuoteStockListAsk::RemoveStock(const CStockBase& stock) { StockListRemoveFirst(m_StockList, stock); }

bool CQuoteStockListAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return StockListHasMarket(m_StockList, market);
}
