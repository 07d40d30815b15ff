// The market handle the host reads: defaults without a market, values of the installed market,
// the name cache, and a handle that follows a replaced market.
#include <cstring>

#include <gtest/gtest.h>

#include "Market.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "support/TestRoot.h"

#include "HostTestKit.h"

namespace {

class MarketFacadeTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        Start();
        m_manager = CQuoteDataManager::GetMarketManager();
        m_manager->GetMainMarketID() = {0, 1};
        m_manager->GetExtendMarketID() = {72};
    }
    void TearDown() override
    {
        Stop();
        TestRoot::TearDown();
    }

    // Installs a market of id 0 with the date and these stocks; returns it (the table holds it).
    CMarketImpl* Install(int date, int source, const std::vector<StockSpec>& stocks)
    {
        MarketPtr m = MakeNowMarket(0, stocks);
        m->m_nDate = date;
        m->m_nSource = source;
        m->m_bInit = true;
        m->m_strName = "\xC9\xCF\xBA\xA3";  // 上海
        m->m_nGear = 10;
        m->m_cLevel2 = 1;
        m->m_dwCheckSum = 0xFFFFFFFFu;
        m->m_IndexStock = CStockBase(0, "000001");
        m->m_TradeTime.SetMatchTime({915, 925});
        EXPECT_TRUE(m_manager->InstallMarket(m.get()));
        return m.get();
    }

    CMarketManager* m_manager = nullptr;
};

}  // namespace

TEST_F(MarketFacadeTest, DefaultsWithoutAMarket)
{
    for (char id : {char(0), char(5), char(127), char(-1)}) {
        CMarket m(id);
        EXPECT_TRUE(m.GetMarketName().IsEmpty());
        EXPECT_FALSE(m.IsInit());
        EXPECT_EQ(m.GetDate(), 0);
        EXPECT_EQ(m.GetMarketStockCount(), 0);
        EXPECT_EQ(m.GetGear(), 5);
        EXPECT_FALSE(m.IsLevel2());
        EXPECT_EQ(m.GetMarketCheckSum(), 0);
        CStockBase untouched(1, "000002");
        EXPECT_FALSE(m.GetIndexStock(untouched));
        EXPECT_EQ(untouched, CStockBase(1, "000002"));
        CScrollCodeSet set;
        EXPECT_FALSE(m.GetMarketStockList(set));
        EXPECT_FALSE(m.IsInMatchTime(92000));
    }
    EXPECT_TRUE(CMarket(1).IsMainMarket());
    EXPECT_TRUE(CMarket(72).IsExtendMarket());
    EXPECT_TRUE(CMarket(72).IsAvailable());
    EXPECT_FALSE(CMarket(2).IsAvailable());
}

TEST_F(MarketFacadeTest, ValuesOfTheInstalledMarket)
{
    CMarket early(0);
    EXPECT_TRUE(early.GetMarketName().IsEmpty());  // before the market exists: empty, cache unset
    Install(20240105, 1, {{"000001", 0x100}, {"600000", 0x201}, {"600004", 0x201}});

    CMarket m(0);
    EXPECT_STREQ(early.GetMarketName().GetString(), "\xC9\xCF\xBA\xA3");  // filled on a later call
    EXPECT_STREQ(m.GetMarketName().GetString(), "\xC9\xCF\xBA\xA3");
    EXPECT_TRUE(m.IsInit());
    EXPECT_EQ(m.GetDate(), 20240105);
    EXPECT_EQ(m.GetMarketStockCount(), 3);
    EXPECT_EQ(m.GetGear(), 10);
    EXPECT_TRUE(m.IsLevel2());
    EXPECT_EQ(m.GetMarketCheckSum(), -1);
    CStockBase index;
    EXPECT_TRUE(m.GetIndexStock(index));
    EXPECT_EQ(index, CStockBase(0, "000001"));
    EXPECT_TRUE(m.IsInMatchTime(91500));
    EXPECT_TRUE(m.IsInMatchTime(92500));
    EXPECT_FALSE(m.IsInMatchTime(92501));
    CScrollCodeSet set;
    ASSERT_TRUE(m.GetMarketStockList(set));
    EXPECT_EQ(set.GetStockBaseList(),
              (std::vector<CStockBase>{CStockBase(0, "000001"), CStockBase(0, "600000"), CStockBase(0, "600004")}));

    // A rebuilt market replaces it: the handle answers from the new one, the name cache stays.
    MarketPtr next = MakeNowMarket(0, {{"600000", 0x201}});
    next->m_nDate = 20240108;
    next->m_strName = "SH";
    ASSERT_TRUE(m_manager->InstallMarket(next.get()));
    EXPECT_EQ(m.GetDate(), 20240108);
    EXPECT_EQ(m.GetMarketStockCount(), 1);
    EXPECT_STREQ(m.GetMarketName().GetString(), "\xC9\xCF\xBA\xA3");
    EXPECT_STREQ(CMarket(0).GetMarketName().GetString(), "SH");
}

TEST_F(MarketFacadeTest, AMarketOfTheExtendedListIsNotInitialised)
{
    Install(20240105, 2, {{"600000", 0x201}});
    EXPECT_FALSE(CMarket(0).IsInit());  // source 2, although its flag is set
    EXPECT_EQ(CMarket(0).GetMarketStockCount(), 1);
}

TEST_F(MarketFacadeTest, TheNameTable)
{
    struct Case {
        const char* name;
        char id;
    } ids[] = {
        {"\xBB\xA6" "B", 0},                      // 沪B
        {"\xB8\xDB\xB9\xC9\xCD\xA8", 72},         // 港股通
        {"\xC9\xEE", 1},                          // 深
        {"\xC9\xCF\xBA\xA3", 127},                // 上海: not a name of the table
        {nullptr, 127},
    };
    for (const Case& c : ids) EXPECT_EQ(CMarket::GetMarketID(c.name), c.id) << (c.name ? c.name : "null");

    char buf[32];
    CMarket::GetMarketWChar(75, sizeof(buf), buf);
    EXPECT_STREQ(buf, "\xE1\xB0\xB7\xE5\xBB\xF9\xBD\xF0");  // 岚峰基金
    std::strcpy(buf, "x");
    CMarket::GetMarketWChar(5, sizeof(buf), buf);  // in neither the table nor the manager
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "x");
    CMarket::GetMarketWChar(75, 8, buf);  // 8 bytes of text do not fit 8 with the terminator
    EXPECT_STREQ(buf, "");
    CMarket::GetMarketWChar(75, sizeof(buf), nullptr);  // nothing

    Install(20240105, 1, {{"600000", 0x201}});
    CMarket::GetMarketWChar(0, sizeof(buf), buf);  // the table wins over the market's name
    EXPECT_STREQ(buf, "\xBB\xA6");
}
