// The finance data manager and its request (see FinanceDataManager.h and
// FinanceDataAsk.h).
#include "FinanceDataManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DataPaths.h"
#include "DataServerManagers.h"
#include "RWLockGuard.h"
#include "QuoteDataManager.h"
#include "vekutil/vekutil.h"

namespace {

// Keeps one table of finance figures for each of three categories and refreshes it from the data
// server. Construction loads each cache file, gives each record its own request and commits it. A
// successful reply then passes through two steps: OnThreadResponse parses it, saves the cache and
// swaps the table in, and OnReply puts the new md5 into the next request and notifies the matching
// subscribers. The record list is fixed before the first commit and is searched without a lock,
// while m_lock covers each record's table and md5.
constexpr const char* kLogFile = "DataServer\\FinanceDataManager.cpp";

// The categories that keep a table, in record order.
constexpr const char* kTableCategories[] = {"fund", "bond", "stock"};

// One row ties the category word kept in a request to the name under which its configuration is
// found.
struct TFinanceKind {
    const char* category;
    const char* name;
};
// By the stock type's rows, in test order.
constexpr TFinanceKind kStockKind = {"stock", "FinanceStockData"};
// KindOfStockType picks rows by position, so a row that moves must have its index there changed
// too.
constexpr TFinanceKind kKinds[] = {
    kStockKind,
    {"fund", "FinanceFundData"},
    {"hg", "FinanceHGData"},
    {"bond", "FinanceBondData"},
    {"option", "FinanceOptionData"},
    {"futures", "FinanceFuturesData"},
};
// The empty category matches no record, so GetFinance fails for such a type, although the request
// name is still the stock one.
constexpr TFinanceKind kNoKind = {"", "FinanceStockData"};

const TFinanceKind& KindOfStockType(int stockType)
{
    // Bits above the low 16 are masked off here: 0x0201 and 0x10201 both give 0x02, the stock row.
    const int high = (stockType >> 8) & 0xFF;
    if (high == 0x02) return kKinds[0];
    if (high == 0x05) return kKinds[1];
    // Must come before the 0x03 test, since 0x308 also has the high byte 0x03 and would end as
    // "bond"; 0x301 does end there. This test compares the whole value, not the masked one.
    if (stockType == 0x308) return kKinds[2];
    if (high == 0x03) return kKinds[3];
    if (high == 0x04) return kKinds[4];
    if (high == 0x06) return kKinds[5];
    return kNoKind;
}

}  // namespace

// ---------------------------------------------------------------------------
// CFinanceDataAsk
// ---------------------------------------------------------------------------
CFinanceDataAsk::CFinanceDataAsk() = default;
CFinanceDataAsk::CFinanceDataAsk(const CFinanceDataAsk& other)
    : CDataServerDataBaseAsk(other), m_strCategory(other.m_strCategory)
{
}
CFinanceDataAsk& CFinanceDataAsk::operator=(const CFinanceDataAsk& other)
{
    CDataServerDataBaseAsk::operator=(other);
    return *this;
}
CFinanceDataAsk::~CFinanceDataAsk() = default;

const char* CFinanceDataAsk::CategoryOfStockType(int stockType) { return KindOfStockType(stockType).category; }
const char* CFinanceDataAsk::RequestNameOfStockType(int stockType) { return KindOfStockType(stockType).name; }

const char* CFinanceDataAsk::RequestNameOfCategory(const char* category)
{
    // Null is ruled out before strcmp, and an empty word goes straight to the default name.
    if (category != nullptr && *category != '\0')
        for (const TFinanceKind& k : kKinds)
            if (std::strcmp(category, k.category) == 0) return k.name;
    return kNoKind.name;
}

bool CFinanceDataAsk::IsFinanceReqName(const CString& name)
{
    // The fallback row needs no search of its own, because its name is also that of the stock row.
    return std::any_of(std::begin(kKinds), std::end(kKinds), [&](const TFinanceKind& k) { return name == k.name; });
}

