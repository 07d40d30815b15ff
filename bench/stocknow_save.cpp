// Real-time replies into a large market, and a trading day of report-buffer
// snapshots; each beside a baseline in the same run.
//
//   BM_Baseline_LookupAndCopy   per block: find the code in a flat key array,
//                               copy the record from the reply's bytes
//   BM_SaveStockNow             per block: the whole real-time update, the
//                               volume moving between replies (a snapshot is
//                               appended for every block)
//   BM_SaveStockNowChain        the same reply through the reply path's chain
//                               (SaveStockNowChain)
//   BM_SaveStockNowReply        the same reply as a packet through the reply
//                               storage's path (the request's resolved list)
//   BM_SaveStockNow_Unchanged   the same reply again (no snapshot appended)
//   BM_Baseline_PreallocatedDay a day of snapshots stored into memory
//                               preallocated for the day (the plain store;
//                               Committed: its pages touched beforehand)
//   BM_ReportBufDay             the same day appended to the buffers
//   BM_Baseline_VectorDay       the same day pushed into plain vectors
//   BM_PushReportBufDay         the same day through PushReportBuf
// Counters: ns_per_block / ns_per_push, and for the day the bytes the report
// buffers hold at its end (their peak: buffers only grow during a day) and the
// process's peak resident size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "QuoteReply.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowLists.h"
#include "StockNowRecord.h"
#include "support/StockNowBlockBuilder.h"

namespace {

constexpr int kMarketSize = 20000;
constexpr int kReplyBlocks = 2000;
constexpr int kDaySecurities = 5000;
constexpr int kDaySnapshots = 4800;

// Markets create their folders below the data root: use a temporary one.
void UseTemporaryDataRoot()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char dir[] = "/tmp/bench_stocknow_XXXXXX";
    if (mkdtemp(dir) != nullptr)
        setenv("QUOTEDATA_HOME", dir, 1);
}

std::string CodeOf(int i)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%06d", 600000 + i);
    return code;
}

CMarketImpl* BuildMarket(int nStocks)
{
    UseTemporaryDataRoot();
    CMarketImpl* m = NewMarketVariant(0);
    m->m_bDeferredDelete = false;
    m->m_nSource = 1;
    m->m_nDate = 20240105;
    m->m_nStockCount = nStocks;
    m->AllocRecordsAndStocks(nStocks);
    for (int i = 0; i < nStocks; ++i) {
        TStockDataRecord* r = m->GetStockRecord(i);
        r->m_cMarketID = 0;
        r->SetCode(CodeOf(i).c_str());
        r->m_wType = 0x201;
        r->m_fPrevClose = 10.0f;
        m->SetupStock(i);
    }
    m->BuildStockIndex();
    m->AllocNowRecords();
    return m;
}

struct Reply {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
    std::vector<size_t> volumeAt;  // where each block's volume lies
    std::vector<CStockBase> keys;
};

// kReplyBlocks blocks for every tenth security: five levels, a full now part,
// a price part with status and the stock extension.
Reply BuildReply()
{
    Reply r;
    for (int k = 0; k < kReplyBlocks; ++k) {
        const int i = k * (kMarketSize / kReplyBlocks);
        StockNowBlockBuilder b;
        b.position = static_cast<uint16_t>(k);
        b.time = 100000;
        b.Levels(5);
        NowPart now;
        now.quoteByte = 1;
        b.now = now.Bytes();
        PricePart price;
        price.status = 'T';
        price.at17 = 1.0f;
        price.at29 = 2.0f;
        price.at33 = 3.0f;
        b.price = price.Bytes();
        b.ext = PatternExt(0, 33);
        r.starts.push_back(r.bytes.size());
        r.volumeAt.push_back(r.bytes.size() + 23 + 5 * 16 + 12);
        const std::vector<uint8_t> block = b.Build();
        r.bytes.insert(r.bytes.end(), block.begin(), block.end());
        r.keys.emplace_back(0, CodeOf(i).c_str());
    }
    return r;
}

