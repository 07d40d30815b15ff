// CStockImpl's history reply savers. Each decodes the reply body against the
// packet length (a count the packet cannot hold stores nothing), builds the
// new records outside any lock, swaps them in under the cache's write lock,
// frees the replaced array after it and queues the stock for saving only when
// the cache goes from nothing dirty to something dirty. Request bytes are read
// within the size of the request packet the library itself built.
//
// K-line replies are installed as the bars arrive (the merge with the bars
// already held, and the rebuilding of the coarser periods, are not done here).
#include "StockImpl.h"

#include <cstddef>
#include <cstring>

#include "vekutil/ByteReader.h"
#include "win/win.h"

#include "HistoryCaches.h"
#include "KLineAssembly.h"
#include "KLineWireCode.h"
#include "MarketImpl.h"
#include "QuoteDataManager.h"
#include "QuoteReply.h"

namespace {

constexpr const char* kLogFile = "QuoteDataManager\\StockImpl";

// Sizes of the request packets whose bytes the savers read.
constexpr size_t kTraceRequestSize = 16;   // 0x4F
// Covers both fields taken from this packet: the period code at byte 14 and the 16-bit value
// SaveKLine reads at bytes 15 and 16. The caller must hand over at least this many bytes, since no
// request length travels with the pointer.
constexpr size_t kKLineRequestSize = 19;   // 0x51
constexpr size_t kPeriodRequestSize = 23;  // 0x52
constexpr size_t kBackRequestSize = 25;    // 0x5C
// SavePower reads a 32-bit value at byte 14, which ends exactly at byte 18, so a smaller size here
// would put that read past the end of the reader.
constexpr size_t kCQRequestSize = 18;      // 0x5E

// The reply's items through the decoder layer; a refusal is logged.
bool Decode(uint8_t type, const uint8_t* pkt, int len, THistoryItems& out, const CStockImpl& s)
{
    // The sign test has to come before the cast: a length of -1 converted to size_t would become
    // the largest possible size and defeat the length check. Zero and negative lengths are
    // therefore reported as a short packet without calling the decoder.
    const EQuoteReplyRefusal rc =
        len > 0 ? DecodeHistoryReply(type, pkt, static_cast<size_t>(len), out) : EQuoteReplyRefusal::eShortPacket;
    if (rc == EQuoteReplyRefusal::eAccepted) return true;
    QUOTE_LOG(3, kLogFile, "history reply 0x%02X refused, stock(%d-%s): %s", type, s.GetMarketID(),
              HistoryCodeOf(s).GetString(), GetQuoteReplyRefusalText(rc));
    return false;
}

// Gives 0 when the stock has no market or no static record, so the minute savers can store the
// result without a check of their own.
float PrevClose(const CStockImpl& s)
{
    const TStockDataRecord* rec = s.GetMarket() ? s.GetStockRecord() : nullptr;
    return rec ? rec->m_fPrevClose : 0.0f;
}

// One item of a tick reply (the first 25 bytes are common to both forms).
void ReadTickHead(ByteReader& in, TTraceRecord& r)
{
    // The reads must stay in wire order because the reader only moves forward: six 4-byte fields
    // and one flag byte make the 25 bytes. Fields not read here, such as the date, keep what the
    // caller put in the record.
    r.m_dwTime = in.u32();
    r.m_fPrice = in.f32();
    r.m_fVolume = in.f32();
    r.m_fAmount = in.f32();
    r.m_dwCount = in.u32();
    r.m_fValueA = in.f32();
    r.m_cFlag = in.u8();
}

}  // namespace

