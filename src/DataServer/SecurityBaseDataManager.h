// The security master manager (slot 0 of the data-server manager table).
//
// Init configures the own request from "SecurityMap"; when the name is not
// configured the manager stays empty and accepts no request. Otherwise it
// loads the cache file (the request's "FileName"), registers its record with
// the timer service and commits the request. Every commit builds the request
// afresh from the configuration with "[md5]" replaced by the md5 of the held
// table (the request of the previous commit, if still out, is cancelled), so
// the channel never reads a request while the manager rewrites it.
//
// A reply (result 0, with data) is parsed on the data-client callback thread:
// the table is accepted when the reply holds exactly two result sets, set 0
// has rows and the columns "tradingcode", "secuid" and "listeddate"
// ("companyid" is optional). An accepted table is swapped in under the write
// lock and only then written to the cache file (head version 1000, then the
// reply bytes); a reply that is not accepted leaves the table, its md5 and the
// cache file as they were. The cache file is read back through the same
// parser (the result-set decoder checks every length against the bytes).
//
// Indexes: by key and by security id, each sorted, the first row of a key or
// id winning. A row with an empty code (or whose code does not fit a key) is
// not indexed by key; a row with an empty security id is not indexed by id.
//
// Threads: the table (records, both indexes, md5) is built aside and replaced
// as one under the write lock; lookups copy a record out under the read lock.
// Subscribers and the own record belong to the dispatcher's thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "DataServerManagers.h"
#include "DataSubscribers.h"
#include "SecurityBaseData.h"
#include "util/util.h"

inline constexpr uint32_t kSecurityCacheVersion = 1000;
inline constexpr uint32_t kSecurityDefaultPeriodMs = 15000;
inline constexpr char kSecurityMapAskName[] = "SecurityMap";

class CSecurityBaseDataManager : public CDataManagerBase {
public:
    CSecurityBaseDataManager();  // runs Init
    ~CSecurityBaseDataManager() override;
    CSecurityBaseDataManager(const CSecurityBaseDataManager&) = delete;
    CSecurityBaseDataManager& operator=(const CSecurityBaseDataManager&) = delete;

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;
    bool CommitDataAsk(TDataAsk* dataAsk) override;

    // On the callback thread: parses the reply and, when it was accepted, writes the cache file.
    void OnSecurityResponse(CSecurityBaseDataAsk* ask, const char* data, unsigned length);
    // Parses a reply body; true when its table was accepted and swapped in.
    bool ParseSecurityData(const char* data, unsigned length);

    bool GetSecurityBaseData(const CStockBase& key, CSecurityBaseData& out);
    bool GetSecurityBaseDataBySecuid(const char* secuid, CSecurityBaseData& out);
    CString GetDataMd5();
    bool IsInit();  // a table is held

    // Parses the cache file of the request's file name, when there is one.
    void LoadCacheFile(CSecurityBaseDataAsk* ask);
    // Forgets the held table and its md5.
    void ClearData();

    // --- state, for tests
    uint16_t GetMessageType() const { return m_wMessageType; }
    uint32_t GetPeriod() const { return m_dwPeriod; }
    const TDataAsk& GetOwnRecord() const { return m_own; }
    int GetSubscriberCount() const { return m_subs.ActiveCount(); }
    const CString& GetCacheFileName() const { return m_strCacheFile; }

    struct TTable;

private:
    void Init();
    std::shared_ptr<const TTable> Table();

    uint16_t m_wMessageType = 0xFFFF;
    uint32_t m_dwPeriod = kSecurityDefaultPeriodMs;
    TDataAsk m_own;
    bool m_bOwnCommitted = false;
    CDataSubscribers m_subs;
    CString m_strCacheFile;  // set by Init, read on the callback thread afterwards

    UtilRWLock m_lock;  // guards m_table
    std::shared_ptr<const TTable> m_table;
};