void SetVolumes(std::vector<uint8_t>& bytes, const std::vector<size_t>& volumeAt, float v)
{
    for (size_t at : volumeAt)
        std::memcpy(bytes.data() + at, &v, 4);
}

void BlockCounters(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kReplyBlocks);
    state.counters["ns_per_block"] = benchmark::Counter(
        static_cast<double>(kReplyBlocks) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The baseline of the real path's work: look the block's code up (a binary
// search over a flat sorted array of packed codes, the fastest plain lookup)
// and copy the record from the reply's own bytes into a 20,000-slot table of
// 235-byte records.
uint64_t PackCode(const char* code)
{
    uint64_t key = 0;
    for (size_t i = 0; i < 8 && code[i] != '\0'; ++i)
        key = key << 8 | static_cast<uint8_t>(code[i]);
    return key;
}

void BM_Baseline_LookupAndCopy(benchmark::State& state)
{
    const Reply r = BuildReply();
    std::vector<uint64_t> keys(kMarketSize);
    for (int i = 0; i < kMarketSize; ++i)
        keys[static_cast<size_t>(i)] = PackCode(CodeOf(i).c_str());
    std::vector<TStockNowRecord> table(kMarketSize);
    for (auto _ : state) {
        for (int k = 0; k < kReplyBlocks; ++k) {
            const uint64_t key = PackCode(r.keys[k].GetCode());
            const size_t at = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            const size_t start = r.starts[k];
            const size_t size = std::min<size_t>(TStockNowRecord::kSize, r.bytes.size() - start);
            std::memcpy(table[at].m_Bytes, r.bytes.data() + start, size);
        }
        benchmark::ClobberMemory();
    }
    BlockCounters(state);
}
BENCHMARK(BM_Baseline_LookupAndCopy);

// Runs `save` once an iteration, the reply's volumes moved before each (so a
// snapshot is appended for every block) and the buffers cleared every day.
template <class F>
void MovingVolumes(benchmark::State& state, CMarketImpl* m, std::vector<uint8_t>& bytes,
                   const std::vector<size_t>& volumeAt, F save)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++round % kDaySnapshots == 0)
            m->ClearReportBufs();  // a new day
        SetVolumes(bytes, volumeAt, static_cast<float>(round));
        state.ResumeTiming();
        save();
    }
}

void BM_SaveStockNow(benchmark::State& state)
{
    CMarketImpl* m = BuildMarket(kMarketSize);
    Reply r = BuildReply();
    const size_t size = r.bytes.size();
    MovingVolumes(state, m, r.bytes, r.volumeAt, [&] {
        for (int k = 0; k < kReplyBlocks; ++k)
            benchmark::DoNotOptimize(m->SaveStockNow(r.keys[k], r.bytes.data() + r.starts[k], size - r.starts[k]));
    });
    BlockCounters(state);
    m->Release();
}
BENCHMARK(BM_SaveStockNow);

// The same reply through the reply path: the decoded chain of the reply's
// blocks stored by SaveStockNowChain (the lookups first, the records ahead
// fetched while a block is applied).
void BM_SaveStockNowChain(benchmark::State& state)
{
    CMarketImpl* m = BuildMarket(kMarketSize);
    Reply r = BuildReply();
    std::vector<TStockNowChainEntry> chain(kReplyBlocks);
    for (int k = 0; k < kReplyBlocks; ++k) {
        const size_t end = k + 1 < kReplyBlocks ? r.starts[static_cast<size_t>(k) + 1] : r.bytes.size();
        chain[static_cast<size_t>(k)] = {r.keys[static_cast<size_t>(k)], r.bytes.data() + r.starts[static_cast<size_t>(k)],
                                         end - r.starts[static_cast<size_t>(k)]};
    }
    MovingVolumes(state, m, r.bytes, r.volumeAt, [&] { benchmark::DoNotOptimize(m->SaveStockNowChain(chain.data(), chain.size())); });
    BlockCounters(state);
    m->Release();
}
BENCHMARK(BM_SaveStockNowChain);

// The same reply as a packet, with the request it answers, through the reply
// storage's path: the blocks decoded, their stocks taken from the request's
// resolved list, the blocks stored as SaveStockNowChain does.
struct ReplyPacket {
    std::vector<uint8_t> packet;
    std::vector<uint8_t> request;
    std::vector<size_t> volumeAt;
};

