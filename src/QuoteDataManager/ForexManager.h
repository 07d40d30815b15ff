// The exchange-rate store: rates from the configuration directory's rate file,
// combined with the live quotes of the exchange-rate markets. Slot 5 of the
// root table.
#pragma once

#include "win/win.h"

class CStock;

class CForexManager
{
public:
    CForexManager();
    ~CForexManager();

    // The one-time load at start-up.
    void EnsureLoaded();

    // Empties the store (shut-down).
    void Clear();

    // A "Forex.xml" delivered by the quote server (full path, contents, size,
    // last-write time). Until the rate file reload exists it is accepted and
    // ignored; always true.
    bool OnForexFileSaved(const char* pszPath, const void* pData, int nSize, const FILETIME& lastWrite);

    // True after a successful parse, false after Clear.
    bool IsLoaded() const { return m_bLoaded; }

    // The rate of an exchange-rate security; 0 when there is no rate (the
    // callers then use their fixed fallbacks).
    float GetRate(CStock& stock);

    // The same lookup by market id and code (GetHKDCNY, GetUSDCNY); 0 when
    // there is no rate.
    float GetRate(char market, const char* code);

private:
    bool m_bLoaded = false;
};
