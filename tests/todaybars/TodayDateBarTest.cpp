// Today's bar of the date periods from the real-time record, and the whole and
// last K-lines of a stock carrying today's bar once.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "KLinePeriod.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"
#include "TodayKLine.h"
#include "support/MarketFixture.h"
#include "todaybars/TodaySchedules.h"

namespace {

TKLineRecord DateBar(uint32_t date, float close, float volume)
{
    TKLineRecord r{};
    r.SetTime(CSmartTime(date, 0));
    r.m_fOpen = r.m_fHigh = r.m_fLow = r.m_fClose = close;
    r.m_fVolume = volume;
    r.m_fAmount = volume * 10;
    r.m_dwCount = 7;
    return r;
}

today::TTodayDateInput Input(float last)
{
    today::TTodayDateInput in;
    in.nTradeDate = 20240110;  // a Wednesday
    in.fOpen = 10.0f;
    in.fHigh = 12.0f;
    in.fLow = 9.0f;
    in.fLast = last;
    in.fVolume = 500.0f;
    in.fAmount = 5000.0f;
    in.dwCount = 42;
    return in;
}

}  // namespace

TEST(TodayDateBar, NewMergedOrNoneByTheLastStoredBar)
{
    enum Outcome { kNone, kNew, kMerged };
    struct Case {
        int period;
        uint32_t lastDate;  // 0: no stored bar
        float last;         // the real-time last price
        Outcome outcome;
    } cases[] = {
        {DAY, 0, 11.0f, kNew},          // nothing stored
        {DAY, 20240109, 11.0f, kNew},   // yesterday's bar stays, today's follows
        {DAY, 20240110, 11.0f, kNone},  // stored data covers today
        {DAY, 20240111, 11.0f, kNone},
        {DAY, 20240109, 0.0f, kNone},      // no last price
        {WEEK, 20240108, 11.0f, kMerged},  // Monday of this week: the open week bar takes today in
        {WEEK, 20240105, 11.0f, kNew},     // last Friday: an earlier week
        {MONTH, 20240102, 11.0f, kMerged},
        {MONTH, 20231229, 11.0f, kNew},
        {QUARTER, 20231229, 11.0f, kNew},
        {YEAR, 20240103, 11.0f, kMerged},
        {MULDAY, 20240109, 11.0f, kNew},
        {3005, 20240109, 11.0f, kNew},     // N-day ids group by day here
        {4002, 20240108, 11.0f, kMerged},  // N-week ids by week
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " last " << c.lastDate);
        TKLineRecord stored = DateBar(c.lastDate ? c.lastDate : 20240101, 10.5f, 100.0f);
        const TKLineRecord before = stored;
        TKLineRecord out{};
        const bool made =
            today::BuildTodayDateBar(DaySchedule(), c.period, Input(c.last), c.lastDate ? &stored : nullptr, out);
        EXPECT_EQ(made, c.outcome == kNew);
        if (c.outcome == kNew) {
            EXPECT_EQ(out.Time(), CSmartTime(20240110, 0)) << "date only";
            EXPECT_EQ(out.m_fOpen, 10.0f);
            EXPECT_EQ(out.m_fHigh, 12.0f);
            EXPECT_EQ(out.m_fLow, 9.0f);
            EXPECT_EQ(out.m_fClose, c.last);
            EXPECT_EQ(out.m_fVolume, 500.0f);
            EXPECT_EQ(out.m_fAmount, 5000.0f);
            EXPECT_EQ(out.m_dwCount, 42u);
        }
        if (c.outcome == kMerged) {
            EXPECT_EQ(stored.Time(), CSmartTime(20240110, 0));
            EXPECT_EQ(stored.m_fOpen, 10.5f) << "the bar's open stays";
            EXPECT_EQ(stored.m_fHigh, 12.0f);
            EXPECT_EQ(stored.m_fLow, 9.0f);
            EXPECT_EQ(stored.m_fClose, 11.0f);
            EXPECT_EQ(stored.m_fVolume, 600.0f);
            EXPECT_EQ(stored.m_fAmount, 6000.0f);
            EXPECT_EQ(stored.m_dwCount, 42u) << "replaced, not added";
        } else {
            EXPECT_EQ(std::memcmp(&stored, &before, sizeof stored), 0) << "the stored bar is untouched";
        }
    }
}

