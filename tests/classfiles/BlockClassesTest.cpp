// Block classes, summary classes, the index membership and the arrival of
// class files from the quote server.
#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassFilesKit.h"
#include "ClassLoadKit.h"
#include "ClassManager.h"
#include "DataPaths.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "support/RecordPrinters.h"
#include "vekutil/FileSeam.h"

namespace {

using namespace classfiles;

std::string Industry(const CClassManager& cm, const CStockBase& stock)
{
    CString name;
    return cm.GetHangyeClassName(stock, name) ? name.str() : std::string();
}

const std::string kLongName(128, 'N');
const std::string kLongCode(64, '8');

// ---------------------------------------------------------------------------
// Block files
// ---------------------------------------------------------------------------
TEST_F(ClassFilesTest, BlockHeadersAndMemberLines)
{
    WriteConfig(DataPath::kBlockIndustryFile,
                "[银行_880471]\r\n"
                "0,600000\r\n"
                "1,000001;k=0,600036;0,600000;bad\r\n"  // an item after '='; a repeat is stored once
                "[" + kLongName + "_880001]\n0,600100\n"  // name part too long: its lines are dropped
                "[长代码_" + kLongCode + "]\n0,600101\n"  // code part too long
                "[无下划线]\n0,600102\n"                   // no '_'
                "[保险_]\n0,601318\n0,12345678901\n"      // no index code; a code longer than the key is refused
                "[证券_880472]\n0,600000;0,600030\n");   // 600000 keeps its first industry block
    CClassManager cm;
    cm.BuildBlockClasses(false);

    TClassRecord bank("");
    ASSERT_TRUE(cm.GetClassRecord(Gbk("行业-银行").c_str(), bank));
    EXPECT_EQ(bank.m_strBriefName.str(), Gbk("银行"));
    EXPECT_EQ(bank.m_IndexStock, S(76, "880471"));
    EXPECT_EQ(bank.m_vecStock, (std::vector<CStockBase>{S(0, "600000"), S(1, "000001"), S(0, "600036")}));

    TClassRecord insurance("");
    ASSERT_TRUE(cm.GetClassRecord(Gbk("行业-保险").c_str(), insurance));
    EXPECT_EQ(insurance.m_IndexStock.GetMarketID(), CStockBase::kNoMarket);
    EXPECT_EQ(insurance.m_vecStock, (std::vector<CStockBase>{S(0, "601318")}));

    EXPECT_EQ(CategoryClasses(cm, "板块"), (std::vector<std::string>{Gbk("行业-银行"), Gbk("行业-保险"),
                                                                     Gbk("行业-证券"), Gbk("融资融券")}));
    EXPECT_EQ(Stocks(cm, "行业板块"), (std::vector<CStockBase>{S(76, "880471"), S(76, "880472")}));
    EXPECT_EQ(Stocks(cm, "全部板块"), (std::vector<CStockBase>{S(76, "880471"), S(76, "880472")}));
    EXPECT_EQ(Industry(cm, S(0, "600000")), Gbk("行业-银行"));
    EXPECT_EQ(Industry(cm, S(0, "600030")), Gbk("行业-证券"));
    EXPECT_EQ(Industry(cm, S(0, "600100")), "");
    EXPECT_EQ(cm.GetCategoryIndex(Gbk("行业").c_str()), 0);
    EXPECT_EQ(cm.GetCategoryIndex(Gbk("融资融券").c_str()), 4);  // after the four kinds with files
}

TEST_F(ClassFilesTest, EachSecurityMapsToTheFirstIndustryBlockThatListsIt)
{
    // Many blocks sharing members, keys that differ in the market, in the
    // middle and in the last bytes of a ten-byte code, listed in no order:
    // the industry of each is the first block of the file that lists it.
    std::string text;
    std::map<CStockBase, std::string> first;
    std::vector<CStockBase> keys;
    for (int i = 0; i < 300; ++i) {
        const std::string code = (i % 3 == 0 ? "1234567" : "6") + std::to_string(97 * i % 1000);
        keys.push_back(S(char(i % 2 == 0 ? 0 : 200), code.c_str()));
    }
    for (int b = 0; b < 40; ++b) {
        const std::string name = "B" + std::to_string(b);
        text += "[" + name + "_" + std::to_string(880000 + b) + "]\n";
        for (int m = 0; m < 25; ++m) {
            const CStockBase& key = keys[size_t((b * 53 + m * 29) % 300)];
            text += std::to_string(static_cast<unsigned char>(key.GetMarketID())) + "," + key.GetCode() + "\n";
            first.emplace(key, Gbk("行业-") + name);
        }
    }
    WriteConfigBytes(DataPath::kBlockIndustryFile, text);
    CClassManager cm;
    cm.BuildBlockClasses(false);
    for (const CStockBase& key : keys) {
        const auto it = first.find(key);
        EXPECT_EQ(Industry(cm, key), it == first.end() ? std::string() : it->second) << key.GetCode();
    }
}

TEST_F(ClassFilesTest, ARepeatedBlockHeaderGoesOnFillingItsBlock)
{
    WriteConfig(DataPath::kBlockHotSpotFile, "[芯片_]\n0,688001\n[锂电_885001]\n0,300750\n[芯片_885002]\n0,688002\n");
    CClassManager cm;
    cm.BuildBlockClasses(false);
    TClassRecord chips("");
    ASSERT_TRUE(cm.GetClassRecord(Gbk("概念-芯片").c_str(), chips));
    EXPECT_EQ(chips.m_vecStock, (std::vector<CStockBase>{S(0, "688001"), S(0, "688002")}));
    EXPECT_EQ(chips.m_IndexStock, S(76, "885002"));  // the first header had none
    EXPECT_EQ(CategoryClasses(cm, "板块").size(), 3u);
    EXPECT_EQ(Stocks(cm, "概念板块"), (std::vector<CStockBase>{S(76, "885001"), S(76, "885002")}));
}

TEST_F(ClassFilesTest, AMissingBlockFileLeavesItsKindEmpty)
{
    WriteConfig(DataPath::kBlockAreaFile, "[上海_880201]\n0,600000\n");
    CClassManager cm;
    cm.BuildBlockClasses(false);
    EXPECT_TRUE(HasClass(cm, "地域-上海"));
    EXPECT_TRUE(HasClass(cm, "行业板块"));
    EXPECT_TRUE(Stocks(cm, "行业板块").empty());
    EXPECT_EQ(Stocks(cm, "全部板块"), (std::vector<CStockBase>{S(76, "880201")}));
}

TEST_F(ClassFilesTest, ReloadReplacesTheBlockClassesWhole)
{
    WriteConfig(DataPath::kBlockIndustryFile, "[银行_880471]\n0,600000\n[煤炭_880472]\n0,601088\n");
    CClassManager cm;
    cm.BuildBlockClasses(false);
    ASSERT_EQ(Industry(cm, S(0, "601088")), Gbk("行业-煤炭"));

    WriteConfig(DataPath::kBlockIndustryFile, "[银行_880471]\n0,601398\n");
    cm.BuildBlockClasses(true);
    EXPECT_FALSE(HasClass(cm, "行业-煤炭"));
    EXPECT_EQ(Stocks(cm, "行业-银行"), (std::vector<CStockBase>{S(0, "601398")}));
    EXPECT_EQ(Industry(cm, S(0, "601088")), "");  // no entry names a class that is gone
    EXPECT_EQ(Industry(cm, S(0, "601398")), Gbk("行业-银行"));
    EXPECT_EQ(Stocks(cm, "行业板块"), (std::vector<CStockBase>{S(76, "880471")}));
    EXPECT_EQ(CategoryClasses(cm, "板块"), (std::vector<std::string>{Gbk("行业-银行"), Gbk("融资融券")}));
    EXPECT_EQ(CategoryClasses(cm, "板块指数"),
              (std::vector<std::string>{Gbk("全部板块"), Gbk("行业板块"), Gbk("概念板块"), Gbk("地域板块"),
                                        Gbk("风格板块"), Gbk("指数板块")}));
}

TEST_F(ClassFilesTest, ARewrittenReferenceFileIsReadAgainByTheNextRebuild)
{
    // The store keeps the parsed reference file while it is unchanged; a new
    // file of the same length is read again.
    WriteConfig(DataPath::kMarketReferenceFile, "[指数板块]\n76,880001=\n");
    CClassManager cm;
    cm.BuildBlockClasses(false);
    EXPECT_EQ(Stocks(cm, "指数板块"), (std::vector<CStockBase>{S(76, "880001")}));
    WriteConfig(DataPath::kMarketReferenceFile, "[指数板块]\n76,880002=\n");
    cm.BuildBlockClasses(true);
    EXPECT_EQ(Stocks(cm, "指数板块"), (std::vector<CStockBase>{S(76, "880002")}));
    CFileEx::DeleteFileA(GetConfigXmlFileName(DataPath::kMarketReferenceFile));
    cm.BuildIndexBlockClass();
    EXPECT_TRUE(Stocks(cm, "指数板块").empty());
}

TEST_F(ClassFilesTest, EachRebuildSeesTheReferenceFileAsItNowIs)
{
    // The store reads the reference file into one buffer from rebuild to
    // rebuild: a shorter file, an empty one and a read that fails in the
    // middle each give what the file now holds.
    struct Step {
        const char* text;  // null: the file is cut while it is read
        std::vector<CStockBase> expected;
    };
    const Step steps[] = {
        {"[指数板块]\n76,880001=\n76,880002=\n", {S(76, "880001"), S(76, "880002")}},
        {"[指数板块]\n76,880003=\n", {S(76, "880003")}},  // shorter, same start
        {"", {}},
        {"[指数板块]\n76,880004=\n", {S(76, "880004")}},
        {nullptr, {}},
        {"[指数板块]\n76,880004=\n", {S(76, "880004")}},  // whole again
    };
    CClassManager cm;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text != nullptr ? step.text : "(cut)");
        CFaultFileSystem fs;
        if (step.text != nullptr)
            WriteConfig(DataPath::kMarketReferenceFile, step.text);
        else
            fs.SetReadsEndAfter(4);
        ScopedFileSystem installed(fs);
        cm.BuildIndexBlockClass();
        EXPECT_EQ(Stocks(cm, "指数板块"), step.expected);
    }
}

