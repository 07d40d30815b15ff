// The shareholder holding changes manager: merging of subscriptions, the
// replies it parses through the security master, and what GetAddHolder hands out.
#include <atomic>
#include <cstring>
#include <thread>

#include "DataServerManagers.h"
#include "DsRefKit.h"
#include "SpecialDataManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"

namespace {

// Checks how subscriptions for shareholder holding changes are merged, how replies are parsed and
// how the records are handed out. Subscription tests go through AddDataSub and look at what
// reaches the fake channel; parsing tests call ParseAddHolderData directly with a built body and
// read back with GetAddHolder. The empty CStockBase stands for all securities in both directions:
// as a request it takes in the per-stock ones, and as a key it returns the whole table. A fake
// security master maps the secuid texts to stocks.
const std::vector<std::string> kColumns = {"secuid", "date", "80005", "80006", "80007", "80008", "80009", "80010",
                                           "80011", "80012", "80013", "80014", "80015"};

// Cells follow the order of kColumns: text goes to 80005, "b" to 80006, 1.5 to 80008, 7.25 to
// 80014 and the final "1" to 80015.
std::vector<std::string> Row(const std::string& secuid, const std::string& date, const std::string& text)
{
    return {secuid, date, text, "b", "c", "1.5", "2", "3", "4", "5", "6", "7.25", "1"};
}

class HoldingChangesTest : public DsRefTest {
protected:
    void SetUp() override
    {
        DsRefTest::SetUp();
        channel = new FakeChannel({kDataServerDataAskType});
        CAskDispatcher::Instance()->AddChannel(channel);
        // Gives up the creation reference once the dispatcher has the channel; the member is a
        // borrowed pointer from then on.
        channel->Release();
        manager = new CSpecialDataManager;
        master.ids = {{"S1", CStockBase(0, "600000")}, {"S2", CStockBase(1, "000001")},
                      {"LONG", CStockBase(0, "ABCDEFGHIJ")}};
        // The manager is given a plain pointer, so master has to outlive it; it does, because
        // TearDown releases the manager before the fixture's members go.
        manager->SetSecurityMaster(&master);
    }
    void TearDown() override
    {
        manager->Release();
        asks.clear();
        ReleaseDataServerManagers();
        DsRefTest::TearDown();
    }
    // The fixture holds the request until TearDown, so a test can go on using the raw pointer
    // after the subscription is removed.
    CSpecialAddHolderAsk* NewAsk(const CStockBase& stock)
    {
        auto* ask = new CSpecialAddHolderAsk;
        ask->SetAddHolderAsk(stock);
        asks.emplace_back(ask);
        return ask;
    }
    // The manager's own request by order of commit, not the subscriber's. The cast relies on
    // holdings requests being the only ones committed here, and at() throws if there were fewer
    // commits.
    CSpecialAddHolderAsk* Own(size_t i) const { return static_cast<CSpecialAddHolderAsk*>(channel->Committed().at(i)); }
    void Parse(CSpecialAddHolderAsk* ask, const std::vector<std::vector<std::string>>& rows)
    {
        const std::string body = Body({{kColumns, rows}});
        manager->ParseAddHolderData(ask, body.data(), static_cast<unsigned>(body.size()));
    }
    // Shows a missing record as "null", so a hole fails the comparison instead of crashing. It
    // reads 80005 as a C string, so it suits short texts only: one of 256 characters or more
    // leaves no NUL.
    std::vector<std::string> Texts(const CStockBase& stock)
    {
        CAddHolderArray out;
        manager->GetAddHolder(stock, out);
        std::vector<std::string> texts;
        for (int i = 0; i < out.size(); ++i)
            texts.push_back(out[i] ? std::string(out[i]->m_sz80005) : "null");
        return texts;
    }

