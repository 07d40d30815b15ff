// The K-line data manager end to end over TCP: host K-line requests for several periods reach the
// loopback quote server as the manager's own requests, the replies are stored by the quote-data
// saver, two host requests for one security and period make one server request, a later one is
// answered from the cache, and after the caches went to their files a new manager answers from
// the files without asking the server for the history again.
//
// The framework runs on the test thread (manual mode); only the I/O is real, and waiting for it
// is bounded in real time for a failing test only.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HistoryAsk.h"
#include "KLineDataManager.h"
#include "Market.h"
#include "QuoteChannel.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataManager.h"
#include "SampleHistory.h"
#include "QuoteSimServer.h"
#include "quote_e2e/E2eKit.h"
#include "support/FakeRequester.h"
#include "support/MarketFixture.h"
#include "support/QuoteSimHarness.h"
#include "support/SampleHistoryDir.h"
#include "support/Ref.h"

namespace {

using e2e::PumpUntil;

constexpr int kDate = 20240105;
const char kCode[] = "600000";

class KLineOverTcpTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        ManualClock::Advance(0x20000);
        UseManualFramework();
        m_market = Ref<CTestMarket>(new CTestMarket(0));
        m_market->m_nDate = kDate;
        m_stock = m_market->AddStock(kCode);
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        m_market->Finish();
        Install(m_market.get());
    }
    void TearDown() override
    {
        StopLink();
        m_market.reset();
        MarketFixture::TearDown();
    }
    // The framework on this thread, the main channel storing through the quote-data saver, the
    // connection to the server, and a new K-line data manager.
    void StartLink(QuoteSimHarness& server)
    {
        UseManualFramework();
        channel.reset(new CQuoteMainChannel(LogHandle(), {0}));
        channel->SetSaveQuoteData([](void* packet, int length, void* request) {
            CQuoteDataManager::GetInstance()->SaveQuoteData(packet, length, request);
        });
        channel->SetLocalMarketState([](char) { return CQuoteChannel::TLocalMarketState{kDate, 7}; });
        CAskDispatcher::Instance()->AddChannel(channel.get());
        server->SetMarketStatus({0, 1, kDate, 7});
        connect.reset(new CQuoteConnectAsk());
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
        connect->SetServerSite({site});
        connect->SetServerSiteUser("host-user", "host-secret");
        ASSERT_TRUE(host.CommitAsk(connect.get()));
        ASSERT_TRUE(PumpUntil([&] {
            AdvanceAndPump(kFrameworkTimerMs);
            return channel->GetSessionGroup().GetCurrentSession() != nullptr;
        }));
        auto* manager = new CKLineDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager);
        manager->Release();
    }
    void StopLink()
    {
        if (connect) host.CancelAsk(connect.get());
        connect.reset();
        CAskDispatcher::ResetForTest();
        channel.reset();
        PumpMessages();
        ResetQuoteLoginWord();
    }
    static Ref<CKLineAsk> KLine(EKLinePeriod period, int count)
    {
        auto ask = MakeRef<CKLineAsk>();
        ask->m_Stock = CStockBase(0, kCode);
        ask->m_Period.SetKLinePeriod(period);
        ask->m_nCount = count;
        return ask;
    }
    // Packets of one type the server received.
    static int Received(QuoteSimHarness& server, uint8_t type)
    {
        int n = 0;
        for (const auto& packet : server->ReceivedPackets())
            if (!packet.empty() && packet[0] == type) ++n;
        return n;
    }

    Ref<CTestMarket> m_market;
    CStockImpl* m_stock = nullptr;
    Ref<CQuoteMainChannel> channel;
    FakeRequester host;
    Ref<CQuoteConnectAsk> connect;
};

TEST_F(KLineOverTcpTest, MergesHostRequestsAnswersFromTheCacheAndAfterARestartFromTheFiles)
{
    const SampleHistoryDir history(0, kCode, kDate);
    QuoteSimHarness server(history.Options());
    StartLink(server);
    const int dayBars = static_cast<int>(sampledata::HistoryBars(kCode, kDate, DAY).size());
    const int weekBars = static_cast<int>(sampledata::HistoryBars(kCode, kDate, WEEK).size());
    ASSERT_GT(dayBars, 20);

    FakeRequester a, b, w;
    auto dayA = KLine(DAY, 20);
    auto dayB = KLine(DAY, 20);
    auto week = KLine(WEEK, 5);
    ASSERT_TRUE(a.CommitAsk(dayA.get()));
    ASSERT_TRUE(b.CommitAsk(dayB.get()));
    ASSERT_TRUE(w.CommitAsk(week.get()));
    // The day hosts: told of the bars, and again of the refresh the second one's count asked for
    // while the first request was in flight (the cache held it: only the bars since then).
    ASSERT_TRUE(PumpUntil([&] { return a.ReplyCount() == 2 && b.ReplyCount() == 2 && w.ReplyCount() == 1; }));
    EXPECT_EQ(Received(server, 0x51), 2);  // one per period, not per host request
    EXPECT_EQ(Received(server, 0x5C), 1);
    EXPECT_EQ(dayA->GetResult(), 0);
    EXPECT_EQ(m_stock->GetKLineDataCount(DAY), std::min(20, dayBars));
    EXPECT_EQ(m_stock->GetKLineDataCount(WEEK), std::min(5, weekBars));

    // A later request for what the cache holds is answered at once; only the refresh since the
    // last stored day goes out.
    FakeRequester c;
    auto dayC = KLine(DAY, 10);
    ASSERT_TRUE(c.CommitAsk(dayC.get()));
    EXPECT_EQ(c.ReplyCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return Received(server, 0x5C) == 2 && c.ReplyCount() == 2; }));
    EXPECT_EQ(Received(server, 0x51), 2);
    for (auto* r : {&a, &b, &c, &w}) r->CancelAsk(r->Replies().front());

    // Restart: the caches go to their files and leave memory; a new manager answers from them.
    ASSERT_TRUE(m_stock->SaveKLineCacheToFile());
    ASSERT_TRUE(m_stock->DeleteKLineCache());
    StopLink();
    StartLink(server);
    FakeRequester d;
    auto dayD = KLine(DAY, 20);
    ASSERT_TRUE(d.CommitAsk(dayD.get()));
    EXPECT_EQ(d.ReplyCount(), 1);
    PumpMessages();
    EXPECT_EQ(Received(server, 0x51), 2);
    d.CancelAsk(dayD.get());
}

}  // namespace
