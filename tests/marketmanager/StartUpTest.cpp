// Start-up: the id lists of "QuoteEx.dat", the templates of "MarketAllXML.xml",
// the local-file and template fallbacks of each market, and shut-down.
#include <atomic>
#include <thread>

#include "ManagerKit.h"
#include "support/RecordPrinters.h"

namespace {

// One "QuoteEx.dat" list as written in the file and the ids it must give, in the same order. Ids
// are held as char, so a value has to be range-checked before it is narrowed.
struct IdListCase {
    const char* value;
    std::vector<char> ids;
};

TEST_F(ManagerTest, QuoteExListsAreNumbersInFileOrder)
{
    // A token counts only if the whole of it is a decimal number: "7x" is not read as 7 and "0x3"
    // gives neither 0 nor 3, while "+5" gives 5 and spaces before a number are ignored.
    const IdListCase cases[] = {
        {"0, 1,17", {0, 1, 17}},
        {"72 72,,  6", {72, 72, 6}},          // duplicates kept, empty tokens ignored
        {"1,abc,7x,+5,0x3, 66", {1, 5, 66}},  // tokens that are not numbers are skipped
        {"256,-1,127,126,99999999999999999999", {126}},  // outside 0..126: skipped, never narrowed
        {"", {}},
    };
    for (const IdListCase& c : cases) {
        SCOPED_TRACE(c.value);
        // The extended list stays the same in each case, so a bad or empty main list is also shown
        // not to disturb it.
        WriteQuoteEx(c.value, "70,77");
        // A new manager for each case: LoadMarketIdList reads only into empty lists, so a shared
        // one would keep the ids of the first case.
        CMarketManager mm;
        mm.LoadMarketIdList();
        EXPECT_EQ(mm.GetMainMarketID(), c.ids);
        EXPECT_EQ(mm.GetExtendMarketID(), (std::vector<char>{70, 77}));
        EXPECT_TRUE(mm.IsExtendMarket(77));
        EXPECT_FALSE(mm.IsExtendMarket(1));
    }
}

TEST_F(ManagerTest, QuoteExIsReadOnlyIntoEmptyListsAndMayBeMissing)
{
    CMarketManager mm;
    // Loading without a file leaves the lists empty, which is why the load after the next write
    // still reads them.
    mm.LoadMarketIdList();  // no file
    EXPECT_TRUE(mm.GetMainMarketID().empty());
    EXPECT_TRUE(mm.GetExtendMarketID().empty());
    WriteQuoteEx("1", "");
    mm.LoadMarketIdList();
    // The file now says 0; a second read would show up as {0} or {1, 0} instead of {1}.
    WriteQuoteEx("0", "");
    mm.LoadMarketIdList();  // the lists are filled: not read again
    EXPECT_EQ(mm.GetMainMarketID(), std::vector<char>{1});
}

// A "MarketAllXML.xml" with the given market elements and a stock list of three.
std::string MarketAll(const std::string& listCount, const std::string& markets)
{
    // The count is passed as text so that tests can give values that are not numbers. The stock
    // list is fixed: two stocks of 70 and one of 77, three in all.
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MarketAll>\n<MarketList count=\"" + listCount +
           "\">\n" + markets +
           "</MarketList>\n<StockList count=\"3\">\n"
           "<Stock ID=\"70\" Code=\"160001\" Type=\"1281\"/>\n"
           "<Stock ID=\"70\" Code=\"160002\" Type=\"1281\"/>\n"
           "<Stock ID=\"77\" Code=\"000300\" Type=\"256\"/>\n"
           "</StockList>\n</MarketAll>\n";
}

// Collects the ids that have a template by asking for each slot in turn, so the result is
// ascending whatever the order in the document. The handle gives its reference back before the
// next id is asked for.
std::vector<int> TemplateIds(CMarketManager* mm)
{
    std::vector<int> ids;
    for (int id = 0; id < kMarketSlotCount; ++id)
        if (MarketPtr t{mm->GetExtendTmpMarket(static_cast<char>(id))})
            ids.push_back(id);
    return ids;
}

TEST_F(ManagerTest, MarketListCountSmallerThanItsChildrenReadsOnlyTheFirstCount)
{
    // 76 is a listed extended market, so only the count of 2 can keep it out: it is the third
    // child.
    WriteQuoteEx("", "70,76,77");
    WriteMarketAllXml(MarketAll("2", "<Market ID=\"70\" Date=\"20240105\" Count=\"2\"/>\n"
                                     "<Market ID=\"77\" Date=\"20240106\" Count=\"1\"/>\n"
                                     "<Market ID=\"76\" Date=\"20240106\" Count=\"1\"/>\n"));
    CMarketManager* mm = Manager();
    mm->LoadMarketIdList();
    TiXmlDocument* doc = mm->OpenMarketAllXml();
    ASSERT_NE(doc, nullptr);
    // With true the templates are put in place directly, without building stocks or using the
    // queue; tests of a delivered document pass false.
    mm->LoadExtendTmpMarket(doc, true);
    // The document stays the caller's; the loader does not take it over.
    delete doc;
    EXPECT_EQ(TemplateIds(mm), (std::vector<int>{70, 77}));
    MarketPtr lof{mm->GetExtendTmpMarket(70)};
    EXPECT_EQ(lof->m_nDate, 20240105);
    // The count is already known from the Count attribute although no stock object exists yet.
    EXPECT_EQ(lof->GetStockCount(), 2);
    EXPECT_EQ(lof->m_nSource, 2);
    EXPECT_EQ(lof->GetStock(0), nullptr);  // stocks are built when first needed
}

TEST_F(ManagerTest, MarketElementsThatDoNotQualifyAreSkipped)
{
    // 0 is listed so that an id of 256 cut down to a char would produce a visible template 0. 6,
    // 72 and 79 are listed too, so their elements can fail only on Count.
    WriteQuoteEx("1", "0,6,70,72,77,79");
    // The list count of 100 is above the number of children, so reading has to end with the last
    // child. Count is held against the whole stock list of three: 72 with 4 is refused, 77 with 3
    // is accepted although only one stock carries its id. 77 stands last to show that a skipped
    // element does not end the loop.
    WriteMarketAllXml(MarketAll("100", "<Market ID=\"256\" Date=\"20240105\" Count=\"1\"/>\n"  // would narrow to 0
                                       "<Market ID=\"abc\" Date=\"20240105\" Count=\"1\"/>\n"
                                       "<Market ID=\"6\" Date=\"20240105\" Count=\"-5\"/>\n"
                                       "<Market ID=\"72\" Date=\"20240105\" Count=\"4\"/>\n"  // more than listed
                                       "<Market ID=\"79\" Date=\"20240105\"/>\n"
                                       "<Market ID=\"1\" Date=\"20240105\" Count=\"1\"/>\n"    // not extended
                                       "<Other ID=\"70\" Date=\"20240105\" Count=\"1\"/>\n"
                                       "<Market ID=\"77\" Date=\"20240105\" Count=\"3\"/>\n"));
    CMarketManager* mm = Manager();
    mm->LoadMarketIdList();
    TiXmlDocument* doc = mm->OpenMarketAllXml();
    ASSERT_NE(doc, nullptr);
    mm->LoadExtendTmpMarket(doc, true);
    EXPECT_EQ(TemplateIds(mm), std::vector<int>{77});

    // A document without a usable "count" gives nothing.
    for (const char* count : {"0", "-1", "x", ""}) {
        // Drops template 77 left by the first document, which would otherwise still be found
        // below.
        mm->Free();
        WriteMarketAllXml(MarketAll(count, "<Market ID=\"77\" Date=\"20240105\" Count=\"1\"/>\n"));
        TiXmlDocument* again = mm->OpenMarketAllXml();
        // A bad count does not stop the document from opening; it is the loader that judges the
        // count.
        ASSERT_NE(again, nullptr);
        mm->LoadExtendTmpMarket(again, true);
        delete again;
        EXPECT_TRUE(TemplateIds(mm).empty()) << count;
    }
    delete doc;
}

TEST_F(ManagerTest, MissingOrBrokenMarketAllXmlGivesNoDocument)
{
    CMarketManager* mm = Manager();
    EXPECT_EQ(mm->OpenMarketAllXml(), nullptr);
    // The file exists now, but its elements are not closed, so parsing fails.
    WriteMarketAllXml("<MarketAll><MarketList count=\"1\">");
    EXPECT_EQ(mm->OpenMarketAllXml(), nullptr);
}

TEST_F(ManagerTest, DeliveredMarketAllXmlRebuildsAndQueuesEveryValidExtendedMarket)
{
    WriteQuoteEx("", "70,77");
    CMarketManager* mm = Manager();
    mm->LoadMarketIdList();
    // Switched off before the document arrives, so one delivery covers both a valid and an invalid
    // market.
    mm->SetMarketValid(77, false);
    const std::string text = MarketAll("2", "<Market ID=\"70\" Date=\"20240105\" Count=\"2\"/>\n"
                                            "<Market ID=\"77\" Date=\"20240105\" Count=\"1\"/>\n");
    g_CreateDirectory(g_GetConfigDirName());
    // A fixed time far from the present, so the check below can tell a restored write time from
    // the time of writing.
    FILETIME ft{0x12345678u, 0x01D00000u};
    // 127 is no market id. The job works from its path and text, so it must not be turned away for
    // the id.
    TFileSaveJob* job = NewFileSaveJob(127, GetConfigXmlFileName("MarketAllXML.xml"), text.data(),
                                       static_cast<int32_t>(text.size()), ft);
    // The job runs on this thread and is finished when the call returns, so the checks below need
    // no waiting.
    ASSERT_TRUE(RunOnPool(&SaveMarketAllXmlJob, job, &DeleteFileSaveJobCallback) == false);  // the pool does not run
    EXPECT_EQ(CFileEx::GetLastWriteTime(GetConfigXmlFileName("MarketAllXML.xml")).dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(g_ops.extBuilds, 1);  // only the valid market is built ...
    // ... and, its build failing here (the fake builds nothing), not queued;
    // the market switched off is queued unbuilt.
    EXPECT_EQ(mm->GetQueuedMarketCount(), 1);
    // Markets of a delivered document wait in the queue; no template is set until they are
    // installed.
    EXPECT_TRUE(TemplateIds(mm).empty());
}

// expectSource is the m_nSource of the installed market: 0 when it was read from local files, 2
// when it came from the template. templateBuilt decides whether the fake build succeeds.
struct FallbackCase {
    const char* name;
    int localDate;     // 0: no local files
    int templateDate;  // 0: no template
    bool templateBuilt;
    int expectSource;  // -1: nothing installed
};

TEST_F(ManagerTest, LoadMarketFallsBackFromLocalFilesToTheTemplate)
{
    // The local files win on equal dates. With 20240101 against 20240105 the template wins, and if
    // it cannot be built nothing is installed: there is no way back to the older local files.
    const FallbackCase cases[] = {
        {"local only", 20240105, 0, false, 0},
        {"local as new as the template", 20240105, 20240105, true, 0},
        {"local older than the template", 20240101, 20240105, true, 2},
        {"local older, template cannot be built", 20240101, 20240105, false, -1},
        {"no local files, template", 0, 20240105, true, 2},
        {"no local files, no template", 0, 0, false, -1},
    };
    CMarketManager* mm = Manager();
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        MarketPtr probe(CreateMarketImpl(70));
        // Files of the round before would make a case with localDate 0 load them. The probe only
        // supplies the path.
        CFileEx::DeleteFileA(probe->GetMarketFilePath());
        if (c.localDate != 0)
            SaveLocalMarket(70, c.localDate);
        if (c.templateDate != 0)
            SetTemplateMarket(mm, 70, c.templateDate, c.templateBuilt, "160001");
        mm->LoadMarket(70, nullptr);
        MarketPtr m = Installed(mm, 70);
        EXPECT_EQ(m ? m->m_nSource : -1, c.expectSource);
        if (m && c.expectSource == 0) {
            EXPECT_EQ(m->m_nDate, c.localDate);
        }
        // Removes the installed market and the template, so the next case starts from an empty
        // table.
        mm->Free();
    }
    mm->LoadMarket(127, nullptr);  // outside the table
    mm->LoadMarket(2, nullptr);    // no variant
    EXPECT_FALSE(Installed(mm, 2));
}

TEST_F(ManagerTest, FreeSavesAndReleasesEverythingAtOnce)
{
    CMarketManager* mm = Manager();
    // Init starts the timer; without it the check for timer id 0 after Free would prove nothing.
    mm->Init();
    MarketPtr sz = MakeMarket(1, 1, 20240105, {"000001"});
    sz->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    MarketPtr tmpl = MakeMarket(72, 2, 20240105);
    MarketPtr queued = MakeMarket(0, 1, 20240105);
    // One market in each place the manager can hold one: installed, template and queue.
    ASSERT_TRUE(mm->InstallMarket(sz.get()));
    mm->SetExtendTmpMarket(tmpl.get());
    mm->QueueBuiltMarket(queued.get());

    mm->Free();
    EXPECT_EQ(mm->GetTimerID(), 0u);
    EXPECT_FALSE(Installed(mm, 1));
    EXPECT_EQ(mm->GetExtendTmpMarket(72), nullptr);
    EXPECT_EQ(mm->GetQueuedMarketCount(), 0);
    // A count of 1 is the test's own handle, so the manager's references are already gone, and the
    // flag shows that no delayed delete was arranged instead.
    for (CMarketImpl* m : {sz.get(), tmpl.get(), queued.get()}) {
        EXPECT_EQ(m->GetReferenceCount(), 1);
        EXPECT_FALSE(m->m_bDeferredDelete);
    }
    // A new object, so the date can come only from the files that Free wrote.
    MarketPtr reloaded(CreateMarketImpl(1));
    EXPECT_TRUE(reloaded->LoadMarketFromLocalFile());
    EXPECT_EQ(reloaded->m_nDate, 20240105);
}

TEST_F(ManagerTest, ClearReportBufKeepsListedBuffersAndStartsMissingOnes)
{
    CMarketManager* mm = Manager();
    MarketPtr sz = MakeMarket(1, 1, 20240105, {"000001", "000002", "000003", "000004"});
    ASSERT_TRUE(mm->InstallMarket(sz.get()));
    sz->AllocNowRecords();
    ASSERT_NE(sz->GetNowRecords(), nullptr);
    // Records follow the ascending stock order, so index 2 is 000003. The record of 000004 stays
    // as allocated, which makes it the stock without a quote.
    TStockNowRecord& quoted = sz->GetNowRecords()[2];  // 000003 has received a quote
    quoted.m_wSerial = 7;
    quoted.m_dwTime = 93015;
    quoted.m_fHigh = 11.0f;
    quoted.m_fLow = 9.0f;
    quoted.m_fLast = 10.0f;
    quoted.m_fVolume = 500.0f;
    quoted.m_fAmount = 5000.0f;
    quoted.m_fInnerVol = 200.0f;
    quoted.m_fLastVol = 3.0f;
    // The last key belongs to market 0, which is not installed, so listing it must have no effect.
    const CStockBase a(1, "000001"), b(1, "000002"), c(1, "000003"), d(1, "000004"), other(0, "600000");
    TReportBufItem first;
    first.m_dwTime = 93000;
    sz->SetReportBuf(a, std::make_shared<TStockReportBuf>(a, first));
    sz->SetReportBuf(b, std::make_shared<TStockReportBuf>(b, first));

    mm->ClearReportBuf({a, c, d, other});
    const auto left = sz->GetReportBufs();
    ASSERT_EQ(left.size(), 2u);  // a kept, b deleted, c started, d has no quote
    EXPECT_EQ(left[0].first, a);
    EXPECT_EQ(left[0].second->Count(), 1u);
    EXPECT_EQ(left[1].first, c);
    auto started = sz->FindReportBuf(c);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->m_Items.size(), 1u);
    // The first entry takes its values from the now record, except m_fLast: it is 0 although the
    // record holds 10.
    EXPECT_EQ(started->m_Items[0], (TReportBufItem{.m_dwTime = 93015,
                                                   .m_fHigh = 11.0f,
                                                   .m_fLow = 9.0f,
                                                   .m_fLast = 0.0f,
                                                   .m_fVolume = 500.0f,
                                                   .m_fAmount = 5000.0f,
                                                   .m_fInnerVol = 200.0f,
                                                   .m_fLastVol = 3.0f,
                                                   .m_cCarried = 0}));