TEST(TodayDateBar, FuturesAndIndexFields)
{
    CStockNowEx now;
    now.m_fNewPrice = 3000.0f;  // open, high and low empty: the last price stands in
    now.m_fVolume = 10.0f;
    now.m_fAmount = 2000.0f;
    now.m_dwRecordValue = 9;
    now.m_fFutures[0] = 123.0f;
    now.m_fFutures[1] = 2990.0f;
    now.m_dwIndexCount[1] = 0x10005;  // an index keeps the low 16 bits
    now.m_dwIndexCount[2] = 6;

    TKLineRecord bar{};
    const today::TTodayDateInput fut = today::MakeTodayDateInput(now, 0x601, 10, 20240110);
    ASSERT_TRUE(today::BuildTodayDateBar(DaySchedule(), DAY, fut, nullptr, bar));
    EXPECT_EQ(bar.m_fOpen, 3000.0f);
    EXPECT_EQ(bar.m_fLow, 3000.0f);
    EXPECT_EQ(bar.m_fAmount, 20000.0f) << "amount times the factor";
    EXPECT_EQ(bar.m_dwCount, 9u);
    float v36 = 0;
    std::memcpy(&v36, bar.m_Extra2, sizeof v36);
    EXPECT_EQ(v36, 123.0f);
    EXPECT_EQ(bar.m_fExtra3, 2990.0f);

    const today::TTodayDateInput index = today::MakeTodayDateInput(now, 0x101, 10, 20240110);
    ASSERT_TRUE(today::BuildTodayDateBar(DaySchedule(), DAY, index, nullptr, bar));
    EXPECT_EQ(bar.m_fAmount, 2000.0f) << "no factor outside futures";
    uint16_t w[2];
    std::memcpy(w, bar.m_Extra2, sizeof w);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(w[1], 6);
    EXPECT_EQ(bar.m_fExtra3, 0.0f);
}

namespace {

class TodayAssemblyTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        m_pMarket = std::make_unique<CTestMarket>(1);
        m_pStock = m_pMarket->AddStock("600000");
        m_pMarket->m_TradeTime = DaySchedule();
        m_pMarket->Finish();
        m_Now.m_fOpen = 10.5f;
        m_Now.m_fHigh = 11.5f;
        m_Now.m_fLow = 10.4f;
        m_Now.m_fLast = 11.0f;
        m_Now.m_fVolume = 500.0f;
        m_Now.m_fAmount = 5500.0f;
        m_pMarket->SetNowRecords(&m_Now);
    }
    void TearDown() override
    {
        m_pMarket->SetNowRecords(nullptr);
        m_pMarket.reset();
        MarketFixture::TearDown();
    }
    void Store(int period, std::vector<TKLineRecord> bars)
    {
        TKLineRecord* p = new TKLineRecord[bars.size()];
        std::copy(bars.begin(), bars.end(), p);
        m_pStock->SaveKLineData(period, p, static_cast<int>(bars.size()));
    }
    // GetKLineData(n) equals the last n bars of GetKLineDataALL.
    void ExpectTailsOfAll(int period, const CKLine& all)
    {
        for (const uint16_t wanted : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(500)}) {
            CKLine tail;
            ASSERT_TRUE(m_pStock->GetKLineData(period, CQ_NONE, wanted, tail)) << period;
            const int n = std::min(int(wanted), all.size());
            ASSERT_EQ(tail.size(), n) << period << " " << wanted;
            for (int i = 0; i < n; ++i) {
                const auto& a = all[all.size() - n + i];
                EXPECT_EQ(tail[i].m_Time, a.m_Time) << period << " " << wanted << " " << i;
                EXPECT_EQ(tail[i].m_fClose, a.m_fClose);
                EXPECT_EQ(tail[i].m_fVolume, a.m_fVolume);
                EXPECT_EQ(tail[i].m_fAmount, a.m_fAmount);
            }
        }
    }

    std::unique_ptr<CTestMarket> m_pMarket;
    CStockImpl* m_pStock = nullptr;
    TStockNowRecord m_Now{};
};

}  // namespace