void CFinanceDataAsk::Configure(const char* name, const CString& md5)
{
    InitFromAskConfig(name);
    // A held md5 that is not hexadecimal asks for everything.
    if (!SetAskDataValue("[md5]", md5)) SetAskDataValue("[md5]", CString());
}

// Category and request name come from one row, so the word that later selects the record agrees
// with the figures asked for.
void CFinanceDataAsk::SetReqStockType(const int& stockType, const CString& md5)
{
    const TFinanceKind& kind = KindOfStockType(stockType);
    Configure(kind.name, md5);
    m_strCategory = kind.category;
}

void CFinanceDataAsk::SetReqStockType(const char* category, const CString& md5)
{
    // The word is kept as given even when it is unknown: "xyz" asks for "FinanceStockData" but
    // stays "xyz", and its reply finds no record to update.
    m_strCategory = category;
    Configure(RequestNameOfCategory(category), md5);
}

// Runs ahead of the dispatcher's OnReply, which expects the new table and md5 to be in place. A
// failed result changes no table, and the manager reference is tested because the slot may be
// empty.
void CFinanceDataAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result != kDataServerResultSuccess) return;
    TDataServerManagerRef<CFinanceDataManager> manager(eFinanceDataSlot);
    if (manager) manager->OnFinanceResponse(this, data, length, m_strCategory);
}

// The stored code is what CFinanceDataManager::OnReply tests before it touches a record or
// notifies anyone.
void CFinanceDataAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

// ---------------------------------------------------------------------------
// CFinanceDataManager
// ---------------------------------------------------------------------------
CDataManagerBase* NewFinanceDataManager() { return new CFinanceDataManager(); }

CFinanceDataManager::CFinanceDataManager() { InitFinanceAsks(); }

CFinanceDataManager::~CFinanceDataManager()
{
    {
        // Tables go first, under the write lock, so a reader inside a lookup finishes before its
        // table is freed.
        CWriteLockGuard lock(m_lock);
        for (auto& record : m_records) record->table.reset();
    }
    for (auto& record : m_records) {
        // The pointer is copied out because the record that holds it is destroyed next. The
        // request is released last, so the record is unregistered while its request still exists.
        CAsk* ask = record->m_pAsk;
        record.reset();  // unregisters the record
        if (ask) ask->Release();
    }
    m_records.clear();
}

void CFinanceDataManager::InitFinanceAsks()
{
    m_records.clear();
    for (const char* category : kTableCategories) {
        auto record = std::make_unique<TFinanceDataAsk>();
        record->category = category;
        record->table = std::make_unique<TFinanceTable>();
        // A failed load is no error: the md5 stays empty, so the first request carries none.
        LoadFinanceCache(record->category, record->md5, *record->table);
        // Every record has its own request from the start: the callback thread
        // reads the records without a lock, so nothing is added later.
        record->m_pAsk = new CFinanceDataAsk();
        m_records.push_back(std::move(record));
    }
    // A second pass, because committing a record may lead to replies that search m_records; by
    // then the vector has its final size.
    for (auto& record : m_records) CommitFinanceAsk(*record);
}

// Needs m_pAsk to be set already. The request text is filled in first, since interval and time-out
// are read from the configured request.
void CFinanceDataManager::CommitFinanceAsk(TFinanceDataAsk& record)
{
    auto* ask = static_cast<CFinanceDataAsk*>(record.m_pAsk);
    ask->SetReqStockType(record.category.GetString(), record.md5);  // the constructor's thread, before any send
    // The configured interval is multiplied by 1000, so 60 becomes 60000.
    record.m_dwInterval = ask->GetAskInterval() * 1000u;
    // Ends as the largest time-out of the records, but not below the starting 5000: time-outs of
    // 3000, 10000 and 8000 give 10000.
    m_nPeriod = std::max<uint32_t>(m_nPeriod, static_cast<uint32_t>(ask->GetTimeOut()));
    AddDataAsk(&record);
    CommitDataAsk(&record);
}

