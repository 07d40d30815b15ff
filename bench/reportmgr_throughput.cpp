// Real-time blocks through the real channel: the loopback quote server pushes a round of blocks
// for 2,000 subscribed securities over TCP as soon as the last one was handled, while the
// library frames, stores and answers them and the report manager notifies two host requesters
// (one list of 1,200, one of 1,300, overlapping in 500). Reported as blocks per second.
//
// Beside it, in the same run and on the same bytes, the storage alone: the same reply (one block
// per security, built by the server's own block builder from its current quotes) handed to
// SaveQuoteData with the report manager's own request. The ratio of the two per-block times is
// the share of the time spent in storage. The round also counts the server's own work (moving
// 2,000 quotes and encoding their blocks, reported as server_us_per_round); the rest goes to
// the socket, the framing, the receive path, the answer and the notification.
//
// Each repetition brings the library up on a fresh data root (the framework runs on this thread,
// the clocks are real), waits for the market, subscribes, measures and takes it down again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "GbkText.h"
#include "Market.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "QuoteSimServer.h"
#include "StockNowAsk.h"
#include "support/ListMarketData.h"
#include "support/TempDir.h"
#include "util/util.h"
#include "win/win.h"

namespace {

constexpr int kStocks = 2000;

class Counting : public CAskInterface {
public:
    void OnReply(CAsk* ask) override
    {
        ++m_nReplies;
        if (auto* now = dynamic_cast<CStockNowAsk*>(ask)) m_Last = now->GetRetStockList();
    }
    uint64_t m_nReplies = 0;
    std::vector<CStockBase> m_Last;  // the securities of the last answer, sorted
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "reportmgr_throughput: %s\n", what);
    std::abort();
}

bool PumpUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        PumpMessages();
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

// The library on a fresh data root, connected to a server of one market of kStocks securities.
class Library {
public:
    Library() : m_root("qd-bench-throughput")
    {
        setenv("QUOTEDATA_HOME", m_root.path().c_str(), 1);
        if (!listdata::WriteServerData(m_root.path() + "/server", kStocks, kStocks)) Fail("cannot write the server data");
        quotesim::Options o;
        o.dataDir = m_root.path() + "/server";
        o.pushIntervalMs = 0;
        m_server = std::make_unique<quotesim::QuoteSimServer>(o);
        if (!m_server->Start()) Fail("the server does not start");
        CAskDispatcher::ResetForTest();
        CQuoteDataManager::ResetForTest();
        m_log = Util_OpenLOG((m_root.path() + "/bench.log").c_str(), 3);
        g_CreateDirectory(g_GetConfigDirName());
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "1",
                                  GetConfigXmlFileName("QuoteEx.dat"));
        CAskDispatcher::StartManual();
        InitQuoteData(m_log, nullptr);
        InitQuoteDataChannel();
        InitDataCommitManager();
        m_pConnect = new CQuoteConnectAsk();
        CServerSite site;
        site.SetServerSite("bench-sim", "127.0.0.1", m_server->Port(), 0, 0, 0, 1);
        m_pConnect->SetServerSite({site});
        m_pConnect->SetServerSiteUser("bench-user", "bench-secret");
        m_Host.CommitAsk(m_pConnect);
        if (!PumpUntil([] { return CMarket(1).IsInit() && CMarket(1).GetMarketStockCount() == kStocks; }))
            Fail("the market did not arrive");
    }
    ~Library()
    {
        m_Host.CancelAsk(m_pConnect);
        m_pConnect->Release();
        FreeQuoteData();
        m_server->Stop();
        CAskDispatcher::ResetForTest();
        CQuoteDataManager::ResetForTest();
        Util_CloseLOG(m_log);
        PumpMessages();
    }
    quotesim::QuoteSimServer& Server() { return *m_server; }

private:
    TempDir m_root;
    std::unique_ptr<quotesim::QuoteSimServer> m_server;
    void* m_log = nullptr;
    Counting m_Host;
    CQuoteConnectAsk* m_pConnect = nullptr;
};

void BM_PushedBlocksThroughTheChannel(benchmark::State& state)
{
    Library library;
    Counting first, second;
    auto* a = new CStockNowAsk();
    a->SetStockList(listdata::Keys(0, 1200));
    auto* b = new CStockNowAsk();
    b->SetStockList(listdata::Keys(700, kStocks));
    first.CommitAsk(a);
    second.CommitAsk(b);
    if (!PumpUntil([&] { return first.m_nReplies > 0 && second.m_nReplies > 0; })) Fail("no first answer");
    uint64_t blocks = 0;
    double serverSeconds = 0;
    std::vector<CStockBase> both;
    for (auto _ : state) {
        const uint64_t r0 = first.m_nReplies, s0 = second.m_nReplies;
        // The server's own part of a round: moving the quotes and encoding the blocks.
        const auto begin = std::chrono::steady_clock::now();
        library.Server().PushRealTimeNow();
        serverSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!PumpUntil([&] { return first.m_nReplies > r0 && second.m_nReplies > s0; })) Fail("a push was not answered");
        // Every block of the round answers one list or both: count each once.
        both.clear();
        std::set_union(first.m_Last.begin(), first.m_Last.end(), second.m_Last.begin(), second.m_Last.end(),
                       std::back_inserter(both));
        blocks += both.size();
    }
    state.counters["blocks_per_s"] = benchmark::Counter(double(blocks), benchmark::Counter::kIsRate);
    state.counters["blocks_per_round"] = double(blocks) / double(state.iterations());
    state.counters["server_us_per_round"] = serverSeconds * 1e6 / double(state.iterations());
    first.CancelAsk(a);
    second.CancelAsk(b);
    a->Release();
    b->Release();
}
BENCHMARK(BM_PushedBlocksThroughTheChannel)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StorageOfTheSameReply(benchmark::State& state)
{
    Library library;
    CStockNowAsk own;
    own.SetStockList(listdata::Keys(0, kStocks));
    CQuoteAskData request;
    if (own.GetRequestData(30, {1}, request) != 1) Fail("no request bytes");
    std::vector<std::pair<uint16_t, quotesim::StockQuote>> quotes;
    for (int i = 0; i < kStocks; ++i) {
        quotesim::StockQuote q;
        if (!library.Server().GetStockQuote(1, listdata::Code(i), &q)) Fail("a quote is missing");
        quotes.emplace_back(uint16_t(i), q);
    }
    quotesim::Bytes reply = quotesim::BuildStockNowReply(quotesim::kReportPlusAsk, 30, quotes);
    uint16_t serial = 1;
    for (auto _ : state) {
        // A new serial per round, as the pushes carry, so every block is stored anew.
        state.PauseTiming();
        ++serial;
        for (auto& [pos, q] : quotes) q.serial = serial;
        reply = quotesim::BuildStockNowReply(quotesim::kReportPlusAsk, 30, quotes);
        state.ResumeTiming();
        CQuoteDataManager::GetInstance()->SaveQuoteData(reply.data(), int(reply.size()), request.GetData());
    }
    state.counters["blocks_per_s"] = benchmark::Counter(double(state.iterations()) * kStocks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StorageOfTheSameReply)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
