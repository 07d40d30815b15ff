// Report buffers: the chunked snapshot store of one security and the
// market's map of them (the buffer rules are in StockNow.cpp).
#include "ReportBuf.h"

#include <cstring>
#include <new>
#include <utility>

#include "LargeArray.h"
#include "MarketImpl.h"
#include "StockNowRecord.h"

// The time is passed separately from the record. m_cCarried is 0 for an item made from a record;
// CarryForward sets it to 1 on its copies.
TReportBufItem MakeReportBufItem(const TStockNowRecord& rec, uint32_t dwTime)
{
    TReportBufItem item;
    item.m_dwTime = dwTime;
    item.m_fHigh = rec.m_fHigh;
    item.m_fLow = rec.m_fLow;
    item.m_fLast = rec.m_fLast;
    item.m_fVolume = rec.m_fVolume;
    item.m_fAmount = rec.m_fAmount;
    item.m_fInnerVol = rec.m_fInnerVol;
    item.m_fLastVol = rec.m_fLastVol;
    item.m_cCarried = 0;
    return item;
}

namespace {
// Turns hhmmss into minutes since midnight and drops the seconds: 93015 gives 9 * 60 + 30 = 570.
int MinuteOfDay(uint32_t hhmmss) { return static_cast<int>(hhmmss / 10000) * 60 + static_cast<int>(hhmmss / 100 % 100); }
}  // namespace

// ---------------------------------------------------------------------------
// One buffer
// ---------------------------------------------------------------------------
TStockReportBuf::TStockReportBuf(const CStockBase& stock, const TReportBufItem& first)
    : TStockReportBuf(stock, first, nullptr)
{
}

// The pool pointer has to be set before Append runs, because the first chunk is already taken from
// it. With a null pool the chunks come from the heap.
TStockReportBuf::TStockReportBuf(const CStockBase& stock, const TReportBufItem& first, CReportBufPool* pChunkPool)
    : m_pChunkPool(pChunkPool), m_Stock(stock)
{
    Append(first);
}

// The copy is flat: its items lie in m_Items, it has no chunks and it does not take over the pool.
// Readers therefore have to test m_pHead before they use the chunk list.
TStockReportBuf::TStockReportBuf(const TStockReportBuf& other) : m_Stock(other.m_Stock)
{
    if (other.m_pHead != nullptr)
        other.CopyItems(m_Items);
    else
        m_Items = other.m_Items;
    m_nCount.store(m_Items.size(), std::memory_order_relaxed);
    if (!m_Items.empty())
        m_fBackVolume = m_Items.back().m_fVolume;
}

TStockReportBuf::~TStockReportBuf()
{
    for (TChunk* c = m_pHead; c != nullptr;) {
        // The link is read before the chunk is freed, as it lies inside the chunk.
        TChunk* next = c->m_pNext.load(std::memory_order_relaxed);
        FreeChunk(c);
        c = next;
    }
}

void TStockReportBuf::CopyItems(std::vector<TReportBufItem>& out) const
{
    // The count is read once, so items appended during the copy are left out. If a chunk held 4
    // items, 10 items would be copied as 4, 4 and 2.
    size_t n = Count();
    out.clear();
    out.reserve(n);
    for (const TChunk* c = m_pHead; c != nullptr && n > 0; c = c->m_pNext.load(std::memory_order_acquire)) {
        const size_t k = n < kChunkItems ? n : kChunkItems;
        out.insert(out.end(), c->Items(), c->Items() + k);
        n -= k;
    }
}

// Walks the list from the head, so the cost grows with the index. The caller must make sure that i
// is below Count() and that the buffer has chunks; neither is checked.
const TReportBufItem& TStockReportBuf::At(size_t i) const
{
    const TChunk* c = m_pHead;
    for (size_t k = i / kChunkItems; k > 0; --k)
        c = c->m_pNext.load(std::memory_order_acquire);
    return c->Items()[i % kChunkItems];
}

