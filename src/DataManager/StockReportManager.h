// The report subscription manager: merges the host's real-time quote
// subscriptions (CStockNowAsk) into one subscription request per quote
// channel. One instance per process (GetStockReportManager).
//
// Per security it counts the host requests that want it, in one of two sorted
// groups (securities of the main-channel markets, of the extended-channel
// markets), and keeps one request of its own per group in flight, replaced
// whenever its group changes. Replies and market-time steps answer each host
// request with its updated securities.
//
// Threads: every operation but HasSubscribeStock runs on the request
// framework's thread. HasSubscribeStock reads the groups from host threads;
// the groups change only under m_groupLock, which it takes too.
#pragma once

#include <mutex>

#include "StockListSubs.h"
#include "vekdatabase/vekdatabase.h"

class CStockNowAsk;

class CStockReportManager : public CDataManagerBase
{
public:
    enum { GROUP_MAIN = 0, GROUP_EXTEND = 1, GROUP_NONE = 3 };
    static constexpr uint32_t kMarketTimeCheckMs = 60000;

    CStockReportManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;
    void OnMarketInitNotify(char market) override;

    void UpdateReportGroups(const std::vector<CStockBase>& added, const std::vector<CStockBase>& removed,
                            bool bReRequest);
    void CommitStockNowAsk(int nGroup);
    // The security is in the group and has been answered. Any thread.
    bool HasSubscribeStock(int nGroup, const CStockBase& stock) const;
    // The group of a market id (GROUP_NONE outside 0..127 or for a market of neither channel).
    int GetReportMode(char market) const;

    // For tests: the group's entries (a copy) and its own request (null when none).
    TStockGroup GetGroup(int nGroup) const;
    CStockNowAsk* GetOwnAsk(int nGroup) const { return ValidGroup(nGroup) ? m_pOwnAsk[nGroup] : nullptr; }

protected:
    ~CStockReportManager() override;

private:
    struct TMarketReportTime {
        char m_cMarketID = 127;  // 127: not in use
        int m_nReportMode = GROUP_NONE;
        int m_nDate = 0;
        int m_nTime = 0;
    };
    static bool ValidGroup(int nGroup) { return nGroup == GROUP_MAIN || nGroup == GROUP_EXTEND; }

    CStockListSubs m_subs;
    TStockGroup m_group[2];
    CStockNowAsk* m_pOwnAsk[2] = {nullptr, nullptr};
    uint32_t m_dwLastTimeCheck = 0;
    TMarketReportTime m_marketTime[128];
    mutable std::mutex m_groupLock;  // taken for every change of m_group and by host reads
};

// The process-wide report manager, created on first use; every call adds one
// reference for the caller, who releases it. The instance keeps a reference of
// its own for the life of the process.
CStockReportManager* GetStockReportManager();
