/*
 * Answers questions about one stock from its market's shared tables and translates between clock
 * times and minute indexes. The stock holds a market pointer and an index; static data, live
 * records and schedules are looked up through them on each call, and a missing market or record
 * gives a neutral default. The packed code key drives the stock order, so PackCode has to run
 * before Compare relies on it. The time methods come in pairs: static ones do the arithmetic on a
 * given schedule, and member ones pass in the schedule chosen by GetTradeTime. Opening-auction
 * times are mapped to index 0 before any session is examined.
 */
#include "StockImpl.h"

#include <cstring>
#include <string>

#include "vekutil/vekutil.h"

#include "MarketImpl.h"
#include "StockNowRecord.h"
#include "WordVoice.h"

namespace {

constexpr int kMinutesPerDay = 1440;

// Minutes of the day of an HHMMSS time: HH * 60 + MM of hhmmss / 100. Not
// reduced: the comparisons below work on the unreduced value.
int MinutesOfTime(int hhmmss)
{
    // For 93015 the first division gives 930, and then 9 * 60 + 30 = 570. The seconds are dropped,
    // not rounded.
    const int hhmm = hhmmss / 100;
    return (hhmm / 100) * 60 + hhmm % 100;
}

// A minute value as HHMM, reduced into 0..1439 first (midnight is 0000).
int MinuteToHHMM(int minutes)
{
    minutes %= kMinutesPerDay;
    // The remainder of a negative number is negative in C++, so -1 would stay -1; adding a day
    // makes it 1439, which is 23:59.
    if (minutes < 0)
        minutes += kMinutesPerDay;
    return MinuteOfDayToHHMM(minutes);
}

// Start of the trading day in minutes. Minute values below it belong to the
// next calendar day: they are shifted by one day before any comparison.
int DayStart(const std::vector<TMarketPeriodTime>& periods)
{
    // Chooses a cut that lies outside the sessions, so that times on both sides of midnight line
    // up in order. Sessions from 570 to 900 give 450. An overnight schedule from 1260 to 900 gives
    // 1140, so 00:30 counts as 1470. When the pause is 120 minutes or less, as with 480 to 420,
    // the cut falls right after the close, at 421.
    const int s = periods.front().m_Begin;
    const int last = periods.back().m_End;
    if (s <= 120)
        return s;
    if (last > s)
        return s - 120;
    if (s - last > 120)
        return s - 120;
    return last + 1;
}

int Shift(int minutes, int dayStart)
{
    // Session bounds and the time compared with them must all be shifted with the same day start,
    // or the comparisons mix two days.
    return minutes < dayStart ? minutes + kMinutesPerDay : minutes;
}

// First minute of the widened call-auction window, as HHMM: one minute before
// the window's begin (when the begin is not 0000).
int WidenedMatchStart(const TMarketPeriodTime& window)
{
    // The step back is made in minutes because HHMM values cannot be subtracted directly: 900 - 1
    // would be 899, whereas 540 - 1 = 539 gives 0859.
    if (window.m_Begin > 0)
        return MinuteToHHMM(HHMMToMinuteOfDay(window.m_Begin) - 1);
    return window.m_Begin;
}

// A schedule without a call-auction window keeps {0, 0}; it has no window.
bool HasMatchWindow(const TMarketPeriodTime& window)
{
    return window.m_Begin != 0 || window.m_End != 0;
}

bool IsLowerAscii(char c)
{
    return c >= 'a' && c <= 'z';
}

}  // namespace

// ---------------------------------------------------------------------------
// Virtual operations: base behaviour
// ---------------------------------------------------------------------------
CStockImpl::~CStockImpl()
{
    // Only the history caches are owned and freed. The market pointer is just cleared, since the
    // stock refers to its market without owning it.
    FreeHistoryCaches();
    m_pMarket = nullptr;
}

