// The holdings manager and its request (see LgtDataManager.h and
// FinanceDataAsk.h).
#include "LgtDataManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "DataServerManagers.h"
#include "FinanceDataManager.h"
#include "RWLockGuard.h"
#include "QuoteDataManager.h"

namespace {

constexpr const char* kLogFile = "DataServer\\LgtDataManager.cpp";

// The first name is the key column; the others stand in the order of the record's fields, because
// ParseList fills a record by position. Moving a name here without moving the field would put
// values into the wrong fields and still compile.
constexpr const char* kHsgtColumns[] = {
    "tradingcode",    "hold_count",     "holding_shares", "hold_value",  "pct_holding_shares", "hold_cost",
    "continuous_hold", "net_amount_prev", "hold_chg_prev", "net_amount_3d", "hold_chg_3d",     "net_amount_5d",
    "hold_chg_5d",    "net_amount_20d", "hold_chg_20d",   "net_amount_60d", "hold_chg_60d",    "freeshare",
};
constexpr const char* kGgtColumns[] = {
    "tradingcode",    "holding_shares",        "hold_value",         "pct_float_shares",
    "pct_tot_shares", "hold_shares_chg",       "hold_shares_chg_ratio", "hold_chg_float_pct",
    "net_amount_prev", "hold_chg_prev",        "freeshare",
};
// One 8-byte field per column after the key: 18 names go with 17 fields here, 11 names with 10
// fields below.
static_assert(std::size(kHsgtColumns) == 1 + sizeof(TNorthSouthFundHsgt) / 8);
static_assert(std::size(kGgtColumns) == 1 + sizeof(TNorthSouthFundGgtHS) / 8);

// Every row of set 0 under its key, each field the 64-bit value of its column;
// nothing when a column is missing.
template <class TRecord, size_t N>
void ParseList(CMatrixResponseData& reply, const char* const (&names)[N], std::map<CStockBase, TRecord>& table)
{
    constexpr int kFields = static_cast<int>(N) - 1;
    // The division in the checks above would drop a remainder; this one demands the exact size, so
    // the copy below fills the record completely.
    static_assert(sizeof(TRecord) == kFields * sizeof(int64_t));
    if (reply.GetMatrixDataSize() == 0) return;
    CMatrixData& set = reply.GetMatrixData(0);
    int indexes[N];
    // Columns are resolved before any row is read, so a missing one leaves the table empty and
    // OnLgtResponse keeps the held list.
    if (!CLgtDataManager::GetColumnIndexes(set, names, static_cast<int>(N), indexes)) return;
    const int rows = set.GetRowCount();
    for (int row = 0; row < rows; ++row) {
        const unsigned r = static_cast<unsigned>(row);
        CStockBase key;
        ReadSymbolKey(set, indexes[0], r, key);
        int64_t values[kFields];
        // Field i comes from names[i + 1], since indexes[0] belongs to the key.
        for (int i = 0; i < kFields; ++i) values[i] = set.GetCellDataLong(indexes[i + 1], r);
        TRecord rec;
        // The 64 bits are copied without conversion, so each field's type must match what its
        // column delivers.
        std::memcpy(&rec, values, sizeof rec);
        // When a security occurs twice the later row wins, so the table size counts distinct
        // securities, not rows.
        table.insert_or_assign(key, rec);
    }
}

// The record is copied while the read lock is held, because a reply may swap the table and free
// its entries right after. When the security is not found, out keeps its old content.
template <class TRecord>
bool CopyOut(UtilRWLock& lock, const std::map<CStockBase, TRecord>& table, const CStockBase& stock, TRecord& out)
{
    CReadLockGuard guard(lock);
    auto it = table.find(stock);
    if (it == table.end()) return false;
    out = it->second;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CLgtDataAsk
// ---------------------------------------------------------------------------
CLgtDataAsk::CLgtDataAsk() = default;
CLgtDataAsk::CLgtDataAsk(const CLgtDataAsk& other) : CDataServerDataBaseAsk(other), m_eDataType(other.m_eDataType) {}
CLgtDataAsk& CLgtDataAsk::operator=(const CLgtDataAsk& other)
{
    if (this != &other) {
        CDataServerDataBaseAsk::operator=(other);
        m_eDataType = other.m_eDataType;
    }
    return *this;
}
CLgtDataAsk::~CLgtDataAsk() = default;

const char* CLgtDataAsk::GetLgtAskConfig(ELGTDataType type)
{
    switch (type) {
    case eLgtHsgt: return "LgtNorthSouthFundHsgt";
    case eLgtGgtH: return "LgtNorthSouthFundGgtH";
    case eLgtGgtS: return "LgtNorthSouthFundGgtS";
    }
    return "";
}

// The type doubles as the index into kMarket, so that array must follow the order of ELGTDataType.
// A type outside the range gets an empty configuration name and no market value.
void CLgtDataAsk::PrepareReqParam(ELGTDataType type)
{
    static constexpr const char* kMarket[] = {"0", "4", "3"};
    m_eDataType = type;
    InitFromAskConfig(GetLgtAskConfig(type));
    if (type >= eLgtHsgt && type <= eLgtGgtS) SetAskDataValue("[market]", kMarket[type]);
}

// Hands the raw reply to the manager on the callback thread. A failed result, or a slot without a
// manager, changes no table.
void CLgtDataAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result != kDataServerResultSuccess) return;
    TDataServerManagerRef<CLgtDataManager> manager(eLgtDataSlot);
    if (manager) manager->OnLgtResponse(this, data, length, m_eDataType);
}

