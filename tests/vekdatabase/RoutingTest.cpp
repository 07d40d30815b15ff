// Where committed and cancelled requests go.
#include "Fixture.h"
#include "support/Ref.h"

namespace {

enum class Target { Manager, Channel, Nobody };

// One row of the routing table: the three flags configure the fakes, and expected names who must
// end up holding the request.
struct RouteCase {
    const char* name;
    bool managerAccepts;
    // Has an effect only when managerAccepts is true; a manager that does not accept the kind is
    // passed over.
    bool managerAdds;
    bool channelTakes;
    Target expected;
};

// A manager comes before a channel, and a failed add falls through to the channels just like a
// kind that was not accepted.
const RouteCase kRouteCases[] = {
    {"accepted and added by the manager", true, true, true, Target::Manager},
    {"accepted but add fails: to the channel", true, false, true, Target::Channel},
    {"not accepted: to the channel", false, true, true, Target::Channel},
    {"accepted, add fails, no channel", true, false, false, Target::Nobody},
    {"nobody takes it", false, true, false, Target::Nobody},
};

}  // namespace

TEST_F(FrameworkTest, CommitAndCancelFollowTheRoutingTable) {
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each row needs its own reset. Otherwise the fakes
        // of earlier rows would stay registered and could take the request first.
        CAskDispatcher::ResetForTest();
        CAskDispatcher::StartManual();
        FakeManager* manager = AddManager(new FakeManager(c.managerAccepts ? std::set<int>{16} : std::set<int>{},
                                                          c.managerAdds));
        // Kind 99 is never committed here, so such a channel refuses the request of kind 16.
        FakeChannel* channel = AddChannel(new FakeChannel(c.channelTakes ? std::set<int>{16} : std::set<int>{99}));
        FakeRequester host;
        int deleted = 0;
        auto ask = MakeRef<CountingAsk>(16, &deleted);

        EXPECT_EQ(host.CommitAsk(ask.get()), c.expected != Target::Nobody);
        EXPECT_EQ(manager->subs.size(), c.expected == Target::Manager ? 1u : 0u);
        EXPECT_EQ(channel->CommitCount(), c.expected == Target::Channel ? 1 : 0);

        // The cancel must follow the route the commit took. In the rows where nobody took the
        // request, neither fake may see a cancel.
        host.CancelAsk(ask.get());
        EXPECT_EQ(manager->removeCalls, c.expected == Target::Manager ? 1 : 0);
        EXPECT_EQ(channel->CancelCount(), c.expected == Target::Channel ? 1 : 0);
        EXPECT_TRUE(manager->subs.empty());
        EXPECT_EQ(channel->HeldCount(), 0);
        // Back to the test's own reference: neither the holder nor the dispatcher kept one.
        EXPECT_EQ(ask->GetRefCount(), 1);
        ask.reset();
        EXPECT_EQ(deleted, 1);
    }
}

TEST_F(FrameworkTest, TheFirstManagerThatAddsKeepsTheRequest) {
    FakeManager* refusing = AddManager(new FakeManager({16}, false));
    FakeManager* taking = AddManager(new FakeManager({16}, true));
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester host;
    auto ask = MakeRef<CountingAsk>(16);

    EXPECT_TRUE(host.CommitAsk(ask.get()));
    // The refusing manager was asked once; its failure passes the request on to the next manager
    // before any channel is tried.
    EXPECT_EQ(refusing->addCalls, 1);
    EXPECT_EQ(taking->subs.size(), 1u);
    EXPECT_EQ(channel->CommitCount(), 0);

    host.CancelAsk(ask.get());
    // A manager whose add failed holds nothing, so the cancel goes only to the one that took the
    // request.
    EXPECT_EQ(refusing->removeCalls, 0);
    EXPECT_EQ(taking->removeCalls, 1);
}

// The manager accepts kind 16 itself, so without this rule its own request for data would come
// straight back to it as a subscription.
TEST_F(FrameworkTest, AManagersOwnRequestGoesToTheChannelsOnly) {
    FakeManager* manager = AddManager(new FakeManager({16}));
    FakeChannel* channel = AddChannel(new FakeChannel({16}));
    auto own = MakeRef<CountingAsk>(16);

    EXPECT_TRUE(manager->CommitAsk(own.get()));
    EXPECT_EQ(manager->addCalls, 0);
    EXPECT_EQ(channel->CommitCount(), 1);

    channel->ReplyAll();  // the answer reaches the manager that committed it
    ASSERT_EQ(manager->ownReplies.size(), 1u);
    EXPECT_EQ(manager->ownReplies[0], own.get());

    // The cancel takes the same path as the commit, past the managers to the channel.
    manager->CancelAsk(own.get());
    EXPECT_EQ(manager->removeCalls, 0);
    EXPECT_EQ(channel->CancelCount(), 1);
    EXPECT_EQ(own->GetRefCount(), 1);
}

