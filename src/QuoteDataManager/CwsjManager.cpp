#include "CwsjManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "vekutil/vekutil.h"

#include "DataPaths.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"

namespace {

// Offsets of one file record.
constexpr size_t kCodeBytes = 10;
constexpr size_t kField0At = 10;
constexpr size_t kField1At = 14;
constexpr size_t kField54At = 18;
constexpr size_t kField2At = 22;   // fields 2..53 follow one another
constexpr size_t kField55At = 230; // fields 55..60 follow one another
static_assert(kField2At + 4 * (53 - 2 + 1) == kField55At, "fields 2..53 end where 55 starts");
static_assert(kField55At + 4 * (60 - 55 + 1) == CCwsjManager::kFileRecordSize, "fields 55..60 end the record");

void CopyField(CCwsj3& r, int field, const uint8_t* p)
{
    int32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    r.SetInt(field, bits);  // bit for bit, whatever the field's type
}

bool KeyLess(const std::pair<CStockBase, CCwsj3>& a, const std::pair<CStockBase, CCwsj3>& b)
{
    return a.first < b.first;
}

// The first entry whose key is not below key.
template <class TList>
auto FindKey(TList& list, const CStockBase& key)
{
    return std::lower_bound(list.begin(), list.end(), key,
                            [](const auto& entry, const CStockBase& k) { return entry.first < k; });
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
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* rec = pData + i * kFileRecordSize;
        char code[kCodeBytes + 1] = {};
        std::memcpy(code, rec, kCodeBytes);
        auto& entry = list.emplace_back();
        entry.first.SetStock(cMarketID, code);
        CCwsj3& r = entry.second;
        CopyField(r, 0, rec + kField0At);
        CopyField(r, 1, rec + kField1At);
        CopyField(r, 54, rec + kField54At);
        for (int k = 2; k <= 53; ++k)
            CopyField(r, k, rec + kField2At + 4 * static_cast<size_t>(k - 2));
        for (int k = 55; k <= 60; ++k)
            CopyField(r, k, rec + kField55At + 4 * static_cast<size_t>(k - 55));
    }
    // Files come sorted by code; otherwise a stable sort keeps the file order
    // of a repeated code, so that its first record is the one kept.
    if (!std::is_sorted(list.begin(), list.end(), KeyLess))
        std::stable_sort(list.begin(), list.end(), KeyLess);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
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
    if (it == market.records.end() || it->first != stock)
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
    if (it != list.end() && it->first == stock)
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
