// CLimitMiniute: the market-limit minutes of one market and limit kind, as CMarket hands them to the
// host: a date, the total limit and one {minute key; value} point per minute.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "QuoteDataType.h"

// {4-byte minute key; f32 value}: 8 bytes without padding.
struct QUOTEDATA_API LimitMinuteData {
    uint32_t m_dwTime = 0;  // the minute key (HHMM)
    float m_fValue = 0.0f;
};
static_assert(sizeof(LimitMinuteData) == 8);

class QUOTEDATA_API CLimitMiniute {
public:
    CLimitMiniute() = default;
    CLimitMiniute(const CLimitMiniute&) = default;
    CLimitMiniute& operator=(const CLimitMiniute&) = default;
    ~CLimitMiniute() = default;

    bool empty() const { return m_vecData.empty(); }
    void clear() { m_vecData.clear(); }
    void resize(int n) { m_vecData.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    int GetMinuteDataSize() const { return static_cast<int>(m_vecData.size()); }
    // Element i, or one shared default element when i is not below the size (or negative).
    LimitMinuteData& operator[](int i);
    const LimitMinuteData& operator[](int i) const;
    void AddMinuteData(const LimitMinuteData& data) { m_vecData.push_back(data); }
    // Replaces element i when 0 <= i < size; anything else does nothing.
    void UpdateMinuteData(int i, const LimitMinuteData& data);
    const std::vector<LimitMinuteData>& GetMinuteData() const { return m_vecData; }

    int32_t GetDate() const { return m_nDate; }
    void SetDate(int32_t date) { m_nDate = date; }
    float GetTotalLimit() const { return m_fTotalLimit; }
    void SetTotalLimit(float total) { m_fTotalLimit = total; }
    char GetMarketID() const { return m_cMarketID; }
    void SetMarketID(char market) { m_cMarketID = market; }
    eLimitDataType GetDataType() const { return m_eDataType; }
    void SetDataType(eLimitDataType type) { m_eDataType = type; }

private:
    int32_t m_nDate = 0;
    float m_fTotalLimit = 0.0f;
    std::vector<LimitMinuteData> m_vecData;
    char m_cMarketID = 127;
    eLimitDataType m_eDataType = static_cast<eLimitDataType>(1);
};