TEST_F(FrameworkTest, ReplyReachesTheCommitterAndAChannelsOwnRequestNobody) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester a, b;
    auto askA = MakeRef<CountingAsk>(1);
    auto askB = MakeRef<CountingAsk>(1);
    auto own = MakeRef<CountingAsk>(34);
    a.CommitAsk(askA.get());
    b.CommitAsk(askB.get());
    channel->CommitAsk(own.get());  // the channel's own request, never committed through the dispatcher

    // Both requests are of kind 1, so the answer has to be routed by the request object: a must
    // get nothing when askB is answered.
    channel->Reply(askB.get());
    channel->Reply(own.get());
    EXPECT_EQ(a.ReplyCount(), 0);
    ASSERT_EQ(b.ReplyCount(), 1);
    EXPECT_EQ(b.Replies()[0], askB.get());

    a.CancelAsk(askA.get());
    b.CancelAsk(askB.get());
    channel->CancelAsk(own.get());
    // Every commit above, including the channel's own, must have its reference returned by the
    // matching cancel.
    for (CAsk* ask : {static_cast<CAsk*>(askA.get()), static_cast<CAsk*>(askB.get()), static_cast<CAsk*>(own.get())})
        EXPECT_EQ(ask->GetRefCount(), 1);
}

// With no record of a commit, the kind decides: the channel for kind 5 is passed over and the one
// for kind 16 gets the cancel.
TEST_F(FrameworkTest, ACancelOfARequestNeverCommittedGoesToTheChannelThatWouldTakeIt) {
    FakeChannel* other = AddChannel(new FakeChannel({5}));
    FakeChannel* channel = AddChannel(new FakeChannel({16}));
    FakeRequester host;
    auto ask = MakeRef<CountingAsk>(16);
    host.CancelAsk(ask.get());
    EXPECT_EQ(other->CancelCount(), 0);
    EXPECT_EQ(channel->CancelCount(), 1);
}

TEST_F(FrameworkTest, ACommitThatLandsElsewhereIsTakenBackFromWhereItWas) {
    FakeChannel* channel = AddChannel(new FakeChannel({16}));
    FakeRequester host;
    auto ask = MakeRef<CountingAsk>(16);
    host.CommitAsk(ask.get());
    ASSERT_TRUE(channel->Holds(ask.get()));

    FakeManager* manager = AddManager(new FakeManager({16}));  // a manager arrives and accepts it
    // Committing the same request again routes it afresh. The manager is now asked first and takes
    // it, so the channel must let go, or two holders could answer it.
    host.CommitAsk(ask.get());
    EXPECT_EQ(manager->subs.size(), 1u);
    EXPECT_FALSE(channel->Holds(ask.get()));

    host.CancelAsk(ask.get());
    EXPECT_TRUE(manager->subs.empty());
    // A count of 1 shows that neither the old nor the new holder kept a reference.
    EXPECT_EQ(ask->GetRefCount(), 1);
}

TEST_F(FrameworkTest, AsyncReplyIsDeliveredWhenTheFrameworkThreadPumps) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester host;
    auto ask = MakeRef<CountingAsk>(1);
    host.CommitAsk(ask.get());

    // The answer is only queued here; in manual mode the host sees nothing until the test pumps
    // the messages.
    channel->AsyncReply(ask.get());
    EXPECT_EQ(host.ReplyCount(), 0);
    PumpMessages();
    EXPECT_EQ(host.ReplyCount(), 1);

    // An answer still queued when the request is cancelled and released keeps it alive until then.
    int deleted = 0;
    auto late = MakeRef<CountingAsk>(1, &deleted);
    host.CommitAsk(late.get());
    channel->AsyncReply(late.get());
    // Cancelling and then dropping the handle leaves the queued answer as the last holder, so the
    // request is deleted only by the pump.
    host.CancelAsk(late.get());
    late.reset();
    EXPECT_EQ(deleted, 0);
    PumpMessages();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(host.ReplyCount(), 1);  // cancelled: answered to nobody

    // An answer does not end a commit: ask was answered above and still has to be cancelled.
    host.CancelAsk(ask.get());
}

