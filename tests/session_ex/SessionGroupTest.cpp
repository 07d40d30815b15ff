// The sessions of one channel: connect over all sites with rotation, the election, adoption,
// keeping the session, closing, reconnecting and the control requests, on the manual clock.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessionExKit.h"

using namespace sessionex;

namespace {

// Drives a session group through connecting, electing, adopting, closing and reconnecting, with
// the transport events and timer ticks issued by the tests. ConnectTo makes the candidates, the
// fakes deliver connects and login replies, and ElectOrReconnect stands for the timer, so a wait
// that has run out shows only at the next call. A test therefore moves the clock, delivers what
// happened, then ticks. Results are read from the group, from the owner's recorded events and from
// shared, where the fakes count and register themselves. The group destroys sessions on its own,
// so a pointer from Live may be dead after an election or a close.
constexpr DWORD kTimerMs = 50;  // the framework's timer period

// ---------------------------------------------------------------------------------------------
// The election table
// ---------------------------------------------------------------------------------------------
struct SiteScript {
    const char* name;
    int priority;
    int connectAt;  // ms after the attempt began; -1: the transport never connects
    int roundTrip;  // ms from the login to its reply; -1: no reply
    uint8_t retCode = 0;
    int32_t onLine = 0;
    int32_t maxLine = 100;
    int closeAt = -1;  // the transport fails at this time
};

struct ElectionCase {
    const char* label;
    std::vector<SiteScript> sites;
    // "@first" is needed because Connect rotates the list at random: among equals the earlier
    // candidate stays, and which site that is depends on the rotation.
    const char* winner;  // "" none (the attempt gives up); "@first": the first of the sites in list order
    // Counted from the start of the attempt and a multiple of kTimerMs, since the group elects
    // only on ticks: a last login at 140 gives 150.
    DWORD at;            // the tick of the adoption (or of the give-up)
};

// An attempt waits for all sites to log in until more than 500 ms have passed, then takes the best
// that has. In the first row A answers at 100 and B at 140; the tick at 150 sees both, 40 ms
// apart, and 10/100 beats 50/100. Where a site never logs in, the tick at 500 still waits and the
// one at 550 adopts. Priority comes before speed and load. Giving up needs more than 5000 ms and
// yields to an election in the same tick, so a login at 5001 is adopted at 5050.
const ElectionCase kElectionCases[] = {
    {"equal priority, 100 vs 140 ms: within 50, the lower load wins",
     {{"A", 1, 0, 100, 0, 50, 100}, {"B", 1, 0, 140, 0, 10, 100}}, "B", 150},
    {"equal priority, 100 vs 160 ms: the faster wins, since 160 > 110",
     {{"A", 1, 0, 100, 0, 50, 100}, {"B", 1, 0, 160, 0, 10, 100}}, "A", 200},
    {"100 vs 105 ms with MaxLine 0 on one site: fewer users on line wins",
     {{"A", 1, 0, 100, 0, 30, 0}, {"B", 1, 0, 105, 0, 20, 100}}, "B", 150},
    {"100 vs 105 ms, MaxLine 0, equal users on line: the earlier candidate stays",
     {{"A", 1, 0, 100, 0, 20, 0}, {"B", 1, 0, 105, 0, 20, 100}}, "@first", 150},
    {"a higher priority logging in after 500 ms loses to an earlier lower one",
     {{"A", 1, 0, 100}, {"B", 5, 0, 700}}, "A", 550},
    {"the higher priority wins when both log in in time, however slow",
     {{"A", 1, 0, 10}, {"B", 2, 0, 300}}, "B", 300},
    {"a lower priority never wins, however fast and light",
     {{"A", 3, 0, 400, 0, 90, 100}, {"B", 2, 0, 5, 0, 0, 100}, {"C", 1, 0, 5, 0, 0, 100}}, "A", 400},
    {"all logged in within 500 ms: adopted at the first tick after the last login",
     {{"A", 1, 0, 30}, {"B", 1, 190, 30}, {"C", 1, 0, 60}}, "@first", 250},
    {"a refused login never wins and keeps the walk incomplete until 500 ms",
     {{"A", 9, 0, 50, 1}, {"B", 1, 0, 100}}, "B", 550},
    {"a transport that fails keeps the walk incomplete until 500 ms",
     {{"A", 9, 0, -1, 0, 0, 100, 80}, {"B", 1, 0, 100}}, "B", 550},
    {"past 500 ms the first site that logs in is adopted at once",
     {{"A", 1, 0, 1000, 0, 50, 100}, {"B", 1, 0, 1060, 0, 10, 100}}, "A", 1000},
    {"a site that logs in late, after the others refused, is adopted",
     {{"A", 1, 0, 50, 1}, {"B", 1, -1, -1}, {"C", 1, 0, 3000}}, "C", 3000},
    {"a site whose transport connects late still counts",
     {{"A", 1, 300, 100, 0, 10, 100}, {"B", 1, 0, 50, 0, 20, 100}}, "A", 400},
    {"nobody logs in: the attempt gives up after 5000 ms",
     {{"A", 1, 0, -1}, {"B", 1, 0, 100, 2}, {"C", 1, -1, -1}}, "", 5050},
    {"a login at exactly 5000 ms is still adopted", {{"A", 1, 0, 5000}}, "A", 5000},
    {"a login between 5000 ms and the next tick is still adopted", {{"A", 1, 0, 5001}}, "A", 5050},
    {"a login after the give-up tick comes too late", {{"A", 1, 0, 5051}}, "", 5050},
};

// Plays the table's rows one after another on one group and one clock, so the times in a row count
// from the start of its own attempt.
class QuoteElectionTest : public QuoteSessionGroupTest {
protected:
    // Runs the attempt with a timer tick every 50 ms until a session is adopted or the attempt ends.
    void Run(const ElectionCase& c, std::string& winner, DWORD& at) {
        std::vector<CServerSite> sites;
        for (const SiteScript& s : c.sites) sites.push_back(Site(s.name, s.priority));
        ConnectTo(sites);
        ASSERT_EQ(group.GetConnectStatus(), eQuoteConnecting);
        ASSERT_EQ(group.GetCandidates().size(), c.sites.size());
        const DWORD base = Now();
        for (DWORD t = 0; t <= 6000; ++t) {
            AdvanceTo(base + t);
            for (const SiteScript& s : c.sites) {
                // Looked up again every millisecond, since a pointer kept across a tick could
                // outlive its session.
                FakeQuoteSession* session = Live(s.name);
                if (session == nullptr) continue;
                // The order within one millisecond matters: the connect sends the login, which has
                // to precede its reply, and a close comes last. The reply is due at connectAt +
                // roundTrip, for example 190 + 30 = 220 for B in the row adopted at 250.
                if (s.connectAt >= 0 && t == DWORD(s.connectAt)) session->Connected();
                if (s.connectAt >= 0 && s.roundTrip >= 0 && t == DWORD(s.connectAt + s.roundTrip))
                    session->Receive(LoginReply(s.retCode, 0x20001, s.onLine, s.maxLine));
                if (s.closeAt >= 0 && t == DWORD(s.closeAt)) session->Closed();
            }
            // The events of a millisecond come before its tick, which is why a login at exactly
            // 5000 still counts at the tick of 5000. Time 0 gets no tick, as the attempt has only
            // just begun.
            if (t == 0 || t % kTimerMs != 0) continue;
            group.ElectOrReconnect();
            if (group.GetCurrentSession() != nullptr || group.GetConnectStatus() != eQuoteConnecting) {
                winner = CurrentName();
                at = t;
                return;
            }
        }
        // Reached when no tick up to 6000 decided anything. No row expects 0, so such a row fails.
        at = 0;
    }
};

TEST_F(QuoteElectionTest, Table) {
    for (const ElectionCase& c : kElectionCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> order;
        std::string winner;
        DWORD at = 0;
        Run(c, winner, at);
        for (const CServerSite& s : group.GetServerSites()) order.push_back(s.GetServerSiteName().GetString());

        std::string expected = c.winner;
        if (expected == "@first") expected = order.front();
        EXPECT_EQ(winner, expected);
        EXPECT_EQ(at, c.at);
        if (expected.empty()) {
            EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
            EXPECT_EQ(owner.events.back(), "failed");
        } else {
            EXPECT_EQ(group.GetConnectStatus(), eQuoteConnected);
            EXPECT_EQ(owner.events.back(), "adopted");
        }
        EXPECT_TRUE(group.GetCandidates().empty());
        EXPECT_EQ(shared.live.size(), expected.empty() ? 0u : 1u);

        // Leaves a state the next row can start from: the sessions are gone, and the old events
        // are cleared so that back() speaks for its own row.
        group.Close();
        owner.events.clear();
        shared.live.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Connect and rotation
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteSessionGroupTest, ConnectStoresTheSitesRotatedByARandomStartAndTriesThemInThatOrder) {
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    std::vector<CServerSite> sites;
    for (const std::string& n : names) sites.push_back(Site(n.c_str(), 1));
    std::set<std::string> starts;
    // Forty fixed seeds keep the run repeatable while giving each of the four starts a chance to
    // turn up; the set at the end requires all of them.
    for (unsigned seed = 0; seed < 40; ++seed) {
        group.RandomGenerator().seed(seed);
        ConnectTo(sites);
        std::vector<std::string> stored;
        for (const CServerSite& s : group.GetServerSites()) stored.push_back(s.GetServerSiteName().GetString());
        ASSERT_EQ(stored.size(), names.size());
        // With C, D, A, B stored, start is 2 and position 2 expects names[(2 + 2) % 4], which is
        // A. An unknown first name gives start 4, which wraps to 0 and fails the comparison with
        // A.
        const size_t start = size_t(std::find(names.begin(), names.end(), stored[0]) - names.begin());
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(stored[i], names[(start + i) % names.size()]);
        std::vector<std::string> tried;
        for (const CQuoteSessionEx* s : group.GetCandidates())
            tried.push_back(s->GetServerSite().GetServerSiteName().GetString());
        EXPECT_EQ(tried, stored);
        starts.insert(stored[0]);
    }
    EXPECT_EQ(starts.size(), names.size());
}

TEST_F(QuoteSessionGroupTest, ConnectCopiesCredentialsAndProxyAllowsReconnectAndStartsAnAttempt) {
    CConnectAskBase ask;
    ask.SetServerSite(std::vector<CServerSite>{Site("A", 1), Site("B", 2)});
    ask.SetServerSiteUser("u", "p");
    CProxyInfo proxy;
    proxy.SetProxyType(1);
    proxy.SetProxyIpAddr("10.0.0.1");
    proxy.SetProxyPort(1080);
    ask.SetProxyInfo(proxy);
    EXPECT_FALSE(group.IsReconnectAllowed());
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    group.Connect(ask);
    EXPECT_TRUE(group.IsReconnectAllowed());
    EXPECT_TRUE(group.GetProxy() == proxy);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    EXPECT_EQ(group.GetConnectStartTick(), GetTickCount());
    EXPECT_EQ(group.GetCandidates().size(), 2u);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started"}));
}

TEST_F(QuoteSessionGroupTest, ConnectWithoutSitesClosesAndStartsNothing) {
    ConnectTo({Site("A", 1)});
    LogIn("A");
    group.ElectOrReconnect();
    ASSERT_EQ(CurrentName(), "A");
    const int created = shared.created;

    // The empty list replaces the stored one, so the 60000 ms of ticks below, well past the 10000
    // ms reconnect wait, find nothing to try. The channel hears only that the old session was
    // lost.
    ConnectTo({});
    EXPECT_EQ(group.GetCurrentSession(), nullptr);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_TRUE(group.GetServerSites().empty());
    for (DWORD t = 0; t < 60000; t += kTimerMs) {
        ManualClock::Advance(kTimerMs);
        group.ElectOrReconnect();
    }
    EXPECT_EQ(shared.created, created);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "adopted", "lost"}));
}