TEST(ClassLoadKitTest, KeyLessOrdersAsTheKeyDoes)
{
    const CStockBase keys[] = {S(0, ""),         S(0, "1"),          S(0, "10"),        S(0, "600000"),
                               S(0, "6000001"),  S(0, "12345678"),   S(0, "123456789"), S(0, "1234567890"),
                               S(0, "1234567891"), S(1, "000001"),   S(72, "00700"),    S(char(200), "A"),
                               CStockBase()};
    for (const CStockBase& a : keys)
        for (const CStockBase& b : keys)
            EXPECT_EQ(KeyLess(a, b), a < b) << a.GetCode() << " " << b.GetCode();
}

TEST(ClassLoadKitTest, TheAppenderKeepsTheFirstOfEachKeyInOrder)
{
    TClassRecord r("r");
    r.m_vecStock = {S(0, "1"), S(0, "2")};
    CUniqueAppender<TClassRecord> append(r);
    std::vector<CStockBase> expected = r.m_vecStock;
    // Past the length where the appender starts to index, and past several
    // growths of its index.
    for (int i = 0; i < 3000; ++i) {
        const CStockBase s = S(char(i % 3), std::to_string(i % 1200).c_str());
        const bool fresh = std::find(expected.begin(), expected.end(), s) == expected.end();
        if (fresh) expected.push_back(s);
        EXPECT_EQ(append.Add(s), fresh) << i;
    }
    EXPECT_EQ(r.m_vecStock, expected);
    // A record with sub-classes keeps the last-element rule.
    TClassRecord typed("t");
    typed.m_vecSubClass.push_back(TMarketType(0, 0x201));
    CUniqueAppender<TClassRecord> appendTyped(typed);
    EXPECT_TRUE(appendTyped.Add(S(0, "1")));
    EXPECT_TRUE(appendTyped.Add(S(0, "2")));
    EXPECT_TRUE(appendTyped.Add(S(0, "1")));
    EXPECT_FALSE(appendTyped.Add(S(0, "1")));
}