    FakeChannel* channel = nullptr;
    CSpecialDataManager* manager = nullptr;
    FakeSecurityMaster master;
    std::vector<Ref<CSpecialAddHolderAsk>> asks;
    FakeRequester host1, host2, host3;
};

TEST_F(HoldingChangesTest, RequestText)
{
    // The manual clock's wall time is 2024-01-02 09:30 UTC.
    CSpecialAddHolderAsk* ask = NewAsk(CStockBase(0, "600000"));
    EXPECT_EQ(std::string(ask->GetAskReqData()), "tradingcode=600000.SSE;begindate=2022-01-02;enddate=2024-01-02;");
    EXPECT_TRUE(manager->IsDataAsk(ask));
    EXPECT_FALSE(ask->IsAsyncReplyAsker());
    // The first 13 characters are exactly "tradingcode=;": all securities means an empty code, and
    // the dates stay out of the comparison.
    EXPECT_EQ(std::string(NewAsk(CStockBase())->GetAskReqData()).substr(0, 13), "tradingcode=;");
}

TEST_F(HoldingChangesTest, StockJoinsAnAllSecuritiesRecord)
{
    ASSERT_TRUE(manager->AddDataSub(&host1, NewAsk(CStockBase())));
    ASSERT_TRUE(manager->AddDataSub(&host2, NewAsk(CStockBase(0, "600000"))));
    EXPECT_EQ(manager->GetRecordCount(), 1u);
    EXPECT_EQ(channel->CommitCount(), 1);
    EXPECT_TRUE(Own(0)->GetStockBase().IsEmpty());
}

TEST_F(HoldingChangesTest, AllSecuritiesMergesEarlierRecords)
{
    ASSERT_TRUE(manager->AddDataSub(&host1, NewAsk(CStockBase(0, "600000"))));
    ASSERT_TRUE(manager->AddDataSub(&host2, NewAsk(CStockBase(1, "000001"))));
    EXPECT_EQ(manager->GetDataAsks().size(), 2u);
    ASSERT_TRUE(manager->AddDataSub(&host3, NewAsk(CStockBase())));
    EXPECT_EQ(manager->GetRecordCount(), 1u);
    // A fatal check, because the next line indexes the first element.
    ASSERT_EQ(manager->GetDataAsks().size(), 1u);  // the two per-stock requests are gone
    CAsk* own = manager->GetDataAsks()[0]->m_pAsk;
    EXPECT_TRUE(static_cast<CSpecialAddHolderAsk*>(own)->GetStockBase().IsEmpty());
    // All three are answered by the reply of the one request.
    static_cast<CSpecialAddHolderAsk*>(own)->OnResponse(0, nullptr, 0, nullptr, 0);
    manager->OnReply(own);
    EXPECT_EQ(host1.ReplyCount() + host2.ReplyCount() + host3.ReplyCount(), 3);
}

TEST_F(HoldingChangesTest, NothingIsAskedOrParsedBeforeTheSecurityMaster)
{
    master.loaded = false;
    ASSERT_TRUE(manager->AddDataSub(&host1, NewAsk(CStockBase(0, "600000"))));
    EXPECT_EQ(channel->CommitCount(), 0);
    // The fake still resolves S1 while not loaded, so the row has to be turned away by the
    // IsLoaded check, not by a failed lookup.
    Parse(NewAsk(CStockBase(0, "600000")), {Row("S1", "2024-01-05", "a")});
    EXPECT_TRUE(Texts(CStockBase(0, "600000")).empty());
}

TEST_F(HoldingChangesTest, RowsOfAReply)
{
    CSpecialAddHolderAsk* ask = NewAsk(CStockBase(0, "600000"));
    Parse(ask, {Row("S1", "2024-01-05", "first"), Row("UNKNOWN", "2024-01-05", "dropped"),
                Row("S1", "20240106", "second")});
    EXPECT_EQ(Texts(CStockBase(0, "600000")), (std::vector<std::string>{"first", "second"}));
    CAddHolderArray out;
    manager->GetAddHolder(CStockBase(0, "600000"), out);
    const CAddHolder& r = *out[0];
    EXPECT_STREQ(r.m_szCode, "600000");
    EXPECT_EQ(r.m_cMarket, 0);
    EXPECT_EQ(r.m_nDate, 20240105);  // the date cell read with its own length only
    EXPECT_EQ(out[1]->m_nDate, 20240106);
    EXPECT_STREQ(r.m_sz80006, "b");
    EXPECT_FLOAT_EQ(r.m_f80008, 1.5f);
    EXPECT_FLOAT_EQ(r.m_f80014, 7.25f);
    EXPECT_TRUE(r.m_b80015);
    // The next reply naming the security replaces both.
    Parse(ask, {Row("S1", "2024-02-01", "third")});
    EXPECT_EQ(Texts(CStockBase(0, "600000")), (std::vector<std::string>{"third"}));
    // A record stays valid in the caller's array after the manager let it go.
    EXPECT_STREQ(out[0]->m_sz80005, "first");
}

TEST_F(HoldingChangesTest, FieldsNeverOverflow)
{
    CSpecialAddHolderAsk* ask = NewAsk(CStockBase(0, "ABCDEFGHIJ"));
    std::vector<std::string> row = Row("LONG", "2024-01-05", std::string(300, 'x'));
    // Nine characters for the 8 bytes of 80006, as 300 are for the 256 of 80005. Neither leaves
    // room for a NUL, so the checks below pass the length; the 'c' in 80007 shows that the next
    // text is intact.
    row[3] = "123456789";
    Parse(ask, {row});
    CAddHolderArray out;
    // The lookup takes the full ten-character code, although the record's own m_szCode is cut.
    manager->GetAddHolder(CStockBase(0, "ABCDEFGHIJ"), out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_STREQ(out[0]->m_szCode, "ABCDEFG");  // cut to 7 characters and a NUL
    EXPECT_EQ(std::string(out[0]->m_sz80005, 256), std::string(256, 'x'));
    EXPECT_EQ(std::string(out[0]->m_sz80006, 8), "12345678");
    EXPECT_EQ(out[0]->m_sz80007[0], 'c');
}

TEST_F(HoldingChangesTest, AllSecuritiesReplyReplacesEverything)
{
    Parse(NewAsk(CStockBase(1, "000001")), {Row("S2", "2024-01-05", "old")});
    Parse(NewAsk(CStockBase()), {Row("S1", "2024-01-05", "a"), Row("UNKNOWN", "2024-01-05", "x"),
                                 Row("S1", "2024-01-05", "b")});
    EXPECT_TRUE(Texts(CStockBase(1, "000001")).empty());
    EXPECT_EQ(Texts(CStockBase(0, "600000")), (std::vector<std::string>{"a", "b"}));
    // The empty key: the rows by index, dropped rows left out; it replaces out's content.
    CAddHolderArray out;
    manager->GetAddHolder(CStockBase(0, "600000"), out);
    // Called twice on one array on purpose: 2 records plus the same 2 give 4, which the empty key
    // then brings back to 2.
    manager->GetAddHolder(CStockBase(0, "600000"), out);
    EXPECT_EQ(out.size(), 4);  // a stock appends
    manager->GetAddHolder(CStockBase(), out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_STREQ(out[0]->m_sz80005, "a");
    EXPECT_STREQ(out[1]->m_sz80005, "b");
}

TEST_F(HoldingChangesTest, AnswersAndCancels)
{
    CSpecialAddHolderAsk* a1 = NewAsk(CStockBase(0, "600000"));
    CSpecialAddHolderAsk* a2 = NewAsk(CStockBase(0, "600000"));
    ASSERT_TRUE(manager->AddDataSub(&host1, a1));
    ASSERT_TRUE(manager->AddDataSub(&host2, a2));
    EXPECT_EQ(channel->CommitCount(), 1);
    CSpecialAddHolderAsk* own = Own(0);
    EXPECT_EQ(manager->GetPeriod(), 20000u);
    // host1 cancels inside its answer: it is answered once, host2 still is.
    host1.onReply = [&](CAsk* ask) { manager->RemoveDataSub(&host1, ask); };
    // A time-out still ends the wait: both hosts are answered although no data came.
    own->OnResponse(kDataServerResultTimeOut, nullptr, 0, nullptr, 0);
    channel->Reply(own);
    EXPECT_EQ(host1.ReplyCount(), 1);
    EXPECT_EQ(host2.ReplyCount(), 1);
    // A failed reply brings no data: a new subscriber is not answered at once.
    FakeRequester host4;
    CSpecialAddHolderAsk* a4 = NewAsk(CStockBase(0, "600000"));
    // host4 is local and goes before TearDown releases the manager, so its subscription has to be
    // removed within the test.
    ASSERT_TRUE(manager->AddDataSub(&host4, a4));
    EXPECT_EQ(host4.ReplyCount(), 0);
    // The last subscriber leaving drops the own request.
    EXPECT_TRUE(manager->RemoveDataSub(&host2, a2));
    EXPECT_FALSE(manager->RemoveDataSub(&host2, a2));
    EXPECT_EQ(manager->GetDataAsks().size(), 1u);
    EXPECT_TRUE(manager->RemoveDataSub(&host4, a4));
    EXPECT_TRUE(manager->GetDataAsks().empty());
}

TEST_F(HoldingChangesTest, ReplyWithoutTheManagerOfItsSlotIsDropped)
{
    CSpecialAddHolderAsk* ask = NewAsk(CStockBase(0, "600000"));
    const std::string body = Body({{kColumns, {Row("S1", "2024-01-05", "a")}}});
    // The body is one that Parse would accept, so the empty result comes from the empty slot: the
    // fixture's manager was created directly and is not in the manager table. The const_cast only
    // fits the parameter type.
    ask->OnThreadResponse(0, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
    CAddHolderArray out;
    GetAddHolder(CStockBase(0, "600000"), out);  // no manager in slot 3
    EXPECT_EQ(out.size(), 0);
}

}  // namespace

namespace {

// A host thread reads records while replies replace them.
TEST_F(HoldingChangesTest, ReadsDuringReplacement)
{
    CSpecialAddHolderAsk* ask = NewAsk(CStockBase());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            CAddHolderArray out;
            manager->GetAddHolder(CStockBase(0, "600000"), out);
            // The empty key replaces what the stock's records put in. The array keeps its records
            // valid while a reply swaps the table; before the first reply it is empty and the loop
            // does nothing.
            manager->GetAddHolder(CStockBase(), out);
            for (int i = 0; i < out.size(); ++i)
                EXPECT_EQ(out[i]->m_szCode[0], '6');
        }
    });
    for (int i = 0; i < 50; ++i)
        Parse(ask, {Row("S1", "2024-01-05", "r" + std::to_string(i)), Row("S1", "2024-01-06", "s")});
    stop = true;
    // Joined before the thread object goes out of scope: destroying a std::thread that is still
    // joinable ends the program.
    reader.join();
    EXPECT_EQ(Texts(CStockBase(0, "600000")), (std::vector<std::string>{"r49", "s"}));
}

}  // namespace
