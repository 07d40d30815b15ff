// The security master: its request, replies, cache file, indexes and lookups.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DataServerData.h"
#include "DsStoreKit.h"
#include "SecurityBaseData.h"
#include "SecurityBaseDataManager.h"
#include "Stock.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"

namespace {

// The members stand in the order in which MasterBody adds the cells. The symbol is a code and an
// exchange suffix: the tests find ".SSE" rows under market 0, ".SZSE" under 1 and ".HK" under 72.
struct Row {
    const char* symbol;
    const char* secuid;
    const char* company;
    const char* date;
};

// Set 0 of the rows (without "companyid" when withCompany is false), set 1 the md5.
std::string MasterBody(const std::vector<Row>& rows, const char* md5, bool withCompany = true)
{
    // Cells carry no column name, so they belong to the columns by position. That is why the
    // company cell hangs on the same flag as its column: with one and not the other, the date
    // would land under the wrong heading.
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingcode", CELL_TEXT);
    enc.AddColumn("secuid", CELL_TEXT);
    if (withCompany) enc.AddColumn("companyid", CELL_TEXT);
    enc.AddColumn("listeddate", CELL_TEXT);
    for (const Row& r : rows) {
        enc.BeginRow();
        enc.AddText(r.symbol);
        enc.AddText(r.secuid);
        if (withCompany) enc.AddText(r.company);
        enc.AddText(r.date);
    }
    // The md5 set gets its row even when `rows` is empty, so MasterBody({}, "f011") is a reply
    // with an empty set 0 and a readable md5.
    enc.BeginSet();
    enc.AddColumn("md5", CELL_TEXT);
    enc.BeginRow();
    enc.AddText(md5);
    return BodyOf(enc);
}

// Three markets and both date forms: "19991110" is plain, "1991-04-03" has to lose its dashes to
// become 19910403.
const std::vector<Row> kTable = {
    {"600000.SSE", "S600000", "C1", "19991110"},
    {"000001.SZSE", "S000001", "C2", "1991-04-03"},
    {"00700.HK", "S00700", "C3", "20040616"},
};

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes as stored, which the cache comparisons need. A file that cannot
    // be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MasterTest : public DsStoreTest {
protected:
    void SetUp() override
    {
        DsStoreTest::SetUp();
        // The security master's requests only (the other managers of the table ask too).
        channel = new FakeChannel([](CAsk* ask) { return dynamic_cast<CSecurityBaseDataAsk*>(ask) != nullptr; });
        // The channel has to be in place before Create(), because the manager commits its first
        // request while it is being set up. After the Release the member is a plain pointer, good
        // as long as the dispatcher holds the channel.
        CAskDispatcher::Instance()->AddChannel(channel);
        channel->Release();  // the dispatcher's now
    }
    // Builds the manager of slot 0 (and registers it, as the entry points do).
    CSecurityBaseDataManager* Create()
    {
        InitDataServerData();
        InitDataServerDataCommitManager();
        // `m` is a local reference, so the pointer handed back lives on the table's reference
        // alone. After FreeDataServerData it must not be used; call Create() again.
        TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
        return m.get();  // the table keeps its reference
    }
    CSecurityBaseDataAsk* Own(CSecurityBaseDataManager* m)
    {
        // Ask for the request anew after each OnTime: a new period replaces it. Without a
        // configuration the record holds no request and this gives null.
        return static_cast<CSecurityBaseDataAsk*>(m->GetOwnRecord().m_pAsk);
    }
    // The own request answered: the reply on the callback thread's path, then through the channel.
    void Answer(CSecurityBaseDataManager* m, const std::string& body, int result = 0)
    {
        // Both calls go to the one request taken here. The size is passed along because a body may
        // contain zero bytes, and a `result` other than 0 stands for a failed request, whatever
        // the body holds.
        CSecurityBaseDataAsk* ask = Own(m);
        ask->OnThreadResponse(result, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
        ask->OnResponse(result, nullptr, 0, const_cast<char*>(body.data()), unsigned(body.size()));
        channel->ReplyAll();
    }
    std::string CachePath() const { return PathIn("DataServer/Security/SecurityMap.dat"); }

    FakeChannel* channel = nullptr;
};

TEST_F(MasterTest, LookupsBeforeTheManagerExistAnswerFalse)
{
    // One lookup for each overload: by key, by security id and by CStock. The CString is spelled
    // out to choose the lookup by security id.
    CSecurityBaseData out;
    EXPECT_FALSE(DataServerIsSecurityBaseDataInit());
    EXPECT_FALSE(DataServerGetSecurityBaseData(CStockBase(0, "600000"), out));
    EXPECT_FALSE(DataServerGetSecurityBaseData(CString("S600000"), out));
    EXPECT_FALSE(DataServerGetSecurityBaseData(CStock(0, "600000"), out));
    // The table now exists, empty.
    EXPECT_EQ(AcquireDataServerManager(eSecurityBaseDataSlot), nullptr);
}

TEST_F(MasterTest, TheRequestCarriesTheConfigurationAndTheHeldMd5)
{
    CSecurityBaseDataManager* m = Create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetMessageType(), 0x2001);
    EXPECT_EQ(m->GetPeriod(), 20000u);  // the configured time-out is above 15000
    // Milliseconds of the manual clock: advancing by exactly 600000 below is enough for OnTime to
    // send the next request.
    EXPECT_EQ(m->GetOwnRecord().m_dwInterval, 600000u);
    ASSERT_EQ(channel->CommitCount(), 1);
    // The data root is fresh, so there is no cache to take an md5 from and the field goes out
    // empty.
    EXPECT_EQ(Own(m)->GetAskReqData(), "md5=;");
    EXPECT_TRUE(m->GetOwnRecord().m_bWaiting);

