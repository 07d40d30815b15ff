// The "stock" component: the chart series, their merge, counts, md5 texts and paging hints.
#include <memory>
#include <string>
#include <vector>

#include "DSInterface.h"
#include "DsStoreKit.h"
#include "FormuDataStore.h"
#include "KLinePeriod.h"
#include "support/Ref.h"

namespace {

// An LGT reply: (date, shares held) rows with the given negotiable and free shares.
std::string LgtBody(const std::vector<std::pair<int, double>>& rows, double negotiable = 1000, double free = 500)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingday", CELL_INT32);
    enc.AddColumn("holdingshare", CELL_DOUBLE);
    enc.AddColumn("negotiableshare", CELL_DOUBLE);
    enc.AddColumn("freeshare", CELL_DOUBLE);
    // The negotiable and free shares are the same in each row, so within one reply the percentages
    // vary only with the shares held.
    for (auto [date, held] : rows) {
        enc.BeginRow();
        enc.AddInt(date);
        enc.AddReal(held);
        enc.AddReal(negotiable);
        enc.AddReal(free);
    }
    return BodyOf(enc);
}

// A GQZYZB reply of dates, with a second set holding `md5` when given (an empty md5Column
// leaves the column out).
std::string GqzyzbBody(const std::vector<int>& dates, const char* md5, const char* md5Column = "md5")
{
    CResultSetEncoder enc;
    enc.BeginSet();
    // The cells of a row are added by position, so the loop below must follow this order: two
    // integers, then four doubles.
    for (const char* c : {"enddate", "pledgenum"}) enc.AddColumn(c, CELL_INT32);
    for (const char* c : {"nonpledvolume", "respledvolume", "totalsharea", "pledgeratio"})
        enc.AddColumn(c, CELL_DOUBLE);
    for (int d : dates) {
        enc.BeginRow();
        enc.AddInt(d);
        enc.AddInt(3);
        for (double v : {1.0, 2.0, 3.0, 4.5}) enc.AddReal(v);
    }
    // A null md5 leaves out the whole second set, while an empty md5Column keeps the set but names
    // its column "other". The store treats the two differently, so the tests need both forms.
    if (md5) {
        enc.BeginSet();
        enc.AddColumn(*md5Column ? md5Column : "other", CELL_TEXT);
        enc.BeginRow();
        enc.AddText(md5);
    }
    return BodyOf(enc);
}

std::string RpsBody(const std::vector<int>& dates)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingday", CELL_INT32);
    enc.AddColumn("oneilindicator20", CELL_DOUBLE);
    enc.AddColumn("oneilindicator60", CELL_DOUBLE);
    for (int d : dates) {
        enc.BeginRow();
        enc.AddInt(d);
        enc.AddReal(80.5);
        enc.AddReal(70.25);
    }
    return BodyOf(enc);
}

// The fixed cells 100, 10 and 5 follow the column order, so the finance value reads back as 100
// and the refund as 5.
std::string RzrqBody(const std::vector<int>& dates)
{
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingday", CELL_INT32);
    for (const char* c : {"financevalue", "financebuyvalue", "financerefundvalue"}) enc.AddColumn(c, CELL_DOUBLE);
    for (int d : dates) {
        enc.BeginRow();
        enc.AddInt(d);
        for (double v : {100.0, 10.0, 5.0}) enc.AddReal(v);
    }
    return BodyOf(enc);
}

// A missing series gives an empty list, so a comparison with expected dates fails instead of
// crashing. It also makes null and empty look alike, which is why the tests for an absent series
// compare the pointer with nullptr.
template <typename T>
std::vector<int> Dates(const std::shared_ptr<const std::vector<T>>& series)
{
    std::vector<int> out;
    if (series)
        for (const T& r : *series) out.push_back(r.m_nDate);
    return out;
}

class FormuTest : public DsStoreTest {
protected:
    // Hands the body straight to the stock component, with no channel or server between. The
    // component learns from the request which series the body belongs to: its configured name
    // gives the kind and period, its key the security.
    void Reply(const char* name, const std::string& body, char market = 0, const char* code = "600000")
    {
        Ref<CDataServerDataBaseAsk> ask(NewConfiguredAsk(name, market, code));
        store.stock->OnData(body.data(), int(body.size()), ask.get());
    }
    CStockComp& Comp() { return *store.stock; }

