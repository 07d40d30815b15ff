// The main quote channel over real TCP against loopback quote servers: the host commits connect,
// status and control requests; the framework runs on this thread (manual mode) and its 50 ms timer
// follows the manual clock. Only the I/O is real; waiting for it is bounded in real time for a
// failing test only.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "E2eKit.h"
#include "QuoteChannel.h"
#include "QuoteConnectAsk.h"
#include "QuotePacket.h"
#include "StockNowAsk.h"
#include "support/FakeRequester.h"
#include "session/ClientSession.h"
#include "support/QuoteSimHarness.h"
#include "support/Ref.h"
#include "support/TempDir.h"
#include "util/util.h"

namespace {

using e2e::kWait;
using e2e::Login;
using e2e::PumpUntil;

class QuoteChannelOverTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        CAskDispatcher::ResetForTest();
        CAskDispatcher::StartManual();
        logPath = logDir / "quote.log";
        log = Util_OpenLOG(logPath.c_str(), 0);
        ASSERT_NE(log, nullptr);
        channel.reset(new CQuoteMainChannel(log, {1}));
        channel->SetSaveQuoteData([this](void* packet, int length, void*) {
            if (length > 0) savedTypes.push_back(*static_cast<uint8_t*>(packet));
        });
        channel->SetLocalMarketState([](char) { return CQuoteChannel::TLocalMarketState{}; });
        CAskDispatcher::Instance()->AddChannel(channel.get());
        host.onReply = [this](CAsk* ask) {
            if (ask == status.get()) statuses.push_back(status->GetConnectStatus());
            if (ask == connect.get()) connectSites.push_back(connect->GetCurConnectServerSite().GetServerSiteName().GetString());
        };
    }
    void TearDown() override {
        for (CAsk* ask : {static_cast<CAsk*>(connect.get()), static_cast<CAsk*>(status.get())})
            if (ask != nullptr) host.CancelAsk(ask);
        connect.reset();
        status.reset();
        CAskDispatcher::ResetForTest();
        channel.reset();
        PumpMessages();
        // The last channel took the handle back from the session library before the host closes it.
        EXPECT_EQ(veksession::GetLogHandle(), nullptr);
        Util_CloseLOG(log);
        ResetQuoteLoginWord();
    }
    std::string LogText() const {
        return ReadWhole(logPath);
    }

    // One period of the framework's timer at a time, until `done`; the number of periods or -1.
    static int TickUntil(const std::function<bool()>& done, int maxTicks = 2000) {
        for (int i = 1; i <= maxTicks; ++i) {
            AdvanceAndPump(kFrameworkTimerMs);
            if (done()) return i;
        }
        return -1;
    }

    void Connect(const std::vector<std::pair<const char*, std::pair<QuoteSimHarness*, int>>>& sites) {
        status.reset(new CQuoteConnectStatusAsk());
        ASSERT_TRUE(host.CommitAsk(status.get()));
        connect.reset(new CQuoteConnectAsk());
        std::vector<CServerSite> list;
        for (const auto& [name, server] : sites) {
            CServerSite site;
            site.SetServerSite(name, "127.0.0.1", server.first->Port(), 0, 0, 0, server.second);
            list.push_back(site);
        }
        connect->SetServerSite(list);
        connect->SetServerSiteUser("host-user", "host-secret");
        ASSERT_TRUE(host.CommitAsk(connect.get()));
    }
    int CountInState(int state) { return e2e::CountInState(channel->GetSessionGroup(), state); }
    std::string CurrentName() {
        return channel->GetSessionGroup().GetCurrentSite().GetServerSiteName().GetString();
    }
    bool Adopted() { return channel->GetSessionGroup().GetCurrentSession() != nullptr; }

    ScopedManualClock clock{0x20000};
    TempDir logDir{"qd-e2e"};
    std::string logPath;
    void* log = nullptr;
    Ref<CQuoteMainChannel> channel;
    FakeRequester host;
    Ref<CQuoteConnectAsk> connect;
    Ref<CQuoteConnectStatusAsk> status;
    std::vector<int> statuses;
    std::vector<std::string> connectSites;
    std::vector<uint8_t> savedTypes;
};