    Answer(m, MasterBody(kTable, "0123abcd"));
    EXPECT_TRUE(m->GetOwnRecord().m_bHasData);
    EXPECT_FALSE(m->GetOwnRecord().m_bWaiting);
    EXPECT_EQ(m->GetDataMd5(), "0123abcd");
    // The next period's request is built afresh with the md5; the one before is taken back.
    ManualClock::Advance(600000);
    // The test drives the timer by hand, passing the manual clock's tick. Two commits but one held
    // request then show that the first was withdrawn.
    m->OnTime(GetTickCount());
    ASSERT_EQ(channel->CommitCount(), 2);
    EXPECT_EQ(Own(m)->GetAskReqData(), "md5=0123abcd;");
    EXPECT_EQ(channel->HeldCount(), 1);
    EXPECT_TRUE(channel->Holds(Own(m)));

    // An md5 that is not hexadecimal never enters the request text: the whole table is asked for.
    Answer(m, MasterBody(kTable, "ab;user=x"));
    // The md5 is stored as it came; the check is made when the request text is built. A semicolon
    // ends a field there, so "ab;user=x" would have added a field "user=x".
    EXPECT_EQ(m->GetDataMd5(), "ab;user=x");
    ManualClock::Advance(600000);
    m->OnTime(GetTickCount());
    EXPECT_EQ(Own(m)->GetAskReqData(), "md5=;");
}

TEST_F(MasterTest, LookupsByKeyAndBySecurityIdFirstRowWins)
{
    CSecurityBaseDataManager* m = Create();
    // The two indexes are filled independently. By key, 600000 leads to row 1 and 600001 to row 3;
    // by security id, S1 leads to row 1 and S2 to row 2. A row that loses in one index can still
    // be found through the other.
    Answer(m, MasterBody({{"600000.SSE", "S1", "C1", "19991110"},
                          {"600000.SSE", "S2", "C2", "20000101"},  // the key again
                          {"600001.SSE", "S1", "C3", "20010101"},  // the security id again
                          {"000001.SZSE", "S4", "C4", "1991-04-03"}},
                         "m"));
    CSecurityBaseData out;
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, "600000"), out));
    EXPECT_STREQ(out.GetSecurityID(), "S1");
    EXPECT_STREQ(out.GetCompanyID(), "C1");
    EXPECT_EQ(out.GetListDate().GetDatelong(), 19991110);
    ASSERT_TRUE(DataServerGetSecurityBaseData(CString("S1"), out));
    EXPECT_STREQ(out.GetCode(), "600000");
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, "600001"), out));
    EXPECT_STREQ(out.GetCompanyID(), "C3");
    // The second row's own security id still finds it.
    ASSERT_TRUE(DataServerGetSecurityBaseData(CString("S2"), out));
    EXPECT_STREQ(out.GetCompanyID(), "C2");
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStock(1, "000001"), out));
    EXPECT_EQ(out.GetListDate().GetDatelong(), 19910403);
    // The market is part of the key: 600000 is held for market 0, so market 1 has no such
    // security.
    EXPECT_FALSE(DataServerGetSecurityBaseData(CStockBase(1, "600000"), out));
    EXPECT_FALSE(DataServerGetSecurityBaseData(CString("S9"), out));
}

