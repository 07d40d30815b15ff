// The reference data requests: their request texts, the pairs and md5 they
// keep from a reply, the delisting and vote parsers, the delisting notice and
// the class store's loading of the files written from them.
#include <cstring>

#include "DsRefKit.h"
#include "GbkText.h"
#include "MarketReference.h"
#include "RefDataAsk.h"
#include "support/Ref.h"

namespace {

// Hands reply bodies straight to the reference data requests, with no channel or server, and
// checks the request texts, pairs, md5s and records that come out. Feed enters at the ask's thread
// callback, while the parser tests call ParseRspData with a map of their own. A rule tested
// throughout is that a failed or unusable reply leaves the earlier data in place. The class store
// tests write such a body to its data file with CMarketReference::WriteFile and load it back
// through CClassManager.
class RefAskTest : public DsRefTest {};

// A result other than 0 plays a failed request, even when the body itself is well formed. The cast
// is there because the callback takes a non-const pointer.
template <typename T>
void Feed(T* ask, const std::string& body, int result = 0)
{
    ask->OnThreadResponse(result, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
}

// Writes the whole list as one string, so a single comparison covers order, markets and codes. A
// pair without a reference stock ends in the empty key, as in "0,600000>127,;".
std::string PairText(const std::vector<TStockRef>& pairs)
{
    std::string out;
    for (const TStockRef& p : pairs)
        out += std::to_string(p.m_Stock.GetMarketID()) + "," + p.m_Stock.GetCode() + ">" +
               std::to_string(p.m_RefStock.GetMarketID()) + "," + p.m_RefStock.GetCode() + ";";
    return out;
}

TEST_F(RefAskTest, RequestTexts)
{
    auto ref = MakeRef<CMarketRefAsk>();
    EXPECT_TRUE(ref->SetMarketRefAsk(eRefAB, "ab12"));
    EXPECT_EQ(std::string(ref->GetAskReqData()), "typeid=9;md5=ab12;");
    EXPECT_EQ(ref->GetMessageType(), 0x140);

    struct Case {
        ERefTypeId type;
        bool ok;
        const char* text;
    } cases[] = {
        {eRefHuGuTong, true, "marketcode=HGT;exchangecode=SSE;md5=;"},
        {eRefShenGuTong, true, "marketcode=SGT;exchangecode=SZSE;md5=;"},
        {eRefVoteInfo, false, "marketcode=[marketcode];exchangecode=[exchangecode];md5=[md5];"},
    };
    for (const Case& c : cases) {
        auto hsgt = MakeRef<HSGTRefAsk>();
        // A type that is no connect list is refused, and the text keeps its unfilled placeholders,
        // as the eRefVoteInfo case shows.
        EXPECT_EQ(hsgt->SetHSGTRefAsk(c.type, ""), c.ok) << c.type;
        EXPECT_EQ(std::string(hsgt->GetAskReqData()), c.text) << c.type;
    }
    auto delisting = MakeRef<CDelistingStockAsk>();
    delisting->SetDelistingStockAsk("00ff");
    EXPECT_EQ(std::string(delisting->GetAskReqData()), "tradingcode=;md5=00ff;");
    auto vote = MakeRef<CStockVoteInfoAsk>();
    vote->SetStockVoteInfoAsk("");
    EXPECT_EQ(std::string(vote->GetAskReqData()), "md5=;");
    EXPECT_FALSE(vote->IsNeedRetryWithFail());
    EXPECT_TRUE(vote->IsAsyncReplyAsker());
}

TEST_F(RefAskTest, PairReplies)
{
    // The last exchange is in lower case on purpose: "szse" must give market 1 just as "SZSE"
    // does.
    const TextSet twoSided{{"tradingcode", "exchange", "ref_tradingcode", "ref_exchange"},
                           {{"600000", "SSE", "00001", "HK"}, {"000002", "SZSE", "200002", "szse"}}};
    const TextSet oneSided{{"tradingcode", "exchange"}, {{"600000", "SSE"}}};
    const TextSet noExchange{{"tradingcode", "ref_tradingcode", "ref_exchange"}, {{"600000", "00001", "HK"}}};
    const std::string kept = "7,X>127,;";  // what the earlier reply left
    // A usable reply has exactly two sets, the rows and the md5 that Body appends as a set of its
    // own. Leaving out the md5 gives one set, and doubling the rows gives three; both are refused.
    struct Case {
        const char* name;
        std::string body;
        int result;
        std::string pairs;
        const char* md5;
    } cases[] = {
        {"two-sided", Body({twoSided}, "22"), 0, "0,600000>72,00001;1,000002>1,200002;", "22"},
        {"without the ref columns", Body({oneSided}, "33"), 0, "0,600000>127,;", "33"},
        {"without the exchange column", Body({noExchange}, "44"), 0, kept, "11"},
        {"one set only", Body({twoSided}), 0, kept, "11"},
        {"three sets", Body({twoSided, twoSided}, "55"), 0, kept, "11"},
        {"failed", Body({twoSided}, "66"), 3, kept, "11"},
    };
    for (const Case& c : cases) {
        auto ask = MakeRef<CMarketRefAsk>();
        ask->SetMarketRefAsk(eRefAH, "");
        // This good reply gives every case something to lose: the pair "7,X>127,;" and the md5
        // "11". A refused reply must leave both, an accepted one must replace both.
        Feed(ask.get(), Body({{{"tradingcode", "exchange"}, {{"X", "BJ"}}}}, "11"));
        ASSERT_EQ(PairText(ask->GetPairs()), kept);
        Feed(ask.get(), c.body, c.result);
        EXPECT_EQ(PairText(ask->GetPairs()), c.pairs) << c.name;
        EXPECT_EQ(std::string(ask->GetMd5()), c.md5) << c.name;
    }
}

TEST_F(RefAskTest, ConnectListReplies)
{
    auto ask = MakeRef<HSGTRefAsk>();
    ask->SetHSGTRefAsk(eRefHuGuTong, "");
    // The connect lists name their market column exchangecode, where the pair replies above use
    // exchange.
    const TextSet list{{"tradingcode", "exchangecode"}, {{"600000", "SSE"}, {"600004", "SSE"}}};
    Feed(ask.get(), Body({list}, "a1"));
    EXPECT_EQ(PairText(ask->GetPairs()), "0,600000>127,;0,600004>127,;");
    // An empty list leaves pairs and md5 as they were.
    Feed(ask.get(), Body({{{"tradingcode", "exchangecode"}, {}}}, "b2"));
    EXPECT_EQ(ask->GetPairs().size(), 2u);
    // Taking b2 while keeping the two pairs would leave an md5 that does not belong to the rows
    // held.
    EXPECT_EQ(std::string(ask->GetMd5()), "a1");
}

// 600001 is listed first and last with different dates, so the three rows give two records and row
// order decides which one stays. Tests that need a variant change a copy.
const TextSet kDelistingSet{{"tradingcode", "tradeexplain", "tradetype", "tradetime", "removetime", "publdate",
                             "secucategorycode"},
                            {{"600001.SSE", "first", "T", "2024-03-01", "2024-03-21", "2024-02-28", "1"},
                             {"000005.SZSE", "other", "T", "2024-04-01", "", "2024-03-28", "1"},
                             {"600001.SSE", "again", "T", "2024-05-06", "2024-05-27", "2024-05-01", "1"}}};

TEST_F(RefAskTest, DelistingParser)
{
    auto ask = MakeRef<CDelistingStockAsk>();
    ask->SetDelistingStockAsk("");
    std::map<CStockBase, TDelistingStk> out;
    const std::string body = Body({kDelistingSet}, "c3");
    ask->ParseRspData(body.data(), static_cast<int>(body.size()), out);
    // The size is checked first because out[] below would quietly insert an empty record for a
    // missing key.
    ASSERT_EQ(out.size(), 2u);
    const TDelistingStk& r = out[CStockBase(0, "600001")];
    EXPECT_EQ(std::string(r.m_strExplain), "again");  // the later row replaces
    EXPECT_EQ(std::string(r.m_strStart), "2024-05-06");
    EXPECT_EQ(std::string(r.m_strLastDay), "2024-05-27");
    EXPECT_EQ(std::string(r.m_strPublDate), "2024-05-01");
    EXPECT_EQ(std::string(r.m_strCategoryCode), "1");

    // A missing column leaves the caller's records untouched.
    TextSet partial = kDelistingSet;
    // Column 6 is secucategorycode; renaming it makes one required column missing while the rows
    // stay complete.
    partial.columns[6] = "category";
    const std::string bad = Body({partial}, "c4");
    ask->ParseRspData(bad.data(), static_cast<int>(bad.size()), out);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(RefAskTest, VoteParserKeepsRowsToShowOnTheirDay)
{
    // A row is kept when its date equals ann_date or meeting_date. The third row's 2024-05-10
    // matches neither, and the fourth matches its announcement but has an unknown market, so two
    // of four remain.
    const TextSet set{{"market", "stkcode", "ann_date", "meeting_date", "smtgrec_date", "date"},
                      {{"SSE", "600000", "2024-05-01", "2024-05-20", "2024-05-14", "2024-05-20"},  // meeting day
                       {"SZSE", "000001", "2024-05-02", "2024-05-21", "2024-05-15", "2024-05-02"},  // announcement
                       {"SZSE", "000002", "2024-05-02", "2024-05-21", "2024-05-15", "2024-05-10"},  // neither
                       {"XX", "000003", "2024-05-02", "2024-05-21", "2024-05-15", "2024-05-02"}}};  // market 127
    auto ask = MakeRef<CStockVoteInfoAsk>();
    std::map<CStockBase, TStockVoteInfo> out;
    const std::string body = Body({set}, "d4");
    ask->ParseRspData(body.data(), static_cast<int>(body.size()), out);
    ASSERT_EQ(out.size(), 2u);
    const TStockVoteInfo& v = out[CStockBase(0, "600000")];
    EXPECT_EQ(v.m_AnnDate.GetDatelong(), 20240501);
    EXPECT_EQ(v.m_MeetingDate.GetDatelong(), 20240520);
    EXPECT_EQ(v.m_RegDate.GetDatelong(), 20240514);
    EXPECT_EQ(v.m_DataDate.GetDatelong(), 20240520);
    // The reply has no column for the tip date, so the parser must leave it unset.
    EXPECT_TRUE(v.m_TipAnnDate.IsNotInit());
    EXPECT_EQ(v.m_nKind, 0);
    EXPECT_EQ(out.count(CStockBase(1, "000001")), 1u);
}

TEST_F(RefAskTest, RawReplyKeepsBytesAndMd5)
{
    auto ask = MakeRef<CDelistingStockAsk>();
    const std::string body = Body({kDelistingSet}, "e5");
    Feed(ask.get(), body);
    EXPECT_EQ(std::string(ask->GetRawData().begin(), ask->GetRawData().end()), body);
    EXPECT_EQ(std::string(ask->GetMd5()), "e5");
    // The rows are the same as before and only the md5 is new, so a wrongly accepted failure would
    // show up as "f6".
    Feed(ask.get(), Body({kDelistingSet}, "f6"), 3);  // a failure keeps them
    EXPECT_EQ(std::string(ask->GetMd5()), "e5");
}

TEST_F(RefAskTest, DelistingTips)
{
    TDelistingStk r;
    r.m_Stock = CStockBase(0, "600001");
    r.m_strStart = "2024-03-01";
    r.m_strLastDay = "2024-03-21";
    r.m_strName = "NAME";
    const std::string plain = r.GetTips(false).GetString();
    const std::string broken = r.GetTips(true).GetString();
    CString expected;
    // The notice takes the dates as numbers, so "2024-03-01" appears as 2024, 3, 1 without leading
    // zeros. The argument between the two dates is the optional line break, empty for
    // GetTips(false).
    expected.Format(kGbkDelistingTipsFormat, "NAME", "600001", 2024, 3, 1, "", 2024, 3, 21, "NAME");
    EXPECT_EQ(plain, expected.GetString());
    expected.Format(kGbkDelistingTipsFormat, "NAME", "600001", 2024, 3, 1, "\r\n", 2024, 3, 21, "NAME");
    EXPECT_EQ(broken, expected.GetString());
    EXPECT_EQ(plain.find("\"NAME\""), 1u);
    // The first and last finds differ, so the quoted name occurs at least twice.
    EXPECT_NE(plain.rfind("\"NAME\""), plain.find("\"NAME\""));
    r.m_strLastDay.Empty();
    // Without a last trading day there is no notice at all, rather than one with a gap.
    EXPECT_TRUE(r.GetTips(false).IsEmpty());
}

// A delisting file as the refresher writes it.
void WriteDelistingFile(const std::string& body, const std::string& md5)
{
    // ASSERT_TRUE returns from this helper only, and the calling test runs on; a failed write then
    // also shows at its load.
    ASSERT_TRUE(CMarketReference::WriteFile(md5.c_str(), kDelistingStockFile, kRefDatFileVersion,
                                            std::vector<char>(body.begin(), body.end())));
}

TEST_F(RefAskTest, ClassStoreLoadsTheDelistingFile)
{
    CClassManager classes;
    // The request is configured without text conversion: the bytes stay as sent.
    TextSet set = kDelistingSet;
    set.rows[0][1] = "\xE9\x80\x80";  // UTF-8 of a character whose GBK form differs
    // The last row is for 600001 too and would replace the record whose explanation holds the
    // UTF-8 bytes.
    set.rows.pop_back();
    WriteDelistingFile(Body({set}, "0abc"), "0abc");
    const CString path = GetConfigXmlFileName(kDelistingStockFile);
    ASSERT_TRUE(classes.LoadDelistingFile(path));
    TDelistingStk r;
    ASSERT_TRUE(classes.GetDelistInfo(CStockBase(0, "600001"), &r));
    EXPECT_EQ(std::string(r.m_strExplain), "\xE9\x80\x80");
    EXPECT_TRUE(classes.GetDelistInfo(CStockBase(1, "000005"), &r));

    struct Case {
        const char* name;
        TVersionHead head;
    } cases[] = {{"another version", TVersionHead(1001, 0, 4, 0)}, {"md5 longer than data", TVersionHead(1000, 0, 9999, 0)}};
    for (const Case& c : cases) {
        // Overwrites the file that was just loaded. The second head claims 9999 md5 characters for
        // 8 bytes of data, so the length has to be checked before the md5 is cut off.
        ASSERT_TRUE(CFileEx::WriteWholeFile(path, "abcdefgh", 8, &c.head));
        EXPECT_FALSE(classes.LoadDelistingFile(path)) << c.name;
        EXPECT_TRUE(classes.GetDelistInfo(CStockBase(0, "600001"), &r)) << c.name;  // records kept
    }
}

TEST_F(RefAskTest, ClassStoreLoadsTheVoteFile)
{
    CClassManager classes;
    // The date equals the meeting date; with another day the parser would drop the row and
    // GetVoteInfo would find nothing.
    const TextSet set{{"market", "stkcode", "ann_date", "meeting_date", "smtgrec_date", "date"},
                      {{"SSE", "600000", "2024-05-01", "2024-05-20", "2024-05-14", "2024-05-20"}}};
    const std::string body = Body({set}, "77");
    ASSERT_TRUE(CMarketReference::WriteFile("77", kStockVoteInfoFile, kRefDatFileVersion,
                                            std::vector<char>(body.begin(), body.end())));
    ASSERT_TRUE(classes.LoadVoteInfoFile(GetConfigXmlFileName(kStockVoteInfoFile)));
    TStockVoteInfo v;
    ASSERT_TRUE(classes.GetVoteInfo(CStockBase(0, "600000"), &v));
    EXPECT_EQ(v.m_MeetingDate.GetDatelong(), 20240520);
    EXPECT_FALSE(classes.LoadVoteInfoFile(GetConfigXmlFileName("missing.dat")));
}

}  // namespace
