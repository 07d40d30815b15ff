/*
 * Turns a two-set matrix reply into an indexed table of securities and answers lookups by key or
 * by security id. Bytes reach ParseSecurityData from the cache file during construction, or from a
 * reply on the callback thread. The parser builds a new table aside and swaps the shared pointer
 * under m_lock, so a lookup sees either the old table or the new one. The md5 of the held table
 * goes out with the next request. OnReply then updates the own record and notifies the
 * subscribers, and the free functions at the end reach the manager through its slot.
 */
#include "SecurityBaseDataManager.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include "DataServerExchangeCode.h"
#include "MatrixResponseData.h"
#include "QuoteDataManager.h"
#include "RWLockGuard.h"
#include "Stock.h"
#include "win/win.h"

namespace {

constexpr const char* kLogFile = "DataServer\\SecurityBaseDataManager.cpp";

// A text cell's bytes in place; empty for any other cell.
std::string_view TextCell(CMatrixData& set, int col, unsigned row)
{
    // A negative column is one the reply lacks, which is how a missing "companyid" turns into
    // empty company ids.
    if (col < 0) return {};
    int length = 0;
    const char* text = set.GetCellDataStringQuick(col, row, &length);
    return length > 0 && text ? std::string_view(text, static_cast<size_t>(length)) : std::string_view();
}

CSmartTime DateOf(std::string_view text)
{
    char buffer[64];
    // The view need not end in a NUL, so the text is copied and terminated before conversion. With
    // 64 bytes of buffer, 63 characters still fit; a longer text gives a default time, just as an
    // empty one does.
    if (text.empty() || text.size() >= sizeof buffer) return CSmartTime();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return CSmartTime::StringToSmtime(buffer);
}

}  // namespace

// ---- records and the request ---------------------------------------------------------------

void CSecurityBaseData::SetId(char (&field)[kIdField], const char* id)
{
    SetId(field, id, id ? std::strlen(id) : 0);
}

void CSecurityBaseData::SetId(char (&field)[kIdField], const char* id, size_t length)
{
    // Clearing the whole field first leaves a refused id empty and an accepted one terminated: 19
    // bytes fit, 20 are refused. A text with a NUL inside is refused too, because the strcmp
    // comparisons of the index would see only the part before it.
    std::memset(field, 0, sizeof field);
    if (!id || length >= sizeof field || std::memchr(id, '\0', length)) return;
    std::memcpy(field, id, length);
}

void CSecurityBaseDataAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    // A failed or empty reply stops here, so the table already held stays in use.
    if (result != 0 || !data || length == 0) return;
    TDataServerManagerRef<CSecurityBaseDataManager> manager(eSecurityBaseDataSlot);
    if (manager) manager->OnSecurityResponse(this, static_cast<const char*>(data), length);
}

// The manager's OnReply reads this code to decide whether data has arrived; the bytes themselves
// are handled in OnThreadResponse.
void CSecurityBaseDataAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

// ---- the table -----------------------------------------------------------------------------

struct CSecurityBaseDataManager::TTable {
    std::vector<CSecurityBaseData> records;  // one per row, in row order
    std::vector<uint32_t> byKey;             // record indexes sorted by key, one per key
    std::vector<uint32_t> bySecuid;          // record indexes sorted by security id, one per id
    CString md5;

    const CSecurityBaseData* FindKey(const CStockBase& key) const
    {
        // The search must use the same order as the index build. It lands on the first key not
        // less than the wanted one, so equality is tested afterwards: with keys A and C held, a
        // search for B stops at C and answers null. The pointer returned lives only as long as
        // this table.
        auto it = std::lower_bound(byKey.begin(), byKey.end(), key,
                                   [this](uint32_t i, const CStockBase& k) { return records[i].GetStockBase() < k; });
        return it != byKey.end() && records[*it].GetStockBase() == key ? &records[*it] : nullptr;
    }
    const CSecurityBaseData* FindSecuid(const char* id) const
    {
        // Ids are ordered as strcmp orders bytes, not as numbers, so "10" comes before "9". The
        // index build uses the same comparison, and the two have to change together.
        auto it = std::lower_bound(bySecuid.begin(), bySecuid.end(), id, [this](uint32_t i, const char* s) {
                                       return std::strcmp(records[i].GetSecurityID(), s) < 0;
                                   });
        return it != bySecuid.end() && std::strcmp(records[*it].GetSecurityID(), id) == 0 ? &records[*it] : nullptr;
    }
};

