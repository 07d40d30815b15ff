// The system class files: reference sections and pairs, "Margin.ini",
// "SYSMarket.XML" and the reloads by reference kind.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClassFilesKit.h"
#include "ClassManager.h"
#include "DataPaths.h"
#include "GbkText.h"
#include "support/RecordPrinters.h"

namespace {

using namespace classfiles;

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------
struct SectionCase {
    // The line as it stands in the section, without a line end, since the test appends CR LF
    // itself.
    const char* entry;
    // False means that the line must leave no pair at all. The pairs after it then move up by one,
    // and the two expectation fields are not looked at.
    bool kept;
    CStockBase first;
    // The empty key where the line yields one security only.
    CStockBase related;
};

// The entries go into one section and are read in one call, so the order of the resulting pairs is
// checked along with the parsing. Seven of the eleven lines are kept: "0,601628" is the sixth line
// but becomes pairs[3], because the two lines before it are dropped.
TEST_F(ClassFilesTest, ReadRefSectionEntries)
{
    // The rows fit one rule: blanks and '=' both part tokens, and the first two tokens make the
    // pair. So "0,600031 72,00002=9,1" is complete before its '=' and the "9,1" goes unused, while
    // "=72,00001" has a single token, which becomes the first security. A token that is present
    // but does not parse drops the whole line, whereas an absent second token does not.
    const SectionCase cases[] = {
        {"0,600028=72,00386", true, S(0, "600028"), S(72, "00386")},
        {"0,600029 = 72,01055", true, S(0, "600029"), S(72, "01055")},      // blanks around '='
        {"0,601111=72,00753 9,999", true, S(0, "601111"), S(72, "00753")},  // a third token is ignored
        {"0,601600=0,601600", false, {}, {}},                               // both sides equal
        {"0,601618=7200390", false, {}, {}},                                // second side without a comma
        {"0,601628", true, S(0, "601628"), CStockBase()},                    // one-sided: related empty
        {"nothing=72,00001", false, {}, {}},                                 // first side does not parse
        {"0,12345678901=72,1", false, {}, {}},                               // code longer than the key
        {"=72,00001", true, S(72, "00001"), CStockBase()},                    // no key: the value's first token
        {"0,600031 72,00002=9,1", true, S(0, "600031"), S(72, "00002")},      // two tokens before '='
        {"0,600032==72,00003", true, S(0, "600032"), S(72, "00003")},        // '=' again after the first
    };
    // Once WriteConfig has turned the text into GBK, this header has to match the bytes of
    // kGbkRefSectionAH, or the section is not found.
    std::string ini = "[AH股对照]\r\n";
    for (const SectionCase& c : cases) ini += std::string(c.entry) + "\r\n";
    WriteConfig(DataPath::kMarketReferenceFile, ini);

    // The vector starts with a pair that is not in the file. As pairs[0] must be 600028 and the
    // final size must equal n, the call has to replace the content and not append to it.
    std::vector<TStockRef> pairs{{S(1, "X"), S(1, "Y")}};
    CClassManager::ReadRefSection(kGbkRefSectionAH, pairs, GetConfigXmlFileName(DataPath::kMarketReferenceFile),
                                  false);
    // Counts the kept entries seen so far, which makes it the index of the next expected pair; a
    // dropped entry does not advance it.
    size_t n = 0;
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.entry);
        if (!c.kept) continue;
        // Stops the test before it indexes past the end when fewer pairs were read than expected.
        ASSERT_LT(n, pairs.size());
        EXPECT_EQ(pairs[n].m_Stock, c.first);
        EXPECT_EQ(pairs[n].m_RefStock, c.related);
        ++n;
    }
    // The loop looks at the first n pairs only, so surplus pairs at the end show up here.
    EXPECT_EQ(pairs.size(), n);
}

