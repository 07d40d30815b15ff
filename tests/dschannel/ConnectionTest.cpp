// Connection, election, watchdog, heartbeat, events and pushes of the
// data-server channel over the fake library, on the manual clock.
#include <algorithm>

#include "ChannelRig.h"
#include "win/win.h"

namespace {

class ConnectionTest : public ChannelRig {
protected:
    // Commits a subscription with the given push key. Without a connection it waits; with one it
    // is sent during the commit or a later timer call.
    TestAsk* NewSub(uint16_t type, const char* key)
    {
        auto* ask = new TestAsk(type, "code=x;", true, key);
        owned.push_back(ask);
        Commit(ask);
        return ask;
    }
    CDataServerConnectStatusAsk* NewStatus()
    {
        auto* ask = new CDataServerConnectStatusAsk;
        owned.push_back(ask);
        Commit(ask);
        return ask;
    }
};

TEST_F(ConnectionTest, ElectionTable)
{
    // Rows may describe two or three sites. A slot with both priority and login time 0 means there
    // is no such site, and the loop that builds the list stops there.
    struct Case {
        const char* name;
        int priorities[3];
        unsigned loginMs[3];  // 0: the login does not complete
        const char* adopted;
    };
    const Case cases[] = {
        {"higher priority wins whatever the login time", {1, 2, 0}, {10, 500, 0}, "s1"},
        {"equal priority: shorter login wins", {1, 1, 0}, {300, 20, 0}, "s1"},
        {"full tie: first in list order", {1, 1, 1}, {50, 50, 50}, "s0"},
        {"only completed logins count", {1, 9, 0}, {40, 0, 0}, "s0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake's record is not cleared between cases, so sessions and logouts are counted from
        // where this case begins.
        const size_t first = FakeLib().logins.size();
        const size_t logoutsBefore = FakeLib().logouts.size();
        // The session adopted in the case before is logged out by the new connect, which adds one
        // to the logouts expected at the end.
        const bool hadSession = channel->GetAdoptedSdk() != nullptr;
        std::vector<CServerSite> sites;
        for (int i = 0; i < 3 && (c.priorities[i] || c.loginMs[i]); ++i)
            sites.push_back(Site(("s" + std::to_string(i)).c_str(), c.priorities[i]));
        Connect(sites);
        ASSERT_EQ(FakeLib().logins.size() - first, sites.size());
        // Sessions are in the (rotated) order of the channel's sites; their probes are answered
        // loginMs after the common login, in time order.
        std::vector<std::pair<unsigned, size_t>> done;
        for (size_t i = 0; i < sites.size(); ++i) {
            // The channel rotates its sites, so session i need not be site i. The digit in the
            // name leads back to the table: "s1" gives 1.
            const int site = channel->GetServerSites()[i].GetServerSiteName().GetString()[1] - '0';
            if (c.loginMs[site]) done.emplace_back(c.loginMs[site], first + i);
        }
        std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        unsigned at = 0;
        for (const auto& [ms, session] : done) {
            // Takes the difference, because CompleteLogin moves the shared clock. With times 300
            // and 20, s1 completes after 20 ms and s0 after a further 280, which makes 300 in
            // total.
            CompleteLogin(session, ms - at);
            at = ms;
        }
        Tick();
        ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
        const std::string adopted = channel->GetAdoptedSdk()->GetSiteName().GetString();
        // In a full tie the winner is the first site after rotation, which is random. The expected
        // name is therefore read from the channel and not from the table.
        if (c.loginMs[0] == c.loginMs[1] && c.priorities[0] == c.priorities[1])
            EXPECT_EQ(adopted, channel->GetServerSites()[0].GetServerSiteName().GetString());
        else
            EXPECT_EQ(adopted, c.adopted);
        EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
        EXPECT_EQ(channel->GetSessionCount(), 0u);  // the others are destroyed
        // The losers and the sites that never completed log out, plus the earlier session if there
        // was one: three sites after an earlier case give 2 + 1 = 3.
        EXPECT_EQ(FakeLib().logouts.size() - logoutsBefore, sites.size() - 1 + (hadSession ? 1 : 0));
    }
}

TEST_F(ConnectionTest, ConnectRotatesTheSitesFromARandomStart)
{
    Connect({Site("a", 1), Site("b", 1), Site("c", 1)});
    const std::vector<std::string> order = FakeLib().loginAddresses;
    ASSERT_EQ(order.size(), 3u);
    const std::vector<std::string> abc = {"a", "b", "c"};
    // The start is random, so the test takes it from the first login and checks the cyclic order
    // from there: a start at b must give b, c, a. An unknown name would give 3 and stop at the
    // next check.
    const size_t k = std::find(abc.begin(), abc.end(), order[0]) - abc.begin();
    ASSERT_LT(k, 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(order[i], abc[(k + i) % 3]);
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnecting);
}

TEST_F(ConnectionTest, NoLoginWithinTheElectionLimitFailsAndReconnectsLater)
{
    CDataServerConnectStatusAsk* status = NewStatus();
    CDataServerConnectAsk* connect = Connect({Site("a", 1), Site("b", 1)});
    PumpMessages();
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnecting);
    // Exactly at the limit both sessions are still waiting; the election fails one millisecond
    // later.
    JumpAndTick(kDataServerElectionMs);
    EXPECT_EQ(channel->GetSessionCount(), 2u);
    const int repliesBefore = RepliesTo(status);
    JumpAndTick(1);
    EXPECT_EQ(channel->GetSessionCount(), 0u);
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectFailed);
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnectFailed);
    // The failure is told to the status request once, not once per session that is given up.
    EXPECT_EQ(RepliesTo(status), repliesBefore + 1);
    EXPECT_GE(RepliesTo(connect), 1);
    EXPECT_EQ(FakeLib().logouts.size(), 2u);
    // The next attempt follows 10000 ms after the last.
    JumpAndTick(kDataServerReconnectMs);
    EXPECT_EQ(FakeLib().logins.size(), 2u);
    JumpAndTick(1);
    EXPECT_EQ(FakeLib().logins.size(), 4u);
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnecting);
}

