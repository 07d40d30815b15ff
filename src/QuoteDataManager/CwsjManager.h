// The local finance store: the finance record of every security, per market,
// loaded from each market's "Finance\Finance3.dat" in the system-data folder.
// Slot 3 of the root table.
//
// The file (written as the quote server delivers it) is a version head 1001
// and then records of 254 bytes: the code (10 bytes, NUL-padded) and the 61
// fields in the order 0, 1, 54, 2, 3, ..., 53, 55, ..., 60, each copied bit
// for bit; a tail shorter than a record is ignored. When a code repeats, its
// first record stays.
//
// Table: one sorted list per market id 0..126 (the first-record rule and the
// lookup by key as an ordered map gives them; one allocation per load and a
// binary search per lookup, so that the ratio getters stay cheap).
//
// Threads: a market's list is built aside from the file and swapped in under
// that market's lock (exclusive), while host threads read records under it
// (shared) and copy them out. Nothing is called while a lock is held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "vekdatabase/vekdatabase.h"

#include "FinanceTypes.h"

class CCwsjManager
{
public:
    static constexpr int kMarketCount = 127;       // market ids 0..126
    static constexpr size_t kFileRecordSize = 254;  // one record of "Finance3.dat"
    static constexpr uint32_t kFileVersion = 1001;

    // One market's records, ascending by key without repeats.
    using TRecordList = std::vector<std::pair<CStockBase, CCwsj3>>;

    CCwsjManager();
    ~CCwsjManager();
    CCwsjManager(const CCwsjManager&) = delete;
    CCwsjManager& operator=(const CCwsjManager&) = delete;

    // 127 empty markets; called when the store is created.
    void Reset();

    // Loads the finance file of every market of the market manager's main
    // list, then of its extended list, in list order.
    void LoadAll();

    // Empties the market's records and refills them from its finance file.
    // False for a market id above 126 (nothing changes) and when the file
    // gives no data (the market is then left empty); true otherwise.
    bool LoadFinanceFile(char cMarketID);

    // The record of the security into out; false for a market id above 126 or
    // a security without a record.
    bool GetCwsj(const CStockBase& stock, CCwsj3& out) const;
    // Stores (or replaces) the record of a security of markets 0..126.
    void SetCwsj(const CStockBase& stock, const CCwsj3& record);
    // The number of records of a market (0 above 126).
    size_t GetCount(char cMarketID) const;

    // The records of a file's data (after its head) for the market: every
    // whole 254-byte record, sorted, the first of a repeated code kept.
    static TRecordList ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize);

private:
    struct TMarketRecords {
        mutable std::shared_mutex lock;
        TRecordList records;
    };
    static bool IsStoredMarket(char cMarketID) { return static_cast<unsigned char>(cMarketID) < kMarketCount; }
    // Swaps the list in; the old one is freed after the lock is dropped.
    void Install(char cMarketID, TRecordList records);

    std::array<TMarketRecords, kMarketCount> m_Markets;
};
