// The library freed and started again in the same process, with the request framework on its own
// thread as a host runs it, against the loopback quote server over TCP: FreeQuoteData leaves no
// connection open, and after InitQuoteData the channel connects again and its requests are
// answered. The manual clock moves only while a step waits for a framework timer; waiting for the
// network is bounded in real time, for a failing test only.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GbkText.h"
#include "QuoteConnectAsk.h"
#include "QuoteSessionEx.h"
#include "QuoteDataExport.h"
#include "QuoteSimServer.h"
#include "StockNowAsk.h"
#include "support/FakeRequester.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);  // bounds a failing test only

// Runs `step` until `done` holds; false when it does not within kWait of real time.
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& step = [] {})
{
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class LibraryRestart : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        g_CreateDirectory(g_GetConfigDirName());
        const CString quoteEx = GetConfigXmlFileName("QuoteEx.dat");
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "0,1", quoteEx);
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "", quoteEx);
        host.onReply = [this](CAsk* ask) {
            std::lock_guard<std::mutex> lock(mutex);
            if (ask == status)
                statuses.push_back(status->GetConnectStatus());
        };
    }
    void TearDown() override
    {
        for (CAsk* ask : {static_cast<CAsk*>(connect), static_cast<CAsk*>(status)}) {
            host.CancelAsk(ask);
            ask->Release();
        }
        if (running)
            Stop();
        TestRoot::TearDown();
    }

    int LastStatus()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses.empty() ? -1 : statuses.back();
    }
    // The framework's timer runs while the clock moves. While a connect attempt runs the clock
    // moves only once the server has the login of this round, so the attempt never times out
    // while the I/O is slow; before it, it moves until the reconnect delay has passed.
    bool WaitConnected(QuoteSimHarness& server, uint64_t logins)
    {
        return WaitUntil([&] { return LastStatus() == eQuoteConnected; },
                         [&] {
                             if (LastStatus() != eQuoteConnecting ||
                                 server->ReceivedCount(quotesim::kLoginAsk) >= logins)
                                 ManualClock::Advance(kFrameworkTimerMs);
                         });
    }

    FakeRequester host;
    CQuoteConnectAsk* connect = new CQuoteConnectAsk();
    CQuoteConnectStatusAsk* status = new CQuoteConnectStatusAsk();
    std::mutex mutex;
    std::vector<int> statuses;
    bool running = false;
};

TEST_F(LibraryRestart, FreeClosesTheConnectionAndAfterInitTheChannelIsAnsweredAgain)
{
    QuoteSimHarness server;
    Start();
    running = true;
    InitQuoteDataChannel();
    InitDataCommitManager();
    ASSERT_TRUE(host.CommitAsk(status));
    CServerSite site;
    site.SetServerSite("sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
    connect->SetServerSite({site});
    ASSERT_TRUE(host.CommitAsk(connect));
    ASSERT_TRUE(WaitConnected(server, 1)) << "never connected";
    ASSERT_TRUE(server->WaitForConnections(1, kWait));

    // Freed: the connection is closed, and nothing the server sends is dropped unheard.
    Stop();
    running = false;
    EXPECT_TRUE(server->WaitForConnections(0, kWait)) << "a session kept its connection after FreeQuoteData";
    EXPECT_NE(LastStatus(), eQuoteConnected);

    // Started again: the channel connects once more, on the new framework thread.
    Start();
    running = true;
    ASSERT_TRUE(WaitConnected(server, 2)) << "never connected again";
    EXPECT_EQ(server->ReceivedCount(quotesim::kLoginAsk), 2u);

    // A request after the restart is answered.
    auto* ask = new CStaticStockNowAsk();
    ask->SetStockList({CStockBase(0, "600000")});
    ASSERT_TRUE(host.CommitAsk(ask));
    EXPECT_TRUE(WaitUntil([&] {
        for (CAsk* answered : host.Replies())
            if (answered == ask)
                return true;
        return false;
    })) << "the request after the restart was never answered";
    EXPECT_EQ(server->ReceivedCount(quotesim::kStaticReportPlusAsk), 1u);
    host.CancelAsk(ask);
    ask->Release();
}

}  // namespace
