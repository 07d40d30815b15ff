// A small market for stock-object tests: plain static records (the common head
// only), base CStockImpl objects (or a test subclass), schedules as given.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "StockImpl.h"

// Points the data root at a fresh temporary folder for the whole program, so
// that the folders a market creates stay out of the working directory.
class TempDataRoot {
public:
    TempDataRoot()
    {
        char tmpl[] = "/tmp/stockimpl-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        m_strDir = dir != nullptr ? dir : "/tmp";
        setenv("QUOTEDATA_HOME", m_strDir.c_str(), 1);
    }
    ~TempDataRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

private:
    std::string m_strDir;
};

inline TempDataRoot& DataRoot()
{
    static TempDataRoot root;
    return root;
}

class CTestMarket : public CMarketImpl {
public:
    explicit CTestMarket(char cMarketID) : CMarketImpl(WithDataRoot(cMarketID)) {}
    ~CTestMarket() override
    {
        m_pNowRecords = nullptr;  // test buffer, not the market's
        DestroyBase();
    }

    // Adds one record and its stock object (index, market id, market, key).
    template <class TStock = CStockImpl>
    TStock* AddStock(const char* pszCode, uint16_t wType = 0x201)
    {
        TStockDataRecord rec;
        rec.InitHead();
        rec.m_cMarketID = static_cast<uint8_t>(m_cMarketID);
        rec.m_wType = wType;
        EXPECT_TRUE(rec.SetCode(pszCode)) << pszCode;
        m_vecRecords.push_back(rec);
        auto stock = std::make_unique<TStock>();
        TStock* p = stock.get();
        p->m_nIndex = static_cast<int32_t>(m_vecStocks.size());
        p->m_cMarketID = static_cast<int8_t>(m_cMarketID);
        p->m_pMarket = this;
        p->PackCode(pszCode);
        m_vecStocks.push_back(std::move(stock));
        m_nStockCount = static_cast<int>(m_vecStocks.size());
        return p;
    }

    static char WithDataRoot(char cMarketID)
    {
        DataRoot();
        return cMarketID;
    }

    void SetNowRecords(TStockNowRecord* p) { m_pNowRecords = p; }

    CStockImpl* GetStock(int i) override
    {
        return i >= 0 && static_cast<size_t>(i) < m_vecStocks.size() ? m_vecStocks[i].get() : nullptr;
    }
    TStockDataRecord* GetStockRecord(int i) override
    {
        return i >= 0 && static_cast<size_t>(i) < m_vecRecords.size() ? &m_vecRecords[i] : nullptr;
    }
    CStockImpl* NewStockArray(int) override { return nullptr; }
    void DeleteStockArray() override {}
    TStockDataRecord* NewRecordArray(int) override { return nullptr; }
    int GetStockFileVersion() override { return 1001; }
    int GetRecordSize() override { return static_cast<int>(sizeof(TStockDataRecord)); }

    std::vector<TStockDataRecord> m_vecRecords;
    std::vector<std::unique_ptr<CStockImpl>> m_vecStocks;
};

// A schedule from HHMM pairs and an optional call-auction window.
inline CMarketTradeTime MakeSchedule(std::initializer_list<std::pair<int, int>> periods,
                                     int nMatchBegin = 0, int nMatchEnd = 0)
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(static_cast<int16_t>(nMatchBegin), static_cast<int16_t>(nMatchEnd)));
    for (const auto& p : periods)
        tt.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(p.first), static_cast<int16_t>(p.second)));
    return tt;
}

// The schedules the tests share.
inline CMarketTradeTime DaySchedule() { return MakeSchedule({{930, 1130}, {1300, 1500}}, 915, 925); }
inline CMarketTradeTime FuturesSchedule()
{
    return MakeSchedule({{900, 1015}, {1030, 1130}, {1330, 1500}}, 855, 859);
}
inline CMarketTradeTime NightSchedule() { return MakeSchedule({{2100, 230}, {900, 1500}}, 2055, 2059); }