TEST(ClassLoadKitTest, TheKeySetFindsEachKeyOnceAcrossRoundsAndGrowths)
{
    CKeySet set;
    for (int round = 0; round < 4; ++round) {
        set.Clear(round == 2 ? 5000 : 0);
        std::set<CStockBase> reference;
        // Past several growths of the table; every key twice, the second time
        // already there.
        const int n = 100 + round * 700;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < n; ++i) {
                const CStockBase s = S(char(i % 5), std::to_string(round * 100000 + i * 7).c_str());
                EXPECT_EQ(set.Insert(s), reference.insert(s).second) << round << " " << i;
            }
        // Keys that differ only in their last bytes.
        EXPECT_TRUE(set.Insert(S(0, "1234567890")));
        EXPECT_TRUE(set.Insert(S(0, "1234567891")));
        EXPECT_FALSE(set.Insert(S(0, "1234567890")));
    }
}

TEST(ClassLoadKitTest, TheIndustryTableKeepsFirstMappingsAndFindsPastErasedNames)
{
    CIndustryTable table;
    EXPECT_EQ(table.Find(S(0, "1")), nullptr);  // no slots yet
    const uint32_t a = table.AddName("A"), b = table.AddName("B"), c = table.AddName("C");
    // Past several growths; names alternate so that erased entries sit in
    // the probe chains of kept ones.
    const int n = 5000;
    auto key = [](int i) { return S(char(i % 3), std::to_string(i * 13).c_str()); };
    for (int i = 0; i < n; ++i) EXPECT_TRUE(table.Insert(key(i), i % 2 == 0 ? a : b)) << i;
    for (int i = 0; i < n; ++i) EXPECT_FALSE(table.Insert(key(i), c)) << i;  // the first mapping stays
    table.EraseName("A");
    table.RenameName("B", "D");
    for (int i = 0; i < n; ++i) {
        const CString* name = table.Find(key(i));
        if (i % 2 == 0)
            EXPECT_EQ(name, nullptr) << i;
        else
            EXPECT_TRUE(name != nullptr && *name == "D") << i;
    }
    EXPECT_EQ(table.Find(S(0, "1234567890")), nullptr);
    // An erased security maps again only through a new table.
    EXPECT_FALSE(table.Insert(key(0), c));
    EXPECT_EQ(table.Find(key(0)), nullptr);
    CIndustryTable other;
    other.swap(table);
    EXPECT_EQ(table.Find(key(1)), nullptr);
    ASSERT_NE(other.Find(key(1)), nullptr);
    EXPECT_EQ(*other.Find(key(1)), "D");
}

