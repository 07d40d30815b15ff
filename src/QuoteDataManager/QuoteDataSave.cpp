// Quote reply storage: CQuoteDataManager::SaveQuoteData and
// CMarketManager::DispatchSavePacket with their handlers.
//
// Every packet is {u8 type; i16 slot index; body}. Each handler is given the
// packet length and checks the counts and sizes of the body against it (in
// 64-bit arithmetic) before it reads or allocates anything; a body that does
// not fit stores nothing at all, so the chained forms (real-time blocks,
// capital flow, class blocks) are walked once to check the whole chain before
// the first entry is applied.
//
// The request bytes are those the library's own request class built for the
// slot; their size is not handed over. A request is therefore read only inside
// the size its own head gives (for example 5 + 14 n for a real-time request of
// n securities), and the fixed-size requests only at the fixed offsets of
// their layout.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ClassManager.h"
#include "CwsjManager.h"
#include "DataPaths.h"
#include "FileSaveJob.h"
#include "ForexManager.h"
#include "InfoMineManager.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "QuoteDataType.h"
#include "RecentClosePriceManager.h"
#include "StockImpl.h"
#include "vekutil/ByteReader.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {

const char kLogFile[] = "QuoteDataManager\\QuoteDataManager";

// Packet types.
enum : uint8_t {
    kFileAsk = 18,
    kMarketStatusAsk = 33,
    kMarketTimeAsk = 34,
    kMarketXMLInitAsk = 37,
    kMarketBriefXMLInitAsk = 39,
    kReportMultiFieldSubAsk = 46,
    kClassReportFieldAsk = 50,
    kStockReportFieldAsk = 51,
    kStaticReportPlusAsk = 60,
    kReportPlusAsk = 62,
    kMinuteAsk = 66,
    kMinuteAdvanceDeclineAsk = 67,
    kMinuteAsk2 = 68,
    kMinuteBuyTotalAsk = 73,
    kMinuteAllBuySellCountAsk = 74,
    kHisMinuteAsk = 75,
    kTraceAsk2 = 76,
    kMatchTraceAsk = 77,
    kTraceAsk3 = 78,
    kTraceAsk4 = 79,
    kKLineAsk = 81,
    kPeriodKLineAsk = 82,
    kBackwardKLineAsk = 92,
    kPower3Ask = 94,
    kCloseMatchTraceAsk = 95,
    kMarketLimitMinuteAsk = 98,
    kMarketLimitReportPushAsk = 99,
    kCapitalFlowPlusAsk = 100,
    kInfoVendorAsk = 113,
    kInfoTitleAsk = 114,
    kInfoContentAsk = 115,
    kType163 = 163,
    kRecentNaturalClosePriceAsk = 165,
};

constexpr size_t kHeadSize = 3;           // type and slot index
constexpr size_t kKeySize = sizeof(SStockKey);
constexpr size_t kNowBlockHeadSize = 23;  // fixed head of a real-time block
constexpr size_t kFileNameField = 32;     // file name field of a file request
constexpr size_t kFileRequestSize = 45;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// The key at the reader's offset as a CStockBase; false when it does not fit.
bool ReadKey(ByteReader& r, size_t offset, CStockBase& out)
{
    SStockKey key{};
    if (!r.seek(offset) || !r.read(key))
        return false;
    SStockKeyToCStock(key, out);
    return true;
}

// A request whose u16 count at countOffset gives the number of its items of
// itemSize bytes from itemsOffset: a reader over exactly the size its own head
// gives, and the count.
ByteReader CountedRequest(const uint8_t* req, size_t countOffset, size_t itemsOffset, size_t itemSize,
                          uint16_t& count)
{
    std::memcpy(&count, req + countOffset, sizeof(count));
    return ByteReader(req, itemsOffset + itemSize * count);
}

// One checked entry of a chained reply: where it starts, its length and the
// position of its security in the request.
struct TChainEntry {
    size_t offset;
    size_t size;
    uint16_t position;
};

