// Value types handed to the host: the packed date, trading periods and
// schedules, the record containers (K-lines, minutes, minute extensions,
// ticks, ex-rights records, market stock lists), the wire key of a security,
// the recent natural close prices and the latest market-limit value.
//
// Every container wraps one std::vector of its element type. operator[] with
// an index outside [0, size) returns a reference to a default element of the
// element type. That element is thread-local and is reset to its default
// value on every out-of-range call, so whatever a caller writes through it
// never shows in a later out-of-range read (and two threads never share it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

class CStockBase;

// Reference to the default element of T, reset to T() on every call.
template <class T>
T& OutOfRangeElement()
{
    thread_local T element;
    element = T();
    return element;
}

// The growable array behind every record container. The containers inherit it
// privately and publish the members under the names the host uses.
template <class T>
class CRecordArray
{
public:
    using value_type = T;

    int size() const { return static_cast<int>(m_Data.size()); }
    bool empty() const { return m_Data.empty(); }
    void clear() { m_Data.clear(); }
    void resize(int n) { m_Data.resize(n > 0 ? static_cast<size_t>(n) : 0u); }

    T& operator[](int i)
    {
        if (i >= 0 && i < size())
            return m_Data[static_cast<size_t>(i)];
        return OutOfRangeElement<T>();
    }
    const T& operator[](int i) const
    {
        if (i >= 0 && i < size())
            return m_Data[static_cast<size_t>(i)];
        return OutOfRangeElement<T>();
    }

protected:
    // Appends a copy; safe when e is an element of this array.
    void Append(const T& e)
    {
        T copy(e);
        m_Data.push_back(std::move(copy));
    }

    std::vector<T> m_Data;
};

// Date and minute packed into one 32-bit word: bits 31..20 year, 19..16
// month, 15..11 day, 10..6 hour, 5..0 minute. The packed words compare as
// unsigned numbers, which orders them in time. (g++ on x86-64 allocates
// bit-fields from the least significant bit, so the struct's bytes are the
// little-endian packed word.)
struct QUOTEDATA_API TDate
{
    uint32_t minute : 6;
    uint32_t hour : 5;
    uint32_t day : 5;
    uint32_t month : 4;
    uint32_t year : 12;

    TDate() : minute(0), hour(0), day(0), month(0), year(0) {}
    TDate(const TDate&) = default;

    TDate& operator=(const SYSTEMTIME& st);
    TDate& operator=(const TDate&) = default;

    // The packed word.
    uint32_t GetValue() const;
    void SetValue(uint32_t v);

    unsigned GetStdDate() const;    // YYYYMMDD
    unsigned GetStdTime() const;    // HHMM
    int32_t GetOldDateTime() const; // MMDDHHMM, no year
    void SetStdDate(int yyyymmdd);  // keeps hour and minute
    void SetStdTime(int hhmm);      // keeps the date

    int operator==(TDate o) const { return GetValue() == o.GetValue(); }
    int operator!=(TDate o) const { return GetValue() != o.GetValue(); }
    int operator<(TDate o) const { return GetValue() < o.GetValue(); }
    int operator>(TDate o) const { return GetValue() > o.GetValue(); }
    int operator<=(TDate o) const { return GetValue() <= o.GetValue(); }
    int operator>=(TDate o) const { return GetValue() >= o.GetValue(); }
};
static_assert(sizeof(TDate) == 4, "TDate is one packed 32-bit word");

// One trading period, begin and end as HHMM (e.g. 930, 1130); in the
// period-from-zero list the same record holds minutes since midnight.
struct QUOTEDATA_API TMarketPeriodTime
{
    int16_t m_Begin;
    int16_t m_End;

    TMarketPeriodTime() : m_Begin(0), m_End(0) {}
    TMarketPeriodTime(int16_t begin, int16_t end) : m_Begin(begin), m_End(end) {}
};
static_assert(sizeof(TMarketPeriodTime) == 4, "two 16-bit values");

// HHMM to minutes of the day, reduced into 0..1439 (2400 is midnight, 0).
QUOTEDATA_API int HHMMToMinuteOfDay(int hhmm);
// Minutes to HHMM after reducing into 0..1439 (1440 gives 0, never 2400).
QUOTEDATA_API int MinuteOfDayToHHMM(int minutes);

