// A compressed 1 MiB reply beside bare uncompress() of the same bytes into a buffer allocated the
// same way:
//   BM_BareUncompress        baseline: zlib alone
//   BM_UnpackCompressAsk     head parse, size check, buffer and zlib
//   BM_ReceiveCompressed     the whole receive path of a channel: unpacking, then routing the
//                            unpacked reply to the request in its slot (store, OnResponse, Reply)
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "QuotePacket.h"
#include "support/ChannelHarness.h"
#include "vekutil/ByteReader.h"

namespace {

[[maybe_unused]] const bool kConsoleOff = (SetConsoleOutput(false), true);  // console lines would drown the figures

constexpr uint32_t kUnpackedSize = 1u << 20;

struct Fixture {
    std::vector<uint8_t> packet;  // the whole CompressAsk packet
    std::vector<uint8_t> stream;  // its zlib stream alone
};

// A market-XML-like reply: repetitive text with varying numbers, as the servers send.
Fixture MakeFixture(uint8_t type, int16_t index)
{
    Fixture out;
    std::vector<uint8_t> inner;
    inner.reserve(kUnpackedSize);
    ByteWriter w(inner);
    w.u8(type);
    w.i16(index);
    uint32_t seed = 12345;
    char line[96];
    while (inner.size() < kUnpackedSize) {
        seed = seed * 1664525u + 1013904223u;
        const int n = std::snprintf(line, sizeof line, "<S C=\"%06u\" N=\"N%05u\" P=\"%u.%02u\"/>\n",
                                    seed % 1000000u, (seed >> 8) % 100000u, (seed >> 4) % 200u, seed % 100u);
        w.bytes(line, static_cast<size_t>(n));
    }
    inner.resize(kUnpackedSize);

    uLongf n = compressBound(kUnpackedSize);
    out.stream.resize(n);
    compress(out.stream.data(), &n, inner.data(), kUnpackedSize);
    out.stream.resize(n);

    ByteWriter p(out.packet);
    p.u8(0x11);
    p.i16(index);
    p.u32(kUnpackedSize);
    p.u32(static_cast<uint32_t>(n));
    p.bytes(out.stream.data(), out.stream.size());
    return out;
}

// A K-line reply (stored and answered, its slot kept) to slot 2, the slot a channel gives the first
// host request after its own status request.
constexpr uint8_t kReplyType = 0x51;
constexpr int16_t kReplySlot = 2;

const Fixture& GetFixture()
{
    static const Fixture f = MakeFixture(kReplyType, kReplySlot);
    return f;
}

void BM_BareUncompress(benchmark::State& state)
{
    const Fixture& f = GetFixture();
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUnpackedSize]);
        uLongf destLen = kUnpackedSize;
        const int rc = uncompress(reinterpret_cast<Bytef*>(buffer.get()), &destLen, f.stream.data(),
                                  static_cast<uLong>(f.stream.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnpackedSize);
}
BENCHMARK(BM_BareUncompress);

void BM_UnpackCompressAsk(benchmark::State& state)
{
    const Fixture& f = GetFixture();
    const unsigned length = static_cast<unsigned>(f.packet.size());
    for (auto _ : state) {
        TCompressAskHead head{};
        if (!ParseCompressAskHead(f.packet.data(), length, head)) state.SkipWithError("head");
        benchmark::DoNotOptimize(CheckCompressAskSizes(head, length));
        CUnpackedPacket out;
        const int rc = UnpackCompressAsk(f.packet.data(), length, head, out);
        if (rc != Z_OK || out.GetLength() != kUnpackedSize) state.SkipWithError("unpack");
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnpackedSize);
}
BENCHMARK(BM_UnpackCompressAsk);

void BM_ReceiveCompressed(benchmark::State& state)
{
    ChannelRig rig(false, {0, 1}, false);
    size_t touched = 0;
    rig.channel->SetSaveQuoteData([&touched](void* packet, int length, void* request) {
        const auto* p = static_cast<const uint8_t*>(packet);
        touched += p[0] + p[length - 1] + (request != nullptr ? 1u : 0u);
    });
    FakeQuoteSession* session = rig.Connect();
    if (session == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    session->record = false;
    auto* ask = new RecordingAsk(kReplyType);
    rig.host.CommitAsk(ask);
    // The same bytes as the other two benchmarks unless the channel chose another slot.
    std::vector<uint8_t> packet = ask->GetAskIndexMain() == kReplySlot
                                      ? GetFixture().packet
                                      : MakeFixture(kReplyType, ask->GetAskIndexMain()).packet;
    const int length = static_cast<int>(packet.size());
    for (auto _ : state) rig.channel->OnReceive(packet.data(), length, false);
    if (ask->lastReplyLength != kUnpackedSize || ask->responses != static_cast<int>(state.iterations()))
        state.SkipWithError("the reply was not routed to its request");
    benchmark::DoNotOptimize(touched);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnpackedSize);
    rig.host.CancelAsk(ask);
    ask->Release();
}
BENCHMARK(BM_ReceiveCompressed);

}  // namespace
