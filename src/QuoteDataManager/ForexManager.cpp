#include "ForexManager.h"

CForexManager::CForexManager() = default;

CForexManager::~CForexManager() { Clear(); }

void CForexManager::EnsureLoaded() {}

void CForexManager::Clear() { m_bLoaded = false; }

bool CForexManager::OnForexFileSaved(const char*, const void*, int, const FILETIME&) { return true; }

float CForexManager::GetRate(CStock& /*stock*/) { return 0.0f; }

float CForexManager::GetRate(char /*market*/, const char* /*code*/) { return 0.0f; }
