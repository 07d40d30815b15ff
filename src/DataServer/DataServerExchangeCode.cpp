/*
 * Converts between stocks, held as a market id and a code, and dotted symbols such as
 * "600000.SSE", and turns result codes into message texts. Outgoing symbols take their exchange
 * name from a table searched by market id. Incoming ones are split at the dots, and the exchange
 * piece is looked up in a second table, ignoring case. The tables are not mirror images: GGT and
 * GZ are accepted on input, but markets 72 and 6 are written as HK and NQ.
 */
#include "DataServerExchangeCode.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "GbkText.h"
#include "Stock.h"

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
// Checks the row count only; the binary search also needs ascending market ids, so a new row must
// go in at its sorted place.
static_assert(std::size(kRows) == 19);

// The reverse map, tried in this order (the first match wins).
struct TCodeMarket {
    const char* code;
    char market;
};
constexpr TCodeMarket kReverse[] = {
    {"SZSE", 1},   {"SSE", 0},    {"CFFEX", 71}, {"SHFE", 65},  {"DCE", 66},   {"ZFE", 67},   {"HK", 72},
    {"GGT", 72},   {"NQ", 6},     {"GZ", 6},     {"QT", 77},    {"BK", 76},    {"BJ", 7},     {"SZBTH", 16},
    {"SHBTH", 17}, {"GGTSH", 18}, {"GGTSZ", 19}, {"LGTSH", 20}, {"LGTSZ", 21}, {"LOF", 70},
};

// Indexed directly by result code, so the position of each text is its meaning.
constexpr const char* kErrorTexts[] = {
    kGbkDataServerError0,  kGbkDataServerError1,  kGbkDataServerError2,  kGbkDataServerError3,
    kGbkDataServerError4,  kGbkDataServerError5,  kGbkDataServerError6,  kGbkDataServerError7,
    kGbkDataServerError8,  kGbkDataServerError9,  kGbkDataServerError10, kGbkDataServerError11,
    kGbkDataServerError12, kGbkDataServerError13, kGbkDataServerError14, kGbkDataServerError15,
    kGbkDataServerError16, kGbkDataServerError17, kGbkDataServerError18, kGbkDataServerError19,
    kGbkDataServerError20, kGbkDataServerError21, kGbkDataServerError22, kGbkDataServerError23,
    kGbkDataServerError24, kGbkDataServerError25, kGbkDataServerError26, kGbkDataServerError27,
};
static_assert(std::size(kErrorTexts) == 28);

// The next piece of text from pos, '.' delimiting and empty pieces skipped
// (as CString::Tokenize splits); empty at the end.
std::string_view NextPiece(std::string_view text, size_t& pos)
{
    while (pos < text.size() && text[pos] == '.') ++pos;
    const size_t begin = pos;
    while (pos < text.size() && text[pos] != '.') ++pos;
    return text.substr(begin, pos - begin);
}

// Both results are views into symbol, whose text must outlive them. A third piece is ignored, and
// a symbol without a dot gives an empty exchange.
void SplitSymbol(std::string_view symbol, std::string_view& code, std::string_view& exchange)
{
    size_t pos = 0;
    code = NextPiece(symbol, pos);
    exchange = code.empty() ? std::string_view() : NextPiece(symbol, pos);
}

// The key of (market, code); a code that does not fit gives the empty key.
void SetKey(CStockBase& out, char market, std::string_view code)
{
    char buffer[CStockBase::kCodeField] = {};
    // An embedded null would end the code early and produce the key of a different, shorter code.
    if (code.size() > CStockBase::kMaxCodeLength || code.find('\0') != std::string_view::npos) {
        out.Clear();
        return;
    }
    std::copy(code.begin(), code.end(), buffer);
    out.SetStock(market, buffer);
}

std::string_view ViewOf(const CString& text)
{
    return std::string_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

const char* MarketIDToDataServerExchangeCode(char market)
{
    auto it = std::lower_bound(std::begin(kRows), std::end(kRows), market,
                               [](const TExchangeCodeRow& row, char m) { return row.market < m; });
    // lower_bound stops at the first id not below market, so the match must be confirmed: market 5
    // lands on the row of 6 and gives "NONE".
    return it != std::end(kRows) && it->market == market ? it->code : "NONE";
}

char DataServerExchangeCodeToMarketID(std::string_view code)
{
    for (const TCodeMarket& row : kReverse) {
        const size_t n = std::char_traits<char>::length(row.code);
        // Comparing lengths first keeps GGT from matching GGTSH and keeps the read inside a view
        // that has no terminating null.
        if (n == code.size() && strncasecmp(row.code, code.data(), n) == 0) return row.market;
    }
    return CStockBase::kNoMarket;
}

char DataServerExchangeCodeToMarketID(const char* code)
{
    return code ? DataServerExchangeCodeToMarketID(std::string_view(code)) : CStockBase::kNoMarket;
}

void DataServerSymbleToStockBase(std::string_view symbol, CStockBase& out)
{
    std::string_view code, exchange;
    SplitSymbol(symbol, code, exchange);
    // An unknown or missing exchange is not rejected here; the code is passed on with kNoMarket.
    SetKey(out, DataServerExchangeCodeToMarketID(exchange), code);
}

void DataServerSymbleToStockBase(const CString& symbol, CStockBase& out)
{
    DataServerSymbleToStockBase(ViewOf(symbol), out);
}

void DataServerSymbleToStock(const CString& symbol, CStock& out)
{
    std::string_view code, exchange;
    SplitSymbol(ViewOf(symbol), code, exchange);
    const char market = DataServerExchangeCodeToMarketID(exchange);
    const CString codeText(code.data(), static_cast<int>(code.size()));
    out.SetCStock(market, codeText);
    // Only market 6 (NQ or GZ) has a fallback: the same code is tried in market 7, and out keeps
    // the first result if that is not available either.
    if (out.IsAvailable() || market != 6) return;
    CStock other(7, codeText);
    if (other.IsAvailable()) out = other;
}

CString StockBaseToDataServerSymble(const CStockBase& stock)
{
    CString symbol;
    // A market without a row is written as ".NONE", which the reverse table lacks, so such a
    // symbol reads back as kNoMarket.
    symbol.Format("%s.%s", stock.GetCode(), MarketIDToDataServerExchangeCode(stock.GetMarketID()));
    return symbol;
}

CString StockToDataServerSymble(const CStock& stock)
{
    CString symbol;
    symbol.Format("%s.%s", stock.GetCode().GetString(), MarketIDToDataServerExchangeCode(stock.GetMarketID()));
    return symbol;
}

const char* GetDataServerErrorStr(int code)
{
    // Codes outside 0 to 27 give an empty text, never a null pointer.
    return code >= 0 && code < static_cast<int>(std::size(kErrorTexts)) ? kErrorTexts[code] : "";
}
