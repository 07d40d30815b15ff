/*
 * Keeps reference-counted holder records per security and fetches them by request for its
 * subscribers. A subscription joins the record of its security, or the all-securities record once
 * there is one, and the first subscriber's request is copied to become the one sent.
 * OnThreadResponse has the reply parsed into new lists, which replace the held ones under
 * m_dataLock; OnReply then calls the subscribers back. Replies name securities by an id that only
 * the security master can resolve, so timer work, first commits and parsing all wait until it is
 * loaded. Readers receive arrays with references of their own, which a later swap cannot
 * invalidate.
 */
#include "SpecialDataManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "DataServerManagers.h"
#include "DataServerExchangeCode.h"
#include "MatrixResponseData.h"
#include "QuoteDataManager.h"
#include "vekutil/vekutil.h"

namespace {

constexpr int64_t kAddHolderLookBackSeconds = 63072000;  // 730 days

CString LocalDate(const CSmartTime& t)
{
    // Month and day are padded to two digits, so month 3 and day 5 end the text as 03-05.
    CString text;
    text.Format("%d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
    return text;
}

// Up to the field's size, NUL-padded (no NUL when the text fills the field).
template <size_t N>
void PutText(char (&field)[N], const CString& text)
{
    // With a field of 4, "ab" is stored with two NULs after it, while "abcdef" becomes "abcd" with
    // none. Readers must therefore limit themselves to the field's size.
    std::memset(field, 0, N);
    std::memcpy(field, text.GetString(), std::min<size_t>(N, text.GetLength()));
}

void ReleaseAll(std::vector<CAddHolder*>& records)
{
    // Gives back one reference per entry. Null entries do occur: the all-securities list has one
    // for each row whose security id was unknown.
    for (CAddHolder* r : records)
        if (r)
            r->Release();
    records.clear();
}

}  // namespace

// ---- CAddHolder -------------------------------------------------------------

CAddHolder::CAddHolder()
    : m_szCode{}, m_cMarket(0), m_nDate(0), m_sz80005{}, m_sz80006{}, m_sz80007{}, m_f80008(0), m_f80009(0),
      m_f80010(0), m_f80011(0), m_f80012(0), m_f80013(0), m_f80014(0), m_b80015(true), m_nRef(1)
{
}

// Copies the content but not m_nRef, because the count tells how many owners this object has,
// whatever it contains.
CAddHolder& CAddHolder::operator=(const CAddHolder& o)
{
    if (this == &o)
        return *this;
    std::memcpy(m_szCode, o.m_szCode, sizeof(m_szCode));
    m_cMarket = o.m_cMarket;
    m_nDate = o.m_nDate;
    std::memcpy(m_sz80005, o.m_sz80005, sizeof(m_sz80005));
    std::memcpy(m_sz80006, o.m_sz80006, sizeof(m_sz80006));
    std::memcpy(m_sz80007, o.m_sz80007, sizeof(m_sz80007));
    m_f80008 = o.m_f80008;
    m_f80009 = o.m_f80009;
    m_f80010 = o.m_f80010;
    m_f80011 = o.m_f80011;
    m_f80012 = o.m_f80012;
    m_f80013 = o.m_f80013;
    m_f80014 = o.m_f80014;
    m_b80015 = o.m_b80015;
    return *this;
}

int CAddHolder::AddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }

