// The K-line data manager on a manual clock: a market of two securities (one whose trading day
// crosses midnight), a channel double holding the manager's own requests, and bars put into the
// K-line cache as the savers would before a reply reaches the manager.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HistoryAsk.h"
#include "HistoryRecords.h"
#include "KLineDataManager.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "support/MarketFixture.h"
#include "support/Ref.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

constexpr char kMarket = 0;
const char kDayCode[] = "600000";    // 09:30-11:30, 13:00-15:00
const char kNightCode[] = "600001";  // 21:00-23:30, 09:00-15:00 (crosses midnight)

class KLineDataManagerTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        ManualClock::Advance(1000);
        m_market = Ref<CTestMarket>(new CTestMarket(kMarket));
        m_day = m_market->AddStock(kDayCode);
        m_night = m_market->AddStock(kNightCode);
        m_market->Finish();
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        Install(m_market.get());
        AddChannel({16, 17, 18});
        m_manager = new CKLineDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(m_manager);
        m_manager->Release();
    }

    void AddChannel(std::set<int> kinds)
    {
        m_channel = new FakeChannel(std::move(kinds));
        CAskDispatcher::Instance()->AddChannel(m_channel);
        m_channel->Release();
    }

    // `count` bars of the period, one per day from `firstDate` on.
    static void Store(CStockImpl* stock, int period, int count, int firstDate)
    {
        if (count == 0) return;
        auto* bars = new TKLineRecord[static_cast<size_t>(count)]();
        CSmartTime t(static_cast<uint32_t>(firstDate), 0);
        for (int i = 0; i < count; ++i) {
            bars[i].SetTime(t);
            bars[i].m_fClose = 10.0f + static_cast<float>(i);
            t = t + CTimeSpan(1, 0, 0, 0);
        }
        stock->SaveKLineData(period, bars, count);
    }
    static int LastDate(int count, int firstDate)
    {
        return (CSmartTime(static_cast<uint32_t>(firstDate), 0) + CTimeSpan(count - 1, 0, 0, 0)).GetDatelong();
    }

    template <class TAsk>
    static Ref<TAsk> Ask(const char* code, EKLinePeriod period)
    {
        auto ask = MakeRef<TAsk>();
        ask->m_Stock = CStockBase(kMarket, code);
        ask->m_Period.SetKLinePeriod(period);
        return ask;
    }
    static Ref<CKLineAsk> KLine(const char* code, EKLinePeriod period, int start, int count)
    {
        auto ask = Ask<CKLineAsk>(code, period);
        ask->m_nStart = start;
        ask->m_nCount = count;
        return ask;
    }
    static Ref<CKLineAsk2> KLine2(const char* code, EKLinePeriod period, int from, int to)
    {
        auto ask = Ask<CKLineAsk2>(code, period);
        ask->m_nFromDate = from;
        ask->m_nToDate = to;
        return ask;
    }
    static Ref<CBackwardKLineAsk> Backward(const char* code, EKLinePeriod period, int date)
    {
        auto ask = Ask<CBackwardKLineAsk>(code, period);
        ask->m_nDate = date;
        return ask;
    }

    // The manager's requests the channel holds, in commit order.
    std::vector<CAsk*> Held() const
    {
        std::vector<CAsk*> held;
        for (CAsk* ask : m_channel->Committed())
            if (m_channel->Holds(ask) && std::find(held.begin(), held.end(), ask) == held.end()) held.push_back(ask);
        return held;
    }
    CAsk* OnlyHeld() const
    {
        const auto held = Held();
        EXPECT_EQ(held.size(), 1u);
        return held.empty() ? nullptr : held.front();
    }
    // Answers every held request with the given result.
    void Answer(int error = 0)
    {
        for (CAsk* ask : Held()) static_cast<CQuoteAskBase*>(ask)->OnResponse(nullptr, error, nullptr, 0);
        m_channel->ReplyAll();
    }

    Ref<CTestMarket> m_market;
    CStockImpl* m_day = nullptr;
    CStockImpl* m_night = nullptr;
    FakeChannel* m_channel = nullptr;
    CKLineDataManager* m_manager = nullptr;
};

