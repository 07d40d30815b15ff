// Merging a capital-flow reply into the per-stock stores, against copying the same reply bytes.
//
//   BM_CopyReply4000     baseline: memcpy of the reply's 4,000 blocks into a buffer
//   BM_MergeReply4000    MergeReply of the same 4,000 blocks (a head and 3 items each) into 4,000 stores
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "CapitalFlow.h"

namespace {

// One block is 6 + 42 + 3 * 42 = 174 bytes, so the whole reply is 4,000 * 174 = 696,000 bytes.
// MergeReply is given the same kPart for both of its size arguments, so the head part and the
// items must keep equal lengths here.
constexpr int kBlocks = 4000, kItems = 3, kPart = 42;
constexpr size_t kBlockSize = 6 + kPart + kItems * kPart;

// Each block starts with 6 bytes that carry its number, low byte first (block 300 gives 0x2C,
// 0x01), and its item count at offset 4. The head part and the items follow, each with ten floats
// from its byte 2 on: 2 + 10 * 4 = 42 fills the part exactly.
std::vector<uint8_t> MakeReply()
{
    std::vector<uint8_t> reply(kBlocks * kBlockSize, 0);
    for (int b = 0; b < kBlocks; ++b) {
        uint8_t* p = reply.data() + b * kBlockSize;
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(b >> 8);
        p[2] = 1;
        p[4] = kItems;
        for (int k = 0; k < 10; ++k) {
            const float f = static_cast<float>(b + k);
            std::memcpy(p + 8 + 4 * k, &f, 4);
        }
        for (int i = 0; i < kItems; ++i) {
            uint8_t* item = p + 6 + kPart + i * kPart;
            item[0] = static_cast<uint8_t>(i + 1);
            for (int k = 0; k < 10; ++k) {
                const float f = static_cast<float>(i * k);
                std::memcpy(item + 2 + 4 * k, &f, 4);
            }
        }
    }
    return reply;
}

void BM_CopyReply4000(benchmark::State& state)
{
    const std::vector<uint8_t> reply = MakeReply();
    std::vector<uint8_t> out(reply.size());
    for (auto _ : state) {
        std::memcpy(out.data(), reply.data(), reply.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_CopyReply4000);

// The stores outlive the iterations: the first pass fills empty stores, and every later one merges
// the same blocks into stores that already hold them. Block b goes straight to stores[b], so no
// lookup by block number is in the figure.
void BM_MergeReply4000(benchmark::State& state)
{
    const std::vector<uint8_t> reply = MakeReply();
    std::vector<TStockCapitalFlow> stores(kBlocks);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            stores[static_cast<size_t>(b)].MergeReply(reply.data() + b * kBlockSize, static_cast<int>(kBlockSize),
                                                      kPart, kPart);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_MergeReply4000);

}  // namespace
