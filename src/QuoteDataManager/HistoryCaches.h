// The three per-security history caches and the hooks into the cache manager.
//
// A buffer is absent (count 0, no data), in memory (count and data) or evicted
// (count > 0, no data: the records live in the buffer's file and a getter reads
// them back). Savers build a whole new array outside the lock and swap it in
// under the write lock; save jobs write under the read lock; evictions detach
// under the write lock and free after it. A getter that finds an evicted buffer
// releases its read lock, takes the write lock and tests again before it reads
// the file, so two readers never install two buffers.
//
// Fields that readers change while others hold the read lock (the access tick,
// the use counts) and the dirty flags that save jobs clear under the read lock
// are atomics. Everything else changes only under the write lock.
//
// The arrays are owned through std::unique_ptr<T[]>; arrays handed to or from
// callers (SaveKLineData, GetKLineFromDisk, ...) are new[] arrays, freed with delete[].
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "mfc/mfc.h"
#include "util/util.h"
#include "win/win.h"

#include "HistoryRecords.h"

class CStockImpl;

// Read and write holders for a UtilRWLock.
class ReadLockGuard {
public:
    explicit ReadLockGuard(UtilRWLock& lock) : m_lock(&lock) { m_lock->ReadLock(); }
    ~ReadLockGuard() { Unlock(); }
    void Unlock()
    {
        if (m_lock) m_lock->ReadUnlock();
        m_lock = nullptr;
    }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    UtilRWLock* m_lock;
};
class WriteLockGuard {
public:
    explicit WriteLockGuard(UtilRWLock& lock) : m_lock(&lock) { m_lock->WriteLock(); }
    ~WriteLockGuard() { Unlock(); }
    void Unlock()
    {
        if (m_lock) m_lock->WriteUnlock();
        m_lock = nullptr;
    }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;

private:
    UtilRWLock* m_lock;
};

// One K-line period slot.
struct KLineCacheSlot {
    uint32_t count = 0;
    std::unique_ptr<TKLineRecord[]> data;   // null when absent or evicted
    std::atomic<uint32_t> tick{0};          // GetTickCount of the last access or save
    std::atomic<uint32_t> use{0};           // getter accesses
    std::atomic<uint8_t> dirty{0};
};

// The ex-rights part of the K-line cache, under a lock of its own.
struct CQRecordCache {
    UtilRWLock lock;
    int32_t count = 0;
    uint32_t checksum = 0;
    std::unique_ptr<TCQRecord[]> data;
    std::atomic<uint32_t> tick{0};
    std::atomic<uint8_t> loaded{0};         // the file was consulted or a reply stored
    std::atomic<uint8_t> dirty{0};
};

struct KLineCache {
    static constexpr int kSlots = 16;       // period ids 1..15; slot 0 stays empty
    UtilRWLock lock;
    KLineCacheSlot slots[kSlots];
    CQRecordCache cq;

    // Any slot dirty (callers hold the lock).
    bool AnyDirty() const
    {
        for (const KLineCacheSlot& s : slots)
            if (s.dirty.load()) return true;
        return false;
    }
    // Any slot holding a buffer (callers hold the lock).
    bool AnyBuffer() const
    {
        for (const KLineCacheSlot& s : slots)
            if (s.data) return true;
        return false;
    }
};

// Two buffers under one lock: MinuteCache (minutes, minute extension) and
// TraceCache (all ticks, part ticks).
template <class T1, class T2>
struct TDualBufferCache {
    UtilRWLock lock;
    uint32_t count1 = 0;
    std::unique_ptr<T1[]> data1;
    uint32_t count2 = 0;
    std::unique_ptr<T2[]> data2;
    std::atomic<uint32_t> tick{0};
    std::atomic<uint32_t> use{0};
    std::atomic<uint8_t> dirty1{0};
    std::atomic<uint8_t> dirty2{0};

    bool AnyDirty() const { return dirty1.load() || dirty2.load(); }

    // Installs fresh as one buffer (count, data and dirty of buffer 1 or 2)
    // with n records, dirty, under the write lock. True when nothing was dirty
    // before. The replaced array is handed back in fresh, to be freed after the lock.
    template <class T>
    bool Install(uint32_t& count, std::unique_ptr<T[]>& data, std::atomic<uint8_t>& dirty,
                 std::unique_ptr<T[]>& fresh, uint32_t n)
    {
        lock.WriteLock();
        const bool wasClean = !AnyDirty();
        count = n;
        data.swap(fresh);
        dirty.store(1);
        tick.store(GetTickCount());
        lock.WriteUnlock();
        return wasClean;
    }
};
using MinuteCache = TDualBufferCache<TMinuteRecord, TMinuteExtRecord>;
using TraceCache = TDualBufferCache<TTraceRecord, TTraceRecord>;

// A zeroed array of n records; null for n = 0 or when the memory is not there.
template <class T>
std::unique_ptr<T[]> NewZeroedRecords(uint32_t n)
{
    if (n == 0) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// The stock's code as its record holds it; empty without market or record.
CString HistoryCodeOf(const CStockImpl& stock);

// The queues of the cache manager that the caches feed.
enum class EHistoryQueue { Minute, Trace, KLine };

// What the caches ask of the cache manager: queueing a stock for a save or an
// eviction, and the eviction policies. The default answers queue nothing and
// let every clean, idle buffer go. Called without any cache lock held, except
// the policies, which are asked inside the cache's write lock (they may take
// the manager's queue lock, never a cache lock).
class IHistoryCacheHooks {
public:
    virtual ~IHistoryCacheHooks() = default;
    virtual void QueueSave(EHistoryQueue, CStockImpl*) {}
    virtual void QueueDelete(EHistoryQueue, CStockImpl*) {}
    virtual bool CanDeleteKLineCache(CStockImpl*, int /*period*/, uint32_t /*use*/, uint32_t /*tick*/) { return true; }
    virtual bool CanDeleteMinuteCache(CStockImpl*, uint32_t /*use*/, uint32_t /*tick*/) { return true; }
    virtual bool CanDeleteTraceCache(uint32_t /*idleMs*/) { return true; }
};

// The hooks used when none is set: the root's cache manager once it exists
// (never created by a hook call), else the defaults above.
IHistoryCacheHooks& RootHistoryCacheHooks();

// The hooks in use (RootHistoryCacheHooks when none is set). Set returns the previous
// ones; null restores the defaults. The caller keeps the object alive while set.
IHistoryCacheHooks& HistoryCacheHooks();
IHistoryCacheHooks* SetHistoryCacheHooks(IHistoryCacheHooks* hooks);
