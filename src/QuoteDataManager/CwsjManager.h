// The local finance store: the finance record of every security, per market.
// Slot 3 of the root table.
#pragma once

class CCwsjManager
{
public:
    CCwsjManager();
    ~CCwsjManager();

    // Sizes the per-market table (127 empty maps); called when the store is created.
    void Reset();

    // Loads every market's finance file (main list, then extended list).
    void LoadAll();

    // Reloads one market's finance records from its finance file; false for a
    // market id above 126. Until the finance store exists it loads nothing.
    bool LoadFinanceFile(char cMarketID);
};
