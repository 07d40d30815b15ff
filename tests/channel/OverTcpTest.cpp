// The channel's own requests over real TCP against the loopback quote server: the status request
// on adoption, and one market-initialisation request per market whose status differs. The
// framework runs on this thread (manual mode); waiting for the I/O is bounded in real time for a
// failing test only.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/ChannelHarness.h"
#include "support/QuoteSimHarness.h"

namespace {

bool PumpUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        CAskDispatcher::RunTimersNow();
        PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ChannelOverTcp, StatusReplyAsksForEachChangedMarket)
{
    QuoteSimHarness server;
    server->SetMarketStatus({0, 1, 20240102, 7});
    server->SetMarketStatus({1, 1, 20240102, 9});
    ChannelRig rig(false, {0, 1});
    rig.local[1] = {20240102, 9};  // market 1 is current
    rig.channel->GetSessionGroup().SetSessionFactory([] { return new CQuoteSessionEx(); });
    rig.connect = new CQuoteConnectAsk();
    CServerSite site;
    site.SetServerSite("sim", "127.0.0.1", server.Port());
    rig.connect->SetServerSite(site);
    ASSERT_TRUE(rig.host.CommitAsk(rig.connect));
    ASSERT_TRUE(PumpUntil([&] { return rig.channel->GetConnectStatus() == eQuoteConnected; }));
    ASSERT_TRUE(PumpUntil([&] { return server->ReceivedCount(quotesim::kMarketXMLInitAsk) >= 1; }));
    ASSERT_TRUE(PumpUntil([&] { return rig.channel->GetOwnMarketInitSlot(0) == 0; }));  // its reply freed it
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketStatusAsk), 1u);
    EXPECT_EQ(server->ReceivedCount(quotesim::kMarketXMLInitAsk), 1u);
    EXPECT_NE(rig.LogText().find("(1) market=1 Date=20240102-20240102, CheckSum=9-9 Initial=1"), std::string::npos);
    rig.host.CancelAsk(rig.connect);
}

}  // namespace
