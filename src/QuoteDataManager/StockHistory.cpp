// CStockImpl's history caches: file names, getters with reload on demand,
// save-to-file and eviction for the cache manager, and the reply savers.
//
// Files. Every name is the market folder's sub-folder joined with the stock
// code through the checked join; a stock without market or record, or a code
// the join refuses, has no file: its saves write nothing (and report failure,
// so the buffer stays dirty in memory) and its reloads find nothing. A file's
// record count is its data length divided by the record size; a length that is
// not a whole number of records is a damaged file and is refused like a
// missing one.
#include "StockImpl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vekutil/ByteReader.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"
#include "win/FileSystem.h"
#include "win/win.h"

#include "HistoryCaches.h"
#include "KLinePeriod.h"
#include "KLineWireCode.h"
#include "MarketImpl.h"
#include "QuoteDataManager.h"
#include "QuoteDataType.h"
#include "StockNowEx.h"

namespace {

constexpr const char* kLogFile = "QuoteDataManager\\StockImpl";
// An ex-rights buffer must go unused this long before DeleteCQRecordCache frees it; no policy hook
// is asked.
constexpr uint32_t kCQIdleMs = 120000;
// Minimum idle time of a tick cache; below it DeleteTraceCache refuses without asking the policy
// hook.
constexpr uint32_t kTraceIdleMs = 10000;

// Null means that no replacement is installed, and HistoryCacheHooks then falls back to the root's
// hooks.
std::atomic<IHistoryCacheHooks*> s_pHooks{nullptr};

// The records of a file's data part (version 0: a file without head), all of
// them or the last `tail`, read straight into a new array, head and records in
// one read: null with count 0 when the file is missing, of another version,
// empty or damaged. A data length that is no whole number of records is refused
// before anything is read (and logged when `logDamage` holds and the head is
// one this reader takes).
template <class T>
std::unique_ptr<T[]> ReadRecords(const CString& path, uint32_t version, uint32_t& count, size_t tail = SIZE_MAX,
                                 bool logDamage = true)
{
    // Zeroed first, so that each early return below leaves a count matching the null result.
    count = 0;
    if (path.IsEmpty()) return nullptr;
    const size_t headBytes = version ? sizeof(TVersionHead) : 0;
    std::unique_ptr<T[]> out;
    size_t taken = 0, damaged = 0;  // damaged: the refused data length
    std::string head;
    // The record limit is turned into bytes; a product that would overflow becomes SIZE_MAX, which
    // asks for the whole data part. The callback receives the full data length and the bytes to be
    // read, and returns the room for them, or null to refuse.
    const bool read = CurrentFileSystem()->ReadPartIntoRoom(
        path, headBytes, tail > SIZE_MAX / sizeof(T) ? SIZE_MAX : tail * sizeof(T), head,
        [&](size_t rest, size_t take) -> char* {
            // Callers keep counts and sizes in int, so a longer data part is refused before any
            // allocation.
            if (rest > static_cast<size_t>(INT_MAX)) return nullptr;
            // The test uses the full data length, not the part to be read, so a tail read also
            // refuses a file that was cut inside a record.
            if (rest % sizeof(T) != 0) {
                damaged = rest;
                return nullptr;
            }
            out.reset(new (std::nothrow) T[take / sizeof(T)]);
            if (!out) errno = ENOMEM;
            taken = take;
            return reinterpret_cast<char*>(out.get());
        });
    // The version is read again here because the callback refused before the head was compared. A
    // file of another version with an odd length is therefore not reported as damaged.
    if (damaged && logDamage && (!version || CFileEx::GetVersion(path).m_nVersion == version)) {
        QUOTE_LOG(3, kLogFile, "damaged history file(%s) size(%d)", path.GetString(), static_cast<int>(damaged));
    }
    if (!read || !out || head.size() < headBytes) return nullptr;
    // The version is the first four bytes of the head. On a mismatch the records already read are
    // released with the local pointer and count stays 0.
    if (version) {
        ByteReader in(head.data(), head.size());
        if (in.u32() != version) return nullptr;
    }
    // Derived from the bytes taken, so a tail request on a shorter file reports the records that
    // exist, not the number wanted.
    count = static_cast<uint32_t>(taken / sizeof(T));
    return out;
}

// Replaces the file with head and count records (deletes it for count 0).
// True only when the file now holds exactly that.
bool WriteRecords(const CString& path, const void* data, uint32_t count, size_t recordSize, const TVersionHead* head)
{
    if (path.IsEmpty()) return false;
    // An empty period or buffer is stored as a missing file. The length is checked afterwards, so
    // a file that could not be deleted counts as a failed write and the caller keeps its dirty
    // flag.
    if (count == 0) {
        CFileEx::DeleteFileA(path);
        return CFileEx::GetFileLen(path) == 0;
    }
    const uint64_t bytes = uint64_t(count) * recordSize;
    // Head and records together must fit in an int, the size type of WriteWholeFile. A positive
    // count without a buffer is refused rather than replacing the file.
    if (data == nullptr || bytes > uint64_t(INT_MAX) - sizeof(TVersionHead)) return false;
    // The folder may not exist before the first save, so the parent of the path is created before
    // writing.
    const int slash = path.ReverseFind('\\');
    if (slash > 0) g_CreateDirectory(path.Left(slash));
    return CFileEx::WriteWholeFile(path, data, static_cast<int>(bytes), head);
}

template <class T>
T* CopyOut(const T* data, uint32_t n)
{
    // Null covers three cases: no source, zero records, or no memory. A non-null result belongs to
    // the caller, who releases it with delete[].
    if (data == nullptr || n == 0) return nullptr;
    T* out = new (std::nothrow) T[n];
    if (out) std::memcpy(out, data, sizeof(T) * n);
    return out;
}

// Reads a whole file into an evicted buffer; false (buffer untouched) when
// the file gives nothing.
template <class T>
bool ReloadBuffer(const CString& path, uint32_t version, uint32_t& count, std::unique_ptr<T[]>& data)
{
    // Reads into locals first. On failure the old count stays positive beside a null buffer, which
    // is the evicted state, so the next getter tries the file again.
    uint32_t n = 0;
    auto fresh = ReadRecords<T>(path, version, n);
    if (!fresh) return false;
    count = n;
    data = std::move(fresh);
    return true;
}

// Writes one dirty buffer of a dual cache (caller holds the read lock) and
// clears its dirty flag when the file was written.
template <class T>
bool SaveBuffer(const CString& path, std::atomic<uint8_t>& dirty, const std::unique_ptr<T[]>& data, uint32_t count,
                const TVersionHead* head, const char* what, const CStockImpl& s)
{
    // A clean buffer counts as saved, which lets callers combine the results of several buffers
    // with a plain and.
    if (!dirty.load()) return true;
    if (!WriteRecords(path, data.get(), count, sizeof(T), head)) return false;
    // Cleared only after the write succeeded. The caller's read lock keeps a writer from
    // installing new data between the write and this store, so the flag cannot be lost for newer
    // records. It is atomic because it changes under a shared lock.
    dirty.store(0);
    QUOTE_LOG(2, kLogFile, "%s, stock(%d-%s) size(%d)", what, s.GetMarketID(), HistoryCodeOf(s).GetString(),
              static_cast<int>(count));
    return true;
}

// Runs use() under the read lock; when missing() holds, runs prepare() with no
// lock held (what a reload needs from outside, such as its file name), takes
// the write lock, tests again, runs reload() and then use() under it. True
// when reload() ran and installed a buffer.
template <class Missing, class Prepare, class Reload, class Use>
bool ReadWithReload(UtilRWLock& lock, Missing missing, Prepare prepare, Reload reload, Use use)
{
    {
        // The common path: a buffer in memory is used under the shared lock alone, so readers do
        // not block one another. use() may therefore run in several threads at once and may change
        // only atomics in the cache.
        ReadLockGuard rd(lock);
        if (!missing()) {
            use();
            return false;
        }
    }
    prepare();
    WriteLockGuard wr(lock);
    // No lock was held during prepare(), so another thread may have reloaded the buffer or a reply
    // may have replaced it. Without the second test the file would be read again over newer data.
    const bool reloaded = missing() && reload();
    // Runs even when reload() failed, so use() has to cope with a null buffer. Staying under the
    // same lock keeps the new buffer from being evicted before it is copied.
    use();
    return reloaded;
}
// For callers that work out the file name beforehand and have nothing left to prepare.
template <class Missing, class Reload, class Use>
bool ReadWithReload(UtilRWLock& lock, Missing missing, Reload reload, Use use)
{
    return ReadWithReload(lock, missing, [] {}, reload, use);
}

// Creates a cache object on first use without a lock. Several threads may build one, but a single
// exchange succeeds and all callers get that object; null is returned only when memory runs out.
template <class T>
T* NewCacheOnce(std::atomic<T*>& slot)
{
    T* p = slot.load(std::memory_order_acquire);
    if (p) return p;
    T* fresh = new (std::nothrow) T();
    if (!fresh) return nullptr;
    // p is null here and serves as the expected value. When the exchange fails it is overwritten
    // with the pointer that won, which the last line returns.
    if (slot.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;  // another thread installed one first
    return p;
}

// Period 0 is outside the range because it stands for the ticks, which live in the trace cache;
// GetKLineDataCount handles it separately.
bool ValidPeriod(int period) { return period >= 1 && period <= 15; }

uint32_t DateOf(const TKLineRecord& r) { return static_cast<uint32_t>(r.Time().GetDatelong()); }

void FillTraceRow(const TTraceRecord& r, TTraceDataItem& row)
{
    // The reset gives defaults to row fields that have no counterpart in the record.
    row = TTraceDataItem();
    row.m_Time = CSmartTime(r.m_dwDate, r.m_dwTime);
    row.m_fPrice = r.m_fPrice;
    row.m_fVolume = r.m_fVolume;
    row.m_fAmount = r.m_fAmount;
    row.m_dwCount = r.m_dwCount;
    row.m_fValueA = r.m_fValueA;
    row.m_fVolumeLessA = r.m_fVolumeLessA;
    row.m_cFlag = r.m_cFlag;
    row.m_fValue1 = r.m_fValue1;
    row.m_fValue2 = r.m_fValue2;
    row.m_dwValue3 = r.m_dwValue3;
    row.m_fValue4 = r.m_fValue4;
}

void CopyTraceRows(const TTraceRecord* data, uint32_t n, CTraceEx& out)
{
    // Earlier content is dropped first, so zero records leave the caller with an empty list, not
    // with rows of a previous call.
    out.clear();
    out.resize(static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) FillTraceRow(data[i], out[static_cast<int>(i)]);
}

// Treats a price within 0.00001 of zero as absent: an open of 0 with a last price of 12.5 becomes
// 12.5, while an open of 12.3 is kept.
float ZeroToLast(float v, float last) { return std::fabs(v) <= 1e-5f ? last : v; }

}  // namespace

IHistoryCacheHooks& HistoryCacheHooks()
{
    // The acquire load pairs with the exchange in SetHistoryCacheHooks, so a thread that sees the
    // new pointer also sees the finished object behind it.
    IHistoryCacheHooks* p = s_pHooks.load(std::memory_order_acquire);
    return p ? *p : RootHistoryCacheHooks();
}

// Returns the hooks installed before, so that a caller can put them back; passing null returns
// control to the root's hooks. The object is not owned here and must outlive its use.
IHistoryCacheHooks* SetHistoryCacheHooks(IHistoryCacheHooks* hooks)
{
    return s_pHooks.exchange(hooks, std::memory_order_acq_rel);
}

CString HistoryCodeOf(const CStockImpl& s)
{
    // The market is tested before the record is asked for. CodeLength bounds the text to the
    // ten-byte field, so a record without terminator does not read past it.
    const TStockDataRecord* rec = s.GetMarket() ? s.GetStockRecord() : nullptr;
    return rec ? CString(rec->m_szCode, rec->CodeLength()) : CString();
}

// ---------------------------------------------------------------------------
// Cache objects
// ---------------------------------------------------------------------------
KLineCache* CStockImpl::KLineCacheOrNew() { return NewCacheOnce(m_pKLineCache); }
MinuteCache* CStockImpl::MinuteCacheOrNew() { return NewCacheOnce(m_pMinuteCache); }
TraceCache* CStockImpl::TraceCacheOrNew() { return NewCacheOnce(m_pTraceCache); }

void CStockImpl::FreeHistoryCaches()
{
    // Each pointer is cleared before its object is deleted, so a second call deletes nothing. No
    // cache lock is taken, because the lock itself is part of what goes away: no other thread may
    // still be using these caches.
    delete m_pKLineCache.exchange(nullptr);
    delete m_pMinuteCache.exchange(nullptr);
    delete m_pTraceCache.exchange(nullptr);
}

// ---------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------
namespace {

// The suffix carries the extension and may extend the name: code 600000 gives 600000.dat or
// 600000Mini.dat. An empty result means that there is no file, which ReadRecords and WriteRecords
// both test for.
CString JoinCode(const CStockImpl& s, const CString& folder, const char* suffix)
{
    const CString code = HistoryCodeOf(s);
    if (code.IsEmpty() || folder.IsEmpty()) return CString();
    CString out;
    // The code comes from a stored record, so the join may refuse it as a file name; the refusal
    // is logged and handled like a stock without a file.
    if (!JoinChecked(folder, code + suffix, out)) {
        QUOTE_LOG(3, kLogFile, "refused stock code(%s) in a history file name", code.GetString());
        return CString();
    }
    return out;
}

// An empty folder for a stock without market makes JoinCode return an empty name, so the callers
// need no test of their own.
CString SubDirOf(const CStockImpl& s, const char* name)
{
    return s.GetMarket() ? s.GetMarket()->GetSubDir(name) : CString();
}

}  // namespace

CString CStockImpl::GetMinuteFileName() const { return JoinCode(*this, SubDirOf(*this, "Minute"), ".dat"); }
// Shares the folder with the minute file, so the extension alone keeps the two apart.
CString CStockImpl::GetMinuteExtFileName() const { return JoinCode(*this, SubDirOf(*this, "Minute"), ".ext"); }
CString CStockImpl::GetKLineFileName(int nPeriod) const
{
    // The suffix is the same for all periods; the folder chosen by nPeriod is what separates their
    // files.
    return m_pMarket ? JoinCode(*this, m_pMarket->GetKLineDir(nPeriod), ".dat") : CString();
}
CString CStockImpl::GetCQFileName() const { return JoinCode(*this, SubDirOf(*this, "ExRight"), ".dat"); }
CString CStockImpl::GetTraceFileName(short nCount) const
{
    // -1 selects the file of all ticks, any other count the file of the part ticks; the save job
    // passes 0 for the latter.
    return JoinCode(*this, SubDirOf(*this, "Tick"), nCount == -1 ? ".dat" : "Mini.dat");
}
CString CStockImpl::GetMatchTraceFileName() const { return JoinCode(*this, SubDirOf(*this, "MatchTick"), ".dat"); }
CString CStockImpl::GetCloseMatchTraceFileName() const
{
    return JoinCode(*this, SubDirOf(*this, "CloseMatchTick"), ".dat");
}
CString CStockImpl::GetFinanceFileName() const { return JoinCode(*this, SubDirOf(*this, "Finance"), ".dat"); }
CString CStockImpl::GetProfileFileName() const { return CString(); }

// ---------------------------------------------------------------------------
// Minutes
// ---------------------------------------------------------------------------
namespace {

// Today's minutes are asked for: date 0 or the market's trade date, history flag 0.
bool IsToday(const CMarketImpl* market, int nDate, int nHisFlag)
{
    return (nDate == 0 || (market && nDate == market->m_nDate)) && nHisFlag == 0;
}

}  // namespace

// Today's minutes come from the cache, with a reload from disk when evicted; other days come from
// replies the market holds. True does not promise rows: a missing reply or an empty cache also
// returns true and leaves out unchanged.
bool CStockImpl::GetMinute(int nDate, int nHisFlag, CMinute& out)
{
    CMarketImpl* market = m_pMarket;
    if (!IsToday(market, nDate, nHisFlag)) {
        if (!market) return true;
        THisMinuteKey key;
        key.stock = CStockBase(GetMarketID(), HistoryCodeOf(*this));
        // Date 0 gets here only with a non-zero history flag, and then means the market's trade
        // date.
        key.nFirst = nDate != 0 ? nDate : market->m_nDate.load();
        key.nSecond = nHisFlag;
        const auto stored = market->FindHisMinuteData(key);  // a copy the market keeps alive for us
        if (!stored) return true;
        ByteReader in(stored->data(), stored->size());
        // The stored reply is a ten-byte head (date, previous close, 16-bit row count) followed by
        // rows of 16 bytes, four fields of four bytes each.
        const uint32_t date = in.u32();
        const float prev = in.f32();
        const uint16_t n = in.u16();
        // Checked before out is touched, so a truncated reply leaves it unchanged. A count of 240,
        // for example, needs 3840 bytes after the head.
        if (!in.ok() || !in.fits(n, 16)) return true;
        out.SetDate(static_cast<int32_t>(date));
        out.SetPrevClose(prev);
        for (uint16_t i = 0; i < n; ++i) {
            CMinute::MinuteData row;
            row.m_nTime = in.i32();
            row.m_fPrice = in.f32();
            row.m_fVolume = in.f32();
            row.m_fAmount = in.f32();
            out.AddMinuteData(row);
        }
        return true;
    }
    MinuteCache* c = GetMinuteCache();
    if (!c) return false;
    // Named before the lock is taken, so the market and the path join are not called while the
    // cache is locked.
    const CString path = GetMinuteFileName();
    uint32_t held = 0;
    const bool reloaded = ReadWithReload(
        c->lock, [&] { return c->count1 > 0 && !c->data1; },
        [&] { return ReloadBuffer(path, kMinuteFileVersion, c->count1, c->data1); },
        [&] {
            // Stamped on each access, even without a buffer. Both values feed the eviction policy,
            // and they are atomics because several readers can get here under the shared lock.
            c->tick.store(GetTickCount());
            c->use.fetch_add(1);
            if (!c->data1) return;
            const uint32_t n = c->count1;
            held = n;
            // Date and previous close of the whole day are taken from the first record, which
            // exists because a held buffer has at least one.
            out.SetDate(static_cast<int32_t>(c->data1[0].m_dwZero));
            out.SetPrevClose(c->data1[0].m_fPrevClose);
            out.resize(static_cast<int>(n));
            for (uint32_t i = 0; i < n; ++i) {
                const TMinuteRecord& r = c->data1[i];
                CMinute::MinuteData& row = out[static_cast<int>(i)];
                row.m_fPrice = r.m_fPrice;
                row.m_fVolume = r.m_fVolume;
                row.m_fAmount = r.m_fAmount;
                row.m_fAvgPrice = r.m_fAvgPrice;
                // The file keeps one average price per minute, and these three row values are
                // filled from it.
                row.m_fValue11 = row.m_fValue12 = row.m_fValue13 = r.m_fAvgPrice;
            }
        });
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "MinuteCache wait Delete, stock(%d-%s) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), static_cast<int>(held));
        // A reloaded buffer has to be queued again, or no delete job would look at it. The call
        // comes after the cache lock is released.
        HistoryCacheHooks().QueueDelete(EHistoryQueue::Minute, this);
    }
    return true;
}

