#include "StockDataCacheManager.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "vekutil/vekutil.h"

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"

namespace {

constexpr const char* kLogFile = "QuoteDataManager\\StockDataCacheManager.cpp";
constexpr UINT kCacheTimerMs = 500;
constexpr uint32_t kSaveBatch = 5;
constexpr uint32_t kDeleteBatch = 20;
constexpr uint32_t kDeleteBatchUnderPressure = 40;
constexpr uint32_t kPressureSize = 50;       // wait-delete size that lowers eviction to the minimum idle
constexpr uint32_t kMinIdleMs = 10000;
constexpr uint32_t kKLineIdleMs = 120000;
constexpr uint32_t kNormalIdleMs = 60000;    // minute and trace
constexpr uint32_t kHotterGapMs = 60000;
constexpr uint32_t kLogIdleDiffMs = 600000;

// The installed market of the id with a reference, when it is the object the
// entry was queued for (same generation); null otherwise.
class MarketRef {
public:
    MarketRef(int8_t id, uint64_t gen)
    {
        if (id < 0) return;
        CMarketManager* mm = CQuoteDataManager::GetMarketManager();
        m_p = mm ? mm->GetMarket(static_cast<char>(id)) : nullptr;
        if (m_p && m_p->GetGeneration() != gen) Reset();
    }
    ~MarketRef() { Reset(); }
    MarketRef(const MarketRef&) = delete;
    MarketRef& operator=(const MarketRef&) = delete;
    explicit operator bool() const { return m_p != nullptr; }

private:
    void Reset()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    CMarketImpl* m_p = nullptr;
};

TStockQueueItem ItemOf(char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock)
{
    TStockQueueItem item;
    item.cMarketID = static_cast<int8_t>(cMarketID);
    item.nMarketGen = pMarket ? pMarket->GetGeneration() : 0;
    item.pStock = pStock;
    return item;
}

bool SameStock(const THotspotCacheItem& a, const THotspotCacheItem& b)
{
    return a.cMarketID == b.cMarketID && a.nMarketGen == b.nMarketGen && a.pStock == b.pStock;
}

}  // namespace

// ---------------------------------------------------------------------------
// The ring
// ---------------------------------------------------------------------------
TStockRingQueue::TStockRingQueue()
{
    m_pItems.reset(new (std::nothrow) TStockQueueItem[m_nCapacity + 1]);
    if (m_pItems) m_nSlots = m_nCapacity + 1;
}

uint32_t TStockRingQueue::Size() const
{
    return m_nTail >= m_nHead ? m_nTail - m_nHead : m_nSlots - m_nHead + m_nTail;
}

bool TStockRingQueue::Contains(const TStockQueueItem& item) const
{
    for (uint32_t i = m_nHead; i != m_nTail; i = (i + 1) % m_nSlots)
        if (m_pItems[i] == item) return true;
    return false;
}

bool TStockRingQueue::Grow()
{
    const uint32_t slots = (m_nSlots ? m_nSlots : m_nCapacity) + kGrowStep + 1;
    std::unique_ptr<TStockQueueItem[]> fresh(new (std::nothrow) TStockQueueItem[slots]);
    if (!fresh) return false;
    uint32_t n = 0;
    for (uint32_t i = m_nHead; m_nSlots && i != m_nTail; i = (i + 1) % m_nSlots) fresh[n++] = m_pItems[i];
    m_pItems = std::move(fresh);
    m_nSlots = slots;
    m_nHead = 0;
    m_nTail = n;
    return true;
}

bool TStockRingQueue::Push(const TStockQueueItem& item)
{
    if ((m_nSlots == 0 || (m_nTail + 1) % m_nSlots == m_nHead) && !Grow()) return false;
    m_pItems[m_nTail] = item;
    m_nTail = (m_nTail + 1) % m_nSlots;
    return true;
}

