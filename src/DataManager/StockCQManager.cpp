#include "StockCQManager.h"

CStockCQManager::CStockCQManager() = default;

CStockCQManager::~CStockCQManager() = default;