// Keeps only the result code, which OnReply later reads from the record's own ask to tell success
// from failure.
void CLgtDataAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

// ---------------------------------------------------------------------------
// CLgtDataManager
// ---------------------------------------------------------------------------
CDataManagerBase* NewLgtDataManager() { return new CLgtDataManager(); }

CLgtDataManager::CLgtDataManager() = default;

// The records are taken out under the lock and freed after it is given up. Each ask pointer is
// read before its record is deleted, then the reference gained when AddLgtRecord created the ask
// is released.
CLgtDataManager::~CLgtDataManager()
{
    std::vector<TLgtDataAsk*> records;
    {
        CWriteLockGuard lock(m_lock);
        records.swap(m_records);
    }
    for (TLgtDataAsk* record : records) {
        CAsk* ask = record->m_pAsk;
        delete record;
        if (ask) ask->Release();
    }
}

// The static casts to CLgtDataAsk in AddDataSub rely on this test having passed; null gives false.
bool CLgtDataManager::IsDataAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == kDataServerDataAskType && dynamic_cast<CLgtDataAsk*>(ask) != nullptr;
}

// Takes no lock itself. The dispatcher's thread may call it freely, being the one that changes the
// vector; OnLgtResponse, on the callback thread, must hold the read lock around the call and its
// use of the result.
TLgtDataAsk* CLgtDataManager::FindRecordOfType(ELGTDataType type) const
{
    for (TLgtDataAsk* record : m_records)
        if (static_cast<CLgtDataAsk*>(record->m_pAsk)->GetDataType() == type) return record;
    return nullptr;
}

// Matches by data type and not by pointer, so a client's ask and the manager's own ask lead to the
// same record. AddDataSub looks here before adding, which keeps one record per type.
TLgtDataAsk* CLgtDataManager::FindLgtRecord(CAsk* ask)
{
    auto* lgt = dynamic_cast<CLgtDataAsk*>(ask);
    return lgt ? FindRecordOfType(lgt->GetDataType()) : nullptr;
}

