// Fixtures of the stock-handle tests: a small market whose stock objects answer
// what the test sets, installed through the market manager.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockImpl.h"
#include "support/TestRoot.h"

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
// stocks in ascending code order, then Finish; *pDeleted (when given) turns
// true when the market is destroyed.
class CFakeMarket : public CMarketImpl {
public:
    explicit CFakeMarket(char cMarketID, bool* pDeleted = nullptr) : CMarketImpl(cMarketID), m_pDeleted(pDeleted)
    {
        m_nSource = 0;  // as loaded from local files: installed without a notice
        m_nDate = 20240105;
    }
    ~CFakeMarket() override
    {
        DestroyBase();
        if (m_pDeleted != nullptr)
            *m_pDeleted = true;
    }

    CFakeStock* AddStock(const char* pszCode, uint16_t wType = 0x201)
    {
        TStockDataRecord rec;
        rec.InitHead();
        rec.m_cMarketID = static_cast<uint8_t>(m_cMarketID);
        rec.m_wType = wType;
        EXPECT_TRUE(rec.SetCode(pszCode)) << pszCode;
        m_vecRecords.push_back(rec);
        m_vecStocks.push_back(std::make_unique<CFakeStock>());
        return m_vecStocks.back().get();
    }
    TStockDataRecord& Record(int i) { return m_vecRecords[static_cast<size_t>(i)]; }
    CFakeStock& Stock(int i) { return *m_vecStocks[static_cast<size_t>(i)]; }

    // Sets up every stock object and builds the index.
    void Finish()
    {
        m_nStockCount = static_cast<int>(m_vecStocks.size());
        for (int i = 0; i < m_nStockCount; ++i)
            SetupStock(i);
        BuildStockIndex();
    }

    CStockImpl* GetStock(int i) override
    {
        return i >= 0 && static_cast<size_t>(i) < m_vecStocks.size() ? m_vecStocks[static_cast<size_t>(i)].get()
                                                                     : nullptr;
    }
    TStockDataRecord* GetStockRecord(int i) override
    {
        return i >= 0 && static_cast<size_t>(i) < m_vecRecords.size() ? &m_vecRecords[static_cast<size_t>(i)]
                                                                       : nullptr;
    }
    CStockImpl* NewStockArray(int) override { return nullptr; }
    void DeleteStockArray() override {}
    TStockDataRecord* NewRecordArray(int) override { return nullptr; }
    int GetStockFileVersion() override { return 1001; }
    int GetRecordSize() override { return static_cast<int>(sizeof(TStockDataRecord)); }

private:
    bool* m_pDeleted;
    std::vector<TStockDataRecord> m_vecRecords;
    std::vector<std::unique_ptr<CFakeStock>> m_vecStocks;
};

struct MarketReleaser {
    void operator()(CMarketImpl* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
// The test's own reference on a market.
using FakeMarketPtr = std::unique_ptr<CFakeMarket, MarketReleaser>;

// A fresh data root and root table per test, and helpers to install markets.
class StockTest : public TestRoot {
protected:
    static CMarketManager& Manager() { return *CQuoteDataManager::GetMarketManager(); }

    // A market of the id holding the codes (ascending), types 0x201.
    static FakeMarketPtr MakeMarket(char id, const std::vector<std::string>& codes, bool* pDeleted = nullptr)
    {
        FakeMarketPtr m(new CFakeMarket(id, pDeleted));
        for (const std::string& c : codes)
            m->AddStock(c.c_str());
        m->Finish();
        return m;
    }

    static void Install(CFakeMarket* m) { ASSERT_TRUE(Manager().InstallMarket(m)); }

    static int Refs(const CMarketImpl* m) { return m->GetReferenceCount(); }
};
