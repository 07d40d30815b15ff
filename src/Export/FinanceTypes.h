// Finance records handed to the host: the compact finance record of the local
// finance store and the data server's finance record.
#pragma once

#include <cstdint>
#include <cstring>

#include "QuoteDataApi.h"

// The compact finance record: 61 four-byte fields numbered 0 to 60, all zero
// after construction and Reset. Fields 0, 8 and 49 are i32 dates (YYYYMMDD),
// fields 1, 4, 7 and 54 are 32-bit words stored as they come, every other
// field is an f32. The ones the price ratios read: 2 A-share float capital,
// 6 net profit, 8 report date of the profit in 29, 9 total share capital,
// 10 B-share float capital, 11 H-share capital, 29 report-period net profit,
// 42 net assets per share, 49 report date of the profit in 55, 55 a second
// report-period net profit, 56 net assets.
class QUOTEDATA_API CCwsj3 {
public:
    static constexpr int kFieldCount = 61;

    CCwsj3() { Reset(); }
    void Reset() { std::memset(m_Field, 0, sizeof(m_Field)); }

    // The host's numbered figures: selectors 1..42 of GetFinance and 1..35 of
    // GetFinance2 (single fields, per-share ratios over field 9, report dates
    // as numbers); a selector outside its range or without a figure answers 0.
    // A per-share ratio divides in double precision and answers 0 while
    // |field 9| <= 1e-5.
    float GetFinance(int nSelector) const;
    float GetFinance2(int nSelector) const;

    // Field i as f32 / i32; 0 for a number outside 0..60 (a set is ignored).
    float GetFloat(int i) const { return InRange(i) ? ReadAs<float>(i) : 0.0f; }
    int32_t GetInt(int i) const { return InRange(i) ? ReadAs<int32_t>(i) : 0; }
    void SetFloat(int i, float v) { WriteAs(i, v); }
    void SetInt(int i, int32_t v) { WriteAs(i, v); }
    // Fields first .. first + count - 1 from 4 * count bytes, bit for bit
    // (the loaders' copy of a run of fields); nothing when the run does not
    // lie within 0..60.
    void SetFieldBits(int first, const void* bits, int count)
    {
        if (first >= 0 && count > 0 && count <= kFieldCount - first)
            std::memcpy(&m_Field[first], bits, 4 * static_cast<size_t>(count));
    }

private:
    static bool InRange(int i) { return i >= 0 && i < kFieldCount; }
    template <class T>
    T ReadAs(int i) const
    {
        T v;
        std::memcpy(&v, &m_Field[i], sizeof v);
        return v;
    }
    template <class T>
    void WriteAs(int i, T v)
    {
        if (InRange(i)) std::memcpy(&m_Field[i], &v, sizeof v);
    }

    uint32_t m_Field[kFieldCount];
};
static_assert(sizeof(CCwsj3) == 244, "61 four-byte fields");

// The data server's finance record: 224 bytes, zero after construction and
// Reset. Every record starts with the security: its code (char[9],
// NUL-terminated, at most 8 characters) at 0, three zero bytes, and its market
// id at 12 (i32, sign-extended from the one-byte id). The rest is laid out by
// the record's category (fund, bond or stock); the offsets are named below and
// every byte a layout does not name stays 0. The same bytes are the records
// of the finance cache files.
//
//   fund   16 i32 listed date, 20 i32 publication date, 24 i32 share-change
//          start date, 28 i32 share-change end date, 32 and 40 double the
//          shares at the end date (the same value twice), 48 double the unit
//          net value (read as a float and widened)
//   bond   16 i32 listed date, 56 char[16] interest type, 72 and 76 i32
//          conversion term start and end, 80 double call price, 88 char[5]
//          issuer rating, 93 char[5] bond rating, 104 double conversion price,
//          112 double issue amount, 120 double remaining amount, 128 double
//          last conversion rate, 136 double interest rate, 144 double current
//          interest, 152 double remaining years, 160 double remaining
//          interest, 168 and 172 i32 put period start and end, 176 double put
//          trigger price, 184 double call trigger price, 192 double pure-debt
//          value at maturity, 200 double pure-debt premium rate, 208 i32
//          trading days, 212 i32 option flag
//   stock  28 i32 report end date, 56 double return on equity, 64 double
//          operating profit, 72 double net profit of the parent's owners, 80
//          double operating revenue, 88 double total assets, 96 double equity
//          without minority interests, 104 double total profit, 112 double
//          growth of the parent's net profit, 120 double growth of revenue
// Text fields are NUL-padded; a text as long as its field fills it without a
// NUL. Reads and writes outside the 224 bytes read 0 / write nothing.
class QUOTEDATA_API CFinanceData {
public:
    static constexpr int kSize = 224;
    static constexpr int kCodeOffset = 0;
    static constexpr int kCodeField = 9;  // at most 8 characters and the NUL
    static constexpr int kMarketOffset = 12;

