// Reference counts of requests through commit, reply, cancel and release.
#include "Fixture.h"
#include "support/Ref.h"

TEST(AskTest, CountStartsAtOneAndTheLastReleaseDeletesOnce) {
    int deleted = 0;
    auto* ask = new CountingAsk(16, &deleted);
    EXPECT_EQ(ask->GetRefCount(), 1);
    EXPECT_EQ(ask->AddRef(), 2);
    EXPECT_EQ(ask->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ask->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST_F(FrameworkTest, CopyingARequestCopiesTheKindOnly) {
    AddChannel(new FakeChannel());
    FakeRequester host;
    auto* original = new CountingAsk(17);
    original->AddRef();
    host.CommitAsk(original);  // registered with the dispatcher

    auto copy = MakeRef<CountingAsk>(*original);
    EXPECT_EQ(copy->GetAskType(), 17);
    EXPECT_EQ(copy->GetRefCount(), 1);
    CountingAsk assigned(5);
    assigned = *original;
    EXPECT_EQ(assigned.GetAskType(), 17);
    EXPECT_EQ(assigned.GetRefCount(), 1);

    CChannel* channel = new FakeChannel();
    channel->Reply(copy.get());  // the copy has no registration: nobody is answered
    EXPECT_EQ(host.ReplyCount(), 0);
    channel->Reply(original);
    EXPECT_EQ(host.ReplyCount(), 1);
    channel->Release();

    host.CancelAsk(original);
    copy.reset();
    original->Release();
    EXPECT_EQ(original->Release(), 0);
}

TEST_F(FrameworkTest, ReferencesBalanceThroughAChannel) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester host;
    int deleted = 0;
    auto ask = MakeRef<CountingAsk>(1, &deleted);
    int countInReply = 0;
    host.onReply = [&](CAsk* a) { countInReply = a->GetRefCount(); };

    host.CommitAsk(ask.get());
    EXPECT_EQ(ask->GetRefCount(), 2);  // the host's and the channel's
    channel->Reply(ask.get());
    EXPECT_EQ(countInReply, 3);  // and the framework's while it delivers
    EXPECT_EQ(ask->GetRefCount(), 2);
    host.CancelAsk(ask.get());
    EXPECT_EQ(ask->GetRefCount(), 1);
    ask.reset();
    EXPECT_EQ(deleted, 1);
}

TEST_F(FrameworkTest, ARequesterMayCancelAndReleaseInsideOnReply) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeRequester host;
    int deleted = 0;
    auto* ask = new CountingAsk(1, &deleted);
    host.onReply = [&](CAsk* a) {
        host.CancelAsk(a);
        a->Release();
        EXPECT_EQ(deleted, 0);  // still held by the delivery
    };
    host.CommitAsk(ask);
    channel->Reply(ask);  // only the host's and the channel's references: no extra holder here
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(channel->HeldCount(), 0);
}

TEST_F(FrameworkTest, ReferencesBalanceThroughAManager) {
    FakeManager* manager = AddManager(new FakeManager({16}));
    FakeRequester host;
    int deleted = 0;
    auto ask = MakeRef<CountingAsk>(16, &deleted);
    host.CommitAsk(ask.get());
    EXPECT_EQ(ask->GetRefCount(), 2);  // the host's and the subscriber's
    manager->NotifyAll();
    EXPECT_EQ(host.ReplyCount(), 1);
    host.CancelAsk(ask.get());
    EXPECT_EQ(ask->GetRefCount(), 1);
    ask.reset();
    EXPECT_EQ(deleted, 1);
}

TEST_F(FrameworkTest, CancelInsideAnAnswerGivenAtOnceOrDuringNotify) {
    FakeManager* manager = AddManager(new FakeManager({16}));
    manager->answerAtOnce = true;
    FakeRequester host;
    int deleted = 0;
    host.onReply = [&](CAsk* a) {
        host.CancelAsk(a);
        a->Release();
    };
    // Answered inside AddDataSub, cancelled and released there: the commit's hold keeps it alive.
    EXPECT_TRUE(host.CommitAsk(new CountingAsk(16, &deleted)));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(manager->subs.empty());

    // Answered during a notify pass: the subscriber is only marked, then deleted after the pass.
    manager->answerAtOnce = false;
    host.CommitAsk(new CountingAsk(16, &deleted));
    EXPECT_EQ(deleted, 1);
    manager->NotifyAll();
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(manager->subs.empty());
}