void CStockImpl::SetCapitalFlowData(TStockCapitalFlow*) {}
// The base class has no names to offer, and callers must be ready for null, as GetMultiPyjc is
// with both GetName and GetPyjc.
const char* CStockImpl::GetName() const { return nullptr; }
const char* CStockImpl::GetStockShortName() const { return nullptr; }
const char* CStockImpl::GetStockLongName() const { return nullptr; }
const char* CStockImpl::GetPyjc() const { return nullptr; }

// Computes the initials from the name and returns them only when they differ from the stored ones.
// An empty result thus covers several cases: no record, a flag other than 1, no name, or nothing
// new to add.
CString CStockImpl::GetMultiPyjc() const
{
    const TStockDataRecord* pRecord = GetStockRecord();
    if (pRecord == nullptr || pRecord->m_cPinyinFlag != 1)
        return CString();
    const char* pszName = GetName();
    if (pszName == nullptr)
        return CString();
    const int nLength = static_cast<int>(std::strlen(pszName));
    // One zero byte beyond the name's length keeps the result terminated even if it takes up the
    // full length.
    std::string strOut(static_cast<size_t>(nLength) + 1, '\0');
    TWordVoice::FindPyjc(pszName, nLength, strOut.data());
    const char* pszComputed = strOut.c_str();
    const char* pszStored = GetPyjc();
    if (std::strcmp(pszComputed, pszStored != nullptr ? pszStored : "") != 0)
        return CString(pszComputed);
    return CString();
}

// The base factor and multiple are 1 and not 0, so that scaling by them leaves a value unchanged.
uint16_t CStockImpl::GetFactor() const { return 1; }
int32_t CStockImpl::GetVolumeMultiple() const { return 1; }
float CStockImpl::GetPreSettlePrice() const { return 0.0f; }
bool CStockImpl::IsSupportHGT() const { return false; }
bool CStockImpl::IsSupportSGT() const { return false; }
int32_t CStockImpl::GetSGTTradingStatus() const { return 0; }
int32_t CStockImpl::GetHGTTradingStatus() const { return 0; }
int32_t CStockImpl::GetGZMultiLevel() const { return 0; }
int32_t CStockImpl::GetGZValuedate() const { return 0; }
float CStockImpl::GetGZDividendRate() const { return 0.0f; }
char CStockImpl::GetGZTransferStatus() const { return 'N'; }
char CStockImpl::GetGZDividendStatus() const { return 'N'; }
char CStockImpl::GetGZStockLevel() const { return 0; }
const char* CStockImpl::GetGZBaseStock() const { return nullptr; }
const char* CStockImpl::GetGZYYStock() const { return nullptr; }
char CStockImpl::GetGZSellback() const { return 0; }
char CStockImpl::GetGZTransferShares() const { return 0; }
int64_t CStockImpl::GetGZYYZGB() const { return 0; }
int32_t CStockImpl::GetGZYYBeginDate() const { return 0; }
int32_t CStockImpl::GetGZYYEndDate() const { return 0; }
uint8_t CStockImpl::GetGZYYOfferStatus() const { return 0; }
EBondParam CStockImpl::GetBondParam() const { return eBondParamNone; }
int32_t CStockImpl::GetSupportRZRQ() const { return 0; }
bool CStockImpl::IsVotingDiff() const { return false; }
bool CStockImpl::IsNoPrifit() const { return false; }
bool CStockImpl::IsRegistration() const { return false; }
bool CStockImpl::IsVIE() const { return false; }
bool CStockImpl::IsFundHigherRise() const { return false; }
int32_t CStockImpl::GetGZMaxReportNum() const { return 0; }
int32_t CStockImpl::GetGZMinReportNum() const { return 0; }
uint16_t CStockImpl::GetStockCapitalSerialNo() const { return 0; }
bool CStockImpl::GetCapitalFlow(short, CCapitalFlow&) const { return false; }
int32_t CStockImpl::GetGZIssueMode() const { return -1; }
int32_t CStockImpl::GetDayTrading() const { return 0; }
bool CStockImpl::SaveCapitalFlow(const uint8_t*, int, int, int) { return false; }
bool CStockImpl::UpdateCapitalFlowField(uint8_t, float) { return false; }
void CStockImpl::Reserved(int, int) {}

