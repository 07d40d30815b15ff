// The process-wide root instance table of the quote side: the thread pool and
// the seven managers, the host's log handle and report hook, and the pool rule.
//
// Lifetime
//   The table is created on first use (GetInstance, any getter, any entry
//   point). At that moment every slot is empty and the exit routine is
//   registered once per process with std::atexit; at process exit it deletes
//   the members in their fixed order (see ExitRoutine). Registration at first
//   use means the exit routine runs before the destructors of statics that
//   were complete before the table's first use, and after those of statics
//   built later.
//
// Threads
//   Each lazy getter is safe when several threads reach an empty slot at once:
//   a slot has its own mutex, taken only while the slot is empty, so exactly
//   one object is constructed. A filled slot is read with one atomic load.
//   The log handle and the report hook are atomics, written by InitQuoteData
//   and FreeQuoteData on the host thread and read from every thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/util.h"

#include "QuoteDataExport.h"

class CMarketManager;
class CClassManager;
class CCwsjManager;
class CInfoMineManager;
class CForexManager;
class CRecentClosePriceManager;
class CStockDataCacheManager;

// The host's report hook (TQuoteReportHook) is declared with the entry points.

// Pool job and cleanup: a function taking the job's argument.
typedef void (*TPoolJobFunc)(void*);

// Slot 0: the utility library's pool and the two flags kept beside it.
class CQuoteThreadPool
{
public:
    CQuoteThreadPool();                 // the pool is built with a null argument; no threads yet

    // Running (threads created) and not stopping (shut-down begun).
    bool IsRunning() const { return m_bRunning.load() && !m_bStopping.load(); }

    // Queues job(arg) followed by cleanup(arg) on a worker when the pool runs and
    // accepts the job; false otherwise (nothing was run). job may be null: an
    // empty job, the cleanup still runs on the worker.
    bool Dispatch(TPoolJobFunc job, void* arg, TPoolJobFunc cleanup);

    UtilThreadPool m_Pool;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopping{false};
};

class CQuoteDataManager
{
public:
    // The table, after the first-use check.
    static CQuoteDataManager* GetInstance();

    // Lazy getters: the member when its slot is filled; otherwise a new object,
    // constructed only (never initialised), stored and returned. Null only when
    // the allocation failed.
    static CQuoteThreadPool* GetThreadPool();
    static CMarketManager* GetMarketManager();
    static CClassManager* GetClassManager();
    static CCwsjManager* GetCwsjManager();
    static CInfoMineManager* GetInfoMineManager();
    static CForexManager* GetForexManager();
    static CRecentClosePriceManager* GetRecentClosePriceManager();
    static CStockDataCacheManager* GetStockDataCacheManager();

    // Start-up for InitQuoteData: creates the three data directories, then
    // creates and initialises every slot that is still empty, in the order
    // pool, class, info-mine, market, finance, exchange-rate, recent-close,
    // cache manager. A slot filled earlier (a lazy getter) is left as it is and
    // not initialised; a level-3 line says so (not for the recent-close store,
    // which needs no initialisation).
    void InitQuoteDataManager();

    // Shut-down for FreeQuoteData: stops the pool, clears the class store,
    // frees the market manager, clears the exchange-rate store and kills the
    // cache manager's timer. The members stay in their slots.
    void FreeQuoteDataManager();

    // The packet dispatcher behind SaveQuoteData (request is null for an
    // unsolicited packet).
    void SaveQuoteData(void* packet, int length, void* request);

    // Deletes the members in the order pool (stopped first), finance, market,
    // info-mine, class, exchange-rate, recent-close, cache, emptying each slot.
    ~CQuoteDataManager();

    // The exit routine registered with std::atexit at first use: the same
    // deletion as the destructor, but the emptied table itself stays, so code
    // that runs later in the exit sequence still reaches a valid table.
    static void ExitRoutine();

    // TEST ONLY: runs the exit routine now and clears the first-use flag, the
    // log handle and the report hook, so that the next use builds a fresh table
    // in the same process. Never called by the library or by a host.
    static void ResetForTest();

    // The member of slot 0..7, or null when the slot is empty; never creates
    // anything (tests and diagnostics).
    static void* PeekSlot(int slot);

private:
    CQuoteDataManager() = default;
    CQuoteDataManager(const CQuoteDataManager&) = delete;
    void DeleteMembers();
    CQuoteDataManager& operator=(const CQuoteDataManager&) = delete;

    std::atomic<CQuoteThreadPool*> m_pThreadPool{nullptr};              // slot 0
    std::atomic<CMarketManager*> m_pMarketManager{nullptr};             // slot 1
    std::atomic<CClassManager*> m_pClassManager{nullptr};               // slot 2
    std::atomic<CCwsjManager*> m_pCwsjManager{nullptr};                 // slot 3
    std::atomic<CInfoMineManager*> m_pInfoMineManager{nullptr};         // slot 4
    std::atomic<CForexManager*> m_pForexManager{nullptr};               // slot 5
    std::atomic<CRecentClosePriceManager*> m_pRecentClosePriceManager{nullptr}; // slot 6
    std::atomic<CStockDataCacheManager*> m_pStockDataCacheManager{nullptr};     // slot 7
};

// The host's log handle (null before InitQuoteData and after FreeQuoteData).
void* QuoteLogHandle();

// The host's report hook (null before InitQuoteData and after FreeQuoteData);
// callers test it for null before each call.
TQuoteReportHook ReportHook();

// Sets both; used by InitQuoteData and FreeQuoteData.
void SetQuoteLogHandle(void* handle, TQuoteReportHook hook);

// One log line through the host's handle, output type 0.
// file is the library's own source name, e.g. "QuoteDataManager\\MarketImpl".
#define QUOTE_LOG(level, file, fmt, ...) \
    Util_WriteLOG(QuoteLogHandle(), 0, level, file, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)

// The pool rule: when the root's pool runs, is not stopping and accepts the
// job, job(arg) then cleanup(arg) run on a worker and the result is true.
// Otherwise job(arg) runs at once on the calling thread, then cleanup(arg), and
// the result is false. Either way cleanup runs exactly once (when not null) and
// a null job is an empty job.
bool RunOnPool(TPoolJobFunc job, void* arg, TPoolJobFunc cleanup);

// Pool cleanup for a TFileSaveJob* (DeleteFileSaveJob; null ignored).
void DeleteFileSaveJobCallback(void* job);

// Pool cleanup that deletes an object of type T through T's (virtual)
// destructor; T names the base the object is deleted as.
template <class T>
void DeleteObjectCallback(void* object)
{
    delete static_cast<T*>(object);
}

// Deferred deletion: the object is deleted on a pool thread, or at once when
// the pool does not run or refuses.
template <class T>
void DeleteOnPool(T* object)
{
    if (object)
        RunOnPool(nullptr, object, &DeleteObjectCallback<T>);
}
