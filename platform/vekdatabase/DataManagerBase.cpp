// The base of the data managers: own requests, subscriber helpers and the timer service.
#include <algorithm>

#include "vekdatabase/AskDispatcherAccess.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

// ---------------------------------------------------------------------------------------------
// TDataSub, TDataAsk
// ---------------------------------------------------------------------------------------------
TDataSub::TDataSub(CAskInterface* requester, CAsk* ask)
    : m_nState(STATE_ACTIVE), m_pAskInterface(requester), m_pAsk(ask) {
    // The record owns one reference on the request, which its destructor gives back. The requester
    // is a plain pointer without a reference.
    if (m_pAsk != nullptr) m_pAsk->AddRef();
}

TDataSub::~TDataSub() {
    if (m_pAsk != nullptr) m_pAsk->Release();
}

TDataAsk::~TDataAsk() {
    // A record may be deleted while still registered: it takes itself off its manager's list, so
    // no dangling pointer stays there.
    if (m_pOwner != nullptr) m_pOwner->ForgetDataAsk(this);
}

// ---------------------------------------------------------------------------------------------
// CDataManagerBase
// ---------------------------------------------------------------------------------------------
CDataManagerBase::~CDataManagerBase() {
    // The manager does not own these records. Clearing the owner keeps one that is deleted later
    // from calling back into a destroyed manager.
    for (TDataAsk* dataAsk : m_dataAsks) dataAsk->m_pOwner = nullptr;
    m_dataAsks.clear();
    CAskDispatcherAccess::ForgetTarget(this);
}

void CDataManagerBase::OnReply(CAsk*) {}

// Passing true sends a manager's own request straight to the channels, so it is not offered to the
// managers, including this one.
bool CDataManagerBase::CommitAsk(CAsk* ask) { return CAskDispatcherAccess::Commit(this, ask, true); }

void CDataManagerBase::CancelAsk(CAsk* ask) { CAskDispatcherAccess::Cancel(this, ask); }

bool CDataManagerBase::IsDataAsk(CAsk*) { return false; }
bool CDataManagerBase::AddDataSub(CAskInterface*, CAsk*) { return false; }
bool CDataManagerBase::RemoveDataSub(CAskInterface*, CAsk*) { return false; }
void CDataManagerBase::OnTime(uint32_t) {}
void CDataManagerBase::OnMarketInitNotify(char) {}

void CDataManagerBase::AddDataAsk(TDataAsk* dataAsk) {
    if (dataAsk == nullptr || dataAsk->m_pOwner == this) return;
    // A record belongs to one manager at a time, so it leaves its former owner's list before
    // joining this one.
    if (dataAsk->m_pOwner != nullptr) dataAsk->m_pOwner->ForgetDataAsk(dataAsk);
    m_dataAsks.push_back(dataAsk);
    dataAsk->m_pOwner = this;
}

void CDataManagerBase::RemoveAsk(CAsk* ask) {
    if (ask == nullptr) return;
    auto it = std::remove_if(m_dataAsks.begin(), m_dataAsks.end(), [ask](TDataAsk* dataAsk) {
        if (dataAsk->m_pAsk != ask) return false;
        dataAsk->m_pOwner = nullptr;
        return true;
    });
    if (it != m_dataAsks.end()) {
        m_dataAsks.erase(it, m_dataAsks.end());
        // Tells a running OnTimeBase that its copied list may now hold records that were removed
        // or deleted.
        ++m_nRemovals;
    }
}

void CDataManagerBase::ForgetDataAsk(TDataAsk* dataAsk) {
    auto it = std::find(m_dataAsks.begin(), m_dataAsks.end(), dataAsk);
    if (it == m_dataAsks.end()) return;
    m_dataAsks.erase(it);
    dataAsk->m_pOwner = nullptr;
    ++m_nRemovals;
}

bool CDataManagerBase::CommitDataAsk(TDataAsk* dataAsk) {
    if (dataAsk == nullptr || dataAsk->m_pAsk == nullptr) return false;
    // Flag and tick are set before the commit because the reply may arrive inside it; set
    // afterwards, they would overwrite what the reply handler stored. They also stay set when the
    // commit fails, so OnTimeBase tries again after waitLimit.
    dataAsk->m_bWaiting = true;
    dataAsk->m_dwCommitTick = GetTickCount();
    return CommitAsk(dataAsk->m_pAsk);
}

TDataSub* CDataManagerBase::FindDataSub(std::list<TDataSub*>& subs, CAsk* ask) {
    for (TDataSub* sub : subs) {
        if (sub != nullptr && sub->m_pAsk == ask) return sub;
    }
    return nullptr;
}

TDataSub* CDataManagerBase::FindDataSub(std::list<TDataSub*>& subs, CAskInterface* requester, CAsk* ask) {
    for (TDataSub* sub : subs) {
        if (sub != nullptr && sub->m_pAsk == ask && sub->m_pAskInterface == requester) return sub;
    }
    return nullptr;
}

void CDataManagerBase::RemoveCancledSub(std::list<TDataSub*>& subs) {
    for (auto it = subs.begin(); it != subs.end();) {
        if (*it != nullptr && (*it)->m_nState == TDataSub::STATE_CANCELLED) {
            // Deleting the entry releases its request. erase() returns the next position, so the
            // loop advances by itself only in the other branch.
            delete *it;
            it = subs.erase(it);
        } else {
            ++it;
        }
    }
}

void CDataManagerBase::OnTimeBase(uint32_t now, uint32_t waitLimit, uint32_t period) {
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x00000010
    // gives 32. The flag lets the first call through whatever the tick is.
    if (m_bTimeBaseRan && static_cast<uint32_t>(now - m_dwLastTimeBase) < period) return;
    m_bTimeBaseRan = true;
    m_dwLastTimeBase = now;

    // A commit may answer at once and the manager may then remove or delete records: walk a copy and
    // skip every record that is no longer registered.
    const std::vector<TDataAsk*> records = m_dataAsks;
    const uint64_t removals = m_nRemovals;
    for (TDataAsk* dataAsk : records) {
        // The search is skipped while nothing has been removed. The pointer is only compared here,
        // since the record behind it may already be deleted.
        if (m_nRemovals != removals &&
            std::find(m_dataAsks.begin(), m_dataAsks.end(), dataAsk) == m_dataAsks.end()) {
            continue;
        }
        if (dataAsk->m_pAsk == nullptr) continue;
        bool due = false;
        // A waiting record is due again after waitLimit: committed at 1000 with a limit of 5000,
        // it is retried from 6000 on. One without data is due at once, and one with data after its
        // interval, where 0 means no refresh.
        if (dataAsk->m_bWaiting) {
            due = static_cast<uint32_t>(now - dataAsk->m_dwCommitTick) >= waitLimit;
        } else if (!dataAsk->m_bHasData) {
            due = true;
        } else {
            due = dataAsk->m_dwInterval != 0 &&
                  static_cast<uint32_t>(now - dataAsk->m_dwTick) >= dataAsk->m_dwInterval;
        }
        if (due) CommitDataAsk(dataAsk);
    }
}