TEST_F(QuoteSessionGroupTest, SitesThatCannotStartEndTheAttemptAtOnce) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "connect refused at once" : "no transport");
        // Variant 0 lets StartTransport refuse, variant 1 takes the transport away while a connect
        // would succeed, so each cause is tested alone.
        shared.connectOk = variant != 0;
        shared.hasTransport = variant == 0;
        owner.events.clear();
        const int created = shared.created;
        ConnectTo({Site("A", 1), Site("B", 1)});
        EXPECT_EQ(shared.created - created, 2);
        EXPECT_EQ(shared.destroyed, shared.created);
        EXPECT_TRUE(group.GetCandidates().empty());
        EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
        EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "failed"}));
    }
}

TEST_F(QuoteSessionGroupTest, NoAttemptWhileTheChannelDoesNotNeedTheConnection) {
    owner.needConnect = false;
    ConnectTo({Site("A", 1)});
    EXPECT_EQ(shared.created, 0);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_EQ(group.GetServerSites().size(), 1u);
    // 400 ticks of 50 ms make 20000 ms, so the reconnect wait has run out and only the owner's
    // answer holds the attempt back.
    for (int i = 0; i < 400; ++i) {
        ManualClock::Advance(kTimerMs);
        group.ElectOrReconnect();
    }
    EXPECT_EQ(shared.created, 0);
    owner.needConnect = true;  // a request that needs the connection arrived
    ManualClock::Advance(kTimerMs);
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created, 1);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
}

