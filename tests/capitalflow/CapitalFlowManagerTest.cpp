// The capital-flow subscription manager: the A-share filter, the one group and its own request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Market.h"
#include "StockCapitalFlowManager.h"
#include "StockListAsk.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/MarketFixture.h"
#include "support/Ref.h"
#include "win/win.h"

namespace {

// Drives the capital-flow subscription manager with a market of five securities, a fake channel
// and two fake requesters. Requests go in through AddDataSub; the tests then look at the group the
// manager keeps and at the one request of its own that it commits for that group. The channel's
// commit and cancel counts show when that request is replaced. Reply plays the server: it fills
// the own request's result list and hands it to OnReply.
CStockBase Sh(const char* code) { return CStockBase(1, code); }

class CapitalFlowManagerTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        ManualClock::Advance(1000);
        CMarket::GetMainMarketID() = {0, 1, 2};
        // The flag decides who takes part: 0x201 marks the three A-shares, 0x202 the B share and
        // 0x100 the index.
        m_sh = BuildMarket(1, std::vector<StockSpec>{{"600000", 0x201}, {"600001", 0x201}, {"600002", 0x202},
                                                     {"600003", 0x100}, {"600004", 0x201}});
        Install(m_sh.get());
        m_channel = new FakeChannel({47});
        CAskDispatcher::Instance()->AddChannel(m_channel);
        // The dispatcher holds the channel from here on; m_channel is a plain pointer, valid only
        // as long as it does.
        m_channel->Release();
        m_manager = MakeRef<TestManager>();
    }

    struct TestManager : CStockCapitalFlowManager {};

    static Ref<CStockCapitalFlowAsk> Ask(std::vector<CStockBase> stocks)
    {
        auto ask = MakeRef<CStockCapitalFlowAsk>();
        ask->SetStockList(stocks);
        return ask;
    }

    void Reply(std::vector<CStockBase> result)
    {
        // A fatal assertion in a helper ends the helper only, so the calling test goes on after a
        // failure here.
        ASSERT_NE(m_manager->GetOwnAsk(), nullptr);
        m_manager->GetOwnAsk()->SetRetStockList(result);
        m_manager->OnReply(m_manager->GetOwnAsk());
    }

    static std::vector<CStockBase> Ret(CAsk* ask)
    {
        return static_cast<CStockCapitalFlowAsk*>(ask)->GetRetStockList();
    }

    MarketPtr m_sh;
    FakeChannel* m_channel = nullptr;
    Ref<TestManager> m_manager;
    FakeRequester m_host, m_other;
};

// Which securities take part.
TEST_F(CapitalFlowManagerTest, OnlyASharesOfMarketsZeroAndOne)
{
    struct Case {
        CStockBase stock;
        bool joins;
    } cases[] = {
        {Sh("600000"), true},           {Sh("600002"), false},  // B share
        {Sh("600003"), false},          // index
        {Sh("699999"), false},          // not in the market
        {CStockBase(2, "00001"), false},  // another market
        {CStockBase(-1, "600000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stock.GetCode());
        // A new manager for each case keeps an accepted stock out of the next case's group.
        Ref<TestManager> manager = MakeRef<TestManager>();
        auto ask = Ask({c.stock});
        // A refused stock is no error: the call still returns true, and the group and own request
        // tell the difference.
        EXPECT_TRUE(manager->AddDataSub(&m_host, ask.get()));
        EXPECT_EQ(manager->GetGroup().size(), c.joins ? 1u : 0u);
        EXPECT_EQ(manager->GetOwnAsk() != nullptr, c.joins);
    }
}

TEST_F(CapitalFlowManagerTest, GroupReplacementAndCancel)
{
    auto a = Ask({Sh("600004"), Sh("600000")});
    m_manager->AddDataSub(&m_host, a.get());
    ASSERT_EQ(m_manager->GetGroup().size(), 2u);
    EXPECT_EQ(m_manager->GetGroup()[0].m_Stock, Sh("600000"));  // sorted
    const int commits = m_channel->CommitCount(), cancels = m_channel->CancelCount();

    // The same ask is changed in place and added again, so its new list replaces the old one: one
    // commit for the new own request, one cancel for the former.
    a->SetStockList({Sh("600004"), Sh("600000"), Sh("600001")});
    m_manager->AddDataSub(&m_host, a.get());
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);
    EXPECT_EQ(m_channel->CancelCount(), cancels + 1);
    ASSERT_EQ(m_manager->GetGroup().size(), 3u);
    EXPECT_EQ(m_manager->GetGroup()[1].m_Stock, Sh("600001"));
    EXPECT_EQ(m_manager->GetOwnAsk()->GetStockList(), (std::vector<CStockBase>{Sh("600000"), Sh("600001"), Sh("600004")}));

    m_manager->AddDataSub(&m_host, a.get());  // the same list again: nothing changes
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);

    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, a.get()));
    EXPECT_TRUE(m_manager->GetGroup().empty());
    EXPECT_EQ(m_manager->GetOwnAsk(), nullptr);
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);  // none for an empty group
    EXPECT_EQ(m_channel->CancelCount(), cancels + 2);
}

TEST_F(CapitalFlowManagerTest, RepliesAndImmediateAnswers)
{
    auto a = Ask({Sh("600000"), Sh("600001")});
    m_manager->AddDataSub(&m_host, a.get());
    Reply({Sh("600001")});  // nothing answered yet: both updated
    ASSERT_EQ(m_host.ReplyCount(), 1);
    EXPECT_EQ(Ret(a.get()).size(), 2u);
    Reply({Sh("600001")});
    EXPECT_EQ(Ret(a.get()), std::vector<CStockBase>{Sh("600001")});

    // 600000 is already in the group and answered, so the second host gets a reply at once with
    // that stock alone; 600004 is new and has to wait.
    auto b = Ask({Sh("600000"), Sh("600004")});
    m_manager->AddDataSub(&m_other, b.get());
    ASSERT_EQ(m_other.ReplyCount(), 1);
    EXPECT_EQ(Ret(b.get()), std::vector<CStockBase>{Sh("600000")});

    // Two notices may lead to one commit only: the group holds stocks of market 1 and none of
    // market 5.
    const int commits = m_channel->CommitCount();
    m_manager->OnMarketInitNotify(1);
    m_manager->OnMarketInitNotify(5);
    EXPECT_EQ(m_channel->CommitCount(), commits + 1);
}

}  // namespace
