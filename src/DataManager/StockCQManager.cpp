/*
 * Each record moves between idle, asking and waiting to retry, and CommitRecord is the one place
 * that starts a request for it. AddDataSub subscribes the host and commits when the record is due
 * or stale. OnReply frees the record again and either notifies the subscribers or sets a retry
 * time. OnTime picks up what those two leave over: failed requests, and records that were waiting
 * for their market to initialise.
 */
#include "StockCQManager.h"

#include "HistoryAsk.h"
#include "Market.h"
#include "QuoteAskKind.h"
#include "StockImpl.h"
#include "StockListSubs.h"
#include "win/win.h"

namespace {

CStockBase KeyOf(const CCQAsk& ask) { return CStockBase(ask.m_Stock.GetMarketID(), ask.m_Stock.GetCode()); }

// The security resolves to a stock object whose type takes no ex-rights adjustment.
bool TakesNoCQ(const CStockBase& stock)
{
    // A security that does not resolve leaves this untouched and makes the function false, so an
    // unknown security is still asked for. The callback has to run before support is read, which
    // the left-to-right order of && ensures.
    bool support = true;
    return StockLists::Resolve(stock, [&](const CStockImpl& s) { support = s.IsSupportCQ(); }) && !support;
}

bool MarketIsInit(const CStockBase& stock) { return CMarket(stock.GetMarketID()).IsInit(); }

}  // namespace

CStockCQManager::CStockCQManager() = default;

CStockCQManager::~CStockCQManager()
{
    // The map holds plain pointers and each record owns one reference to its request, so both are
    // given up by hand: cancel, release, then delete.
    for (auto& [key, record] : m_records) {
        if (record->m_pAsk != nullptr) {
            CancelAsk(record->m_pAsk);
            record->m_pAsk->Release();
        }
        delete record;
    }
}

bool CStockCQManager::IsDataAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskCQ;
}

const CStockCQManager::TCQDataAsk* CStockCQManager::FindRecord(const CStockBase& stock) const
{
    const auto it = m_records.find(stock);
    return it == m_records.end() ? nullptr : it->second;
}

// The tick is stamped and both flags are cleared even when a request is already in flight, so that
// call also restarts the refresh interval.
bool CStockCQManager::CommitRecord(TCQDataAsk& record, const CCQAsk* model, uint32_t now)
{
    record.m_dwTick = now;
    record.m_bDue = false;
    record.m_bRetry = false;
    if (record.m_pAsk != nullptr)
        return true;  // one in flight already
    if (model != nullptr) {
        record.m_pAsk = new CCQAsk(*model);
    } else {
        record.m_pAsk = new CCQAsk();
        record.m_pAsk->m_Stock = CStock(record.m_Stock);
    }
    if (CommitAsk(record.m_pAsk))
        return true;
    // Clearing the pointer matters because OnTime skips any record that still has a request. The
    // retry is left to the timer, 30000 ms from now.
    record.m_pAsk->Release();
    record.m_pAsk = nullptr;
    record.m_bRetry = true;
    record.m_dwRetryAt = now + kRetryMs;
    return false;
}

bool CStockCQManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    auto* pAsk = static_cast<CCQAsk*>(ask);
    const CStockBase key = KeyOf(*pAsk);
    const bool bInit = MarketIsInit(key);
    // The type is consulted only once the market is initialised. Before that the host is
    // subscribed like any other, and OnTime repeats this test later.
    if (bInit && TakesNoCQ(key)) {
        if (requester != nullptr)
            requester->OnReply(ask);
        return true;
    }
    // This is a reference to the map's own slot, which operator[] creates as null for a new key,
    // so the assignment below stores the record in the map.
    TCQDataAsk*& record = m_records[key];
    if (record == nullptr) {
        record = new TCQDataAsk();
        record->m_Stock = key;
    }
    record->m_subs.Add(requester, ask);
    if (!bInit)
        return true;
    const uint32_t now = GetTickCount();
    // Unsigned subtraction keeps the age right when the tick counter wraps: a tick of 0xFFFFFF00
    // and a now of 0x100 give 0x200, or 512 ms.
    if (record->m_bDue || now - record->m_dwTick >= m_dwInterval)
        CommitRecord(*record, pAsk, now);
    if (record->m_bHasData && requester != nullptr)
        requester->OnReply(ask);
    return true;
}

