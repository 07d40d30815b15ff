#include "KLineDataManager.h"

CKLineDataManager::CKLineDataManager() = default;

CKLineDataManager::~CKLineDataManager() = default;
