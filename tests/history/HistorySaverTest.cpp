// The history reply savers: what each stores, the empty replies, the
// extension savers' in-place update, the auction files and replies whose
// counts do not fit their length.
#include <cstring>
#include <functional>

#include "HistoryKit.h"
#include "QuoteDataType.h"
#include "StockNowRecord.h"
#include "support/ExactBuffer.h"
#include "win/win.h"

namespace {

bool SaveMinuteBytes(CStockImpl& s, const Bytes& r) { return s.SaveMinute(r.data(), static_cast<int>(r.size())); }

// The first byte of the reply selects the saver. The extension replies are stored without looking
// at a request, hence the null.
bool SaveExt(CStockImpl& s, const Bytes& r)
{
    return s.SaveHistoryReply(r[0], nullptr, r.data(), static_cast<int>(r.size()));
}

}  // namespace

// A minute reply carries no times: row i gets the i-th minute of the day schedule, so three rows
// from the 930 opening end at 932.
TEST_F(HistoryTest, MinutesTakeTheirTimesFromTheScheduleAndThePreviousClose)
{
    // Set before the save, because the cached rows carry the previous close themselves and the
    // reply does not contain it.
    m_pMarket->Record(0).m_fPrevClose = 9.25f;
    ASSERT_TRUE(SaveMinuteBytes(Stock(), MinuteReply(3)));
    const MinuteCache& c = *Stock().GetMinuteCache();
    ASSERT_EQ(c.count1, 3u);
    EXPECT_EQ(c.data1[0].m_nTime, 930);
    EXPECT_EQ(c.data1[2].m_nTime, 932);
    EXPECT_EQ(c.data1[1].m_fPrevClose, 9.25f);
    CMinute m;
    ASSERT_TRUE(Stock().GetMinute(0, 0, m));
    ASSERT_EQ(m.GetMinuteDataSize(), 3);
    EXPECT_EQ(m.GetPrevClose(), 9.25f);
    EXPECT_EQ(m[2].m_fPrice, 12.0f);
    EXPECT_EQ(m[2].m_fAvgPrice, 9.5f);
    // The fourth float of a reply row, 9.5, comes out in two fields of the host's row, the average
    // price and m_fValue13.
    EXPECT_EQ(m[2].m_fValue13, 9.5f);
    EXPECT_EQ(m[2].m_nTime, 0) << "the row's time is not written";
}

// Minutes of a past date are kept by the market under security and date, and unlike today's reply
// each stored row brings its own time.
TEST_F(HistoryTest, PastMinutesComeFromTheMarketsStoredReply)
{
    // Layout of the stored reply: date, one float, a 16-bit count, then rows of 16 bytes, so two
    // rows make 10 + 2 * 16 = 42 bytes.
    Bytes stored;
    ByteWriter w(stored);
    w.u32(20240103);
    w.f32(8.5f);
    w.u16(2);
    for (int i = 0; i < 2; ++i) {
        w.i32(930 + i);
        w.f32(9.0f + static_cast<float>(i));
        w.f32(100);
        w.f32(1000);
    }
    // The date in the key has to be the one later passed to GetMinute, or the stored reply is not
    // found.
    THisMinuteKey key;
    key.stock = CStockBase(0, "600000");
    key.nFirst = 20240103;
    m_pMarket->SaveHisMinuteData(key, stored.data(), static_cast<int>(stored.size()));
    CMinute m;
    ASSERT_TRUE(Stock().GetMinute(20240103, 0, m));
    ASSERT_EQ(m.GetMinuteDataSize(), 2);
    EXPECT_EQ(m.GetDate(), 20240103);
    EXPECT_EQ(m[1].m_nTime, 931);
    EXPECT_EQ(m[1].m_fPrice, 10.0f);

    // A stored reply whose count its bytes cannot hold gives no rows.
    stored.resize(stored.size() - 1);
    // Saving under the same key replaces the good reply. The count still says 2, which needs 42
    // bytes, and 41 are left.
    m_pMarket->SaveHisMinuteData(key, stored.data(), static_cast<int>(stored.size()));
    CMinute none;
    // The call still succeeds here, so a caller has to look at the row count. For today without
    // minutes the next call returns false instead.
    EXPECT_TRUE(Stock().GetMinute(20240103, 0, none));
    EXPECT_EQ(none.GetMinuteDataSize(), 0);
    EXPECT_FALSE(Stock().GetMinute(0, 0, none)) << "no minutes of today yet";
}

