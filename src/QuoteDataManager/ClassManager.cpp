#include "ClassManager.h"

#include <cstring>

#include "StockImpl.h"

#include "MarketTable.h"

CClassManager::CClassManager() = default;

CClassManager::~CClassManager() { Clear(); }

void CClassManager::LoadAll() {}

void CClassManager::Clear()
{
    m_mapClass.clear();
    m_mapMarketTypeClass.clear();
}

TClassRecord* CClassManager::FindClass(const CString& name)
{
    auto it = m_mapClass.find(name);
    return it == m_mapClass.end() ? nullptr : it->second.get();
}

void CClassManager::RegisterClass(TClassRecord* pRecord)
{
    if (pRecord != nullptr)
        m_mapClass[pRecord->m_strName].reset(pRecord);
}

bool CClassManager::IsSupportRzrq(const CStockBase&) const { return false; }

void CClassManager::RegisterMarketTypeClass(TClassRecord* pRecord)
{
    if (pRecord != nullptr)
        m_mapMarketTypeClass[pRecord->m_strName].reset(pRecord);
}

TClassRecord* CClassManager::FindMarketTypeClass(const TMarketType& type, bool bSubType)
{
    CString key;
    if (bSubType && type.m_nSubType != 0)
        key.Format("%d%s%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType, "-", type.m_nSubType);
    else
        key.Format("%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType);
    auto it = m_mapMarketTypeClass.find(key);
    return it == m_mapMarketTypeClass.end() ? nullptr : it->second.get();
}

void CClassManager::OnClassFileSaved(const char*, const char*, const void*, int, const FILETIME&) {}

bool TClassRecord::AddStock(const CStockBase& stock, bool bFast)
{
    if (bFast) {
        if (!m_vecStock.empty() && m_vecStock.back() == stock)
            return false;
    } else {
        for (const CStockBase& s : m_vecStock)
            if (s == stock)
                return false;
    }
    m_vecStock.push_back(stock);
    return true;
}

void TClassRecord::RemoveMarketStocks(char cMarketID)
{
    std::vector<CStockBase> kept;
    kept.reserve(m_vecStock.size());
    for (const CStockBase& s : m_vecStock)
        if (s.GetMarketID() != cMarketID)
            kept.push_back(s);
    m_vecStock.swap(kept);
}

// ---------------------------------------------------------------------------
// Market-type classes, filled by the market's install work
// ---------------------------------------------------------------------------
void CClassManager::ClearMarketTypeClasses(char cMarketID)
{
    CString prefix;
    prefix.Format("%d-", static_cast<int>(cMarketID));
    for (auto& [key, record] : m_mapMarketTypeClass)
        if (key.GetLength() > prefix.GetLength() && std::strncmp(key, prefix, prefix.GetLength()) == 0)
            record->m_vecStock.clear();
}

namespace {

// Adds the stock to the market-type class of sel (bSubType: the three-part
// key), through the caller's cache.
void AddToMarketTypeClass(CClassManager& manager, const CStockImpl* pStock, const TMarketType& sel, bool bSubType,
                          TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock->GetStockRecord();
    if (r == nullptr)
        return;
    TClassRecord* pClass = nullptr;
    if (cache != nullptr && cache->m_vecSubClass.size() == 1 && cache->m_vecSubClass[0] == sel)
        pClass = cache;
    if (pClass == nullptr) {
        pClass = manager.FindMarketTypeClass(sel, bSubType);
        if (pClass == nullptr) {
            CString key;
            if (bSubType)
                key.Format("%d%s%d%s%d", static_cast<unsigned char>(sel.m_cMarket), "-", sel.m_nType, "-",
                           sel.m_nSubType);
            else
                key.Format("%d%s%d", static_cast<unsigned char>(sel.m_cMarket), "-", sel.m_nType);
            pClass = new TClassRecord(key);
            pClass->m_vecSubClass.push_back(sel);
            manager.RegisterMarketTypeClass(pClass);
        }
        cache = pClass;
    }
    char code[TStockDataRecord::kCodeSize] = {};
    std::memcpy(code, r->m_szCode, static_cast<size_t>(r->CodeLength()));
    pClass->AddStock(CStockBase(pStock->GetMarketID(), code), true);
}

}  // namespace

void CClassManager::AddStockToMarketTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r != nullptr)
        AddToMarketTypeClass(*this, pStock, TMarketType(pStock->GetMarketID(), r->m_wType, 0), false, cache);
}

void CClassManager::AddStockToMarketSubTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r != nullptr && r->m_dwSubType != 0)
        AddToMarketTypeClass(*this, pStock, TMarketType(pStock->GetMarketID(), r->m_wType,
                                                        static_cast<int32_t>(r->m_dwSubType)),
                             true, cache);
}