// The market of an id with one reference, released at scope end.
class CMarketRef {
public:
    CMarketRef(CMarketManager& manager, char cMarketID) : m_pMarket(manager.GetMarket(cMarketID)) {}
    ~CMarketRef()
    {
        if (m_pMarket != nullptr)
            m_pMarket->Release();
    }
    CMarketRef(const CMarketRef&) = delete;
    CMarketRef& operator=(const CMarketRef&) = delete;
    CMarketImpl* get() const { return m_pMarket; }
    CMarketImpl* operator->() const { return m_pMarket; }
    explicit operator bool() const { return m_pMarket != nullptr; }

private:
    CMarketImpl* m_pMarket;
};

// The market of consecutive items: the reference is kept while the items
// share a market and released when the market changes and at the end.
class CMarketCursor {
public:
    explicit CMarketCursor(CMarketManager& manager) : m_Manager(manager) {}
    ~CMarketCursor() { Reset(); }
    CMarketCursor(const CMarketCursor&) = delete;
    CMarketCursor& operator=(const CMarketCursor&) = delete;

    CMarketImpl* Get(char cMarketID)
    {
        if (!m_bHeld || cMarketID != m_cMarketID) {
            Reset();
            m_pMarket = m_Manager.GetMarket(cMarketID);
            m_cMarketID = cMarketID;
            m_bHeld = true;
        }
        return m_pMarket;
    }

private:
    void Reset()
    {
        if (m_pMarket != nullptr)
            m_pMarket->Release();
        m_pMarket = nullptr;
        m_bHeld = false;
    }
    CMarketManager& m_Manager;
    CMarketImpl* m_pMarket = nullptr;
    char m_cMarketID = CStockBase::kNoMarket;
    bool m_bHeld = false;
};

// One report field of a security.
struct TFieldItem {
    CStockBase stock;
    uint8_t cFieldID = 0;
    uint32_t dwValue = 0;
};

// Applies report fields in order (the market kept while consecutive items share it).
void ApplyReportFields(CMarketManager& manager, const std::vector<TFieldItem>& items)
{
    CMarketCursor cursor(manager);
    for (const TFieldItem& item : items) {
        CMarketImpl* market = cursor.Get(item.stock.GetMarketID());
        if (market == nullptr)
            continue;
        float fValue = 0.0f;
        int32_t nValue = 0;
        std::memcpy(&fValue, &item.dwValue, sizeof(fValue));
        std::memcpy(&nValue, &item.dwValue, sizeof(nValue));
        market->UpdateStockReportField(item.cFieldID, fValue, nValue, item.stock);
    }
}

// ---------------------------------------------------------------------------
// LOCAL ADAPTERS for receivers that their owners have not added yet. Each is
// called exactly where the receiver will be; replace the body with the call
// once the receiver exists.
// ---------------------------------------------------------------------------

// ADAPTER for the history savers of CStockImpl (SaveMinute,
// SaveMinuteAdvanceDecline, SaveMinuteBuyTotal, SaveMinuteAllBuySellCount,
// SaveMatchTrace, SaveTrace4, SaveKLine, SavePeriodKLine, SaveBackwardKLine,
// SavePower, SaveCloseMatchTrace): the stock has been found; the saver gets
// the request and the packet (and checks the body against the length). Until
// the savers exist the reply is accepted and ignored: nothing is read from the
// body and nothing is stored.
bool SaveStockHistoryReply(CStockImpl* /*pStock*/, uint8_t /*cType*/, const uint8_t* /*pRequest*/,
                           const uint8_t* /*pPacket*/, int /*nLength*/)
{
    return true;
}

// ---------------------------------------------------------------------------
// Market status (33) and market time (34)
// ---------------------------------------------------------------------------

struct TStatusEntry {
    int8_t cMarketID = 0;
    uint8_t cInit = 0;
    int32_t nDate = 0;
    uint32_t dwCheckSum = 0;
};

bool Differs(const TStatusEntry& e, const CMarketImpl& m)
{
    return e.dwCheckSum != m.m_dwCheckSum || e.nDate != m.m_nDate;
}

