// The finance data manager: its cache files, the requests it commits, the
// replies it takes in, its subscribers and the stock facade's readers.
#include <algorithm>

#include "FinanceKit.h"
#include "Stock.h"
#include "StockNowEx.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "support/TempDir.h"

namespace {

// Three of the stock columns are enough here, because the stock parser reads a missing column as
// zero and these tests look mainly at the end date.
const std::vector<Column> kStockColumns = {
    {"tradingcode", CELL_TEXT}, {"enddate", CELL_INT32}, {"npparentcompanyowners", CELL_DOUBLE}};
const std::vector<Column> kFundColumns = {
    {"tradingcode", CELL_TEXT}, {"listeddate", CELL_INT32}, {"publdate", CELL_INT32},
    {"sc_startdate", CELL_INT32}, {"sc_enddate", CELL_INT32}, {"sc_endshares", CELL_DOUBLE},
    {"nv_unitnetvalue", CELL_FLOAT},
};

// Builds a stock reply as the parser expects it: the rows in set 0 and the md5 in set 1. Symbols
// carry their exchange suffix, so "600000.SSE" ends up under market 0 and "000001.SZSE" under
// market 1.
std::string StockBody(const std::vector<std::pair<std::string, int64_t>>& rows, const std::string& md5)
{
    Set set{kStockColumns, {}};
    // The profit is derived from the date so that rows differ: 20250331 gives 331.0.
    for (const auto& [symbol, date] : rows) set.rows.push_back({symbol, date, double(date % 1000)});
    return Encode({set, Md5Set(md5)});
}

// A fund reply of one row. The values differ from each other, so the facade test can tell which
// column reached which slot of the compact record.
std::string FundBody(const std::string& symbol, const std::string& md5)
{
    return Encode({{kFundColumns, {{symbol, int64_t{20100101}, int64_t{20250930}, int64_t{20250101},
                                    int64_t{20250630}, 3.5e9, 1.25}}},
                   Md5Set(md5)});
}

// A record with only its key and end date set. The end date serves as a tag that shows which of
// several records a table or file holds.
CFinanceData Record(const char* code, char market, int32_t endDate)
{
    CFinanceData r;
    r.SetStock(code, market);
    r.SetEndDate(endDate);
    return r;
}

// A cache file written byte by byte: head, records, md5 text.
std::string CacheBytes(uint32_t version, uint32_t md5Length, const std::vector<CFinanceData>& records,
                       const std::string& md5)
{
    // The head is four 32-bit words, 16 bytes in all, with the md5 length in the third. That
    // length is a parameter of its own so that a case can state one that disagrees with the text
    // that follows.
    std::string bytes;
    for (uint32_t w : {version, 0u, md5Length, 0u}) bytes.append(reinterpret_cast<const char*>(&w), 4);
    for (const CFinanceData& r : records) bytes.append(reinterpret_cast<const char*>(r.GetBytes()), 224);
    return bytes + md5;
}

class FinanceManager : public FinanceFixture {
protected:
    std::string CachePath(const char* category) const
    {
        return PathIn(std::string("DataServer/FinanceData/") + category + ".data");
    }
    // Creates the folder first, since most callers write before any manager has run. A cache meant
    // for the manager has to be in place before StartManagers, because it is read at construction.
    void WriteCache(const char* category, const std::string& bytes) const
    {
        std::filesystem::create_directories(PathIn("DataServer/FinanceData"));
        WriteWhole(CachePath(category), bytes);
    }
    // The type selects the table that is searched, and the key alone is not enough. The record is
    // copied to out even when the lookup fails, so a caller must check the result first. Needs
    // StartManagers to have run.
    bool Lookup(char market, const char* code, uint16_t type, CFinanceData* out = nullptr) const
    {
        CFinanceData r;
        const bool ok = Finance()->GetFinance(CStockBase(market, code), type, r);
        if (out) *out = r;
        return ok;
    }
};

TEST_F(FinanceManager, ConstructionLoadsTheCachesAndCommitsOneRequestPerTable)
{
    // Only the stock table gets a file, so only its request can carry an md5; the 4 is the length
    // of "abcd".
    WriteCache("stock", CacheBytes(1003, 4, {Record("600000", 0, 20240331), Record("000001", 1, 20240630)}, "abcd"));
    StartManagers();
    const std::vector<CAsk*> committed = channel->Committed();
    ASSERT_EQ(committed.size(), 3u);
    // The commit order is also the order of GetRecords, and the loop relies on it by using one
    // index for both.
    const char* texts[] = {"category=fund;md5=;", "category=bond;md5=;", "category=stock;md5=abcd;"};
    for (size_t i = 0; i < 3; ++i) {
        auto* ask = static_cast<CFinanceDataAsk*>(committed[i]);
        EXPECT_EQ(ask->GetAskReqData(), texts[i]);
        // A request counts as waiting from its commit until a successful reply, which the timer
        // test depends on.
        EXPECT_TRUE(Finance()->GetRecords()[i]->m_bWaiting);
        EXPECT_EQ(Finance()->GetRecords()[i]->m_dwInterval, 600000u);
    }
    EXPECT_EQ(Finance()->GetPeriod(), 30000u);  // the largest time-out
    CFinanceData r;
    EXPECT_TRUE(Lookup(1, "000001", 0x201, &r));
    EXPECT_EQ(r.GetEndDate(), 20240630);
    // The same key is found under 0x201 and not under 0x502, so a lookup does not fall back to
    // another category's table.
    EXPECT_FALSE(Lookup(1, "000001", 0x502));  // the fund table does not hold it
}

TEST_F(FinanceManager, CacheRoundTripAndMalformedFiles)
{
    const CFinanceData a = Record("600000", 0, 1), b = Record("000001", 1, 2), b2 = Record("000001", 1, 3);
    // The count is checked for refused files too, as these must leave the table empty. The md5
    // column is compared only where the load succeeds. In the case with length 300, only 226 bytes
    // follow the head: one record of 224 and two of text.
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        bool loads;
        size_t count;
        const char* md5;
    } cases[] = {
        {"two records and an md5", CacheBytes(1003, 2, {b, a}, "ff"), true, 2, "ff"},
        {"a later record of the same key wins", CacheBytes(1003, 0, {b, b2}, ""), true, 1, ""},
        {"head only", CacheBytes(1003, 0, {}, ""), true, 0, ""},
        {"an md5 and no record", CacheBytes(1003, 2, {}, "ff"), true, 0, "ff"},
        {"another version", CacheBytes(1002, 2, {a}, "ff"), false, 0, ""},
        {"md5 length beyond the data", CacheBytes(1003, 300, {a}, "ff"), false, 0, ""},
        {"shorter than a head", std::string("\xeb\x03\x00", 3), false, 0, ""},
        {"missing", "", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the previous case, otherwise the "missing" case would load it.
        // Removing a file that does not exist is not an error.
        std::filesystem::remove(CachePath("stock"));
        if (!c.bytes.empty()) WriteCache("stock", c.bytes);
        // Starts with other text so that a successful load has to overwrite it, even with an empty
        // md5 when the stated length is 0.
        CString md5 = "old";
        TFinanceTable table;
        EXPECT_EQ(CFinanceDataManager::LoadFinanceCache("stock", md5, table), c.loads);
        EXPECT_EQ(table.size(), c.count);
        if (c.loads) {
            EXPECT_EQ(md5, c.md5);
        }
        // Only the duplicate-key case has a count of 1. Its two records differ just in the end
        // date, 2 and then 3, so 3 proves that the later one replaced the earlier.
        if (c.count == 1) {
            EXPECT_EQ(table.begin()->second.GetEndDate(), 3);
        }
    }
    // Written in key order: the same bytes come back.
    TFinanceTable table{{CStockBase(1, "000001"), b}, {CStockBase(0, "600000"), a}};
    ASSERT_TRUE(CFinanceDataManager::SaveFinanceCache(table, "bond", "0a1b"));
    // The table was filled with market 1 first, yet the file must start with a, since market 0
    // sorts before market 1.
    EXPECT_EQ(ReadWhole(CachePath("bond")), CacheBytes(1003, 4, {a, b}, "0a1b"));
    CString md5;
    TFinanceTable back;
    ASSERT_TRUE(CFinanceDataManager::LoadFinanceCache("bond", md5, back));
    EXPECT_EQ(md5, "0a1b");
    ASSERT_EQ(back.size(), 2u);
    // Compares all 224 bytes, so a field without a getter in this test is covered as well.
    EXPECT_EQ(std::memcmp(back.at(CStockBase(0, "600000")).GetBytes(), a.GetBytes(), 224), 0);
}

// A refused file must not leave its md5 behind. A request that carried one while the table is
// empty could be answered as unchanged, and the table would then stay empty.
TEST_F(FinanceManager, AnUnreadableCacheMakesTheFirstRequestAskForEverything)
{
    WriteCache("stock", CacheBytes(1003, 999, {Record("600000", 0, 1)}, "ab"));
    StartManagers();
    EXPECT_EQ(OwnAsk("stock")->GetAskReqData(), "category=stock;md5=;");
    EXPECT_EQ(Finance()->GetTableSize("stock"), 0u);
}

TEST_F(FinanceManager, AReplySwapsTheTableWritesTheCacheAndTheNextRequestCarriesItsMd5)
{
    StartManagers();
    CFinanceDataAsk* ask = OwnAsk("stock");
    const std::string body = StockBody({{"600000.SSE", 20250331}, {"000001.SZSE", 20250630}}, "beef");
    // The callback thread's part: table and cache change, the request text does not.
    ask->OnThreadResponse(0, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
    // The new table and md5 are visible before the dispatcher has run its part; only the request
    // text lags behind until then.
    EXPECT_EQ(Finance()->GetTableSize("stock"), 2u);
    EXPECT_EQ(Finance()->GetMd5("stock"), "beef");
    EXPECT_EQ(ask->GetAskReqData(), "category=stock;md5=;");
    // Read back from the file, which shows that the cache was already written on the callback
    // thread's part.
    TFinanceTable expected;
    CString md5;
    ASSERT_TRUE(CFinanceDataManager::LoadFinanceCache("stock", md5, expected));
    EXPECT_EQ(md5, "beef");
    EXPECT_EQ(expected.size(), 2u);
    // The dispatcher's part.
    ask->OnResponse(0, nullptr, 0, nullptr, 0);
    channel->Reply(ask);
    EXPECT_EQ(ask->GetAskReqData(), "category=stock;md5=beef;");
    TFinanceDataAsk* record = Finance()->FindFinanceRecord("stock");
    EXPECT_FALSE(record->m_bWaiting);
    EXPECT_TRUE(record->m_bHasData);
    CFinanceData r;
    ASSERT_TRUE(Lookup(0, "600000", 0x201, &r));
    EXPECT_EQ(r.GetEndDate(), 20250331);
}

// Table, md5 and cache file describe one state and change together or not at all. Taking the md5
// "0000" without rows would claim data that the table does not hold.
TEST_F(FinanceManager, RepliesWithoutRecordsKeepTableMd5AndCache)
{
    StartManagers();
    CFinanceDataAsk* ask = OwnAsk("stock");
    Answer(ask, 0, StockBody({{"600000.SSE", 20250331}}, "beef"));
    const std::string cache = ReadWhole(CachePath("stock"));
    // Makes sure there is content to compare, so the equality checks in the loop cannot pass on
    // two empty strings.
    ASSERT_FALSE(cache.empty());
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"unchanged: no rows, the md5 in set 1", Encode({{kStockColumns, {}}, Md5Set("beef")})},
        {"no rows and another md5", Encode({{kStockColumns, {}}, Md5Set("0000")})},
        {"a body the decoder refuses", "not a result set"},
        {"no result set", Encode({})},
    };
    // The cases run on one manager without a reset, so damage done by one of them would also show
    // in those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer(ask, 0, c.body);
        EXPECT_EQ(Finance()->GetTableSize("stock"), 1u);
        EXPECT_EQ(Finance()->GetMd5("stock"), "beef");
        EXPECT_EQ(ReadWhole(CachePath("stock")), cache);
        EXPECT_EQ(ask->GetAskReqData(), "category=stock;md5=beef;");
        EXPECT_TRUE(Lookup(0, "600000", 0x201));
    }
}

