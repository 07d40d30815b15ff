// The threaded mode: work handed over from other threads runs on the framework thread.
#include <thread>

#include <gtest/gtest.h>

#include "FakeManager.h"
#include "support/CountingAsk.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

TEST(FrameworkThreadTest, AHostCommitFromAnotherThreadRunsOnTheFrameworkThread) {
    CAskDispatcher::ResetForTest();
    ASSERT_TRUE(CAskDispatcher::StartThread());
    EXPECT_FALSE(CAskDispatcher::IsFrameworkThread());

    auto channel = MakeRef<FakeChannel>();
    CAskDispatcher::Instance()->AddChannel(channel.get());
    FakeRequester host;
    int deleted = 0;
    auto ask = MakeRef<CountingAsk>(1, &deleted);

    EXPECT_TRUE(host.CommitAsk(ask.get()));
    ASSERT_TRUE(channel->WaitForCommits(1));
    const DWORD framework = channel->LastCommitThread();
    EXPECT_NE(framework, GetCurrentThreadId());

    channel->Reply(ask.get());  // from this thread: delivered later on the framework thread
    ASSERT_TRUE(host.WaitForReplies(1));
    EXPECT_EQ(host.LastReplyThread(), framework);

    host.CancelAsk(ask.get());
    ask.reset();
    CAskDispatcher::StopThread();  // the posted cancel ran before the loop ended
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(channel->HeldCount(), 0);
    channel.reset();
    CAskDispatcher::ResetForTest();
}

TEST(FrameworkThreadTest, ARequesterDestroyedOnItsOwnThreadLeavesNoSubscriberBehind) {
    CAskDispatcher::ResetForTest();
    ASSERT_TRUE(CAskDispatcher::StartThread());
    Ref<FakeManager> manager(new FakeManager({16}));
    CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager.get());
    int deleted = 0;
    auto ask = MakeRef<CountingAsk>(16, &deleted);
    {
        FakeRequester host;
        // Posted. Whether it runs before the destructor or is left behind and ignored, no subscriber
        // of the destroyed requester may stay with the manager.
        EXPECT_TRUE(host.CommitAsk(ask.get()));
    }
    CAskDispatcher::StopThread();
    EXPECT_LE(manager->addCalls, 1);
    EXPECT_TRUE(manager->subs.empty());
    EXPECT_EQ(ask->GetRefCount(), 1);
    ask.reset();
    EXPECT_EQ(deleted, 1);
    manager.reset();
    CAskDispatcher::ResetForTest();
}
