// Thread timers, the message queues and the manual clock.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win/win.h"

namespace {

// What the procedures saw: (timer id, tick passed in, thread).
struct Firing {
    UINT_PTR id;
    DWORD tick;
    DWORD thread;
};
// Guards g_firings, because procedures may record from a thread other than the test's.
std::mutex g_firingsMutex;
std::vector<Firing> g_firings;

void RecordProc(HWND, UINT msg, UINT_PTR id, DWORD time) {
    EXPECT_EQ(msg, WM_TIMER);
    std::lock_guard<std::mutex> lock(g_firingsMutex);
    g_firings.push_back({id, time, GetCurrentThreadId()});
}

// Returns a copy taken under the lock. Don't call it while holding g_firingsMutex, which is not
// recursive.
std::vector<UINT_PTR> FiredIds() {
    std::lock_guard<std::mutex> lock(g_firingsMutex);
    std::vector<UINT_PTR> ids;
    for (const Firing& f : g_firings) ids.push_back(f.id);
    return ids;
}

class TimerTest : public ::testing::Test {
protected:
    // The record is global and outlives each fixture, so firings of an earlier test must be
    // dropped.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_firingsMutex);
        g_firings.clear();
    }
    // Results of KillTimer are ignored, since a test may have killed its timers already. The
    // fixture's members still exist here, so this last pump runs under the manual clock.
    void TearDown() override {
        for (UINT_PTR id : m_timers) KillTimer(nullptr, id);
        PumpMessages();
    }
    // Id 0 asks for a new timer, and a result of 0 means failure. The id is kept so that TearDown
    // can kill the timer.
    UINT_PTR Set(UINT ms, TIMERPROC proc = RecordProc) {
        const UINT_PTR id = SetTimer(nullptr, 0, ms, proc);
        EXPECT_NE(id, 0u);
        m_timers.push_back(id);
        return id;
    }
    // Time starts at tick 1000 and moves only when a test advances it, so a 200 ms timer is first
    // due at 1200.
    ScopedManualClock m_clock{1000};
    std::vector<UINT_PTR> m_timers;
};

TEST_F(TimerTest, FiresOnlyWhileItsThreadPumpsAndMissedExpirationsCoalesce) {
    const UINT_PTR id = Set(100);
    // Passes five deadlines, 1100 to 1500, without a pump; they must end up as a single firing.
    ManualClock::Advance(550);
    EXPECT_TRUE(FiredIds().empty());
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(FiredIds(), std::vector<UINT_PTR>{id});
    // Rescheduled to now + interval: nothing more is due until then.
    EXPECT_EQ(AdvanceAndPump(99), 0);
    // The late firing happened at 1550, so the next is due at 1650. Had the timer kept its
    // original 100 ms steps, it would have been due at 1600 and fired during the 99 ms advance to
    // 1649.
    EXPECT_EQ(AdvanceAndPump(1), 1);
}

TEST_F(TimerTest, DueTimersFireInDeadlineOrder) {
    const UINT_PTR slow = Set(300);
    const UINT_PTR fast = Set(100);
    const UINT_PTR mid = Set(200);
    const UINT_PTR tie = Set(200);  // same deadline as `mid`, set later
    // One jump makes all four due before any pump, so the order must come from the deadlines 1100,
    // 1200, 1200 and 1300, with the tie settled by which was set first.
    ManualClock::Advance(300);
    EXPECT_EQ(PumpMessages(), 4);
    EXPECT_EQ(FiredIds(), (std::vector<UINT_PTR>{fast, mid, tie, slow}));
}

