#include "Stock.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vekutil/vekutil.h"

#include "ClassManager.h"
#include "GbkText.h"
#include "HouseList.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "StockVoteInfo.h"

namespace {

constexpr float kEpsilon = 1e-5f;
constexpr uint16_t kMainTypeMask = 0xFF00;

// A getter of the stock object, or its default when there is none.
template <class R>
R Ask(const CStockImpl* pStock, R (CStockImpl::*get)() const, R unbound)
{
    return pStock != nullptr ? (pStock->*get)() : unbound;
}

CString Text(const char* p) { return p != nullptr ? CString(p) : CString(); }

CString UpperCode(const CString& code)
{
    CString upper(code);
    MakeUpperWithoutAscii(upper);
    return upper;
}

bool StartsWith(const char* text, size_t length, const char* prefix, size_t minLength)
{
    return length > minLength && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and assignment
// ---------------------------------------------------------------------------
CStock::CStock() = default;

CStock::CStock(char cMarketID, const CString& strCode)
    : m_cMarketID(static_cast<int8_t>(cMarketID)), m_strCode(strCode)
{
}

CStock::CStock(const CStockBase& stock)
    : m_cMarketID(static_cast<int8_t>(stock.GetMarketID())), m_strCode(stock.GetCode())
{
}

CStock::CStock(const CStock& other)
    : m_cMarketID(other.m_cMarketID),
      m_strCode(other.m_strCode),
      m_pStockImpl(other.m_pStockImpl),
      m_pMarketImpl(other.m_pMarketImpl)
{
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
    CStockImpl* pStock = other.m_pStockImpl;
    const int8_t cMarketID = other.m_cMarketID;
    const CString strCode = other.m_strCode;
    ReleaseStockImpl();
    m_cMarketID = cMarketID;
    m_strCode = strCode;
    m_strName.Empty();
    m_strLongName.Empty();
    m_pStockImpl = pStock;
    m_pMarketImpl = pMarket;
    return *this;
}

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
    CMarketManager* pManager = CQuoteDataManager::GetMarketManager();
    // GetMarket answers null outside 0..126 and adds our reference under the
    // manager's table lock.
    CMarketImpl* pMarket = pManager != nullptr ? pManager->GetMarket(static_cast<char>(m_cMarketID)) : nullptr;
    if (pMarket == nullptr) {
        ReleaseStockImpl();
        return;
    }
    if (pMarket == m_pMarketImpl) {
        pMarket->Release();  // the one we hold stays; so does the stock pointer
        return;
    }
    ReleaseStockImpl();
    m_pMarketImpl = pMarket;
    m_pStockImpl = pMarket->FindStockByCode(m_strCode);
    if (m_pStockImpl != nullptr) {
        if (const TStockDataRecord* pRecord = pMarket->GetStockRecord(m_pStockImpl->GetIndex()))
            m_strCode = CString(pRecord->m_szCode, pRecord->CodeLength());
    }
}

void CStock::ReleaseStockImpl()
{
    m_pStockImpl = nullptr;
    if (m_pMarketImpl != nullptr) {
        CMarketImpl* pMarket = m_pMarketImpl;
        m_pMarketImpl = nullptr;
        pMarket->Release();
    }
}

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
    return m_pMarketImpl->GetStockRecord(m_pStockImpl->GetIndex());
}

CStockBase CStock::Key() const { return CStockBase(static_cast<char>(m_cMarketID), m_strCode.GetString()); }

// ---------------------------------------------------------------------------
// Identity and setters
// ---------------------------------------------------------------------------
bool CStock::IsAvailable() { return Bind() != nullptr; }

void CStock::SetMarketID(char cMarketID)
{
    ReleaseStockImpl();
    m_cMarketID = static_cast<int8_t>(cMarketID);
}

void CStock::SetCode(const CString& strCode)
{
    ReleaseStockImpl();
    m_strCode = strCode;
    InitStockImpl();
}

void CStock::SetCStock(char cMarketID, const CString& strCode)
{
    ReleaseStockImpl();
    m_cMarketID = static_cast<int8_t>(cMarketID);
    m_strCode = strCode;
    InitStockImpl();
}

void CStock::SetStockString(const CString& strText)
{
    ReleaseStockImpl();
    const int nComma = strText.Find(',');
    if (nComma < 0)
        return;
    CString strCode = strText.Mid(nComma + 1);
    strCode.Trim();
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
    return m_cMarketID == other.m_cMarketID && UpperCode(m_strCode).Compare(UpperCode(other.m_strCode)) == 0;
}