// Trading sessions of a market or of a group of securities.
class QUOTEDATA_API CMarketTradeTime
{
public:
    CMarketTradeTime() = default;

    const TMarketPeriodTime& GetMatchTime() const { return m_MatchTime; }
    void SetMatchTime(const TMarketPeriodTime& t) { m_MatchTime = t; }
    const TMarketPeriodTime& GetCloseMatchTime() const { return m_CloseMatchTime; }
    void SetCloseMatchTime(const TMarketPeriodTime& t) { m_CloseMatchTime = t; }

    // Continuous trading periods in HHMM, in the order added.
    const std::vector<TMarketPeriodTime>& GetPeriodTimeList() const { return m_PeriodTimeList; }
    // The same periods as minutes since midnight (0..1439).
    const std::vector<TMarketPeriodTime>& GetPeriodTimeFromZeroList() const
    {
        return m_PeriodTimeFromZeroList;
    }

    // Appends p and its minute-of-day form.
    void AddPeriodTime(const TMarketPeriodTime& p);
    int size() const { return static_cast<int>(m_PeriodTimeList.size()); }
    bool empty() const { return m_PeriodTimeList.empty(); }
    // Empties both lists; the call-auction windows stay.
    void clear();

private:
    TMarketPeriodTime m_MatchTime;
    TMarketPeriodTime m_CloseMatchTime;
    std::vector<TMarketPeriodTime> m_PeriodTimeList;
    std::vector<TMarketPeriodTime> m_PeriodTimeFromZeroList;
};


class CMinute;

// One K-line bar (CKLine::TKLineData).
struct QUOTEDATA_API TKLineDataItem
{
    CSmartTime m_Time;   // bar date and time of day
    float m_fOpen = 0;
    float m_fHigh = 0;
    float m_fLow = 0;
    float m_fClose = 0;
    float m_fAmount = 0; // traded amount of the bar
    float m_fVolume = 0; // traded volume of the bar
    uint32_t m_dwExtra1 = 0; // per-bar count
    union {
        uint16_t m_wExtra2[2]; // two 16-bit values
        uint32_t m_dwExtra2;   // or one 32-bit value (futures)
    };
    uint32_t m_dwExtra3 = 0; // further 32-bit value (futures)

    TKLineDataItem() : m_dwExtra2(0) {}
};

// K-line bars.
class QUOTEDATA_API CKLine : private CRecordArray<TKLineDataItem>
{
public:
    using TKLineData = TKLineDataItem;
    using CRecordArray::size;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    const std::vector<TKLineData>& GetKLineData() const { return m_Data; }
    void AddKLineData(const TKLineData& e) { Append(e); }
    // Inserts all of other's bars in front of this container's bars.
    void PushKLineData(const CKLine& other);
    void reverse();
    // One bar per minute of m: price as open/high/low/close, the running
    // totals turned into per-minute differences.
    void MinuteDataToKLine(const CMinute& m);
};

// One minute of CMinute (CMinute::MinuteData): thirteen 4-byte fields.
struct QUOTEDATA_API TMinuteDataItem
{
    int32_t m_nTime = 0;     // HHMM
    float m_fPrice = 0;
    float m_fVolume = 0;     // running volume of the day
    float m_fAmount = 0;     // running amount of the day
    float m_fValue5 = 0;
    float m_fValue6 = 0;
    float m_fAvgPrice = 0;   // average price
    float m_fValue8 = 0;
    float m_fValue9 = 0;
    int32_t m_nCount = 0;    // running count
    float m_fValue11 = 0;
    float m_fValue12 = 0;
    float m_fValue13 = 0;
};
static_assert(sizeof(TMinuteDataItem) == 52, "thirteen 4-byte fields");

// Head shared by CMinute and CMinuteEx.
class QUOTEDATA_API CMinuteHead
{
public:
    int32_t GetDate() const { return m_nDate; }
    void SetDate(int32_t yyyymmdd) { m_nDate = yyyymmdd; }
    float GetPrevClose() const { return m_fPrevClose; }
    void SetPrevClose(float v) { m_fPrevClose = v; }
    float Get5DayVol() const { return m_f5DayVol; }
    void Set5DayVol(float v) { m_f5DayVol = v; }

protected:
    int32_t m_nDate = 0;
    float m_fPrevClose = 0;
    float m_f5DayVol = 0;
};

