// The file data manager on a manual clock, with a channel double holding its own requests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FileAsk.h"
#include "FileDataManager.h"
#include "Market.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

class FileDataManagerTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ManualClock::Advance(1000);  // tick 0 means "never asked"
        CMarket::GetMainMarketID() = {0, 1, 70};
        m_channel = new FakeChannel({27});
        CAskDispatcher::Instance()->AddChannel(m_channel);
        m_channel->Release();  // the dispatcher's now
        m_manager = new CFileDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(m_manager);
        m_manager->Release();
    }

    Ref<CFileAsk> ConfigAsk(const char* name)
    {
        auto ask = MakeRef<CFileAsk>();
        EXPECT_TRUE(ask->SetConfigFileName(CString(name)));
        return ask;
    }

    void WriteLocal(const CFileAsk& ask)
    {
        const std::filesystem::path path(NativePath(ask.GetLocalPath().GetString()));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "local";
    }

    // Answers every request the channel holds: `delivered` as the server's byte 3 (3 = file sent).
    void Answer(bool delivered, int error = 0)
    {
        for (CAsk* ask : HeldFileAsks()) {
            unsigned char reply[8] = {0x12, 0, 0, static_cast<unsigned char>(delivered ? 3 : 1)};
            static_cast<CFileAsk*>(ask)->OnResponse(nullptr, error, reply, sizeof(reply));
        }
        m_channel->ReplyAll();
    }

    std::vector<CAsk*> HeldFileAsks() const
    {
        std::vector<CAsk*> held;
        for (CAsk* ask : m_channel->Committed())
            if (m_channel->Holds(ask) && std::find(held.begin(), held.end(), ask) == held.end()) held.push_back(ask);
        return held;
    }

    // Commits of one file by the manager.
    int CommitsOf(const char* name) const
    {
        int n = 0;
        for (CAsk* ask : m_channel->Committed())
            if (static_cast<CFileAsk*>(ask)->GetFileName() == CString(name)) ++n;
        return n;
    }

    FakeChannel* m_channel = nullptr;
    CFileDataManager* m_manager = nullptr;
};

TEST_F(FileDataManagerTest, RegistersConfigurationFilesAndFilesOfAvailableMarkets)
{
    struct Row {
        char market;
        const char* name;
        bool present;
        uint32_t interval;
        bool local;
    };
    const Row rows[] = {
        {127, "AfficheInfo.xml", true, 600000, false},        {127, "Margin.ini", true, 1800000, true},
        {127, "BLOCKAreaPlus.INI", true, 300000, true},       {127, "InformationReqParam.xml", true, 300000, true},
        {0, "Status\\MarketStatus.xml", true, 300000, true},  {0, "Finance\\Finance3.dat", true, 1800000, true},
        {70, "Status\\MarketStatus.xml", true, 600000, true}, {70, "Finance\\Finance3.dat", false, 0, false},
        {6, "Status\\MarketStatus.xml", false, 0, false},  // not available
        {16, "Finance\\Finance3.dat", false, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " market " + std::to_string(r.market));
        const TFileItem* item = m_manager->GetFileItem(r.market, CString(r.name));
        ASSERT_EQ(item != nullptr, r.present);
        if (!item) continue;
        EXPECT_EQ(item->m_nMode, 1);
        EXPECT_EQ(item->m_dwInterval, r.interval);
        EXPECT_EQ(item->m_bLocalAnswer, r.local);
        EXPECT_FALSE(item->m_bWaiting);
    }
    EXPECT_EQ(m_manager->FindFileItem(static_cast<char>(-56), CString("x.xml"), 0, 0, false), nullptr);
    EXPECT_EQ(m_manager->FindFileItem(static_cast<char>(-1), CString("x.xml"), 0, 0, false), nullptr);
}

