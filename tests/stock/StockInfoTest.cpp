// What a CStock answers: type tests, static-record reads, names, forwarders,
// the defaults of an unbound handle, and the quote and vote helpers that need
// a bound security.
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "GbkText.h"
#include "StockNowEx.h"
#include "StockTestKit.h"
#include "StockVoteInfo.h"
#include "vekutil/vekutil.h"

namespace {

using InfoTest = StockTest;

// Reaches the protected tests.
class CStockProbe : public CStock {
public:
    using CStock::CStock;
    using CStock::IsPTStock;
    using CStock::IsQQStock;
    using CStock::IsSTStock;
};

using Predicate = std::function<bool(CStockProbe&)>;
// The list is built on the first call and the reference stays valid for the whole run. Its texts
// are the keys used in TypeCase::holds. A new entry here is checked against each row of
// TypeWordPredicates at once and must be false there unless the row lists it, so adding one means
// going through the rows as well.
const std::vector<std::pair<std::string, Predicate>>& Predicates()
{
    static const std::vector<std::pair<std::string, Predicate>> list = {
        {"Index", [](CStockProbe& s) { return s.IsIndex(); }},
        {"Normal", [](CStockProbe& s) { return s.IsNormalStock(); }},
        {"A", [](CStockProbe& s) { return s.IsAStock(); }},
        {"B", [](CStockProbe& s) { return s.IsBStock(); }},
        {"MF", [](CStockProbe& s) { return s.IsMFStock(); }},
        {"CY", [](CStockProbe& s) { return s.IsCYStock(); }},
        {"CDR", [](CStockProbe& s) { return s.IsCDR(); }},
        {"GZ", [](CStockProbe& s) { return s.IsGZStock(); }},
        {"Bond", [](CStockProbe& s) { return s.IsBond(); }},
        {"GuoZai", [](CStockProbe& s) { return s.IsGuoZai(); }},
        {"BuyBack", [](CStockProbe& s) { return s.IsBondBuyBack(); }},
        {"QQ", [](CStockProbe& s) { return s.IsQQStock(); }},
        {"Fund", [](CStockProbe& s) { return s.IsFund(); }},
        {"LOF", [](CStockProbe& s) { return s.IsLOF(); }},
        {"Futures", [](CStockProbe& s) { return s.IsFutures(); }},
        {"Goods", [](CStockProbe& s) { return s.IsGoods(); }},
        {"Forex", [](CStockProbe& s) { return s.IsForex(); }},
        {"Economy", [](CStockProbe& s) { return s.IsEconomy(); }},
        {"CQ", [](CStockProbe& s) { return s.IsSupportCQ(); }},
    };
    return list;
}

struct TypeCase {
    char market;
    uint16_t type;
    std::set<std::string> holds;  // every other predicate is false
};

// The high byte of the type word is the main type and the low byte the kind within it: 0x208 is
// main type 0x200, hence "Normal", with 08 adding "CY". Some answers also depend on the market, so
// the same word 0x201 appears with markets 1, 7, 6 and 72 and gives three different sets.
TEST_F(InfoTest, TypeWordPredicates)
{
    // In these rows "CQ" follows the main type: it holds for 0, 0x200, 0x400, 0x500, 0x700 and
    // 0x900 and fails for 0x100, 0x300, 0x600, 0x800 and 0xA00. For "CDR", 0x21C lies between two
    // words that qualify and 0x223 just behind one, so a plain range check from 0x21B to 0x21D or
    // beyond would fail here.
    const TypeCase cases[] = {
        {1, 0x100, {"Index"}},
        {1, 0x201, {"Normal", "A", "CQ"}},
        {7, 0x201, {"Normal", "A", "CQ"}},
        {6, 0x201, {"Normal", "GZ", "CQ"}},  // never an A share outside 0, 1, 7
        {72, 0x201, {"Normal", "CQ"}},
        {0, 0x202, {"Normal", "B", "CQ"}},
        {0, 0x204, {"Normal", "A", "MF", "CQ"}},
        {1, 0x208, {"Normal", "A", "CY", "CQ"}},
        {0, 0x21B, {"Normal", "A", "CDR", "CQ"}},
        {0, 0x21C, {"Normal", "CQ"}},
        {0, 0x21D, {"Normal", "A", "CDR", "CQ"}},
        {0, 0x222, {"Normal", "A", "CDR", "CQ"}},
        {0, 0x223, {"Normal", "CQ"}},
        {0, 0x301, {"Bond", "GuoZai"}},
        {0, 0x308, {"Bond", "BuyBack"}},
        {0, 0x400, {"QQ", "CQ"}},
        {0, 0x501, {"Fund", "CQ"}},
        {0, 0x502, {"Fund", "LOF", "CQ"}},
        {0, 0x600, {"Futures"}},
        {0, 0x700, {"Goods", "CQ"}},
        {0, 0x800, {"Forex"}},
        {0, 0x900, {"Economy", "CQ"}},
        {0, 0xA00, {}},
        {0, 0, {"CQ"}},
    };
    for (const TypeCase& c : cases) {
        // Each row gets its own market with a single stock under the row's id. Installing it
        // replaces whatever an earlier row left under that id, so code "X1" can be used again with
        // another type.
        FakeMarketPtr m(new CFakeMarket(c.market));
        m->AddStock("X1", c.type);
        m->Finish();
        Install(m.get());
        CStockProbe s(c.market, "X1");
        // The handle binds here, on its first query. The check is fatal because an unbound handle
        // has type 0, and the predicates would then be tested against the wrong word.
        ASSERT_TRUE(s.IsAvailable());
        EXPECT_EQ(s.GetStockType(), c.type);
        EXPECT_EQ(s.GetMainType(), c.type & 0xFF00);
        // Going through the full list, not just the names in the row, checks both directions: a
        // listed predicate must be true and an unlisted one false. A name in holds that matches no
        // entry of the list would go unnoticed by itself.
        for (const auto& [name, test] : Predicates())
            EXPECT_EQ(test(s), c.holds.count(name) == 1)
                << name << " for market " << int(c.market) << " type 0x" << std::hex << c.type;
    }
}

// One row: what an operation answers on a handle without a stock object.
struct DefaultRow {
    const char* what;
    // Double is wide enough for each kind of answer in the table: true becomes 1, a status letter
    // its character code, and small integers stay exact, so EXPECT_EQ can compare without a
    // tolerance. Strings and pointers do not fit and are turned into a yes or no inside the
    // lambda.
    std::function<double(CStock&)> get;
    double expected;
};

TEST_F(InfoTest, DefaultsOfAnUnboundHandle)
{
    // The library's log has to go to the handle that LogText() reads; otherwise the check for an
    // empty log at the end would say nothing about these calls.
    SetQuoteLogHandle(LogHandle(), nullptr);
    FakeMarketPtr m = MakeMarket(0, {"600000"});
    Install(m.get());
    const double kN = 'N';
    // Zero is not the general default. The trading unit is 100, the issue mode and day trading
    // answer -1, and two status getters answer 'N'. GetName gives an empty string, but the long
    // name, short name and Pyjc getters give null, so a caller has to test those pointers before
    // using them.
    const std::vector<DefaultRow> rows = {
        {"IsAvailable", [](CStock& s) { return s.IsAvailable(); }, 0},
        {"GetStockType", [](CStock& s) { return s.GetStockType(); }, 0},
        {"GetSubStockType", [](CStock& s) { return s.GetSubStockType(); }, 0},
        {"GetMainType", [](CStock& s) { return s.GetMainType(); }, 0},
        {"IsSupportCQ", [](CStock& s) { return s.IsSupportCQ(); }, 1},
        {"GetHand", [](CStock& s) { return s.GetHand(false); }, 100},
        {"GetHand raw", [](CStock& s) { return s.GetHand(true); }, 100},
        {"GetStockCurrency", [](CStock& s) { return s.GetStockCurrency(); }, 0},
        {"GetPrecision", [](CStock& s) { return s.GetPrecision(); }, 0},
        {"GetPrevClose", [](CStock& s) { return s.GetPrevClose(); }, 0},
        {"Get5DayVol", [](CStock& s) { return s.Get5DayVol(); }, 0},
        {"IsHaltTrade", [](CStock& s) { return s.IsHaltTrade(); }, 0},
        {"GetMindiff", [](CStock& s) { return s.GetMindiff(); }, 0},
        {"GetFactor", [](CStock& s) { return s.GetFactor(); }, 0},
        {"GetVolumeMultiple", [](CStock& s) { return s.GetVolumeMultiple(); }, 0},
        {"GetPreSettlePrice", [](CStock& s) { return s.GetPreSettlePrice(); }, 0},
        {"IsSupportHGT", [](CStock& s) { return s.IsSupportHGT(); }, 0},
        {"IsSupportSGT", [](CStock& s) { return s.IsSupportSGT(); }, 0},
        {"GetSGTTradingStatus", [](CStock& s) { return s.GetSGTTradingStatus(); }, 0},
        {"GetHGTTradingStatus", [](CStock& s) { return s.GetHGTTradingStatus(); }, 0},
        {"GetBondParam", [](CStock& s) { return s.GetBondParam(); }, 0},
        {"GetGZMultiLevel", [](CStock& s) { return s.GetGZMultiLevel(); }, 0},
        {"GetGZValuedate", [](CStock& s) { return s.GetGZValuedate(); }, 0},
        {"GetGZYYBeginDate", [](CStock& s) { return s.GetGZYYBeginDate(); }, 0},
        {"GetGZYYEndDate", [](CStock& s) { return s.GetGZYYEndDate(); }, 0},
        {"GetGZMaxReportNum", [](CStock& s) { return s.GetGZMaxReportNum(); }, 0},
        {"GetGZMinReportNum", [](CStock& s) { return s.GetGZMinReportNum(); }, 0},
        {"GetSupportRZRQ", [](CStock& s) { return s.GetSupportRZRQ(); }, 0},
        {"GetGZDividendRate", [](CStock& s) { return s.GetGZDividendRate(); }, 0},
        {"GetGZTransferStatus", [](CStock& s) { return s.GetGZTransferStatus(); }, kN},
        {"GetGZDividendStatus", [](CStock& s) { return s.GetGZDividendStatus(); }, kN},
        {"GetGZStockLevel", [](CStock& s) { return s.GetGZStockLevel(); }, 0},
        {"GetGZSellback", [](CStock& s) { return s.GetGZSellback(); }, 0},
        {"GetGZTransferShares", [](CStock& s) { return s.GetGZTransferShares(); }, 0},
        {"GetGZYYOfferStatus", [](CStock& s) { return s.GetGZYYOfferStatus(); }, 0},
        {"GetGZYYZGB", [](CStock& s) { return static_cast<double>(s.GetGZYYZGB()); }, 0},
        {"GetGZIssueMode", [](CStock& s) { return s.GetGZIssueMode(); }, -1},
        {"GetDayTrading", [](CStock& s) { return s.GetDayTrading(); }, -1},
        {"IsVotingDiff", [](CStock& s) { return s.IsVotingDiff(); }, 0},
        {"IsNoPrifit", [](CStock& s) { return s.IsNoPrifit(); }, 0},
        {"IsRegistration", [](CStock& s) { return s.IsRegistration(); }, 0},
        {"IsVIE", [](CStock& s) { return s.IsVIE(); }, 0},
        {"IsFundHigherRise", [](CStock& s) { return s.IsFundHigherRise(); }, 0},
        {"IsSupportRzrq", [](CStock& s) { return s.IsSupportRzrq(); }, 0},
        {"IsSupportQFRzrq", [](CStock& s) { return s.IsSupportQFRzrq(); }, 0},
        {"IsSupportQFCollateral", [](CStock& s) { return s.IsSupportQFCollateral(); }, 0},
        {"GetName empty", [](CStock& s) { return s.GetName(true).IsEmpty(); }, 1},
        {"GetStockLongName null", [](CStock& s) { return s.GetStockLongName(true) == nullptr; }, 1},
        {"GetStockShortName null", [](CStock& s) { return s.GetStockShortName() == nullptr; }, 1},
        {"GetPyjc null", [](CStock& s) { return s.GetPyjc() == nullptr; }, 1},
        {"GetGZBaseStock keeps out",
         [](CStock& s) {
             // The output starts with a recognisable value. && runs the call before the
             // comparison, so the row yields 1 only if the call returned false and also left the
             // output as it was.
             CStockBase out(5, "KEEP");
             return !s.GetGZBaseStock(out) && out == CStockBase(5, "KEEP");
         },
         1},
    };
    // Never bound, market 1 not installed, code missing from market 0.
    const std::pair<const char*, CStock> handles[] = {
        {"default", CStock()}, {"no market", CStock(1, "000001")}, {"no code", CStock(0, "999999")}};
    for (const auto& [label, proto] : handles)
        for (const DefaultRow& row : rows) {
            // Each row works on a new copy, because a query can change the handle: looking up a
            // missing code leaves it holding the market. With one shared handle, a row's result
            // could depend on the rows before it.
            CStock s(proto);
            EXPECT_EQ(row.get(s), row.expected) << label << ": " << row.what;
        }
    EXPECT_EQ(LogText(), "") << "facades do not log";
    // Detaches the log again so that later tests do not write to this test's handle.
    SetQuoteLogHandle(nullptr, nullptr);
}

TEST_F(InfoTest, MarketRulesWithoutBinding)
{
    // Markets 72, 16 and 17 trade in units of 1 unless the raw unit is asked.
    for (char id : {72, 16, 17}) {
        CStock s(id, "00700");
        // The 1 follows from the market id and needs no stock. The raw unit would come from the
        // stock's record; there is none here, so the next line sees the default of 100.
        EXPECT_EQ(s.GetHand(false), 1u) << int(id);
        EXPECT_EQ(s.GetHand(true), 100u) << int(id);
    }
    // Long names exist in markets 0 and 1 only.
    EXPECT_TRUE(CStock(0, "600000").IsSupportLongName());
    EXPECT_TRUE(CStock(1, "000001").IsSupportLongName());
    EXPECT_FALSE(CStock(2, "000001").IsSupportLongName());
    EXPECT_FALSE(CStock().IsSupportLongName());
    // The handle is unbound and its type reads 0, so market 6 alone is enough for this answer.
    EXPECT_TRUE(CStock(6, "400001").IsGZStock());
}

TEST_F(InfoTest, StaticRecordReads)
{
    FakeMarketPtr m = MakeMarket(72, {"00001", "00002"});
    // Records are in the order of the code list, so Record(0) belongs to "00001" and Record(1) to
    // "00002". The reference writes straight into the market, and the values are in place before
    // it is installed.
    TStockDataRecord& r = m->Record(0);
    r.m_dwSubType = 0x12345678;
    r.m_cCurrency = 2;
    r.m_cPrecision = 3;
    r.m_nTradeUnit = 500;
    r.m_fPrevClose = 12.5f;
    r.m_f5DayVol = 3000.0f;
    r.m_cHalt = 1;
    m->Record(1).m_nTradeUnit = 0;
    // 0xFE is 254 as an unsigned byte and -2 as a signed one, and GetPrecision() must return -2.
    m->Record(1).m_cPrecision = 0xFE;  // a signed byte
    Install(m.get());

    CStock a(72, "00001");
    // The record stores 500, yet market 72 reports a unit of 1; only the raw form on the next line
    // shows the stored number.
    EXPECT_EQ(a.GetHand(false), 1u);
    EXPECT_EQ(a.GetHand(true), 500u);
    EXPECT_EQ(a.GetSubStockType(), 0x12345678u);
    EXPECT_EQ(a.GetStockCurrency(), 2);
    EXPECT_EQ(a.GetPrecision(), 3);
    EXPECT_FLOAT_EQ(a.GetPrevClose(), 12.5f);
    EXPECT_FLOAT_EQ(a.Get5DayVol(), 3000.0f);
    EXPECT_TRUE(a.IsHaltTrade());
    // The smallest price step follows from the precision: 3 decimals give 10 to the power of -3,
    // or 0.001.
    EXPECT_FLOAT_EQ(a.GetMindiff(), 0.001f);

    CStock b(72, "00002");
    // A stock that exists with a stored 0 differs from a missing stock, whose raw unit is 100.
    EXPECT_EQ(b.GetHand(true), 1u) << "a stored 0 gives 1";
    EXPECT_EQ(b.GetPrecision(), -2);
    EXPECT_FALSE(b.IsHaltTrade());
    // A negative precision is not put into the power formula, which would give 100 for -2; the
    // step is 0.01 instead.
    EXPECT_FLOAT_EQ(b.GetMindiff(), 0.01f);
}

TEST_F(InfoTest, NamesAndForwarders)
{
    FakeMarketPtr m(new CFakeMarket(0));
    // The returned pointers are still used after Finish(), to fill in names and flags before the
    // market is installed. The three stocks differ on purpose: a fund, a share with every name
    // set, and a share with none.
    CFakeStock* fund = m->AddStock("500001", 0x501);
    CFakeStock* share = m->AddStock("600000", 0x201);
    CFakeStock* bare = m->AddStock("600001", 0x201);
    m->Finish();
    fund->m_pszName = "FundName";
    fund->m_pszLongName = "Fund Long";
    share->m_pszName = "Share";
    share->m_pszShortName = "Sh";
    share->m_pszLongName = "Share Long";
    share->m_pszPyjc = "PY";
    share->m_bNoProfit = true;  // suffix "-U" for type 0x201
    share->m_wFactor = 7;
    share->m_pszBaseStock = "0123456789";
    bare->m_bNoProfit = true;
    Install(m.get());

    CStock s(0, "600000");
    EXPECT_EQ(s.GetName(false), "Share");
    // The argument asks for the suffix: "Share" plus "-U" for a stock flagged as without profit,
    // while false returns the stored name unchanged. The long name follows the same rule.
    EXPECT_EQ(s.GetName(true), "Share-U");
    EXPECT_STREQ(s.GetStockLongName(false), "Share Long");
    EXPECT_STREQ(s.GetStockLongName(true), "Share Long-U");
    EXPECT_STREQ(s.GetStockShortName(), "Sh");
    EXPECT_STREQ(s.GetPyjc(), "PY");
    EXPECT_TRUE(s.IsSupportLongName());
    EXPECT_EQ(s.GetFactor(), 7);
    // This test does not set the transfer status or the issue mode; the fake stock supplies them.
    // As an unbound handle answers 'N' and -1, 'Y' and 3 show that the calls reach the stock
    // object.
    EXPECT_EQ(s.GetGZTransferStatus(), 'Y');
    EXPECT_EQ(s.GetGZIssueMode(), 3);
    EXPECT_EQ(s.GetGZMultiLevel(), 0) << "markets other than 6 and 7 are not asked";
    EXPECT_TRUE(s.IsNoPrifit());
    CStockBase base;
    EXPECT_TRUE(s.GetGZBaseStock(base));
    // All ten characters of the base code arrive, and the market id of the result is 0, the same
    // as the share's.
    EXPECT_EQ(base, CStockBase(0, "0123456789"));

    CStock f(0, "500001");
    // Market 0 normally supports long names, but the fund type 0x501 rules them out. This only
    // affects the support query: the next line still reads the stored long name, without a suffix
    // because the fund is not flagged.
    EXPECT_FALSE(f.IsSupportLongName()) << "funds have none";
    EXPECT_STREQ(f.GetStockLongName(true), "Fund Long");
    CStockBase untouched(3, "X");
    // No base stock was set for the fund, so the call fails and the caller's value has to survive.
    EXPECT_FALSE(f.GetGZBaseStock(untouched));
    EXPECT_EQ(untouched, CStockBase(3, "X"));

    // A stock without names: the suffix still follows the empty name, but
    // never an empty long name.
    CStock n(0, "600001");
    EXPECT_EQ(n.GetName(true), "-U");
    // A bound stock without a long name gives an empty text, whereas an unbound handle gives null.
    // The short name differs again: it is null even though the stock is bound.
    EXPECT_STREQ(n.GetStockLongName(true), "");
    EXPECT_EQ(n.GetStockShortName(), nullptr);
}

TEST_F(InfoTest, GZMultiLevelIsAskedInMarkets6And7)
{
    for (char id : {6, 7}) {
        FakeMarketPtr m = MakeMarket(id, {"430001"});
        Install(m.get());
        // The temporary handle binds within this one call. The 2 is the fake stock's own answer;
        // for a stock in market 0 the same getter returns 0 without asking.
        EXPECT_EQ(CStock(id, "430001").GetGZMultiLevel(), 2) << int(id);
    }
}

struct NameCase {
    const char* name;
    bool st;
    bool pt;
};

TEST_F(InfoTest, STAndPTNames)
{
    // A mark counts only at the start of the name, written wholly in upper or wholly in lower
    // case, and with at least one more character behind it. So "st1" and "*ST1" qualify, while
    // "ST" and "*ST" are too short, "sT1" mixes cases and "XST" has the letters in the wrong
    // place.
    const NameCase cases[] = {
        {"ST abc", true, false}, {"st1", true, false},  {"ST", false, false},  {"S", false, false},
        {"*ST1", true, false},   {"*st1", true, false}, {"*ST", false, false}, {"sT1", false, false},
        {"PT1", false, true},    {"pt1", false, true},  {"PT", false, false},  {"XST", false, false},
        {"", false, false},
    };
    for (const NameCase& c : cases) {
        FakeMarketPtr m(new CFakeMarket(1));
        m->AddStock("000001")->m_pszName = c.name;
        m->Finish();
        Install(m.get());
        CStockProbe s(1, "000001");
        EXPECT_EQ(s.IsSTStock(), c.st) << c.name;
        EXPECT_EQ(s.IsPTStock(), c.pt) << c.name;
    }
    // Without a stock there is no name to look at, and both tests must answer false rather than
    // read through a null name.
    CStockProbe unbound;
    EXPECT_FALSE(unbound.IsSTStock());
    EXPECT_FALSE(unbound.IsPTStock());
}

TEST_F(InfoTest, SupportRzrqFromTheStockObject)
{
    FakeMarketPtr m(new CFakeMarket(0));
    // 100 and 99 are the two sides of the limit. At 100 the stock object settles the answer; at 99
    // the question passes on to the class store, and the false comes from there.
    m->AddStock("600000")->m_nSupportRZRQ = 100;
    m->AddStock("600001")->m_nSupportRZRQ = 99;
    m->Finish();
    Install(m.get());  // installing files the market's stocks into the class store
    EXPECT_TRUE(CStock(0, "600000").IsSupportRzrq()) << "100 or more decides without the class store";
    EXPECT_FALSE(CStock(0, "600001").IsSupportRzrq()) << "below 100 the class store is asked";
    EXPECT_NE(CQuoteDataManager::PeekSlot(2), nullptr);
}

// ---------------------------------------------------------------------------
// NewPriceEx
// ---------------------------------------------------------------------------
struct PriceCase {
    const char* what;
    char market;
    uint16_t type;
    int time;  // the market's current time, HHMMSS
    // Only the first bid and ask level is filled. The two count as a match when they are equal,
    // and the match price is then that common value.
    float last, bid, ask;
    float expected;
};

TEST_F(InfoTest, NewPriceEx)
{
    const float kPre = 9.5f;
    // A last price other than 0 is returned as it is. Without one, the opening auction decides: an
    // index gives the previous close, and other types give the first bid if it equals the first
    // ask, otherwise 0. For example, 10.0 against 10.0 at 92000 gives 10.0, but 10.0 against 10.1
    // gives 0. Market 72 gets no auction price even with a match, and neither does market 1 at
    // 91300 or 92600.
    const PriceCase cases[] = {
        {"last price wins", 1, 0x201, 92000, 10.2f, 10.0f, 10.0f, 10.2f},
        {"auction match", 1, 0x201, 92000, 0.0f, 10.0f, 10.0f, 10.0f},
        {"auction, no match", 1, 0x201, 92000, 0.0f, 10.0f, 10.1f, 0.0f},
        {"auction index", 0, 0x100, 92000, 0.0f, 0.0f, 0.0f, kPre},
        {"widened window start", 7, 0x201, 91400, 0.0f, 3.0f, 3.0f, 3.0f},
        {"market 77", 77, 0x201, 92500, 0.0f, 4.0f, 4.0f, 4.0f},
        {"other market", 72, 0x201, 92000, 0.0f, 10.0f, 10.0f, 0.0f},
        {"after the window", 1, 0x201, 92600, 0.0f, 10.0f, 10.0f, 0.0f},
        {"before the window", 1, 0x201, 91300, 0.0f, 10.0f, 10.0f, 0.0f},
    };
    for (const PriceCase& c : cases) {
        FakeMarketPtr m(new CFakeMarket(c.market));
        m->AddStock("000001", c.type);
        m->Finish();
        // Period times are written as HHMM but the market's current time as HHMMSS, so 915 to 925
        // corresponds to 91500 to 92500. The rows expect the window to open a little earlier than
        // that, at 91400 for market 7, and still to include 92500 for market 77.
        m->m_TradeTime.SetMatchTime(TMarketPeriodTime(915, 925));
        m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        m->m_nTime = c.time;
        Install(m.get());
        // A new quote for each row keeps prices of one case out of the next.
        CStockNowEx now;
        now.m_fPreClose = kPre;
        now.m_fNewPrice = c.last;
        now.m_fBidPrice[0] = c.bid;
        now.m_fAskPrice[0] = c.ask;
        CStock s(c.market, "000001");
        EXPECT_FLOAT_EQ(now.NewPriceEx(s), c.expected) << c.what;
    }
    CStockNowEx now;
    // The last price keeps its default, so the expected 0 is that price, and the matching 5.0 of
    // bid and ask is not returned.
    now.m_fBidPrice[0] = now.m_fAskPrice[0] = 5.0f;
    CStock missing(1, "999999");
    EXPECT_FLOAT_EQ(now.NewPriceEx(missing), 0.0f) << "no stock object: the last price";
}

// ---------------------------------------------------------------------------
// GetTips
// ---------------------------------------------------------------------------
std::string Gbk(const char* utf8) { return CCodeConversion::UTF8ToGB2312(utf8, -1); }

// Builds the record the GetTips cases start from. The data date equals the meeting date, so a tip
// is due as it stands, and each case then changes a single date. The record holds only market and
// code; the security's name is looked up in the installed market when the tip is made.
TStockVoteInfo MeetingRecord(const char* code)
{
    TStockVoteInfo info;
    info.m_Stock = CStockBase(1, code);
    info.m_AnnDate = CSmartTime(20240220, 0);
    info.m_RegDate = CSmartTime(20240305, 0);
    // The meeting has a time of day and the data date has 0, yet a tip is expected, so the two are
    // compared by day alone.
    info.m_MeetingDate = CSmartTime(20240312, 93000);
    info.m_DataDate = CSmartTime(20240312, 0);
    info.m_nKind = 2;
    return info;
}

TEST_F(InfoTest, GetTips)
{
    // The source literals are UTF-8 while stock names and tips are GBK. Both the stored name and
    // the expected sentences go through the same conversion, so the comparison is made byte for
    // byte in one encoding.
    const std::string name = Gbk("平安银行");
    FakeMarketPtr m(new CFakeMarket(1));
    CFakeStock* stock = m->AddStock("000001", 0x201);
    m->Finish();
    stock->m_pszName = name.c_str();
    stock->m_bNoProfit = true;
    Install(m.get());

    // The name appears with its "-U" suffix because the stock is flagged as without profit, and
    // the dates are printed without the meeting's time.
    EXPECT_EQ(std::string(MeetingRecord("000001").GetTips().GetString()),
              Gbk(" \"平安银行-U\"（000001）股权登记日2024年03月05日，股东大会召开日期2024年03月12日, "
                  "请持仓投资者有投票意愿的及时参会与投票。\r\n"));
    // Code 000777 is not in the market, but the tip is still produced: code and dates come from
    // the record, and just the quoted name stays empty.
    EXPECT_EQ(std::string(MeetingRecord("000777").GetTips().GetString()),
              Gbk(" \"\"（000777）股权登记日2024年03月05日，股东大会召开日期2024年03月12日, "
                  "请持仓投资者有投票意愿的及时参会与投票。\r\n"))
        << "an unknown security has an empty name";

    TStockVoteInfo announce = MeetingRecord("000001");
    announce.m_DataDate = announce.m_AnnDate;  // the announcement day also needs the tip
    EXPECT_FALSE(announce.GetTips().IsEmpty());

    TStockVoteInfo unset = MeetingRecord("000001");
    // The cast selects the constructor that takes a single 64-bit value instead of a date and a
    // time.
    unset.m_DataDate = CSmartTime(static_cast<int64_t>(255));
    EXPECT_TRUE(unset.GetTips().IsEmpty());
    TStockVoteInfo other = MeetingRecord("000001");
    // March 11 lies between the registration day, March 5, and the meeting, March 12. Being inside
    // that period is not enough; the day has to match exactly.
    other.m_DataDate = CSmartTime(20240311, 0);
    EXPECT_TRUE(other.GetTips().IsEmpty()) << "neither the meeting nor the announcement day";
}

} // namespace
