// The timer service of the data managers (OnTimeBase) on the manual clock.
#include "Fixture.h"
#include "support/Ref.h"

namespace {

// One row of the rule table. Times are stored as ages rather than ticks; the test turns them into
// ticks by subtracting them from its own now.
struct TimeCase {
    const char* name;
    bool waiting;
    bool hasData;
    uint32_t interval;
    uint32_t sinceCommit;  // now - commit tick
    uint32_t sinceAnswer;  // now - last answer tick
    bool committed;
};

constexpr uint32_t kWait = 30000;
constexpr uint32_t kPeriod = 10000;

// A waiting record is judged by the age of its commit, one holding data by the age of its answer.
// Both limits are inclusive: 29999 ms of waiting does not commit, 30000 does. In the third row the
// answer is 5000 ms old with an interval of 1000, yet nothing is sent, because waiting is decided
// first.
const TimeCase kTimeCases[] = {
    {"waiting, just under the limit", true, false, 0, kWait - 1, 0, false},
    {"waiting, at the limit", true, false, 0, kWait, 0, true},
    {"waiting with data, under the limit", true, true, 1000, kWait - 1, 5000, false},
    {"not waiting, no data", false, false, 0, 0, 0, true},
    {"data, interval 0: never refreshed", false, true, 0, 0xF0000000u, 0xF0000000u, false},
    {"data, interval not yet passed", false, true, 60000, 0, 59999, false},
    {"data, interval passed", false, true, 60000, 0, 60000, true},
};

}  // namespace

TEST_F(FrameworkTest, OnTimeBaseCommitsByTheRule) {
    // Now lies just past the wrap of the tick count, so every "since" crosses it.
    for (const TimeCase& c : kTimeCases) {
        SCOPED_TRACE(c.name);
        CAskDispatcher::ResetForTest();
        CAskDispatcher::StartManual();
        FakeChannel* channel = AddChannel(new FakeChannel());
        FakeManager* manager = AddManager(new FakeManager({}));
        // With now at 4096, a commit 30000 ms ago gets tick 0xFFFF9AD0. Unsigned subtraction still
        // yields 30000, whereas comparing the ticks directly would put that commit in the future.
        ManualClock::SetTickCount(0x00001000u);
        const uint32_t now = GetTickCount();

        auto ask = MakeRef<CountingAsk>(16);
        TDataAsk record;
        record.m_pAsk = ask.get();
        record.m_bWaiting = c.waiting;
        record.m_bHasData = c.hasData;
        record.m_dwInterval = c.interval;
        record.m_dwCommitTick = now - c.sinceCommit;
        record.m_dwTick = now - c.sinceAnswer;
        // The manager works on this very record, so the commit's effects can be read from the
        // local variable below.
        manager->AddDataAsk(&record);

        manager->OnTimeBase(now, kWait, kPeriod);
        EXPECT_EQ(channel->CommitCount(), c.committed ? 1 : 0);
        if (c.committed) {
            // A commit marks the record as waiting and restarts its wait at now.
            EXPECT_TRUE(record.m_bWaiting);
            EXPECT_EQ(record.m_dwCommitTick, now);
        }
        manager->CancelAsk(record.m_pAsk);
    }
}

TEST_F(FrameworkTest, OnTimeBaseScansAtMostOncePerPeriod) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeManager* manager = AddManager(new FakeManager({}));
    auto ask = MakeRef<CountingAsk>(16);
    TDataAsk record;
    record.m_pAsk = ask.get();
    manager->AddDataAsk(&record);
    manager->AddDataAsk(&record);  // registered once

    const uint32_t start = GetTickCount();
    manager->OnTimeBase(start, 100, kPeriod);  // first scan: no data, not waiting
    EXPECT_EQ(channel->CommitCount(), 1);
    // The 100 ms wait has long expired, but only 9999 of the 10000 ms between scans have passed.
    manager->OnTimeBase(start + kPeriod - 1, 100, kPeriod);  // waited past 100 ms, but too early
    EXPECT_EQ(channel->CommitCount(), 1);
    manager->OnTimeBase(start + kPeriod, 100, kPeriod);
    EXPECT_EQ(channel->CommitCount(), 2);

    manager->RemoveAsk(record.m_pAsk);  // unregistered: no longer committed
    // This is 20000 ms after the last scan, so the period cannot be what holds the commit back;
    // only the removal can.
    manager->OnTimeBase(start + 3 * kPeriod, 100, kPeriod);
    EXPECT_EQ(channel->CommitCount(), 2);
    EXPECT_TRUE(manager->GetDataAsks().empty());
    manager->CancelAsk(record.m_pAsk);
}

TEST_F(FrameworkTest, ARecordDestroyedOrRemovedDuringTheScanIsSkipped) {
    FakeChannel* channel = AddChannel(new FakeChannel());
    FakeManager* manager = AddManager(new FakeManager({}));
    // The records live on the heap so that the callback can destroy one while the scan is still
    // running.
    auto* first = new TDataAsk;
    auto* second = new TDataAsk;
    auto firstAsk = MakeRef<CountingAsk>(16);
    auto secondAsk = MakeRef<CountingAsk>(16);
    first->m_pAsk = firstAsk.get();
    second->m_pAsk = secondAsk.get();
    manager->AddDataAsk(first);
    manager->AddDataAsk(second);
    // The channel answers the first commit at once; the answer deletes the second record.
    channel->onCommit = [&](CAsk* ask) {
        if (ask == first->m_pAsk && second != nullptr) {
            delete second;
            // Cleared so that another commit of the first ask would not delete the record twice.
            second = nullptr;
        }
    };
    manager->OnTimeBase(GetTickCount(), kWait, kPeriod);
    // Both records start without data and not waiting, so both were due; the second is gone before
    // its turn.
    EXPECT_EQ(channel->CommitCount(), 1);
    // Deleting a record is enough to unregister it.
    EXPECT_EQ(manager->GetDataAsks().size(), 1u);
    manager->CancelAsk(first->m_pAsk);
    firstAsk.reset();
    secondAsk.reset();
    delete first;
    EXPECT_TRUE(manager->GetDataAsks().empty());
}
