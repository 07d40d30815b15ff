// Sorting 5,000 CStock handles by static P/E: each handle binds, reads its
// quote and its finance record once (its key), then the keyed handles are
// sorted; beside sorting the same 5,000 P/E values held in a plain array
// (copied fresh each iteration, as the handles are). The goal is at most 5x.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchMarket.h"
#include "CwsjManager.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockNowRecord.h"

namespace {

constexpr int kStocks = 5000;

std::vector<CStock>& Handles()
{
    static std::vector<CStock> handles = [] {
        char pattern[] = "/tmp/qd-bench-sort-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        std::vector<CStock> v;
        CMarketImpl* m = MakeBenchMarket(kStocks, [&v](int i, const char* code, TStockDataRecord& r) {
            r.m_fPrevClose = 5.0f + static_cast<float>((i * 7919) % 1000) / 10.0f;
            CCwsj3 cwsj;
            cwsj.SetFloat(9, 1e6f);
            cwsj.SetFloat(6, 1e4f + static_cast<float>((i * 104729) % 50000));
            CQuoteDataManager::GetCwsjManager()->SetCwsj(CStockBase(1, code), cwsj);
            v.emplace_back(char(1), CString(code));
        });
        m->AllocNowRecords();  // previous closes only: the ratio's price
        if (!CQuoteDataManager::GetMarketManager()->InstallMarket(m)) std::abort();
        m->Release();
        return v;
    }();
    return handles;
}

struct TKeyed {
    float pe;
    int index;
};

void BM_SortPlainValues(benchmark::State& state)
{
    std::vector<float> values;
    for (CStock& s : Handles()) {
        float pe = 0;
        s.GetShiyl(nullptr, nullptr, pe);
        values.push_back(pe);
    }
    for (auto _ : state) {
        std::vector<float> v = values;
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_SortPlainValues)->Unit(benchmark::kMicrosecond);

void BM_SortHandlesByPE(benchmark::State& state)
{
    std::vector<CStock>& handles = Handles();
    for (auto _ : state) {
        std::vector<TKeyed> keyed(handles.size());
        for (size_t i = 0; i < handles.size(); ++i) {
            keyed[i].index = static_cast<int>(i);
            handles[i].GetShiyl(nullptr, nullptr, keyed[i].pe);  // bind, quote, finance
        }
        std::sort(keyed.begin(), keyed.end(), [](const TKeyed& a, const TKeyed& b) { return a.pe < b.pe; });
        benchmark::DoNotOptimize(keyed.data());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_SortHandlesByPE)->Unit(benchmark::kMicrosecond);

}  // namespace