bool CStock::operator<(const CStock& other) const
{
    if (m_cMarketID != other.m_cMarketID)
        return m_cMarketID < other.m_cMarketID;
    return UpperCode(m_strCode).Compare(UpperCode(other.m_strCode)) < 0;
}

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
    if (pStock == nullptr)
        return nullptr;
    m_strLongName = Text(pStock->GetStockLongName());
    if (bWithSuffix && !m_strLongName.IsEmpty())
        m_strLongName += pStock->GetNameSuffix();
    return m_strLongName.GetString();
}

const char* CStock::GetStockShortName() { return Ask<const char*>(Bind(), &CStockImpl::GetStockShortName, nullptr); }

const char* CStock::GetPyjc() { return Ask<const char*>(Bind(), &CStockImpl::GetPyjc, nullptr); }

bool CStock::IsSupportLongName()
{
    if (m_cMarketID != 0 && m_cMarketID != 1)
        return false;
    const TStockDataRecord* pRecord = BoundRecord();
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

uint16_t CStock::GetMainType() { return GetStockType() & kMainTypeMask; }

bool CStock::IsIndex() { return GetMainType() == 0x100; }
bool CStock::IsNormalStock() { return GetMainType() == 0x200; }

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

bool CStock::IsSupportCQ() { return Ask<bool>(Bind(), &CStockImpl::IsSupportCQ, true); }

// ---------------------------------------------------------------------------
// Quotes
// ---------------------------------------------------------------------------
bool CStock::GetStockNow(CStockNowEx& out)
{
    const CStockImpl* pStock = Bind();
    return pStock != nullptr && m_pMarketImpl->m_nSource != 2 && pStock->GetStockNow(out);
}

// ---------------------------------------------------------------------------
// Static information
// ---------------------------------------------------------------------------
uint32_t CStock::GetHand(bool bRaw)
{
    if (!bRaw && (m_cMarketID == 72 || m_cMarketID == 16 || m_cMarketID == 17))
        return 1;
    const TStockDataRecord* pRecord = BoundRecord();
    if (pRecord == nullptr)
        return TStockDataRecord::kDefaultTradeUnit;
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
char CStock::GetGZTransferStatus() { return Ask<char>(Bind(), &CStockImpl::GetGZTransferStatus, 'N'); }
char CStock::GetGZDividendStatus() { return Ask<char>(Bind(), &CStockImpl::GetGZDividendStatus, 'N'); }
char CStock::GetGZStockLevel() { return Ask<char>(Bind(), &CStockImpl::GetGZStockLevel, 0); }
char CStock::GetGZSellback() { return Ask<char>(Bind(), &CStockImpl::GetGZSellback, 0); }
char CStock::GetGZTransferShares() { return Ask<char>(Bind(), &CStockImpl::GetGZTransferShares, 0); }
uint8_t CStock::GetGZYYOfferStatus() { return Ask<uint8_t>(Bind(), &CStockImpl::GetGZYYOfferStatus, 0); }
int64_t CStock::GetGZYYZGB() { return Ask<int64_t>(Bind(), &CStockImpl::GetGZYYZGB, 0); }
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
    if (pszCode == nullptr)
        return false;
    // The related code is a 10-byte field, not terminated when it is 10 long.
    const CString strCode(pszCode, static_cast<int>(strnlen(pszCode, CStockBase::kMaxCodeLength)));
    out.SetStock(static_cast<char>(m_cMarketID), strCode.GetString());
    return true;
}

// ---------------------------------------------------------------------------
// Margin and collateral lists
// ---------------------------------------------------------------------------
bool CStock::IsSupportRzrq()
{
    const CStockImpl* pStock = Bind();
    if (pStock != nullptr && pStock->GetSupportRZRQ() >= 100)
        return true;
    const CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    return pClasses != nullptr && pClasses->IsSupportRzrq(Key());
}

bool CStock::IsSupportQFRzrq() { return HouseListIsSupportQFRzrq(Key()); }

bool CStock::IsSupportQFCollateral() { return HouseListIsSupportQFCollateral(Key()); }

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
    switch (stock.m_cMarketID) {
    case 0:
    case 1:
    case 7:
    case 77:
        break;
    default:
        return fLast;
    }
    if ((pStock->GetStockType() & kMainTypeMask) == 0x100)
        return m_fPreClose;
    const float fBid = m_fBidPrice[0];
    return std::fabs(fBid - m_fAskPrice[0]) <= kEpsilon ? fBid : fLast;
}

CString TStockVoteInfo::GetTips() const
{
    if (!IsAvailable() || !IsHqNeedTip())
        return CString();
    CStock stock(m_Stock);
    const CString strName = stock.GetName(true);
    CString strTips;
    strTips.Format(kGbkVoteTipsFormat, strName.GetString(), m_Stock.GetCode(), m_RegDate.GetYear(), m_RegDate.GetMonth(),
                   m_RegDate.GetDay(), m_MeetingDate.GetYear(), m_MeetingDate.GetMonth(), m_MeetingDate.GetDay());
    return strTips;
}
