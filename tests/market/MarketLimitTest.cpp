// Market-limit minute series ("MarketLimit%d.dat") and the latest values.
#include "MarketTestKit.h"

#include "LimitMiniute.h"

namespace {

// Feeds hand-built binary replies to a market object and checks what it stores, hands back and
// refuses. Two kinds of data are covered: a minute series, which is written to one file per kind
// and read back from it, and the latest pushed values, which the market keeps per kind until its
// real-time records are allocated. Both save calls take the reply, its length and the request, and
// a refused call must leave the earlier data as it was.
const uint8_t kRequest[16] = {0x62};

// Minute reply: head, kind at 3, f32 base at 4, u16 count at 8, then one
// point per 6 bytes from 12 with its f32 value at 14 + 6 i.
std::vector<uint8_t> MinuteReply(int8_t kind, float base, const std::vector<float>& values)
{
    std::vector<uint8_t> p = {0x62, 1, 0};
    PutLE<int8_t>(p, kind);
    PutLE<float>(p, base);
    PutLE<uint16_t>(p, static_cast<uint16_t>(values.size()));
    // Two filler bytes carry the head from 10 to 12; without them every point would sit two bytes
    // too early.
    PutLE<uint16_t>(p, 0);
    for (float v : values) {
        PutLE<uint16_t>(p, 0);
        PutLE<float>(p, v);
    }
    return p;
}

// Push: serial u16 at 3, kind at 5, u32 A at 6, u8 D at 10, f32 B at 11, f32 C at 15.
std::vector<uint8_t> NowReply(uint16_t serial, uint8_t kind, uint32_t a, uint8_t d, float b, float c)
{
    std::vector<uint8_t> p = {0x63, 0, 0};
    // PutLE takes each field's width from the parameter type, so widening a parameter would shift
    // all later fields. The sizes add up to 3 + 2 + 1 + 4 + 1 + 4 + 4 = 19 bytes.
    PutLE(p, serial);
    PutLE(p, kind);
    PutLE(p, a);
    PutLE(p, d);
    PutLE(p, b);
    PutLE(p, c);
    return p;
}

MarketPtr DayMarket()
{
    MarketPtr m = NewMarket(0);
    m->m_nDate = 20240105;
    // The sessions supply the minute times: the replies hold 0 in front of each value, yet the
    // first point reads back as 930 and the second as 931.
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    return m;
}

}  // namespace

TEST_F(MarketTest, MarketLimitMinuteSeriesIsStoredAndReadForToday)
{
    MarketPtr m = DayMarket();
    const auto reply = MinuteReply(2, 100.0f, {10.0f, 20.0f, 30.0f});
    ASSERT_EQ(reply.size(), 12u + 18u);
    ASSERT_TRUE(m->SaveMarketLimit(reply.data(), static_cast<int>(reply.size()), kRequest));

    const auto file = ReadBytes(NativePath(m->GetMarketLimitFilePath(2)));
    ASSERT_EQ(file.size(), 16u + 3 * 16u);
    uint32_t word;
    std::memcpy(&word, file.data(), 4);
    EXPECT_EQ(word, 1001u);
    // Skips the 16-byte head and the first 16-byte record, then goes 4 bytes into the second one.
    std::memcpy(&word, file.data() + 16 + 16 + 4, 4);
    EXPECT_EQ(word, 931u);  // the second record's time

    // Date 0 and the market's own date select the same series, and nDate comes back as 0 for both.
    for (int date : {0, 20240105}) {
        TMarketLimitSeries s;
        ASSERT_TRUE(m->GetMarketLimitMinuteSeries(date, 2, s));
        EXPECT_EQ(s.nDate, 0);
        EXPECT_FLOAT_EQ(s.fTotalLimit, 100.0f);
        EXPECT_EQ(s.cMarketID, 0);
        EXPECT_EQ(s.cKind, 2);
        ASSERT_EQ(s.points.size(), 3u);
        EXPECT_EQ(s.points[0].dwTime, 930u);
        // The value read back is the base minus the value sent: 100 - 10 = 90 for the first point
        // and 100 - 30 = 70 for the last.
        EXPECT_FLOAT_EQ(s.points[0].fValue, 90.0f);
        EXPECT_FLOAT_EQ(s.points[2].fValue, 70.0f);
    }
    CLimitMiniute host;
    ASSERT_TRUE(m->GetMarketLimitMinute(20240105, 2, host));
    EXPECT_EQ(host.GetMarketID(), 0);
    EXPECT_EQ(static_cast<int>(host.GetDataType()), 2);
    EXPECT_FLOAT_EQ(host.GetTotalLimit(), 100.0f);
    ASSERT_EQ(host.GetMinuteDataSize(), 3);
    EXPECT_EQ(host[1].m_dwTime, 931u);
    EXPECT_FLOAT_EQ(host[1].m_fValue, 80.0f);
    EXPECT_FALSE(m->GetMarketLimitMinute(20240104, 2, host));
    TMarketLimitSeries other;
    EXPECT_FALSE(m->GetMarketLimitMinuteSeries(20240104, 2, other));  // another day
    EXPECT_FALSE(m->GetMarketLimitMinuteSeries(0, 3, other));         // another kind: no file

    // Count 0 deletes the file.
    const auto none = MinuteReply(2, 0.0f, {});
    ASSERT_TRUE(m->SaveMarketLimit(none.data(), static_cast<int>(none.size()), kRequest));
    EXPECT_FALSE(FileExists(NativePath(m->GetMarketLimitFilePath(2))));
    EXPECT_FALSE(m->GetMarketLimitMinuteSeries(0, 2, other));
}

