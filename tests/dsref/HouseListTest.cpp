// The house margin and collateral lists: parsing, md5 replacement rules, the
// cache files, the answer to requesters and the stock facade's lookups.
#include <atomic>
#include <cstring>
#include <thread>

#include "DataServerManagers.h"
#include "DsRefKit.h"
#include "Stock.h"
#include "StockQFDataManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "vekutil/vekutil.h"

namespace {

// Feeds hand-built replies to a CStockQFDataManager and checks what its lookups, counts, md5s and
// cache files say afterwards. The fixture holds one manager at a time and the asks the tests
// create, and gives up its references to them in TearDown. Tests about requests put a fake channel
// into the dispatcher before Make, because the manager commits its requests while it is being
// constructed. Cache tests likewise write their file first, since the constructor also reads it.
// The last test repeats the lookups on a second thread while replies replace the list.
const std::vector<std::string> kMarginColumns = {"tradingcode", "allow_rz", "allow_rq", "rzbzjbl", "rqbzjbl"};

// Row values match kMarginColumns by position: {"600000.SSE", "1", "0", "0.5", "0.5"} sets
// allow_rz to 1 and allow_rq to 0.
std::string MarginBody(const std::vector<std::vector<std::string>>& rows, const char* md5)
{
    return Body({{kMarginColumns, rows}}, md5);
}

std::string CollateralBody(const std::vector<std::vector<std::string>>& rows, const char* md5)
{
    return Body({{{"tradingcode", "zkbl"}, rows}}, md5);
}

class HouseListTest : public DsRefTest {
protected:
    void TearDown() override
    {
        if (manager)
            manager->Release();
        // The asks go after the manager that was handed them, so none loses the fixture's
        // reference while that manager is still in use.
        for (CQFDataAsk* a : asks)
            a->Release();
        ReleaseDataServerManagers();
        DsRefTest::TearDown();
    }
    CStockQFDataManager* Make()
    {
        // A second Make stands for a restart: the old manager goes first, and the new one starts
        // from the files left on disk. Pointers taken from the old manager must not be used
        // afterwards.
        if (manager)
            manager->Release();
        manager = new CStockQFDataManager;
        return manager;
    }
    // A reply to the request of a list.
    void Reply(const char* list, const std::string& body)
    {
        // Besides the body, the ask is all that tells the manager which list a reply belongs to,
        // so each reply gets an ask set up with the list's name. No channel takes part.
        auto* ask = new CQFDataAsk;
        ask->InitFromAskConfig(list);
        asks.push_back(ask);
        manager->OnQFResponse(ask, body.data(), static_cast<unsigned>(body.size()));
    }
    static CStockBase Key(char market, const char* code) { return CStockBase(market, code); }

