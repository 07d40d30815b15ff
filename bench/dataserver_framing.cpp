// Framing and reply decoding of the data-server side, each beside the bare
// library call doing the same work on the same bytes in the same run:
//   - EncryptPacket / DecryptPacket of 64 KiB and 1 MiB texts beside Crypto++'s
//     Blowfish ECB over the same (padded) bytes; the RSA step (wrapping and
//     unwrapping one session key, key-pair generation) is measured apart, as it
//     runs once per frame whatever the text's size;
//   - DecodeRspData of a compressed 1 MiB reply beside zlib's uncompress().
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>
#include <zlib.h>

#include "DataServerAsk.h"
#include "dataclient/DataClient.h"
#include "DataServerRSA.h"

namespace {

// Whole records are appended until the text reaches n, then the surplus is cut, so the last record
// may be partial. The codes repeat after 5,000 records while the prices run on their own cycle,
// which gives the compression benchmark repetitive but not constant input.
std::string Text(size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; s.size() < n; ++i)
        s += "code=" + std::to_string(600000 + i % 5000) + ";price=" + std::to_string(i * 37 % 10007) + ";";
    s.resize(n);
    return s;
}

// The key pair is made on the first call and then shared by every benchmark here, so wrapping and
// unwrapping work with the two halves of one pair.
const CDataServerRSA& Holder()
{
    static const CDataServerRSA holder = [] {
        CDataServerRSA h;
        GenerateKeyPair(h);
        return h;
    }();
    return holder;
}

// Thirty characters: the baselines pass the length 30 explicitly and leave out the terminator,
// while the RSA benchmarks hand the key over as a C string.
const char kKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";

