/*
 * Converts and stores the values that quote data is made of: dates, trading periods, K-line bars,
 * minute rows, ex-rights records and stock keys. Times move between a packed 32-bit form, decimal
 * numbers such as 20240315 or 930, and minutes of the day. Minute rows carry running totals and
 * become bars by taking differences. Ex-rights records yield a price factor and a converted
 * dividend.
 */
#include "QuoteDataType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vekdatabase/vekdatabase.h"

namespace {

constexpr uint32_t kYearMask = 0xFFF;
constexpr uint32_t kMonthMask = 0xF;
constexpr uint32_t kDayMask = 0x1F;
constexpr uint32_t kHourMask = 0x1F;
constexpr uint32_t kMinuteMask = 0x3F;

constexpr float kEpsilon = 1e-5f;

} // namespace

// --- TDate ----------------------------------------------------------------

TDate& TDate::operator=(const SYSTEMTIME& st)
{
    year = st.wYear & kYearMask;
    month = st.wMonth & kMonthMask;
    day = st.wDay & kDayMask;
    hour = st.wHour & kHourMask;
    minute = st.wMinute & kMinuteMask;
    return *this;
}

uint32_t TDate::GetValue() const
{
    // Year takes bits 20 to 31, month 16 to 19, day 11 to 15, hour 6 to 10 and minute 0 to 5, so
    // packed values compare in time order. SetValue must use the same shifts.
    return (static_cast<uint32_t>(year) << 20) | (static_cast<uint32_t>(month) << 16) |
           (static_cast<uint32_t>(day) << 11) | (static_cast<uint32_t>(hour) << 6) |
           static_cast<uint32_t>(minute);
}

void TDate::SetValue(uint32_t v)
{
    year = (v >> 20) & kYearMask;
    month = (v >> 16) & kMonthMask;
    day = (v >> 11) & kDayMask;
    hour = (v >> 6) & kHourMask;
    minute = v & kMinuteMask;
}

unsigned TDate::GetStdDate() const
{
    return static_cast<unsigned>(year) * 10000u + static_cast<unsigned>(month) * 100u + day;
}

unsigned TDate::GetStdTime() const
{
    return static_cast<unsigned>(hour) * 100u + minute;
}

int32_t TDate::GetOldDateTime() const
{
    return static_cast<int32_t>(month) * 1000000 + static_cast<int32_t>(day) * 10000 +
           static_cast<int32_t>(hour) * 100 + static_cast<int32_t>(minute);
}

void TDate::SetStdDate(int v)
{
    // 20240315 splits into 2024, 3 and 15. Hour and minute keep their values; the parts are
    // masked, not range-checked.
    const int y = v / 10000;
    const int m = (v - y * 10000) / 100;
    const int d = v % 100;
    year = static_cast<uint32_t>(y) & kYearMask;
    month = static_cast<uint32_t>(m) & kMonthMask;
    day = static_cast<uint32_t>(d) & kDayMask;
}

void TDate::SetStdTime(int v)
{
    hour = static_cast<uint32_t>(v / 100) & kHourMask;
    minute = static_cast<uint32_t>(v % 100) & kMinuteMask;
}

// --- minutes of the day ---------------------------------------------------

int HHMMToMinuteOfDay(int hhmm)
{
    const int m = (hhmm / 100) * 60 + hhmm % 100;
    // The second modulo brings negative input into 0 to 1439; 930 gives 570, and 2400 wraps to 0.
    return ((m % 1440) + 1440) % 1440;
}

int MinuteOfDayToHHMM(int minutes)
{
    const int m = ((minutes % 1440) + 1440) % 1440;
    // Each full hour adds 40, the gap between 60 and 100: 570 + 9 * 40 = 930.
    return m + (m / 60) * 40;
}

// --- CMarketTradeTime -----------------------------------------------------

void CMarketTradeTime::AddPeriodTime(const TMarketPeriodTime& p)
{
    // Both lists grow together, so one index names the same period in each. A period from 2100 to
    // 230 becomes 1260 and 150, its end below its begin.
    m_PeriodTimeList.push_back(p);
    m_PeriodTimeFromZeroList.emplace_back(static_cast<int16_t>(HHMMToMinuteOfDay(p.m_Begin)),
                                          static_cast<int16_t>(HHMMToMinuteOfDay(p.m_End)));
}

void CMarketTradeTime::clear()
{
    m_PeriodTimeList.clear();
    m_PeriodTimeFromZeroList.clear();
}

// --- CKLine ---------------------------------------------------------------

void CKLine::PushKLineData(const CKLine& other)
{
    if (other.m_Data.empty())
        return;
    if (&other == this) {
        // A vector must not insert a range of its own elements, so prepending a K-line to itself
        // goes through a copy.
        const std::vector<TKLineData> copy(m_Data);
        m_Data.insert(m_Data.begin(), copy.begin(), copy.end());
        return;
    }
    m_Data.insert(m_Data.begin(), other.m_Data.begin(), other.m_Data.end());
}

void CKLine::reverse()
{
    std::reverse(m_Data.begin(), m_Data.end());
}

