// What may replace an installed market, and what shut-down leaves on disk:
// the newest market of each id wins on disk, a failed build replaces nothing,
// and switching a market on never builds the object host threads are reading.
#include "ManagerKit.h"

namespace {

const char kMarketAll[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MarketAll>\n<MarketList count=\"2\">\n"
    "<Market ID=\"70\" Date=\"20240108\" Count=\"1\"/>\n<Market ID=\"77\" Date=\"20240105\" Count=\"1\"/>\n"
    "</MarketList>\n<StockList count=\"2\">\n<Stock ID=\"70\" Code=\"160009\" Type=\"1281\"/>\n"
    "<Stock ID=\"77\" Code=\"000300\" Type=\"256\"/>\n</StockList>\n</MarketAll>\n";

int LocalDate(char id)
{
    MarketPtr m(CreateMarketImpl(id));
    return m->LoadMarketFromLocalFile() && m->LoadMarketDataFromLocalFile() ? m->m_nDate.load() : 0;
}

}  // namespace

TEST_F(ManagerTest, FreeKeepsTheFilesOfAMarketBuiltAfterTheInstalledOne)
{
    CMarketManager* mm = Manager();
    MarketPtr installed = MakeMarket(1, 1, 20240104, {"000001"});
    installed->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    ASSERT_TRUE(mm->InstallMarket(installed.get()));
    // A build job saved a newer market and queued it; no tick installed it.
    MarketPtr rebuilt = MakeMarket(1, 1, 20240105, {"000001", "000002"});
    rebuilt->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    ASSERT_TRUE(rebuilt->SaveMarketToLocalFile());
    mm->QueueBuiltMarket(rebuilt.get());
    mm->Free();
    EXPECT_EQ(LocalDate(1), 20240105);

    // Without a queued market the installed one is saved.
    ASSERT_TRUE(mm->InstallMarket(installed.get()));
    mm->Free();
    EXPECT_EQ(LocalDate(1), 20240104);
}

TEST_F(ManagerTest, AnExtendedMarketThatFailsToBuildReplacesNothing)
{
    WriteQuoteEx("", "70");
    CMarketManager* mm = Manager();
    mm->LoadMarketIdList();
    MarketPtr good = MakeMarket(70, 1, 20240104, {"160001"});
    ASSERT_TRUE(mm->InstallMarket(good.get()));
    WriteMarketAllXml(kMarketAll);
    TiXmlDocument* doc = mm->OpenMarketAllXml();
    ASSERT_NE(doc, nullptr);
    mm->LoadExtendTmpMarket(doc, false);  // the fake build fails: no stocks given
    CMarketImpl::DeleteOnPool(doc);
    EXPECT_EQ(g_ops.extBuilds, 1);
    EXPECT_EQ(mm->GetQueuedMarketCount(), 0);
    mm->InstallQueuedMarket();
    EXPECT_EQ(Installed(mm, 70).get(), good.get());
}

// With the real builders: the installed market of id 77 is the unbuilt
// template (it was switched off when its "MarketAllXML.xml" came); switching
// it on installs a new, built object and leaves the one readers hold as it was.
TEST_F(ManagerTest, SwitchingOnBuildsANewObjectInPlaceOfTheInstalledTemplate)
{
    SetMarketBuildOps(nullptr);
    WriteQuoteEx("", "77");
    CMarketManager* mm = Manager();
    mm->LoadMarketIdList();
    WriteMarketAllXml(kMarketAll);
    mm->SetMarketValid(77, false);
    TiXmlDocument* doc = mm->OpenMarketAllXml();
    ASSERT_NE(doc, nullptr);
    mm->LoadExtendTmpMarket(doc, false);
    CMarketImpl::DeleteOnPool(doc);
    ASSERT_TRUE(mm->InstallQueuedMarket());
    MarketPtr before = Installed(mm, 77);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->GetStock(0), nullptr);
    MarketPtr tmpl(mm->GetExtendTmpMarket(77));
    ASSERT_EQ(tmpl.get(), before.get());

    mm->SetMarketValid(77, true);
    MarketPtr after = Installed(mm, 77);
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(before->GetStock(0), nullptr);
    EXPECT_TRUE(before->m_vecStockIndex.empty());
    ASSERT_EQ(after->m_nStockCount, 1);
    EXPECT_NE(after->FindStockByCode("000300"), nullptr);
    EXPECT_EQ(MarketPtr(mm->GetExtendTmpMarket(77)).get(), after.get());
}