    // An empty list keeps nothing, so the buffer just started for c goes as well.
    mm->ClearReportBuf({});
    EXPECT_TRUE(sz->GetReportBufs().empty());
}

TEST_F(ManagerTest, ClearReportBufNeverReplacesABufferTheQuoteThreadStarted)
{
    // Each round the quote thread starts the buffer of a listed stock while a
    // host thread starts it from the record: whichever comes second must not
    // drop the other's entry, so the pushed snapshot is always in the buffer.
    CMarketManager* mm = Manager();
    MarketPtr sz = MakeMarket(1, 1, 20240105, {"000001"});
    ASSERT_TRUE(mm->InstallMarket(sz.get()));
    sz->AllocNowRecords();
    TStockNowRecord& rec = sz->GetNowRecords()[0];
    rec.m_wSerial = 1;
    rec.m_dwTime = 93000;
    rec.m_fVolume = 100.0f;
    const CStockBase key(1, "000001");
    TReportBufItem pushed;
    pushed.m_dwTime = 93001;
    pushed.m_fVolume = 200.0f;  // above the record's: appended after its entry
    // How the threads interleave differs from run to run, so the race is repeated many times.
    for (int round = 0; round < 300; ++round) {
        // Both threads must find no buffer, or there would be nothing to start and no race.
        sz->ClearReportBufs();
        std::atomic<int> ready{0};
        // Holds each thread until both have arrived, so that the two calls begin as close together
        // as possible.
        auto go = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        std::thread quote([&] {
            go();
            sz->PushReportBuf(key, pushed);
        });
        std::thread host([&] {
            go();
            mm->ClearReportBuf({key});
        });
        quote.join();
        host.join();
        auto buf = sz->FindReportBuf(key);
        ASSERT_TRUE(buf);
        ASSERT_FALSE(buf->m_Items.empty());
        // Host first: the buffer holds 93000 with volume 100, then 93001 with volume 200 is
        // appended. Quote first: the buffer holds 93001 and the host leaves it alone. A buffer
        // replaced by the host would end in 93000.
        ASSERT_EQ(buf->m_Items.back().m_dwTime, 93001u) << "round " << round;
    }
}

}  // namespace

