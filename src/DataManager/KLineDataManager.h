// The K-line data manager: one record per (period, security) serving the host's K-line requests.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CKLineDataManager : public CDataManagerBase
{
public:
    CKLineDataManager();

protected:
    ~CKLineDataManager() override;
};
