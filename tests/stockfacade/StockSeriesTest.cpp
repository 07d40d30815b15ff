// What a CStock answers about a security's history series: the defaults of an
// unbound handle, and the K-line, ex-rights and same-bar answers of a bound one
// against the stock object's own.
#include <vector>

#include <gtest/gtest.h>

#include "HistoryRecords.h"
#include "KLineAssembly.h"
#include "QuoteDataType.h"
#include "Stock.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "support/MarketFixture.h"

namespace {

// Dates are plain YYYYMMDD integers. The tests add small numbers to this one, which works only
// while the result stays inside January. The ten bars run from 20240102 to 20240111.
constexpr int kFirstDate = 20240102;
constexpr int kBars = 10;
const char kCode[] = "600000";

// Reduces a series to its closing prices in bar order, so that two series can be compared, and
// printed on failure, as one vector.
std::vector<float> Closes(const CKLine& k)
{
    std::vector<float> out;
    for (const CKLine::TKLineData& b : k.GetKLineData()) out.push_back(b.m_fClose);
    return out;
}

// One market with one stock that holds ten known day bars. The tests ask the same question through
// a CStock handle and directly through m_stock and compare the answers, so a forwarder that mixes
// up period, adjustment or arguments shows up as a difference.
class StockSeriesTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        m_market = Ref<CTestMarket>(new CTestMarket(0));
        // The market owns the stock, and the fixture keeps a plain pointer to it for direct calls.
        m_stock = m_market->AddStock(kCode);
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        m_market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        m_market->Finish();
        Install(m_market.get());
        // kBars day bars, one per calendar day, closes 10, 11, ...
        auto* bars = new TKLineRecord[kBars]();
        CSmartTime t(static_cast<uint32_t>(kFirstDate), 0);
        for (int i = 0; i < kBars; ++i) {
            bars[i].SetTime(t);
            // Open, high, low and close are equal, so a bar is described by one number: bar i
            // closes at 10 + i, and the last one at 19.
            bars[i].m_fOpen = bars[i].m_fHigh = bars[i].m_fLow = bars[i].m_fClose = 10.0f + static_cast<float>(i);
            // Steps by calendar days, weekends included, so the date of bar i is kFirstDate + i.
            t = t + CTimeSpan(1, 0, 0, 0);
        }
        m_stock->SaveKLineData(DAY, bars, kBars);
    }
    void TearDown() override
    {
        // Releases the fixture's own reference before the base class cleans up. m_stock belongs to
        // the market and must not be used after this.
        m_market.reset();
        MarketFixture::TearDown();
    }

    Ref<CTestMarket> m_market;
    CStockImpl* m_stock = nullptr;
};

// Unbound (no market) and missing (market without the code): every series
// forwarder answers false, 0 or nothing and leaves what it was given alone.
TEST_F(StockSeriesTest, UnboundHandlesAnswerTheDefaults)
{
    // Three ways to have no stock object: no key at all, a market without the code, and a market
    // that is not installed.
    for (CStock stock : {CStock(), CStock(0, "999999"), CStock(5, kCode)}) {
        SCOPED_TRACE(stock.GetCode().GetString());
        CMinute minute;
        CMinuteEx minuteEx;
        CTraceEx trace;
        EXPECT_FALSE(stock.GetMinute(0, 0, minute));
        EXPECT_FALSE(stock.GetMinuteEx(0, 0, minuteEx));
        EXPECT_FALSE(stock.GetTraceData(-1, trace));
        EXPECT_FALSE(stock.GetMatchTraceData(trace));
        EXPECT_FALSE(stock.GetCloseMatchTraceData(trace));
        EXPECT_EQ(stock.GetKLineIndex(), 0);

        // Four distinct non-zero numbers, so that a version head that was reset or partly written
        // would differ.
        const TVersionHead marked(7, 8, 9, 10);
        TVersionHead head = marked;
        stock.GetKLineDataVersion(CKLinePeriod(DAY), head);
        EXPECT_EQ(head, marked);
        EXPECT_EQ(stock.GetKLineDataCount(CKLinePeriod(DAY)), 0);

        // One bar closing at 5 is passed through the failing getters and then the adjustments. It
        // must still be there, unchanged, at the end.
        CKLine kline;
        CKLine::TKLineData bar;
        bar.m_fClose = 5;
        kline.AddKLineData(bar);
        EXPECT_FALSE(stock.GetKLineDataALL(CKLinePeriod(DAY), CQ_FORWARD, kline));
        EXPECT_FALSE(stock.GetKLineData(CKLinePeriod(DAY), CQ_NONE, 0, 5, kline));
        const CSmartTime a(static_cast<uint32_t>(kFirstDate), 100000), b(static_cast<uint32_t>(kFirstDate), 140000);
        EXPECT_EQ(stock.CaluKLineChangeRange(a, b, CKLinePeriod(DAY), CQ_NONE), 0.0f);
        EXPECT_FALSE(stock.IsSamePeriod(a, b, DAY));

        CCQRecordEx cq;
        CCQRecordEx::TCQRecordData rec;
        rec.m_nDate = kFirstDate + 3;
        // A real cash amount, so that an adjustment has something to apply if it runs by mistake.
        rec.m_fCash = 10;
        cq.AddCQRecordData(rec);
        // The three adjustments share a signature, so a list of member pointers covers them. The
        // same kline goes through all three.
        for (auto adjust : {&CStock::ForwardCq, &CStock::BackwardCq, &CStock::UnBackwardCq}) {
            (stock.*adjust)(CKLinePeriod(DAY), cq, kline);
            EXPECT_EQ(Closes(kline), std::vector<float>{5});
        }
        int checksum = 77;
        EXPECT_FALSE(stock.GetCQCheckSum(checksum));
        EXPECT_FALSE(stock.GetCQData(DAY, cq, checksum));
        EXPECT_EQ(checksum, 77);
        EXPECT_EQ(cq.GetCQRecordDataSize(), 1);
    }
}