// Only today's data exists in this form; another day returns false, as does a cache that was not
// created yet or has no records.
bool CStockImpl::GetMinuteEx(int nDate, int nHisFlag, CMinuteEx& out)
{
    MinuteCache* c = IsToday(m_pMarket, nDate, nHisFlag) ? GetMinuteCache() : nullptr;
    if (!c) return false;
    const CString path = GetMinuteExtFileName();
    uint32_t held = 0;
    // Version 0 tells the reload that this file has no head, matching SaveMinuteCacheToFile, which
    // writes it without one.
    const bool reloaded = ReadWithReload(
        c->lock, [&] { return c->count2 > 0 && !c->data2; },
        [&] { return ReloadBuffer(path, 0, c->count2, c->data2); },
        [&] {
            c->tick.store(GetTickCount());
            c->use.fetch_add(1);
            held = c->count2;
            if (!c->data2) return;
            out.SetDate(static_cast<int32_t>(c->data2[0].m_dwZero));
            out.SetPrevClose(c->data2[0].m_fPrevClose);
            out.resize(static_cast<int>(held));
            for (uint32_t i = 0; i < held; ++i) {
                const TMinuteExtRecord& r = c->data2[i];
                CMinuteEx::MinuteDataEx& row = out[static_cast<int>(i)];
                row.m_wAdvance = r.m_wAdvance;
                row.m_wDecline = r.m_wDecline;
                row.m_dwBuyTotal = r.m_dwBuyTotal;
                row.m_fBuyTotal = r.m_fBuyTotal;
                row.m_fBuySellCount1 = r.m_fBuySell1;
                row.m_fBuySellCount2 = r.m_fBuySell2;
            }
        });
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "MinuteExtCache wait Delete, stock(%d-%s) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), static_cast<int>(held));
        // Both minute buffers live in one MinuteCache and are evicted together, so this shares the
        // queue of the plain minutes.
        HistoryCacheHooks().QueueDelete(EHistoryQueue::Minute, this);
    }
    return held > 0;
}

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------
bool CStockImpl::GetTraceData(short nCount, CTraceEx& out)
{
    TraceCache* c = GetTraceCache();
    if (!c) return false;
    if (nCount != -1) {  // the part ticks as held, never reloaded
        ReadLockGuard rd(c->lock);
        c->tick.store(GetTickCount());
        c->use.fetch_add(1);
        // The count survives eviction, so the buffer is tested before the count is used; evicted
        // part ticks give an empty list.
        CopyTraceRows(c->data2.get(), c->data2 ? c->count2 : 0, out);
        return true;
    }
    const CString path = GetTraceFileName(-1);
    // The full ticks are reloaded when a count without a buffer shows that they were evicted. When
    // the file gives nothing, the caller gets an empty list and still true.
    const bool reloaded = ReadWithReload(
        c->lock, [&] { return c->count1 > 0 && !c->data1; },
        [&] { return ReloadBuffer(path, kTraceFileVersion, c->count1, c->data1); },
        [&] {
            c->tick.store(GetTickCount());
            c->use.fetch_add(1);
            CopyTraceRows(c->data1.get(), c->data1 ? c->count1 : 0, out);
        });
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "TraceCache wait Delete, stock(%d-%s) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), out.GetTraceDataSize());
        HistoryCacheHooks().QueueDelete(EHistoryQueue::Trace, this);
    }
    return true;
}

