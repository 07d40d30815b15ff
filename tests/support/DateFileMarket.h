// A stand-in for the XML market builders in tests of the code around them:
// the "init document" is a file holding the market's decimal date, and the
// built market gets one stock, 000001.
#pragma once

#include <fstream>

#include "MarketImpl.h"
#include "StockDataRecord.h"
#include "win/win.h"

inline bool BuildOneStockMarketFromDateFile(CMarketImpl* m, const CString& path)
{
    std::ifstream in(NativePath(path));
    int date = 0;
    if (!(in >> date) || date <= 0)
        return false;
    m->m_nSource = 1;
    m->m_nDate = date;
    m->m_nStockCount = 1;
    if (!m->AllocRecordsAndStocks(1))
        return false;
    TStockDataRecord* r = m->GetStockRecord(0);
    r->m_cMarketID = static_cast<uint8_t>(m->m_cMarketID);
    r->SetCode("000001");
    m->SetupStock(0);
    m->BuildStockIndex();
    return true;
}
