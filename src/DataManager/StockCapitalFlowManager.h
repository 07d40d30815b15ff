// The capital-flow subscription manager: merges the host's capital-flow subscriptions into one request.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CStockCapitalFlowManager : public CDataManagerBase
{
public:
    CStockCapitalFlowManager();

protected:
    ~CStockCapitalFlowManager() override;
};