// The three extension replies share buffer 2; one arriving after the buffer
// was evicted first takes back what the others stored.
TEST_F(HistoryTest, ExtensionReplyAfterEvictionKeepsTheOtherFields)
{
    // Item i holds base + i and, for 0x43, base + i + 1 as well, so row 3 ends up with 13 and 14
    // here and with 503 from the next reply.
    ASSERT_TRUE(SaveExt(Stock(), MinuteExtReply(0x43, 4, 10)));
    ASSERT_TRUE(SaveExt(Stock(), MinuteExtReply(0x49, 4, 500)));
    // Two stored replies lead to one queued save, not two.
    EXPECT_EQ(hooks.Saves(EHistoryQueue::Minute), 1);
    // The hooks merely count, so the save and the eviction are run by hand. The file has to be
    // written first, as the fields of the first two replies are read back from it.
    ASSERT_TRUE(Stock().SaveMinuteCacheToFile());
    ASSERT_TRUE(Stock().DeleteMinuteCache());
    // Proves that the buffer is really gone; otherwise the next reply would merge in memory and
    // the reload would go untested.
    ASSERT_EQ(Stock().GetMinuteCache()->data2, nullptr);

    // The third kind arrives with no buffer in memory, yet all five fields of row 3 must be right
    // afterwards: two reloaded pairs and its own 73 and 74.
    ASSERT_TRUE(SaveExt(Stock(), MinuteExtReply(0x4A, 4, 70)));
    CMinuteEx ex;
    ASSERT_TRUE(Stock().GetMinuteEx(0, 0, ex));
    ASSERT_EQ(ex.GetMinuteDataSize(), 4);
    EXPECT_EQ(ex[3].m_wAdvance, 13);
    EXPECT_EQ(ex[3].m_wDecline, 14);
    EXPECT_EQ(ex[3].m_dwBuyTotal, 503u);
    EXPECT_EQ(ex[3].m_fBuySellCount1, 73.0f);
    EXPECT_EQ(ex[3].m_fBuySellCount2, 74.0f);

    // Fewer items shorten the series; none empties it.
    ASSERT_TRUE(SaveExt(Stock(), MinuteExtReply(0x43, 2, 20)));
    ASSERT_TRUE(Stock().GetMinuteEx(0, 0, ex));
    EXPECT_EQ(ex.GetMinuteDataSize(), 2);
    EXPECT_EQ(ex[1].m_dwBuyTotal, 501u);
    ASSERT_TRUE(SaveExt(Stock(), MinuteExtReply(0x49, 0, 0)));
    CMinuteEx empty;
    EXPECT_FALSE(Stock().GetMinuteEx(0, 0, empty));
}

// The count in the request, not the reply, decides the buffer: 0xFFFF asks for all ticks and fills
// buffer 1, any smaller count such as 100 fills buffer 2.
TEST_F(HistoryTest, AllTickReplyLeavesThePartTicksAlone)
{
    Bytes part = TraceReply(2), partQ = TraceRequest(100);
    ASSERT_TRUE(Stock().SaveTrace4(partQ.data(), part.data(), static_cast<int>(part.size())));
    Bytes all = TraceReply(5), allQ = TraceRequest(0xFFFF);
    ASSERT_TRUE(Stock().SaveTrace4(allQ.data(), all.data(), static_cast<int>(all.size())));
    EXPECT_EQ(Stock().GetTraceCache()->count1, 5u);
    EXPECT_EQ(Stock().GetTraceCache()->count2, 2u);
    // Period 0 reports the ticks of the all-tick buffer, 5, and not the 2 part ticks.
    EXPECT_EQ(Stock().GetKLineDataCount(0), 5);
    // Both replies raise the update count, but together they queue a single save.
    EXPECT_EQ(hooks.Saves(EHistoryQueue::Trace), 1);
    EXPECT_EQ(Stock().GetUpdateCount(), 2);
}