// A line is "0,", six digits, '=' and LF, which makes 10 bytes, so 40000 entries give about 400000
// bytes. A reader with a 320000-byte limit would stop near entry 32000.
TEST_F(ClassFilesTest, ALongSectionIsReadToItsLastEntry)
{
    // Far more than a 320000-byte section buffer holds: nothing is cut.
    std::string ini = "[主要指数]\n";
    constexpr int kEntries = 40000;
    // The codes run from 100000 to 139999, so they keep six digits and the lines keep one length.
    for (int i = 0; i < kEntries; ++i) ini += "0," + std::to_string(100000 + i) + "=\n";
    // Guards the premise: with fewer or shorter entries the test would still pass but would no
    // longer cross the limit.
    ASSERT_GT(ini.size(), 320000u);
    WriteConfig(DataPath::kMarketReferenceFile, ini);
    std::vector<TStockRef> pairs;
    CClassManager::ReadRefSection(kGbkRefSectionMainIndex, pairs, GetConfigXmlFileName(DataPath::kMarketReferenceFile),
                                  true);
    // Has to be an ASSERT, because back() on an empty vector is undefined. The count and the last
    // key together show that nothing was cut or doubled.
    ASSERT_EQ(pairs.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(pairs.back().m_Stock, S(0, std::to_string(100000 + kEntries - 1).c_str()));
}

TEST_F(ClassFilesTest, ReferencePairsAreSortedAndReversed)
{
    // The AH lines stand in falling code order, so the lookups work only if loading sorts the
    // pairs. 600000 appears in two sections and twice in the last one, which shows that the
    // relations are kept apart and that one A share may have several bonds.
    WriteConfig(DataPath::kMarketReferenceFile,
                "[AH股对照]\n0,601988=72,03988\n0,600028=72,00386\n"
                "[AB股对照]\n0,600054=0,900942\n"
                "[关联申购代码]\n0,600000=0,730000\n"
                "[可转债对照]\n0,600000=0,110059\n0,600000=0,113044\n");
    CClassManager cm;
    cm.LoadReferencePairs();
    EXPECT_EQ(cm.GetHKStock(S(0, "600028")), S(72, "00386"));
    // The reverse direction searches by the second security, for which the sorting by the first
    // one is of no help.
    EXPECT_EQ(cm.GetAStockByHKStock(S(72, "03988")), S(0, "601988"));
    EXPECT_EQ(cm.GetAStockByBStock(S(0, "900942")), S(0, "600054"));
    EXPECT_EQ(cm.GetUnderStockFromBuyStock(S(0, "730000")), S(0, "600000"));
    EXPECT_EQ(cm.GetAStockByConvertibleStock(S(0, "113044")), S(0, "600000"));
    CCodeSet bonds;
    EXPECT_TRUE(cm.GetConvertibleStockList(S(0, "600000"), bonds));
    EXPECT_EQ(bonds.GetCount(), 2);
    // A stock without a pair answers with the empty key.
    EXPECT_EQ(cm.GetHKStock(S(0, "600001")), CStockBase());
}

// ---------------------------------------------------------------------------
// Margin.ini
// ---------------------------------------------------------------------------
struct MarginCase {
    const char* name;
    // Raw bytes, written without the GBK step, so that the line ends reach the reader exactly as
    // given here.
    std::string bytes;
    // Stocks that must be in the margin set. Their order plays no part, as they are asked for one
    // by one.
    std::vector<CStockBase> members;
};

TEST_F(ClassFilesTest, MarginFileLineEnds)
{
    // A line of 1102 bytes. Neither the line nor a remainder of it may keep the reader from 600036
    // two lines further on.
    const std::string longLine = "0," + std::string(1100, '1');
    const MarginCase cases[] = {
        // A blank CR LF line still holds its '\r': the reading goes on.
        {"crlf with blank lines", "0,600000\r\n\r\n1,000001\r\n\r\n0,600519\r\n",
         {S(0, "600000"), S(0, "600519"), S(1, "000001")}},
        // With LF line ends the first blank line ends the list.
        {"lf stops at a blank line", "0,600000\n1,000001\n\n0,600519\n", {S(0, "600000"), S(1, "000001")}},
        {"no final line end", "0,600000\n1,000002", {S(0, "600000"), S(1, "000002")}},
        {"a CR at the front", "\r0,600000\n", {S(0, "600000")}},
        {"over-long and bad lines are skipped", longLine + "\nnot a code\n0,600036\n", {S(0, "600036")}},
    };
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfigBytes(DataPath::kMarginFile, c.bytes);
        // A new manager for each case, so that stocks from an earlier file cannot satisfy the
        // checks of a later one.
        CClassManager cm;
        cm.LoadMarginClass();
        std::vector<CStockBase> got;
        for (const CStockBase& s : c.members) EXPECT_TRUE(cm.IsSupportRzrq(s)) << s.GetCode();
        // 600001 stands in none of the files, so a set that answers true to everything fails here.
        EXPECT_FALSE(cm.IsSupportRzrq(S(0, "600001")));
    }
}

