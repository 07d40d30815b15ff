// A Shenzhen market object (or one of the given id) of n securities with
// codes "000001".. for the benchmarks; fill sets each record's further fields
// (it may give a record another code, in ascending order). Aborts when the
// records cannot be made.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "MarketImpl.h"
#include "MarketManager.h"

template <class Fill>
CMarketImpl* MakeBenchMarket(int n, Fill&& fill, char market = 1)
{
    CMarketImpl* m = CreateMarketImpl(market);
    m->m_nSource = 0;
    m->m_nStockCount = n;
    if (!m->AllocRecordsAndStocks(n)) std::abort();
    char code[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(code, sizeof(code), "%06d", i + 1);
        TStockDataRecord* r = m->GetStockRecord(i);
        r->m_cMarketID = market;
        r->SetCode(code);
        r->m_wType = 0x201;
        fill(i, code, *r);
        m->SetupStock(i);
    }
    m->BuildStockIndex();
    return m;
}