void TStockRingQueue::Pop(uint32_t n, std::vector<TStockQueueItem>& out)
{
    for (; n > 0 && m_nHead != m_nTail; --n) {
        out.push_back(m_pItems[m_nHead]);
        m_pItems[m_nHead] = TStockQueueItem();
        m_nHead = (m_nHead + 1) % m_nSlots;
    }
}

// ---------------------------------------------------------------------------
// The manager
// ---------------------------------------------------------------------------
CStockDataCacheManager::CStockDataCacheManager()
    : m_Dispatcher([](TPoolJobFunc job, void* arg) {
          CQuoteThreadPool* pool = CQuoteDataManager::GetThreadPool();
          if (!pool || !pool->IsRunning()) return EDispatch::NotRunning;
          return pool->Dispatch(job, arg, nullptr) ? EDispatch::Queued : EDispatch::Refused;
      })
{
}

CStockDataCacheManager::~CStockDataCacheManager() = default;

// The root's manager when it exists, else the defaults (queue nothing, free
// every clean buffer).
namespace {
class CRootCacheHooks final : public IHistoryCacheHooks {
public:
    void QueueSave(EHistoryQueue q, CStockImpl* s) override
    {
        if (auto* m = Manager()) m->QueueSave(q, s);
    }
    void QueueDelete(EHistoryQueue q, CStockImpl* s) override
    {
        if (auto* m = Manager()) m->QueueDelete(q, s);
    }
    bool CanDeleteKLineCache(CStockImpl* s, int p, uint32_t use, uint32_t tick) override
    {
        auto* m = Manager();
        return m ? m->CanDeleteKLineCache(s, p, use, tick) : true;
    }
    bool CanDeleteMinuteCache(CStockImpl* s, uint32_t use, uint32_t tick) override
    {
        auto* m = Manager();
        return m ? m->CanDeleteMinuteCache(s, use, tick) : true;
    }
    bool CanDeleteTraceCache(uint32_t idle) override
    {
        auto* m = Manager();
        return m ? m->CanDeleteTraceCache(idle) : true;
    }

private:
    static CStockDataCacheManager* Manager()
    {
        return static_cast<CStockDataCacheManager*>(CQuoteDataManager::PeekSlot(7));
    }
};
}  // namespace

IHistoryCacheHooks& RootHistoryCacheHooks()
{
    static CRootCacheHooks hooks;
    return hooks;
}

void CStockDataCacheManager::Init()
{
    m_KLineHotspot.assign(kKLineHotspotPeriods, THotspotTable(kKLineHotspotSize));
    m_MinuteHotspot.assign(kMinuteHotspotSize, THotspotCacheItem());
    m_TimerID = SetTimer(nullptr, 0, kCacheTimerMs, &CStockDataCacheManager::OnTimer);
}

void CStockDataCacheManager::OnTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    CStockDataCacheManager* manager = CQuoteDataManager::GetStockDataCacheManager();
    if (manager && id == manager->m_TimerID) manager->DispatchJobs();
}

void CStockDataCacheManager::DispatchJobs()
{
    static constexpr TPoolJobFunc kJobs[kQueueCount] = {
        &SaveKLineCacheThreadFun,  &DeleteKLineCacheThreadFun, &SaveMinuteCacheThreadFun,
        &DeleteMinuteCacheThreadFun, &SaveTraceCacheThreadFun,  &DeleteTraceCacheThreadFun};
    for (int q = 0; q < kQueueCount; ++q) {
        TQueue& queue = m_Queues[q];
        if (queue.busy.load(std::memory_order_acquire)) continue;
        if (GetQueueSize(static_cast<EQueue>(q)) == 0) continue;
        queue.busy.store(1, std::memory_order_release);
        switch (m_Dispatcher(kJobs[q], this)) {
        case EDispatch::Queued: break;
        case EDispatch::Refused: kJobs[q](this); break;  // a full pool queue: run it here
        case EDispatch::NotRunning: queue.busy.store(0, std::memory_order_release); break;  // next tick
        }
    }
}

