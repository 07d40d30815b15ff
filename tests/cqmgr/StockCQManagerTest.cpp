// The ex-rights data manager on a manual clock starting near 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileAsk.h"
#include "HistoryAsk.h"
#include "Market.h"
#include "StockCQManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/MarketFixture.h"
#include "support/Ref.h"
#include "win/win.h"

namespace {

// Runs CStockCQManager against a fake channel, so that the tests decide when time passes and when
// a reply arrives. A test subscribes a request through AddDataSub, and the manager sends a
// separate request of its own, which shows up as a commit on the channel. Answer then fills in
// that own request and hands it back to the manager, which replies to the subscribed requesters.
// Commit counts therefore measure traffic to the server, and reply counts measure what subscribers
// were told.
class CQManagerTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        ManualClock::Advance(10);  // near 0: a new record must not wait for the refresh interval
        CMarket::GetMainMarketID() = {0, 1};
        m_sh = BuildMarket(1, std::vector<StockSpec>{{"000001", 0x100}, {"600000", 0x201}, {"600001", 0x201}});
        m_sh->SetInit(true);
        Install(m_sh.get());
        m_channel = new FakeChannel({26});
        CAskDispatcher::Instance()->AddChannel(m_channel);
        // Drops the creating reference, so m_channel is only a borrowed pointer that stays usable
        // while the dispatcher keeps the channel.
        m_channel->Release();
        m_manager = MakeRef<TestManager>();
    }

    struct TestManager : CStockCQManager {};

    static Ref<CCQAsk> Ask(char market, const char* code)
    {
        auto ask = MakeRef<CCQAsk>();
        ask->m_Stock = CStock(market, CString(code));
        return ask;
    }

    // Null means either that no record exists or that the record has no request in flight, so
    // tests that must tell these apart call FindRecord themselves.
    CCQAsk* Own(char market, const char* code) const
    {
        const auto* r = m_manager->FindRecord(CStockBase(market, code));
        return r != nullptr ? r->m_pAsk : nullptr;
    }

    // Answers the record's own request: result code and response checksum.
    void Answer(char market, const char* code, int error, int32_t rspCheckSum)
    {
        CCQAsk* own = Own(market, code);
        ASSERT_NE(own, nullptr);
        // Everything but the checksum stays zero; the checksum fills the last four of the nine
        // bytes, at offsets 5 to 8.
        unsigned char reply[9] = {};
        std::memcpy(reply + 5, &rspCheckSum, 4);
        // The request must parse the reply before the manager sees it, because OnReply judges the
        // result and checksum stored there.
        own->OnResponse(nullptr, error, reply, sizeof reply);
        m_manager->OnReply(own);
    }

    MarketPtr m_sh;
    FakeChannel* m_channel = nullptr;
    Ref<TestManager> m_manager;
    FakeRequester m_host, m_other;
};

TEST_F(CQManagerTest, IndexIsAnsweredAtOnceAndNotRecorded)
{
    auto a = Ask(1, "000001");
    EXPECT_TRUE(m_manager->AddDataSub(&m_host, a.get()));
    EXPECT_EQ(m_host.ReplyCount(), 1);
    EXPECT_EQ(m_manager->FindRecord(CStockBase(1, "000001")), nullptr);
    EXPECT_EQ(m_channel->CommitCount(), 0);
    EXPECT_FALSE(m_manager->AddDataSub(&m_host, MakeRef<CFileAsk>().get()));
}

