// The recent natural-period close prices per security. Slot 6 of the root
// table; it needs no initialisation.
#pragma once

class CRecentClosePriceManager
{
public:
    CRecentClosePriceManager();
    ~CRecentClosePriceManager();
};