// The record gets an ask of its own, built from the client's data type, so the request does not
// depend on how long the client's ask lives.
TLgtDataAsk* CLgtDataManager::AddLgtRecord(CLgtDataAsk* clientAsk)
{
    auto* record = new TLgtDataAsk();
    auto* own = new CLgtDataAsk();
    own->PrepareReqParam(clientAsk->GetDataType());
    record->m_pAsk = own;
    // Scaled by 1000 to be comparable with tick counts: an interval of 5 becomes 5000. Zero stays
    // zero and marks a record that goes after its first success.
    record->m_dwInterval = clientAsk->GetAskInterval() * 1000u;
    // The period only grows: a timeout of 20000 raises the initial 15000, one of 10000 leaves it.
    m_nPeriod = std::max<uint32_t>(m_nPeriod, static_cast<uint32_t>(clientAsk->GetTimeOut()));
    AddDataAsk(record);
    CWriteLockGuard lock(m_lock);
    m_records.push_back(record);
    return record;
}

// The record leaves the vector first. Once the write lock has been held, the callback thread can
// neither find the record nor still be reading it, so it may be deleted. The ask is saved
// beforehand because it is released after the record is gone.
void CLgtDataManager::RemoveLgtRecord(TLgtDataAsk* record)
{
    {
        CWriteLockGuard lock(m_lock);
        m_records.erase(std::remove(m_records.begin(), m_records.end(), record), m_records.end());
    }
    record->m_subs.Clear();
    CAsk* own = record->m_pAsk;
    RemoveAsk(own);
    delete record;
    if (own) own->Release();
}

// Asks about the whole list, not about one security. It takes the read lock itself.
bool CLgtDataManager::HasData(CAsk* ask) const
{
    auto* lgt = dynamic_cast<CLgtDataAsk*>(ask);
    if (lgt == nullptr) return false;
    CReadLockGuard lock(m_lock);
    switch (lgt->GetDataType()) {
    case eLgtHsgt: return !m_hsgt.empty();
    case eLgtGgtH: return !m_ggtH.empty();
    case eLgtGgtS: return !m_ggtS.empty();
    }
    return false;
}

bool CLgtDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask)) return false;
    TLgtDataAsk* record = FindLgtRecord(ask);
    if (record == nullptr) record = AddLgtRecord(static_cast<CLgtDataAsk*>(ask));
    // Subscribing comes before the commit, because a commit may answer at once and that answer
    // goes to the subscribers known by then. Such an answer can also remove the record, so it is
    // not touched after CommitDataAsk.
    record->m_subs.Add(requester, ask);
    if (HasData(ask)) {
        if (requester) requester->OnReply(ask);
    } else {
        CommitDataAsk(record);
    }
    return true;
}

bool CLgtDataManager::RemoveDataSub(CAskInterface*, CAsk* ask)
{
    if (!IsDataAsk(ask)) return false;
    TLgtDataAsk* record = FindLgtRecord(ask);
    return record != nullptr && record->m_subs.Remove(ask);
}

// Runs on the dispatcher's thread and settles the record's state before anyone is told. A failed
// reply still notifies when an older table is held; with no table the subscribers keep waiting. A
// success with interval 0 notifies even if the table is empty, since the record goes next.
void CLgtDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    TLgtDataAsk* record = FindLgtRecord(ask);
    if (record == nullptr) return;
    const bool success = static_cast<CLgtDataAsk*>(record->m_pAsk)->GetResultCode() == kDataServerResultSuccess;
    record->m_bWaiting = false;
    if (success) {
        record->m_bHasData = true;
        record->m_dwTick = GetTickCount();
    }
    // Decided before the callbacks run: success with interval 0 removes, while a failure with
    // interval 0 keeps the record for another attempt.
    const bool remove = success && record->m_dwInterval == 0;
    CancelAsk(ask);
    // Every subscriber of a record shares its type; a record that goes answers
    // every subscriber it still has.
    if (remove || HasData(record->m_pAsk)) record->m_subs.Notify();
    if (remove) RemoveLgtRecord(record);
}

// One record with subscribers is enough to run the base timer pass. With the starting period the
// two limits passed are 45000 and 15000.
void CLgtDataManager::OnTime(uint32_t now)
{
    const bool subscribed =
        std::any_of(m_records.begin(), m_records.end(), [](const TLgtDataAsk* r) { return !r->m_subs.Empty(); });
    if (subscribed) OnTimeBase(now, 3 * m_nPeriod, m_nPeriod);
}