TEST_F(MasterTest, RowsWithoutACodeOrIdAreKeptButNotIndexedByIt)
{
    CSecurityBaseDataManager* m = Create();
    // The third row's code has 11 characters and the fourth row's ids have 21 each, too long for
    // their fields. They end up empty, not cut short, since a cut value could pass for another
    // security's.
    Answer(m, MasterBody({{"", "SNOCODE", "C", "20200101"},
                          {"600010.SSE", "", "C", "20200101"},
                          {"12345678901.SSE", "SLONGCODE", "C", "20200101"},
                          {"600011.SSE", "S12345678901234567890", "C12345678901234567890", "20200101"}},
                         "m"));
    CSecurityBaseData out;
    // An empty code is not a key, but its security id is.
    ASSERT_TRUE(DataServerGetSecurityBaseData(CString("SNOCODE"), out));
    EXPECT_TRUE(out.IsEmpty());
    // Two rows now have an empty code. If those were indexed, a default key would find one of
    // them.
    EXPECT_FALSE(DataServerGetSecurityBaseData(CStockBase(), out));
    ASSERT_TRUE(DataServerGetSecurityBaseData(CString("SLONGCODE"), out));
    EXPECT_TRUE(out.IsEmpty());
    // An empty security id is not an id, but its key is.
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, "600010"), out));
    EXPECT_FALSE(DataServerGetSecurityBaseData(CString(""), out));
    // Ids that do not fit their fields are stored empty; the row stays.
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, "600011"), out));
    EXPECT_STREQ(out.GetSecurityID(), "");
    EXPECT_STREQ(out.GetCompanyID(), "");
}

TEST_F(MasterTest, AReplyWithoutCompanyIds)
{
    CSecurityBaseDataManager* m = Create();
    // "companyid" may be missing, unlike the columns that the next test leaves out: the rows load
    // and the company id reads as empty.
    Answer(m, MasterBody(kTable, "m", false));
    CSecurityBaseData out;
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(72, "00700"), out));
    EXPECT_STREQ(out.GetSecurityID(), "S00700");
    EXPECT_STREQ(out.GetCompanyID(), "");
}

TEST_F(MasterTest, AnUnusableReplyKeepsTheTableItsMd5AndItsCache)
{
    CSecurityBaseDataManager* m = Create();
    Answer(m, MasterBody(kTable, "f011"));
    const std::string cached = ReadFile(CachePath());
    // The file is a head of 16 bytes followed by the reply body byte for byte. The size is
    // asserted first because substr(16) throws on a shorter string.
    ASSERT_GT(cached.size(), 16u);
    EXPECT_EQ(cached.substr(16), MasterBody(kTable, "f011"));
    // Low byte first: 0xE8 + 3 * 256 = 232 + 768 = 1000. The length 4 is given because the literal
    // contains zero bytes, at which it would otherwise end.
    EXPECT_EQ(cached.substr(0, 4), std::string("\xE8\x03\0\0", 4));  // version 1000

    // Set 0 has a row, so it is the missing columns that make this reply unusable, not an empty
    // table.
    CResultSetEncoder noColumn;
    noColumn.BeginSet();
    noColumn.AddColumn("tradingcode", CELL_TEXT);
    noColumn.BeginRow();
    noColumn.AddText("600000.SSE");
    noColumn.BeginSet();
    noColumn.AddColumn("md5", CELL_TEXT);
    // The failed request carries a good body with a new security and a new md5, so result 3 alone
    // must keep it out. A lookup of 600099 would show that it got in.
    const struct {
        const char* name;
        std::string body;
        int result;
    } cases[] = {
        {"an empty set 0 (unchanged)", MasterBody({}, "f011"), 0},
        {"no required column", BodyOf(noColumn), 0},
        {"one set", std::string("x"), 0},
        {"a failed request", MasterBody({{"600099.SSE", "S99", "C", "20200101"}}, "other"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run one after another on the same manager, so each must also leave the state
        // intact for the next.
        Answer(m, c.body, c.result);
        CSecurityBaseData out;
        EXPECT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, "600000"), out));
        EXPECT_FALSE(DataServerGetSecurityBaseData(CStockBase(0, "600099"), out));
        EXPECT_EQ(m->GetDataMd5(), "f011");
        EXPECT_EQ(ReadFile(CachePath()), cached);
    }
    ManualClock::Advance(600000);
    m->OnTime(GetTickCount());
    EXPECT_EQ(Own(m)->GetAskReqData(), "md5=f011;");
}

TEST_F(MasterTest, StartsFromTheCacheOfAnEarlierRun)
{
    CSecurityBaseDataManager* m = Create();
    Answer(m, MasterBody(kTable, "cac4ed"));
    // The reply above has written the cache file. This drops the manager, and `m` dangles until it
    // is assigned again.
    FreeDataServerData();
    EXPECT_FALSE(DataServerIsSecurityBaseDataInit());

    m = Create();
    ASSERT_NE(m, nullptr);
    // No reply is given in this second run, so the table and the md5 in the request can come from
    // the file alone.
    EXPECT_TRUE(DataServerIsSecurityBaseDataInit());
    CSecurityBaseData out;
    EXPECT_TRUE(DataServerGetSecurityBaseData(CString("S000001"), out));
    EXPECT_EQ(Own(m)->GetAskReqData(), "md5=cac4ed;");
}

