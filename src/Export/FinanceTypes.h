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
// Reset; the parsers write the columns at their offsets. The getters read the
// columns the stock facade uses.
class QUOTEDATA_API CFinanceData {
public:
    static constexpr int kSize = 224;
    static constexpr int kEndDateOffset = 28;           // i32 "enddate" (stocks)
    static constexpr int kParentNetProfitOffset = 72;   // double "npparentcompanyowners" (stocks)
    static constexpr int kRemainingAmountOffset = 120;  // double "cra_remainingamount" (bonds)

    CFinanceData() { Reset(); }
    void Reset() { std::memset(m_Bytes, 0, sizeof(m_Bytes)); }

    int32_t GetEndDate() const { return Read<int32_t>(kEndDateOffset); }
    double GetParentNetProfit() const { return Read<double>(kParentNetProfitOffset); }
    double GetRemainingAmount() const { return Read<double>(kRemainingAmountOffset); }
    void SetEndDate(int32_t v) { Write(kEndDateOffset, v); }
    void SetParentNetProfit(double v) { Write(kParentNetProfitOffset, v); }
    void SetRemainingAmount(double v) { Write(kRemainingAmountOffset, v); }

    uint8_t* GetBytes() { return m_Bytes; }
    const uint8_t* GetBytes() const { return m_Bytes; }

private:
    template <class T>
    T Read(int offset) const
    {
        T v;
        std::memcpy(&v, m_Bytes + offset, sizeof v);
        return v;
    }
    template <class T>
    void Write(int offset, T v)
    {
        std::memcpy(m_Bytes + offset, &v, sizeof v);
    }

    alignas(8) uint8_t m_Bytes[kSize];
};
static_assert(sizeof(CFinanceData) == 224, "the 224-byte finance record");
