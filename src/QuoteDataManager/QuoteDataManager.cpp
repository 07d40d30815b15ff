/*
 * Keeps one process-wide table of eight objects built on demand, and runs their start-up,
 * shut-down and deletion. The static getters reach the table through GetInstance and fill an empty
 * slot through FillSlot. InitQuoteDataManager uses the same FillSlot and loads only the objects
 * that its own call created, so it has to run before any getter if the members are to be loaded.
 * RunOnPool hands work to the pool in slot 0 or runs it on the calling thread.
 * FreeQuoteDataManager stops and clears members but leaves them in place; DeleteMembers empties
 * the slots.
 */
#include "QuoteDataManager.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "ClassManager.h"
#include "CwsjManager.h"
#include "FileSaveJob.h"
#include "ForexManager.h"
#include "InfoMineManager.h"
#include "MarketManager.h"
#include "RecentClosePriceManager.h"
#include "StockDataCacheManager.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

const char kLogFile[] = "QuoteDataManager\\QuoteDataManager";

// Pool creation values: one worker, room for 8192 waiting jobs.
constexpr unsigned kPoolThreads = 1;
constexpr unsigned kPoolQueueSize = 8192;

std::atomic<void*> g_hLog{nullptr};
std::atomic<TQuoteReportHook> g_pReportHook{nullptr};

// The table and its first-use flag (the pointer being set).
std::mutex g_TableMutex;
std::atomic<CQuoteDataManager*> g_pTable{nullptr};
// A plain bool is enough because it is read and written only under g_TableMutex.
bool g_bExitRoutineRegistered = false;

// One mutex per slot, taken only while a slot is empty.
std::mutex g_SlotMutex[8];

// Returns the member of a slot, creating it with make() when the slot is
// empty; *created tells whether this call created it.
template <class T, class Make>
T* FillSlot(std::atomic<T*>& slot, int index, Make make, bool* created = nullptr)
{
    if (created)
        *created = false;
    T* object = slot.load(std::memory_order_acquire);
    if (object)
        return object;
    // make() runs while this mutex is held, so a constructor must not reach the getter of its own
    // slot: std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_SlotMutex[index]);
    // Another thread may have filled the slot between the first load and the lock; without this
    // second look its object would be overwritten.
    object = slot.load(std::memory_order_acquire);
    if (!object) {
        object = make();
        // Pairs with the acquire loads above, so a thread that sees the pointer also sees the
        // finished object. A null from make() leaves the slot empty, and the next call tries
        // again.
        slot.store(object, std::memory_order_release);
        if (created)
            *created = object != nullptr;
    }
    return object;
}

CQuoteThreadPool* MakePool() { return new (std::nothrow) CQuoteThreadPool(); }

CCwsjManager* MakeCwsj()
{
    // Reset runs before FillSlot publishes the pointer, so no other thread can get this store
    // before it is reset.
    CCwsjManager* store = new (std::nothrow) CCwsjManager();
    if (store)
        store->Reset();
    return store;
}

template <class T>
T* MakePlain()
{
    return new (std::nothrow) T();
}

// Takes the member out of a slot and deletes it.
template <class T>
void DeleteSlot(std::atomic<T*>& slot)
{
    // The slot is emptied before the destructor runs, so a getter reached from that destructor
    // builds a new object instead of returning the dying one. Deleting null does nothing.
    delete slot.exchange(nullptr);
}

void StopPool(CQuoteThreadPool* pool)
{
    // Set before the pool is destroyed, so that IsRunning turns false first and Dispatch refuses
    // new jobs; RunOnPool then runs them on the calling thread.
    pool->m_bStopping.store(true);
    pool->m_Pool.onDestroyThreadPool();
}

void WarnNotInitialised(const char* member)
{
    QUOTE_LOG(UTIL_LOG_LEVEL_WARN, kLogFile,
              "CQuoteDataManager::InitQuoteDataManager: %s was created before InitQuoteData and stays "
              "uninitialised",
              member);
}

}  // namespace

// ---------------------------------------------------------------------------
// Log handle and report hook

void* QuoteLogHandle() { return g_hLog.load(std::memory_order_acquire); }

TQuoteReportHook ReportHook() { return g_pReportHook.load(std::memory_order_acquire); }

