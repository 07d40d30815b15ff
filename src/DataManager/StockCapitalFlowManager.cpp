/*
 * Changes to the host's lists become count changes in m_group, and a change in the group's
 * membership replaces the own request. Replies travel the other way, from the own request's result
 * list through the group to the subscribers in m_subs. The two members must move together: what
 * Add reports as added is counted once in the group, and what Add or Remove reports as removed is
 * taken off again.
 */
#include "StockCapitalFlowManager.h"

#include "QuoteAskKind.h"
#include "StockImpl.h"
#include "StockListAsk.h"

namespace {

bool TakesPart(const CStockBase& stock)
{
    if (stock.GetMarketID() != 0 && stock.GetMarketID() != 1)
        return false;
    // The type is read only if the security resolves; otherwise it is left out of the list. 0x201
    // passes because its high byte is 0x200, 0x202 is excluded by name, and 0x301 fails the mask.
    uint16_t type = 0;
    return StockLists::Resolve(stock, [&](const CStockImpl& s) { type = s.GetStockType(); }) && type != 0x202 &&
           (type & 0xFF00) == 0x200;
}

}  // namespace

CStockCapitalFlowManager::CStockCapitalFlowManager() = default;

CStockCapitalFlowManager::~CStockCapitalFlowManager()
{
    if (m_pOwnAsk != nullptr) {
        CancelAsk(m_pOwnAsk);
        m_pOwnAsk->Release();
        m_pOwnAsk = nullptr;
    }
}

bool CStockCapitalFlowManager::IsDataAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskStockCapitalFlow;
}

bool CStockCapitalFlowManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    auto* pAsk = static_cast<CStockCapitalFlowAsk*>(ask);
    std::vector<CStockBase> stocks;
    for (const CStockBase& s : pAsk->GetStockList())
        if (TakesPart(s))
            stocks.push_back(s);
    const CStockListSubs::TChange change = m_subs.Add(requester, pAsk, std::move(stocks));
    UpdateGroup(change.added, change.removed);
    // Only newly added securities that the group has already had a reply for are answered now; the
    // others wait for OnReply. The group must be updated first, because the answered flags are
    // read from it.
    const std::vector<CStockBase> answered = StockLists::Answered(m_group, change.added);
    if (!answered.empty() && requester != nullptr) {
        pAsk->SetRetStockList(answered);
        requester->OnReply(pAsk);
    }
    return true;
}

bool CStockCapitalFlowManager::RemoveDataSub(CAskInterface* requester, CAsk* ask)
{
    if (!IsDataAsk(ask))
        return false;
    UpdateGroup({}, m_subs.Remove(requester, ask));
    return true;
}

void CStockCapitalFlowManager::UpdateGroup(const std::vector<CStockBase>& added,
                                           const std::vector<CStockBase>& removed)
{
    bool changed = false;
    // The call stands to the left of || so that it runs for each security. The other way round,
    // the first change would short-circuit the rest and leave their counts wrong.
    for (const CStockBase& s : added)
        changed = StockLists::AddOne(m_group, s, false) || changed;
    for (const CStockBase& s : removed)
        changed = StockLists::RemoveOne(m_group, s) || changed;
    // A second host request for the same security only raises its count from 1 to 2, which leaves
    // the own request running.
    if (changed)
        CommitCapitalFlowAsk();
}

void CStockCapitalFlowManager::CommitCapitalFlowAsk()
{
    if (m_pOwnAsk != nullptr) {
        CancelAsk(m_pOwnAsk);
        m_pOwnAsk->Release();
        m_pOwnAsk = nullptr;
    }
    if (m_group.empty())
        return;
    m_pOwnAsk = new CStockCapitalFlowAsk();
    m_pOwnAsk->SetStockList(StockLists::Stocks(m_group));
    CommitAsk(m_pOwnAsk);
}

void CStockCapitalFlowManager::OnReply(CAsk* ask)
{
    if (ask == nullptr || ask != m_pOwnAsk) {
        CDataManagerBase::OnReply(ask);
        return;
    }
    // TakeUpdated returns a copy, so a subscriber may change the group from inside its OnReply.
    // The own request is kept after a reply, and further replies to it take the same path.
    m_subs.Notify(StockLists::TakeUpdated(m_group, m_pOwnAsk->GetRetStockList()));
}

void CStockCapitalFlowManager::OnMarketInitNotify(char market)
{
    if (market == 0 || market == 1)
        CommitCapitalFlowAsk();
}
