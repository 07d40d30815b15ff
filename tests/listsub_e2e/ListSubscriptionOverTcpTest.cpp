// Subscriptions over lists of securities against the loopback quote server over TCP, with the
// whole library as a host runs it: a market of 2,000 securities built from the server, two host
// requesters whose real-time subscriptions the report manager merges into one request, a server
// that drops the connection (every subscription is served again after the reconnect), a cancel
// (its securities are no longer asked for), and the capital-flow, report-field and recent-close
// list requests answered from the server's quotes and read back through the stock handle.
//
// The framework runs on the test thread (manual mode) and every timer follows the manual clock;
// only the network I/O and the pool's market build are real, and waiting for them is bounded in
// real time for a failing test only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CapitalFlowTypes.h"
#include "GbkText.h"
#include "Market.h"
#include "MarketManager.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "QuoteSimLists.h"
#include "QuoteSimServer.h"
#include "Stock.h"
#include "StockListAsk.h"
#include "StockNowAsk.h"
#include "StockNowEx.h"
#include "support/FakeRequester.h"
#include "support/ListMarketData.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "vekutil/ByteReader.h"
#include "win/win.h"

namespace {

constexpr auto kWait = std::chrono::seconds(30);  // bounds a failing test only
constexpr int kStocks = 2000;
using listdata::Code;
using listdata::Keys;

// Runs `step` until `done` holds; false when it does not within kWait of real time.
bool Until(const std::function<bool()>& done, const std::function<void()>& step)
{
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
bool PumpUntil(const std::function<bool()>& done) { return Until(done, [] { PumpMessages(); }); }
// One period of the framework's timer per round (reconnects and paced requests need them).
bool TickUntil(const std::function<bool()>& done) { return Until(done, [] { AdvanceAndPump(kFrameworkTimerMs); }); }

// The security counts of the real-time requests the server received, oldest first.
std::vector<std::vector<std::string>> ReportRequests(QuoteSimHarness& server)
{
    std::vector<std::vector<std::string>> out;
    for (const quotesim::Bytes& p : server->ReceivedPackets()) {
        if (p.empty() || p[0] != quotesim::kReportPlusAsk) continue;
        ByteReader r(p.data(), p.size());
        r.skip(3);
        const uint16_t n = r.u16();
        std::vector<std::string> codes;
        for (uint16_t i = 0; i < n && r.has(14); ++i) {
            r.skip(4);
            std::string code;
            r.text(code, 10);
            codes.push_back(code);
        }
        out.push_back(codes);
    }
    return out;
}

class ListSubscriptionOverTcp : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_TRUE(listdata::WriteServerData(PathIn("server"), kStocks, kStocks));
        g_CreateDirectory(g_GetConfigDirName());
        const CString quoteEx = GetConfigXmlFileName("QuoteEx.dat");
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "1", quoteEx);
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "", quoteEx);
    }
    void TearDown() override
    {
        if (HasFailure()) std::cout << "---- library log ----\n" << LogText() << "---- end of log ----\n";
        if (m_bRunning) StopLibrary();
        TestRoot::TearDown();
    }

    quotesim::Options ServerOptions() const
    {
        quotesim::Options o;
        o.dataDir = PathIn("server");
        o.login.onLine = 1;
        o.login.maxLine = 100;
        o.compressAbove = 4096;
        o.pushIntervalMs = 0;  // push rounds only when the test asks
        return o;
    }

    void StartLibrary(QuoteSimHarness& server)
    {
        UseManualFramework();
        Start();
        InitQuoteDataChannel();
        InitDataCommitManager();
        m_bRunning = true;
        m_pNotice = new CDataAlterAsk_Market();
        ASSERT_TRUE(m_Host.CommitAsk(m_pNotice));
        m_pStatus = new CQuoteConnectStatusAsk();
        ASSERT_TRUE(m_Host.CommitAsk(m_pStatus));
        m_pConnect = new CQuoteConnectAsk();
        CServerSite site;
        site.SetServerSite("list-sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
        m_pConnect->SetServerSite({site});
        m_pConnect->SetServerSiteUser("host-user", "host-secret");
        ASSERT_TRUE(m_Host.CommitAsk(m_pConnect));
        CMarketManager* markets = CQuoteDataManager::GetMarketManager();
        ASSERT_TRUE(Until([] { return CMarket(1).IsInit() && CMarket(1).GetMarketStockCount() == kStocks; }, [&] {
            CAskDispatcher::RunTimersNow();
            PumpMessages();
            if (markets->GetQueuedMarketCount() > 0) AdvanceAndPump(kMarketTimerMs);
        }));
    }

    void StopLibrary()
    {
        for (CAsk* ask : {static_cast<CAsk*>(m_pConnect), static_cast<CAsk*>(m_pStatus), static_cast<CAsk*>(m_pNotice)}) {
            m_Host.CancelAsk(ask);
            ask->Release();
        }
        FreeQuoteData();
        m_bRunning = false;
    }

    static int Count(const FakeRequester& host, CAsk* ask)
    {
        const std::vector<CAsk*> replies = host.Replies();
        return static_cast<int>(std::count(replies.begin(), replies.end(), ask));
    }

    // Every key's real-time record carries the server's current quote time and serial.
    static bool QuotesAsServerHolds(QuoteSimHarness& server, const std::vector<CStockBase>& keys)
    {
        for (const CStockBase& key : keys) {
            quotesim::StockQuote q;
            CStockNowEx now;
            if (!server->GetStockQuote(1, key.GetCode(), &q) || !CStock(key).GetStockNow(now) || now.m_dwTime != q.time ||
                now.m_fNewPrice != q.last)
                return false;
        }
        return true;
    }

    FakeRequester m_Host;
    CDataAlterAsk_Market* m_pNotice = nullptr;
    CQuoteConnectStatusAsk* m_pStatus = nullptr;
    CQuoteConnectAsk* m_pConnect = nullptr;
    bool m_bRunning = false;
};

}  // namespace