// The returned pointer stays valid until the manager is destroyed, as records are neither added
// nor removed in between. Table and md5 behind it still need the lock.
TFinanceDataAsk* CFinanceDataManager::FindFinanceRecord(const CString& category) const
{
    for (const auto& record : m_records)
        if (record->category == category) return record.get();
    return nullptr;
}

bool CFinanceDataManager::IsDataAsk(CAsk* ask)
{
    // The null test must stay first. Message type and request name are both checked below, so
    // another request sharing type 0x120 is not taken for a finance one.
    if (ask == nullptr || ask->GetAskType() != kDataServerDataAskType) return false;
    auto* ds = dynamic_cast<CDataServerDataBaseAsk*>(ask);
    return ds != nullptr && ds->GetMessageType() == kFinanceDataMessageType && IsFinanceReqName(ds->GetConfigKey());
}

namespace {

// A request of another class gives the empty word, which HoldsDataFor and the filter in OnReply
// treat as a match for every category.
CString CategoryOf(CAsk* ask)
{
    auto* finance = dynamic_cast<CFinanceDataAsk*>(ask);
    return finance ? finance->GetSecurityReqData() : CString();
}

}  // namespace

// With an empty category one filled table is enough: if only "bond" has rows, "" gives true and
// "fund" gives false.
bool CFinanceDataManager::HoldsDataFor(const CString& category) const
{
    CReadLockGuard lock(m_lock);
    for (const auto& record : m_records) {
        if (!category.IsEmpty() && record->category != category) continue;
        if (record->table && !record->table->empty()) return true;
    }
    return false;
}

bool CFinanceDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask)) return false;
    const CString category = CategoryOf(ask);
    // A category without a table is answered at once: no reply will ever come for it.
    const bool answer = HoldsDataFor(category) || (!category.IsEmpty() && FindFinanceRecord(category) == nullptr);
    // Subscribed before being answered, so the subscription already stands while the requester's
    // OnReply runs. It also stays afterwards, for later replies.
    m_subs.Add(requester, ask);
    if (answer && requester) requester->OnReply(ask);
    return true;
}

bool CFinanceDataManager::RemoveDataSub(CAskInterface*, CAsk* ask) { return IsDataAsk(ask) && m_subs.Remove(ask); }

// Handles replies to the records' own requests and to finance requests made by others. Both update
// the record's state and reach the subscribers.
void CFinanceDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    auto* finance = dynamic_cast<CFinanceDataAsk*>(ask);
    if (finance == nullptr || ask->GetAskType() != kDataServerDataAskType || !IsFinanceReqName(finance->GetConfigKey()))
        return;
    const CString category = finance->GetSecurityReqData();
    TFinanceDataAsk* record = FindFinanceRecord(category);
    // On failure the md5 in the request stays as it was, and no subscriber is notified from here.
    if (record == nullptr || finance->GetResultCode() != kDataServerResultSuccess) return;
    record->m_bWaiting = false;
    record->m_dwTick = GetTickCount();
    record->m_bHasData = true;
    // Only the manager's own request is given new text; one that belongs to somebody else is left
    // alone.
    if (ask == record->m_pAsk) {
        // The next request carries the md5 of what is held now.
        CString md5;
        {
            // The callback thread may be replacing the md5, so it is copied under the lock, which
            // is released before the request is configured.
            CReadLockGuard lock(m_lock);
            md5 = record->md5;
        }
        finance->SetReqStockType(category.GetString(), md5);
    }
    // A reply for "fund" reaches subscribers of "fund" and those without a category, but not those
    // of "bond".
    m_subs.NotifyIf([&](CAsk* subAsk) {
        const CString subCategory = CategoryOf(subAsk);
        return subCategory.IsEmpty() || subCategory == category;
    });
}

// With the starting period of 5000 the two limits are 15000 and 5000; both grow with the longest
// configured time-out.
void CFinanceDataManager::OnTime(uint32_t now) { OnTimeBase(now, 3 * m_nPeriod, m_nPeriod); }

