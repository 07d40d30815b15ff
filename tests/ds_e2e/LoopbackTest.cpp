// The data-server channel over the data-client library and TCP against
// loopback data servers (tools/data-sim) on 127.0.0.1, port 0.
//
// The channel's timer runs on the test's thread (called by hand); the library
// delivers its callbacks on its own thread. The clock is the manual one: a
// wait below is for a network event to arrive, never for a timer.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "DataClientCalls.h"
#include "DataServerChannel.h"
#include "DataSimServer.h"
#include "dataserver/DataServerKit.h"
#include "dschannel/TestAsk.h"
#include "respparser/ResultSetEncoder.h"
#include "support/FakeRequester.h"
#include "win/win.h"

namespace {

constexpr int kWaitMs = 30000;  // generous: real sockets on a loaded machine

// Runs the real channel against in-process servers. The fixture holds one reference on the channel
// and one on each ask in owned, so tests can still read both after the dispatcher has dropped
// them.
class Loopback : public DataServerTest {
protected:
    void SetUp() override
    {
        DataServerTest::SetUp();
        channel = new CDataServerChannel(LogHandle());
        // The Release below gives one reference back after the dispatcher has the channel. The one
        // that stays belongs to the test and is given up in TearDown.
        channel->AddReference();
        CAskDispatcher::Instance()->AddChannel(channel);
        channel->Release();
    }
    void TearDown() override
    {
        // Teardown order matters: asks are cancelled while the dispatcher still exists, and the
        // pump then delivers answers already queued while their asks are still alive.
        for (CAsk* ask : owned) host.CancelAsk(ask);
        PumpMessages();
        CAskDispatcher::ResetForTest();
        PumpMessages();
        channel->Release();  // logs out and stops the library before the servers go
        // Dropped after the channel, because until the library stops its thread may still be
        // running an ask's hook.
        for (CAsk* ask : owned) ask->Release();
        sims.clear();
        DataServerTest::TearDown();
    }