// ---------------------------------------------------------------------------
// Code key and stock order
// ---------------------------------------------------------------------------
// The key of a plain ASCII code of 1 to 8 characters holds its upper-cased
// bytes, the first character in the most significant byte used; longer and
// non-ASCII codes get 0. The lower-case flag is set whenever the code holds a
// lower-case ASCII letter (trail bytes of double-byte characters excluded),
// whatever its length, so that every such code is ordered by its upper-cased
// form, as the market's lookup searches it. A code is never read beyond the
// static record's code field.
void CStockImpl::PackCode(const char* pszCode)
{
    m_bLowerCode = 0;
    if (pszCode == nullptr || pszCode[0] == '\0')
        return;
    // The length is bounded because a code that fills the field has no terminating zero.
    const size_t nLength = strnlen(pszCode, TStockDataRecord::kCodeSize);
    bool bAscii = true;
    uint64_t nKey = 0;
    for (size_t i = 0; i < nLength; ++i) {
        char c = pszCode[i];
        // A lead byte and its trail byte are skipped together. The trail byte may have the value
        // of a lower-case letter and would otherwise set the flag wrongly.
        if (static_cast<unsigned char>(c) > 127) {
            bAscii = false;
            ++i;  // the trail byte
            continue;
        }
        if (IsLowerAscii(c)) {
            c = static_cast<char>(c - 'a' + 'A');
            m_bLowerCode = 1;
        }
        // Each character pushes the earlier ones up by a byte: "ab1" ends as 0x414231 with the
        // lower-case flag set. Beyond eight characters the first ones are shifted out, which does
        // no harm because the key is then discarded below.
        nKey = (nKey << 8) + static_cast<uint8_t>(c);
    }
    m_nCodeKey = (bAscii && nLength <= 8) ? nKey : 0;
}

// Orders by market first, then by code. Two equal codes in the same market give false in both
// directions, as sorting requires of a strict order.
bool CStockImpl::Compare(const CStockImpl* x, const CStockImpl* y)
{
    if (x->m_cMarketID != y->m_cMarketID)
        return x->m_cMarketID < y->m_cMarketID;
    // Keys put shorter codes first: "Z" is 0x5A and comes before "AA", 0x4141. The signed
    // comparison does not disturb this, since packed bytes are at most 127 and the top bit stays
    // clear.
    if (x->m_nCodeKey != 0 && y->m_nCodeKey != 0)
        return static_cast<int64_t>(x->m_nCodeKey) < static_cast<int64_t>(y->m_nCodeKey);
    if (x->m_bLowerCode == 0 && y->m_bLowerCode == 0) {
        const TStockDataRecord* px = x->GetStockRecord();
        const TStockDataRecord* py = y->GetStockRecord();
        const char* cx = px != nullptr ? px->m_szCode : "";
        const char* cy = py != nullptr ? py->m_szCode : "";
        // strncmp compares as unsigned char and stops at the field's end.
        return std::strncmp(cx, cy, TStockDataRecord::kCodeSize) < 0;
    }
    // Reached when at least one code contains a lower-case letter. Both sides are upper-cased, so
    // the letter case does not affect the position.
    return x->GetUpperCode().Compare(y->GetUpperCode()) < 0;
}

// ---------------------------------------------------------------------------
// Static record reads
// ---------------------------------------------------------------------------
TStockDataRecord* CStockImpl::GetStockRecord() const
{
    return m_pMarket != nullptr ? m_pMarket->GetStockRecord(m_nIndex) : nullptr;
}

const char* CStockImpl::GetCode() const
{
    const TStockDataRecord* pRecord = GetStockRecord();
    return pRecord != nullptr ? pRecord->m_szCode : nullptr;
}

