/*
 * Keeps two named security lists current from server replies and answers lookups against them. The
 * constructor loads each cache file before Init commits the requests, so the first request already
 * carries the md5 found on disk. A reply enters through CQFDataAsk::OnThreadResponse and goes to
 * OnQFResponse, which parses it into a local table, saves it and swaps it into the record. OnReply
 * answers the waiting requesters and puts the held md5 into the next request. Tables and md5 texts
 * are shared between threads under m_lock, while the waiting lists are used without it.
 */
#include "StockQFDataManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "DataServerManagers.h"
#include "DataServerExchangeCode.h"
#include "MatrixResponseData.h"
#include "QuoteDataManager.h"
#include "RefDataLinks.h"
#include "vekutil/vekutil.h"

namespace {

constexpr const char* kLogFile = "DataServer\\StockQFDataManager.cpp";
constexpr int kCacheCodeChars = 14;

// Code field of a cache record: at most 14 characters and a NUL.
void PutCode(char (&field)[16], const char* code)
{
    // Zeroing all 16 bytes first leaves at least two NULs after the code, so even a 14-character
    // code stays terminated. A longer code is cut to its first 14 characters.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, code, std::min<size_t>(kCacheCodeChars, std::strlen(code)));
}

// Copy of the NUL-terminated code of a cache record (never reads past the field).
CString GetCode(const char (&field)[16])
{
    return CString(field, static_cast<int>(strnlen(field, sizeof(field))));
}

// md5 of a list reply: column "md5" of row 0 of set 1.
CString ReplyMd5(CMatrixResponseData& reply)
{
    // A reply with fewer than two sets, or with no row in the second, gives an empty md5 and no
    // error.
    if (reply.GetMatrixDataSize() < 2 || reply.GetMatrixData(1).GetRowCount() < 1)
        return CString();
    return reply.GetMatrixData(1).GetCellDataString("md5", 0);
}

// Entries of set 0 by "tradingcode", with required columns checked first.
bool ParseList(CMatrixResponseData& reply, std::initializer_list<const char*> required, bool margin,
               TQFListDataAsk::TTable& table, CString& md5)
{
    // Both outputs are emptied before the column check, so a caller that ignores the result sees
    // an empty table and not leftovers.
    table.clear();
    md5.Empty();
    CMatrixData& set = reply.GetMatrixData(0);
    for (const char* name : required)
        if (set.GetColIndex(name) < 0)
            return false;
    const int codeCol = set.GetColIndex("tradingcode");
    // For the collateral list these two indexes may be negative, as the columns are not required
    // there. They are read only when margin is true, and then the check above has proved that they
    // exist.
    const int rzCol = set.GetColIndex("allow_rz");
    const int rqCol = set.GetColIndex("allow_rq");
    const int rows = set.GetRowCount();
    for (int row = 0; row < rows; ++row) {
        CStockBase key;
        DataServerSymbleToStockBase(set.GetCellDataString(codeCol, row), key);
        CQFRZRQData values;
        if (margin) {
            values.m_nAllowRz = set.GetCellDataInt(rzCol, row);
            values.m_nAllowRq = set.GetCellDataInt(rqCol, row);
        }
        table[key] = values;  // a later row of the same key counts
    }
    md5 = ReplyMd5(reply);
    return true;
}

}  // namespace

// The whole object is overwritten as raw bytes. Giving the type a virtual function or a member
// that owns memory would make this destroy it.
void CQFRZRQDataStock::Reset() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
void CQFCollateralData::Reset() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// A failed result stops here, so the held list and its cache file stay as they were. The manager
// is looked up by slot for each reply and may be absent, in which case the reply is dropped.
void CQFDataAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result != 0)
        return;
    TDataServerManagerRef<CStockQFDataManager> manager(eStockQFDataSlot);
    if (manager)
        manager->OnQFResponse(this, static_cast<const char*>(data), length);
}

// Only the result code is kept here, because the rows are handled in OnThreadResponse.
void CQFDataAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