TEST_F(MasterTest, AnUnusableCacheLoadsNothing)
{
    // In order: 2 bytes, fewer than the head's 16; a head with no body; a head followed by plain
    // text; a head followed by the first 40 bytes of a real body.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"short", std::string("\xE8\x03", 2)},
        {"head only", std::string(16, '\0')},
        {"garbage", std::string(16, '\0') + "garbage bytes that are no result sets"},
        {"cut", std::string(16, '\0') + MasterBody(kTable, "m").substr(0, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An output stream creates the file but not its folders. The stream in the next statement
        // is a temporary, closed at the end of that statement, so the file is complete before
        // Create() reads it.
        std::filesystem::create_directories(PathIn("DataServer/Security"));
        std::ofstream(CachePath(), std::ios::binary) << c.bytes;
        Create();
        EXPECT_FALSE(DataServerIsSecurityBaseDataInit());
        // Frees the manager so that the next round's Create() builds a new one, which reads that
        // round's file.
        FreeDataServerData();
    }
}

TEST_F(MasterTest, NotConfiguredMeansNoRequestAndNoData)
{
    // The file goes and the single configuration instance is reset before Create(), which would
    // otherwise find its entry and commit a request.
    std::filesystem::remove(PathIn("Config/DataServer/DataServerAsk.xml"));
    CDataServerAskConfig::Instance().ResetForTest();
    CSecurityBaseDataManager* m = Create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(channel->CommitCount(), 0);
    EXPECT_EQ(m->GetOwnRecord().m_pAsk, nullptr);
    Ref<CSecurityBaseDataAsk> ask(new CSecurityBaseDataAsk);
    EXPECT_FALSE(m->IsDataAsk(ask.get()));
    EXPECT_FALSE(DataServerIsSecurityBaseDataInit());
}

TEST_F(MasterTest, SubscribersAreAnsweredWhenDataArrivesOrAtOnce)
{
    CSecurityBaseDataManager* m = Create();
    FakeRequester host;
    Ref<CSecurityBaseDataAsk> early(new CSecurityBaseDataAsk);
    early->InitFromAskConfig("SecurityMap");
    // The manager takes this request as a subscriber and does not pass it to the channel; its own
    // request serves the subscribers.
    ASSERT_TRUE(host.CommitAsk(early.get()));
    EXPECT_EQ(m->GetSubscriberCount(), 1);
    EXPECT_EQ(host.ReplyCount(), 0);
    EXPECT_FALSE(channel->Holds(early.get()));

    Answer(m, MasterBody(kTable, "m"));
    // Comparing the whole list checks that there was exactly one reply and that it was for this
    // very request.
    EXPECT_EQ(host.Replies(), (std::vector<CAsk*>{early.get()}));

    Ref<CSecurityBaseDataAsk> late(new CSecurityBaseDataAsk);
    late->InitFromAskConfig("SecurityMap");
    host.CommitAsk(late.get());
    EXPECT_EQ(host.ReplyCount(), 2);  // answered at once
    host.CancelAsk(early.get());
    host.CancelAsk(late.get());
    EXPECT_EQ(m->GetSubscriberCount(), 0);
}

TEST_F(MasterTest, ReadersWhileTablesAreSwapped)
{
    CSecurityBaseDataManager* m = Create();
    // The tables differ in company id and row count but agree on the security id of 600000, the
    // one value the reader can check without knowing which table it met.
    const std::string a = MasterBody(kTable, "a"), b = MasterBody({{"600000.SSE", "S600000", "CB", "2000"}}, "b");
    // A miss is allowed, as the reader may run before the first table is in. A hit must be a whole
    // row.
    std::thread reader([] {
        for (int i = 0; i < 5000; ++i) {
            CSecurityBaseData out;
            if (DataServerGetSecurityBaseData(CStockBase(0, "600000"), out)) {
                EXPECT_STREQ(out.GetSecurityID(), "S600000");
            }
        }
    });
    // Parses directly, without a request. Even rounds load `b` and odd rounds `a`, so round 199
    // leaves `a`; data and size must be picked by the same test.
    for (int i = 0; i < 200; ++i) m->ParseSecurityData(i % 2 ? a.data() : b.data(), unsigned((i % 2 ? a : b).size()));
    // The reader must be joined before the thread object goes: destroying a joinable std::thread
    // ends the program.
    reader.join();
}

}  // namespace
