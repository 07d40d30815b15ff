// The report subscription manager: counting, group requests, answers and the market-time timer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Market.h"
#include "Stock.h"
#include "StockNowAsk.h"
#include "StockReportManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/MarketFixture.h"
#include "support/Ref.h"
#include "win/win.h"

namespace {

CStockBase Sh(const char* code) { return CStockBase(1, code); }

class ReportManagerTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        ManualClock::Advance(1000);
        CMarket::GetMainMarketID() = {0, 1};
        CMarket::GetExtendMarketID() = {};
        m_market = BuildMarket(1, std::vector<std::string>{"600000", "600001", "600002", "600003"});
        Install(m_market.get());
        m_channel = new FakeChannel({10});
        CAskDispatcher::Instance()->AddChannel(m_channel);
        m_channel->Release();
        m_manager = MakeRef<TestManager>();
    }

    struct TestManager : CStockReportManager {};

    static Ref<CStockNowAsk> Ask(std::vector<CStockBase> stocks, int reRequest = 0)
    {
        auto ask = MakeRef<CStockNowAsk>();
        ask->SetStockList(stocks);
        ask->SetReRequest(reRequest);
        return ask;
    }

    // Answers the group's own request with the given result list.
    void Reply(std::vector<CStockBase> result, int group = CStockReportManager::GROUP_MAIN)
    {
        CStockNowAsk* own = m_manager->GetOwnAsk(group);
        ASSERT_NE(own, nullptr);
        own->SetRetStockList(result);
        m_manager->OnReply(own);
    }

    int Count(const CStockBase& s) const
    {
        for (const TSubStock& e : m_manager->GetGroup(CStockReportManager::GROUP_MAIN))
            if (e.m_Stock == s) return e.m_nCount;
        return 0;
    }

    static std::vector<CStockBase> Ret(CAsk* ask) { return static_cast<CStockNowAsk*>(ask)->GetRetStockList(); }

    MarketPtr m_market;
    FakeChannel* m_channel = nullptr;
    Ref<TestManager> m_manager;
    FakeRequester m_host, m_other;
};

TEST_F(ReportManagerTest, CountsSharedSecurities)
{
    auto a = Ask({Sh("600000"), Sh("600001")});
    auto b = Ask({Sh("600000")});
    EXPECT_TRUE(m_manager->AddDataSub(&m_host, a.get()));
    EXPECT_TRUE(m_manager->AddDataSub(&m_other, b.get()));
    EXPECT_EQ(Count(Sh("600000")), 2);
    const int commits = m_channel->CommitCount();

    EXPECT_TRUE(m_manager->RemoveDataSub(&m_other, b.get()));
    EXPECT_EQ(Count(Sh("600000")), 1);
    EXPECT_EQ(m_channel->CommitCount(), commits);  // nothing left the group

    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, a.get()));
    EXPECT_EQ(Count(Sh("600000")), 0);
    EXPECT_TRUE(m_manager->GetGroup(CStockReportManager::GROUP_MAIN).empty());
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);  // the group's request, now empty
    ASSERT_NE(m_manager->GetOwnAsk(0), nullptr);
    EXPECT_TRUE(m_manager->GetOwnAsk(0)->GetStockList().empty());
    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, a.get()));  // none: true all the same
    EXPECT_FALSE(m_manager->AddDataSub(&m_host, MakeRef<CStaticStockNowAsk>().get()));
}

TEST_F(ReportManagerTest, ReplacedSecurityRecommitsOnce)
{
    auto a = Ask({Sh("600000"), Sh("600001")});
    m_manager->AddDataSub(&m_host, a.get());
    Reply({});
    const int commits = m_channel->CommitCount();
    a->SetStockList({Sh("600000"), Sh("600002")});
    m_manager->AddDataSub(&m_host, a.get());
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);
    const TStockGroup g = m_manager->GetGroup(0);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].m_Stock, Sh("600000"));
    EXPECT_TRUE(g[0].m_bAnswered);
    EXPECT_EQ(g[1].m_Stock, Sh("600002"));
    EXPECT_FALSE(g[1].m_bAnswered);
    EXPECT_EQ(m_manager->GetOwnAsk(0)->GetStockList().size(), 2u);
}

TEST_F(ReportManagerTest, AnsweredSecuritiesAnswerAtOnceUnlessReRequested)
{
    auto a = Ask({Sh("600000"), Sh("600001")});
    m_manager->AddDataSub(&m_host, a.get());
    EXPECT_EQ(m_host.ReplyCount(), 0);
    Reply({Sh("600000")});  // first reply: every not-yet-answered entry is updated
    ASSERT_EQ(m_host.ReplyCount(), 1);
    EXPECT_EQ(Ret(a.get()).size(), 2u);

    auto b = Ask({Sh("600001"), Sh("600003")});
    m_manager->AddDataSub(&m_other, b.get());
    ASSERT_EQ(m_other.ReplyCount(), 1);
    EXPECT_EQ(Ret(b.get()), std::vector<CStockBase>{Sh("600001")});

    FakeRequester third;
    auto c = Ask({Sh("600000")}, 1);
    m_manager->AddDataSub(&third, c.get());
    EXPECT_EQ(third.ReplyCount(), 0);
    EXPECT_EQ(m_manager->GetOwnAsk(0)->GetReRequest(), 1);

    // The next reply names 600003 only: 600000 (re-requested) and 600003 are updated.
    Reply({Sh("600003")});
    EXPECT_EQ(third.ReplyCount(), 1);
    EXPECT_EQ(Ret(b.get()), std::vector<CStockBase>{Sh("600003")});
    EXPECT_EQ(Ret(a.get()), std::vector<CStockBase>{Sh("600000")});
    for (const TSubStock& e : m_manager->GetGroup(0)) {
        EXPECT_TRUE(e.m_bAnswered);
        EXPECT_FALSE(e.m_bReRequest);
    }
}

