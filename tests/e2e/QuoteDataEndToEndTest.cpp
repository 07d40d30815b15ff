// The library end to end against the loopback quote server over TCP, as a host runs it: the
// entry points in the host's order on a fresh data root, a committed CQuoteConnectAsk, the login,
// the market status, the markets built from the server's init documents (full or brief form) and
// installed with one market-changed notice each, real-time blocks read back through CStock and
// CStockNowEx, FreeQuoteData, and a restart that loads the same markets from their local files
// without asking the server for them.
//
// The framework runs on the test thread (manual mode) and every timer follows the manual clock:
// the connection is elected and the markets installed only when the test runs the timers, so
// nothing depends on how fast the machine is. Only the network I/O and the pool's market builds
// are real; waiting for them is bounded in real time, for a failing test only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "E2eMarkets.h"
#include "GbkText.h"
#include "Market.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteChannel.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "QuoteSimServer.h"
#include "Stock.h"
#include "StockImpl.h"
#include "StockNowAsk.h"
#include "StockNowEx.h"
#include "support/FakeRequester.h"
#include "support/QuoteSimHarness.h"
#include "support/Ref.h"
#include "support/TempDir.h"
#include "support/TestRoot.h"

namespace {

using e2e::Gbk;
using e2e::kMarketChecksum;
using e2e::kMarketDate;
using e2e::Markets;
using e2e::TExpectedMarket;
using e2e::TExpectedStock;

constexpr auto kWait = std::chrono::seconds(20);  // bounds a failing test only

// Runs `step`, then looks at `done`, pausing between rounds, until `done` holds; false when it
// does not within kWait of real time.
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1))
{
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

// Runs what the sessions and the pool posted to this thread until `done` holds; the manual
// clock stands still.
bool PumpUntil(const std::function<bool()>& done)
{
    return WaitUntil(done, [] { PumpMessages(); });
}

// Pumps until the server received n packets of the type (the replies to earlier ones are
// stored meanwhile).
bool PumpUntilReceived(QuoteSimHarness& server, uint8_t type, uint64_t n)
{
    return PumpUntil([&] { return server->ReceivedCount(type) >= n; });
}

// The same, running one round of the framework's timers each time (the election needs them),
// with the clock standing still: an election adopts at once when every candidate logged in.
bool RunTimersUntil(const std::function<bool()>& done)
{
    return PumpUntil([&] {
        CAskDispatcher::RunTimersNow();
        PumpMessages();
        return done();
    });
}

// Runs fn on the security's stock object, its market held by a reference meanwhile; false when
// the market or the security is missing. (For what the facade does not show yet.)
bool WithStockObject(char market, const char* code, const std::function<void(CStockImpl&)>& fn)
{
    Ref<CMarketImpl> pMarket(CQuoteDataManager::GetMarketManager()->GetMarket(market));
    if (pMarket == nullptr)
        return false;
    CStockImpl* pStock = pMarket->FindStockByCode(code);
    if (pStock != nullptr)
        fn(*pStock);
    return pStock != nullptr;
}

// The minutes of a security's trading day (its own schedule or its market's), -1 without it.
int TradingMinutes(char market, const char* code)
{
    int n = -1;
    WithStockObject(market, code, [&](CStockImpl& s) { n = s.GetMinuteCount(); });
    return n;
}

// The real-time record of a security as CStockNowEx. CStock reads it when it can; until the
// facade has the call, the security's stock object does (both copy the same record).
template <class TStock>
concept StockReadsNow = requires(TStock& stock, CStockNowEx& now) { stock.GetStockNow(now); };

template <class TStock = CStock>
bool ReadNow(char market, const char* code, CStockNowEx& out)
{
    out.Reset();
    TStock stock(market, code);
    if constexpr (StockReadsNow<TStock>) {
        return stock.GetStockNow(out);
    } else {
        bool ok = false;
        return stock.IsAvailable() && WithStockObject(market, code, [&](CStockImpl& s) { ok = s.GetStockNow(out); }) &&
               ok;
    }
}

// The detection itself: a handle with the call is read through it.
struct THandleWithNow {
    bool GetStockNow(CStockNowEx&) { return true; }
};
static_assert(StockReadsNow<THandleWithNow>);

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

// A host's UI thread: runs its message loop until destroyed; Run executes a call there and waits.
class HostThread {
public:
    HostThread()
    {
        std::promise<DWORD> id;
        m_Thread = std::thread([&id] {
            id.set_value(GetCurrentThreadId());
            RunMessageLoop();
        });
        m_dwId = id.get_future().get();
    }
    ~HostThread()
    {
        QuitMessageLoop(m_dwId);
        m_Thread.join();
    }
    void Run(const std::function<void()>& fn)
    {
        std::promise<void> done;
        ASSERT_TRUE(PostToThread(m_dwId, [&] {
            fn();
            done.set_value();
        }));
        done.get_future().wait();
    }

private:
    std::thread m_Thread;
    DWORD m_dwId = 0;
};

struct ScopeExit {
    std::function<void()> fn;
    ~ScopeExit() { fn(); }
};

struct TParam {
    const char* name;
    bool brief;     // SetQuoteMarketInitUseBriefXML
    bool compress;  // the server compresses its longer replies
};
void PrintTo(const TParam& p, std::ostream* os) { *os << p.name; }

class QuoteDataEndToEnd : public TestRoot, public ::testing::WithParamInterface<TParam> {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_TRUE(e2e::WriteServerDataDir(PathIn("server")));
        // What the host installs with the library: the main channel serves SH and SZ.
        g_CreateDirectory(g_GetConfigDirName());
        const CString quoteEx = GetConfigXmlFileName("QuoteEx.dat");
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "0,1", quoteEx);
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "", quoteEx);
    }
    void TearDown() override
    {
        if (HasFailure())  // what the library said, for the one reading the failure
            std::cout << "---- library log ----\n" << LogText() << "---- end of log ----\n";
        if (m_bRunning)
            StopLibrary();
        TestRoot::TearDown();
    }

    quotesim::Options ServerOptions() const
    {
        quotesim::Options o;
        o.dataDir = PathIn("server");
        o.login.onLine = 10;
        o.login.maxLine = 100;
        o.compressAbove = GetParam().compress ? 128 : 0;
        return o;
    }

    // The quotes the server holds (the SZ index is left without one).
    static void SetQuotes(QuoteSimHarness& server)
    {
        for (auto [market, code, type, prev] : {std::tuple{0, "600000", 0x201, 6.60f}, {0, "600519", 0x201, 1726.0f},
                                                {0, "000001", 0x100, 2974.93f}, {1, "000001", 0x201, 9.39f}}) {
            quotesim::StockQuote q;
            q.market = static_cast<uint8_t>(market);
            q.code = code;
            q.type = static_cast<uint16_t>(type);
            q.prevClose = prev;
            q.open = prev * 1.01f;
            q.high = prev * 1.02f;
            q.low = prev * 0.99f;
            q.last = prev * 1.015f;
            q.volume = 120000.0f;
            q.amount = q.volume * q.last;
            q.inner = 50000.0f;
            q.lastVolume = 300.0f;
            q.count = 321;
            q.serial = 3;
            q.time = 100500;
            server->SetStockQuote(q);
        }
    }

    // ---- the host ----
    // The entry points in the host's order, then the host's market-changed subscription.
    void StartLibrary(bool bManual = true)
    {
        if (bManual)
            UseManualFramework();
        Start();
        SetQuoteMarketInitUseBriefXML(GetParam().brief);
        InitQuoteDataChannel();
        InitDataCommitManager();
        m_bRunning = true;
        m_pNotice = new CDataAlterAsk_Market();
        ASSERT_TRUE(m_pHost->CommitAsk(m_pNotice));
        m_pHost->onReply = [this](CAsk* ask) {
            if (ask == m_pStatus)
                m_nStatus = m_pStatus->GetConnectStatus();
            if (auto* notice = dynamic_cast<CDataAlterAsk_Market*>(ask); notice && notice->GetAlterType() != 0)
                ++m_nOtherNotices;
        };
    }

    // A connect request for the main channel with the one site, and a status request.
    void ConnectTo(QuoteSimHarness& server)
    {
        m_pStatus = new CQuoteConnectStatusAsk();
        ASSERT_TRUE(m_pHost->CommitAsk(m_pStatus));
        m_pConnect = new CQuoteConnectAsk();
        CServerSite site;
        site.SetServerSite("e2e-sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
        m_pConnect->SetServerSite({site});
        m_pConnect->SetServerSiteUser("host-user", "host-secret");
        ASSERT_TRUE(m_pHost->CommitAsk(m_pConnect));
    }
    bool WaitConnected()
    {
        return RunTimersUntil([this] { return m_nStatus == eQuoteConnected; });
    }

    // The markets the host was told of (each notice saying "installed"), in order.
    std::vector<char> Notices() const
    {
        EXPECT_EQ(m_nOtherNotices.load(), 0);
        return m_pHost->Markets();
    }

    // Runs the market manager's 200 ms timer once for every market the pool built and queued,
    // until n notices arrived.
    bool InstallUntilNotices(size_t n)
    {
        CMarketManager* markets = CQuoteDataManager::GetMarketManager();
        return PumpUntil([&] {
            if (markets->GetQueuedMarketCount() > 0)
                AdvanceAndPump(kMarketTimerMs);
            return Notices().size() >= n;
        });
    }

    // Commits a real-time request for the keys.
    CStockNowAsk* CommitStockNow(const std::vector<CStockBase>& keys)
    {
        auto* ask = new CStockNowAsk();
        ask->SetStockList(keys);
        EXPECT_TRUE(m_pHost->CommitAsk(ask));
        m_Asks.emplace_back(ask);
        return ask;
    }

    void StopLibrary()
    {
        for (const Ref<CAsk>& ask : m_Asks)
            m_pHost->CancelAsk(ask.get());
        m_Asks.clear();
        auto drop = [this](auto*& ask) {
            if (ask == nullptr)
                return;
            m_pHost->CancelAsk(ask);
            static_cast<CAsk*>(ask)->Release();
            ask = nullptr;
        };
        drop(m_pConnect);
        drop(m_pStatus);
        drop(m_pNotice);
        m_nStatus = -1;
        FreeQuoteData();
        m_bRunning = false;
    }

    // A new process on the same data root: the framework and the root table are fresh.
    void Restart()
    {
        CAskDispatcher::ResetForTest();
        ExitProcess();
        m_pHost = std::make_unique<FakeRequester>();
    }

    // ---- what the host sees ----
    // Every market as its documents define it, through CMarket and CStock.
    void ExpectMarketsAsDefined(bool bFromServer)
    {
        for (const TExpectedMarket& m : Markets()) {
            SCOPED_TRACE(testing::Message() << "market " << int(m.id));
            CMarket market(m.id);
            EXPECT_EQ(market.GetDate(), kMarketDate);
            EXPECT_EQ(static_cast<uint32_t>(market.GetMarketCheckSum()), kMarketChecksum);
            EXPECT_EQ(market.GetMarketStockCount(), static_cast<int>(m.stocks.size()));
            EXPECT_EQ(std::string(market.GetMarketName().GetString()), Gbk(m.nameUtf8));
            EXPECT_EQ(market.GetGear(), 5);
            // A market built from the server matches it; one loaded from its files waits for the
            // server's status to say so.
            EXPECT_EQ(market.IsInit(), bFromServer);
            CStockBase index;
            ASSERT_TRUE(market.GetIndexStock(index));
            EXPECT_EQ(index, CStockBase(m.id, m.indexCode));
            for (const TExpectedStock& s : m.stocks) {
                SCOPED_TRACE(s.code);
                CStock stock(m.id, s.code);
                ASSERT_TRUE(stock.IsAvailable());
                EXPECT_EQ(std::string(stock.GetName().GetString()), Gbk(s.nameUtf8));
                EXPECT_EQ(stock.GetStockType(), s.type);
                EXPECT_EQ(stock.IsIndex(), (s.type & 0xFF00) == 0x100);
                EXPECT_EQ(stock.GetPrecision(), s.precision);
                EXPECT_EQ(stock.GetHand(), s.hand);
                // 600519 trades on its own schedule until 15:30, the others until 15:00.
                const bool bLong = m.id == 0 && std::string(s.code) == "600519";
                EXPECT_EQ(TradingMinutes(m.id, s.code), bLong ? 270 : 240);
                if (!(m.id == 0 && std::string(s.code) == "600000")) {  // the one the quotes move
                    EXPECT_TRUE(Near(stock.GetPrevClose(), s.prevClose)) << stock.GetPrevClose();
                }
            }
            EXPECT_FALSE(CStock(m.id, "999999").IsAvailable());
        }
    }

    // Each security's real-time record shows what the server last sent of it.
    void ExpectQuotesAsServerHolds(QuoteSimHarness& server, const std::vector<CStockBase>& keys)
    {
        for (const CStockBase& key : keys) {
            SCOPED_TRACE(testing::Message() << int(key.GetMarketID()) << "," << key.GetCode());
            quotesim::StockQuote q;
            ASSERT_TRUE(server->GetStockQuote(static_cast<uint8_t>(key.GetMarketID()), key.GetCode(), &q));
            CStockNowEx now;
            ASSERT_TRUE(ReadNow(key.GetMarketID(), key.GetCode(), now));
            EXPECT_EQ(now.m_dwTime, q.time);
            EXPECT_TRUE(Near(now.m_fNewPrice, q.last)) << now.m_fNewPrice << " " << q.last;
            EXPECT_TRUE(Near(now.m_fHigh, q.high));
            EXPECT_TRUE(Near(now.m_fLow, q.low));
            EXPECT_TRUE(Near(now.m_fOpen, q.open));
            EXPECT_TRUE(Near(now.m_fPreClose, q.prevClose));
            EXPECT_TRUE(Near(now.m_fVolume, q.volume));
            EXPECT_TRUE(Near(now.m_fAmount, q.amount));
            EXPECT_TRUE(Near(now.m_fInnerVol, q.inner));
            EXPECT_TRUE(Near(now.m_fOuterVol, std::max(0.0f, q.volume - q.inner)));
            EXPECT_EQ(now.m_dwRecordValue, q.count);
            EXPECT_TRUE(Near(now.Junjia(), q.amount / q.volume));
            if ((q.type & 0xFF00) == 0x100) {
                EXPECT_EQ(now.BIDPRICE(1), 0.0f);  // an index has no order book
            } else {
                EXPECT_GT(now.BIDPRICE(1), 0.0f);
                EXPECT_LE(now.BIDPRICE(1), now.ASKPRICE(1));
                EXPECT_GT(now.BIDVOL(5), 0.0f);
            }
        }
    }

    // True when every key's record carries the server's current quote time and last price.
    static bool QuotesArrived(QuoteSimHarness& server, const std::vector<CStockBase>& keys)
    {
        for (const CStockBase& key : keys) {
            quotesim::StockQuote q;
            CStockNowEx now;
            if (!server->GetStockQuote(static_cast<uint8_t>(key.GetMarketID()), key.GetCode(), &q) ||
                !ReadNow(key.GetMarketID(), key.GetCode(), now) || now.m_dwTime != q.time ||
                !Near(now.m_fNewPrice, q.last))
                return false;
        }
        return true;
    }

    // The log written since `from`: one well-formed line each, no size or decompression error,
    // no failure line, and never the host's password.
    void ExpectSaneLog(size_t from)
    {
        const std::string text = LogSince(from);
        static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} L[1-4] \S+ \S+:\d+ .*)");
        std::istringstream in(text);
        std::string l;
        int n = 0;
        while (std::getline(in, l)) {
            ++n;
            EXPECT_TRUE(std::regex_match(l, line)) << l;
            EXPECT_EQ(l.find(" L4 "), std::string::npos) << l;
            EXPECT_EQ(l.find(" L3 "), std::string::npos) << l;
        }
        EXPECT_GT(n, 0);
        EXPECT_EQ(text.find("host-secret"), std::string::npos);
        EXPECT_EQ(text.find("host-user"), std::string::npos);
    }
    std::string LogSince(size_t from) const
    {
        const std::string text = LogText();
        return text.substr(std::min(from, text.size()));
    }

    uint8_t InitType() const { return GetParam().brief ? quotesim::kMarketBriefXMLInitAsk : quotesim::kMarketXMLInitAsk; }
    const char* InitDocName() const { return GetParam().brief ? "MarketBriefInitXML" : "MarketInitXML"; }
    std::string MarketFile(const TExpectedMarket& m, const std::string& name) const
    {
        return PathIn(std::string("SysData/") + m.shortName + "/" + name);
    }

    // The first run on a fresh root: connected, both markets built from the server and installed.
    void BringUpFromServer(QuoteSimHarness& server)
    {
        StartLibrary();
        ConnectTo(server);
        ASSERT_TRUE(WaitConnected()) << "the main channel never adopted the session";
        ASSERT_TRUE(PumpUntilReceived(server, InitType(), Markets().size()))
            << "no market-initialisation request reached the server";
        ASSERT_TRUE(InstallUntilNotices(Markets().size())) << "the built markets were never installed";
    }

    std::unique_ptr<FakeRequester> m_pHost = std::make_unique<FakeRequester>();
    CDataAlterAsk_Market* m_pNotice = nullptr;
    CQuoteConnectAsk* m_pConnect = nullptr;
    CQuoteConnectStatusAsk* m_pStatus = nullptr;
    std::vector<Ref<CAsk>> m_Asks;
    std::atomic<int> m_nStatus{-1};
    std::atomic<int> m_nOtherNotices{0};  // notices with a change word other than 0 (installed)
    bool m_bRunning = false;
};

