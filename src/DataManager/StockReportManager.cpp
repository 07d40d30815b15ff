/*
 * Turns host quote subscriptions into one outstanding request per channel group and passes the
 * answers back. A change enters through AddDataSub or RemoveDataSub; m_subs works out which
 * securities it adds or drops, UpdateReportGroups edits m_group, and CommitStockNowAsk replaces
 * the request of a changed group. Answers come back through OnReply, clock steps through OnTime,
 * and both end in m_subs.Notify. The constructor's m_marketTime table decides which group a market
 * belongs to.
 */
#include "StockReportManager.h"

#include <algorithm>

#include "Market.h"
#include "QuoteAskKind.h"
#include "StockNowAsk.h"
#include "win/win.h"

CStockReportManager::CStockReportManager() : m_dwLastTimeCheck(GetTickCount())
{
    // The id is also the array index, so negative chars are skipped, and 127 is left out because
    // it marks an unused entry. The extended loop runs second, so an id in both lists ends up as
    // GROUP_EXTEND.
    for (char id : CMarket::GetMainMarketID())
        if (id >= 0 && id < 127)
            m_marketTime[static_cast<int>(id)] = {id, GROUP_MAIN, 0, 0};
    for (char id : CMarket::GetExtendMarketID())
        if (id >= 0 && id < 127)
            m_marketTime[static_cast<int>(id)] = {id, GROUP_EXTEND, 0, 0};
}

CStockReportManager::~CStockReportManager()
{
    for (CStockNowAsk*& ask : m_pOwnAsk) {
        if (ask == nullptr)
            continue;
        // The request is cancelled while this object still holds its reference, then released.
        CancelAsk(ask);
        ask->Release();
        ask = nullptr;
    }
}

int CStockReportManager::GetReportMode(char market) const
{
    if (market < 0 || market >= 127 || m_marketTime[static_cast<int>(market)].m_cMarketID == 127)
        return GROUP_NONE;
    return m_marketTime[static_cast<int>(market)].m_nReportMode;
}

bool CStockReportManager::IsDataAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskStockNow;
}

bool CStockReportManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    auto* pAsk = static_cast<CStockNowAsk*>(ask);
    std::vector<CStockBase> stocks;
    for (const CStockBase& s : pAsk->GetStockList())
        if (StockLists::Resolve(s))
            stocks.push_back(s);
    const CStockListSubs::TChange change = m_subs.Add(requester, pAsk, std::move(stocks));
    const bool bReRequest = pAsk->GetReRequest() == 1;
    UpdateReportGroups(change.added, change.removed, bReRequest);
    // A re-request makes UpdateReportGroups commit a new group request, whose reply serves this
    // requester. Without one, securities already in a group may cause no new request, so those
    // already answered are reported to the requester right here.
    if (bReRequest)
        return true;
    std::vector<CStockBase> answered;
    for (int g = 0; g < 2; ++g) {
        std::vector<CStockBase> mine;
        for (const CStockBase& s : change.added)
            if (GetReportMode(s.GetMarketID()) == g)
                mine.push_back(s);
        const std::vector<CStockBase> done = StockLists::Answered(m_group[g], mine);
        answered.insert(answered.end(), done.begin(), done.end());
    }
    StockLists::SortUnique(answered);
    if (!answered.empty() && requester != nullptr) {
        pAsk->SetRetStockList(answered);
        requester->OnReply(pAsk);
    }
    return true;
}

bool CStockReportManager::RemoveDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    UpdateReportGroups({}, m_subs.Remove(requester, ask), false);
    return true;
}

void CStockReportManager::UpdateReportGroups(const std::vector<CStockBase>& added,
                                             const std::vector<CStockBase>& removed, bool bReRequest)
{
    bool changed[2] = {false, false};
    {
        // The lock covers the edits alone. std::mutex is not recursive and OnReply takes it too,
        // so holding it across the commits below could deadlock.
        std::lock_guard<std::mutex> lock(m_groupLock);
        for (const CStockBase& s : added) {
            const int g = GetReportMode(s.GetMarketID());
            if (!ValidGroup(g))
                continue;  // neither channel: joins no group
            // AddOne stands first in the condition so that it runs even when bReRequest alone
            // would mark the group as changed.
            if (StockLists::AddOne(m_group[g], s, bReRequest) || bReRequest)
                changed[g] = true;
        }
        for (const CStockBase& s : removed) {
            const int g = GetReportMode(s.GetMarketID());
            if (ValidGroup(g) && StockLists::RemoveOne(m_group[g], s))
                changed[g] = true;
        }
    }
    for (int g = 0; g < 2; ++g)
        if (changed[g])
            CommitStockNowAsk(g);
    if (changed[0] || changed[1]) {
        // The list joins both groups even if one changed, so the securities of the unchanged group
        // are also in what ClearReportBuf receives.
        std::vector<CStockBase> keep = StockLists::Stocks(m_group[0]);
        const std::vector<CStockBase> ext = StockLists::Stocks(m_group[1]);
        keep.insert(keep.end(), ext.begin(), ext.end());
        CMarket::ClearReportBuf(keep);
    }
}