TEST_F(FrameworkTest, TheTimerDrivesChannelsAndManagers) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeManager* manager = AddManager(new FakeManager({}));
    // Three timer periods must give exactly three ticks to the channel and to the manager, and the
    // last tick carries the current value of the manual clock.
    AdvanceAndPump(3 * kFrameworkTimerMs);
    EXPECT_EQ(channel->TimerCount(), 3);
    ASSERT_EQ(manager->timerTicks.size(), 3u);
    EXPECT_EQ(manager->timerTicks.back(), GetTickCount());
}

TEST_F(FrameworkTest, MarketNoticeReachesManagersAndSubscribedHosts) {
    FakeManager* manager = AddManager(new FakeManager({}));
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester host, other;
    auto subscription = MakeRef<CDataAlterAsk_Market>();
    EXPECT_TRUE(host.CommitAsk(subscription.get()));
    // The framework keeps the subscription itself, although this channel takes other requests.
    EXPECT_EQ(channel->CommitCount(), 0);  // no channel or manager sees a subscription

    CDataAlterAsk_Market notice(0, 5);
    // Called on the framework's own thread, the notice is delivered before the call returns; the
    // checks below run without a pump.
    DataAlterNotify(&notice);
    EXPECT_EQ(manager->markets, std::vector<char>{5});
    EXPECT_EQ(host.Markets(), std::vector<char>{5});
    // other never subscribed, so it hears nothing; managers get the notice without subscribing.
    EXPECT_EQ(other.ReplyCount(), 0);

    // From another thread the notice is posted to the framework thread.
    std::thread([] {
        // n is gone once the thread ends, before the pump runs, so the posted notice cannot rely
        // on this object.
        CDataAlterAsk_Market n(0, 72);
        DataAlterNotify(&n);
    }).join();
    // The thread has been joined, yet the count is still 1: the notice waits in the queue for the
    // framework thread.
    EXPECT_EQ(host.ReplyCount(), 1);
    PumpMessages();
    EXPECT_EQ(manager->markets, (std::vector<char>{5, 72}));
    EXPECT_EQ(host.Markets(), (std::vector<char>{5, 72}));

    host.CancelAsk(subscription.get());
    DataAlterNotify(&notice);
    // Still the two answers for markets 5 and 72; the notice sent after the cancel adds none.
    EXPECT_EQ(host.ReplyCount(), 2);
    EXPECT_EQ(subscription->GetRefCount(), 1);
}

// A requester destroyed without cancelling: every request it committed is taken back, from the
// channels as from the managers, so no channel keeps it (and re-sends it after a reconnect).
TEST_F(FrameworkTest, ARequesterDestroyedWithoutCancellingIsNeverAnswered) {
    FakeChannel* channel = AddChannel(new FakeChannel({1}));
    FakeManager* manager = AddManager(new FakeManager({16}));
    auto toChannel = MakeRef<CountingAsk>(1);
    auto toManager = MakeRef<CountingAsk>(16);
    auto subscription = MakeRef<CDataAlterAsk_Market>();
    {
        // host lives only in this block, so its destructor has to take back all three commits,
        // each held in a different place.
        FakeRequester host;
        host.CommitAsk(toChannel.get());
        host.CommitAsk(toManager.get());
        host.CommitAsk(subscription.get());
        ASSERT_TRUE(channel->Holds(toChannel.get()));
    }
    EXPECT_TRUE(manager->subs.empty());  // its subscriber was removed
    // Exactly one cancel: the request of kind 16 was with the manager and the subscription with
    // the framework, so neither concerns the channel.
    EXPECT_EQ(channel->CancelCount(), 1);  // its channel request was cancelled
    EXPECT_FALSE(channel->Holds(toChannel.get()));
    EXPECT_EQ(toChannel->GetRefCount(), 1);
    EXPECT_EQ(subscription->GetRefCount(), 1);
    channel->Reply(toChannel.get());  // the requester is gone: answered to nobody (ASan checks)
    CDataAlterAsk_Market notice(0, 1);
    // The subscription must have gone with its requester, or this notice would call into a
    // destroyed object.
    DataAlterNotify(&notice);
}