CDataManagerBase* NewStockQFDataManager() { return new CStockQFDataManager; }

CStockQFDataManager::CStockQFDataManager()
{
    for (const char* name : {kQFRZRQListName, kQFCollateralListName}) {
        auto record = std::make_unique<TQFListDataAsk>();
        record->m_pAsk = new CQFDataAsk;
        record->m_strListName = name;
        record->m_bMargin = std::strcmp(name, kQFRZRQListName) == 0;
        // Filled without the lock: this record's request is not committed until Init, so no reply
        // can be changing it yet.
        LoadCacheFile(name, record->m_table, record->m_strMd5);
        m_records[name] = std::move(record);
    }
    Init();
}

CStockQFDataManager::~CStockQFDataManager() { ClearData(); }

// Requesters still waiting are dropped without an answer. Subscriptions and requests are first
// gathered under the lock, then deleted and released after it is free, so that no code run by a
// release executes while m_lock is held.
void CStockQFDataManager::ClearData()
{
    std::vector<CAsk*> asks;
    std::list<TDataSub*> subs;
    {
        std::unique_lock lock(m_lock);
        for (auto& [name, record] : m_records) {
            subs.splice(subs.end(), record->m_pending);
            record->m_table.clear();
            record->m_strMd5.Empty();
            if (record->m_pAsk)
                asks.push_back(record->m_pAsk);
            record->m_pAsk = nullptr;
        }
    }
    m_records.clear();
    for (TDataSub* sub : subs)
        delete sub;
    for (CAsk* ask : asks)
        ask->Release();
}

void CStockQFDataManager::Init()
{
    for (const char* name : {kQFRZRQListName, kQFCollateralListName}) {
        TQFListDataAsk* record = FindRecord(name);
        if (record == nullptr)
            continue;
        // The cast relies on the constructor having put a CQFDataAsk into each record.
        auto* ask = static_cast<CQFDataAsk*>(record->m_pAsk);
        // An unconfigured list is never asked (its cache file still answers).
        if (!ask->InitFromAskConfig(name))
            continue;
        CString md5;
        {
            std::shared_lock lock(m_lock);
            md5 = record->m_strMd5;
        }
        // Must follow InitFromAskConfig, which sets up the request that this value goes into.
        // OnReply keeps the same order.
        ask->SetAskDataValue("[md5]", md5);
        // Scaled by 1000 to match the milliseconds of GetTickCount in m_dwTick: an interval of 30
        // becomes 30000.
        record->m_dwInterval = ask->GetAskInterval() * 1000;
        // One period serves both lists, so it grows to the longest timeout and does not drop below
        // its initial 5000. Timeouts of 3000 and 8000 give 5000 after the first list and 8000
        // after the second.
        m_dwPeriod = std::max<uint32_t>(m_dwPeriod, static_cast<uint32_t>(ask->GetTimeOut()));
        AddDataAsk(record);
        CommitDataAsk(record);
    }
}

// Takes no lock: the map is filled in the constructor and emptied only by ClearData. m_lock covers
// the contents of a record, so callers take it after this lookup.
TQFListDataAsk* CStockQFDataManager::FindRecord(const CString& listName) const
{
    auto it = m_records.find(listName);
    return it == m_records.end() ? nullptr : it->second.get();
}

// Recognises a request by its type and config key, whichever class derived from
// CDataServerDataBaseAsk it is. The name is written only when the result is true.
bool CStockQFDataManager::IsListAsk(CAsk* ask, CString* name)
{
    if (ask == nullptr || ask->GetAskType() != kDataServerDataAskType)
        return false;
    auto* dsAsk = dynamic_cast<CDataServerDataBaseAsk*>(ask);
    if (dsAsk == nullptr)
        return false;
    const CString& key = dsAsk->GetConfigKey();
    if (key != kQFRZRQListName && key != kQFCollateralListName)
        return false;
    if (name)
        *name = key;
    return true;
}

