// BuildTodayKLine over a market: the report buffer copy, the period choice and a stock without market.
#include <memory>

#include <gtest/gtest.h>

#include "KLinePeriod.h"
#include "TodayKLine.h"
#include "support/MarketFixture.h"
#include "todaybars/TodaySchedules.h"

namespace {

// Volume is the day's running total and lastVol the part added by this snapshot. One price serves
// as last, high and low, and the amount values the whole running total at it.
TReportBufItem Snap(uint32_t time, float last, float volume, float lastVol)
{
    TReportBufItem s;
    s.m_dwTime = time;
    s.m_fLast = s.m_fHigh = s.m_fLow = last;
    s.m_fVolume = volume;
    s.m_fAmount = volume * last;
    s.m_fLastVol = lastVol;
    return s;
}

class TodayKLineTest : public MarketFixture {};

}  // namespace

TEST_F(TodayKLineTest, BarsFromTheMarketsReportBuffer)
{
    auto market = std::make_unique<CTestMarket>(1);
    CStockImpl* s = market->AddStock("600000");
    market->m_TradeTime = DaySchedule();
    market->Finish();
    const CStockBase key(1, CString("600000"));
    // Bars are named by their end: 09:30:10 and 09:30:50 share the 09:31 bar, 100 + 80 = 180, and
    // 09:31:10 opens the next with 20.
    market->PushReportBuf(key, Snap(93010, 10.0f, 100.0f, 100.0f));
    market->PushReportBuf(key, Snap(93050, 10.2f, 180.0f, 80.0f));
    market->PushReportBuf(key, Snap(93110, 10.1f, 200.0f, 20.0f));

    int n = 0;
    std::unique_ptr<TKLineRecord[]> bars(
        today::BuildTodayKLine(*s, MIN1, nullptr, 0, 0, today::kNoPriceMarker, today::kNoPriceMarker, n));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(bars[0].Time(), CSmartTime(kTestMarketDate, 93100));
    EXPECT_EQ(bars[0].m_fVolume, 180.0f);
    EXPECT_EQ(bars[0].m_fHigh, 10.2f);
    EXPECT_EQ(bars[1].m_fVolume, 20.0f);

    // The running total of 100 is within the stored 150 and gives no bar; 180 and 200 pass it,
    // with trades of 80 and 20.
    bars.reset(today::BuildTodayKLine(*s, TRACE, nullptr, 150.0f, 0, 0, 0, n));
    ASSERT_EQ(n, 2);  // the ticks after the stored volume of 150
    EXPECT_EQ(bars[0].m_fVolume, 80.0f);

    for (int period : {7, static_cast<int>(DAY), 3005, 999}) {
        // On the first pass n still holds 2 from the trace call, so the zero below must come from
        // this call.
        EXPECT_EQ(today::BuildTodayKLine(*s, period, nullptr, 0, 0, 0, 0, n), nullptr) << period;
        EXPECT_EQ(n, 0);
    }
    CStockImpl loose;  // no market: no bars
    EXPECT_EQ(today::BuildTodayKLine(loose, MIN1, nullptr, 0, 0, 0, 0, n), nullptr);
}