// ---------------------------------------------------------------------------------------------
// Adoption and packets
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteSessionGroupTest, AdoptionOrder) {
    // C has the highest priority but never answers, so it keeps the walk open until 550 and then
    // loses to B, the best of those logged in.
    ConnectTo({Site("A", 1), Site("B", 2), Site("C", 3)});
    for (const char* n : {"A", "B", "C"}) Live(n)->Connected();
    AdvanceTo(20);
    Live("A")->Receive(LoginReply(0, 0x20001, 1, 10));
    Live("B")->Receive(LoginReply(0, 0x20003, 1, 10));
    bool checked = false;
    // Runs inside ElectOrReconnect, after B became current and before the others are destroyed, so
    // it sees the state that the channel's own steps would meet.
    owner.onAdopted = [&] {
        // The session is current and the status 1 before the channel's steps; the others still live.
        EXPECT_EQ(CurrentName(), "B");
        EXPECT_EQ(group.GetConnectStatus(), eQuoteConnected);
        EXPECT_EQ(group.GetCurrentSession()->GetServerVersion(), 0x20003);
        EXPECT_EQ(std::string(group.GetCurrentSite().GetServerSiteName()), "B");
        EXPECT_NE(Live("A"), nullptr);
        EXPECT_NE(Live("C"), nullptr);
        // The channel sends through the current session only.
        const std::vector<uint8_t> vendor = BuildInfoVendorAsk();
        EXPECT_TRUE(group.Send(vendor.data(), int(vendor.size())));
        checked = true;
    };
    AdvanceTo(550);
    group.ElectOrReconnect();
    // Without this, a hook that never ran would leave its expectations unchecked and the test
    // green.
    ASSERT_TRUE(checked);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "adopted"}));
    EXPECT_TRUE(group.GetCandidates().empty());
    EXPECT_EQ(Live("A"), nullptr);  // destroyed after the channel's steps
    EXPECT_EQ(Live("C"), nullptr);
    FakeQuoteSession* b = Live("B");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->sent.size(), 2u);  // the login, then the information-vendor request
    EXPECT_EQ(b->sent[1], BuildInfoVendorAsk());
}

