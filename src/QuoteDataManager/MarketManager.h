// The market manager: owns every market of the model, the market-id lists of
// the two quote channels and the 200 ms install timer. Slot 1 of the root table.
#pragma once

#include <atomic>
#include <vector>

#include "win/win.h"

class CMarketManager
{
public:
    CMarketManager();
    ~CMarketManager();                          // runs Free first

    // Start-up, called once by the root's initialisation on the thread whose
    // message loop runs the 200 ms timer.
    void Init();

    // Shut-down: kills the timer and releases every market. Safe to call twice.
    void Free();

    // Brief market initialisation (read when a market-init request is built).
    void SetMarketInitUseBriefXML(bool useBrief) { m_bUseBriefXML = useBrief; }
    bool IsMarketInitUseBriefXML() const { return m_bUseBriefXML; }

    std::vector<char>& GetMainMarketID() { return m_MainMarketID; }
    std::vector<char>& GetExtendMarketID() { return m_ExtendMarketID; }

    UINT_PTR GetTimerID() const { return m_TimerID; }

    // Shut-down probes: calls of Free, and calls of Free that had something to
    // release (a running timer or installed markets). Process-wide counters.
    static int GetFreeCallCount();
    static int GetFreeWorkCount();

private:
    static void OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    std::vector<char> m_MainMarketID;           // markets of the main quote channel
    std::vector<char> m_ExtendMarketID;         // markets of the extended quote channel
    UINT_PTR m_TimerID = 0;                     // the 200 ms thread timer; 0 when none
    bool m_bUseBriefXML = false;                // brief-initialisation flag

    static std::atomic<int> s_nFreeCalls;
    static std::atomic<int> s_nFreeWork;
};
