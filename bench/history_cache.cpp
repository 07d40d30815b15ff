// The K-line getters and the tick saver, each beside a baseline doing the same
// work on the same bytes in the same run:
//
//   BM_Baseline_Memcpy8000       copy of 8,000 bars' bytes into a new array
//   BM_KLineFromDisk_InMemory    GetKLineFromDisk of 8,000 day bars held in memory
//   BM_Baseline_RawRead8000      open + read of the period's file into a new buffer
//   BM_Baseline_RawReadCopy8000  that read, and a copy of its bytes into a second
//                                new buffer kept until the next round (freed outside
//                                the timing): the least a reload that hands the caller
//                                an array and keeps one for the cache can do
//   BM_KLineFromDisk_Evicted     GetKLineFromDisk of the evicted period (reload,
//                                copy out, eviction again outside the timing)
//   BM_Baseline_TailRead300      pread of the file's last 300 bars
//   BM_KLineTail300_Evicted      GetKLineTailFromDisk(300) of the evicted period
//   BM_Baseline_MemcpyTickReply  copy of a 20,000-tick reply
//   BM_SaveTrace4_20000          the tick saver on that reply
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "HistoryCaches.h"
#include "KLinePeriod.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"
#include "vekutil/ByteReader.h"

namespace {

constexpr int kBars = 8000;
constexpr int kTail = 300;
constexpr int kTicks = 20000;

struct Fixture {
    Fixture()
    {
        char dir[] = "/tmp/bench_history_XXXXXX";
        if (mkdtemp(dir) != nullptr) setenv("QUOTEDATA_HOME", dir, 1);
        market = std::make_unique<CTestMarket>(0);
        stock = market->AddStock("600000");
        CMarketTradeTime tt;
        tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
        tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        market->m_TradeTime = tt;
        market->Finish();
        TKLineRecord* bars = new TKLineRecord[kBars]();
        for (int i = 0; i < kBars; ++i) {
            bars[i].SetTime(CSmartTime(static_cast<int64_t>(86400) * (10000 + i)));
            bars[i].m_fClose = static_cast<float>(i);
        }
        raw.assign(reinterpret_cast<const uint8_t*>(bars), reinterpret_cast<const uint8_t*>(bars + kBars));
        stock->SaveKLineData(DAY, bars, kBars);
        stock->SaveKLineCacheToFile();
        path = stock->GetKLineFileName(DAY).GetString();
        path = std::string(path);
        for (char& c : path)
            if (c == '\\') c = '/';

        tickReply = {0x4F, 0, 0};
        ByteWriter w(tickReply);
        w.u32(kTicks);
        for (int i = 0; i < kTicks; ++i) {
            w.u32(93000 + i % 3600);
            for (int k = 0; k < 3; ++k) w.f32(static_cast<float>(i + k));
            w.u32(static_cast<uint32_t>(i));
            w.f32(1);
            w.u8(1);
            w.f32(0);
            w.f32(0);
            w.u32(0);
            w.f32(0);
        }
        tickRequest.assign(16, 0);
        tickRequest[0] = 0x4F;
        tickRequest[3] = tickRequest[4] = 0xFF;
    }
    std::unique_ptr<CTestMarket> market;
    CStockImpl* stock = nullptr;
    std::vector<uint8_t> raw;
    std::string path;
    std::vector<uint8_t> tickReply, tickRequest;
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void Evict() { F().stock->DeleteKLineCache(); }
void Load()
{
    int n = 0;
    delete[] F().stock->GetKLineFromDisk(DAY, n);
}

void BM_Baseline_Memcpy8000(benchmark::State& state)
{
    for (auto _ : state) {
        auto* out = new TKLineRecord[kBars];
        std::memcpy(out, F().raw.data(), F().raw.size());
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
}
BENCHMARK(BM_Baseline_Memcpy8000);

void BM_KLineFromDisk_InMemory(benchmark::State& state)
{
    Load();
    for (auto _ : state) {
        int n = 0;
        TKLineRecord* out = F().stock->GetKLineFromDisk(DAY, n);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
}
BENCHMARK(BM_KLineFromDisk_InMemory);

void BM_Baseline_RawRead8000(benchmark::State& state)
{
    for (auto _ : state) {
        const int fd = ::open(F().path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        auto* out = new uint8_t[static_cast<size_t>(st.st_size)];
        benchmark::DoNotOptimize(::read(fd, out, static_cast<size_t>(st.st_size)));
        ::close(fd);
        delete[] out;
    }
}
BENCHMARK(BM_Baseline_RawRead8000);

void BM_Baseline_RawReadCopy8000(benchmark::State& state)
{
    std::unique_ptr<uint8_t[]> kept;
    for (auto _ : state) {
        state.PauseTiming();
        kept.reset();
        state.ResumeTiming();
        const int fd = ::open(F().path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const size_t size = static_cast<size_t>(st.st_size);
        auto* out = new uint8_t[size];
        benchmark::DoNotOptimize(::read(fd, out, size));
        ::close(fd);
        kept.reset(new uint8_t[size]);
        std::memcpy(kept.get(), out, size);
        benchmark::DoNotOptimize(kept.get());
        delete[] out;
    }
}
BENCHMARK(BM_Baseline_RawReadCopy8000);

void BM_KLineFromDisk_Evicted(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Evict();
        state.ResumeTiming();
        int n = 0;
        TKLineRecord* out = F().stock->GetKLineFromDisk(DAY, n);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
}
BENCHMARK(BM_KLineFromDisk_Evicted);

void BM_Baseline_TailRead300(benchmark::State& state)
{
    const size_t bytes = sizeof(TKLineRecord) * kTail;
    for (auto _ : state) {
        const int fd = ::open(F().path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        auto* out = new uint8_t[bytes];
        benchmark::DoNotOptimize(::pread(fd, out, bytes, st.st_size - static_cast<off_t>(bytes)));
        ::close(fd);
        delete[] out;
    }
}
BENCHMARK(BM_Baseline_TailRead300);

void BM_KLineTail300_Evicted(benchmark::State& state)
{
    Evict();
    for (auto _ : state) {
        int n = 0;
        TKLineRecord* out = F().stock->GetKLineTailFromDisk(DAY, kTail, n);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
}
BENCHMARK(BM_KLineTail300_Evicted);

void BM_Baseline_MemcpyTickReply(benchmark::State& state)
{
    for (auto _ : state) {
        auto* out = new uint8_t[F().tickReply.size()];
        std::memcpy(out, F().tickReply.data(), F().tickReply.size());
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
}
BENCHMARK(BM_Baseline_MemcpyTickReply);

void BM_SaveTrace4_20000(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(F().stock->SaveTrace4(F().tickRequest.data(), F().tickReply.data(),
                                                       static_cast<int>(F().tickReply.size())));
    }
}
BENCHMARK(BM_SaveTrace4_20000);

}  // namespace
