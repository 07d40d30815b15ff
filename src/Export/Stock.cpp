/*
 * Resolves a security, given as a market id and a code, to its stock object inside a market and
 * answers questions about it: names, types, sessions, quotes, ratios, series and relations. Most
 * queries start with Bind, which obtains the market, holds one counted reference to it and caches
 * the stock pointer found there; the two are set and dropped together. Setters and assignments
 * release the old binding, and a later query binds again. Finance, subscription and relation
 * lookups go to separate managers by Key, and the ratios share helpers that fetch whatever quote
 * or finance record the caller did not pass. With nothing bound, a query answers a default instead
 * of failing.
 */
#include "Stock.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "vekutil/vekutil.h"

#include "ClassManager.h"
#include "CwsjManager.h"
#include "DataServerManagers.h"
#include "FinanceDataManager.h"
#include "GbkText.h"
#include "KLineAssembly.h"
#include "LgtDataManager.h"
#include "Market.h"
#include "MarketImpl.h"
#include "MarketTable.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "RecentClosePriceManager.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"
#include "StockReportManager.h"
#include "StockVoteInfo.h"
#include "DataServerManagers.h"
#include "StockQFDataManager.h"

namespace {

// Threshold below which a price or ratio input counts as zero. Two forms appear: fabs(x) >
// kEpsilon, and fabs(x - kEpsilon) <= kEpsilon, which holds for x from 0 to about 2e-5 and so
// treats a negative x as a real value.
constexpr float kEpsilon = 1e-5f;
// Keeps the high byte of a type word, so 0x208 and 0x21B both reduce to 0x200.
constexpr uint16_t kMainTypeMask = 0xFF00;

// A getter of the stock object, or its default when there is none.
template <class R>
R Ask(const CStockImpl* pStock, R (CStockImpl::*get)() const, R unbound)
{
    // Callers spell R out because a literal such as nullptr, or 0 for a uint16_t getter, would
    // deduce a type that conflicts with the getter's return type.
    return pStock != nullptr ? (pStock->*get)() : unbound;
}

// Turns a null pointer into an empty string, so name code can append a suffix without a separate
// null test.
CString Text(const char* p) { return p != nullptr ? CString(p) : CString(); }

// Folds a copy, so comparing two handles leaves the spelling of both stored codes alone.
CString UpperCode(const CString& code)
{
    CString upper(code);
    MakeUpperWithoutAscii(upper);
    return upper;
}

// The text must be strictly longer than minLength: with prefix "ST" and minLength 2, a name that
// is just "ST" fails and "ST1" passes. The comparison is case-sensitive.
bool StartsWith(const char* text, size_t length, const char* prefix, size_t minLength)
{
    return length > minLength && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and assignment
// ---------------------------------------------------------------------------
CStock::CStock() = default;

// Only stores the key. The market is not looked up until the first query that binds, so
// constructing a handle takes no reference.
CStock::CStock(char cMarketID, const CString& strCode)
    : m_cMarketID(static_cast<int8_t>(cMarketID)), m_strCode(strCode)
{
}

// Copies the key only and starts unbound.
CStock::CStock(const CStockBase& stock)
    : m_cMarketID(static_cast<int8_t>(stock.GetMarketID())), m_strCode(stock.GetCode())
{
}

// Shares the source's binding, so the copy needs no new lookup. The cached names are not copied;
// GetName and GetStockLongName refill them on demand.
CStock::CStock(const CStock& other)
    : m_cMarketID(other.m_cMarketID),
      m_strCode(other.m_strCode),
      m_pStockImpl(other.m_pStockImpl),
      m_pMarketImpl(other.m_pMarketImpl)
{
    // Each handle with a market pointer owns one reference, given back in ReleaseStockImpl.
    // Without this call two destructors would release the same reference.
    if (m_pMarketImpl != nullptr)
        m_pMarketImpl->AddReference();
}

CStock& CStock::operator=(const CStock& other)
{
    // The new reference is taken before the old one is dropped: assigning a
    // handle to itself (or to a handle of the same market) never lets the
    // count reach zero in between.
    CMarketImpl* pMarket = other.m_pMarketImpl;
    if (pMarket != nullptr)
        pMarket->AddReference();
    // Read into locals before ReleaseStockImpl, because in a self-assignment that call nulls the
    // very members being copied from.
    CStockImpl* pStock = other.m_pStockImpl;
    const int8_t cMarketID = other.m_cMarketID;
    const CString strCode = other.m_strCode;
    ReleaseStockImpl();
    m_cMarketID = cMarketID;
    m_strCode = strCode;
    // The cached names belong to the previous security and would be stale under the new key.
    m_strName.Empty();
    m_strLongName.Empty();
    // The reference taken at the top is handed over here, so no further AddReference is needed.
    m_pStockImpl = pStock;
    m_pMarketImpl = pMarket;
    return *this;
}

// Takes over the key and leaves the handle unbound; the next query binds to the new security.
CStock& CStock::operator=(const CStockBase& stock)
{
    ReleaseStockImpl();
    m_cMarketID = static_cast<int8_t>(stock.GetMarketID());
    m_strCode = stock.GetCode();
    m_strName.Empty();
    m_strLongName.Empty();
    return *this;
}

CStock::~CStock() { ReleaseStockImpl(); }

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------
void CStock::InitStockImpl()
{
    // Ends in one of three ways: no market, so the handle is left unbound; the market already
    // held, so nothing changes; or another market object, so the handle moves to it and looks the
    // code up. The code is not looked up again while the market stays the same, so a null stock
    // pointer also stays until the binding is released.
    CMarketManager* pManager = CQuoteDataManager::GetMarketManager();
    // GetMarket answers null outside 0..126 and adds our reference under the
    // manager's table lock.
    CMarketImpl* pMarket = pManager != nullptr ? pManager->GetMarket(static_cast<char>(m_cMarketID)) : nullptr;
    if (pMarket == nullptr) {
        ReleaseStockImpl();
        return;
    }
    // GetMarket added a reference although this handle already owns one. Giving the extra one back
    // keeps the count at one per handle; skipping it would leak a reference on every query.
    if (pMarket == m_pMarketImpl) {
        pMarket->Release();  // the one we hold stays; so does the stock pointer
        return;
    }
    ReleaseStockImpl();
    // Adopts the reference GetMarket added, so no AddReference follows.
    m_pMarketImpl = pMarket;
    m_pStockImpl = pMarket->FindStockByCode(m_strCode);
    if (m_pStockImpl != nullptr) {
        // On a match the handle takes over the code as the market's record spells it, and Key then
        // passes that spelling to the managers. The explicit length means the copy does not rely
        // on a terminator in the record.
        if (const TStockDataRecord* pRecord = pMarket->GetStockRecord(m_pStockImpl->GetIndex()))
            m_strCode = CString(pRecord->m_szCode, pRecord->CodeLength());
    }
}

// Drops stock pointer and market reference together. Harmless on an unbound handle, so the
// setters, the assignments and the destructor call it unconditionally.
void CStock::ReleaseStockImpl()
{
    // The stock object was found through the market, so its pointer must not outlive the market
    // reference.
    m_pStockImpl = nullptr;
    if (m_pMarketImpl != nullptr) {
        // The member is cleared before Release, so the handle never shows a pointer whose
        // reference is already gone.
        CMarketImpl* pMarket = m_pMarketImpl;
        m_pMarketImpl = nullptr;
        pMarket->Release();
    }
}

// Runs the market lookup on each call, so a handle follows when the manager hands out a different
// market object for its id. The returned pointer is good only until this handle is rebound,
// reassigned or destroyed.
CStockImpl* CStock::Bind()
{
    InitStockImpl();
    return m_pStockImpl;
}

const TStockDataRecord* CStock::BoundRecord()
{
    InitStockImpl();
    if (m_pStockImpl == nullptr)
        return nullptr;
    // m_pMarketImpl needs no test: a stock pointer is held only together with its market. The
    // result can still be null, so callers check it.
    return m_pMarketImpl->GetStockRecord(m_pStockImpl->GetIndex());
}

// Does not bind. Before a successful binding it carries the code as the caller wrote it,
// afterwards the market's spelling.
CStockBase CStock::Key() const { return CStockBase(static_cast<char>(m_cMarketID), m_strCode.GetString()); }

// ---------------------------------------------------------------------------
// Identity and setters
// ---------------------------------------------------------------------------
bool CStock::IsAvailable() { return Bind() != nullptr; }

// Releases without binding again, unlike SetCode, so the code can be set next without a lookup of
// the old code in the new market.
void CStock::SetMarketID(char cMarketID)
{
    ReleaseStockImpl();
    m_cMarketID = static_cast<int8_t>(cMarketID);
}

void CStock::SetCode(const CString& strCode)
{
    // The release must come first. InitStockImpl keeps the cached stock when the market is
    // unchanged, so without it the handle would go on answering for the old code.
    ReleaseStockImpl();
    m_strCode = strCode;
    InitStockImpl();
}

void CStock::SetCStock(char cMarketID, const CString& strCode)
{
    // Market and code change together before the single bind, so no lookup runs on a mix of old
    // and new values.
    ReleaseStockImpl();
    m_cMarketID = static_cast<int8_t>(cMarketID);
    m_strCode = strCode;
    InitStockImpl();
}

// Parses "market,code": "1, 399007" gives market 1 and code "399007" after trimming. The split is
// at the first comma, so a later comma stays in the code.
void CStock::SetStockString(const CString& strText)
{
    ReleaseStockImpl();
    // Without a comma the handle keeps its old market and code but has lost its binding; the next
    // query binds it to the same security again.
    const int nComma = strText.Find(',');
    if (nComma < 0)
        return;
    CString strCode = strText.Mid(nComma + 1);
    strCode.Trim();
    // strtol gives 0 when the part before the comma does not start with a number, so such text
    // selects market 0.
    const long nMarket = std::strtol(strText.Left(nComma).GetString(), nullptr, 10);
    m_cMarketID = static_cast<int8_t>(nMarket);
    m_strCode = strCode;
    InitStockImpl();
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------
bool CStock::operator==(const CStock& other) const
{
    // Equality looks at the key alone, with the code case-folded. Whether either handle is bound
    // plays no part.
    return m_cMarketID == other.m_cMarketID && UpperCode(m_strCode).Compare(UpperCode(other.m_strCode)) == 0;
}

bool CStock::operator<(const CStock& other) const
{
    // Market id first, as a signed number, then the folded code. The ordering must fold the same
    // way as operator==, or equal handles could sort as different keys in an ordered container.
    if (m_cMarketID != other.m_cMarketID)
        return m_cMarketID < other.m_cMarketID;
    return UpperCode(m_strCode).Compare(UpperCode(other.m_strCode)) < 0;
}

// Three-way form of the same ordering: negative, zero or positive. Zero is returned exactly when
// operator== holds.
int CStock::StockCompare(const CStock& a, const CStock& b)
{
    if (a.m_cMarketID != b.m_cMarketID)
        return a.m_cMarketID < b.m_cMarketID ? -1 : 1;
    return UpperCode(a.m_strCode).Compare(UpperCode(b.m_strCode));
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------
const CString& CStock::GetName(bool bWithSuffix)
{
    // The result is a reference to m_strName, which the next GetName call on this handle
    // overwrites, with or without the suffix. Callers that need both forms must copy the first.
    const CStockImpl* pStock = Bind();
    if (pStock == nullptr) {
        m_strName.Empty();
        return m_strName;
    }
    m_strName = Text(pStock->GetName());
    if (bWithSuffix)
        m_strName += pStock->GetNameSuffix();
    return m_strName;
}

const char* CStock::GetStockLongName(bool bWithSuffix)
{
    const CStockImpl* pStock = Bind();
    // Null means no stock is bound; a bound stock without a long name gives an empty string
    // instead.
    if (pStock == nullptr)
        return nullptr;
    // The returned pointer points into this member, so it lasts until the next call or until the
    // handle is assigned or destroyed. An empty long name gets no suffix, so callers can still
    // test it for emptiness.
    m_strLongName = Text(pStock->GetStockLongName());
    if (bWithSuffix && !m_strLongName.IsEmpty())
        m_strLongName += pStock->GetNameSuffix();
    return m_strLongName.GetString();
}

const char* CStock::GetStockShortName() { return Ask<const char*>(Bind(), &CStockImpl::GetStockShortName, nullptr); }

const char* CStock::GetPyjc() { return Ask<const char*>(Bind(), &CStockImpl::GetPyjc, nullptr); }

bool CStock::IsSupportLongName()
{
    // Decided from the handle's own market id, which spares the binding for other markets.
    if (m_cMarketID != 0 && m_cMarketID != 1)
        return false;
    const TStockDataRecord* pRecord = BoundRecord();
    // No record, or a record with type 0, counts as supported; only a known type can rule the long
    // name out, and that is main type 0x500, the one IsFund tests.
    if (pRecord == nullptr || pRecord->m_wType == 0)
        return true;
    return (pRecord->m_wType & kMainTypeMask) != 0x500;
}

// ---------------------------------------------------------------------------
// Type tests
// ---------------------------------------------------------------------------
uint16_t CStock::GetStockType() { return Ask<uint16_t>(Bind(), &CStockImpl::GetStockType, 0); }

uint32_t CStock::GetSubStockType()
{
    const TStockDataRecord* pRecord = BoundRecord();
    return pRecord != nullptr ? pRecord->m_dwSubType : 0;
}

// An unbound handle has type 0, which equals none of the constants below, so the tests built on
// the type word answer false for it.
uint16_t CStock::GetMainType() { return GetStockType() & kMainTypeMask; }

bool CStock::IsIndex() { return GetMainType() == 0x100; }
bool CStock::IsNormalStock() { return GetMainType() == 0x200; }

// Main type 0x200 in market 0, 1 or 7, less three listed types. For example 0x208 qualifies and
// 0x202, the type IsBStock tests, does not. The types IsCDR accepts are not excluded, so both
// tests can be true for one security.
bool CStock::IsAStock()
{
    if (m_cMarketID != 0 && m_cMarketID != 1 && m_cMarketID != 7)
        return false;
    const uint16_t wType = GetStockType();
    return wType != 0x202 && wType != 0x21C && wType != 0x223 && (wType & kMainTypeMask) == 0x200;
}

bool CStock::IsBStock() { return GetStockType() == 0x202; }
bool CStock::IsMFStock() { return GetStockType() == 0x204; }
bool CStock::IsCYStock() { return GetStockType() == 0x208; }

// The three types share main type 0x200, so IsNormalStock is true for them as well.
bool CStock::IsCDR()
{
    const uint16_t wType = GetStockType();
    return wType == 0x222 || wType == 0x21B || wType == 0x21D;
}

bool CStock::IsBond() { return GetMainType() == 0x300; }
bool CStock::IsGuoZai() { return GetStockType() == 0x301; }
bool CStock::IsBondBuyBack() { return GetStockType() == 0x308; }
bool CStock::IsQQStock() { return GetMainType() == 0x400; }
bool CStock::IsFund() { return GetMainType() == 0x500; }
bool CStock::IsLOF() { return GetStockType() == 0x502; }
bool CStock::IsFutures() { return GetMainType() == 0x600; }
bool CStock::IsGoods() { return GetMainType() == 0x700; }
bool CStock::IsForex() { return GetMainType() == 0x800; }
bool CStock::IsEconomy() { return GetMainType() == 0x900; }

bool CStock::IsSTStock()
{
    const CStockImpl* pStock = Bind();
    const char* pszName = pStock != nullptr ? pStock->GetName() : nullptr;
    if (pszName == nullptr)
        return false;
    const size_t n = std::strlen(pszName);
    // Tests the stored name without its suffix. Only all-lower and all-upper prefixes match, so
    // "St" does not, and a name consisting of nothing but the prefix is not counted.
    return StartsWith(pszName, n, "st", 2) || StartsWith(pszName, n, "ST", 2) ||
           StartsWith(pszName, n, "*st", 3) || StartsWith(pszName, n, "*ST", 3);
}

bool CStock::IsPTStock()
{
    const CStockImpl* pStock = Bind();
    const char* pszName = pStock != nullptr ? pStock->GetName() : nullptr;
    if (pszName == nullptr)
        return false;
    const size_t n = std::strlen(pszName);
    return StartsWith(pszName, n, "pt", 2) || StartsWith(pszName, n, "PT", 2);
}

// An unbound handle answers true here, whereas flags such as IsSupportHGT answer false.
bool CStock::IsSupportCQ() { return Ask<bool>(Bind(), &CStockImpl::IsSupportCQ, true); }

// ---------------------------------------------------------------------------
// Quotes
// ---------------------------------------------------------------------------
bool CStock::GetStockNow(CStockNowEx& out)
{
    const CStockImpl* pStock = Bind();
    // The null test has to stay first, since m_pMarketImpl is known to be set only when a stock is
    // bound. A market whose m_nSource is 2 delivers no quote through this call.
    return pStock != nullptr && m_pMarketImpl->m_nSource != 2 && pStock->GetStockNow(out);
}

// ---------------------------------------------------------------------------
// Trading time
// ---------------------------------------------------------------------------
const CMarketTradeTime* CStock::TradeTime()
{
    // The pointer refers to data of the bound stock, so use or copy it before the handle is
    // rebound or reassigned.
    const CStockImpl* pStock = Bind();
    return pStock != nullptr ? &pStock->GetTradeTime() : nullptr;
}

bool CStock::HaveContinueTime() { return Ask<bool>(Bind(), &CStockImpl::HaveContinueTime, false); }

int CStock::GetMinuteCount()
{
    constexpr int kDefaultMinutes = 240;
    const CStockImpl* pStock = Bind();
    // An unbound handle, a source 2 market and a count of zero or less all give 240, so the result
    // is positive on every path and may serve as a divisor.
    if (pStock == nullptr || m_pMarketImpl->m_nSource == 2) return kDefaultMinutes;
    const int n = pStock->GetMinuteCount();
    return n > 0 ? n : kDefaultMinutes;
}

bool CStock::GetMatchTime(TMarketPeriodTime& out)
{
    const CMarketTradeTime* pTime = TradeTime();
    // A schedule without trading periods counts as no schedule, and out keeps its previous
    // content.
    if (pTime == nullptr || pTime->empty()) return false;
    out = pTime->GetMatchTime();
    return true;
}

bool CStock::GetCloseMatchTime(TMarketPeriodTime& out)
{
    const CMarketTradeTime* pTime = TradeTime();
    if (pTime == nullptr || pTime->empty()) return false;
    out = pTime->GetCloseMatchTime();
    return true;
}

bool CStock::IsInMatchTime()
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->IsInMatchTime();
}

bool CStock::IsInMatchTime(const int& hhmmss)
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->IsInMatchTime(hhmmss);
}

bool CStock::IsInCloseMatchTime(const int& hhmmss)
{
    const CMarketTradeTime* pTime = TradeTime();
    if (pTime == nullptr) return false;
    const TMarketPeriodTime& w = pTime->GetCloseMatchTime();
    // The window is in HHMM and the argument in HHMMSS, hence the factor 100. Both ends are
    // included: with an end of 1500 the time 150000 is inside and 150001 is not.
    return w.m_Begin * 100 <= hhmmss && hhmmss <= w.m_End * 100;
}

int CStock::GetOpenTime()
{
    const CMarketTradeTime* pTime = TradeTime();
    // The first period in the order added, as HHMM. The result 0 stands for an unbound stock or an
    // empty schedule.
    return pTime != nullptr && !pTime->empty() ? pTime->GetPeriodTimeList().front().m_Begin : 0;
}

int CStock::GetEndTime()
{
    const CMarketTradeTime* pTime = TradeTime();
    return pTime != nullptr && !pTime->empty() ? pTime->GetPeriodTimeList().back().m_End : 0;
}

bool CStock::GetPeriodTime(CMarketTradeTime& out)
{
    const CMarketTradeTime* pTime = TradeTime();
    if (pTime == nullptr) return false;
    // out is overwritten even when the result is false because the schedule has no periods; only
    // an unbound stock leaves it untouched.
    out = *pTime;
    return !out.empty();
}

int CStock::GetTimeByOffset(int nOffset)
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr ? pStock->GetTimeByOffset(nOffset) : -1;
}

int CStock::GetOffsetByTime(int hhmmss)
{
    // A zero or negative time is rejected before binding and gives the same -1 as an unbound
    // stock.
    if (hhmmss <= 0) return -1;
    const CStockImpl* pStock = Bind();
    return pStock != nullptr ? pStock->GetOffsetByTime(hhmmss) : -1;
}

int CStock::GetTradeDate()
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr ? pStock->GetTradeDate() : 0;
}

