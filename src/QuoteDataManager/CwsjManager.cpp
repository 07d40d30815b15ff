#include "CwsjManager.h"

CCwsjManager::CCwsjManager() = default;

CCwsjManager::~CCwsjManager() = default;

void CCwsjManager::Reset() {}

void CCwsjManager::LoadAll() {}

bool CCwsjManager::LoadFinanceFile(char cMarketID) { return static_cast<unsigned char>(cMarketID) <= 126; }

bool CCwsjManager::GetCwsj(const CStockBase& stock, CCwsj3& out) const
{
    if (static_cast<unsigned char>(stock.GetMarketID()) > 126) return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_mapRecord.find(stock);
    if (it == m_mapRecord.end()) return false;
    out = it->second;
    return true;
}

void CCwsjManager::SetCwsj(const CStockBase& stock, const CCwsj3& record)
{
    if (static_cast<unsigned char>(stock.GetMarketID()) > 126) return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_mapRecord[stock] = record;
}