bool CStockCQManager::RemoveDataSub(CAskInterface* /*requester*/, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    // The record stays after its last subscriber leaves, keeping its tick and data flag for the
    // next one. OnTime passes over it meanwhile.
    const auto it = m_records.find(KeyOf(*static_cast<CCQAsk*>(ask)));
    if (it != m_records.end())
        it->second->m_subs.Remove(ask);
    return true;
}

void CStockCQManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    if (!IsDataAsk(ask))
        return;
    auto* pAsk = static_cast<CCQAsk*>(ask);
    CancelAsk(pAsk);
    const auto it = m_records.find(KeyOf(*pAsk));
    if (it == m_records.end() || it->second->m_pAsk != pAsk)
        return;  // not a request this manager holds
    TCQDataAsk& record = *it->second;
    const uint32_t now = GetTickCount();
    record.m_dwTick = now;
    // With the pointer cleared before the pass, a subscriber that calls back into AddDataSub finds
    // the record idle instead of attached to a finished request.
    record.m_pAsk = nullptr;  // the reference is released below, after the pass
    if (pAsk->GetResult() != 0) {
        // An error or a time-out tells nothing about the records: ask again soon.
        record.m_bRetry = true;
        record.m_dwRetryAt = now + kRetryMs;
    } else if (!record.m_bHasData || pAsk->GetReqCheckSum() != pAsk->GetRspCheckSum()) {
        // The first good reply is passed on even when the checksums match, because the waiting
        // subscribers have had no answer yet. Later ones are passed on only when the checksums
        // differ.
        record.m_bHasData = true;
        record.m_subs.Notify();
    }
    pAsk->Release();
}

void CStockCQManager::OnMarketInitNotify(char market)
{
    // Nothing is sent here. For a record that already has data, the flag makes the next AddDataSub
    // commit whatever the record's age, while OnTime acts on it only for records without data.
    for (auto& [key, record] : m_records)
        if (key.GetMarketID() == market)
            record->m_bDue = true;
    m_bMarketInitPending = true;
}

void CStockCQManager::OnTime(uint32_t now)
{
    int commits = 0;
    bool bLeft = false;
    for (auto& [key, record] : m_records) {
        if (record->m_pAsk != nullptr || record->m_subs.ActiveCount() == 0)
            continue;
        // The signed difference survives a counter wrap: with a retry time of 0x10 and a now of
        // 0xFFFFFFF0 it is -32, so the retry is not yet due.
        const bool bRetry = record->m_bRetry && static_cast<int32_t>(now - record->m_dwRetryAt) >= 0;
        const bool bInitDue = m_bMarketInitPending && record->m_bDue && !record->m_bHasData;
        if (!bRetry && !bInitDue)
            continue;
        if (!MarketIsInit(key))
            continue;
        // Only market-init work has to be remembered in bLeft, since a skipped retry keeps its own
        // flag. With 100 due records and no retries, four calls commit 32, 32, 32 and 4.
        if (commits >= kMaxCommitsPerTimer) {
            bLeft = bLeft || bInitDue;
            continue;
        }
        // These subscribers were stored before the type could be checked, so they get their answer
        // here. A callback may add records during the pass, as inserting into a std::map leaves
        // the loop's iterator valid.
        if (TakesNoCQ(key)) {
            record->m_dwTick = now;
            record->m_bDue = record->m_bRetry = false;
            record->m_subs.Notify();
            continue;
        }
        CommitRecord(*record, nullptr, now);
        ++commits;
    }
    m_bMarketInitPending = bLeft;
}
