// The class store's two hot paths, each beside a baseline doing the same work
// on the same data in the same run:
//   - filling the market-type classes of a 25,000-security market (one write
//     lock, the caller-held class cache, a last-element duplicate test) beside
//     a plain pass that reads each record's type and code and appends the key
//     to a vector per type word;
//   - one million relation lookups (read lock and binary search) beside a
//     std::lower_bound over the same sorted pairs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchMarket.h"
#include "ClassManager.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "StockImpl.h"

namespace {

constexpr int kStocks = 25000;
constexpr uint16_t kTypes[] = {0x201, 0x201, 0x201, 0x208, 0x100, 0x301, 0x501};

// A Shenzhen market of kStocks records of a few type words, a third with a sub-type.
CMarketImpl* Market()
{
    static CMarketImpl* m = MakeBenchMarket(kStocks, [](int i, const char*, TStockDataRecord& r) {
        r.m_wType = kTypes[i % std::size(kTypes)];
        r.m_dwSubType = i % 3 == 0 ? 3 : 0;
    });
    return m;
}

std::vector<const CStockImpl*> Stocks()
{
    std::vector<const CStockImpl*> v;
    for (int i = 0; i < kStocks; ++i) v.push_back(Market()->GetStock(i));
    return v;
}

void BM_PlainPassOverRecords(benchmark::State& state)
{
    const std::vector<const CStockImpl*> stocks = Stocks();
    for (auto _ : state) {
        std::map<uint32_t, std::vector<CStockBase>> byType;
        for (const CStockImpl* s : stocks) {
            const TStockDataRecord* r = s->GetStockRecord();
            byType[r->m_wType].push_back(CStockBase(1, r->m_szCode));
            if (r->m_dwSubType != 0)
                byType[(uint32_t(r->m_wType) << 16) | r->m_dwSubType].push_back(CStockBase(1, r->m_szCode));
        }
        benchmark::DoNotOptimize(byType);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_PlainPassOverRecords)->Unit(benchmark::kMicrosecond);

void BM_RebuildMarketTypeClasses(benchmark::State& state)
{
    const std::vector<const CStockImpl*> stocks = Stocks();
    CClassManager store;
    for (auto _ : state) {
        store.RebuildMarketTypeClasses(1, stocks);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_RebuildMarketTypeClasses)->Unit(benchmark::kMicrosecond);

constexpr int kPairs = 2000;
constexpr int kLookups = 1000000;

std::vector<TStockRef> Pairs()
{
    std::vector<TStockRef> pairs;
    char a[16], h[16];
    for (int i = 0; i < kPairs; ++i) {
        std::snprintf(a, sizeof(a), "60%04d", i * 3);
        std::snprintf(h, sizeof(h), "%05d", i);
        pairs.push_back({CStockBase(0, a), CStockBase(72, h)});
    }
    std::sort(pairs.begin(), pairs.end(), [](const TStockRef& x, const TStockRef& y) { return x.m_Stock < y.m_Stock; });
    return pairs;
}

// Keys: every pair's A share and as many absent codes between them.
std::vector<CStockBase> Keys()
{
    std::vector<CStockBase> keys;
    char a[16];
    for (int i = 0; i < 2 * kPairs; ++i) {
        std::snprintf(a, sizeof(a), "60%04d", (i / 2) * 3 + (i % 2));
        keys.push_back(CStockBase(0, a));
    }
    return keys;
}

void BM_LowerBoundOverPairs(benchmark::State& state)
{
    const std::vector<TStockRef> pairs = Pairs();
    const std::vector<CStockBase> keys = Keys();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i) {
            const CStockBase& k = keys[static_cast<size_t>(i) % keys.size()];
            auto it = std::lower_bound(pairs.begin(), pairs.end(), k,
                                       [](const TStockRef& p, const CStockBase& key) { return p.m_Stock < key; });
            if (it != pairs.end() && it->m_Stock == k) found += it->m_RefStock.GetCode()[0] != 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LowerBoundOverPairs)->Unit(benchmark::kMillisecond);

void BM_RelationLookups(benchmark::State& state)
{
    CClassManager store;
    store.SetRefPairs(eRefPairAH, Pairs());
    const std::vector<CStockBase> keys = Keys();
    for (auto _ : state) {
        size_t found = 0;
        for (int i = 0; i < kLookups; ++i)
            found += store.GetHKStock(keys[static_cast<size_t>(i) % keys.size()]).GetCode()[0] != 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_RelationLookups)->Unit(benchmark::kMillisecond);

}  // namespace