    // Polls (answers pumped) until pred holds; false after kWaitMs of real time.
    template <typename Pred>
    bool Wait(Pred pred)
    {
        // Measured on the steady clock, because the manual clock stands still unless a test
        // advances it and would never end the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            // The deadline is looked at after pred has failed, so pred is tried at least once and
            // a condition met during the last sleep still counts.
            if (std::chrono::steady_clock::now() > end) return false;
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Until the library thread has run the ask's thread hook `n` times and queued the last answer
    // for the timer: it runs the hook first, so a Tick after the hook alone may find no event.
    bool WaitForAnswer(const TestAsk* ask, int n)
    {
        // n counts from the ask's creation, not from the last wait. The queue must hold exactly
        // one event, so earlier answers have to be drained by a Tick first or the wait runs out.
        return Wait([&] { return ask->threadResponses.load() == n && channel->GetQueuedEventCount() == 1; });
    }

    // The servers live behind pointers, so the returned reference stays valid when a later AddSim
    // makes the vector grow.
    datasim::DataSimServer& AddSim()
    {
        sims.push_back(std::make_unique<datasim::DataSimServer>());
        return *sims.back();
    }
    static CServerSite SiteOf(const datasim::DataSimServer& sim, int priority)
    {
        CServerSite site;
        // The server listens on port 0, so its real port is known only at run time. Putting it in
        // the name as well keeps the sites of one test distinct.
        site.SetServerSite("sim" + std::to_string(sim.Port()), "127.0.0.1", sim.Port(), 0, 0, 0, priority);
        return site;
    }
    void Connect(const std::vector<CServerSite>& sites)
    {
        auto* ask = new CDataServerConnectAsk;
        ask->SetServerSite(sites);
        owned.push_back(ask);
        host.CommitAsk(ask);
    }
    bool SessionsInState(size_t n, int state)
    {
        // Counts the sessions still in the election and ignores those in other states. An adopted
        // session has left that list, so this is of use between a connect and the Tick that
        // elects.
        size_t k = 0;
        for (CDataServerSdk* sdk : channel->GetSessions()) k += sdk->GetState() == state ? 1 : 0;
        return k == n;
    }
    // Connect to one server and adopt it.
    void ConnectTo(datasim::DataSimServer& sim)
    {
        Connect({SiteOf(sim, 1)});
        // The login finishes on the library's thread, but adoption happens in the timer call.
        // Without this wait the Tick could run before there is a session to adopt.
        ASSERT_TRUE(Wait([&] { return SessionsInState(1, kSdkStateConnected); }));
        Tick();
        ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
    }
    void Tick()
    {
        // The timer call turns queued events into answers, and the pump then hands those answers
        // to the host. Checks on responses need both steps.
        channel->OnTimer();
        PumpMessages();
    }
    TestAsk* Commit(TestAsk* ask)
    {
        owned.push_back(ask);
        host.CommitAsk(ask);
        return ask;
    }
    // The port identifies the server in these tests; -1 means that no session is adopted.
    int Adopted() const { return channel->GetAdoptedSdk() ? channel->GetAdoptedSdk()->GetPort() : -1; }

    FakeRequester host;
    CDataServerChannel* channel = nullptr;
    // One reference per ask, released in TearDown. An ask created in a test has to be added here
    // or it is never released.
    std::vector<CAsk*> owned;
    std::vector<std::unique_ptr<datasim::DataSimServer>> sims;
};

std::string ResultSetBody()
{
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingcode", CELL_TEXT);
    enc.AddColumn("close", CELL_DOUBLE);
    // Gives 200 rows, from code 60000 with close 10.5 to code 6000199 with close 209.5, so the
    // text cells differ in length.
    for (int i = 0; i < 200; ++i) {
        enc.BeginRow();
        enc.AddText("6000" + std::to_string(i));
        enc.AddReal(10.5 + i);
    }
    const std::vector<uint8_t> bytes = enc.Finish();
    // Built from an iterator pair, so zero bytes in the encoded set do not cut the string short.
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(Loopback, ElectionAmongSeveralServersSkipsTheRefusingOne)
{
    datasim::DataSimServer& low = AddSim();
    datasim::DataSimServer& high = AddSim();
    datasim::DataSimServer& mid = AddSim();
    datasim::DataSimServer& refusing = AddSim();
    // This server also gets the highest priority, 9. An election that looked at priority before
    // login state would pick it, and the check for the server with priority 3 would fail.
    refusing.SetLoginResult(5);
    Connect({SiteOf(low, 1), SiteOf(high, 3), SiteOf(mid, 2), SiteOf(refusing, 9)});
    ASSERT_EQ(channel->GetSessionCount(), 4u);
    // Waits for the refusal as well as the three logins, so the election in the next Tick sees the
    // final state of all four sessions.
    ASSERT_TRUE(Wait([&] { return SessionsInState(3, kSdkStateConnected) && SessionsInState(1, kSdkStateDown); }));
    Tick();
    EXPECT_EQ(Adopted(), high.Port());
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
    // The adopted session is held apart from the candidates, so an empty list here goes together
    // with a live connection.
    EXPECT_EQ(channel->GetSessionCount(), 0u);
    // The others logged out.
    EXPECT_TRUE(Wait([&] { return low.Connections() == 0 && mid.Connections() == 0; }));
    EXPECT_EQ(high.Connections(), 1u);
}

TEST_F(Loopback, RepliesArriveDecodedTable)
{
    struct Case {
        const char* name;
        bool compress, framed;
        int32_t error;
    };
    const Case cases[] = {
        {"plain", false, false, 0},
        {"compressed", true, false, 0},
        {"framed", false, true, 0},
        {"framed and compressed", true, true, 0},
        {"refused with an error", false, false, 17},
    };
    datasim::DataSimServer& sim = AddSim();
    ConnectTo(sim);
    const std::string body = ResultSetBody();
    // Each case takes the next type, 0x201 to 0x205, so it has its own scripted reply and cannot
    // be served by that of the case before.
    uint16_t type = 0x201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetReply(type, datasim::Reply{c.error ? "" : body, c.error, c.compress, c.framed, 0});
        TestAsk* ask = Commit(new TestAsk(type));
        ASSERT_TRUE(WaitForAnswer(ask, 1));
        // The body seen by the thread hook is compared with the plain bytes, so unpacking and
        // joining frames must be done before the hook runs. A reply with an error carries an empty
        // body.
        EXPECT_EQ(ask->threadBody, c.error ? "" : body);
        Tick();
        EXPECT_EQ(ask->responses, 1);
        EXPECT_EQ(ask->lastResult, c.error);
        EXPECT_EQ(ask->GetResultCode(), c.error);
        ++type;
    }
}

TEST_F(Loopback, HeartBeatGoesOutAndIsAnsweredToNoRequest)
{
    datasim::DataSimServer& sim = AddSim();
    ConnectTo(sim);
    ASSERT_EQ(sim.RequestCount(datasim::kHeartBeatType), 1u);  // the login's probe
    // One millisecond short of the interval. The second Advance, by 1, reaches it exactly, and
    // that is enough for the beat to go out.
    ManualClock::Advance(kDataServerHeartBeatMs - 1);
    Tick();
    EXPECT_EQ(sim.RequestCount(datasim::kHeartBeatType), 1u);
    const uint64_t received = channel->GetAdoptedSdk()->GetRecvCount();
    ManualClock::Advance(1);
    Tick();
    ASSERT_TRUE(Wait([&] { return sim.RequestCount(datasim::kHeartBeatType) == 2; }));
    // The beat's reply belongs to no ask and queues no event, so the session's receive counter is
    // what shows that it has arrived.
    ASSERT_TRUE(Wait([&] { return channel->GetAdoptedSdk()->GetRecvCount() == received + 1; }));
    Tick();
    EXPECT_EQ(channel->GetQueuedEventCount(), 0u);
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
}

TEST_F(Loopback, WatchdogClosesASilentServerAndTheChannelRecovers)
{
    datasim::DataSimServer& sim = AddSim();
    auto* status = new CDataServerConnectStatusAsk;
    owned.push_back(status);
    std::vector<int> seen;
    host.onReply = [&](CAsk* ask) {
        if (ask == status) seen.push_back(status->GetConnectStatus());
    };
    host.CommitAsk(status);
    ConnectTo(sim);
    sim.SetSilent(true);
    // Drops the statuses reported while connecting, so that seen holds just what the silence
    // causes.
    seen.clear();
    // The limit itself is still allowed; the connection closes one millisecond later.
    ManualClock::Advance(kDataServerWatchdogMs);
    Tick();  // heartbeat, unanswered
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
    ManualClock::Advance(1);
    Tick();  // closed; the last attempt is long past, so it connects again at once
    EXPECT_EQ(seen, (std::vector<int>{kDataServerStatusConnectionLost, kDataServerStatusConnecting}));
    // The silent server does not answer the login: the election gives up after 5000 ms.
    ManualClock::Advance(kDataServerElectionMs + 1);
    Tick();
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectFailed);
    sim.SetSilent(false);
    // The reconnect delay runs from the Tick that gave up the election, so the time spent waiting
    // for that login does not count towards it.
    ManualClock::Advance(kDataServerReconnectMs + 1);
    Tick();
    ASSERT_TRUE(Wait([&] { return SessionsInState(1, kSdkStateConnected); }));
    Tick();
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
    EXPECT_EQ(seen.back(), kDataServerStatusConnected);
    // The lambda refers to locals of this test, while TearDown still pumps answers through host
    // after they are gone.
    host.onReply = nullptr;
}

TEST_F(Loopback, LossResendsSubscriptionsAndRetriedRequestsAfterRecovery)
{
    datasim::DataSimServer& sim = AddSim();
    sim.SetReply(0x202, datasim::Reply{"late", 0, false, false, 600000});  // stays in flight
    ConnectTo(sim);
    TestAsk* sub = Commit(new TestAsk(0x120, "code=600000;", true, "600000"));
    TestAsk* inFlight = Commit(new TestAsk(0x202));
    auto* once = new TestAsk(0x203);
    // With retry off, a loss must answer this request once and must not send it again, unlike
    // inFlight.
    once->retry = false;
    sim.SetReply(0x203, datasim::Reply{"late", 0, false, false, 600000});
    Commit(once);
    // Makes sure the server has the subscription and the one-shot request before the drop, so the
    // loss hits requests that are truly outstanding.
    ASSERT_TRUE(Wait([&] { return sim.SubscriberCount(0x120) == 1 && sim.RequestCount(0x203) == 1; }));

    sim.DropConnections();
    // The session goes down on the library's thread, but the channel keeps it adopted until the
    // next timer call. That is why GetAdoptedSdk can still be used here.
    ASSERT_TRUE(Wait([&] { return channel->GetAdoptedSdk()->GetState() == kSdkStateDown; }));
    Tick();
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectionLost);
    EXPECT_EQ(once->responses, 1);  // answered, not lost: time-out from the library or result 2 here
    EXPECT_NE(once->GetResultCode(), 0);