TEST_F(QuoteSessionGroupTest, OnlyTheCurrentSessionsPacketsReachTheChannel) {
    ConnectTo({Site("A", 2), Site("B", 1)});
    Live("A")->Connected();
    Live("B")->Connected();
    Live("A")->Receive(LoginReply(0, 0x20001, 1, 10));
    Live("B")->Receive(LoginReply(0, 0x20001, 1, 10));
    const Bytes push = {0x22, 0, 0, 9, 9};
    Live("A")->Receive(push);  // a candidate's push goes nowhere
    EXPECT_TRUE(owner.packets.empty());  // nor did the login replies

    EXPECT_FALSE(group.Send(push.data(), int(push.size())));  // nothing is current yet
    // Taken before the election and valid only until the hook returns: B has priority 1 against
    // A's 2, loses, and is then destroyed.
    FakeQuoteSession* b = Live("B");
    owner.onAdopted = [&] { b->Receive(push); };  // the loser, before it is destroyed
    group.ElectOrReconnect();
    ASSERT_EQ(CurrentName(), "A");
    EXPECT_TRUE(owner.packets.empty());

    Live("A")->Receive(push);
    ASSERT_EQ(owner.packets.size(), 1u);
    EXPECT_EQ(owner.packets[0], push);
}

TEST_F(QuoteSessionGroupTest, AConnectRequestCommittedDuringAdoptionKeepsItsNewAttempt) {
    ConnectTo({Site("A", 1), Site("B", 1)});
    LogIn("A");
    owner.onAdopted = [&] {
        owner.onAdopted = nullptr;
        ConnectTo({Site("C", 1), Site("D", 1)});  // a requester answered inside the adoption
    };
    AdvanceTo(550);
    // The election is still on the stack when the hook connects anew, which closes A and starts C
    // and D. Whatever the election does after the hook must leave that attempt alone: clearing all
    // candidates at that point would remove C and D too, and setting the status would hide that
    // the group is connecting.
    group.ElectOrReconnect();
    EXPECT_EQ(group.GetCurrentSession(), nullptr);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    EXPECT_EQ(group.GetCandidates().size(), 2u);
    EXPECT_EQ(Live("A"), nullptr);
    EXPECT_EQ(Live("B"), nullptr);
    EXPECT_NE(Live("C"), nullptr);
    EXPECT_NE(Live("D"), nullptr);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "adopted", "lost", "started"}));
}