TEST_F(CQManagerTest, NewRecordIsAskedAtOnceAndAnsweredFromTheRecordLater)
{
    auto a = Ask(1, "600000");
    EXPECT_TRUE(m_manager->AddDataSub(&m_host, a.get()));
    EXPECT_EQ(m_channel->CommitCount(), 1);  // due at once, even at tick 10
    EXPECT_EQ(m_host.ReplyCount(), 0);
    Answer(1, "600000", 0, 0);
    EXPECT_EQ(m_host.ReplyCount(), 1);
    EXPECT_EQ(Own(1, "600000"), nullptr);

    ManualClock::Advance(60000);
    auto b = Ask(1, "600000");
    m_manager->AddDataSub(&m_other, b.get());
    EXPECT_EQ(m_other.ReplyCount(), 1);      // from the record
    EXPECT_EQ(m_channel->CommitCount(), 1);  // no new request within the interval

    // The clock now stands 60000 ms plus a full refresh interval past the first request, so the
    // record is due again.
    ManualClock::Advance(CStockCQManager::kRefreshMs);
    FakeRequester third;
    m_manager->AddDataSub(&third, Ask(1, "600000").get());
    EXPECT_EQ(m_channel->CommitCount(), 2);
    // The old data is served at once, without waiting for the refresh just sent.
    EXPECT_EQ(third.ReplyCount(), 1);
    // Unchanged checksums on a record with data tell nobody.
    const int before = m_host.ReplyCount();
    // Echoing the checksum the request carried makes the reply mean "nothing changed". The refresh
    // must still be in flight here, or Own would return null.
    Answer(1, "600000", 0, Own(1, "600000")->GetReqCheckSum());
    EXPECT_EQ(m_host.ReplyCount(), before);
}

TEST_F(CQManagerTest, FailedRequestKeepsNoDataAndRetries)
{
    auto a = Ask(1, "600000");
    m_manager->AddDataSub(&m_host, a.get());
    Answer(1, "600000", -1, 0);
    EXPECT_EQ(m_host.ReplyCount(), 0);
    EXPECT_FALSE(m_manager->FindRecord(CStockBase(1, "600000"))->m_bHasData);
    // The clock stands still; the time passed to OnTime alone moves the retry check, first one
    // millisecond short of the limit and then exactly on it.
    m_manager->OnTime(GetTickCount() + CStockCQManager::kRetryMs - 1);
    EXPECT_EQ(m_channel->CommitCount(), 1);
    m_manager->OnTime(GetTickCount() + CStockCQManager::kRetryMs);
    EXPECT_EQ(m_channel->CommitCount(), 2);
    // The subscriber from before the failure is still registered, so the successful retry reaches
    // it without a second AddDataSub.
    Answer(1, "600000", 0, 5);
    EXPECT_EQ(m_host.ReplyCount(), 1);
}

TEST_F(CQManagerTest, UninitialisedMarketWaitsForTheNotice)
{
    auto a = Ask(0, "000002");  // market 0 is not installed
    EXPECT_TRUE(m_manager->AddDataSub(&m_host, a.get()));
    ASSERT_NE(m_manager->FindRecord(CStockBase(0, "000002")), nullptr);
    EXPECT_EQ(m_channel->CommitCount(), 0);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), 0);
    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, a.get()));
    // Removing a request that was never added, for a code without a subscription, also reports
    // true.
    EXPECT_TRUE(m_manager->RemoveDataSub(&m_host, Ask(0, "000009").get()));
}

// After a market-initialised notice the timer asks again for that market's securities without
// data and with subscribers, a bounded number per call.
TEST_F(CQManagerTest, MarketInitAsksAgainThrottled)
{
    std::vector<std::string> codes;
    for (int i = 0; i < 80; ++i) codes.push_back(std::to_string(600100 + i));
    m_sh = BuildMarket(1, codes);
    m_sh->SetInit(true);
    Install(m_sh.get());
    // Holds a reference to every request for the whole test, while the manager works with them.
    std::vector<Ref<CCQAsk>> asks;
    for (const std::string& c : codes) {
        asks.push_back(Ask(1, c.c_str()));
        m_manager->AddDataSub(&m_host, asks.back().get());
    }
    // Subscribing is not throttled: all 80 codes, 600100 to 600179, are asked immediately.
    ASSERT_EQ(m_channel->CommitCount(), 80);
    for (const std::string& c : codes) Answer(1, c.c_str(), -1, 0);  // all fail: no data
    const int base = m_channel->CommitCount();
    m_manager->OnMarketInitNotify(1);
    // No time has passed since the failures, so it is the notice, not the retry delay, that makes
    // these records due.
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), base + CStockCQManager::kMaxCommitsPerTimer);
    m_manager->OnTime(GetTickCount());
    m_manager->OnTime(GetTickCount());
    // Three calls together cover all 80 records; the fourth finds nothing left to ask, so no
    // record is requested twice.
    EXPECT_EQ(m_channel->CommitCount(), base + 80);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), base + 80);
}

}  // namespace