// Meant for one writer at a time: the tail pointer and the last volume are plain fields. Readers
// rely on the count, which is raised only after the item is complete.
void TStockReportBuf::Append(const TReportBufItem& item)
{
    const size_t n = m_nCount.load(std::memory_order_relaxed);
    const size_t at = n % kChunkItems;
    // This is true for an empty buffer and whenever the last chunk is full, so a chunk is added
    // only when an item needs it.
    if (at == 0) {
        TChunk* c = NewChunk();
        if (m_pTail == nullptr)
            m_pHead = c;  // published with the count below
        else
            m_pTail->m_pNext.store(c, std::memory_order_release);
        m_pTail = c;
    }
    new (&m_pTail->Items()[at]) TReportBufItem(item);
    // The release store publishes the item and a possible new chunk. Raising the count earlier
    // would let a reader reach an item not yet constructed.
    m_nCount.store(n + 1, std::memory_order_release);
    m_fBackVolume = item.m_fVolume;
}

bool TStockReportBuf::Push(const TReportBufItem& item, bool bEqualVolume)
{
    // Without bEqualVolume the volume must grow: after 500, another 500 is refused and 501 is
    // taken. The negated comparison also refuses NaN. With the flag set, or for an empty buffer,
    // the volume is not compared at all.
    if (m_nCount.load(std::memory_order_relaxed) != 0 && !bEqualVolume && !(item.m_fVolume > m_fBackVolume))
        return false;
    Append(item);
    return true;
}

TStockReportBuf::ECarry TStockReportBuf::CarryForward(uint32_t dwTime)
{
    const size_t n = m_nCount.load(std::memory_order_relaxed);
    if (n == 0 || m_pTail == nullptr)
        return ECarry::Passed;
    // Taken by value, as the copy becomes the basis of the carried item.
    const TReportBufItem last = m_pTail->Items()[(n - 1) % kChunkItems];
    if (last.m_dwTime >= 240000)
        return ECarry::Stop;
    const int m = MinuteOfDay(dwTime);
    const int lastMinute = MinuteOfDay(last.m_dwTime);
    // No item is needed when the last one is in the same minute or the one before. With a last
    // time of 93015 (minute 570), 93100 passes, while 93200 is minute 572 and gets a carried item.
    if (lastMinute == m || lastMinute == m - 1)
        return ECarry::Passed;
    TReportBufItem carried = last;
    carried.m_dwTime = dwTime;
    carried.m_cCarried = 1;
    carried.m_fLastVol = 0.0f;
    // Append is called directly because the carried item repeats the last volume, which Push would
    // refuse by default.
    Append(carried);
    return ECarry::Appended;
}

bool TStockReportBuf::IsLastCarried(uint32_t dwTime) const
{
    const size_t n = Count();
    if (n == 0)
        return false;
    const TReportBufItem& last = m_pHead != nullptr ? At(n - 1) : m_Items.back();
    // A dwTime of 0 matches a carried item of any time.
    return last.m_cCarried == 1 && (dwTime == 0 || last.m_dwTime == dwTime);
}

TStockReportBuf::TChunk* TStockReportBuf::NewChunk()
{
    // A chunk must fit its room, and rooms of a multiple of 64 bytes keep the same 64-byte
    // alignment from one room to the next.
    static_assert(sizeof(TChunk) <= CReportBufPool::kChunkBytes && CReportBufPool::kChunkBytes % 64 == 0);
    if (m_pChunkPool != nullptr)
        if (void* p = m_pChunkPool->TakeChunk()) {
            TChunk* c = ::new (p) TChunk;
            // Remembers where the memory came from, since one buffer can hold both heap and pool
            // chunks and FreeChunk must treat them differently.
            c->m_bPooled = true;
            return c;
        }
    return new TChunk;
}

void TStockReportBuf::FreeChunk(TChunk* c)
{
    if (c->m_bPooled) {
        // The destructor runs before the room is given back, because the free list then overwrites
        // its first bytes.
        c->~TChunk();
        m_pChunkPool->GiveChunk(c);
    } else {
        delete c;
    }
}

