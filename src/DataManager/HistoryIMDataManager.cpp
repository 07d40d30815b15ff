/*
 * Fetches history titles per security by comparing the dates hosts want with the dates the local
 * index covers. AddDataSub widens the wanted range and calls CommitIMTitleAsk, which turns the
 * uncovered part into one request. OnReply retires that request, extends the covered range,
 * notifies the subscribers and plans again if dates are left over. Content requests take no part
 * in this: they are answered from the local store or declined.
 */
#include "HistoryIMDataManager.h"

#include <algorithm>

#include "HistoryAsk.h"
#include "InfoMineManager.h"
#include "QuoteDataManager.h"
#include "win/win.h"

namespace {

constexpr uint8_t kHistoryInfoKind = 1;

CIMTitleAsk* AsTitleAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskIMTitle ? dynamic_cast<CIMTitleAsk*>(ask) : nullptr;
}

CIMContentAsk* AsContentAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskIMContent ? dynamic_cast<CIMContentAsk*>(ask) : nullptr;
}

CString HistoryPath(const CStockBase& stock)
{
    return InfoFilePath(kHistoryInfoKind, static_cast<unsigned char>(GetDefaultIMVendorID()), stock.GetMarketID(),
                        stock.GetCode());
}

}  // namespace

CHistoryIMDataManager::CHistoryIMDataManager() = default;

CHistoryIMDataManager::~CHistoryIMDataManager()
{
    // Each request is cancelled before its reference is released, and the record goes last because
    // it holds the pointer.
    for (auto& [stock, record] : m_mapAsks) {
        if (record->m_pAsk != nullptr) {
            CancelAsk(record->m_pAsk);
            record->m_pAsk->Release();
        }
        delete record;
    }
}

// Only information kind 1 is claimed, for titles and contents alike; other kinds are left to
// others.
bool CHistoryIMDataManager::IsDataAsk(CAsk* ask)
{
    if (const CIMTitleAsk* t = AsTitleAsk(ask))
        return t->m_cInfoKind == kHistoryInfoKind;
    if (const CIMContentAsk* c = AsContentAsk(ask))
        return c->m_cInfoKind == kHistoryInfoKind;
    return false;
}

TIMDataAsk* CHistoryIMDataManager::GetIMDataAsk(const CStockBase& stock) const
{
    const auto it = m_mapAsks.find(stock);
    return it == m_mapAsks.end() ? nullptr : it->second;
}

// Looking up a security for the first time is destructive, so code that only wants to inspect a
// record must call GetIMDataAsk. Records live until the destructor, so the deletion happens once
// per security and manager.
TIMDataAsk* CHistoryIMDataManager::FindIMDataAsk(const CStockBase& stock)
{
    if (TIMDataAsk* record = GetIMDataAsk(stock))
        return record;
    auto* record = new TIMDataAsk();
    record->m_Stock = stock;
    m_mapAsks.emplace(stock, record);
    const CString path = HistoryPath(stock);
    // With an empty path the deletes would aim at files named just ".idx" and ".txt".
    if (!path.IsEmpty()) {
        CFileEx::DeleteFileA(path + ".idx");
        CFileEx::DeleteFileA(path + ".txt");
    }
    return record;
}

bool CHistoryIMDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (CIMTitleAsk* title = AsTitleAsk(ask)) {
        TIMDataAsk* record = FindIMDataAsk(title->m_Stock);
        record->m_Subs.Add(requester, ask);
        const auto begin = static_cast<uint32_t>(title->m_nBeginDate);
        const auto end = static_cast<uint32_t>(title->m_nEndDate);
        // The wanted range is one span around all requests. After 20240301 to 20240331, a request
        // for 20240101 to 20240115 makes it 20240101 to 20240331, gap included. A begin of 0 means
        // nothing is wanted yet.
        if (record->m_dwWantBegin == 0 || record->m_dwWantBegin >= begin)
            record->m_dwWantBegin = begin;
        if (end > record->m_dwWantEnd)
            record->m_dwWantEnd = end;
        // Must run before the test below, because it may load the first covered date from the
        // index. A host answered now stays subscribed and is called again when the request's reply
        // comes.
        CommitIMTitleAsk(record);
        if (record->m_dwFirstDate != 0 && requester != nullptr)
            requester->OnReply(ask);
        return true;
    }
    if (CIMContentAsk* content = AsContentAsk(ask)) {
        CInfoMineManager* store = CQuoteDataManager::GetInfoMineManager();
        // The text is read only to find out whether the store holds the item and is then dropped.
        CInfoMineConetent text;
        if (store == nullptr ||
            !store->ReadContent(content->m_cInfoKind, content->m_cVendorID, content->m_Stock.GetMarketID(),
                                content->m_Stock.GetCode(), static_cast<uint32_t>(content->m_nInfoID), text))
            return false;
        if (requester != nullptr)
            requester->OnReply(ask);
        return true;
    }
    return false;
}

bool CHistoryIMDataManager::RemoveDataSub(CAskInterface* /*requester*/, CAsk* ask)
{
    // Cancelling never makes a record: a new record would delete the security's files.
    const CIMTitleAsk* title = AsTitleAsk(ask);
    if (title == nullptr)
        return false;
    TIMDataAsk* record = GetIMDataAsk(title->m_Stock);
    return record != nullptr && record->m_Subs.Remove(ask);
}