    // Each test gets its own components, so the reply counts start at zero.
    TStoreComponents store;
};

TEST_F(FormuTest, PeriodNamesOfTheTable)
{
    EXPECT_EQ(PeriodEngName(DAY), "DAY");
    EXPECT_EQ(PeriodEngName(WEEK), "WEEK");
    EXPECT_EQ(PeriodEngName(MIN5), "MIN5");
    EXPECT_EQ(PeriodEngName(7), "");
    EXPECT_EQ(PeriodEngName(99999), "");
}

// The newest date of the reply is the dividing line: held records after it stay, and the rest give
// way to the reply's rows, newest first. In "overlap" the line is 4, so 5 stays, while 4 and 3 go
// and the reply brings 4 and 2. Date 3 is lost although the reply does not contain it. In "newer
// than all" the line is 7, so nothing held survives.
TEST_F(FormuTest, MergeKeepsOnlyHeldRecordsNewerThanTheReply)
{
    const struct {
        const char* name;
        std::vector<int> held, reply, result;
    } cases[] = {
        {"overlap", {5, 4, 3}, {4, 2}, {5, 4, 2}},
        {"older than all", {5, 4}, {2, 1}, {5, 4, 2, 1}},
        {"newer than all", {5, 4}, {7, 6}, {7, 6}},
        {"unsorted reply", {9}, {3, 5, 4}, {9, 5, 4, 3}},
        {"same newest", {5, 4, 3}, {5}, {5}},
        {"empty reply keeps the series", {5, 4}, {}, {5, 4}},
    };
    // Each case takes the next market and code, from 0 and 600000 to 5 and 600005, so no case
    // merges into the series of the one before.
    char market = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code = "60000" + std::to_string(int(market));
        std::vector<std::pair<int, double>> held, reply;
        for (int d : c.held) held.push_back({d, 1.0});
        for (int d : c.reply) reply.push_back({d, 2.0});
        Reply("LGTDAY", LgtBody(held), market, code.c_str());
        Reply("LGTDAY", LgtBody(reply), market, code.c_str());
        EXPECT_EQ(Dates(Comp().GetLGTData(market, code.c_str(), DAY)), c.result);
        EXPECT_EQ(Comp().GetLGTDataIndex(market, code.c_str(), DAY), 2);  // counted, used or not
        ++market;
    }
}

// The percentages are the shares held over each base: 50 of 1000 is 5, and 50 of 200 is 25.
TEST_F(FormuTest, LgtPercentagesAndAZeroBase)
{
    Reply("LGTDAY", LgtBody({{20240105, 50}}, 1000, 200));
    // Both a zero and a negative base must give 0 percent instead of a division by them.
    Reply("LGTDAY", LgtBody({{20240108, 50}}, 0, -1), 1, "000001");
    auto a = Comp().GetLGTData(0, "600000", DAY);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ((*a)[0].m_dSharesHeld, 50);
    EXPECT_DOUBLE_EQ((*a)[0].m_dNegotiablePercent, 5);
    EXPECT_DOUBLE_EQ((*a)[0].m_dFreeSharePercent, 25);
    auto b = Comp().GetLGTData(1, "000001", DAY);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[0].m_dNegotiablePercent, 0);
    EXPECT_EQ((*b)[0].m_dFreeSharePercent, 0);
}

