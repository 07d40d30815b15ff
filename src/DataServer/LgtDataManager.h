// The holdings manager (slot 2 of the data-server manager table): the latest
// stock-connect holdings per security of the northbound list and the two
// southbound lists, each fetched whole by a CLgtDataAsk and held in memory.
//
// It asks nothing by itself: a list is first asked for when a requester
// subscribes a CLgtDataAsk of its type (a record of that type is made then),
// asked again by the timer while any record has subscribers (its interval
// from the configuration), and every list is asked again after the market
// initialisation of market 0, 1 or 72. A record with interval 0 lives until
// its first successful reply.
//
// Threads: records and subscribers change on the dispatcher's thread; the
// callback thread parses a reply and swaps the list's table in under the
// write lock. The record vector is changed under the write lock too, and the
// callback thread looks its record up under the read lock.
//
// Safe forms of this library:
//   - A reply without result set, with a missing column or without rows keeps
//     the held table.
//   - Only a successful reply marks a record as holding data, so a failed one
//     (an unconfigured request answered with 6) is asked again by the timer.
//   - A record that goes after its one successful reply (interval 0) first
//     answers each of its active subscribers; none is dropped unanswered.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "DataSubscribers.h"
#include "FinanceDataAsk.h"
#include "MatrixResponseData.h"
#include "NorthSouthFundTypes.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

inline constexpr uint32_t kLgtStartPeriodMs = 15000;

// One list that has been subscribed.
struct TLgtDataAsk : TDataAsk {
    CDataSubscribers m_subs;
};

using THsgtTable = std::map<CStockBase, TNorthSouthFundHsgt>;
using TGgtTable = std::map<CStockBase, TNorthSouthFundGgtHS>;

class CLgtDataManager : public CDataManagerBase {
public:
    CLgtDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;
    void OnMarketInitNotify(char market) override;

    // The record of the ask's data type (dispatcher's thread), or null.
    TLgtDataAsk* FindLgtRecord(CAsk* ask);
    TLgtDataAsk* AddLgtRecord(CLgtDataAsk* clientAsk);
    void RemoveLgtRecord(TLgtDataAsk* record);
    // Whether the table of the ask's data type holds an entry.
    bool HasData(CAsk* ask) const;

    // On the data-client callback thread.
    void OnLgtResponse(CAsk* ask, const void* data, unsigned length, ELGTDataType type);
    // Fill a new table from set 0 (empty when a column is missing).
    static void ParseHsgtData(CMatrixResponseData& reply, THsgtTable& table);
    static void ParseGgtData(CMatrixResponseData& reply, TGgtTable& table);
    // The indexes of the named columns of set 0; false when one is missing.
    static bool GetColumnIndexes(CMatrixData& set, const char* const* names, int count, int* indexes);

    // Host threads: a copy of the security's record.
    bool GetNorthSouthFundHsgt(const CStockBase& stock, TNorthSouthFundHsgt& out) const;
    bool GetNorthSouthFundGgtH(const CStockBase& stock, TNorthSouthFundGgtHS& out) const;
    bool GetNorthSouthFundGgtS(const CStockBase& stock, TNorthSouthFundGgtHS& out) const;

    // For tests.
    uint32_t GetPeriod() const { return m_nPeriod; }
    const std::vector<TLgtDataAsk*>& GetRecords() const { return m_records; }
    size_t GetTableSize(ELGTDataType type) const;

protected:
    ~CLgtDataManager() override;

private:
    TLgtDataAsk* FindRecordOfType(ELGTDataType type) const;

    uint32_t m_nPeriod = kLgtStartPeriodMs;
    std::vector<TLgtDataAsk*> m_records;  // changed under the write lock
    THsgtTable m_hsgt;
    TGgtTable m_ggtH;
    TGgtTable m_ggtS;
    mutable UtilRWLock m_lock;
};
