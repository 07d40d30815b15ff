// Where the manager table's managers are finally released when a reader on
// another thread (the data-client callback thread) still holds one while the
// host frees the data-server side.
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "DataServerData.h"
#include "DataServerManagers.h"
#include "support/TestRoot.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

namespace {

constexpr auto kBound = std::chrono::seconds(20);

class LastReleaseTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        SetQuoteLogHandle(LogHandle(), nullptr);
        ReleaseDataServerManagers();
    }
    void TearDown() override
    {
        ReleaseDataServerManagers();
        CAskDispatcher::StopThread();
        CAskDispatcher::ResetForTest();
        SetQuoteLogHandle(nullptr, nullptr);
        TestRoot::TearDown();
    }

    // Waits for f a bounded time; a thread stuck for good cannot be recovered
    // from, so the program ends there with the failure.
    template <typename T>
    static void WaitOrDie(std::future<T>& f, const char* what)
    {
        if (f.wait_for(kBound) == std::future_status::ready) return;
        ADD_FAILURE() << what << " never happened: the threads are deadlocked";
        std::_Exit(EXIT_FAILURE);
    }
};

// The framework thread waits for a running data-client callback (as a logout
// does) while that callback lets go of the last hold on a manager the host has
// just freed. Destroying the manager there would wait for the framework thread
// in turn: the release has to go to the framework thread instead.
TEST_F(LastReleaseTest, ACallbackDroppingTheLastHoldDoesNotWaitForABusyFrameworkThread)
{
    ASSERT_TRUE(CAskDispatcher::StartThread());
    InitDataServerData();

    std::mutex callbackRunning;  // held while the "callback" runs
    std::promise<void> held, go, frameworkWaits, callbackDone;
    std::future<void> heldF = held.get_future(), goF = go.get_future(),
                      frameworkWaitsF = frameworkWaits.get_future(), callbackDoneF = callbackDone.get_future();
    std::thread callback([&] {
        {
            std::lock_guard<std::mutex> running(callbackRunning);
            {
                TDataServerManagerRef<CDataManagerBase> manager(eLgtDataSlot);
                EXPECT_TRUE(manager);
                held.set_value();
                goF.wait();
            }  // the last hold, while the framework thread waits for this callback
        }
        callbackDone.set_value();
    });
    WaitOrDie(heldF, "the callback taking the manager");

    FreeDataServerData();  // the table lets go; the callback still holds the manager
    CAskDispatcher::Post([&] {
        frameworkWaits.set_value();
        std::lock_guard<std::mutex> wait(callbackRunning);
    });
    WaitOrDie(frameworkWaitsF, "the framework thread waiting for the callback");
    go.set_value();

    WaitOrDie(callbackDoneF, "the callback's end");
    callback.join();
    // The framework thread got through its queue: the release it was handed ran.
    std::promise<void> drained;
    std::future<void> drainedF = drained.get_future();
    CAskDispatcher::Post([&] { drained.set_value(); });
    WaitOrDie(drainedF, "the framework thread's queue draining");
    EXPECT_EQ(AcquireDataServerManager(eLgtDataSlot), nullptr);
}

// A reader off the framework thread that lets go of a manager the table has
// let go of drops its reference on the framework thread's turn, never on its
// own thread; the others' references are untouched.
TEST_F(LastReleaseTest, AfterTheTableLetGoReadersDropTheirReferencesOnTheFrameworkThread)
{
    UseManualFramework();
    InitDataServerData();
    CDataManagerBase* watched = AcquireDataServerManager(eFinanceDataSlot);
    ASSERT_NE(watched, nullptr);
    ReleaseDataServerManager(watched);  // on the framework thread: at once
    watched->AddReference();            // the test's own, to watch the count
    ASSERT_EQ(watched->GetReferenceCount(), 2);

    std::promise<void> held, firstGo, firstDone, secondGo;
    std::future<void> heldF = held.get_future(), firstGoF = firstGo.get_future(),
                      firstDoneF = firstDone.get_future(), secondGoF = secondGo.get_future();
    std::thread reader([&] {
        CDataManagerBase* a = AcquireDataServerManager(eFinanceDataSlot);
        CDataManagerBase* b = AcquireDataServerManager(eFinanceDataSlot);
        EXPECT_EQ(a, watched);
        EXPECT_EQ(b, watched);
        held.set_value();
        firstGoF.wait();
        ReleaseDataServerManager(a);
        firstDone.set_value();
        secondGoF.wait();
        ReleaseDataServerManager(b);
    });
    WaitOrDie(heldF, "the reader taking the manager");
    EXPECT_EQ(watched->GetReferenceCount(), 4);

    FreeDataServerData();
    EXPECT_EQ(AcquireDataServerManager(eFinanceDataSlot), nullptr);
    EXPECT_EQ(watched->GetReferenceCount(), 3);  // the table's went at once

    firstGo.set_value();
    WaitOrDie(firstDoneF, "the reader's first release");
    EXPECT_EQ(watched->GetReferenceCount(), 3);  // not on the reader's thread
    PumpMessages();
    EXPECT_EQ(watched->GetReferenceCount(), 2);

    secondGo.set_value();
    reader.join();
    EXPECT_EQ(watched->GetReferenceCount(), 2);
    PumpMessages();
    EXPECT_EQ(watched->GetReferenceCount(), 1);
    watched->Release();
}

// While the manager is in its slot a reader's release off the framework
// thread is a plain drop, at once.
TEST_F(LastReleaseTest, WhileInItsSlotAReadersReleaseIsImmediate)
{
    UseManualFramework();
    InitDataServerData();
    CDataManagerBase* watched = AcquireDataServerManager(eLgtDataSlot);
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->GetReferenceCount(), 2);
    std::thread([watched] { ReleaseDataServerManager(watched); }).join();
    EXPECT_EQ(watched->GetReferenceCount(), 1);  // the table's
}

}  // namespace