    CStockQFDataManager* manager = nullptr;
    std::vector<CQFDataAsk*> asks;
};

TEST_F(HouseListTest, MarginEntriesAnswerByTheirPermissions)
{
    Make();
    Reply(kQFRZRQListName, MarginBody({{"600000.SSE", "1", "0", "0.5", "0.5"},
                                       {"000001.SZSE", "0", "1", "0.5", "0.5"},
                                       {"600001.SSE", "0", "0", "0.5", "0.5"},
                                       {"600002.SSE", "1", "1", "0.5", "0.5"},
                                       {"600002.SSE", "0", "0", "0.5", "0.5"}},
                                      "aa11"));
    struct Case {
        CStockBase key;
        bool expected;
    } cases[] = {
        {Key(0, "600000"), true},   // financing only
        {Key(1, "000001"), true},   // short selling only
        {Key(0, "600001"), false},  // listed, neither allowed
        {Key(0, "600002"), false},  // the later row of the same code counts
        {Key(1, "600000"), false},  // another market
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->IsSupportQFRzrq(c.key), c.expected) << c.key.GetCode();
    // Five rows carry four different codes. 600002 counts once, and 600001 counts although it
    // allows neither kind of trade.
    EXPECT_EQ(manager->GetListCount(kQFRZRQListName), 4);
    EXPECT_EQ(std::string(manager->GetListMd5(kQFRZRQListName)), "aa11");
    EXPECT_FALSE(manager->IsSupportQFCollateral(Key(0, "600000")));
}

TEST_F(HouseListTest, EqualMd5LeavesListAndCacheFileAlone)
{
    Make();
    Reply(kQFRZRQListName, MarginBody({{"600000.SSE", "1", "1", "0", "0"}}, "bb22"));
    const std::string before = ReadFile("DataServer/QFData/QFRZRQList.data");
    // Without this check, the comparison at the end would also hold for two empty strings, with no
    // file ever written.
    ASSERT_FALSE(before.empty());
    // The rows differ but the md5 does not. If 600000 survives and 600009 stays unknown, the md5
    // alone decided that the reply was skipped.
    Reply(kQFRZRQListName, MarginBody({{"600009.SSE", "1", "1", "0", "0"}}, "bb22"));
    EXPECT_TRUE(manager->IsSupportQFRzrq(Key(0, "600000")));
    EXPECT_FALSE(manager->IsSupportQFRzrq(Key(0, "600009")));
    EXPECT_EQ(ReadFile("DataServer/QFData/QFRZRQList.data"), before);
}

// The held md5 and the reply's md5 are both empty here, so a bare comparison would call the list
// unchanged. The skip for an equal md5 must therefore not apply while no rows are held.
TEST_F(HouseListTest, EmptyHeldListTakesAReplyOfTheSameMd5)
{
    Make();
    // Nothing held and no md5: a reply without an md5 still fills the list.
    Reply(kQFCollateralListName, CollateralBody({{"600000.SSE", "0.7"}}, nullptr));
    EXPECT_TRUE(manager->IsSupportQFCollateral(Key(0, "600000")));
}

TEST_F(HouseListTest, RepliesThatEmptyAList)
{
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty set 0, new md5", CollateralBody({}, "cc44")},
        {"required column missing", Body({{{"tradingcode"}, {{"600000.SSE"}}}}, "cc55")},
    };
    for (const Case& c : cases) {
        Make();
        Reply(kQFCollateralListName, CollateralBody({{"600000.SSE", "0.7"}}, "cc33"));
        ASSERT_TRUE(manager->IsSupportQFCollateral(Key(0, "600000")));
        // Both bodies carry an md5 other than cc33, so neither is skipped as unchanged. The second
        // still names 600000.SSE, but without the zkbl column its row is not taken, and the old
        // list is dropped rather than kept.
        Reply(kQFCollateralListName, c.body);
        EXPECT_FALSE(manager->IsSupportQFCollateral(Key(0, "600000"))) << c.name;
        EXPECT_EQ(manager->GetListCount(kQFCollateralListName), 0) << c.name;
    }
}

TEST_F(HouseListTest, CacheFileLayoutAndReloadAtConstruction)
{
    Make();
    Reply(kQFRZRQListName, MarginBody({{"123456789012345678.SSE", "1", "0", "0", "0"},
                                       {"600000.SSE", "0", "7", "0", "0"}},
                                      "dd66"));
    // A code too long for the key gives the empty key (127, "").
    const std::string file = ReadFile("DataServer/QFData/QFRZRQList.data");
    // A 16-byte head, two records of 28 bytes and the four md5 characters make 76 bytes.
    ASSERT_EQ(file.size(), 16u + 2 * 28 + 4);
    uint32_t head[4];
    std::memcpy(head, file.data(), 16);
    EXPECT_EQ(head[0], 1001u);
    // The third head field is the length of the md5 at the end of the file, 4 for "dd66".
    EXPECT_EQ(head[2], 4u);
    EXPECT_EQ(file.substr(file.size() - 4), "dd66");
    // Records in key order: (0, "600000") first, the empty key (127) last.
    TQFRZRQFileRecord r;
    std::memcpy(&r, file.data() + 16, sizeof(r));
    EXPECT_STREQ(r.code, "600000");
    EXPECT_EQ(r.market, 0);
    EXPECT_EQ(r.allowRz, 0);
    // The 7 is stored as it came, not reduced to 1. The lookup after the reload shows that a value
    // other than 1 also permits.
    EXPECT_EQ(r.allowRq, 7);

    Make();  // a new manager knows the list before any reply
    EXPECT_TRUE(manager->IsSupportQFRzrq(Key(0, "600000")));
    EXPECT_EQ(std::string(manager->GetListMd5(kQFRZRQListName)), "dd66");
    EXPECT_EQ(manager->GetListCount(kQFRZRQListName), 2);
}