// What a planned request must be: its kind and the fields of that kind.
struct Planned {
    int kind = 0;              // 0: none
    int start = 0, count = 0;  // CKLineAsk
    int64_t from = 0, to = 0;  // CKLineAsk2
    int date = 0;              // CBackwardKLineAsk
};

void ExpectPlanned(CAsk* ask, const Planned& want, int period)
{
    if (want.kind == 0) {
        EXPECT_EQ(ask, nullptr);
        return;
    }
    ASSERT_NE(ask, nullptr);
    ASSERT_EQ(ask->GetAskType(), want.kind);
    switch (want.kind) {
    case eAskKLine: {
        auto* k = static_cast<CKLineAsk*>(ask);
        EXPECT_EQ(k->m_Period.GetKLinePeriod(), period);
        EXPECT_EQ(k->m_nStart, want.start);
        EXPECT_EQ(k->m_nCount, want.count);
        break;
    }
    case eAskKLine2: {
        auto* k = static_cast<CKLineAsk2*>(ask);
        EXPECT_EQ(k->m_Period.GetKLinePeriod(), period);
        EXPECT_EQ(k->m_nFromDate, want.from);
        EXPECT_EQ(k->m_nToDate, want.to);
        break;
    }
    default: {
        auto* k = static_cast<CBackwardKLineAsk*>(ask);
        EXPECT_EQ(k->m_Period.GetKLinePeriod(), period);
        EXPECT_EQ(k->m_nDate, want.date);
        EXPECT_EQ(k->m_nFirstCount, 0);
        EXPECT_EQ(k->m_nSecondCount, 0);
        break;
    }
    }
}

TEST_F(KLineDataManagerTest, AcceptsByPeriodAndWhetherTheTradingDayCrossesMidnight)
{
    struct Row {
        int period;
        bool dayStock;  // accepted for the stock whose day does not cross midnight
        bool nightStock;
    };
    const Row rows[] = {
        {8, true, true},      {9, true, true},      {13, true, true},     {1, true, false},     {2, true, false},
        {6, true, false},     {1001, true, false},  {1499, true, false},  {0, false, false},    {7, false, false},
        {14, false, false},   {15, false, false},   {16, false, false},   {1000, false, false}, {1500, false, false},
        {2001, false, false}, {2999, false, false}, {3005, false, false}, {7001, false, false}, {7002, false, false},
        {-1, false, false},   {-2, false, false},
    };
    for (const Row& r : rows) {
        for (const bool night : {false, true}) {
            // The schedule is the market's: switch it per pass.
            m_market->m_TradeTime = CMarketTradeTime();
            if (night) {
                m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(2100, 2330));
                m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(900, 1500));
            } else {
                m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
                m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
            }
            ASSERT_EQ(m_day->HaveContinueTime(), night);
            const bool want = night ? r.nightStock : r.dayStock;
            const auto period = static_cast<EKLinePeriod>(r.period);
            SCOPED_TRACE("period " + std::to_string(r.period) + (night ? " night" : " day"));
            EXPECT_EQ(m_manager->IsDataAsk(KLine(kDayCode, period, 0, 10).get()), want);
            EXPECT_EQ(m_manager->IsDataAsk(KLine2(kDayCode, period, 20240101, 20240105).get()), want);
            EXPECT_EQ(m_manager->IsDataAsk(Backward(kDayCode, period, 20240101).get()), want);
        }
    }
    // Other kinds, and market ids outside 0..127, are not the manager's.
    auto minute = MakeRef<CMinuteAsk>();
    minute->m_Stock = CStockBase(kMarket, kDayCode);
    EXPECT_FALSE(m_manager->IsDataAsk(minute.get()));
    EXPECT_FALSE(m_manager->IsDataAsk(nullptr));
    auto foreign = KLine(kDayCode, DAY, 0, 10);
    foreign->m_Stock = CStockBase(static_cast<char>(-3), kDayCode);
    EXPECT_FALSE(m_manager->IsDataAsk(foreign.get()));
    // A period outside the maps never makes a record.
    EXPECT_EQ(m_manager->FindKLineDataAsk(CStockBase(kMarket, kDayCode), 7002), nullptr);
    EXPECT_EQ(m_manager->FindKLineDataAsk(CStockBase(kMarket, kDayCode), -1), nullptr);
    EXPECT_FALSE(m_manager->AddDataSub(nullptr, KLine(kDayCode, static_cast<EKLinePeriod>(9000), 0, 1).get()));
}