void CKLine::MinuteDataToKLine(const CMinute& m)
{
    const std::vector<CMinute::MinuteData>& rows = m.GetMinuteData();
    m_Data.assign(rows.size(), TKLineData());
    const uint32_t date = static_cast<uint32_t>(m.GetDate());
    for (size_t i = 0; i < rows.size(); ++i) {
        const CMinute::MinuteData& row = rows[i];
        TKLineData& bar = m_Data[i];
        bar.m_Time = CSmartTime(date, static_cast<uint32_t>(row.m_nTime) * 100u);
        bar.m_fOpen = bar.m_fHigh = bar.m_fLow = bar.m_fClose = row.m_fPrice;
        if (i == 0) {
            bar.m_fAmount = row.m_fAmount;
            bar.m_fVolume = row.m_fVolume;
            bar.m_dwExtra1 = static_cast<uint32_t>(row.m_nCount);
        } else {
            const CMinute::MinuteData& prev = rows[i - 1];
            // Rows hold running totals, so each bar is the step from the row before: volumes 100,
            // 250 and 250 give bars of 100, 150 and 0.
            bar.m_fAmount = row.m_fAmount - prev.m_fAmount;
            bar.m_fVolume = row.m_fVolume - prev.m_fVolume;
            bar.m_dwExtra1 = static_cast<uint32_t>(row.m_nCount) - static_cast<uint32_t>(prev.m_nCount);
        }
    }
}

// --- CMinute --------------------------------------------------------------

void CMinute::UpdateMinuteData(int i, const MinuteData& e)
{
    if (i >= 0 && i < size())
        m_Data[static_cast<size_t>(i)] = e;
}

// --- CCQRecordEx ----------------------------------------------------------

int TCQRecordDataItem::IsSPLIT() const
{
    // A record with date 0 counts as neither split nor dividend, and amounts within 1e-5 of zero
    // count as none.
    return m_nDate != 0 && (std::fabs(m_fBonus) > kEpsilon || std::fabs(m_fRights) > kEpsilon);
}

int TCQRecordDataItem::IsDIVIDEND() const
{
    return m_nDate != 0 && std::fabs(m_fCash) > kEpsilon;
}

float TCQRecordDataItem::DIVIDEND() const
{
    return m_fCash / 10.0f;
}

float TCQRecordDataItem::GetSPLIT() const
{
    // A record without bonus and rights shares scales by 1; a zero reference
    // price or divisor is treated the same way instead of giving inf or NaN.
    const float divisor = m_fRights / 10.0f + m_fBonus / 10.0f + 1.0f;
    if (m_fRefPrice == 0.0f || divisor == 0.0f)
        return 1.0f;
    // Bonus and rights are per ten shares. With 10 bonus shares, no rights and a reference price
    // of 20, the divisor is 2 and the factor 10 / 20 = 0.5.
    const float v = ((m_fRightsPrice * m_fRights / 10.0f + m_fRefPrice) / divisor) / m_fRefPrice;
    return std::isfinite(v) ? v : 1.0f;
}

float TCQRecordDataItem::GetExchangeDibidend() const
{
    // A zero rate means the dividend needs no conversion: the cash itself.
    const float rate = m_fExchangeRate / 1000.0f;
    const float cash = std::isfinite(m_fCash) ? m_fCash : 0.0f;
    if (rate == 0.0f)
        return cash;
    // Cash 5 with a stored rate of 900 gives 5 / 0.9, about 5.56. Unlike DIVIDEND, the result is
    // not divided by 10.
    const float v = cash / rate;
    return std::isfinite(v) ? v : cash;
}

void CCQRecordEx::sort(bool ascending)
{
    // Stable sorting keeps records of the same date in their present order, in either direction.
    if (ascending)
        std::stable_sort(m_Data.begin(), m_Data.end(),
                         [](const TCQRecordData& a, const TCQRecordData& b) { return a.m_nDate < b.m_nDate; });
    else
        std::stable_sort(m_Data.begin(), m_Data.end(),
                         [](const TCQRecordData& a, const TCQRecordData& b) { return a.m_nDate > b.m_nDate; });
}

// --- SStockKey ------------------------------------------------------------

void CStockToSStockKey(const CStockBase& stock, SStockKey& key)
{
    // Clearing the whole struct first leaves zero bytes behind a short code, so no old bytes
    // remain in a reused key.
    std::memset(&key, 0, sizeof(key));
    key.m_cMarket = static_cast<uint8_t>(stock.GetMarketID());
    const size_t n = strnlen(stock.GetCode(), sizeof(key.m_szCode));
    std::memcpy(key.m_szCode, stock.GetCode(), n);
}

void SStockKeyToCStock(const SStockKey& key, CStockBase& stock)
{
    size_t n = 0;
    // A code that fills the array has no terminator, so the scan is bounded by the array size.
    while (n < sizeof(key.m_szCode) && key.m_szCode[n] != '\0')
        ++n;
    stock.SetStock(static_cast<char>(key.m_cMarket), CString(key.m_szCode, static_cast<int>(n)));
}
