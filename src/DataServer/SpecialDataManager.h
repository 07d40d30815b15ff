// Changes in the holdings of major shareholders ("AddHolding"), per security
// or for all securities at once: slot 3 of the data-server manager table.
//
// A requester commits a CSpecialAddHolderAsk for one security (or the empty
// key for all) and is answered when the records arrived; it reads them with
// GetAddHolder. Reply rows name securities by the data server's security id,
// so nothing is sent or parsed before the security master is loaded, and a
// row of an id the security master does not know is dropped. Nothing is
// cached on disk.
//
// Threads: replies are parsed on the data-client callback thread and swapped
// in under the data lock (write), every release of replaced records included;
// GetAddHolder reads under it and hands out records with their own
// references. The record map is guarded by the record lock; subscriber lists
// and the notifying flag are touched only on the framework thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <shared_mutex>
#include <vector>

#include "DataServerHolderAsk.h"
#include "RefDataLinks.h"
#include "vekdatabase/vekdatabase.h"

inline constexpr char kAddHoldingAskName[] = "AddHolding";
inline constexpr uint16_t kAddHoldingMessageType = 0x120;

// One requested security (the empty key: all securities).
struct TAddHolderDataAsk : TDataAsk {
    CStockBase m_stock;
    bool m_bNotifying = false;
    std::list<TDataSub*> m_subs;
};

class CSpecialDataManager : public CDataManagerBase {
public:
    CSpecialDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;

    bool SubscribeStock(CSpecialAddHolderAsk* ask, CAskInterface* requester);
    TAddHolderDataAsk* FindStockRecord(const CStockBase& stock, bool create);
    // The rows of a reply (data-client callback thread).
    void ParseAddHolderData(CSpecialAddHolderAsk* ask, const char* data, unsigned length);
    void GetAddHolder(const CStockBase& stock, CAddHolderArray& out);

    // Tests: the security master to map security ids with (null: the process's).
    void SetSecurityMaster(const IRefSecurityMaster* master) { m_pMaster = master; }
    size_t GetRecordCount() const;
    uint32_t GetPeriod() const { return m_dwPeriod; }

protected:
    ~CSpecialDataManager() override;

private:
    const IRefSecurityMaster& Master() const { return m_pMaster ? *m_pMaster : DefaultRefSecurityMaster(); }
    static CSpecialAddHolderAsk* AsAddHolderAsk(CAsk* ask);
    TAddHolderDataAsk* RecordOfAsk(CSpecialAddHolderAsk* ask);

    mutable std::shared_mutex m_recordLock;
    std::map<CStockBase, TAddHolderDataAsk*> m_records;
    uint32_t m_dwPeriod = 15000;
    std::shared_mutex m_dataLock;
    std::map<CStockBase, std::vector<CAddHolder*>> m_data;
    std::vector<CAddHolder*> m_all;
    const IRefSecurityMaster* m_pMaster = nullptr;
};
