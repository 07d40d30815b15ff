// Storing a recent natural close price reply of 5,000 securities (decoded whole, then keyed and
// put in the guarded map), beside the baseline of copying the same reply bytes in the same run.
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "RecentClosePriceManager.h"
#include "vekutil/ByteReader.h"

namespace {

constexpr int kItems = 5000;
const uint8_t kRequest[7] = {0xA5, 1, 0, 0, 0, 0, 0};

std::vector<uint8_t> Reply()
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0xA5);
    w.u16(1);
    w.u32(kItems);
    w.u16(16);
    char code[16];
    for (int i = 0; i < kItems; ++i) {
        std::snprintf(code, sizeof(code), "%06d", i + 1);
        w.u8(uint8_t(i % 2));
        w.text(code, 10);
        for (float p : {10.0f + i % 7, 9.5f, 9.0f, 8.0f}) w.f32(p);
    }
    return out;
}

void BM_SaveRecentNaturalClosePrice_5000(benchmark::State& state)
{
    const std::vector<uint8_t> reply = Reply();
    CRecentClosePriceManager store;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.SaveRecentNaturalClosePrice(reply.data(), int(reply.size()), kRequest));
    state.SetBytesProcessed(state.iterations() * int64_t(reply.size()));
}
BENCHMARK(BM_SaveRecentNaturalClosePrice_5000)->Unit(benchmark::kMicrosecond);

void BM_Baseline_Memcpy_5000(benchmark::State& state)
{
    const std::vector<uint8_t> reply = Reply();
    std::vector<uint8_t> copy(reply.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), reply.data(), reply.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(reply.size()));
}
BENCHMARK(BM_Baseline_Memcpy_5000)->Unit(benchmark::kMicrosecond);

}  // namespace
