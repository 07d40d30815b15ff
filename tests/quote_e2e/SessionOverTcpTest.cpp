// The session layer alone over real TCP against loopback quote servers: real sessions, a recording
// channel stand-in, the manual clock for every wait of the election and of keeping the session.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "E2eKit.h"
#include "session_ex/SessionExKit.h"

using namespace sessionex;
using e2e::kWait;
using e2e::Login;
using e2e::PumpUntil;

namespace {

// A real session that counts the packets it was handed and the keep-alives it sent.
class CountingSession : public CQuoteSessionEx {
public:
    void OnSessionReceive(void* data, int length) override {
        ++received;
        CQuoteSessionEx::OnSessionReceive(data, length);  // may destroy this session: last
    }
    bool SendData(const void* data, int length) override {
        if (length == 3 && static_cast<const uint8_t*>(data)[0] == 0x03) ++keepAlivesSent;
        return CQuoteSessionEx::SendData(data, length);
    }
    int received = 0;
    int keepAlivesSent = 0;
};

class QuoteSessionOverTcpTest : public ::testing::Test {
protected:
    QuoteSessionOverTcpTest() : m_clock(0x10000), group(&owner) {}
    ~QuoteSessionOverTcpTest() override {
        group.Close();
        PumpMessages();
    }

    // One tick of the channel's timer, as the channel does it.
    void Tick() {
        ManualClock::Advance(50);
        PumpMessages();
        if (group.GetCurrentSession() != nullptr) {
            if (group.IsCurrentSessionAlive())
                group.SendKeepAliveIfIdle();
            else
                group.Close();
        } else {
            group.ElectOrReconnect();
        }
    }
    // Ticks until `done` holds (at most `maxTicks`); the number of ticks, or -1.
    int TickUntil(const std::function<bool()>& done, int maxTicks = 2000) {
        for (int i = 1; i <= maxTicks; ++i) {
            Tick();
            if (done()) return i;
        }
        return -1;
    }

    static CServerSite SiteOf(const char* name, QuoteSimHarness& server, int priority) {
        return Site(name, priority, server.Port());
    }
    void ConnectTo(const std::vector<CServerSite>& sites) {
        CConnectAskBase ask;
        ask.SetServerSite(sites);
        ask.SetServerSiteUser("host-user", "host-secret");
        group.Connect(ask);
    }
    int CountInState(int state) const { return e2e::CountInState(group, state); }
    std::string CurrentName() const {
        const CQuoteSessionEx* s = group.GetCurrentSession();
        return s ? s->GetServerSite().GetServerSiteName().GetString() : std::string();
    }

    ScopedManualClock m_clock;
    RecordingOwner owner;
    CQuoteSessionGroup group;
};

TEST_F(QuoteSessionOverTcpTest, ThreeServersOfDifferentPriorityAndDelay) {
    QuoteSimHarness low(Login(0));
    QuoteSimHarness mid(Login(0));
    QuoteSimHarness slowTop(Login(0, 10, 60000));  // answers long after the election
    ConnectTo({SiteOf("low", low, 1), SiteOf("mid", mid, 2), SiteOf("top", slowTop, 3)});
    ASSERT_EQ(group.GetCandidates().size(), 3u);

    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    ASSERT_TRUE(slowTop->WaitForReceived(0x01, 1, kWait));
    EXPECT_EQ(CountInState(CQuoteSessionEx::eLoginNone), 1);  // the top site has not answered

    // The walk stays incomplete, so the best logged-in site is taken at the first tick past 500 ms.
    const int ticks = TickUntil([&] { return group.GetCurrentSession() != nullptr; });
    EXPECT_EQ(ticks, 11);
    EXPECT_EQ(CurrentName(), "mid");
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnected);

    // The losers' connections are closed; the winner's stays.
    EXPECT_TRUE(low->WaitForConnections(0, kWait));
    EXPECT_TRUE(slowTop->WaitForConnections(0, kWait));
    EXPECT_EQ(mid->ConnectionCount(), 1u);

    // Every server got the login word, never the host's user name or password.
    for (QuoteSimHarness* s : {&low, &mid, &slowTop}) {
        const std::vector<quotesim::Bytes> got = (*s)->ReceivedPackets();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], BuildLoginAsk("Tovel"));
    }
}

TEST_F(QuoteSessionOverTcpTest, AllAnsweringInTimeTheHighestPriorityWinsAtTheFirstTick) {
    QuoteSimHarness a(Login(0, 1));
    QuoteSimHarness b(Login(0, 90));
    QuoteSimHarness c(Login(0, 1));
    ConnectTo({SiteOf("a", a, 1), SiteOf("b", b, 3), SiteOf("c", c, 2)});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 3; }));
    EXPECT_EQ(TickUntil([&] { return group.GetCurrentSession() != nullptr; }), 1);
    EXPECT_EQ(CurrentName(), "b");
    EXPECT_EQ(group.GetCurrentSession()->GetOnLine(), 90);
}

TEST_F(QuoteSessionOverTcpTest, ARefusedLoginNeverWins) {
    QuoteSimHarness refusing(Login(1));
    QuoteSimHarness accepting(Login(0));
    ConnectTo({SiteOf("refusing", refusing, 9), SiteOf("accepting", accepting, 1)});
    ASSERT_TRUE(PumpUntil([&] {
        return CountInState(CQuoteSessionEx::eLoginFailed) == 1 && CountInState(CQuoteSessionEx::eLoginOk) == 1;
    }));
    EXPECT_EQ(TickUntil([&] { return group.GetCurrentSession() != nullptr; }), 11);
    EXPECT_EQ(CurrentName(), "accepting");
}