TEST_F(TimerTest, AdvanceAndPumpStopsAtEveryDeadline) {
    const UINT_PTR a = Set(200);
    const UINT_PTR b = Set(300);
    // Firings are a at 1200, 1400 and 1600, and b at 1300 and 1600. At 1600 a comes first although
    // b was rescheduled earlier, at 1300 against 1400, so ties follow the order of setting, not of
    // rescheduling.
    EXPECT_EQ(AdvanceAndPump(600), 5);
    std::lock_guard<std::mutex> lock(g_firingsMutex);
    const std::vector<std::pair<UINT_PTR, DWORD>> expected = {
        {a, 1200}, {b, 1300}, {a, 1400}, {a, 1600}, {b, 1600}};
    ASSERT_EQ(g_firings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_firings[i].id, expected[i].first) << i;
        EXPECT_EQ(g_firings[i].tick, expected[i].second) << i;
    }
}

TEST_F(TimerTest, ManualClockCrossesTheTickWrap) {
    // This start is 256 ms before the 32-bit tick wraps. The timer's second deadline, 400 ms on,
    // is therefore tick 400 - 256 = 144, or 0x90.
    ManualClock::Install(0xFFFFFF00u);  // the fixture's clock uninstalls it at the end
    LARGE_INTEGER freq, before, after;
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const std::time_t wallBefore = GetWallClockTime();
    const DWORD start = GetTickCount();
    Set(200);
    EXPECT_EQ(AdvanceAndPump(600), 3);
    {
        std::lock_guard<std::mutex> lock(g_firingsMutex);
        const DWORD expected[] = {0xFFFFFFC8u, 0x00000090u, 0x00000158u};  // wraps after the first
        ASSERT_EQ(g_firings.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(g_firings[i].tick, expected[i]);
    }
    EXPECT_EQ(GetTickCount(), 0x158u);
    // Unsigned subtraction gives the elapsed time across the wrap: 0x158 is 344, and 344 + 256 =
    // 600.
    EXPECT_EQ(DWORD(GetTickCount() - start), 600u);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 600);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_EQ(after.QuadPart - before.QuadPart, freq.QuadPart * 6 / 10);
    EXPECT_EQ(GetWallClockTime(), wallBefore);  // 0.6 s later, same second
    ManualClock::SetTickCount(0x300);  // forward to the next moment with tick 0x300
    EXPECT_EQ(GetTickCount(), 0x300u);
    // The 64-bit count stood at 0x100000158, so reaching low part 0x300 takes 424 ms and no
    // further wrap.
    EXPECT_EQ(GetTickCount64(), 0x100000300ull);
}

TEST_F(TimerTest, WallClockFollowsTheManualClock) {
    ManualClock::SetWallClock(ManualClock::kDefaultWallClock);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek}),
              std::vector<int>({2024, 1, 2, 9, 30, 0, 2}));
    // 61500 ms is 1 min 1.5 s, taking 9:30:00 to 9:31:01.500.
    ManualClock::Advance(61500);
    GetSystemTime(&st);
    EXPECT_EQ(std::vector<int>({st.wMinute, st.wSecond, st.wMilliseconds}), std::vector<int>({31, 1, 500}));
}

TEST_F(TimerTest, SetTimerWithALiveIdResetsIt) {
    const UINT_PTR id = Set(100);
    // Resetting replaces the old deadline of 1100 with 1500, so nothing may fire up to 1499.
    EXPECT_EQ(SetTimer(nullptr, id, 500, RecordProc), id);
    EXPECT_EQ(AdvanceAndPump(499), 0);
    EXPECT_EQ(AdvanceAndPump(1), 1);
    // A window handle or a null procedure is refused with id 0.
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(1), 0, 100, RecordProc), 0u);
    EXPECT_EQ(SetTimer(nullptr, 0, 100, nullptr), 0u);
}

// --- KillTimer from inside a procedure ---
UINT_PTR g_self = 0, g_victim = 0;
int g_selfRuns = 0;
BOOL g_killResult = FALSE;

// KillTimer is called here on the very thread running the procedure, so it must not wait for that
// procedure to finish, or it would wait for itself.
void KillSelfProc(HWND, UINT, UINT_PTR id, DWORD) {
    ++g_selfRuns;
    EXPECT_EQ(id, g_self);
    g_killResult = KillTimer(nullptr, id);
}