int CAddHolder::Release()
{
    // The acquire-release order makes the other owners' writes visible before the delete. The
    // result is taken from fetch_sub, since the member may not be read again once another thread
    // could have dropped the last reference.
    const int left = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// ---- CAddHolderArray --------------------------------------------------------

CAddHolderArray::CAddHolderArray(const CAddHolderArray& other) : m_vec(other.m_vec)
{
    for (CAddHolder* r : m_vec)
        r->AddRef();
}

CAddHolderArray& CAddHolderArray::operator=(const CAddHolderArray& other)
{
    if (this == &other)
        return *this;
    // Copying the vector copies bare pointers only, so the references for them are taken here by
    // hand, before the array's former ones are given back.
    for (CAddHolder* r : other.m_vec)
        r->AddRef();
    Release();
    m_vec = other.m_vec;
    return *this;
}

CAddHolderArray::~CAddHolderArray() { Release(); }

void CAddHolderArray::AddHolder(CAddHolder* holder)
{
    if (holder == nullptr)
        return;
    // The array takes a reference of its own; the caller keeps the one it had and still has to
    // release it.
    holder->AddRef();
    m_vec.push_back(holder);
}

void CAddHolderArray::Release() { ReleaseAll(m_vec); }

void CAddHolderArray::Reserve(int n)
{
    // Also empties the array, even when n is 0 or negative: whatever it held is released first.
    Release();
    if (n > 0)
        m_vec.reserve(n);
}

// ---- CSpecialAddHolderAsk ---------------------------------------------------

void CSpecialAddHolderAsk::SetAddHolderAsk(const CStockBase& stock)
{
    SetStockBase(stock);
    InitFromAskConfig(kAddHoldingAskName);
    // An empty key asks for all securities. The code is then sent empty, and the manager
    // recognises such a request by its empty key.
    SetAskDataValue("[tradingcode]", stock.IsEmpty() ? CString() : StockBaseToDataServerSymble(stock));
    const CSmartTime now = CSmartTime::GetCurrentTime();
    SetAskDataValue("[now]", LocalDate(now));
    // The span is a fixed 730 days, not two calendar years, so a leap day in between moves the
    // start one day later.
    SetAskDataValue("[begindate]", LocalDate(now - CTimeSpan(kAddHolderLookBackSeconds)));
}

void CSpecialAddHolderAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result != 0)
        return;
    TDataServerManagerRef<CSpecialDataManager> manager(eSpecialDataSlot);
    if (manager)
        manager->ParseAddHolderData(this, static_cast<const char*>(data), length);
}

void CSpecialAddHolderAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

void GetAddHolder(const CStockBase& stock, CAddHolderArray& out)
{
    TDataServerManagerRef<CSpecialDataManager> manager(eSpecialDataSlot);
    // Without a manager out is left as it was.
    if (manager)
        manager->GetAddHolder(stock, out);
}

// ---- CSpecialDataManager ----------------------------------------------------

CDataManagerBase* NewSpecialDataManager() { return new CSpecialDataManager; }

CSpecialDataManager::CSpecialDataManager() = default;

CSpecialDataManager::~CSpecialDataManager()
{
    std::map<CStockBase, TAddHolderDataAsk*> records;
    {
        std::unique_lock lock(m_recordLock);
        // The map is emptied under the lock, and its records are then taken apart without holding
        // it.
        records.swap(m_records);
    }
    for (auto& [key, record] : records) {
        for (TDataSub* sub : record->m_subs)
            delete sub;
        if (record->m_pAsk)
            record->m_pAsk->Release();
        delete record;
    }
    std::unique_lock lock(m_dataLock);
    for (auto& [key, list] : m_data)
        ReleaseAll(list);
    m_data.clear();
    // A record listed both here and in m_data carries one reference for each, so it is this second
    // release that can delete it.
    ReleaseAll(m_all);
}

CSpecialAddHolderAsk* CSpecialDataManager::AsAddHolderAsk(CAsk* ask)
{
    if (ask == nullptr || ask->GetAskType() != kDataServerDataAskType)
        return nullptr;
    auto* holderAsk = dynamic_cast<CSpecialAddHolderAsk*>(ask);
    // The class alone is not enough; the request must also be configured under the add-holding
    // name.
    return holderAsk != nullptr && holderAsk->GetConfigKey() == kAddHoldingAskName ? holderAsk : nullptr;
}

