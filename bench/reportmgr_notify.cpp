// The notification of a real-time reply: 50 subscribed lists (480 securities each over 12,000)
// against 5,000 updated securities, every list that meets them answered with its own part
// (CStockListSubs::Notify, which the report manager calls), beside a sorted-merge baseline in
// the same run: std::set_intersection of each list with the same updates into a result vector.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchStockLists.h"
#include "StockListSubs.h"
#include "StockNowAsk.h"

namespace {

using namespace benchlists;
constexpr int kUpdated = 5000;

// Every 12,000 / 5,000-th security, sorted.
std::vector<CStockBase> Updated()
{
    std::vector<CStockBase> out;
    for (int i = 0; i < kUpdated; ++i) out.push_back(Key(int(int64_t(i) * kStocks / kUpdated)));
    std::sort(out.begin(), out.end());
    return out;
}

class Counting : public CAskInterface {
public:
    void OnReply(CAsk* ask) override
    {
        m_nItems += static_cast<CStockNowAsk*>(ask)->GetRetStockList().size();
    }
    size_t m_nItems = 0;
};

void BM_Notify_50ListsBy5000Updates(benchmark::State& state)
{
    const auto lists = MakeLists();
    const auto updated = Updated();
    Counting requester;
    CStockListSubs subs;
    std::vector<CStockNowAsk*> asks;
    for (const auto& list : lists) {
        asks.push_back(new CStockNowAsk());
        subs.Add(&requester, asks.back(), list);
    }
    for (auto _ : state) subs.Notify(updated);
    benchmark::DoNotOptimize(requester.m_nItems);
    state.SetItemsProcessed(state.iterations() * kUpdated);
    for (CStockNowAsk* ask : asks) subs.Remove(&requester, ask);
    for (CStockNowAsk* ask : asks) ask->Release();
}
BENCHMARK(BM_Notify_50ListsBy5000Updates)->Unit(benchmark::kMicrosecond);

void BM_Baseline_SetIntersection_50Lists(benchmark::State& state)
{
    const auto lists = MakeLists();
    const auto updated = Updated();
    size_t items = 0;
    for (auto _ : state) {
        for (const auto& list : lists) {
            std::vector<CStockBase> mine;
            std::set_intersection(list.begin(), list.end(), updated.begin(), updated.end(), std::back_inserter(mine));
            items += mine.size();
            benchmark::DoNotOptimize(mine.data());
        }
    }
    benchmark::DoNotOptimize(items);
    state.SetItemsProcessed(state.iterations() * kUpdated);
}
BENCHMARK(BM_Baseline_SetIntersection_50Lists)->Unit(benchmark::kMicrosecond);

}  // namespace