// The LGT and GGT replies of a security land in one series whatever their period. Dates 3, 4, 5
// and 6 arrive in turn, each newer than what is held, so only 6 is left and both getters see it.
// The counts are kept by kind and period: 1 for LGTDAY, 2 for LGTWEEK, 1 for GGTDAY.
TEST_F(FormuTest, PeriodsShareTheSeriesButCountApart)
{
    Reply("LGTDAY", LgtBody({{3, 1}}));
    Reply("LGTWEEK", LgtBody({{4, 1}}));
    Reply("LGTWEEK", LgtBody({{5, 1}}));
    Reply("GGTDAY", LgtBody({{6, 1}}));
    EXPECT_EQ(Dates(Comp().GetLGTData(0, "600000", WEEK)), (std::vector<int>{6}));
    EXPECT_EQ(Dates(Comp().GetGGTData(0, "600000", DAY)), (std::vector<int>{6}));
    EXPECT_EQ(Comp().GetLGTDataIndex(0, "600000", DAY), 1);
    EXPECT_EQ(Comp().GetLGTDataIndex(0, "600000", WEEK), 2);
    EXPECT_EQ(Comp().GetGGTDataIndex(0, "600000", DAY), 1);
    EXPECT_EQ(Comp().GetLGTDataIndex(0, "600000", MONTH), 0);
    EXPECT_EQ(Comp().GetLGTDataIndex(1, "600000", DAY), 0);
    // RPS keeps one series per request name.
    Reply("RPSDAY", RpsBody({10, 9}));
    Reply("RPSWEEK", RpsBody({20}));
    EXPECT_EQ(Dates(Comp().GetRPSData(0, "600000", DAY)), (std::vector<int>{10, 9}));
    EXPECT_EQ(Dates(Comp().GetRPSData(0, "600000", WEEK)), (std::vector<int>{20}));
    EXPECT_EQ(Comp().GetRPSData(0, "600000", MONTH), nullptr);
}

TEST_F(FormuTest, RepliesMissingAColumnAreCountedAndDropped)
{
    // The row itself is sound, but the set lacks the negotiableshare and freeshare columns, so the
    // whole reply is dropped and not read with zeros in their place.
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingday", CELL_INT32);
    enc.AddColumn("holdingshare", CELL_DOUBLE);
    enc.BeginRow();
    enc.AddInt(5);
    enc.AddReal(1);
    Reply("LGTDAY", BodyOf(enc));
    Reply("LGTDAY", "");
    EXPECT_EQ(Comp().GetLGTData(0, "600000", DAY), nullptr);
    EXPECT_EQ(Comp().GetLGTDataIndex(0, "600000", DAY), 2);
    // A name of no kind is neither kept nor counted.
    Reply("Plain", LgtBody({{5, 1}}));
    EXPECT_EQ(Comp().GetLGTData(0, "600000", DAY), nullptr);
}

// Only RZRQDAY has had a reply, yet the month getter returns the series, as the periods share it.
// The null for the week thus comes from its configuration and not from a lack of data.
TEST_F(FormuTest, ARequestNameConfiguredWithType0SwitchesItsSeriesOff)
{
    Reply("RZRQDAY", RzrqBody({3, 2}));
    EXPECT_EQ(Dates(Comp().GetRZRQData(0, "600000", DAY)), (std::vector<int>{3, 2}));
    EXPECT_EQ(Comp().GetRZRQData(0, "600000", WEEK), nullptr);   // RZRQWEEK: ReqType 0
    EXPECT_NE(Comp().GetRZRQData(0, "600000", MONTH), nullptr);  // RZRQMONTH: not configured
    auto r = Comp().GetRZRQData(0, "600000", DAY);
    EXPECT_DOUBLE_EQ((*r)[0].m_dFinanceValue, 100);
    EXPECT_DOUBLE_EQ((*r)[0].m_dFinanceRefund, 5);
}

TEST_F(FormuTest, Md5TextsOfPledgesAndRelativeStrength)
{
    CString md5;
    Reply("GQZYZBDAY", GqzyzbBody({3}, "abc1"));
    // The call is made for its last argument, which receives the md5 held for the series; the
    // returned hint is not looked at here.
    Comp().GetBegineDataFromData(0, "600000", 0, 1, "GQZYZBDAY", md5);
    EXPECT_EQ(md5, "abc1");
    // A second set without the column: merged, md5 unchanged.
    Reply("GQZYZBDAY", GqzyzbBody({2}, "zzz", ""));
    Comp().GetBegineDataFromData(0, "600000", 0, 1, "GQZYZBDAY", md5);
    EXPECT_EQ(md5, "abc1");
    EXPECT_EQ(Dates(Comp().GetGQZYZBData(0, "600000", DAY)), (std::vector<int>{3, 2}));
    // One set only: the md5 is emptied.
    Reply("GQZYZBDAY", GqzyzbBody({5}, nullptr));
    Comp().GetBegineDataFromData(0, "600000", 0, 1, "GQZYZBDAY", md5);
    EXPECT_EQ(md5, "");
    // Date 5 is newer than the held 3 and 2, so the last reply has replaced them and its row is at
    // the front.
    auto g = Comp().GetGQZYZBData(0, "600000", DAY);
    EXPECT_EQ((*g)[0].m_nPledgeNum, 3);
    EXPECT_DOUBLE_EQ((*g)[0].m_dPledgeRatio, 4.5);
}

