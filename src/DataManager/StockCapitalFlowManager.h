// The capital-flow subscription manager: merges the host's capital-flow
// subscriptions (CStockCapitalFlowAsk) into one request of its own.
//
// Only A-shares (main type 0x200, not 0x202) of markets 0 and 1 take part. Per
// security it counts the host requests that want it in one sorted group, and
// replaces its own request whenever the group changes (none while the group is
// empty). A reply answers each host request with its updated securities; the
// figures themselves were stored before the reply reaches the manager.
//
// Threads: every operation runs on the request framework's thread.
#pragma once

#include "StockListSubs.h"
#include "vekdatabase/vekdatabase.h"

class CStockCapitalFlowAsk;

class CStockCapitalFlowManager : public CDataManagerBase
{
public:
    CStockCapitalFlowManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnMarketInitNotify(char market) override;

    // Cancels the own request and, when the group is not empty, commits a new one for it.
    void CommitCapitalFlowAsk();

    // For tests.
    const TStockGroup& GetGroup() const { return m_group; }
    CStockCapitalFlowAsk* GetOwnAsk() const { return m_pOwnAsk; }

protected:
    ~CStockCapitalFlowManager() override;

private:
    // Applies a subscriber's change to the group; the own request is replaced when it changed.
    void UpdateGroup(const std::vector<CStockBase>& added, const std::vector<CStockBase>& removed);

    CStockListSubs m_subs;
    TStockGroup m_group;
    CStockCapitalFlowAsk* m_pOwnAsk = nullptr;
};