    ManualClock::Advance(kDataServerReconnectMs + 1);
    Tick();
    ASSERT_TRUE(Wait([&] { return SessionsInState(1, kSdkStateConnected); }));
    Tick();
    ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
    EXPECT_TRUE(Wait([&] {
        // The counts run over both connections: 2 is the first send plus the resend. The
        // subscriber count is back at 1 because the dropped connection no longer holds one.
        return sim.SubscriberCount(0x120) == 1 && sim.RequestCount(0x120) == 2 && sim.RequestCount(0x202) == 2;
    }));
    EXPECT_EQ(sim.RequestCount(0x203), 1u);
    // The library reports a time-out for every outstanding request before the loss.
    EXPECT_EQ(inFlight->responses, 1);
    // The time-out reaches the ask as an answer and yet does not end it: the second 0x202 request
    // above comes from this same ask.
    EXPECT_EQ(inFlight->lastResult, kDataServerResultTimeOut);
    EXPECT_EQ(sub->lastResult, 0);
}

TEST_F(Loopback, PushesReachTheMatchingSubscriptionAndError26Resubscribes)
{
    datasim::DataSimServer& sim = AddSim();
    ConnectTo(sim);
    // Two keys of one type and one key under two types: the push below must match on both type and
    // key to reach a alone.
    TestAsk* a = Commit(new TestAsk(0x120, "code=600000;", true, "600000"));
    TestAsk* b = Commit(new TestAsk(0x120, "code=000001;", true, "000001"));
    TestAsk* other = Commit(new TestAsk(0x121, "code=600000;", true, "600000"));
    ASSERT_TRUE(Wait([&] { return sim.SubscriberCount(0x120) == 2 && sim.SubscriberCount(0x121) == 1; }));
    // These three replies must be drained by the Tick, because WaitForAnswer below expects the
    // push to be the single queued event.
    ASSERT_TRUE(Wait([&] { return channel->GetQueuedEventCount() == 3; }));  // the subscriptions' replies
    Tick();

    sim.Push(0x120, "600000", "tick");
    // The second response for a: the first was the reply to its subscription.
    ASSERT_TRUE(WaitForAnswer(a, 2));
    EXPECT_EQ(a->threadBody, "tick");
    Tick();
    EXPECT_EQ(a->responses, 2);
    EXPECT_EQ(a->lastBody, "tick");
    EXPECT_EQ(b->responses, 1);
    EXPECT_EQ(other->responses, 1);

    sim.PushResubscribe(0x120);
    ASSERT_TRUE(Wait([&] { return channel->GetQueuedEventCount() == 1; }));
    Tick();
    // Both asks of type 0x120 subscribe again, which takes the count from 2 to 4, while 0x121
    // stays at 1.
    EXPECT_TRUE(Wait([&] { return sim.RequestCount(0x120) == 4; }));
    EXPECT_EQ(sim.RequestCount(0x121), 1u);
    // The push with the resubscribe result is no answer to b, and no Tick has run since the
    // resend, so a reply to the new subscription is not counted yet.
    EXPECT_EQ(b->responses, 1);
}

