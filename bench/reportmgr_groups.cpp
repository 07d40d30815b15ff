// The report manager's groups: 50 host lists over 12,000 securities (each security in two lists,
// 480 per list) merged into the main group by UpdateReportGroups, and one list changing 24 of its
// securities in a full group. Each beside its baseline in the same run: the same lists folded
// into a counted sorted vector by a sorted merge, plus the copy of the group's keys that every
// change of the group's own request needs.
//
// The framework runs on this thread without channels, so the manager's own requests are built
// and handed over but go nowhere; no market is installed, so the report-buffer clean-up that
// follows each change walks an empty table.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchStockLists.h"
#include "Market.h"
#include "StockReportManager.h"
#include "vekdatabase/vekdatabase.h"

namespace {

using namespace benchlists;
constexpr int kChanged = 24;

struct Framework {
    Framework()
    {
        CAskDispatcher::ResetForTest();
        CAskDispatcher::StartManual();
        CMarket::GetMainMarketID() = {1};
        CMarket::GetExtendMarketID() = {};
    }
    ~Framework() { CAskDispatcher::ResetForTest(); }
};

struct Manager : CStockReportManager {};

// The baseline group: sorted keys with counts.
struct TCounted {
    CStockBase stock;
    int count;
    bool operator<(const TCounted& o) const { return stock < o.stock; }
};
void MergeInto(std::vector<TCounted>& group, const std::vector<CStockBase>& add, std::vector<TCounted>& scratch)
{
    scratch.clear();
    scratch.reserve(group.size() + add.size());
    auto g = group.begin();
    for (const CStockBase& s : add) {
        while (g != group.end() && g->stock < s) scratch.push_back(*g++);
        if (g != group.end() && g->stock == s) {
            scratch.push_back({s, g->count + 1});
            ++g;
        } else {
            scratch.push_back({s, 1});
        }
    }
    scratch.insert(scratch.end(), g, group.end());
    group.swap(scratch);
}
void RemoveFrom(std::vector<TCounted>& group, const std::vector<CStockBase>& removed)
{
    auto out = group.begin();
    auto r = removed.begin();
    for (auto g = group.begin(); g != group.end(); ++g) {
        while (r != removed.end() && *r < g->stock) ++r;
        if (r != removed.end() && *r == g->stock && --g->count < 1) continue;
        *out++ = *g;
    }
    group.erase(out, group.end());
}
std::vector<CStockBase> RequestKeys(const std::vector<TCounted>& group)
{
    std::vector<CStockBase> keys;
    keys.reserve(group.size());
    for (const TCounted& e : group) keys.push_back(e.stock);
    return keys;
}

void BM_UpdateReportGroups_50Lists(benchmark::State& state)
{
    Framework framework;
    const auto lists = MakeLists();
    for (auto _ : state) {
        auto* manager = new Manager();
        for (const auto& list : lists) manager->UpdateReportGroups(list, {}, false);
        benchmark::DoNotOptimize(manager->GetOwnAsk(CStockReportManager::GROUP_MAIN));
        state.PauseTiming();
        manager->Release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLists * kPerList);
}
BENCHMARK(BM_UpdateReportGroups_50Lists)->Unit(benchmark::kMillisecond);

void BM_Baseline_SortedMerge_50Lists(benchmark::State& state)
{
    const auto lists = MakeLists();
    std::vector<TCounted> scratch;
    for (auto _ : state) {
        std::vector<TCounted> group;
        for (const auto& list : lists) {
            MergeInto(group, list, scratch);
            benchmark::DoNotOptimize(RequestKeys(group).data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kLists * kPerList);
}
BENCHMARK(BM_Baseline_SortedMerge_50Lists)->Unit(benchmark::kMillisecond);

// One list of a full group changes kChanged securities (and changes back on the next round).
std::pair<std::vector<CStockBase>, std::vector<CStockBase>> Change(const std::vector<CStockBase>& list)
{
    std::vector<CStockBase> removed(list.begin(), list.begin() + kChanged);
    std::vector<CStockBase> added;
    for (int i = 0; i < kChanged; ++i) added.push_back(Key(kStocks + i));  // new securities
    return {removed, added};
}

void BM_UpdateReportGroups_OneListChanges(benchmark::State& state)
{
    Framework framework;
    const auto lists = MakeLists();
    auto* manager = new Manager();
    for (const auto& list : lists) manager->UpdateReportGroups(list, {}, false);
    const auto [removed, added] = Change(lists[7]);
    bool forth = true;
    for (auto _ : state) {
        if (forth) manager->UpdateReportGroups(added, removed, false);
        else manager->UpdateReportGroups(removed, added, false);
        forth = !forth;
    }
    manager->Release();
    state.SetItemsProcessed(state.iterations() * 2 * kChanged);
}
BENCHMARK(BM_UpdateReportGroups_OneListChanges)->Unit(benchmark::kMicrosecond);

void BM_Baseline_SortedMerge_OneListChanges(benchmark::State& state)
{
    const auto lists = MakeLists();
    std::vector<TCounted> group, scratch;
    for (const auto& list : lists) MergeInto(group, list, scratch);
    const auto [removed, added] = Change(lists[7]);
    bool forth = true;
    for (auto _ : state) {
        MergeInto(group, forth ? added : removed, scratch);
        RemoveFrom(group, forth ? removed : added);
        benchmark::DoNotOptimize(RequestKeys(group).data());
        forth = !forth;
    }
    state.SetItemsProcessed(state.iterations() * 2 * kChanged);
}
BENCHMARK(BM_Baseline_SortedMerge_OneListChanges)->Unit(benchmark::kMicrosecond);

}  // namespace
