#include "Market.h"

#include <algorithm>

#include "LimitMiniute.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"

namespace {
// Used only when the market manager cannot be allocated.
std::vector<char>& NoMarkets()
{
    static std::vector<char> none;
    none.clear();
    return none;
}

bool InList(const std::vector<char>& list, char id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Runs read(market) on the installed market of the id under a reference, or
// answers fallback.
template <class TValue, class TRead>
TValue ReadMarket(char id, TValue fallback, TRead read)
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* market = manager != nullptr ? manager->GetMarket(id) : nullptr;
    if (market == nullptr) return fallback;
    const TValue value = read(*market);
    market->Release();
    return value;
}
}  // namespace

std::vector<char>& CMarket::GetMainMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager ? manager->GetMainMarketID() : NoMarkets();
}

std::vector<char>& CMarket::GetExtendMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager ? manager->GetExtendMarketID() : NoMarkets();
}

bool CMarket::IsAvailable() const { return IsMainMarket() || IsExtendMarket(); }

bool CMarket::IsMainMarket() const { return InList(GetMainMarketID(), GetMarketID()); }

bool CMarket::IsExtendMarket() const { return InList(GetExtendMarketID(), GetMarketID()); }

const CString& CMarket::GetMarketName()
{
    if (m_strName.IsEmpty()) {
        m_strName = ReadMarket<CString>(GetMarketID(), m_strName, [](CMarketImpl& m) { return m.m_strName; });
    }
    return m_strName;
}

bool CMarket::IsInit() const
{
    return ReadMarket<bool>(GetMarketID(), false, [](CMarketImpl& m) { return m.m_nSource != 2 && m.m_bInit; });
}

int32_t CMarket::GetDate() const
{
    return ReadMarket<int32_t>(GetMarketID(), 0, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nDate); });
}

int32_t CMarket::GetTimeNow() const
{
    return ReadMarket<int32_t>(GetMarketID(), 0, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nTime); });
}

bool CMarket::IsInMatchTime(int hhmmss) const
{
    return ReadMarket<bool>(GetMarketID(), false, [hhmmss](CMarketImpl& m) {
        const TMarketPeriodTime& window = m.m_TradeTime.GetMatchTime();
        return window.m_Begin * 100 <= hhmmss && hhmmss <= window.m_End * 100;
    });
}

int32_t CMarket::GetMarketCheckSum() const
{
    return ReadMarket<int32_t>(GetMarketID(), 0,
                               [](CMarketImpl& m) { return static_cast<int32_t>(m.m_dwCheckSum); });
}

int32_t CMarket::GetMarketStockCount() const
{
    return ReadMarket<int32_t>(GetMarketID(), 0, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nStockCount); });
}

int32_t CMarket::GetGear() const
{
    return ReadMarket<int32_t>(GetMarketID(), 5, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nGear); });
}

bool CMarket::IsLevel2() const
{
    return ReadMarket<bool>(GetMarketID(), false, [](CMarketImpl& m) { return m.m_cLevel2 == 1; });
}

bool CMarket::GetIndexStock(CStockBase& out) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&out](CMarketImpl& m) {
        out = m.m_IndexStock;
        return out.GetMarketID() != CStockBase::kNoMarket;
    });
}

bool CMarket::GetStockByName(const CString& strName, CStockBase& out) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&](CMarketImpl& m) {
        const CStockImpl* stock = m.GetStockByName(strName);
        const TStockDataRecord* record = stock != nullptr ? stock->GetStockRecord() : nullptr;
        if (record == nullptr) return false;
        out.SetStock(static_cast<char>(record->m_cMarketID), CString(record->m_szCode, record->CodeLength()));
        return true;
    });
}

bool CMarket::GetMarketStockList(CScrollCodeSet& codeSet) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&codeSet](CMarketImpl& m) { return m.GetMarketStockList(codeSet); });
}

bool CMarket::GetMarketStockList(CStockKeyItemList& list) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&list](CMarketImpl& m) { return m.GetMarketStockList(list); });
}

double CMarket::GetltgAll() const
{
    return ReadMarket<double>(GetMarketID(), 0.0, [](CMarketImpl& m) { return m.GetltgAll(); });
}

double CMarket::GetTotalAll() const
{
    return ReadMarket<double>(GetMarketID(), 0.0, [](CMarketImpl& m) { return static_cast<double>(m.GetTotalAll()); });
}

bool CMarket::IsReportByMarketTime(const CStockBase& stock, uint32_t dwTime) const
{
    return ReadMarket<bool>(GetMarketID(), false,
                            [&](CMarketImpl& m) { return m.IsReportByMarketTime(stock, dwTime); });
}

bool CMarket::GetMarketLimitMinute(int nDate, const eLimitDataType& kind, CLimitMiniute& out) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&](CMarketImpl& m) {
        return m.GetMarketLimitMinute(nDate, static_cast<char>(kind), out);
    });
}

bool CMarket::GetMarketLimitNow(const eLimitDataType& kind, CMarketLimitNow& out) const
{
    return ReadMarket<bool>(GetMarketID(), false,
                            [&](CMarketImpl& m) { return m.GetMarketLimitNow(static_cast<char>(kind), out); });
}

uint16_t CMarket::GetMarketLimitNowSerialNo(const eLimitDataType& kind) const
{
    return ReadMarket<uint16_t>(GetMarketID(), 0,
                                [&](CMarketImpl& m) { return m.GetMarketLimitNowSerialNo(static_cast<char>(kind)); });
}

void CMarket::ClearReportBuf(const std::vector<CStockBase>& stocks)
{
    if (CMarketManager* manager = CQuoteDataManager::GetMarketManager()) manager->ClearReportBuf(stocks);
}

void CMarket::SetMarketValid(char cMarketID, bool bValid)
{
    if (CMarketManager* manager = CQuoteDataManager::GetMarketManager()) manager->SetMarketValid(cMarketID, bValid);
}