TEST_F(FinanceManager, AFailedReplyChangesNothing)
{
    StartManagers();
    CFinanceDataAsk* ask = OwnAsk("fund");
    FakeRequester host;
    Ref<CFinanceDataAsk> sub(new CFinanceDataAsk());
    sub->SetReqStockType("fund", "");
    ASSERT_TRUE(host.CommitAsk(sub.get()));
    // The body is a valid fund reply, so the result code 6 is the only thing that can keep it out.
    Answer(ask, 6, FundBody("510300.SSE", "aa"));
    EXPECT_EQ(Finance()->GetTableSize("fund"), 0u);
    // Still waiting after the failure, which leaves the request to the timer's repeat after an
    // unanswered wait.
    EXPECT_TRUE(Finance()->FindFinanceRecord("fund")->m_bWaiting);
    EXPECT_EQ(host.ReplyCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(CachePath("fund")));
    host.CancelAsk(sub.get());
}

TEST_F(FinanceManager, SubscribersAreAnsweredByCategory)
{
    // Gives the fund table data before any reply arrives, so that subscribing alone can already
    // lead to an answer.
    WriteCache("fund", CacheBytes(1003, 0, {Record("510300", 0, 1)}, ""));
    StartManagers();
    FakeRequester host;
    auto subscribe = [&](const char* category) {
        auto* ask = new CFinanceDataAsk();
        ask->SetReqStockType(category, "");
        EXPECT_TRUE(host.CommitAsk(ask));
        return Ref<CFinanceDataAsk>(ask);
    };
    // Counts the answers one request has had since the start, so the expected numbers add up
    // through the test. The list is held in r so that both iterators belong to the same container.
    auto count = [&](CAsk* ask) { auto r = host.Replies(); return std::count(r.begin(), r.end(), ask); };
    Ref<CFinanceDataAsk> bond = subscribe("bond");
    Ref<CFinanceDataAsk> any = subscribe("");
    Ref<CFinanceDataAsk> hg = subscribe("hg");
    EXPECT_EQ(count(bond.get()), 0);  // only the fund table holds data
    EXPECT_EQ(count(any.get()), 1);   // any table with data
    EXPECT_EQ(count(hg.get()), 1);    // no table for "hg": answered at once
    // The "hg" request stays subscribed although it was answered at once, and has to be cancelled
    // like the others.
    EXPECT_EQ(Finance()->GetSubscriberCount(), 3u);

    Answer(OwnAsk("bond"), 0, Encode({{{{"tradingcode", CELL_TEXT}}, {}}}));  // unusable: kept, still answered
    EXPECT_EQ(count(bond.get()), 1);
    EXPECT_EQ(count(any.get()), 2);
    Answer(OwnAsk("stock"), 0, StockBody({{"600000.SSE", 1}}, "aa"));
    // The stock reply reaches the subscriber without a category and passes by the one for "bond".
    EXPECT_EQ(count(bond.get()), 1);
    EXPECT_EQ(count(any.get()), 3);
    EXPECT_EQ(count(hg.get()), 1);

    // Cancelling inside an answer: marked while answering, gone afterwards.
    host.onReply = [&](CAsk* ask) {
        if (ask == any.get()) host.CancelAsk(any.get());
    };
    Answer(OwnAsk("stock"), 0, StockBody({{"600000.SSE", 2}}, "ab"));
    // The answer during which the request cancels itself still counts, taking it from 3 to 4,
    // while the subscribers drop from 3 to 2.
    EXPECT_EQ(count(any.get()), 4);
    EXPECT_EQ(Finance()->GetSubscriberCount(), 2u);
    host.onReply = nullptr;
    host.CancelAsk(bond.get());
    host.CancelAsk(hg.get());
    EXPECT_EQ(Finance()->GetSubscriberCount(), 0u);
}

