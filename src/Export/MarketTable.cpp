/*
 * Holds constant tables for market short names, currency names and futures multipliers, and reads
 * the first two by bisection. A lookup miss yields a fixed text instead of null, so callers can
 * use the returned pointer directly. The two exchange rates are asked of the forex manager at each
 * call and fall back to built-in numbers. The market selector's text is split at its dashes,
 * independently of the tables.
 */
#include "MarketTable.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "ForexManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "Stock.h"

// Rows must stay in ascending signed id order, because GetShortName bisects them; a misplaced row
// would make some ids unfindable.
constinit const TMarketShortName s_MarketShortNameTable[MARKET_SHORT_NAME_COUNT] = {
    {0, "SH"},          {1, "SZ"},         {2, "SB"},         {3, "SHOP"},       {6, "GZ"},
    {7, "BJ"},          {16, "SZBTH"},     {17, "SHBTH"},     {18, "GGTSH"},     {19, "GGTSZ"},
    {20, "LGTSH"},      {21, "LGTSZ"},     {48, "NYMEX"},     {49, "NYBOT"},     {50, "COMEX"},
    {51, "CBOT"},       {52, "CME"},       {53, "LME"},       {54, "IPE"},       {55, "GLOBLE"},
    {56, "CHN"},        {57, "AME"},       {65, "AF"},        {66, "BF"},        {67, "CF"},
    {68, "BOCE"},       {69, "SHG"},       {70, "LOF"},       {71, "GF"},        {72, "HK"},
    {74, "ECONOMY"},    {75, "AX"},        {76, "HY"},        {77, "ZZINDEX"},   {78, "INE"},
    {79, "BASEEXRATE"}, {80, "MIXEXRATE"}, {81, "CNYEXRATE"}, {82, "GZF"},       {127, "NONE"},
};

namespace {

// A currency row from a GBK literal (constant-initialised, no start-up code).
template <size_t N>
constexpr TCurrentName CurrencyRow(int32_t value, const char (&name)[N])
{
    // N counts the literal's terminator, so passing this check also guarantees that the stored
    // name ends in a zero byte.
    static_assert(N <= sizeof(TCurrentName::m_szName), "currency name fits its row");
    TCurrentName row{value, {}};
    for (size_t i = 0; i < N; ++i)
        row.m_szName[i] = name[i];
    return row;
}

} // namespace

// Ascending by value for the bisection in GetCurrentStr; a new currency goes before the 255 row
// and raises CURRENT_NAME_COUNT.
constinit const TCurrentName s_CurrentNameTable[CURRENT_NAME_COUNT] = {
    CurrencyRow(CURRENT_CNY, kGbkRenminbi),    CurrencyRow(CURRENT_HKD, kGbkCurrencyHKD),
    CurrencyRow(CURRENT_USD, kGbkCurrencyUSD), CurrencyRow(CURRENT_TWD, kGbkCurrencyTWD),
    CurrencyRow(CURRENT_JPY, kGbkCurrencyJPY), CurrencyRow(CURRENT_EUR, kGbkCurrencyEUR),
    CurrencyRow(CURRENT_GBP, kGbkCurrencyGBP), CurrencyRow(CURRENT_KRW, kGbkCurrencyKRW),
    CurrencyRow(CURRENT_AUD, kGbkCurrencyAUD), CurrencyRow(CURRENT_CAD, kGbkCurrencyCAD),
    CurrencyRow(CURRENT_SGD, kGbkCurrencySGD), CurrencyRow(CURRENT_THB, kGbkCurrencyTHB),
    CurrencyRow(CURRENT_END, ""),
};

