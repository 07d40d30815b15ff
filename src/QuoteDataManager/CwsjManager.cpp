#include "CwsjManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>

#include "vekutil/vekutil.h"

#include "DataPaths.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"

namespace {

// Offsets of one file record.
constexpr size_t kCodeBytes = 10;
constexpr size_t kField0At = 10;   // fields 0 and 1
constexpr size_t kField54At = 18;
constexpr size_t kField2At = 22;   // fields 2..53 follow one another
constexpr size_t kField55At = 230; // fields 55..60 follow one another
static_assert(kField0At + 8 == kField54At && kField54At + 4 == kField2At, "the head fields");
static_assert(kField2At + 4 * (53 - 2 + 1) == kField55At, "fields 2..53 end where 55 starts");
static_assert(kField55At + 4 * (60 - 55 + 1) == CCwsjManager::kFileRecordSize, "fields 55..60 end the record");

// The order of CStockBase (market as unsigned, then the zero-filled code bytes
// as unsigned) as one compare of its 12 bytes read as big-endian words, done
// inline: the load's order check runs it per record.
static_assert(sizeof(CStockBase) == 12 && std::is_trivially_copyable_v<CStockBase>);

using TKeyNumber = unsigned __int128;

TKeyNumber KeyNumber(const CStockBase& key)
{
    unsigned char bytes[12];
    std::memcpy(bytes, &key, sizeof bytes);
    uint64_t hi;
    uint32_t lo;
    std::memcpy(&hi, bytes, 8);
    std::memcpy(&lo, bytes + 8, 4);
    // The first 8 bytes above the last 4 (a gap between them keeps the order
    // and spares the shifts).
    return (static_cast<TKeyNumber>(__builtin_bswap64(hi)) << 64) | __builtin_bswap32(lo);
}

// The first 8 code bytes of the key as a big-endian number: the order of the
// keys of one market where these differ (the search walks these alone).
uint64_t CodeHead(const CStockBase& key)
{
    uint64_t head;
    std::memcpy(&head, reinterpret_cast<const unsigned char*>(&key) + 1, 8);
    return __builtin_bswap64(head);
}

// The index of the first key not below key (keys.size() when there is none).
size_t LowerBound(const std::vector<CStockBase>& keys, const CStockBase& key)
{
    const TKeyNumber k = KeyNumber(key);
    return static_cast<size_t>(
        std::lower_bound(keys.begin(), keys.end(), k, [](const CStockBase& e, TKeyNumber n) { return KeyNumber(e) < n; }) -
        keys.begin());
}

// base + half when value < head, else base, as a conditional move: the step of
// a search whose direction no branch predictor can guess.
inline const uint64_t* StepIfBelow(const uint64_t* base, size_t half, uint64_t value, uint64_t head)
{
#if defined(__x86_64__)
    const uint64_t* next = base + half;
    __asm__("cmpq %[head], %[value]\n\tcmovb %[next], %[base]"
            : [base] "+r"(base)
            : [value] "r"(value), [head] "r"(head), [next] "r"(next)
            : "cc");
    return base;
#else
    return value < head ? base + half : base;
#endif
}

// The index of the key's entry, or table.size() when it has none: a binary
// search without branches over the code heads, then the entries of an equal
// head compared whole.
size_t FindKey(const CCwsjManager::TRecordTable& table, const CStockBase& key)
{
    const uint64_t head = CodeHead(key);
    const uint64_t* const heads = table.codeHeads.data();
    const size_t count = table.codeHeads.size();
    if (count == 0)
        return 0;
    const uint64_t* base = heads;
    for (size_t n = count; n > 1;) {
        const size_t half = n / 2;
        base = StepIfBelow(base, half, base[half - 1], head);
        n -= half;
    }
    size_t at = static_cast<size_t>(base - heads) + (*base < head ? 1 : 0);
    for (; at < count && heads[at] == head; ++at)
        if (KeyNumber(table.keys[at]) == KeyNumber(key))
            return at;
    return count;
}

// The key of a file record as SetStock makes it (the market, then the code up
// to its first NUL, zero-filled), in words: its bytes 0..7 and 8..11 as stored
// (little-endian), and its code head. Made with whole-word loads and masks,
// without a byte loop (whose byte stores a word load of the key would stall on).
struct TKeyParts {
    uint64_t first8;
    uint32_t last4;
    uint64_t codeHead;
};
static_assert(kCodeBytes == 10, "code bytes 0..7 in one word, 8 and 9 in another");

TKeyParts FileKey(char cMarketID, const uint8_t* rec)
{
    uint64_t code8;   // code bytes 0..7, byte 0 lowest
    uint16_t code2;   // code bytes 8 and 9
    std::memcpy(&code8, rec, 8);
    std::memcpy(&code2, rec + 8, 2);
    // The lowest zero byte of code8 has its top bit set here (bits above it may
    // be set falsely; those below are exact).
    const uint64_t zeros = (code8 - 0x0101010101010101ull) & ~code8 & 0x8080808080808080ull;
    if (zeros != 0) {
        const unsigned nul = static_cast<unsigned>(__builtin_ctzll(zeros)) / 8;  // bytes before the NUL
        code8 &= nul == 0 ? 0 : ~0ull >> (64 - 8 * nul);
        code2 = 0;
    } else if ((code2 & 0xFF) == 0) {
        code2 = 0;
    } else if ((code2 >> 8) == 0) {
        code2 &= 0xFF;
    }
    TKeyParts key;
    key.first8 = static_cast<unsigned char>(cMarketID) | (code8 << 8);
    key.last4 = static_cast<uint32_t>(code8 >> 56) | (static_cast<uint32_t>(code2) << 8);
    key.codeHead = __builtin_bswap64(code8);
    return key;
}

// A vector of n elements in the memory it has when that holds n (elements
// kept from before are not copied when it has to grow).
template <class T>
void SizeFor(std::vector<T>& v, size_t n)
{
    if (n > v.capacity())
        v.clear();
    v.resize(n);
}

// The fields of one file record as the bytes of a CCwsj3 (field k at 4 k).
static_assert(std::is_standard_layout_v<CCwsj3> && std::is_trivially_copyable_v<CCwsj3> &&
              sizeof(CCwsj3) == 4 * CCwsj3::kFieldCount);
void CopyFields(const uint8_t* rec, unsigned char* out)
{
    std::memcpy(out + 4 * 0, rec + kField0At, 8);     // fields 0 and 1
    std::memcpy(out + 4 * 2, rec + kField2At, 208);   // fields 2..53
    std::memcpy(out + 4 * 54, rec + kField54At, 4);
    std::memcpy(out + 4 * 55, rec + kField55At, 24);  // fields 55..60
}

// Keeps the first entry of each key, the entries ordered by key (a stable
// sort keeps the file order of a repeated code).
void SortKeepingFirst(CCwsjManager::TRecordTable& table, bool sorted)
{
    std::vector<uint32_t> order(table.size());
    std::iota(order.begin(), order.end(), 0u);
    if (!sorted)
        std::stable_sort(order.begin(), order.end(), [&table](uint32_t a, uint32_t b) {
            return KeyNumber(table.keys[a]) < KeyNumber(table.keys[b]);
        });
    CCwsjManager::TRecordTable out;
    out.keys.reserve(order.size());
    out.codeHeads.reserve(order.size());
    out.records.reserve(order.size());
    for (const uint32_t i : order) {
        if (!out.keys.empty() && KeyNumber(out.keys.back()) == KeyNumber(table.keys[i]))
            continue;
        out.keys.push_back(table.keys[i]);
        out.codeHeads.push_back(table.codeHeads[i]);
        out.records.push_back(table.records[i]);
    }
    std::swap(table, out);
}

CString FinanceFilePath(char cMarketID)
{
    CString path;
    path.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortName(cMarketID), DataPath::kFinanceFile);
    return path;
}