TEST_F(FinanceManager, TheTimerAsksAgainAfterTheIntervalAndAfterAnUnansweredWait)
{
    StartManagers();
    // Only the fact of an answer matters here, so the bond request gets a fund body too. The stock
    // request is left unanswered on purpose.
    for (const char* category : {"fund", "bond"}) Answer(OwnAsk(category), 0, FundBody("510300.SSE", "aa"));
    const int before = channel->CommitCount();
    Finance()->OnTime(GetTickCount());  // first scan: only the stock request waits, not yet for 3 x 30000 ms
    EXPECT_EQ(channel->CommitCount(), before);
    ManualClock::Advance(90000);
    Finance()->OnTime(GetTickCount());  // the stock request waited 3 periods
    // One commit more: 90000 ms is 3 periods of 30000 for the waiting stock request, but well
    // short of the 600000 ms interval of fund and bond.
    ASSERT_EQ(channel->CommitCount(), before + 1);
    EXPECT_EQ(channel->Committed().back(), OwnAsk("stock"));
    ManualClock::Advance(600000);
    Finance()->OnTime(GetTickCount());  // fund and bond after their interval, stock waited again
    // Three more on top of the one before: fund and bond are now 690000 ms past their answers, and
    // stock has waited 600000 ms since its repeat.
    EXPECT_EQ(channel->CommitCount(), before + 4);
}