TEST_F(QuoteSessionOverTcpTest, EverySiteRefusingGivesUpAfter5000MsAndRetriesAfter10000Ms) {
    QuoteSimHarness a(Login(1));
    QuoteSimHarness b(Login(2));
    ConnectTo({SiteOf("a", a, 1), SiteOf("b", b, 1)});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginFailed) == 2; }));
    EXPECT_EQ(TickUntil([&] { return group.GetConnectStatus() != eQuoteConnecting; }), 101);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
    EXPECT_EQ(group.GetCurrentSession(), nullptr);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "failed"}));
    EXPECT_TRUE(a->WaitForConnections(0, kWait));
    // 10000 ms after the attempt began (tick 200 + 1), a new one starts.
    EXPECT_EQ(TickUntil([&] { return group.GetConnectStatus() == eQuoteConnecting; }), 100);
    EXPECT_TRUE(PumpUntil([&] { return a->ReceivedCount(0x01) == 2 && b->ReceivedCount(0x01) == 2; }));
}

TEST_F(QuoteSessionOverTcpTest, ASilentServerIsDroppedAndTheChannelReconnects) {
    group.SetSessionFactory([] { return new CountingSession(); });
    QuoteSimHarness first(Login(0));
    QuoteSimHarness second(Login(0));
    ConnectTo({SiteOf("first", first, 2), SiteOf("second", second, 1)});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    ASSERT_EQ(TickUntil([&] { return group.GetCurrentSession() != nullptr; }), 1);
    ASSERT_EQ(CurrentName(), "first");

    // Keep-alives are answered while the server talks.
    ASSERT_EQ(TickUntil([&] { return false; }, 401), -1);  // 20050 ms
    const Bytes echo = {0x03, 0, 0};
    ASSERT_TRUE(PumpUntil([&] {  // every keep-alive sent so far has come back
        const auto* s = static_cast<const CountingSession*>(group.GetCurrentSession());
        return s->keepAlivesSent > 0 && std::count(owner.packets.begin(), owner.packets.end(), echo) == s->keepAlivesSent;
    }));
    EXPECT_TRUE(group.IsCurrentSessionAlive());

    // Silent from now: the next keep-alive goes unanswered, then the session is dropped once
    // nothing was received for more than 60000 ms.
    first->SetSilent(true);
    const DWORD lastReceived = GetTickCount() - group.GetCurrentSession()->GetReceiveIdleTime();
    ASSERT_EQ(TickUntil([&] { return false; }, 402), -1);  // past the next keep-alive
    ASSERT_TRUE(first->WaitForReceived(0x03, 2, kWait));
    EXPECT_TRUE(group.IsCurrentSessionAlive());
    ASSERT_GT(TickUntil([&] { return group.GetConnectStatus() == eQuoteConnectLost; }), 0);
    EXPECT_GT(DWORD(GetTickCount() - lastReceived), 60000u);
    EXPECT_LE(DWORD(GetTickCount() - lastReceived), 60050u);
    EXPECT_EQ(owner.events.back(), "lost");
    EXPECT_TRUE(first->WaitForConnections(0, kWait));

    // The next tick reconnects to both; the silent server never answers, the other is elected.
    EXPECT_EQ(TickUntil([&] { return group.GetConnectStatus() == eQuoteConnecting; }), 1);
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 1; }));
    EXPECT_EQ(TickUntil([&] { return group.GetCurrentSession() != nullptr; }), 11);
    EXPECT_EQ(CurrentName(), "second");
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "adopted", "lost", "started", "adopted"}));
}

TEST_F(QuoteSessionOverTcpTest, OnlyTheCurrentSessionsPacketsReachTheChannel) {
    group.SetSessionFactory([] { return new CountingSession(); });
    QuoteSimHarness a(Login(0));
    QuoteSimHarness b(Login(0));
    ConnectTo({SiteOf("a", a, 2), SiteOf("b", b, 1)});
    ASSERT_TRUE(PumpUntil([&] { return CountInState(CQuoteSessionEx::eLoginOk) == 2; }));
    const quotesim::Bytes early = {0x22, 0, 0, 1};
    ASSERT_EQ(a->Push(early), 1u);
    ASSERT_EQ(b->Push(early), 1u);
    ASSERT_TRUE(PumpUntil([&] {
        for (CQuoteSessionEx* s : group.GetCandidates())
            if (static_cast<CountingSession*>(s)->received != 2) return false;
        return true;
    }));
    EXPECT_TRUE(owner.packets.empty());  // neither the login replies nor the candidates' pushes
    ASSERT_EQ(TickUntil([&] { return group.GetCurrentSession() != nullptr; }), 1);
    ASSERT_EQ(CurrentName(), "a");

    const quotesim::Bytes late = {0x22, 0, 0, 2};
    ASSERT_EQ(a->Push(late), 1u);
    ASSERT_TRUE(PumpUntil([&] { return !owner.packets.empty(); }));
    EXPECT_EQ(owner.packets, (std::vector<Bytes>{late}));

    const std::vector<uint8_t> vendor = BuildInfoVendorAsk();
    EXPECT_TRUE(group.Send(vendor.data(), int(vendor.size())));
    EXPECT_TRUE(a->WaitForReceived(0x71, 1, kWait));
    EXPECT_EQ(b->ReceivedCount(0x71), 0u);
}

}  // namespace
