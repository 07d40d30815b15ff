// The ex-rights data manager: one record per security serving the host's
// ex-rights requests (CCQAsk).
//
// A record asks the server for its security's ex-rights records at most once
// per refresh interval while the security's market is initialised; the answer
// says whether the records the cache holds changed. Securities whose type takes
// no ex-rights adjustment are answered at once without a request.
//
//   - A new record is due at once. A failed or timed-out request keeps the
//     record without data and is asked again after kRetryMs.
//   - Records are keyed by the security's market and code (no bound handle),
//     so they never keep a replaced market object alive.
//   - After a market-initialised notice the timer commits at most
//     kMaxCommitsPerTimer requests per call, so a large market never takes
//     every slot of the channel at once.
//
// Threads: every operation runs on the request framework's thread.
#pragma once

#include <map>

#include "DataSubscribers.h"
#include "vekdatabase/vekdatabase.h"

class CCQAsk;

class CStockCQManager : public CDataManagerBase
{
public:
    static constexpr uint32_t kRefreshMs = 1800000;
    static constexpr uint32_t kRetryMs = 30000;
    static constexpr int kMaxCommitsPerTimer = 32;

    struct TCQDataAsk {
        CCQAsk* m_pAsk = nullptr;  // own request, null when none is in flight
        CStockBase m_Stock;
        bool m_bHasData = false;
        bool m_bDue = true;        // asked at the next chance (new, or its market was initialised)
        bool m_bRetry = false;     // the last request failed: asked again from m_dwRetryAt
        uint32_t m_dwTick = 0;     // when the own request was last committed or answered
        uint32_t m_dwRetryAt = 0;
        CDataSubscribers m_subs;
    };

    CStockCQManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;
    void OnMarketInitNotify(char market) override;

    // For tests: the record of a security, or null.
    const TCQDataAsk* FindRecord(const CStockBase& stock) const;

protected:
    ~CStockCQManager() override;

private:
    // Commits the record's own request (made from `model`, or for its security); false when no
    // channel took it (the record then retries later).
    bool CommitRecord(TCQDataAsk& record, const CCQAsk* model, uint32_t now);

    uint32_t m_dwInterval = kRefreshMs;
    std::map<CStockBase, TCQDataAsk*> m_records;
    bool m_bMarketInitPending = false;
};