int CStock::GetCurTime()
{
    InitStockImpl();
    // Needs only the market, so a code the market does not know still gets the market's time. It
    // tests the market pointer, not the stock pointer, for that reason.
    return m_pMarketImpl != nullptr ? m_pMarketImpl->m_nTime.load() : 0;
}

// ---------------------------------------------------------------------------
// Quotes
// ---------------------------------------------------------------------------
namespace {

// A consistent copy of the stock's real-time record (the market's sequence
// counter reader); false without one.
bool CopyNowRecord(const CStockImpl* pStock, TStockNowRecord& out)
{
    return pStock != nullptr && pStock->GetNowRecord() != nullptr &&
           pStock->GetMarket()->ReadNowRecord(pStock->GetIndex(), out);
}

}  // namespace

uint16_t CStock::GetStockNowSerialNo()
{
    TStockNowRecord rec;
    // Serial 0 also stands for an unbound stock or one without a real-time record.
    return CopyNowRecord(Bind(), rec) ? rec.m_wSerial : 0;
}

uint16_t CStock::GetStockCapitalSerialNo() { return Ask<uint16_t>(Bind(), &CStockImpl::GetStockCapitalSerialNo, 0); }

bool CStock::HasSubscribeStockNow()
{
    CStockReportManager* pManager = GetStockReportManager();
    if (pManager == nullptr) return false;
    // The security's quotes are pushed when it is in the group of its market's channel and has
    // been answered; the manager guards the groups against this host-thread read.
    const CStockBase key = Key();
    const bool bSubscribed = pManager->HasSubscribeStock(pManager->GetReportMode(key.GetMarketID()), key);
    // Gives back the manager obtained above. The answer is already in a local, so nothing reads
    // the manager after this point.
    pManager->Release();
    return bSubscribed;
}