bool CSpecialDataManager::IsDataAsk(CAsk* ask)
{
    CSpecialAddHolderAsk* holderAsk = AsAddHolderAsk(ask);
    return holderAsk != nullptr && holderAsk->GetMessageType() == kAddHoldingMessageType;
}

bool CSpecialDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    CSpecialAddHolderAsk* holderAsk = AsAddHolderAsk(ask);
    return holderAsk != nullptr && SubscribeStock(holderAsk, requester);
}

TAddHolderDataAsk* CSpecialDataManager::FindStockRecord(const CStockBase& stock, bool create)
{
    {
        std::shared_lock lock(m_recordLock);
        auto it = m_records.find(stock);
        if (it != m_records.end())
            return it->second;
    }
    if (!create)
        return nullptr;
    std::unique_lock lock(m_recordLock);
    // Another thread may have added the record between the two locks. operator[] yields either
    // that record or a null slot, and only a null slot is filled. The lock guards the map, not the
    // record whose pointer is returned.
    TAddHolderDataAsk*& slot = m_records[stock];
    if (slot == nullptr) {
        slot = new TAddHolderDataAsk;
        slot->m_stock = stock;
    }
    return slot;
}

bool CSpecialDataManager::SubscribeStock(CSpecialAddHolderAsk* ask, CAskInterface* requester)
{
    const CStockBase all;
    // The record under the empty key, when present, serves every security, so a request for a
    // single stock joins it instead of getting a record of its own.
    TAddHolderDataAsk* record = FindStockRecord(all, false);
    if (record == nullptr)
        record = FindStockRecord(ask->GetStockBase(), true);
    if (record == nullptr)
        return false;
    if (ask->GetStockBase().IsEmpty()) {
        // Every per-stock record joins the all-securities record.
        std::vector<TAddHolderDataAsk*> merged;
        {
            std::unique_lock lock(m_recordLock);
            for (auto it = m_records.begin(); it != m_records.end();) {
                if (it->second == record) {
                    ++it;
                    continue;
                }
                // The records are only collected under the lock; withdrawing their requests and
                // deleting them happens after it is released.
                merged.push_back(it->second);
                it = m_records.erase(it);
            }
        }
        for (TAddHolderDataAsk* other : merged) {
            // Splicing moves the list nodes themselves, so each subscriber entry has one owning
            // record throughout and survives the deletion of the old one. The per-stock request is
            // then withdrawn, as the all-securities request covers it.
            record->m_subs.splice(record->m_subs.end(), other->m_subs);
            if (other->m_pAsk) {
                RemoveAsk(other->m_pAsk);
                other->m_pAsk->Release();
                other->m_pAsk = nullptr;
            }
            delete other;
        }
    }
    // The search goes by request alone. Subscribing the same request again reuses its entry, with
    // the requester given first, and makes it active again if it had been cancelled but not yet
    // removed.
    TDataSub* sub = FindDataSub(record->m_subs, ask);
    if (sub == nullptr) {
        sub = new TDataSub(requester, ask);
        record->m_subs.push_back(sub);
    }
    sub->m_nState = TDataSub::STATE_ACTIVE;
    if (record->m_pAsk == nullptr) {
        // The record sends a copy, so it can release its request without touching the
        // subscriber's.
        auto* own = new CSpecialAddHolderAsk;
        *own = *ask;
        record->m_pAsk = own;
        record->m_dwInterval = ask->GetAskInterval() * 1000;
        // The period is one value for the whole manager, so the request set up last decides it.
        m_dwPeriod = static_cast<uint32_t>(ask->GetTimeOut());
        AddDataAsk(record);
        // Commits at once only when the tick is still 0 and the security master is loaded; without
        // the master, ParseAddHolderData would discard the reply.
        if (record->m_dwTick == 0 && Master().IsLoaded())
            CommitDataAsk(record);
    }
    if (record->m_bHasData && requester)
        requester->OnReply(ask);
    return true;
}

