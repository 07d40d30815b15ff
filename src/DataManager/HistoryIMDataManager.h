// The history information-mine data manager: title lists (CIMTitleAsk) and contents (CIMContentAsk)
// of history items (information kind 1) per security.
//
// One record per security holds the host's title requests as subscribers and the date range the
// security's local history index covers; the manager asks the server only for the dates the index
// does not cover yet, one request per security at a time. Content requests are answered at once
// when the local store holds the item; otherwise they go to a channel on their own.
//
// Every call runs on the request framework's thread; nothing here locks.
#pragma once

#include <cstdint>
#include <map>

#include "DataSubscribers.h"
#include "vekdatabase/vekdatabase.h"

class CIMTitleAsk;

struct TIMDataAsk : TDataAsk {
    CStockBase m_Stock;
    uint32_t m_dwFirstDate = 0;  // the range the local index covers (YYYYMMDD)
    uint32_t m_dwLastDate = 0;
    uint32_t m_dwWantBegin = 0;  // wanted and not yet requested; 0: nothing
    uint32_t m_dwWantEnd = 0;
    CDataSubscribers m_Subs;
};

class CHistoryIMDataManager : public CDataManagerBase
{
public:
    CHistoryIMDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;
    void OnMarketInitNotify(char market) override;

    // The record of the security, created when missing; a new record deletes the security's history
    // index and text files, so the whole wanted range is asked for.
    TIMDataAsk* FindIMDataAsk(const CStockBase& stock);
    // The record or null (never creates one).
    TIMDataAsk* GetIMDataAsk(const CStockBase& stock) const;
    // The range planner: asks the server for the wanted dates the local index does not cover.
    void CommitIMTitleAsk(TIMDataAsk* record);

    static constexpr uint32_t kWaitLimit = 60000;
    static constexpr uint32_t kTimerPeriod = 30000;

protected:
    ~CHistoryIMDataManager() override;

private:
    std::map<CStockBase, TIMDataAsk*> m_mapAsks;
};
