// The sample configuration set end to end: the library starts on the host's
// set, the loopback quote server delivers the updated industry block file as
// a file reply over TCP, and the block classes are rebuilt while host threads
// read them. Every read must see one whole generation (meant for the
// ThreadSanitizer build as well).
//
// The framework runs on the test thread (manual mode); waiting for the
// network is bounded in real time, for a failing test only.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClassFilesKit.h"
#include "ClassManager.h"
#include "ConfigSet.h"
#include "DataPaths.h"
#include "GbkText.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "QuoteSessionEx.h"
#include "support/FakeRequester.h"
#include "quote_e2e/E2eKit.h"
#include "support/QuoteSimHarness.h"

namespace {

using namespace classfiles;

// Runs the framework's timers and what the sessions posted to this thread
// until done holds (bounded in real time).
bool PumpUntil(const std::function<bool()>& done)
{
    return e2e::PumpUntil([&] {
        CAskDispatcher::RunTimersNow();
        return done();
    });
}

const std::string* FindFile(const std::vector<sampledata::ConfigFile>& files, const char* name)
{
    for (const auto& f : files)
        if (f.first == name) return &f.second;
    return nullptr;
}

// The class names of the category "板块".
std::vector<std::string> BlockList(const CClassManager& cm) { return CategoryClasses(cm, "板块"); }

class ClassFileDeliveryTest : public ClassFilesTest {
protected:
    void SetUp() override
    {
        ClassFilesTest::SetUp();
        m_markets = sampledata::Generate(sampledata::Options{});
        ASSERT_TRUE(sampledata::ConfigSet(m_markets, 0, &m_host));
        ASSERT_TRUE(sampledata::ConfigSet(m_markets, 1, &m_served));
        WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "0,1",
                                  GetConfigXmlFileName(DataPath::kQuoteExFile));
        for (const auto& [name, bytes] : m_host) WriteConfigBytes(name.c_str(), bytes);
    }
    std::vector<sampledata::Market> m_markets;
    std::vector<sampledata::ConfigFile> m_host, m_served;
};

TEST_F(ClassFileDeliveryTest, DeliveredClassFilesRebuildTheBlocksWhileHostThreadsRead)
{
    // The block lists a reader may see: the industry and the concept file
    // each of either generation (the server delivers them one by one).
    std::vector<std::vector<std::string>> legal;
    for (int industry = 0; industry < 2; ++industry)
        for (int hotSpot = 0; hotSpot < 2; ++hotSpot) {
            WriteConfigBytes(DataPath::kBlockIndustryFile, *FindFile(industry ? m_served : m_host, DataPath::kBlockIndustryFile));
            WriteConfigBytes(DataPath::kBlockHotSpotFile, *FindFile(hotSpot ? m_served : m_host, DataPath::kBlockHotSpotFile));
            CClassManager cm;
            cm.BuildBlockClasses(false);
            legal.push_back(BlockList(cm));
        }
    for (const char* name : {DataPath::kBlockIndustryFile, DataPath::kBlockHotSpotFile})
        WriteConfigBytes(name, *FindFile(m_host, name));
    const std::vector<std::string>& before = legal.front();
    const std::vector<std::string>& after = legal.back();
    ASSERT_NE(before, after);

    // The server's data folder as the sample data writes it: it serves the
    // updated set of its Config folder, dated ahead of the host's copies.
    std::string error;
    ASSERT_TRUE(sampledata::WriteConfigSets(PathIn("server"), m_markets, &error)) << error;
    quotesim::Options options;
    options.dataDir = PathIn("server");
    options.login.onLine = 10;
    options.login.maxLine = 100;
    QuoteSimHarness server(options);

    UseManualFramework();
    Start();
    InitQuoteDataChannel();
    InitDataCommitManager();
    CClassManager* cm = CQuoteDataManager::GetClassManager();
    ASSERT_EQ(BlockList(*cm), before);

    // Host threads read the block classes the whole time.
    std::atomic<int> torn{0};
    const std::string bank = Gbk("行业-银行");
    ReaderThreads readers(3, [&] {
        const std::vector<std::string> list = BlockList(*cm);
        if (std::find(legal.begin(), legal.end(), list) == legal.end()) torn.fetch_add(1);
        std::vector<CStockBase> members;
        cm->GetClassStocks(bank.c_str(), members);
        CString industry;
        if (!members.empty()) cm->GetHangyeClassName(members.front(), industry);
        CCodeSet all;
        cm->GetClassStockList(Gbk("全部板块").c_str(), all);
        cm->GetIndexStocksCount(CStockBase(0, "000001"));
    });

    // The connection; after the login the library asks for its configuration
    // files and the server delivers the newer ones.
    FakeRequester host;
    auto* status = new CQuoteConnectStatusAsk();
    auto* connect = new CQuoteConnectAsk();
    ASSERT_TRUE(host.CommitAsk(status));
    CServerSite site;
    site.SetServerSite("class-sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
    connect->SetServerSite({site});
    connect->SetServerSiteUser("host-user", "host-secret");
    ASSERT_TRUE(host.CommitAsk(connect));
    const CStockBase shIndex(0, "000001");
    const bool delivered = PumpUntil([&] {
        return BlockList(*cm) == after && cm->GetIndexStocksCount(shIndex) == 60 &&
               ReadWhole(ConfigPath(DataPath::kMarginFile)) == *FindFile(m_served, DataPath::kMarginFile);
    });
    const int readsAtDelivery = readers.Reads();
    PumpUntil([&] { return readers.Reads() > readsAtDelivery + 10; });  // readers see the new generation too
    readers.Stop();

    EXPECT_TRUE(delivered);
    EXPECT_EQ(torn.load(), 0);
    for (const char* name : {DataPath::kBlockIndustryFile, DataPath::kBlockHotSpotFile, DataPath::kBlockIndexLabelFile})
        EXPECT_EQ(ReadWhole(ConfigPath(name)), *FindFile(m_served, name)) << name;
    EXPECT_FALSE(HasClass(*cm, "行业-煤炭"));
    EXPECT_TRUE(HasClass(*cm, "概念-机器人"));
    const std::vector<CStockBase> energy = Stocks(*cm, "行业-新能源");
    ASSERT_FALSE(energy.empty());
    CString industry;
    ASSERT_TRUE(cm->GetHangyeClassName(energy.front(), industry));
    EXPECT_EQ(industry.str(), Gbk("行业-新能源"));

    for (CAsk* ask : std::initializer_list<CAsk*>{connect, status}) {
        host.CancelAsk(ask);
        ask->Release();
    }
    Stop();
}

}  // namespace