bool CStockQFDataManager::IsDataAsk(CAsk* ask) { return IsListAsk(ask); }

bool CStockQFDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    CString name;
    if (!IsListAsk(ask, &name))
        return false;
    TQFListDataAsk* record = FindRecord(name);
    if (record == nullptr)
        return true;
    // Entries loaded from the cache file count as held, so a requester can be answered before the
    // server has replied. The flag is copied out so that OnReply is called with the lock released.
    bool held = false;
    {
        std::shared_lock lock(m_lock);
        held = !record->m_table.empty();
    }
    if (held) {
        // The answer is given inside this call, so the requester must be ready for it before it
        // commits.
        if (requester)
            requester->OnReply(ask);
    } else if (FindDataSub(record->m_pending, requester, ask) == nullptr) {
        // The same requester and request pair is queued once, so committing it twice while waiting
        // still gives one answer.
        record->m_pending.push_back(new TDataSub(requester, ask));
    }
    return true;
}

bool CStockQFDataManager::RemoveDataSub(CAskInterface* requester, CAsk* ask)
{
    CString name;
    TQFListDataAsk* record = IsListAsk(ask, &name) ? FindRecord(name) : nullptr;
    TDataSub* sub = record ? FindDataSub(record->m_pending, requester, ask) : nullptr;
    // False also covers a requester that was already answered, since its entry left the list at
    // that moment.
    if (sub == nullptr)
        return false;
    record->m_pending.remove(sub);
    delete sub;
    return true;
}

void CStockQFDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    CString name;
    if (!IsListAsk(ask, &name))
        return;
    auto* listAsk = dynamic_cast<CQFDataAsk*>(ask);
    TQFListDataAsk* record = FindRecord(name);
    // Only the manager's own request passes. A requester's request may bear the same list name,
    // but its pointer differs from m_pAsk.
    if (record == nullptr || listAsk == nullptr || record->m_pAsk != ask)
        return;
    // The waiting requesters get their one answer now, whatever the result.
    std::list<TDataSub*> waiting;
    // The list is emptied before any callback runs. A requester that commits again from inside its
    // OnReply is added to the fresh m_pending, which leaves this loop's iterators valid.
    waiting.swap(record->m_pending);
    for (TDataSub* sub : waiting) {
        if (sub->m_pAskInterface)
            sub->m_pAskInterface->OnReply(sub->m_pAsk);
        delete sub;
    }
    // After a failure the tick and the request text stay unchanged, so the md5 already in the
    // request is kept.
    if (!listAsk->IsResultSuccess())
        return;
    record->m_bWaiting = false;
    record->m_dwTick = GetTickCount();
    record->m_bHasData = true;
    // The next request carries the md5 now held. The request text is changed
    // here, on the framework thread that sends it, never on the reply thread.
    CString md5;
    {
        std::shared_lock lock(m_lock);
        md5 = record->m_strMd5;
    }
    // The request is set up afresh from its configuration before the new md5 goes in, as the
    // earlier md5 was already put into it.
    listAsk->InitFromAskConfig(name);
    listAsk->SetAskDataValue("[md5]", md5);
}

void CStockQFDataManager::OnTime(uint32_t now) { OnTimeBase(now, m_dwPeriod, m_dwPeriod); }

