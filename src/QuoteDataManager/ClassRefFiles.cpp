// The delisting and vote record files of the configuration directory.
#include "ClassManager.h"

bool CClassManager::LoadDelistingFile(const CString&) { return false; }
bool CClassManager::LoadVoteInfoFile(const CString&) { return false; }
