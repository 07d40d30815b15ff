// The market lookup of every stored packet and facade call: GetMarket (slot
// read and reference under the table lock) and Release, from one and from four
// threads, beside a baseline that only adds and drops a reference on the same
// market.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"

namespace {

CMarketManager* ManagerWithMarket()
{
    static CMarketManager* manager = [] {
        char pattern[] = "/tmp/qd-bench-manager-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        CMarketManager* mm = CQuoteDataManager::GetMarketManager();
        CMarketImpl* market = CreateMarketImpl(1);
        market->m_nSource = 0;  // installed silently
        mm->InstallMarket(market);
        market->Release();
        return mm;
    }();
    return manager;
}

void BM_GetMarketRelease(benchmark::State& state)
{
    CMarketManager* mm = ManagerWithMarket();
    for (auto _ : state) {
        CMarketImpl* m = mm->GetMarket(1);
        benchmark::DoNotOptimize(m);
        m->Release();
    }
}
BENCHMARK(BM_GetMarketRelease)->Threads(1)->Threads(4);

void BM_BaselineAddReferenceRelease(benchmark::State& state)
{
    CMarketManager* mm = ManagerWithMarket();
    static CMarketImpl* market = mm->GetMarket(1);  // kept for the run
    for (auto _ : state) {
        market->AddReference();
        benchmark::DoNotOptimize(market);
        market->Release();
    }
}
BENCHMARK(BM_BaselineAddReferenceRelease)->Threads(1)->Threads(4);

}  // namespace
