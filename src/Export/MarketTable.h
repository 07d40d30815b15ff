// Fixed tables shared by the whole library: market short names, currency
// names, futures contract multipliers, the two fallback-backed exchange
// rates, and the market-type selector.
#pragma once

#include <cstdint>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"

// Short name of a market; also the name of its folder in the system-data
// directory.
struct QUOTEDATA_API TMarketShortName
{
    int8_t m_cMarket;
    char m_szName[16];
};

inline constexpr int MARKET_SHORT_NAME_COUNT = 40;
// Sorted by id.
extern QUOTEDATA_API const TMarketShortName s_MarketShortNameTable[MARKET_SHORT_NAME_COUNT];

// The market's short name, or a separate "NONE" when the id is not in the table.
QUOTEDATA_API const char* GetShortName(char market);

enum ECurrent : int32_t
{
    CURRENT_CNY = 0,
    CURRENT_HKD = 1,
    CURRENT_USD = 2,
    CURRENT_TWD = 3,
    CURRENT_JPY = 4,
    CURRENT_EUR = 5,
    CURRENT_GBP = 6,
    CURRENT_KRW = 7,
    CURRENT_AUD = 8,
    CURRENT_CAD = 9,
    CURRENT_SGD = 10,
    CURRENT_THB = 11,
    CURRENT_END = 255,
};

struct QUOTEDATA_API TCurrentName
{
    int32_t m_nCurrent;
    char m_szName[32]; // GBK
};

inline constexpr int CURRENT_NAME_COUNT = 13;
// Sorted by value; the last row is the end mark 255 with an empty name.
extern QUOTEDATA_API const TCurrentName s_CurrentNameTable[CURRENT_NAME_COUNT];

// The currency's GBK name, or "" when the value is not in the table.
QUOTEDATA_API const char* GetCurrentStr(const ECurrent& current);

// Contract multiplier of a domestic futures product. The market letter is the
// market id as a character ("A" 65, "B" 66, "C" 67, "G" 71).
struct QUOTEDATA_API TFuturesUnit
{
    CString m_strMarket;
    CString m_strProduct;
    int32_t m_nUnit;
};

inline constexpr int FUTURES_UNIT_COUNT = 32;
extern QUOTEDATA_API const TFuturesUnit s_FuturesUnitTable[FUTURES_UNIT_COUNT];

// Renminbi per Hong Kong dollar and per US dollar from the exchange-rate
// store; 0.8184 and 6.4208 when the store has no rate.
QUOTEDATA_API float GetHKDCNY();
QUOTEDATA_API float GetUSDCNY();

// Market selector: market id, stock type word and optional sub-type. Text
// form: "market-type" or "market-type-subtype" in decimal.
struct QUOTEDATA_API TMarketType
{
    char m_cMarket;
    int32_t m_nType;
    int32_t m_nSubType; // 0 = none

    TMarketType() : m_cMarket(127), m_nType(0), m_nSubType(0) {}
    TMarketType(char market, int32_t type, int32_t subType = 0)
        : m_cMarket(market), m_nType(type), m_nSubType(subType)
    {
    }

    bool IsAvail() const { return m_cMarket != 127; }
    bool operator==(const TMarketType& o) const
    {
        return m_cMarket == o.m_cMarket && m_nType == o.m_nType && m_nSubType == o.m_nSubType;
    }

    // Sets the selector from its text form; text without "-" changes nothing.
    void FromString(const CString& text);
};
