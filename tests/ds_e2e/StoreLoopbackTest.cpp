// The data-server side brought up through its entry points against the loopback data server
// serving the sample data, over TCP on 127.0.0.1: the security master (fetched, cached, asked
// again with its md5) and a chart series reaching the "stock" component.
//
// The framework runs on the test's thread (manual mode) with the manual clock; the waits below
// are for network events, never for a timer (timers are run by hand).
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "DSInterface.h"
#include "DataServerData.h"
#include "DataServerExchangeCode.h"
#include "DataServerManagers.h"
#include "DataSimServer.h"
#include "FormuSeries.h"
#include "KLinePeriod.h"
#include "SampleAskConfig.h"
#include "SampleData.h"
#include "SecurityBaseData.h"
#include "SecurityBaseDataManager.h"
#include "SecurityMap.h"
#include "dataserver/DataServerKit.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "win/win.h"

namespace {

constexpr int kWaitMs = 30000;  // generous: real sockets on a loaded machine

class StoreLoopback : public DataServerTest {
protected:
    void SetUp() override
    {
        DataServerTest::SetUp();
        markets = sampledata::Generate(sampledata::Options{});
        datasim::ServeSecurityMap(sim, datasim::SampleSecurityRows(markets));
        datasim::ServeFormuSeries(sim, markets, sampledata::Options{}.date);
        ASSERT_TRUE(datasim::WriteSampleDataServerAskXml(PathIn("Config/DataServer")));
        UseManualFramework();
    }
    void TearDown() override
    {
        for (CAsk* ask : owned) host.CancelAsk(ask);
        FreeDataServerData();
        PumpMessages();
        CAskDispatcher::ResetForTest();  // the channel logs out before the server goes
        PumpMessages();
        for (CAsk* ask : owned) ask->Release();
        DataServerTest::TearDown();
    }
    // Runs the framework's timers and pumps until pred holds; false after kWaitMs of real time.
    template <typename Pred>
    bool Drive(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            CAskDispatcher::RunTimersNow();
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void BringUp()
    {
        InitDataServerDataChannel();
        InitDataServerData();
        InitDataServerDataCommitManager();
        auto* connect = new CDataServerConnectAsk;
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", sim.Port());
        connect->SetServerSite(site);
        owned.push_back(connect);
        host.CommitAsk(connect);
    }
    const sampledata::Security& FirstShanghai() const { return markets[0].securities[1]; }

    datasim::DataSimServer sim;
    std::vector<sampledata::Market> markets;
    FakeRequester host;
    std::vector<CAsk*> owned;
};

TEST_F(StoreLoopback, SecurityMasterArrivesIsCachedAndIsAskedAgainWithItsMd5)
{
    BringUp();
    ASSERT_TRUE(Drive([] { return DataServerIsSecurityBaseDataInit(); }));
    const std::vector<datasim::SecurityRow> rows = datasim::SampleSecurityRows(markets);
    const std::string md5 = datasim::SecurityMapMd5(rows);
    CSecurityBaseData out;
    ASSERT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, FirstShanghai().code.c_str()), out));
    EXPECT_EQ(std::string(out.GetSecurityID()), "1" + FirstShanghai().code);
    EXPECT_EQ(std::string(out.GetCompanyID()), "C" + FirstShanghai().code);
    EXPECT_NE(out.GetListDate().GetDatelong(), 0);
    ASSERT_TRUE(DataServerGetSecurityBaseData(CString(rows.back().secuid.c_str()), out));
    EXPECT_EQ(std::string(StockBaseToDataServerSymble(out)), rows.back().symbol);
    // Written on the library's thread right after the table was swapped in.
    EXPECT_TRUE(Drive([&] { return std::filesystem::exists(PathIn("DataServer/SecurityMap/SecurityMap.dat")); }));

    // The next period: the request carries the md5, the server answers "unchanged", the table stays.
    TDataServerManagerRef<CSecurityBaseDataManager> m(eSecurityBaseDataSlot);
    ASSERT_TRUE(Drive([&] { return !m->GetOwnRecord().m_bWaiting; }));
    EXPECT_EQ(m->GetDataMd5(), md5.c_str());
    ManualClock::Advance(600000);
    ASSERT_TRUE(Drive([&] { return sim.RequestCount(datasim::kSecurityMapType) == 2; }));
    ASSERT_TRUE(Drive([&] { return !m->GetOwnRecord().m_bWaiting; }));
    EXPECT_EQ(sim.Requests().back().body, "md5=" + md5 + ";");
    EXPECT_TRUE(DataServerGetSecurityBaseData(CStockBase(0, FirstShanghai().code.c_str()), out));
    EXPECT_EQ(m->GetDataMd5(), md5.c_str());
}

TEST_F(StoreLoopback, AChartSeriesReachesTheStockComponent)
{
    BringUp();
    auto* ask = new CDataServerDataBaseAsk;
    owned.push_back(ask);
    ASSERT_TRUE(ask->InitFromAskConfig("LGT" + PeriodEngName(DAY)));
    const CStockBase key(0, FirstShanghai().code.c_str());
    ask->SetStockBase(key);
    ASSERT_TRUE(ask->SetAskDataValue("[tradingcode]", StockBaseToDataServerSymble(key)));
    host.CommitAsk(ask);
    ASSERT_TRUE(Drive([&] { return CDSInterface::GetFormuDataIndex(eFormuDataLGT, 0, key.GetCode(), DAY) == 1; }));
    auto series = std::static_pointer_cast<const std::vector<CLGTSharesHeld>>(
        CDSInterface::GetFormuData(eFormuDataLGT, 0, key.GetCode(), DAY));
    ASSERT_TRUE(series);
    ASSERT_EQ(series->size(), size_t(datasim::kSeriesDays));
    EXPECT_EQ(series->front().m_nDate, sampledata::Options{}.date);
    EXPECT_GT(series->front().m_dSharesHeld, 0);
    EXPECT_LT((*series)[1].m_nDate, series->front().m_nDate);
    // The sample's newest day holds 1/20 of the negotiable shares and 1/10 of the free float.
    EXPECT_NEAR(series->front().m_dNegotiablePercent, 5.0, 1e-9);
    EXPECT_NEAR(series->front().m_dFreeSharePercent, 10.0, 1e-9);
}

}  // namespace
