// Per-stock trading-time conversions over every minute of a night schedule
// (they run once per snapshot when bars are built), and the stock order while
// sorting a market's index; each beside a baseline in the same run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "StockImpl.h"

namespace {

// Times two conversions from clock time to trading offset, and the sorting of stock pointers with
// the stock comparison. The conversions run over all 1440 minutes of a day against a schedule
// whose first period crosses midnight, 21:00 to 02:30, followed by three daytime periods. Their
// baseline reads offsets computed beforehand from a table. The sorts start from the same fixed
// shuffle of codes, once through pointers to stocks and once over bare packed keys. Inputs are
// prepared before each timed loop.
CMarketTradeTime NightSchedule()
{
    CMarketTradeTime tt;
    tt.SetMatchTime(TMarketPeriodTime(2055, 2059));
    tt.AddPeriodTime(TMarketPeriodTime(2100, 230));
    tt.AddPeriodTime(TMarketPeriodTime(900, 1015));
    tt.AddPeriodTime(TMarketPeriodTime(1030, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1330, 1500));
    return tt;
}

// Every minute of the day as HHMMSS.
std::vector<int> AllMinutes()
{
    std::vector<int> times;
    // Minute 754 is 12:34 and becomes 123400; the seconds are always 00. The position in the list
    // equals the minute of the day, which the table baseline relies on.
    for (int m = 0; m < 1440; ++m)
        times.push_back((m / 60 * 100 + m % 60) * 100);
    return times;
}

void BM_GetOffsetByTime(benchmark::State& state)
{
    const CMarketTradeTime tt = NightSchedule();
    const std::vector<int> times = AllMinutes();
    for (auto _ : state)
        for (int t : times)
            benchmark::DoNotOptimize(CStockImpl::GetOffsetByTime(tt, t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_GetOffsetByTime);

void BM_GetKLineOffsetByTime(benchmark::State& state)
{
    const CMarketTradeTime tt = NightSchedule();
    const std::vector<int> times = AllMinutes();
    for (auto _ : state)
        for (int t : times)
            benchmark::DoNotOptimize(CStockImpl::GetKLineOffsetByTime(tt, t));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_GetKLineOffsetByTime);

// Baseline: the same answers from a precomputed minute-of-day table.
void BM_Baseline_TableLookup(benchmark::State& state)
{
    const CMarketTradeTime tt = NightSchedule();
    const std::vector<int> times = AllMinutes();
    std::vector<int> table(1440);
    // Filled before timing starts, so the loop below pays only for the index arithmetic and the
    // read.
    for (int m = 0; m < 1440; ++m)
        table[m] = CStockImpl::GetOffsetByTime(tt, times[m]);
    for (auto _ : state)
        for (int t : times) {
            // Dropping the seconds leaves HHMM, which is turned back into a minute of the day:
            // 213000 gives 2130, then 21 * 60 + 30 = 1290.
            const int hhmm = t / 100;
            benchmark::DoNotOptimize(table[hhmm / 100 * 60 + hhmm % 100]);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
}
BENCHMARK(BM_Baseline_TableLookup);

constexpr int kStocks = 20000;

// Distinct 6-digit codes in a fixed pseudo-random order.
std::vector<std::string> Codes()
{
    // The fixed seed repeats the same codes on every run with the same standard library, so
    // timings stay comparable.
    std::mt19937 gen(20260105);
    std::uniform_int_distribution<int> dist(0, 999999);
    std::set<int> seen;
    std::vector<std::string> codes;
    while (static_cast<int>(codes.size()) < kStocks) {
        const int n = dist(gen);
        // Repeated draws are skipped, so the loop ends with exactly kStocks different codes; it
        // can end because a million values are available for 20000 places.
        if (!seen.insert(n).second)
            continue;
        char text[8];
        std::snprintf(text, sizeof(text), "%06d", n);
        codes.emplace_back(text);
    }
    return codes;
}

void BM_SortStocksByCompare(benchmark::State& state)
{
    const std::vector<std::string> codes = Codes();
    // Sized once and never grown, because the pointers collected below would dangle if the vector
    // reallocated.
    std::vector<CStockImpl> stocks(codes.size());
    std::vector<CStockImpl*> shuffled;
    for (size_t i = 0; i < codes.size(); ++i) {
        // All stocks share one market, leaving the code as what differs between them.
        stocks[i].m_cMarketID = 1;
        stocks[i].PackCode(codes[i].c_str());
        shuffled.push_back(&stocks[i]);
    }
    std::vector<CStockImpl*> index;
    for (auto _ : state) {
        // Restores the shuffled order, since later iterations would otherwise sort sorted data.
        // The copy is timed, as it is in the baseline.
        index = shuffled;
        std::sort(index.begin(), index.end(), CStockImpl::Compare);
        benchmark::DoNotOptimize(index.data());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_SortStocksByCompare);

// Baseline: std::sort of the packed 64-bit keys themselves.
void BM_Baseline_SortPackedKeys(benchmark::State& state)
{
    const std::vector<std::string> codes = Codes();
    std::vector<uint64_t> shuffled;
    for (const std::string& code : codes) {
        // The stock is only a temporary used to pack the code; the sort then moves plain integers
        // without following pointers.
        CStockImpl stock;
        stock.PackCode(code.c_str());
        shuffled.push_back(stock.GetCodeKey());
    }
    std::vector<uint64_t> keys;
    for (auto _ : state) {
        keys = shuffled;
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_Baseline_SortPackedKeys);

}  // namespace