void CLgtDataManager::OnMarketInitNotify(char market)
{
    if (market != 0 && market != 1 && market != 72) return;
    // A commit may answer at once; walk a copy.
    const std::vector<TLgtDataAsk*> records = m_records;
    // An immediate answer to an earlier commit may have deleted a record further on in the copy,
    // so each pointer is looked up in the live vector before it is used.
    for (TLgtDataAsk* record : records)
        if (std::find(m_records.begin(), m_records.end(), record) != m_records.end()) CommitDataAsk(record);
}

// The loop goes on after a missing column, so every entry of indexes is written; a negative entry
// marks a missing name.
bool CLgtDataManager::GetColumnIndexes(CMatrixData& set, const char* const* names, int count, int* indexes)
{
    bool all = true;
    for (int i = 0; i < count; ++i) {
        indexes[i] = set.GetColIndex(names[i]);
        all = all && indexes[i] >= 0;
    }
    return all;
}

void CLgtDataManager::ParseHsgtData(CMatrixResponseData& reply, THsgtTable& table) { ParseList(reply, kHsgtColumns, table); }
void CLgtDataManager::ParseGgtData(CMatrixResponseData& reply, TGgtTable& table) { ParseList(reply, kGgtColumns, table); }

// Parses into local tables without the lock and takes the write lock just for the swap, so readers
// are not held up while a long list is parsed.
void CLgtDataManager::OnLgtResponse(CAsk* ask, const void* data, unsigned length, ELGTDataType type)
{
    if (!IsDataAsk(ask) || data == nullptr || length == 0) return;
    bool gb2312 = false;
    {
        CReadLockGuard lock(m_lock);
        // The record is used only inside this read lock, as the dispatcher may delete it
        // afterwards; the one flag needed is copied out. A reply whose record has already gone is
        // dropped.
        const TLgtDataAsk* record = FindRecordOfType(type);
        if (record == nullptr) return;
        gb2312 = static_cast<CLgtDataAsk*>(record->m_pAsk)->IsGB2312Switch();
    }
    CMatrixResponseData reply;
    reply.ParseData(static_cast<const char*>(data), static_cast<int>(length), gb2312);
    THsgtTable hsgt;
    TGgtTable ggt;
    size_t parsed = 0;
    if (type == eLgtHsgt) {
        ParseHsgtData(reply, hsgt);
        parsed = hsgt.size();
    } else if (type == eLgtGgtH || type == eLgtGgtS) {
        ParseGgtData(reply, ggt);
        parsed = ggt.size();
    }
    if (parsed == 0) {
        QUOTE_LOG(2, kLogFile, "holdings reply of type %d without records: the held table stays", static_cast<int>(type));
        return;
    }
    {
        CWriteLockGuard lock(m_lock);
        if (type == eLgtHsgt)
            m_hsgt.swap(hsgt);
        else if (type == eLgtGgtH)
            m_ggtH.swap(ggt);
        else
            m_ggtS.swap(ggt);
    }
    // The old entries are freed here, outside the lock.
}

bool CLgtDataManager::GetNorthSouthFundHsgt(const CStockBase& stock, TNorthSouthFundHsgt& out) const
{
    return CopyOut(m_lock, m_hsgt, stock, out);
}
bool CLgtDataManager::GetNorthSouthFundGgtH(const CStockBase& stock, TNorthSouthFundGgtHS& out) const
{
    return CopyOut(m_lock, m_ggtH, stock, out);
}
bool CLgtDataManager::GetNorthSouthFundGgtS(const CStockBase& stock, TNorthSouthFundGgtHS& out) const
{
    return CopyOut(m_lock, m_ggtS, stock, out);
}

// A type outside the three lists counts as size 0.
size_t CLgtDataManager::GetTableSize(ELGTDataType type) const
{
    CReadLockGuard lock(m_lock);
    return type == eLgtHsgt ? m_hsgt.size() : type == eLgtGgtH ? m_ggtH.size() : type == eLgtGgtS ? m_ggtS.size() : 0;
}
