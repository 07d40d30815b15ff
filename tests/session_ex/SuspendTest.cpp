// Sessions and the life of the library: a group suspended while the library is freed keeps no
// connection and starts none, and a session whose callbacks cannot reach their thread is dropped.
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "QuoteSessionEx.h"
#include "SessionExKit.h"
#include "support/QuoteSimHarness.h"

namespace sessionex {
namespace {

TEST_F(QuoteSessionGroupTest, SuspendClosesAndConnectsNothingUntilResumed) {
    ConnectTo({Site("A", 1), Site("B", 2)});
    LogIn("A");
    LogIn("B");
    group.ElectOrReconnect();
    ASSERT_EQ(CurrentName(), "B");

    group.Suspend();
    EXPECT_TRUE(group.IsSuspended());
    EXPECT_EQ(group.GetCurrentSession(), nullptr);
    EXPECT_TRUE(shared.live.empty());
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnectLost);
    EXPECT_EQ(owner.events.back(), "lost");
    // Neither the reconnect rule, a cancelled force-disconnect nor a new connect request start an
    // attempt meanwhile.
    AdvanceTo(3 * kQuoteReconnectDelayMs);
    group.ElectOrReconnect();
    group.CancelForceDisconnect();
    ConnectTo({Site("A", 1)});
    EXPECT_TRUE(shared.live.empty());
    EXPECT_EQ(shared.created, 2);

    // Resumed: the next tick reconnects with the stored sites.
    group.Resume();
    group.ElectOrReconnect();
    EXPECT_EQ(group.GetConnectStatus(), eQuoteConnecting);
    EXPECT_EQ(shared.live.size(), 1u);
}

TEST_F(QuoteSessionGroupTest, ASessionWhoseCallbacksAreLostIsNotKept) {
    using Fake = std::remove_pointer_t<decltype(Live(""))>;
    struct LosingSession : Fake {
        using Fake::Fake;
        bool CallbacksLost() const override { return lost; }
        bool lost = false;
    };
    group.SetSessionFactory([this] { return new LosingSession(&shared); });
    ConnectTo({Site("A", 1)});
    LogIn("A");
    group.ElectOrReconnect();
    ASSERT_TRUE(group.IsCurrentSessionAlive());
    static_cast<LosingSession*>(Live("A"))->lost = true;
    EXPECT_FALSE(group.IsCurrentSessionAlive());
}

// The real transport: a session made on a thread that has ended cannot hand its callbacks over,
// and says so instead of dropping them unheard.
TEST(QuoteSessionCallbacks, LostWhenTheCreatingThreadHasEnded) {
    QuoteSimHarness server;
    std::unique_ptr<CQuoteSessionEx> session;
    std::thread([&] { session = std::make_unique<CQuoteSessionEx>(); }).join();
    EXPECT_FALSE(session->CallbacksLost());
    CQuoteSessionGroup group(nullptr);
    ASSERT_TRUE(session->Connect(&group, "", "", CProxyInfo(), Site("sim", 1, server.Port())));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // a failing test only
    while (!session->CallbacksLost() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(session->CallbacksLost());
    EXPECT_EQ(session->GetLoginState(), CQuoteSessionEx::eLoginNone);
}

}  // namespace
}  // namespace sessionex
