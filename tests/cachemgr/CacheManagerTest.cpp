// The stock data cache manager: its rings, the eviction policies and hot-spot
// tables, and the jobs (batches, market identity, one job per queue at a time).
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "HistoryCaches.h"
#include "HistoryRecords.h"
#include "KLinePeriod.h"
#include "QuoteDataManager.h"
#include "StockDataCacheManager.h"
#include "support/MarketFixture.h"
#include "win/win.h"

namespace {

using Mgr = CStockDataCacheManager;

TStockQueueItem FakeItem(uintptr_t n)
{
    TStockQueueItem item;
    item.cMarketID = 1;
    item.nMarketGen = 7;
    item.pStock = reinterpret_cast<CStockImpl*>(n * 64);
    return item;
}

THotspotCacheItem Hot(uint32_t idle, uint32_t use, uintptr_t stock = 1)
{
    THotspotCacheItem item;
    item.cMarketID = 3;  // no market of id 3 is installed: these items never resolve
    item.nMarketGen = 0;
    item.pStock = reinterpret_cast<CStockImpl*>(stock * 64);
    item.dwIdle = idle;
    item.dwUse = use;
    return item;
}

// Gives a stock a dirty K-line buffer: eviction keeps it (the stock stays queued).
void GiveDirtyKLine(CStockImpl* s)
{
    TKLineRecord* bars = new TKLineRecord[2]();
    bars[0].SetTime(CSmartTime(20240104, 0));
    bars[1].SetTime(CSmartTime(20240105, 0));
    s->SaveKLineData(DAY, bars, 2);
}

class CacheManagerTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        m_pMarket = new CTestMarket(0);
        m_pA = m_pMarket->AddStock("600000");
        m_pB = m_pMarket->AddStock("600001");
        m_pMarket->Finish();
        Install(m_pMarket);
        m_pMgr = CQuoteDataManager::GetStockDataCacheManager();
        m_pMgr->Init();
        // Jobs are recorded, not run, unless a test runs them.
        m_pMgr->SetDispatcher([this](TPoolJobFunc job, void*) {
            m_Jobs.push_back(job);
            return Mgr::EDispatch::Queued;
        });
    }
    void TearDown() override
    {
        KillTimer(nullptr, m_pMgr->m_TimerID);
        m_pMarket->Release();
        MarketFixture::TearDown();
    }
    void RunJobs()
    {
        std::vector<TPoolJobFunc> jobs;
        jobs.swap(m_Jobs);
        for (TPoolJobFunc j : jobs) j(m_pMgr);
    }

    CTestMarket* m_pMarket = nullptr;
    CStockImpl* m_pA = nullptr;
    CStockImpl* m_pB = nullptr;
    Mgr* m_pMgr = nullptr;
    std::vector<TPoolJobFunc> m_Jobs;
};

}  // namespace

TEST(StockRingQueue, GrowsTwiceTo303SlotsKeepingTheOrderAcrossTheWrap)
{
    TStockRingQueue ring;
    EXPECT_EQ(ring.Slots(), 101u);
    // Move head and tail into the middle first, so the entries wrap when the ring grows.
    for (uintptr_t i = 0; i < 60; ++i) ASSERT_TRUE(ring.Push(FakeItem(1000 + i)));
    std::vector<TStockQueueItem> out;
    ring.Pop(60, out);
    out.clear();
    for (uintptr_t i = 0; i < 100; ++i) ASSERT_TRUE(ring.Push(FakeItem(i)));
    EXPECT_EQ(ring.Slots(), 101u);  // 100 entries fill 101 slots
    ASSERT_TRUE(ring.Push(FakeItem(100)));
    EXPECT_EQ(ring.Slots(), 202u);
    for (uintptr_t i = 101; i < 302; ++i) ASSERT_TRUE(ring.Push(FakeItem(i)));
    EXPECT_EQ(ring.Slots(), 303u);
    EXPECT_EQ(ring.Size(), 302u);
    ring.Pop(1000, out);
    ASSERT_EQ(out.size(), 302u);
    for (uintptr_t i = 0; i < 302; ++i) EXPECT_EQ(out[i], FakeItem(i)) << i;
    EXPECT_EQ(ring.Size(), 0u);
}