void CStockQFDataManager::OnQFResponse(CQFDataAsk* ask, const char* data, unsigned length)
{
    if (data == nullptr || ask == nullptr)
        return;
    TQFListDataAsk* record = FindRecord(ask->GetConfigKey());
    if (record == nullptr)
        return;
    CMatrixResponseData reply;
    reply.ParseData(data, static_cast<int>(length), ask->IsGB2312Switch());
    if (reply.GetMatrixDataSize() == 0)
        return;
    // Parsing fills local objects, so readers keep using the held list meanwhile and the lock is
    // not needed for this slow part.
    TQFListDataAsk::TTable table;
    CString md5;
    if (record->m_bMargin)
        ParseRZRQList(reply, table, md5);
    else
        ParseCollateralList(reply, table, md5);
    {
        // With nothing held, md5 and table are both empty, and the table test lets even a reply
        // without an md5 through. With entries held, a reply of the same md5 ends here and the
        // cache file is not rewritten.
        std::shared_lock lock(m_lock);
        // An equal md5 changes nothing, unless nothing is held yet.
        if (md5 == record->m_strMd5 && !record->m_table.empty())
            return;
    }
    // A failed write is only logged. The new list is still taken into memory, and the file is
    // tried again when a later reply gets this far.
    if (!SaveCacheFile(record->m_strListName, table, md5))
        QUOTE_LOG(3, kLogFile, "cache file of %s not written", record->m_strListName.GetString());
    {
        std::unique_lock lock(m_lock);
        record->m_table.swap(table);
        record->m_strMd5 = md5;
    }
    // the old table is freed here, outside the lock
}

void CStockQFDataManager::ParseRZRQList(CMatrixResponseData& reply, TQFListDataAsk::TTable& table, CString& md5)
{
    // The last two columns are only checked for presence; their values are not stored.
    ParseList(reply, {"tradingcode", "allow_rz", "allow_rq", "rzbzjbl", "rqbzjbl"}, true, table, md5);
}

void CStockQFDataManager::ParseCollateralList(CMatrixResponseData& reply, TQFListDataAsk::TTable& table,
                                              CString& md5)
{
    // Being listed is the whole information here, so each entry keeps zero permissions. The column
    // "zkbl" must exist but is not read.
    ParseList(reply, {"tradingcode", "zkbl"}, false, table, md5);
}

CString CStockQFDataManager::CacheFilePath(const CString& listName)
{
    CString folder;
    folder.Format("%s\\QFData\\", g_GetDataServerName().GetString());
    CString path;
    path.Format("%s%s.data", folder.GetString(), listName.GetString());
    return path;
}

bool CStockQFDataManager::SaveCacheFile(const CString& listName, const TQFListDataAsk::TTable& table,
                                        const CString& md5)
{
    CString folder;
    folder.Format("%s\\QFData\\", g_GetDataServerName().GetString());
    g_CreateDirectory(folder);
    const bool margin = listName == kQFRZRQListName;
    // Must choose the same record type as LoadCacheFile does for this name, because the file does
    // not state its record size.
    const size_t recordSize = margin ? sizeof(TQFRZRQFileRecord) : sizeof(TQFCollateralFileRecord);
    // The records and the md5 tail in one buffer: one atomic write.
    std::vector<char> bytes(recordSize * table.size() + md5.GetLength(), 0);
    char* at = bytes.data();
    for (const auto& [key, values] : table) {
        if (margin) {
            TQFRZRQFileRecord r{};
            PutCode(r.code, key.GetCode());
            // Going through signed char makes the stored value the same whether plain char is
            // signed or not: byte 0x90 is written as -112.
            r.market = static_cast<signed char>(key.GetMarketID());
            r.allowRz = values.m_nAllowRz;
            r.allowRq = values.m_nAllowRq;
            std::memcpy(at, &r, sizeof(r));
        } else {
            TQFCollateralFileRecord r{};
            PutCode(r.code, key.GetCode());
            r.market = static_cast<signed char>(key.GetMarketID());
            std::memcpy(at, &r, sizeof(r));
        }
        at += recordSize;
    }
    // After the loop the pointer stands just past the last record, which is where the md5 begins.
    // It is written without a NUL, so its length has to go into the head.
    if (!md5.IsEmpty())
        std::memcpy(at, md5.GetString(), md5.GetLength());
    const TVersionHead head(kQFCacheFileVersion, 0, static_cast<uint32_t>(md5.GetLength()), 0);
    return CFileEx::WriteWholeFile(CacheFilePath(listName), bytes.data(), static_cast<int>(bytes.size()), &head);
}

