// The report subscription manager: merges the host's real-time quote
// subscriptions into one subscription request per quote channel. One instance
// per process (GetStockReportManager).
#pragma once

#include "vekdatabase/vekdatabase.h"

class CStockReportManager : public CDataManagerBase
{
public:
    CStockReportManager();

protected:
    ~CStockReportManager() override;
};

// The process-wide report manager, created on first use; every call adds one
// reference for the caller, who releases it. The instance keeps a reference of
// its own for the life of the process.
CStockReportManager* GetStockReportManager();