TEST(StockDataCacheManagerOrder, IsHotterThanTable)
{
    struct Case {
        THotspotCacheItem a, b;
        bool hotter;
    } cases[] = {
        {THotspotCacheItem(), Hot(1000, 1), false},       // empty a
        {Hot(90000, 0), THotspotCacheItem(), true},       // empty b
        {Hot(1000, 1), Hot(70000, 9), true},              // gap over a minute
        {Hot(1000, 1), Hot(30000, 9), false},             // closer, used less
        {Hot(1000, 9), Hot(30000, 9), true},              // closer, used as often
        {Hot(30000, 9), Hot(1000, 1), false},             // used longer ago
        {Hot(5000, 5), Hot(5000, 1), false},              // same idle
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mgr::IsHotterThan(c.a, c.b), c.hotter) << c.a.dwIdle << "/" << c.a.dwUse << " vs " << c.b.dwIdle;
}

TEST(StockDataCacheManagerOrder, SortNeedsNoStrictWeakOrder)
{
    // a beats b (gap over a minute), b and c tie, c beats a (used as often and
    // more recently): no strict weak order, yet the sort ends, hottest first,
    // empty items last.
    THotspotTable t = {THotspotCacheItem(), Hot(80000, 1, 2), Hot(100, 1, 1), THotspotCacheItem(),
                       Hot(50000, 5, 3), Hot(200, 1, 4)};
    Mgr::SortHotspot(t);
    EXPECT_EQ(t[0].pStock, Hot(0, 0, 1).pStock);
    EXPECT_EQ(t[1].pStock, Hot(0, 0, 3).pStock);  // used as often as S2 and closer
    EXPECT_EQ(t[2].pStock, Hot(0, 0, 4).pStock);
    EXPECT_EQ(t[3].pStock, Hot(0, 0, 2).pStock);
    EXPECT_TRUE(t[4].Empty());
    EXPECT_TRUE(t[5].Empty());
}

TEST_F(CacheManagerTest, KLinePolicyTable)
{
    struct Case {
        const char* name;
        uint32_t idle;
        uint32_t waiting;      // stocks in the K-line wait-delete queue
        int fill;              // 0 empty table, 1 stock already in it, 2 full (last idle 80 s, use 9), 3 full (last 30 s)
        bool deleted;
    } cases[] = {
        {"idle below 10 s", 9999, 60, 0, false},
        {"idle 30 s, 49 waiting", 30000, 49, 0, false},
        {"idle 30 s, 50 waiting, a free item", 30000, 50, 0, false},
        {"idle 130 s, already in the table", 130000, 0, 1, false},
        {"full, hotter than the last (gap over a minute)", 15000, 50, 2, false},
        {"full, not hotter than the last", 15000, 50, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THotspotTable& t = m_pMgr->KLineHotspot(DAY);
        t.assign(Mgr::kKLineHotspotSize, THotspotCacheItem());
        if (c.fill == 1) {
            t[0] = Hot(200, 1, 9);
            t[1] = {0, m_pMarket->GetGeneration(), m_pA, 1000, 1};
        } else if (c.fill >= 2) {
            for (int i = 0; i < Mgr::kKLineHotspotSize; ++i) t[i] = Hot(1000 + i, 20, 100 + i);
            t.back() = Hot(c.fill == 2 ? 80000 : 30000, 9, 200);
        }
        // The wait-delete queue's size: entries of a stock without buffers.
        while (m_pMgr->GetKLineWaitDeleteSize() < c.waiting) m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pB);
        const uint32_t tick = GetTickCount() - c.idle;
        EXPECT_EQ(m_pMgr->CanDeleteKLineCache(m_pA, DAY, 1, tick), c.deleted);
        bool listed = false;
        for (const THotspotCacheItem& item : t) listed = listed || item.pStock == m_pA;
        EXPECT_EQ(listed, !c.deleted && c.idle >= 10000 && !(c.idle < 120000 && c.waiting < 50));
        // Empty the queue for the next case.
        while (m_pMgr->GetKLineWaitDeleteSize() > 0) Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    }
    // A period outside the tables is not protected.
    EXPECT_TRUE(m_pMgr->CanDeleteKLineCache(m_pA, 16, 1, GetTickCount() - 130000));
}

