// The finance and holdings managers over the data-server channel, the
// data-client library and TCP against the loopback data server serving the
// sample data (127.0.0.1, port 0). The channel's timer runs on the test's
// thread (called by hand); a wait below is for a network event, never for a
// timer: the clock is the manual one.
#include <chrono>
#include <memory>
#include <thread>

#include "DataServerChannel.h"
#include "DataSimFinance.h"
#include "DataSimServer.h"
#include "SecurityMap.h"
#include "FinanceKit.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "support/TempDir.h"
#include "win/win.h"

namespace {

constexpr int kWaitMs = 30000;  // generous: real sockets on a loaded machine

class FinanceLoopback : public FinanceFixture {
protected:
    FinanceLoopback() { m_bRealChannel = true; }
    void SetUp() override
    {
        FinanceFixture::SetUp();
        sampledata::Options options;
        options.shCount = 30;
        options.szCount = 20;
        markets = sampledata::Generate(options);
        datasim::ServeFinance(sim, markets);
        dsChannel = new CDataServerChannel(LogHandle());
        dsChannel->AddReference();
        CAskDispatcher::Instance()->AddChannel(dsChannel);
        dsChannel->Release();
    }
    void TearDown() override
    {
        for (CAsk* ask : owned) host.CancelAsk(ask);
        PumpMessages();
        CAskDispatcher::ResetForTest();
        PumpMessages();
        dsChannel->Release();  // logs out and stops the library before the server goes
        for (CAsk* ask : owned) ask->Release();
        FinanceFixture::TearDown();
    }

    // Runs the channel's timer (answers pumped) until pred holds; false after kWaitMs of real time.
    template <typename Pred>
    bool TickUntil(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            dsChannel->OnTimer();
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Connect()
    {
        auto* ask = new CDataServerConnectAsk;
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", sim.Port(), 0, 0, 0, 1);
        ask->SetServerSite(std::vector<CServerSite>{site});
        owned.push_back(ask);
        host.CommitAsk(ask);
        ASSERT_TRUE(TickUntil([&] { return dsChannel->GetAdoptedSdk() != nullptr; }));
    }
    size_t AShares() const
    {
        size_t n = 0;
        for (const auto& m : markets)
            for (const auto& s : m.securities) n += (s.type & 0xFF00) == 0x200 ? 1 : 0;
        return n;
    }
    size_t FinanceRequests() const
    {
        size_t n = 0;
        for (const datasim::Received& r : sim.Requests()) n += r.type == datasim::kFinanceType ? 1 : 0;
        return n;
    }

    std::vector<sampledata::Market> markets;
    datasim::DataSimServer sim;
    CDataServerChannel* dsChannel = nullptr;
    FakeRequester host;
    std::vector<CAsk*> owned;
};

TEST_F(FinanceLoopback, TablesArriveAndAnUnchangedAnswerKeepsThem)
{
    StartManagers();
    Connect();
    const std::string stockMd5 = datasim::FinanceMd5(markets, "stock");
    ASSERT_TRUE(TickUntil([&] {
        return OwnAsk("stock")->GetAskReqData() == CString(("category=stock;md5=" + stockMd5 + ";").c_str()) &&
               Finance()->GetTableSize("fund") == 40 && Finance()->GetTableSize("bond") == 20;
    }));
    EXPECT_EQ(Finance()->GetTableSize("stock"), AShares());
    // The record the facade reads is the one the sample reply's row gives.
    const std::string body = datasim::FinanceBody(markets, "stock");
    CMatrixResponseData parsed;
    parsed.ParseData(body.data(), static_cast<int>(body.size()), true);
    CString md5;
    TFinanceTable expected;
    CFinanceDataManager::ParseStockFinance(md5, parsed, expected);
    EXPECT_EQ(md5, stockMd5.c_str());
    const auto& [key, rec] = *expected.begin();
    CFinanceData held;
    ASSERT_TRUE(Finance()->GetFinance(key, 0x201, held));
    EXPECT_EQ(std::memcmp(held.GetBytes(), rec.GetBytes(), 224), 0);

    // The next round carries the md5; the server sends no rows and the tables stay.
    const std::string cache = ReadWhole(PathIn("DataServer/FinanceData/stock.data"));
    ASSERT_FALSE(cache.empty());
    const size_t before = FinanceRequests();
    // As the timer does after the interval (advancing the clock that far would also end the
    // connection by its watchdog).
    for (const auto& record : Finance()->GetRecords()) Finance()->CommitDataAsk(record.get());
    ASSERT_TRUE(TickUntil([&] {
        return FinanceRequests() == before + 3 && !Finance()->FindFinanceRecord("stock")->m_bWaiting &&
               !Finance()->FindFinanceRecord("fund")->m_bWaiting;
    }));
    int carried = 0;
    for (const datasim::Received& r : sim.Requests()) {
        const std::string category = datasim::RequestValue(r.body, "category=");
        if (r.type == datasim::kFinanceType && datasim::RequestValue(r.body, "md5=") == datasim::FinanceMd5(markets, category))
            ++carried;
    }
    EXPECT_EQ(carried, 3);  // the second round of each category
    EXPECT_EQ(Finance()->GetTableSize("stock"), AShares());
    EXPECT_EQ(Finance()->GetTableSize("fund"), 40u);
    EXPECT_EQ(ReadWhole(PathIn("DataServer/FinanceData/stock.data")), cache);
}

TEST_F(FinanceLoopback, AHoldingsSubscriptionIsAnsweredWithTheList)
{
    StartManagers();
    Connect();
    auto* north = new CLgtDataAsk();
    north->PrepareReqParam(eLgtHsgt);
    owned.push_back(north);
    ASSERT_TRUE(host.CommitAsk(north));
    ASSERT_TRUE(TickUntil([&] { return host.ReplyCount() >= 2; }));  // the connect request's answer, then this
    EXPECT_EQ(host.Replies().back(), north);
    // Every second A share of each market.
    size_t listed = 0;
    for (const auto& m : markets) {
        size_t n = 0;
        for (const auto& s : m.securities) n += (s.type & 0xFF00) == 0x200 ? 1 : 0;
        listed += (n + 1) / 2;
    }
    EXPECT_EQ(Lgt()->GetTableSize(eLgtHsgt), listed);
    TNorthSouthFundHsgt h{};
    EXPECT_TRUE(Lgt()->GetNorthSouthFundHsgt(CStockBase(0, markets[0].securities[markets[0].indexPosition == 0 ? 1 : 0].code.c_str()), h));
}

}  // namespace
