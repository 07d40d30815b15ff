// The part the requests over a list of securities with a result list share (CStockNowAsk,
// CStaticStockNowAsk, CStockCapitalFlowAsk): the securities asked for, the securities a reply
// answered, and matching a channel by the markets of the list.
#pragma once

#include <vector>

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

class QUOTEDATA_API CQuoteStockListAsk : public CQuoteAskBase {
public:
    CQuoteStockListAsk(const CQuoteStockListAsk&) = default;
    CQuoteStockListAsk& operator=(const CQuoteStockListAsk&) = default;
    ~CQuoteStockListAsk() override = default;

    void ClearStockList() { m_StockList.clear(); }
    bool IsStockAskExist(const CStockBase& stock) const;
    void AddStock(const CStockBase& stock) { m_StockList.push_back(stock); }  // also when present
    void RemoveStock(const CStockBase& stock);                                // the first equal key
    void SetStockList(const std::vector<CStockBase>& stocks) { m_StockList = stocks; }
    const std::vector<CStockBase>& GetStockList() const { return m_StockList; }

    bool IsStockRetExist(const CStockBase& stock) const;
    void SetRetStockList(const std::vector<CStockBase>& stocks) { m_RetStockList = stocks; }
    const std::vector<CStockBase>& GetRetStockList() const { return m_RetStockList; }

    // True when a key of the list has that market (the channel type is not used).
    bool IsMatch(EQuoteChannelType channelType, char market) override;

protected:
    explicit CQuoteStockListAsk(int askType) : CQuoteAskBase(askType) {}

    std::vector<CStockBase> m_StockList;
    std::vector<CStockBase> m_RetStockList;
};
