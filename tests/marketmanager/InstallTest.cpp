// The install queue, the install rule, the timer and the market-changed notice.
#include "ManagerKit.h"

namespace {

// Source 0 is a market loaded from its local file, 1 one built from a server init document and 2
// one built from a template. Dates are only compared with each other, so small numbers such as 100
// and 200 will do.
struct Built {
    int source;
    int date;
};

struct QueueCase {
    Built queued;
    Built arriving;
    bool arrivingWins;
};

TEST_F(ManagerTest, QueueBuiltMarketKeepsOneMarketPerIdByTheRule)
{
    // The arriving market wins if its source equals that of the queued one, if its source is 1, or
    // if its date is newer. Otherwise it is dropped and the queued one keeps its place.
    const QueueCase cases[] = {
        {{2, 100}, {2, 100}, true},   // same source: arrival order
        {{2, 200}, {2, 100}, true},   // same source, even older
        {{1, 200}, {1, 100}, true},   // a server init document always replaces
        {{2, 200}, {1, 100}, true},
        {{1, 100}, {2, 200}, true},   // newer date wins
        {{1, 100}, {2, 100}, false},  // not newer, other source: dropped
        {{1, 200}, {2, 100}, false},
        {{2, 200}, {0, 100}, false},
    };
    CMarketManager* mm = Manager();
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued.source << "/" << c.queued.date << " then "
                                        << c.arriving.source << "/" << c.arriving.date);
        MarketPtr queued = MakeMarket(1, c.queued.source, c.queued.date);
        MarketPtr arriving = MakeMarket(1, c.arriving.source, c.arriving.date);
        MarketPtr other = MakeMarket(0, 1, 100);
        mm->QueueBuiltMarket(queued.get());
        // Market 0 is queued between the two rivals for id 1, so the order of installation tells
        // whether the winner kept its place or moved to the tail.
        mm->QueueBuiltMarket(other.get());
        mm->QueueBuiltMarket(arriving.get());
        EXPECT_EQ(mm->GetQueuedMarketCount(), 2);
        CMarketImpl* winner = c.arrivingWins ? arriving.get() : queued.get();
        CMarketImpl* loser = c.arrivingWins ? queued.get() : arriving.get();
        EXPECT_EQ(winner->GetReferenceCount(), 2);  // the queue's
        EXPECT_EQ(loser->GetReferenceCount(), 1);   // released
        // A replacing market goes to the tail: market 0 is installed first when
        // market 1 was replaced.
        ASSERT_TRUE(mm->InstallQueuedMarket());
        // After a replacement the queue reads 0, 1 and the first call installs market 0. After a
        // drop it still reads 1, 0, so market 1 comes first.
        EXPECT_EQ(Installed(mm, 0).get() != nullptr, c.arrivingWins);
        EXPECT_EQ(Installed(mm, 1).get() != nullptr, !c.arrivingWins);
        ASSERT_TRUE(mm->InstallQueuedMarket());
        EXPECT_FALSE(mm->InstallQueuedMarket());
        EXPECT_EQ(Installed(mm, 1).get(), winner);
        // The manager serves all the cases, so its slots have to be emptied before the next one
        // checks which market was installed first.
        mm->Free();
    }
}

// The installed pair counts only when hasInstalled is set; otherwise the slot stays empty.
struct InstallCase {
    bool hasInstalled;
    Built installed;
    int templateDate;
    bool replaces;
};

TEST_F(ManagerTest, TemplateMarketReplacesOnlyOlderOrEqualTemplateMarkets)
{
    // A template market needs a strictly newer date, except over another template market, where an
    // equal date is enough. So 100 over {1, 100} is refused, while 100 over {2, 100} replaces.
    const InstallCase cases[] = {
        {false, {0, 0}, 100, true},
        {true, {1, 100}, 200, true},   // older installed market
        {true, {1, 200}, 100, false},  // never over a newer date
        {true, {1, 100}, 100, false},  // equal date, installed not template-based
        {true, {0, 100}, 100, false},
        {true, {2, 100}, 100, true},   // equal date, both template-based
        {true, {2, 200}, 100, false},
        {true, {2, 100}, 200, true},
    };
    CMarketManager* mm = Manager();
    NoticeHost host;
    int notices = 0;
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasInstalled << " " << c.installed.source << "/" << c.installed.date
                                        << " template " << c.templateDate);
        MarketPtr old = MakeMarket(72, c.installed.source, c.installed.date);
        if (c.hasInstalled) {
            ASSERT_TRUE(mm->InstallMarket(old.get()));  // any market fills an empty slot
            // Installing a market of source 0 sends no notice, so it adds nothing to the expected
            // count.
            notices += c.installed.source != 0;
        }
        MarketPtr tmpl = MakeMarket(72, 2, c.templateDate);
        EXPECT_EQ(mm->InstallMarket(tmpl.get()), c.replaces);
        notices += c.replaces;
        EXPECT_EQ(Installed(mm, 72).get(), c.replaces ? tmpl.get() : (c.hasInstalled ? old.get() : nullptr));
        // A refused market is left with the test's own reference alone.
        EXPECT_EQ(tmpl->GetReferenceCount(), c.replaces ? 2 : 1);
        // The host outlives the cases, so the count is a running total: 1 after the first case, 3
        // after the second, where both installs send a notice, and 4 after the third.
        EXPECT_EQ(static_cast<int>(host.Markets().size()), notices);
        mm->Free();
    }
    // A server-built market replaces even a newer one.
    MarketPtr newer = MakeMarket(72, 2, 300);
    MarketPtr server = MakeMarket(72, 1, 100);
    EXPECT_TRUE(mm->InstallMarket(newer.get()));
    EXPECT_TRUE(mm->InstallMarket(server.get()));
    EXPECT_EQ(newer->GetReferenceCount(), 1);
    // A null market is refused with false.
    EXPECT_FALSE(mm->InstallMarket(nullptr));
}

