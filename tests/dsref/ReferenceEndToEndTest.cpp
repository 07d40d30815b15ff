// The whole library over TCP as a host runs it: the quote side against the
// loopback quote server and the data-server side, through its entry points,
// against the loopback data server serving the sample data's reference data.
// The reference refresher writes what arrives into the configuration
// directory and the class store reloads it, so a list changed on the server
// reaches the host's CStock relation getters without a restart; the house
// lists reach CStock as well.
//
// The framework runs on the test's thread (manual mode) with the manual clock;
// the waits below are for network events and pool jobs, never for a timer
// (timers are run by hand).
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "DataServerData.h"
#include "DataSimServer.h"
#include "DsRefKit.h"
#include "MarketManager.h"
#include "MarketReference.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "RefDataSim.h"
#include "SampleAskConfig.h"
#include "SampleData.h"
#include "SecurityBaseData.h"
#include "SecurityMap.h"
#include "Stock.h"
#include "support/FakeRequester.h"
#include "support/QuoteSimHarness.h"
#include "win/win.h"

namespace {

constexpr int kWaitMs = 30000;  // bounds a failing test only

class ReferenceEndToEnd : public DataServerTest {
protected:
    void SetUp() override
    {
        DataServerTest::SetUp();
        ASSERT_TRUE(sampledata::WriteDataDir(PathIn("server"), options, &error)) << error;
        markets = sampledata::Generate(options);
        g_CreateDirectory(g_GetConfigDirName());
        std::filesystem::copy_file(PathIn("server/QuoteEx.dat"), PathIn("Config/QuoteEx.dat"));
        ASSERT_TRUE(datasim::WriteSampleDataServerAskXml(PathIn("Config/DataServer")));
        datasim::ServeSecurityMap(dataSim, datasim::SampleSecurityRows(markets));
        refs = std::make_unique<datasim::RefDataSim>(markets, datasim::SampleSecuidOf(markets));
        refs->Serve(dataSim);
        quotesim::Options o;
        o.dataDir = PathIn("server");
        o.login.onLine = 10;
        o.login.maxLine = 100;
        quoteSim = std::make_unique<QuoteSimHarness>(o);
    }
    void TearDown() override
    {
        CMarketReference::GetInstance().ResetForTest(nullptr);
        for (CAsk* ask : owned)
            host.CancelAsk(ask);
        FreeDataServerData();
        FreeQuoteData();
        PumpMessages();
        CAskDispatcher::ResetForTest();
        PumpMessages();
        for (CAsk* ask : owned)
            ask->Release();
        quoteSim.reset();
        DataServerTest::TearDown();
    }
    // Runs the framework's timers, installs built markets and pumps until
    // pred holds; false after kWaitMs of real time.
    bool Drive(const std::function<bool()>& pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            CAskDispatcher::RunTimersNow();
            if (CQuoteDataManager::GetMarketManager()->GetQueuedMarketCount() > 0)
                AdvanceAndPump(kMarketTimerMs);
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Commit(CAsk* ask)
    {
        owned.push_back(ask);
        ASSERT_TRUE(host.CommitAsk(ask));
    }
    // The entry points in the host's order, both connect requests, the refresher.
    void BringUp()
    {
        UseManualFramework();
        Start();
        InitQuoteDataChannel();
        InitDataCommitManager();
        InitDataServerDataChannel();
        InitDataServerData();
        InitDataServerDataCommitManager();
        auto* quote = new CQuoteConnectAsk;
        CServerSite quoteSite;
        quoteSite.SetServerSite("quote-sim", "127.0.0.1", quoteSim->Port(), 0, 0, 0, 1);
        quote->SetServerSite(std::vector<CServerSite>{quoteSite});
        Commit(quote);
        auto* data = new CDataServerConnectAsk;
        CServerSite dataSite;
        dataSite.SetServerSite("data-sim", "127.0.0.1", dataSim.Port());
        data->SetServerSite(dataSite);
        Commit(data);
        CMarketReference& refresher = CMarketReference::GetInstance();
        refresher.ResetForTest(nullptr);  // the root's class store
        refresher.InitRef();
    }
    // The first A share of a market in the sample data.
    CStockBase FirstShare(int market) const
    {
        for (const sampledata::Security& s : markets[market].securities)
            if (s.type != 0x100)
                return CStockBase(static_cast<char>(market), s.code.c_str());
        return CStockBase();
    }

    sampledata::Options options;
    std::string error;
    std::vector<sampledata::Market> markets;
    datasim::DataSimServer dataSim;
    std::unique_ptr<datasim::RefDataSim> refs;
    std::unique_ptr<QuoteSimHarness> quoteSim;
    FakeRequester host;
    std::vector<CAsk*> owned;
};

CStockBase KeyOf(const CStock& stock) { return CStockBase(stock.GetMarketID(), stock.GetCode()); }

TEST_F(ReferenceEndToEnd, AChangedReferenceListReachesTheHostWithoutARestart)
{
    BringUp();
    const CStockBase share = FirstShare(0);
    ASSERT_TRUE(Drive([&] { return CStock(share).IsAvailable(); }));

    // The sample's AB pairs arrive, are written and reloaded into the class store.
    const std::vector<datasim::RefPair> ab = refs->GetRefPairs(9);
    ASSERT_FALSE(ab.empty());
    const CStockBase a(static_cast<char>(ab[0].first.market), ab[0].first.code.c_str());
    const CStockBase b(static_cast<char>(ab[0].related.market), ab[0].related.code.c_str());
    ASSERT_TRUE(Drive([&] { return KeyOf(CStock(a).GetBStockByAStock()) == b; }));
    EXPECT_EQ(KeyOf(CStock(b).GetAStockByBStock()), a);

    // The house lists arrive (every second sample share may be bought on margin).
    EXPECT_TRUE(Drive([&] { return CStock(share).IsSupportQFRzrq() && CStock(share).IsSupportQFCollateral(); }));

    // The server's AB list changes; at the refresher's next round the new pair
    // is written and the class store and CStock see it, the old one is gone.
    const CStockBase newA(1, "000777"), newB(1, "200777");
    EXPECT_TRUE(CStock(newA).GetBStockByAStock().GetCode().IsEmpty());
    refs->SetRefPairs(9, {{{1, "000777"}, {1, "200777"}}});
    CMarketReference::GetInstance().OnTimer(GetTickCount() + kRefRequeryMs + 1);
    ASSERT_TRUE(Drive([&] { return KeyOf(CStock(newA).GetBStockByAStock()) == newB; }));
    EXPECT_EQ(KeyOf(CStock(newB).GetAStockByBStock()), newA);
    EXPECT_TRUE(CStock(a).GetBStockByAStock().GetCode().IsEmpty());
}

}  // namespace