ReplyPacket BuildReplyPacket(const Reply& r)
{
    ReplyPacket p;
    p.packet = {62, 5, 0, static_cast<uint8_t>(kReplyBlocks & 0xFF), static_cast<uint8_t>(kReplyBlocks >> 8)};
    for (size_t at : r.volumeAt)
        p.volumeAt.push_back(at + p.packet.size());
    p.packet.insert(p.packet.end(), r.bytes.begin(), r.bytes.end());
    p.request = {62, 5, 0, static_cast<uint8_t>(kReplyBlocks & 0xFF), static_cast<uint8_t>(kReplyBlocks >> 8)};
    for (const CStockBase& key : r.keys) {
        uint8_t item[14] = {};
        item[3] = static_cast<uint8_t>(key.GetMarketID());
        std::memcpy(item + 4, key.GetCode(), std::min<size_t>(10, std::strlen(key.GetCode())));
        p.request.insert(p.request.end(), item, item + 14);
    }
    return p;
}

void BM_SaveStockNowReply(benchmark::State& state)
{
    CMarketImpl* m = BuildMarket(kMarketSize);
    Reply r = BuildReply();
    ReplyPacket p = BuildReplyPacket(r);
    CStockNowLists lists;
    const CStockNowLists::MarketOf marketOf = [m](char id) { return id == m->GetMarketID() ? m : nullptr; };
    MovingVolumes(state, m, p.packet, p.volumeAt, [&] {
        benchmark::DoNotOptimize(lists.SaveReply(p.packet.data(), p.packet.size(), p.request.data(), marketOf));
    });
    BlockCounters(state);
    m->Release();
}
BENCHMARK(BM_SaveStockNowReply);

void BM_SaveStockNow_Unchanged(benchmark::State& state)
{
    CMarketImpl* m = BuildMarket(kMarketSize);
    const Reply r = BuildReply();
    const size_t size = r.bytes.size();
    for (auto _ : state)
        for (int k = 0; k < kReplyBlocks; ++k)
            benchmark::DoNotOptimize(m->SaveStockNow(r.keys[k], r.bytes.data() + r.starts[k], size - r.starts[k]));
    BlockCounters(state);
    m->Release();
}
BENCHMARK(BM_SaveStockNow_Unchanged);

// ---- a trading day of snapshots ----
double PeakRssBytes()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) * 1024.0;
    return 0.0;
}

// Resets the process's peak resident size, so each day reports its own.
void ResetPeakRss()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

TReportBufItem DaySnap(int t)
{
    TReportBufItem it;
    it.m_dwTime = 93000 + static_cast<uint32_t>(t);
    it.m_fHigh = 11.0f;
    it.m_fLow = 9.0f;
    it.m_fLast = 10.0f;
    it.m_fVolume = static_cast<float>(t + 1);
    it.m_fAmount = 10.0f * static_cast<float>(t + 1);
    it.m_fLastVol = 1.0f;
    return it;
}

