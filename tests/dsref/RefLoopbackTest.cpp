// The reference data over TCP: the data-server channel against the loopback
// data server serving the sample markets' reference data. The channel's timer
// is called by hand and the clock is the manual one; a wait below is for a
// network event, never for a timer.
#include <chrono>
#include <thread>

#include "DataServerChannel.h"
#include "DataServerManagers.h"
#include "DataSimServer.h"
#include "DsRefKit.h"
#include "GbkText.h"
#include "MarketReference.h"
#include "RefDataSim.h"
#include "SampleData.h"
#include "StockQFDataManager.h"
#include "support/FakeRequester.h"
#include "win/win.h"

namespace {

constexpr int kWaitMs = 30000;  // generous: real sockets on a loaded machine

class RefLoopbackTest : public DsRefTest {
protected:
    void SetUp() override
    {
        DsRefTest::SetUp();
        markets = sampledata::Generate(sampledata::Options{});
        refs = std::make_unique<datasim::RefDataSim>(markets);
        refs->Serve(sim);
        channel = new CDataServerChannel(LogHandle());
        channel->AddReference();
        CAskDispatcher::Instance()->AddChannel(channel);
        channel->Release();
        auto* connect = new CDataServerConnectAsk;
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", sim.Port(), 0, 0, 0, 1);
        connect->SetServerSite(std::vector<CServerSite>{site});
        host.CommitAsk(connect);
        connectAsk = connect;
        ASSERT_TRUE(Wait([&] { return channel->GetAdoptedSdk() != nullptr; }));
        CMarketReference::GetInstance().ResetForTest(&store);
    }
    void TearDown() override
    {
        CMarketReference::GetInstance().ResetForTest(nullptr);
        host.CancelAsk(connectAsk);
        PumpMessages();
        ReleaseDataServerManagers();
        CAskDispatcher::ResetForTest();
        PumpMessages();
        channel->Release();
        connectAsk->Release();
        DsRefTest::TearDown();
    }
    // Ticks the channel and pumps answers until pred holds; false after kWaitMs of real time.
    template <typename Pred>
    bool Wait(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            channel->OnTimer();
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    size_t ReloadsOf(int type) const
    {
        size_t n = 0;
        for (const auto& c : store.calls)
            n += c.type == type ? 1 : 0;
        return n;
    }

    datasim::DataSimServer sim;
    std::vector<sampledata::Market> markets;
    std::unique_ptr<datasim::RefDataSim> refs;
    CDataServerChannel* channel = nullptr;
    CAsk* connectAsk = nullptr;
    FakeRequester host;
    RecordingClassStore store;
};

TEST_F(RefLoopbackTest, ReferenceDataAreWrittenAndAChangedListIsWrittenAgain)
{
    CMarketReference& refresher = CMarketReference::GetInstance();
    refresher.InitRef();
    // Every asked type of the sample data has rows: each is written and reloaded once.
    ASSERT_TRUE(Wait([&] { return store.calls.size() == 2 + 13; }));
    for (int type : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 10001, 10002, 10003})
        EXPECT_FALSE(refresher.GetMd5(static_cast<ERefTypeId>(type)).IsEmpty()) << type;
    const std::string ini = ReadFile("Config/MarketREFENTCE.ini");
    const std::vector<datasim::RefPair> ab = refs->GetRefPairs(9);
    ASSERT_FALSE(ab.empty());
    const std::string firstLine = "0," + ab[0].first.code + "=0," + ab[0].related.code + "\r\n";
    EXPECT_NE(ini.find(std::string("[") + kGbkRefSectionAB + "]\r\n" + firstLine), std::string::npos);

    // Asked again without a change: the server sends no rows, nothing is written.
    refresher.OnTimer(GetTickCount() + kRefRequeryMs + 1);
    ASSERT_TRUE(Wait([&] { return sim.RequestCount(0x140) == 18 && channel->GetQueuedEventCount() == 0; }));
    ASSERT_TRUE(Wait([&] { return refs->Answered("StockVoteInfo") == 2; }));
    PumpMessages();
    EXPECT_EQ(ReadFile("Config/MarketREFENTCE.ini"), ini);
    EXPECT_EQ(ReloadsOf(9), 1u);

    // The server's AB list changes: the next round writes it and reloads type 9.
    std::vector<datasim::RefPair> changed = ab;
    changed.push_back({{1, "000777"}, {1, "200777"}});
    refs->SetRefPairs(9, changed);
    refresher.OnTimer(GetTickCount() + 2 * kRefRequeryMs + 2);
    ASSERT_TRUE(Wait([&] { return ReloadsOf(9) == 2; }));
    EXPECT_NE(ReadFile("Config/MarketREFENTCE.ini").find("1,000777=1,200777\r\n"), std::string::npos);
}

TEST_F(RefLoopbackTest, HouseListsArriveAndChange)
{
    CreateDataServerManagers();
    TDataServerManagerRef<CStockQFDataManager> manager(eStockQFDataSlot);
    ASSERT_TRUE(manager);
    CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager.get());
    ASSERT_TRUE(Wait([&] { return manager->GetListCount(kQFRZRQListName) > 0 &&
                                  manager->GetListCount(kQFCollateralListName) > 0; }));
    datasim::RefSecurity first;
    for (const sampledata::Security& sec : markets[0].securities)
        if (sec.type != 0x100 && first.code.empty())
            first = {0, sec.code};
    EXPECT_TRUE(manager->IsSupportQFRzrq(CStockBase(0, first.code.c_str())));
    // A changed margin list reaches the manager at its next request.
    refs->SetHouseList(true, {{first, 0, 0}});
    CDataServerDataBaseAsk* own = static_cast<CDataServerDataBaseAsk*>(manager->GetDataAsks()[0]->m_pAsk);
    ASSERT_TRUE(Wait([&] { return own->GetResultCode() == 0 && !manager->GetDataAsks()[0]->m_bWaiting; }));
    manager->CommitDataAsk(manager->GetDataAsks()[0]);
    ASSERT_TRUE(Wait([&] { return manager->GetListCount(kQFRZRQListName) == 1; }));
    EXPECT_FALSE(manager->IsSupportQFRzrq(CStockBase(0, first.code.c_str())));
    EXPECT_TRUE(Exists("DataServer/QFData/QFRZRQList.data"));
}

}  // namespace