CString CStockImpl::GetUpperCode() const
{
    const TStockDataRecord* pRecord = GetStockRecord();
    if (pRecord == nullptr)
        return CString();
    // Built with an explicit length, so a code filling its whole field is not read past the end.
    CString strCode(pRecord->m_szCode, pRecord->CodeLength());
    MakeUpperWithoutAscii(strCode);
    return strCode;
}

float CStockImpl::GetMindiff() const
{
    const TStockDataRecord* pRecord = GetStockRecord();
    // The precision byte is read as signed, so values from 128 up count as negative and, like 0 or
    // a missing record, give the default of 0.01. A precision of 3 divides 1 by 10 three times and
    // gives about 0.001.
    const int nPrecision = pRecord != nullptr ? static_cast<int8_t>(pRecord->m_cPrecision) : 0;
    if (nPrecision <= 0)
        return 0.01f;
    float fTick = 1.0f;
    for (int i = 0; i < nPrecision; ++i)
        fTick /= 10.0f;
    return fTick;
}

uint16_t CStockImpl::GetStockType() const
{
    const TStockDataRecord* pRecord = GetStockRecord();
    return pRecord != nullptr ? pRecord->m_wType : 0;
}

bool CStockImpl::IsSupportCapitalFlow() const
{
    const TStockDataRecord* r = GetStockRecord();
    if (r == nullptr)
        return false;
    // The high byte of the type is the group and the low byte the kind within it: 0x201 in market
    // 0 or 1 passes, 0x202 is excluded by name, and 0x301 fails on its group.
    return (r->m_wType & 0xFF00) == 0x200 && r->m_wType != 0x202 && (r->m_cMarketID == 0 || r->m_cMarketID == 1);
}

bool CStockImpl::IsSupportCQ() const
{
    if (GetStockRecord() == nullptr)
        return true;
    // Only the group byte decides, so 0x312 is masked to 0x300 and refused. Unknown groups and a
    // missing record count as supported.
    switch (GetStockType() & 0xFF00) {
    case 0x100:
    case 0x300:
    case 0x600:
    case 0x800:
    case 0xA00:
        return false;
    default:
        return true;
    }
}

CString CStockImpl::GetNameSuffix() const
{
    // In market 6 the voting flag alone decides, whatever the stock type. A stock there without
    // the flag goes on to the general rules below.
    if (m_cMarketID == 6 && IsVotingDiff())
        return CString("-W");
    const uint16_t wType = GetStockType();
    const bool bDepositary = wType == 0x222 || wType == 0x21B || wType == 0x21D;
    const bool bShare = wType == 0x207 || wType == 0x208 || wType == 0x201;
    if (!bShare && !bDepositary)
        return CString();
    CString strFlags;
    // The letters are added in the fixed order U, W, V, D. A 0x21B stock without profit gets
    // "-UD", while a 0x207 stock with no flag set gets no suffix, not a lone dash.
    if (IsNoPrifit())
        strFlags += 'U';
    if (IsVotingDiff())
        strFlags += 'W';
    if (IsVIE())
        strFlags += 'V';
    if (bDepositary)
        strFlags += 'D';
    if (strFlags.IsEmpty())
        return CString();
    return "-" + strFlags;
}

TStockNowRecord* CStockImpl::GetNowRecord() const
{
    if (m_pMarket == nullptr)
        return nullptr;
    TStockNowRecord* pRecords = m_pMarket->GetNowRecords();
    // The index is checked against the market's current count before the pointer is formed. The
    // result points into the market's own array, so the caller must not free it.
    if (pRecords == nullptr || m_nIndex < 0 || m_nIndex >= m_pMarket->GetStockCount())
        return nullptr;
    return pRecords + m_nIndex;
}

int CStockImpl::GetTradeDate() const
{
    return m_pMarket != nullptr ? m_pMarket->m_nDate.load() : 0;
}

