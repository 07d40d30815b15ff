/*
 * Keeps one record's subscriber list for the data managers: a request already listed is
 * reactivated instead of added twice, and a removed one is unlinked at once or only marked,
 * depending on whether a pass is running.
 */
#include "DataSubscribers.h"

TDataSub* CDataSubscribers::Add(CAskInterface* requester, CAsk* ask)
{
    TDataSub* sub = CDataManagerBase::FindDataSub(m_subs, ask);
    if (sub == nullptr) {
        sub = new TDataSub(requester, ask);
        m_subs.push_back(sub);
    }
    sub->m_nState = TDataSub::STATE_ACTIVE;
    return sub;
}

bool CDataSubscribers::Remove(CAsk* ask, CAskInterface* requester)
{
    for (auto it = m_subs.begin(); it != m_subs.end(); ++it) {
        TDataSub* sub = *it;
        if (sub == nullptr || sub->m_pAsk != ask) continue;
        if (requester != nullptr && sub->m_pAskInterface != requester) continue;
        // The running pass may be standing on this list node; erasing it here would leave that
        // loop with a dangling iterator.
        if (m_bNotifying) {
            sub->m_nState = TDataSub::STATE_CANCELLED;
        } else {
            m_subs.erase(it);
            delete sub;
        }
        return true;
    }
    return false;
}

void CDataSubscribers::Clear()
{
    if (m_bNotifying) return;
    for (TDataSub* sub : m_subs) delete sub;
    m_subs.clear();
}

int CDataSubscribers::ActiveCount() const
{
    int n = 0;
    for (const TDataSub* sub : m_subs) {
        if (sub != nullptr && sub->m_nState == TDataSub::STATE_ACTIVE) ++n;
    }
    return n;
}
