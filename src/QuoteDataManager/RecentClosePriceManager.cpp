#include "RecentClosePriceManager.h"

CRecentClosePriceManager::CRecentClosePriceManager() = default;

CRecentClosePriceManager::~CRecentClosePriceManager() = default;
