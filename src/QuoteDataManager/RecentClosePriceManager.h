// The recent natural-period close prices per security. Slot 6 of the root
// table; it needs no initialisation.
#pragma once

class CRecentClosePriceManager
{
public:
    CRecentClosePriceManager();
    ~CRecentClosePriceManager();

    // A recent natural close price reply of nLength bytes with its request
    // bytes (nothing is stored without a request). Until the store exists it
    // is accepted and ignored.
    void SaveRecentNaturalClosePrice(const void* pPacket, int nLength, const void* pRequest);
};