TEST_F(CacheManagerTest, MinuteAndTracePolicies)
{
    const uint32_t now = GetTickCount();
    EXPECT_FALSE(m_pMgr->CanDeleteMinuteCache(m_pA, 1, now - 9999));
    EXPECT_FALSE(m_pMgr->CanDeleteMinuteCache(m_pA, 1, now - 59999));
    EXPECT_FALSE(m_pMgr->CanDeleteMinuteCache(m_pA, 1, now - 60000));  // a free hot-spot item keeps it
    EXPECT_EQ(m_pMgr->MinuteHotspot()[0].pStock, m_pA);
    for (int i = 0; i < Mgr::kMinuteHotspotSize; ++i) m_pMgr->MinuteHotspot()[i] = Hot(100 + i, 50, 10 + i);
    EXPECT_TRUE(m_pMgr->CanDeleteMinuteCache(m_pB, 1, now - 60000));

    EXPECT_FALSE(m_pMgr->CanDeleteTraceCache(59999));
    EXPECT_TRUE(m_pMgr->CanDeleteTraceCache(60000));
    for (int i = 0; i < 50; ++i) m_pMgr->AddTraceWaitDelete(0, m_pMarket, m_pB);
    EXPECT_TRUE(m_pMgr->CanDeleteTraceCache(10000));
}

TEST_F(CacheManagerTest, HotspotRefreshEmptiesItemsWithoutBuffers)
{
    GiveDirtyKLine(m_pA);
    THotspotTable& t = m_pMgr->KLineHotspot(DAY);
    t[0] = {0, m_pMarket->GetGeneration(), m_pB, 5, 5};  // holds nothing
    t[1] = {0, m_pMarket->GetGeneration(), m_pA, 5, 5};  // holds the day bars
    t[2] = {0, m_pMarket->GetGeneration() + 1000, m_pA, 5, 5};  // another market object
    ManualClock::Advance(3000);
    m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pA);
    Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(t[0].pStock, m_pA);
    EXPECT_EQ(t[0].dwIdle, 3000u);
    EXPECT_TRUE(t[1].Empty());
    EXPECT_TRUE(t[2].Empty());
}

TEST_F(CacheManagerTest, ThreePushesOfOneStockAreProcessedOnce)
{
    GiveDirtyKLine(m_pA);  // a dirty buffer is never evicted: the stock stays queued
    for (int i = 0; i < 3; ++i) m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pA);
    m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pB);  // holds nothing: dropped
    Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);
    // A copy still waiting is not doubled by a kept entry.
    m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pA);
    Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);

    // Saved and idle long enough: the free hot-spot item keeps it, still queued once.
    ASSERT_TRUE(m_pA->SaveKLineCacheToFile());
    ManualClock::Advance(130000);
    m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pA);
    Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);
    EXPECT_EQ(m_pMgr->KLineHotspot(DAY)[0].pStock, m_pA);
    EXPECT_NE(m_pA->GetKLineCache()->slots[DAY].data, nullptr);
}

TEST_F(CacheManagerTest, SaveJobMovesTheStockToWaitDelete)
{
    GiveDirtyKLine(m_pA);  // the saver queues it through the hooks
    ASSERT_EQ(m_pMgr->GetQueueSize(Mgr::KLineWaitSave), 1u);
    Mgr::SaveKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(m_pMgr->GetQueueSize(Mgr::KLineWaitSave), 0u);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);
    EXPECT_EQ(m_pA->GetKLineCache()->slots[DAY].dirty.load(), 0);
}