// Two stores of the same data are followed: the set behind IsSupportRzrq and the class "融资融券". A
// successful load refreshes both once the class exists, but a load without a file changes the set
// alone, so the two may differ afterwards.
TEST_F(ClassFilesTest, MarginReloadRefillsItsClassAndAMissingFileEmptiesOnlyTheSet)
{
    WriteConfig(DataPath::kMarginFile, "0,600000\n0,600036\n");
    CClassManager cm;
    cm.LoadMarginClass();
    // Creates the class from the set loaded just before, so it has to come after the first load.
    // It is called once; the later loads refill the class by themselves.
    cm.BuildMarginClass(kGbkCategoryBlock);
    EXPECT_EQ(Stocks(cm, "融资融券"), (std::vector<CStockBase>{S(0, "600000"), S(0, "600036")}));

    // Shares no stock with the first file, so a load that merged instead of replacing would leave
    // 600000 in the class.
    WriteConfig(DataPath::kMarginFile, "1,000001\n");
    cm.LoadMarginClass();
    EXPECT_EQ(Stocks(cm, "融资融券"), (std::vector<CStockBase>{S(1, "000001")}));

    CFileEx::DeleteFileA(GetConfigXmlFileName(DataPath::kMarginFile));
    cm.LoadMarginClass();
    EXPECT_FALSE(cm.IsSupportRzrq(S(1, "000001")));
    EXPECT_EQ(Stocks(cm, "融资融券"), (std::vector<CStockBase>{S(1, "000001")}));  // the class keeps its stocks
}