bool CStockDataCacheManager::Push(EQueue q, const TStockQueueItem& item)
{
    TQueue& queue = m_Queues[q];
    WriteLockGuard wr(queue.lock);
    queue.ring.Push(item);  // a ring that cannot grow drops the entry
    return true;
}

bool CStockDataCacheManager::Push(EQueue q, char cMarketID, CMarketImpl* pMarket, CStockImpl* pStock)
{
    return Push(q, ItemOf(cMarketID, pMarket, pStock));
}

bool CStockDataCacheManager::AddKLineWaitSave(char id, CMarketImpl* m, CStockImpl* s) { return Push(KLineWaitSave, id, m, s); }
bool CStockDataCacheManager::AddKLineWaitDelete(char id, CMarketImpl* m, CStockImpl* s) { return Push(KLineWaitDelete, id, m, s); }
bool CStockDataCacheManager::AddMinuteWaitSave(char id, CMarketImpl* m, CStockImpl* s) { return Push(MinuteWaitSave, id, m, s); }
bool CStockDataCacheManager::AddMinuteWaitDelete(char id, CMarketImpl* m, CStockImpl* s) { return Push(MinuteWaitDelete, id, m, s); }
bool CStockDataCacheManager::AddTraceWaitSave(char id, CMarketImpl* m, CStockImpl* s) { return Push(TraceWaitSave, id, m, s); }
bool CStockDataCacheManager::AddTraceWaitDelete(char id, CMarketImpl* m, CStockImpl* s) { return Push(TraceWaitDelete, id, m, s); }

uint32_t CStockDataCacheManager::GetQueueSize(EQueue q)
{
    ReadLockGuard rd(m_Queues[q].lock);
    return m_Queues[q].ring.Size();
}

uint32_t CStockDataCacheManager::GetQueueSlots(EQueue q)
{
    ReadLockGuard rd(m_Queues[q].lock);
    return m_Queues[q].ring.Slots();
}

CStockDataCacheManager::EQueue CStockDataCacheManager::SaveQueueOf(EKind kind)
{
    return kind == EKind::KLine ? KLineWaitSave : kind == EKind::Minute ? MinuteWaitSave : TraceWaitSave;
}

CStockDataCacheManager::EQueue CStockDataCacheManager::DeleteQueueOf(EKind kind)
{
    return kind == EKind::KLine ? KLineWaitDelete : kind == EKind::Minute ? MinuteWaitDelete : TraceWaitDelete;
}

void CStockDataCacheManager::QueueSave(EHistoryQueue q, CStockImpl* pStock)
{
    if (!pStock) return;
    const EKind kind = q == EHistoryQueue::KLine ? EKind::KLine : q == EHistoryQueue::Minute ? EKind::Minute : EKind::Trace;
    Push(SaveQueueOf(kind), pStock->GetMarketID(), pStock->GetMarket(), pStock);
}

void CStockDataCacheManager::QueueDelete(EHistoryQueue q, CStockImpl* pStock)
{
    if (!pStock) return;
    const EKind kind = q == EHistoryQueue::KLine ? EKind::KLine : q == EHistoryQueue::Minute ? EKind::Minute : EKind::Trace;
    Push(DeleteQueueOf(kind), pStock->GetMarketID(), pStock->GetMarket(), pStock);
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------
namespace {

// Pops a batch, keeps the first copy of each entry, and runs work on each
// entry whose market is still the installed one (others are dropped). An entry
// work() answers false for goes back to the tail, unless a copy still waits.
template <class Work>
uint32_t ProcessBatch(UtilRWLock& lock, TStockRingQueue& ring, uint32_t n, Work work)
{
    std::vector<TStockQueueItem> batch;
    {
        WriteLockGuard wr(lock);
        batch.reserve(std::min(n, ring.Size()));
        ring.Pop(n, batch);
    }
    std::vector<TStockQueueItem> again;
    uint32_t done = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const TStockQueueItem& e = batch[i];
        if (std::find(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i), e) !=
            batch.begin() + static_cast<std::ptrdiff_t>(i))
            continue;  // a copy already handled in this batch
        MarketRef market(e.cMarketID, e.nMarketGen);
        if (!market || !e.pStock) continue;  // unknown or rebuilt market
        if (work(*e.pStock))
            ++done;
        else
            again.push_back(e);
    }
    if (!again.empty()) {
        WriteLockGuard wr(lock);
        for (const TStockQueueItem& e : again)
            if (!ring.Contains(e)) ring.Push(e);
    }
    return done;
}

}  // namespace

