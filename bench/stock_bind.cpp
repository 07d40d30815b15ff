// Binding and releasing a CStock from four threads (each bind takes a reference
// on the market under the manager's table lock and looks the code up; each
// release drops it), beside a baseline of one atomic increment and decrement
// pair on a shared counter, the bare cost of a shared reference count.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "QuoteDataManager.h"
#include "Stock.h"

namespace {

constexpr int kStocks = 5000;

// A Shenzhen market of kStocks codes, installed once for the whole run.
void InstallMarket()
{
    static const bool installed = [] {
        char pattern[] = "/tmp/qd-bench-stock-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        CMarketImpl* m = CreateMarketImpl(1);
        m->m_nSource = 0;
        m->m_nStockCount = kStocks;
        m->AllocRecordsAndStocks(kStocks);
        char code[16];
        for (int i = 0; i < kStocks; ++i) {
            std::snprintf(code, sizeof(code), "%06d", i + 1);
            TStockDataRecord* r = m->GetStockRecord(i);
            r->m_cMarketID = 1;
            r->SetCode(code);
            r->m_wType = 0x201;
            m->SetupStock(i);
        }
        m->BuildStockIndex();
        const bool ok = CQuoteDataManager::GetMarketManager()->InstallMarket(m);
        m->Release();
        return ok;
    }();
    if (!installed)
        std::abort();
}

void BM_AtomicIncDec(benchmark::State& state)
{
    static std::atomic<int> counter{1};
    for (auto _ : state) {
        counter.fetch_add(1, std::memory_order_acq_rel);
        benchmark::DoNotOptimize(counter.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_AtomicIncDec)->Threads(4)->UseRealTime();

void BM_StockBindRelease(benchmark::State& state)
{
    InstallMarket();
    char code[16];
    std::snprintf(code, sizeof(code), "%06d", 1 + static_cast<int>(state.thread_index()) * 7);
    for (auto _ : state) {
        CStock s(1, code);
        benchmark::DoNotOptimize(s.IsAvailable());
    }
}
BENCHMARK(BM_StockBindRelease)->Threads(4)->UseRealTime();

// A bound handle re-checking its binding (every facade call does this).
void BM_StockRecheck(benchmark::State& state)
{
    InstallMarket();
    CStock s(1, "000001");
    for (auto _ : state)
        benchmark::DoNotOptimize(s.GetStockType());
}
BENCHMARK(BM_StockRecheck)->Threads(4)->UseRealTime();

} // namespace
