// Binding of CStock: the reference it holds on its market through bind, copy,
// assignment, release and market replacement; SetStockString; comparison.
#include <cstring>
#include <string>

#include "StockTestKit.h"

namespace {

using BindingTest = StockTest;

TEST_F(BindingTest, ReferenceCountsThroughBindCopyAssignAndRelease)
{
    FakeMarketPtr m = MakeMarket(1, {"000001", "000002"});
    Install(m.get());
    ASSERT_EQ(Refs(m.get()), 2);  // ours and the manager's

    {
        CStock s(1, "000001");
        EXPECT_EQ(Refs(m.get()), 2) << "construction does not bind";
        EXPECT_TRUE(s.IsAvailable());
        EXPECT_EQ(Refs(m.get()), 3);
        EXPECT_TRUE(s.IsAvailable());
        EXPECT_EQ(Refs(m.get()), 3) << "re-checking the same market keeps one reference";

        CStock copy(s);
        EXPECT_EQ(Refs(m.get()), 4);
        CStock assigned;
        assigned = s;
        EXPECT_EQ(Refs(m.get()), 5);
        assigned = CStock(1, "000002");  // the temporary is unbound: the reference goes
        EXPECT_EQ(Refs(m.get()), 4);
        EXPECT_TRUE(assigned.IsAvailable());
        EXPECT_EQ(Refs(m.get()), 5);

        copy = CStockBase(1, "000002");  // from a key: unbound
        EXPECT_EQ(Refs(m.get()), 4);
        EXPECT_EQ(copy.GetCode(), "000002");

        s.SetMarketID(1);  // unbinds without a lookup
        EXPECT_EQ(Refs(m.get()), 3);
        s.SetCode("000002");  // unbinds and binds at once
        EXPECT_EQ(Refs(m.get()), 4);
        s.SetCStock(0, "000001");  // market 0 is not installed
        EXPECT_EQ(Refs(m.get()), 3);
        EXPECT_FALSE(s.IsAvailable());
    }
    EXPECT_EQ(Refs(m.get()), 2) << "every handle released its reference";
}

TEST_F(BindingTest, SelfAssignmentKeepsTheOnlyReference)
{
    bool deleted = false;
    FakeMarketPtr old = MakeMarket(1, {"000001"}, &deleted);
    Install(old.get());
    CStock s(1, "000001");
    ASSERT_TRUE(s.IsAvailable());

    // The manager replaces the market and the test drops its own reference:
    // the handle holds the last one.
    FakeMarketPtr fresh = MakeMarket(1, {"000001"});
    Install(fresh.get());
    CMarketImpl* pOld = old.release();
    pOld->Release();
    ASSERT_FALSE(deleted);
    ASSERT_EQ(Refs(pOld), 1);

    CStock& alias = s;
    s = alias;
    EXPECT_FALSE(deleted);
    EXPECT_EQ(Refs(pOld), 1);
    EXPECT_EQ(s.GetCode(), "000001");

    // The next call moves to the installed market; the old one goes.
    const int freshRefs = Refs(fresh.get());
    EXPECT_TRUE(s.IsAvailable());
    EXPECT_TRUE(deleted);
    EXPECT_EQ(Refs(fresh.get()), freshRefs + 1);
}

TEST_F(BindingTest, MissingCodeStaysUnboundUntilTheMarketIsReplaced)
{
    FakeMarketPtr first = MakeMarket(1, {"000001"});
    Install(first.get());
    CStock s(1, "000099");
    EXPECT_FALSE(s.IsAvailable());
    EXPECT_EQ(Refs(first.get()), 3) << "the market stays held although the code is missing";
    EXPECT_FALSE(s.IsAvailable());
    EXPECT_EQ(Refs(first.get()), 3);

    FakeMarketPtr second = MakeMarket(1, {"000001", "000099"});
    Install(second.get());
    EXPECT_EQ(Refs(first.get()), 2) << "ours and the handle's";
    EXPECT_TRUE(s.IsAvailable());
    EXPECT_EQ(Refs(first.get()), 1);
    EXPECT_EQ(Refs(second.get()), 3);
}

TEST_F(BindingTest, BindingTakesTheStoredCodeAndRefusesOutOfRangeIds)
{
    FakeMarketPtr m = MakeMarket(1, {"ABC"});
    Install(m.get());
    CStock s(1, "abc");
    EXPECT_TRUE(s.IsAvailable());
    EXPECT_EQ(s.GetCode(), "ABC");

    for (char id : {static_cast<char>(-1), static_cast<char>(127)}) {
        CStock none(id, "ABC");
        EXPECT_FALSE(none.IsAvailable()) << int(id);
        EXPECT_EQ(none.GetStockType(), 0) << int(id);
    }
    EXPECT_EQ(Refs(m.get()), 3);
}

TEST_F(BindingTest, BindsToABuiltVariant)
{
    MarketPtr m = BuildMarket(1, std::vector<StockSpec>{{"000001", 0x201}, {"300750", 0x208}}, 0);
    ASSERT_TRUE(m);
    m->m_nSource = 0;  // as loaded from local files
    ASSERT_TRUE(Manager().InstallMarket(m.get()));

    CStock s(1, "300750");
    EXPECT_TRUE(s.IsCYStock());
    EXPECT_TRUE(s.IsAStock());
    EXPECT_EQ(s.GetHand(), 100u);
    s.SetCode("000001");
    EXPECT_EQ(s.GetStockType(), 0x201);
}

struct StockStringCase {
    const char* text;
    char market;
    const char* code;
    bool available;
};

TEST_F(BindingTest, SetStockString)
{
    FakeMarketPtr m0 = MakeMarket(0, {"600000"});
    FakeMarketPtr m1 = MakeMarket(1, {"000001", "A,B"});
    Install(m0.get());
    Install(m1.get());
    const StockStringCase cases[] = {
        {"1, 000001 ", 1, "000001", true},
        {"1,000001", 1, "000001", true},
        {" 1 ,\t000001\t", 1, "000001", true},
        {"000001", 0, "600000", true},       // no comma: market and code stay (unbound until the next call)
        {",600000", 0, "600000", true},      // an empty market text reads 0
        {"257,000001", 1, "000001", true},   // truncated to a byte
        {"1,A,B", 1, "A,B", true},           // split at the first comma only
        {"1,", 1, "", false},
        {"-1,000001", -1, "000001", false},
        {"x1,600000", 0, "600000", true},    // no digits: 0
    };
    for (const StockStringCase& c : cases) {
        CStock s(0, "600000");
        ASSERT_TRUE(s.IsAvailable());
        const int before0 = Refs(m0.get());
        s.SetStockString(c.text);
        EXPECT_EQ(s.GetMarketID(), c.market) << c.text;
        EXPECT_EQ(s.GetCode(), c.code) << c.text;
        if (std::strchr(c.text, ',') == nullptr) {
            EXPECT_EQ(Refs(m0.get()), before0 - 1) << c.text << ": unbound";
        }
        EXPECT_EQ(s.IsAvailable(), c.available) << c.text;
    }
}

struct CompareCase {
    char m1;
    const char* c1;
    char m2;
    const char* c2;
    int order;  // sign of StockCompare: -1, 0, 1
};

TEST_F(BindingTest, EqualityAndOrder)
{
    const CompareCase cases[] = {
        {1, "abc", 1, "ABC", 0},
        {1, "Ab1", 1, "aB1", 0},
        {0, "Z", 1, "A", -1},
        {1, "A", 0, "Z", 1},
        {-1, "9", 0, "0", -1},  // market ids order as signed bytes
        {1, "000001", 1, "000002", -1},
        {1, "00001", 1, "000001", 1},  // codes compare as texts
        {1, "b", 1, "A", 1},
        {1, "", 1, "A", -1},
    };
    for (const CompareCase& c : cases) {
        const CStock a(c.m1, c.c1), b(c.m2, c.c2);
        const std::string what = std::to_string(c.m1) + "," + c.c1 + " vs " + std::to_string(c.m2) + "," + c.c2;
        const int sign = (CStock::StockCompare(a, b) > 0) - (CStock::StockCompare(a, b) < 0);
        EXPECT_EQ(sign, c.order) << what;
        EXPECT_EQ(a == b, c.order == 0) << what;
        EXPECT_EQ(a != b, c.order != 0) << what;
        EXPECT_EQ(a < b, c.order < 0) << what;
        EXPECT_EQ(a > b, c.order > 0) << what;
        EXPECT_EQ(b < a, c.order > 0) << what;
    }
    if (CStock::StockCompare(CStock(0, "A"), CStock(1, "A")) != -1)
        ADD_FAILURE() << "different markets give exactly -1";
    EXPECT_EQ(CStock::StockCompare(CStock(2, "A"), CStock(1, "A")), 1);
}

} // namespace