TEST_F(QuoteSessionGroupTest, TheChannelMayCloseWhileHandlingAPacket) {
    ConnectTo({Site("A", 1)});
    LogIn("A");
    group.ElectOrReconnect();
    ASSERT_EQ(CurrentName(), "A");
    // Disconnect runs inside the session's own receive call. By the time Receive returns the
    // session has left shared.live, so nothing on that call path may rely on it once the packet
    // has been handed over.
    owner.onPacket = [&] { group.Disconnect(); };
    Live("A")->Receive({0x22, 0, 0});
    EXPECT_EQ(group.GetCurrentSession(), nullptr);
    EXPECT_EQ(shared.live.size(), 0u);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_EQ(owner.events.back(), "lost");
}

// ---------------------------------------------------------------------------------------------
// Keeping the session
// ---------------------------------------------------------------------------------------------
class QuoteKeepSessionTest : public QuoteSessionGroupTest {
protected:
    // Leaves the last send at 0 and the last receive at 40, so that mixing up the two idle times
    // would shift a limit by 40 ms and show in the tests.
    void SetUp() override {
        ConnectTo({Site("A", 1)});
        session = Live("A");
        session->Connected();  // the login is the last byte sent, at 0
        AdvanceTo(40);
        session->Receive(LoginReply(0, 0x20001, 1, 10));  // the last byte received, at 40
        AdvanceTo(50);
        group.ElectOrReconnect();
        ASSERT_EQ(group.GetCurrentSession(), session);
    }
    FakeQuoteSession* session = nullptr;
};

