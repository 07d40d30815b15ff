#include "ForexManager.h"

CForexManager::CForexManager() = default;

CForexManager::~CForexManager() { Clear(); }

void CForexManager::EnsureLoaded() {}

void CForexManager::Clear() { m_bLoaded = false; }

float CForexManager::GetRate(CStock& /*stock*/) { return 0.0f; }

float CForexManager::GetRate(char /*market*/, const char* /*code*/) { return 0.0f; }