// Picks the saver by reply type. Only the types whose layout or meaning depends on what was asked
// get the request bytes; the others are decoded from the packet alone. False means that the type
// is unknown or that the saver stored nothing.
bool CStockImpl::SaveHistoryReply(uint8_t cType, const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    switch (cType) {
    case 0x42:
    case 0x44: return SaveMinute(pPacket, nLength);
    case 0x43: return SaveMinuteAdvanceDecline(pPacket, nLength);
    case 0x49: return SaveMinuteBuyTotal(pPacket, nLength);
    case 0x4A: return SaveMinuteAllBuySellCount(pPacket, nLength);
    case 0x4D: return SaveMatchTrace(pPacket, nLength);
    case 0x4F: return SaveTrace4(pRequest, pPacket, nLength);
    case 0x51: return SaveKLine(pRequest, pPacket, nLength);
    case 0x52: return SavePeriodKLine(pRequest, pPacket, nLength);
    case 0x5C: return SaveBackwardKLine(pRequest, pPacket, nLength);
    case 0x5E: return SavePower(pRequest, pPacket, nLength);
    case 0x5F: return SaveCloseMatchTrace(pPacket, nLength);
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Minutes
// ---------------------------------------------------------------------------
bool CStockImpl::SaveMinute(const uint8_t* pPacket, int nLength)
{
    // Decoding comes before MinuteCacheOrNew, so a refused reply does not bring a cache into
    // being. Both 0x42 and 0x44 replies arrive here and are decoded with the 0x44 layout.
    THistoryItems items;
    if (!Decode(0x44, pPacket, nLength, items, *this)) return false;
    MinuteCache* c = MinuteCacheOrNew();
    if (!c) return false;
    auto fresh = NewZeroedRecords<TMinuteRecord>(items.m_nCount);
    if (items.m_nCount && !fresh) return false;
    // Read once before the loop so that all minutes of one reply carry the same previous close,
    // even if the static record is updated meanwhile.
    const float prev = PrevClose(*this);
    ByteReader in(items.m_pItems, items.m_nCount * items.m_nItemSize);
    for (uint32_t i = 0; i < items.m_nCount; ++i) {
        TMinuteRecord& r = fresh[i];
        r.m_fPrevClose = prev;
        // The reply carries no times: an item's position is its minute index, and the stock's
        // trading schedule turns it into HHMM. With sessions 09:30-11:30 and 13:00-15:00, item 0
        // becomes 930, item 119 becomes 1129 and item 120 becomes 1300.
        r.m_nTime = GetTimeByOffset(static_cast<int>(i));
        r.m_fPrice = in.f32();
        r.m_fVolume = in.f32();
        r.m_fAmount = in.f32();
        r.m_fAvgPrice = in.f32();
    }
    // Install tells whether the cache had nothing dirty beforehand, which decides below whether
    // the stock still has to be queued. The reset that follows frees the array once the call is
    // over, so no reader waits on the deallocation.
    const bool wasClean = c->Install(c->count1, c->data1, c->dirty1, fresh, items.m_nCount);
    fresh.reset();
    const CString code = HistoryCodeOf(*this);
    QUOTE_LOG(2, kLogFile, "MinuteCache wait save to file, stock(%d-%s) size(%d)", GetMarketID(), code.GetString(),
              static_cast<int>(items.m_nCount));
    if (wasClean) {
        QUOTE_LOG(2, kLogFile, "MinuteCache wait save to file notify, stock(%d-%s) size(%d)", GetMarketID(),
                  code.GetString(), static_cast<int>(items.m_nCount));
        HistoryCacheHooks().QueueSave(EHistoryQueue::Minute, this);
    }
    return true;
}

// nKind: 0 advance-decline (0x43), 1 buy totals (0x49), 2 all buy and sell counts (0x4A).
bool CStockImpl::SaveMinuteExt(const uint8_t* pPacket, int nLength, int nKind)
{
    THistoryItems items;
    // Kinds 1 and 2 share the 0x49 layout because both carry two 4-byte values per item; kind 0
    // carries two 16-bit values.
    if (!Decode(nKind == 0 ? 0x43 : 0x49, pPacket, nLength, items, *this))
        return false;
    MinuteCache* c = MinuteCacheOrNew();
    if (!c) return false;
    const uint32_t n = items.m_nCount;
    const float prev = PrevClose(*this);
    const CString path = GetMinuteExtFileName();
    // Declared outside the locked block so that the old array outlives the lock and is freed only
    // by the reset after it.
    std::unique_ptr<TMinuteExtRecord[]> replaced;
    bool wasClean = false;
    {
        // The lock covers the whole merge, including the file read for an evicted array. Releasing
        // it between copying the old records and installing the new array would let another of the
        // three replies slip in and have its fields lost.
        WriteLockGuard wr(c->lock);
        if (n > 0) {
            std::unique_ptr<TMinuteExtRecord[]> grown;
            // A new array is needed when nothing usable is in memory or the present one is too
            // short. If 100 records are held and 120 arrive, 120 zeroed ones are made and the
            // first 100 copied in; if 80 arrive, the array is kept and only the count drops.
            if (c->count2 == 0 || !c->data2 || c->count2 < n) {
                grown = NewZeroedRecords<TMinuteExtRecord>(n);
                // Nothing in the cache has been changed at this point, so a failed allocation
                // leaves the stored records and the dirty state as they were.
                if (!grown) return false;
                // A count above zero without an array marks records that were stored but are no
                // longer in memory.
                if (c->count2 > 0 && !c->data2) {
                    // Evicted: the fields the other two replies stored come back from the file first.
                    int size = 0;
                    char* raw = CFileEx::ReadWholeFile(path, size, nullptr);
                    // Counts whole records only, so a partial record at the end of the file is
                    // dropped, and an unreadable file gives 0 and leaves the new array zeroed. The
                    // copy is further limited to n, the size of that array.
                    const size_t have = raw && size > 0 ? static_cast<size_t>(size) / sizeof(TMinuteExtRecord) : 0;
                    const size_t take = std::min<size_t>(have, n);
                    if (take) std::memcpy(grown.get(), raw, take * sizeof(TMinuteExtRecord));
                    CFileEx::FreeReadData(raw);
                } else if (c->data2) {
                    std::memcpy(grown.get(), c->data2.get(), size_t(std::min(c->count2, n)) * sizeof(TMinuteExtRecord));
                }
            }
            // Must be read before dirty2 is set below; afterwards the cache would always look
            // dirty and the stock would not be queued.
            wasClean = !c->AnyDirty();
            if (grown) {
                replaced = std::move(c->data2);
                c->data2 = std::move(grown);
            }
            c->count2 = n;
            ByteReader in(items.m_pItems, n * items.m_nItemSize);
            for (uint32_t i = 0; i < n; ++i) {
                TMinuteExtRecord& r = c->data2[i];
                // Only the common fields and the two belonging to this kind are written. The
                // remaining fields keep the values merged in above, or zero where there were none.
                r.m_dwZero = 0;
                r.m_fPrevClose = prev;
                if (nKind == 0) {
                    r.m_wAdvance = in.u16();
                    r.m_wDecline = in.u16();
                } else if (nKind == 1) {
                    r.m_dwBuyTotal = in.u32();
                    r.m_fBuyTotal = in.f32();
                } else {
                    r.m_fBuySell1 = in.f32();
                    r.m_fBuySell2 = in.f32();
                }
            }
        } else {
            // An accepted reply without items empties the array for all three kinds, and the cache
            // is still marked dirty so that the emptying is a change to be saved as well.
            wasClean = !c->AnyDirty();
            c->count2 = 0;
            replaced = std::move(c->data2);
        }
        c->dirty2.store(1);
        c->tick.store(GetTickCount());
    }
    replaced.reset();
    if (wasClean) {
        QUOTE_LOG(2, kLogFile, "MinuteExtCache wait save to file, stock(%d-%s) size(%d)", GetMarketID(),
                  HistoryCodeOf(*this).GetString(), static_cast<int>(n));
        HistoryCacheHooks().QueueSave(EHistoryQueue::Minute, this);
    }
    return true;
}

bool CStockImpl::SaveMinuteAdvanceDecline(const uint8_t* pPacket, int nLength) { return SaveMinuteExt(pPacket, nLength, 0); }
bool CStockImpl::SaveMinuteBuyTotal(const uint8_t* pPacket, int nLength) { return SaveMinuteExt(pPacket, nLength, 1); }
bool CStockImpl::SaveMinuteAllBuySellCount(const uint8_t* pPacket, int nLength)
{
    return SaveMinuteExt(pPacket, nLength, 2);
}

// ---------------------------------------------------------------------------
// Ticks
// ---------------------------------------------------------------------------
bool CStockImpl::SaveTrace4(const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    if (pRequest == nullptr) return false;
    ByteReader q(pRequest, kTraceRequestSize);
    q.seek(3);
    // The 16-bit value at byte 3 of the request selects the slot: 0xFFFF puts the reply into
    // count1 and data1, any other value into count2 and data2. The two sets do not overwrite each
    // other.
    const bool all = q.u16() == 0xFFFF;
    THistoryItems items;
    if (!q.ok() || !Decode(0x4F, pPacket, nLength, items, *this)) return false;
    TraceCache* c = TraceCacheOrNew();
    if (!c) return false;
    // This array is not requested zeroed, unlike those of the other savers, so the loop below has
    // to fill the fields itself: the date, the two copied ranges and the derived volume.
    std::unique_ptr<TTraceRecord[]> fresh(items.m_nCount ? new (std::nothrow) TTraceRecord[items.m_nCount] : nullptr);
    if (items.m_nCount && !fresh) return false;
    const uint32_t date = m_pMarket ? static_cast<uint32_t>(m_pMarket->m_nDate) : 0;
    // An item is the record's bytes 4..27 (time to value A) and 32..48 (flag and
    // the four trailing values); the decoder has checked that all items fit.
    static_assert(offsetof(TTraceRecord, m_dwTime) == 4 && offsetof(TTraceRecord, m_cFlag) == 32);
    for (uint32_t i = 0; i < items.m_nCount; ++i) {
        TTraceRecord& r = fresh[i];
        const uint8_t* item = items.m_pItems + size_t(i) * kTraceReplyItemSize;
        auto* bytes = reinterpret_cast<uint8_t*>(&r);
        // The record has a 4-byte gap at bytes 28 to 31 that the item lacks, hence two copies.
        // Item bytes 0 to 23 go to record bytes 4 to 27, and the rest of the item starts again at
        // record byte 32.
        std::memcpy(bytes + offsetof(TTraceRecord, m_dwTime), item, 24);
        std::memcpy(bytes + offsetof(TTraceRecord, m_cFlag), item + 24, kTraceReplyItemSize - 24);
        r.m_dwDate = date;
        // Volume and value A taken from the item, not read back from the record just written.
        float volume, valueA;
        std::memcpy(&volume, item + (offsetof(TTraceRecord, m_fVolume) - offsetof(TTraceRecord, m_dwTime)), 4);
        // Subtracting the offset of the time field turns a record offset into an item offset.
        // Value A sits at record byte 24, so it is read from item byte 24 - 4 = 20.
        std::memcpy(&valueA, item + (offsetof(TTraceRecord, m_fValueA) - offsetof(TTraceRecord, m_dwTime)), 4);
        r.m_fVolumeLessA = volume - valueA;
    }
    IncUpdateCount();
    const bool wasClean = all ? c->Install(c->count1, c->data1, c->dirty1, fresh, items.m_nCount)
                              : c->Install(c->count2, c->data2, c->dirty2, fresh, items.m_nCount);
    fresh.reset();
    const CString code = HistoryCodeOf(*this);
    QUOTE_LOG(2, kLogFile, "TraceCache wait save to file, stock(%d-%s) size(%d)", GetMarketID(), code.GetString(),
              static_cast<int>(items.m_nCount));
    if (wasClean) {
        QUOTE_LOG(2, kLogFile, "TraceCache wait save to file notify, stock(%d-%s) size(%d)", GetMarketID(),
                  code.GetString(), static_cast<int>(items.m_nCount));
        HistoryCacheHooks().QueueSave(EHistoryQueue::Trace, this);
    }
    return true;
}

// Handles both auctions and writes straight to a file: no cache, dirty flag or save queue is
// involved. The closing and opening replies differ only in the file name and in the time window
// their ticks must fall into.
bool CStockImpl::SaveAuctionTrace(const uint8_t* pPacket, int nLength, bool bClosing)
{
    THistoryItems items;
    if (!Decode(0x4D, pPacket, nLength, items, *this)) return false;
    const CString path = bClosing ? GetCloseMatchTraceFileName() : GetMatchTraceFileName();
    if (path.IsEmpty()) return false;
    // An accepted but empty reply means there are no auction ticks, so a file left from earlier is
    // removed and the call still counts as a success.
    if (items.m_nCount == 0) {
        CFileEx::DeleteFileA(path);
        return true;
    }
    auto kept = NewZeroedRecords<TTraceRecord>(items.m_nCount);
    if (!kept) return false;
    // The closing window is in HHMM and the tick times in HHMMSS, hence the factor 100 below: a
    // window of 1457 to 1500 accepts 145700 to 150000, both included. The opening case goes
    // through IsInMatchTime, which also admits the minute before its window.
    const TMarketPeriodTime window = GetTradeTime().GetCloseMatchTime();
    uint32_t n = 0;
    ByteReader in(items.m_pItems, uint64_t(items.m_nCount) * items.m_nItemSize);
    for (uint32_t i = 0; i < items.m_nCount; ++i) {
        TTraceRecord r{};
        ReadTickHead(in, r);
        const int t = static_cast<int>(r.m_dwTime);
        const bool inside = bClosing ? (window.m_Begin * 100 <= t && t <= window.m_End * 100) : IsInMatchTime(t);
        // The array is sized for the full reply, so n cannot pass its end. Only the first n
        // records are written, which may be none; the file then holds just the version head.
        if (inside) kept[n++] = r;
    }
    const TVersionHead head(kTraceFileVersion, 0, 0, 0);
    const int slash = path.ReverseFind('\\');
    // The directory has to exist before the write; a path without a folder part skips this step.
    if (slash > 0) g_CreateDirectory(path.Left(slash));
    return CFileEx::WriteWholeFile(path, kept.get(), static_cast<int>(n * sizeof(TTraceRecord)), &head);
}

bool CStockImpl::SaveMatchTrace(const uint8_t* pPacket, int nLength) { return SaveAuctionTrace(pPacket, nLength, false); }
bool CStockImpl::SaveCloseMatchTrace(const uint8_t* pPacket, int nLength)
{
    return SaveAuctionTrace(pPacket, nLength, true);
}

// ---------------------------------------------------------------------------
// K-lines
// ---------------------------------------------------------------------------
// Merges the received bars into the stored ones (reloading an evicted file),
// keeps the newest record of each bar and adopts the result.
bool CStockImpl::SaveKLineReply(int nPeriod, const uint8_t* pItems, uint32_t nCount)
{
    // An empty reply is refused here, so callers that give it a meaning, as SaveKLine does, must
    // deal with it first.
    if (nPeriod < 1 || nPeriod > 15 || nCount == 0) return false;
    const kline::Bars received = kline::ParseKLineReply(nPeriod, pItems, nCount);
    int nStored = 0;
    // The returned array belongs to this method, and the unique_ptr frees it. A null result counts
    // as no stored bars, whatever nStored says.
    std::unique_ptr<TKLineRecord[]> stored(GetKLineFromDisk(nPeriod, nStored));
    kline::Bars merged = kline::MergeKLineRecords(nPeriod, stored.get(), stored ? size_t(nStored) : 0,
                                                  received.data(), received.size());
    stored.reset();
    // Runs on the merged list, since a bar may be present both in the stored set and in the reply.
    kline::RemoveDuplicateBars(GetTradeTime(), nPeriod, merged);
    AdoptKLineBars(nPeriod, merged);
    return true;
}

void CStockImpl::AdoptKLineBars(int nPeriod, const std::vector<TKLineRecord>& bars)
{
    TKLineRecord* data = nullptr;
    if (!bars.empty()) {
        // The array is passed on to SaveKLineData and not freed here. If it cannot be allocated,
        // the method returns before that call and the bars already held stay in place; an empty
        // list is passed as null with count 0.
        data = new (std::nothrow) TKLineRecord[bars.size()];
        if (!data) return;
        std::memcpy(data, bars.data(), bars.size() * sizeof(TKLineRecord));
    }
    SaveKLineData(nPeriod, data, static_cast<int>(bars.size()));
}

// Reads its source through GetKLineFromDisk, so the source period must have been adopted before
// this call, as SavePeriodKLine does.
void CStockImpl::UpdateDependentKLines(int nSource)
{
    for (const int target : kline::DependentKLinePeriods(nSource)) DeriveKLinePeriod(nSource, target);
}

void CStockImpl::DeriveKLinePeriod(int nSource, int nTarget)
{
    const CMarketTradeTime& tt = GetTradeTime();
    if (tt.empty()) return;
    int nCount = 0;
    std::unique_ptr<TKLineRecord[]> source(GetKLineFromDisk(nSource, nCount));
    // At least two source bars are needed; with fewer, the stored target period is left untouched.
    if (!source || nCount < 2) return;
    const kline::Bars derived = kline::DeriveKLinePeriod(tt, nTarget, source.get(), size_t(nCount));
    source.reset();
    int nStored = 0;
    std::unique_ptr<TKLineRecord[]> stored(GetKLineFromDisk(nTarget, nStored));
    // Derived bars are merged with the target's own, so target bars older than the source reaches
    // back are not lost.
    kline::Bars merged = kline::MergeKLineRecords(nTarget, stored.get(), stored ? size_t(nStored) : 0,
                                                  derived.data(), derived.size());
    stored.reset();
    kline::RemoveDuplicateBars(tt, nTarget, merged);
    AdoptKLineBars(nTarget, merged);
}

namespace {

// The period byte at 14 of a K-line request of the given size; 0 when unreadable or unknown.
int RequestPeriod(const uint8_t* req, size_t size)
{
    if (req == nullptr) return 0;
    ByteReader q(req, size);
    q.seek(14);
    const uint8_t code = q.u8();
    // 0 lies outside the 1 to 15 the savers accept, so an unreadable request and an unknown code
    // are both rejected by their range check.
    return q.ok() ? KLinePeriodFromWireCode(code) : 0;
}

}  // namespace

bool CStockImpl::SaveKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    const int period = RequestPeriod(pRequest, kKLineRequestSize);
    THistoryItems items;
    if (period < 1 || period > 15 || !Decode(0x51, pPacket, nLength, items, *this)) return false;
    if (items.m_nCount > 0) return SaveKLineReply(period, items.m_pItems, items.m_nCount);
    ByteReader q(pRequest, kKLineRequestSize);
    q.seek(15);
    // An empty reply has two meanings, told apart by the 16-bit request value at byte 15. When it
    // is 0, the call goes on and replaces the period's bars with an empty set; otherwise the bars
    // are kept and false is returned.
    if (q.u16() != 0 || !q.ok()) return false;  // nothing newer than the bars held
    TKLineRecord* none = nullptr;
    SaveKLineData(period, none, 0);
    return true;
}

bool CStockImpl::SavePeriodKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    const int period = RequestPeriod(pRequest, kPeriodRequestSize);
    THistoryItems items;
    if (period < 1 || period > 15 || !Decode(0x51, pPacket, nLength, items, *this)) return false;
    if (items.m_nCount == 0 || !SaveKLineReply(period, items.m_pItems, items.m_nCount)) return false;
    // Only this saver rebuilds the dependent periods. It must come after SaveKLineReply, because
    // the derivation reads the merged bars back and not the reply.
    UpdateDependentKLines(period);
    return true;
}