struct TFreeReadData {
    void operator()(char* p) const { CFileEx::FreeReadData(p); }
};

}  // namespace

CCwsjManager::CCwsjManager() = default;

CCwsjManager::~CCwsjManager() = default;

void CCwsjManager::Reset()
{
    for (int m = 0; m < kMarketCount; ++m)
        Install(static_cast<char>(m), TRecordTable(), false);
}

void CCwsjManager::LoadAll()
{
    CMarketManager* markets = CQuoteDataManager::GetMarketManager();
    if (markets == nullptr)
        return;
    // Copies: the lists are the manager's.
    const std::vector<char> mainIds = markets->GetMainMarketID();
    const std::vector<char> extendIds = markets->GetExtendMarketID();
    for (char id : mainIds)
        LoadFinanceFile(id);
    for (char id : extendIds)
        LoadFinanceFile(id);
}

CCwsjManager::TRecordTable CCwsjManager::ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize)
{
    TRecordTable table;
    ParseFinanceData(cMarketID, pData, nSize, table);
    return table;
}

namespace {

// Fills a table from a file's records, given in order in one or more runs of
// whole records: keys, code heads and fields straight into the table's
// arrays, and whether the file came sorted by code without repeats.
class CFinanceTableFill {
public:
    CFinanceTableFill(char cMarketID, size_t count, CCwsjManager::TRecordTable& table)
        : m_cMarketID(cMarketID), m_nCount(count), m_Table(table)
    {
        SizeFor(table.keys, count);
        SizeFor(table.codeHeads, count);
        SizeFor(table.records, count);
    }

