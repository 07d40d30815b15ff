// UtilThreadPool, UtilRWLock and UtilMutex.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/util.h"

namespace {

// Collects what the jobs did. The vector has no lock, so tests using it run a single worker and
// call onDestroyThreadPool before they look at the order.
struct Recorder {
    std::vector<int> order;  // written by the one worker only, read after the pool is destroyed
    std::atomic<int> cleanups{0};
};

// Points to a recorder it doesn't own. Made with new when CountCleanup goes along with it, or on
// the stack when the cleanup is null.
struct JobArg {
    Recorder* recorder;
    int index;
};

// Leaves its argument alive, because the cleanup that follows still reads it.
void RecordJob(void* p) {
    auto* a = static_cast<JobArg*>(p);
    a->recorder->order.push_back(a->index);
}

// Frees the argument, so it may only be paired with one made by new. The count comes first, as the
// recorder is reached through the argument.
void CountCleanup(void* p) {
    auto* a = static_cast<JobArg*>(p);
    a->recorder->cleanups++;
    delete a;
}

// A job that tells it has started, then waits to be released.
struct Gate {
    // A promise can be fulfilled once, so a Gate serves a single job.
    std::promise<void> started;
    std::shared_future<void> release;
};

void GateJob(void* p) {
    auto* g = static_cast<Gate*>(p);
    g->started.set_value();
    g->release.wait();
}

TEST(ThreadPoolTest, OneWorkerRunsJobsInOrderThenItsCleanup) {
    UtilThreadPool pool(nullptr);
    ASSERT_TRUE(pool.onCreateThreadPool(1, 8192));
    Recorder rec;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.onDispatchThread(RecordJob, new JobArg{&rec, i}, CountCleanup, true));
    // Returns after the queue has been run out, which is what makes the unlocked reads below
    // valid.
    EXPECT_TRUE(pool.onDestroyThreadPool());
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i) expected[i] = i;
    EXPECT_EQ(rec.order, expected);
    EXPECT_EQ(rec.cleanups, 200);
}

TEST(ThreadPoolTest, FullQueueRefusesAndDestroyDrainsWhatIsQueued) {
    UtilThreadPool pool(nullptr);
    ASSERT_TRUE(pool.onCreateThreadPool(1, 3));
    std::promise<void> release;
    Gate gate{{}, release.get_future().share()};
    ASSERT_TRUE(pool.onDispatchThread(GateJob, &gate, nullptr, true));
    gate.started.get_future().wait();  // the worker is busy: the queue is empty now
    Recorder rec;
    // With the gate job already taken off, these three fill the queue of 3; were it still queued,
    // the third would be refused.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.onDispatchThread(RecordJob, new JobArg{&rec, i}, CountCleanup, true));
    // A refused argument stays with the caller; on the stack and without a cleanup, it needs no
    // freeing. Its 99 must not show up in the order.
    JobArg refused{&rec, 99};
    EXPECT_FALSE(pool.onDispatchThread(RecordJob, &refused, nullptr, true));
    // Has to come before the destroy call, which waits for a worker that is still held in GateJob.
    release.set_value();
    EXPECT_TRUE(pool.onDestroyThreadPool());
    EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rec.cleanups, 3);
}

TEST(ThreadPoolTest, RefusesWhenNotRunning) {
    UtilThreadPool pool(nullptr);
    Recorder rec;
    JobArg arg{&rec, 0};
    EXPECT_FALSE(pool.onDispatchThread(RecordJob, &arg, nullptr, true));  // never created
    EXPECT_FALSE(pool.onDestroyThreadPool());
    EXPECT_FALSE(pool.onCreateThreadPool(0, 8));
    EXPECT_FALSE(pool.onCreateThreadPool(1, 0));
    ASSERT_TRUE(pool.onCreateThreadPool(1, 8));
    EXPECT_FALSE(pool.onCreateThreadPool(1, 8));  // already running
    EXPECT_TRUE(pool.onDestroyThreadPool());
    EXPECT_FALSE(pool.onDispatchThread(RecordJob, &arg, nullptr, true));  // destroyed
    EXPECT_TRUE(rec.order.empty());
    // A null job still gets its cleanup (deferred deletion passes an empty job).
    ASSERT_TRUE(pool.onCreateThreadPool(1, 8));
    ASSERT_TRUE(pool.onDispatchThread(nullptr, new JobArg{&rec, 1}, CountCleanup, true));
    EXPECT_TRUE(pool.onDestroyThreadPool());
    EXPECT_EQ(rec.cleanups, 1);
}

TEST(ThreadPoolTest, ManyWorkersRunEveryJob) {
    // Static, so that the lambda needs no capture and converts to a plain function pointer.
    static std::atomic<int> s_runs;
    // A static keeps its value if the test is repeated in the same process.
    s_runs = 0;
    {
        UtilThreadPool pool(nullptr);
        ASSERT_TRUE(pool.onCreateThreadPool(4, 10000));
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(pool.onDispatchThread([](void*) { s_runs++; }, nullptr, nullptr, true));
        }
    }  // the destructor drains and joins
    EXPECT_EQ(s_runs, 5000);
}

TEST(LockTest, WriteLockExcludesAndReadLocksNest) {
    UtilRWLock lock(nullptr);
    // A plain long: if two writers got in together, updates would be lost and the sum would fall
    // short of 4 * 20000 = 80000.
    long counter = 0;  // guarded by the write lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EXPECT_TRUE(lock.WriteLock());
                ++counter;
                EXPECT_TRUE(lock.WriteUnlock());
                EXPECT_TRUE(lock.ReadLock());
                EXPECT_TRUE(lock.ReadLock());  // nested on one thread
                // One unlock for each ReadLock; a hold left over would block the WriteLock of the
                // next round.
                lock.ReadUnlock();
                lock.ReadUnlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000);

    UtilMutex mutex;
    EXPECT_TRUE(mutex.InitMutex());
    EXPECT_TRUE(mutex.LockMutex());
    EXPECT_TRUE(mutex.LockMutex());  // recursive for its owner
    // The owner locked twice and so has to unlock twice.
    EXPECT_TRUE(mutex.UnLockMutex());
    EXPECT_TRUE(mutex.UnLockMutex());
}

}  // namespace