TEST_F(QuoteChannelOverTcpTest, ThreeServersOfDifferentPriorityAndDelayTheRightOneIsElected) {
    QuoteSimHarness low(Login(0));
    QuoteSimHarness mid(Login(0));
    QuoteSimHarness slowTop(Login(0, 10, 60000));
    Connect({{"low", {&low, 1}}, {"mid", {&mid, 2}}, {"top", {&slowTop, 3}}});
    EXPECT_EQ(channel->GetConnectStatus(), eQuoteConnecting);
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    EXPECT_EQ(CountInState(CQuoteSessionEx::eLoginNone), 1);

    EXPECT_EQ(TickUntil([&] { return Adopted(); }), 11);  // the first tick past 500 ms
    EXPECT_EQ(CurrentName(), "mid");
    EXPECT_EQ(channel->GetConnectStatus(), eQuoteConnected);
    PumpMessages();
    ASSERT_FALSE(connectSites.empty());
    EXPECT_EQ(connectSites.back(), "mid");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), eQuoteConnected);

    // The adoption reached the wire of the elected server only: the information-vendor request
    // and the market-status request follow the login.
    ASSERT_TRUE(mid->WaitForReceived(0x21, 1, kWait));
    EXPECT_EQ(mid->ReceivedCount(0x71), 1u);
    EXPECT_EQ(mid->ReceivedPackets()[0], BuildLoginAsk("Tovel"));
    EXPECT_TRUE(low->WaitForConnections(0, kWait));
    EXPECT_TRUE(slowTop->WaitForConnections(0, kWait));
    EXPECT_EQ(low->ReceivedCount(0x71), 0u);
    // The status reply came back through the routing.
    EXPECT_TRUE(PumpUntil([&] { return !savedTypes.empty(); }));
    EXPECT_EQ(savedTypes.front(), 0x21);
}

TEST_F(QuoteChannelOverTcpTest, ASilentServerIsDroppedAndTheChannelReconnects) {
    QuoteSimHarness first(Login(0));
    QuoteSimHarness second(Login(0));
    Connect({{"first", {&first, 2}}, {"second", {&second, 1}}});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    ASSERT_EQ(TickUntil([&] { return Adopted(); }), 1);
    ASSERT_EQ(CurrentName(), "first");
    ASSERT_TRUE(PumpUntil([&] { return !savedTypes.empty(); }));  // the status reply: the last byte in

    first->SetSilent(true);
    const DWORD silentFrom = GetTickCount();
    ASSERT_EQ(TickUntil([&] { return channel->GetConnectStatus() != eQuoteConnected; }, 500), -1);
    EXPECT_TRUE(first->WaitForReceived(0x03, 1, kWait));  // a keep-alive went out, unanswered
    ASSERT_GT(TickUntil([&] { return channel->GetConnectStatus() == eQuoteConnectLost; }), 0);
    const DWORD silentFor = GetTickCount() - silentFrom;
    EXPECT_GT(silentFor, 60000u);
    EXPECT_LE(silentFor, 60050u);
    PumpMessages();
    EXPECT_EQ(connectSites.back(), "");  // the connect request heard of the loss
    EXPECT_EQ(statuses.back(), eQuoteConnectLost);
    EXPECT_TRUE(first->WaitForConnections(0, kWait));

    // The attempt that began long ago lets the next tick reconnect; the silent server never
    // answers the login, the other one is elected.
    EXPECT_EQ(TickUntil([&] { return channel->GetConnectStatus() == eQuoteConnecting; }), 1);
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 1; }));
    EXPECT_EQ(TickUntil([&] { return Adopted(); }), 11);
    EXPECT_EQ(CurrentName(), "second");
    PumpMessages();
    EXPECT_EQ(connectSites, (std::vector<std::string>{"first", "", "second"}));
}