TEST_F(FileDataManagerTest, AcceptsConfigurationFilesAndFilesOfAvailableMarketsOnly)
{
    auto config = ConfigAsk("Margin.ini");
    auto available = MakeRef<CFileAsk>();
    ASSERT_TRUE(available->SetMarketFileName(70, CString("Status\\MarketStatus.xml")));
    auto unavailable = MakeRef<CFileAsk>();
    ASSERT_TRUE(unavailable->SetMarketFileName(6, CString("Status\\MarketStatus.xml")));
    auto unnamed = MakeRef<CFileAsk>();
    EXPECT_TRUE(m_manager->IsDataAsk(config.get()));
    EXPECT_TRUE(m_manager->IsDataAsk(available.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(unavailable.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(unnamed.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(nullptr));
}

// Before the first reply: answered from the local copy only where the item allows it and the copy exists.
TEST_F(FileDataManagerTest, AnswersFromTheLocalCopyBeforeTheFirstReply)
{
    struct Row {
        const char* name;
        bool localPresent;
        bool answeredAtOnce;
    };
    const Row rows[] = {
        {"Margin.ini", true, true},
        {"Margin.ini", false, false},
        {"AfficheInfo.xml", true, false},
        {"AfficheInfo.xml", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.localPresent ? " present" : " absent"));
        TearDown();
        SetUp();
        auto ask = ConfigAsk(r.name);
        if (r.localPresent) WriteLocal(*ask);
        FakeRequester host;
        ASSERT_TRUE(host.CommitAsk(ask.get()));
        EXPECT_EQ(host.ReplyCount(), r.answeredAtOnce ? 1 : 0);
        EXPECT_EQ(CommitsOf(r.name), 1);  // the item's own request, not the host's
        EXPECT_FALSE(m_channel->Holds(ask.get()));

        Answer(true);
        EXPECT_EQ(host.ReplyCount(), r.answeredAtOnce ? 2 : 1);
        EXPECT_TRUE(ask->GetFileUpdate());
        EXPECT_TRUE(m_manager->GetFileItem(127, CString(r.name))->m_bHasData);
        host.CancelAsk(ask.get());
    }
}

TEST_F(FileDataManagerTest, ModeZeroItemIsAskedOnDemandAnsweredAndNotRefreshed)
{
    auto ask = ConfigAsk("Custom.xml");
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    TFileItem* item = m_manager->GetFileItem(127, CString("Custom.xml"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_nMode, 0);
    EXPECT_TRUE(item->m_bWaiting);
    EXPECT_EQ(CommitsOf("Custom.xml"), 1);

    // No reply: asked again once the 60000 ms waiting limit has passed, not before.
    ManualClock::Advance(59999);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("Custom.xml"), 1);
    ManualClock::Advance(1);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("Custom.xml"), 2);

    const int cancelsBefore = m_channel->CancelCount();
    Answer(true);
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(ask->GetResult(), 0);
    EXPECT_TRUE(ask->GetFileUpdate());
    EXPECT_GT(m_channel->CancelCount(), cancelsBefore);  // the item's request gave its slot back
    EXPECT_FALSE(m_channel->Holds(item->m_pAsk));
    EXPECT_TRUE(item->m_bHasData);
    EXPECT_FALSE(item->m_bWaiting);

    // The timer never refreshes a mode-0 item; a new subscriber is answered at once.
    ManualClock::Advance(10 * 3600000);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("Custom.xml"), 2);
    auto second = ConfigAsk("Custom.xml");
    FakeRequester other;
    ASSERT_TRUE(other.CommitAsk(second.get()));
    EXPECT_EQ(other.ReplyCount(), 1);
    EXPECT_EQ(CommitsOf("Custom.xml"), 2);
    host.CancelAsk(ask.get());
    other.CancelAsk(second.get());
}

// A mode-0 item whose reply brought no file, with no local copy, answers its subscribers with the
// failure instead of leaving them waiting; the next subscriber asks again.
TEST_F(FileDataManagerTest, ModeZeroItemWithNothingToServeAnswersTheFailure)
{
    auto ask = ConfigAsk("Missing.xml");
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    Answer(false, 3);  // timed out
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(ask->GetResult(), 3);
    EXPECT_FALSE(ask->GetFileUpdate());
    TFileItem* item = m_manager->GetFileItem(127, CString("Missing.xml"));
    EXPECT_FALSE(item->m_bHasData);
    EXPECT_FALSE(item->m_bWaiting);

    auto again = ConfigAsk("Missing.xml");
    FakeRequester next;
    ASSERT_TRUE(next.CommitAsk(again.get()));
    EXPECT_EQ(next.ReplyCount(), 0);
    EXPECT_EQ(CommitsOf("Missing.xml"), 2);
    host.CancelAsk(ask.get());
    next.CancelAsk(again.get());
}

TEST_F(FileDataManagerTest, ModeOneItemMissingLocallyStaysWaitingAndIsAskedAgain)
{
    m_manager->OnTime(GetTickCount());  // first round: every mode-1 item is asked
    EXPECT_EQ(CommitsOf("SYSServer.xml"), 1);
    TFileItem* item = m_manager->GetFileItem(127, CString("SYSServer.xml"));
    auto ask = ConfigAsk("SYSServer.xml");
    FakeRequester host;
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    EXPECT_EQ(CommitsOf("SYSServer.xml"), 1);  // in flight already

    Answer(false);
    EXPECT_TRUE(item->m_bWaiting);
    EXPECT_FALSE(item->m_bHasData);
    EXPECT_EQ(host.ReplyCount(), 0);
    ManualClock::Advance(60000);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("SYSServer.xml"), 2);

    // The local copy appears: the next reply that sends nothing still gives the item data, and its
    // subscribers (answered from the copy when they came, had it existed) are not answered twice.
    WriteLocal(*ask);
    Answer(false);
    EXPECT_TRUE(item->m_bHasData);
    EXPECT_FALSE(item->m_bWaiting);
    EXPECT_EQ(host.ReplyCount(), 0);

    // Refreshed on its interval after the answer.
    ManualClock::Advance(1800000 - 1);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("SYSServer.xml"), 2);
    ManualClock::Advance(1);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(CommitsOf("SYSServer.xml"), 3);
    host.CancelAsk(ask.get());
}