TEST_F(ManagerTest, TimerInstallsOneQueuedMarketPerTickWithOneNoticeEach)
{
    CMarketManager* mm = Manager();
    NoticeHost host;
    mm->Init();
    ASSERT_NE(mm->GetTimerID(), 0u);
    MarketPtr sz = MakeMarket(1, 1, 20240105);
    MarketPtr hk = MakeMarket(72, 2, 20240105);
    mm->QueueBuiltMarket(sz.get());
    mm->QueueBuiltMarket(hk.get());
    // A parked status document waits while the queue is not empty.
    sz->m_pStatusDoc = new TiXmlDocument();

    // One interval gives one tick, and one tick installs one market, although two are queued.
    AdvanceAndPump(kMarketTimerMs);
    EXPECT_EQ(Installed(mm, 1).get(), sz.get());
    EXPECT_EQ(Installed(mm, 72).get(), nullptr);
    EXPECT_EQ(host.Markets(), std::vector<char>{1});

    AdvanceAndPump(kMarketTimerMs);
    EXPECT_EQ(Installed(mm, 72).get(), hk.get());
    EXPECT_EQ(MarketPtr(mm->GetExtendTmpMarket(72)).get(), hk.get());  // a template-based market is also the template
    EXPECT_EQ(host.Markets(), (std::vector<char>{1, 72}));
    // The second tick emptied the queue but did not go on to the status document: a tick either
    // installs a market or applies a status.
    EXPECT_TRUE(g_ops.statusApplied.empty());

    AdvanceAndPump(kMarketTimerMs);  // nothing queued: the status document now
    EXPECT_EQ(g_ops.statusApplied, std::vector<int>{1});
    // Applying a status document sends no market-changed notice.
    EXPECT_EQ(host.Markets().size(), 2u);
}

TEST_F(ManagerTest, IdleTickAppliesOnlyTheLowestParkedStatus)
{
    CMarketManager* mm = Manager();
    mm->Init();
    // Installed from the highest id down, so the order of application seen below follows the ids
    // and not the order of installation. Market 1 has the lowest id but gets no document, so it is
    // passed over.
    const char ids[] = {72, 7, 1};
    std::vector<MarketPtr> markets;
    for (char id : ids) {
        markets.push_back(MakeMarket(id, 1, 20240105));
        ASSERT_TRUE(mm->InstallMarket(markets.back().get()));
    }
    markets[0]->m_pStatusDoc = new TiXmlDocument();  // 72
    markets[1]->m_pStatusDoc = new TiXmlDocument();  // 7

    AdvanceAndPump(kMarketTimerMs);
    EXPECT_EQ(g_ops.statusApplied, std::vector<int>{7});
    AdvanceAndPump(kMarketTimerMs);
    EXPECT_EQ(g_ops.statusApplied, (std::vector<int>{7, 72}));
    // A document is applied once; a further tick finds nothing to do.
    AdvanceAndPump(kMarketTimerMs);
    EXPECT_EQ(g_ops.statusApplied.size(), 2u);
}

TEST_F(ManagerTest, StartUpInstallsLocalMarketsSilentlyAndRebuiltOnesWithANotice)
{
    // The market list and the saved markets have to be on disk before Init, which loads them.
    WriteQuoteEx("0,1", "");
    SaveLocalMarket(0, 20240105);
    SaveLocalMarket(1, 20240105);
    CMarketManager* mm = Manager();
    NoticeHost host;
    mm->Init();
    MarketPtr sh = Installed(mm, 0);
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->m_nSource, 0);
    EXPECT_EQ(sh->GetStockCount(), 2);
    ASSERT_TRUE(Installed(mm, 1));
    // The install work ran for both local markets, even though the host heard nothing of them.
    EXPECT_EQ(g_ops.installed, (std::vector<int>{0, 1}));
    EXPECT_TRUE(host.Markets().empty());

    MarketPtr rebuilt = MakeMarket(1, 1, 20240108);
    mm->QueueBuiltMarket(rebuilt.get());
    // Five intervals pass, yet the one queued market leads to one notice.
    AdvanceAndPump(5 * kMarketTimerMs);
    EXPECT_EQ(Installed(mm, 1).get(), rebuilt.get());
    EXPECT_EQ(host.Markets(), std::vector<char>{1});
}