const std::vector<CStockBase> kQuoted = {{0, "600000"}, {0, "600519"}, {0, "000001"}, {1, "000001"}};

// ---------------------------------------------------------------------------------------------
TEST_P(QuoteDataEndToEnd, MarketsAreBuiltFromTheServerAndInstalledWithOneNoticeEach)
{
    QuoteSimHarness server(ServerOptions());
    StartLibrary();
    EXPECT_EQ(CMarket::GetMainMarketID(), (std::vector<char>{0, 1}));
    for (const TExpectedMarket& m : Markets())  // a fresh root holds no market
        EXPECT_EQ(CMarket(m.id).GetMarketStockCount(), 0);

    ConnectTo(server);
    ASSERT_TRUE(WaitConnected()) << "the main channel never adopted the session";
    EXPECT_EQ(m_pConnect->GetCurConnectServerSite().GetServerSiteName(), CString("e2e-sim"));
    // The login, then on adoption the vendor list and the status of the channel's markets; the
    // status reply differs from the empty local markets, so each market is asked for in the form
    // the host chose.
    ASSERT_TRUE(PumpUntilReceived(server, InitType(), Markets().size()))
        << "no market-initialisation request reached the server";
    EXPECT_EQ(server->ReceivedCount(quotesim::kLoginAsk), 1u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kInfoVendorAsk), 1u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketStatusAsk), 1u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketInitAsk), 0u);
    EXPECT_EQ(server->ReceivedCount(GetParam().brief ? quotesim::kMarketXMLInitAsk : quotesim::kMarketBriefXMLInitAsk),
              0u);
    std::vector<int> asked;
    for (const quotesim::Bytes& p : server->ReceivedPackets())
        if (p.size() == 4 && p[0] == InitType())
            asked.push_back(p[3]);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<int>{0, 1}));

    // The pool builds each market from its reply; the 200 ms timer installs one per tick, each
    // with one notice, and nothing more follows.
    ASSERT_TRUE(InstallUntilNotices(Markets().size())) << "the built markets were never installed";
    AdvanceAndPump(2000);
    std::vector<char> notices = Notices();
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<char>{0, 1}));
    ExpectMarketsAsDefined(true);
    EXPECT_TRUE(Near(CStock(0, "600000").GetPrevClose(), 6.61f));
    EXPECT_EQ(server->ReceivedCount(InitType()), Markets().size());

    // The received document is kept as it came, and the market was saved to its local files.
    for (const TExpectedMarket& m : Markets()) {
        SCOPED_TRACE(m.shortName);
        const std::string doc = GetParam().brief ? e2e::BriefInitXml(m) : e2e::FullInitXml(m);
        EXPECT_EQ(ReadWhole(MarketFile(m, std::string(InitDocName()) + ".lx")), Gbk(doc));
        for (const char* name : {"MARKETData.Dt", "STOCKDATA.Dt"})
            EXPECT_FALSE(ReadWhole(MarketFile(m, name)).empty()) << name;
    }
    EXPECT_FALSE(ReadWhole(PathIn("SysData/SH/MARKETStockTradeTime.Dt")).empty());  // 600519's schedule

    StopLibrary();
    EXPECT_EQ(CMarket(0).GetMarketStockCount(), 0);  // the table is empty after FreeQuoteData
    EXPECT_FALSE(CStock(0, "600000").IsAvailable());
    EXPECT_EQ(QuoteLogHandle(), nullptr);
    const std::string log = LogText();
    ExpectSaneLog(0);
    for (const std::string& expected :
         {std::string("(0) Connect"), "Connect(e2e-sim-127.0.0.1:" + std::to_string(server.Port()) + ")",
          std::string("(0) Send req type = [33-MarketStatusAsk]"),
          std::string("(0) market=0 Date=20240102-0, CheckSum=305419896-0 Initial=1"),
          std::string("(1) market=1 Date=20240102-0, CheckSum=305419896-0 Initial=1"),
          std::string(GetParam().brief ? "Send req type = [39-MarketBriefXMLInitAsk]"
                                       : "Send req type = [37-MarketXMLInitAsk]"),
          std::string(GetParam().brief ? "CMarketImpl::BuildMarketFromBriefInitFile: Market(0) time: "
                                       : "CMarketImpl::BuildMarketFromInitFile: Market(0) time: "),
          std::string(GetParam().brief ? "CMarketImpl::BuildMarketFromBriefInitFile: Market(1) time: "
                                       : "CMarketImpl::BuildMarketFromInitFile: Market(1) time: ")})
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
}

