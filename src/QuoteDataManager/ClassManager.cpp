#include "ClassManager.h"

CClassManager::CClassManager() = default;

CClassManager::~CClassManager() { Clear(); }

void CClassManager::LoadAll() {}

void CClassManager::Clear() { m_mapClass.clear(); }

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
