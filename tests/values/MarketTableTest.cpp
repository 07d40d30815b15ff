/*
 * Checks the market header's lookup tables and the market-type text parser against literal values.
 * Expected names, units and rates are spelled out here and not read back from the tables, so
 * changing a row means changing the test with it. The lookups are also probed just outside their
 * valid ids, where they must still return a usable string. No test prepares data for another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "MarketTable.h"

namespace {

TEST(GetShortName, WholeTableAndUnknownIds)
{
    const std::map<int, std::string> expected = {
        {0, "SH"}, {1, "SZ"}, {2, "SB"}, {3, "SHOP"}, {6, "GZ"}, {7, "BJ"}, {16, "SZBTH"},
        {17, "SHBTH"}, {18, "GGTSH"}, {19, "GGTSZ"}, {20, "LGTSH"}, {21, "LGTSZ"}, {48, "NYMEX"},
        {49, "NYBOT"}, {50, "COMEX"}, {51, "CBOT"}, {52, "CME"}, {53, "LME"}, {54, "IPE"},
        {55, "GLOBLE"}, {56, "CHN"}, {57, "AME"}, {65, "AF"}, {66, "BF"}, {67, "CF"}, {68, "BOCE"},
        {69, "SHG"}, {70, "LOF"}, {71, "GF"}, {72, "HK"}, {74, "ECONOMY"}, {75, "AX"}, {76, "HY"},
        {77, "ZZINDEX"}, {78, "INE"}, {79, "BASEEXRATE"}, {80, "MIXEXRATE"}, {81, "CNYEXRATE"},
        {82, "GZF"}, {127, "NONE"},
    };
    ASSERT_EQ(expected.size(), static_cast<size_t>(MARKET_SHORT_NAME_COUNT));
    const char* tableNone = nullptr;
    // Id 4 has no row, so this pointer stands for the unknown-id result. Row 127 has the same
    // text, "NONE", so only the address tells the two apart.
    const char* separateNone = GetShortName(4);
    // Every signed id; ids beyond the last row (127) and negative ones too.
    for (int id = -128; id <= 127; ++id) {
        const char* name = GetShortName(static_cast<char>(id));
        ASSERT_NE(name, nullptr);
        auto it = expected.find(id);
        if (it != expected.end()) {
            EXPECT_STREQ(name, it->second.c_str()) << id;
            EXPECT_NE(name, separateNone) << id;
            if (id == 127)
                tableNone = name;
        } else {
            EXPECT_EQ(name, separateNone) << id;
        }
    }
    EXPECT_STREQ(separateNone, "NONE");
    // The name for 127 must point into the table's last row, not at the separate fallback string.
    EXPECT_EQ(tableNone, s_MarketShortNameTable[MARKET_SHORT_NAME_COUNT - 1].m_szName);
    EXPECT_STREQ(GetShortName(82), "GZF");
}

TEST(GetCurrentStr, NamesAndOutside)
{
    // Names exist for 0 to 11. 256 catches narrowing to a byte, which would turn it into 0 and
    // return that entry's name.
    struct Case { int value; const char* gbk; } cases[] = {
        {0, "\xC8\xCB\xC3\xF1\xB1\xD2"}, {1, "\xB8\xDB\xD4\xAA"}, {2, "\xC3\xC0\xD4\xAA"},
        {10, "\xD0\xC2\xBC\xD3\xC6\xC2\xD4\xAA"}, {11, "\xCC\xA9\xEE\xF9"},
        {12, ""}, {255, ""}, {-1, ""}, {256, ""},
    };
    for (const auto& c : cases) {
        const ECurrent v = static_cast<ECurrent>(c.value);
        EXPECT_STREQ(GetCurrentStr(v), c.gbk) << c.value;
    }
    for (int v = 0; v < 12; ++v)
        EXPECT_GT(std::strlen(GetCurrentStr(static_cast<ECurrent>(v))), 0u) << v;
}

TEST(FuturesUnitTable, RowsInOrder)
{
    EXPECT_EQ(s_FuturesUnitTable[0].m_strMarket, "A");
    EXPECT_EQ(s_FuturesUnitTable[0].m_strProduct, "AG");
    EXPECT_EQ(s_FuturesUnitTable[0].m_nUnit, 15);
    EXPECT_EQ(s_FuturesUnitTable[2].m_nUnit, 1000);
    EXPECT_EQ(s_FuturesUnitTable[13].m_strProduct, "J");
    EXPECT_EQ(s_FuturesUnitTable[13].m_nUnit, 100);
    EXPECT_EQ(s_FuturesUnitTable[30].m_strProduct, "ME");
    EXPECT_EQ(s_FuturesUnitTable[31].m_strMarket, "G");
    EXPECT_EQ(s_FuturesUnitTable[31].m_strProduct, "IF");
    EXPECT_EQ(s_FuturesUnitTable[31].m_nUnit, 300);
    int perMarket[4] = {};
    // The letter's position in "ABCG" is the counter index, so "C" counts in perMarket[2]. A row
    // with a new market letter needs both the string and the array extended.
    for (const TFuturesUnit& u : s_FuturesUnitTable)
        ++perMarket[std::string("ABCG").find(u.m_strMarket.GetAt(0))];
    EXPECT_EQ(perMarket[0], 10);
    EXPECT_EQ(perMarket[1], 9);
    EXPECT_EQ(perMarket[2], 12);
    EXPECT_EQ(perMarket[3], 1);
}

TEST(ExchangeRates, FallbacksWhenTheStoreHasNoRate)
{
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.8184f);
    EXPECT_FLOAT_EQ(GetUSDCNY(), 6.4208f);
}

TEST(TMarketType, FromString)
{
    struct Case { const char* text; int market, type, sub; } cases[] = {
        {"0-512-1", 0, 512, 1},
        {"1-2", 1, 2, 0},
        {"72-1539-0", 72, 1539, 0},
        {"7", 9, 8, 7},        // no "-": unchanged
        {"", 9, 8, 7},
        {"1-2-3-4", 1, 2, 3},  // the subtype is atoi of "3-4"
        {"1-", 1, 0, 0},
        {"-5", 0, 5, 0},
        {"1-99999999999999999999", 1, 2147483647, 0},
    };
    for (const auto& c : cases) {
        // The preset 9, 8, 7 shows which fields were written: "7" leaves all three, while "1-2"
        // resets the subtype to 0.
        TMarketType t(9, 8, 7);
        t.FromString(c.text);
        EXPECT_EQ(t.m_cMarket, c.market) << c.text;
        EXPECT_EQ(t.m_nType, c.type) << c.text;
        EXPECT_EQ(t.m_nSubType, c.sub) << c.text;
    }
    EXPECT_FALSE(TMarketType().IsAvail());
    EXPECT_TRUE(TMarketType(0, 512) == TMarketType(0, 512, 0));
    EXPECT_FALSE(TMarketType(0, 512) == TMarketType(0, 512, 1));
}

} // namespace