// ---------------------------------------------------------------------------
// SYSMarket.XML
// ---------------------------------------------------------------------------
const char kSysMarket[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<SysMarket>\n"
    "  <!--常用-->\n"
    "  <沪深>\n"
    "    <上证A股 MarketClass=\"0-201\" SortKey=\"60 61\" SumKey=\"SHA\" Key=\"SZAG,SHAG\" ClassType=\"10\" "
    "SumSort=\"1\" MainName=\"沪深\"/>\n"
    "    <混合 MarketClass=\"1-200,0-100-3,-5,77\" SumSort=\"2\"/>\n"
    "    <沪股通标签 MarketClass=\"[沪股通]\" RefFileName=\"沪股通\"/>\n"
    "    <AH MarketClass=\"[ AH股对照 ]\"/>\n"
    "    <空括号 MarketClass=\"[香港重要指数]\"/>\n"
    "  </沪深>\n"
    "  <沪深>\n"
    "    <深证A股 MarketClass=\"1-201\"/>\n"
    "  </沪深>\n"
    "</SysMarket>\n";

// The AH pairs are not in code order, so a list that starts with 600028 proves the sorting. In
// "沪股通" one entry has a '=' and the other has none, and both must count.
const char kReferenceIni[] =
    "[AH股对照]\n0,601988=72,03988\n0,600028=72,00386\n"
    "[AB股对照]\n0,600054=0,900942\n"
    "[沪股通]\n0,600000=\n0,600519\n"
    "[深股通]\n1,000001\n";

TEST_F(ClassFilesTest, SysMarketCategoriesClassesAndAttributes)
{
    WriteConfig(DataPath::kMarketReferenceFile, kReferenceIni);
    WriteConfig(DataPath::kSysMarketXmlFile, kSysMarket);
    CClassManager cm;
    // The pairs have to be loaded before the document, because the class "AH股对照" takes its stocks
    // from them while the document is read.
    cm.LoadReferencePairs();
    cm.LoadSysMarketXml();

    // The comment opens a category of its own; a repeated category replaces the first in place.
    std::vector<CString> categories;
    cm.GetCategoryList(categories);
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].str(), Gbk("常用"));
    EXPECT_EQ(categories[1].str(), Gbk("沪深"));
    // The second "沪深" element replaces the class list of the first one. The class records that the
    // first element created stay in the store, which is why they can still be read below.
    EXPECT_EQ(CategoryClasses(cm, "沪深"), (std::vector<std::string>{Gbk("深证A股")}));

    TClassRecord a("");
    ASSERT_TRUE(cm.GetClassRecord(Gbk("上证A股").c_str(), a));
    ASSERT_EQ(a.m_vecSubClass.size(), 1u);
    // The numbers in "MarketClass" are hexadecimal too: "0-201" gives market 0 and type 0x201,
    // with sub-type 0 because there is no third part.
    EXPECT_EQ(a.m_vecSubClass[0], TMarketType(0, 0x201, 0));
    EXPECT_EQ(a.m_nClassType, 16);  // hexadecimal
    EXPECT_EQ(a.m_bSumSort, 1);
    EXPECT_EQ(a.m_strMainName.str(), Gbk("沪深"));
    EXPECT_EQ(a.m_strSortKey, "60 61");

    TClassRecord mixed("");
    ASSERT_TRUE(cm.GetClassRecord(Gbk("混合").c_str(), mixed));
    // Of the four parts in "1-200,0-100-3,-5,77" two are used: "0-100-3" carries sub-type 3, while
    // "-5" and "77" lack a market or a type and are passed over without spoiling the rest.
    EXPECT_EQ(mixed.m_vecSubClass, (std::vector<TMarketType>{TMarketType(1, 0x200, 0), TMarketType(0, 0x100, 3)}));
    // The element has SumSort="2", so a number other than zero is not enough to switch this on.
    EXPECT_EQ(mixed.m_bSumSort, 0);

    // The bracket class is named by its bracket, filled from its section, and fills the connect set.
    EXPECT_FALSE(HasClass(cm, "沪股通标签"));
    EXPECT_EQ(Stocks(cm, "沪股通"), (std::vector<CStockBase>{S(0, "600000"), S(0, "600519")}));
    EXPECT_TRUE(cm.IsGGTBase(S(0, "600519")));
    EXPECT_FALSE(cm.IsGGTBase(S(1, "000001")));  // "深股通" has no class element here
    // The pair class from the pairs (sorted), a bracket without a section stays empty.
    EXPECT_EQ(Stocks(cm, "AH股对照"), (std::vector<CStockBase>{S(0, "600028"), S(0, "601988")}));
    // Stocks() returns an empty vector for an absent class as well, so HasClass is needed to tell
    // an empty class from none.
    EXPECT_TRUE(HasClass(cm, "香港重要指数"));
    EXPECT_TRUE(Stocks(cm, "香港重要指数").empty());
}

struct HotKeyCase {
    const char* key;
    EHotKeyType type;
    // Counts the nodes below the root from 0, the comment included: "常用" is 0, the first "沪深" 1
    // and the second 2.
    int main;
    // Place of the class element within its category, from 0. "AH" is the fourth element of the
    // first "沪深", hence 3.
    int cls;
};

