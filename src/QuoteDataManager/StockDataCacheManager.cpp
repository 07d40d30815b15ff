#include "StockDataCacheManager.h"

#include "QuoteDataManager.h"

namespace {
constexpr UINT kCacheTimerMs = 500;
}

CStockDataCacheManager::CStockDataCacheManager() = default;

CStockDataCacheManager::~CStockDataCacheManager() = default;

void CStockDataCacheManager::Init()
{
    m_TimerID = SetTimer(nullptr, 0, kCacheTimerMs, &CStockDataCacheManager::OnTimer);
}

void CStockDataCacheManager::OnTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    CStockDataCacheManager* manager = CQuoteDataManager::GetStockDataCacheManager();
    if (!manager || id != manager->m_TimerID)
        return;
}