// The start in the request tells the two meanings of an empty reply apart: from start 0 the period
// has no bars at all, from a later start there is just nothing further, and the held bars stay.
TEST_F(HistoryTest, EmptyKLineReplyEmptiesThePeriodOnlyForStartZero)
{
    Bytes r = KLineReply(0x51, 3), q = KLineRequest(1);
    ASSERT_TRUE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size())));
    // The file has to exist with bars in it, so that the length checks at the end can show when it
    // is emptied.
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    Bytes empty = KLineReply(0x51, 0);

    Bytes later = KLineRequest(1, 3);
    EXPECT_FALSE(Stock().SaveKLine(later.data(), empty.data(), static_cast<int>(empty.size())));
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 3);
    // The date-range and backward savers refuse the same pair of request and reply.
    EXPECT_FALSE(Stock().SavePeriodKLine(later.data(), empty.data(), static_cast<int>(empty.size())));
    EXPECT_FALSE(Stock().SaveBackwardKLine(later.data(), empty.data(), static_cast<int>(empty.size())));

    // With start 0 the bars vanish from memory at once, while the file keeps its old content until
    // the next save brings its length to 0.
    EXPECT_TRUE(Stock().SaveKLine(q.data(), empty.data(), static_cast<int>(empty.size())));
    EXPECT_EQ(Stock().GetKLineDataCount(DAY), 0);
    EXPECT_GT(CFileEx::GetFileLen(Stock().GetKLineFileName(DAY)), 0);
    ASSERT_TRUE(Stock().SaveKLineCacheToFile());
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetKLineFileName(DAY)), 0);
}

// The saver finds the period through the wire code in the request, since the reply has no field
// for it. All three K-line reply types are covered.
TEST_F(HistoryTest, KLineRepliesGoToThePeriodOfTheirWireCode)
{
    struct Case {
        uint8_t type;
        uint8_t wire;
        int period;
    };
    const Case cases[] = {{0x51, 8, MIN5}, {0x51, 2, WEEK}, {0x52, 7, MIN1}, {0x52, 1, DAY}, {0x5C, 16, SECOND15}};
    for (const Case& c : cases) {
        Bytes r = KLineReply(c.type, 2, 20240107);  // a Sunday and a Monday: two bars of every period up to WEEK
        // 25 bytes is the length of the longest K-line request, the backward one: 3 head, 11 key,
        // 1 code, 4 date, 4 and 2 for the counts. The code sits at offset 14 in each of them.
        Bytes q(25, 0);
        q[0] = c.type;
        q[14] = c.wire;
        EXPECT_TRUE(Stock().SaveHistoryReply(c.type, q.data(), r.data(), static_cast<int>(r.size()))) << c.period;
        EXPECT_EQ(Stock().GetKLineDataCount(c.period), 2) << c.period;
    }
    Bytes r = KLineReply(0x51, 2), q = KLineRequest(99);
    EXPECT_FALSE(Stock().SaveKLine(q.data(), r.data(), static_cast<int>(r.size()))) << "no period sends code 99";
}

// An empty ex-rights reply means either unchanged or emptied, and the checksum in the request
// decides which. The test also follows a text field without terminator from the reply through the
// cache to the host's row.
TEST_F(HistoryTest, ExRightsReplies)
{
    Bytes r = CQReply(2, 55), q0 = CQRequest(0);
    // 9 skips the reply head and 24 leads to the text field, which spans record bytes 24 to 139.
    // The 13 further bytes overwrite what follows it.
    std::memset(r.data() + 9 + 24, 'x', 116 + 13);  // a text field without terminator, and bytes 140..152
    ASSERT_TRUE(Stock().SavePower(q0.data(), r.data(), static_cast<int>(r.size())));
    // Ex-rights records have no queue of their own; their save goes through the K-line queue.
    EXPECT_EQ(hooks.Saves(EHistoryQueue::KLine), 1);
    uint32_t sum = 0;
    ASSERT_TRUE(Stock().GetCQCheckSum(sum));
    EXPECT_EQ(sum, 55u);
    const TCQRecord& rec = Stock().GetKLineCache()->cq.data[0];
    // The cache keeps the text as it came, up to its last byte 139. Bytes 149 and 151 are cleared
    // by the saver, and byte 152 is left as received.
    EXPECT_EQ(rec.m_Bytes[139], 'x');
    EXPECT_EQ(rec.m_Bytes[149], 0);
    EXPECT_EQ(rec.m_Bytes[151], 0);
    EXPECT_EQ(rec.m_Bytes[152], 'x');
    CCQRecordEx rows;
    ASSERT_TRUE(Stock().GetCQData(sum, DAY, rows));
    ASSERT_EQ(rows.GetCQRecordDataSize(), 2);
    EXPECT_EQ(rows[0].m_nDate, 20230601);
    // The host's copy gives up the last of the 116 text bytes for the terminator, which leaves 115
    // characters.
    EXPECT_EQ(std::strlen(rows[0].m_szText), 115u) << "the host's text is terminated";
    EXPECT_EQ(rows[0].m_Period[0].u, 0u) << "a day period has no period values";

    // Unchanged: an empty reply to a request that carried a checksum.
    ASSERT_TRUE(Stock().SaveCQRecordCacheToFile());
    Bytes empty = CQReply(0, 0), q55 = CQRequest(55);
    EXPECT_TRUE(Stock().SavePower(q55.data(), empty.data(), static_cast<int>(empty.size())));
    EXPECT_EQ(Stock().GetKLineCache()->cq.count, 2);
    EXPECT_EQ(Stock().GetKLineCache()->cq.dirty.load(), 0);
    // Emptied: the same reply to a request without checksum; the next save deletes the file.
    EXPECT_TRUE(Stock().SavePower(q0.data(), empty.data(), static_cast<int>(empty.size())));
    EXPECT_EQ(Stock().GetKLineCache()->cq.count, 0);
    ASSERT_TRUE(Stock().SaveCQRecordCacheToFile());
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetCQFileName()), 0);
}

