// Bar-grain comparison over one trading day of minute bars, beside a plain
// integer compare of the same instants.
#include <benchmark/benchmark.h>

#include <vector>

#include "KLinePeriod.h"
#include "MarketTable.h"

namespace {

// Two sessions of 120 bars, 09:30 to 11:29 and 13:00 to 14:59, give 240 ascending instants on one
// date.
std::vector<CSmartTime> DayOfMinuteBars()
{
    std::vector<CSmartTime> bars;
    // Minutes since midnight become HHMMSS: m = 570 gives 9 * 10000 + 30 * 100 = 93000.
    for (int m = 9 * 60 + 30; m < 11 * 60 + 30; ++m)
        bars.emplace_back(20210305u, static_cast<uint32_t>((m / 60) * 10000 + (m % 60) * 100));
    for (int m = 13 * 60; m < 15 * 60; ++m)
        bars.emplace_back(20210305u, static_cast<uint32_t>((m / 60) * 10000 + (m % 60) * 100));
    return bars;
}

void BM_PlainCompare(benchmark::State& state)
{
    const std::vector<CSmartTime> bars = DayOfMinuteBars();
    for (auto _ : state) {
        int same = 0;
        // Starts at 1 because each bar is compared with the one before it, 239 pairs; dividing by
        // 86400 leaves equal quotients within one day.
        for (size_t i = 1; i < bars.size(); ++i)
            same += bars[i].GetTime64() / 86400 == bars[i - 1].GetTime64() / 86400;
        // Without a visible use of the sum, the optimizer could drop the whole loop.
        benchmark::DoNotOptimize(same);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bars.size() - 1));
}
BENCHMARK(BM_PlainCompare);

void BM_EqualsByPeriod(benchmark::State& state)
{
    const std::vector<CSmartTime> bars = DayOfMinuteBars();
    const int period = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int same = 0;
        for (size_t i = 1; i < bars.size(); ++i)
            same += CKLinePeriod::EqualsByPeriod(bars[i], bars[i - 1], period);
        benchmark::DoNotOptimize(same);
    }
    // Counts pairs, not bars, so the reported rate is per comparison and matches the plain one.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bars.size() - 1));
}
BENCHMARK(BM_EqualsByPeriod)->Arg(MIN5)->Arg(DAY)->Arg(WEEK)->Arg(HALFYEAR)->Arg(SECOND15);

void BM_ShortNameDirectIndex(benchmark::State& state)
{
    for (auto _ : state) {
        size_t n = 0;
        // Adding the first character forces a read of the name itself.
        for (int i = 0; i < MARKET_SHORT_NAME_COUNT; ++i)
            n += s_MarketShortNameTable[i].m_szName[0];
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ShortNameDirectIndex);

void BM_GetShortName(benchmark::State& state)
{
    for (auto _ : state) {
        size_t n = 0;
        // Codes come from the table, so unlisted markets are not measured.
        for (int i = 0; i < MARKET_SHORT_NAME_COUNT; ++i)
            n += GetShortName(s_MarketShortNameTable[i].m_cMarket)[0];
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_GetShortName);

} // namespace
