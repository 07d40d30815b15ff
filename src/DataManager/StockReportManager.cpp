#include "StockReportManager.h"

#include <mutex>

CStockReportManager::CStockReportManager() = default;

CStockReportManager::~CStockReportManager() = default;

CStockReportManager* GetStockReportManager()
{
    static std::mutex mutex;
    static CStockReportManager* instance = nullptr;  // holds the instance's own reference
    std::lock_guard<std::mutex> lock(mutex);
    if (!instance)
        instance = new CStockReportManager();
    instance->AddReference();
    return instance;
}
