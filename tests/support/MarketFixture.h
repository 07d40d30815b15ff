// Small markets for tests:
//   - BuildMarket: a market of the id's variant with one record per given stock
//     (codes ascending), stock objects set up and the index built;
//   - CTestMarket: a market of plain records (the common head only) whose stock
//     objects the test supplies (CStockImpl or a subclass);
//   - MarketFixture: a fresh data root and root table per test (TestRoot), and
//     installing markets through the market manager.
// MarketPtr (a Ref, support/Ref.h) holds the test's own reference on a market.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "StockImpl.h"
#include "support/Ref.h"
#include "support/TestRoot.h"

using MarketPtr = Ref<CMarketImpl>;

struct StockSpec {
    std::string code;
    uint16_t type = 0x201;
};

// The trading date the test markets carry unless a test gives another.
inline constexpr int kTestMarketDate = 20240105;

// A new, empty market of the id's variant (null for an id without a variant).
MarketPtr NewMarket(char id);

// A market of the id's variant (source 1, the given date) with one record per
// spec in the given order, which the caller keeps ascending; null when the
// id has no variant or the records cannot be made.
MarketPtr BuildMarket(char id, const std::vector<StockSpec>& stocks, int date = kTestMarketDate);
// The same with every code of one type.
MarketPtr BuildMarket(char id, const std::vector<std::string>& codes, uint16_t type = 0x201);

// A market built as above, deleted at once when the last reference goes; with real-time records
// unless withNowRecords is false.
MarketPtr MakeNowMarket(char id, const std::vector<StockSpec>& stocks, bool withNowRecords = true);

// A market of plain records and stock objects of the test's choosing. It starts
// as loaded from local files (source 0, so installing sends no notice) with
// the test date. Add the stocks in ascending code order; each is set up at
// once (index, market id, market, code key). Finish builds the index.
// *pDeleted (when given) turns true when the market is destroyed.
class CTestMarket : public CMarketImpl {
public:
    explicit CTestMarket(char cMarketID, bool* pDeleted = nullptr);
    ~CTestMarket() override;

    template <class TStock = CStockImpl>
    TStock* AddStock(const char* pszCode, uint16_t wType = 0x201)
    {
        auto stock = std::make_unique<TStock>();
        TStock* p = stock.get();
        AddRecord(pszCode, wType, std::move(stock));
        return p;
    }
    TStockDataRecord& Record(int i) { return m_vecRecords[static_cast<size_t>(i)]; }

    // Builds the stock index over the stocks added so far.
    void Finish();
    // Real-time records the test owns (the market never frees them).
    void SetNowRecords(TStockNowRecord* p);

    CStockImpl* GetStock(int i) override;
    TStockDataRecord* GetStockRecord(int i) override;
    CStockImpl* NewStockArray(int) override { return nullptr; }
    void DeleteStockArray() override {}
    TStockDataRecord* NewRecordArray(int) override { return nullptr; }
    int GetStockFileVersion() override { return 1001; }
    int GetRecordSize() override { return static_cast<int>(sizeof(TStockDataRecord)); }

    std::vector<TStockDataRecord> m_vecRecords;
    std::vector<std::unique_ptr<CStockImpl>> m_vecStocks;

private:
    void AddRecord(const char* pszCode, uint16_t wType, std::unique_ptr<CStockImpl> stock);

    bool* m_pDeleted;
    bool m_bBorrowedNowRecords = false;
};

// A fresh data root and root table per test, and the market manager.
class MarketFixture : public TestRoot {
protected:
    static CMarketManager& Manager();
    static void Install(CMarketImpl* m) { ASSERT_TRUE(Manager().InstallMarket(m)); }
    static int Refs(const CMarketImpl* m) { return m->GetReferenceCount(); }
};