TAddHolderDataAsk* CSpecialDataManager::RecordOfAsk(CSpecialAddHolderAsk* ask)
{
    TAddHolderDataAsk* record = FindStockRecord(ask->GetStockBase(), false);
    // After a merge a per-stock request has no record of its own, and the all-securities record
    // answers for it.
    return record ? record : FindStockRecord(CStockBase(), false);
}

bool CSpecialDataManager::RemoveDataSub(CAskInterface* requester, CAsk* ask)
{
    CSpecialAddHolderAsk* holderAsk = AsAddHolderAsk(ask);
    if (holderAsk == nullptr)
        return false;
    TAddHolderDataAsk* record = RecordOfAsk(holderAsk);
    if (record == nullptr)
        return false;
    TDataSub* sub = FindDataSub(record->m_subs, requester, ask);
    if (sub == nullptr)
        return false;
    // The last subscriber takes the request with it, tested while its entry is still in the list.
    // The record stays in the map and keeps its tick and has-data flag for a later subscription.
    if (record->m_subs.size() == 1 && record->m_pAsk) {
        RemoveAsk(record->m_pAsk);
        record->m_pAsk->Release();
        record->m_pAsk = nullptr;
    }
    // While OnReply walks this list, erasing an entry could invalidate its iterator. The entry is
    // therefore only marked, and RemoveCancledSub takes it out after the loop.
    if (record->m_bNotifying) {
        sub->m_nState = TDataSub::STATE_CANCELLED;
    } else {
        record->m_subs.remove(sub);
        delete sub;
    }
    return true;
}

void CSpecialDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    CSpecialAddHolderAsk* holderAsk = AsAddHolderAsk(ask);
    if (holderAsk == nullptr)
        return;
    TAddHolderDataAsk* record = RecordOfAsk(holderAsk);
    if (record == nullptr)
        return;
    record->m_bWaiting = false;
    record->m_dwTick = GetTickCount();
    if (holderAsk->IsResultSuccess())
        record->m_bHasData = true;
    record->m_bNotifying = true;
    // The state is read just before each call, so an entry cancelled by an earlier callback in the
    // same round is skipped.
    for (TDataSub* sub : record->m_subs)
        if (sub->m_nState == TDataSub::STATE_ACTIVE && sub->m_pAskInterface)
            sub->m_pAskInterface->OnReply(sub->m_pAsk);
    record->m_bNotifying = false;
    RemoveCancledSub(record->m_subs);
    CancelAsk(ask);
}

void CSpecialDataManager::OnTime(uint32_t now)
{
    // Nothing is driven by the timer before the security master is loaded, because the replies
    // could not be resolved to keys.
    if (Master().IsLoaded())
        OnTimeBase(now, 2 * m_dwPeriod, m_dwPeriod);
}