TEST_F(KLineDataManagerTest, PlansFromWhatTheCacheHolds)
{
    struct Row {
        const char* name;
        int period;
        int stored;     // bars in the cache, one a day from kFirst
        int kind;       // the host's request
        int a, b;       // CKLineAsk start, count; CKLineAsk2 from, to; backward date
        Planned first;  // the manager's first request
        bool answeredAtOnce;
        Planned after;  // the request planned after the first reply (bars then as stored + filled)
        int filled;     // bars the first reply adds at the front (older ones) or the back
    };
    constexpr int kFirst = 20240102;
    const int last40 = LastDate(40, kFirst);
    const int last120 = LastDate(120, kFirst);
    const Row rows[] = {
        // N day bars with none stored: one request for N; the reply answers, nothing more is wanted.
        {"none stored", DAY, 0, eAskKLine, 0, 100, {eAskKLine, 0, 100}, false, {}, 100},
        // M < N stored: the missing older bars, then the bars since the last stored date.
        {"some stored",
         DAY,
         40,
         eAskKLine,
         0,
         100,
         {eAskKLine, 40, 60},
         true,
         {eAskBackwardKLine, 0, 0, 0, 0, last40},
         0},
        // N or more stored: answered at once, and the bars since the last stored date.
        {"enough stored", DAY, 120, eAskKLine, 0, 100, {eAskBackwardKLine, 0, 0, 0, 0, last120}, true, {}, 0},
        // Day bars from before the first stored bar: from the day before that date to the first bar.
        {"day bars from earlier",
         DAY,
         40,
         eAskKLine2,
         20231220,
         20240301,
         {eAskKLine2, 0, 0, 20231219, kFirst},
         true,
         {eAskBackwardKLine, 0, 0, 0, 0, last40},
         0},
        // The same for week bars: a backward request from that date.
        {"week bars from earlier",
         WEEK,
         40,
         eAskKLine2,
         20231220,
         20240301,
         {eAskBackwardKLine, 0, 0, 0, 0, 20231220},
         true,
         {},
         0},
        // A date inside the stored bars: the bars since the last stored date.
        {"date inside", DAY, 40, eAskBackwardKLine, 20240110, 0, {eAskBackwardKLine, 0, 0, 0, 0, last40}, true, {}, 0},
        // Nothing stored and a date: a backward request from it.
        {"backward, none stored",
         MIN5,
         0,
         eAskBackwardKLine,
         20240110,
         0,
         {eAskBackwardKLine, 0, 0, 0, 0, 20240110},
         false,
         {},
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CStockImpl* stock = m_day;
        TKLineRecord* none = nullptr;
        stock->SaveKLineData(r.period, none, 0);
        Store(stock, r.period, r.stored, kFirst);
        const auto period = static_cast<EKLinePeriod>(r.period);
        Ref<CQuoteAskBase> host;
        if (r.kind == eAskKLine)
            host = KLine(kDayCode, period, r.a, r.b);
        else if (r.kind == eAskKLine2)
            host = KLine2(kDayCode, period, r.a, r.b);
        else
            host = Backward(kDayCode, period, r.a);

        FakeRequester requester;
        ASSERT_TRUE(requester.CommitAsk(host.get()));
        ExpectPlanned(OnlyHeld(), r.first, r.period);
        EXPECT_EQ(requester.ReplyCount(), r.answeredAtOnce ? 1 : 0);

        if (r.filled > 0) Store(stock, r.period, r.stored + r.filled, kFirst);
        Answer();
        EXPECT_EQ(requester.ReplyCount(), r.answeredAtOnce ? 2 : 1);
        const auto held = Held();
        ExpectPlanned(held.empty() ? nullptr : held.front(), r.after, r.period);
        EXPECT_LE(held.size(), 1u);
        Answer();
        EXPECT_TRUE(Held().empty());
        requester.CancelAsk(host.get());
    }
}

TEST_F(KLineDataManagerTest, MergesHostRequestsIntoOneServerRequestAndAnswersLaterOnesFromTheCache)
{
    FakeRequester first, second, third;
    auto a = KLine(kDayCode, DAY, 0, 100);
    auto b = KLine(kDayCode, DAY, 0, 100);
    ASSERT_TRUE(first.CommitAsk(a.get()));
    ASSERT_TRUE(second.CommitAsk(b.get()));
    ASSERT_TRUE(first.CommitAsk(a.get()));  // the same request again keeps one subscriber
    EXPECT_EQ(m_channel->CommitCount(), 1);
    ExpectPlanned(OnlyHeld(), {eAskKLine, 0, 100}, DAY);
    const TKLineDataAsk* record = m_manager->GetKLineDataAsk(CStockBase(kMarket, kDayCode), DAY);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_Subs.ActiveCount(), 2);
    EXPECT_EQ(first.ReplyCount() + second.ReplyCount(), 0);

    Store(m_day, DAY, 100, 20240102);
    Answer();
    EXPECT_EQ(first.ReplyCount(), 1);
    EXPECT_EQ(second.ReplyCount(), 1);
    EXPECT_EQ(b->GetResult(), 0);
    // The second subscriber's count, raised while the request was in flight, is held by the cache:
    // the plan after the reply asks only for the bars since the last stored day.
    const int last = LastDate(100, 20240102);
    ExpectPlanned(OnlyHeld(), {eAskBackwardKLine, 0, 0, 0, 0, last}, DAY);
    Answer();
    EXPECT_TRUE(Held().empty());
    EXPECT_EQ(m_channel->CommitCount(), 2);

    // A later host request for what the cache holds: answered at once; the server is asked only for
    // the bars since the last stored day, never for the history again.
    auto c = KLine(kDayCode, DAY, 0, 80);
    ASSERT_TRUE(third.CommitAsk(c.get()));
    EXPECT_EQ(third.ReplyCount(), 1);
    ExpectPlanned(OnlyHeld(), {eAskBackwardKLine, 0, 0, 0, 0, last}, DAY);
}