TEST_F(Loopback, FixtureRepliesGoThroughTheEncoder)
{
    datasim::DataSimServer& sim = AddSim();
    // Taken from the source path known at compile time, so the test needs the source tree to be
    // present where it was built.
    const std::string folder = (std::filesystem::path(__FILE__).parent_path() / "fixtures").string();
    ASSERT_TRUE(datasim::LoadFixtures(folder, sim, true, false));
    ConnectTo(sim);
    // Builds the expected bytes by hand, with the same columns, row order and values as the
    // fixture. A change to the fixture's data has to be repeated here.
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingcode", CELL_TEXT);
    enc.AddColumn("close", CELL_DOUBLE);
    enc.AddColumn("volume", CELL_INT64);
    enc.BeginRow();
    enc.AddText("600000");
    enc.AddReal(10.5);
    enc.AddInt(1200);
    enc.BeginRow();
    enc.AddText("000001");
    enc.AddReal(8.25);
    enc.AddInt(-3);
    const std::vector<uint8_t> expected = enc.Finish();
    TestAsk* ask = Commit(new TestAsk(0x201));
    // The thread hook has the body already, so no Tick is needed before comparing it.
    ASSERT_TRUE(Wait([&] { return ask->threadResponses.load() == 1; }));
    EXPECT_EQ(ask->threadBody, std::string(expected.begin(), expected.end()));
    EXPECT_FALSE(datasim::LoadFixtures(folder + "/missing", sim, false, false));
}

}  // namespace
