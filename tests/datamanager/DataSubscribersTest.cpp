// The subscriber model the data managers share: add, remove, notify and the notifying flag.
#include <gtest/gtest.h>

#include "DataSubscribers.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"

namespace {

TEST(DataSubscribersTest, AddKeepsOneSubscriberPerRequestHoldingOneReference)
{
    auto ask = MakeRef<CAsk>(16);
    FakeRequester host;
    CDataSubscribers subs;
    TDataSub* first = subs.Add(&host, ask.get());
    EXPECT_EQ(subs.Add(&host, ask.get()), first);
    EXPECT_EQ(subs.List().size(), 1u);
    EXPECT_EQ(ask->GetRefCount(), 2);
    EXPECT_TRUE(subs.Remove(ask.get()));
    EXPECT_FALSE(subs.Remove(ask.get()));
    EXPECT_EQ(ask->GetRefCount(), 1);
}

TEST(DataSubscribersTest, RemoveWithARequesterMatchesBoth)
{
    auto ask = MakeRef<CAsk>(16);
    FakeRequester host;
    FakeRequester other;
    CDataSubscribers subs;
    subs.Add(&host, ask.get());
    EXPECT_FALSE(subs.Remove(ask.get(), &other));
    EXPECT_TRUE(subs.Remove(ask.get(), &host));
}

// Removed during the pass: only marked, deleted after it; added again in the same pass: revived.
TEST(DataSubscribersTest, ChangesDuringAPassTakeEffectAfterIt)
{
    auto a = MakeRef<CAsk>(16);
    auto b = MakeRef<CAsk>(16);
    auto c = MakeRef<CAsk>(16);
    FakeRequester hostA;
    FakeRequester hostB;
    FakeRequester hostC;
    CDataSubscribers subs;
    hostA.onReply = [&](CAsk* ask) {
        EXPECT_TRUE(subs.IsNotifying());
        EXPECT_TRUE(subs.Remove(ask));
        EXPECT_TRUE(subs.Remove(b.get()));
        subs.Add(&hostB, b.get());  // revived
        subs.Add(&hostC, c.get());  // appended, reached in this pass
        EXPECT_EQ(subs.List().size(), 3u);
    };
    subs.Add(&hostA, a.get());
    subs.Add(&hostB, b.get());
    subs.Notify();
    EXPECT_FALSE(subs.IsNotifying());
    EXPECT_EQ(hostA.ReplyCount(), 1);
    EXPECT_EQ(hostB.ReplyCount(), 1);
    EXPECT_EQ(hostC.ReplyCount(), 1);
    EXPECT_EQ(subs.List().size(), 2u);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(subs.ActiveCount(), 2);
}

// A pass started from inside a pass delivers, and nothing is deleted until the outer one ends.
TEST(DataSubscribersTest, NestedPassDeletesNothingUnderTheOuterOne)
{
    auto a = MakeRef<CAsk>(16);
    auto b = MakeRef<CAsk>(16);
    FakeRequester hostA;
    FakeRequester hostB;
    CDataSubscribers subs;
    bool nested = false;
    hostA.onReply = [&](CAsk* ask) {
        subs.Remove(ask);
        if (!nested) {
            nested = true;
            subs.Notify();
            EXPECT_TRUE(subs.IsNotifying());
            EXPECT_EQ(subs.List().size(), 2u);
        }
    };
    subs.Add(&hostA, a.get());
    subs.Add(&hostB, b.get());
    subs.Notify();
    EXPECT_EQ(hostA.ReplyCount(), 1);
    EXPECT_EQ(hostB.ReplyCount(), 2);
    EXPECT_EQ(subs.List().size(), 1u);
}

}  // namespace