namespace {

// This set does more than switch off price limits: PrepareRatio and GetShiyladjustPL refuse
// price-earnings ratios for it, and FloatCapital reads another capital field. Changing it changes
// all of these.
bool IsLimitlessMarket(int8_t cMarketID) { return cMarketID == 72 || cMarketID == 16 || cMarketID == 17; }

// Covers the types tested by IsGuoZai (0x301) and IsBondBuyBack (0x308), plus 0x302.
bool IsLimitlessType(uint16_t wType) { return wType == 0x301 || wType == 0x302 || wType == 0x308; }

}  // namespace

// Takes the limit from the caller's quote; 0 means that no limit applies. The market test comes
// first, so those markets need no binding.
float CStock::GetZtj(const CStockNowEx& now)
{
    if (IsLimitlessMarket(m_cMarketID) || IsLimitlessType(GetStockType())) return 0.0f;
    return now.m_fLimitUp;
}

float CStock::GetDtj(const CStockNowEx& now)
{
    if (IsLimitlessMarket(m_cMarketID) || IsLimitlessType(GetStockType())) return 0.0f;
    return now.m_fLimitDown;
}

float CStock::GetTotalPrice(const CStockNowEx& now)
{
    const float a = now.m_fInterest;
    // Interest of zero returns 0, not the bare price, so callers can tell that there is no
    // combined price to show.
    if (std::fabs(a - kEpsilon) <= kEpsilon) return 0.0f;
    // Falls back to the previous close while there is no last price: last 0, previous close 100
    // and interest 1.25 give 101.25.
    const float p = std::fabs(now.m_fNewPrice - kEpsilon) > kEpsilon ? now.m_fNewPrice : now.m_fPreClose;
    return p + a;
}

