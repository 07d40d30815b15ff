// A requester destroyed without cancelling: the channel gives its slot back, tells the server and
// never re-sends the request after a reconnect.
#include <gtest/gtest.h>

#include "QuoteConnectAsk.h"
#include "support/ChannelHarness.h"

namespace {

constexpr uint8_t kMinute = 0x44;

int Count(const std::vector<std::vector<uint8_t>>& packets, uint8_t type)
{
    int n = 0;
    for (const auto& p : packets)
        if (!p.empty() && p[0] == type) ++n;
    return n;
}

TEST(ChannelRequesterLifetime, ADestroyedRequestersSlottedRequestIsCancelledAndNeverResent)
{
    ChannelRig rig;
    ASSERT_NE(rig.Connect(), nullptr);
    rig.TakeSent();
    auto* ask = new RecordingAsk(kMinute);
    auto* kept = new RecordingAsk(kMinute);
    rig.host.CommitAsk(kept);
    {
        FakeRequester gone;
        ASSERT_TRUE(gone.CommitAsk(ask));
        ASSERT_NE(ask->GetAskIndexMain(), 0);
        EXPECT_EQ(ask->GetRefCount(), 2);  // the creator's and the slot's
    }
    PumpMessages();
    EXPECT_EQ(ask->GetAskIndexMain(), 0);
    EXPECT_EQ(ask->GetRefCount(), 1);
    EXPECT_EQ(rig.channel->GetUsedIndexes().size(), 3u);  // the connect, own status and kept requests
    auto sent = rig.TakeSent();
    ASSERT_EQ(Count(sent, 0x04), 1);  // the server forgets the unanswered request
    const std::vector<uint8_t>& cancel = sent.back();
    ASSERT_EQ(cancel.size(), 6u);
    EXPECT_EQ(cancel[3], kMinute);

    // The connection is lost and made again: only the kept request goes out once more.
    auto* disconnect = new CQuoteDisConnectAsk();
    rig.host.CommitAsk(disconnect);
    ASSERT_EQ(rig.Current(), nullptr);
    rig.Advance(kQuoteReconnectDelayMs + kFrameworkTimerMs);
    for (FakeQuoteSession* s : std::vector<FakeQuoteSession*>(rig.sessions)) s->LogIn();
    rig.Advance(kFrameworkTimerMs);
    ASSERT_NE(rig.Current(), nullptr);
    rig.Advance(10 * kFrameworkTimerMs);  // the pacing queue empties
    sent = rig.TakeSent();
    EXPECT_EQ(Count(sent, kMinute), 1);
    EXPECT_EQ(ask->builds, 1);
    EXPECT_EQ(kept->builds, 2);

    rig.host.CancelAsk(kept);
    kept->Release();
    ask->Release();
    disconnect->Release();
}

}  // namespace