void CStockDataCacheManager::RunSaveJob(EKind kind)
{
    const EQueue q = SaveQueueOf(kind);
    TQueue& queue = m_Queues[q];
    const EQueue next = DeleteQueueOf(kind);
    ProcessBatch(queue.lock, queue.ring, kSaveBatch, [&](CStockImpl& s) {
        bool ok = false;
        switch (kind) {
        case EKind::KLine: ok = s.SaveKLineCacheToFile() && s.SaveCQRecordCacheToFile(); break;
        case EKind::Minute: ok = s.SaveMinuteCacheToFile(); break;
        case EKind::Trace: ok = s.SaveTraceCacheToFile(); break;
        }
        if (ok) Push(next, s.GetMarketID(), s.GetMarket(), &s);
        return ok;
    });
    queue.busy.store(0, std::memory_order_release);
}

void CStockDataCacheManager::RunDeleteJob(EKind kind)
{
    const EQueue q = DeleteQueueOf(kind);
    TQueue& queue = m_Queues[q];
    if (kind != EKind::Trace) RefreshHotspots(kind);
    const uint32_t size = GetQueueSize(q);
    const uint32_t take = std::min(size, size > kPressureSize ? kDeleteBatchUnderPressure : kDeleteBatch);
    const uint32_t deleted = ProcessBatch(queue.lock, queue.ring, take, [&](CStockImpl& s) {
        switch (kind) {
        case EKind::KLine: return s.DeleteKLineCache() && s.DeleteCQRecordCache();
        case EKind::Minute: return s.DeleteMinuteCache();
        case EKind::Trace: return s.DeleteTraceCache();
        }
        return true;
    });
    if (kind == EKind::KLine && size > 10)
        QUOTE_LOG(2, kLogFile, "KLineCache wait delete size(%d) delete size(%d)", static_cast<int>(size),
                  static_cast<int>(deleted));
    else if (kind == EKind::Minute && size > 5)
        QUOTE_LOG(2, kLogFile, "MinuteCache wait delete size(%d) delete size(%d)", static_cast<int>(size),
                  static_cast<int>(deleted));
    else if (kind == EKind::Trace && size > 0)
        QUOTE_LOG(2, kLogFile, "TraceCache wait delete size(%d) delete size(%d)", static_cast<int>(size),
                  static_cast<int>(deleted));
    queue.busy.store(0, std::memory_order_release);
}

void CStockDataCacheManager::SaveKLineCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunSaveJob(EKind::KLine); }
void CStockDataCacheManager::SaveMinuteCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunSaveJob(EKind::Minute); }
void CStockDataCacheManager::SaveTraceCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunSaveJob(EKind::Trace); }
void CStockDataCacheManager::DeleteKLineCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunDeleteJob(EKind::KLine); }
void CStockDataCacheManager::DeleteMinuteCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunDeleteJob(EKind::Minute); }
void CStockDataCacheManager::DeleteTraceCacheThreadFun(void* arg) { static_cast<CStockDataCacheManager*>(arg)->RunDeleteJob(EKind::Trace); }