    // fund
    static constexpr int kFundListedDate = 16;
    static constexpr int kFundPublDate = 20;
    static constexpr int kFundStartDate = 24;
    static constexpr int kFundEndDate = 28;
    static constexpr int kFundEndShares = 32;
    static constexpr int kFundEndShares2 = 40;
    static constexpr int kFundUnitNetValue = 48;
    // bond
    static constexpr int kBondListedDate = 16;
    static constexpr int kBondInterestType = 56;
    static constexpr int kBondInterestTypeField = 16;
    static constexpr int kBondConvStartDate = 72;
    static constexpr int kBondConvEndDate = 76;
    static constexpr int kBondCallPriceEnd = 80;
    static constexpr int kBondIssuerRating = 88;
    static constexpr int kBondRating = 93;
    static constexpr int kBondRatingField = 5;
    static constexpr int kBondConvertPrice = 104;
    static constexpr int kBondIssueAmount = 112;
    static constexpr int kBondRemainingAmount = 120;
    static constexpr int kBondLastConvRate = 128;
    static constexpr int kBondInterestRate = 136;
    static constexpr int kBondCurrInterest = 144;
    static constexpr int kBondRemainYears = 152;
    static constexpr int kBondRemainInterest = 160;
    static constexpr int kBondPutStartDate = 168;
    static constexpr int kBondPutEndDate = 172;
    static constexpr int kBondPutTriggerPrice = 176;
    static constexpr int kBondCallTriggerPrice = 184;
    static constexpr int kBondPdMaturityValue = 192;
    static constexpr int kBondPdPremiumRate = 200;
    static constexpr int kBondTradingDay = 208;
    static constexpr int kBondIfOption = 212;
    // stock
    static constexpr int kStockEndDate = 28;
    static constexpr int kStockRoe = 56;
    static constexpr int kStockOperatingProfit = 64;
    static constexpr int kStockParentNetProfit = 72;
    static constexpr int kStockOperatingRevenue = 80;
    static constexpr int kStockTotalAssets = 88;
    static constexpr int kStockEquity = 96;
    static constexpr int kStockTotalProfit = 104;
    static constexpr int kStockParentNetProfitYoy = 112;
    static constexpr int kStockOperatingRevenueYoy = 120;

    // The names the stock facade reads.
    static constexpr int kEndDateOffset = kStockEndDate;
    static constexpr int kParentNetProfitOffset = kStockParentNetProfit;
    static constexpr int kRemainingAmountOffset = kBondRemainingAmount;

    CFinanceData() { Reset(); }
    void Reset() { std::memset(m_Bytes, 0, sizeof(m_Bytes)); }

    // The security: the code (bounded by its field) and the market id.
    // SetStock zeroes the code field first and writes at most 8 characters
    // (false, and nothing written, for a longer code).
    const char* GetCode(char* buffer /* at least kCodeField bytes */) const
    {
        GetText(kCodeOffset, kCodeField - 1, buffer);
        return buffer;
    }
    int32_t GetMarketID() const { return GetInt(kMarketOffset); }
    bool SetStock(const char* code, char market)
    {
        const size_t n = code ? std::strlen(code) : 0;
        if (n > static_cast<size_t>(kCodeField - 1)) return false;
        std::memset(m_Bytes + kCodeOffset, 0, 12);
        if (n) std::memcpy(m_Bytes + kCodeOffset, code, n);
        SetInt(kMarketOffset, static_cast<int32_t>(static_cast<signed char>(market)));
        return true;
    }

    int32_t GetInt(int offset) const { return Read<int32_t>(offset); }
    double GetDouble(int offset) const { return Read<double>(offset); }
    void SetInt(int offset, int32_t v) { Write(offset, v); }
    void SetDouble(int offset, double v) { Write(offset, v); }
    // The text of a field of `field` bytes, NUL-terminated into buffer (which
    // holds field + 1 bytes); the empty text for a field outside the record.
    void GetText(int offset, int field, char* buffer) const
    {
        int n = 0;
        if (InRange(offset, field))
            while (n < field && m_Bytes[offset + n] != 0) ++n;
        if (n) std::memcpy(buffer, m_Bytes + offset, static_cast<size_t>(n));
        buffer[n] = '\0';
    }
    // Up to `field` bytes of text, the rest of the field zeroed.
    void SetText(int offset, int field, const char* text, int length)
    {
        if (!InRange(offset, field)) return;
        std::memset(m_Bytes + offset, 0, static_cast<size_t>(field));
        const int n = length < 0 ? 0 : (length < field ? length : field);
        if (n) std::memcpy(m_Bytes + offset, text, static_cast<size_t>(n));
    }

    int32_t GetEndDate() const { return GetInt(kEndDateOffset); }
    double GetParentNetProfit() const { return GetDouble(kParentNetProfitOffset); }
    double GetRemainingAmount() const { return GetDouble(kRemainingAmountOffset); }
    void SetEndDate(int32_t v) { SetInt(kEndDateOffset, v); }
    void SetParentNetProfit(double v) { SetDouble(kParentNetProfitOffset, v); }
    void SetRemainingAmount(double v) { SetDouble(kRemainingAmountOffset, v); }

    uint8_t* GetBytes() { return m_Bytes; }
    const uint8_t* GetBytes() const { return m_Bytes; }

private:
    static bool InRange(int offset, int size) { return offset >= 0 && size >= 0 && offset <= kSize - size; }
    template <class T>
    T Read(int offset) const
    {
        T v{};
        if (InRange(offset, static_cast<int>(sizeof v))) std::memcpy(&v, m_Bytes + offset, sizeof v);
        return v;
    }
    template <class T>
    void Write(int offset, T v)
    {
        if (InRange(offset, static_cast<int>(sizeof v))) std::memcpy(m_Bytes + offset, &v, sizeof v);
    }

    alignas(8) uint8_t m_Bytes[kSize];
};
static_assert(sizeof(CFinanceData) == 224, "the 224-byte finance record");