// Grouped by market letter but not sorted by product (ER stands before EI), so bisection would not
// work here.
const TFuturesUnit s_FuturesUnitTable[FUTURES_UNIT_COUNT] = {
    {"A", "AG", 15},  {"A", "AL", 5},  {"A", "AU", 1000}, {"A", "CU", 5},  {"A", "FU", 10},
    {"A", "PB", 5},   {"A", "RB", 10}, {"A", "RU", 5},    {"A", "WR", 10}, {"A", "ZN", 5},
    {"B", "A", 10},   {"B", "B", 10},  {"B", "C", 10},    {"B", "J", 100}, {"B", "L", 5},
    {"B", "M", 10},   {"B", "P", 10},  {"B", "V", 5},     {"B", "Y", 10},
    {"C", "CF", 5},   {"C", "ER", 10}, {"C", "EI", 20},   {"C", "RO", 5},  {"C", "OI", 10},
    {"C", "SR", 10},  {"C", "TA", 10}, {"C", "WS", 10},   {"C", "WH", 20}, {"C", "WT", 10},
    {"C", "PM", 50},  {"C", "ME", 50},
    {"G", "IF", 300},
};

namespace {

constexpr char kNoShortName[] = "NONE";

// Bisection over rows sorted by a signed key: low 0, high count, middle
// (low + high) / 2; null when the key is not there.
template <class Row, class Key>
const Row* BisectTable(const Row* rows, int count, Key key, Key Row::*field)
{
    // The candidates are rows low to high - 1. Id 16 in the 40 short names probes rows 20, 10, 5,
    // 8, 7 and 6 and is found there; id 5 narrows to an empty range and gives null.
    int low = 0;
    int high = count;
    while (low < high) {
        const int mid = (low + high) / 2;
        const Key k = rows[mid].*field;
        if (k == key)
            return &rows[mid];
        if (key > k)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// atoi without undefined behaviour on texts out of the int range.
int ParseInt(const char* text)
{
    // Gives 0 for text with no number at its start and ignores whatever follows the digits.
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The exchange-rate store's rate of the rate security (market, code); the
// fixed fallback while the store has none.
float RateOrFallback(char market, const char* code, float fallback)
{
    CForexManager* forex = CQuoteDataManager::GetForexManager();
    CStock stock(market, CString(code));
    // A missing manager counts as rate 0, which the tolerance test below turns into the fallback.
    const float rate = forex != nullptr ? forex->GetRate(stock) : 0.0f;
    return std::fabs(rate) <= 0.00001f ? fallback : rate;
}

} // namespace

const char* GetShortName(char market)
{
    // The cast matches the type of m_cMarket, so the template can deduce one Key and the
    // comparison stays signed.
    const TMarketShortName* row = BisectTable(s_MarketShortNameTable, MARKET_SHORT_NAME_COUNT,
                                              static_cast<int8_t>(market), &TMarketShortName::m_cMarket);
    return row != nullptr ? row->m_szName : kNoShortName;
}

const char* GetCurrentStr(const ECurrent& current)
{
    const TCurrentName* row = BisectTable(s_CurrentNameTable, CURRENT_NAME_COUNT,
                                          static_cast<int32_t>(current), &TCurrentName::m_nCurrent);
    return row != nullptr ? row->m_szName : "";
}

float GetHKDCNY()
{
    return RateOrFallback(80, "HKDCNY", 0.8184f);
}

float GetUSDCNY()
{
    return RateOrFallback(79, "USDCNY", 6.4208f);
}

void TMarketType::FromString(const CString& text)
{
    const int dash = text.Find('-');
    if (dash < 0)
        return;
    // "1-2-3" splits into market 1 and rest "2-3", then type 2 and sub-type 3.
    m_cMarket = static_cast<char>(ParseInt(text.Left(dash)));
    const CString rest = text.Mid(dash + 1);
    const int dash2 = rest.Find('-');
    if (dash2 < 0) {
        m_nType = ParseInt(rest);
        // Reset explicitly, so a reused selector does not keep the sub-type of an earlier text.
        m_nSubType = 0;
    } else {
        m_nType = ParseInt(rest.Left(dash2));
        m_nSubType = ParseInt(rest.Mid(dash2 + 1));
    }
}