TEST_F(QuoteKeepSessionTest, DroppedAfterMoreThan60000MsWithoutAByte) {
    // The last byte came at 40, so the idle time is 60000 here, still within the limit, and 60001
    // at the next step. The tick count wraps 256 ms after the start, from 0xFFFFFF28 at 40 to
    // 59784 here, and the unsigned difference is still 60000.
    AdvanceTo(40 + 60000);
    EXPECT_TRUE(group.IsCurrentSessionAlive());
    AdvanceTo(40 + 60001);
    EXPECT_FALSE(group.IsCurrentSessionAlive());
}

TEST_F(QuoteKeepSessionTest, ATransportThatClosedIsNotAlive) {
    // Only 10 ms have passed since the last byte, so it is the closed transport and not the idle
    // time that decides.
    session->Closed();
    EXPECT_FALSE(group.IsCurrentSessionAlive());
}

TEST_F(QuoteKeepSessionTest, KeepAliveAfterMoreThan20000MsWithoutSending) {
    // The idle time counts from the login sent at 0: 20000 is not yet more than the limit, 20001
    // is.
    AdvanceTo(20000);
    group.SendKeepAliveIfIdle();
    ASSERT_EQ(session->sent.size(), 1u);
    AdvanceTo(20001);
    group.SendKeepAliveIfIdle();
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(session->sent[1], (Bytes{0x03, 0, 0}));
    AdvanceTo(30000);
    group.SendKeepAliveIfIdle();  // sent 9999 ms ago
    EXPECT_EQ(session->sent.size(), 2u);
}

TEST_F(QuoteSessionGroupTest, NothingToKeepWithoutACurrentSession) {
    EXPECT_FALSE(group.IsCurrentSessionAlive());
    group.SendKeepAliveIfIdle();
    ConnectTo({Site("A", 1)});
    LogIn("A");
    // Past the 20000 ms limit, yet the candidate gets no keep-alive and its only packet stays the
    // login. No tick is run, since one would make A current.
    AdvanceTo(30000);
    EXPECT_FALSE(group.IsCurrentSessionAlive());  // a logged-in candidate is not current
    group.SendKeepAliveIfIdle();
    EXPECT_EQ(Live("A")->sent.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Closing and reconnecting
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteSessionGroupTest, CloseByStatusBefore) {
    // 3 (never connected): stays, nobody told.
    group.Close();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_TRUE(owner.events.empty());

    // 0 (connecting) becomes 2.
    ConnectTo({Site("A", 1), Site("B", 1)});
    group.Close();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "failed"}));
    EXPECT_EQ(shared.live.size(), 0u);

    // 2 stays, nobody told.
    group.Close();
    EXPECT_EQ(owner.events.size(), 2u);

    // 1 (connected) becomes 3, the current site is empty when the channel hears of it.
    ConnectTo({Site("A", 1), Site("B", 1)});
    LogIn("A");
    AdvanceTo(550);
    group.ElectOrReconnect();
    ASSERT_EQ(group.GetConnectStatus(), eQuoteConnected);
    owner.events.clear();
    group.Close();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"lost"}));
    EXPECT_TRUE(group.GetCurrentSite().GetServerSiteName().IsEmpty());
    EXPECT_EQ(shared.live.size(), 0u);
    EXPECT_EQ(shared.destroyed, shared.created);
}

TEST_F(QuoteSessionGroupTest, ReconnectAfterALostSessionAtTheNextTick) {
    ConnectTo({Site("A", 1), Site("B", 1)});
    LogIn("A");
    AdvanceTo(550);
    group.ElectOrReconnect();
    AdvanceTo(550 + 60001);
    ASSERT_FALSE(group.IsCurrentSessionAlive());
    group.Close();
    ASSERT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    const int created = shared.created;
    AdvanceTo(550 + 60001 + kTimerMs);
    // The attempt began at 0, far more than 10000 ms ago, so the reconnect wait is long over and
    // the first tick after the loss starts both sites again.
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created - created, 2);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    EXPECT_EQ(group.GetConnectStartTick(), GetTickCount());
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "adopted", "lost", "started"}));
}

