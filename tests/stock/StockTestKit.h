// Fixtures of the stock-handle tests: a small market whose stock objects answer
// what the test sets, installed through the market manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"

// A stock object whose virtual getters answer the fields below.
class CFakeStock : public CStockImpl {
public:
    const char* GetName() const override { return m_pszName; }
    const char* GetStockShortName() const override { return m_pszShortName; }
    const char* GetStockLongName() const override { return m_pszLongName; }
    const char* GetPyjc() const override { return m_pszPyjc; }
    uint16_t GetFactor() const override { return m_wFactor; }
    int32_t GetSupportRZRQ() const override { return m_nSupportRZRQ; }
    const char* GetGZBaseStock() const override { return m_pszBaseStock; }
    char GetGZTransferStatus() const override { return 'Y'; }
    int32_t GetGZIssueMode() const override { return 3; }
    int32_t GetGZMultiLevel() const override { return 2; }
    bool IsNoPrifit() const override { return m_bNoProfit; }

    const char* m_pszName = nullptr;
    const char* m_pszShortName = nullptr;
    const char* m_pszLongName = nullptr;
    const char* m_pszPyjc = nullptr;
    const char* m_pszBaseStock = nullptr;
    uint16_t m_wFactor = 1;
    int32_t m_nSupportRZRQ = 0;
    bool m_bNoProfit = false;
};

// A market of plain records (the common head) and fake stock objects. Add the
// stocks in ascending code order, then Finish.
class CFakeMarket : public CTestMarket {
public:
    using CTestMarket::CTestMarket;

    CFakeStock* AddStock(const char* pszCode, uint16_t wType = 0x201)
    {
        return CTestMarket::AddStock<CFakeStock>(pszCode, wType);
    }
};

// The test's own reference on a market.
using FakeMarketPtr = Ref<CFakeMarket>;

// A fresh data root and root table per test; markets installed through the
// market manager.
class StockTest : public MarketFixture {
protected:
    // A market of the id holding the codes (ascending), types 0x201.
    static FakeMarketPtr MakeMarket(char id, const std::vector<std::string>& codes, bool* pDeleted = nullptr)
    {
        FakeMarketPtr m(new CFakeMarket(id, pDeleted));
        for (const std::string& c : codes)
            m->AddStock(c.c_str());
        m->Finish();
        return m;
    }
};