    // Takes the next records of the file (at most the count given at the start).
    void Add(const uint8_t* pData, size_t nRecords)
    {
        const size_t end = std::min(m_nCount, m_nAt + nRecords);
        for (; m_nAt < end; ++m_nAt, pData += CCwsjManager::kFileRecordSize) {
            const TKeyParts key = FileKey(m_cMarketID, pData);
            std::memcpy(static_cast<void*>(&m_Table.keys[m_nAt]), &key.first8, 8);
            std::memcpy(reinterpret_cast<unsigned char*>(&m_Table.keys[m_nAt]) + 8, &key.last4, 4);
            m_Table.codeHeads[m_nAt] = key.codeHead;
            const TKeyNumber k =
                (static_cast<TKeyNumber>(__builtin_bswap64(key.first8)) << 64) | __builtin_bswap32(key.last4);
            if (m_nAt > 0) {
                m_bSorted = m_bSorted && m_nPrevious <= k;
                m_bRepeats = m_bRepeats || m_nPrevious == k;
            }
            m_nPrevious = k;
            CopyFields(pData, reinterpret_cast<unsigned char*>(&m_Table.records[m_nAt]));
        }
    }

    // True when every record of the count was added; the table then ordered
    // by key with the first record of each code.
    bool Finish()
    {
        if (m_nAt != m_nCount)
            return false;
        if (!m_bSorted || m_bRepeats)
            SortKeepingFirst(m_Table, m_bSorted);
        return true;
    }

private:
    char m_cMarketID;
    size_t m_nCount;
    size_t m_nAt = 0;
    CCwsjManager::TRecordTable& m_Table;
    bool m_bSorted = true, m_bRepeats = false;  // files come sorted by code without repeats
    TKeyNumber m_nPrevious = 0;
};

// Records read at a time: a piece that stays in the core's own cache while it
// is parsed.
constexpr size_t kRecordsPerPiece = 512;

}  // namespace

void CCwsjManager::ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize, TRecordTable& table)
{
    const size_t count = pData != nullptr ? nSize / kFileRecordSize : 0;
    CFinanceTableFill fill(cMarketID, count, table);
    fill.Add(pData, count);
    fill.Finish();
}

