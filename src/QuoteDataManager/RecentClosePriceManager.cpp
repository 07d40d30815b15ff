#include "RecentClosePriceManager.h"

CRecentClosePriceManager::CRecentClosePriceManager() = default;

CRecentClosePriceManager::~CRecentClosePriceManager() = default;

void CRecentClosePriceManager::SaveRecentNaturalClosePrice(const void*, int, const void*) {}