bool CStockQFDataManager::LoadCacheFile(const CString& listName, TQFListDataAsk::TTable& table, CString& md5)
{
    const CString path = CacheFilePath(listName);
    if (CFileEx::GetVersion(path).m_nVersion != kQFCacheFileVersion)
        return false;
    TVersionHead head(kQFCacheFileVersion, 0, 0, 0);
    int size = 0;
    char* data = CFileEx::ReadWholeFile(path, size, &head);
    // The length SaveCacheFile put into the head marks where the records end and the md5 starts.
    const uint32_t md5Length = head.m_nParam2;
    // Without the size check the subtraction below would wrap around to a huge record area.
    if (data == nullptr || static_cast<uint32_t>(size) < md5Length) {
        CFileEx::FreeReadData(data);
        return false;
    }
    const bool margin = listName == kQFRZRQListName;
    const size_t recordSize = margin ? sizeof(TQFRZRQFileRecord) : sizeof(TQFCollateralFileRecord);
    const size_t recordBytes = static_cast<size_t>(size) - md5Length;
    // A 116-byte margin file with a 32-character md5 leaves 84 record bytes, hence 3 records.
    // Division drops an incomplete record at the end, and the md5 is still found at recordBytes.
    const size_t count = recordBytes / recordSize;
    TQFListDataAsk::TTable loaded;
    for (size_t i = 0; i < count; ++i) {
        const char* at = data + i * recordSize;
        CStockBase key;
        CQFRZRQData values;
        if (margin) {
            TQFRZRQFileRecord r;
            std::memcpy(&r, at, sizeof(r));
            // Keeping the low byte undoes the sign extension: a stored -112 becomes byte 0x90
            // again.
            key.SetStock(static_cast<char>(r.market & 0xFF), GetCode(r.code));
            values.m_nAllowRz = r.allowRz;
            values.m_nAllowRq = r.allowRq;
        } else {
            TQFCollateralFileRecord r;
            std::memcpy(&r, at, sizeof(r));
            key.SetStock(static_cast<char>(r.market & 0xFF), GetCode(r.code));
        }
        loaded[key] = values;
    }
    // The text is not NUL-terminated, so it is built with its explicit length, and this must
    // happen before the buffer is freed.
    md5 = CString(data + recordBytes, static_cast<int>(md5Length));
    table.swap(loaded);
    CFileEx::FreeReadData(data);
    return true;
}

bool CStockQFDataManager::IsSupportQFRzrq(const CStockBase& stock) const
{
    const TQFListDataAsk* record = FindRecord(kQFRZRQListName);
    if (record == nullptr)
        return false;
    std::shared_lock lock(m_lock);
    auto it = record->m_table.find(stock);
    // One of the two permissions is enough. A security that is listed with both at zero gives
    // false, the same as one not listed.
    return it != record->m_table.end() && (it->second.m_nAllowRz != 0 || it->second.m_nAllowRq != 0);
}

bool CStockQFDataManager::IsSupportQFCollateral(const CStockBase& stock) const
{
    const TQFListDataAsk* record = FindRecord(kQFCollateralListName);
    if (record == nullptr)
        return false;
    std::shared_lock lock(m_lock);
    // Presence alone decides, since the stored values of this list are all zero.
    return record->m_table.count(stock) != 0;
}

CString CStockQFDataManager::GetListMd5(const CString& listName) const
{
    const TQFListDataAsk* record = FindRecord(listName);
    if (record == nullptr)
        return CString();
    std::shared_lock lock(m_lock);
    // The returned string is built while the lock is still held, so a swap on the reply thread
    // cannot change the md5 during the copy.
    return record->m_strMd5;
}

int CStockQFDataManager::GetListCount(const CString& listName) const
{
    const TQFListDataAsk* record = FindRecord(listName);
    if (record == nullptr)
        return 0;
    std::shared_lock lock(m_lock);
    // An unknown name and a list with no entries both give 0.
    return static_cast<int>(record->m_table.size());
}