// With a date of 0 or more, the result is -1 when the records older than that position number at
// least the count asked for, otherwise the date to go on from. Date 35 is not in the series and
// falls on 30, which has 2 older records: a count of 2 gives -1, a count of 3 gives 35 back. Date
// 0 starts at the newest record, 50, with 4 older ones.
TEST_F(FormuTest, PagingHints)
{
    Reply("RZRQDAY", RzrqBody({50, 40, 30, 20, 10}));
    // The text starts filled so that the check after the loop shows that the calls empty it when
    // the series has no md5.
    CString md5 = "stale";
    const struct {
        int date, count, expected;
    } cases[] = {
        {0, 5, 0},  {0, 9, 0},    {0, 4, -1},  {0, 1, -1},   // 4 older records held
        {30, 3, 30}, {30, 2, -1}, {35, 3, 35}, {35, 2, -1},  // at 30: 2 older records
        {10, 1, 10}, {5, 1, 10},  {-1, 1, 0},                // none at or before 5: the oldest
    };
    for (const auto& c : cases)
        EXPECT_EQ(Comp().GetBegineDataFromData(0, "600000", c.date, c.count, "RZRQDAY", md5), c.expected)
            << c.date << " " << c.count;
    EXPECT_EQ(md5, "");
    Reply("LGTDAY", LgtBody({{8, 1}, {7, 1}}));
    EXPECT_EQ(Comp().GetBegineDataFromData(0, "600000", 0, 1, "LGTDAY", md5), -1);
    // GGT and RPS names: 0, only the md5 is filled.
    Reply("GGTDAY", LgtBody({{8, 1}}));
    Reply("RPSDAY", RpsBody({8}));
    EXPECT_EQ(Comp().GetBegineDataFromData(0, "600000", 0, 1, "GGTDAY", md5), 0);
    EXPECT_EQ(Comp().GetBegineDataFromData(0, "600000", 0, 1, "RPSDAY", md5), 0);
    EXPECT_EQ(Comp().GetBegineDataFromData(1, "600000", 0, 1, "RZRQDAY", md5), 0);  // no series
}

TEST_F(FormuTest, InterfaceForwardsByType)
{
    // The static interface reads the shared components, so the reply has to go to these and not to
    // the fixture's own store.
    CStockComp& global = *GetStoreComponents().stock;
    Ref<CDataServerDataBaseAsk> ask(NewConfiguredAsk("RZRQDAY", 1, "300750"));
    const std::string body = RzrqBody({7, 6});
    global.OnData(body.data(), int(body.size()), ask.get());
    // The series comes back without its record type, and the cast does not check it: the caller
    // must pair type 2 with CRZRQInfo.
    auto p = std::static_pointer_cast<const std::vector<CRZRQInfo>>(CDSInterface::GetFormuData(2, 1, "300750", DAY));
    EXPECT_EQ(Dates(p), (std::vector<int>{7, 6}));
    EXPECT_EQ(CDSInterface::GetFormuDataIndex(2, 1, "300750", DAY), 1);
    EXPECT_EQ(CDSInterface::GetFormuData(5, 1, "300750", DAY), nullptr);
    EXPECT_EQ(CDSInterface::GetFormuData(-1, 1, "300750", DAY), nullptr);
    EXPECT_EQ(CDSInterface::GetFormuDataIndex(5, 1, "300750", DAY), 0);
    CString md5;
    EXPECT_EQ(CDSInterface::GetBegineDataFromData(1, "300750", 0, 1, "RZRQDAY", md5), -1);
    // A series handed out stays as it was when a later reply rewrites it.
    const std::string later = RzrqBody({8});
    // Date 8 replaces 7 and 6 in the store, while p still shows them. A merge therefore has to
    // build a new vector and must not edit the one that callers may hold.
    global.OnData(later.data(), int(later.size()), ask.get());
    EXPECT_EQ(Dates(p), (std::vector<int>{7, 6}));
    EXPECT_EQ(Dates(global.GetRZRQData(1, "300750", DAY)), (std::vector<int>{8}));
}

}  // namespace
