// The report buffer: one security's quote snapshots of the day, in arrival
// order, kept by the market for today's intraday bars; and the market's map
// of them (TReportBufStore).
//
// Storage. A buffer holds its snapshots in chunks of kChunkItems, linked in
// order: a full chunk gets a new one after it, so growing never copies or
// moves what is stored (a day is about 4,800 snapshots for each of several
// thousand securities; the last chunk's spare room is all the overhead).
//
// Threads. Snapshots are appended by one writer, the thread that stores quote
// replies (Push, CarryForward), read by host threads and dropped by
// CMarket::ClearReportBuf. A stored snapshot never changes, and the count is
// published after the snapshot is written (release) and read before the
// snapshots (acquire): a reader copies the first Count() snapshots without a
// lock and without stopping the writer. CMarketImpl::FindReportBuf hands out
// such a copy (m_Items holds its snapshots), which the reader may keep as long
// as it likes. The market's map of buffers has its own lock; the buffers are
// shared, so one dropped from the map stays alive for a reader holding it.
// The quote thread's per-stock cache (CStockImpl::m_ReportBufCache) is a plain
// pointer with the store's epoch it was taken in: every buffer the map drops
// (replaced, erased, cleared) moves to the store's retired list and moves the
// epoch on, and only the writer frees the retired buffers, in WriterEpoch(),
// between its appends. A cached pointer is used only while its epoch is the
// one WriterEpoch() last returned, so an append takes no reference (no atomic
// read-modify-write) and never reaches a freed buffer. A buffer dropped while
// the writer stores a reply may take the rest of that reply's snapshots (the
// drop then counts as coming after the reply).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "vekdatabase/vekdatabase.h"

struct TStockNowRecord;
class CReportBufPool;

// One quote snapshot (an in-memory record; never stored or sent).
struct TReportBufItem {
    uint32_t m_dwTime = 0;    // HHMMSS
    float m_fHigh = 0.0f;     // day high
    float m_fLow = 0.0f;      // day low
    float m_fLast = 0.0f;     // last price
    float m_fVolume = 0.0f;   // cumulative volume
    float m_fAmount = 0.0f;   // cumulative amount
    float m_fInnerVol = 0.0f; // inner volume (traded at the bid)
    float m_fLastVol = 0.0f;  // volume of the latest trade
    uint8_t m_cCarried = 0;   // 1: repeated by the market time without a new quote
};

// The snapshot a real-time update adds: the record's high, low, last, volume,
// amount, inner volume and last-trade volume at dwTime, not carried.
TReportBufItem MakeReportBufItem(const TStockNowRecord& rec, uint32_t dwTime);

struct alignas(64) TStockReportBuf {
private:
    struct TChunk;
    // What an append touches, first: one cache line per buffer.
    TChunk* m_pTail = nullptr;  // the writer's
    std::atomic<size_t> m_nCount{0};
    float m_fBackVolume = 0.0f;  // the last snapshot's volume, the writer's own
    TChunk* m_pHead = nullptr;
    CReportBufPool* m_pChunkPool = nullptr;  // where the chunks come from (null: the heap)

public:
    TStockReportBuf() = default;
    TStockReportBuf(const CStockBase& stock, const TReportBufItem& first);
    // The same with its chunks from pChunkPool (which outlives the buffer).
    TStockReportBuf(const CStockBase& stock, const TReportBufItem& first, CReportBufPool* pChunkPool);
    // A reader's copy: the key and the snapshots stored so far, in m_Items.
    TStockReportBuf(const TStockReportBuf& other);
    TStockReportBuf& operator=(const TStockReportBuf&) = delete;
    ~TStockReportBuf();

    // Number of snapshots (of a copy: m_Items.size()).
    size_t Count() const { return m_nCount.load(std::memory_order_acquire); }
    // The first Count() snapshots (any thread).
    void CopyItems(std::vector<TReportBufItem>& out) const;

    // The buffer rule of a real-time update: an empty buffer takes the
    // snapshot; otherwise it is appended only when its volume is greater than
    // the last snapshot's, or whatever its volume when bEqualVolume (the
    // exchange-rate markets, whose volume does not move). True when appended.
    // The writer's thread only.
    bool Push(const TReportBufItem& item, bool bEqualVolume);
    // The market-time rule for time dwTime (HHMMSS, below 240000): Stop when
    // the last snapshot's time is 240000 or more; Appended when the last
    // snapshot's minute is neither dwTime's nor the one before (a copy of it
    // is appended with time dwTime, carried flag 1 and last-trade volume 0);
    // Passed otherwise, and for an empty buffer. The writer's thread only.
    enum class ECarry { Passed, Appended, Stop };
    ECarry CarryForward(uint32_t dwTime);
    // Where the next append writes when it goes into the current chunk (null
    // when it starts a new one), for the writer to fetch ahead. The writer's
    // thread only.
    const void* NextAppendAt() const;
    // The last snapshot is a carried one of time dwTime (0: of any time).
    bool IsLastCarried(uint32_t dwTime) const;

    // 256 snapshots of 36 bytes: a chunk is 9 KiB, a day about 19 chunks.
    static constexpr size_t kChunkItems = 256;