TEST_F(ReportManagerTest, EmptyResultUpdatesTheWholeGroup)
{
    auto a = Ask({Sh("600000"), Sh("600001"), Sh("600002")});
    m_manager->AddDataSub(&m_host, a.get());
    Reply({});
    Reply({});
    ASSERT_EQ(m_host.ReplyCount(), 2);
    EXPECT_EQ(Ret(a.get()).size(), 3u);
}

TEST_F(ReportManagerTest, UnknownSecuritiesAndMarketsSubscribeNothing)
{
    auto a = Ask({Sh("699999"), CStockBase(2, "00001"), CStockBase(-5, "1"), CStockBase(127, "1")});
    EXPECT_TRUE(m_manager->AddDataSub(&m_host, a.get()));
    EXPECT_TRUE(m_manager->GetGroup(0).empty());
    EXPECT_EQ(m_manager->GetReportMode(-5), CStockReportManager::GROUP_NONE);
    EXPECT_EQ(m_manager->GetReportMode(127), CStockReportManager::GROUP_NONE);
}

// A subscriber cancelled inside a pass and committed again in the same pass keeps its securities
// counted once: the revival counts its old list as empty.
TEST_F(ReportManagerTest, RevivalDuringNotifyKeepsCounts)
{
    auto a = Ask({Sh("600000")});
    m_manager->AddDataSub(&m_host, a.get());
    bool once = true;
    m_host.onReply = [&](CAsk* ask) {
        if (!std::exchange(once, false)) return;
        m_manager->RemoveDataSub(&m_host, ask);
        m_manager->AddDataSub(&m_host, ask);
    };
    Reply({});
    EXPECT_EQ(Count(Sh("600000")), 1);
    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, a.get()));
    EXPECT_EQ(Count(Sh("600000")), 0);
}

// Subscribers appended from inside an OnReply never disturb the pass; one removed there is
// destroyed after it.
TEST_F(ReportManagerTest, AppendAndRemoveDuringNotify)
{
    auto a = Ask({Sh("600000")});
    auto b = Ask({Sh("600000")});
    m_manager->AddDataSub(&m_host, a.get());
    m_manager->AddDataSub(&m_other, b.get());
    std::vector<Ref<CStockNowAsk>> more;
    std::vector<FakeRequester> hosts(40);
    bool once = true;
    m_host.onReply = [&](CAsk*) {
        if (!std::exchange(once, false)) return;
        for (FakeRequester& h : hosts) {
            more.push_back(Ask({Sh("600001")}));
            m_manager->AddDataSub(&h, more.back().get());
        }
        m_manager->RemoveDataSub(&m_other, b.get());
    };
    Reply({Sh("600000")});
    EXPECT_EQ(m_host.ReplyCount(), 1);
    EXPECT_EQ(m_other.ReplyCount(), 0);  // cancelled before its turn
    EXPECT_EQ(Count(Sh("600000")), 1);
    EXPECT_EQ(Count(Sh("600001")), 40);
}

TEST_F(ReportManagerTest, HasSubscribeStockNowAfterAnswer)
{
    auto a = Ask({Sh("600000")});
    m_manager->AddDataSub(&m_host, a.get());
    EXPECT_FALSE(m_manager->HasSubscribeStock(0, Sh("600000")));
    Reply({});
    EXPECT_TRUE(m_manager->HasSubscribeStock(0, Sh("600000")));
    EXPECT_FALSE(m_manager->HasSubscribeStock(1, Sh("600000")));
    EXPECT_FALSE(m_manager->HasSubscribeStock(7, Sh("600000")));
}

// A host thread asks while the framework thread changes the groups (the guard keeps the read whole).
TEST_F(ReportManagerTest, HostReadsWhileGroupsChange)
{
    auto keep = Ask({Sh("600000")});
    m_manager->AddDataSub(&m_host, keep.get());
    Reply({});
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        while (!stop.load())
            if (!m_manager->HasSubscribeStock(0, Sh("600000"))) ++misses;
    });
    for (int i = 0; i < 300; ++i) {
        auto a = Ask({Sh("600001"), Sh("600002"), Sh("600003")});
        m_manager->AddDataSub(&m_other, a.get());
        Reply({Sh("600001")});
        m_manager->RemoveDataSub(&m_other, a.get());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
}

TEST_F(ReportManagerTest, MarketInitRecommitsItsGroup)
{
    m_manager->AddDataSub(&m_host, Ask({Sh("600000")}).get());
    const int commits = m_channel->CommitCount();
    m_manager->OnMarketInitNotify(1);
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);
    m_manager->OnMarketInitNotify(50);  // neither channel
    m_manager->OnMarketInitNotify(-3);
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);
}

TEST_F(ReportManagerTest, TimerWaitsAMinuteBetweenChecks)
{
    auto a = Ask({Sh("600000")});
    m_manager->AddDataSub(&m_host, a.get());
    Reply({});
    const int replies = m_host.ReplyCount();
    const uint32_t t0 = GetTickCount();
    for (uint32_t dt = 0; dt < CStockReportManager::kMarketTimeCheckMs; dt += 5000)
        m_manager->OnTime(t0 + dt);  // no check yet; the market's time did not change anyway
    m_manager->OnTime(t0 + CStockReportManager::kMarketTimeCheckMs);
    EXPECT_EQ(m_host.ReplyCount(), replies);  // no carried-forward snapshot: nothing to tell
}

}  // namespace