bool CStockImpl::GetAuctionTraceData(const CString& path, CTraceEx& out)
{
    if (path.IsEmpty()) return false;
    // Tells no usable file from an empty one: a missing file or another version returns false with
    // out unchanged, while a file of the right version that yields no records returns true with an
    // empty list.
    if (CFileEx::GetVersion(path).m_nVersion != kTraceFileVersion) return false;
    uint32_t n = 0;
    auto data = ReadRecords<TTraceRecord>(path, kTraceFileVersion, n);
    out.clear();
    out.resize(static_cast<int>(n));
    // n is 0 whenever data is null, so the loop does not touch a missing array. These ticks are
    // not cached; each call reads the file.
    for (uint32_t i = 0; i < n; ++i) {
        TTraceDataItem& row = out[static_cast<int>(i)];
        const TTraceRecord& r = data[i];
        row.m_Time = CSmartTime(r.m_dwDate, r.m_dwTime);
        row.m_fPrice = r.m_fPrice;
        row.m_fVolume = r.m_fVolume;
        row.m_fAmount = r.m_fAmount;
        row.m_dwCount = r.m_dwCount;
        row.m_fValueA = r.m_fValueA;
        row.m_cFlag = r.m_cFlag;
    }
    return true;
}

bool CStockImpl::GetMatchTraceData(CTraceEx& out) { return GetAuctionTraceData(GetMatchTraceFileName(), out); }
bool CStockImpl::GetCloseMatchTraceData(CTraceEx& out)
{
    return GetAuctionTraceData(GetCloseMatchTraceFileName(), out);
}

