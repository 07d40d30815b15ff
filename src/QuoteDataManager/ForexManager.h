// The exchange-rate store: rates from the configuration folder's "Forex.xml",
// combined with the live quotes of the exchange-rate markets. Slot 5 of the
// root table.
//
// "Forex.xml": the root element "StockList" with "count" (at least 1) and
// child elements; the first records are filled from the children in order,
// each child named "Stock" from its "Date" (decimal) and, when it has
// "NewPrice" (decimal), "NewPrice", "Code" and "Name". A child of another
// name, or without "Date", leaves its record empty. The number of records is
// the smaller of "count" and the number of child elements, so a count the
// document cannot hold allocates nothing beyond its children. A record is
// usable (indexed by its code, a later record of the same code winning) when
// its date is above 0 and |price| above 0.00001.
//
// Threads: the document is read and parsed outside the store's lock (one
// parse at a time); the new records and their index are then swapped in under
// the write lock, and the old ones freed after it is dropped. GetRate reads
// the index under the read lock. A missing, unloadable or malformed document
// leaves the previous rates in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mfc/mfc.h"
#include "win/win.h"

class CStock;

struct TForexRecord {
    CString m_strCode;
    CString m_strName;
    int32_t m_nDate = 0;    // YYYYMMDD
    float m_fPrice = 0.0f;  // latest price
};

class CForexManager
{
public:
    CForexManager();
    ~CForexManager();
    CForexManager(const CForexManager&) = delete;
    CForexManager& operator=(const CForexManager&) = delete;

    // The one-time load at start-up: ForexFileJob without a job on the pool
    // when it runs, else inline.
    void EnsureLoaded();

    // A "Forex.xml" delivered by the quote server (full path, contents, size,
    // last-write time): written and parsed on the pool, or inline when the
    // pool does not run. Always true.
    bool OnForexFileSaved(const char* pszPath, const void* pData, int nSize, const FILETIME& lastWrite);

    // Pool job: writes the job's file (a TFileSaveJob*, may be null) and parses
    // "Forex.xml" into the root's exchange-rate store.
    static void ForexFileJob(void* job);

    // Reads "Forex.xml" of the configuration folder; true when it parsed and
    // its records were installed.
    bool ParseForexXml();

    // The rate of an exchange-rate security: its live price (the previous
    // close while there is no last price) dated by its market's date, unless
    // the file holds a record of its code with a later date, whose price then
    // wins. 0 when neither exists.
    float GetRate(CStock& stock);

    // Empties the store (shut-down).
    void Clear();

    // True after a successful parse, false after Clear.
    bool IsLoaded() const { return m_bLoaded.load(); }
    // Copies of the records of the last parse, in file order.
    std::vector<TForexRecord> GetRecords() const;
    // The usable record of a code; false when there is none.
    bool FindRecord(const char* pszCode, TForexRecord& out) const;

private:
    struct TTable {
        std::vector<TForexRecord> records;
        std::map<std::string, size_t> index;  // code -> position in records
    };
    void Install(std::unique_ptr<TTable> table, bool bLoaded);
    // The usable record of a code; the caller holds m_Lock.
    const TForexRecord* FindLocked(const std::string& code) const;

    mutable std::shared_mutex m_Lock;  // guards m_pTable
    std::unique_ptr<TTable> m_pTable;
    std::atomic<bool> m_bLoaded{false};
    std::mutex m_ParseLock;  // one parse at a time, so the newest file is the last installed
};