// ---------------------------------------------------------------------------
// Finance
// ---------------------------------------------------------------------------
namespace {

// CCwsj3 fields the ratios read.
enum ECwsjField : int {
    kFloatA = 2,
    kNetProfit = 6,
    kReportDate = 8,
    kTotalCapital = 9,
    kFloatB = 10,
    kCapitalH = 11,
    kPeriodProfit = 29,
    kNetAssetsPerShare = 42,
    kReportDate2 = 49,
    kPeriodProfit2 = 55,
    kNetAssets = 56,
};

// The room a ratio fetches a finance record into starts as a copy of this one
// (every field zero): a copy is a few wide moves where constructing or an
// empty std::optional clears the record with a slower string store.
const CCwsj3 kNoFields;

// The price a ratio works on: the last price, the previous close while there is none.
float RatioPrice(const CStockNowEx& now)
{
    return std::fabs(now.m_fNewPrice) > kEpsilon ? now.m_fNewPrice : now.m_fPreClose;
}

}  // namespace

bool CStock::GetCwsj(CCwsj3& out)
{
    // GetStockType binds first, so the Key calls below carry the market's spelling of the code
    // when the stock is found.
    const uint16_t wType = GetStockType();
    if ((wType & 0xFF00) == 0x500) {
        TDataServerManagerRef<CFinanceDataManager> finance(eFinanceDataSlot);
        // Once the finance manager exists its answer is final, even a failure. The local store is
        // asked for type 0x5xx only when that manager is absent.
        if (finance) return finance->GetCwsj(Key(), wType, out);
    }
    CCwsjManager* pStore = CQuoteDataManager::GetCwsjManager();
    return pStore != nullptr && pStore->GetCwsj(Key(), out);
}

bool CStock::GetFinance(CFinanceData& out)
{
    TDataServerManagerRef<CFinanceDataManager> finance(eFinanceDataSlot);
    return finance && finance->GetFinance(Key(), GetStockType(), out);
}

bool CStock::GetNorthSouthFundHsgt(TNorthSouthFundHsgt& out)
{
    TDataServerManagerRef<CLgtDataManager> lgt(eLgtDataSlot);
    return lgt && lgt->GetNorthSouthFundHsgt(Key(), out);
}

bool CStock::GetNorthSouthFundGgtH(TNorthSouthFundGgtHS& out)
{
    TDataServerManagerRef<CLgtDataManager> lgt(eLgtDataSlot);
    return lgt && lgt->GetNorthSouthFundGgtH(Key(), out);
}

bool CStock::GetNorthSouthFundGgtS(TNorthSouthFundGgtHS& out)
{
    TDataServerManagerRef<CLgtDataManager> lgt(eLgtDataSlot);
    return lgt && lgt->GetNorthSouthFundGgtS(Key(), out);
}

namespace {

// A finance profile of the bound stock object; false when unbound.
template <class TProf>
bool ReadProf(const CStockImpl* pStock, bool (CStockImpl::*read)(TProf&) const, TProf& out)
{
    return pStock != nullptr && (pStock->*read)(out);
}

}  // namespace

bool CStock::GetCWSJProf(CCwsjProf& out) { return ReadProf(Bind(), &CStockImpl::GetCWSJProf, out); }
bool CStock::GetFhspProf(CFhspProf& out) { return ReadProf(Bind(), &CStockImpl::GetFhspProf, out); }
bool CStock::GetGbjgProf(CGbjgProf& out) { return ReadProf(Bind(), &CStockImpl::GetGbjgProf, out); }
bool CStock::GetSdgdProf(CSdgdProf& out) { return ReadProf(Bind(), &CStockImpl::GetSdgdProf, out); }

// Leaves a record passed by the caller alone; otherwise fills local and points pNow at it, so
// local must outlive every use of pNow. With a caller's record it succeeds even when no stock is
// bound.
bool CStock::FetchNow(CStockNowEx*& pNow, std::optional<CStockNowEx>& local)
{
    const CStockImpl* pStock = Bind();  // also for BoundExchangeFactor
    if (pNow == nullptr) {
        // emplace runs only after the earlier tests pass, so the large record is not constructed
        // when no quote can be had.
        if (pStock == nullptr || m_pMarketImpl->m_nSource == 2 || !pStock->GetStockNow(local.emplace())) return false;
        pNow = &*local;
    }
    return true;
}

// Works like FetchNow for the finance record. The list must name every field the caller reads
// afterwards, because one left out is not fetched into local and keeps its initial zero. A record
// passed by the caller is used as it is.
bool CStock::FetchCwsj(CCwsj3*& pCwsj, CCwsj3& local, std::initializer_list<int> fields)
{
    return pCwsj != nullptr || FetchCwsjOfType(GetStockType(), pCwsj, local, fields);
}

bool CStock::FetchCwsjOfType(uint16_t wType, CCwsj3*& pCwsj, CCwsj3& local, std::initializer_list<int> fields)
{
    if (pCwsj == nullptr) {
        // The data server's records of type 0x5xx come whole; the local store
        // copies out only the fields asked for.
        CCwsjManager* pStore = nullptr;
        // pStore is assigned only when the type is not 0x5xx, and the else branch is reached only
        // with a non-null store. Swapping the two operands would change which source serves 0x5xx.
        if ((wType & 0xFF00) == 0x500 || (pStore = CQuoteDataManager::GetCwsjManager()) == nullptr) {
            if (!GetCwsj(local)) return false;
        } else if (!pStore->GetCwsjFields(Key(), fields, local)) {
            return false;
        }
        pCwsj = &local;
    }
    return true;
}

bool CStock::FetchRatioPrice(const CStockNowEx* pNow, float& fPrice)
{
    const CStockImpl* pStock = Bind();  // also for BoundExchangeFactor
    if (pNow != nullptr) {
        fPrice = RatioPrice(*pNow);
        return true;
    }
    float fLast = 0.0f, fPrevClose = 0.0f;
    // Asks for two prices instead of copying the whole quote record, which is all a ratio needs.
    if (pStock == nullptr || m_pMarketImpl->m_nSource == 2 || !pStock->GetNowPrices(fLast, fPrevClose)) return false;
    // Must stay the same rule as RatioPrice, or a ratio would depend on whether the caller passed
    // a quote.
    fPrice = std::fabs(fLast) > kEpsilon ? fLast : fPrevClose;  // RatioPrice of the record
    return true;
}

bool CStock::PrepareRatio(float& out, bool bPriceEarnings, const CStockNowEx* pNow, float& fPrice, CCwsj3*& pCwsj,
                          CCwsj3& cwsj, std::initializer_list<int> fields)
{
    // Cleared before any test, so a ratio that fails leaves 0 in out. ReportPeriodPE relies on it
    // too, because it can succeed without writing out.
    out = 0.0f;
    if (bPriceEarnings && IsLimitlessMarket(m_cMarketID)) return false;
    // The type of the binding FetchRatioPrice made (no second bind).
    return FetchRatioPrice(pNow, fPrice) &&
           FetchCwsjOfType(Ask<uint16_t>(m_pStockImpl, &CStockImpl::GetStockType, 0), pCwsj, cwsj, fields);
}

double CStock::Getzgb(CCwsj3* p)
{
    CCwsj3 local = kNoFields;
    // p is redirected to local when the caller passed null. A failed fetch gives 0, the same as a
    // stored capital of 0.
    return FetchCwsj(p, local, {kTotalCapital}) ? p->GetFloat(kTotalCapital) : 0.0;
}