// ---------------------------------------------------------------------------
// K-lines
// ---------------------------------------------------------------------------
void CStockImpl::GetKLineDataVersion(int nPeriod, TVersionHead& head)
{
    // Set first, so that an unknown period, a missing cache or an empty period all report a
    // default head.
    head = TVersionHead();
    KLineCache* c = GetKLineCache();
    if (!c || !ValidPeriod(nPeriod)) return;
    KLineCacheSlot& s = c->slots[nPeriod];
    {
        ReadLockGuard rd(c->lock);
        if (s.count == 0) return;
        if (s.data) {
            // Built like the head SaveKLineCacheToFile writes, with the first and last record's
            // dates in the second and third parameters, so the answer has the same form from
            // memory and from disk.
            head = TVersionHead(kKLineFileVersion, 0, DateOf(s.data[0]), DateOf(s.data[s.count - 1]));
            return;
        }
    }
    // An evicted period is answered from the file's head alone, without loading its records. The
    // read lock is already released, so the file access does not hold up a writer.
    const TVersionHead file = CFileEx::GetVersion(GetKLineFileName(nPeriod));
    if (file.m_nVersion == kKLineFileVersion) {
        head = file;
        return;
    }
    WriteLockGuard wr(c->lock);
    // Tested again under the write lock, because SaveKLineData may have installed a reply since
    // the read lock was released; its count must not be cleared.
    if (!s.data) s.count = 0;  // the file is not ours to read: the period is empty until a reply
}