void DayCounters(benchmark::State& state, double bytes)
{
    state.counters["ns_per_push"] = benchmark::Counter(static_cast<double>(kDaySecurities) * kDaySnapshots * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["buffer_MB"] = bytes / 1e6;
    state.counters["peak_rss_MB"] = PeakRssBytes() / 1e6;
}

// The bytes of the chunks that hold n snapshots.
double ChunkBytes(size_t n)
{
    const size_t chunks = (n + TStockReportBuf::kChunkItems - 1) / TStockReportBuf::kChunkItems;
    return static_cast<double>(chunks * (TStockReportBuf::kChunkItems * sizeof(TReportBufItem) + sizeof(void*)));
}

// The plain store: the same items into memory preallocated for the day.
// Reserved (allocated, pages not yet touched, as a vector's reserve gives
// them): the stores bring the same pages in as the buffers' appends do.
// Committed (every page touched before the timed stores): the stores alone.
void PlainStoreDay(benchmark::State& state, bool bCommitted)
{
    double bytes = 0;
    ResetPeakRss();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TReportBufItem*> day(kDaySecurities);
        for (auto& v : day) {
            v = static_cast<TReportBufItem*>(std::malloc(kDaySnapshots * sizeof(TReportBufItem)));
            if (bCommitted)
                std::memset(static_cast<void*>(v), 0, kDaySnapshots * sizeof(TReportBufItem));
        }
        state.ResumeTiming();
        for (int t = 0; t < kDaySnapshots; ++t) {
            const TReportBufItem it = DaySnap(t);
            for (TReportBufItem* v : day)
                std::memcpy(static_cast<void*>(v + t), &it, sizeof(it));
        }
        benchmark::DoNotOptimize(day.data());
        benchmark::ClobberMemory();
        bytes = static_cast<double>(kDaySecurities) * kDaySnapshots * sizeof(TReportBufItem);
        state.PauseTiming();
        for (TReportBufItem* v : day)
            std::free(v);
        state.ResumeTiming();
    }
    DayCounters(state, bytes);
}
void BM_Baseline_PreallocatedDay(benchmark::State& state) { PlainStoreDay(state, false); }
BENCHMARK(BM_Baseline_PreallocatedDay)->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_Baseline_PreallocatedCommittedDay(benchmark::State& state) { PlainStoreDay(state, true); }
BENCHMARK(BM_Baseline_PreallocatedCommittedDay)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same day straight into the buffers (the append and its rule, without
// the market's lookup of the stock).
void BM_ReportBufDay(benchmark::State& state)
{
    double bytes = 0;
    ResetPeakRss();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<TStockReportBuf>> day;
        day.reserve(kDaySecurities);
        state.ResumeTiming();
        const TReportBufItem first = DaySnap(0);
        for (int i = 0; i < kDaySecurities; ++i)
            day.push_back(std::make_unique<TStockReportBuf>(CStockBase(0, CodeOf(i).c_str()), first));
        for (int t = 1; t < kDaySnapshots; ++t) {
            const TReportBufItem it = DaySnap(t);
            for (auto& b : day)
                b->Push(it, false);
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        bytes = 0;
        for (const auto& b : day)
            bytes += static_cast<double>(sizeof(TStockReportBuf) + ChunkBytes(b->Count()));
        day.clear();
        state.ResumeTiming();
    }
    DayCounters(state, bytes);
}
BENCHMARK(BM_ReportBufDay)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Baseline_VectorDay(benchmark::State& state)
{
    double bytes = 0;
    ResetPeakRss();
    for (auto _ : state) {
        std::vector<std::vector<TReportBufItem>> day(kDaySecurities);
        for (int t = 0; t < kDaySnapshots; ++t) {
            const TReportBufItem it = DaySnap(t);
            for (auto& v : day)
                v.push_back(it);
        }
        bytes = 0;
        for (const auto& v : day)
            bytes += static_cast<double>(v.capacity() * sizeof(TReportBufItem));
        benchmark::DoNotOptimize(day.data());
    }
    DayCounters(state, bytes);
}
BENCHMARK(BM_Baseline_VectorDay)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PushReportBufDay(benchmark::State& state)
{
    CMarketImpl* m = BuildMarket(kDaySecurities);
    std::vector<CStockBase> keys;
    for (int i = 0; i < kDaySecurities; ++i)
        keys.emplace_back(0, CodeOf(i).c_str());
    double bytes = 0;
    ResetPeakRss();
    for (auto _ : state) {
        for (int t = 0; t < kDaySnapshots; ++t) {
            const TReportBufItem it = DaySnap(t);
            for (const CStockBase& key : keys)
                m->PushReportBuf(key, it);
        }
        state.PauseTiming();
        bytes = 0;
        for (const auto& entry : m->GetReportBufs())
            bytes += static_cast<double>(sizeof(TStockReportBuf) + ChunkBytes(entry.second->Count()));
        m->ClearReportBufs();
        state.ResumeTiming();
    }
    DayCounters(state, bytes);
    m->Release();
}
BENCHMARK(BM_PushReportBufDay)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