// ---------------------------------------------------------------------------
// Trading times
// ---------------------------------------------------------------------------
const CMarketTradeTime& CStockImpl::GetTradeTime() const
{
    if (m_pMarket == nullptr) {
        static const CMarketTradeTime s_EmptyTradeTime;  // built once, thread-safe
        return s_EmptyTradeTime;
    }
    const TStockDataRecord* pRecord = GetStockRecord();
    // The record holds a 1-based schedule number: 2 selects schedules[1]. Zero, a negative value,
    // a number past the end of the list and a missing record all fall back to the market's own
    // schedule.
    const int k = pRecord != nullptr ? static_cast<int8_t>(pRecord->m_cTradeTime) : -1;
    const std::vector<CMarketTradeTime>& schedules = m_pMarket->m_vecStockTradeTime;
    if (k >= 1 && static_cast<size_t>(k) <= schedules.size())
        return schedules[static_cast<size_t>(k) - 1];
    return m_pMarket->m_TradeTime;
}

bool CStockImpl::HaveContinueTime(const CMarketTradeTime& tt)
{
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeList();
    // A first session that begins later than the last one ends means that trading runs over
    // midnight. One period alone is never taken as such.
    return periods.size() >= 2 && periods.front().m_Begin > periods.back().m_End;
}

int CStockImpl::GetMinuteCount(const CMarketTradeTime& tt)
{
    int nCount = 0;
    for (const TMarketPeriodTime& p : tt.GetPeriodTimeFromZeroList()) {
        nCount += p.m_End - p.m_Begin;
        // An end at or before the begin lies on the next day: 1260 to 150 gives -1110 + 1440 = 330
        // minutes. Sessions of 570 to 690 and 780 to 900 add up to 240.
        if (p.m_End <= p.m_Begin)
            nCount += kMinutesPerDay;
    }
    return nCount;
}

bool CStockImpl::IsInMatchTime(const CMarketTradeTime& tt, int hhmmss)
{
    const TMarketPeriodTime& window = tt.GetMatchTime();
    if (!HasMatchWindow(window))
        return false;
    // Compared to the second: a window of 915 to 925 accepts 91400 to 92500, and 92501 is already
    // outside.
    return WidenedMatchStart(window) * 100 <= hhmmss && hhmmss <= window.m_End * 100;
}

// Turns a minute index into HHMM by using up the sessions one after another. The pause between two
// sessions takes no index, and an index past the last session gives the final closing time.
int CStockImpl::GetTimeByOffset(const CMarketTradeTime& tt, int nOffset)
{
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeFromZeroList();
    if (periods.empty())
        return 0;
    for (size_t k = 0; k < periods.size(); ++k) {
        // From the second period on, the period's first minute follows the
        // previous period's last index directly.
        const int b = periods[k].m_Begin - (k > 0 ? 1 : 0);
        const int e = periods[k].m_End;
        int n = e - b;
        if (e <= b)
            n += kMinutesPerDay;
        // Here n becomes the last offset valid in this period, not its length. With 570 to 690 and
        // 780 to 900, index 120 exceeds 119 and goes on as 1; the second period counts from 779,
        // so the result is 780, or 1300.
        n -= 1;
        if (nOffset <= n)
            return MinuteToHHMM(b + nOffset);
        nOffset -= n;
    }
    return MinuteToHHMM(periods.back().m_End);
}

