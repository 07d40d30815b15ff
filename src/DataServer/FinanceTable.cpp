// One category's finance table (see FinanceTable.h).
#include "FinanceTable.h"

#include <algorithm>
#include <cstring>

// The key as one number ordered as CStockBase orders keys: the market id and
// then the code bytes, all unsigned, the code zero-padded.
unsigned __int128 CFinanceTable::OrderOf(const CStockBase& key)
{
    static_assert(sizeof(CStockBase) == 12);
    unsigned char bytes[12];
    std::memcpy(bytes, &key, sizeof bytes);
    unsigned __int128 v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    return v;
}

void CFinanceTable::OrderRows(std::vector<TKeyedRow>& rows)
{
    // Stable: of the rows of one key, the last one ends its run.
    std::stable_sort(rows.begin(), rows.end(), [](const TKeyedRow& a, const TKeyedRow& b) { return a.order < b.order; });
    size_t out = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i + 1 == rows.size() || rows[i + 1].order != rows[i].order) rows[out++] = rows[i];
    rows.resize(out);
}

CFinanceTable::CFinanceTable(std::initializer_list<value_type> rows) : m_rows(rows) { Finish(); }

void CFinanceTable::Finish()
{
    // Taken as they are when strictly ascending already.
    bool ordered = true;
    unsigned __int128 previous = 0;
    for (size_t i = 0; ordered && i < m_rows.size(); ++i) {
        const unsigned __int128 order = OrderOf(m_rows[i].first);
        ordered = i == 0 || previous < order;
        previous = order;
    }
    if (ordered) return;
    struct TOrder {
        unsigned __int128 order;
        uint32_t index;
    };
    std::vector<TOrder> order(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) order[i] = {OrderOf(m_rows[i].first), static_cast<uint32_t>(i)};
    // Stable: of the rows of one key, the last appended ends its run.
    std::stable_sort(order.begin(), order.end(), [](const TOrder& a, const TOrder& b) { return a.order < b.order; });
    std::vector<uint32_t> keep;  // the row indexes in key order, the last of each key
    keep.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        if (i + 1 == order.size() || order[i + 1].order != order[i].order) keep.push_back(order[i].index);
    if (keep.size() < m_rows.size()) {
        std::vector<value_type> rows;
        rows.reserve(keep.size());
        for (uint32_t i : keep) rows.push_back(m_rows[i]);
        m_rows.swap(rows);
        return;
    }
    // No key twice: keep is a permutation, applied in place cycle by cycle
    // (row i takes row keep[i]), so no second array is made.
    for (size_t i = 0; i < keep.size(); ++i) {
        if (keep[i] == i) continue;
        value_type held = m_rows[i];
        size_t j = i;
        while (keep[j] != i) {
            const size_t from = keep[j];
            m_rows[j] = m_rows[from];
            keep[j] = static_cast<uint32_t>(j);
            j = from;
        }
        m_rows[j] = held;
        keep[j] = static_cast<uint32_t>(j);
    }
}

CFinanceTable::const_iterator CFinanceTable::find(const CStockBase& key) const
{
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), key,
                                     [](const value_type& row, const CStockBase& k) { return row.first < k; });
    return it != m_rows.end() && it->first == key ? it : m_rows.end();
}
