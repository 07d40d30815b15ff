// The history information-mine data manager with a channel double holding its own requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../infomine/InfoMinePackets.h"
#include "HistoryAsk.h"
#include "HistoryIMDataManager.h"
#include "InfoMineManager.h"
#include "QuoteDataManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "support/TempDir.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Each test sends a host's title or content request to the manager through the real dispatchers.
// The manager answers from local files or commits requests of its own, which stay in the fake
// channel until ReplyAll, so a test can look at them first.
class HistoryIMDataManagerTest : public TestRoot
{
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ManualClock::Advance(1000);
        m_channel = new FakeChannel({eAskIMTitle});
        CAskDispatcher::Instance()->AddChannel(m_channel);
        // The test drops its own reference here and again for the manager below. The raw pointers
        // it keeps are usable only because the dispatchers hold both objects.
        m_channel->Release();
        m_manager = new CHistoryIMDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(m_manager);
        m_manager->Release();
        m_stock = CStockBase(0, "600000");
    }

    // Kind 1 is the history kind that the manager accepts. Dates are whole numbers in yyyymmdd
    // form.
    Ref<CIMTitleAsk> TitleAsk(int begin, int end)
    {
        auto ask = MakeRef<CIMTitleAsk>();
        ask->m_Stock = m_stock;
        ask->m_cInfoKind = 1;
        ask->m_nBeginDate = begin;
        ask->m_nEndDate = end;
        return ask;
    }

    std::string IndexPath() const
    {
        std::string p = std::string(InfoFilePath(1, 0, 0, "600000").GetString()) + ".idx";
        // The product path uses backslashes, which the standard file streams would not take as
        // separators here.
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    }

    // Writes an index that is only a head with no records, enough for the manager to take
    // first..last as the stored range.
    void WriteIndexHead(uint32_t first, uint32_t last)
    {
        const TVersionHead head(kInfoIndexVersion, 0, first, last);
        std::string bytes(reinterpret_cast<const char*>(&head), sizeof(head));
        std::string dir = IndexPath().substr(0, IndexPath().rfind('/'));
        // The directory has to exist before the file is written. A failed assertion leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(g_CreateDirectory(dir.c_str()));
        WriteWhole(IndexPath(), bytes);
    }

    // The manager's own requests the channel holds, as (begin, end).
    std::vector<std::pair<int, int>> Held() const
    {
        std::vector<std::pair<int, int>> held;
        for (CAsk* ask : m_channel->Committed())
            if (m_channel->Holds(ask)) {
                auto* t = static_cast<CIMTitleAsk*>(ask);
                std::pair<int, int> r{t->m_nBeginDate, t->m_nEndDate};
                // One request can be committed more than once, so equal ranges are listed once, in
                // the order of their first commit.
                if (std::find(held.begin(), held.end(), r) == held.end())
                    held.push_back(r);
            }
        return held;
    }

    FakeChannel* m_channel = nullptr;
    CHistoryIMDataManager* m_manager = nullptr;
    CStockBase m_stock;
};

