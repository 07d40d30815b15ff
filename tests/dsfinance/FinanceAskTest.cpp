// The finance request: type word and category word to request name, its
// configuration with the held md5, copying, and which requests the finance
// data manager takes as subscriptions.
#include "FinanceKit.h"
#include "support/Ref.h"

namespace {

using FinanceAsk = FinanceFixture;

// The hundreds digit of the type word picks the category: 0x2FF & 0xF00 is 0x200, stock. Within
// 0x3xx, 0x308 is hg while 0x301, 0x304 and 0x309 are bond. Bits above the low 16 do not count, so
// 0x10201 is stock too. A word without a category gives an empty string, never null, and its
// request name falls back to the stock one.
TEST(FinanceCategory, TypeWordGivesCategoryAndRequestName)
{
    struct Case {
        int type;
        const char* category;
        const char* name;
    } cases[] = {
        {0x201, "stock", "FinanceStockData"},  {0x2FF, "stock", "FinanceStockData"},
        {0x502, "fund", "FinanceFundData"},    {0x500, "fund", "FinanceFundData"},
        {0x308, "hg", "FinanceHGData"},        {0x301, "bond", "FinanceBondData"},
        {0x304, "bond", "FinanceBondData"},    {0x309, "bond", "FinanceBondData"},
        {0x401, "option", "FinanceOptionData"}, {0x601, "futures", "FinanceFuturesData"},
        {0x100, "", "FinanceStockData"},       {0x800, "", "FinanceStockData"},
        {0, "", "FinanceStockData"},           {0x10201, "stock", "FinanceStockData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(CFinanceDataAsk::CategoryOfStockType(c.type), c.category);
        EXPECT_STREQ(CFinanceDataAsk::RequestNameOfStockType(c.type), c.name);
        // The way through the category must agree with the direct one, also for the empty
        // category.
        EXPECT_STREQ(CFinanceDataAsk::RequestNameOfCategory(c.category), c.name);
    }
    // Exact comparison: another case or an unknown word is the stock request.
    EXPECT_STREQ(CFinanceDataAsk::RequestNameOfCategory("Bond"), "FinanceStockData");
    EXPECT_STREQ(CFinanceDataAsk::RequestNameOfCategory(nullptr), "FinanceStockData");
    EXPECT_TRUE(CFinanceDataAsk::IsFinanceReqName("FinanceFuturesData"));
    EXPECT_FALSE(CFinanceDataAsk::IsFinanceReqName("financestockdata"));
    EXPECT_FALSE(CFinanceDataAsk::IsFinanceReqName("SecurityMap"));
}

// One request is configured several times in a row. Each call rebuilds the text from the
// configuration, so no category or md5 of the call before is left in it.
TEST_F(FinanceAsk, EachConfigurationStartsFromTheConfiguredText)
{
    Ref<CFinanceDataAsk> ask(new CFinanceDataAsk());
    EXPECT_EQ(ask->GetAskType(), kDataServerDataAskType);
    EXPECT_TRUE(ask->GetSecurityReqData().IsEmpty());
    ask->SetReqStockType(0x502, "abc123");
    EXPECT_EQ(ask->GetConfigKey(), "FinanceFundData");
    EXPECT_EQ(ask->GetMessageType(), kFinanceDataMessageType);
    EXPECT_EQ(ask->GetSecurityReqData(), "fund");
    EXPECT_EQ(ask->GetAskReqData(), "category=fund;md5=abc123;");
    ask->SetReqStockType("bond", "FF00");
    EXPECT_EQ(ask->GetConfigKey(), "FinanceBondData");
    EXPECT_EQ(ask->GetAskReqData(), "category=bond;md5=FF00;");
    // A held md5 that is no hexadecimal text cannot reach the request text.
    ask->SetReqStockType("bond", "00;x=1");
    // Semicolons separate the fields, so the value would have added a field x=1. It is dropped as
    // a whole and not cut down to 00.
    EXPECT_EQ(ask->GetAskReqData(), "category=bond;md5=;");
    // Not configured: the category is kept, the request stays invalid.
    ask->SetReqStockType(0x601, "");
    EXPECT_EQ(ask->GetSecurityReqData(), "futures");
    EXPECT_EQ(ask->GetConfigKey(), "FinanceFuturesData");
}

// The copy constructor takes the category along with the request text, while assignment takes the
// text alone. After stock = fund, the text says fund but GetSecurityReqData still returns stock,
// so the two can differ.
TEST_F(FinanceAsk, CopyTakesTheCategoryAssignmentKeepsIt)
{
    CFinanceDataAsk fund;
    fund.SetReqStockType("fund", "aa");
    CFinanceDataAsk copy(fund);
    EXPECT_EQ(copy.GetSecurityReqData(), "fund");
    EXPECT_EQ(copy.GetAskReqData(), "category=fund;md5=aa;");
    CFinanceDataAsk stock;
    stock.SetReqStockType("stock", "");
    stock = fund;
    EXPECT_EQ(stock.GetAskReqData(), "category=fund;md5=aa;");
    EXPECT_EQ(stock.GetSecurityReqData(), "stock");
}

// The configured request name decides, not the class. A base-class request set up as
// FinanceStockData is taken, while a CFinanceDataAsk whose name is not configured is refused. Null
// is refused as well.
TEST_F(FinanceAsk, ManagerTakesConfiguredFinanceRequestsOnly)
{
    StartManagers();
    Ref<CFinanceDataAsk> fund(new CFinanceDataAsk());
    // An empty md5 does not make a request invalid. This one is still taken below.
    fund->SetReqStockType("fund", "");
    Ref<CFinanceDataAsk> unconfigured(new CFinanceDataAsk());
    unconfigured->SetReqStockType("futures", "");  // not in the configuration: message type 0xFFFF
    Ref<CDataServerDataBaseAsk> other(new CDataServerDataBaseAsk());
    other->InitFromAskConfig("LgtNorthSouthFundHsgt");
    Ref<CDataServerDataBaseAsk> plain(new CDataServerDataBaseAsk());  // a configured finance name, not the class
    plain->InitFromAskConfig("FinanceStockData");
    Ref<CLgtDataAsk> lgt(new CLgtDataAsk());
    EXPECT_TRUE(Finance()->IsDataAsk(fund.get()));
    EXPECT_FALSE(Finance()->IsDataAsk(unconfigured.get()));
    EXPECT_FALSE(Finance()->IsDataAsk(other.get()));
    EXPECT_TRUE(Finance()->IsDataAsk(plain.get()));
    EXPECT_FALSE(Finance()->IsDataAsk(lgt.get()));
    EXPECT_FALSE(Finance()->IsDataAsk(nullptr));
    // The two managers must not overlap: each takes its own request and refuses the other's.
    EXPECT_TRUE(Lgt()->IsDataAsk(lgt.get()));
    EXPECT_FALSE(Lgt()->IsDataAsk(fund.get()));
}

}  // namespace