void CStockReportManager::CommitStockNowAsk(int nGroup)
{
    if (!ValidGroup(nGroup))
        return;
    CStockNowAsk*& slot = m_pOwnAsk[nGroup];
    if (slot != nullptr) {
        CancelAsk(slot);
        slot->Release();
        slot = nullptr;
    }
    auto* ask = new CStockNowAsk();
    bool bReRequest = false;
    for (const TSubStock& e : m_group[nGroup]) {
        ask->AddStock(e.m_Stock);
        // The flag applies to the whole request: one entry that wants a re-request sets it for the
        // entire group.
        bReRequest = bReRequest || e.m_bReRequest;
    }
    ask->SetReRequest(bReRequest ? 1 : 0);
    // The slot is filled before the commit because OnReply recognises an own request by comparing
    // its pointer with m_pOwnAsk.
    slot = ask;
    CommitAsk(ask);
}

bool CStockReportManager::HasSubscribeStock(int nGroup, const CStockBase& stock) const
{
    if (!ValidGroup(nGroup))
        return false;
    std::lock_guard<std::mutex> lock(m_groupLock);
    // The pointer leads into the group itself, so the answered flag has to be read before the lock
    // is released.
    const TSubStock* e = StockLists::Find(m_group[nGroup], stock);
    return e != nullptr && e->m_bAnswered;
}

TStockGroup CStockReportManager::GetGroup(int nGroup) const
{
    if (!ValidGroup(nGroup))
        return {};
    std::lock_guard<std::mutex> lock(m_groupLock);
    return m_group[nGroup];
}

void CStockReportManager::OnReply(CAsk* ask)
{
    int g = -1;
    for (int k = 0; k < 2; ++k)
        if (ask != nullptr && ask == m_pOwnAsk[k])
            g = k;
    // Null, and a request that is not in a slot at present, go to the base class.
    if (g < 0) {
        CDataManagerBase::OnReply(ask);
        return;
    }
    std::vector<CStockBase> updated;
    {
        std::lock_guard<std::mutex> lock(m_groupLock);
        updated = StockLists::TakeUpdated(m_group[g], m_pOwnAsk[g]->GetRetStockList());
    }
    // Notify runs after the lock is released, so a host may call HasSubscribeStock from its reply
    // handler.
    m_subs.Notify(updated);
}

void CStockReportManager::OnTime(uint32_t now)
{
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x0000EA60 gives
    // 60256, which passes the 60000 limit.
    if (now - m_dwLastTimeCheck < kMarketTimeCheckMs)
        return;
    m_dwLastTimeCheck = now;
    std::vector<CStockBase> collected;
    for (TMarketReportTime& t : m_marketTime) {
        if (t.m_cMarketID == 127)
            continue;
        const CMarket market(t.m_cMarketID);
        const int date = market.GetDate(), time = market.GetTimeNow();
        // A market whose date and time have not moved since the last check adds nothing to the
        // notification.
        if (date == t.m_nDate && time == t.m_nTime)
            continue;
        t.m_nDate = date;
        t.m_nTime = time;
        if (!ValidGroup(t.m_nReportMode))
            continue;
        for (const TSubStock& e : m_group[t.m_nReportMode])
            if (e.m_Stock.GetMarketID() == t.m_cMarketID && market.IsReportByMarketTime(e.m_Stock, 0))
                collected.push_back(e.m_Stock);
    }
    StockLists::SortUnique(collected);
    m_subs.Notify(collected);
}

void CStockReportManager::OnMarketInitNotify(char market)
{
    const CMarket m(market);
    if (m.IsMainMarket())
        CommitStockNowAsk(GROUP_MAIN);
    else if (m.IsExtendMarket())
        CommitStockNowAsk(GROUP_EXTEND);
}

CStockReportManager* GetStockReportManager()
{
    static std::mutex mutex;
    static CStockReportManager* instance = nullptr;  // holds the instance's own reference
    std::lock_guard<std::mutex> lock(mutex);
    if (!instance)
        instance = new CStockReportManager();
    instance->AddReference();
    return instance;
}