// The main index follows the document and not the category list. "深证A股" gets 2 although the list
// has just two entries, because the repeated "沪深" is counted again here.
TEST_F(ClassFilesTest, SysMarketHotKeys)
{
    WriteConfig(DataPath::kSysMarketXmlFile, kSysMarket);
    CClassManager cm;
    cm.LoadSysMarketXml();
    // "SortKey" is split at blanks and "Key" at commas, and each part becomes a hot key of its own
    // that points to the same element.
    const HotKeyCase cases[] = {
        {"上证A股", eHotKeyTag, 1, 0}, {"60", eHotKeySortKey, 1, 0},   {"61", eHotKeySortKey, 1, 0},
        {"SHA", eHotKeySumKey, 1, 0},  {"SZAG", eHotKeySpiritKey, 1, 0}, {"SHAG", eHotKeySpiritKey, 1, 0},
        {"AH", eHotKeyTag, 1, 3},      {"深证A股", eHotKeyTag, 2, 0},
    };
    for (const HotKeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        CXMLHotKey key;
        ASSERT_TRUE(cm.GetXMLDefinedHotkey(Gbk(c.key).c_str(), key));
        EXPECT_EQ(key.GetHotKeyType(), c.type);
        EXPECT_EQ(key.GetMainIndex(), c.main);
        EXPECT_EQ(key.GetClassIndex(), c.cls);
    }
    CXMLHotKey none;
    // "SH" is the beginning of "SHA" and "SHAG", but a key has to match as a whole.
    EXPECT_FALSE(cm.GetXMLDefinedHotkey("SH", none));
}

TEST_F(ClassFilesTest, ADocumentThatDoesNotLoadChangesNothing)
{
    WriteConfig(DataPath::kSysMarketXmlFile, kSysMarket);
    CClassManager cm;
    cm.LoadSysMarketXml();
    // The end tag does not match the open "broken" element, so the parser rejects the text. The
    // old state may therefore be dropped only after the new document has parsed.
    WriteConfig(DataPath::kSysMarketXmlFile, "<SysMarket><broken></SysMarket>");
    cm.LoadSysMarketXml();
    EXPECT_EQ(CategoryClasses(cm, "沪深"), (std::vector<std::string>{Gbk("深证A股")}));
    CXMLHotKey key;
    EXPECT_TRUE(cm.GetXMLDefinedHotkey("SHA", key));
}

// The rows fit one rule: if both brackets are present, the name is the first token when brackets
// and blanks part the text. "[ A B ]" gives "A" and "x[y]" gives "x". With a bracket missing, or
// with no token as in "[]", the name is empty.
TEST(ExtractBracketNameTest, Table)
{
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"[AB]", "AB"}, {"[ A B ]", "A"}, {"x[y]", "x"}, {"[only", ""}, {"0-201", ""}, {"[]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractBracketName(c.text), c.name) << c.text;
}

// ---------------------------------------------------------------------------
// Reloads by reference kind
// ---------------------------------------------------------------------------
class ReloadTest : public ClassFilesTest {
protected:
    // The base class has to run first, as it creates the configuration folder the files go to.
    // LoadAll comes last because it reads those files.
    void SetUp() override
    {
        ClassFilesTest::SetUp();
        WriteConfig(DataPath::kMarketReferenceFile, kReferenceIni);
        WriteConfig(DataPath::kSysMarketXmlFile,
                    "<SysMarket><沪深>"
                    "<AH MarketClass=\"[AH股对照]\"/>"
                    "<AB MarketClass=\"[AB股对照]\"/>"
                    "<沪股通 MarketClass=\"[沪股通]\" RefFileName=\"沪股通\"/>"
                    "<深股通 MarketClass=\"[深股通]\" RefFileName=\"深股通\"/>"
                    "<港指 MarketClass=\"[香港重要指数]\"/>"
                    "</沪深></SysMarket>");
        cm.LoadAll();
    }
    // Takes the class name from the kind, so the two always fit together. A test that needs
    // another combination calls ReloadReferenceType directly.
    void Reload(ERefTypeId id) { cm.ReloadReferenceType(id, GetRefTypeClassName(id)); }
    // GoogleTest builds a new fixture object for every test, so no test sees the reloads of
    // another.
    CClassManager cm;
};