TEST(ParseMarketCodeAtTest, TheKeyHoldsTheCodeUpToItsFirstNul)
{
    // Every code length the key holds, with a NUL at each place or none, as
    // the last bytes of an allocation of their own (the parser reads no byte
    // past the text); the key's bytes as SetStock makes them.
    for (size_t nCode = 0; nCode <= 10; ++nCode)
        for (size_t nNul = 0; nNul <= nCode; ++nNul) {
            std::string text = "7,";
            for (size_t i = 0; i < nCode; ++i) text += char(i == nNul ? '\0' : 'a' + i);
            const std::unique_ptr<char[]> own(new char[text.size()]);
            std::memcpy(own.get(), text.data(), text.size());
            CStockBase parsed(5, "KEEP");
            ASSERT_TRUE(ParseMarketCodeText(std::string_view(own.get(), text.size()), parsed)) << nCode << " " << nNul;
            const CStockBase expected(7, std::string(text.substr(2)).c_str());
            EXPECT_EQ(std::memcmp(&parsed, &expected, sizeof parsed), 0) << nCode << " " << nNul;
        }
}

// ---------------------------------------------------------------------------
// BlockIndexLabel.ini
// ---------------------------------------------------------------------------
TEST_F(ClassFilesTest, IndexMembershipHeadersAndMembers)
{
    WriteConfig(DataPath::kBlockIndexLabelFile,
                "[沪深300_1,000300]\n"
                "0,600000;1,000001;0,600000\n"
                "0,600519\n"
                "[中证500_1,000905]\n"          // no member: not stored
                "[沪深300_1,000300]\n0,600036\n"  // a repeat of a stored index: ignored
                "[空_,000016]\n0,600016\n"        // nothing between '_' and ','
                "[上证50_0,000016]\n0,601318\n"
                "[长_0," + std::string(11, '9') + "]\n0,600030\n");  // code longer than the key
    CClassManager cm;
    cm.LoadIndexStocks();
    CCodeSet members;
    ASSERT_TRUE(cm.GetIndexStocks(S(1, "000300"), members));
    EXPECT_EQ(members.GetStockBaseList(), (std::vector<CStockBase>{S(0, "600000"), S(1, "000001"), S(0, "600519")}));
    EXPECT_FALSE(cm.HasStocks(S(1, "000905")));
    EXPECT_EQ(cm.GetIndexStocksCount(S(0, "000016")), 1);
    CCodeSet indexes;
    cm.GetIndexStockByStock(S(0, "600030"), indexes);
    EXPECT_EQ(indexes.GetCount(), 0);

    // A file that cannot be opened leaves the map.
    CFileEx::DeleteFileA(GetConfigXmlFileName(DataPath::kBlockIndexLabelFile));
    cm.LoadIndexStocks();
    EXPECT_EQ(cm.GetIndexStocksCount(S(1, "000300")), 3);
}

// ---------------------------------------------------------------------------
// File arrival
// ---------------------------------------------------------------------------
void Deliver(CClassManager& cm, const char* name, const std::string& bytes)
{
    const CString path = GetConfigXmlFileName(name);
    cm.OnClassFileSaved(name, path, bytes.data(), static_cast<int>(bytes.size()), FILETIME{});
}

