#include "StockCapitalFlowManager.h"

CStockCapitalFlowManager::CStockCapitalFlowManager() = default;

CStockCapitalFlowManager::~CStockCapitalFlowManager() = default;