TEST_F(ListSubscriptionOverTcp, TwoThousandSubscribedSecuritiesAreServedAgainAfterTheServerDropsTheConnection)
{
    QuoteSimHarness server(ServerOptions());
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server));

    // Two quote lists overlapping in the middle thousand.
    FakeRequester first, second;
    auto* a = new CStockNowAsk();
    a->SetStockList(Keys(0, 1500));
    auto* b = new CStockNowAsk();
    b->SetStockList(Keys(500, kStocks));
    ASSERT_TRUE(first.CommitAsk(a));
    ASSERT_TRUE(second.CommitAsk(b));
    ASSERT_TRUE(PumpUntil([&] { return Count(first, a) >= 1 && Count(second, b) >= 1; }));
    std::vector<std::vector<std::string>> asked = ReportRequests(server);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().size(), size_t(kStocks));  // one merged request for both lists
    EXPECT_EQ(server->SubscriptionCount(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return QuotesAsServerHolds(server, Keys(0, kStocks)); }));

    // The server drops the connection; the library reconnects and asks for all of them again.
    const size_t before = asked.size();
    server->CloseConnections();
    ASSERT_TRUE(TickUntil([&] { return ReportRequests(server).size() > before && server->SubscriptionCount() == 1; }));
    asked = ReportRequests(server);
    EXPECT_EQ(asked.back().size(), size_t(kStocks));
    EXPECT_EQ(asked.back(), asked[before - 1]);

    // A push round moves every security: both requesters are answered, every record follows.
    const int aBefore = Count(first, a), bBefore = Count(second, b);
    ASSERT_GT(server->PushRealTimeNow(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return Count(first, a) > aBefore && Count(second, b) > bBefore; }));
    EXPECT_TRUE(PumpUntil([&] { return QuotesAsServerHolds(server, Keys(0, kStocks)); }));

    // The second list is cancelled: its own securities leave the request, the shared ones stay.
    second.CancelAsk(b);
    ASSERT_TRUE(TickUntil([&] {
        const auto now = ReportRequests(server);
        return !now.empty() && now.back().size() == 1500u && server->SubscriptionCount() == 1;
    }));
    EXPECT_EQ(ReportRequests(server).back().front(), Code(0));
    EXPECT_EQ(ReportRequests(server).back().back(), Code(1499));
    const int aAfter = Count(first, a), bAfter = Count(second, b);
    quotesim::StockQuote dropped;
    ASSERT_TRUE(server->GetStockQuote(1, Code(1999), &dropped));
    ASSERT_GT(server->PushRealTimeNow(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return Count(first, a) > aAfter; }));
    EXPECT_TRUE(PumpUntil([&] { return QuotesAsServerHolds(server, Keys(0, 1500)); }));
    EXPECT_EQ(Count(second, b), bAfter);
    quotesim::StockQuote still;
    ASSERT_TRUE(server->GetStockQuote(1, Code(1999), &still));
    EXPECT_EQ(still.serial, dropped.serial);  // nobody asks for it any more, so it no longer moves

    first.CancelAsk(a);
    a->Release();
    b->Release();
}