void CSpecialDataManager::ParseAddHolderData(CSpecialAddHolderAsk* ask, const char* data, unsigned length)
{
    const IRefSecurityMaster& master = Master();
    if (ask == nullptr || data == nullptr || !master.IsLoaded())
        return;
    CMatrixResponseData reply;
    reply.ParseData(data, static_cast<int>(length), ask->IsGB2312Switch());
    if (reply.GetMatrixDataSize() == 0)
        return;
    CMatrixData& set = reply.GetMatrixData(0);
    const int rows = set.GetRowCount();
    if (rows == 0)
        return;
    const int secuidCol = set.GetColIndex("secuid");
    const int dateCol = set.GetColIndex("date");
    int textCols[3];
    int valueCols[7];
    for (int i = 0; i < 3; ++i)
        textCols[i] = set.GetColIndex(CString(std::to_string(80005 + i)));
    // Columns are named by number: 80005 to 80007 hold texts and 80008 to 80014 values, so i = 6
    // looks up "80014".
    for (int i = 0; i < 7; ++i)
        valueCols[i] = set.GetColIndex(CString(std::to_string(80008 + i)));
    const int flagCol = set.GetColIndex("80015");

    // Built aside, then swapped in under the write lock.
    std::map<CStockBase, std::vector<CAddHolder*>> fresh;
    const bool allReply = ask->GetStockBase().IsEmpty();
    std::vector<CAddHolder*> all;
    // One slot per reply row keeps the row order; a row whose id the master does not know leaves
    // its slot null.
    if (allReply)
        all.assign(rows, nullptr);
    for (int row = 0; row < rows; ++row) {
        CStockBase key;
        if (!master.FindBySecuid(set.GetCellDataString(secuidCol, row), key))
            continue;
        auto* r = new CAddHolder;
        // A longer code is cut to 7 characters; the field keeps its NUL.
        std::memcpy(r->m_szCode, key.GetCode(), std::min<size_t>(sizeof(r->m_szCode) - 1, std::strlen(key.GetCode())));
        r->m_cMarket = static_cast<uint8_t>(key.GetMarketID());
        int dateLength = 0;
        const char* date = set.GetCellDataStringQuick(dateCol, row, &dateLength);
        r->m_nDate = TransferDateTime2Data(CString(date, dateLength));
        PutText(r->m_sz80005, set.GetCellDataString(textCols[0], row));
        PutText(r->m_sz80006, set.GetCellDataString(textCols[1], row));
        PutText(r->m_sz80007, set.GetCellDataString(textCols[2], row));
        float* values[7] = {&r->m_f80008, &r->m_f80009, &r->m_f80010, &r->m_f80011,
                            &r->m_f80012, &r->m_f80013, &r->m_f80014};
        for (int i = 0; i < 7; ++i)
            *values[i] = set.GetCellDataFloat(valueCols[i], row);
        // Only the value 1 gives true, and the constructor's default of true is overwritten for
        // each parsed row.
        r->m_b80015 = set.GetCellDataInt(flagCol, row) == 1;
        fresh[key].push_back(r);
        if (allReply) {
            // The new record starts with one reference, which belongs to its per-security list.
            // The all-securities list needs a second, since the two are released separately.
            r->AddRef();
            all[row] = r;
        }
    }

    std::vector<CAddHolder*> released;
    {
        std::unique_lock lock(m_dataLock);
        // An all-securities reply replaces everything, so a security absent from it loses its
        // records. A reply for one stock replaces only the lists of the keys it contains.
        if (allReply) {
            for (auto& [key, list] : m_data)
                released.insert(released.end(), list.begin(), list.end());
            released.insert(released.end(), m_all.begin(), m_all.end());
            m_data.clear();
            m_all.swap(all);
        }
        for (auto& [key, list] : fresh) {
            std::vector<CAddHolder*>& held = m_data[key];
            // After an all-securities reply the map has just been cleared, so held is empty and
            // nothing enters released twice.
            released.insert(released.end(), held.begin(), held.end());
            // The swap leaves the old pointers in list, which drops them without a release;
            // released already carries their references.
            held.swap(list);
        }
    }
    // Records that a reader's array still refers to outlive this.
    ReleaseAll(released);  // outside the lock
}

void CSpecialDataManager::GetAddHolder(const CStockBase& stock, CAddHolderArray& out)
{
    // The lock must last until AddHolder has taken its references; otherwise a swap could delete a
    // record in between.
    std::shared_lock lock(m_dataLock);
    if (stock.IsEmpty()) {
        out.Reserve(static_cast<int>(m_all.size()));
        // AddHolder ignores null slots, so out can end up shorter than m_all: of three rows with
        // one unknown id, two arrive.
        for (CAddHolder* r : m_all)
            out.AddHolder(r);
        return;
    }
    // Here out is not emptied first: the records found are appended, and a stock without data
    // changes nothing.
    auto it = m_data.find(stock);
    if (it != m_data.end())
        for (CAddHolder* r : it->second)
            out.AddHolder(r);
}

size_t CSpecialDataManager::GetRecordCount() const
{
    std::shared_lock lock(m_recordLock);
    return m_records.size();
}