TEST_F(QuoteChannelOverTcpTest, ARefusedLoginNeverWins) {
    QuoteSimHarness refusing(Login(1));
    QuoteSimHarness accepting(Login(0));
    Connect({{"refusing", {&refusing, 9}}, {"accepting", {&accepting, 1}}});
    ASSERT_TRUE(PumpUntil([&] {
        return CountInState(CQuoteSessionEx::eLoginFailed) == 1 && CountInState(CQuoteSessionEx::eLoginOk) == 1;
    }));
    EXPECT_EQ(TickUntil([&] { return Adopted(); }), 11);
    EXPECT_EQ(CurrentName(), "accepting");
    EXPECT_TRUE(refusing->WaitForConnections(0, kWait));
}

TEST_F(QuoteChannelOverTcpTest, OnlyRefusingServersFailAfter5000MsAndAreRetried) {
    QuoteSimHarness a(Login(1));
    QuoteSimHarness b(Login(3));
    Connect({{"a", {&a, 1}}, {"b", {&b, 2}}});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginFailed) == 2; }));
    EXPECT_EQ(TickUntil([&] { return channel->GetConnectStatus() != eQuoteConnecting; }), 101);
    EXPECT_EQ(channel->GetConnectStatus(), eQuoteConnectFailed);
    PumpMessages();
    EXPECT_EQ(statuses.back(), eQuoteConnectFailed);
    EXPECT_TRUE(connectSites.empty());  // never connected: the connect request is not answered
    EXPECT_EQ(TickUntil([&] { return channel->GetConnectStatus() == eQuoteConnecting; }), 100);
    EXPECT_TRUE(PumpUntil([&] { return a->ReceivedCount(0x01) == 2 && b->ReceivedCount(0x01) == 2; }));
}

TEST_F(QuoteChannelOverTcpTest, ForceDisconnectAndItsCancel) {
    QuoteSimHarness server(Login(0));
    Connect({{"only", {&server, 1}}});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 1; }));
    ASSERT_EQ(TickUntil([&] { return Adopted(); }), 1);

    auto force = MakeRef<CQuoteForceDisConnectAsk>();
    ASSERT_TRUE(host.CommitAsk(force.get()));
    EXPECT_EQ(channel->GetConnectStatus(), eQuoteConnectLost);
    EXPECT_TRUE(server->WaitForConnections(0, kWait));
    EXPECT_EQ(TickUntil([&] { return channel->GetConnectStatus() != eQuoteConnectLost; }, 1400), -1);  // 70 s
    EXPECT_EQ(server->ReceivedCount(0x01), 1u);

    auto cancel = MakeRef<CQuoteCancelForceDisConnectAsk>();
    ASSERT_TRUE(host.CommitAsk(cancel.get()));
    EXPECT_EQ(channel->GetConnectStatus(), eQuoteConnecting);  // at once
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 1; }));
    EXPECT_EQ(TickUntil([&] { return Adopted(); }), 1);
    EXPECT_EQ(server->ConnectionCount(), 1u);
}

