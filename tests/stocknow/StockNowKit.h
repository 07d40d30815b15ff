// Small markets for the real-time record tests: a market of the id's variant
// with the given stocks (codes ascending), set up, indexed and with real-time
// records; a fresh data root per test (markets create their folders).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowRecord.h"
#include "support/StockNowBlockBuilder.h"
#include "support/TestRoot.h"

struct NowMarketReleaser {
    void operator()(CMarketImpl* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using NowMarketPtr = std::unique_ptr<CMarketImpl, NowMarketReleaser>;

struct NowStockSpec {
    std::string code;
    uint16_t type = 0x201;
};

inline NowMarketPtr MakeNowMarket(char id, const std::vector<NowStockSpec>& stocks, bool withNowRecords = true)
{
    NowMarketPtr m(NewMarketVariant(id));
    if (!m)
        return m;
    m->m_bDeferredDelete = false;
    m->m_nSource = 1;
    m->m_nDate = 20240105;
    m->m_nStockCount = static_cast<int>(stocks.size());
    if (!stocks.empty() && !m->AllocRecordsAndStocks(m->m_nStockCount))
        return nullptr;
    for (size_t i = 0; i < stocks.size(); ++i) {
        TStockDataRecord* r = m->GetStockRecord(static_cast<int>(i));
        r->m_cMarketID = static_cast<uint8_t>(id);
        r->SetCode(stocks[i].code.c_str());
        r->m_wType = stocks[i].type;
        m->SetupStock(static_cast<int>(i));
    }
    m->BuildStockIndex();
    if (withNowRecords)
        m->AllocNowRecords();
    return m;
}

inline NowMarketPtr MakeNowMarket(char id, uint16_t type, const std::string& code = "600000")
{
    return MakeNowMarket(id, std::vector<NowStockSpec>{{code, type}});
}

// The record's bytes, for comparing a whole record.
inline std::vector<uint8_t> RecordBytes(const TStockNowRecord& r)
{
    return std::vector<uint8_t>(r.m_Bytes, r.m_Bytes + sizeof(r.m_Bytes));
}

// Fills a record with byte i = (i * 7 + 1) & 0xFF: a distinct value at every
// offset that is none of the block builder's values.
inline void FillPattern(TStockNowRecord& r)
{
    for (int i = 0; i < TStockNowRecord::kSize; ++i)
        r.m_Bytes[i] = static_cast<uint8_t>((i * 7 + 1) & 0xFF);
}

inline float F32At(const TStockNowRecord& r, int off) { return r.Get<float>(off); }

class StockNowTest : public TestRoot {};
