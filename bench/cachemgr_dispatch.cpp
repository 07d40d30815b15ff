// The cache manager's timer work with 20,000 queued stocks, beside the same
// number of bare ring pushes and pops (40 at a time, as a delete job pops
// them). Both rings are grown in the first iteration and reused. The stocks belong to no installed
// market, so every job drops what it pops: the figures are the queue and
// dispatch overhead per entry, without file or cache work.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "StockDataCacheManager.h"

namespace {

constexpr int kStocks = 20000;

CStockImpl* FakeStock(int i) { return reinterpret_cast<CStockImpl*>(uintptr_t(i + 1) * 64); }

void BM_RingPushPop(benchmark::State& state)
{
    std::vector<TStockQueueItem> out;
    out.reserve(kStocks);
    TStockRingQueue ring;  // grown once, like the manager's ring below
    for (auto _ : state) {
        TStockQueueItem item;
        item.cMarketID = 100;
        for (int i = 0; i < kStocks; ++i) {
            item.pStock = FakeStock(i);
            ring.Push(item);
        }
        out.clear();
        while (ring.Size() > 0) ring.Pop(40, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_RingPushPop);

void BM_DispatchJobsDrainsTheQueue(benchmark::State& state)
{
    CStockDataCacheManager manager;
    manager.SetDispatcher([](TPoolJobFunc, void*) { return CStockDataCacheManager::EDispatch::Refused; });
    for (auto _ : state) {
        for (int i = 0; i < kStocks; ++i) manager.AddKLineWaitDelete(100, nullptr, FakeStock(i));
        while (manager.GetKLineWaitDeleteSize() > 0) manager.DispatchJobs();
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_DispatchJobsDrainsTheQueue);

}  // namespace