void SetQuoteLogHandle(void* handle, TQuoteReportHook hook)
{
    g_hLog.store(handle, std::memory_order_release);
    g_pReportHook.store(hook, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The pool

CQuoteThreadPool::CQuoteThreadPool() : m_Pool(nullptr) {}

bool CQuoteThreadPool::Dispatch(TPoolJobFunc job, void* arg, TPoolJobFunc cleanup)
{
    if (!IsRunning())
        return false;
    return m_Pool.onDispatchThread(job, arg, cleanup, true);
}

bool RunOnPool(TPoolJobFunc job, void* arg, TPoolJobFunc cleanup)
{
    CQuoteThreadPool* pool = CQuoteDataManager::GetThreadPool();
    // A false from Dispatch means nothing was run, so the fallback below cannot run a job twice.
    // Before start-up GetThreadPool returns a pool without threads: RunOnPool(nullptr, p, cleanup)
    // then calls cleanup(p) right here and returns false.
    if (pool && pool->Dispatch(job, arg, cleanup))
        return true;
    if (job)
        job(arg);
    if (cleanup)
        cleanup(arg);
    return false;
}

void DeleteFileSaveJobCallback(void* job) { DeleteFileSaveJob(static_cast<TFileSaveJob*>(job)); }

// ---------------------------------------------------------------------------
// The table

CQuoteDataManager* CQuoteDataManager::GetInstance()
{
    CQuoteDataManager* table = g_pTable.load(std::memory_order_acquire);
    if (table)
        return table;
    std::lock_guard<std::mutex> lock(g_TableMutex);
    table = g_pTable.load(std::memory_order_acquire);
    if (!table) {
        // Plain new throws on failure, so this function never returns null; g_pTable stays null
        // and a later call tries again.
        table = new CQuoteDataManager();  // every slot empty
        g_pTable.store(table, std::memory_order_release);
        // ResetForTest clears g_pTable but not this flag. One registration is enough, since
        // ExitRoutine reads whichever table is current at exit.
        if (!g_bExitRoutineRegistered) {
            std::atexit(&CQuoteDataManager::ExitRoutine);
            g_bExitRoutineRegistered = true;
        }
    }
    return table;
}

CQuoteThreadPool* CQuoteDataManager::GetThreadPool()
{
    // The number picks the slot's mutex and must match the one InitQuoteDataManager passes for the
    // same member, or two threads could both construct it.
    return FillSlot(GetInstance()->m_pThreadPool, 0, MakePool);
}

CMarketManager* CQuoteDataManager::GetMarketManager()
{
    return FillSlot(GetInstance()->m_pMarketManager, 1, MakePlain<CMarketManager>);
}

CClassManager* CQuoteDataManager::GetClassManager()
{
    return FillSlot(GetInstance()->m_pClassManager, 2, MakePlain<CClassManager>);
}

CCwsjManager* CQuoteDataManager::GetCwsjManager()
{
    return FillSlot(GetInstance()->m_pCwsjManager, 3, MakeCwsj);
}

CInfoMineManager* CQuoteDataManager::GetInfoMineManager()
{
    return FillSlot(GetInstance()->m_pInfoMineManager, 4, MakePlain<CInfoMineManager>);
}

CForexManager* CQuoteDataManager::GetForexManager()
{
    return FillSlot(GetInstance()->m_pForexManager, 5, MakePlain<CForexManager>);
}

CRecentClosePriceManager* CQuoteDataManager::GetRecentClosePriceManager()
{
    return FillSlot(GetInstance()->m_pRecentClosePriceManager, 6, MakePlain<CRecentClosePriceManager>);
}

CStockDataCacheManager* CQuoteDataManager::GetStockDataCacheManager()
{
    return FillSlot(GetInstance()->m_pStockDataCacheManager, 7, MakePlain<CStockDataCacheManager>);
}

void CQuoteDataManager::InitQuoteDataManager()
{
    const DWORD start = GetTickCount();

    // Only the last component of each is created; an existing folder is no failure.
    CreateDirectory(g_GetSysDataName(), nullptr);
    CreateDirectory(g_GetUserConfigDirName(), nullptr);
    CreateDirectory(g_GetDataServerName(), nullptr);

    bool created = false;

    CQuoteThreadPool* pool = FillSlot(m_pThreadPool, 0, MakePool, &created);
    // created is true only for a non-null object, so the pointer needs no further test. If the
    // threads cannot be created, m_bRunning stays false and jobs run on their callers' threads.
    if (created) {
        if (pool->m_Pool.onCreateThreadPool(kPoolThreads, kPoolQueueSize))
            pool->m_bRunning.store(true);
    } else if (pool) {
        WarnNotInitialised("the thread pool");
    }

    CClassManager* classes = FillSlot(m_pClassManager, 2, MakePlain<CClassManager>, &created);
    if (created) {
        // Loading happens after FillSlot has stored the object and released the mutex, so a load
        // step that calls GetClassManager gets this same object.
        classes->LoadAll();
        classes->LoadUserLists();  // the user's lists over those of the configuration
    }
    else if (classes)
        WarnNotInitialised("CClassManager");

    CInfoMineManager* infoMine = FillSlot(m_pInfoMineManager, 4, MakePlain<CInfoMineManager>, &created);
    if (created)
        infoMine->LoadVenderList();
    else if (infoMine)
        WarnNotInitialised("CInfoMineManager");

    CMarketManager* markets = FillSlot(m_pMarketManager, 1, MakePlain<CMarketManager>, &created);
    if (created)
        markets->Init();
    else if (markets)
        WarnNotInitialised("CMarketManager");

    CCwsjManager* finance = FillSlot(m_pCwsjManager, 3, MakeCwsj, &created);
    if (created)
        finance->LoadAll();
    else if (finance)
        WarnNotInitialised("CCwsjManager");

    CForexManager* forex = FillSlot(m_pForexManager, 5, MakePlain<CForexManager>, &created);
    if (created)
        forex->EnsureLoaded();
    else if (forex)
        WarnNotInitialised("CForexManager");

    // Constructor only: a store made earlier by its getter misses nothing.
    FillSlot(m_pRecentClosePriceManager, 6, MakePlain<CRecentClosePriceManager>);

    CStockDataCacheManager* cache =
        FillSlot(m_pStockDataCacheManager, 7, MakePlain<CStockDataCacheManager>, &created);
    if (created)
        cache->Init();
    else if (cache)
        WarnNotInitialised("CStockDataCacheManager");

    // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    WriteCon(6, "CQuoteDataManager::InitQuoteDataManager: time: %d\n",
             static_cast<int>(GetTickCount() - start));
}

void CQuoteDataManager::FreeQuoteDataManager()
{
    // The slots are read directly, not through the getters, so shut-down never creates a member.
    if (CQuoteThreadPool* pool = m_pThreadPool.load())
        StopPool(pool);  // the pool object stays until process exit
    if (CClassManager* classes = m_pClassManager.load())
        classes->Clear();
    if (CMarketManager* markets = m_pMarketManager.load())
        markets->Free();
    if (CForexManager* forex = m_pForexManager.load())
        forex->Clear();
    if (CStockDataCacheManager* cache = m_pStockDataCacheManager.load()) {
        // Zero means no timer; clearing the ID makes a second shut-down skip KillTimer.
        if (cache->m_TimerID != 0) {
            KillTimer(nullptr, cache->m_TimerID);
            cache->m_TimerID = 0;
        }
    }
}

// CQuoteDataManager::SaveQuoteData: QuoteDataSave.cpp.

void CQuoteDataManager::ExitRoutine()
{
    if (CQuoteDataManager* table = g_pTable.load())
        table->DeleteMembers();
}

CQuoteDataManager::~CQuoteDataManager() { DeleteMembers(); }

void CQuoteDataManager::DeleteMembers()
{
    // A member's destructor may reach a getter and fill a slot again (for
    // example the pool slot); such members are deleted by a further sweep.
    for (int sweep = 0; sweep < 3; ++sweep) {
        // Suppose a later destructor calls RunOnPool: slot 0 gets a new pool without threads, the
        // job runs at once, and the second sweep deletes that pool.
        if (CQuoteThreadPool* pool = m_pThreadPool.load()) {
            StopPool(pool);
            DeleteSlot(m_pThreadPool);
        }
        DeleteSlot(m_pCwsjManager);
        DeleteSlot(m_pMarketManager);
        DeleteSlot(m_pInfoMineManager);
        DeleteSlot(m_pClassManager);
        DeleteSlot(m_pForexManager);
        DeleteSlot(m_pRecentClosePriceManager);
        DeleteSlot(m_pStockDataCacheManager);
        bool empty = true;
        // PeekSlot looks at the table in g_pTable, not at this object. The sweep limit keeps
        // destructors that refill slots from looping forever.
        for (int slot = 0; slot < 8; ++slot)
            empty = empty && PeekSlot(slot) == nullptr;
        if (empty)
            break;
    }
}

void CQuoteDataManager::ResetForTest()
{
    // The members are deleted while the table is still reachable, so that a
    // getter reached from a member's destructor refills this table.
    if (CQuoteDataManager* table = g_pTable.load())
        table->DeleteMembers();
    // The destructor below runs with g_pTable null and this mutex held, when a getter would block
    // in GetInstance; hence the members are deleted beforehand.
    std::lock_guard<std::mutex> lock(g_TableMutex);
    delete g_pTable.exchange(nullptr);
    SetQuoteLogHandle(nullptr, nullptr);
}

void* CQuoteDataManager::PeekSlot(int slot)
{
    // Reads g_pTable instead of calling GetInstance, so looking at a slot does not create the
    // table.
    CQuoteDataManager* table = g_pTable.load(std::memory_order_acquire);
    if (!table)
        return nullptr;
    switch (slot) {
    case 0: return table->m_pThreadPool.load();
    case 1: return table->m_pMarketManager.load();
    case 2: return table->m_pClassManager.load();
    case 3: return table->m_pCwsjManager.load();
    case 4: return table->m_pInfoMineManager.load();
    case 5: return table->m_pForexManager.load();
    case 6: return table->m_pRecentClosePriceManager.load();
    case 7: return table->m_pStockDataCacheManager.load();
    default: return nullptr;
    }
}
