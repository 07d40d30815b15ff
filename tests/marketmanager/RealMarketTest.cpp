// The manager with the market object's own builders, status and install work
// (no fakes): a server init reply becomes an installed, saved market, and the
// extended-market file gives a market that has no local files.
#include "ManagerKit.h"

namespace {

class RealMarketTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        SetMarketBuildOps(nullptr);
    }
};

const char kInitDocument[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<MarketInit>\n"
    "<Attribute ID=\"1\" Name=\"SZ\" Date=\"20240110\" Time=\"93000\" Checksum=\"5\" Level2=\"0\" Gear=\"5\" "
    "Index=\"1\"/>\n"
    "<ExchangeTime><Match Start=\"915\" End=\"925\"/><Trade Start=\"930\" End=\"1130\"/>"
    "<Trade Start=\"1300\" End=\"1500\"/><CloseMatch Start=\"1457\" End=\"1500\"/></ExchangeTime>\n"
    "<StockList count=\"2\">\n"
    "<Stock Code=\"000001\" Type=\"513\" Name=\"A\"/>\n"
    "<Stock Code=\"399001\" Type=\"256\" Name=\"I\"/>\n"
    "</StockList>\n"
    "</MarketInit>\n";

TEST_F(RealMarketTest, AnInitReplyIsBuiltSavedQueuedAndInstalledByTheTimer)
{
    WriteQuoteEx("1", "");
    CMarketManager* mm = Manager();
    NoticeHost host;
    mm->Init();
    EXPECT_FALSE(Installed(mm, 1));  // no local files yet

    const std::string text = kInitDocument;
    TFileSaveJob* job = NewFileSaveJob(1, CString(), text.data(), static_cast<int32_t>(text.size()), FILETIME{});
    RunOnPool(&BuildMarketFromInitXmlJob, job, &DeleteFileSaveJobCallback);
    ASSERT_EQ(mm->GetQueuedMarketCount(), 1);

    AdvanceAndPump(kMarketTimerMs);
    MarketPtr sz = Installed(mm, 1);
    ASSERT_TRUE(sz);
    EXPECT_EQ(sz->m_nSource, 1);
    EXPECT_EQ(sz->m_nDate, 20240110);
    EXPECT_EQ(sz->GetStockCount(), 2);
    EXPECT_NE(sz->GetNowRecords(), nullptr);  // the install work ran
    EXPECT_NE(sz->FindStockByCode("399001"), nullptr);
    EXPECT_EQ(host.Markets(), std::vector<char>{1});

    // The market was saved: a later start loads it from its local files, silently.
    sz.reset();
    mm->Free();
    MarketPtr reloaded(CreateMarketImpl(1));
    ASSERT_TRUE(reloaded->LoadMarketFromLocalFile());
    ASSERT_TRUE(reloaded->LoadMarketDataFromLocalFile());
    EXPECT_EQ(reloaded->GetStockCount(), 2);
    mm->LoadMarket(1, nullptr);
    MarketPtr local = Installed(mm, 1);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->m_nSource, 0);
    EXPECT_EQ(host.Markets().size(), 1u);
}

TEST_F(RealMarketTest, AnExtendedMarketWithoutLocalFilesIsBuiltFromItsTemplate)
{
    WriteQuoteEx("", "70");
    WriteMarketAllXml("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MarketAll>\n"
                      "<MarketList count=\"1\"><Market ID=\"70\" Date=\"20240105\" Count=\"2\"/></MarketList>\n"
                      "<StockList count=\"3\">\n"
                      "<Stock ID=\"70\" Code=\"160001\" Type=\"1281\" Name=\"F1\"/>\n"
                      "<Stock ID=\"77\" Code=\"000300\" Type=\"256\" Name=\"I\"/>\n"
                      "<Stock ID=\"70\" Code=\"160002\" Type=\"1281\" Name=\"F2\"/>\n"
                      "</StockList>\n</MarketAll>\n");
    CMarketManager* mm = Manager();
    NoticeHost host;
    mm->Init();
    MarketPtr lof = Installed(mm, 70);
    ASSERT_TRUE(lof);
    EXPECT_EQ(lof->m_nSource, 2);
    EXPECT_EQ(lof->GetStockCount(), 2);
    EXPECT_NE(lof->FindStockByCode("160002"), nullptr);
    EXPECT_EQ(MarketPtr(mm->GetExtendTmpMarket(70)).get(), lof.get());  // the template itself
    EXPECT_EQ(host.Markets(), std::vector<char>{70});                    // not from local files
}

}  // namespace
