#include "CwsjManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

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
// as unsigned) as one lexicographic compare of its 12 bytes, done inline as two
// big-endian words: the lookups and the load's order check run it per record.
static_assert(sizeof(CStockBase) == 12 && std::is_trivially_copyable_v<CStockBase>);

struct TKeyWords {
    uint64_t hi;
    uint32_t lo;
};

TKeyWords KeyWords(const CStockBase& key)
{
    unsigned char bytes[12];
    std::memcpy(bytes, &key, sizeof bytes);
    uint64_t hi;
    uint32_t lo;
    std::memcpy(&hi, bytes, 8);
    std::memcpy(&lo, bytes + 8, 4);
    return {__builtin_bswap64(hi), __builtin_bswap32(lo)};
}

int KeyCompare(const CStockBase& a, const CStockBase& b)
{
    const TKeyWords x = KeyWords(a), y = KeyWords(b);
    if (x.hi != y.hi) return x.hi < y.hi ? -1 : 1;
    if (x.lo != y.lo) return x.lo < y.lo ? -1 : 1;
    return 0;
}

bool KeyLess(const std::pair<CStockBase, CCwsj3>& a, const std::pair<CStockBase, CCwsj3>& b)
{
    return KeyCompare(a.first, b.first) < 0;
}

// The first entry whose key is not below key.
template <class TList>
auto FindKey(TList& list, const CStockBase& key)
{
    return std::lower_bound(list.begin(), list.end(), key,
                            [](const auto& entry, const CStockBase& k) { return KeyCompare(entry.first, k) < 0; });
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
        Install(static_cast<char>(m), TRecordList());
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

CCwsjManager::TRecordList CCwsjManager::ParseFinanceData(char cMarketID, const uint8_t* pData, size_t nSize)
{
    TRecordList list;
    const size_t count = pData != nullptr ? nSize / kFileRecordSize : 0;
    list.reserve(count);
    // Every field of r is overwritten per record, so it is made once.
    CCwsj3 r;
    CStockBase key, previous;
    bool sorted = true, repeats = false;  // files come sorted by code without repeats
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* rec = pData + i * kFileRecordSize;
        // The key's bytes as SetStock makes them: the market, then the code
        // up to its first NUL, zero-filled.
        unsigned char bytes[sizeof(CStockBase)] = {static_cast<unsigned char>(cMarketID)};
        for (size_t n = 0; n < kCodeBytes && rec[n] != 0; ++n) bytes[1 + n] = rec[n];
        std::memcpy(static_cast<void*>(&key), bytes, sizeof bytes);
        r.SetFieldBits(0, rec + kField0At, 2);  // fields 0 and 1
        r.SetFieldBits(54, rec + kField54At, 1);
        r.SetFieldBits(2, rec + kField2At, 52);
        r.SetFieldBits(55, rec + kField55At, 6);
        list.emplace_back(key, r);
        if (i > 0) {
            const int c = KeyCompare(previous, key);
            sorted = sorted && c <= 0;
            repeats = repeats || c == 0;
        }
        previous = key;
    }
    // Otherwise a stable sort keeps the file order of a repeated code, so that
    // its first record is the one kept.
    if (!sorted)
        std::stable_sort(list.begin(), list.end(), KeyLess);
    if (!sorted || repeats)
        list.erase(std::unique(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return KeyCompare(a.first, b.first) == 0; }),
                   list.end());
    return list;
}

bool CCwsjManager::LoadFinanceFile(char cMarketID)
{
    if (!IsStoredMarket(cMarketID))
        return false;
    TVersionHead head(kFileVersion, 0, 0, 0);
    int size = 0;
    std::unique_ptr<char, TFreeReadData> data(CFileEx::ReadWholeFile(FinanceFilePath(cMarketID), size, &head));
    if (!data || size <= 0) {
        Install(cMarketID, TRecordList());
        return false;
    }
    Install(cMarketID, ParseFinanceData(cMarketID, reinterpret_cast<const uint8_t*>(data.get()),
                                        static_cast<size_t>(size)));
    return true;
}

void CCwsjManager::Install(char cMarketID, TRecordList records)
{
    TMarketRecords& market = m_Markets[static_cast<unsigned char>(cMarketID)];
    {
        std::unique_lock<std::shared_mutex> lock(market.lock);
        market.records.swap(records);
    }
    // records now holds the old list, freed here outside the lock.
}

bool CCwsjManager::GetCwsj(const CStockBase& stock, CCwsj3& out) const
{
    if (!IsStoredMarket(stock.GetMarketID()))
        return false;
    const TMarketRecords& market = m_Markets[static_cast<unsigned char>(stock.GetMarketID())];
    std::shared_lock<std::shared_mutex> lock(market.lock);
    const auto it = FindKey(market.records, stock);
    if (it == market.records.end() || KeyCompare(it->first, stock) != 0)
        return false;
    out = it->second;
    return true;
}

void CCwsjManager::SetCwsj(const CStockBase& stock, const CCwsj3& record)
{
    if (!IsStoredMarket(stock.GetMarketID()))
        return;
    TMarketRecords& market = m_Markets[static_cast<unsigned char>(stock.GetMarketID())];
    std::unique_lock<std::shared_mutex> lock(market.lock);
    TRecordList& list = market.records;
    const auto it = FindKey(list, stock);
    if (it != list.end() && KeyCompare(it->first, stock) == 0)
        it->second = record;
    else
        list.emplace(it, stock, record);
}

size_t CCwsjManager::GetCount(char cMarketID) const
{
    if (!IsStoredMarket(cMarketID))
        return 0;
    const TMarketRecords& market = m_Markets[static_cast<unsigned char>(cMarketID)];
    std::shared_lock<std::shared_mutex> lock(market.lock);
    return market.records.size();
}
