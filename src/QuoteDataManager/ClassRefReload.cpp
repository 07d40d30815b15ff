// Reloads of the class store after the reference refresher wrote new data.
#include "ClassManager.h"

void CClassManager::ReloadReferenceType(ERefTypeId, const CString&) {}