TEST_P(QuoteDataEndToEnd, RealTimeBlocksReachCStockNowEx)
{
    QuoteSimHarness server(ServerOptions());
    SetQuotes(server);
    BringUpFromServer(server);
    if (HasFatalFailure())
        return;

    // One request over both markets; the server answers with a block for every security it
    // holds a quote of (not the SZ index), then pushes changed blocks to the same slot.
    std::vector<CStockBase> keys = kQuoted;
    keys.push_back({1, "399001"});
    CStockNowAsk* ask = CommitStockNow(keys);
    ASSERT_TRUE(PumpUntilReceived(server, quotesim::kReportPlusAsk, 1));
    ASSERT_TRUE(PumpUntil([&] { return QuotesArrived(server, kQuoted); })) << "the real-time reply was not stored";
    ExpectQuotesAsServerHolds(server, kQuoted);
    // The report manager's first answer names every security it subscribed (none was answered
    // before), also the one without a block.
    EXPECT_EQ(ask->GetRetStockList().size(), keys.size());

    // The request's packet as the server got it: the report manager's group request, every key in
    // key order, serial 0 (no quote yet).
    std::vector<CStockBase> sent = keys;
    std::sort(sent.begin(), sent.end());
    quotesim::Bytes request;
    for (const quotesim::Bytes& p : server->ReceivedPackets())
        if (!p.empty() && p[0] == quotesim::kReportPlusAsk)
            request = p;
    ASSERT_EQ(request.size(), CStockNowAsk::kHeadSize + CStockNowAsk::kItemSize * keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint8_t* item = request.data() + CStockNowAsk::kHeadSize + CStockNowAsk::kItemSize * i;
        EXPECT_EQ(item[0] | item[1] << 8, 0);
        EXPECT_EQ(CStockBase(static_cast<char>(item[3]), reinterpret_cast<const char*>(item + 4)), sent[i]);
    }

    // The block's previous close (6.60) replaced the document's (6.61) in the static record.
    EXPECT_TRUE(Near(CStock(0, "600000").GetPrevClose(), 6.60f));

    // A block pushed without a slot (index 0) answers no request, so it stores nothing.
    quotesim::StockQuote stray;
    stray.market = 1;
    stray.code = "399001";
    stray.type = 0x100;
    stray.prevClose = 9524.69f;
    stray.open = stray.high = stray.low = stray.last = 9600.0f;
    stray.volume = 5000.0f;
    stray.amount = 4.8e7f;
    stray.time = 100600;
    ASSERT_EQ(server->Push(quotesim::BuildStockNowReply(quotesim::kReportPlusAsk, 0, {{4, stray}})), 1u);

    // Pushes to the slot: every round moves the quotes one step; the records follow.
    for (int round = 0; round < 3; ++round) {
        ASSERT_GT(server->PushRealTimeNow(), 0u);
        ASSERT_TRUE(PumpUntil([&] { return QuotesArrived(server, kQuoted); })) << "push round " << round;
    }
    ExpectQuotesAsServerHolds(server, kQuoted);
    // The SZ index had no block of its slot (the stray one came before the rounds): its record
    // holds only the previous close of its static record.
    CStockNowEx none;
    ASSERT_TRUE(ReadNow(1, "399001", none));
    EXPECT_EQ(none.m_fNewPrice, 0.0f);
    EXPECT_EQ(none.m_dwTime, 0u);
    EXPECT_TRUE(Near(none.m_fPreClose, 9524.69f));
    StopLibrary();
    ExpectSaneLog(0);
    EXPECT_NE(LogText().find("(0) Send req type = [62-ReportPlusAsk]"), std::string::npos);
    EXPECT_NE(LogText().find("StockCount=5"), std::string::npos);
}

