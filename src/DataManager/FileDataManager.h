// The file data manager: keeps the server-delivered configuration and market files current, and
// merges the host's file requests (CFileAsk, kind 27) into one request of its own per file.
//
// Items: one map per market id 0..127 (127 = the configuration files) from the file name as the
// server knows it (exact comparison) to its item. Items of mode 1 are registered at construction
// (InitFileItems) and refreshed by the timer on their interval; items of mode 0 are made on a host's
// demand and asked only when a subscriber comes.
//
// A host request for a file (accepted: its market is 127 or an available market, and it names a
// file) subscribes to the item; it is answered at once when the item has data, or when the item
// answers from its local copy and that copy exists, and otherwise with the reply to the item's
// request. The host's request then carries the result code and the updated flag of the item's
// request.
//
// A mode-0 item whose reply delivered no file while no local copy exists has nothing to serve: its
// subscribers are answered with that reply's result (updated false) rather than left waiting.
//
// Every call runs on the request framework's thread; nothing here locks.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "DataSubscribers.h"

class CFileAsk;

struct TFileItem {
    CFileAsk* m_pAsk = nullptr;  // own request, made on first use and kept for the item's life
    uint8_t m_nMode = 0;         // 1 kept current by the manager, 0 made on a host's demand
    bool m_bHasData = false;     // a reply confirmed or delivered the file
    bool m_bWaiting = false;     // the own request is in flight
    char m_cMarket = 127;
    CString m_strFileName;
    bool m_bLocalAnswer = false;  // a new subscriber is answered at once when the local file exists
    uint32_t m_dwInterval = 0;    // ms; 0 = never refreshed by the timer
    uint32_t m_dwTick = 0;        // when the request was last committed or answered
    CDataSubscribers m_Subs;      // subscribers and the notifying flag
};

class CFileDataManager : public CDataManagerBase {
public:
    static constexpr int kMarketCount = 128;
    static constexpr char kConfigMarket = 127;
    static constexpr uint32_t kWaitLimitNoData = 60000;
    static constexpr uint32_t kWaitLimitHasData = 300000;

    CFileDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;

    // The item of (market, name); made with the given mode, interval and flag when missing. Null for
    // a market id outside 0..127.
    TFileItem* FindFileItem(char market, const CString& name, uint8_t mode, uint32_t interval, bool localAnswer);
    // The item of (market, name) when it exists (nothing is made).
    TFileItem* GetFileItem(char market, const CString& name) const;
    // Makes the item's request on first use, marks the item waiting, sets its tick to now and commits
    // the request. False when the request cannot be made (a name the request refuses) or nobody
    // took it.
    bool CommitFileAsk(TFileItem* item);

protected:
    ~CFileDataManager() override;

private:
    void InitFileItems();
    static bool IsMarketIndex(char market) { return market >= 0 && market < kMarketCount; }
    static bool LocalFileExists(const CFileAsk* ask);
    // Every active subscriber gets OnReply, its request carrying the own request's result and flag.
    static void NotifyItem(TFileItem* item);

    std::vector<std::map<CString, TFileItem*>> m_vecMarketFiles;
};