TEST_F(KLineDataManagerTest, ALargerCountArrivingWhileInFlightIsFetchedAfterTheReply)
{
    FakeRequester first, second;
    auto a = KLine(kDayCode, DAY, 0, 100);
    auto b = KLine(kDayCode, DAY, 0, 300);
    ASSERT_TRUE(first.CommitAsk(a.get()));
    ASSERT_TRUE(second.CommitAsk(b.get()));
    ExpectPlanned(OnlyHeld(), {eAskKLine, 0, 100}, DAY);
    Store(m_day, DAY, 100, 20200102);
    Answer();
    EXPECT_EQ(second.ReplyCount(), 1);  // told of the first bars
    ExpectPlanned(OnlyHeld(), {eAskKLine, 100, 200}, DAY);
}

TEST_F(KLineDataManagerTest, AnErrorReplyCountsAsAnsweredAndCarriesItsResult)
{
    FakeRequester host;
    auto ask = KLine(kDayCode, DAY, 0, 50);
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    Answer(7);
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(ask->GetResult(), 7);
    EXPECT_TRUE(Held().empty());  // nothing more wanted: no retry until a subscriber asks again
    EXPECT_EQ(m_manager->GetKLineDataAsk(CStockBase(kMarket, kDayCode), DAY)->m_pAsk, nullptr);
}

