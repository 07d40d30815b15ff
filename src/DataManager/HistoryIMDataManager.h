// The history information-mine data manager: title lists and contents of history items per security.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CHistoryIMDataManager : public CDataManagerBase
{
public:
    CHistoryIMDataManager();

protected:
    ~CHistoryIMDataManager() override;
};