bool SaveMarketStatus(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    const uint8_t n = r.u8();
    if (!r.ok() || !r.fits(n, 10))
        return false;
    std::vector<TStatusEntry> entries(n);
    for (TStatusEntry& e : entries) {
        e.cMarketID = r.i8();
        e.cInit = r.u8();
        e.nDate = r.i32();
        e.dwCheckSum = r.u32();
    }
    if (!r.ok())
        return false;

    for (const TStatusEntry& e : entries) {
        if (e.cInit != 1)
            continue;
        CMarketRef market(manager, static_cast<char>(e.cMarketID));
        if (market && Differs(e, *market.get()) && market->m_nSource != 2)
            market->SetInit(false);
    }

    if (req != nullptr) {
        // CMarketStatusAsk: u8 count at 3, that many ids from 4 (4 + count bytes).
        const uint8_t count = req[3];
        ByteReader q(req, 4 + static_cast<size_t>(count));
        q.seek(4);
        for (uint8_t i = 0; i < count; ++i) {
            const char id = static_cast<char>(q.u8());
            CMarketRef market(manager, id);
            if (!market)
                continue;
            const TStatusEntry* first = nullptr;
            for (const TStatusEntry& e : entries)
                if (static_cast<char>(e.cMarketID) == id) {
                    first = &e;
                    break;
                }
            if (first != nullptr && first->cInit == 1 && Differs(*first, *market.get()))
                continue;
            if (market->m_nSource != 2)
                market->SetInit(true);
        }
    }
    return true;
}

bool SaveMarketTime(CMarketManager& manager, const uint8_t* pkt, size_t len)
{
    struct TTimeEntry {
        int8_t cMarketID;
        int32_t nDate;
        int32_t nTime;
    };
    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    const uint8_t n = r.u8();
    if (!r.ok() || !r.fits(n, 9))
        return false;
    std::vector<TTimeEntry> entries(n);
    for (TTimeEntry& e : entries) {
        e.cMarketID = r.i8();
        e.nDate = r.i32();
        e.nTime = r.i32();
    }
    if (!r.ok())
        return false;
    for (const TTimeEntry& e : entries) {
        CMarketRef market(manager, static_cast<char>(e.cMarketID));
        if (!market)
            continue;
        market->SetMarketTime(e.nDate, e.nTime);
        market->UpdateMarketTime(static_cast<uint32_t>(e.nTime));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Report fields (46, 50, 51)
// ---------------------------------------------------------------------------

// Stock form (51). Request: u8 field at 3, u16 n at 4, n keys from 6 (6 + 11 n).
bool SaveStockReportField(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    const uint8_t cField = req[3];
    uint16_t n = 0;
    ByteReader q = CountedRequest(req, 4, 6, kKeySize, n);

    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    if (r.u16() != n || !r.ok() || !r.fits(n, 5))
        return false;
    std::vector<TFieldItem> items;
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t present = r.u8();
        const uint32_t value = r.u32();
        if (present == 0)
            continue;
        TFieldItem item;
        if (!ReadKey(q, 6 + kKeySize * i, item.stock))
            return false;
        item.cFieldID = cField;
        item.dwValue = value;
        items.push_back(item);
    }
    if (!r.ok())
        return false;
    ApplyReportFields(manager, items);
    return true;
}

// Class form (50). Request: u8 field at 3, u16 n at 4, n selectors of 3 bytes
// {u8 market; u16 type} from 6 (6 + 3 n). Body: u16 n at 3, then per class a
// block {3 bytes; u16 m; m items of 5 bytes}.
bool SaveClassReportField(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    const uint8_t cField = req[3];
    uint16_t n = 0;
    ByteReader q = CountedRequest(req, 4, 6, 3, n);

    struct TBlock {
        TMarketType type;
        size_t offset;  // of the first item
        uint16_t m;
    };
    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    if (r.u16() != n || !r.ok())
        return false;
    std::vector<TBlock> blocks;
    blocks.reserve(n);
    q.seek(6);
    for (uint16_t i = 0; i < n; ++i) {
        const char market = static_cast<char>(q.u8());
        const uint16_t type = q.u16();
        r.skip(3);
        const uint16_t m = r.u16();
        if (!r.ok() || !q.ok() || !r.fits(m, 5))
            return false;
        blocks.push_back({TMarketType(market, type, 0), r.position(), m});
        r.skip(5 * static_cast<size_t>(m));
    }

    CClassManager* classes = CQuoteDataManager::GetClassManager();
    for (const TBlock& block : blocks) {
        std::vector<CStockBase> set;
        if (classes != nullptr)
            if (const TClassRecord* record = classes->FindMarketTypeClass(block.type, false))
                set = record->m_vecStock;
        if (set.size() != block.m) {
            break;  // the class changed since the request: the rest is dropped
        }
        std::vector<TFieldItem> items;
        ByteReader b(pkt + block.offset, 5 * static_cast<size_t>(block.m));
        for (uint16_t i = 0; i < block.m; ++i) {
            const uint8_t present = b.u8();
            const uint32_t value = b.u32();
            if (present != 0)
                items.push_back({set[i], cField, value});
        }
        ApplyReportFields(manager, items);
    }
    return true;
}

// Multi-field form (46). Request: u16 F at 3, u32 count at 5, F field bytes,
// keys from 9 + F (9 + F + 11 count). Body: u32 n at 3 (non-zero), n items
// {u8 field; u32 position; u32 value}; the length is exactly 7 + 9 n.
bool SaveMultiReportField(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    uint16_t nFields = 0;
    uint32_t nCount = 0;
    std::memcpy(&nFields, req + 3, sizeof(nFields));
    std::memcpy(&nCount, req + 5, sizeof(nCount));
    const size_t keyBase = 9 + static_cast<size_t>(nFields);
    ByteReader q(req, keyBase + kKeySize * static_cast<uint64_t>(nCount));

    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    const uint32_t n = r.u32();
    if (!r.ok() || n == 0 || static_cast<uint64_t>(len) != 7 + 9 * static_cast<uint64_t>(n))
        return false;
    std::vector<TFieldItem> items;
    items.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        TFieldItem item;
        item.cFieldID = r.u8();
        const uint32_t position = r.u32();
        item.dwValue = r.u32();
        if (position >= nCount)
            continue;
        if (!ReadKey(q, keyBase + kKeySize * position, item.stock))
            return false;
        items.push_back(item);
    }
    if (!r.ok())
        return false;
    ApplyReportFields(manager, items);
    return true;
}