void CFinanceDataManager::OnFinanceResponse(CAsk* ask, const void* data, unsigned length, const CString& category)
{
    auto* finance = dynamic_cast<CFinanceDataAsk*>(ask);
    TFinanceDataAsk* record = FindFinanceRecord(category);
    if (data == nullptr || finance == nullptr || record == nullptr) return;
    CMatrixResponseData reply;
    reply.ParseData(static_cast<const char*>(data), static_cast<int>(length), finance->IsGB2312Switch());
    if (reply.GetMatrixDataSize() == 0) {
        QUOTE_LOG(3, kLogFile, "finance reply of %s without result set: the held table stays", category.GetString());
        return;
    }
    // Parsed into a separate table, so readers keep using the held one and wait only for the swap.
    auto table = std::make_unique<TFinanceTable>();
    CString md5;
    if (category == "fund")
        ParseFundFinance(md5, reply, *table);
    else if (category == "bond")
        ParseBondFinance(md5, reply, *table);
    else if (category == "stock")
        ParseStockFinance(md5, reply, *table);
    if (table->empty()) {
        // Unchanged data (the server sends no rows for the md5 we hold) or an
        // unusable reply: the held table, its md5 and its cache stay.
        QUOTE_LOG(2, kLogFile, "finance reply of %s without records: the held table stays", category.GetString());
        return;
    }
    // A failed write is only logged: the new figures are still swapped in and served from memory.
    if (!SaveFinanceCache(*table, category, md5))
        QUOTE_LOG(3, kLogFile, "finance cache of %s not written", category.GetString());
    {
        // Table and md5 change under one lock. Otherwise a request could carry the md5 of data
        // that is not held, and the server would answer that nothing changed.
        CWriteLockGuard lock(m_lock);
        record->table.swap(table);
        record->md5 = md5;
    }
    // The old table is freed here, outside the lock.
}

// The record is copied out, so the caller keeps nothing that a later swap could free. On false,
// out is untouched; that includes types such as 0x308, whose category has no table.
bool CFinanceDataManager::GetFinance(const CStockBase& stock, uint16_t stockType, CFinanceData& out) const
{
    const TFinanceDataAsk* record = FindFinanceRecord(CFinanceDataAsk::CategoryOfStockType(stockType));
    if (record == nullptr) return false;
    CReadLockGuard lock(m_lock);
    if (!record->table) return false;
    auto it = record->table->find(stock);
    if (it == record->table->end()) return false;
    out = it->second;
    return true;
}

bool CFinanceDataManager::GetCwsj(const CStockBase& stock, uint16_t stockType, CCwsj3& out) const
{
    CFinanceData rec;
    if (!GetFinance(stock, stockType, rec)) return false;
    // Compact-record indexes of the fund figures.
    out.SetInt(0, rec.GetInt(CFinanceData::kFundListedDate));
    // Narrowing to float keeps about seven significant digits: 123456789 becomes 123456792.
    out.SetFloat(2, static_cast<float>(rec.GetDouble(CFinanceData::kFundEndShares2)));
    out.SetFloat(9, static_cast<float>(rec.GetDouble(CFinanceData::kFundEndShares)));
    out.SetFloat(53, static_cast<float>(rec.GetDouble(CFinanceData::kFundUnitNetValue)));
    out.SetInt(54, rec.GetInt(CFinanceData::kFundEndDate));
    return true;
}

size_t CFinanceDataManager::GetTableSize(const CString& category) const
{
    const TFinanceDataAsk* record = FindFinanceRecord(category);
    if (record == nullptr) return 0;
    // The size is read under the lock because the callback thread may swap the table meanwhile.
    CReadLockGuard lock(m_lock);
    return record->table ? record->table->size() : 0;
}

CString CFinanceDataManager::GetMd5(const CString& category) const
{
    const TFinanceDataAsk* record = FindFinanceRecord(category);
    if (record == nullptr) return CString();
    CReadLockGuard lock(m_lock);
    return record->md5;
}

