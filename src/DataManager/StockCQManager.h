// The ex-rights data manager: one record per security serving the host's ex-rights requests.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CStockCQManager : public CDataManagerBase
{
public:
    CStockCQManager();

protected:
    ~CStockCQManager() override;
};
