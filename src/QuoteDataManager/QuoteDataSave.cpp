// Quote reply storage: CQuoteDataManager::SaveQuoteData and
// CMarketManager::DispatchSavePacket with their handlers.
//
// Every packet is {u8 type; i16 slot index; body}. The bodies are decoded by
// the reply decoders (Channel/QuoteReply.h), which check every count and size
// against the length and refuse a body that does not fit before anything is
// stored; the handlers here only apply what a decoder accepted. A refusal is
// logged once, with the packet type, its length and the reason.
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
#include "QuotePacket.h"
#include "QuoteReply.h"
#include "QuoteDataManager.h"
#include "QuoteDataType.h"
#include "RecentClosePriceManager.h"
#include "StockImpl.h"
#include "StockNowLists.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {

const char kLogFile[] = "QuoteDataManager\\QuoteDataManager";

using R = EQuoteReplyRefusal;
constexpr R kOk = R::eAccepted;

// The market of an id with one reference, released at scope end.
class CMarketRef {
public:
    // GetMarket is expected to hand over a reference with a non-null result, and this object owns
    // it from here on. A null result is kept as it is, so an unknown market needs no special
    // treatment by the destructor.
    CMarketRef(CMarketManager& manager, char cMarketID) : m_pMarket(manager.GetMarket(cMarketID)) {}
    ~CMarketRef()
    {
        if (m_pMarket != nullptr)
            m_pMarket->Release();
    }
    // Copying is ruled out because two objects would then release the same reference.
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