// A request that is never answered is asked again after 60000 ms (300000 ms once the item has had
// data), or after the item's interval when that is shorter.
TEST_F(FileDataManagerTest, UnansweredRequestIsAskedAgainAfterTheWaitingLimit)
{
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t interval;
        bool hasData;
        uint32_t limit;
    };
    const Row rows[] = {
        {"NoData.xml", 0, 0, false, 60000},
        {"Short.xml", 1, 30000, false, 30000},
        {"HadData.xml", 1, 1800000, true, 300000},
        {"ShortHadData.xml", 1, 100000, true, 100000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TFileItem* item = m_manager->FindFileItem(127, CString(r.name), r.mode, r.interval, false);
        item->m_bHasData = r.hasData;
        ASSERT_TRUE(m_manager->CommitFileAsk(item));
        ManualClock::Advance(r.limit - 1);
        m_manager->OnTime(GetTickCount());
        EXPECT_EQ(CommitsOf(r.name), 1);
        ManualClock::Advance(1);
        m_manager->OnTime(GetTickCount());
        EXPECT_EQ(CommitsOf(r.name), 2);
        EXPECT_TRUE(item->m_bWaiting);
    }
}

TEST_F(FileDataManagerTest, TwoHostRequestsShareOneOwnRequestAndBothAreAnswered)
{
    auto a = ConfigAsk("Other.xml");
    auto b = ConfigAsk("Other.xml");
    FakeRequester hostA;
    FakeRequester hostB;
    ASSERT_TRUE(hostA.CommitAsk(a.get()));
    ASSERT_TRUE(hostB.CommitAsk(b.get()));
    EXPECT_EQ(CommitsOf("Other.xml"), 1);
    Answer(true);
    EXPECT_EQ(hostA.ReplyCount(), 1);
    EXPECT_EQ(hostB.ReplyCount(), 1);
    hostA.CancelAsk(a.get());
    hostB.CancelAsk(b.get());
}

TEST_F(FileDataManagerTest, RemovingInsideItsOwnReplyDeletesTheSubscriberAfterThePass)
{
    auto a = ConfigAsk("Other.xml");
    auto b = ConfigAsk("Other.xml");
    FakeRequester hostA;
    FakeRequester hostB;
    int subsSeenByB = -1;
    TFileItem* item = nullptr;
    hostA.onReply = [&](CAsk* ask) {
        hostA.CancelAsk(ask);
        EXPECT_EQ(item->m_Subs.List().size(), 2u);  // only marked
    };
    hostB.onReply = [&](CAsk*) { subsSeenByB = static_cast<int>(item->m_Subs.ActiveCount()); };
    ASSERT_TRUE(hostA.CommitAsk(a.get()));
    ASSERT_TRUE(hostB.CommitAsk(b.get()));
    item = m_manager->GetFileItem(127, CString("Other.xml"));
    const int refsBefore = a->GetRefCount();
    Answer(true);
    EXPECT_EQ(hostA.ReplyCount(), 1);
    EXPECT_EQ(subsSeenByB, 1);
    EXPECT_EQ(item->m_Subs.List().size(), 1u);
    EXPECT_EQ(a->GetRefCount(), refsBefore - 1);  // the subscriber's reference went with it
    EXPECT_FALSE(item->m_Subs.IsNotifying());

    // Committed again, the request is answered at once (the item has data).
    hostA.onReply = nullptr;
    ASSERT_TRUE(hostA.CommitAsk(a.get()));
    EXPECT_EQ(hostA.ReplyCount(), 2);
    hostA.CancelAsk(a.get());
    hostB.CancelAsk(b.get());
}

TEST_F(FileDataManagerTest, RemoveOfAnUnknownRequestIsFalse)
{
    auto ask = ConfigAsk("Margin.ini");
    EXPECT_FALSE(m_manager->RemoveDataSub(nullptr, ask.get()));
    auto unknown = ConfigAsk("Nowhere.xml");
    EXPECT_FALSE(m_manager->RemoveDataSub(nullptr, unknown.get()));
}

TEST_F(FileDataManagerTest, DestructionCancelsEveryOwnRequestAndReleasesItsSubscribers)
{
    auto* manager = new CFileDataManager();  // not registered: its own requests still reach the channel
    manager->OnTime(GetTickCount());
    const int before = m_channel->HeldCount();
    auto ask = ConfigAsk("Other.xml");
    FakeRequester host;
    ASSERT_TRUE(manager->AddDataSub(&host, ask.get()));
    EXPECT_EQ(m_channel->HeldCount(), before + 1);
    EXPECT_EQ(ask->GetRefCount(), 2);
    manager->Release();
    EXPECT_EQ(m_channel->HeldCount(), 0);
    EXPECT_EQ(ask->GetRefCount(), 1);
}

}  // namespace