namespace {

// The float capital field for the type word and market.
double FloatCapital(const CCwsj3& cwsj, uint16_t wType, int8_t cMarketID)
{
    // The order matters: type 0x202 reads kFloatB in any market, even one in the limitless set.
    // After that 0x219 and those markets read kCapitalH, and the rest read kFloatA.
    if (wType == 0x202) return cwsj.GetFloat(kFloatB);
    if (wType == 0x219 || IsLimitlessMarket(cMarketID)) return cwsj.GetFloat(kCapitalH);
    return cwsj.GetFloat(kFloatA);
}

// The market's float-capital total sums this over its stocks.
double StockFloatCapital(CStockImpl* pStock)
{
    // Works from a bare stock object, with no handle to bind. A stock lacking a list record or a
    // finance record adds 0 to the sum.
    const TStockDataRecord* r = pStock != nullptr ? pStock->GetStockRecord() : nullptr;
    CCwsjManager* pStore = CQuoteDataManager::GetCwsjManager();
    CCwsj3 cwsj;
    if (r == nullptr || pStore == nullptr ||
        !pStore->GetCwsj(CStockBase(pStock->GetMarketID(), CString(r->m_szCode, r->CodeLength()).GetString()), cwsj))
        return 0.0;
    return FloatCapital(cwsj, r->m_wType, static_cast<int8_t>(pStock->GetMarketID()));
}

// Exists for the side effect of its initializer, which installs StockFloatCapital in the global
// hook during static initialization. The comma expression only supplies a value for the bool.
// Removing the seemingly unused constant would leave the hook unset by this code.
[[maybe_unused]] const bool g_bFloatCapitalHook = (g_pfnStockFloatCapital = &StockFloatCapital, true);

}  // namespace

double CStock::GetLiutongga(CCwsj3* p)
{
    CCwsj3 local = kNoFields;
    // Requests all three capital fields because FloatCapital picks one by type and market. The
    // caller's record, when given, must hold the field that will be picked.
    return FetchCwsj(p, local, {kFloatA, kFloatB, kCapitalH}) ? FloatCapital(*p, GetStockType(), m_cMarketID) : 0.0;
}

namespace {

// One report date of the year: month and day as a number, the share of the year it covers, and its
// display text.
struct TQuarter {
    int nMonthDay;
    float fFactor;
    const char* pszText;
};

// GetQuarterString turns a position in this table into an index of its own text array, so both
// must keep the same order.
constexpr TQuarter kQuarters[] = {
    {331, 0.25f, kGbkQuarter1}, {630, 0.5f, kGbkQuarter2}, {930, 0.75f, kGbkQuarter3}, {1231, 1.0f, kGbkQuarter4}};

const TQuarter* FindQuarter(int nDate)
{
    // The remainder drops the year: 20240630 gives 630 and finds the second entry. A date that is
    // not a quarter end, such as 20240815, finds nothing.
    for (const TQuarter& q : kQuarters)
        if (nDate % 10000 == q.nMonthDay) return &q;
    return nullptr;
}

}  // namespace

const CString& CStock::GetQuarterString(int nDate)
{
    // Static because the function returns a reference. Entry 0 is the empty text for a date that
    // matches no quarter, which shifts the quarters by one: a date ending in 0930 is table
    // position 2 and text 3.
    static const CString texts[] = {CString(), CString(kGbkQuarter1), CString(kGbkQuarter2), CString(kGbkQuarter3),
                                    CString(kGbkQuarter4)};
    const TQuarter* q = FindQuarter(nDate);
    return q != nullptr ? texts[1 + (q - kQuarters)] : texts[0];
}

float CStock::GetQuarterFactor(int nDate)
{
    const TQuarter* q = FindQuarter(nDate);
    return q != nullptr ? q->fFactor : 0.0f;
}

namespace {

float ExchangeFactorOf(const CStockImpl* pStock, int8_t cMarketID)
{
    // Only type 0x202 is converted, with the dollar rate in market 0 and the Hong Kong dollar rate
    // in market 1. Other securities, and an unbound handle, get the neutral factor 1.
    if (pStock == nullptr || pStock->GetStockType() != 0x202) return 1.0f;
    switch (cMarketID) {
    case 0: return GetUSDCNY();
    case 1: return GetHKDCNY();
    default: return 1.0f;
    }
}

}  // namespace

float CStock::GetExchangeFactor() { return ExchangeFactorOf(Bind(), m_cMarketID); }

// Reads the existing binding without refreshing it, so the calling ratio must have bound already;
// FetchNow and FetchRatioPrice bind even when the caller supplies the quote.
float CStock::BoundExchangeFactor() const { return ExchangeFactorOf(m_pStockImpl, m_cMarketID); }

bool CStock::GetShiyl(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    float fPrice = 0.0f;
    CCwsj3 cwsj = kNoFields;
    if (!PrepareRatio(out, true, pNow, fPrice, pCwsj, cwsj, {kNetProfit, kTotalCapital})) return false;
    const float fProfit = pCwsj->GetFloat(kNetProfit);
    // Written as a negated comparison so that NaN fails too. Zero profit or a loss has no ratio
    // here: the result is false and out stays 0.
    if (!(fProfit > kEpsilon)) return false;
    // Capital times price is the market value, divided by profit: capital 1000, price 10 and
    // profit 500 give 20 before the exchange factor.
    out = pCwsj->GetFloat(kTotalCapital) * fPrice / fProfit * BoundExchangeFactor();
    return true;
}

// Shared price-earnings step for profit reported up to a date within the year. It needs a positive
// profit and a nonzero capital, and expects out to have been set to 0 by the caller.
bool CStock::ReportPeriodPE(float fPrice, double dProfit, int32_t nReportDate, const CCwsj3& cwsj, float& out)
{
    const float fCapital = cwsj.GetFloat(kTotalCapital);
    if (!(dProfit - kEpsilon > kEpsilon) || !(std::fabs(fCapital) > kEpsilon)) return false;
    // Scales a part-year profit to a full year. With price 10, profit 100, capital 1000 and date
    // 20240331, e is 0.1 and the result 10 / 0.1 * 0.25 = 25. Date 0 means no scaling, while a
    // date that is not a quarter end has factor 0 and yields 0.
    const float q = nReportDate != 0 ? GetQuarterFactor(nReportDate) : 1.0f;
    const double e = dProfit / fCapital;
    // Earnings per share too small to divide by leave out at 0, yet the function still returns
    // true.
    if (std::fabs(e) > kEpsilon) out = static_cast<float>(fPrice / e * q) * BoundExchangeFactor();
    return true;
}

bool CStock::GetShiyladjust(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    float fPrice = 0.0f;
    CCwsj3 cwsj = kNoFields;
    if (!PrepareRatio(out, true, pNow, fPrice, pCwsj, cwsj, {kTotalCapital, kPeriodProfit, kReportDate})) return false;
    return ReportPeriodPE(fPrice, pCwsj->GetFloat(kPeriodProfit), pCwsj->GetInt(kReportDate), *pCwsj, out);
}

// The same computation as GetShiyladjust on the second pair of profit and report date. Profit and
// date must come from the same pair, since the date decides how the profit is scaled.
bool CStock::GetPERatioDynamic(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    float fPrice = 0.0f;
    CCwsj3 cwsj = kNoFields;
    if (!PrepareRatio(out, true, pNow, fPrice, pCwsj, cwsj, {kTotalCapital, kPeriodProfit2, kReportDate2})) return false;
    return ReportPeriodPE(fPrice, pCwsj->GetFloat(kPeriodProfit2), pCwsj->GetInt(kReportDate2), *pCwsj, out);
}

bool CStock::GetShiyladjustPL(CStockNowEx* pNow, CCwsj3* pCwsj, CFinanceData* pFinance, float& out)
{
    // This ratio does not go through PrepareRatio, so it clears out and tests the market itself.
    out = 0.0f;
    std::optional<CStockNowEx> now;
    CFinanceData finance;
    CCwsj3 cwsj = kNoFields;
    if (IsLimitlessMarket(m_cMarketID) || !FetchNow(pNow, now)) return false;
    if (pFinance == nullptr) {
        if (!GetFinance(finance)) return false;
        pFinance = &finance;
    }
    if (!FetchCwsj(pCwsj, cwsj, {kTotalCapital})) return false;
    // Profit and date come from the finance data; the CCwsj3 record supplies only the capital,
    // hence the single field requested above.
    return ReportPeriodPE(RatioPrice(*pNow), pFinance->GetParentNetProfit(), pFinance->GetEndDate(), *pCwsj, out);
}

