#include "MarketManager.h"

#include "QuoteDataManager.h"

namespace {
constexpr UINT kMarketTimerMs = 200;
}

std::atomic<int> CMarketManager::s_nFreeCalls{0};
std::atomic<int> CMarketManager::s_nFreeWork{0};

CMarketManager::CMarketManager() = default;

CMarketManager::~CMarketManager() { Free(); }

void CMarketManager::Init()
{
    m_TimerID = SetTimer(nullptr, 0, kMarketTimerMs, &CMarketManager::OnTimer);
}

void CMarketManager::Free()
{
    ++s_nFreeCalls;
    bool work = false;
    if (m_TimerID != 0) {
        KillTimer(nullptr, m_TimerID);
        m_TimerID = 0;
        work = true;
    }
    if (work)
        ++s_nFreeWork;
}

int CMarketManager::GetFreeCallCount() { return s_nFreeCalls.load(); }

int CMarketManager::GetFreeWorkCount() { return s_nFreeWork.load(); }

void CMarketManager::OnTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    if (!manager || id != manager->m_TimerID)
        return;
}