// ---------------------------------------------------------------------------
// Real-time blocks (60, 62)
// ---------------------------------------------------------------------------

// Request: u16 count at 3, 14-byte items from 5 with the key at item byte 3
// (5 + 14 count). Body: u16 n at 3, n blocks from 5; block k + 1 starts
// 23 + (i16 at block offset 14) bytes after block k; the u16 at block offset 6
// is the position of its security in the request.
bool SaveStockNowReply(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    uint16_t nCount = 0;
    ByteReader q = CountedRequest(req, 3, 5, 14, nCount);
    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    const uint16_t n = r.u16();
    if (!r.ok() || !r.fits(n, kNowBlockHeadSize))
        return false;
    std::vector<TChainEntry> blocks;
    blocks.reserve(n);
    for (uint16_t k = 0; k < n; ++k) {
        const size_t start = r.position();
        const uint8_t* head = r.view(kNowBlockHeadSize);
        if (head == nullptr)
            return false;
        uint16_t position = 0;
        int16_t varLen = 0;
        std::memcpy(&position, head + 6, sizeof(position));
        std::memcpy(&varLen, head + 14, sizeof(varLen));
        // A negative or too large length stops the walk: the packet is refused.
        if (varLen < 0 || !r.skip(static_cast<size_t>(varLen)))
            return false;
        blocks.push_back({start, kNowBlockHeadSize + static_cast<size_t>(varLen), position});
    }

    CMarketCursor cursor(manager);
    for (const TChainEntry& block : blocks) {
        if (block.position >= nCount)
            continue;
        CStockBase stock;
        if (!ReadKey(q, 5 + 14 * static_cast<size_t>(block.position) + 3, stock))
            continue;
        if (CMarketImpl* market = cursor.Get(stock.GetMarketID()))
            market->SaveStockNow(stock, pkt + block.offset, block.size);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Capital flow (100)
// ---------------------------------------------------------------------------

// Request: u16 count at 5, 13-byte items from 7 with the key at item byte 2
// (7 + 13 count). Body: u16 n at 3, u16 F at 5, u16 R at 7, entries from 9;
// an entry is {u16 position; 2 bytes; u16 c; F bytes; c records of R bytes}.
bool SaveCapitalFlowReply(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    uint16_t nCount = 0;
    ByteReader q = CountedRequest(req, 5, 7, 13, nCount);

    ByteReader r(pkt, len);
    r.seek(kHeadSize);
    const uint16_t n = r.u16();
    const uint16_t nHead = r.u16();
    const uint16_t nRecord = r.u16();
    if (!r.ok() || !r.fits(n, 6 + static_cast<size_t>(nHead)))
        return false;
    std::vector<TChainEntry> entries;
    entries.reserve(n);
    for (uint16_t k = 0; k < n; ++k) {
        const size_t start = r.position();
        const uint16_t position = r.u16();
        r.skip(2);
        const uint16_t c = r.u16();
        if (!r.ok() || !r.skip(nHead) || !r.fits(c, nRecord))
            return false;
        const size_t records = static_cast<size_t>(c) * nRecord;
        r.skip(records);
        entries.push_back({start, 6 + static_cast<size_t>(nHead) + records, position});
    }

    for (const TChainEntry& e : entries) {
        if (e.position >= nCount)
            continue;
        CStockBase stock;
        if (!ReadKey(q, 9 + 13 * static_cast<size_t>(e.position), stock))
            continue;
        CMarketRef market(manager, stock.GetMarketID());
        // CMarketImpl::SaveCapitalFlow: the key's market and a stock it holds.
        if (!market || stock.GetMarketID() != market->GetMarketID())
            continue;
        if (CStockImpl* pStock = market->FindStock(stock))
            pStock->SaveCapitalFlow(pkt + e.offset, static_cast<int>(e.size), nHead, nRecord);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Security replies (66 to 95) and the history minute (75)
// ---------------------------------------------------------------------------

// Offset of the stock key in the request of a security reply.
size_t StockKeyOffset(uint8_t cType)
{
    return (cType == kMatchTraceAsk || cType == kTraceAsk4 || cType == kCloseMatchTraceAsk) ? 5 : 3;
}

// The market saver of a security reply: finds the stock of the request's key
// and hands request and packet to its saver.
bool SaveStockReply(CMarketManager& manager, uint8_t cType, const uint8_t* pkt, int length, const uint8_t* req)
{
    if (req == nullptr)
        return false;
    const size_t offset = StockKeyOffset(cType);
    ByteReader q(req, offset + kKeySize);
    CStockBase stock;
    if (!ReadKey(q, offset, stock))
        return false;
    CMarketRef market(manager, stock.GetMarketID());
    if (!market)
        return false;
    CStockImpl* pStock = market->FindStock(stock);
    return pStock != nullptr && SaveStockHistoryReply(pStock, cType, req, pkt, length);
}

// Request (20 bytes): key at 3, u32 date at 14, u16 at 18. Body: the byte at 3
// must be non-zero; bytes 4 on are kept.
bool SaveHisMinute(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    if (req == nullptr || len < 4 || pkt[3] == 0)
        return false;
    ByteReader q(req, 20);
    THisMinuteKey key;
    if (!ReadKey(q, 3, key.stock))
        return false;
    const uint32_t date = q.u32();
    key.nSecond = q.u16();
    CMarketRef market(manager, key.stock.GetMarketID());
    if (!market)
        return false;
    key.nFirst = date != 0 ? static_cast<int>(date) : market->m_nDate;
    market->SaveHisMinuteData(key, pkt + 4, static_cast<int>(len - 4));
    return true;
}

// Market-init XML (37, 39). Request (4 bytes): market id at 3. Body: u32 XML
// size at 3, the text from 7.
bool SaveInitXml(const uint8_t* pkt, int length, const uint8_t* req, TPoolJobFunc job)
{
    if (pkt == nullptr || req == nullptr || length < 7)
        return false;
    const uint8_t cMarketID = req[3];
    if (cMarketID >= kMarketSlotCount)
        return false;
    ByteReader r(pkt, static_cast<size_t>(length));
    r.seek(3);
    const uint32_t size = r.u32();
    if (!r.ok() || size == 0 || static_cast<uint64_t>(size) > static_cast<uint64_t>(length) - 7)
        return false;
    TFileSaveJob* saveJob = NewFileSaveJob(cMarketID, CString(), pkt + 7, static_cast<int32_t>(size), FILETIME{});
    if (saveJob == nullptr)
        return false;
    RunOnPool(job, saveJob, &DeleteFileSaveJobCallback);
    return true;
}

// ---------------------------------------------------------------------------
// File reply (18)
// ---------------------------------------------------------------------------

// Request (45 bytes): u8 place at 3 (1 configuration directory, 2 market
// folder), u8 market id at 4, file name NUL-terminated in 32 bytes from 5.
// Body: i8 result at 3 (3: the file follows), FILETIME at 4, u32 size at 12,
// data from 16.
void SaveFileReply(const uint8_t* req, const uint8_t* pkt, int length)
{
    if (req == nullptr || pkt == nullptr || length < 4)
        return;
    ByteReader q(req, kFileRequestSize);
    q.seek(3);
    const uint8_t place = q.u8();
    const uint8_t cMarketID = q.u8();
    char name[kFileNameField + 1] = {};
    q.text(name, sizeof(name), kFileNameField);

    ByteReader r(pkt, static_cast<size_t>(length));
    r.seek(3);
    const int8_t result = r.i8();
    WriteCon(2, "[SaveFile]%s ,Market=%d, Size=%d ,return=%d \n", name, cMarketID, length, result);
    if (result != 3)
        return;
    FILETIME ft{};
    ft.dwLowDateTime = r.u32();
    ft.dwHighDateTime = r.u32();
    const uint32_t size = r.u32();
    if (!r.ok() || static_cast<uint64_t>(size) > static_cast<uint64_t>(length) - 16)
        return;
    const uint8_t* data = pkt + 16;
    const int nSize = static_cast<int>(size);

    CString root;
    if (place == 1)
        root = g_GetConfigDirName();
    else if (place == 2)
        root.Format("%s\\%s", g_GetSysDataName().GetString(), GetShortName(static_cast<char>(cMarketID)));
    else
        return;  // no place of ours: nothing is written
    CString path;
    if (!JoinCheckedRelative(root, name, path)) {
        QUOTE_LOG(3, kLogFile, "[SaveFile] refused file name(%s), Market=%d", name, cMarketID);
        return;
    }

    if (std::strcmp(name, DataPath::kFinanceFile) == 0) {
        CFileEx::WriteWholeFile(path, data, nSize, nullptr, ft);
        if (CCwsjManager* cwsj = CQuoteDataManager::GetCwsjManager())
            cwsj->LoadFinanceFile(static_cast<char>(cMarketID));
    } else if (std::strcmp(name, DataPath::kStatusFile) == 0) {
        CMarketImpl::SaveMarketStatusFile(static_cast<char>(cMarketID), path, data, nSize, ft);
    } else if (std::strcmp(name, DataPath::kMarketAllXmlFile) == 0) {
        if (nSize > 0)
            if (TFileSaveJob* job = NewFileSaveJob(127, path, data, nSize, ft))
                RunOnPool(&SaveMarketAllXmlJob, job, &DeleteFileSaveJobCallback);
    } else if (std::strcmp(name, DataPath::kForexFile) == 0) {
        if (nSize > 0)
            if (CForexManager* forex = CQuoteDataManager::GetForexManager())
                forex->OnForexFileSaved(path, data, nSize, ft);
    } else if (CClassManager* classes = CQuoteDataManager::GetClassManager()) {
        classes->OnClassFileSaved(name, path, data, nSize, ft);
    }
}

bool IsMarketPacket(uint8_t cType)
{
    switch (cType) {
    case kMarketStatusAsk: case kMarketTimeAsk: case kMarketXMLInitAsk: case kMarketBriefXMLInitAsk:
    case kReportMultiFieldSubAsk: case kClassReportFieldAsk: case kStockReportFieldAsk:
    case kStaticReportPlusAsk: case kReportPlusAsk: case kMinuteAsk: case kMinuteAdvanceDeclineAsk:
    case kMinuteAsk2: case kMinuteBuyTotalAsk: case kMinuteAllBuySellCountAsk: case kHisMinuteAsk:
    case kTraceAsk2: case kMatchTraceAsk: case kTraceAsk3: case kTraceAsk4: case kKLineAsk:
    case kPeriodKLineAsk: case kBackwardKLineAsk: case kPower3Ask: case kCloseMatchTraceAsk:
    case kMarketLimitMinuteAsk: case kMarketLimitReportPushAsk: case kCapitalFlowPlusAsk: case kType163:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The dispatchers
// ---------------------------------------------------------------------------

void CQuoteDataManager::SaveQuoteData(void* packet, int length, void* request)
{
    if (packet == nullptr || length < 3)
        return;
    const uint8_t* pkt = static_cast<const uint8_t*>(packet);
    const uint8_t cType = pkt[0];
    if (cType == kFileAsk) {
        SaveFileReply(static_cast<const uint8_t*>(request), pkt, length);
    } else if (IsMarketPacket(cType)) {
        if (CMarketManager* markets = GetMarketManager())
            markets->DispatchSavePacket(packet, length, request);
    } else if (cType == kInfoVendorAsk || cType == kInfoTitleAsk || cType == kInfoContentAsk) {
        if (CInfoMineManager* info = GetInfoMineManager())
            info->SaveReply(request, packet, length);
    } else if (cType == kRecentNaturalClosePriceAsk) {
        if (CRecentClosePriceManager* prices = GetRecentClosePriceManager())
            prices->SaveRecentNaturalClosePrice(packet, length, request);
    }
}

void CMarketManager::DispatchSavePacket(void* packet, int length, void* request)
{
    if (packet == nullptr || length < 3)
        return;
    const uint8_t* pkt = static_cast<const uint8_t*>(packet);
    const uint8_t* req = static_cast<const uint8_t*>(request);
    const size_t len = static_cast<size_t>(length);
    const uint8_t cType = pkt[0];
    switch (cType) {
    case kMarketStatusAsk:
        SaveMarketStatus(*this, pkt, len, req);
        break;
    case kMarketTimeAsk:
        SaveMarketTime(*this, pkt, len);
        break;
    case kMarketXMLInitAsk:
        SaveMarketInitXml(pkt, length, req);
        break;
    case kMarketBriefXMLInitAsk:
        SaveMarketBriefInitXml(pkt, length, req);
        break;
    case kReportMultiFieldSubAsk:
        SaveMultiReportField(*this, pkt, len, req);
        break;
    case kClassReportFieldAsk:
        SaveClassReportField(*this, pkt, len, req);
        break;
    case kStockReportFieldAsk:
        SaveStockReportField(*this, pkt, len, req);
        break;
    case kStaticReportPlusAsk:
    case kReportPlusAsk:
        SaveStockNowReply(*this, pkt, len, req);
        break;
    case kMinuteAsk:
    case kMinuteAdvanceDeclineAsk:
    case kMinuteAsk2:
    case kMinuteBuyTotalAsk:
    case kMinuteAllBuySellCountAsk:
    case kMatchTraceAsk:
    case kTraceAsk4:
    case kKLineAsk:
    case kPeriodKLineAsk:
    case kBackwardKLineAsk:
    case kPower3Ask:
    case kCloseMatchTraceAsk:
        SaveStockReply(*this, cType, pkt, length, req);
        break;
    case kHisMinuteAsk:
        SaveHisMinute(*this, pkt, len, req);
        break;
    case kMarketLimitMinuteAsk:
        if (req != nullptr) {
            CMarketRef market(*this, static_cast<char>(req[3]));
            if (market)
                market->SaveMarketLimit(pkt, length, req);
        }
        break;
    case kMarketLimitReportPushAsk:
        SaveMarketLimitNow(pkt, length, req);
        break;
    case kCapitalFlowPlusAsk:
        SaveCapitalFlowReply(*this, pkt, len, req);
        break;
    default:
        break;  // 76, 78, 163 and the rest are dropped
    }
}

bool CMarketManager::SaveMarketInitXml(const uint8_t* packet, int length, const uint8_t* request)
{
    return SaveInitXml(packet, length, request, &BuildMarketFromInitXmlJob);
}

bool CMarketManager::SaveMarketBriefInitXml(const uint8_t* packet, int length, const uint8_t* request)
{
    return SaveInitXml(packet, length, request, &BuildMarketFromBriefInitXmlJob);
}

bool CMarketManager::SaveMarketLimitNow(const uint8_t* packet, int length, const uint8_t* request)
{
    if (packet == nullptr || request == nullptr)
        return false;
    CMarketRef market(*this, static_cast<char>(request[3]));
    return market && market->SaveMarketLimitNow(packet, length, request);
}