    CStockBase m_Stock;
    // The snapshots of a reader's copy; empty in a buffer the market holds.
    std::vector<TReportBufItem> m_Items;

private:
    // Raw room for the snapshots: a new chunk is not written before it is used.
    struct TChunk {
        alignas(TReportBufItem) unsigned char m_Raw[kChunkItems * sizeof(TReportBufItem)];
        std::atomic<TChunk*> m_pNext{nullptr};
        bool m_bPooled = false;  // room from the pool's slabs (else from the heap)
        TReportBufItem* Items() { return reinterpret_cast<TReportBufItem*>(m_Raw); }
        const TReportBufItem* Items() const { return reinterpret_cast<const TReportBufItem*>(m_Raw); }
    };
    void Append(const TReportBufItem& item);
    TChunk* NewChunk();
    void FreeChunk(TChunk* c);
    // Snapshot i below Count(), of a held buffer.
    const TReportBufItem& At(size_t i) const;

};

inline const void* TStockReportBuf::NextAppendAt() const
{
    const size_t at = m_nCount.load(std::memory_order_relaxed) % kChunkItems;
    return at != 0 && m_pTail != nullptr ? &m_pTail->Items()[at] : nullptr;
}

// Room for a market's buffers (each with its shared count), packed in
// pages of kSlots slots: the heads of the buffers one reply reaches lie in a
// few pages instead of one page each among the snapshot chunks. Any thread
// may give a slot back (the last reference to a buffer may go anywhere); the
// pool lives as long as a buffer made in it.
class CReportBufPool {
public:
    static constexpr size_t kSlotSize = 256;
    static constexpr size_t kSlots = 64;
    CReportBufPool() = default;
    CReportBufPool(const CReportBufPool&) = delete;
    CReportBufPool& operator=(const CReportBufPool&) = delete;
    ~CReportBufPool();
    void* Take();
    void Give(void* p);
    // Room for one snapshot chunk of the buffers (kChunkBytes), from slabs
    // mapped for huge pages (LargeArray.h): the chunks one reply appends to lie
    // in a few pages instead of one page each. Null: the chunk is taken from
    // the heap (the store's first slab's worth of chunks, so that a small
    // store maps no slab; or there is no memory).
    static constexpr size_t kChunkBytes = 9280;
    void* TakeChunk();
    void GiveChunk(void* p);

private:
    std::mutex m_Lock;
    std::vector<unsigned char*> m_vecPages;
    void* m_pFree = nullptr;  // the slots given back, linked through their first bytes
    size_t m_nUsed = 0;       // slots handed out of the last page
    std::vector<unsigned char*> m_vecSlabs;
    void* m_pFreeChunks = nullptr;  // chunks given back, linked as the slots
    size_t m_nSlabUsed = 0;         // chunks handed out of the last slab
    size_t m_nHeapChunks = 0;       // chunks left to the heap so far
};

// The allocator of std::allocate_shared for the pool: one object of at most a
// slot from the pool, anything else from the heap.
template <class T>
struct TReportBufAlloc {
    using value_type = T;
    std::shared_ptr<CReportBufPool> m_pPool;
    explicit TReportBufAlloc(std::shared_ptr<CReportBufPool> pool) : m_pPool(std::move(pool)) {}
    template <class U>
    TReportBufAlloc(const TReportBufAlloc<U>& other) : m_pPool(other.m_pPool)
    {
    }
    static constexpr bool InSlot(size_t n)
    {
        return sizeof(T) <= CReportBufPool::kSlotSize && alignof(T) <= 64 && n == 1;
    }
    T* allocate(size_t n)
    {
        if (InSlot(n))
            return static_cast<T*>(m_pPool->Take());
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }
    void deallocate(T* p, size_t n)
    {
        if (InSlot(n))
            m_pPool->Give(p);
        else
            ::operator delete(p, std::align_val_t(alignof(T)));
    }
    template <class U>
    bool operator==(const TReportBufAlloc<U>& other) const
    {
        return m_pPool == other.m_pPool;
    }
};

// The writer's cache of one stock's buffer (see the head of this file).
struct TReportBufCache {
    TStockReportBuf* m_pBuf = nullptr;
    uint64_t m_nEpoch = 0;  // 0: empty
};

// A market's report buffers by security, under one leaf-level lock.
struct TReportBufStore {
    // The writer's epoch: frees the buffers retired since its last call and
    // returns the epoch its cached pointers must carry to be used. The thread
    // that stores quote replies only, between appends.
    uint64_t WriterEpoch();
    // A new buffer holding `first`, in the store's pool (not yet in the map).
    std::shared_ptr<TStockReportBuf> Make(const CStockBase& stock, const TReportBufItem& first);

    std::shared_ptr<TStockReportBuf> Find(const CStockBase& stock);
    void Set(const CStockBase& stock, std::shared_ptr<TStockReportBuf> buf);
    std::shared_ptr<TStockReportBuf> InsertIfAbsent(const CStockBase& stock, std::shared_ptr<TStockReportBuf> buf);
    void Erase(const CStockBase& stock);
    std::vector<std::pair<CStockBase, std::shared_ptr<TStockReportBuf>>> GetAll();
    void Clear();

    std::mutex m_ReportBufLock;
    std::map<CStockBase, std::shared_ptr<TStockReportBuf>> m_mapReportBuf;

private:
    // Under the lock: keeps a dropped buffer for the writer to free and moves the epoch on.
    void Retire(std::shared_ptr<TStockReportBuf> buf);
    std::atomic<uint64_t> m_nEpoch{1};
    std::vector<std::shared_ptr<TStockReportBuf>> m_vecRetired;  // under the lock
    uint64_t m_nWriterEpoch = 1;  // the writer's own
    std::shared_ptr<CReportBufPool> m_pPool = std::make_shared<CReportBufPool>();
};