TEST_F(TodayAssemblyTest, DateBarOfTodayOnceInWholeAndLastBars)
{
    // Monday to Thursday stored; the market's trade date is Friday 2024-01-05.
    Store(DAY, {DateBar(20240101, 10, 100), DateBar(20240102, 10, 100), DateBar(20240103, 10, 100),
                DateBar(20240104, 10, 100)});
    CKLine all;
    ASSERT_TRUE(m_pStock->GetKLineDataALL(DAY, CQ_NONE, all));
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[4].m_Time, CSmartTime(kTestMarketDate, 0));
    EXPECT_EQ(all[4].m_fClose, 11.0f);
    EXPECT_EQ(all[4].m_fVolume, 500.0f);
    ExpectTailsOfAll(DAY, all);

    // The N-day id groups today's bar with the stored days: 2+2+1.
    ASSERT_TRUE(m_pStock->GetKLineDataALL(3002, CQ_NONE, all));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].m_Time, CSmartTime(kTestMarketDate, 0));
    EXPECT_EQ(all[2].m_fVolume, 500.0f);
    ExpectTailsOfAll(3002, all);

    // The week bar stored through Thursday takes today in place: one bar.
    Store(WEEK, {DateBar(20231229, 9, 300), DateBar(20240104, 10, 400)});
    ASSERT_TRUE(m_pStock->GetKLineDataALL(WEEK, CQ_NONE, all));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].m_Time, CSmartTime(kTestMarketDate, 0));
    EXPECT_EQ(all[1].m_fVolume, 900.0f);
    EXPECT_EQ(all[1].m_fHigh, 11.5f);
    ExpectTailsOfAll(WEEK, all);

    // Today already stored: no second bar of today.
    Store(DAY, {DateBar(20240104, 10, 100), DateBar(20240105, 10.8f, 450)});
    ASSERT_TRUE(m_pStock->GetKLineDataALL(DAY, CQ_NONE, all));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].m_fVolume, 450.0f);

    // Nothing stored, but a real-time quote: today's bar alone.
    ASSERT_TRUE(m_pStock->GetKLineDataALL(MONTH, CQ_NONE, all));
    ASSERT_EQ(all.size(), 1);
    m_Now.m_fLast = 0;  // no quote: no bars at all
    EXPECT_FALSE(m_pStock->GetKLineDataALL(MONTH, CQ_NONE, all));
}

TEST_F(TodayAssemblyTest, MinuteBarsOfTodaySumEveryStoredBarOfToday)
{
    // Ten stored minutes of today, 10 shares and 100 of amount each, then a
    // quote whose cumulative 150 / 1600 adds its last trade of 50: the new
    // bar takes 50 and 1600 - 1000, which needs all ten bars summed, also
    // when only the last three are asked for.
    std::vector<TKLineRecord> bars;
    for (uint32_t m = 31; m <= 40; ++m) {
        TKLineRecord r{};
        r.SetTime(CSmartTime(kTestMarketDate, 90000 + m * 100));
        r.m_fOpen = r.m_fHigh = r.m_fLow = r.m_fClose = 10.0f;
        r.m_fVolume = 10.0f;
        r.m_fAmount = 100.0f;
        bars.push_back(r);
    }
    Store(MIN1, bars);
    TReportBufItem s;
    s.m_dwTime = 94110;
    s.m_fLast = s.m_fHigh = s.m_fLow = 10.0f;
    s.m_fVolume = 150.0f;
    s.m_fAmount = 1600.0f;
    s.m_fLastVol = 50.0f;
    m_pMarket->PushReportBuf(CStockBase(1, CString("600000")), s);

    CKLine all;
    ASSERT_TRUE(m_pStock->GetKLineDataALL(MIN1, CQ_NONE, all));
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all[10].m_Time, CSmartTime(kTestMarketDate, 94200));
    EXPECT_EQ(all[10].m_fVolume, 50.0f);
    EXPECT_EQ(all[10].m_fAmount, 600.0f);
    ExpectTailsOfAll(MIN1, all);
}
