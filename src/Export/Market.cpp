/*
 * Answers questions about one market by its id, while the market data stays in the objects held by
 * the market manager. Most methods hand a small lambda to ReadMarket, which finds the installed
 * market, runs the lambda and releases the market again; without a manager or market the method's
 * fallback is the answer. Membership tests search the manager's two id lists instead, and the
 * recent-close question goes to a manager of its own. Conversion between ids and display names
 * uses a fixed table, with the installed market as a second source when an id has no row.
 */
#include "Market.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "GbkText.h"
#include "LimitMiniute.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "RecentClosePriceManager.h"
#include "StockImpl.h"

namespace {
// Used only when the market manager cannot be allocated.
std::vector<char>& NoMarkets()
{
    static std::vector<char> none;
    // Callers receive a modifiable reference to this one shared vector, so it is emptied each time
    // to drop whatever an earlier caller put in.
    none.clear();
    return none;
}

// One row of the display-name table: the id, its name and the further names
// GetMarketID accepts.
struct TMarketNameRow {
    char id;
    const char* name;
    // Slots not filled in the table are null, so a search has to test them before comparing.
    const char* further[2];
};

// The ids have gaps, so a row is found by comparing its id and not by position.
constexpr TMarketNameRow kMarketNames[] = {
    {0, kGbkMarketName0, {kGbkMarketName0_1, kGbkMarketName0_2}},
    {1, kGbkMarketName1, {kGbkMarketName1_1, kGbkMarketName1_2}},
    {2, kGbkMarketName2, {}},
    {3, kGbkMarketName3, {}},
    {6, kGbkMarketName6, {}},
    {7, kGbkMarketName7, {}},
    {16, kGbkMarketName16, {}},
    {17, kGbkMarketName17, {}},
    {48, kGbkMarketName48, {}},
    {49, kGbkMarketName49, {}},
    {50, kGbkMarketName50, {}},
    {51, kGbkMarketName51, {}},
    {52, kGbkMarketName52, {}},
    {53, kGbkMarketName53, {}},
    {54, kGbkMarketName54, {}},
    {55, kGbkMarketName55, {}},
    {56, kGbkMarketName56, {}},
    {57, kGbkMarketName57, {}},
    {65, kGbkMarketName65, {}},
    {66, kGbkMarketName66, {}},
    {67, kGbkMarketName67, {}},
    {68, kGbkMarketName68, {}},
    {69, kGbkMarketName69, {}},
    {70, kGbkMarketName70, {}},
    {71, kGbkMarketName71, {}},
    {72, kGbkMarketName72, {kGbkMarketName72_1, kGbkMarketName72_2}},
    {74, kGbkMarketName74, {}},
    {75, kGbkMarketName75, {}},
    {77, kGbkMarketName77, {}},
    {78, kGbkMarketName78, {}},
    {79, kGbkMarketName79, {}},
    {80, kGbkMarketName80, {}},
    {81, kGbkMarketName81, {}},
    {82, kGbkMarketName82, {}},
};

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
    // The result is taken by value before the release, because the market may not be touched
    // afterwards. A read function should therefore return a copy and not a pointer into the
    // market.
    const TValue value = read(*market);
    market->Release();
    return value;
}
}  // namespace

std::vector<char>& CMarket::GetMainMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    // The result is a reference, not a copy, so a change made through it reaches the list the
    // manager handed out.
    return manager ? manager->GetMainMarketID() : NoMarkets();
}

std::vector<char>& CMarket::GetExtendMarketID()
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    return manager ? manager->GetExtendMarketID() : NoMarkets();
}

// This looks at the id lists alone; it does not ask whether a market object is installed for the
// id.
bool CMarket::IsAvailable() const { return IsMainMarket() || IsExtendMarket(); }

bool CMarket::IsMainMarket() const { return InList(GetMainMarketID(), GetMarketID()); }

bool CMarket::IsExtendMarket() const { return InList(GetExtendMarketID(), GetMarketID()); }

const CString& CMarket::GetMarketName()
{
    if (m_strName.IsEmpty()) {
        // The still empty name serves as the fallback, so a failed lookup caches nothing and the
        // next call tries again. Once a name is found, later changes in the market are not seen by
        // this object.
        m_strName = ReadMarket<CString>(GetMarketID(), m_strName, [](CMarketImpl& m) { return m.m_strName; });
    }
    return m_strName;
}