bool CStock::GetShijl(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    float fPrice = 0.0f;
    CCwsj3 cwsj = kNoFields;
    // Passing false admits the limitless markets, which the price-earnings ratios refuse.
    if (!PrepareRatio(out, false, pNow, fPrice, pCwsj, cwsj, {kNetAssetsPerShare})) return false;
    const float fPerShare = pCwsj->GetFloat(kNetAssetsPerShare);
    // Only a value near zero is refused. Negative net assets per share pass and give a negative
    // ratio.
    if (!(std::fabs(fPerShare) > kEpsilon)) return false;
    out = fPrice / fPerShare * BoundExchangeFactor();
    return true;
}

bool CStock::GetPBRatio(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    float fPrice = 0.0f;
    CCwsj3 cwsj = kNoFields;
    if (!PrepareRatio(out, false, pNow, fPrice, pCwsj, cwsj, {kTotalCapital, kNetAssets})) return false;
    const float fCapital = pCwsj->GetFloat(kTotalCapital);
    if (!(std::fabs(fCapital) > kEpsilon)) return false;
    // Derives net assets per share from the totals instead of reading the stored per-share field
    // as GetShijl does: 3000 over a capital of 1000 is 3, so a price of 12 gives 4. Both divisors
    // are checked, so neither division is by zero.
    const float b = pCwsj->GetFloat(kNetAssets) / fCapital;
    if (!(std::fabs(b) > kEpsilon)) return false;
    out = fPrice / b * BoundExchangeFactor();
    return true;
}

namespace {

// (0, "000300"), (1, "399007"), or a display name that, blanks trimmed, holds
// "中证" followed only by digits.
bool IsMarketWideIndex(int8_t cMarketID, const CString& code, CString name)
{
    if ((cMarketID == 0 && code == "000300") || (cMarketID == 1 && code == "399007")) return true;
    // name is passed by value, so trimming does not touch the caller's string.
    name.Trim(' ');
    const int nAt = name.Find(kGbkZhongZheng);
    if (nAt < 0) return false;
    // Skips the marker by its length in bytes, as the texts are GBK. Text before the marker is
    // allowed but only digits may follow: "中证500" matches, while "中证" alone or "中证500A" does not.
    const CString rest = name.Mid(nAt + static_cast<int>(std::strlen(kGbkZhongZheng)));
    if (rest.IsEmpty()) return false;
    for (int i = 0; i < rest.GetLength(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

}  // namespace

// Turnover in percent, from three sources: market totals for an index, volume over remaining
// amount for type 0x304, and volume over float capital for the rest. The index branch uses neither
// the quote nor the finance record passed in.
bool CStock::GetHuanshoulv(CStockNowEx* pNow, CCwsj3* pCwsj, float& out)
{
    out = 0.0f;
    double n = 0.0, d = 0.0;
    const uint16_t wType = GetStockType();
    std::optional<CStockNowEx> now;
    if ((wType & kMainTypeMask) == 0x100) {
        const CStockImpl* pStock = m_pStockImpl;  // bound by GetStockType; the name cache stays as it was
        const CString name = pStock != nullptr ? Text(pStock->GetName()) + pStock->GetNameSuffix() : CString();
        if (IsMarketWideIndex(m_cMarketID, m_strCode, name)) {
            // An index spanning both markets is measured against the sum of markets 0 and 1; any
            // other index against its own market.
            for (char m : {char(0), char(1)}) {
                const CMarket market(m);
                n += market.GetTotalAll();
                d += market.GetltgAll();
            }
        } else {
            const CMarket market(static_cast<char>(m_cMarketID));
            n = market.GetTotalAll();
            d = market.GetltgAll();
        }
    } else if (wType == 0x304) {
        if (!FetchNow(pNow, now)) return false;
        n = pNow->m_fVolume;
        CFinanceData finance;
        // Missing finance data leaves d at 0, which the divisor test below turns into a failure.
        d = GetFinance(finance) ? finance.GetRemainingAmount() / 100.0 : 0.0;
    } else {
        CCwsj3 cwsj = kNoFields;
        if (!FetchNow(pNow, now) || !FetchCwsj(pCwsj, cwsj, {kFloatA, kFloatB, kCapitalH})) return false;
        n = pNow->m_fVolume;
        // pCwsj is set by now, so this call makes no second fetch. The field list above must cover
        // what FloatCapital can choose.
        d = GetLiutongga(pCwsj);
    }
    if (!(std::fabs(d) > kEpsilon)) return false;
    // The factor 100 makes it a percentage: volume 5 over capital 200 gives 2.5.
    out = static_cast<float>(n / d * 100.0);
    return true;
}

float CStock::GetLiangbi(CStockNowEx* pNow)
{
    std::optional<CStockNowEx> now;
    if (!FetchNow(pNow, now)) return 0.0f;
    const int m = GetMinuteCount();
    const int t = GetCurTime();
    const float w5 = Get5DayVol();
    // Without a five-day volume, or before the market has a time, there is nothing to compare
    // with, and 0 is returned.
    if (std::fabs(w5 - kEpsilon) <= kEpsilon || m <= 0 || t <= 0) return 0.0f;
    const CStockImpl* pStock = Bind();
    const int i = pStock != nullptr ? pStock->GetOffsetByTime(t) : -1;
    if (i < 0) return 0.0f;
    // Compares today's volume per elapsed minute with the five-day figure spread over the session.
    // Volume 6000 at offset 59, 240 minutes and a five-day volume of 12000 give 6000 * 240 / (60 *
    // 12000) = 2. Offsets start at 0, so i + 1 counts the minutes and keeps the divisor from being
    // zero.
    return pNow->m_fVolume * static_cast<float>(m) / (static_cast<float>(i + 1) * w5);
}

// ---------------------------------------------------------------------------
// Series
// ---------------------------------------------------------------------------
bool CStock::GetMinute(int nDate, int nHisFlag, CMinute& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetMinute(nDate, nHisFlag, out);
}

bool CStock::GetMinuteEx(int nDate, int nHisFlag, CMinuteEx& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetMinuteEx(nDate, nHisFlag, out);
}

bool CStock::GetTraceData(short nCount, CTraceEx& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetTraceData(nCount, out);
}

bool CStock::GetMatchTraceData(CTraceEx& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetMatchTraceData(out);
}

bool CStock::GetCloseMatchTraceData(CTraceEx& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetCloseMatchTraceData(out);
}

// The value is the stock's update count, not a position in the K-line data.
int32_t CStock::GetKLineIndex() { return Ask<int32_t>(Bind(), &CStockImpl::GetUpdateCount, 0); }

void CStock::GetKLineDataVersion(const CKLinePeriod& period, TVersionHead& head)
{
    // An unbound handle leaves head as the caller set it, so it should be initialized beforehand.
    if (CStockImpl* pStock = Bind()) pStock->GetKLineDataVersion(period.GetKLinePeriod(), head);
}

int CStock::GetKLineDataCount(const CKLinePeriod& period)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr ? pStock->GetKLineDataCount(period.GetKLinePeriod()) : 0;
}

bool CStock::GetKLineDataALL(const CKLinePeriod& period, const EKLineCq& cq, CKLine& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetKLineDataALL(period.GetKLinePeriod(), cq, out);
}

bool CStock::GetKLineData(const CKLinePeriod& period, const EKLineCq& cq, uint16_t /*nUnused*/, uint16_t nCount,
                          CKLine& out)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetKLineData(period.GetKLinePeriod(), cq, nCount, out);
}

float CStock::CaluKLineChangeRange(const CSmartTime& from, const CSmartTime& to, const CKLinePeriod& period,
                                   const EKLineCq& cq)
{
    CStockImpl* pStock = Bind();
    return pStock != nullptr ? pStock->CaluKLineChangeRange(from, to, period.GetKLinePeriod(), cq) : 0.0f;
}

bool CStock::IsSamePeriod(const CSmartTime& a, const CSmartTime& b, const EKLinePeriod& period)
{
    // The comparison depends on the stock's own trading sessions, so an unbound handle answers
    // false even for two identical times.
    const CMarketTradeTime* pTime = TradeTime();
    return pTime != nullptr && kline::IsSamePeriod(*pTime, a, b, period);
}

void CStock::ForwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline)
{
    // Without a bound stock both containers stay as passed and no failure is reported.
    if (CStockImpl* pStock = Bind()) pStock->ForwardCq(period.GetKLinePeriod(), cq, kline);
}

