// Receive routing and slot work of a quote channel, against the raw copy of the same packet.
//
//   BM_CopyPacket           baseline: copying a small push into a buffer
//   BM_RouteSmallPush       an unsolicited 6-byte push (index 0) through the routing to the store
//   BM_RouteReply4000       a reply to one of 4,000 occupied slots (store, OnResponse, Reply)
//   BM_CommitCancel4000     commit and cancel one request beside 4,000 occupied slots
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/ChannelHarness.h"

namespace {

[[maybe_unused]] const bool kConsoleOff = (SetConsoleOutput(false), true);  // console lines would drown the figures

struct Bench {
    explicit Bench(int occupied) : rig(false, {0, 1}, false)
    {
        rig.channel->SetSaveQuoteData([this](void* packet, int length, void*) {
            stored += static_cast<size_t>(length) + static_cast<uint8_t*>(packet)[0];
        });
        session = rig.Connect();
        if (session != nullptr) session->record = false;
        for (int i = 0; i < occupied; ++i) {
            asks.push_back(new RecordingAsk(0x44));
            rig.host.CommitAsk(asks.back());
        }
    }
    ~Bench()
    {
        for (RecordingAsk* ask : asks) {
            rig.host.CancelAsk(ask);
            ask->Release();
        }
    }
    ChannelRig rig;
    FakeQuoteSession* session = nullptr;
    std::vector<RecordingAsk*> asks;
    size_t stored = 0;
};

const std::vector<uint8_t> kPush = {0x22, 0, 0, 0x30, 0x75, 0};

void BM_CopyPacket(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kPush.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), kPush.data(), kPush.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyPacket);

void BM_RouteSmallPush(benchmark::State& state)
{
    Bench bench(0);
    std::vector<uint8_t> packet = kPush;
    for (auto _ : state) bench.rig.channel->OnReceive(packet.data(), static_cast<int>(packet.size()), false);
    benchmark::DoNotOptimize(bench.stored);
}
BENCHMARK(BM_RouteSmallPush);

void BM_RouteReply4000(benchmark::State& state)
{
    Bench bench(4000);
    const short slot = bench.asks[2000]->GetAskIndexMain();
    std::vector<uint8_t> packet = QuotePacket(0x44, static_cast<uint16_t>(slot), std::vector<uint8_t>(32, 1));
    for (auto _ : state) bench.rig.channel->OnReceive(packet.data(), static_cast<int>(packet.size()), false);
    benchmark::DoNotOptimize(bench.stored);
}
BENCHMARK(BM_RouteReply4000);

void BM_CommitCancel4000(benchmark::State& state)
{
    Bench bench(4000);
    auto* ask = new RecordingAsk(0x44);
    for (auto _ : state) {
        bench.rig.channel->CommitAsk(ask);
        bench.rig.channel->CancelAsk(ask);
    }
    ask->Release();
}
BENCHMARK(BM_CommitCancel4000);

}  // namespace