TEST_P(QuoteDataEndToEnd, ARestartLoadsTheMarketsFromLocalFilesWithoutAskingTheServer)
{
    {
        QuoteSimHarness first(ServerOptions());
        SetQuotes(first);
        BringUpFromServer(first);
        if (HasFatalFailure())
            return;
        CommitStockNow({{0, "600000"}});
        ASSERT_TRUE(PumpUntil([&] { return QuotesArrived(first, {{0, "600000"}}); }));
        StopLibrary();  // saves every installed market
    }
    const size_t logMark = LogText().size();

    Restart();
    QuoteSimHarness server(ServerOptions());
    SetQuotes(server);
    StartLibrary();
    // Loaded from the local files at start-up, silently; the previous close that the real-time
    // block brought was saved with the market.
    ExpectMarketsAsDefined(false);
    EXPECT_TRUE(Near(CStock(0, "600000").GetPrevClose(), 6.60f));
    AdvanceAndPump(1000);
    EXPECT_TRUE(Notices().empty());

    // The server's status matches the local markets: they are marked current and no market is
    // asked for. The real-time request sent after the status reply proves nothing else was sent
    // before it.
    ConnectTo(server);
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(PumpUntil([] { return CMarket(0).IsInit() && CMarket(1).IsInit(); }))
        << "the status reply did not mark the local markets current";
    CommitStockNow(kQuoted);
    ASSERT_TRUE(PumpUntilReceived(server, quotesim::kReportPlusAsk, 1));
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketStatusAsk), 1u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketInitAsk), 0u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketXMLInitAsk), 0u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketBriefXMLInitAsk), 0u);

    // The silently installed markets take real-time blocks as well.
    ASSERT_TRUE(PumpUntil([&] { return QuotesArrived(server, kQuoted); }));
    ExpectQuotesAsServerHolds(server, kQuoted);
    AdvanceAndPump(1000);
    EXPECT_TRUE(Notices().empty());
    StopLibrary();

    ExpectSaneLog(logMark);
    const std::string log = LogSince(logMark);
    for (int id : {0, 1}) {
        for (const char* fn : {"CMarketImpl::LoadMarketFromLocalFile", "CMarketImpl::LoadMarketDataFromLocalFile"}) {
            const std::string expected = std::string(fn) + ": Market(" + std::to_string(id) + ") time: ";
            EXPECT_NE(log.find(expected), std::string::npos) << expected;
        }
    }
    EXPECT_EQ(log.find("BuildMarketFrom"), std::string::npos);
    EXPECT_NE(log.find("(0) market=0 Date=20240102-20240102, CheckSum=305419896-305419896 Initial=1"),
              std::string::npos);
}