void CHistoryIMDataManager::CommitIMTitleAsk(TIMDataAsk* record)
{
    if (record == nullptr)
        return;
    // While a request is pending no second one is planned; the wanted range stays in the record
    // and OnReply picks it up. Until the first reply has come, the pending request is committed
    // again.
    if (record->m_pAsk != nullptr) {
        AddDataAsk(record);
        if (!record->m_bHasData)
            CommitDataAsk(record);
        return;
    }
    if (record->m_dwWantBegin == 0)
        return;
    const CString path = HistoryPath(record->m_Stock);
    const TVersionHead head = path.IsEmpty() ? TVersionHead() : CFileEx::GetVersion(path + ".idx");
    if (head.m_nVersion == kInfoIndexVersion) {
        // Taken from the index only when unset: OnReply may have lowered it to the begin date of
        // an answered request, which can lie before the first date in the index. Overwriting it
        // would ask for those dates again.
        if (record->m_dwFirstDate == 0)
            record->m_dwFirstDate = head.m_nParam2;
        record->m_dwLastDate = head.m_nParam3;
    } else {
        record->m_dwFirstDate = 0;
        record->m_dwLastDate = 0;
    }
    if (record->m_dwLastDate < record->m_dwFirstDate)
        record->m_dwLastDate = record->m_dwFirstDate;

    // Example with 20240301 to 20240331 covered: wanting 20240201 to 20240415 first asks for
    // 20240201 to 20240301 and keeps 20240331 to 20240415 for the next round. Wanting 20240310 to
    // 20240320 asks for nothing. An end equal to the last covered date still asks for that day
    // again.
    const uint32_t f = record->m_dwFirstDate;
    const uint32_t l = record->m_dwLastDate;
    const uint32_t b = record->m_dwWantBegin;
    const uint32_t e = record->m_dwWantEnd;
    uint32_t askBegin = 0;
    uint32_t askEnd = 0;
    bool clear = true;
    if (f == 0) {
        askBegin = b;
        askEnd = e;
    } else if (b < f) {
        askBegin = b;
        // The first date may have been lowered below the index's own, so the request runs up to
        // the later of the two and leaves no gap.
        askEnd = std::max(f, head.m_nVersion == kInfoIndexVersion ? head.m_nParam2 : 0u);
        if (e > l) {
            // Only the begin moves; the wanted end stays, and OnReply sees the nonzero begin and
            // starts the second round.
            record->m_dwWantBegin = l;
            clear = false;
        }
    } else if (b < l && e < l) {
        // inside the stored range: nothing to ask
    } else {
        // The two dates differ only when the last date was raised to the first one above; the
        // index's own date is then the earlier start.
        askBegin = (head.m_nVersion == kInfoIndexVersion && head.m_nParam3 != 0 && head.m_nParam3 < l)
                       ? head.m_nParam3
                       : l;
        askEnd = e;
    }
    if (clear) {
        record->m_dwWantBegin = 0;
        record->m_dwWantEnd = 0;
    }
    if (askBegin == 0)
        return;
    auto* ask = new CIMTitleAsk();
    ask->m_Stock = record->m_Stock;
    ask->m_cInfoKind = kHistoryInfoKind;
    ask->m_nBeginDate = static_cast<int32_t>(askBegin);
    ask->m_nEndDate = static_cast<int32_t>(askEnd);
    // Stored before the commit, since OnReply drops a reply whose request is not the record's
    // current one.
    record->m_pAsk = ask;
    AddDataAsk(record);
    CommitDataAsk(record);
}

void CHistoryIMDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    CIMTitleAsk* title = AsTitleAsk(ask);
    if (title == nullptr)
        return;
    TIMDataAsk* record = GetIMDataAsk(title->m_Stock);
    if (record == nullptr || record->m_pAsk != title)
        return;
    CancelAsk(title);
    // Only a successful reply widens the range the index covers.
    if (title->GetResult() == 0) {
        // The requested begin counts as covered even if the earliest title delivered is later, so
        // empty days are not asked for again.
        const auto begin = static_cast<uint32_t>(title->m_nBeginDate);
        if (record->m_dwFirstDate == 0 || begin < record->m_dwFirstDate)
            record->m_dwFirstDate = begin;
    }
    RemoveAsk(title);
    // The request is detached before the pass, so a host that subscribes from inside its OnReply
    // can start the next one.
    record->m_pAsk = nullptr;
    title->Release();
    record->m_dwTick = GetTickCount();
    record->m_bHasData = true;
    record->m_bWaiting = false;
    record->m_Subs.Notify();
    // Leftover dates are fetched only while somebody is still subscribed.
    if (record->m_dwWantBegin != 0 && !record->m_Subs.Empty())
        CommitIMTitleAsk(record);
}

void CHistoryIMDataManager::OnTime(uint32_t now)
{
    OnTimeBase(now, kWaitLimit, kTimerPeriod);
}

// Market initialisation leaves the records and their date ranges as they are.
void CHistoryIMDataManager::OnMarketInitNotify(char /*market*/) {}