int CStockImpl::GetKLineDataCount(int nPeriod)
{
    // Period 0 counts the ticks. In both branches the count outlives eviction, so no file is read.
    if (nPeriod == 0) {
        TraceCache* t = GetTraceCache();
        if (!t) return 0;
        ReadLockGuard rd(t->lock);
        return static_cast<int>(t->count1);
    }
    KLineCache* c = GetKLineCache();
    if (!c || !ValidPeriod(nPeriod)) return 0;
    ReadLockGuard rd(c->lock);
    return static_cast<int>(c->slots[nPeriod].count);
}

// Returns a new array that the caller owns and frees with delete[], or null with nCount 0. The
// cache keeps its own copy, so later replies and evictions do not affect the caller's records.
TKLineRecord* CStockImpl::GetKLineFromDisk(int nPeriod, int& nCount)
{
    nCount = 0;
    KLineCache* c = GetKLineCache();
    if (!c || !ValidPeriod(nPeriod)) return nullptr;
    KLineCacheSlot& s = c->slots[nPeriod];
    CString path;  // named only for a reload
    TKLineRecord* out = nullptr;
    bool hadNone = false;
    const bool reloaded = ReadWithReload(
        c->lock, [&] { return s.count > 0 && !s.data; }, [&] { path = GetKLineFileName(nPeriod); },
        [&] {
            // The file's records go straight into the caller's array; the cache is
            // installed as a copy of it (without memory for that the period stays evicted).
            hadNone = !c->AnyBuffer();
            uint32_t n = 0;
            std::unique_ptr<TKLineRecord[]> read = ReadRecords<TKLineRecord>(path, kKLineFileVersion, n);
            // Unlike ReloadBuffer, a failed read clears the count, so later calls do not try the
            // file again.
            s.count = n;  // 0 on failure: the period is empty until a reply
            if (!read) return false;
            // If this copy fails, the count stays n beside a null buffer. The caller still gets
            // the records, and the next call reads the file again.
            s.data.reset(CopyOut(read.get(), n));
            if (s.data) {
                s.use.fetch_add(1);
                s.tick.store(GetTickCount());
            }
            // Ownership goes to the caller. A non-null out also tells the step below that the
            // request was served, so the use is not counted twice and no second copy is made.
            out = read.release();
            nCount = static_cast<int>(n);
            return s.data != nullptr;
        },
        [&] {
            if (out || !s.data) return;  // handed out by the reload, or nothing held
            s.use.fetch_add(1);
            s.tick.store(GetTickCount());
            out = CopyOut(s.data.get(), s.count);
            if (out) nCount = static_cast<int>(s.count);
        });
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "KLineCache wait delete, stock(%d-%s) type(%d) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), nPeriod, nCount);
        // Queued only when no period had a buffer before. Otherwise the stock is expected to be
        // waiting already, since DeleteKLineCache reports false while a period stays in memory.
        if (hadNone) HistoryCacheHooks().QueueDelete(EHistoryQueue::KLine, this);
    }
    return out;
}

// Gives the newest nWanted records, or fewer when the period holds fewer. The caller owns the
// array.
TKLineRecord* CStockImpl::GetKLineTailFromDisk(int nPeriod, int nWanted, int& nCount)
{
    nCount = 0;
    KLineCache* c = GetKLineCache();
    if (!c || !ValidPeriod(nPeriod) || nWanted <= 0) return nullptr;
    KLineCacheSlot& s = c->slots[nPeriod];
    {
        ReadLockGuard rd(c->lock);
        if (s.count == 0) return nullptr;
        if (s.data) {
            s.use.fetch_add(1);
            s.tick.store(GetTickCount());
            // With 1500 records held and 100 wanted, 100 are copied from index 1400; with 60 held,
            // all 60 are copied from index 0.
            const uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(nWanted), s.count);
            TKLineRecord* out = CopyOut(s.data.get() + (s.count - take), take);
            if (out) nCount = static_cast<int>(take);
            return out;
        }
    }
    // Evicted: the last records straight from the file into the caller's array,
    // the cache untouched; a file cut inside a record gives nothing.
    const uint64_t bytes = uint64_t(static_cast<uint32_t>(nWanted)) * sizeof(TKLineRecord);
    // Limits the request to what an int byte count can express, before the file is opened.
    if (bytes > uint64_t(INT_MAX)) return nullptr;
    uint32_t n = 0;
    std::unique_ptr<TKLineRecord[]> out =
        ReadRecords<TKLineRecord>(GetKLineFileName(nPeriod), kKLineFileVersion, n, static_cast<size_t>(nWanted), false);
    // A file shorter than the request gives its actual record count. Use count and tick are left
    // alone, since no buffer was installed that they could protect.
    if (out) nCount = static_cast<int>(n);
    return out.release();
}

// Turns each tick into one K-line record for the caller to own and free. fLastVolume is written
// only when the last tick belongs to the trade date, so the caller must give it a value
// beforehand.
TKLineRecord* CStockImpl::GetTraceKLineFromDisk(int& nCount, float& fLastVolume)
{
    nCount = 0;
    TraceCache* c = GetTraceCache();
    if (!c) return nullptr;
    const CString path = GetTraceFileName(-1);
    const int tradeDate = m_pMarket ? m_pMarket->m_nDate.load() : 0;
    TKLineRecord* out = nullptr;
    const bool reloaded = ReadWithReload(
        c->lock, [&] { return c->count1 > 0 && !c->data1; },
        [&] { return ReloadBuffer(path, kTraceFileVersion, c->count1, c->data1); },
        [&] {
            c->tick.store(GetTickCount());
            c->use.fetch_add(1);
            const uint32_t n = c->data1 ? c->count1 : 0;
            if (n == 0) return;
            // The parentheses zero the array, so record fields not set below read as 0.
            out = new (std::nothrow) TKLineRecord[n]();
            if (!out) return;
            const TTraceRecord* t = c->data1.get();
            for (uint32_t i = 0; i < n; ++i) {
                TKLineRecord& k = out[i];
                k.SetTime(CSmartTime(t[i].m_dwDate, t[i].m_dwTime));
                // A single tick has one price, so open, high, low and close are equal.
                k.m_fOpen = k.m_fHigh = k.m_fLow = k.m_fClose = t[i].m_fPrice;
                // Volume, amount and count are running totals in the ticks and become differences
                // here: totals of 500, 800 and 1200 give 500, 300 and 400. The first tick has no
                // predecessor and keeps its total.
                k.m_fVolume = i ? t[i].m_fVolume - t[i - 1].m_fVolume : t[i].m_fVolume;
                k.m_fAmount = i ? t[i].m_fAmount - t[i - 1].m_fAmount : t[i].m_fAmount;
                k.m_dwCount = i ? t[i].m_dwCount - t[i - 1].m_dwCount : t[i].m_dwCount;
            }
            nCount = static_cast<int>(n);
            // This is the running total, not the last difference, so a caller can continue the
            // subtraction with the next tick.
            if (static_cast<int>(t[n - 1].m_dwDate) == tradeDate) fLastVolume = t[n - 1].m_fVolume;
        });
    if (reloaded) HistoryCacheHooks().QueueDelete(EHistoryQueue::Trace, this);
    return out;
}