TEST_F(HouseListTest, CollateralCacheFileRoundTrip)
{
    TQFListDataAsk::TTable table;
    CStockBase key;
    key.SetStock(0, "ABCDEFGHIJ");  // 10 characters fit the key
    table[key] = CQFRZRQData{};
    // Saving and loading need no manager, so only the file carries the table from one call to the
    // other.
    ASSERT_TRUE(CStockQFDataManager::SaveCacheFile(kQFCollateralListName, table, "ee"));
    TQFListDataAsk::TTable loaded;
    CString md5;
    ASSERT_TRUE(CStockQFDataManager::LoadCacheFile(kQFCollateralListName, loaded, md5));
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.count(key), 1u);
    EXPECT_EQ(std::string(md5), "ee");
}

TEST_F(HouseListTest, CacheFilesThatAreNotLoaded)
{
    const CString path = CStockQFDataManager::CacheFilePath(kQFRZRQListName);
    g_CreateDirectory(PathIn("DataServer/QFData").c_str());
    struct Case {
        const char* name;
        TVersionHead head;
        std::string data;
    } cases[] = {
        {"another version", TVersionHead(1000, 0, 0, 0), std::string(28, 'x')},
        {"shorter than its md5", TVersionHead(1001, 0, 40, 0), std::string(28, 'x')},
    };
    for (const Case& c : cases) {
        // Each case breaks one rule. The first has version 1000 and asks for no md5; the second
        // has the right version but claims 40 md5 characters in 28 bytes of data.
        ASSERT_TRUE(CFileEx::WriteWholeFile(path, c.data.data(), static_cast<int>(c.data.size()), &c.head));
        TQFListDataAsk::TTable table;
        // A preset value shows that a refused load leaves the caller's md5 alone instead of
        // clearing it.
        CString md5 = "keep";
        EXPECT_FALSE(CStockQFDataManager::LoadCacheFile(kQFRZRQListName, table, md5)) << c.name;
        EXPECT_TRUE(table.empty()) << c.name;
        EXPECT_EQ(std::string(md5), "keep") << c.name;
    }
}

TEST_F(HouseListTest, RequestsCarryTheHeldMd5AndTheLargerTimeOut)
{
    TQFListDataAsk::TTable table;
    table[Key(0, "600000")] = CQFRZRQData{1, 0};
    ASSERT_TRUE(CStockQFDataManager::SaveCacheFile(kQFRZRQListName, table, "abc123"));
    auto* channel = new FakeChannel({kDataServerDataAskType});
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
    Make();
    const std::vector<CAsk*> sent = channel->Committed();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::string(static_cast<CQFDataAsk*>(sent[0])->GetAskReqData()), "md5=abc123;");
    // Only the margin list was saved beforehand, so the collateral request goes out with an empty
    // md5.
    EXPECT_EQ(std::string(static_cast<CQFDataAsk*>(sent[1])->GetAskReqData()), "md5=;");
    EXPECT_EQ(manager->GetPeriod(), 30000u);
}

TEST_F(HouseListTest, UnconfiguredListsAreNotAskedButTheirCacheAnswers)
{
    TQFListDataAsk::TTable table;
    table[Key(0, "600000")] = CQFRZRQData{1, 1};
    ASSERT_TRUE(CStockQFDataManager::SaveCacheFile(kQFRZRQListName, table, "ab"));
    std::filesystem::remove(PathIn("Config/DataServer/DataServerAsk.xml"));
    // The reset follows the removal, so the settings already in memory are dropped once the file
    // is gone. Both must precede Make, which would otherwise still find the lists configured.
    CDataServerAskConfig::Instance().ResetForTest();
    auto* channel = new FakeChannel({kDataServerDataAskType});
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
    Make();
    EXPECT_EQ(channel->CommitCount(), 0);
    EXPECT_TRUE(manager->GetDataAsks().empty());
    EXPECT_TRUE(manager->IsSupportQFRzrq(Key(0, "600000")));
}