TEST_F(ListSubscriptionOverTcp, CapitalFlowReportFieldsAndRecentClosesFromTheServer)
{
    QuoteSimHarness server(ServerOptions());
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server));
    const std::vector<CStockBase> keys = Keys(0, 3);

    // Capital flow through the capital-flow manager: the day's figures and the records.
    FakeRequester host;
    auto* flow = new CStockCapitalFlowAsk();
    flow->SetStockList(keys);
    ASSERT_TRUE(host.CommitAsk(flow));
    ASSERT_TRUE(PumpUntil([&] { return Count(host, flow) >= 1; }));
    for (const CStockBase& key : keys) {
        SCOPED_TRACE(key.GetCode());
        quotesim::StockQuote q;
        ASSERT_TRUE(server->GetStockQuote(1, key.GetCode(), &q));
        float expected[10];
        quotesim::CapitalFlowValues(q, 0, expected);
        CStock stock(key);
        CCapitalFlow day;
        ASSERT_TRUE(stock.GetCapitalFlow(0, day));
        for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(day.m_fValue[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(day.m_fValue[10], expected[0] - expected[5]);
        CCapitalFlow record;
        EXPECT_TRUE(stock.GetCapitalFlow(4, record));  // record key 3
        EXPECT_FALSE(stock.GetCapitalFlow(3, record)); // no record key 2
    }
    // A push round sends the subscription's moved securities again.
    const int flowBefore = Count(host, flow);
    ASSERT_GT(server->PushRealTimeNow(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return Count(host, flow) > flowBefore; }));
    host.CancelAsk(flow);
    flow->Release();

    // Recent natural close prices, straight to the channel.
    auto* recent = new CRecentNaturalClosePriceAsk();
    recent->SetStockList({keys[0], CStockBase(1, "999999")});
    ASSERT_TRUE(host.CommitAsk(recent));
    ASSERT_TRUE(PumpUntil([&] { return Count(host, recent) >= 1; }));
    CRecentNaturalClosePrice prices;
    ASSERT_TRUE(CStock(keys[0]).GetStockRecentNaturalClosePrice(prices));
    EXPECT_FLOAT_EQ(prices.m_fPrice[0], 5.0f);
    EXPECT_FLOAT_EQ(prices.m_fPrice[1], 4.85f);
    EXPECT_FALSE(CStock(1, "999999").GetStockRecentNaturalClosePrice(prices));  // the "no value" mark
    recent->Release();

    // Report fields of a list: the last price and the volume land in the real-time record.
    auto* fields = new CStockReportFieldAsk();
    fields->SetFieldList({static_cast<ENOWFIELD>(5), static_cast<ENOWFIELD>(6)});
    fields->SetStockList({keys[1]});
    ASSERT_TRUE(host.CommitAsk(fields));
    ASSERT_TRUE(PumpUntil([&] { return Count(host, fields) >= 1; }));
    quotesim::StockQuote q;
    ASSERT_TRUE(server->GetStockQuote(1, keys[1].GetCode(), &q));
    CStockNowEx now;
    ASSERT_TRUE(PumpUntil([&] { return CStock(keys[1]).GetStockNow(now) && now.m_fNewPrice == q.last; }));
    EXPECT_FLOAT_EQ(now.m_fVolume, q.volume);
    host.CancelAsk(fields);
    fields->Release();
}