// ---------------------------------------------------------------------------
// Cache files
// ---------------------------------------------------------------------------
namespace {

CString CacheFolder()
{
    // The folder depends on the data server's name, so servers with different names keep separate
    // caches.
    CString folder;
    folder.Format(DataPath::kFinanceDataFolderFormat, g_GetDataServerName().GetString());
    return folder;
}

}  // namespace

CString CFinanceDataManager::CacheFileName(const CString& category)
{
    CString path;
    path.Format(DataPath::kFinanceCacheFileFormat, CacheFolder().GetString(), category.GetString());
    return path;
}

bool CFinanceDataManager::SaveFinanceCache(const TFinanceTable& table, const CString& category, const CString& md5)
{
    g_CreateDirectory(CacheFolder());
    const size_t records = table.size() * CFinanceData::kSize;
    // Ten records and an md5 of 32 characters take 10 * 224 + 32 = 2272 bytes.
    std::vector<uint8_t> bytes(records + static_cast<size_t>(md5.GetLength()));
    uint8_t* at = bytes.data();
    for (const auto& [key, rec] : table) {
        // The map key is not written separately; loading rebuilds the table from the record bytes
        // alone.
        std::memcpy(at, rec.GetBytes(), CFinanceData::kSize);
        at += CFinanceData::kSize;
    }
    // Written without a terminator. Its length goes into the head as the third value, which is how
    // the loader finds where the records end.
    if (md5.GetLength() > 0) std::memcpy(at, md5.GetString(), static_cast<size_t>(md5.GetLength()));
    const TVersionHead head(kFinanceCacheVersion, 0, static_cast<uint32_t>(md5.GetLength()), 0);
    return CFileEx::WriteWholeFile(CacheFileName(category), bytes.data(), static_cast<int>(bytes.size()), &head);
}

// On false the md5 is left as the caller passed it; it is assigned only once the file is accepted.
bool CFinanceDataManager::LoadFinanceCache(const CString& category, CString& md5, TFinanceTable& table)
{
    const CString path = CacheFileName(category);
    // The head's second word is 0 in every cache file: a value no file gives tells
    // whether the head was read (a file of another version leaves it as preset).
    constexpr uint32_t kUnread = 0xFFFFFFFFu;
    TVersionHead head(kFinanceCacheVersion, kUnread, 0, 0);
    int size = 0;
    // Read straight into the table's records; refused before anything is read
    // when the md5 does not fit in the data.
    const bool read = CFileEx::ReadWholeFileInto(path, size, &head, [&](int bytes) -> void* {
        // This check also keeps the subtraction of n from the size below from wrapping around.
        if (static_cast<uint32_t>(bytes) < head.m_nParam2) return nullptr;
        // Room is asked for the whole data, md5 included, because the md5 bytes land behind the
        // records in the same buffer.
        return table.RecordRoom(static_cast<size_t>(bytes));
    });
    const uint32_t n = head.m_nParam2;
    // An empty table saved without an md5 gives such a file; it counts as a successful load, not
    // as a damaged cache.
    const bool emptyData = !read && head.m_nParam1 != kUnread && n == 0;  // a head and nothing after it
    if (!read && !emptyData) {
        if (head.m_nParam1 != kUnread)  // a file of this version that does not hold its md5
            QUOTE_LOG(3, kLogFile, "finance cache of %s refused (md5 length %u)", category.GetString(), n);
        return false;
    }
    if (emptyData) {
        table.clear();
        md5.Empty();
        return true;
    }
    // A size of 2272 with n = 32 leaves 2240 bytes, which is 10 records of 224.
    const size_t records = static_cast<size_t>(size) - n;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table.records());
    // Copied before AdoptRecords, while the text still lies in the table's buffer just past the
    // last record.
    md5 = CString(reinterpret_cast<const char*>(bytes) + records, static_cast<int>(n));
    // Whole records only: the division drops a remainder shorter than 224 bytes.
    table.AdoptRecords(records / CFinanceData::kSize);
    return true;
}
