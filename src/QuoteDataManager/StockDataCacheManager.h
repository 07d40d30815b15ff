// Moves the per-stock history caches between memory and disk on the thread
// pool, paced by a 500 ms thread timer. Slot 7 of the root table.
//
// Savers and getters put stocks into six ring queues (through the history
// caches' hooks, which reach the root's manager once it exists); each timer tick
// hands the work of every non-empty queue to the pool as one job. Save jobs
// write dirty caches and pass the stocks on to the matching wait-delete queue;
// delete jobs free idle buffers by the eviction policies, which spare the most
// recently and most often used stocks through small hot-spot tables.
//
// Market identity. Queue entries and hot-spot items keep the market id, the
// market's generation number (CMarketImpl::GetGeneration) and a plain stock
// pointer, no reference. A job looks the id up in the market manager (taking
// a reference) and uses the stock only when the installed market has the
// entry's generation: an entry of a rebuilt market is dropped, even when the
// new market object reuses the old one's address.
//
// Threads and locks.
//   - Each queue's UtilRWLock guards its ring; sizes are read under the read
//     lock. The eviction policies run inside a stock cache's write lock and
//     take a queue's read lock: a stock cache's lock comes before a queue lock,
//     never the reverse. Jobs release the queue lock before calling a stock.
//   - The busy byte of a queue is set when its job is dispatched and cleared
//     when the job ends, so jobs of one kind never overlap; the hot-spot tables
//     (and the logged copies) are touched only by the delete job of their kind
//     and need no lock of their own.
//   - A full pool queue runs the job inline on the timer thread.
//   - Entries are not de-duplicated on push; a job processes one stock once per
//     batch (later copies in the batch are dropped), and a job that has to keep
//     a stock queued does not queue it again when a copy of it is still waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "util/util.h"
#include "win/win.h"

#include "HistoryCaches.h"
#include "QuoteDataManager.h"

class CStockImpl;
class CMarketImpl;

// One queued stock. Market id 127: none.
struct TStockQueueItem {
    int8_t cMarketID = 127;
    uint64_t nMarketGen = 0;   // generation of the market the stock belongs to
    CStockImpl* pStock = nullptr;
    bool operator==(const TStockQueueItem&) const = default;
};

// A ring of queue items: empty when head == tail; a ring of n slots holds n - 1.
class TStockRingQueue {
public:
    static constexpr uint32_t kCapacity = 100;
    static constexpr uint32_t kGrowStep = 100;

    TStockRingQueue();                      // allocates capacity + 1 slots
    uint32_t Size() const;
    uint32_t Slots() const { return m_nSlots; }
    bool Contains(const TStockQueueItem& item) const;
    // Stores at the tail, growing a full ring first; false (dropped) when growing fails.
    bool Push(const TStockQueueItem& item);
    // Pops at most n items from the head into out (appended).
    void Pop(uint32_t n, std::vector<TStockQueueItem>& out);

private:
    bool Grow();

    uint32_t m_nCapacity = kCapacity;       // never changed by growth
    uint32_t m_nSlots = 0;                  // 0 while not allocated
    std::unique_ptr<TStockQueueItem[]> m_pItems;
    uint32_t m_nHead = 0;
    uint32_t m_nTail = 0;
};

// One hot-spot entry. Market id 127: an empty item.
struct THotspotCacheItem {
    int8_t cMarketID = 127;
    uint64_t nMarketGen = 0;
    CStockImpl* pStock = nullptr;
    uint32_t dwIdle = 0;                    // idle ms at the last refresh
    uint32_t dwUse = 0;                     // use count at the last refresh
    bool Empty() const { return cMarketID == 127; }
};
using THotspotTable = std::vector<THotspotCacheItem>;

class CStockDataCacheManager : public IHistoryCacheHooks
{
public:
    // The six queues, in dispatch order.
    enum EQueue { KLineWaitSave, KLineWaitDelete, MinuteWaitSave, MinuteWaitDelete, TraceWaitSave, TraceWaitDelete,
                  kQueueCount };
    static constexpr int kKLineHotspotPeriods = 16;
    static constexpr int kKLineHotspotSize = 10;
    static constexpr int kMinuteHotspotSize = 5;

    // Hands a job to the pool: Queued, Refused (a full pool queue: the job
    // then runs inline) or NotRunning (nothing happens; the queue waits for the
    // next tick). The default uses the root's pool; tests replace it.
    enum class EDispatch { Queued, Refused, NotRunning };
    using TDispatcher = std::function<EDispatch(TPoolJobFunc job, void* arg)>;

