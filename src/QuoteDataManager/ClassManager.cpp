#include "ClassManager.h"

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