// Adds a market whose list gives each code its type. CStock needs that type to choose the
// category, so a code missing from the list finds no record.
class FinanceFacade : public FinanceManager {
protected:
    void SetUp() override
    {
        FinanceManager::SetUp();
        Ref<CTestMarket> m(new CTestMarket(0));
        m->AddStock("204001", 0x308);
        m->AddStock("510300", 0x502);
        m->AddStock("600000", 0x201);
        m->Finish();
        Install(m.get());
    }
};

TEST_F(FinanceFacade, StockReadsTheTableOfItsCategory)
{
    CStock stock(0, "600000"), fund(0, "510300"), repo(0, "204001");
    CFinanceData r;
    EXPECT_FALSE(stock.GetFinance(r));  // no manager yet
    StartManagers();
    // The reply also holds a row for 204001, so the failed lookup of that code below comes from
    // its category and not from a missing row.
    Answer(OwnAsk("stock"), 0, StockBody({{"600000.SSE", 20250630}, {"204001.SSE", 1}}, "aa"));
    Answer(OwnAsk("fund"), 0, FundBody("510300.SSE", "bb"));
    ASSERT_TRUE(stock.GetFinance(r));
    EXPECT_EQ(r.GetEndDate(), 20250630);
    EXPECT_TRUE(fund.GetFinance(r));
    // 1.25 is exact in binary, so it passes through the float column unchanged and can be compared
    // for equality.
    EXPECT_EQ(r.GetDouble(CFinanceData::kFundUnitNetValue), 1.25);
    EXPECT_FALSE(repo.GetFinance(r));  // "hg" keeps no table
    EXPECT_FALSE(CStock(0, "999999").GetFinance(r));

    // A fund's compact record: five fields from the fund table, the others untouched.
    CCwsj3 cwsj;
    // Slot 5 is not one of the five fund fields, so a GetCwsj that cleared the record first would
    // lose this value.
    cwsj.SetFloat(5, 7.5f);
    ASSERT_TRUE(fund.GetCwsj(cwsj));
    EXPECT_EQ(cwsj.GetInt(0), 20100101);
    EXPECT_FLOAT_EQ(cwsj.GetFloat(2), 3.5e9f);
    // Slots 2 and 9 both take the one share count of the row, 3.5e9.
    EXPECT_FLOAT_EQ(cwsj.GetFloat(9), 3.5e9f);
    EXPECT_FLOAT_EQ(cwsj.GetFloat(53), 1.25f);
    EXPECT_EQ(cwsj.GetInt(54), 20250630);
    EXPECT_FLOAT_EQ(cwsj.GetFloat(5), 7.5f);
    // The ratio that reads the finance record fetches it itself.
    CStockNowEx now;
    now.m_fNewPrice = 10.0f;
    CCwsj3 capital;
    capital.SetFloat(9, 100.0f);
    float pe = 0;
    EXPECT_TRUE(stock.GetShiyladjustPL(&now, &capital, nullptr, pe));
}

}  // namespace
