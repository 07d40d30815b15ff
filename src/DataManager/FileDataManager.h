// The file data manager: keeps the server-delivered configuration and market files current.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CFileDataManager : public CDataManagerBase
{
public:
    CFileDataManager();

protected:
    ~CFileDataManager() override;
};