void BM_EncryptPacket(benchmark::State& state)
{
    const std::string text = Text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // EncryptPacket allocates the frame and the caller frees it with delete[], so that
        // allocation is part of the measured time.
        char* out = nullptr;
        const int n = EncryptPacket(text.data(), static_cast<int>(text.size()), Holder(), out);
        benchmark::DoNotOptimize(n);
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BlowfishEncryptBaseline(benchmark::State& state)
{
    std::string text = Text(static_cast<size_t>(state.range(0)));
    // ECB works on whole 8-byte blocks, and this rule adds 1 to 8 bytes even when the text already
    // fits: 65,536 becomes (8,192 + 1) * 8 = 65,544.
    const size_t padded = (text.size() / 8 + 1) * 8;
    // Each added byte holds the number of bytes added, here 8 for both registered sizes.
    text.resize(padded, static_cast<char>(padded - static_cast<size_t>(state.range(0))));
    std::vector<CryptoPP::byte> out(padded);
    for (auto _ : state) {
        // The cipher is built inside the loop, so every iteration also pays for the Blowfish key
        // schedule, which is costly next to a small text.
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption enc(reinterpret_cast<const CryptoPP::byte*>(kKey), 30);
        enc.ProcessData(out.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()), padded);
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts the text without its padding, as BM_EncryptPacket does, so the two figures
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DecryptPacket(benchmark::State& state)
{
    const std::string text = Text(static_cast<size_t>(state.range(0)));
    char* frame = nullptr;
    // The frame is made once before the loop, which keeps encryption and the RSA wrapping out of
    // the decryption figure.
    const int n = EncryptPacket(text.data(), static_cast<int>(text.size()), Holder(), frame);
    for (auto _ : state) {
        char* out = nullptr;
        benchmark::DoNotOptimize(DecryptPacket(frame, n, out));
        delete[] out;
    }
    delete[] frame;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BlowfishDecryptBaseline(benchmark::State& state)
{
    const size_t padded = (static_cast<size_t>(state.range(0)) / 8 + 1) * 8;
    // The input is filler, not real ciphertext. ECB decryption does the same work for any block
    // contents, and the padding of the result is not looked at.
    std::vector<CryptoPP::byte> in(padded, 7), out(padded);
    for (auto _ : state) {
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption dec(reinterpret_cast<const CryptoPP::byte*>(kKey), 30);
        dec.ProcessData(out.data(), in.data(), padded);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The per-frame RSA step, apart.
void BM_RsaWrapSessionKey(benchmark::State& state)
{
    for (auto _ : state) {
        char wrapped[kRsaBufferSize];
        // The length argument goes in as the buffer's capacity and comes back as the wrapped
        // length, which BM_RsaUnwrapSessionKey relies on, so it is set anew in every iteration.
        int cap = kRsaBufferSize;
        benchmark::DoNotOptimize(RsaEncryptString(cap, Holder().m_strPublicKey, kKey, wrapped));
    }
}

void BM_RsaUnwrapSessionKey(benchmark::State& state)
{
    char wrapped[kRsaBufferSize];
    int wrappedLen = kRsaBufferSize;
    RsaEncryptString(wrappedLen, Holder().m_strPublicKey, kKey, wrapped);
    for (auto _ : state) {
        char key[kRsaBufferSize];
        // The capacity stops one byte short of the buffer, which leaves room for a terminating
        // zero.
        int cap = kRsaBufferSize - 1;
        benchmark::DoNotOptimize(RsaDecryptString(wrappedLen, cap, Holder().m_strPrivateKey, wrapped, key));
    }
}

void BM_GenerateKeyPair(benchmark::State& state)
{
    for (auto _ : state) {
        CDataServerRSA h;
        benchmark::DoNotOptimize(GenerateKeyPair(h));
    }
}

// CompressReply turns raw into body and fills unit, the header unit that must accompany the body
// when it is decoded. The raw text is kept for its size, which both benchmarks use for their byte
// rate.
struct Compressed {
    std::string raw, body;
    dataclient::WireUnit unit;
};

const Compressed& Reply()
{
    static const Compressed c = [] {
        Compressed r;
        r.raw = Text(1 << 20);
        dataclient::CompressReply(r.raw, r.body, r.unit);
        return r;
    }();
    return c;
}

void BM_DecodeRspDataCompressed(benchmark::State& state)
{
    const Compressed& c = Reply();
    // DecodeRspData gets a writable pointer, so it works on a copy and the shared reply stays
    // untouched for the zlib baseline.
    std::string body = c.body;
    // The unit only points into c.unit.value; that stays valid because Reply() returns a static
    // object.
    TPacketHeadExUnit unit{c.unit.type, static_cast<uint16_t>(c.unit.value.size()), c.unit.value.data()};
    for (auto _ : state) {
        char* out = nullptr;
        unsigned outLength = 0;
        int freeKind = 0;
        benchmark::DoNotOptimize(CDataServerDataBaseAsk::DecodeRspData(
            0x120, &unit, 1, body.data(), static_cast<unsigned>(body.size()), out, outLength, freeKind));
        // The decode call sets freeKind along with the buffer, and all three values must go back
        // together for the release.
        CDataServerDataBaseAsk::FreeDecodeRspData(out, outLength, freeKind);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.raw.size()));
}

void BM_ZlibUncompressBaseline(benchmark::State& state)
{
    const Compressed& c = Reply();
    for (auto _ : state) {
        std::unique_ptr<Bytef[]> out(new Bytef[c.raw.size()]);
        // uncompress reads n as the capacity and overwrites it with the length produced, so it is
        // reset each time. The output buffer is allocated in the loop too, but not zeroed.
        uLongf n = static_cast<uLongf>(c.raw.size());
        benchmark::DoNotOptimize(uncompress(out.get(), &n, reinterpret_cast<const Bytef*>(c.body.data()),
                                            static_cast<uLong>(c.body.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.raw.size()));
}

}  // namespace

// Each packet benchmark and its baseline get the same sizes, 65,536 and 1,048,576 bytes, so their
// rows pair up.
BENCHMARK(BM_EncryptPacket)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_BlowfishEncryptBaseline)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_DecryptPacket)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_BlowfishDecryptBaseline)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_RsaWrapSessionKey);
BENCHMARK(BM_RsaUnwrapSessionKey);
BENCHMARK(BM_GenerateKeyPair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRspDataCompressed);
BENCHMARK(BM_ZlibUncompressBaseline);