namespace {

// The indexes of the records that pass `use`, sorted by `less` (stable: rows in order among equals),
// the first of each run of equals kept.
template <typename Use, typename Less>
std::vector<uint32_t> BuildIndex(const std::vector<CSecurityBaseData>& records, Use use, Less less)
{
    std::vector<uint32_t> index;
    index.reserve(records.size());
    for (uint32_t i = 0; i < records.size(); ++i)
        if (use(records[i])) index.push_back(i);
    std::stable_sort(index.begin(), index.end(), [&](uint32_t a, uint32_t b) { return less(records[a], records[b]); });
    // In a sorted range the earlier record is never greater than the later one, so "not less"
    // means equal here. If rows 2 and 5 share an id, the stable sort leaves 2 before 5 and 5 is
    // dropped.
    index.erase(std::unique(index.begin(), index.end(),
                            [&](uint32_t a, uint32_t b) { return !less(records[a], records[b]); }),
                index.end());
    return index;
}

}  // namespace

bool CSecurityBaseDataManager::ParseSecurityData(const char* data, unsigned length)
{
    // The decoder takes the length as an int, so anything above INT32_MAX is refused before the
    // cast could change its value.
    if (!data || length == 0 || length > static_cast<unsigned>(INT32_MAX)) return false;
    CMatrixResponseData reply;
    reply.ParseData(data, static_cast<int>(length), false);
    if (reply.GetMatrixDataSize() != 2) return false;
    CMatrixData& set = reply.GetMatrixData(0);
    if (set.GetRowCount() < 1) return false;
    const int colCode = set.GetColIndex("tradingcode");
    const int colCompany = set.GetColIndex("companyid");
    const int colSecuid = set.GetColIndex("secuid");
    const int colDate = set.GetColIndex("listeddate");
    if (colCode < 0 || colSecuid < 0 || colDate < 0) {
        QUOTE_LOG(3, kLogFile, "security master without its columns: not used");
        return false;
    }

    auto table = std::make_shared<TTable>();
    const unsigned rows = static_cast<unsigned>(set.GetRowCount());
    // Every row gets a record, even one whose code or id is unusable, so a record's position
    // equals its row number. Leaving such rows out is the task of the indexes.
    table->records.resize(rows);
    for (unsigned r = 0; r < rows; ++r) {
        CSecurityBaseData& record = table->records[r];
        CStockBase key;
        DataServerSymbleToStockBase(TextCell(set, colCode, r), key);
        record.SetStockBase(key);
        const std::string_view secuid = TextCell(set, colSecuid, r);
        record.SetSecurityID(secuid.data(), secuid.size());
        record.SetListDate(DateOf(TextCell(set, colDate, r)));
        const std::string_view company = TextCell(set, colCompany, r);
        record.SetCompanyID(company.data(), company.size());
    }
    // Both indexes store positions in records, so that vector must not be reordered or shortened
    // once they are built.
    table->byKey = BuildIndex(
        table->records, [](const CSecurityBaseData& d) { return d.GetCode()[0] != '\0'; },
        [](const CSecurityBaseData& a, const CSecurityBaseData& b) { return a.GetStockBase() < b.GetStockBase(); });
    table->bySecuid = BuildIndex(
        table->records, [](const CSecurityBaseData& d) { return d.GetSecurityID()[0] != '\0'; },
        [](const CSecurityBaseData& a, const CSecurityBaseData& b) {
            return std::strcmp(a.GetSecurityID(), b.GetSecurityID()) < 0;
        });
    CMatrixData& tail = reply.GetMatrixData(1);
    // A second set without rows does not reject the table; the md5 just stays empty, and the next
    // request carries an empty one.
    if (tail.GetRowCount() > 0) table->md5 = tail.GetCellDataString("md5", 0);

    std::shared_ptr<const TTable> old;
    {
        CWriteLockGuard lock(m_lock);
        old = std::move(m_table);
        m_table = std::move(table);
    }
    return true;  // the old table goes here, after the lock
}

// ---- the manager ---------------------------------------------------------------------------

CSecurityBaseDataManager::CSecurityBaseDataManager() { Init(); }