TEST_F(HistoryIMDataManagerTest, AcceptsHistoryKindOnly)
{
    // The kind decides, not the request type: title and content both pass with kind 1, and a null
    // request is refused.
    auto history = TitleAsk(20200101, 20200201);
    auto live = TitleAsk(20200101, 20200201);
    live->m_cInfoKind = 0;
    auto content = MakeRef<CIMContentAsk>();
    content->m_cInfoKind = 1;
    EXPECT_TRUE(m_manager->IsDataAsk(history.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(live.get()));
    EXPECT_TRUE(m_manager->IsDataAsk(content.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(nullptr));
}

TEST_F(HistoryIMDataManagerTest, FirstRequestDeletesTheLocalFilesAndAsksTheWholeRange)
{
    // The index is written before the stock has a record. The first request creates the record and
    // deletes the files, so the stored year 2020 does not shorten the range asked.
    WriteIndexHead(20200101, 20201231);
    auto ask = TitleAsk(20190101, 20210630);
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    EXPECT_FALSE(std::ifstream(IndexPath()).good());
    EXPECT_EQ(Held(), (std::vector<std::pair<int, int>>{{20190101, 20210630}}));
    EXPECT_EQ(host.ReplyCount(), 0);
    m_channel->ReplyAll();
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(m_manager->GetIMDataAsk(m_stock)->m_dwFirstDate, 20190101u);
    // The host is a local that is destroyed before the request, so the request is cancelled while
    // the host still exists.
    host.CancelAsk(ask.get());
}

TEST_F(HistoryIMDataManagerTest, PlannerAsksTheOlderThenTheNewerPart)
{
    TIMDataAsk* record = m_manager->FindIMDataAsk(m_stock);  // the files of a new record are gone
    // Written after the record exists, so this index survives and counts as stored data for
    // 20200101 to 20201231.
    WriteIndexHead(20200101, 20201231);
    auto ask = TitleAsk(20190101, 20210630);
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    // The older gap goes out first and ends on the stored first day, so the two ranges meet
    // without a hole.
    EXPECT_EQ(Held(), (std::vector<std::pair<int, int>>{{20190101, 20200101}}));
    EXPECT_EQ(host.ReplyCount(), 1) << "the stored part is answered at once";
    // The newer part is not sent yet; its start, the stored last day, waits in the record.
    EXPECT_EQ(record->m_dwWantBegin, 20201231u);

    // A second request while the first is in flight only widens the wanted range.
    auto later = TitleAsk(20200601, 20211231);
    FakeRequester host2;
    ASSERT_TRUE(host2.CommitAsk(later.get()));
    EXPECT_EQ(Held().size(), 1u);
    EXPECT_EQ(record->m_dwWantEnd, 20211231u);

    // Completing the older part moves the first date back to 20190101 and releases the waiting
    // part, which runs to 20211231, the later of the two hosts' ends.
    m_channel->ReplyAll();
    EXPECT_EQ(Held(), (std::vector<std::pair<int, int>>{{20201231, 20211231}}));
    EXPECT_EQ(record->m_dwFirstDate, 20190101u);
    host.CancelAsk(ask.get());
    host2.CancelAsk(later.get());
}

TEST_F(HistoryIMDataManagerTest, RequestInsideTheStoredRangeAsksNothing)
{
    // Creating the record first keeps the index from being deleted, as in the planner test. March
    // 2020 then lies inside the stored year, and the one reply comes without the channel.
    m_manager->FindIMDataAsk(m_stock);
    WriteIndexHead(20200101, 20201231);
    auto ask = TitleAsk(20200301, 20200401);
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(host.ReplyCount(), 1);
    host.CancelAsk(ask.get());
}

TEST_F(HistoryIMDataManagerTest, FailedReplyAnswersButDoesNotWidenTheRange)
{
    auto ask = TitleAsk(20190101, 20190630);
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    // The failure is set on the manager's own requests before the channel replies. The host still
    // gets its answer and does not wait for ever, but the first date stays 0, so the range is not
    // taken as stored.
    for (CAsk* own : m_channel->Committed())
        static_cast<CIMTitleAsk*>(own)->OnResponse(nullptr, 1, nullptr, 0);
    m_channel->ReplyAll();
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(m_manager->GetIMDataAsk(m_stock)->m_dwFirstDate, 0u);
    host.CancelAsk(ask.get());
}

TEST_F(HistoryIMDataManagerTest, CancelMakesNoRecordAndKeepsTheFiles)
{
    WriteIndexHead(20200101, 20201231);
    auto ask = TitleAsk(20190101, 20210630);
    // Cancelling for an unknown stock must not create a record, because creating one deletes the
    // stock's files. GetIMDataAsk only looks up and gives null here, unlike FindIMDataAsk.
    EXPECT_FALSE(m_manager->RemoveDataSub(nullptr, ask.get()));
    EXPECT_EQ(m_manager->GetIMDataAsk(m_stock), nullptr);
    EXPECT_TRUE(std::ifstream(IndexPath()).good());
}

TEST_F(HistoryIMDataManagerTest, ContentFromTheLocalStoreIsAnsweredAtOnce)
{
    using namespace impackets;
    CInfoMineManager* store = CQuoteDataManager::GetInfoMineManager();
    ASSERT_NE(store, nullptr);
    const auto title = TitleRequest(1, "600000", 0);
    const auto titles = TitleReply(1, {{7, 20200101, 0, "t"}});
    // The title has to be stored before the text, since a text is indexed only through an existing
    // title with the same id.
    store->SaveReply(title.data(), titles.data(), static_cast<int>(titles.size()));
    const auto req = ContentRequest(1, "600000", 7, 0);
    const auto text = ContentReply(1, "body");
    store->SaveReply(req.data(), text.data(), static_cast<int>(text.size()));

    auto held = MakeRef<CIMContentAsk>();
    held->m_Stock = m_stock;
    held->m_cInfoKind = 1;
    held->m_nInfoID = 7;
    FakeRequester host;
    // Calling the manager directly shows its return value: true when the text is found locally and
    // the host has been answered.
    EXPECT_TRUE(m_manager->AddDataSub(&host, held.get()));
    EXPECT_EQ(host.ReplyCount(), 1);

    auto missing = MakeRef<CIMContentAsk>();
    missing->m_Stock = m_stock;
    missing->m_cInfoKind = 1;
    missing->m_nInfoID = 8;
    // No title with id 8 is stored, so the call gives false and the reply count stays at 1.
    EXPECT_FALSE(m_manager->AddDataSub(&host, missing.get()));
    EXPECT_EQ(host.ReplyCount(), 1);
}

TEST_F(HistoryIMDataManagerTest, TimerCommitsAWaitingRequestAgainAfterTheWaitLimit)
{
    auto ask = TitleAsk(20190101, 20190630);
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    const int commits = m_channel->CommitCount();
    m_manager->OnTime(GetTickCount());
    // The clock moves one timer period past the wait limit, so the second OnTime finds the request
    // overdue and commits it again.
    ManualClock::Advance(CHistoryIMDataManager::kWaitLimit + CHistoryIMDataManager::kTimerPeriod);
    m_manager->OnTime(GetTickCount());
    EXPECT_GT(m_channel->CommitCount(), commits);
    host.CancelAsk(ask.get());
}

}  // namespace