bool CStockImpl::SaveBackwardKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    const int period = RequestPeriod(pRequest, kBackRequestSize);
    THistoryItems items;
    if (period < 1 || period > 15 || !Decode(0x51, pPacket, nLength, items, *this)) return false;
    // Backward bars pass through the same merge as the others, so they join the bars already held
    // instead of replacing them.
    return items.m_nCount > 0 && SaveKLineReply(period, items.m_pItems, items.m_nCount);
}

// ---------------------------------------------------------------------------
// Ex-rights records
// ---------------------------------------------------------------------------
bool CStockImpl::SavePower(const uint8_t* pRequest, const uint8_t* pPacket, int nLength)
{
    if (pRequest == nullptr) return false;
    ByteReader q(pRequest, kCQRequestSize);
    q.seek(14);
    const int32_t asked = q.i32();
    THistoryItems items;
    if (!q.ok() || !Decode(0x5E, pPacket, nLength, items, *this)) return false;
    // Only a positive request value makes an empty reply mean that nothing changed. With 0 or a
    // negative value the empty reply is installed and clears the records held.
    if (items.m_nCount == 0 && asked > 0) return true;  // unchanged
    KLineCache* c = KLineCacheOrNew();
    if (!c) return false;
    auto fresh = NewZeroedRecords<TCQRecord>(items.m_nCount);
    if (items.m_nCount && !fresh) return false;
    for (uint32_t i = 0; i < items.m_nCount; ++i) {
        const uint8_t* src = items.m_pItems + size_t(i) * kCQReplyItemSize;
        uint8_t* dst = fresh[i].m_Bytes;
        std::memcpy(dst, src, sizeof(TCQRecord));
        const size_t len = strnlen(reinterpret_cast<const char*>(src + cq_record::kTextOffset), cq_record::kTextSize);
        // Clears what follows the text's end, so leftover bytes from the packet are not stored.
        // With a 5-character text, bytes 5 onward of the field become 0; a text that fills the
        // field gives a length of 0 here and nothing is cleared.
        std::memset(dst + cq_record::kTextOffset + len, 0, cq_record::kTextSize - len);
        std::memset(dst + cq_record::kUnusedOffset, 0, cq_record::kUnusedSize);
    }
    IncUpdateCount();
    CQRecordCache& cq = c->cq;
    bool notify = false;
    {
        WriteLockGuard wr(cq.lock);
        if (cq.loaded.load()) {
            // Once loaded, going from no records to no records is not worth saving, so it raises
            // no notice. A first reply, in the other branch, is to be saved even when empty,
            // unless the cache is already dirty.
            notify = !cq.dirty.load() && (cq.count != 0 || items.m_nCount != 0);
        } else {
            cq.loaded.store(1);
            notify = !cq.dirty.load();
        }
        if (notify) cq.dirty.store(1);
        cq.checksum = items.m_dwCheckSum;
        cq.count = static_cast<int32_t>(items.m_nCount);
        // After the swap, fresh holds the replaced records, which are freed by the reset below,
        // after the lock is released.
        cq.data.swap(fresh);
        cq.tick.store(GetTickCount());
    }
    fresh.reset();
    const CString code = HistoryCodeOf(*this);
    QUOTE_LOG(2, kLogFile, "CQRecordCache wait save to file, stock(%d-%s) checksum(%d) size(%d)", GetMarketID(),
              code.GetString(), static_cast<int>(items.m_dwCheckSum), static_cast<int>(items.m_nCount));
    if (notify) {
        bool klineDirty = false;
        {
            // The K-line bars and these records share one save queue entry kind. If bars are
            // already dirty the stock was queued for them, so it is not queued again. The two
            // locks are taken one after the other, not nested.
            ReadLockGuard rd(c->lock);
            klineDirty = c->AnyDirty();
        }
        if (!klineDirty) {
            QUOTE_LOG(2, kLogFile, "CQRecordCache wait save to file notify, stock(%d-%s) checksum(%d) size(%d)",
                      GetMarketID(), code.GetString(), static_cast<int>(items.m_dwCheckSum),
                      static_cast<int>(items.m_nCount));
            HistoryCacheHooks().QueueSave(EHistoryQueue::KLine, this);
        }
    }
    return true;
}