TEST_F(KLineDataManagerTest, AnOwnRequestNobodyTakesIsAnsweredWithTheFailureResult)
{
    CAskDispatcher::ResetForTest();  // no channel at all now
    m_manager = new CKLineDataManager();
    CDataAskDispatcher::GetSingleInstance()->AddDataManager(m_manager);
    m_manager->Release();
    FakeRequester host;
    auto ask = KLine(kDayCode, DAY, 0, 50);
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    EXPECT_EQ(host.ReplyCount(), 1);
    EXPECT_EQ(ask->GetResult(), kKLineAskResultNotTaken);
    const TKLineDataAsk* record = m_manager->GetKLineDataAsk(CStockBase(kMarket, kDayCode), DAY);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_pAsk, nullptr);
    EXPECT_TRUE(m_manager->GetDataAsks().empty());

    // With bars stored, the host is told once, not a second time by the immediate answer.
    Store(m_day, DAY, 10, 20240102);
    FakeRequester other;
    auto more = KLine(kDayCode, DAY, 0, 5);
    ASSERT_TRUE(other.CommitAsk(more.get()));
    EXPECT_EQ(other.ReplyCount(), 1);
}

TEST_F(KLineDataManagerTest, TheTimerCommitsARequestLeftUnansweredAgain)
{
    FakeRequester host;
    auto ask = KLine(kDayCode, DAY, 0, 50);
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    ASSERT_EQ(m_channel->CommitCount(), 1);
    m_manager->OnTime(GetTickCount());
    ManualClock::Advance(CKLineDataManager::kWaitLimit - 1);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), 1);
    ManualClock::Advance(CKLineDataManager::kTimerPeriod);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), 2);
    Answer();
    EXPECT_EQ(host.ReplyCount(), 1);
    ManualClock::Advance(CKLineDataManager::kWaitLimit * 4);
    m_manager->OnTime(GetTickCount());
    EXPECT_EQ(m_channel->CommitCount(), 2);  // answered: nothing left for the timer
}

TEST_F(KLineDataManagerTest, ASubscriberRemovedInsideItsAnswerIsDeletedAfterThePass)
{
    FakeRequester first, second;
    auto a = KLine(kDayCode, DAY, 0, 20);
    auto b = KLine(kDayCode, DAY, 0, 20);
    first.onReply = [&](CAsk* ask) { first.CancelAsk(ask); };
    ASSERT_TRUE(first.CommitAsk(a.get()));
    ASSERT_TRUE(second.CommitAsk(b.get()));
    Store(m_day, DAY, 20, 20240102);
    Answer();
    EXPECT_EQ(first.ReplyCount(), 1);
    EXPECT_EQ(second.ReplyCount(), 1);
    TKLineDataAsk* record = m_manager->GetKLineDataAsk(CStockBase(kMarket, kDayCode), DAY);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_Subs.List().size(), 1u);
    EXPECT_EQ(a->GetRefCount(), 1);  // the subscriber's reference is gone
}

TEST_F(KLineDataManagerTest, RequestsForOtherPeriodsOrSecuritiesKeepRecordsOfTheirOwn)
{
    FakeRequester host;
    auto day = KLine(kDayCode, DAY, 0, 10);
    auto week = KLine(kDayCode, WEEK, 0, 10);
    auto other = KLine(kNightCode, DAY, 0, 10);
    ASSERT_TRUE(host.CommitAsk(day.get()));
    ASSERT_TRUE(host.CommitAsk(week.get()));
    ASSERT_TRUE(host.CommitAsk(other.get()));
    EXPECT_EQ(m_channel->CommitCount(), 3);
    Answer();
    EXPECT_EQ(host.ReplyCount(), 3);
}

TEST_F(KLineDataManagerTest, DestructionReleasesTheRequestInFlightAndTheSubscribers)
{
    FakeRequester host;
    auto ask = KLine(kDayCode, DAY, 0, 10);
    ASSERT_TRUE(host.CommitAsk(ask.get()));
    ASSERT_EQ(Held().size(), 1u);
    Ref<CAsk> own(Held().front());
    own->AddRef();
    m_manager->AddReference();
    CAskDispatcher::ResetForTest();    // the channel and the dispatcher's hold on the manager go
    EXPECT_EQ(ask->GetRefCount(), 2);  // ours and the subscriber's, until the manager goes
    m_manager->Release();
    EXPECT_EQ(ask->GetRefCount(), 1);
    EXPECT_EQ(own->GetRefCount(), 1);  // only ours is left
}

}  // namespace
