// Small markets for the real-time record tests: a market of the id's variant
// with the given stocks (codes ascending), set up, indexed and with real-time
// records; a fresh data root per test (markets create their folders).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowRecord.h"
#include "support/MarketFixture.h"
#include "support/RecordPrinters.h"
#include "support/StockNowBlockBuilder.h"

inline MarketPtr MakeNowMarket(char id, uint16_t type, const std::string& code = "600000")
{
    return MakeNowMarket(id, std::vector<StockSpec>{{code, type}});
}

// Fills a record with byte i = (i * 7 + 1) & 0xFF: a distinct value at every
// offset that is none of the block builder's values.
inline void FillPattern(TStockNowRecord& r)
{
    for (int i = 0; i < TStockNowRecord::kSize; ++i)
        r.m_Bytes[i] = static_cast<uint8_t>((i * 7 + 1) & 0xFF);
}

inline float F32At(const TStockNowRecord& r, int off) { return r.Get<float>(off); }

class StockNowTest : public MarketFixture {};
