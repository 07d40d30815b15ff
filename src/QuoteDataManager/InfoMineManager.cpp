#include "InfoMineManager.h"

CInfoMineManager::CInfoMineManager() = default;

CInfoMineManager::~CInfoMineManager() = default;

void CInfoMineManager::LoadVenderList() {}

char CInfoMineManager::GetFirstVendorID() const { return 0; }

void CInfoMineManager::SaveReply(const void*, const void*, int) {}
