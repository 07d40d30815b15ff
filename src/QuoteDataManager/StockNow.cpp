// Real-time quote records: the real-time blocks of the report replies, the
// single report fields, the report buffers and the converter into CStockNowEx.
//
// A real-time block is decoded and checked whole by DecodeStockNowBlock
// (Channel/QuoteReply.h); only an accepted block is applied, each part read
// through a reader over exactly its own bytes. The record is written in place
// between the two steps of its sequence counter (CNowRecordSeq), so host
// readers copy it consistently (ReadNowRecord, GetStockNow).
#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "vekutil/ByteReader.h"

#include "MarketImpl.h"
#include "QuoteReply.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"

namespace {

constexpr float kEpsilon = 0.00001f;

constexpr uint16_t kMainIndex = 0x100;
constexpr uint16_t kMainStock = 0x200;
constexpr uint16_t kMainBond = 0x300;
constexpr uint16_t kMainOption = 0x400;
constexpr uint16_t kMainFund = 0x500;
constexpr uint16_t kMainFutures = 0x600;
constexpr uint16_t kMainLof = 0xA00;

uint16_t MainType(uint16_t wType) { return static_cast<uint16_t>(wType & 0xFF00); }

bool IsHKMarket(char c) { return c == 72 || c == 16 || c == 17; }
bool IsForexMarket(char c) { return c == 79 || c == 80 || c == 81; }

// A float from the wire into an integer field: truncated toward zero and
// clamped to the field's range first; NaN gives 0.
template <class T>
T ClampToField(float f)
{
    if (std::isnan(f))
        return 0;
    const double d = std::trunc(static_cast<double>(f));
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (d <= lo)
        return std::numeric_limits<T>::min();
    if (d >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}


// ---- extension part ----
enum class EExtConv : uint8_t { Raw, Mul10000, Code };
// n fields of nSize bytes from position nPos to offset nOff, both stepping by
// nSize: a run of raw fields is copied in one piece (as far as its fields are
// whole in the part).
struct TExtRun {
    uint8_t nPos;   // position inside the extension part
    uint8_t nOff;   // record offset
    uint8_t nSize;  // bytes of one field
    uint8_t nCount; // fields
    EExtConv conv;
};
struct TExtType {
    std::vector<TExtRun> runs;
};

void AddRun(std::vector<TExtRun>& v, int nPos, int nOff, int n, int nSize = 4, EExtConv conv = EExtConv::Raw)
{
    v.push_back({static_cast<uint8_t>(nPos), static_cast<uint8_t>(nOff), static_cast<uint8_t>(nSize),
                 static_cast<uint8_t>(n), conv});
}

// n bytes (a run of the record, at most its size) in fixed-size moves, the
// last one overlapping the one before where n is no multiple of its size:
// no call of a copy routine for a few bytes. dst and src do not overlap.
inline void CopyRun(uint8_t* dst, const uint8_t* src, size_t n)
{
    if (n >= 16) {
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            std::memcpy(dst + i, src + i, 16);
        if (i < n)
            std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// The nine extension types. A field is written when the part holds all its
// bytes; a part shorter than the minimum of its type (StockNowExtMinLength)
// is refused.
const std::vector<TExtType>& ExtTypes()
{
    static const std::vector<TExtType> types = [] {
        std::vector<TExtType> t(kStockNowExtTypeCount);
        // 0 stock
        AddRun(t[0].runs, 1, 129, 2, 4, EExtConv::Mul10000);
        AddRun(t[0].runs, 9, 137, 4);
        AddRun(t[0].runs, 25, 157, 2);
        // 1 index
        AddRun(t[1].runs, 1, 41, 6);
        AddRun(t[1].runs, 25, 129, 1, 1);
        AddRun(t[1].runs, 26, 130, 1, 10, EExtConv::Code);
        AddRun(t[1].runs, 36, 69, 12);
        AddRun(t[1].runs, 84, 65, 1);
        AddRun(t[1].runs, 88, 117, 1);
        AddRun(t[1].runs, 92, 121, 1);
        // 2 Hong Kong
        AddRun(t[2].runs, 1, 145, 1, 1);
        AddRun(t[2].runs, 2, 146, 5);
        AddRun(t[2].runs, 22, 166, 1, 1);
        AddRun(t[2].runs, 23, 167, 3);
        AddRun(t[2].runs, 35, 179, 1, 1);
        AddRun(t[2].runs, 36, 180, 1);
        AddRun(t[2].runs, 40, 129, 4);
        AddRun(t[2].runs, 56, 184, 3);
        // 3 futures
        AddRun(t[3].runs, 1, 129, 6);
        // 4 transfer system
        AddRun(t[4].runs, 1, 129, 4, 1);
        AddRun(t[4].runs, 5, 133, 1, 2);
        // 5 fund
        AddRun(t[5].runs, 1, 129, 4);
        AddRun(t[5].runs, 17, 184, 1);
        AddRun(t[5].runs, 21, 145, 4);
        // 6 bond
        AddRun(t[6].runs, 1, 129, 13);
        // 7 option
        AddRun(t[7].runs, 1, 129, 4);
        // 8 listed-fund market
        AddRun(t[8].runs, 1, 129, 11);
        AddRun(t[8].runs, 45, 173, 1, 1);
        AddRun(t[8].runs, 46, 174, 2);
        return t;
    }();
    return types;
}

// ---- report fields ----
enum class EFieldConv : uint8_t {
    F32,       // the value
    Mul10000,  // the value times 10000
    U32,       // truncated, clamped to 0..4294967295
    U16,       // truncated, clamped to 0..65535, stored as a 32-bit number
    U8,        // truncated, clamped to 0..255
    Status,    // truncated to a character (clamped to -128..127), halt rule
    IntArg,    // the integer reading of the four bytes
};
struct TFieldMap {
    uint8_t id;
    uint8_t nOff;
    EFieldConv conv;
};

const TFieldMap kCommonFields[] = {
    {1, 8, EFieldConv::F32},    {2, 12, EFieldConv::F32},   {3, 16, EFieldConv::F32},   {4, 20, EFieldConv::F32},
    {5, 24, EFieldConv::F32},   {6, 28, EFieldConv::F32},   {7, 32, EFieldConv::F32},   {28, 36, EFieldConv::U32},
    {34, 196, EFieldConv::F32}, {36, 200, EFieldConv::F32}, {62, 208, EFieldConv::F32}, {63, 212, EFieldConv::F32},
    {66, 224, EFieldConv::F32}, {116, 40, EFieldConv::Status},
};
const TFieldMap kIndexFields[] = {
    {29, 41, EFieldConv::U16},   {32, 45, EFieldConv::U16},   {33, 49, EFieldConv::U16},   {57, 65, EFieldConv::F32},
    {71, 69, EFieldConv::F32},   {72, 73, EFieldConv::F32},   {125, 85, EFieldConv::F32},  {118, 77, EFieldConv::U32},
    {119, 81, EFieldConv::U32},  {126, 89, EFieldConv::U32},  {120, 93, EFieldConv::F32},  {121, 97, EFieldConv::F32},
    {122, 101, EFieldConv::F32}, {123, 105, EFieldConv::F32}, {124, 109, EFieldConv::F32}, {117, 113, EFieldConv::F32},
    {127, 117, EFieldConv::F32}, {128, 121, EFieldConv::F32},
};
const TFieldMap kBookFields[] = {
    // levels 1..5: bid price, bid volume; then ask price, ask volume
    {8, 41, EFieldConv::F32},   {9, 61, EFieldConv::F32},   {10, 45, EFieldConv::F32},  {11, 65, EFieldConv::F32},
    {12, 49, EFieldConv::F32},  {13, 69, EFieldConv::F32},  {14, 53, EFieldConv::F32},  {15, 73, EFieldConv::F32},
    {16, 57, EFieldConv::F32},  {17, 77, EFieldConv::F32},  {18, 81, EFieldConv::F32},  {19, 101, EFieldConv::F32},
    {20, 85, EFieldConv::F32},  {21, 105, EFieldConv::F32}, {22, 89, EFieldConv::F32},  {23, 109, EFieldConv::F32},
    {24, 93, EFieldConv::F32},  {25, 113, EFieldConv::F32}, {26, 97, EFieldConv::F32},  {27, 117, EFieldConv::F32},
    {67, 121, EFieldConv::F32}, {68, 125, EFieldConv::F32},
};
const TFieldMap kHKFields[] = {{69, 184, EFieldConv::F32}};
const TFieldMap kStockFields[] = {{64, 129, EFieldConv::Mul10000}, {65, 133, EFieldConv::Mul10000}};
const TFieldMap kLofFields[] = {
    {129, 129, EFieldConv::IntArg}, {130, 133, EFieldConv::F32}, {131, 137, EFieldConv::F32},
    {132, 141, EFieldConv::F32},    {133, 145, EFieldConv::F32}, {134, 149, EFieldConv::F32},
    {135, 153, EFieldConv::F32},    {136, 157, EFieldConv::F32}, {137, 161, EFieldConv::F32},
    {138, 165, EFieldConv::F32},    {139, 169, EFieldConv::F32}, {140, 173, EFieldConv::U8},
    {141, 174, EFieldConv::F32},    {142, 178, EFieldConv::F32},
};
const TFieldMap kBondFields[] = {{38, 129, EFieldConv::F32}, {39, 133, EFieldConv::F32}};
const TFieldMap kFuturesFields[] = {
    {48, 129, EFieldConv::F32}, {49, 133, EFieldConv::F32}, {50, 137, EFieldConv::F32}, {51, 141, EFieldConv::F32}};
const TFieldMap kOptionFields[] = {
    {44, 129, EFieldConv::F32}, {45, 133, EFieldConv::F32}, {46, 137, EFieldConv::F32}, {47, 141, EFieldConv::F32}};

template <size_t N>
const TFieldMap* FindField(const TFieldMap (&table)[N], uint8_t id)
{
    for (const TFieldMap& f : table)
        if (f.id == id)
            return &f;
    return nullptr;
}

// Writes one report field; the status field also sets the halt flag.
void WriteField(TStockNowRecord& rec, const TFieldMap& f, float fValue, int32_t nValue, TStockDataRecord* pRecord,
                char cMarketID)
{
    switch (f.conv) {
    case EFieldConv::F32: rec.Set<float>(f.nOff, fValue); break;
    case EFieldConv::Mul10000: rec.Set<float>(f.nOff, fValue * 10000.0f); break;
    case EFieldConv::U32: rec.Set<uint32_t>(f.nOff, ClampToField<uint32_t>(fValue)); break;
    case EFieldConv::U16: rec.Set<uint32_t>(f.nOff, ClampToField<uint16_t>(fValue)); break;
    case EFieldConv::U8: rec.Set<uint8_t>(f.nOff, ClampToField<uint8_t>(fValue)); break;
    case EFieldConv::IntArg: rec.Set<int32_t>(f.nOff, nValue); break;
    case EFieldConv::Status: {
        const char c = static_cast<char>(ClampToField<int8_t>(fValue));
        rec.Set<char>(f.nOff, c);
        if (pRecord != nullptr)
            pRecord->m_cHalt = CStockImpl::HaltFlagOfStatus(c, pRecord->m_wType, cMarketID);
        break;
    }
    }
}

void ApplyStockNowBlock(const CStockImpl& stock, TStockNowRecord& rec, const TStockNowBlock& block, uint8_t* pHalt,
                        uint16_t wType, char cMarketID);

bool IsCapitalFlowField(uint8_t id) { return id == 64 || id == 65 || (id >= 73 && id <= 115); }

}  // namespace

namespace {

// The buffer rule into the market's buffer of the stock, made with the
// snapshot when the stock has none; the buffer used.
std::shared_ptr<TStockReportBuf> PushInto(CMarketImpl& market, const CStockBase& stock, const TReportBufItem& item)
{
    std::shared_ptr<TStockReportBuf> buf = market.FindReportBufPtr(stock);
    if (!buf) {
        // Another thread (CMarket::ClearReportBuf) may start the buffer at the
        // same time: the one in the map wins and takes the snapshot by the rule.
        std::shared_ptr<TStockReportBuf> made = market.MakeReportBuf(stock, item);
        buf = market.InsertReportBufIfAbsent(stock, made);
        if (buf != made)
            buf->Push(item, IsForexMarket(stock.GetMarketID()));
    } else {
        buf->Push(item, IsForexMarket(stock.GetMarketID()));
    }
    return buf;
}

// The two keys are equal (operator== without the call out).
bool SameStock(const CStockBase& a, const CStockBase& b)
{
    return a.GetMarketID() == b.GetMarketID() && std::memcmp(a.GetCode(), b.GetCode(), CStockBase::kCodeField) == 0;
}

// PushReportBuf through the stock object's cached buffer while its epoch is
// the writer's (nEpoch, from TReportBufStore::WriterEpoch); otherwise the map
// is asked and the cache renewed.
void PushThroughCache(CMarketImpl& market, CStockImpl& stockImpl, const CStockBase& stock,
                      const TReportBufItem& item, uint64_t nEpoch)
{
    TReportBufCache& cache = stockImpl.m_ReportBufCache;
    if (cache.m_nEpoch == nEpoch && cache.m_pBuf != nullptr && SameStock(cache.m_pBuf->m_Stock, stock)) {
        cache.m_pBuf->Push(item, IsForexMarket(stock.GetMarketID()));
        return;
    }
    cache.m_pBuf = PushInto(market, stock, item).get();
    cache.m_nEpoch = nEpoch;
}

}  // namespace

uint64_t CMarketImpl::ReportBufWriterEpoch() { return m_ReportBufs.WriterEpoch(); }

void CMarketImpl::PushReportBuf(const CStockBase& stock, const TReportBufItem& item)
{
    // A stock of this market goes through its cached buffer (a code search
    // instead of a search of the buffer map); any other key through the map.
    CStockImpl* pStock = stock.GetMarketID() == m_cMarketID ? FindNowStock(stock.GetCode()) : nullptr;
    if (pStock != nullptr)
        PushThroughCache(*this, *pStock, stock, item, ReportBufWriterEpoch());
    else
        PushInto(*this, stock, item);
}

void CMarketImpl::UpdateMarketTime(uint32_t dwTime)
{
    if (dwTime >= 240000)
        return;
    for (const auto& entry : GetReportBufs())
        if (entry.second && entry.second->CarryForward(dwTime) == TStockReportBuf::ECarry::Stop)
            break;
}

std::shared_ptr<const TStockReportBuf> CMarketImpl::FindReportBuf(const CStockBase& stock)
{
    std::shared_ptr<TStockReportBuf> buf = FindReportBufPtr(stock);
    if (!buf)
        return nullptr;
    return std::make_shared<TStockReportBuf>(*buf);
}

bool CMarketImpl::IsReportByMarketTime(const CStockBase& stock, uint32_t dwTime)
{
    std::shared_ptr<TStockReportBuf> buf = FindReportBufPtr(stock);
    return buf && buf->IsLastCarried(dwTime);
}

// ---------------------------------------------------------------------------
// Real-time blocks
// ---------------------------------------------------------------------------
void CNowRecordIndex::Build(bool bPackedKeys, const std::vector<CStockImpl*>& index)
{
    Clear();
    if (!bPackedKeys)
        return;
    m_vecKeys.reserve(index.size());
    m_vecStocks.reserve(index.size());
    for (CStockImpl* pStock : index) {
        m_vecKeys.push_back(static_cast<int64_t>(pStock->GetCodeKey()));
        m_vecStocks.push_back(pStock);
    }
}

CStockImpl* CNowRecordIndex::Find(int64_t key) const
{
    const auto it = std::lower_bound(m_vecKeys.begin(), m_vecKeys.end(), key);
    if (it == m_vecKeys.end() || *it != key)
        return nullptr;
    return m_vecStocks[static_cast<size_t>(it - m_vecKeys.begin())];
}

CStockImpl* CMarketImpl::FindNowStock(const char* pszCode)
{
    if (m_NowIndex.Empty() || pszCode == nullptr)
        return FindStockByCode(pszCode);
    int64_t key = 0;
    return PackCodeKey(pszCode, key) ? m_NowIndex.Find(key) : nullptr;
}

bool CMarketImpl::SaveStockNow(const CStockBase& stock, const uint8_t* pBlock, size_t nRemain)
{
    if (pBlock == nullptr || stock.GetMarketID() != m_cMarketID || m_pNowRecords == nullptr)
        return false;
    TStockNowBlock block;
    if (DecodeStockNowBlock(pBlock, nRemain, block) != EQuoteReplyRefusal::eAccepted)
        return false;
    return SaveStockNowOf(FindNowStock(stock.GetCode()), stock, block, ReportBufWriterEpoch());
}

bool CMarketImpl::SaveStockNowOf(CStockImpl* pStock, const CStockBase& stock, const TStockNowBlock& block,
                                 uint64_t nBufEpoch)
{
    if (pStock == nullptr || pStock->GetIndex() < 0 || pStock->GetIndex() >= m_nStockCount)
        return false;
    const int nIndex = pStock->GetIndex();
    TStockNowRecord& live = m_pNowRecords[nIndex];
    TStockDataRecord* pRecord = GetStockRecord(nIndex);

    // The block is accepted whole: the record is written in place.
    uint8_t cHalt = pRecord != nullptr ? pRecord->m_cHalt : 0;
    m_NowSeq.BeginWrite(nIndex);
    ApplyStockNowBlock(*pStock, live, block, pRecord != nullptr ? &cHalt : nullptr,
                       pRecord != nullptr ? pRecord->m_wType : 0, pStock->GetMarketID());
    if (pRecord != nullptr)
        SyncPrevClose(&live, pRecord);
    m_NowSeq.EndWrite(nIndex);
    if (pRecord != nullptr)
        pRecord->m_cHalt = cHalt;
    pStock->IncUpdateCount();
    // A value of its own (readers take it alone): a plain store, no fence
    // that would wait for the record's stores.
    m_nTime.store(static_cast<int>(live.m_dwTime), std::memory_order_relaxed);

    PushThroughCache(*this, *pStock, stock, MakeReportBufItem(live, live.m_dwTime), nBufEpoch);
    return true;
}

size_t CMarketImpl::SaveStockNowChain(const TStockNowChainEntry* pEntries, size_t nCount)
{
    if (pEntries == nullptr || nCount == 0 || m_pNowRecords == nullptr)
        return 0;
    // Every lookup first (independent of each other, so they overlap).
    thread_local std::vector<TStockNowItem> items;
    items.resize(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        const TStockNowChainEntry& e = pEntries[i];
        CStockImpl* pStock = nullptr;
        if (e.m_Stock.GetMarketID() == m_cMarketID && e.m_pBlock != nullptr)
            if ((pStock = FindNowStock(e.m_Stock.GetCode())) != nullptr)
                __builtin_prefetch(pStock);
        items[i] = {pStock, &e.m_Stock, e.m_pBlock, e.m_nSize};
    }
    return SaveStockNowItems(items.data(), nCount);
}

size_t CMarketImpl::SaveStockNowItems(const TStockNowItem* pItems, size_t nCount)
{
    if (pItems == nullptr || nCount == 0 || m_pNowRecords == nullptr)
        return 0;
    const uint64_t nBufEpoch = ReportBufWriterEpoch();  // once a reply
    // The blocks in order, in a pipeline: the stocks of the blocks far ahead
    // fetched; for the blocks near ahead the block decoded and what its stock
    // leads to fetched (the real-time record, the static record, the sequence
    // counter, the report buffer); for the next blocks the line the buffer's
    // append writes.
    constexpr size_t kFar = 16;
    constexpr size_t kNear = 8;
    constexpr size_t kNext = 2;
    constexpr size_t kRing = 16;  // decoded blocks, kNear ahead of the one applied
    static_assert(kNear < kRing && (kRing & (kRing - 1)) == 0);
    struct TDecoded {
        TStockNowBlock m_Block;
        bool m_bAccepted = false;
    };
    TDecoded ring[kRing];
    const size_t nRecordSize = static_cast<size_t>(GetRecordSize());
    auto inMarket = [&](const CStockImpl* p) { return p != nullptr && p->GetIndex() >= 0 && p->GetIndex() < m_nStockCount; };
    auto fetchStock = [&](size_t i) {
        if (pItems[i].m_pStock != nullptr)
            __builtin_prefetch(pItems[i].m_pStock);
    };
    auto decodeAndFetch = [&](size_t i) {
        const TStockNowItem& it = pItems[i];
        TDecoded& d = ring[i & (kRing - 1)];
        d.m_bAccepted = it.m_pStock != nullptr && it.m_pBlock != nullptr &&
                        DecodeStockNowBlock(it.m_pBlock, it.m_nSize, d.m_Block) == EQuoteReplyRefusal::eAccepted;
        const CStockImpl* p = it.m_pStock;
        if (!d.m_bAccepted || !inMarket(p))
            return;
        const uint8_t* rec = m_pNowRecords[p->GetIndex()].m_Bytes;
        for (int off = 0; off < TStockNowRecord::kSize; off += 64)
            __builtin_prefetch(rec + off, 1);
        __builtin_prefetch(rec + TStockNowRecord::kSize - 1, 1);
        m_NowSeq.Prefetch(p->GetIndex());
        if (m_pRecords != nullptr) {
            // The fields the block touches, the type word (11) to the halt
            // flag (32), may straddle two lines of a record of odd size.
            const uint8_t* record = m_pRecords + static_cast<size_t>(p->GetIndex()) * nRecordSize;
            __builtin_prefetch(record + offsetof(TStockDataRecord, m_wType), 1);
            __builtin_prefetch(record + offsetof(TStockDataRecord, m_cHalt), 1);
        }
        if (p->m_ReportBufCache.m_nEpoch == nBufEpoch && p->m_ReportBufCache.m_pBuf != nullptr)
            __builtin_prefetch(p->m_ReportBufCache.m_pBuf, 1);
    };
    auto fetchAppend = [&](size_t i) {
        const CStockImpl* p = pItems[i].m_pStock;
        if (p != nullptr && p->m_ReportBufCache.m_nEpoch == nBufEpoch && p->m_ReportBufCache.m_pBuf != nullptr)
            if (const void* at = p->m_ReportBufCache.m_pBuf->NextAppendAt())
                __builtin_prefetch(at, 1);
    };
    for (size_t i = 0; i < kFar && i < nCount; ++i)
        fetchStock(i);
    for (size_t i = 0; i < kNear && i < nCount; ++i)
        decodeAndFetch(i);
    for (size_t i = 0; i < kNext && i < nCount; ++i)
        fetchAppend(i);
    size_t nSaved = 0;
    for (size_t i = 0; i < nCount; ++i) {
        if (i + kFar < nCount)
            fetchStock(i + kFar);
        if (i + kNear < nCount)
            decodeAndFetch(i + kNear);
        if (i + kNext < nCount)
            fetchAppend(i + kNext);
        const TStockNowItem& it = pItems[i];
        const TDecoded& d = ring[i & (kRing - 1)];
        if (d.m_bAccepted && SaveStockNowOf(it.m_pStock, *it.m_pKey, d.m_Block, nBufEpoch))
            ++nSaved;
    }
    return nSaved;
}

bool CMarketImpl::ReadNowRecord(int nIndex, TStockNowRecord& out) const
{
    if (m_pNowRecords == nullptr || nIndex < 0 || nIndex >= m_nStockCount)
        return false;
    m_NowSeq.Read(nIndex, m_pNowRecords[nIndex], out);
    return true;
}

bool CMarketImpl::ReadNowPrices(int nIndex, float& fLast, float& fPrevClose) const
{
    if (m_pNowRecords == nullptr || nIndex < 0 || nIndex >= m_nStockCount)
        return false;
    // One window over the bytes from the previous close to the last price.
    constexpr size_t kFrom = offsetof(TStockNowRecord, m_fPrevClose);
    constexpr size_t kTo = offsetof(TStockNowRecord, m_fLast) + sizeof(float);
    static_assert(kFrom < kTo);
    uint8_t bytes[kTo - kFrom];
    m_NowSeq.ReadBytes(nIndex, m_pNowRecords[nIndex], kFrom, sizeof(bytes), bytes);
    std::memcpy(&fPrevClose, bytes, sizeof(float));
    std::memcpy(&fLast, bytes + (offsetof(TStockNowRecord, m_fLast) - kFrom), sizeof(float));
    return true;
}

namespace {

// The copy inside the sequence window: bytes the writer may be changing at
// the same moment, so the sanitizer does not instrument it (the counter
// decides whether the copy is kept); volatile, so that it is never turned into
// a call of memcpy.
__attribute__((no_sanitize("thread"))) void CopyBytesInWindow(uint8_t* out, const uint8_t* live, size_t n)
{
    const volatile uint8_t* src = live;
    for (size_t i = 0; i < n; ++i)
        out[i] = src[i];
}

}  // namespace

void CNowRecordSeq::Read(int i, const TStockNowRecord& live, TStockNowRecord& out) const
{
    ReadBytes(i, live, 0, TStockNowRecord::kSize, out.m_Bytes);
}

void CNowRecordSeq::ReadBytes(int i, const TStockNowRecord& live, size_t offset, size_t n, uint8_t* out) const
{
    if (!Has(i)) {
        std::memcpy(out, live.m_Bytes + offset, n);
        return;
    }
    std::atomic<uint32_t>& seq = m_pSeq[static_cast<size_t>(i)];
    for (;;) {
        const uint32_t s1 = seq.load(std::memory_order_acquire);
        if ((s1 & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        CopyBytesInWindow(out, live.m_Bytes + offset, n);
#if defined(__SANITIZE_THREAD__)
        const uint32_t s2 = seq.fetch_add(0, std::memory_order_acq_rel);
#else
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t s2 = seq.load(std::memory_order_relaxed);
#endif
        if (s1 == s2)
            return;
    }
}

uint8_t CStockImpl::HaltFlagOfStatus(char cStatus, uint16_t wType, char cMarketID)
{
    if (cStatus == 'M' || cStatus == 'P')
        return 1;
    if (cStatus == 'V')
        return (MainType(wType) == kMainBond && cMarketID == 7) ? 0 : 1;
    return 0;
}

bool CStockImpl::UpdateStockNow(TStockNowRecord& rec, const uint8_t* pBlock, size_t nLen, uint8_t* pHalt) const
{
    TStockNowBlock block;
    if (pBlock == nullptr || DecodeStockNowBlock(pBlock, nLen, block) != EQuoteReplyRefusal::eAccepted)
        return false;
    ApplyStockNow(rec, block, pHalt);
    return true;
}

namespace {

// ApplyStockNow with the stock's type word and market id at hand.
void ApplyStockNowBlock(const CStockImpl& stock, TStockNowRecord& rec, const TStockNowBlock& block, uint8_t* pHalt,
                        uint16_t wType, char cMarketID)
{
    rec.m_wSerial = block.m_wSerial;
    rec.m_dwTime = block.m_dwTime;

    // Order book: levels beyond 5 are passed over.
    if (block.m_nLevels > 0) {
        const size_t nLevels = static_cast<size_t>(block.m_nLevels);
        const size_t n = std::min<size_t>(nLevels, 5);
        // bid prices, bid volumes, ask prices, ask volumes
        const uint8_t* p = block.m_pBook;
        for (size_t nOffset : {offsetof(TStockNowRecord, m_Book.m_fBidPrice), offsetof(TStockNowRecord, m_Book.m_fBidVol),
                               offsetof(TStockNowRecord, m_Book.m_fAskPrice), offsetof(TStockNowRecord, m_Book.m_fAskVol)}) {
            if (n == 5)
                std::memcpy(rec.m_Bytes + nOffset, p, 5 * 4);  // the usual case, of fixed size
            else
                std::memcpy(rec.m_Bytes + nOffset, p, n * 4);
            p += nLevels * 4;
        }
        if (MainType(wType) != kMainFutures) {
            // The record's five volumes of each side; a block of five levels
            // or more gives them all, read from the block (not back from the
            // stores just made).
            const bool bAllFromBlock = n == 5;
            const uint8_t* pBidVol =
                bAllFromBlock ? block.m_pBook + nLevels * 4 : rec.m_Bytes + offsetof(TStockNowRecord, m_Book.m_fBidVol);
            const uint8_t* pAskVol =
                bAllFromBlock ? block.m_pBook + nLevels * 12 : rec.m_Bytes + offsetof(TStockNowRecord, m_Book.m_fAskVol);
            float fBid = 0.0f, fAsk = 0.0f;
            for (size_t i = 0; i < 5; ++i) {
                float b, a;
                std::memcpy(&b, pBidVol + 4 * i, sizeof(b));
                std::memcpy(&a, pAskVol + 4 * i, sizeof(a));
                fBid += b;
                fAsk += a;
            }
            const float d = fBid - fAsk;
            const float s = fBid + fAsk;
            rec.m_Book.m_fWeicha = d;
            rec.m_Book.m_fWeibi = (std::fabs(d) > kEpsilon && std::fabs(s) > kEpsilon) ? d / s : 0.0f;
        }
    }

    // Now part (at least 44 bytes, checked by the decoder): high, low, last,
    // volume and amount (record 16..35), inner volume, last-trade volume and
    // the three quote values (196..215), the count, then the quote byte.
    if (block.m_pNow != nullptr) {
        ByteReader r(block.m_pNow, static_cast<size_t>(block.m_nNowLen));
        r.bytes(rec.m_Bytes + offsetof(TStockNowRecord, m_fHigh), 5 * sizeof(float));
        r.bytes(rec.m_Bytes + offsetof(TStockNowRecord, m_fInnerVol), 5 * sizeof(float));
        rec.m_dwCount = r.u32();
        if (block.m_nNowLen > kStockNowPartSize)
            rec.m_cQuoteByte = r.u8();
        rec.m_fJunjia = std::fabs(rec.m_fVolume) > kEpsilon ? rec.m_fAmount / rec.m_fVolume : 0.0f;
    }

    // Price part (at least 16 bytes, checked by the decoder): limit up, limit
    // down, previous close and open (record 0..15), then the status.
    if (block.m_pPrice != nullptr) {
        const int n = block.m_nPriceLen;
        ByteReader r(block.m_pPrice, static_cast<size_t>(n));
        r.bytes(rec.m_Bytes + offsetof(TStockNowRecord, m_fLimitUp), 4 * sizeof(float));
        if (n > 16) {
            rec.m_cStatus = static_cast<char>(r.u8());
            if (pHalt != nullptr)
                *pHalt = CStockImpl::HaltFlagOfStatus(rec.m_cStatus, wType, cMarketID);
        }
        if (n > 20)
            rec.m_Stock.m_fValue[6] = r.f32();  // 153
        if (n > 32) {
            r.seek(29);
            rec.m_fPriceValue[0] = r.f32();
        }
        if (n > 36)
            rec.m_fPriceValue[1] = r.f32();
    }

    // Extension part (of a known type and long enough, checked by the decoder).
    if (block.m_pExt != nullptr)
        stock.UpdateStockNowExt(rec, block.m_pExt, static_cast<size_t>(block.m_nExtLen));
}

}  // namespace

void CStockImpl::ApplyStockNow(TStockNowRecord& rec, const TStockNowBlock& block, uint8_t* pHalt) const
{
    ApplyStockNowBlock(*this, rec, block, pHalt, GetStockType(), GetMarketID());
}

bool CStockImpl::UpdateStockNowExt(TStockNowRecord& rec, const uint8_t* pExt, size_t nLen) const
{
    if (pExt == nullptr || nLen < 1)
        return false;
    const uint8_t cType = pExt[0];
    const std::vector<TExtType>& types = ExtTypes();
    if (cType >= types.size())
        return false;
    const TExtType& t = types[cType];
    if (nLen < StockNowExtMinLength(cType))
        return false;
    for (const TExtRun& f : t.runs) {
        if (f.nPos >= nLen)
            continue;
        // The run's fields whole in the part.
        const size_t nWhole = std::min<size_t>(f.nCount, (nLen - f.nPos) / f.nSize);
        const uint8_t* p = pExt + f.nPos;
        switch (f.conv) {
        case EExtConv::Raw: CopyRun(rec.m_Bytes + f.nOff, p, nWhole * f.nSize); break;
        case EExtConv::Mul10000:
            for (size_t k = 0; k < nWhole; ++k) {
                float v;
                std::memcpy(&v, p + f.nSize * k, sizeof(v));
                rec.Set<float>(f.nOff + static_cast<int>(f.nSize * k), v * 10000.0f);
            }
            break;
        case EExtConv::Code:
            if (nWhole != 0) {
                char code[10] = {};
                std::memcpy(code, p, strnlen(reinterpret_cast<const char*>(p), 9));
                std::memcpy(rec.m_Bytes + f.nOff, code, sizeof(code));
            }
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Report fields
// ---------------------------------------------------------------------------
bool CMarketImpl::UpdateStockReportField(uint8_t cFieldID, float fValue, int32_t nValue, const CStockBase& stock)
{
    if (stock.GetMarketID() != m_cMarketID || m_pNowRecords == nullptr)
        return false;
    CStockImpl* pStock = FindNowStock(stock.GetCode());
    if (pStock == nullptr || pStock->GetIndex() < 0 || pStock->GetIndex() >= m_nStockCount)
        return false;
    TStockNowRecord& rec = m_pNowRecords[pStock->GetIndex()];
    TStockDataRecord* pRecord = GetStockRecord(pStock->GetIndex());
    const uint16_t wMain = MainType(pRecord != nullptr ? pRecord->m_wType : 0);

    const int nIndex = pStock->GetIndex();
    auto apply = [&](const TFieldMap* f) {
        m_NowSeq.BeginWrite(nIndex);
        WriteField(rec, *f, fValue, nValue, pRecord, m_cMarketID);
        m_NowSeq.EndWrite(nIndex);
        return true;
    };
    if (const TFieldMap* f = FindField(kCommonFields, cFieldID))
        return apply(f);
    if (wMain == kMainIndex) {
        if (const TFieldMap* f = FindField(kIndexFields, cFieldID))
            apply(f);
        return true;
    }
    if (const TFieldMap* f = FindField(kBookFields, cFieldID))
        return apply(f);
    if (m_cMarketID == 72)
        if (const TFieldMap* f = FindField(kHKFields, cFieldID))
            return apply(f);
    switch (wMain) {
    case kMainStock:
        if (!IsCapitalFlowField(cFieldID))
            return false;
        if (const TFieldMap* f = FindField(kStockFields, cFieldID))
            apply(f);
        pStock->UpdateCapitalFlowField(cFieldID, fValue);
        return true;
    case kMainLof:
        if (const TFieldMap* f = FindField(kLofFields, cFieldID))
            return apply(f);
        return false;
    case kMainBond:
        if (const TFieldMap* f = FindField(kBondFields, cFieldID))
            return apply(f);
        return false;
    case kMainFutures:
        if (const TFieldMap* f = FindField(kFuturesFields, cFieldID))
            return apply(f);
        return false;
    case kMainOption:
        if (const TFieldMap* f = FindField(kOptionFields, cFieldID))
            return apply(f);
        return false;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Reading the record out
// ---------------------------------------------------------------------------
bool CStockImpl::GetStockNow(CStockNowEx& out) const
{
    TStockNowRecord rec;  // one consistent copy: the converter reads a still record
    if (m_pMarket == nullptr || GetNowRecord() == nullptr || !m_pMarket->ReadNowRecord(m_nIndex, rec))
        return false;
    NowRecordToStockNow(rec, out, this);
    return true;
}

bool CStockImpl::GetNowPrices(float& fLast, float& fPrevClose) const
{
    return m_pMarket != nullptr && GetNowRecord() != nullptr && m_pMarket->ReadNowPrices(m_nIndex, fLast, fPrevClose);
}

void CStockImpl::NowRecordToStockNow(const TStockNowRecord& rec, CStockNowEx& out, const CStockImpl* pStock)
{
    out.Reset();
    const uint16_t wMain = MainType(pStock != nullptr ? pStock->GetStockType() : 0);
    const char cMarket = pStock != nullptr ? pStock->GetMarketID() : CStockBase::kNoMarket;

    out.m_fLimitUp = rec.m_fLimitUp > kEpsilon ? rec.m_fLimitUp : 0.0f;
    out.m_fLimitDown = rec.m_fLimitDown > kEpsilon ? rec.m_fLimitDown : 0.0f;
    out.m_fPreClose = rec.m_fPrevClose;
    out.m_fOpen = rec.m_fOpen;
    out.m_fHigh = rec.m_fHigh;
    out.m_fLow = rec.m_fLow;
    out.m_fNewPrice = rec.m_fLast;
    out.m_fVolume = rec.m_fVolume;
    out.m_fAmount = rec.m_fAmount;
    out.m_dwRecordValue = rec.m_dwCount;
    out.m_cStatus = rec.m_cStatus;
    out.m_fInnerVol = rec.m_fInnerVol;
    const float fOuter = rec.m_fVolume - rec.m_fInnerVol;
    out.m_fOuterVol = fOuter < 0.0f ? 0.0f : fOuter;

    // The record's areas are packed; copy them out byte-wise.
    auto copyFrom = [&rec](void* dst, size_t nOffset, size_t nSize) { std::memcpy(dst, rec.m_Bytes + nOffset, nSize); };

    if (wMain == kMainIndex) {
        copyFrom(out.m_dwIndexCount, offsetof(TStockNowRecord, m_Index.m_dwCount), sizeof(out.m_dwIndexCount));
        copyFrom(out.m_fIndexValue, offsetof(TStockNowRecord, m_Index.m_fValue), sizeof(out.m_fIndexValue));
        copyFrom(&out.m_IndexKey, offsetof(TStockNowRecord, m_IndexKey), sizeof(out.m_IndexKey));
        copyFrom(out.m_fIndex2, offsetof(TStockNowRecord, m_Index.m_fValue2), sizeof(out.m_fIndex2));
        copyFrom(out.m_dwIndex3, offsetof(TStockNowRecord, m_Index.m_dwValue3), sizeof(out.m_dwIndex3));
        copyFrom(&out.m_fIndex4, offsetof(TStockNowRecord, m_Index.m_fValue4), sizeof(out.m_fIndex4));
        copyFrom(&out.m_dwIndex5, offsetof(TStockNowRecord, m_Index.m_dwValue5), sizeof(out.m_dwIndex5));
        copyFrom(out.m_fIndex6, offsetof(TStockNowRecord, m_Index.m_fValue6), sizeof(out.m_fIndex6));
    } else {
        copyFrom(out.m_fBidPrice, offsetof(TStockNowRecord, m_Book.m_fBidPrice), 5 * sizeof(float));
        copyFrom(out.m_fBidVol, offsetof(TStockNowRecord, m_Book.m_fBidVol), 5 * sizeof(float));
        copyFrom(out.m_fAskPrice, offsetof(TStockNowRecord, m_Book.m_fAskPrice), 5 * sizeof(float));
        copyFrom(out.m_fAskVol, offsetof(TStockNowRecord, m_Book.m_fAskVol), 5 * sizeof(float));
        out.m_fWeibi = rec.m_Book.m_fWeibi;
        out.m_fWeicha = rec.m_Book.m_fWeicha;
    }
    if (IsHKMarket(cMarket)) {
        copyFrom(out.m_fHK1, offsetof(TStockNowRecord, m_HK.m_f1), sizeof(out.m_fHK1));
        out.m_cHK2 = rec.m_HK.m_c2;
        copyFrom(out.m_fHK3, offsetof(TStockNowRecord, m_HK.m_f3), sizeof(out.m_fHK3));
        out.m_cHK4 = rec.m_HK.m_c4;
        copyFrom(out.m_fHK5, offsetof(TStockNowRecord, m_HK.m_f5), sizeof(out.m_fHK5));
        out.m_cHK6 = rec.m_HK.m_c6;
        copyFrom(out.m_fHK7, offsetof(TStockNowRecord, m_HK.m_f7), sizeof(out.m_fHK7));
    }
    if (wMain == kMainBond) {
        out.m_fInterest = rec.m_Bond.m_fValue[0];
        copyFrom(out.m_fBond, offsetof(TStockNowRecord, m_Bond.m_fValue), sizeof(out.m_fBond));
    }
    if (wMain == kMainFund)
        copyFrom(out.m_fFund, offsetof(TStockNowRecord, m_Fund.m_fValue), sizeof(out.m_fFund));
    if (cMarket == 70) {
        out.m_dwLof1 = rec.m_Lof.m_dwValue1;
        copyFrom(out.m_fLof2, offsetof(TStockNowRecord, m_Lof.m_fValue2), sizeof(out.m_fLof2));
        out.m_cLof3 = rec.m_Lof.m_cValue3;
        copyFrom(out.m_fLof4, offsetof(TStockNowRecord, m_Lof.m_fValue4), sizeof(out.m_fLof4));
    }
    if (wMain == kMainOption)
        copyFrom(out.m_fOption, offsetof(TStockNowRecord, m_Option.m_fValue), sizeof(out.m_fOption));
    if (wMain == kMainFutures)
        copyFrom(out.m_fFutures, offsetof(TStockNowRecord, m_Futures.m_fValue), sizeof(out.m_fFutures));
    if (cMarket == 6 || cMarket == 7) {
        copyFrom(out.m_cTransfer, offsetof(TStockNowRecord, m_Transfer.m_cValue), sizeof(out.m_cTransfer));
        out.m_wTransfer = rec.m_Transfer.m_wValue;
    }
    if (wMain == kMainStock && (cMarket == 0 || cMarket == 1)) {
        copyFrom(out.m_fStock, offsetof(TStockNowRecord, m_Stock.m_fValue), sizeof(out.m_fStock));
        copyFrom(&out.m_fStock7, offsetof(TStockNowRecord, m_Stock.m_fValue[6]), 4);
        copyFrom(&out.m_dwStock8, offsetof(TStockNowRecord, m_Stock.m_fValue[7]), 4);
        copyFrom(&out.m_fStock9, offsetof(TStockNowRecord, m_Stock.m_fValue[8]), 4);
    }
    out.m_fTail[0] = rec.m_fLastVol;
    copyFrom(&out.m_fTail[1], offsetof(TStockNowRecord, m_fQuote), 3 * sizeof(float));
    copyFrom(&out.m_fTail[4], offsetof(TStockNowRecord, m_fPriceValue), 2 * sizeof(float));
    out.m_fTail[6] = rec.m_fJunjia;
    out.m_dwTime = rec.m_dwTime;
    out.m_cLastByte = rec.m_cQuoteByte;
}
