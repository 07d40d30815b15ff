// A data manager for the framework's own tests: accepts the kinds it is told to, keeps subscribers as
// the real managers do (a removal while notifying only marks the subscriber), and counts every call.
#pragma once

#include <list>
#include <set>
#include <vector>

#include "vekdatabase/vekdatabase.h"

class FakeManager : public CDataManagerBase {
public:
    explicit FakeManager(std::set<int> kinds, bool addSucceeds = true)
        : m_kinds(std::move(kinds)), m_bAddSucceeds(addSucceeds) {}

    bool IsDataAsk(CAsk* ask) override { return ask != nullptr && m_kinds.count(ask->GetAskType()) != 0; }

    bool AddDataSub(CAskInterface* requester, CAsk* ask) override {
        ++addCalls;
        if (!m_bAddSucceeds) return false;
        TDataSub* sub = FindDataSub(subs, ask);
        if (sub == nullptr) {
            sub = new TDataSub(requester, ask);
            subs.push_back(sub);
        }
        sub->m_nState = TDataSub::STATE_ACTIVE;
        if (answerAtOnce) requester->OnReply(ask);  // last step: the requester may cancel here
        return true;
    }

    bool RemoveDataSub(CAskInterface*, CAsk* ask) override {
        ++removeCalls;
        TDataSub* sub = FindDataSub(subs, ask);
        if (sub == nullptr) return false;
        if (m_bNotifying) {
            sub->m_nState = TDataSub::STATE_CANCELLED;
        } else {
            subs.remove(sub);
            delete sub;
        }
        return true;
    }

    // Tells every active subscriber, as a reply to an own request would.
    void NotifyAll() {
        m_bNotifying = true;
        for (TDataSub* sub : subs) {
            if (sub->m_nState == TDataSub::STATE_ACTIVE) sub->m_pAskInterface->OnReply(sub->m_pAsk);
        }
        m_bNotifying = false;
        RemoveCancledSub(subs);
    }

    void OnReply(CAsk* ask) override { ownReplies.push_back(ask); }
    void OnTime(uint32_t now) override { timerTicks.push_back(now); }
    void OnMarketInitNotify(char market) override { markets.push_back(market); }

    std::list<TDataSub*> subs;
    std::vector<CAsk*> ownReplies;
    std::vector<uint32_t> timerTicks;
    std::vector<char> markets;
    int addCalls = 0;
    int removeCalls = 0;
    bool answerAtOnce = false;

protected:
    ~FakeManager() override {
        for (TDataSub* sub : subs) delete sub;
    }

private:
    std::set<int> m_kinds;
    bool m_bAddSucceeds;
    bool m_bNotifying = false;
};