TEST_F(ConnectionTest, WatchdogTable)
{
    CDataServerConnectStatusAsk* status = NewStatus();
    std::vector<int> seen;
    host.onReply = [&](CAsk* ask) {
        if (ask == status) seen.push_back(status->GetConnectStatus());
    };
    struct Case {
        unsigned silentMs;
        bool closed;
    };
    // The two rows sit on either side of the limit: silence of exactly that length is kept, and
    // one millisecond more closes the connection.
    for (const Case c : {Case{kDataServerWatchdogMs, false}, Case{kDataServerWatchdogMs + 1, true}}) {
        SCOPED_TRACE(c.silentMs);
        ConnectOne();
        const int32_t handle = channel->GetAdoptedSdk()->GetLoginHandle();
        seen.clear();
        FakeLib().failSends = true;  // the heartbeat goes out but nothing comes back
        JumpAndTick(c.silentMs);
        // Switched back before the next round, whose login needs its probe to be sent and
        // recorded.
        FakeLib().failSends = false;
        if (c.closed) {
            // Closed with status 3; the last attempt is long past, so the same call connects again.
            EXPECT_EQ(seen, (std::vector<int>{kDataServerStatusConnectionLost, kDataServerStatusConnecting}));
            // The reconnect in the same call adds a login but no logout, so the closed handle is
            // still the last entry.
            EXPECT_EQ(FakeLib().logouts.back(), handle);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(channel->GetAdoptedSdk()->GetLoginHandle(), handle);
        }
    }
    host.onReply = nullptr;
}

TEST_F(ConnectionTest, SessionDownClosesTheConnection)
{
    CDataServerConnectStatusAsk* status = NewStatus();
    ConnectOne();
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnected);
    EXPECT_EQ(std::string(status->GetCurConnectServerSite().GetServerSiteIP().GetString()), "one");
    // The callback marks the session as down; the channel drops it in the timer call that follows.
    StatusCallback(0, 2);
    Tick();
    EXPECT_EQ(channel->GetAdoptedSdk(), nullptr);
    // The status stays at lost and does not move on to connecting, because the clock has not
    // advanced since the last attempt and the reconnect delay still holds.
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnectionLost);
    EXPECT_TRUE(std::string(status->GetCurConnectServerSite().GetServerSiteIP().GetString()).empty());
}

