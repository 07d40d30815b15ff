#include "DataServerExchangeCode.h"

#include <algorithm>
#include <iterator>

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