TEST_F(QuoteSessionGroupTest, ReconnectMoreThan10000MsAfterAFailedAttemptBegan) {
    ConnectTo({Site("A", 1)});
    Live("A")->Connected();  // never answers
    AdvanceTo(5000);
    group.ElectOrReconnect();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    AdvanceTo(5001);
    group.ElectOrReconnect();
    ASSERT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
    // The wait counts from the start of the failed attempt at 0, not from its end at 5001: 10000
    // is not enough, 10001 is.
    AdvanceTo(10000);
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created, 1);
    AdvanceTo(10001);
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created, 2);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    // The same rotated list is tried again.
    EXPECT_EQ(std::string(group.GetCandidates().front()->GetServerSite().GetServerSiteName()), "A");
}

TEST_F(QuoteSessionGroupTest, ForceDisconnectForbidsReconnectingUntilCancelled) {
    ConnectTo({Site("A", 1), Site("B", 1)});
    LogIn("A");
    AdvanceTo(550);
    group.ElectOrReconnect();
    ASSERT_EQ(group.GetConnectStatus(), eQuoteConnected);

    group.ForceDisconnect();
    EXPECT_FALSE(group.IsReconnectAllowed());
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    const int created = shared.created;
    // 2000 ticks make 100000 ms, ten times the reconnect wait, so only the ban can be holding the
    // group back.
    for (int i = 0; i < 2000; ++i) {
        ManualClock::Advance(kTimerMs);
        group.ElectOrReconnect();
    }
    EXPECT_EQ(shared.created, created);

    owner.events.clear();
    group.CancelForceDisconnect();  // closes (nobody told in status 3) and connects at once
    EXPECT_TRUE(group.IsReconnectAllowed());
    EXPECT_EQ(shared.created - created, 2);
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started"}));

    // Cancelling while connecting closes the running attempt first.
    owner.events.clear();
    // Here the status is connecting, so the close is reported as failed, and the new attempt
    // follows in the same call.
    group.CancelForceDisconnect();
    EXPECT_EQ(owner.events, (std::vector<std::string>{"failed", "started"}));
    EXPECT_EQ(group.GetCandidates().size(), 2u);
    EXPECT_EQ(shared.live.size(), 2u);
}

TEST_F(QuoteSessionGroupTest, ForceDisconnectWhileConnectingThenANewConnectRequest) {
    ConnectTo({Site("A", 1)});
    group.ForceDisconnect();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectFailed);
    EXPECT_EQ(owner.events, (std::vector<std::string>{"started", "failed"}));
    for (int i = 0; i < 400; ++i) {
        ManualClock::Advance(kTimerMs);
        group.ElectOrReconnect();
    }
    EXPECT_EQ(shared.created, 1);
    ConnectTo({Site("A", 1)});  // a new connect request allows reconnecting again
    EXPECT_TRUE(group.IsReconnectAllowed());
    EXPECT_EQ(shared.created, 2);
}

TEST_F(QuoteSessionGroupTest, DisconnectClosesAndReconnectsLater) {
    ConnectTo({Site("A", 1)});
    LogIn("A");
    AdvanceTo(50);
    group.ElectOrReconnect();
    // Unlike ForceDisconnect this leaves reconnecting allowed, but the wait still runs from the
    // attempt's start at 0, not from the disconnect at 50: nothing happens at 10000, and the tick
    // at 10050 starts a new attempt.
    group.Disconnect();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_TRUE(group.IsReconnectAllowed());
    AdvanceTo(10000);
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created, 1);
    AdvanceTo(10050);
    group.ElectOrReconnect();
    EXPECT_EQ(shared.created, 2);
}

}  // namespace