// ---------------------------------------------------------------------------
// Policies and hot spots
// ---------------------------------------------------------------------------
bool CStockDataCacheManager::IsHotterThan(const THotspotCacheItem& a, const THotspotCacheItem& b)
{
    if (a.Empty()) return false;
    if (b.Empty()) return true;
    return a.dwIdle < b.dwIdle && (uint64_t(a.dwIdle) + kHotterGapMs < b.dwIdle || a.dwUse >= b.dwUse);
}

void CStockDataCacheManager::SortHotspot(THotspotTable& table)
{
    for (size_t i = 1; i < table.size(); ++i)
        for (size_t j = i; j > 0 && IsHotterThan(table[j], table[j - 1]); --j) std::swap(table[j], table[j - 1]);
}

bool CStockDataCacheManager::HotspotDecides(THotspotTable& table, const THotspotCacheItem& cand, int nPeriod)
{
    if (table.empty() || cand.Empty()) return true;
    size_t i = 0;
    for (; i < table.size() && !table[i].Empty(); ++i)
        if (SameStock(table[i], cand)) return false;
    if (i < table.size())
        table[i] = cand;
    else if (!IsHotterThan(cand, table.back()))
        return true;
    else
        table.back() = cand;
    SortHotspot(table);
    if (nPeriod >= 0)
        LogHotspotKLineCache(nPeriod, table);
    else
        LogHotspotMinuteCache(table);
    return false;
}

bool CStockDataCacheManager::CanDeleteKLineCache(CStockImpl* pStock, int nPeriod, uint32_t dwUse, uint32_t dwTick)
{
    const uint32_t idle = GetTimeInterval(dwTick);
    if (idle < kMinIdleMs) return false;
    if (idle < kKLineIdleMs && GetKLineWaitDeleteSize() < kPressureSize) return false;
    if (nPeriod < 0 || nPeriod >= static_cast<int>(m_KLineHotspot.size()) || !pStock) return true;
    const THotspotCacheItem cand{static_cast<int8_t>(pStock->GetMarketID()),
                                 pStock->GetMarket() ? pStock->GetMarket()->GetGeneration() : 0, pStock, idle, dwUse};
    return HotspotDecides(m_KLineHotspot[static_cast<size_t>(nPeriod)], cand, nPeriod);
}

bool CStockDataCacheManager::CanDeleteMinuteCache(CStockImpl* pStock, uint32_t dwUse, uint32_t dwTick)
{
    const uint32_t idle = GetTimeInterval(dwTick);
    if (idle < kMinIdleMs) return false;
    if (idle < kNormalIdleMs && GetMinuteWaitDeleteSize() < kPressureSize) return false;
    if (!pStock) return true;
    const THotspotCacheItem cand{static_cast<int8_t>(pStock->GetMarketID()),
                                 pStock->GetMarket() ? pStock->GetMarket()->GetGeneration() : 0, pStock, idle, dwUse};
    return HotspotDecides(m_MinuteHotspot, cand, -1);
}

bool CStockDataCacheManager::CanDeleteTraceCache(uint32_t dwIdleMs)
{
    return dwIdleMs >= kNormalIdleMs || GetQueueSize(TraceWaitDelete) >= kPressureSize;
}