TEST_F(StockSeriesTest, KLineGettersForwardPeriodAdjustmentAndCount)
{
    CStock stock(0, kCode);
    ASSERT_TRUE(stock.IsAvailable());
    EXPECT_EQ(stock.GetKLineDataCount(CKLinePeriod(DAY)), kBars);
    // Compared with the stock object's own count instead of a fixed number, so the test checks
    // that the period is passed on and not how weeks are formed.
    EXPECT_EQ(stock.GetKLineDataCount(CKLinePeriod(WEEK)), m_stock->GetKLineDataCount(WEEK));

    TVersionHead mine, theirs;
    stock.GetKLineDataVersion(CKLinePeriod(DAY), mine);
    m_stock->GetKLineDataVersion(DAY, theirs);
    EXPECT_EQ(mine, theirs);

    CKLine all;
    ASSERT_TRUE(stock.GetKLineDataALL(CKLinePeriod(DAY), CQ_NONE, all));
    ASSERT_EQ(all.size(), size_t(kBars));
    EXPECT_EQ(all[0].m_fClose, 10.0f);

    // The second count is the bar count; the first is ignored.
    struct Case {
        uint16_t unused, count;
        std::vector<float> closes;
    };
    // The answer is the newest bars, oldest first: a count of 3 out of closes 10 to 19 gives 17,
    // 18, 19. Putting 500 or 3 in the first argument changes nothing.
    for (const Case& c : {Case{0, 3, {17, 18, 19}}, Case{500, 3, {17, 18, 19}}, Case{3, 1, {19}}}) {
        CKLine last;
        ASSERT_TRUE(stock.GetKLineData(CKLinePeriod(DAY), CQ_NONE, c.unused, c.count, last));
        EXPECT_EQ(Closes(last), c.closes) << c.unused << " " << c.count;
    }

    // From the bar of 20240104, close 12, to that of 20240108, close 16.
    const CSmartTime from(static_cast<uint32_t>(kFirstDate + 2), 0), to(static_cast<uint32_t>(kFirstDate + 6), 0);
    EXPECT_EQ(stock.CaluKLineChangeRange(from, to, CKLinePeriod(DAY), CQ_NONE),
              m_stock->CaluKLineChangeRange(from, to, DAY, CQ_NONE));
    // Without this check the comparison above would also pass if both sides answered 0.
    EXPECT_NE(stock.CaluKLineChangeRange(from, to, CKLinePeriod(DAY), CQ_NONE), 0.0f);
}