CSecurityBaseDataManager::~CSecurityBaseDataManager()
{
    // The table goes first, then the subscribers, then the own request. RemoveAsk and CancelAsk
    // both need the request object, so its reference is given up last; the cancel is made only if
    // a commit has handed a request to the channel.
    ClearData();
    m_subs.Clear();
    if (CAsk* own = m_own.m_pAsk) {
        RemoveAsk(own);
        if (m_bOwnCommitted) CancelAsk(own);
        m_own.m_pAsk = nullptr;
        own->Release();
    }
}

void CSecurityBaseDataManager::Init()
{
    auto* ask = new CSecurityBaseDataAsk;
    if (!ask->InitFromAskConfig(kSecurityMapAskName)) {
        ask->Release();
        return;
    }
    m_strCacheFile = ask->GetFileName();
    // The cache is read before the first commit so that this commit can already send the md5 of
    // the cached table.
    LoadCacheFile(ask);
    m_wMessageType = ask->GetMessageType();
    // The configured time-out can only raise the period: against the default of 15000, a value of
    // 10000 changes nothing and 20000 becomes the new period.
    m_dwPeriod = std::max<uint32_t>(m_dwPeriod, static_cast<uint32_t>(ask->GetTimeOut()));
    m_own.m_pAsk = ask;
    m_own.m_dwInterval = ask->GetAskInterval() * 1000u;
    AddDataAsk(&m_own);
    // This commit at once replaces the request just stored with a fresh one and releases it, so
    // ask must not be used after this call.
    CommitDataAsk(&m_own);
}

bool CSecurityBaseDataManager::IsDataAsk(CAsk* ask)
{
    // Nothing matches until the request is configured (an unconfigured request has the same type).
    if (!ask || ask->GetAskType() != kDataServerDataAskType || m_wMessageType == kDataServerNoMessageType)
        return false;
    auto* data = dynamic_cast<CDataServerDataBaseAsk*>(ask);
    return data && data->GetMessageType() == m_wMessageType;
}

bool CSecurityBaseDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask)) return false;
    // The subscriber's request is only recorded, since the manager's own request fetches the table
    // for everyone. If a reply has already succeeded, the requester is called back before this
    // method returns.
    m_subs.Add(requester, ask);
    if (m_own.m_bHasData && requester) requester->OnReply(ask);
    return true;
}

bool CSecurityBaseDataManager::RemoveDataSub(CAskInterface* requester, CAsk* ask)
{
    return IsDataAsk(ask) && m_subs.Remove(ask, requester);
}

void CSecurityBaseDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    // Only the request currently in the own record counts; one that a later commit has replaced no
    // longer matches the pointer and is ignored.
    if (!ask || ask != m_own.m_pAsk || !IsDataAsk(ask)) return;
    // The waiting flag and the tick are updated for a failed reply as well, and subscribers are
    // told either way. Only the has-data flag depends on the result code, and a later failure does
    // not clear it.
    m_own.m_bWaiting = false;
    m_own.m_dwTick = GetTickCount();
    // The cast relies on ask being m_own.m_pAsk, where Init and CommitDataAsk store nothing but a
    // CSecurityBaseDataAsk.
    if (static_cast<CSecurityBaseDataAsk*>(ask)->GetResultCode() == 0) m_own.m_bHasData = true;
    m_subs.Notify();
}

// With the default period the two limits passed are 45000 and 15000 ms.
void CSecurityBaseDataManager::OnTime(uint32_t now) { OnTimeBase(now, 3 * m_dwPeriod, m_dwPeriod); }

bool CSecurityBaseDataManager::CommitDataAsk(TDataAsk* dataAsk)
{
    if (!dataAsk || dataAsk != &m_own || !m_own.m_pAsk) return CDataManagerBase::CommitDataAsk(dataAsk);
    auto* fresh = new CSecurityBaseDataAsk;
    fresh->InitFromAskConfig(kSecurityMapAskName);
    // If the held md5 cannot be set, an empty one is tried in its place.
    if (!fresh->SetAskDataValue("[md5]", GetDataMd5())) fresh->SetAskDataValue("[md5]", CString());
    // The fresh request takes its place in the record before the old one is cancelled and
    // released, so m_own never points at a request already given up. On the first commit nothing
    // has been sent yet, so the cancel is skipped.
    CAsk* old = m_own.m_pAsk;
    m_own.m_pAsk = fresh;
    if (m_bOwnCommitted) CancelAsk(old);  // a request still out is taken back from the channel
    old->Release();
    m_bOwnCommitted = true;
    return CDataManagerBase::CommitDataAsk(&m_own);
}