void KillOtherProc(HWND, UINT, UINT_PTR, DWORD) { g_killResult = KillTimer(nullptr, g_victim); }

TEST_F(TimerTest, KillTimerFromInsideItsOwnProcedure) {
    g_selfRuns = 0;
    g_self = Set(100, KillSelfProc);
    // The advance spans ten intervals, but the first run kills the timer.
    EXPECT_EQ(AdvanceAndPump(1000), 1);
    EXPECT_EQ(g_selfRuns, 1);
    EXPECT_TRUE(g_killResult);
    EXPECT_FALSE(KillTimer(nullptr, g_self));  // already gone
}

TEST_F(TimerTest, ProcedureKillingAnotherDueTimerStopsIt) {
    Set(100, KillOtherProc);
    g_victim = Set(100);  // due at the same moment, after the killer
    // Both timers are due before the pump starts, so being due is not enough to fire: the victim
    // must be dropped once the killer, set first, has run.
    ManualClock::Advance(100);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_TRUE(g_killResult);
    EXPECT_TRUE(FiredIds().empty());
}

// --- a timer runs on the thread that set it ---
TEST_F(TimerTest, TimerRunsOnTheSettingThreadOnly) {
    // The promises fix the order: the timer is set before the clock moves, and the owner pumps
    // only after this thread's pump has run nothing.
    std::promise<DWORD> timerSet;
    std::promise<void> go;
    std::promise<int> pumped;
    std::thread owner([&] {
        SetTimer(nullptr, 0, 100, RecordProc);
        timerSet.set_value(GetCurrentThreadId());
        go.get_future().wait();
        pumped.set_value(PumpMessages());
    });
    const DWORD ownerId = timerSet.get_future().get();
    ManualClock::Advance(100);
    EXPECT_EQ(PumpMessages(), 0);  // this thread does not run the owner's timer
    EXPECT_TRUE(FiredIds().empty());
    go.set_value();
    EXPECT_EQ(pumped.get_future().get(), 1);
    owner.join();  // its timer goes with it
    std::lock_guard<std::mutex> lock(g_firingsMutex);
    ASSERT_EQ(g_firings.size(), 1u);
    EXPECT_EQ(g_firings[0].thread, ownerId);
    EXPECT_NE(ownerId, GetCurrentThreadId());
}

// --- KillTimer from another thread waits for the running procedure ---
std::promise<void>* g_entered = nullptr;
// The test's promise and future are reached through globals because a TIMERPROC has no parameter
// for user data.
std::shared_future<void>* g_release = nullptr;
std::atomic<bool> g_killReturned{false};
std::atomic<bool> g_killReturnedWhileRunning{false};
std::atomic<int> g_blockingRuns{0};

void BlockingProc(HWND, UINT, UINT_PTR, DWORD) {
    // Only the first run signals and blocks; a second set_value on the same promise would throw.
    if (g_blockingRuns++ == 0) {
        g_entered->set_value();
        g_release->wait();
    }
    // Reached after the release. If KillTimer had already returned by now, it did not wait for
    // this procedure.
    if (g_killReturned) g_killReturnedWhileRunning = true;
}

TEST_F(TimerTest, KillTimerFromAnotherThreadWaitsForTheRunningProcedure) {
    std::promise<void> entered, release;
    std::shared_future<void> releaseFuture = release.get_future().share();
    g_entered = &entered;
    g_release = &releaseFuture;
    g_killReturned = false;
    g_killReturnedWhileRunning = false;
    g_blockingRuns = 0;

    std::promise<UINT_PTR> timerId;
    std::thread owner([&] {
        timerId.set_value(SetTimer(nullptr, 0, 100, BlockingProc));
        AdvanceAndPump(100);  // runs the procedure, which blocks until released
        AdvanceAndPump(1000);  // the timer is dead by now: nothing more
    });
    const UINT_PTR id = timerId.get_future().get();
    entered.get_future().wait();
    std::atomic<bool> killing{false};
    std::thread killer([&] {
        killing = true;
        EXPECT_TRUE(KillTimer(nullptr, id));
        g_killReturned = true;
    });
    while (!killing) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let the killer reach its wait
    // The procedure is still blocked, so KillTimer must still be waiting.
    EXPECT_FALSE(g_killReturned);
    release.set_value();
    killer.join();
    owner.join();
    EXPECT_TRUE(g_killReturned);
    EXPECT_FALSE(g_killReturnedWhileRunning);
    // The owner's further 1000 ms advance would have shown up as more runs had the timer survived.
    EXPECT_EQ(g_blockingRuns, 1);
}