void CStock::BackwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline)
{
    if (CStockImpl* pStock = Bind()) pStock->BackwardCq(period.GetKLinePeriod(), cq, kline);
}

void CStock::UnBackwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline)
{
    if (CStockImpl* pStock = Bind()) pStock->UnBackwardCq(period.GetKLinePeriod(), cq, kline);
}

bool CStock::GetCQCheckSum(int& nCheckSum)
{
    CStockImpl* pStock = Bind();
    if (pStock == nullptr) return false;
    uint32_t dwCheckSum = 0;
    const bool ok = pStock->GetCQCheckSum(dwCheckSum);
    // Written whatever ok says, so nCheckSum is meaningful only when the result is true. Only an
    // unbound stock leaves it untouched.
    nCheckSum = static_cast<int>(dwCheckSum);
    return ok;
}

bool CStock::GetCQData(const EKLinePeriod& period, CCQRecordEx& out, int& nCheckSum)
{
    CStockImpl* pStock = Bind();
    if (pStock == nullptr) return false;
    uint32_t dwCheckSum = 0;
    const bool ok = pStock->GetCQData(dwCheckSum, period, out);
    nCheckSum = static_cast<int>(dwCheckSum);
    return ok;
}

bool CStock::IsSupportCapitalFlow()
{
    if (m_cMarketID != 0 && m_cMarketID != 1) return false;
    const uint16_t wType = GetStockType();
    // Narrower than IsAStock in its markets, since 7 is left out, but wider in its types, since
    // only 0x202 is excluded.
    return (wType & kMainTypeMask) == 0x200 && wType != 0x202;
}

bool CStock::GetCapitalFlow(short nIndex, CCapitalFlow& out)
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr && pStock->GetCapitalFlow(nIndex, out);
}

// ---------------------------------------------------------------------------
// Recent natural close prices
// ---------------------------------------------------------------------------
bool CStock::GetStockRecentNaturalClosePrice(CRecentNaturalClosePrice& out) const
{
    // Looks the prices up by market and code without binding, which is what lets this method be
    // const.
    const CRecentClosePriceManager* prices = CQuoteDataManager::GetRecentClosePriceManager();
    return prices != nullptr && prices->GetRecentNaturalClosePrice(GetMarketID(), GetCode(), out);
}

// ---------------------------------------------------------------------------
// Relations
// ---------------------------------------------------------------------------
CStock CStock::SameMarketStock(const char* pszCode) const
{
    // GetYYStockByGGStock and GetGGStockByYYStock pass null when no stock is bound; the answer is
    // then a handle with the default key.
    if (pszCode == nullptr) return CStock(CStockBase());
    // The related code is a 10-byte field, not terminated when it is 10 long.
    const CString strCode(pszCode, static_cast<int>(strnlen(pszCode, CStockBase::kMaxCodeLength)));
    return CStock(static_cast<char>(m_cMarketID), strCode);
}

bool CStock::GetHangyeClass(CStockClass& out)
{
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    CString name;
    // out is written only after a successful lookup.
    if (pClasses == nullptr || !pClasses->GetHangyeClassName(Key(), name)) return false;
    out.SetClassName(name);
    return true;
}

// Each use defines a CStock member that forwards to the CClassManager method of the same name, so
// both classes must declare that name. The lookup goes by Key without binding, and a missing
// manager gives a handle with the default key.
#define QD_STOCK_RELATION(name)                                                                                        \
    CStock CStock::name()                                                                                              \
    {                                                                                                                  \
        const CClassManager* pClasses = CQuoteDataManager::GetClassManager();                                          \
        return CStock(pClasses != nullptr ? pClasses->name(Key()) : CStockBase());                                     \
    }
QD_STOCK_RELATION(GetHKStock)
QD_STOCK_RELATION(GetAStockByHKStock)
QD_STOCK_RELATION(GetBStockByAStock)
QD_STOCK_RELATION(GetAStockByBStock)
QD_STOCK_RELATION(GetBuyStockFromUnderStock)
QD_STOCK_RELATION(GetUnderStockFromBuyStock)
QD_STOCK_RELATION(GetAStockByConvertibleStock)
#undef QD_STOCK_RELATION

CStock CStock::GetYYStockByGGStock()
{
    return SameMarketStock(Ask<const char*>(Bind(), &CStockImpl::GetGZYYStock, nullptr));
}

CStock CStock::GetGGStockByYYStock()
{
    return SameMarketStock(Ask<const char*>(Bind(), &CStockImpl::GetGZBaseStock, nullptr));
}

bool CStock::GetConvertibleStockList(CCodeSet& out)
{
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->GetConvertibleStockList(Key(), out);
}

bool CStock::GetDelistInfo(TDelistingStk* out)
{
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->GetDelistInfo(Key(), out);
}

bool CStock::GetVoteInfo(TStockVoteInfo* out)
{
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->GetVoteInfo(Key(), out);
}

bool CStock::HasStocks()
{
    // For a security that is not an index the manager is not even fetched, and the null pointer
    // produces the negative answer.
    const CClassManager* pClasses = IsIndex() ? CQuoteDataManager::GetClassManager() : nullptr;
    return pClasses != nullptr && pClasses->HasStocks(Key());
}

int CStock::GetIndexStocksCount()
{
    const CClassManager* pClasses = IsIndex() ? CQuoteDataManager::GetClassManager() : nullptr;
    return pClasses != nullptr ? pClasses->GetIndexStocksCount(Key()) : 0;
}

bool CStock::GetIndexStocks(CCodeSet& out)
{
    const CClassManager* pClasses = IsIndex() ? CQuoteDataManager::GetClassManager() : nullptr;
    return pClasses != nullptr && pClasses->GetIndexStocks(Key(), out);
}

void CStock::GetIndexStockByStock(CCodeSet& out)
{
    if (const CClassManager* pClasses = CQuoteDataManager::GetClassManager())
        pClasses->GetIndexStockByStock(Key(), out);
}

bool CStock::IsGGTBase()
{
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->IsGGTBase(Key());
}

bool CStock::IsSupportGGT()
{
    // Limited to market 72, where either of the two link flags is enough.
    if (m_cMarketID != 72) return false;
    const CStockImpl* pStock = Bind();
    return pStock != nullptr && (pStock->IsSupportHGT() || pStock->IsSupportSGT());
}

// ---------------------------------------------------------------------------
// Static information
// ---------------------------------------------------------------------------
uint32_t CStock::GetHand(bool bRaw)
{
    // These markets report a hand of 1 unless the caller asks for the raw unit from the record.
    if (!bRaw && (m_cMarketID == 72 || m_cMarketID == 16 || m_cMarketID == 17))
        return 1;
    const TStockDataRecord* pRecord = BoundRecord();
    if (pRecord == nullptr)
        return TStockDataRecord::kDefaultTradeUnit;
    // A stored unit of 0 becomes 1, so this path never hands out a zero that a caller might divide
    // by.
    return pRecord->m_nTradeUnit == 0 ? 1 : static_cast<uint32_t>(pRecord->m_nTradeUnit);
}

uint8_t CStock::GetStockCurrency()
{
    const TStockDataRecord* pRecord = BoundRecord();
    return pRecord != nullptr ? pRecord->m_cCurrency : 0;
}

int32_t CStock::GetPrecision()
{
    const TStockDataRecord* pRecord = BoundRecord();
    // The stored byte is read as signed, so 0xFF comes out as -1 and not 255.
    return pRecord != nullptr ? static_cast<int8_t>(pRecord->m_cPrecision) : 0;
}

float CStock::GetPrevClose()
{
    const TStockDataRecord* pRecord = BoundRecord();
    return pRecord != nullptr ? pRecord->m_fPrevClose : 0.0f;
}

float CStock::Get5DayVol()
{
    const TStockDataRecord* pRecord = BoundRecord();
    return pRecord != nullptr ? pRecord->m_f5DayVol : 0.0f;
}

