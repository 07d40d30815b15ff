#include "CwsjManager.h"

CCwsjManager::CCwsjManager() = default;

CCwsjManager::~CCwsjManager() = default;

void CCwsjManager::Reset() {}

void CCwsjManager::LoadAll() {}

bool CCwsjManager::LoadFinanceFile(char cMarketID) { return static_cast<unsigned char>(cMarketID) <= 126; }