    // Answers the market for the id without giving the caller a reference of its own. The pointer
    // is good until Get is called with another id or the cursor ends, so callers must neither
    // release it nor keep it.
    CMarketImpl* Get(char cMarketID)
    {
        // m_bHeld records that a lookup was made, not that it found something. A null result is
        // therefore remembered too, and ten items in a row of an unknown market cost one lookup.
        // It also makes the first call look up even when its id equals the initial kNoMarket.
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
        // The old reference goes back before the next market is fetched, so the cursor holds at
        // most one at a time. Clearing the pointer afterwards keeps the destructor's Reset from
        // releasing it again.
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

// Applies report fields in order (the market kept while consecutive items share it).
void ApplyReportFields(CMarketManager& manager, const std::vector<TReportFieldItem>& items)
{
    // The cursor must outlive the loop, since it owns the reference behind every market pointer
    // used inside it.
    CMarketCursor cursor(manager);
    for (const TReportFieldItem& item : items) {
        CMarketImpl* market = cursor.Get(item.m_Stock.GetMarketID());
        if (market == nullptr)
            continue;
        // The same 32 bits are read both as a float and as an integer, and both readings go on
        // together with the field id. For example 0x3F800000 arrives as 1.0f and as 1065353216.
        // memcpy copies the bits unchanged, where a cast would convert the number.
        float fValue = 0.0f;
        int32_t nValue = 0;
        std::memcpy(&fValue, &item.m_dwValue, sizeof(fValue));
        std::memcpy(&nValue, &item.m_dwValue, sizeof(nValue));
        market->UpdateStockReportField(item.m_cFieldID, fValue, nValue, item.m_Stock);
    }
}

// ---------------------------------------------------------------------------
// LOCAL ADAPTERS for receivers that their owners have not added yet. Each is
// called exactly where the receiver will be; replace the body with the call
// once the receiver exists.
// ---------------------------------------------------------------------------

// The history savers of CStockImpl (SaveMinute, SaveMinuteAdvanceDecline,
// SaveMinuteBuyTotal, SaveMinuteAllBuySellCount, SaveMatchTrace, SaveTrace4,
// SaveKLine, SavePeriodKLine, SaveBackwardKLine, SavePower,
// SaveCloseMatchTrace): the stock has been found; the saver gets the request
// and the packet and decodes the body against the length.
bool SaveStockHistoryReply(CStockImpl* pStock, uint8_t cType, const uint8_t* pRequest, const uint8_t* pPacket,
                           int nLength)
{
    // The length stays a signed int here, and the saver's answer is passed up as it is. The stock
    // pointer must not be null; SaveStockReply checks that before it calls.
    return pStock->SaveHistoryReply(cType, pRequest, pPacket, nLength);
}

// ---------------------------------------------------------------------------
// Market status and market time
// ---------------------------------------------------------------------------

bool Differs(const TMarketStatusItem& e, const CMarketImpl& m)
{
    // The checksum is compared as 32 unsigned bits, so an item value of -1 matches 0xFFFFFFFF. A
    // difference in either the checksum or the date is enough.
    return static_cast<uint32_t>(e.m_nCheckSum) != m.m_dwCheckSum || e.m_nDate != m.m_nDate;
}

// Works in two passes over a fully decoded reply. The first clears the init state of markets that
// the reply marks as initial with a new checksum or date; the second sets it for the requested
// markets that need no such renewal. Markets whose m_nSource is 2 are changed by neither pass.
R SaveMarketStatus(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    std::vector<TMarketStatusItem> entries;
    const R rc = DecodeMarketStatusReply(pkt, static_cast<unsigned>(len), entries);
    if (rc != kOk)
        return rc;

    for (const TMarketStatusItem& e : entries) {
        // Only entries with m_cInitial equal to 1 can clear the state; any other value leaves the
        // market to the second pass.
        if (e.m_cInitial != 1)
            continue;
        CMarketRef market(manager, static_cast<char>(e.m_cMarket));
        if (market && Differs(e, *market.get()) && market->m_nSource != 2)
            market->SetInit(false);
    }

    // This pass runs over the ids of the request, not over the reply, so a requested market
    // without an entry is also set to initialised.
    for (const char id : DecodeMarketStatusRequest(req)) {
        CMarketRef market(manager, id);
        if (!market)
            continue;
        const TMarketStatusItem* first = nullptr;
        // When a market occurs more than once in the reply, the first entry alone decides in this
        // pass, whereas the pass above looks at each of them.
        for (const TMarketStatusItem& e : entries)
            if (static_cast<char>(e.m_cMarket) == id) {
                first = &e;
                break;
            }
        // The condition mirrors the one of the first pass, so a market just cleared because of
        // this entry is not set again. Change the two together.
        if (first != nullptr && first->m_cInitial == 1 && Differs(*first, *market.get()))
            continue;
        if (market->m_nSource != 2)
            market->SetInit(true);
    }
    return kOk;
}

// Each entry names its own market, which is why the request is not needed here. An unknown market
// is skipped and the remaining entries still count.
R SaveMarketTime(CMarketManager& manager, const uint8_t* pkt, size_t len)
{
    std::vector<TMarketTimeItem> entries;
    const R rc = DecodeMarketTimeReply(pkt, static_cast<unsigned>(len), entries);
    if (rc != kOk)
        return rc;
    for (const TMarketTimeItem& e : entries) {
        CMarketRef market(manager, static_cast<char>(e.m_cMarket));
        if (!market)
            continue;
        market->SetMarketTime(e.m_nDate, e.m_nTime);
        market->UpdateMarketTime(static_cast<uint32_t>(e.m_nTime));
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// Report fields: stock form, class form, multi-field form
// ---------------------------------------------------------------------------

// The stock form and the multi-field form: their decoder gives the items.
using TFieldDecoder = R (*)(const uint8_t*, size_t, const uint8_t*, std::vector<TReportFieldItem>&);
// Both forms share this path because their decoders have the same signature. Items are applied
// only after the decoder has accepted the whole packet, so a refused reply changes no field.
R SaveReportFieldItems(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req,
                       TFieldDecoder decode)
{
    std::vector<TReportFieldItem> items;
    const R rc = decode(pkt, len, req, items);
    if (rc == kOk)
        ApplyReportFields(manager, items);
    return rc;
}

// The securities of each class are the class store's at the time of the
// reply; a class whose count differs from the reply's block stops the reply
// (the class changed since the request): the rest is dropped.
R SaveClassReportField(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    TClassReportFieldReply reply;
    const R rc = DecodeClassReportFieldReply(pkt, len, req, reply);
    if (rc != kOk)
        return rc;
    CClassManager* classes = CQuoteDataManager::GetClassManager();
    for (const TClassReportFieldBlock& block : reply.m_Blocks) {
        // Without a class store the set stays empty, and then only a block with a count of 0 gets
        // past the comparison below.
        std::vector<CStockBase> set;
        if (classes != nullptr)
            classes->GetMarketTypeClassStocks(block.m_Type, false, set);
        // The values carry no security of their own: value i belongs to set[i], so equal counts
        // are what makes the indexing valid. If the class now holds 50 securities and the block
        // has 49, the loop ends here. Blocks before it stay applied, and the reply still counts as
        // accepted.
        if (set.size() != block.m_nCount)
            break;
        std::vector<TReportFieldItem> items;
        for (uint16_t i = 0; i < block.m_nCount; ++i) {
            uint32_t value = 0;
            // A position for which Item answers false is left out, so that security keeps its
            // present value instead of getting 0.
            if (block.Item(i, value))
                items.push_back({set[i], reply.m_cFieldID, value});
        }
        ApplyReportFields(manager, items);
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// Real-time blocks and capital flow
// ---------------------------------------------------------------------------

R SaveStockNowReply(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    // The requests' lists resolved to stocks, kept by the thread that stores replies.
    thread_local CStockNowLists lists;
    // The cursor belongs to this one reply, so no market reference is held between replies, while
    // the lists stay with the thread for the next one. The lambda refers to the cursor on this
    // stack and is only valid during SaveReply.
    CMarketCursor cursor(manager);
    return lists.SaveReply(pkt, len, req, [&cursor](char cMarketID) { return cursor.Get(cMarketID); });
}

// Entries are applied one by one. An entry whose market or stock is unknown is skipped without
// affecting the others or the result.
R SaveCapitalFlowReply(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    TCapitalFlowReply reply;
    const R rc = DecodeCapitalFlowReply(pkt, len, req, reply);
    if (rc != kOk)
        return rc;
    for (const TCapitalFlowEntry& e : reply.m_Entries) {
        CMarketRef market(manager, e.m_Stock.GetMarketID());
        // CMarketImpl::SaveCapitalFlow: the key's market and a stock it holds.
        if (!market || e.m_Stock.GetMarketID() != market->GetMarketID())
            continue;
        // The head and record sizes apply to the whole reply and are passed with each entry, while
        // the entry's size is its own.
        if (CStockImpl* pStock = market->FindStock(e.m_Stock))
            pStock->SaveCapitalFlow(e.m_pEntry, static_cast<int>(e.m_nSize), reply.m_nHeadSize, reply.m_nRecordSize);
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// Security replies (66 to 95) and the history minute (75)
// ---------------------------------------------------------------------------

// The market saver of a security reply: finds the stock of the request's key
// and hands request and packet to its saver.
bool SaveStockReply(CMarketManager& manager, uint8_t cType, const uint8_t* pkt, int length, const uint8_t* req)
{
    // The stock is taken from the request, not from the packet. False covers an undecodable key,
    // an unknown market, an unknown stock and a saver that declines; the dispatcher does not use
    // this answer, so none of these cases writes a refusal line there.
    CStockBase stock;
    if (DecodeStockReplyKey(cType, req, stock) != kOk)
        return false;
    CMarketRef market(manager, stock.GetMarketID());
    if (!market)
        return false;
    CStockImpl* pStock = market->FindStock(stock);
    // The market reference is released only after this expression has been evaluated, so the
    // market is held while the stock's saver runs.
    return pStock != nullptr && SaveStockHistoryReply(pStock, cType, req, pkt, length);
}

R SaveHisMinute(CMarketManager& manager, const uint8_t* pkt, size_t len, const uint8_t* req)
{
    THisMinuteReply reply;
    const R rc = DecodeHisMinuteReply(pkt, len, req, reply);
    if (rc != kOk)
        return rc;
    THisMinuteKey key;
    key.stock = reply.m_Stock;
    key.nSecond = reply.m_wSecond;
    // The market is fetched before the key is complete because its date may be needed below. An
    // unknown market ends the work with kOk, since the packet itself was well formed.
    CMarketRef market(manager, key.stock.GetMarketID());
    if (!market)
        return kOk;
    // A date of 0 in the reply stands for the market's current date, so the key is built with
    // m_nDate instead of 0.
    key.nFirst = reply.m_dwDate != 0 ? static_cast<int>(reply.m_dwDate) : market->m_nDate.load();
    market->SaveHisMinuteData(key, reply.m_pData, static_cast<int>(reply.m_nSize));
    return kOk;
}

// Decodes the reply and hands the XML to a pool job, which lets both init forms differ only in the
// job function. The result tells whether the packet was accepted, while pQueued, when given, tells
// whether a job was handed over.
R SaveInitXml(const uint8_t* pkt, int length, const uint8_t* req, TPoolJobFunc job, bool* pQueued = nullptr)
{
    TInitXmlReply reply;
    // A negative length becomes 0 before the conversion; cast directly, -1 would turn into the
    // largest size_t and defeat the decoder's length checks.
    const R rc = DecodeInitXmlReply(pkt, length > 0 ? static_cast<size_t>(length) : 0, req, reply);
    if (rc != kOk)
        return rc;
    TFileSaveJob* saveJob = NewFileSaveJob(reply.m_cMarketID, CString(), reply.m_pXml,
                                           static_cast<int32_t>(reply.m_nSize), FILETIME{});
    // The delete callback goes to the pool with the job, so the job must not be used here after
    // this call. A null job queues nothing, yet the result stays kOk.
    if (saveJob != nullptr)
        RunOnPool(job, saveJob, &DeleteFileSaveJobCallback);
    if (pQueued != nullptr)
        *pQueued = saveJob != nullptr;
    return kOk;
}

// ---------------------------------------------------------------------------
// File reply
// ---------------------------------------------------------------------------

R SaveFileReply(const uint8_t* req, const uint8_t* pkt, int length)
{
    TFileReply reply;
    const R rc = DecodeFileReply(pkt, length > 0 ? static_cast<size_t>(length) : 0, req, reply);
    // These cases leave before the console line is written. A short packet whose result is 3 goes
    // on, gets its console line and returns its refusal at the next check.
    if (rc == R::eNoPacket || rc == R::eNoRequest || (rc == R::eShortPacket && reply.m_cResult != 3))
        return rc;
    const char* name = reply.m_szName;
    const uint8_t cMarketID = reply.m_cMarketID;
    WriteCon(2, "[SaveFile]%s ,Market=%d, Size=%d ,return=%d \n", name, cMarketID, length, reply.m_cResult);
    // A result other than 3 in an accepted packet returns kOk: it is shown on the console, but
    // nothing is written and no refusal is logged.
    if (rc != kOk || reply.m_cResult != 3)
        return rc;
    const uint8_t* data = reply.m_pData;
    const int nSize = static_cast<int>(reply.m_nSize);
    const FILETIME ft = reply.m_ftLastWrite;

    // The place byte selects the root: 1 is the configuration directory, 2 is the market's own
    // directory below the system data directory.
    CString root;
    if (reply.m_cPlace == 1)
        root = g_GetConfigDirName();
    else if (reply.m_cPlace == 2)
        root.Format("%s\\%s", g_GetSysDataName().GetString(), GetShortName(static_cast<char>(cMarketID)));
    else
        return kOk;  // no place of ours: nothing is written
    CString path;
    // The name comes from outside the process, so it is joined to the root only through this
    // check. A refused name is logged here and answered with kOk, which keeps LogRefusal from
    // adding a second line.
    if (!JoinCheckedRelative(root, name, path)) {
        QUOTE_LOG(3, kLogFile, "[SaveFile] refused file name(%s), Market=%d", name, cMarketID);
        return kOk;
    }

    if (std::strcmp(name, DataPath::kFinanceFile) == 0) {
        // The file has to be on disk before LoadFinanceFile is called, because that call receives
        // only the market id and neither the path nor the data.
        CFileEx::WriteWholeFile(path, data, nSize, nullptr, ft);
        if (CCwsjManager* cwsj = CQuoteDataManager::GetCwsjManager())
            cwsj->LoadFinanceFile(static_cast<char>(cMarketID));
    } else if (std::strcmp(name, DataPath::kStatusFile) == 0) {
        CMarketImpl::SaveMarketStatusFile(static_cast<char>(cMarketID), path, data, nSize, ft);
    } else if (std::strcmp(name, DataPath::kMarketAllXmlFile) == 0) {
        // An empty body is ignored here and for the forex file. The other branches pass a size of
        // 0 on.
        if (nSize > 0)
            if (TFileSaveJob* job = NewFileSaveJob(127, path, data, nSize, ft))
                RunOnPool(&SaveMarketAllXmlJob, job, &DeleteFileSaveJobCallback);
    } else if (std::strcmp(name, DataPath::kForexFile) == 0) {
        if (nSize > 0)
            if (CForexManager* forex = CQuoteDataManager::GetForexManager())
                forex->OnForexFileSaved(path, data, nSize, ft);
    } else if (CClassManager* classes = CQuoteDataManager::GetClassManager()) {
        // Any name not matched above goes to the class store, and without a class store the file
        // is dropped. The comparisons above are exact and case sensitive, so a name in different
        // case ends up here as well.
        classes->OnClassFileSaved(name, path, data, nSize, ft);
    }
    return kOk;
}

// A refused reply: one log line with its type, length and reason.
void LogRefusal(uint8_t cType, int length, R reason)
{
    // Callers pass their result on unconditionally, so an accepted reply must stay silent here.
    if (reason != kOk)
        QUOTE_LOG(2, kLogFile, "[SaveQuoteData] refused packet type=0x%02X(%s) length=%d: %s", cType,
                  GetAskName(cType).GetString(), length, GetQuoteReplyRefusalText(reason));
}

// SaveQuoteData forwards only the types listed here. A new case in DispatchSavePacket therefore
// needs its type in this list too, or packets coming through SaveQuoteData never reach it.
bool IsMarketPacket(uint8_t cType)
{
    switch (cType) {
    case eQuotePacketMarketStatus: case eQuotePacketMarketTime: case eQuotePacketMarketXMLInit: case eQuotePacketMarketBriefXMLInit:
    case eQuotePacketReportMultiFieldSub: case eQuotePacketClassReportField: case eQuotePacketStockReportField:
    case eQuotePacketStaticReportPlus: case eQuotePacketReportPlus: case eQuotePacketMinute: case eQuotePacketMinuteAdvanceDecline:
    case eQuotePacketMinute2: case eQuotePacketMinuteBuyTotal: case eQuotePacketMinuteAllBuySellCount: case eQuotePacketHisMinute:
    case eQuotePacketTrace2: case eQuotePacketMatchTrace: case eQuotePacketTrace3: case eQuotePacketTrace4: case eQuotePacketKLine:
    case eQuotePacketPeriodKLine: case eQuotePacketBackwardKLine: case eQuotePacketPower3: case eQuotePacketCloseMatchTrace:
    case eQuotePacketMarketLimitMinute: case eQuotePacketMarketLimitReportPush: case eQuotePacketCapitalFlowPlus: case eQuotePacketStockChangeRateRange:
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
    // Three bytes are the type and the slot index, the least a packet can have. The type byte is
    // read only after this check.
    if (packet == nullptr || length < 3)
        return;
    const uint8_t* pkt = static_cast<const uint8_t*>(packet);
    const uint8_t cType = pkt[0];
    if (cType == eQuotePacketFile) {
        LogRefusal(cType, length, SaveFileReply(static_cast<const uint8_t*>(request), pkt, length));
    } else if (IsMarketPacket(cType)) {
        // A manager that does not exist means the packet is dropped without a log line; the same
        // holds for the two managers below.
        if (CMarketManager* markets = GetMarketManager())
            markets->DispatchSavePacket(packet, length, request);
    } else if (cType == eQuotePacketInfoVendor || cType == eQuotePacketInfoTitle || cType == eQuotePacketInfoContent) {
        // The request comes first in this call, unlike in the neighbouring ones. Both pointers are
        // untyped here, so swapping them would not be caught by the compiler.
        if (CInfoMineManager* info = GetInfoMineManager())
            info->SaveReply(request, packet, length);
    } else if (cType == eQuotePacketRecentNaturalClosePrice) {
        // The returned count is not needed here, and this manager logs a refused reply itself.
        if (CRecentClosePriceManager* prices = GetRecentClosePriceManager())
            prices->SaveRecentNaturalClosePrice(packet, length, request);
    }
}

void CMarketManager::DispatchSavePacket(void* packet, int length, void* request)
{
    // The check is repeated because this method can also be called directly. It also makes the
    // conversion to size_t below valid, as the length is at least 3.
    if (packet == nullptr || length < 3)
        return;
    const uint8_t* pkt = static_cast<const uint8_t*>(packet);
    const uint8_t* req = static_cast<const uint8_t*>(request);
    const size_t len = static_cast<size_t>(length);
    const uint8_t cType = pkt[0];
    // Starting with kOk means that a case which sets no result, such as the stock replies or a
    // dropped type, logs nothing at the end.
    R rc = kOk;
    switch (cType) {
    case eQuotePacketMarketStatus:
        rc = SaveMarketStatus(*this, pkt, len, req);
        break;
    case eQuotePacketMarketTime:
        rc = SaveMarketTime(*this, pkt, len);
        break;
    case eQuotePacketMarketXMLInit:
        rc = SaveInitXml(pkt, length, req, &BuildMarketFromInitXmlJob);
        break;
    case eQuotePacketMarketBriefXMLInit:
        rc = SaveInitXml(pkt, length, req, &BuildMarketFromBriefInitXmlJob);
        break;
    case eQuotePacketReportMultiFieldSub:
        rc = SaveReportFieldItems(*this, pkt, len, req, &DecodeMultiReportFieldReply);
        break;
    case eQuotePacketClassReportField:
        rc = SaveClassReportField(*this, pkt, len, req);
        break;
    case eQuotePacketStockReportField:
        rc = SaveReportFieldItems(*this, pkt, len, req, &DecodeStockReportFieldReply);
        break;
    case eQuotePacketStaticReportPlus:
    case eQuotePacketReportPlus:
        rc = SaveStockNowReply(*this, pkt, len, req);
        break;
    case eQuotePacketMinute:
    case eQuotePacketMinuteAdvanceDecline:
    case eQuotePacketMinute2:
    case eQuotePacketMinuteBuyTotal:
    case eQuotePacketMinuteAllBuySellCount:
    case eQuotePacketMatchTrace:
    case eQuotePacketTrace4:
    case eQuotePacketKLine:
    case eQuotePacketPeriodKLine:
    case eQuotePacketBackwardKLine:
    case eQuotePacketPower3:
    case eQuotePacketCloseMatchTrace:
        SaveStockReply(*this, cType, pkt, length, req);
        break;
    case eQuotePacketHisMinute:
        rc = SaveHisMinute(*this, pkt, len, req);
        break;
    case eQuotePacketMarketLimitMinute: {
        TMarketLimitMinuteReply reply;
        // The market id is read from the request only after the decoder has accepted packet and
        // request together.
        rc = DecodeMarketLimitMinuteReply(pkt, len, req, reply);
        if (rc == kOk) {
            CMarketRef market(*this, MarketLimitRequestMarket(req));
            if (market)
                market->SaveMarketLimit(reply);
        }
        break;
    }
    case eQuotePacketMarketLimitReportPush: {
        TMarketLimitValue push;
        rc = DecodeMarketLimitPush(pkt, len, req, push);
        if (rc == kOk) {
            CMarketRef market(*this, MarketLimitRequestMarket(req));
            if (market)
                market->SaveMarketLimitNow(push);
        }
        break;
    }
    case eQuotePacketCapitalFlowPlus:
        rc = SaveCapitalFlowReply(*this, pkt, len, req);
        break;
    default:
        break;  // Trace2, Trace3, StockChangeRateRange and the rest are dropped
    }
    // All cases leave the switch with break instead of returning, so this single call covers every
    // refusal.
    LogRefusal(cType, length, rc);
}

// True needs both an accepted reply and a queued job; false does not tell which of them failed,
// and no refusal is logged on this path. It does not mean that the market has been built.
bool CMarketManager::SaveMarketInitXml(const uint8_t* packet, int length, const uint8_t* request)
{
    bool queued = false;
    // The left side runs first and fills queued, so the order of the two operands matters.
    return SaveInitXml(packet, length, request, &BuildMarketFromInitXmlJob, &queued) == kOk && queued;
}

bool CMarketManager::SaveMarketBriefInitXml(const uint8_t* packet, int length, const uint8_t* request)
{
    bool queued = false;
    return SaveInitXml(packet, length, request, &BuildMarketFromBriefInitXmlJob, &queued) == kOk && queued;
}

// Unlike the push case of the dispatcher, this leaves the decoding and the length check to the
// market's overload that takes the raw packet.
bool CMarketManager::SaveMarketLimitNow(const uint8_t* packet, int length, const uint8_t* request)
{
    // The request must be checked first because the market id is read from it on the next line.
    if (packet == nullptr || request == nullptr)
        return false;
    CMarketRef market(*this, MarketLimitRequestMarket(request));
    return market && market->SaveMarketLimitNow(packet, length, request);
}