    CStockDataCacheManager();
    ~CStockDataCacheManager() override;         // does not kill the timer (the root's shut-down does)
    CStockDataCacheManager(const CStockDataCacheManager&) = delete;
    CStockDataCacheManager& operator=(const CStockDataCacheManager&) = delete;

    // Sizes the hot-spot tables and starts the 500 ms timer on the calling
    // thread, whose message loop runs it.
    void Init();

    // The timer procedure.
    static void OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    // One tick: dispatches the job of every queue that is not busy and not
    // empty, while the pool runs.
    void DispatchJobs();
    void SetDispatcher(TDispatcher dispatcher) { m_Dispatcher = std::move(dispatcher); }

    // Queue pushes (always true; an entry is dropped only when its ring cannot grow).
    bool AddKLineWaitSave(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    bool AddKLineWaitDelete(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    bool AddMinuteWaitSave(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    bool AddMinuteWaitDelete(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    bool AddTraceWaitSave(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    bool AddTraceWaitDelete(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);

    uint32_t GetQueueSize(EQueue q);
    uint32_t GetQueueSlots(EQueue q);
    uint32_t GetKLineWaitDeleteSize() { return GetQueueSize(KLineWaitDelete); }
    uint32_t GetMinuteWaitDeleteSize() { return GetQueueSize(MinuteWaitDelete); }
    bool IsBusy(EQueue q) const { return m_Queues[q].busy.load(std::memory_order_acquire) != 0; }

    // The eviction policies (true: free it). The stock's market id and market
    // identify it; use and tick are the slot's or cache's.
    bool CanDeleteKLineCache(CStockImpl* pStock, int nPeriod, uint32_t dwUse, uint32_t dwTick) override;
    bool CanDeleteMinuteCache(CStockImpl* pStock, uint32_t dwUse, uint32_t dwTick) override;
    bool CanDeleteTraceCache(uint32_t dwIdleMs) override;

    // The hooks: the caches' queue calls.
    void QueueSave(EHistoryQueue q, CStockImpl* pStock) override;
    void QueueDelete(EHistoryQueue q, CStockImpl* pStock) override;

    // The pool jobs; the argument is the manager.
    static void SaveKLineCacheThreadFun(void* arg);
    static void DeleteKLineCacheThreadFun(void* arg);
    static void SaveMinuteCacheThreadFun(void* arg);
    static void DeleteMinuteCacheThreadFun(void* arg);
    static void SaveTraceCacheThreadFun(void* arg);
    static void DeleteTraceCacheThreadFun(void* arg);

    // The order of hot-spot items: a hotter than b. Not a strict weak order
    // (the one-minute rule breaks transitivity): sort with SortHotspot only.
    static bool IsHotterThan(const THotspotCacheItem& a, const THotspotCacheItem& b);
    // Hottest first, empty items last: an insertion sort, which needs no strict weak order.
    static void SortHotspot(THotspotTable& table);

    // The hot-spot tables (for the delete jobs and tests).
    THotspotTable& KLineHotspot(int nPeriod) { return m_KLineHotspot[static_cast<size_t>(nPeriod)]; }
    THotspotTable& MinuteHotspot() { return m_MinuteHotspot; }

    UINT_PTR m_TimerID = 0;                     // the 500 ms thread timer; 0 when none

private:
    struct TQueue {
        std::atomic<uint8_t> busy{0};           // a job is pending or running
        UtilRWLock lock;
        TStockRingQueue ring;
    };
    enum class EKind { KLine, Minute, Trace };

    bool Push(EQueue q, const TStockQueueItem& item);
    bool Push(EQueue q, char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock);
    void RunSaveJob(EKind kind);
    void RunDeleteJob(EKind kind);
    // Keeps the stock (false) when the hot-spot table spares it; true: delete.
    bool HotspotDecides(THotspotTable& table, const THotspotCacheItem& cand, int nPeriod);
    void RefreshHotspots(EKind kind);
    void LogHotspotKLineCache(int nPeriod, const THotspotTable& table);
    void LogHotspotMinuteCache(const THotspotTable& table);
    void LogHotspot(const THotspotTable& table, THotspotTable& logged, int nPeriod);
    static EQueue SaveQueueOf(EKind kind);
    static EQueue DeleteQueueOf(EKind kind);

    TQueue m_Queues[kQueueCount];
    std::vector<THotspotTable> m_KLineHotspot;
    THotspotTable m_MinuteHotspot;
    std::vector<THotspotTable> m_LoggedKLineHotspot;  // the last logged copies
    THotspotTable m_LoggedMinuteHotspot;
    TDispatcher m_Dispatcher;
};
