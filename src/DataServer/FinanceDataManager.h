// The finance data manager (slot 1 of the data-server manager table): the
// data server's finance figures of funds, bonds and stocks, one table per
// category keyed by security, each kept current by its own periodic
// CFinanceDataAsk and kept on disk as a cache file.
//
// Records: one per category, in the order "fund", "bond", "stock", built in
// the constructor (each with its own request and its cache file's table) and
// never changed afterwards, so looking a record up takes no lock. The lock
// guards each record's table and md5.
//
// Replies: a CFinanceDataAsk's OnThreadResponse (data-client callback thread)
// hands the reply to OnFinanceResponse, which parses it with the category's
// parser outside the lock, writes the cache file and swaps table and md5 in
// under the write lock. OnReply (dispatcher's thread) then answers the
// subscribers and puts the new md5 into the request's text, so the next
// request carries it: request texts change only on the dispatcher's thread.
//
// Safe forms of this library:
//   - A reply without result set, or one that gives no record (an empty set 0,
//     a missing required column), keeps the held table, its md5 and its cache
//     file: the server answers with no rows when the data are unchanged.
//   - A subscriber whose category has no table ("hg", "option", "futures") is
//     answered at once; it would otherwise wait for a reply that never comes.
//   - The cache file is written in one atomic write (head, records, md5).
//   - Cached codes are read bounded by their 9-byte field; a code of more than
//     8 characters in a reply is skipped (it does not fit the record's field).
//
// Cache file: <data-server folder>\FinanceData\<category>.data, the head
// {1003, 0, md5 length n, 0}, the table's 224-byte records in key order, then
// the n bytes of the md5 text. The record count is (data length - n) / 224.
#pragma once

#include <memory>
#include <vector>

#include "DataSubscribers.h"
#include "FinanceDataAsk.h"
#include "FinanceTable.h"
#include "FinanceTypes.h"
#include "MatrixResponseData.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

using TFinanceTable = CFinanceTable;

// The key of the data-server symbol in a cell ("600000.SSE"), as
// DataServerSymbleToStockBase gives it for the cell's text.
void ReadSymbolKey(CMatrixData& set, int col, unsigned row, CStockBase& key);

inline constexpr uint32_t kFinanceCacheVersion = 1003;
inline constexpr uint32_t kFinanceStartPeriodMs = 5000;

// One category.
struct TFinanceDataAsk : TDataAsk {
    std::unique_ptr<TFinanceTable> table;  // guarded by the manager's lock
    CString md5;                           // guarded by the manager's lock
    CString category;                      // set at construction
};

class CFinanceDataManager : public CDataManagerBase {
public:
    CFinanceDataManager();

    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnReply(CAsk* ask) override;
    void OnTime(uint32_t now) override;

    static bool IsFinanceReqName(const CString& name) { return CFinanceDataAsk::IsFinanceReqName(name); }
    // The record of a category (exact comparison), or null.
    TFinanceDataAsk* FindFinanceRecord(const CString& category) const;

    // On the data-client callback thread.
    void OnFinanceResponse(CAsk* ask, const void* data, unsigned length, const CString& category);

    // Host threads: a copy of the security's record of the category of its
    // type word. GetCwsj writes the five fund fields of out (0, 2, 9, 53, 54)
    // and leaves the others.
    bool GetFinance(const CStockBase& stock, uint16_t stockType, CFinanceData& out) const;
    bool GetCwsj(const CStockBase& stock, uint16_t stockType, CCwsj3& out) const;

    // The parsers: fill table (new and empty) from the reply, md5 from set 1.
    static void ParseFundFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table);
    static void ParseBondFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table);
    static void ParseStockFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table);

    // The cache file of a category.
    static CString CacheFileName(const CString& category);
    static bool SaveFinanceCache(const TFinanceTable& table, const CString& category, const CString& md5);
    // True when the file was read; table and md5 are then its content.
    static bool LoadFinanceCache(const CString& category, CString& md5, TFinanceTable& table);

    // For tests.
    uint32_t GetPeriod() const { return m_nPeriod; }
    const std::vector<std::unique_ptr<TFinanceDataAsk>>& GetRecords() const { return m_records; }
    int GetSubscriberCount() const { return m_subs.ActiveCount(); }
    size_t GetTableSize(const CString& category) const;
    CString GetMd5(const CString& category) const;

protected:
    ~CFinanceDataManager() override;

private:
    void InitFinanceAsks();
    void CommitFinanceAsk(TFinanceDataAsk& record);
    bool HoldsDataFor(const CString& category) const;

    std::vector<std::unique_ptr<TFinanceDataAsk>> m_records;
    CDataSubscribers m_subs;  // the dispatcher's thread only
    mutable UtilRWLock m_lock;
    uint32_t m_nPeriod = kFinanceStartPeriodMs;
};