// --- queues and the loop ---
TEST(MessageQueueTest, PostedClosuresRunInOrderBeforeTimersAndOnlyOnTheirThread) {
    ScopedManualClock clock;
    std::vector<int> seen;
    const DWORD me = GetCurrentThreadId();
    // A lambda converts to TIMERPROC only without captures, and a static can be used without
    // capturing it.
    static std::vector<int>* s_seen;
    s_seen = &seen;
    const UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { s_seen->push_back(0); });
    ManualClock::Advance(10);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(PostToThread(me, [&seen, i] { seen.push_back(i); }));
    // Three closures and one timer make 4. The timer was due before anything was posted, yet it
    // runs last.
    EXPECT_EQ(PumpMessages(), 4);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(PostToThread(0, [] {}));
    EXPECT_FALSE(PostToThread(0x7FFFFFF0u, [] {}));
}

TEST(MessageQueueTest, RunMessageLoopRunsPostsAndManualTimersUntilQuit) {
    ScopedManualClock clock;
    std::promise<DWORD> started;
    std::promise<void> timerFired;
    static std::promise<void>* s_fired;
    s_fired = &timerFired;
    std::thread loop([&] {
        SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
            // Killed before signalling, so the timer can't fire again and set the promise twice.
            KillTimer(nullptr, id);
            s_fired->set_value();
        });
        // Sent after SetTimer, so the timer's deadline is fixed before the test advances the clock
        // by 200 ms.
        started.set_value(GetCurrentThreadId());
        RunMessageLoop();
    });
    const DWORD loopId = started.get_future().get();
    std::promise<DWORD> ranOn;
    ASSERT_TRUE(PostToThread(loopId, [&] { ranOn.set_value(GetCurrentThreadId()); }));
    EXPECT_EQ(ranOn.get_future().get(), loopId);
    ManualClock::Advance(200);  // wakes the loop, which fires its due timer
    timerFired.get_future().wait();
    ASSERT_TRUE(QuitMessageLoop(loopId));
    loop.join();
    EXPECT_FALSE(PostToThread(loopId, [] {}));  // the thread has ended
}

TEST(MessageQueueTest, QuitStopsTheLoopAfterWhatWasPostedBeforeIt) {
    const DWORD me = GetCurrentThreadId();
    std::vector<int> seen;
    PostToThread(me, [&] { seen.push_back(1); });
    // The quit request takes its place in the queue: the closure posted before it runs in the
    // loop, while the later one stays queued for PumpMessages.
    QuitMessageLoop(me);
    PostToThread(me, [&] { seen.push_back(2); });
    RunMessageLoop();
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(InterlockedTest, CountersWrapAndExchange) {
    volatile LONG v = 0x7FFFFFFF;
    // Adding 1 to the largest LONG wraps to the smallest, written as a subtraction because
    // 2147483648 doesn't fit a 32-bit int. Increment and decrement return the new value, while the
    // exchanges below return the old one.
    EXPECT_EQ(InterlockedIncrement(&v), LONG(-2147483647 - 1));
    EXPECT_EQ(InterlockedDecrement(&v), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedExchange(&v, 5), 0x7FFFFFFF);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);  // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(v, 9);
}

}  // namespace