void CStockImpl::SaveKLineData(int nPeriod, TKLineRecord*& pData, int nCount)
{
    // Takes ownership at once and clears the caller's pointer, so the array is freed on each
    // return path, including an invalid period or a failed cache allocation. It must come from
    // new[].
    std::unique_ptr<TKLineRecord[]> fresh(pData);
    pData = nullptr;
    if (!ValidPeriod(nPeriod)) return;
    const uint32_t n = (fresh && nCount > 0) ? static_cast<uint32_t>(nCount) : 0;
    // Keeps count and buffer in agreement: an array with no valid count is dropped. The empty
    // period is still marked dirty, so the save job deletes its old file.
    if (n == 0) fresh.reset();
    KLineCache* c = KLineCacheOrNew();
    if (!c) return;
    IncUpdateCount();
    bool wasClean = false;
    {
        WriteLockGuard wr(c->lock);
        // Read before this period is marked. If another period is already dirty, the stock has
        // been queued, and one save job writes all dirty periods.
        wasClean = !c->AnyDirty();
        KLineCacheSlot& s = c->slots[nPeriod];
        s.count = n;
        // The old array moves into fresh and is freed after the lock is released, which keeps the
        // locked section short.
        s.data.swap(fresh);
        s.tick.store(GetTickCount());
        // Set under the same lock that installs the buffer, so neither a save job nor an eviction
        // can see the new records as clean.
        s.dirty.store(1);
    }
    fresh.reset();
    const CString code = HistoryCodeOf(*this);
    QUOTE_LOG(2, kLogFile, "KLineCache wait save to file, stock(%d-%s) type(%d) count(%d)", GetMarketID(),
              code.GetString(), nPeriod, static_cast<int>(n));
    if (wasClean) {
        QUOTE_LOG(2, kLogFile, "KLineCache wait save to file notify, stock(%d-%s) type(%d) count(%d)", GetMarketID(),
                  code.GetString(), nPeriod, static_cast<int>(n));
        HistoryCacheHooks().QueueSave(EHistoryQueue::KLine, this);
    }
}

// ---------------------------------------------------------------------------
// Ex-rights records
// ---------------------------------------------------------------------------
namespace {

// Takes the ex-rights file into the part (caller holds its write lock). True
// when a file of version 1004 was taken.
bool LoadCQFile(CQRecordCache& cq, const CString& path)
{
    // Set before the outcome is known, so a missing or damaged file is not opened again on each
    // request.
    cq.loaded.store(1);
    const TVersionHead head = CFileEx::GetVersion(path);
    if (path.IsEmpty() || head.m_nVersion != kCQFileVersion) return false;
    uint32_t n = 0;
    auto data = ReadRecords<TCQRecord>(path, kCQFileVersion, n);
    // A file of exactly one head is valid: it has no records but does carry a checksum. With any
    // other length, a null result means that the records could not be taken.
    if (!data && CFileEx::GetFileLen(path) != static_cast<int>(sizeof(TVersionHead))) {
        cq.count = 0;  // damaged: nothing taken
        cq.checksum = 0;
        cq.data.reset();
        return false;
    }
    cq.count = static_cast<int32_t>(n);
    // The checksum lives in the head's first parameter, where SaveCQRecordCacheToFile puts it, so
    // it is known even when there are no records.
    cq.checksum = head.m_nParam1;
    cq.data = std::move(data);
    cq.tick.store(GetTickCount());
    return true;
}

}  // namespace

bool CStockImpl::GetCQCheckSum(uint32_t& dwCheckSum)
{
    dwCheckSum = 0;
    if (!IsSupportCQ()) return false;
    KLineCache* c = KLineCacheOrNew();
    if (!c) return false;
    CQRecordCache& cq = c->cq;
    bool ok = true, reloaded = false;
    int32_t count = 0;
    {
        ReadLockGuard rd(cq.lock);
        // Once a load was tried the checksum is answered from memory, even after the records were
        // evicted.
        if (cq.loaded.load()) {
            dwCheckSum = cq.checksum;
            return true;
        }
    }
    {
        WriteLockGuard wr(cq.lock);
        // Another thread may have loaded the file between the two locks; a second load could
        // replace newer records.
        if (!cq.loaded.load()) {
            ok = LoadCQFile(cq, GetCQFileName());
            // Without records there is nothing to evict, so the stock is queued only when a buffer
            // was installed.
            reloaded = ok && cq.data;
        }
        dwCheckSum = cq.checksum;
        count = cq.count;
    }
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "CQRecordCache wait delete, stock(%d-%s) checksum(%d) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), static_cast<int>(dwCheckSum), static_cast<int>(count));
        // The ex-rights part belongs to the KLineCache object, so it uses the K-line queue.
        HistoryCacheHooks().QueueDelete(EHistoryQueue::KLine, this);
    }
    return ok;
}

