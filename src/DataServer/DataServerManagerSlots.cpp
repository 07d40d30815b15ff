// The slots whose managers are not built yet: each answers null, so its slot
// stays empty. A manager's own file defines its constructor function instead.
#include "DataServerManagers.h"

CDataManagerBase* NewFinanceDataManager() { return nullptr; }
CDataManagerBase* NewLgtDataManager() { return nullptr; }