TEST_F(ClassFilesTest, DeliveredFilesAreWrittenAndReloadedByName)
{
    CClassManager cm;
    cm.LoadAll();
    EXPECT_FALSE(HasClass(cm, "风格-价值"));

    Deliver(cm, DataPath::kBlockStyleFile, Gbk("[价值_880901]\n0,600000\n"));
    EXPECT_EQ(Stocks(cm, "风格-价值"), (std::vector<CStockBase>{S(0, "600000")}));
    EXPECT_EQ(ReadWhole(ConfigPath(DataPath::kBlockStyleFile)), Gbk("[价值_880901]\n0,600000\n"));

    Deliver(cm, DataPath::kMarginFile, "0,600036\n");
    EXPECT_TRUE(cm.IsSupportRzrq(S(0, "600036")));
    EXPECT_EQ(Stocks(cm, "融资融券"), (std::vector<CStockBase>{S(0, "600036")}));

    Deliver(cm, DataPath::kBlockIndexLabelFile, Gbk("[沪深300_1,000300]\n0,600000\n"));
    EXPECT_EQ(cm.GetIndexStocksCount(S(1, "000300")), 1);
    // An empty delivery of the membership file changes nothing, on disk or in memory.
    Deliver(cm, DataPath::kBlockIndexLabelFile, "");
    EXPECT_EQ(cm.GetIndexStocksCount(S(1, "000300")), 1);
    EXPECT_EQ(ReadWhole(ConfigPath(DataPath::kBlockIndexLabelFile)), Gbk("[沪深300_1,000300]\n0,600000\n"));

    // Another name is only written.
    Deliver(cm, "Other.ini", "[x]\n");
    EXPECT_EQ(ReadWhole(ConfigPath("Other.ini")), "[x]\n");
    EXPECT_EQ(Stocks(cm, "风格-价值"), (std::vector<CStockBase>{S(0, "600000")}));
}

void SignalJob(void* p) { static_cast<std::promise<void>*>(p)->set_value(); }

TEST_F(ClassFilesTest, TheRootStoreLoadsADeliveredMembershipFileOnThePool)
{
    Start();
    CClassManager* cm = CQuoteDataManager::GetClassManager();
    Deliver(*cm, DataPath::kBlockIndexLabelFile, Gbk("[沪深300_1,000300]\n0,600000\n1,000001\n"));
    // The pool has one worker: a job queued after the membership job runs after it.
    std::promise<void> done;
    ASSERT_TRUE(RunOnPool(&SignalJob, &done, nullptr));
    done.get_future().wait();
    EXPECT_EQ(cm->GetIndexStocksCount(S(1, "000300")), 2);
    EXPECT_EQ(ReadWhole(ConfigPath(DataPath::kBlockIndexLabelFile)),
              Gbk("[沪深300_1,000300]\n0,600000\n1,000001\n"));
    Stop();
}

TEST_F(ClassFilesTest, InitQuoteDataLoadsTheConfigurationSet)
{
    WriteConfig(DataPath::kMarketReferenceFile, "[AH股对照]\n0,600028=72,00386\n[指数板块]\n76,880001=1\n");
    WriteConfig(DataPath::kMarginFile, "0,600000\n");
    WriteConfig(DataPath::kSysMarketXmlFile, "<S><沪深><AH MarketClass=\"[AH股对照]\"/></沪深></S>");
    WriteConfig(DataPath::kBlockIndustryFile, "[银行_880471]\n0,600000\n");
    WriteConfig(DataPath::kBlockIndexLabelFile, "[沪深300_1,000300]\n0,600000\n");
    Start();
    CClassManager* cm = CQuoteDataManager::GetClassManager();
    std::promise<void> done;
    RunOnPool(&SignalJob, &done, nullptr);  // after the membership load
    done.get_future().wait();
    EXPECT_EQ(cm->GetHKStock(S(0, "600028")), S(72, "00386"));
    EXPECT_TRUE(cm->IsSupportRzrq(S(0, "600000")));
    EXPECT_EQ(Stocks(*cm, "AH股对照"), (std::vector<CStockBase>{S(0, "600028")}));
    EXPECT_EQ(Industry(*cm, S(0, "600000")), Gbk("行业-银行"));
    EXPECT_EQ(Stocks(*cm, "指数板块"), (std::vector<CStockBase>{S(76, "880001")}));
    EXPECT_EQ(Stocks(*cm, "融资融券"), (std::vector<CStockBase>{S(0, "600000")}));
    EXPECT_EQ(cm->GetIndexStocksCount(S(1, "000300")), 1);
    std::vector<CString> categories;
    cm->GetCategoryList(categories);
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0].str(), Gbk("沪深"));
    Stop();
}

}  // namespace