// Minutes of one trading day.
class QUOTEDATA_API CMinute : public CMinuteHead, private CRecordArray<TMinuteDataItem>
{
public:
    using MinuteData = TMinuteDataItem;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    int GetMinuteDataSize() const { return size(); }
    const std::vector<MinuteData>& GetMinuteData() const { return m_Data; }
    void AddMinuteData(const MinuteData& e) { Append(e); }
    // Replaces element i when 0 <= i < size; any other index does nothing.
    void UpdateMinuteData(int i, const MinuteData& e);
};

// Per-minute extension values (CMinuteEx::MinuteDataEx): five 4-byte values.
struct QUOTEDATA_API TMinuteDataExItem
{
    uint16_t m_wAdvance = 0;  // advancing count
    uint16_t m_wDecline = 0;  // declining count
    uint32_t m_dwBuyTotal = 0; // buy-total item, first value
    float m_fBuyTotal = 0;     // buy-total item, second value
    float m_fBuySellCount1 = 0; // all-buy-sell-count item, first value
    float m_fBuySellCount2 = 0; // all-buy-sell-count item, second value
};
static_assert(sizeof(TMinuteDataExItem) == 20, "five 4-byte values");

class QUOTEDATA_API CMinuteEx : public CMinuteHead, private CRecordArray<TMinuteDataExItem>
{
public:
    using MinuteDataEx = TMinuteDataExItem;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    int GetMinuteDataSize() const { return size(); }
    const std::vector<MinuteDataEx>& GetMinuteData() const { return m_Data; }
    void AddMinuteData(const MinuteDataEx& e) { Append(e); }
};

// One tick (CTraceEx::TTraceData): the time stamp, then the values of one
// tick record in the record's order, then two values never filled here.
struct QUOTEDATA_API TTraceDataItem
{
    CSmartTime m_Time;
    float m_fPrice = 0;
    float m_fVolume = 0;     // running volume
    float m_fAmount = 0;     // running amount
    uint32_t m_dwCount = 0;  // running trade count
    float m_fValueA = 0;
    float m_fVolumeLessA = 0; // running volume minus value A
    uint8_t m_cFlag = 0;
    float m_fValue1 = 0;
    float m_fValue2 = 0;
    uint32_t m_dwValue3 = 0;
    float m_fValue4 = 0;
    float m_fSpare1 = 0;
    float m_fSpare2 = 0;
};
static_assert(sizeof(CSmartTime) != 8 || sizeof(TTraceDataItem) == 64, "tick rows are 64 bytes");

class QUOTEDATA_API CTraceEx : private CRecordArray<TTraceDataItem>
{
public:
    using TTraceData = TTraceDataItem;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    int GetTraceDataSize() const { return size(); }
    const std::vector<TTraceData>& GetTraceData() const { return m_Data; }
    // Appends a copy; e may be an element of this container.
    void AddTraceData(const TTraceData& e) { Append(e); }
};

// A 32-bit word of an ex-rights record read as integer or float.
union TCQWord
{
    int32_t n;
    uint32_t u;
    float f;
};
static_assert(sizeof(TCQWord) == 4, "one 4-byte word");

// One ex-rights record (CCQRecordEx::TCQRecordData): fifty 4-byte words.
struct QUOTEDATA_API TCQRecordDataItem
{
    int32_t m_nDate = 0;        // word 0: ex-rights date YYYYMMDD, 0 = no record
    float m_fBonus = 0;         // word 1: bonus shares per 10 shares
    float m_fRights = 0;        // word 2: rights shares per 10 shares
    float m_fCash = 0;          // word 3: cash dividend per 10 shares
    float m_fRightsPrice = 0;   // word 4: rights issue price
    float m_fRefPrice = 0;      // word 5: reference price before the ex-date
    char m_szText[116] = {};    // words 6..34
    uint32_t m_dwValue35 = 0;   // word 35
    uint8_t m_cFlag = 0;        // word 36, first byte
    uint8_t m_Pad[3] = {};
    float m_fExchangeRate = 0;  // word 37: exchange rate x 1000 for the dividend
    TCQWord m_Period[12] = {};  // words 38..49: values of the requested period