// ---------------------------------------------------------------------------
// The market's map
// ---------------------------------------------------------------------------
std::shared_ptr<TStockReportBuf> TReportBufStore::Find(const CStockBase& stock)
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    auto it = m_mapReportBuf.find(stock);
    return it == m_mapReportBuf.end() ? nullptr : it->second;
}

namespace {

constexpr size_t kChunkSlabBytes = size_t{2} << 20;
constexpr size_t kChunksPerSlab = kChunkSlabBytes / CReportBufPool::kChunkBytes;

// A list of given-back rooms, linked through their first bytes.
void* PopFree(void*& pFree)
{
    void* p = pFree;
    // The first bytes of a free room hold the address of the next one, so the list needs no memory
    // of its own.
    if (p != nullptr)
        std::memcpy(&pFree, p, sizeof(void*));
    return p;
}

void PushFree(void*& pFree, void* p)
{
    std::memcpy(p, &pFree, sizeof(void*));
    pFree = p;
}

}  // namespace

// Pages and slabs are freed whole, whether or not their rooms were given back, so no buffer may
// still use them.
CReportBufPool::~CReportBufPool()
{
    for (unsigned char* page : m_vecPages)
        ::operator delete(page, std::align_val_t(64));
    for (unsigned char* slab : m_vecSlabs)
        FreeLargeArray(slab, kChunkSlabBytes);
}

void* CReportBufPool::Take()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (void* p = PopFree(m_pFree))
        return p;
    // Given-back rooms are used first; a new page is started only when the last one is used up.
    // m_nUsed therefore refers to the last page alone.
    if (m_vecPages.empty() || m_nUsed == kSlots) {
        m_vecPages.push_back(static_cast<unsigned char*>(::operator new(kSlots * kSlotSize, std::align_val_t(64))));
        m_nUsed = 0;
    }
    return m_vecPages.back() + kSlotSize * m_nUsed++;
}

void CReportBufPool::Give(void* p)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    PushFree(m_pFree, p);
}

void* CReportBufPool::TakeChunk()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (void* p = PopFree(m_pFreeChunks))
        return p;
    // Null sends NewChunk to the heap, so a small store never allocates a slab. Such chunks are
    // deleted and not given back here, and the counter is not lowered when that happens.
    if (m_nHeapChunks < kChunksPerSlab) {
        ++m_nHeapChunks;  // a store's first slab's worth of chunks: the heap's
        return nullptr;
    }
    if (m_vecSlabs.empty() || m_nSlabUsed == kChunksPerSlab) {
        auto* slab = static_cast<unsigned char*>(AllocLargeArray(kChunkSlabBytes));
        // A failed slab allocation also answers null, and the caller falls back to the heap.
        if (slab == nullptr)
            return nullptr;
        m_vecSlabs.push_back(slab);
        m_nSlabUsed = 0;
    }
    return m_vecSlabs.back() + kChunkBytes * m_nSlabUsed++;
}

void CReportBufPool::GiveChunk(void* p)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    PushFree(m_pFreeChunks, p);
}

std::shared_ptr<TStockReportBuf> TReportBufStore::Make(const CStockBase& stock, const TReportBufItem& first)
{
    // The buffer keeps only a raw pointer to the pool for its chunks, so the pool has to outlive
    // it.
    return std::allocate_shared<TStockReportBuf>(TReportBufAlloc<TStockReportBuf>(m_pPool), stock, first,
                                                 m_pPool.get());
}

// For the writer alone, since m_nWriterEpoch is read here without the lock. A replaced or erased
// buffer stays alive until this call collects it, so a pointer taken under the old epoch remains
// valid up to then.
uint64_t TReportBufStore::WriterEpoch()
{
    if (m_nEpoch.load(std::memory_order_acquire) == m_nWriterEpoch)
        return m_nWriterEpoch;  // nothing retired since the last call
    // Declared before the lock guard and so destroyed after it: the buffers are released with the
    // lock already free.
    std::vector<std::shared_ptr<TStockReportBuf>> retired;  // freed after the lock
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    retired.swap(m_vecRetired);
    m_nWriterEpoch = m_nEpoch.load(std::memory_order_relaxed);
    return m_nWriterEpoch;
}

