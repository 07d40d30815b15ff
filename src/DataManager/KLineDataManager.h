// The K-line data manager: merges the host's K-line requests (CKLineAsk, CKLineAsk2 and
// CBackwardKLineAsk, kinds 16-18) into one request of its own per (period, security), planned from
// what the security's K-line cache already holds.
//
// Records: one map per period id 0..7001, from the security to its record. A host request subscribes
// to the record of its security and period: a CKLineAsk raises the wanted count to its start plus
// count, a CKLineAsk2 or CBackwardKLineAsk lowers the wanted date to its date. The host is answered
// at once when the cache holds bars of the period, and with every reply to the record's own request.
// The bars themselves reach the cache through the savers before the manager hears of a reply; the
// host reads them from the cache.
//
// Planner (only while the record has no own request), from the cache's count and first/last dates:
//   - wanted date set, nothing stored: a backward request from that date;
//   - wanted date set and not after the first stored date: for day bars a CKLineAsk2 from the day
//     before that date to the first stored date, for other periods a backward request from it;
//   - otherwise, fewer bars stored than wanted: a CKLineAsk for the missing older bars (start =
//     stored count, count = the rest);
//   - otherwise a backward request from the last stored date (the bars since then).
// A reply (or an error or time-out, which counts as answered) clears the own request, tells every
// subscriber (its request carries the own request's result code) and plans again when more is
// wanted or the reply was a partial fill (a CKLineAsk with a start above 0, or a CKLineAsk2).
//
// An own request that nobody takes is answered at once with kKLineAskResultNotTaken, so its
// subscribers never wait for a reply that cannot come.
//
// Every call runs on the request framework's thread; nothing here locks (the cache reads take the
// cache's own lock).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vekdatabase/vekdatabase.h"

#include "DataSubscribers.h"

class CQuoteAskBase;

// The result a host request carries when the manager's own request could not be committed.
inline constexpr int kKLineAskResultNotTaken = -3;

struct TKLineDataAsk : TDataAsk {
    CStockBase m_Stock;
    int m_nPeriod = 0;
    int m_nStoredCount = 0;  // bars of the period in the cache when last planned
    int m_nFirstDate = 0;    // YYYYMMDD of the first and last stored bars
    int m_nLastDate = 0;
    int m_nWantedCount = 0;   // largest start + count of a CKLineAsk subscriber since the last plan
    int m_nWantedDate = 0;    // earliest date of a CKLineAsk2 / backward subscriber since the last plan
    uint32_t m_nAnswers = 0;  // own requests answered (or refused) so far
    CDataSubscribers m_Subs;  // subscribers and the notifying flag
};

class CKLineDataManager : public CDataManagerBase {
public:
    static constexpr int kPeriodMapCount = 7002;
    static constexpr uint32_t kWaitLimit = 30000;
    static constexpr uint32_t kTimerPeriod = 10000;

    CKLineDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;

    // The record of (security, period), made empty when missing; null for a period outside the maps.
    TKLineDataAsk* FindKLineDataAsk(const CStockBase& stock, int period);
    // The record when it exists (nothing is made).
    TKLineDataAsk* GetKLineDataAsk(const CStockBase& stock, int period) const;
    // The planner: makes and commits the record's own request unless one is in flight.
    void CommitKLineAsk(int period, TKLineDataAsk* record);

    // Whether a period is served for a security whose trading day does or does not cross midnight.
    static bool IsServedPeriod(int period, bool continueTime);
    // The security and period of a K-line request (kinds 16-18); false for any other request.
    static bool GetKLineKey(CAsk* ask, CStockBase& stock, int& period);

protected:
    ~CKLineDataManager() override;

private:
    static bool IsPeriodIndex(int period) { return period >= 0 && period < kPeriodMapCount; }
    // Market ids 0..127 (a char is never above 127).
    static bool IsMarketIndex(char market) { return market >= 0; }
    // Reads stored count and dates of the record's period from the security's cache.
    static void ReadCache(TKLineDataAsk* record);
    CQuoteAskBase* MakeOwnAsk(TKLineDataAsk* record);
    // Clears the record's own request and tells its subscribers; re-plans when asked or more is wanted.
    void FinishOwnAsk(TKLineDataAsk* record, CQuoteAskBase* own, bool replan);

    std::vector<std::map<CStockBase, TKLineDataAsk*>> m_vecPeriodMaps;
};
