// A small host: calls the entry points in the host's order on a thread that
// runs a message loop, lets the timers run, and shuts down.
#include <cstdlib>
#include <string>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "MarketManager.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "StockDataCacheManager.h"
#include "support/TestRoot.h"

namespace {

using HostProgram = TestRoot;

int g_reports = 0;
void HostReport(const char*, const char*, const char*, const char*) { ++g_reports; }

TEST_F(HostProgram, EntryPointsInHostOrderOnTheTestThread)
{
    g_reports = 0;
    UseManualFramework();  // the framework's 50 ms timer runs in this thread's pumps too
    InitQuoteData(LogHandle(), &HostReport);
    SetQuoteMarketInitUseBriefXML(true);
    InitQuoteDataChannel();
    InitDataCommitManager();

    auto* markets = static_cast<CMarketManager*>(CQuoteDataManager::PeekSlot(1));
    ASSERT_NE(markets, nullptr);
    EXPECT_TRUE(markets->IsMarketInitUseBriefXML());
    EXPECT_NE(markets->GetTimerID(), 0u);

    AdvanceAndPump(5000);  // the host's message loop: the 200 ms and 500 ms timers fire here
    SaveQuoteData(nullptr, 0, nullptr);

    FreeQuoteData();
    AdvanceAndPump(1000);  // nothing of the library fires after shut-down
    EXPECT_EQ(markets->GetTimerID(), 0u);
    EXPECT_EQ(QuoteLogHandle(), nullptr);
    ExitProcess();
    EXPECT_EQ(g_reports, 0);
}

TEST_F(HostProgram, EntryPointsOnAHostThreadRunningItsMessageLoop)
{
    std::promise<DWORD> hostId;
    std::thread host([&] {
        hostId.set_value(GetCurrentThreadId());
        RunMessageLoop();
    });
    const DWORD id = hostId.get_future().get();

    auto onHost = [id](auto fn) {
        std::promise<void> done;
        ASSERT_TRUE(PostToThread(id, [&] {
            fn();
            done.set_value();
        }));
        done.get_future().wait();
    };
    onHost([this] { InitQuoteData(LogHandle(), nullptr); });
    onHost([] { SetQuoteMarketInitUseBriefXML(false); });
    onHost([] { InitQuoteDataChannel(); });
    onHost([] { InitDataCommitManager(); });

    auto* cache = static_cast<CStockDataCacheManager*>(CQuoteDataManager::PeekSlot(7));
    ASSERT_NE(cache, nullptr);
    EXPECT_NE(cache->m_TimerID, 0u);
    ManualClock::Advance(2000);  // wakes the host's loop, which fires its due timers

    onHost([] { FreeQuoteData(); });
    EXPECT_EQ(cache->m_TimerID, 0u);
    ASSERT_TRUE(QuitMessageLoop(id));
    host.join();
    ExitProcess();
}

// Process exit without FreeQuoteData: the exit handlers stop the framework and
// delete the members (the sanitizers fail the exit code on a fault or leak).
TEST_F(HostProgram, ExitWithoutFreeQuoteDataEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitQuoteData(LogHandle(), nullptr);
            InitQuoteDataChannel();
            InitDataCommitManager();
            AdvanceAndPump(1000);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