namespace {

// A template function, so that each variant's check has a plain address to store in FactoryCase. A
// class derived from T passes too.
template <class T>
bool IsVariant(CMarketImpl* m)
{
    return dynamic_cast<T*>(m) != nullptr;
}

struct FactoryCase {
    std::vector<int> ids;
    bool (*isVariant)(CMarketImpl*);
};

TEST_F(ManagerTest, TheFactoryMakesTheVariantOfEachMarketId)
{
    const FactoryCase cases[] = {
        {{0, 17}, &IsVariant<CMarketImplSH>},
        {{1}, &IsVariant<CMarketImplSZ>},
        {{6}, &IsVariant<CMarketImplGZ>},
        {{7}, &IsVariant<CMarketImplBJ>},
        {{18, 19, 20, 21, 72}, &IsVariant<CMarketImplHK>},
        {{65, 66, 67, 71, 78, 82}, &IsVariant<CMarketImplFutures>},
        {{70}, &IsVariant<CMarketImplLOF>},
        {{76}, &IsVariant<CMarketImplHY>},
        {{77}, &IsVariant<CMarketImplZZINDEX>},
        {{79, 80, 81}, &IsVariant<CMarketImplForex>},
    };
    int made = 0;
    for (const FactoryCase& c : cases) {
        for (int id : c.ids) {
            MarketPtr m(CreateMarketImpl(static_cast<char>(id)));
            ASSERT_TRUE(m) << id;
            EXPECT_TRUE(c.isVariant(m.get())) << id;
            EXPECT_EQ(m->m_cMarketID, id);
            // A new market starts with source 2; loading local files turns it to 0.
            EXPECT_EQ(m->m_nSource, 2);
            // The creator's single reference passes to the handle without another being added.
            EXPECT_EQ(m->GetReferenceCount(), 1);
            ++made;
        }
    }
    int none = 0;
    // Goes through all 256 char values, negative ones included. The table above makes 22 markets,
    // so 234 ids must give null; an id added to the factory but not to the table fails here.
    for (int id = -128; id < 128; ++id)
        none += MarketPtr(CreateMarketImpl(static_cast<char>(id))) == nullptr;
    EXPECT_EQ(none, 256 - made);  // every other id makes nothing
}

}  // namespace
