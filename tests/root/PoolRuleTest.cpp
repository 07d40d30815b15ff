// The pool rule: work goes to the root's pool when it runs and accepts it;
// otherwise it runs at once on the caller's thread. The cleanup runs exactly
// once either way.
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "FileSaveJob.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "support/TestRoot.h"

namespace {

// What one job saw: how often the job and its cleanup ran, and where.
struct JobProbe {
    std::atomic<int> jobs{0};
    std::atomic<int> cleanups{0};
    std::thread::id jobThread;
    std::promise<void> cleaned;

    static void Job(void* arg)
    {
        auto* probe = static_cast<JobProbe*>(arg);
        probe->jobThread = std::this_thread::get_id();
        ++probe->jobs;
    }
    static void Cleanup(void* arg)
    {
        auto* probe = static_cast<JobProbe*>(arg);
        EXPECT_EQ(probe->jobs.load(), 1) << "cleanup before its job";
        if (++probe->cleanups == 1)
            probe->cleaned.set_value();
    }
};

enum class PoolState { Running, MadeByGetter, Stopped, QueueFull };

class PoolRule : public TestRoot, public ::testing::WithParamInterface<PoolState>
{
};

// Holds the only worker inside a job until released.
struct Blocker {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> releaseFuture{release.get_future().share()};

    static void Job(void* arg)
    {
        auto* blocker = static_cast<Blocker*>(arg);
        blocker->started.set_value();
        blocker->releaseFuture.wait();
    }
};

void NoOp(void*) {}

TEST_P(PoolRule, JobAndCleanupRunOnceWhereTheRuleSays)
{
    const PoolState state = GetParam();
    if (state == PoolState::MadeByGetter)
        CQuoteDataManager::GetThreadPool();
    Start();
    if (state == PoolState::Stopped)
        Stop();

    Blocker blocker;
    if (state == PoolState::QueueFull) {
        ASSERT_TRUE(RunOnPool(&Blocker::Job, &blocker, nullptr));
        blocker.started.get_future().wait();  // the worker holds the blocker, the queue is empty
        for (int i = 0; i < 8192; ++i)
            ASSERT_TRUE(RunOnPool(&NoOp, nullptr, nullptr)) << i;
    }

    JobProbe probe;
    const bool queued = RunOnPool(&JobProbe::Job, &probe, &JobProbe::Cleanup);
    const bool expectQueued = state == PoolState::Running;
    EXPECT_EQ(queued, expectQueued);
    if (state == PoolState::QueueFull)
        blocker.release.set_value();
    probe.cleaned.get_future().wait();

    EXPECT_EQ(probe.jobs.load(), 1);
    EXPECT_EQ(probe.cleanups.load(), 1);
    EXPECT_EQ(probe.jobThread == std::this_thread::get_id(), !expectQueued);

    Stop();  // joins the worker, so nothing of this test runs later
    EXPECT_EQ(probe.cleanups.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(States, PoolRule,
                         ::testing::Values(PoolState::Running, PoolState::MadeByGetter, PoolState::Stopped,
                                           PoolState::QueueFull));

// Counts destructions through a virtual destructor.
struct Counted {
    static inline std::atomic<int> destroyed{0};
    virtual ~Counted() { ++destroyed; }
};
struct DerivedCounted : Counted {
    ~DerivedCounted() override { ++destroyed; }
};

using DeferredDeletion = TestRoot;

TEST_F(DeferredDeletion, DeletesOnceThroughTheVirtualDestructorWithOrWithoutPool)
{
    Counted::destroyed = 0;
    DeleteOnPool<Counted>(new DerivedCounted());  // before start-up: the getter's pool never runs
    EXPECT_EQ(Counted::destroyed.load(), 2);

    ExitProcess();
    Start();
    DeleteOnPool<Counted>(new DerivedCounted());
    Stop();  // runs what is queued, then joins
    EXPECT_EQ(Counted::destroyed.load(), 4);
}

TEST_F(DeferredDeletion, FileSaveJobOwnsACopyUntilItsCleanup)
{
    const char text[] = "<xml/>";
    FILETIME when{1, 2};
    TFileSaveJob* job = NewFileSaveJob(3, "Config\\Forex.xml", text, sizeof text - 1, when);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->market, 3);
    EXPECT_EQ(job->size, 6);
    EXPECT_EQ(std::memcmp(job->data.get(), text, 6), 0);
    EXPECT_NE(static_cast<const void*>(job->data.get()), static_cast<const void*>(text));
    EXPECT_EQ(job->lastWrite.dwLowDateTime, 1u);

    Start();
    RunOnPool(nullptr, job, &DeleteFileSaveJobCallback);  // freed on the worker (the sanitizers see leaks)
    Stop();

    EXPECT_EQ(NewFileSaveJob(127, "x", nullptr, -1, when), nullptr);
    DeleteFileSaveJobCallback(nullptr);
}

}  // namespace
