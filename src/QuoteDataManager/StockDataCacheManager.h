// Moves the per-stock history caches between memory and disk on the thread
// pool, paced by a 500 ms thread timer. Slot 7 of the root table.
#pragma once

#include "win/win.h"

class CStockDataCacheManager
{
public:
    CStockDataCacheManager();
    ~CStockDataCacheManager();                  // does not kill the timer (the root's shut-down does)

    // Starts the 500 ms timer on the calling thread, whose message loop runs it.
    void Init();

    // The timer procedure.
    static void OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    UINT_PTR m_TimerID = 0;                     // the 500 ms thread timer; 0 when none
};