// Fills out with the ex-rights rows plus the price block of the wanted period. The checksum is
// returned even when there are no rows.
bool CStockImpl::GetCQData(uint32_t& dwCheckSum, int nPeriod, CCQRecordEx& out)
{
    dwCheckSum = 0;
    out.clear();
    if (!IsSupportCQ()) return false;
    KLineCache* c = KLineCacheOrNew();
    if (!c) return false;
    CQRecordCache& cq = c->cq;
    const CString path = GetCQFileName();
    size_t periodOffset = 0;
    // Each longer period has its own block in the record. Offset 0 can mean none, because the
    // first 24 bytes are the common part; other periods get rows without a block.
    switch (nPeriod) {
    case WEEK: periodOffset = cq_record::kWeekOffset; break;
    case MONTH: periodOffset = cq_record::kMonthOffset; break;
    case YEAR: periodOffset = cq_record::kYearOffset; break;
    case QUARTER: periodOffset = cq_record::kQuarterOffset; break;
    case HALFYEAR: periodOffset = cq_record::kHalfYearOffset; break;
    default: break;
    }
    const bool reloaded = ReadWithReload(
        cq.lock, [&] { return !cq.loaded.load() || (cq.count > 0 && !cq.data); },
        [&] {
            // On failure the part becomes an empty, loaded one. Since loaded is set and count is
            // 0, the missing test is false next time and the file is not read again.
            if (!LoadCQFile(cq, path)) {
                cq.count = 0;
                cq.checksum = 0;
                cq.data.reset();
                return false;
            }
            return cq.data != nullptr;
        },
        [&] {
            cq.tick.store(GetTickCount());
            dwCheckSum = cq.checksum;
            const int n = cq.data ? cq.count : 0;
            out.resize(n);
            for (int i = 0; i < n; ++i) {
                const uint8_t* r = cq.data[i].m_Bytes;
                TCQRecordDataItem& row = out[i];
                uint8_t* d = reinterpret_cast<uint8_t*>(&row);
                // The record is packed: 24 common bytes, text from 24, a four-byte value at 140, a
                // flag at 144 and the exchange rate at 145. That last offset is unaligned, hence
                // the copies.
                std::memcpy(d, r, 24);
                // Bounded by the row's text size less one, so a text without terminator cannot
                // fill the field's last byte.
                const size_t len = strnlen(reinterpret_cast<const char*>(r + 24), sizeof(row.m_szText) - 1);
                std::memcpy(row.m_szText, r + 24, len);
                std::memcpy(&row.m_dwValue35, r + 140, 4);
                row.m_cFlag = r[144];
                std::memcpy(&row.m_fExchangeRate, r + 145, 4);
                if (periodOffset) std::memcpy(row.m_Period, r + periodOffset, sizeof(row.m_Period));
            }
        });
    if (reloaded) {
        QUOTE_LOG(2, kLogFile, "CQRecordCache wait delete, stock(%d-%s) checksum(%d) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), static_cast<int>(dwCheckSum), out.GetCQRecordDataSize());
        HistoryCacheHooks().QueueDelete(EHistoryQueue::KLine, this);
    }
    // Today's row of a week or longer period, not yet closed by the server: from the real-time record.
    const int tradeDate = m_pMarket ? m_pMarket->m_nDate.load() : 0;
    bool haveNow = false;
    CStockNowEx now;
    for (int i = 0; nPeriod > DAY && i < out.GetCQRecordDataSize(); ++i) {
        TCQRecordDataItem& row = out[i];
        if (row.m_nDate != tradeDate || row.m_Period[6].u != 0) continue;
        // The real-time record is fetched once, at the first row that needs it. If there is none,
        // no later row can be completed either, so the loop ends.
        if (!haveNow && !(haveNow = GetStockNow(now))) break;
        const float last = now.m_fNewPrice;
        row.m_Period[6].n = tradeDate;
        // Before the first trade open, high and low may still be zero; the last price stands in,
        // so the row shows no zero price.
        row.m_Period[7].f = ZeroToLast(now.m_fOpen, last);
        row.m_Period[8].f = ZeroToLast(now.m_fHigh, last);
        row.m_Period[9].f = ZeroToLast(now.m_fLow, last);
        row.m_Period[10].f = last;
        row.m_Period[11].f = now.m_fVolume;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Save to file (the cache manager's save jobs). Each holds the read lock for
// the whole write; a buffer stays dirty unless its file was written.
// ---------------------------------------------------------------------------
bool CStockImpl::SaveMinuteCacheToFile()
{
    MinuteCache* c = GetMinuteCache();
    // No cache object means that nothing was ever held, which counts as saved.
    if (!c) return true;
    const TVersionHead head(kMinuteFileVersion, 0, 0, 0);
    ReadLockGuard rd(c->lock);
    const bool ok1 = SaveBuffer(GetMinuteFileName(), c->dirty1, c->data1, c->count1, &head,
                                "MinuteCache save to file", *this);
    // Runs even if the first file failed, so one bad path does not hold back the other buffer. The
    // null head matches the reload, which reads this file as version 0.
    const bool ok2 = SaveBuffer(GetMinuteExtFileName(), c->dirty2, c->data2, c->count2, nullptr,
                                "MinuteExtCache save to file", *this);
    return ok1 && ok2;
}

bool CStockImpl::SaveTraceCacheToFile()
{
    TraceCache* c = GetTraceCache();
    if (!c) return true;
    const TVersionHead head(kTraceFileVersion, 0, 0, 0);
    ReadLockGuard rd(c->lock);
    // Each buffer has its own file and dirty flag, so after a partial failure the next run writes
    // only the one still dirty.
    const bool ok1 = SaveBuffer(GetTraceFileName(-1), c->dirty1, c->data1, c->count1, &head,
                                "TraceCache all save to file", *this);
    const bool ok2 = SaveBuffer(GetTraceFileName(0), c->dirty2, c->data2, c->count2, &head,
                                "TraceCache part save to file", *this);
    return ok1 && ok2;
}

bool CStockImpl::SaveKLineCacheToFile()
{
    KLineCache* c = GetKLineCache();
    if (!c) return true;
    bool ok = true;
    const CString code = HistoryCodeOf(*this);
    ReadLockGuard rd(c->lock);
    for (int p = 0; p < KLineCache::kSlots; ++p) {
        KLineCacheSlot& s = c->slots[p];
        if (!s.dirty.load()) continue;
        TVersionHead head(KLineCacheFileVersion(0), 0, 0, 0);
        if (s.count > 0 && s.data) {
            // The first and last dates go into the head so that GetKLineDataVersion can answer for
            // an evicted period without reading its records.
            head.m_nParam2 = DateOf(s.data[0]);
            head.m_nParam3 = DateOf(s.data[s.count - 1]);
        }
        // A dirty period with no records deletes its file here. A failure is remembered in ok, but
        // the remaining periods are still tried.
        if (WriteRecords(GetKLineFileName(p), s.data.get(), s.count, sizeof(TKLineRecord), &head)) {
            s.dirty.store(0);
            QUOTE_LOG(2, kLogFile, "KLineCache save to file, stock(%d-%s) type(%d) count(%d)", GetMarketID(),
                      code.GetString(), p, static_cast<int>(s.count));
        } else {
            ok = false;
        }
    }
    return ok;
}

bool CStockImpl::SaveCQRecordCacheToFile()
{
    KLineCache* c = GetKLineCache();
    if (!c) return true;
    CQRecordCache& cq = c->cq;
    // The ex-rights part has its own lock, so this write does not block K-line readers.
    ReadLockGuard rd(cq.lock);
    if (!cq.dirty.load()) return true;
    const TVersionHead head(kCQFileVersion, cq.checksum, 0, 0);
    // A negative count is treated as no records, which makes WriteRecords delete the file.
    const uint32_t n = cq.count > 0 ? static_cast<uint32_t>(cq.count) : 0;
    if (!WriteRecords(GetCQFileName(), cq.data.get(), n, sizeof(TCQRecord), &head)) return false;
    cq.dirty.store(0);
    QUOTE_LOG(2, kLogFile, "CQRecordCache save to file, stock(%d-%s) checksum(%d) size(%d)", GetMarketID(),
              HistoryCodeOf(*this).GetString(), static_cast<int>(cq.checksum), static_cast<int>(n));
    return true;
}

// ---------------------------------------------------------------------------
// Eviction (the cache manager's delete jobs): counts stay, buffers are freed
// after the lock, a dirty buffer is never freed.
// ---------------------------------------------------------------------------
bool CStockImpl::DeleteKLineCache()
{
    KLineCache* c = GetKLineCache();
    if (!c) return true;
    bool all = true;
    std::vector<std::unique_ptr<TKLineRecord[]>> freed;
    // Room for all periods is reserved before the lock, so collecting the buffers does not
    // allocate while readers wait.
    freed.reserve(KLineCache::kSlots);
    const CString code = HistoryCodeOf(*this);
    {
        WriteLockGuard wr(c->lock);
        for (int p = 0; p < KLineCache::kSlots; ++p) {
            KLineCacheSlot& s = c->slots[p];
            if (!s.data) continue;
            // A dirty buffer holds records that are not on disk yet, so the policy is not even
            // asked. The hook runs under this cache's write lock and must not call back into the
            // same cache.
            if (s.dirty.load() || !HistoryCacheHooks().CanDeleteKLineCache(this, p, s.use.load(), s.tick.load())) {
                all = false;
                continue;
            }
            // The move leaves a null pointer beside the unchanged count. That pair is what the
            // getters recognise as evicted, and it sends them to the file.
            freed.push_back(std::move(s.data));
            QUOTE_LOG(2, kLogFile, "KLineCache delete, stock(%d-%s) type(%d) count(%d)", GetMarketID(),
                      code.GetString(), p, static_cast<int>(s.count));
        }
    }
    return all;
}

bool CStockImpl::DeleteCQRecordCache()
{
    KLineCache* c = GetKLineCache();
    if (!c) return true;
    CQRecordCache& cq = c->cq;
    std::unique_ptr<TCQRecord[]> freed;
    uint32_t checksum = 0;
    int32_t count = 0;
    {
        WriteLockGuard wr(cq.lock);
        if (!cq.data) return true;
        // At 119999 ms of idle time the buffer stays; at 120000 ms it is freed. The checksum and
        // the loaded flag remain, so GetCQCheckSum needs no file afterwards.
        if (cq.dirty.load() || GetTimeInterval(cq.tick.load()) < kCQIdleMs) return false;
        freed = std::move(cq.data);
        checksum = cq.checksum;
        count = cq.count;
    }
    QUOTE_LOG(2, kLogFile, "CQRecordCache delete, stock(%d-%s) checksum(%d) size(%d)", GetMarketID(),
              HistoryCodeOf(*this).GetString(), static_cast<int>(checksum), static_cast<int>(count));
    return true;
}

bool CStockImpl::DeleteMinuteCache()
{
    MinuteCache* c = GetMinuteCache();
    if (!c) return true;
    std::unique_ptr<TMinuteRecord[]> f1;
    std::unique_ptr<TMinuteExtRecord[]> f2;
    uint32_t n1 = 0, n2 = 0;
    {
        WriteLockGuard wr(c->lock);
        const bool held = c->data1 || c->data2;
        // One dirty buffer keeps both, since they share one use count and one tick and are evicted
        // together.
        if (c->AnyDirty()) return false;
        // When the policy refuses, the result depends on whether a buffer was held: with none in
        // memory there is nothing to come back for, so the answer is true.
        if (!HistoryCacheHooks().CanDeleteMinuteCache(this, c->use.load(), c->tick.load())) return !held;
        f1 = std::move(c->data1);
        f2 = std::move(c->data2);
        // The counts are copied under the lock for the log lines below, which run after it is
        // released, when a new reply could already have changed them.
        n1 = c->count1;
        n2 = c->count2;
    }
    const CString code = HistoryCodeOf(*this);
    if (f1)
        QUOTE_LOG(2, kLogFile, "MinuteCache Delete, stock(%d-%s) size(%d)", GetMarketID(), code.GetString(),
                  static_cast<int>(n1));
    if (f2)
        QUOTE_LOG(2, kLogFile, "MinuteExtCache Delete, stock(%d-%s) size(%d)", GetMarketID(), code.GetString(),
                  static_cast<int>(n2));
    return true;
}

bool CStockImpl::DeleteTraceCache()
{
    TraceCache* c = GetTraceCache();
    if (!c) return true;
    std::unique_ptr<TTraceRecord[]> f1, f2;
    uint32_t n1 = 0, n2 = 0;
    {
        WriteLockGuard wr(c->lock);
        if (!c->data1 && !c->data2) return true;
        const uint32_t idle = GetTimeInterval(c->tick.load());
        // The tests run in order, so the policy is asked only for a clean cache that has been idle
        // for 10000 ms or more. At 9999 ms the result is false without a call.
        if (c->AnyDirty() || idle < kTraceIdleMs || !HistoryCacheHooks().CanDeleteTraceCache(idle)) return false;
        // Both tick buffers leave together. The full ticks can be reloaded by GetTraceData, while
        // the part ticks read as empty until they are filled again.
        f1 = std::move(c->data1);
        f2 = std::move(c->data2);
        n1 = c->count1;
        n2 = c->count2;
    }
    QUOTE_LOG(2, kLogFile, "TraceCache delete, stock(%d-%s) size(%d-%d)", GetMarketID(), HistoryCodeOf(*this).GetString(),
              static_cast<int>(n1), static_cast<int>(n2));
    return true;
}
