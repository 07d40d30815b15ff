#include "CwsjManager.h"

CCwsjManager::CCwsjManager() = default;

CCwsjManager::~CCwsjManager() = default;

void CCwsjManager::Reset() {}

void CCwsjManager::LoadAll() {}