TEST_F(ConnectionTest, HeartBeatAfterSixtySecondsWithoutASend)
{
    ConnectOne();
    const size_t before = FakeLib().sends.size();
    // At 59999 ms nothing is sent and at 60000 the beat goes out. This limit includes its own
    // value, unlike the watchdog, election and reconnect limits, which must be exceeded.
    ManualClock::Advance(kDataServerHeartBeatMs - 1);
    TestAsk* ask = new TestAsk(0x100, "x=1;");
    owned.push_back(ask);
    Tick();
    EXPECT_EQ(FakeLib().sends.size(), before);
    JumpAndTick(1);
    ASSERT_EQ(FakeLib().sends.size(), before + 1);
    const TFakeSend beat = FakeLib().sends.back();
    EXPECT_EQ(beat.type, kDataServerHeartBeatDefaultType);
    EXPECT_TRUE(beat.body.empty());
    EXPECT_EQ(beat.timeOut, kDataServerHeartBeatTimeOutMs);
    EXPECT_TRUE(beat.needResponse);
    // The id is entered in the request map under a marker instead of an ask's slot, and this is
    // how the reply is kept away from requests of the same type.
    EXPECT_EQ(channel->GetRequestMapEntry(static_cast<uint16_t>(beat.id)), kDataServerIdHeartBeat);
    // A request of the same type is pending; the heartbeat's reply reaches none.
    Commit(ask);
    ReplyAdopted(static_cast<uint16_t>(beat.id), beat.type);
    Tick();
    EXPECT_EQ(ask->threadResponses.load(), 0);
    EXPECT_EQ(ask->responses, 0);
    // Nothing more until the next 60000 ms without a send.
    JumpAndTick(kDataServerHeartBeatMs - 1);
    EXPECT_EQ(SendsOf(kDataServerHeartBeatDefaultType).size(), 3u);  // probe, beat, the request
}

TEST_F(ConnectionTest, LossResendsSubscriptionsAndRetriesAndAnswersInFlightNoRetry)
{
    ConnectOne();
    TestAsk* sub = NewSub(0x120, "600000");
    auto* retry = new TestAsk(0x201);
    auto* once = new TestAsk(0x202);
    auto* done = new TestAsk(0x203);
    once->retry = false;
    for (TestAsk* a : {retry, once, done}) {
        owned.push_back(a);
        Commit(a);
    }
    // Answered before the loss, so this request is finished and must not be among those sent
    // again.
    ReplyAdopted(static_cast<uint16_t>(SendsOf(0x203).back().id), 0x203);
    Tick();
    ASSERT_EQ(RepliesTo(done), 1);

    StatusCallback(0, 2);
    Tick();
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectionLost);
    EXPECT_EQ(RepliesTo(once), 1);
    // The fake reports no time-outs, so this answer comes from the channel itself when it closes
    // the connection.
    EXPECT_EQ(once->GetResultCode(), kDataServerResultNetwork);
    // The slot leaves the subscribed list at the loss and comes back when the request is sent
    // again, so the list tells what the current connection knows.
    EXPECT_TRUE(channel->GetSubscribedSlots().empty());

    JumpAndTick(kDataServerReconnectMs + 1);
    // Index 1 is the login made by the reconnect; index 0 was the lost session.
    CompleteLogin(1);
    Tick();
    ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
    EXPECT_EQ(SendsOf(0x120).size(), 2u);
    EXPECT_EQ(SendsOf(0x201).size(), 2u);
    EXPECT_EQ(SendsOf(0x202).size(), 1u);
    EXPECT_EQ(SendsOf(0x203).size(), 1u);
    EXPECT_EQ(channel->GetSubscribedSlots(), std::vector<int>{sub->GetChannelAskIndex()});
    // Shows that the resend goes out on the new login and not on the handle of the lost one.
    EXPECT_EQ(SendsOf(0x201).back().login, channel->GetAdoptedSdk()->GetLoginHandle());
}

TEST_F(ConnectionTest, PushRoutingTable)
{
    ConnectOne();
    TestAsk* upper = NewSub(0x120, "SH600000");
    TestAsk* other = NewSub(0x120, "000001");
    TestAsk* otherType = NewSub(0x121, "sh600000");
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::string>> units;
        // How many new answers each subscription should get from the push, not running totals.
        int upper, other, otherType;
    };
    // The short key "sh60000" checks that a prefix is not enough. In the last row the unit of type
    // 7 is passed over, the key "000001" decides, and the second key is ignored although it would
    // match upper.
    const Case cases[] = {
        {"key matches ignoring case", {{kHeadExPushSubKey, "sh600000"}}, 1, 0, 0},
        {"key of another length", {{kHeadExPushSubKey, "sh60000"}}, 0, 0, 0},
        {"no key: every subscription of the type", {}, 1, 1, 0},
        {"first type-4 unit decides",
         {{7, "zz"}, {kHeadExPushSubKey, "000001"}, {kHeadExPushSubKey, "sh600000"}},
         0,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The subscriptions live through the whole table, so each row compares against the counts
        // taken before its push.
        const int u = upper->responses, o = other->responses, t = otherType->responses;
        const int ut = upper->threadResponses;
        const int ru = RepliesTo(upper);
        Push(0x120, 0, "p", c.units);
        // The hook runs inside the data callback, so its count has changed before the timer call
        // delivers the answer.
        EXPECT_EQ(upper->threadResponses - ut, c.upper);
        Tick();
        EXPECT_EQ(upper->responses - u, c.upper);
        EXPECT_EQ(other->responses - o, c.other);
        EXPECT_EQ(otherType->responses - t, c.otherType);
        EXPECT_EQ(RepliesTo(upper) - ru, c.upper);
    }
}

