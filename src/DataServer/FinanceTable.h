// One category's finance table: the records of the securities, ordered by
// key (CStockBase order), looked up by binary search. The keys and the
// records are held in two arrays: the records lie one after another exactly
// as a cache file lays them out, so a file is read straight into the table.
//
// A table is built by appending rows in any order and finishing it: Finish
// orders the rows by key, and of several rows of one key keeps the last one
// appended. Rows appended in key order (a cache file) are taken as they are.
// Lookups see the finished rows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "FinanceTypes.h"
#include "vekdatabase/vekdatabase.h"

class CFinanceTable {
public:
    using value_type = std::pair<CStockBase, CFinanceData>;
    // A row as iteration gives it: the key and the record, by reference.
    using reference = std::pair<const CStockBase&, const CFinanceData&>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CFinanceTable::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = CFinanceTable::reference;
        struct pointer {
            reference row;
            const reference* operator->() const { return &row; }
        };

        const_iterator() = default;
        reference operator*() const { return {m_table->m_keys[m_index], m_table->Record(m_index)}; }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_index; return old; }
        const_iterator operator+(difference_type n) const { return {m_table, m_index + static_cast<size_t>(n)}; }
        difference_type operator-(const const_iterator& other) const
        {
            return static_cast<difference_type>(m_index) - static_cast<difference_type>(other.m_index);
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index && m_table == other.m_table; }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        friend class CFinanceTable;
        const_iterator(const CFinanceTable* table, size_t index) : m_table(table), m_index(index) {}
        const CFinanceTable* m_table = nullptr;
        size_t m_index = 0;
    };

    CFinanceTable() = default;
    CFinanceTable(std::initializer_list<value_type> rows);
    CFinanceTable(const CFinanceTable& other);
    CFinanceTable& operator=(const CFinanceTable& other);
    CFinanceTable(CFinanceTable&& other) noexcept { *this = std::move(other); }
    CFinanceTable& operator=(CFinanceTable&& other) noexcept;  // leaves other empty

    // Replaces the rows by those of n source rows: keyOf(i, key) gives row i's
    // key (false skips the row), fill(i, record) writes the rest of its record
    // (code and market are the key's). Keys are read first and ordered, so
    // each record is written once, in its place.
    template <class KeyOf, class Fill>
    void Build(int n, KeyOf&& keyOf, Fill&& fill);

    // Replacing the rows by records read from memory laid out as a cache
    // file lays them: RecordRoom(bytes) empties the table and gives room for
    // that many bytes (records, possibly followed by other bytes), valid until
    // AdoptRecords(count) takes the first count whole records of it, keys them
    // by their code and market and finishes the table.
    void* RecordRoom(size_t bytes);
    void AdoptRecords(size_t count);

    void reserve(size_t n);
    void Append(const CStockBase& key, const CFinanceData& record) { AppendKey(key) = record; }
    // Appends a zeroed record of the key for the caller to fill.
    CFinanceData& AppendKey(const CStockBase& key);
    void Finish();

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_keys.size()}; }
    size_t size() const { return m_keys.size(); }
    bool empty() const { return m_keys.empty(); }
    void clear() { m_keys.clear(); }
    const_iterator find(const CStockBase& key) const;
    const CFinanceData& at(const CStockBase& key) const
    {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("no finance record of the key");
        return it->second;
    }
    // The records of the rows in key order, one after another.
    const CFinanceData* records() const { return Records(); }

private:
    struct TKeyedRow {
        unsigned __int128 order;  // the key as one number in key order
        uint32_t index;
    };
    static unsigned __int128 OrderOf(const CStockBase& key);
    static CStockBase KeyOfOrder(unsigned __int128 order);
    // Orders the rows by key and keeps the last row of each key.
    static void OrderRows(std::vector<TKeyedRow>& rows);

    // Room for n records (uninitialised bytes), the held ones kept.
    void Grow(size_t n);
    CFinanceData* Records() const { return reinterpret_cast<CFinanceData*>(m_storage.get()); }
    const CFinanceData& Record(size_t i) const { return Records()[i]; }

    std::vector<CStockBase> m_keys;
    std::unique_ptr<unsigned char[]> m_storage;  // the records, m_keys.size() of them in use
    size_t m_capacity = 0;                        // records the storage holds
};

template <class KeyOf, class Fill>
void CFinanceTable::Build(int n, KeyOf&& keyOf, Fill&& fill)
{
    std::vector<TKeyedRow> keyed;
    keyed.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
        CStockBase key;
        if (keyOf(i, key)) keyed.push_back({OrderOf(key), static_cast<uint32_t>(i)});
    }
    OrderRows(keyed);
    clear();
    reserve(keyed.size());
    for (const TKeyedRow& row : keyed) {
        const CStockBase key = KeyOfOrder(row.order);
        CFinanceData& record = AppendKey(key);
        record.SetStock(key.GetCode(), key.GetMarketID());  // the record names its key's security
        fill(static_cast<int>(row.index), record);
    }
}