TEST_F(CacheManagerTest, ARebuiltMarketDropsItsEntries)
{
    GiveDirtyKLine(m_pA);
    m_pMgr->AddKLineWaitDelete(0, m_pMarket, m_pA);
    ASSERT_EQ(m_pMgr->GetQueueSize(Mgr::KLineWaitSave), 1u);

    // Another market object under the same id.
    CTestMarket* rebuilt = new CTestMarket(0);
    CStockImpl* c = rebuilt->AddStock("600000");
    rebuilt->Finish();
    Install(rebuilt);
    GiveDirtyKLine(c);  // queued for saving: an entry of the new market
    m_pMgr->AddKLineWaitDelete(0, rebuilt, c);

    Mgr::SaveKLineCacheThreadFun(m_pMgr);
    Mgr::DeleteKLineCacheThreadFun(m_pMgr);
    EXPECT_EQ(m_pA->GetKLineCache()->slots[DAY].dirty.load(), 1);  // the old stock was not touched
    EXPECT_EQ(c->GetKLineCache()->slots[DAY].dirty.load(), 0);
    EXPECT_EQ(m_pMgr->GetQueueSize(Mgr::KLineWaitSave), 0u);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);  // only the new stock's entry, kept (recently saved)
    rebuilt->Release();
}

TEST_F(CacheManagerTest, OneJobPerQueueAtATime)
{
    m_pMgr->AddMinuteWaitSave(0, m_pMarket, m_pA);
    m_pMgr->AddTraceWaitDelete(0, m_pMarket, m_pA);
    AdvanceAndPump(500);  // the timer dispatches both
    ASSERT_EQ(m_Jobs.size(), 2u);
    EXPECT_EQ(m_Jobs[0], &Mgr::SaveMinuteCacheThreadFun);
    EXPECT_EQ(m_Jobs[1], &Mgr::DeleteTraceCacheThreadFun);
    EXPECT_TRUE(m_pMgr->IsBusy(Mgr::MinuteWaitSave));

    // Pending jobs are not dispatched again, whatever is pushed meanwhile.
    m_pMgr->AddMinuteWaitSave(0, m_pMarket, m_pB);
    AdvanceAndPump(1000);
    EXPECT_EQ(m_Jobs.size(), 2u);

    RunJobs();  // busy clears when each job ends
    EXPECT_FALSE(m_pMgr->IsBusy(Mgr::MinuteWaitSave));
    EXPECT_FALSE(m_pMgr->IsBusy(Mgr::TraceWaitDelete));
    EXPECT_EQ(m_pMgr->GetQueueSize(Mgr::MinuteWaitSave), 0u);
    EXPECT_EQ(m_pMgr->GetMinuteWaitDeleteSize(), 2u);
    AdvanceAndPump(500);
    ASSERT_EQ(m_Jobs.size(), 1u);
    EXPECT_EQ(m_Jobs[0], &Mgr::DeleteMinuteCacheThreadFun);
}

TEST_F(CacheManagerTest, RefusedJobRunsInlineAndAStoppedPoolDispatchesNothing)
{
    m_pMgr->SetDispatcher([](TPoolJobFunc, void*) { return Mgr::EDispatch::Refused; });
    GiveDirtyKLine(m_pA);
    m_pMgr->DispatchJobs();  // saved inline, then the wait-delete job runs inline and keeps it (just saved)
    EXPECT_EQ(m_pMgr->GetQueueSize(Mgr::KLineWaitSave), 0u);
    EXPECT_EQ(m_pA->GetKLineCache()->slots[DAY].dirty.load(), 0);
    EXPECT_EQ(m_pMgr->GetKLineWaitDeleteSize(), 1u);
    EXPECT_FALSE(m_pMgr->IsBusy(Mgr::KLineWaitSave));
    EXPECT_FALSE(m_pMgr->IsBusy(Mgr::KLineWaitDelete));

    m_pMgr->SetDispatcher([](TPoolJobFunc, void*) { return Mgr::EDispatch::NotRunning; });
    m_pMgr->AddTraceWaitSave(0, m_pMarket, m_pA);
    m_pMgr->DispatchJobs();
    EXPECT_EQ(m_pMgr->GetQueueSize(Mgr::TraceWaitSave), 1u);
    EXPECT_FALSE(m_pMgr->IsBusy(Mgr::TraceWaitSave));
}
