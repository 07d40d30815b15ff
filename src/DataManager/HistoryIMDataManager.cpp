#include "HistoryIMDataManager.h"

CHistoryIMDataManager::CHistoryIMDataManager() = default;

CHistoryIMDataManager::~CHistoryIMDataManager() = default;