TEST_F(ManagerTest, SwitchingAMarketOffTwiceSendsOneNotice)
{
    CMarketManager* mm = Manager();
    NoticeHost host;
    MarketPtr sz = MakeMarket(1, 1, 20240105);
    ASSERT_TRUE(mm->InstallMarket(sz.get()));
    // Installing the market has already sent a notice, so the checks below count from here.
    const size_t before = host.Markets().size();

    mm->SetMarketValid(1, false);
    mm->SetMarketValid(1, false);
    EXPECT_FALSE(mm->IsMarketValid(1));
    EXPECT_EQ(host.Markets().size(), before + 1);
    // The second call changed nothing, so the classes were cleared only once.
    EXPECT_EQ(g_ops.classesCleared, std::vector<int>{1});
    EXPECT_EQ(Installed(mm, 1).get(), sz.get());  // stays installed

    // Also for an id without a market; ids outside the table do nothing.
    mm->SetMarketValid(9, false);
    mm->SetMarketValid(127, false);
    mm->SetMarketValid(static_cast<char>(-1), false);
    // One notice for market 1 and one for id 9; ids 127 and -1 add none.
    EXPECT_EQ(host.Markets().size(), before + 2);
    EXPECT_EQ(host.Markets().back(), 9);
    EXPECT_FALSE(mm->IsMarketValid(127));
}

struct SwitchOnCase {
    const char* name;
    int initDocDate;   // 0: no init document
    int templateDate;  // 0: no template
    // False gives the template entry without a built market, so switching on has to build it from
    // the extended-market file.
    bool templateBuilt;
    bool marketAllXml;  // the extended-market file exists
    int expectSource;  // -1: nothing installed
    int expectExtBuilds;
};

TEST_F(ManagerTest, SwitchingAMarketOnRebuildsItFromItsInitDocumentOrItsTemplate)
{
    // The init document is used when its date is equal to or newer than the template's: 20240105
    // against 20240105 gives source 1, but 20240101 against it gives source 2. If neither can
    // supply a market, the slot stays empty.
    const SwitchOnCase cases[] = {
        {"init document only", 20240109, 0, false, false, 1, 0},
        {"init document newer than the template", 20240109, 20240105, true, false, 1, 0},
        {"init document as new as the template", 20240105, 20240105, true, false, 1, 0},
        {"init document older than the built template", 20240101, 20240105, true, false, 2, 0},
        {"no init document, built template", 0, 20240105, true, false, 2, 0},
        {"template built from the file, which fails", 0, 20240105, false, true, -1, 1},
        {"template not built, no file", 0, 20240105, false, false, -1, 0},
        {"nothing", 0, 0, false, false, -1, 0},
    };
    CMarketManager* mm = Manager();
    // Never installed; it only supplies the file paths of market 72.
    MarketPtr probe(CreateMarketImpl(72));
    for (const SwitchOnCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_ops = FakeOpsLog();
        // Files outlast a case. Left in place, the init document of an earlier case would decide
        // the later ones that expect none.
        CFileEx::DeleteFileA(probe->GetInitXmlPath());
        CFileEx::DeleteFileA(probe->GetMarketFilePath());
        CFileEx::DeleteFileA(GetConfigXmlFileName("MarketAllXML.xml"));
        // The file holds just the date in digits, which has to come back as m_nDate below.
        if (c.initDocDate != 0)
            std::ofstream(NativePath(probe->GetInitXmlPath())) << c.initDocDate;
        if (c.marketAllXml)
            WriteMarketAllXml("<MarketAll/>");
        if (c.templateDate != 0)
            SetTemplateMarket(mm, 72, c.templateDate, c.templateBuilt, "00001");
        // The case before ended with the market switched on, so it is switched off first to make
        // the next call a real change.
        mm->SetMarketValid(72, false);
        mm->SetMarketValid(72, true);
        EXPECT_TRUE(mm->IsMarketValid(72));
        MarketPtr m = Installed(mm, 72);
        EXPECT_EQ(m ? m->m_nSource : -1, c.expectSource);
        // Tells the two template failures apart: both leave the slot empty, but a build is
        // attempted only when the file exists.
        EXPECT_EQ(g_ops.extBuilds, c.expectExtBuilds);
        if (c.expectSource == 1) {
            EXPECT_EQ(m->m_nDate, c.initDocDate);
            // The market file was deleted at the start of the case, so a version found in it shows
            // that this rebuild wrote it.
            EXPECT_EQ(CFileEx::GetVersion(m->GetMarketFilePath()).m_nVersion, 1044u);  // saved
        }
        // Empties the slot for the next case: the fifth leaves a source 2 market, and the sixth
        // expects none.
        mm->Free();
    }
}

}  // namespace
