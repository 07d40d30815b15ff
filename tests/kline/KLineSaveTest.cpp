// The K-line savers merge replies into the held bars and rebuild the dependent periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "StockNowEx.h"
#include "history/HistoryKit.h"

namespace {

// Only the type at offset 0 and the period code at offset 14 are set; the other 23 bytes stay
// zero. Code 1 makes the saver store the reply as DAY bars, as the first test shows.
Bytes PeriodRequest(uint8_t wire)
{
    Bytes q(25, 0);
    q[0] = 0x52;
    q[14] = wire;
    return q;
}

// The unique_ptr takes over the array that GetKLineFromDisk hands out and frees it with delete[]
// once the bars are copied. A null array gives an empty vector, whatever n holds.
std::vector<TKLineRecord> Held(CStockImpl& s, int period)
{
    int n = 0;
    std::unique_ptr<TKLineRecord[]> bars(s.GetKLineFromDisk(period, n));
    return std::vector<TKLineRecord>(bars.get(), bars.get() + (bars ? n : 0));
}

}  // namespace

TEST_F(HistoryTest, DayReplyMergesAndRebuildsWeekToYear)
{
    const Bytes q = PeriodRequest(1);
    const Bytes first = KLineReply(0x52, 5, 20240101, 10);  // Monday..Friday, closes 10..14
    ASSERT_TRUE(Stock().SaveHistoryReply(0x52, q.data(), first.data(), static_cast<int>(first.size())));
    const Bytes second = KLineReply(0x52, 3, 20240104, 40);  // Thursday..Saturday, closes 40..42
    ASSERT_TRUE(Stock().SaveHistoryReply(0x52, q.data(), second.data(), static_cast<int>(second.size())));

    const std::vector<TKLineRecord> days = Held(Stock(), DAY);
    ASSERT_EQ(days.size(), 6u);
    // The replies overlap on the 4th and 5th: there 40 and 41 replace 13 and 14, the 6th is
    // appended, and the 1st to 3rd stay. That makes 5 + 3 - 2 = 6 bars.
    const float closes[] = {10, 11, 12, 40, 41, 42};
    for (size_t i = 0; i < days.size(); ++i) EXPECT_FLOAT_EQ(days[i].m_fClose, closes[i]) << i;

    // All six days fall into one week, month, quarter, half-year and year, so each period must
    // hold a single bar, stamped with the last day merged.
    for (const int period : {WEEK, MONTH, QUARTER, HALFYEAR, YEAR}) {
        const std::vector<TKLineRecord> bars = Held(Stock(), period);
        ASSERT_EQ(bars.size(), 1u) << period;
        EXPECT_EQ(bars[0].Time(), CSmartTime(20240106, 0)) << period;
        // The open comes from the first reply and the close from the second, so a rebuild from the
        // latest reply alone would give 40 here.
        EXPECT_FLOAT_EQ(bars[0].m_fOpen, 10) << period;
        EXPECT_FLOAT_EQ(bars[0].m_fClose, 42) << period;
        EXPECT_FLOAT_EQ(bars[0].m_fHigh, 42) << period;
        EXPECT_FLOAT_EQ(bars[0].m_fVolume, 600) << period;
        EXPECT_EQ(bars[0].m_dwCount, 42u) << period << ": the trades of all six days";
    }
}

TEST_F(HistoryTest, ReplyStartingWithEmptyBarsDropsOlderBars)
{
    const Bytes q = KLineRequest(1);
    const Bytes first = KLineReply(0x51, 5, 20240101, 10);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), first.data(), static_cast<int>(first.size())));
    Bytes second = KLineReply(0x51, 3, 20240103, 0);  // the 3rd and 4th empty (price 0 and 1: only the 3rd)
    ASSERT_TRUE(Stock().SaveKLine(q.data(), second.data(), static_cast<int>(second.size())));
    const std::vector<TKLineRecord> days = Held(Stock(), DAY);
    // The 3rd is empty, so the merged series starts at the 4th. The held bars of the 1st to 3rd
    // go, and closes 1 and 2 replace 13 and 14.
    ASSERT_EQ(days.size(), 2u) << "the bars before the first non-empty one are gone";
    EXPECT_EQ(days[0].Time(), CSmartTime(20240104, 0));
    EXPECT_FLOAT_EQ(days[0].m_fClose, 1);
    EXPECT_EQ(days[1].Time(), CSmartTime(20240105, 0));
    EXPECT_FLOAT_EQ(days[1].m_fClose, 2);
}

TEST_F(HistoryTest, LastBarsAreTheTailOfTheWholeSeries)
{
    const Bytes q = KLineRequest(1);
    const Bytes days = KLineReply(0x51, 12, 20240101, 10);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), days.data(), static_cast<int>(days.size())));
    for (const int period : {int(DAY), 3002, 3005}) {
        CKLine all;
        ASSERT_TRUE(Stock().GetKLineDataALL(period, CQ_NONE, all)) << period;
        // Zero must succeed with an empty tail, and 500 exceeds the 12 day bars, so the whole
        // series comes back.
        for (const uint16_t wanted : {uint16_t(0), uint16_t(1), uint16_t(3), uint16_t(500)}) {
            CKLine tail;
            ASSERT_TRUE(Stock().GetKLineData(period, CQ_NONE, wanted, tail)) << period;
            const int n = std::min(int(wanted), all.size());
            ASSERT_EQ(tail.size(), n) << period << " " << wanted;
            for (int i = 0; i < n; ++i) {
                // Aligns the two series at their ends: with 12 day bars and 3 wanted, tail 0..2 is
                // compared with all 9..11.
                const auto& a = all[all.size() - n + i];
                EXPECT_EQ(tail[i].m_Time, a.m_Time);
                EXPECT_FLOAT_EQ(tail[i].m_fClose, a.m_fClose);
                EXPECT_FLOAT_EQ(tail[i].m_fVolume, a.m_fVolume);
            }
        }
    }
    CKLine k;
    EXPECT_FALSE(Stock().GetKLineDataALL(7003, CQ_NONE, k));
    EXPECT_FALSE(Stock().GetKLineDataALL(MIN1, CQ_NONE, k)) << "no bars";
    EXPECT_TRUE(k.empty());

    // Change range: from the first bar's time takes its open (10) as base.
    EXPECT_FLOAT_EQ(Stock().CaluKLineChangeRange(CSmartTime(20240101, 0), CSmartTime(20240105, 0), DAY, CQ_NONE),
                    (14.0f - 10.0f) / 10.0f);
    // A later start takes the close of the bar before it as base: the 2nd closed at 11, the 5th at
    // 14.
    EXPECT_FLOAT_EQ(Stock().CaluKLineChangeRange(CSmartTime(20240103, 0), CSmartTime(20240105, 0), DAY, CQ_NONE),
                    (14.0f - 11.0f) / 11.0f);
    // Equal start and end times give exactly 0, and so does an end time in March, well past the
    // last bar held.
    EXPECT_EQ(Stock().CaluKLineChangeRange(CSmartTime(20240105, 0), CSmartTime(20240105, 0), DAY, CQ_NONE), 0);
    EXPECT_EQ(Stock().CaluKLineChangeRange(CSmartTime(20240101, 0), CSmartTime(20240301, 0), DAY, CQ_NONE), 0);
}
