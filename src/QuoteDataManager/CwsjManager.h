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
// Table: one per market id 0..126, the keys ascending without repeats in one
// array and the records in a parallel one (the first-record rule and the
// lookup by key as an ordered map gives them). A lookup is a binary search
// over the keys' first code bytes alone, which lie close together, and then
// one record read, so that the ratio getters stay cheap.
//
// Threads: a market's table is built aside from the file and swapped in under
// that market's lock (exclusive), while host threads read records under it
// (shared) and copy them out. The table a load swaps out is kept as the
// market's spare and the next load of the market builds into it (memory that
// is already in use, so a reload writes no fresh pages); it is taken and put
// back under the same lock and only the loader holding it touches it (a load
// that finds no data frees both tables). Nothing is called while a lock is
// held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <shared_mutex>
#include <vector>

#include "vekdatabase/vekdatabase.h"

#include "FinanceTypes.h"

class CCwsjManager
{
public:
    static constexpr int kMarketCount = 127;       // market ids 0..126
    static constexpr size_t kFileRecordSize = 254;  // one record of "Finance3.dat"
    static constexpr uint32_t kFileVersion = 1001;

    // One market's records: keys ascending without repeats, the record of
    // keys[i] at records[i], and the first 8 code bytes of keys[i] as a
    // big-endian number at codeHeads[i] (what a lookup searches).
    struct TRecordTable {
        std::vector<CStockBase> keys;
        std::vector<uint64_t> codeHeads;
        std::vector<CCwsj3> records;
        size_t size() const { return keys.size(); }
    };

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
    // Only the numbered fields of the security's record into out (its other
    // fields are left as they are): the read of a price ratio, which copies
    // the few fields it uses instead of the whole record. Numbers outside
    // 0..60 are skipped. False as GetCwsj (out is then untouched).
    bool GetCwsjFields(const CStockBase& stock, std::initializer_list<int> fields, CCwsj3& out) const;
    // Stores (or replaces) the record of a security of markets 0..126.
    void SetCwsj(const CStockBase& stock, const CCwsj3& record);
    // The number of records of a market (0 above 126).
    size_t GetCount(char cMarketID) const;

    // The records of a file's data (after its head) for the market: every
    // whole 254-byte record, sorted, the first of a repeated code kept.
    static TRecordTable ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize);
    // The same into table, whose old contents go; its memory is reused where
    // it holds enough.
    static void ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize, TRecordTable& table);

private:
    struct TMarketRecords {
        mutable std::shared_mutex lock;
        TRecordTable table;
        TRecordTable spare;  // the table the last load swapped out (see above)
    };
    // Under the market's shared lock, copy(record) for the security's record
    // (copy only copies it out); false without a record.
    template <class FCopy>
    bool CopyOut(const CStockBase& stock, FCopy copy) const;
    static bool IsStoredMarket(char cMarketID) { return static_cast<unsigned char>(cMarketID) < kMarketCount; }
    // The market's spare table (empty when there is none); the caller owns it.
    TRecordTable TakeSpare(char cMarketID);
    // Swaps the table in. The old one becomes the spare when keepOld is set
    // and there is none; otherwise it is freed after the lock is dropped.
    void Install(char cMarketID, TRecordTable table, bool keepOld);

    std::array<TMarketRecords, kMarketCount> m_Markets;
};
