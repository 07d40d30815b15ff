// Exchange codes both ways, symbols, and the texts of the result codes.
#include <iconv.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataServerExchangeCode.h"
#include "Stock.h"
#include "support/MarketFixture.h"

namespace {

TEST(ExchangeCode, EveryMarketOfTheTableAndOthers)
{
    const struct {
        int market;
        const char* code;
    } cases[] = {
        {0, "SSE"},     {1, "SZSE"},    {6, "NQ"},     {7, "BJ"},    {16, "SZBTH"}, {17, "SHBTH"}, {18, "GGTSH"},
        {19, "GGTSZ"},  {20, "LGTSH"},  {21, "LGTSZ"}, {65, "SHFE"}, {66, "DCE"},   {67, "ZFE"},   {70, "LOF"},
        {71, "CFFEX"},  {72, "HK"},     {76, "BK"},    {77, "QT"},   {127, "NONE"}, {5, "NONE"},   {2, "NONE"},
        {78, "NONE"},   {-1, "NONE"},   {126, "NONE"},
    };
    for (const auto& c : cases) EXPECT_STREQ(MarketIDToDataServerExchangeCode(static_cast<char>(c.market)), c.code) << c.market;
}

// Only the case of a code is free, the rest must match whole: "SS", "SSEX" and "H" all give 127.
// Two codes do not survive a round trip: "GGT" becomes 72, which is written back as "HK", and "GZ"
// becomes 6, written back as "NQ".
TEST(ExchangeCode, CodesToMarketsIgnoreCase)
{
    const struct {
        const char* code;
        int market;
    } cases[] = {
        {"SSE", 0},    {"sse", 0},    {"SZSE", 1},   {"Szse", 1},   {"CFFEX", 71}, {"SHFE", 65},  {"DCE", 66},
        {"ZFE", 67},   {"HK", 72},    {"GGT", 72},   {"NQ", 6},     {"gz", 6},     {"GZ", 6},     {"QT", 77},
        {"BK", 76},    {"BJ", 7},     {"SZBTH", 16}, {"SHBTH", 17}, {"GGTSH", 18}, {"ggtsz", 19}, {"LGTSH", 20},
        {"LGTSZ", 21}, {"LOF", 70},   {"NONE", 127}, {"", 127},     {"SS", 127},   {"SSEX", 127}, {"H", 127},
    };
    for (const auto& c : cases) EXPECT_EQ(DataServerExchangeCodeToMarketID(c.code), static_cast<char>(c.market)) << c.code;
    // A null pointer counts as no code and gives the same 127 as an empty text.
    EXPECT_EQ(DataServerExchangeCodeToMarketID(static_cast<const char*>(nullptr)), 127);
}

// Dots separate the parts and empty parts are skipped, so "..600000..SSE" still yields 600000 and
// SSE. The first part is the code, the second the exchange, and a third is ignored. ".SSE"
// therefore has SSE as its code and no exchange. The 11-character code is refused as a whole: the
// key ends up empty with market 127, although SSE is a known exchange.
TEST(ExchangeCode, SymbolsToKeys)
{
    const struct {
        const char* symbol;
        int market;
        const char* code;
    } cases[] = {
        {"600000.SSE", 0, "600000"},  {"000001.szse", 1, "000001"}, {"00700.HK", 72, "00700"},
        {"430047.NQ", 6, "430047"},   {"600000", 127, "600000"},    {"600000.", 127, "600000"},
        {"..600000..SSE", 0, "600000"}, {"600000.XX", 127, "600000"}, {"600000.SSE.more", 0, "600000"},
        {"", 127, ""},                {".SSE", 127, "SSE"},         {"12345678901.SSE", 127, ""},
    };
    for (const auto& c : cases) {
        // The key starts with a value that no row expects, so a conversion that returns without
        // writing it fails the row.
        CStockBase key(1, "999999");
        DataServerSymbleToStockBase(CString(c.symbol), key);
        EXPECT_EQ(key.GetMarketID(), static_cast<char>(c.market)) << c.symbol;
        EXPECT_STREQ(key.GetCode(), c.code) << c.symbol;
    }
}

TEST(ExchangeCode, KeysToSymbolsByValue)
{
    const CString a = StockBaseToDataServerSymble(CStockBase(0, "600000"));
    const CString b = StockBaseToDataServerSymble(CStockBase(72, "00700"));
    // Each call has its own text: the first is not overwritten by the second.
    EXPECT_EQ(a, "600000.SSE");
    EXPECT_EQ(b, "00700.HK");
    // This text does not lead back to its market: NONE is read as 127, not as 5.
    EXPECT_EQ(StockBaseToDataServerSymble(CStockBase(5, "X")), "X.NONE");
    const CString c = StockToDataServerSymble(CStock(1, "000001"));
    const CString d = StockToDataServerSymble(CStock(7, "830799"));
    EXPECT_EQ(c, "000001.SZSE");
    EXPECT_EQ(d, "830799.BJ");
}

// glibc's iconv of a UTF-8 text into GBK.
std::string Gbk(const std::string& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // GBK needs at most two bytes for a character and UTF-8 at least one, so twice the input
    // length is always enough room.
    std::vector<char> out(utf8.size() * 2 + 8);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* dst = out.data();
    iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    return std::string(out.data(), out.size() - outLeft);
}

TEST(ErrorText, EveryCodeAgainstItsGbkBytes)
{
    // The position in this array is the result code, so a text added or moved here shifts the
    // codes of those after it.
    const char* utf8[] = {
        "成功", "异常", "网络异常", "处理超时", "数据库异常", "版本不兼容", "消息包格式错误", "消息类型号不支持",
        "服务未连接", "用户未登录", "登录失效", "拒绝处理", "参数无效", "查询成功,但是无结果", "查询失败",
        "未找到对应的机构", "用户数据过期", "自选股服务异常", "指标未支持", "用户不存在", "用户权限检验未通过",
        "数据不一致", "数据操作依赖的key不存在", "重复", "数据已被锁定", "操作、数据已被确定取消",
        "订阅取消:订阅服务异常时，网关给订阅客户端主动发送取消订阅的错误码", "数据包大小超出规定限制",
    };
    for (int code = 0; code < 28; ++code) EXPECT_EQ(GetDataServerErrorStr(code), Gbk(utf8[code])) << code;
    // Codes on either side of 0 to 27 must give an empty text and not a null pointer, which
    // EXPECT_STREQ would tell apart.
    for (int code : {28, -1, 100, INT32_MIN}) EXPECT_STREQ(GetDataServerErrorStr(code), "") << code;
}

class SymbolToStock : public MarketFixture {};

// The two conversions differ on purpose of this table: the stock one looks at the installed
// markets and moves 830799.NQ from 6 to 7, while the key one only translates the exchange and
// stays at 6. The fallback runs one way, so 430001.BJ is not found in market 6.
TEST_F(SymbolToStock, ACodeListedOnlyInMarket7IsFoundThere)
{
    Install(BuildMarket(6, std::vector<std::string>{"430001"}).get());
    Install(BuildMarket(7, std::vector<std::string>{"830799"}).get());
    const struct {
        const char* symbol;
        int stockMarket;  // DataServerSymbleToStock
        int keyMarket;    // DataServerSymbleToStockBase
        bool bound;
    } cases[] = {
        {"830799.NQ", 7, 6, true},   // only in market 7
        {"430001.NQ", 6, 6, true},   // in market 6 itself
        {"999999.NQ", 6, 6, false},  // nowhere: stays in market 6
        {"430001.BJ", 7, 7, false},  // not looked for elsewhere
        {"830799.GZ", 7, 6, true},
    };
    for (const auto& c : cases) {
        CStock stock;
        DataServerSymbleToStock(CString(c.symbol), stock);
        EXPECT_EQ(stock.GetMarketID(), static_cast<char>(c.stockMarket)) << c.symbol;
        EXPECT_EQ(stock.IsAvailable(), c.bound) << c.symbol;
        CStockBase key;
        DataServerSymbleToStockBase(CString(c.symbol), key);
        EXPECT_EQ(key.GetMarketID(), static_cast<char>(c.keyMarket)) << c.symbol;
        EXPECT_EQ(stock.GetCode(), key.GetCode()) << c.symbol;
    }
}

}  // namespace