// The session library writes its lines to the channel's log; neither the login word nor the host's
// user name and password reach it, while the login word reaches the server.
TEST_F(QuoteChannelOverTcpTest, SessionLinesReachTheLogAndNoSecretDoes) {
    ASSERT_TRUE(SetQuoteLoginWord("Wd4Login"));
    QuoteSimHarness server(Login(0));
    QuoteSimHarness refusing(Login(1));
    Connect({{"only", {&server, 2}}, {"other", {&refusing, 1}}});
    EXPECT_EQ(veksession::GetLogHandle(), log);
    ASSERT_TRUE(PumpUntil([&] {
        return CountInState(CQuoteSessionEx::eLoginOk) == 1 && CountInState(CQuoteSessionEx::eLoginFailed) == 1;
    }));
    ASSERT_EQ(TickUntil([&] { return Adopted(); }), 11);  // the refused login keeps the walk open
    ASSERT_TRUE(server->WaitForReceived(0x21, 1, kWait));
    EXPECT_EQ(server->ReceivedPackets()[0], BuildLoginAsk("Wd4Login"));
    EXPECT_EQ(refusing->ReceivedPackets()[0], BuildLoginAsk("Wd4Login"));
    ASSERT_TRUE(PumpUntil([&] { return !savedTypes.empty(); }));

    const std::string port = std::to_string(server.Port());
    const std::string text = LogText();
    EXPECT_NE(text.find("connected to 127.0.0.1:" + port), std::string::npos) << text;  // the session library
    EXPECT_NE(text.find("Connect(only-127.0.0.1:" + port + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("Recv type [MarketStatusAsk]"), std::string::npos) << text;
    for (const char* secret : {"Wd4Login", "host-user", "host-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace

namespace {

// The elected server goes away while list requests wait in their slots: the channel loses the
// session, elects the other server and sends them again there, and each is answered again.
TEST_F(QuoteChannelOverTcpTest, SlottedListRequestsAreAnsweredAgainAfterTheElectedServerIsKilled) {
    QuoteSimHarness first(Login(0));
    QuoteSimHarness second(Login(0));
    Connect({{"first", {&first, 2}}, {"second", {&second, 1}}});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    ASSERT_EQ(TickUntil([&] { return Adopted(); }), 1);
    ASSERT_EQ(CurrentName(), "first");

    auto* realTime = new CStockNowAsk();
    realTime->SetStockList({CStockBase(1, "000001"), CStockBase(1, "000002")});
    auto* snapshot = new CStaticStockNowAsk();
    snapshot->SetStockList({CStockBase(1, "000003")});
    std::vector<CAsk*> answered;
    host.onReply = [&](CAsk* ask) { answered.push_back(ask); };
    ASSERT_TRUE(host.CommitAsk(realTime));
    ASSERT_TRUE(host.CommitAsk(snapshot));
    auto countOf = [&](CAsk* ask) { return std::count(answered.begin(), answered.end(), ask); };
    ASSERT_TRUE(PumpUntil([&] { return countOf(realTime) == 1 && countOf(snapshot) == 1; }));
    EXPECT_EQ(first->ReceivedCount(quotesim::kReportPlusAsk), 1u);
    EXPECT_EQ(first->ReceivedCount(quotesim::kStaticReportPlusAsk), 1u);
    const short realTimeSlot = realTime->GetAskIndexMain();
    const short snapshotSlot = snapshot->GetAskIndexMain();

    first->Stop();  // killed: its connections close, nobody listens on its port any more
    ASSERT_GT(TickUntil([&] { return channel->GetConnectStatus() == eQuoteConnectLost; }), 0);
    ASSERT_GT(TickUntil([&] { return channel->GetConnectStatus() == eQuoteConnecting; }), 0);
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 1; }));
    ASSERT_GT(TickUntil([&] { return Adopted(); }), 0);
    EXPECT_EQ(CurrentName(), "second");

    // Both go out again on the new session (the real-time one at once, the other paced) and are
    // answered again; nothing reaches the killed server.
    EXPECT_TRUE(PumpUntil([&] {
        if (!channel->GetPacingIndexes().empty()) AdvanceAndPump(kFrameworkTimerMs);  // one paced per tick
        return countOf(realTime) == 2 && countOf(snapshot) == 2;
    }));
    EXPECT_EQ(second->ReceivedCount(quotesim::kReportPlusAsk), 1u);
    EXPECT_EQ(second->ReceivedCount(quotesim::kStaticReportPlusAsk), 1u);
    EXPECT_EQ(realTime->GetAskIndexMain(), realTimeSlot);  // they kept their slots
    EXPECT_EQ(snapshot->GetAskIndexMain(), snapshotSlot);
    host.onReply = nullptr;
    for (CAsk* ask : {static_cast<CAsk*>(realTime), static_cast<CAsk*>(snapshot)}) {
        host.CancelAsk(ask);
        ask->Release();
    }
}

}  // namespace