// The same road with the framework on its own thread and the library started on a host thread
// that runs its message loop, as a terminal runs it: the host's commits are posted to the
// framework, the 200 ms install timer fires on the host thread, the answers come on the
// framework thread. The manual clock moves only while a step waits for a timer.
TEST_P(QuoteDataEndToEnd, AsAHostRunsItWithTheFrameworkOnItsOwnThread)
{
    QuoteSimHarness server(ServerOptions());
    SetQuotes(server);
    HostThread host;
    const ScopeExit stop{[&] {  // the library is stopped on its host thread, also after a failure
        if (m_bRunning)
            host.Run([this] { StopLibrary(); });
    }};

    host.Run([&] {
        StartLibrary(false);
        ConnectTo(server);
    });
    // The election runs on the framework's 50 ms timer once the login was answered.
    // (Should the login answer take longer than the connect attempt's 5000 ms of manual time,
    // the channel gives up and connects again 10000 ms later: slower, never wrong.)
    const std::chrono::milliseconds pause(5);
    ASSERT_TRUE(WaitUntil([this] { return m_nStatus == eQuoteConnected; },
                          [&] {
                              if (server->ReceivedCount(quotesim::kLoginAsk) > 0)
                                  ManualClock::Advance(kFrameworkTimerMs);
                          },
                          pause))
        << "the main channel never adopted the session";
    CMarketManager* markets = CQuoteDataManager::GetMarketManager();
    ASSERT_TRUE(WaitUntil([&] { return Notices().size() >= Markets().size(); },
                          [&] {
                              if (markets->GetQueuedMarketCount() > 0)
                                  ManualClock::Advance(kMarketTimerMs);
                          },
                          pause))
        << "the built markets were never installed";
    ExpectMarketsAsDefined(true);

    host.Run([this] { CommitStockNow(kQuoted); });
    ASSERT_TRUE(WaitUntil([&] { return QuotesArrived(server, kQuoted); }, [] {}));
    ASSERT_GT(server->PushRealTimeNow(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return QuotesArrived(server, kQuoted); }, [] {}));
    ExpectQuotesAsServerHolds(server, kQuoted);

    host.Run([this] { StopLibrary(); });
    std::vector<char> notices = Notices();
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<char>{0, 1}));
    EXPECT_EQ(server->ReceivedCount(InitType()), Markets().size());
    ExpectSaneLog(0);
}

INSTANTIATE_TEST_SUITE_P(Forms, QuoteDataEndToEnd,
                         ::testing::Values(TParam{"Full", false, false}, TParam{"BriefCompressed", true, true}),
                         [](const ::testing::TestParamInfo<TParam>& info) { return std::string(info.param.name); });

}  // namespace