void TReportBufStore::Retire(std::shared_ptr<TStockReportBuf> buf)
{
    if (!buf)
        return;
    m_vecRetired.push_back(std::move(buf));
    // The caller holds m_ReportBufLock, so a load and a store are enough to raise the epoch
    // without losing a step.
    m_nEpoch.store(m_nEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TReportBufStore::Set(const CStockBase& stock, std::shared_ptr<TStockReportBuf> buf)
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    // For a new stock the old value is null, which Retire ignores, so a first insertion leaves the
    // epoch unchanged.
    Retire(std::exchange(m_mapReportBuf[stock], std::move(buf)));
}

std::shared_ptr<TStockReportBuf> TReportBufStore::InsertIfAbsent(const CStockBase& stock,
                                                                 std::shared_ptr<TStockReportBuf> buf)
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    // An existing entry wins and the offered buffer is not stored. Callers must go on with the
    // returned one.
    return m_mapReportBuf.try_emplace(stock, std::move(buf)).first->second;
}

void TReportBufStore::Erase(const CStockBase& stock)
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    auto it = m_mapReportBuf.find(stock);
    if (it != m_mapReportBuf.end()) {
        // Moved out before the erase, which would otherwise drop the map's reference at once
        // instead of leaving it to the writer.
        Retire(std::move(it->second));
        m_mapReportBuf.erase(it);
    }
}

std::vector<std::pair<CStockBase, std::shared_ptr<TStockReportBuf>>> TReportBufStore::GetAll()
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    // The pairs share ownership, so the buffers stay valid after the lock is released, though they
    // may still grow.
    return {m_mapReportBuf.begin(), m_mapReportBuf.end()};
}

void TReportBufStore::Clear()
{
    std::lock_guard<std::mutex> lock(m_ReportBufLock);
    if (m_mapReportBuf.empty())
        return;
    // Reserving first means no reallocation can fail halfway through the moves.
    m_vecRetired.reserve(m_vecRetired.size() + m_mapReportBuf.size());
    for (auto& entry : m_mapReportBuf)
        m_vecRetired.push_back(std::move(entry.second));
    m_mapReportBuf.clear();
    // One step covers all buffers, as the writer only compares for a change.
    m_nEpoch.store(m_nEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The market's report-buffer members.
std::shared_ptr<TStockReportBuf> CMarketImpl::FindReportBufPtr(const CStockBase& stock) { return m_ReportBufs.Find(stock); }
void CMarketImpl::SetReportBuf(const CStockBase& stock, std::shared_ptr<TStockReportBuf> buf)
{
    m_ReportBufs.Set(stock, std::move(buf));
}
std::shared_ptr<TStockReportBuf> CMarketImpl::InsertReportBufIfAbsent(const CStockBase& stock,
                                                                      std::shared_ptr<TStockReportBuf> buf)
{
    return m_ReportBufs.InsertIfAbsent(stock, std::move(buf));
}
void CMarketImpl::EraseReportBuf(const CStockBase& stock) { m_ReportBufs.Erase(stock); }
std::vector<std::pair<CStockBase, std::shared_ptr<TStockReportBuf>>> CMarketImpl::GetReportBufs()
{
    return m_ReportBufs.GetAll();
}
void CMarketImpl::ClearReportBufs() { m_ReportBufs.Clear(); }
// The new buffer is not in the map yet; SetReportBuf or InsertReportBufIfAbsent has to put it
// there.
std::shared_ptr<TStockReportBuf> CMarketImpl::MakeReportBuf(const CStockBase& stock, const TReportBufItem& first)
{
    return m_ReportBufs.Make(stock, first);
}