TEST_F(ReloadTest, PairKindsRefreshPairsClassAndReverse)
{
    // The new file already has data for several kinds, so the checks can show that a reload takes
    // in its own kind and leaves the others as they were.
    WriteConfig(DataPath::kMarketReferenceFile,
                "[AH股对照]\n0,601318=72,02318\n[AB股对照]\n0,600054=0,900942\n[沪股通]\n0,600000=\n"
                "[关联申购代码]\n0,600000=0,730000\n[可转债对照]\n0,600000=0,110059\n");
    Reload(eRefAH);
    EXPECT_EQ(cm.GetHKStock(S(0, "601318")), S(72, "02318"));
    EXPECT_EQ(cm.GetAStockByHKStock(S(72, "02318")), S(0, "601318"));
    // The old pair must be gone: a reload replaces the pairs and does not merge them.
    EXPECT_EQ(cm.GetHKStock(S(0, "600028")), CStockBase());
    // The class element names no "RefFileName": the pair class is refreshed all the same.
    EXPECT_EQ(Stocks(cm, "AH股对照"), (std::vector<CStockBase>{S(0, "601318")}));

    // The pair is in the file by now, but the AH reload did not read it; it appears after the
    // reload of its own kind.
    EXPECT_EQ(cm.GetUnderStockFromBuyStock(S(0, "730000")), CStockBase());
    Reload(eRefUnderBuy);
    EXPECT_EQ(cm.GetUnderStockFromBuyStock(S(0, "730000")), S(0, "600000"));
    Reload(eRefConvertible);
    EXPECT_EQ(cm.GetAStockByConvertibleStock(S(0, "110059")), S(0, "600000"));
}

// The file has changed and the name passed is that of the AH section, so a reload that went by the
// name instead of the id would bring in 601318 and lose 600028.
TEST_F(ReloadTest, KindsWithoutAnActionChangeNothing)
{
    WriteConfig(DataPath::kMarketReferenceFile, "[AH股对照]\n0,601318=72,02318\n");
    for (ERefTypeId id : {eRefRisk, eRefKeyIndex, static_cast<ERefTypeId>(99)}) {
        cm.ReloadReferenceType(id, kGbkRefSectionAH);
        EXPECT_EQ(cm.GetHKStock(S(0, "600028")), S(72, "00386"));
        EXPECT_EQ(Stocks(cm, "AH股对照"), (std::vector<CStockBase>{S(0, "600028"), S(0, "601988")}));
    }
}

TEST_F(ReloadTest, ConnectClassReloadRefillsClassAndSet)
{
    EXPECT_TRUE(cm.IsGGTBase(S(1, "000001")));
    // The blank before '=' must not become part of the code. The "沪股通" section is present but has
    // no entries, for the second half of the test.
    WriteConfig(DataPath::kMarketReferenceFile, "[深股通]\n1,000002 =\n[沪股通]\n");
    Reload(eRefShenGuTong);
    EXPECT_EQ(Stocks(cm, "深股通"), (std::vector<CStockBase>{S(1, "000002")}));
    EXPECT_TRUE(cm.IsGGTBase(S(1, "000002")));
    EXPECT_FALSE(cm.IsGGTBase(S(1, "000001")));
    // An empty section leaves the class and its set empty.
    Reload(eRefHuGuTong);
    // The class record must survive with an empty list. Checking Stocks() alone would also pass if
    // the reload had removed the class.
    EXPECT_TRUE(HasClass(cm, "沪股通"));
    EXPECT_TRUE(Stocks(cm, "沪股通").empty());
    EXPECT_FALSE(cm.IsGGTBase(S(0, "600000")));
}

TEST_F(ReloadTest, AClassWithoutItsSectionNameIsNotRefilled)
{
    // The section now has an entry, so the class staying empty is due to its element and not to a
    // lack of data.
    WriteConfig(DataPath::kMarketReferenceFile, "[香港重要指数]\n72,HSI=1\n");
    Reload(eRefHKIndex);
    EXPECT_TRUE(Stocks(cm, "香港重要指数").empty());  // its element names no "RefFileName"
}