TEST_F(ConnectionTest, PushWithResult26ResubscribesItsType)
{
    ConnectOne();
    TestAsk* a = NewSub(0x120, "600000");
    // This type differs from 0x120 in the bit 0x1000 and is still subscribed again along with it,
    // while 0x121 is not. The match therefore does not use the whole value.
    TestAsk* b = NewSub(0x1120, "000001");
    TestAsk* c = NewSub(0x121, "600000");
    Push(0x120, 26, "");
    // Result 26 is an order to the channel and not data, so no ask's hook may run for it.
    EXPECT_EQ(a->threadResponses + b->threadResponses, 0);
    channel->OnTimer();  // ProcessEvents queues them for resend, then the same call resends them
    PumpMessages();
    EXPECT_EQ(a->responses + b->responses + c->responses, 0);
    EXPECT_EQ(SendsOf(0x120).size(), 2u);
    EXPECT_EQ(SendsOf(0x1120).size(), 2u);
    EXPECT_EQ(SendsOf(0x121).size(), 1u);
    EXPECT_TRUE(channel->GetResendSlots().empty());
    const std::vector<int> subs = channel->GetSubscribedSlots();
    // Still three: the resent subscriptions are neither lost from the list nor entered twice.
    EXPECT_EQ(subs.size(), 3u);
}

TEST_F(ConnectionTest, AtMostThirtyPushesPerTimerCall)
{
    ConnectOne();
    TestAsk* sub = NewSub(0x120, "");
    // The pushes carry no key unit, so each one goes to the subscription. The first timer call
    // delivers 30 of the 40 and leaves 10 queued for the second.
    for (int i = 0; i < 40; ++i) Push(0x120, 0, "p");
    EXPECT_EQ(channel->GetQueuedEventCount(), 40u);
    Tick();
    EXPECT_EQ(sub->responses, 30);
    Tick();
    EXPECT_EQ(sub->responses, 40);
    EXPECT_EQ(channel->GetQueuedEventCount(), 0u);
}

TEST_F(ConnectionTest, StatusRequestIsToldAtCommitAndAtEveryChange)
{
    CDataServerConnectStatusAsk* status = NewStatus();
    PumpMessages();
    EXPECT_EQ(RepliesTo(status), 1);
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnectionLost);
    ConnectOne();
    EXPECT_EQ(status->GetConnectStatus(), kDataServerStatusConnected);
    const int replies = RepliesTo(status);
    // One answer from the commit and at least one each for connecting and connected.
    EXPECT_GE(replies, 3);  // connecting, connected
    // A second commit of the same request keeps its slot.
    const size_t used = channel->GetUsedSlots().size();
    Commit(status);
    PumpMessages();
    EXPECT_EQ(channel->GetUsedSlots().size(), used);
    // Committing again reports the current status once more, even though nothing has changed.
    EXPECT_EQ(RepliesTo(status), replies + 1);
    Cancel(status);
    StatusCallback(0, 2);
    Tick();
    // A cancelled status request hears nothing of the loss, so the count stays where the second
    // commit left it.
    EXPECT_EQ(RepliesTo(status), replies + 1);
}

TEST_F(ConnectionTest, CallbacksOfUnknownLoginsAreDestroyed)
{
    ConnectOne();
    // The response carries a unit, so if the channel took the unit block and did not release it,
    // the count in TearDown would not come back to 0.
    CDataServerChannel::DataServerDataCallback(999, 0, 1, 0, 0x201, FakeResponse("x", {{4, "k"}}), channel);
    CDataServerChannel::DataServerStatusCallback(999, 2, 0, 0, channel);
    CDataServerChannel::DataServerDataCallback(999, 0, 1, 0, 0x201, FakeResponse("x"), nullptr);
    // Status 2 was sent for login 999, so the adopted session must not be affected by it.
    EXPECT_EQ(channel->GetAdoptedSdk()->GetState(), kSdkStateConnected);
    EXPECT_EQ(channel->GetQueuedEventCount(), 0u);
}

}  // namespace