void CStockDataCacheManager::RefreshHotspots(EKind kind)
{
    auto refresh = [&](THotspotTable& table, int nPeriod) {
        bool changed = false;
        for (THotspotCacheItem& item : table) {
            if (item.Empty()) continue;
            changed = true;
            MarketRef market(item.cMarketID, item.nMarketGen);
            bool held = false;
            uint32_t use = 0, tick = 0;
            if (market && item.pStock) {
                if (nPeriod >= 0) {
                    if (KLineCache* c = item.pStock->GetKLineCache()) {
                        ReadLockGuard rd(c->lock);
                        const KLineCacheSlot& s = c->slots[nPeriod];
                        held = s.data != nullptr;
                        use = s.use.load();
                        tick = s.tick.load();
                    }
                } else if (MinuteCache* c = item.pStock->GetMinuteCache()) {
                    ReadLockGuard rd(c->lock);
                    held = c->data1 || c->data2;
                    use = c->use.load();
                    tick = c->tick.load();
                }
            }
            if (held) {
                item.dwUse = use;
                item.dwIdle = GetTimeInterval(tick);
            } else {
                item = THotspotCacheItem();
            }
        }
        if (!changed) return;
        SortHotspot(table);
        if (nPeriod >= 0)
            LogHotspotKLineCache(nPeriod, table);
        else
            LogHotspotMinuteCache(table);
    };
    if (kind == EKind::KLine) {
        for (size_t p = 0; p < m_KLineHotspot.size(); ++p) refresh(m_KLineHotspot[p], static_cast<int>(p));
    } else {
        refresh(m_MinuteHotspot, -1);
    }
}

void CStockDataCacheManager::LogHotspotKLineCache(int nPeriod, const THotspotTable& table)
{
    if (m_LoggedKLineHotspot.empty()) m_LoggedKLineHotspot.assign(kKLineHotspotPeriods, THotspotTable(kKLineHotspotSize));
    LogHotspot(table, m_LoggedKLineHotspot[static_cast<size_t>(nPeriod)], nPeriod);
}

void CStockDataCacheManager::LogHotspotMinuteCache(const THotspotTable& table)
{
    if (m_LoggedMinuteHotspot.empty()) m_LoggedMinuteHotspot.assign(kMinuteHotspotSize, THotspotCacheItem());
    LogHotspot(table, m_LoggedMinuteHotspot, -1);
}

void CStockDataCacheManager::LogHotspot(const THotspotTable& table, THotspotTable& logged, int nPeriod)
{
    bool differs = logged.size() != table.size();
    for (size_t i = 0; !differs && i < table.size(); ++i) {
        const THotspotCacheItem& a = table[i];
        const THotspotCacheItem& b = logged[i];
        const uint32_t gap = a.dwIdle > b.dwIdle ? a.dwIdle - b.dwIdle : b.dwIdle - a.dwIdle;
        differs = !SameStock(a, b) || gap > kLogIdleDiffMs;
    }
    if (!differs) return;
    logged = table;
    if (nPeriod >= 0)
        QUOTE_LOG(2, kLogFile, "HotspotKLineCache(%d)", nPeriod);
    else
        QUOTE_LOG(2, kLogFile, "HotspotMinuteCache");
    for (size_t i = 0; i < table.size(); ++i) {
        const THotspotCacheItem& item = table[i];
        if (item.Empty()) continue;
        MarketRef market(item.cMarketID, item.nMarketGen);
        const int pos = static_cast<int>(i);
        if (!market) {
            if (nPeriod >= 0)
                QUOTE_LOG(2, kLogFile, "HotspotKLineCache(%d) pos(%d) market(%d) changed", nPeriod, pos, item.cMarketID);
            else
                QUOTE_LOG(2, kLogFile, "HotspotMinuteCache pos(%d) market(%d) changed", pos, item.cMarketID);
            continue;
        }
        const CString code = HistoryCodeOf(*item.pStock);
        if (nPeriod >= 0)
            QUOTE_LOG(2, kLogFile, "HotspotKLineCache(%d) pos(%d) market(%d) stock(%s) Use(%d) time(%d)", nPeriod, pos,
                      item.cMarketID, code.GetString(), static_cast<int>(item.dwUse), static_cast<int>(item.dwIdle));
        else
            QUOTE_LOG(2, kLogFile, "HotspotMinuteCache pos(%d) market(%d) stock(%s) Use(%d) time(%d)", pos,
                      item.cMarketID, code.GetString(), static_cast<int>(item.dwUse), static_cast<int>(item.dwIdle));
    }
}