// The adjustments with records the host gives change the host's bars as the
// stock object's own adjustments do.
TEST_F(StockSeriesTest, ExRightsAdjustmentsAsTheStockObjects)
{
    CStock stock(0, kCode);
    CKLine bars;
    ASSERT_TRUE(stock.GetKLineDataALL(CKLinePeriod(DAY), CQ_NONE, bars));
    CCQRecordEx cq;
    CCQRecordEx::TCQRecordData rec;
    // Dated 20240107, in the middle of the series: closes 10 to 14 lie before it and 15 to 19 on
    // or after it, so both directions of adjustment have bars to change.
    rec.m_nDate = kFirstDate + 5;
    rec.m_fCash = 10;  // one per share
    rec.m_fBonus = 5;
    cq.AddCQRecordData(rec);

    using Facade = void (CStock::*)(const CKLinePeriod&, CCQRecordEx&, CKLine&);
    using Impl = void (CStockImpl::*)(int, CCQRecordEx&, CKLine&);
    struct Case {
        const char* name;
        Facade facade;
        Impl impl;
    };
    const Case cases[] = {
        {"forward", &CStock::ForwardCq, &CStockImpl::ForwardCq},
        {"backward", &CStock::BackwardCq, &CStockImpl::BackwardCq},
        {"unbackward", &CStock::UnBackwardCq, &CStockImpl::UnBackwardCq},
    };
    CStockImpl* impl = m_stock;
    for (const Case& c : cases) {
        // The adjustments change the bars in place and take the records by non-const reference, so
        // each side gets fresh copies in each round.
        CKLine mine = bars, theirs = bars;
        CCQRecordEx cqMine = cq, cqTheirs = cq;
        (stock.*c.facade)(CKLinePeriod(DAY), cqMine, mine);
        (impl->*c.impl)(DAY, cqTheirs, theirs);
        EXPECT_EQ(Closes(mine), Closes(theirs)) << c.name;
    }
    CKLine forward = bars;
    stock.ForwardCq(CKLinePeriod(DAY), cq, forward);
    // Equal results above would prove nothing if neither side had changed a bar.
    EXPECT_NE(Closes(forward), Closes(bars));  // the record did adjust something

    // The checksum of the stored records (none here); the first call loads them.
    uint32_t theirs = 1;
    // The result of this first call is dropped because it only triggers the loading. The second
    // call gives the answer that the handle must repeat.
    m_stock->GetCQCheckSum(theirs);
    const bool has = m_stock->GetCQCheckSum(theirs);
    int checksum = 77;
    EXPECT_EQ(stock.GetCQCheckSum(checksum), has);
    // The handle reports the checksum as int and the stock object as uint32_t, so the values are
    // compared after a cast.
    EXPECT_EQ(static_cast<uint32_t>(checksum), theirs);
    CCQRecordEx mine, stored;
    // The argument order differs: the handle takes the checksum last, the stock object takes it
    // first. Result, record count and checksum must agree all the same.
    EXPECT_EQ(stock.GetCQData(DAY, mine, checksum), m_stock->GetCQData(theirs, DAY, stored));
    EXPECT_EQ(mine.GetCQRecordDataSize(), stored.GetCQRecordDataSize());
    EXPECT_EQ(static_cast<uint32_t>(checksum), theirs);
}

TEST_F(StockSeriesTest, SamePeriodOnTheSecuritysSchedule)
{
    CStock stock(0, kCode);
    struct Case {
        int date1, time1, date2, time2;
        EKLinePeriod period;
        bool same;
    };
    // Day bars split on the date and week bars on the calendar week. With MIN5, 09:31 and 09:34
    // fall into one five-minute bar, while 09:41 is in a later one.
    const Case cases[] = {
        {20240105, 100000, 20240105, 143000, DAY, true},   {20240105, 100000, 20240108, 100000, DAY, false},
        {20240102, 100000, 20240105, 100000, WEEK, true},   // Tuesday and Friday
        {20240105, 100000, 20240108, 100000, WEEK, false},  // Friday and Monday
        {20240105, 93100, 20240105, 93400, MIN5, true},    {20240105, 93100, 20240105, 94100, MIN5, false},
    };
    for (const Case& c : cases) {
        const CSmartTime a(static_cast<uint32_t>(c.date1), static_cast<uint32_t>(c.time1));
        const CSmartTime b(static_cast<uint32_t>(c.date2), static_cast<uint32_t>(c.time2));
        EXPECT_EQ(stock.IsSamePeriod(a, b, c.period), c.same)
            << c.date1 << " " << c.time1 << " / " << c.date2 << " " << c.time2 << " period " << c.period;
    }
}

}  // namespace
