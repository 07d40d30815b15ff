// Subscriptions over lists of securities against the loopback quote server over TCP, with the
// whole library as a host runs it: a market of 2,000 securities built from the server, two host
// requesters whose real-time subscriptions the report manager merges into one request, a server
// that drops the connection (every subscription is served again after the reconnect), a cancel
// (its securities are no longer asked for), the capital-flow, report-field and recent-close
// list requests answered from the server's quotes and read back through the stock handle, and
// one report field of a class or a list and the summary sort lists, whose order the test checks.
//
// The framework runs on the test thread (manual mode) and every timer follows the manual clock;
// only the network I/O and the pool's market build are real, and waiting for them is bounded in
// real time for a failing test only.
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "ClassManager.h"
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

TEST_F(ListSubscriptionOverTcp, ClassAndListReportFieldsAndSummarySortFromTheServer)
{
    QuoteSimHarness server(ServerOptions());
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server));
    // Every held security gains 1% (its open); four of them move further, one trades a large
    // amount, and one security of another type is held that no market document lists.
    struct Move {
        int index;
        double share;  // of the previous close
    };
    const Move moves[] = {{10, 1.09}, {20, 1.05}, {30, 0.90}, {40, 0.97}};
    for (const Move& m : moves) {
        quotesim::StockQuote q;
        ASSERT_TRUE(server->GetStockQuote(1, Code(m.index), &q));
        q.last = float(std::lround(q.prevClose * m.share * 100.0) / 100.0);
        q.high = std::max(q.open, q.last);
        q.low = std::min(q.open, q.last);
        server->SetStockQuote(q);
    }
    quotesim::StockQuote big;
    ASSERT_TRUE(server->GetStockQuote(1, Code(50), &big));
    big.amount = 9.0e9f;
    big.volume = 777777;
    server->SetStockQuote(big);
    quotesim::StockQuote other = big;
    other.code = "200001";
    other.type = 0x202;
    server->SetStockQuote(other);
    auto quote = [&](int i) {
        quotesim::StockQuote q;
        EXPECT_TRUE(server->GetStockQuote(1, Code(i), &q));
        return q;
    };
    CClassManager& classes = *CQuoteDataManager::GetClassManager();
    for (auto [name, type] : {std::pair{"SZA", 0x201}, std::pair{"SZB", 0x202}}) {
        auto* record = new TClassRecord(name);
        record->m_vecSubClass = {TMarketType(1, type)};
        classes.RegisterClass(record);
    }
    FakeRequester host;

    // One field of a class with market types: the server's block for the type, in the order of the
    // market's type class; every security's last price lands in its real-time record.
    auto* ofClass = new CNowFieldAsk(static_cast<ENOWFIELD>(5), 0);
    ofClass->SetClass(CStockClass("SZA"));
    ASSERT_TRUE(host.CommitAsk(ofClass));
    ASSERT_TRUE(PumpUntil([&] { return Count(host, ofClass) >= 1; }));
    EXPECT_EQ(ofClass->GetResult(), 0);
    for (int i : {0, 10, 30, kStocks - 1}) {
        SCOPED_TRACE(i);
        CStockNowEx now;
        EXPECT_TRUE(PumpUntil([&] { return CStock(1, Code(i).c_str()).GetStockNow(now) && now.m_fNewPrice == quote(i).last; }));
    }
    ofClass->Release();

    // One field of the request's own list: the answered keys are those the server holds.
    auto* ofList = new CNowFieldAsk(static_cast<ENOWFIELD>(6), 1);
    ofList->SetAskStockList({CStockBase(1, "999999"), CStockBase(1, Code(50).c_str())});
    ASSERT_TRUE(host.CommitAsk(ofList));
    ASSERT_TRUE(PumpUntil([&] { return Count(host, ofList) >= 1; }));
    EXPECT_EQ(ofList->GetRetStockList(), std::vector<CStockBase>{CStockBase(1, Code(50).c_str())});
    CStockNowEx now;
    EXPECT_TRUE(PumpUntil([&] { return CStock(1, Code(50).c_str()).GetStockNow(now) && now.m_fVolume == 777777.0f; }));
    ofList->Release();

    // The summary sort of a class, two per list, once answered (null when it is not).
    auto answeredSort = [&host](const char* className) {
        auto* ask = new CSummarySortAsk();
        ask->SetAskSize(2);
        ask->SetAskClass({CStockClass(className)});
        if (host.CommitAsk(ask) && PumpUntil([&] { return Count(host, ask) >= 1; })) return ask;
        ask->Release();
        return static_cast<CSummarySortAsk*>(nullptr);
    };

    // Nine lists of two, each ranked by its figure in its order.
    CSummarySortAsk* sort = answeredSort("SZA");
    ASSERT_NE(sort, nullptr);
    const std::vector<CSummarySortAsk::TSummaryData>& ranked = sort->GetRetData();
    ASSERT_EQ(ranked.size(), 2u * quotesim::kSummaryListCount);
    const struct {
        size_t list;
        int first, second;  // second -1: not looked at
        double firstFigure;
    } lists[] = {
        {0, 10, 20, 9.0},         // change rate, highest first
        {1, 30, 40, -10.0},       // change rate, lowest first
        {2, 30, 10, 11.0},        // amplitude: 0.90 to 1.01 of the close, then 1.01 to 1.09
        {3, 10, 20, 7.92},        // change since the open, highest first
        {5, 50, 1999, 777777.0},  // volume: then the largest of the file's volumes
        {8, 50, -1, 9.0e9},       // amount
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        const CSummarySortAsk::TSummaryData& a = ranked[2 * l.list];
        EXPECT_EQ(a.m_Stock, CStockBase(1, Code(l.first).c_str()));
        EXPECT_FLOAT_EQ(a.m_fValue1, quote(l.first).last);
        EXPECT_NEAR(a.m_fValue2, l.firstFigure, std::abs(l.firstFigure) * 2e-3);
        if (l.second >= 0) {
            EXPECT_EQ(ranked[2 * l.list + 1].m_Stock, CStockBase(1, Code(l.second).c_str()));
        }
    }
    sort->Release();

    // A class holding fewer securities than the size: its lists end in empty records.
    CSummarySortAsk* few = answeredSort("SZB");
    ASSERT_NE(few, nullptr);
    ASSERT_EQ(few->GetRetData().size(), 2u * quotesim::kSummaryListCount);
    for (size_t list = 0; list < quotesim::kSummaryListCount; ++list) {
        EXPECT_EQ(few->GetRetData()[2 * list].m_Stock, CStockBase(1, "200001")) << list;
        EXPECT_EQ(few->GetRetData()[2 * list + 1].m_Stock, CStockBase(0, "")) << list;
    }
    few->Release();
}