bool CStock::IsHaltTrade()
{
    const TStockDataRecord* pRecord = BoundRecord();
    return pRecord != nullptr && pRecord->m_cHalt != 0;
}

float CStock::GetMindiff() { return Ask<float>(Bind(), &CStockImpl::GetMindiff, 0.0f); }

// ---------------------------------------------------------------------------
// Forwarders
// ---------------------------------------------------------------------------
uint16_t CStock::GetFactor() { return Ask<uint16_t>(Bind(), &CStockImpl::GetFactor, 0); }
int32_t CStock::GetVolumeMultiple() { return Ask<int32_t>(Bind(), &CStockImpl::GetVolumeMultiple, 0); }
float CStock::GetPreSettlePrice() { return Ask<float>(Bind(), &CStockImpl::GetPreSettlePrice, 0.0f); }
bool CStock::IsSupportHGT() { return Ask<bool>(Bind(), &CStockImpl::IsSupportHGT, false); }
bool CStock::IsSupportSGT() { return Ask<bool>(Bind(), &CStockImpl::IsSupportSGT, false); }
int32_t CStock::GetSGTTradingStatus() { return Ask<int32_t>(Bind(), &CStockImpl::GetSGTTradingStatus, 0); }
int32_t CStock::GetHGTTradingStatus() { return Ask<int32_t>(Bind(), &CStockImpl::GetHGTTradingStatus, 0); }
EBondParam CStock::GetBondParam() { return Ask<EBondParam>(Bind(), &CStockImpl::GetBondParam, eBondParamNone); }

int32_t CStock::GetGZMultiLevel()
{
    // Outside markets 6 and 7 the level is 0 without a binding.
    if (m_cMarketID != 6 && m_cMarketID != 7)
        return 0;
    return Ask<int32_t>(Bind(), &CStockImpl::GetGZMultiLevel, 0);
}

int32_t CStock::GetGZValuedate() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZValuedate, 0); }
int32_t CStock::GetGZYYBeginDate() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZYYBeginDate, 0); }
int32_t CStock::GetGZYYEndDate() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZYYEndDate, 0); }
int32_t CStock::GetGZMaxReportNum() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZMaxReportNum, 0); }
int32_t CStock::GetGZMinReportNum() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZMinReportNum, 0); }
int32_t CStock::GetSupportRZRQ() { return Ask<int32_t>(Bind(), &CStockImpl::GetSupportRZRQ, 0); }
float CStock::GetGZDividendRate() { return Ask<float>(Bind(), &CStockImpl::GetGZDividendRate, 0.0f); }
// Unbound gives the letter 'N' here and for the dividend status, while the other char getters in
// this group give a zero byte.
char CStock::GetGZTransferStatus() { return Ask<char>(Bind(), &CStockImpl::GetGZTransferStatus, 'N'); }
char CStock::GetGZDividendStatus() { return Ask<char>(Bind(), &CStockImpl::GetGZDividendStatus, 'N'); }
char CStock::GetGZStockLevel() { return Ask<char>(Bind(), &CStockImpl::GetGZStockLevel, 0); }
char CStock::GetGZSellback() { return Ask<char>(Bind(), &CStockImpl::GetGZSellback, 0); }
char CStock::GetGZTransferShares() { return Ask<char>(Bind(), &CStockImpl::GetGZTransferShares, 0); }
uint8_t CStock::GetGZYYOfferStatus() { return Ask<uint8_t>(Bind(), &CStockImpl::GetGZYYOfferStatus, 0); }
int64_t CStock::GetGZYYZGB() { return Ask<int64_t>(Bind(), &CStockImpl::GetGZYYZGB, 0); }
// Unbound gives -1 here and in GetDayTrading, where the other int32_t getters of this group give
// 0, so a test for 0 does not catch the unbound case.
int32_t CStock::GetGZIssueMode() { return Ask<int32_t>(Bind(), &CStockImpl::GetGZIssueMode, -1); }
int32_t CStock::GetDayTrading() { return Ask<int32_t>(Bind(), &CStockImpl::GetDayTrading, -1); }
bool CStock::IsVotingDiff() { return Ask<bool>(Bind(), &CStockImpl::IsVotingDiff, false); }
bool CStock::IsNoPrifit() { return Ask<bool>(Bind(), &CStockImpl::IsNoPrifit, false); }
bool CStock::IsRegistration() { return Ask<bool>(Bind(), &CStockImpl::IsRegistration, false); }
bool CStock::IsVIE() { return Ask<bool>(Bind(), &CStockImpl::IsVIE, false); }
bool CStock::IsFundHigherRise() { return Ask<bool>(Bind(), &CStockImpl::IsFundHigherRise, false); }

bool CStock::GetGZBaseStock(CStockBase& out)
{
    const char* pszCode = Ask<const char*>(Bind(), &CStockImpl::GetGZBaseStock, nullptr);
    // A missing code returns false and leaves out unchanged.
    if (pszCode == nullptr)
        return false;
    // The related code is a 10-byte field, not terminated when it is 10 long.
    const CString strCode(pszCode, static_cast<int>(strnlen(pszCode, CStockBase::kMaxCodeLength)));
    // The base stock is taken to be in the same market as this one, since only its code is stored.
    out.SetStock(static_cast<char>(m_cMarketID), strCode.GetString());
    return true;
}

// ---------------------------------------------------------------------------
// Margin and collateral lists
// ---------------------------------------------------------------------------
bool CStock::IsSupportRzrq()
{
    const CStockImpl* pStock = Bind();
    // A value of 100 or more on the stock itself settles the question. Otherwise the class
    // manager's list decides, and it is asked by key, so an unbound handle can still answer true.
    if (pStock != nullptr && pStock->GetSupportRZRQ() >= 100)
        return true;
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->IsSupportRzrq(Key());
}

bool CStock::IsSupportQFRzrq()
{
    TDataServerManagerRef<CStockQFDataManager> manager(eStockQFDataSlot);
    return manager && manager->IsSupportQFRzrq(Key());
}

bool CStock::IsSupportQFCollateral()
{
    TDataServerManagerRef<CStockQFDataManager> manager(eStockQFDataSlot);
    return manager && manager->IsSupportQFCollateral(Key());
}

// ---------------------------------------------------------------------------
// Quote and vote-record helpers that need a bound stock
// ---------------------------------------------------------------------------
float CStockNowEx::NewPriceEx(CStock& stock) const
{
    const float fLast = m_fNewPrice;
    if (std::fabs(fLast) > kEpsilon)
        return fLast;
    const CStockImpl* pStock = stock.Bind();
    if (pStock == nullptr || !pStock->IsInMatchTime())
        return fLast;
    // Only these markets get a substitute price; elsewhere the empty last price is returned as it
    // is.
    switch (stock.m_cMarketID) {
    case 0:
    case 1:
    case 7:
    case 77:
        break;
    default:
        return fLast;
    }
    // An index has no order book to take a price from, so the previous close is used.
    if ((pStock->GetStockType() & kMainTypeMask) == 0x100)
        return m_fPreClose;
    // Equal best bid and ask are taken as the auction's indicative price: bid and ask both 10.52
    // give 10.52, while 10.50 against 10.52 returns the empty last price.
    const float fBid = m_fBidPrice[0];
    return std::fabs(fBid - m_fAskPrice[0]) <= kEpsilon ? fBid : fLast;
}

CString TStockVoteInfo::GetTips() const
{
    if (!IsAvailable() || !IsHqNeedTip())
        return CString();
    // GetName needs a handle it can bind, so a temporary one is made from the stored key; its
    // market reference is released when the function returns.
    CStock stock(m_Stock);
    const CString strName = stock.GetName(true);
    CString strTips;
    // The arguments must follow the order of the placeholders in the format text: name, code,
    // registration date, then meeting date, each date as year, month and day. Format cannot check
    // a mismatch.
    strTips.Format(kGbkVoteTipsFormat, strName.GetString(), m_Stock.GetCode(), m_RegDate.GetYear(), m_RegDate.GetMonth(),
                   m_RegDate.GetDay(), m_MeetingDate.GetYear(), m_MeetingDate.GetMonth(), m_MeetingDate.GetDay());
    return strTips;
}