void CSecurityBaseDataManager::OnSecurityResponse(CSecurityBaseDataAsk*, const char* data, unsigned length)
{
    if (!ParseSecurityData(data, length)) return;
    // An empty file name means that no cache is kept.
    if (m_strCacheFile.IsEmpty() || length > static_cast<unsigned>(INT32_MAX)) return;
    const TVersionHead head(kSecurityCacheVersion, 0, 0, 0);
    // The table is already in use at this point, so a failed write costs only the cached copy and
    // is merely logged.
    if (!CFileEx::WriteWholeFile(m_strCacheFile.GetString(), data, static_cast<int>(length), &head))
        QUOTE_LOG(3, kLogFile, "cannot write the security master cache %s", m_strCacheFile.GetString());
}

std::shared_ptr<const CSecurityBaseDataManager::TTable> CSecurityBaseDataManager::Table()
{
    // The lock covers just the copying of the pointer. The caller's shared reference keeps that
    // table alive even when a new one is swapped in meanwhile.
    CReadLockGuard lock(m_lock);
    return m_table;
}

bool CSecurityBaseDataManager::GetSecurityBaseData(const CStockBase& key, CSecurityBaseData& out)
{
    CReadLockGuard lock(m_lock);
    const CSecurityBaseData* found = m_table ? m_table->FindKey(key) : nullptr;
    // The pointer found leads into the table, so the record is copied while the lock is still
    // held. On a miss out keeps its former content.
    if (found) out = *found;
    return found != nullptr;
}

bool CSecurityBaseDataManager::GetSecurityBaseDataBySecuid(const char* secuid, CSecurityBaseData& out)
{
    if (!secuid) return false;
    CReadLockGuard lock(m_lock);
    const CSecurityBaseData* found = m_table ? m_table->FindSecuid(secuid) : nullptr;
    if (found) out = *found;
    return found != nullptr;
}

CString CSecurityBaseDataManager::GetDataMd5()
{
    CReadLockGuard lock(m_lock);
    return m_table ? m_table->md5 : CString();
}

bool CSecurityBaseDataManager::IsInit() { return Table() != nullptr; }

void CSecurityBaseDataManager::LoadCacheFile(CSecurityBaseDataAsk* ask)
{
    if (!ask) return;
    const CString path = ask->GetFileName();
    if (path.IsEmpty()) return;
    TVersionHead head;  // version 0: the head is read, its version not compared
    int size = 0;
    char* bytes = CFileEx::ReadWholeFile(path.GetString(), size, &head);
    if (!bytes) return;
    // An empty body is passed over without a log line. After an unusable one the manager has no
    // table until a reply is accepted.
    if (size > 0 && !ParseSecurityData(bytes, static_cast<unsigned>(size)))
        QUOTE_LOG(3, kLogFile, "security master cache %s not usable", path.GetString());
    CFileEx::FreeReadData(bytes);
}

void CSecurityBaseDataManager::ClearData()
{
    // Declared before the lock and therefore destroyed after it, as locals go in reverse order:
    // the table is freed once the lock has been released.
    std::shared_ptr<const TTable> old;
    CWriteLockGuard lock(m_lock);
    old = std::move(m_table);
}

CDataManagerBase* NewSecurityBaseDataManager() { return new CSecurityBaseDataManager; }

// ---- the host's lookups --------------------------------------------------------------------

bool DataServerIsSecurityBaseDataInit()
{
    TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
    return m && m->IsInit();
}

bool DataServerGetSecurityBaseData(const CStockBase& stock, CSecurityBaseData& out)
{
    TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
    return m && m->GetSecurityBaseData(stock, out);
}

bool DataServerGetSecurityBaseData(const CStock& stock, CSecurityBaseData& out)
{
    CStockBase key;
    // Rebuilds a plain key from market and code, so that this overload uses the same index as the
    // one above.
    key.SetStock(stock.GetMarketID(), stock.GetCode().GetString());
    return DataServerGetSecurityBaseData(key, out);
}

bool DataServerGetSecurityBaseData(const CString& secuid, CSecurityBaseData& out)
{
    TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
    return m && m->GetSecurityBaseDataBySecuid(secuid.GetString(), out);
}