TEST_F(HouseListTest, EveryRequesterIsAnsweredOnce)
{
    auto* channel = new FakeChannel({kDataServerDataAskType});
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
    Make();
    auto listAsk = [&] {
        auto* a = new CQFDataAsk;
        a->InitFromAskConfig(kQFRZRQListName);
        asks.push_back(a);
        return a;
    };
    FakeRequester early, gone, late;
    CQFDataAsk* earlyAsk = listAsk();
    CQFDataAsk* goneAsk = listAsk();
    ASSERT_TRUE(manager->AddDataSub(&early, earlyAsk));
    ASSERT_TRUE(manager->AddDataSub(&gone, goneAsk));
    EXPECT_EQ(early.ReplyCount(), 0);  // nothing held yet: it waits
    EXPECT_TRUE(manager->RemoveDataSub(&gone, goneAsk));
    EXPECT_FALSE(manager->RemoveDataSub(&gone, goneAsk));

    // The own request's reply: the data on the reply thread, then the answer.
    auto* own = static_cast<CQFDataAsk*>(channel->Committed()[0]);
    const std::string body = MarginBody({{"600000.SSE", "1", "0", "0", "0"}}, "ff01");
    manager->OnQFResponse(own, body.data(), static_cast<unsigned>(body.size()));
    // The reply takes three steps: OnQFResponse stores the rows, OnResponse records result 0 on
    // the ask, and the channel's Reply delivers the answer that lets the manager serve its waiting
    // requesters.
    own->OnResponse(0, nullptr, 0, nullptr, 0);
    channel->Reply(own);
    EXPECT_EQ(early.ReplyCount(), 1);
    EXPECT_EQ(gone.ReplyCount(), 0);
    // The next request of the list carries the new md5.
    EXPECT_EQ(std::string(own->GetAskReqData()), "md5=ff01;");

    // A second answer reaches nobody who was answered already.
    channel->Reply(own);
    EXPECT_EQ(early.ReplyCount(), 1);
    // A requester coming now is answered at once.
    ASSERT_TRUE(manager->AddDataSub(&late, listAsk()));
    EXPECT_EQ(late.ReplyCount(), 1);
}

TEST_F(HouseListTest, StockFacadeAsksTheManagerOfItsSlot)
{
    CStock stock(CStockBase(0, "600000"));
    EXPECT_FALSE(stock.IsSupportQFRzrq());  // no manager yet
    CreateDataServerManagers();
    {
        // The inner scope ends this reference before ReleaseDataServerManagers is called below.
        TDataServerManagerRef<CStockQFDataManager> slot(eStockQFDataSlot);
        ASSERT_TRUE(slot);
        auto* own = static_cast<CQFDataAsk*>(slot->GetDataAsks()[1]->m_pAsk);
        ASSERT_EQ(std::string(own->GetConfigKey()), kQFCollateralListName);
        const std::string body = CollateralBody({{"600000.SSE", "0.6"}}, "0a");
        own->OnThreadResponse(0, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
        own->OnThreadResponse(6, nullptr, 0, nullptr, 0);  // a failure changes nothing
    }
    EXPECT_TRUE(stock.IsSupportQFCollateral());
    EXPECT_FALSE(stock.IsSupportQFRzrq());
    EXPECT_FALSE(CStock(CStockBase(0, "600001")).IsSupportQFCollateral());
    ReleaseDataServerManagers();
    // The same CStock object now answers false, so it looks the manager up at each call and does
    // not hold on to one.
    EXPECT_FALSE(stock.IsSupportQFCollateral());
}

}  // namespace

namespace {

// Lookups on a host thread while replies replace the list on another.
TEST_F(HouseListTest, LookupsDuringReplacement)
{
    Make();
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            seen += manager->IsSupportQFRzrq(Key(0, "600000")) ? 1 : 0;
            seen += manager->GetListCount(kQFRZRQListName) >= 0 ? 0 : 1;
        }
    });
    for (int i = 0; i < 50; ++i) {
        // The md5 differs in every round, a0 to a49; with a repeated one the reply would be
        // skipped and the list not replaced.
        const std::string md5 = "a" + std::to_string(i);
        Reply(kQFRZRQListName, MarginBody({{"600000.SSE", i % 2 ? "1" : "0", "0", "0", "0"}}, md5.c_str()));
    }
    // The reader must be joined before the test ends, because TearDown releases the manager it
    // calls. What a single lookup sees depends on timing, so the check waits for the final state:
    // i = 49 is odd and sends "1".
    stop = true;
    reader.join();
    EXPECT_TRUE(manager->IsSupportQFRzrq(Key(0, "600000")));  // the last reply allows financing
}

}  // namespace