// For a week period the record dated today gets the current quote in m_Period 6 to 11: date, open,
// high, low, last and volume. Other dates and the day period stay zero.
TEST_F(HistoryTest, ExRightsWeekRowOfTodayIsPatchedFromTheRealTimeRecord)
{
    TStockNowRecord now{};
    now.m_fOpen = 0;  // no open yet: the last price stands in
    now.m_fHigh = 11;
    now.m_fLow = 9;
    now.m_fLast = 10;
    now.m_fVolume = 1234;
    m_pMarket->SetNowRecords(&now);
    // The two records are dated one below the market date and the market date itself, so just the
    // second one qualifies for the patch.
    Bytes r = CQReply(2, 1, kTestMarketDate - 1), q = CQRequest(0);
    ASSERT_TRUE(Stock().SavePower(q.data(), r.data(), static_cast<int>(r.size())));
    uint32_t sum = 0;
    CCQRecordEx rows;
    ASSERT_TRUE(Stock().GetCQData(sum, WEEK, rows));
    ASSERT_EQ(rows.GetCQRecordDataSize(), 2);
    EXPECT_EQ(rows[0].m_Period[6].u, 0u) << "not today";
    EXPECT_EQ(rows[1].m_Period[6].n, kTestMarketDate);
    // The open is 0 in the real-time record, so the last price 10 is used for it.
    EXPECT_EQ(rows[1].m_Period[7].f, 10.0f);
    EXPECT_EQ(rows[1].m_Period[8].f, 11.0f);
    EXPECT_EQ(rows[1].m_Period[9].f, 9.0f);
    EXPECT_EQ(rows[1].m_Period[10].f, 10.0f);
    EXPECT_EQ(rows[1].m_Period[11].f, 1234.0f);
    CCQRecordEx day;
    ASSERT_TRUE(Stock().GetCQData(sum, DAY, day));
    EXPECT_EQ(day[1].m_Period[6].u, 0u);
    // The market was given the address of a local variable, so it is detached before that variable
    // goes out of scope.
    m_pMarket->SetNowRecords(nullptr);
}

// Ticks outside the schedule's auction window are dropped, both ends of the window count as
// inside, and the rest replace the content of the file without passing through the save queue.
TEST_F(HistoryTest, AuctionTicksInsideTheirWindowGoStraightToTheFile)
{
    // The window is 915 to 925: 90000 and 92600 fall out, while 91500, 92000 and 92500 stay in the
    // order of the reply.
    Bytes r = AuctionReply(0x4D, {90000, 91500, 92000, 92600, 92500});
    ASSERT_TRUE(Stock().SaveMatchTrace(r.data(), static_cast<int>(r.size())));
    CTraceEx ticks;
    ASSERT_TRUE(Stock().GetMatchTraceData(ticks));
    ASSERT_EQ(ticks.GetTraceDataSize(), 3);
    // The stored time has no date part; it equals a time built with date 0.
    EXPECT_EQ(ticks[2].m_Time.GetTime64(), CSmartTime(0, 92500).GetTime64());
    EXPECT_EQ(ticks[0].m_cFlag, 2);

    // A reply whose ticks all miss the window is still stored. It replaces the three earlier ticks
    // with an empty list, and reading succeeds with no rows.
    Bytes outside = AuctionReply(0x4D, {100000});
    ASSERT_TRUE(Stock().SaveMatchTrace(outside.data(), static_cast<int>(outside.size())));
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetMatchTraceFileName()), 16) << "a head-only file";
    ASSERT_TRUE(Stock().GetMatchTraceData(ticks));
    EXPECT_EQ(ticks.GetTraceDataSize(), 0);

    // The closing window, 1457 to 1500, is exact to the second: 150000 is kept and 150001 is
    // dropped.
    Bytes closing = AuctionReply(0x5F, {145600, 145700, 150000, 150001});
    ASSERT_TRUE(Stock().SaveCloseMatchTrace(closing.data(), static_cast<int>(closing.size())));
    ASSERT_TRUE(Stock().GetCloseMatchTraceData(ticks));
    EXPECT_EQ(ticks.GetTraceDataSize(), 2);

    // A reply with count 0 differs from one whose ticks were all filtered out: the save succeeds,
    // but reading then returns false.
    Bytes none = AuctionReply(0x5F, {});
    ASSERT_TRUE(Stock().SaveCloseMatchTrace(none.data(), static_cast<int>(none.size())));
    EXPECT_FALSE(Stock().GetCloseMatchTraceData(ticks));
}