    int IsSPLIT() const;
    int IsDIVIDEND() const;
    // Price factor of bonus and rights shares; 1 (nothing to scale, as for a
    // record without bonus or rights shares) when the reference price or the
    // divisor is zero. Never inf or NaN.
    float GetSPLIT() const;
    float DIVIDEND() const;     // cash per share
    // Cash dividend converted with the rate; a zero rate (not given) leaves
    // the cash dividend unconverted. Never inf or NaN.
    float GetExchangeDibidend() const;
};
static_assert(sizeof(TCQRecordDataItem) == 200, "fifty 4-byte words");
static_assert(offsetof(TCQRecordDataItem, m_fExchangeRate) == 148, "word 37");
static_assert(offsetof(TCQRecordDataItem, m_Period) == 152, "word 38");

class QUOTEDATA_API CCQRecordEx : private CRecordArray<TCQRecordDataItem>
{
public:
    using TCQRecordData = TCQRecordDataItem;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    int GetCQRecordDataSize() const { return size(); }
    const std::vector<TCQRecordData>& GetCQRecordData() const { return m_Data; }
    void AddCQRecordData(const TCQRecordData& e) { Append(e); }
    // By date; ascending when true, descending when false. Stable.
    void sort(bool ascending);
};

// One security of a market's stock list.
struct QUOTEDATA_API TStockKeyItem
{
    int8_t m_cMarket = 127;
    uint32_t m_dwType = 0;       // stock type word
    char m_szCode[20] = {};
    char m_szName[41] = {};
    char m_szPinyin[41] = {};    // initials (computed ones for a multi-reading name)
    char m_szLongName[41] = {};
    char m_szStoredPinyin[41] = {}; // the stored initials when m_szPinyin holds computed ones
};

class QUOTEDATA_API CStockKeyItemList : private CRecordArray<TStockKeyItem>
{
public:
    using CRecordArray::size;
    using CRecordArray::empty;
    using CRecordArray::clear;
    using CRecordArray::resize;
    using CRecordArray::operator[];

    const std::vector<TStockKeyItem>& GetStockKeyItemList() const { return m_Data; }
    void AddStockKeyItem(const TStockKeyItem& e) { Append(e); }
};

// The key of a security on the quote wire: market and a zero-padded code,
// not terminated when it has 10 characters.
#pragma pack(push, 1)
struct QUOTEDATA_API SStockKey
{
    uint8_t m_cMarket;
    char m_szCode[10];
};
#pragma pack(pop)
static_assert(sizeof(SStockKey) == 11, "wire key is 11 bytes");

QUOTEDATA_API void CStockToSStockKey(const CStockBase& stock, SStockKey& key);
QUOTEDATA_API void SStockKeyToCStock(const SStockKey& key, CStockBase& stock);

// Four recent natural close prices.
class QUOTEDATA_API CRecentNaturalClosePrice
{
public:
    CRecentNaturalClosePrice() = default;
    ~CRecentNaturalClosePrice() {}

    float m_fPrice[4] = {};
};

// Bond parameter of the Shanghai and Shenzhen records (stored as one byte, as the
// market-status document gives it): 1 qualified-investor bonds, 2 bonds for
// qualified institutional investors.
enum EBondParam : int32_t {
    eBondParamNone = 0,
    eBondParamQualifiedInvestor = 1,
    eBondParamQualifiedInstitution = 2,
};

// Kind of a market-limit value (1 by default).
enum eLimitDataType : int32_t
{
};

// The latest market-limit value of one limit kind.
class QUOTEDATA_API CMarketLimitNow
{
public:
    CMarketLimitNow() { Reset(); }
    ~CMarketLimitNow() {}
    void Reset()
    {
        m_dwValueA = 0;
        m_eKind = static_cast<eLimitDataType>(1);
        m_fValueB = 0;
        m_fValueC = 0;
        m_cValueD = 0;
    }

    uint32_t m_dwValueA;
    eLimitDataType m_eKind;
    float m_fValueB;
    float m_fValueC;
    uint8_t m_cValueD;
};
