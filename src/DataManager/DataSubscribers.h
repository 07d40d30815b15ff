// The subscriber model every quote-side data manager shares.
//
// A manager keeps one record per key (a file, a security and period, ...). Each record holds the
// host requests subscribed to it (TDataSub: state 1 active, 2 cancelled; one reference on the host's
// request) and a notifying flag that is set while the record passes a reply to its subscribers:
//
//   - Add: the subscriber of this request is found, or made (taking a reference) and appended; its
//     state becomes 1 (which also revives one marked cancelled).
//   - Remove: the subscriber of this request (by request only, or by requester and request) is
//     found; while the record is notifying only its state becomes 2, otherwise it is unlinked and
//     deleted (its reference released). False when there is none.
//   - Notify: every subscriber in state 1, in list order, gets OnReply with its own request; the
//     subscribers marked 2 meanwhile are deleted after the pass. A subscriber may remove itself or
//     add others from inside its OnReply; a nested pass over the same record (an OnReply that makes
//     the manager answer the record again) delivers too, and only the outermost pass deletes, so no
//     pass ever walks a deleted subscriber.
//
// Every call runs on the request framework's thread; nothing here locks.
#pragma once

#include <list>

#include "vekdatabase/vekdatabase.h"

class CDataSubscribers {
public:
    CDataSubscribers() = default;
    CDataSubscribers(const CDataSubscribers&) = delete;
    CDataSubscribers& operator=(const CDataSubscribers&) = delete;
    ~CDataSubscribers() { Clear(); }

    // The subscriber of the request, active; made when missing.
    TDataSub* Add(CAskInterface* requester, CAsk* ask);
    // Requester null: matched by request only.
    bool Remove(CAsk* ask, CAskInterface* requester = nullptr);
    // Calls `prepare(hostAsk)` (when given) and then OnReply for every active subscriber.
    template <class Prepare>
    void Notify(Prepare&& prepare);
    void Notify()
    {
        Notify([](CAsk*) {});
    }
    // As Notify, to the active subscribers whose request `accept(hostAsk)` takes only.
    template <class Accept>
    void NotifyIf(Accept&& accept);
    // Deletes every subscriber (not during a pass).
    void Clear();

    bool IsNotifying() const { return m_bNotifying; }
    bool Empty() const { return m_subs.empty(); }
    // Subscribers in state 1.
    int ActiveCount() const;
    std::list<TDataSub*>& List() { return m_subs; }

private:
    template <class Accept, class Prepare>
    void Pass(Accept&& accept, Prepare&& prepare);

    std::list<TDataSub*> m_subs;
    bool m_bNotifying = false;
};

template <class Prepare>
void CDataSubscribers::Notify(Prepare&& prepare)
{
    Pass([](CAsk*) { return true; }, prepare);
}

template <class Accept>
void CDataSubscribers::NotifyIf(Accept&& accept)
{
    Pass(accept, [](CAsk*) {});
}

template <class Accept, class Prepare>
void CDataSubscribers::Pass(Accept&& accept, Prepare&& prepare)
{
    const bool outer = !m_bNotifying;
    m_bNotifying = true;
    // Subscribers appended during the pass are reached too; none is deleted before the pass ends.
    for (TDataSub* sub : m_subs) {
        if (sub == nullptr || sub->m_nState != TDataSub::STATE_ACTIVE || sub->m_pAskInterface == nullptr) continue;
        if (!accept(sub->m_pAsk)) continue;
        prepare(sub->m_pAsk);
        sub->m_pAskInterface->OnReply(sub->m_pAsk);
    }
    if (outer) {
        m_bNotifying = false;
        CDataManagerBase::RemoveCancledSub(m_subs);
    }
}
