// Markets built from the full, brief and extended-market documents: the
// records, schedules and attributes they give, the documents they refuse, and
// that every built market reloads from its local files unchanged.
#include <tinyxml.h>

#include "XmlKit.h"

#include "GbkText.h"

namespace {

using SZ = TStockDataRecordSZ;
using FU = TStockDataRecordFutures;

// A full SZ document: two trading periods, an extra schedule for one stock,
// three securities (one index), checksum above 32 bits.
const char kFullBody[] =
    "<ExchangeTime><Match Start=\"915\" End=\"925\"/><Trade Start=\"930\" End=\"1130\"/>"
    "<Trade Start=\"1300\" End=\"1500\"/><CloseMatch Start=\"1457\" End=\"1500\"/></ExchangeTime>\n"
    "<ContinueTime><Trade Start=\"930\" End=\"1130\"/><Stock Code=\"000002\"/></ContinueTime>\n"
    "<StockList count=\"3\">\n"
    "<Stock Code=\"000001\" Type=\"513\" SubType=\"1A\" Precision=\"2\" PrevClose=\"10.5\" Vol5day=\"1234\" "
    "Currency=\"1\" Hand=\"200\" Name=\"PA\" LongName=\"PingAn\"/>\n"
    "<Stock Code=\"000002\" Type=\"513\" Name=\"VK\"/>\n"
    "<Stock Code=\"399001\" Type=\"256\" Currency=\"3\" Hand=\"7\" Name=\"IDX\"/>\n"
    "</StockList>\n";

// One document exercises the whole full build: header attributes first, then schedules, then
// records in list order. The asserts on counts and codes come before the indexed reads, because a
// wrong count would make those reads run past the end.
TEST_F(MarketTest, FullDocumentGivesRecordsSchedulesAndIndex)
{
    MarketPtr m = NewMarket(1);
    // The last two arguments are the document's checksum and its Index. Index counts from zero, so
    // 2 names the third stock, 399001, which must come back as the index stock.
    ASSERT_TRUE(BuildFull(m.get(), FullDoc(1, kFullBody, "4294967297", "2")));
    EXPECT_EQ(m->m_nSource, 1);
    EXPECT_TRUE(m->m_bInit);
    // The document's checksum 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
    EXPECT_EQ(m->m_dwCheckSum, 1u);
    EXPECT_EQ(m->m_nDate, 20240105);
    EXPECT_EQ(m->m_nTime, 93000);
    EXPECT_EQ(m->m_cLevel2, 1);
    EXPECT_EQ(m->m_nGear, 10);
    EXPECT_STREQ(m->m_strName, "Test");
    EXPECT_EQ(m->m_TradeTime.GetMatchTime().m_Begin, 915);
    EXPECT_EQ(m->m_TradeTime.GetCloseMatchTime().m_Begin, 1457);
    // Match and CloseMatch are held apart from the period list, so just the two Trade elements
    // count here.
    ASSERT_EQ(m->m_TradeTime.size(), 2);
    EXPECT_EQ(m->m_TradeTime.GetPeriodTimeList()[1].m_End, 1500);
    ASSERT_EQ(m->m_nStockTradeTimeCount, 1);
    ASSERT_EQ(m->m_vecStockTradeTime.size(), 1u);
    EXPECT_EQ(m->m_vecStockTradeTime[0].size(), 1);

    ASSERT_EQ(Codes(m.get()), (std::vector<std::string>{"000001", "000002", "399001"}));
    const SZ* a = As<SZ>(m.get(), 0);
    // The unary plus makes a plain value of the field. The macro then binds no reference into the
    // record, and a character-sized field prints as a number.
    EXPECT_EQ(+a->m_Head.m_cMarketID, 1);
    EXPECT_EQ(+a->m_Head.m_wType, 513);
    // SubType is read as hexadecimal, so "1A" is 26, while Type beside it is decimal.
    EXPECT_EQ(+a->m_Head.m_dwSubType, 0x1Au);
    EXPECT_EQ(+a->m_Head.m_cPrecision, 2);
    EXPECT_FLOAT_EQ(+a->m_Head.m_fPrevClose, 10.5f);
    EXPECT_FLOAT_EQ(+a->m_Head.m_f5DayVol, 1234.0f);
    EXPECT_EQ(+a->m_Head.m_cCurrency, 1);
    EXPECT_EQ(+a->m_Head.m_nTradeUnit, 200);
    EXPECT_STREQ(a->m_szShortName, "PA");
    EXPECT_STREQ(a->m_szLongName, "PingAn");
    // Schedule bytes: 0 the market's own time, 1 the first extra schedule.
    EXPECT_EQ(+a->m_Head.m_cTradeTime, 0);
    EXPECT_EQ(+As<SZ>(m.get(), 1)->m_Head.m_cTradeTime, 1);
    // An index keeps the defaults of currency and unit.
    const SZ* idx = As<SZ>(m.get(), 2);
    // The document gives this stock Currency 3 and Hand 7, so 0 and 100 show that both were
    // ignored for type 256.
    EXPECT_EQ(+idx->m_Head.m_cCurrency, 0);
    EXPECT_EQ(+idx->m_Head.m_nTradeUnit, 100);
    EXPECT_EQ(m->m_IndexStock, CStockBase(1, "399001"));
    EXPECT_EQ(m->FindStockByCode("000002"), m->GetStock(1));
    EXPECT_EQ(m->GetStock(1)->GetIndex(), 1);
}

TEST_F(MarketTest, MarketNameIsCutWholeCharactersToTheFileField)
{
    // 16 GBK characters (32 bytes): the market file keeps 31 bytes, so 15 stay.
    std::string name;
    // The offsets 0, 2 and 4 repeat, so each step copies one whole two-byte character and the name
    // grows to 32 bytes.
    for (int i = 0; i < 16; ++i)
        name.append(kGbkClassLofIndex + 2 * (i % 3), 2);  // the two-byte characters of a GBK literal
    MarketPtr m = NewMarket(1);
    std::string doc = FullDoc(1, "<StockList count=\"1\"><Stock Code=\"1\"/></StockList>");
    // The quoted attribute Name="Test" is 11 characters long. If the document's default name
    // changes, find returns npos and replace throws instead of testing the short name.
    doc.replace(doc.find("Name=\"Test\""), 11, "Name=\"" + name + "\"");
    ASSERT_TRUE(BuildFull(m.get(), doc));
    // A cut at 31 bytes would keep the first half of the sixteenth character, so the name has to
    // end at byte 30.
    EXPECT_EQ(std::string(m->m_strName.GetString()), name.substr(0, 30));
}

// Every way a build fails (the result is false; nothing is kept).
TEST_F(MarketTest, BuildFailuresTable)
{
    // This list builds on its own, so each case that uses it fails for the one thing changed
    // around it.
    const std::string list = "<StockList count=\"1\"><Stock Code=\"000001\"/></StockList>";
    // Removes one attribute from its leading space through its closing quote. For ' ID="1"' the
    // quotes lie 4 and 6 characters past the space, so 7 characters go. The space in the search
    // keeps a short name from matching the end of a longer one. The attribute must be present, or
    // erase throws on npos.
    auto without = [&](const char* attr) {
        std::string d = FullDoc(1, list);
        const size_t at = d.find(std::string(" ") + attr + "=\"");
        d.erase(at, d.find('"', d.find('"', at) + 1) - at + 1);
        return d;
    };
    // The flag defaults to the full form, so the brief cases alone have to spell it out. It
    // selects both the builder and the market number.
    struct Case {
        const char* what;
        std::string doc;
        bool brief = false;
    } cases[] = {
        {"no ID", without("ID")},
        {"no Date", without("Date")},
        {"no Time", without("Time")},
        {"no Checksum", without("Checksum")},
        {"no Level2", without("Level2")},
        {"no Gear", without("Gear")},
        {"no Index", without("Index")},
        {"another market's ID", FullDoc(0, list)},
        {"no Attribute", "<MarketInit>" + list + "</MarketInit>"},
        {"ExchangeTime Trade without End", FullDoc(1, "<ExchangeTime><Trade Start=\"930\"/></ExchangeTime>" + list)},
        {"ContinueTime Trade without Start", FullDoc(1, "<ContinueTime><Trade End=\"930\"/></ContinueTime>" + list)},
        {"StockList without count", FullDoc(1, "<StockList><Stock Code=\"000001\"/></StockList>")},
        {"negative count", FullDoc(1, "<StockList count=\"-1\"><Stock Code=\"000001\"/></StockList>")},
        {"count beyond the document", FullDoc(1, "<StockList count=\"100000\"><Stock Code=\"1\"/></StockList>")},
        {"count of 0 allocates nothing", FullDoc(1, "<StockList count=\"0\"></StockList>")},
        {"not XML", "<MarketInit><Attribute"},
        {"brief: two TradeTime of Default 1",
         BriefDoc("<TradeTime TimeIndex=\"0\" Default=\"1\"/><TradeTime TimeIndex=\"1\" Default=\"1\"/>"), true},
        {"brief: TradeTime without Default", BriefDoc("<TradeTime TimeIndex=\"0\"/>"), true},
        {"brief: TradeTime without TimeIndex", BriefDoc("<TradeTime Default=\"1\"/>"), true},
        {"brief: TradeTime period without End",
         BriefDoc("<TradeTime TimeIndex=\"0\" Default=\"1\"><Trade Start=\"900\"/></TradeTime>"), true},
        {"brief: DP without TY", BriefDoc("<DefaultPropertys><DP NP=\"IF\"/></DefaultPropertys>"), true},
        {"brief: other element in DefaultPropertys", BriefDoc("<DefaultPropertys><XX TY=\"1\"/></DefaultPropertys>"),
         true},
        {"brief: StockList without Count", BriefDoc("<StockList count=\"1\"><SK CO=\"IF01\"/></StockList>"), true},
        {"brief: negative Count", BriefDoc("<StockList Count=\"-5\"><SK CO=\"IF01\"/></StockList>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new market, so the check that m_bInit is still false cannot be affected
        // by an earlier case. The number has to suit the document form, since a foreign ID is
        // itself a reason to refuse.
        MarketPtr m = NewMarket(c.brief ? 65 : 1);
        EXPECT_FALSE(c.brief ? BuildBrief(m.get(), c.doc) : BuildFull(m.get(), c.doc));
        EXPECT_FALSE(m->m_bInit);
    }
    MarketPtr none = NewMarket(1);
    EXPECT_FALSE(none->BuildMarketFromInitFile());  // no file
    EXPECT_FALSE(none->BuildMarketFromBriefInitFile());
}

TEST_F(MarketTest, CountAboveTheChildrenBuildsFewerAndRepeatsKeepTheFirst)
{
    MarketPtr m = NewMarket(1);
    // The count is an upper bound, not an exact number: 5 over three elements builds, and the
    // repeat then leaves two stocks. A count far beyond the document, such as 100000 in the
    // failure table, is refused instead.
    ASSERT_TRUE(BuildFull(m.get(), FullDoc(1, "<StockList count=\"5\">"
                                              "<Stock Code=\"000001\" Type=\"1\"/><Stock Code=\"000001\" Type=\"2\"/>"
                                              "<Stock Code=\"000003\" Type=\"3\"/></StockList>")));
    ASSERT_EQ(Codes(m.get()), (std::vector<std::string>{"000001", "000003"}));
    EXPECT_EQ(+As<SZ>(m.get(), 0)->m_Head.m_wType, 1);
    // The list ends at an element that is not a Stock with a Code.
    MarketPtr e = NewMarket(1);
    // A Stock with no Code attribute ends the list, so 000002 after it is not reached. That
    // differs from an empty Code, which is skipped while the list goes on.
    ASSERT_TRUE(BuildFull(e.get(), FullDoc(1, "<StockList count=\"3\"><Stock Code=\"000001\"/><Stock/>"
                                              "<Stock Code=\"000002\"/></StockList>")));
    EXPECT_EQ(Codes(e.get()), std::vector<std::string>{"000001"});
}

TEST_F(MarketTest, LongCodesAreSkippedNeverCut)
{
    // "1234567890" cut to nine characters would be the next security's code.
    MarketPtr m = NewMarket(1);
    ASSERT_TRUE(BuildFull(m.get(), FullDoc(1, "<StockList count=\"3\"><Stock Code=\"1234567890\" Type=\"9\"/>"
                                              "<Stock Code=\"123456789\" Type=\"5\"/><Stock Code=\"\"/></StockList>")));
    ASSERT_EQ(Codes(m.get()), std::vector<std::string>{"123456789"});
    // Type 5 belongs to the nine-character element. Had the longer code been cut, it would have
    // come first with type 9 and won, because repeats keep the first.
    EXPECT_EQ(+As<SZ>(m.get(), 0)->m_Head.m_wType, 5);
}

// Unsorted codes with a repeat far from the first: sorted, the first kept, and
// the market reloads from its local files with the same records.
TEST_F(MarketTest, UnsortedBuildIsSortedAndReloadsFromLocalFiles)
{
    MarketPtr m = NewMarket(1);
    // The two 000009 elements have 000002 between them, so comparing neighbours in document order
    // would miss the repeat. Their types, 1 and 3, tell which one was kept.
    ASSERT_TRUE(BuildFull(m.get(), FullDoc(1, "<ExchangeTime><Trade Start=\"930\" End=\"1500\"/></ExchangeTime>"
                                              "<ContinueTime><Trade Start=\"930\" End=\"1000\"/>"
                                              "<Stock Code=\"000009\"/></ContinueTime>"
                                              "<StockList count=\"4\"><Stock Code=\"000009\" Type=\"1\" Name=\"N9\"/>"
                                              "<Stock Code=\"000002\" Type=\"2\"/><Stock Code=\"000009\" Type=\"3\"/>"
                                              "<Stock Code=\"000005\" Type=\"4\"/></StockList>")));
    ASSERT_EQ(Codes(m.get()), (std::vector<std::string>{"000002", "000005", "000009"}));
    EXPECT_EQ(+As<SZ>(m.get(), 2)->m_Head.m_wType, 1);  // the first 000009
    EXPECT_STREQ(As<SZ>(m.get(), 2)->m_szShortName, "N9");
    EXPECT_EQ(+As<SZ>(m.get(), 2)->m_Head.m_cTradeTime, 1);
    // The first element of the document ends up last after sorting, so the index stock has to
    // follow its code and not its position.
    EXPECT_EQ(m->m_IndexStock, CStockBase(1, "000009"));  // Index 0 in document order
    // Sorting moves the stocks, so each one's stored index and the lookup by code must agree with
    // the final order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->GetStock(i)->GetIndex(), i);
        EXPECT_EQ(m->FindStockByCode(CodeOf(m.get(), i).c_str()), m->GetStock(i));
    }
    ASSERT_TRUE(m->SaveMarketToLocalFile());

    MarketPtr back = NewMarket(1);
    // The market is loaded first and its stock data second. The count is asserted before the
    // memcmp, which reads three whole records from both markets.
    ASSERT_TRUE(back->LoadMarketFromLocalFile());
    ASSERT_TRUE(back->LoadMarketDataFromLocalFile());
    ASSERT_EQ(back->m_nStockCount, 3);
    EXPECT_EQ(std::memcmp(back->GetRecordBytes(), m->GetRecordBytes(), 3 * sizeof(SZ)), 0);
    EXPECT_EQ(back->m_IndexStock, m->m_IndexStock);
    EXPECT_EQ(back->m_nStockTradeTimeCount, 1);
}

// ---- brief documents (futures market 65) ----
const char kBriefTimes[] =
    "<TradeTime TimeIndex=\"7\" Default=\"1\"><Trade Start=\"930\" End=\"1130\"/></TradeTime>"
    "<TradeTime TimeIndex=\"8\" Default=\"0\"><Trade Start=\"2100\" End=\"230\"/></TradeTime>";
// The first entry serves type 1536 with prefix IF, and its lower-case "if" still matches IF2406.
// The second, without NP, is the fallback for other 1536 codes, and the third covers the index
// type 256. TM names a TradeTime by its TimeIndex, not by its position.
const char kBriefDefaults[] =
    "<DefaultPropertys>"
    "<DP TY=\"1536\" NP=\"if\" HD=\"300\" CR=\"2\" PS=\"1\" TM=\"8\" PV=\"3.5\" V5=\"9\" FC=\"300\" PST=\"4000.5\"/>"
    "<DP TY=\"1536\" HD=\"10000\" PS=\"3\" FC=\"10000\" PST=\"99\"/>"
    "<DP TY=\"256\" HD=\"55\" CR=\"5\" PS=\"2\"/>"
    "</DefaultPropertys>";

TEST_F(MarketTest, BriefDocumentDefaultsPrefixesAndInheritedType)
{
    MarketPtr m = NewMarket(65);
    // Seven elements go in and four stocks come out: the codes of 10 and 11 characters and the one
    // with a byte above 0x7F are skipped. The brief list needs Count with a capital C, where the
    // full list uses count.
    ASSERT_TRUE(BuildBrief(m.get(), BriefDoc(std::string(kBriefTimes) + kBriefDefaults +
                                             "<StockList Count=\"7\">"
                                             "<SK CO=\"IF2406\" TY=\"1536\" NM=\"IFa\"/>"
                                             "<SK CO=\"TF2406\" NM=\"TFa\"/>"          // TY of the previous
                                             "<SK CO=\"TF2409\" FC=\"7\" TM=\"7\" HD=\"1\"/>"
                                             "<SK CO=\"ABCDEFGHIJK\"/>"                 // 11 characters
                                             "<SK CO=\"\xB2\xE2" "01\"/>"              // a byte above 0x7F
                                             "<SK CO=\"0123456789\"/>"                  // 10 characters
                                             "<SK CO=\"ZZ01\" TY=\"256\" HD=\"9\"/>"    // an index keeps its unit
                                             "</StockList>")));
    EXPECT_TRUE(m->m_bInit);
    ASSERT_EQ(Codes(m.get()), (std::vector<std::string>{"IF2406", "TF2406", "TF2409", "ZZ01"}));
    // The TradeTime with Default 1 becomes the market's own schedule, so of the two just one is
    // appended as an extra.
    EXPECT_EQ(m->m_nStockTradeTimeCount, 1);
    EXPECT_EQ(m->m_TradeTime.size(), 1);

    // This element gives no more than code, type and name, so the numbers checked below come from
    // its default entry.
    const FU* f = As<FU>(m.get(), 0);  // the IF entry
    EXPECT_EQ(+f->m_Head.m_nTradeUnit, 300);
    EXPECT_EQ(+f->m_Head.m_cCurrency, 2);
    EXPECT_EQ(+f->m_Head.m_cPrecision, 1);
    EXPECT_FLOAT_EQ(+f->m_Head.m_fPrevClose, 3.5f);
    EXPECT_FLOAT_EQ(+f->m_Head.m_f5DayVol, 9.0f);
    EXPECT_EQ(+f->m_Head.m_cTradeTime, 1);  // entry TM 8 -> the appended schedule
    EXPECT_EQ(+f->m_wFactor, 300);
    EXPECT_FLOAT_EQ(+f->m_fPreSettlePrice, 4000.5f);
    EXPECT_STREQ(f->m_szName, "IFa");

    // The inherited type matters twice: it is stored in the record, and it selects the default
    // entry. It carries on to the next element as well, so TF2409 also gets 1536 from IF2406.
    const FU* t = As<FU>(m.get(), 1);  // TY inherited, no TF entry: the entry without prefix
    EXPECT_EQ(+t->m_Head.m_wType, 1536);
    EXPECT_EQ(+t->m_Head.m_nTradeUnit, 10000);
    EXPECT_EQ(+t->m_Head.m_cPrecision, 3);
    EXPECT_EQ(+t->m_Head.m_cTradeTime, 255);  // entry TM 0 is no TimeIndex of the document
    EXPECT_EQ(+t->m_wFactor, 10000);
    EXPECT_FLOAT_EQ(+t->m_fPreSettlePrice, 99.0f);

    // Values are taken one by one: FC, HD and TM come from the element, while the missing PST
    // still falls back to the entry's 99.
    const FU* own = As<FU>(m.get(), 2);  // the element's own values win
    EXPECT_EQ(+own->m_wFactor, 7);
    EXPECT_FLOAT_EQ(+own->m_fPreSettlePrice, 99.0f);
    EXPECT_EQ(+own->m_Head.m_nTradeUnit, 1);
    EXPECT_EQ(+own->m_Head.m_cTradeTime, 0);  // TM 7 -> the market's own time

    const FU* idx = As<FU>(m.get(), 3);
    EXPECT_EQ(+idx->m_Head.m_nTradeUnit, 100);  // neither the entry's HD nor its own for an index
    EXPECT_EQ(+idx->m_Head.m_cCurrency, 0);
    EXPECT_EQ(+idx->m_Head.m_cPrecision, 2);
    EXPECT_EQ(+idx->m_wFactor, 1);  // futures record default, no futures entry for the type
}

TEST_F(MarketTest, FindBriefDefaultPropertyOrder)
{
    // Entries 0 and 2 have the same type and an empty prefix, so the calls below can tell a first
    // match from a last one. The results point into this vector, so it must not grow between the
    // calls.
    std::vector<TBriefDefaultProperty> entries(4);
    entries[0].wType = 0x600;
    entries[1].wType = 0x600;
    entries[1].strPrefix = "IF";
    entries[2].wType = 0x600;
    entries[3].wType = 0x200;
    EXPECT_EQ(CMarketImpl::FindBriefDefaultProperty(entries, 0x600, "IF"), &entries[1]);
    // An equal prefix is looked for first. With no TF entry, the search falls back to the last
    // 0x600 entry without a prefix, which is 2 and not 0.
    EXPECT_EQ(CMarketImpl::FindBriefDefaultProperty(entries, 0x600, "TF"), &entries[2]);  // last without prefix
    // The empty prefix counts as an equal match here, so the first such entry is returned and the
    // fallback to the last is not used.
    EXPECT_EQ(CMarketImpl::FindBriefDefaultProperty(entries, 0x600, ""), &entries[0]);   // first equal (empty)
    EXPECT_EQ(CMarketImpl::FindBriefDefaultProperty(entries, 0x300, ""), nullptr);
}

// ---- the extended-market file ----
TEST_F(MarketTest, ExtendedMarketTakesItsOwnStocksUpToItsCount)
{
    TiXmlDocument doc;
    // The legacy encoding makes TinyXML take the bytes as they are, without treating them as
    // UTF-8.
    doc.Parse("<MarketAll><MarketList count=\"1\"/><StockList count=\"5\">"
              "<Stock ID=\"79\" Code=\"USDCNY\" Type=\"2048\" SubType=\"ff\" Name=\"U\"/>"
              "<Stock ID=\"80\" Code=\"EURUSD\" Type=\"2048\"/>"
              "<Stock ID=\"79\" Code=\"EURCNY\" Type=\"2048\"/>"
              "<Stock ID=\"79\" Code=\"ABCDEFGHIJ\" Type=\"2048\"/>"
              "<Stock ID=\"79\" Code=\"JPYCNY\" Type=\"2048\"/>"
              "</StockList></MarketAll>",
              nullptr, TIXML_ENCODING_LEGACY);
    MarketPtr m = NewMarket(79);
    EXPECT_FALSE(m->BuildMarketFromExtInitFile(&doc));  // no announced count
    // Before the build m_nStockCount is an input, the limit on how many stocks to take; afterwards
    // it holds the number built. Here 10 becomes 3, since one stock belongs to market 80 and one
    // code has ten characters.
    m->m_nStockCount = 10;
    ASSERT_TRUE(m->BuildMarketFromExtInitFile(&doc));
    EXPECT_EQ(m->m_nSource, 2);
    EXPECT_FALSE(m->m_bInit);
    ASSERT_EQ(Codes(m.get()), (std::vector<std::string>{"EURCNY", "JPYCNY", "USDCNY"}));
    EXPECT_EQ(+m->GetStockRecord(2)->m_dwSubType, 0xFFu);
    EXPECT_STREQ(m->GetStock(2)->GetName(), "U");
    // A repeated call on a built market succeeds without adding the stocks again, but a null
    // document is still refused.
    EXPECT_TRUE(m->BuildMarketFromExtInitFile(&doc));  // already built
    EXPECT_EQ(m->m_nStockCount, 3);
    EXPECT_FALSE(m->BuildMarketFromExtInitFile(nullptr));

    MarketPtr few = NewMarket(79);
    // The limit applies in document order before sorting. USDCNY is the market's first element,
    // although EURCNY would sort ahead of it.
    few->m_nStockCount = 1;  // the announced count bounds the build
    ASSERT_TRUE(few->BuildMarketFromExtInitFile(&doc));
    EXPECT_EQ(Codes(few.get()), std::vector<std::string>{"USDCNY"});
}

}  // namespace
