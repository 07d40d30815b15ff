// One category's finance table: the records of the securities, ordered by
// key (CStockBase order) and held by value in one array, looked up by binary
// search.
//
// A table is built by appending rows in any order and finishing it: Finish
// orders the rows by key, and of several rows of one key keeps the last one
// appended. Rows appended in key order (a cache file) are taken as they are.
// Lookups see the finished rows only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "FinanceTypes.h"
#include "vekdatabase/vekdatabase.h"

class CFinanceTable {
public:
    using value_type = std::pair<CStockBase, CFinanceData>;
    using const_iterator = std::vector<value_type>::const_iterator;

    CFinanceTable() = default;
    CFinanceTable(std::initializer_list<value_type> rows);

    // Replaces the rows by those of n source rows: keyOf(i, key) gives row i's
    // key (false skips the row), fill(i, record) writes the rest of its record
    // (code and market are the key's). Keys are read first and ordered, so
    // each record is written once, in its place.
    template <class KeyOf, class Fill>
    void Build(int n, KeyOf&& keyOf, Fill&& fill);

    void reserve(size_t n) { m_rows.reserve(n); }
    void Append(const CStockBase& key, const CFinanceData& record) { m_rows.emplace_back(key, record); }
    // Appends a zeroed record of the key for the caller to fill.
    CFinanceData& AppendKey(const CStockBase& key) { return m_rows.emplace_back(key, CFinanceData()).second; }
    void Finish();

    const_iterator begin() const { return m_rows.begin(); }
    const_iterator end() const { return m_rows.end(); }
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    void clear() { m_rows.clear(); }
    const_iterator find(const CStockBase& key) const;
    const CFinanceData& at(const CStockBase& key) const
    {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("no finance record of the key");
        return it->second;
    }

private:
    struct TKeyedRow {
        unsigned __int128 order;  // the key as one number in key order
        uint32_t index;
        CStockBase key;
    };
    static unsigned __int128 OrderOf(const CStockBase& key);
    // Orders the rows by key and keeps the last row of each key.
    static void OrderRows(std::vector<TKeyedRow>& rows);

    std::vector<value_type> m_rows;
};

template <class KeyOf, class Fill>
void CFinanceTable::Build(int n, KeyOf&& keyOf, Fill&& fill)
{
    std::vector<TKeyedRow> keyed;
    keyed.reserve(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
        CStockBase key;
        if (keyOf(i, key)) keyed.push_back({OrderOf(key), static_cast<uint32_t>(i), key});
    }
    OrderRows(keyed);
    m_rows.clear();
    m_rows.reserve(keyed.size());
    for (const TKeyedRow& row : keyed) {
        CFinanceData& record = AppendKey(row.key);
        record.SetStock(row.key.GetCode(), row.key.GetMarketID());  // the record names its key's security
        fill(static_cast<int>(row.index), record);
    }
}
