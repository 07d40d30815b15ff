#include "DataServerExchangeCode.h"
#include "FinanceDataManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include <strings.h>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

namespace {

struct TExchangeCodeRow {
    char market;
    char code[8];
};

// Sorted by market id.
constexpr TExchangeCodeRow kRows[] = {
    {0, "SSE"},    {1, "SZSE"},   {6, "NQ"},     {7, "BJ"},    {16, "SZBTH"}, {17, "SHBTH"}, {18, "GGTSH"},
    {19, "GGTSZ"}, {20, "LGTSH"}, {21, "LGTSZ"}, {65, "SHFE"}, {66, "DCE"},   {67, "ZFE"},   {70, "LOF"},
    {71, "CFFEX"}, {72, "HK"},    {76, "BK"},    {77, "QT"},   {127, "NONE"},
};
static_assert(std::size(kRows) == 19);

}  // namespace

const char* MarketIDToDataServerExchangeCode(char market)
{
    auto it = std::lower_bound(std::begin(kRows), std::end(kRows), market,
                               [](const TExchangeCodeRow& row, char m) { return row.market < m; });
    return it != std::end(kRows) && it->market == market ? it->code : "NONE";
}

// ---- symbols ----

char DataServerExchangeCodeToMarketID(const char* code)
{
    struct TName {
        const char* name;
        char market;
    };
    static constexpr TName kNames[] = {
        {"SZSE", 1},   {"SSE", 0},   {"CFFEX", 71}, {"SHFE", 65},  {"DCE", 66},   {"ZFE", 67},   {"HK", 72},
        {"GGT", 72},   {"NQ", 6},    {"GZ", 6},     {"QT", 77},    {"BK", 76},    {"BJ", 7},     {"SZBTH", 16},
        {"SHBTH", 17}, {"GGTSH", 18}, {"GGTSZ", 19}, {"LGTSH", 20}, {"LGTSZ", 21}, {"LOF", 70},
    };
    if (code == nullptr) return CStockBase::kNoMarket;
    const size_t length = std::strlen(code);
    for (const TName& n : kNames)
        if (std::char_traits<char>::length(n.name) == length && strcasecmp(code, n.name) == 0) return n.market;
    return CStockBase::kNoMarket;
}

void DataServerSymbleToStockBase(const char* symbol, int length, CStockBase& out)
{
    // Tokens split at '.', empty ones skipped: the first is the code, the
    // second (when the code is not empty) the exchange code.
    std::string_view tokens[2];
    int found = 0;
    for (int i = 0; i < length && found < 2;) {
        while (i < length && symbol[i] == '.') ++i;
        const int from = i;
        while (i < length && symbol[i] != '.') ++i;
        if (i > from) tokens[found++] = std::string_view(symbol + from, static_cast<size_t>(i - from));
    }
    char code[CStockBase::kCodeField + 1] = {};
    char exchange[8] = {};
    if (tokens[0].size() > static_cast<size_t>(CStockBase::kMaxCodeLength)) {
        out.Clear();  // as SetStock refuses a code that is too long
        return;
    }
    tokens[0].copy(code, tokens[0].size());
    // An exchange code longer than any in the table names no market.
    const bool known = tokens[1].size() < sizeof exchange;
    if (known) tokens[1].copy(exchange, tokens[1].size());
    out.SetStock(known ? DataServerExchangeCodeToMarketID(exchange) : CStockBase::kNoMarket, code);
}

void DataServerSymbleToStockBase(const CString& symbol, CStockBase& out)
{
    DataServerSymbleToStockBase(symbol.GetString(), symbol.GetLength(), out);
}