TEST_F(MarketTest, EveryTruncatedMinuteReplyStoresNothing)
{
    MarketPtr m = DayMarket();
    const auto stored = MinuteReply(1, 50.0f, {1.0f});
    ASSERT_TRUE(m->SaveMarketLimit(stored.data(), static_cast<int>(stored.size()), kRequest));
    const std::string path = NativePath(m->GetMarketLimitFilePath(1));
    const auto before = ReadBytes(path);

    const auto reply = MinuteReply(1, 60.0f, {2.0f, 3.0f, 4.0f});
    // The reply has 12 + 3 * 6 = 30 bytes, so the cuts run from 0 to 29 and the longest lacks just
    // one byte of the last value. Comparing the whole file shows that a refusal neither empties
    // nor rewrites it.
    for (size_t len = 0; len < reply.size(); ++len) {
        std::vector<uint8_t> cut(reply.begin(), reply.begin() + static_cast<long>(len));  // exact-size buffer
        EXPECT_FALSE(m->SaveMarketLimit(cut.data(), static_cast<int>(len), kRequest)) << len;
        EXPECT_EQ(ReadBytes(path), before) << len;
    }
    // A zero-count reply shorter than its count field deletes nothing.
    const auto none = MinuteReply(1, 0.0f, {});
    // Nine bytes hold only the low byte of the count at 8, and that byte is 0. It must not pass
    // for a full count of 0, which would delete the file.
    std::vector<uint8_t> cut(none.begin(), none.begin() + 9);
    EXPECT_FALSE(m->SaveMarketLimit(cut.data(), 9, kRequest));
    EXPECT_TRUE(FileExists(path));
    // Without the request nothing is stored.
    EXPECT_FALSE(m->SaveMarketLimit(reply.data(), static_cast<int>(reply.size()), nullptr));
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(MarketTest, HeadOnlyOrMissingLimitFileHasNoSeries)
{
    MarketPtr m = DayMarket();
    std::vector<uint8_t> head;
    PutLE<uint32_t>(head, 1001);
    // The head alone is 16 bytes, so this file has a valid first word but no record behind it.
    head.resize(16, 0);
    WriteBytes(NativePath(m->GetMarketLimitFilePath(5)), head);
    TMarketLimitSeries s;
    EXPECT_FALSE(m->GetMarketLimitMinuteSeries(0, 5, s));
    EXPECT_TRUE(s.points.empty());
    auto shortRecord = head;
    shortRecord.resize(16 + 15, 0);  // less than one record
    WriteBytes(NativePath(m->GetMarketLimitFilePath(5)), shortRecord);
    EXPECT_FALSE(m->GetMarketLimitMinuteSeries(0, 5, s));
}

TEST_F(MarketTest, MarketLimitNowKeepsTheLatestValuePerKind)
{
    MarketPtr m = NewMarket(0);
    CMarketLimitNow out;
    EXPECT_FALSE(m->GetMarketLimitNow(1, out));
    // A kind that has had no push yet reports serial 0.
    EXPECT_EQ(m->GetMarketLimitNowSerialNo(1), 0);

    const auto first = NowReply(7, 1, 1000, 3, 1.5f, 2.5f);
    ASSERT_EQ(first.size(), 19u);
    ASSERT_TRUE(m->SaveMarketLimitNow(first.data(), 19, kRequest));
    const auto second = NowReply(8, 1, 2000, 4, 3.5f, 4.5f);
    ASSERT_TRUE(m->SaveMarketLimitNow(second.data(), 19, kRequest));
    const auto otherKind = NowReply(9, 2, 5, 6, 7.0f, 8.0f);
    ASSERT_TRUE(m->SaveMarketLimitNow(otherKind.data(), 19, kRequest));

    ASSERT_TRUE(m->GetMarketLimitNow(1, out));
    // The second push of kind 1 replaced the first, and the later push of kind 2 left kind 1
    // alone.
    EXPECT_EQ(out.m_dwValueA, 2000u);
    EXPECT_EQ(static_cast<int>(out.m_eKind), 1);
    EXPECT_FLOAT_EQ(out.m_fValueB, 3.5f);
    EXPECT_FLOAT_EQ(out.m_fValueC, 4.5f);
    EXPECT_EQ(out.m_cValueD, 4);
    EXPECT_EQ(m->GetMarketLimitNowSerialNo(1), 8);
    EXPECT_EQ(m->GetMarketLimitNowSerialNo(2), 9);

    // Every truncated push and a push without request store nothing.
    const auto third = NowReply(10, 1, 3000, 5, 9.0f, 9.0f);
    for (size_t len = 0; len < third.size(); ++len) {
        std::vector<uint8_t> cut(third.begin(), third.begin() + static_cast<long>(len));
        EXPECT_FALSE(m->SaveMarketLimitNow(cut.data(), static_cast<int>(len), kRequest)) << len;
    }
    EXPECT_FALSE(m->SaveMarketLimitNow(third.data(), 19, nullptr));
    // Serial 10 from the refused pushes must not show up here.
    EXPECT_EQ(m->GetMarketLimitNowSerialNo(1), 8);

    // Allocating the real-time records clears the values.
    m->AllocNowRecords();
    EXPECT_FALSE(m->GetMarketLimitNow(1, out));
}
