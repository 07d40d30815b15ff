// The root table's lifecycle: start-up, members made early by a getter,
// shut-down, the exit routine, the log handle and the report hook.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "CwsjManager.h"
#include "ForexManager.h"
#include "InfoMineManager.h"
#include "MarketManager.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "RecentClosePriceManager.h"
#include "StockDataCacheManager.h"
#include "support/ChannelHarness.h"
#include "support/MarketFixture.h"
#include "support/TestRoot.h"
#include "vekdatabase/vekdatabase.h"

namespace {

using RootLifecycle = TestRoot;

// PeekSlot hands back an untyped pointer, so the slot number and the cast must agree: 0 holds the
// pool, 1 the market manager, 7 the stock data cache. Unlike the getters it leaves an empty slot
// empty, so these helpers can be used without changing the state under test.
CQuoteThreadPool* Pool() { return static_cast<CQuoteThreadPool*>(CQuoteDataManager::PeekSlot(0)); }
CMarketManager* Markets() { return static_cast<CMarketManager*>(CQuoteDataManager::PeekSlot(1)); }
CStockDataCacheManager* Cache()
{
    return static_cast<CStockDataCacheManager*>(CQuoteDataManager::PeekSlot(7));
}

// Shared by the whole process, so a test that reads the count must set it back to zero before each
// run.
int g_hookCalls = 0;
void CountingHook(const char*, const char*, const char*, const char*) { ++g_hookCalls; }

TEST_F(RootLifecycle, NormalStartFillsEverySlotStartsTimersAndPool)
{
    // Start-up initialises the members it makes itself and leaves alone those it finds. All eight
    // slots must therefore be empty here, or the timer and pool checks below would fail for a
    // leftover member.
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(CQuoteDataManager::PeekSlot(slot), nullptr) << slot;

    Start();

    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE(CQuoteDataManager::PeekSlot(slot), nullptr) << slot;
    ASSERT_NE(Pool(), nullptr);
    EXPECT_TRUE(Pool()->IsRunning());
    EXPECT_NE(Markets()->GetTimerID(), 0u);
    EXPECT_NE(Cache()->m_TimerID, 0u);
    for (const char* folder : {"SysData", "UserConfig", "DataServer"})
        EXPECT_TRUE(IsDirectory(PathIn(folder))) << folder;
    EXPECT_EQ(LogText().find("stays uninitialised"), std::string::npos);

    // The getters answer the members start-up made.
    EXPECT_EQ(CQuoteDataManager::GetThreadPool(), Pool());
    // Compares pointers rather than testing for non-null: a getter that built a second object for
    // a filled slot would pass a null check and fail here.
    EXPECT_EQ(CQuoteDataManager::GetMarketManager(), Markets());
    EXPECT_EQ(CQuoteDataManager::GetStockDataCacheManager(), Cache());
    EXPECT_EQ(QuoteLogHandle(), LogHandle());

    // Both timers run on this thread's message loop; the lifecycle survives them.
    AdvanceAndPump(1000);
    Stop();
}

// One way of filling a slot ahead of start-up. The reach function must fill the given slot and no
// other, because the test checks the remaining seven for null.
struct EarlyCase {
    const char* name;               // as the start-up warning names the member; null: no warning
    int slot;
    std::function<void()> reach;    // reaches the slot before InitQuoteData
};

class EarlyMember : public TestRoot, public ::testing::WithParamInterface<EarlyCase>
{
};

TEST_P(EarlyMember, StaysUninitialisedAndIsReported)
{
    const EarlyCase& c = GetParam();
    c.reach();
    void* early = CQuoteDataManager::PeekSlot(c.slot);
    ASSERT_NE(early, nullptr);
    // Creating one member must not pull in others through its constructor. An extra filled slot
    // would also be left uninitialised by Start, which would break the count of warnings below.
    for (int slot = 0; slot < 8; ++slot) {
        if (slot != c.slot) {
            EXPECT_EQ(CQuoteDataManager::PeekSlot(slot), nullptr) << "getter filled slot " << slot;
        }
    }

    Start();

    // Start has to keep the early object instead of replacing it, since callers may already hold
    // the pointer the getter gave them.
    EXPECT_EQ(CQuoteDataManager::PeekSlot(c.slot), early);
    const std::string log = LogText();
    if (c.name) {
        EXPECT_NE(log.find(std::string(c.name) + " was created before InitQuoteData and stays uninitialised"),
                  std::string::npos)
            << log;
        // The first and the last position of "L3" are equal when the log holds at most one such
        // line. The check above has already required the warning itself, so together they give
        // exactly one.
        EXPECT_EQ(log.find("L3"), log.rfind("L3")) << "exactly one warning expected:\n" << log;
    } else {
        EXPECT_EQ(log.find("L3"), std::string::npos) << "no warning expected:\n" << log;
    }
    // Only the member that was there first is left uninitialised.
    EXPECT_EQ(Pool()->IsRunning(), c.slot != 0);
    // Each of these compares "is running" with "was not the early slot". For slot 1 the market
    // timer must be 0 while the pool and the cache timer work; for slot 2 all three must work.
    EXPECT_EQ(Markets()->GetTimerID() != 0, c.slot != 1);
    EXPECT_EQ(Cache()->m_TimerID != 0, c.slot != 7);
    Stop();
}

// Slot 1 appears three times because two exported functions reach the market manager as well as
// its getter, and a host calling either too soon gets the same result. Slot 6 has no name: its
// member is left in place too, but without a warning.
INSTANTIATE_TEST_SUITE_P(
    Getters, EarlyMember,
    ::testing::Values(
        EarlyCase{"the thread pool", 0, [] { CQuoteDataManager::GetThreadPool(); }},
        EarlyCase{"CMarketManager", 1, [] { CQuoteDataManager::GetMarketManager(); }},
        EarlyCase{"CMarketManager", 1, [] { SetQuoteMarketInitUseBriefXML(true); }},
        EarlyCase{"CMarketManager", 1, [] { InitQuoteDataChannel(); }},
        EarlyCase{"CClassManager", 2, [] { CQuoteDataManager::GetClassManager(); }},
        EarlyCase{"CCwsjManager", 3, [] { CQuoteDataManager::GetCwsjManager(); }},
        EarlyCase{"CInfoMineManager", 4, [] { CQuoteDataManager::GetInfoMineManager(); }},
        EarlyCase{"CForexManager", 5, [] { CQuoteDataManager::GetForexManager(); }},
        EarlyCase{nullptr, 6, [] { CQuoteDataManager::GetRecentClosePriceManager(); }},
        EarlyCase{"CStockDataCacheManager", 7, [] { CQuoteDataManager::GetStockDataCacheManager(); }}));

TEST_F(RootLifecycle, BriefFlagSetBeforeStartIsKept)
{
    // Called before Start, the setter has to create the market manager to have somewhere to store
    // the flag. The flag survives because Start keeps that object, though the manager then remains
    // uninitialised.
    SetQuoteMarketInitUseBriefXML(true);
    Start();
    EXPECT_TRUE(Markets()->IsMarketInitUseBriefXML());
    Stop();
}

// Installs a small market built from a server document (so it is saved on
// shut-down) and returns the path of its market file.
std::string InstallSavedMarket()
{
    MarketPtr market = BuildMarket(1, std::vector<std::string>{"000001", "000002"});
    EXPECT_NE(market, nullptr);
    // An empty path tells the caller that no market was installed. Callers must assert on it
    // before using the path, since the EXPECT above records the failure but does not end the test.
    if (!market)
        return {};
    EXPECT_TRUE(CQuoteDataManager::GetMarketManager()->InstallMarket(market.get()));
    return NativePath(market->GetMarketFilePath());
}

TEST_F(RootLifecycle, FreeThenExitSavesTheMarketsOnce)
{
    Start();
    const std::string marketFile = InstallSavedMarket();
    ASSERT_FALSE(marketFile.empty());
    // The file must be absent at this point, otherwise finding it after Stop would not prove that
    // Stop wrote it.
    ASSERT_FALSE(FileExists(marketFile));
    // The count is read through a static function and can already be above zero from earlier
    // tests, so the checks below compare with this starting value and not with fixed numbers.
    const int calls = CMarketManager::GetFreeCallCount();

    Stop();
    EXPECT_TRUE(FileExists(marketFile)) << "FreeQuoteData saves the installed market";
    EXPECT_EQ(CMarketManager::GetFreeCallCount(), calls + 1);
    EXPECT_EQ(Markets()->GetTimerID(), 0u);
    EXPECT_EQ(Cache()->m_TimerID, 0u);
    EXPECT_TRUE(Pool()->m_bStopping.load());
    EXPECT_FALSE(Pool()->IsRunning());
    EXPECT_EQ(QuoteLogHandle(), nullptr);
    EXPECT_EQ(ReportHook(), nullptr);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE(CQuoteDataManager::PeekSlot(slot), nullptr) << "members stay until exit: " << slot;

    // With the first save removed, a second save during exit would show up as a new file.
    std::remove(marketFile.c_str());
    ExitProcess();
    EXPECT_EQ(CMarketManager::GetFreeCallCount(), calls + 2);  // the destructor's Free ...
    EXPECT_FALSE(FileExists(marketFile)) << "... finds the market table empty: nothing saved again";
}

TEST_F(RootLifecycle, ExitWithoutFreeSavesTheMarketsInTheExitRoutine)
{
    Start();
    const std::string marketFile = InstallSavedMarket();
    ASSERT_FALSE(marketFile.empty());
    // Stop is left out on purpose here, so the file can come only from the exit routine, which
    // must save the markets before it deletes the members and clears their slots.
    ExitProcess();
    EXPECT_TRUE(FileExists(marketFile));
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(CQuoteDataManager::PeekSlot(slot), nullptr) << slot;
}

TEST_F(RootLifecycle, SecondStartAfterFreeInitialisesNothing)
{
    Start();
    Stop();
    // Stop leaves the members in their slots, so this Start finds them all occupied and treats
    // them like members a getter made early. It warns and skips their initialisation, which is why
    // the pool and both timers stay off.
    Start();
    EXPECT_FALSE(Pool()->IsRunning());
    EXPECT_EQ(Markets()->GetTimerID(), 0u);
    EXPECT_EQ(Cache()->m_TimerID, 0u);
    EXPECT_NE(LogText().find("CMarketManager was created before InitQuoteData"), std::string::npos);
    Stop();
}

TEST_F(RootLifecycle, LogHandleAndHookLiveFromStartToFree)
{
    EXPECT_EQ(QuoteLogHandle(), nullptr);
    EXPECT_EQ(ReportHook(), nullptr);

    Start(&CountingHook);
    EXPECT_EQ(QuoteLogHandle(), LogHandle());
    EXPECT_EQ(ReportHook(), &CountingHook);
    QUOTE_LOG(2, "QuoteDataManager\\QuoteDataManager", "line while running %d", 1);
    Stop();

    EXPECT_EQ(QuoteLogHandle(), nullptr);
    EXPECT_EQ(ReportHook(), nullptr);
    // The handle is null by now, so the line must be dropped without touching the closed log. The
    // text is read only after this call, so one search covers both lines.
    QUOTE_LOG(2, "QuoteDataManager\\QuoteDataManager", "line after free %d", 2);
    const std::string log = LogText();
    EXPECT_NE(log.find("QuoteDataManager\\QuoteDataManager"), std::string::npos) << log;
    EXPECT_NE(log.find("line while running 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("line after free"), std::string::npos) << log;
}

// The hook InitQuoteData stores is the one the channel's receive routine
// reports through: a corrupt compressed reply calls it once when it is set, and
// never when the host passed null; the level-4 line is written either way.
TEST_F(RootLifecycle, NullHookIsNeverCalledAndLogLinesAreStillWritten)
{
    // The cast is needed because a braced list in a range-for must deduce a single element type; a
    // bare nullptr next to a function pointer would not compile.
    for (TQuoteReportHook hook : {&CountingHook, static_cast<TQuoteReportHook>(nullptr)}) {
        SCOPED_TRACE(hook ? "counting hook" : "null hook");
        g_hookCalls = 0;
        Start(hook);
        EXPECT_EQ(ReportHook(), hook);
        {
            // The inner block destroys the rig, and with it the channel, before Stop shuts the
            // root down.
            ChannelRig rig;  // a quote channel driven on this thread
            ASSERT_NE(rig.Connect(), nullptr);
            std::vector<uint8_t> packet = CompressedPacket(QuotePacket(0x22, 0, std::vector<uint8_t>(64, 7)));
            // Starting at 11 keeps the leading bytes as built, so the packet is still taken for a
            // compressed reply and fails when it is unpacked, not earlier.
            for (std::size_t i = 11; i < packet.size(); ++i)
                packet[i] = static_cast<uint8_t>(0xA5 ^ i);  // the zlib bytes are garbage now
            rig.Deliver(packet);
            EXPECT_EQ(g_hookCalls, hook ? 1 : 0);
            EXPECT_TRUE(HookCalls().empty());  // the rig's own recording hook was never installed
            EXPECT_NE(rig.LogText().find(" L4 "), std::string::npos) << rig.LogText();
            EXPECT_NE(rig.LogText().find("Error("), std::string::npos) << rig.LogText();
        }
        Stop();
        EXPECT_EQ(ReportHook(), nullptr);
        // The next round needs empty slots. Without the resets its Start would find the old
        // members and leave them uninitialised, as after any second start.
        CQuoteDataManager::ResetForTest();
        CAskDispatcher::ResetForTest();
    }
}

TEST_F(RootLifecycle, GettersRacingOnAnEmptySlotBuildOneObject)
{
    constexpr int kThreads = 8;
    // Two entries per thread: thread 3 writes elements 6 and 7 and no other thread touches them,
    // so the vector needs no lock.
    std::vector<void*> seen(kThreads * 2, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spins until all eight threads have arrived, so that the getters are called as close
            // together as possible. Starting the threads one by one could let the first finish
            // before the last begins.
            while (ready.load() < kThreads) {
            }
            seen[2 * i] = CQuoteDataManager::GetMarketManager();
            seen[2 * i + 1] = CQuoteDataManager::GetThreadPool();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[2 * i], CQuoteDataManager::PeekSlot(1));
        EXPECT_EQ(seen[2 * i + 1], CQuoteDataManager::PeekSlot(0));
    }
    // The comparisons above would also hold if every pointer were null; this rules that out.
    EXPECT_NE(seen[0], nullptr);
}

}  // namespace