// Replies whose counts their length cannot hold store nothing and are read
// only within their bytes.
TEST_F(HistoryTest, ShortAndLyingRepliesStoreNothing)
{
    struct Case {
        const char* name;
        Bytes reply;
        size_t cut;  // bytes taken off the end
        Bytes request;
    };
    // These two replies consist of the head alone and claim the largest count their field can
    // hold, 4294967295 ticks and 65535 records.
    Bytes bigTick = Head(0x4F);
    ByteWriter(bigTick).u32(0xFFFFFFFFu);
    Bytes bigCQ = Head(0x5E);
    {
        ByteWriter w(bigCQ);
        w.u16(0xFFFF);
        w.u32(1);
    }
    // A cut of 1 leaves the last item one byte short under an unchanged count. The last two
    // entries end earlier still, before the count and inside the three-byte head.
    const Case cases[] = {
        {"minutes", MinuteReply(3), 1, {}},
        {"advance-decline", MinuteExtReply(0x43, 3, 1), 1, {}},
        {"buy totals", MinuteExtReply(0x49, 3, 1), 1, {}},
        {"buy-sell counts", MinuteExtReply(0x4A, 3, 1), 1, {}},
        {"ticks", TraceReply(3), 1, TraceRequest(0xFFFF)},
        {"tick count 2^32-1", bigTick, 0, TraceRequest(0xFFFF)},
        {"auction", AuctionReply(0x4D, {92000}), 1, {}},
        {"closing auction", AuctionReply(0x5F, {145800}), 1, {}},
        {"k-lines", KLineReply(0x51, 3), 1, KLineRequest(1)},
        {"date-range k-lines", KLineReply(0x52, 3), 1, KLineRequest(1)},
        {"backward k-lines", KLineReply(0x5C, 3), 1, KLineRequest(1)},
        {"ex-rights", CQReply(2, 3), 1, CQRequest(0)},
        {"ex-rights count 65535", bigCQ, 0, CQRequest(0)},
        {"head only", Head(0x51), 0, KLineRequest(1)},
        {"two bytes", Bytes{0x5E, 0}, 0, CQRequest(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBuffer reply(c.reply, c.reply.size() - c.cut);
        ExactBuffer request(c.request);
        const uint8_t type = c.reply[0];
        // Entries without request bytes pass null, as the reply types concerned are saved without
        // a request.
        EXPECT_FALSE(Stock().SaveHistoryReply(type, c.request.empty() ? nullptr : request.data.get(),
                                              reply.data.get(), static_cast<int>(reply.size)));
    }
    // The entries share one security, so checking once after the loop is enough: any reply that
    // was stored would still show here.
    EXPECT_EQ(Stock().GetUpdateCount(), 0);
    for (int q = 0; q < 3; ++q) EXPECT_EQ(hooks.saves[q].load(), 0);
    // The auction savers write their files directly, so the queue counters would not reveal a
    // stored auction reply.
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetMatchTraceFileName()), 0);
    EXPECT_EQ(CFileEx::GetFileLen(Stock().GetCloseMatchTraceFileName()), 0);
    EXPECT_FALSE(Stock().SaveHistoryReply(0x4F, nullptr, TraceReply(1).data(), 49)) << "no request";
}
