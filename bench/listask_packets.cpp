// The list-request packet builders and reply parsers at 5,000 securities, each beside a memcpy of
// the same packet bytes (the floor of any builder or parser that touches every byte once); the
// report field of a class reads the class's securities from the class store.
// No market is installed: the serial lookups find nothing, as for a host without the market yet.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ClassManager.h"
#include "QuoteDataManager.h"
#include "StockListAsk.h"
#include "StockNowAsk.h"

namespace {

constexpr int kStocks = 5000;

std::vector<CStockBase> Stocks()
{
    std::vector<CStockBase> list;
    list.reserve(kStocks);
    for (int i = 0; i < kStocks; ++i) list.emplace_back(static_cast<char>(i % 2), std::to_string(600000 + i).c_str());
    return list;
}

std::vector<uint8_t> Built(CQuoteAskBase& ask)
{
    CQuoteAskData out;
    ask.GetRequestData(1, {0, 1}, out);
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetLength());
}

template <class Ask>
void BuildPacket(benchmark::State& state, Ask& ask)
{
    const std::vector<char> markets{0, 1};
    for (auto _ : state) {
        CQuoteAskData out;
        benchmark::DoNotOptimize(ask.GetRequestData(1, markets, out));
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Built(ask).size()));
}

// The copy of the packet the builder above makes, into a fresh buffer like the builder's.
template <class Ask>
void CopyPacket(benchmark::State& state, Ask& ask)
{
    const std::vector<uint8_t> packet = Built(ask);
    for (auto _ : state) {
        CQuoteAskData out;
        char* p = out.AllocRequestData(static_cast<unsigned>(packet.size()));
        std::memcpy(p, packet.data(), packet.size());
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

// One request of the kind over the 5,000 securities, made once.
template <class Ask>
Ask& ListAsk()
{
    static Ask ask = [] {
        Ask a;
        a.SetStockList(Stocks());
        return a;
    }();
    return ask;
}
CStockReportFieldAsk& ReportFieldAsk()
{
    CStockReportFieldAsk& ask = ListAsk<CStockReportFieldAsk>();
    if (ask.GetFieldList().empty())
        ask.SetFieldList({static_cast<ENOWFIELD>(5), static_cast<ENOWFIELD>(7), static_cast<ENOWFIELD>(9)});
    return ask;
}
CStockCapitalFlowAsk& CapitalFlowAsk() { return ListAsk<CStockCapitalFlowAsk>(); }
CRecentNaturalClosePriceAsk& RecentCloseAsk() { return ListAsk<CRecentNaturalClosePriceAsk>(); }
CStockNowAsk& StockNowAsk() { return ListAsk<CStockNowAsk>(); }

void BM_BuildReportField(benchmark::State& s) { BuildPacket(s, ReportFieldAsk()); }
void BM_CopyReportField(benchmark::State& s) { CopyPacket(s, ReportFieldAsk()); }
void BM_BuildCapitalFlow(benchmark::State& s) { BuildPacket(s, CapitalFlowAsk()); }
void BM_CopyCapitalFlow(benchmark::State& s) { CopyPacket(s, CapitalFlowAsk()); }
void BM_BuildRecentClose(benchmark::State& s) { BuildPacket(s, RecentCloseAsk()); }
void BM_CopyRecentClose(benchmark::State& s) { CopyPacket(s, RecentCloseAsk()); }
void BM_BuildStockNow(benchmark::State& s) { BuildPacket(s, StockNowAsk()); }
void BM_CopyStockNow(benchmark::State& s) { CopyPacket(s, StockNowAsk()); }
BENCHMARK(BM_BuildReportField);
BENCHMARK(BM_CopyReportField);
BENCHMARK(BM_BuildCapitalFlow);
BENCHMARK(BM_CopyCapitalFlow);
BENCHMARK(BM_BuildRecentClose);
BENCHMARK(BM_CopyRecentClose);
BENCHMARK(BM_BuildStockNow);
BENCHMARK(BM_CopyStockNow);

// A capital-flow reply answering every security of the request: entries {u16 position; 2 bytes;
// u16 1 record; 8 head bytes; one 16-byte record}.
std::vector<uint8_t> CapitalFlowReply()
{
    std::vector<uint8_t> r{0x64, 1, 0};
    auto put16 = [&r](uint16_t v) {
        r.push_back(static_cast<uint8_t>(v));
        r.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(kStocks);
    put16(8);
    put16(16);
    for (int i = 0; i < kStocks; ++i) {
        put16(static_cast<uint16_t>(i));
        put16(0);
        put16(1);
        r.insert(r.end(), 8 + 16, 0x11);
    }
    return r;
}

void BM_ParseCapitalFlow(benchmark::State& state)
{
    std::vector<uint8_t> request = Built(CapitalFlowAsk());
    std::vector<uint8_t> reply = CapitalFlowReply();
    CStockCapitalFlowAsk ask;
    for (auto _ : state) {
        ask.OnResponse(request.data(), 0, reply.data(), static_cast<unsigned>(reply.size()));
        benchmark::DoNotOptimize(ask.GetRetStockList().data());
    }
    if (ask.GetRetStockList().size() != size_t(kStocks)) state.SkipWithError("not every entry was read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_ParseCapitalFlow);

// The copy of a reply's bytes, the floor of its parser.
void CopyReply(benchmark::State& state, const std::vector<uint8_t>& reply)
{
    std::vector<uint8_t> copy(reply.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), reply.data(), reply.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}

void BM_CopyCapitalFlowReply(benchmark::State& state) { CopyReply(state, CapitalFlowReply()); }
BENCHMARK(BM_CopyCapitalFlowReply);

// ---- one report field of a list and of a class (CNowFieldAsk), summary sort (CSummarySortAsk) ----
constexpr short kSortSize = kStocks / 9;  // nine lists of this size: 4,995 records

CNowFieldAsk& NowFieldListAsk()
{
    static CNowFieldAsk ask = [] {
        CNowFieldAsk a(static_cast<ENOWFIELD>(5), 1);
        a.SetAskStockList(Stocks());
        return a;
    }();
    return ask;
}
// A class of the store holding the same securities: the builder copies them out of the store.
CNowFieldAsk& NowFieldClassAsk()
{
    static CNowFieldAsk ask = [] {
        auto* record = new TClassRecord("Bench");
        record->m_vecStock = Stocks();
        CQuoteDataManager::GetClassManager()->RegisterClass(record);
        CNowFieldAsk a(static_cast<ENOWFIELD>(5), 0);
        a.SetClass(CStockClass("Bench"));
        return a;
    }();
    return ask;
}

// A 0x33 reply with every item present; a 0x35 reply of 9 x kSortSize records.
std::vector<uint8_t> NowFieldReply()
{
    std::vector<uint8_t> r{0x33, 1, 0, static_cast<uint8_t>(kStocks & 0xFF), static_cast<uint8_t>(kStocks >> 8)};
    for (int i = 0; i < kStocks; ++i) r.insert(r.end(), {1, 1, 2, 3, 4});
    return r;
}
std::vector<uint8_t> SummarySortReply()
{
    std::vector<uint8_t> r{0x35, 1, 0};
    r.resize(3 + 19 * 9 * static_cast<size_t>(kSortSize), 0x31);
    return r;
}

void BM_BuildNowFieldList(benchmark::State& s) { BuildPacket(s, NowFieldListAsk()); }
void BM_BuildNowFieldClass(benchmark::State& s) { BuildPacket(s, NowFieldClassAsk()); }
void BM_CopyNowField(benchmark::State& s) { CopyPacket(s, NowFieldListAsk()); }
BENCHMARK(BM_BuildNowFieldList);
BENCHMARK(BM_BuildNowFieldClass);
BENCHMARK(BM_CopyNowField);

void BM_ParseNowFieldReply(benchmark::State& state)
{
    std::vector<uint8_t> request = Built(NowFieldListAsk());
    std::vector<uint8_t> reply = NowFieldReply();
    CNowFieldAsk ask;
    for (auto _ : state) {
        ask.OnResponse(request.data(), 0, reply.data(), static_cast<unsigned>(reply.size()));
        benchmark::DoNotOptimize(ask.GetRetStockList().data());
    }
    if (ask.GetRetStockList().size() != size_t(kStocks)) state.SkipWithError("not every item was read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_ParseNowFieldReply);
void BM_CopyNowFieldReply(benchmark::State& state) { CopyReply(state, NowFieldReply()); }
BENCHMARK(BM_CopyNowFieldReply);

void BM_ParseSummarySortReply(benchmark::State& state)
{
    std::vector<uint8_t> reply = SummarySortReply();
    CSummarySortAsk ask;
    ask.SetAskSize(kSortSize);
    for (auto _ : state) {
        ask.OnResponse(nullptr, 0, reply.data(), static_cast<unsigned>(reply.size()));
        benchmark::DoNotOptimize(ask.GetRetData().data());
    }
    if (ask.GetRetData().size() != 9u * kSortSize) state.SkipWithError("not every record was read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_ParseSummarySortReply);
void BM_CopySummarySortReply(benchmark::State& state) { CopyReply(state, SummarySortReply()); }
BENCHMARK(BM_CopySummarySortReply);

}  // namespace