// The reverse of GetTimeByOffset for times within a session. Times before the open give 0, times
// in a pause the last index before it, and times after the close the last index of the day; an
// empty schedule gives -1.
int CStockImpl::GetOffsetByTime(const CMarketTradeTime& tt, int hhmmss)
{
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeFromZeroList();
    if (periods.empty())
        return -1;
    if (IsInMatchTime(tt, hhmmss))
        return 0;
    const int nDayStart = DayStart(periods);
    const int m = Shift(MinutesOfTime(hhmmss), nDayStart);
    int nResult = 0;
    const size_t nLast = periods.size() - 1;
    for (size_t k = 0; k <= nLast; ++k) {
        const int b = Shift(periods[k].m_Begin, nDayStart);
        const int e = Shift(periods[k].m_End, nDayStart);
        if (k != nLast) {
            if (m < b)
                return nResult;
            // In the gap after period k: the last minute of period k.
            if (m >= e && m < Shift(periods[k + 1].m_Begin, nDayStart))
                return nResult + (k > 0 ? 1 : 0) + (e - b - 1);
        }
        // Moves from the last index of the previous period to the first of this one. With 570 to
        // 690 and 780 to 900, the first period leaves 119, so 130000 becomes 120, and 150000 ends
        // at 239.
        if (k > 0)
            nResult += 1;
        if (m < b)
            return nResult;
        if (m < e)
            return nResult + (m - b);
        nResult += e - b - 1;
    }
    return nResult;
}

int CStockImpl::GetKLineOffsetByTime(const CMarketTradeTime& tt, int hhmmss)
{
    const std::vector<TMarketPeriodTime>& periods = tt.GetPeriodTimeFromZeroList();
    if (periods.empty())
        return -1;
    if (IsInMatchTime(tt, hhmmss))
        return 0;
    const int nDayStart = DayStart(periods);
    // A K-line minute is counted by its end, so one minute is added before the search. With
    // sessions from 570 to 690 and 780 to 900, 093000 gives 1, 112900 gives 120, 130000 gives 121
    // and 145900 gives 240.
    const int m = Shift(MinutesOfTime(hhmmss) + 1, nDayStart);
    int nResult = 0;
    for (size_t k = 0; k < periods.size(); ++k) {
        const int b = Shift(periods[k].m_Begin, nDayStart);
        const int e = Shift(periods[k].m_End, nDayStart);
        if (m < b)
            return nResult;
        // One minute before a later session opens already belongs to that session's first bar:
        // 125900 becomes 780 and gives 121, whereas any earlier time in the pause stays at 120.
        if (m == b)
            return k > 0 ? nResult + 1 : nResult;
        if (m < e)
            return nResult + (m - b);
        nResult += e - b;
    }
    return nResult;
}

int CStockImpl::GetDayStartMinute(const std::vector<TMarketPeriodTime>& periods) { return DayStart(periods); }

bool CStockImpl::HaveContinueTime() const { return HaveContinueTime(GetTradeTime()); }
int CStockImpl::GetMinuteCount() const { return GetMinuteCount(GetTradeTime()); }
int CStockImpl::GetTimeByOffset(int nOffset) const { return GetTimeByOffset(GetTradeTime(), nOffset); }
int CStockImpl::GetOffsetByTime(int hhmmss) const { return GetOffsetByTime(GetTradeTime(), hhmmss); }

int CStockImpl::GetKLineOffsetByTime(int hhmmss) const
{
    return GetKLineOffsetByTime(GetTradeTime(), hhmmss);
}

bool CStockImpl::IsInMatchTime(int hhmmss) const
{
    // Without a market there is no schedule to test against, so the answer is false.
    return m_pMarket != nullptr && IsInMatchTime(GetTradeTime(), hhmmss);
}

// The market's current time is compared minute-wise: start <= time / 100 <= end.
bool CStockImpl::IsInMatchTime() const
{
    if (m_pMarket == nullptr)
        return false;
    const TMarketPeriodTime& window = GetTradeTime().GetMatchTime();
    if (!HasMatchWindow(window))
        return false;
    // Dropping the seconds makes the end minute count in full: with a window ending at 925, times
    // up to 92559 are inside, whereas the overload taking HHMMSS stops at 92500.
    const int nNow = m_pMarket->m_nTime / 100;
    return WidenedMatchStart(window) <= nNow && nNow <= window.m_End;
}