bool CMarket::IsInit() const
{
    // A market with m_nSource equal to 2 answers false even when m_bInit is set.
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
        // The window is held as hhmm and the argument is hhmmss, hence the factor 100: an end of
        // 925 becomes 92500. Both ends are included, so 92500 is inside that window and 92501 is
        // outside.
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
    // Without an installed market the answer is 5, not 0 as for the other counts.
    return ReadMarket<int32_t>(GetMarketID(), 5, [](CMarketImpl& m) { return static_cast<int32_t>(m.m_nGear); });
}

bool CMarket::IsLevel2() const
{
    return ReadMarket<bool>(GetMarketID(), false, [](CMarketImpl& m) { return m.m_cLevel2 == 1; });
}

bool CMarket::GetIndexStock(CStockBase& out) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&out](CMarketImpl& m) {
        // The output is assigned before it is tested, so a market without an index stock still
        // overwrites it; when no market is installed it stays untouched.
        out = m.m_IndexStock;
        return out.GetMarketID() != CStockBase::kNoMarket;
    });
}

bool CMarket::GetStockByName(const CString& strName, CStockBase& out) const
{
    return ReadMarket<bool>(GetMarketID(), false, [&](CMarketImpl& m) {
        const CStockImpl* stock = m.GetStockByName(strName);
        const TStockDataRecord* record = stock != nullptr ? stock->GetStockRecord() : nullptr;
        // Both a name that is not found and a stock without a record end here, with the output
        // unchanged.
        if (record == nullptr) return false;
        // Market id and code are copied into the output while the market is still referenced, so
        // no pointer to the record leaves this function. The code is built with an explicit length
        // and does not depend on a terminating NUL.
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

bool CMarket::IsReqRecentClose() const
{
    // This bypasses ReadMarket, so it can be answered for an id that has no installed market.
    const CRecentClosePriceManager* prices = CQuoteDataManager::GetRecentClosePriceManager();
    return prices != nullptr && prices->IsReqRecentClose(GetMarketID());
}

// The size counts bytes including the terminating NUL, and a name is copied whole or not at all.
void CMarket::GetMarketWChar(char cMarketID, int size, char* dst)
{
    if (dst == nullptr) return;
    CString name;
    const auto row = std::find_if(std::begin(kMarketNames), std::end(kMarketNames),
                                  [cMarketID](const TMarketNameRow& r) { return r.id == cMarketID; });
    if (row != std::end(kMarketNames)) {
        name = row->name;
    } else {
        // Ids without a row get their name from the installed market. It is copied into the local
        // string because the temporary object ends with this block.
        CMarket market(cMarketID);
        name = market.GetMarketName();
    }
    // This has to precede the length test, which for a size of 0 would write a NUL into a buffer
    // with no room for it.
    if (size <= 0) return;
    const int length = name.GetLength();
    // A name of 8 bytes needs a size of at least 9. Refusing it otherwise also avoids cutting a
    // two-byte GBK character in half.
    if (length >= size) {  // too small: an empty string
        dst[0] = '\0';
        return;
    }
    std::memcpy(dst, name.GetString(), static_cast<size_t>(length));
    dst[length] = '\0';
}

// The comparison is byte for byte and the first matching row wins. Id 0 is a valid answer, so
// failure has to be recognised by kNoMarket and not by zero.
char CMarket::GetMarketID(const char* name)
{
    if (name == nullptr) return CStockBase::kNoMarket;
    for (const TMarketNameRow& row : kMarketNames) {
        if (std::strcmp(row.name, name) == 0) return row.id;
        for (const char* further : row.further)
            if (further != nullptr && std::strcmp(further, name) == 0) return row.id;
    }
    return CStockBase::kNoMarket;
}

void CMarket::ClearReportBuf(const std::vector<CStockBase>& stocks)
{
    // Without a manager the call does nothing, and the caller is not told.
    if (CMarketManager* manager = CQuoteDataManager::GetMarketManager()) manager->ClearReportBuf(stocks);
}

void CMarket::SetMarketValid(char cMarketID, bool bValid)
{
    if (CMarketManager* manager = CQuoteDataManager::GetMarketManager()) manager->SetMarketValid(cMarketID, bValid);
}