bool CCwsjManager::LoadFinanceFile(char cMarketID)
{
    if (!IsStoredMarket(cMarketID))
        return false;
    TVersionHead head(kFileVersion, 0, 0, 0);
    TRecordTable table = TakeSpare(cMarketID);
    std::optional<CFinanceTableFill> fill;
    int size = 0;
    const bool read = CFileEx::ReadWholeFileInPieces(
        FinanceFilePath(cMarketID), &head, static_cast<int>(kRecordsPerPiece * kFileRecordSize),
        [&](int rest) {
            size = rest;
            fill.emplace(cMarketID, static_cast<size_t>(rest) / kFileRecordSize, table);
            return true;
        },
        [&](const char* bytes, int n) {
            fill->Add(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(n) / kFileRecordSize);
        });
    if (!read || !fill || size <= 0 || !fill->Finish()) {
        Install(cMarketID, TRecordTable(), false);
        return false;
    }
    Install(cMarketID, std::move(table), true);
    return true;
}

CCwsjManager::TRecordTable CCwsjManager::TakeSpare(char cMarketID)
{
    TMarketRecords& market = m_Markets[static_cast<unsigned char>(cMarketID)];
    TRecordTable spare;
    std::unique_lock<std::shared_mutex> lock(market.lock);
    std::swap(spare, market.spare);
    return spare;
}

void CCwsjManager::Install(char cMarketID, TRecordTable table, bool keepOld)
{
    TMarketRecords& market = m_Markets[static_cast<unsigned char>(cMarketID)];
    TRecordTable spare;
    {
        std::unique_lock<std::shared_mutex> lock(market.lock);
        std::swap(market.table, table);
        if (keepOld && market.spare.keys.capacity() == 0)
            std::swap(market.spare, table);
        else if (!keepOld)
            std::swap(market.spare, spare);
    }
    // table and spare now hold what is no longer kept, freed here outside the lock.
}

template <class FCopy>
bool CCwsjManager::CopyOut(const CStockBase& stock, FCopy copy) const
{
    if (!IsStoredMarket(stock.GetMarketID()))
        return false;
    const TMarketRecords& market = m_Markets[static_cast<unsigned char>(stock.GetMarketID())];
    std::shared_lock<std::shared_mutex> lock(market.lock);
    const size_t at = FindKey(market.table, stock);
    if (at == market.table.size())
        return false;
    copy(market.table.records[at]);
    return true;
}

bool CCwsjManager::GetCwsj(const CStockBase& stock, CCwsj3& out) const
{
    return CopyOut(stock, [&out](const CCwsj3& record) { out = record; });
}

bool CCwsjManager::GetCwsjFields(const CStockBase& stock, std::initializer_list<int> fields, CCwsj3& out) const
{
    return CopyOut(stock, [&](const CCwsj3& record) {
        for (const int i : fields)
            out.SetInt(i, record.GetInt(i));  // the field's bits, whatever its kind
    });
}

void CCwsjManager::SetCwsj(const CStockBase& stock, const CCwsj3& record)
{
    if (!IsStoredMarket(stock.GetMarketID()))
        return;
    TMarketRecords& market = m_Markets[static_cast<unsigned char>(stock.GetMarketID())];
    std::unique_lock<std::shared_mutex> lock(market.lock);
    TRecordTable& table = market.table;
    const size_t at = LowerBound(table.keys, stock);
    if (at < table.size() && KeyNumber(table.keys[at]) == KeyNumber(stock)) {
        table.records[at] = record;
        return;
    }
    table.keys.insert(table.keys.begin() + static_cast<std::ptrdiff_t>(at), stock);
    table.codeHeads.insert(table.codeHeads.begin() + static_cast<std::ptrdiff_t>(at), CodeHead(stock));
    table.records.insert(table.records.begin() + static_cast<std::ptrdiff_t>(at), record);
}

size_t CCwsjManager::GetCount(char cMarketID) const
{
    if (!IsStoredMarket(cMarketID))
        return 0;
    const TMarketRecords& market = m_Markets[static_cast<unsigned char>(cMarketID)];
    std::shared_lock<std::shared_mutex> lock(market.lock);
    return market.table.size();
}
