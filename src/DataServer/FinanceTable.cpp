// One category's finance table (see FinanceTable.h).
#include "FinanceTable.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<CFinanceData> && std::is_trivially_destructible_v<CFinanceData>,
              "records live in raw storage and are copied as bytes");
static_assert(alignof(CFinanceData) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "new[] of bytes aligns the records");

// The key as one number ordered as CStockBase orders keys: the market id and
// then the code bytes, all unsigned, the code zero-padded.
unsigned __int128 CFinanceTable::OrderOf(const CStockBase& key)
{
    static_assert(sizeof(CStockBase) == 12);
    uint64_t high;
    uint32_t low;
    std::memcpy(&high, &key, sizeof high);
    std::memcpy(&low, reinterpret_cast<const unsigned char*>(&key) + sizeof high, sizeof low);
    // Big-endian reads: the first byte is the most significant.
    return (static_cast<unsigned __int128>(__builtin_bswap64(high)) << 32) | __builtin_bswap32(low);
}

CStockBase CFinanceTable::KeyOfOrder(unsigned __int128 order)
{
    const uint64_t high = __builtin_bswap64(static_cast<uint64_t>(order >> 32));
    const uint32_t low = __builtin_bswap32(static_cast<uint32_t>(order));
    CStockBase key;  // trivially copyable: its 12 bytes are the key
    unsigned char* bytes = reinterpret_cast<unsigned char*>(static_cast<void*>(&key));
    std::memcpy(bytes, &high, sizeof high);
    std::memcpy(bytes + sizeof high, &low, sizeof low);
    return key;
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

CFinanceTable::CFinanceTable(std::initializer_list<value_type> rows)
{
    reserve(rows.size());
    for (const value_type& row : rows) Append(row.first, row.second);
    Finish();
}

CFinanceTable::CFinanceTable(const CFinanceTable& other)
{
    Grow(other.size());
    if (!other.empty()) std::memcpy(m_storage.get(), other.m_storage.get(), other.size() * sizeof(CFinanceData));
    m_keys = other.m_keys;
}

CFinanceTable& CFinanceTable::operator=(CFinanceTable&& other) noexcept
{
    if (this != &other) {
        m_keys = std::move(other.m_keys);
        m_storage = std::move(other.m_storage);
        m_capacity = other.m_capacity;
        other.m_keys.clear();
        other.m_capacity = 0;
    }
    return *this;
}

CFinanceTable& CFinanceTable::operator=(const CFinanceTable& other)
{
    if (this != &other) *this = CFinanceTable(other);
    return *this;
}

void CFinanceTable::Grow(size_t n)
{
    if (n <= m_capacity) return;
    std::unique_ptr<unsigned char[]> storage(new unsigned char[n * sizeof(CFinanceData)]);
    if (!m_keys.empty()) std::memcpy(storage.get(), m_storage.get(), m_keys.size() * sizeof(CFinanceData));
    m_storage = std::move(storage);
    m_capacity = n;
}

void CFinanceTable::reserve(size_t n)
{
    m_keys.reserve(n);
    Grow(n);
}

CFinanceData& CFinanceTable::AppendKey(const CStockBase& key)
{
    if (m_keys.size() == m_capacity) Grow(std::max<size_t>(8, m_capacity * 2));
    CFinanceData* record = new (Records() + m_keys.size()) CFinanceData();  // zeroed
    m_keys.push_back(key);
    return *record;
}

void* CFinanceTable::RecordRoom(size_t bytes)
{
    clear();
    const size_t records = (bytes + sizeof(CFinanceData) - 1) / sizeof(CFinanceData);
    if (records > m_capacity) {
        m_storage.reset();  // nothing to keep: one allocation, never two at once
        m_capacity = 0;
        Grow(records);
    }
    return m_storage.get();
}

void CFinanceTable::AdoptRecords(size_t count)
{
    clear();
    count = std::min(count, m_capacity);
    m_keys.reserve(count);
    const unsigned char* at = m_storage.get();
    for (size_t i = 0; i < count; ++i, at += sizeof(CFinanceData)) {
        // The code bounded by its field, the market the low byte of its word.
        char code[CFinanceData::kCodeField] = {};
        std::memcpy(code, at + CFinanceData::kCodeOffset, CFinanceData::kCodeField - 1);
        m_keys.emplace_back(static_cast<char>(at[CFinanceData::kMarketOffset]), code);
    }
    Finish();  // written in key order: taken as it is
}

void CFinanceTable::Finish()
{
    // Taken as they are when strictly ascending already.
    bool ordered = true;
    unsigned __int128 previous = 0;
    for (size_t i = 0; ordered && i < m_keys.size(); ++i) {
        const unsigned __int128 order = OrderOf(m_keys[i]);
        ordered = i == 0 || previous < order;
        previous = order;
    }
    if (ordered) return;
    std::vector<TKeyedRow> rows(m_keys.size());
    for (size_t i = 0; i < m_keys.size(); ++i) rows[i] = {OrderOf(m_keys[i]), static_cast<uint32_t>(i)};
    OrderRows(rows);
    CFinanceTable sorted;
    sorted.reserve(rows.size());
    for (const TKeyedRow& row : rows) sorted.Append(m_keys[row.index], Record(row.index));
    *this = std::move(sorted);
}

CFinanceTable::const_iterator CFinanceTable::find(const CStockBase& key) const
{
    const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if (it == m_keys.end() || !(*it == key)) return end();
    return {this, static_cast<size_t>(it - m_keys.begin())};
}