TEST_F(ReloadTest, IndexBlockKindRebuildsTheIndexBlockClass)
{
    EXPECT_TRUE(Stocks(cm, "指数板块").empty());
    WriteConfig(DataPath::kMarketReferenceFile, "[指数板块]\n76,880001=1\n76,880002\n");
    Reload(eRefIndexBlock);
    EXPECT_EQ(Stocks(cm, "指数板块"), (std::vector<CStockBase>{S(76, "880001"), S(76, "880002")}));
    const std::vector<std::string> summary = CategoryClasses(cm, "板块指数");
    // The reload has to put the class into this category, and exactly once.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), Gbk("指数板块")), 1);
}

TEST(RefTypeClassNameTest, EveryKindHasItsName)
{
    EXPECT_STREQ(GetRefTypeClassName(eRefAH), kGbkRefSectionAH);
    EXPECT_STREQ(GetRefTypeClassName(eRefVoteInfo), kGbkRefSectionVoteInfo);
    EXPECT_STREQ(GetRefTypeClassName(eRefShenGuTong), kGbkRefSectionShenGuTong);
    // A value without a name gives a null pointer and not an empty string, so a caller must test
    // it before using it as text.
    EXPECT_EQ(GetRefTypeClassName(static_cast<ERefTypeId>(13)), nullptr);
}

}  // namespace

namespace {

// Reference reloads (the refresher's reply thread) while host threads read
// the pairs, the pair class and the connect set: each read sees one whole
// generation.
TEST_F(ReloadTest, ReloadsWhileHostThreadsRead)
{
    // Generation g: the A share 600028 pairs with H share 0000g, and the
    // class "深股通" and its set hold g + 1 securities.
    auto write = [this](int g) {
        // One digit is put behind fixed zeros, so a generation has to stay below 10 to keep five
        // digits for the H share and six for the others. The loop below ends at 7.
        std::string ini = "[AH股对照]\n0,600028=72,0000" + std::to_string(g) + "\n[深股通]\n";
        for (int i = 0; i <= g; ++i) ini += "1,00000" + std::to_string(i) + "=\n";
        WriteConfig(DataPath::kMarketReferenceFile, ini);
    };
    write(0);
    // Puts the class into the generated form before the readers start; the list from SetUp begins
    // with 000001 and would be counted as torn.
    Reload(eRefShenGuTong);
    std::atomic<int> torn{0};
    // Declared after torn, so on leaving the scope the destructor joins the threads before the
    // counter they use is destroyed.
    ReaderThreads readers(3, [&] {
        const CStockBase h = cm.GetHKStock(S(0, "600028"));
        // A reader cannot know which generation it meets, so it checks what holds for them all:
        // the H share is in market 72.
        if (!h.IsEmpty() && h.GetMarketID() != 72) torn.fetch_add(1);
        std::vector<CStockBase> list;
        cm.GetClassStocks(kGbkRefSectionShenGuTong, list);
        // Element i is the same in every generation that has it, so a list of any length can be
        // checked without knowing its generation.
        for (size_t i = 0; i < list.size(); ++i)
            if (!(list[i] == S(1, ("00000" + std::to_string(i)).c_str()))) torn.fetch_add(1);
        // This answer and the next depend on the generation, so they are dropped; the calls are
        // there to read the set and the pair class during the swaps.
        cm.IsGGTBase(S(1, "000003"));
        cm.GetClassStockCount(kGbkRefSectionAH);
    });
    for (int g = 0; g < 8; ++g) {
        write(g);
        // Two calls per generation, since each kind refreshes its own data only. For g = 3 the H
        // share is then 00003 and the class has 4 stocks.
        Reload(eRefAH);
        Reload(eRefShenGuTong);
        EXPECT_EQ(cm.GetHKStock(S(0, "600028")), S(72, ("0000" + std::to_string(g)).c_str()));
        EXPECT_EQ(Stocks(cm, "深股通").size(), static_cast<size_t>(g + 1));
    }
    // Joins the threads, so no reader can still add to torn after it is compared.
    readers.Stop();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(cm.IsGGTBase(S(1, "000007")));
}

}  // namespace
