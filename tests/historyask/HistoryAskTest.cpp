// The time-series requests: golden packets, the bar counts, the period codes,
// EqualTo and the ex-rights reply checksum.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "HistoryAsk.h"
#include "HistoryCaches.h"
#include "KLineWireCode.h"
#include "StockImpl.h"
#include "support/ExactBuffer.h"
#include "support/MarketFixture.h"
#include "support/QuotePackets.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The tests pass an empty market list to GetRequestData.
const std::vector<char> kNoMarkets;

// What GetRequestData returned, 1 when there is a packet to send and 0 when there is none, with
// the bytes it produced.
struct Built {
    int ready;
    Bytes bytes;
};
// Uses the fixed request number 0x0102, which appears low byte first right after the type; HeadOf
// builds the same three bytes for the expected side.
Built Build(CQuoteAskBase& ask)
{
    CQuoteAskData data;
    const int ready = ask.GetRequestData(0x0102, kNoMarkets, data);
    return {ready, BytesOf(data)};
}

// The key of market 0, code "600000".
Bytes Key() { return {0, '6', '0', '0', '0', '0', '0', 0, 0, 0, 0}; }
// Joins the pieces of an expected packet, so that each entry of a test table reads as the packet's
// fields in order.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Low byte first, as the packets have it: 241 becomes F1 00.
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes HeadOf(uint8_t type) { return {type, 0x02, 0x01}; }
const CStockBase kStock(0, "600000");

// Tests that need day minutes or held records install a market first. The other tests build their
// requests without one.
class HistoryAskTest : public MarketFixture {
protected:
    // An installed market 0 holding 600000 with the given schedule and source.
    void InstallMarket(const CMarketTradeTime& tt, int source = 1)
    {
        m_Market = BuildMarket(0, std::vector<std::string>{"600000"});
        // A failed assertion in this helper leaves the helper, not the test that called it.
        ASSERT_TRUE(m_Market);
        m_Market->m_TradeTime = tt;
        m_Market->m_nSource = source;
        // Install receives a plain pointer; the fixture's m_Market stays the owner, so the market
        // lasts as long as the test.
        Install(m_Market.get());
    }
    static CMarketTradeTime Schedule(std::initializer_list<std::pair<int, int>> periods)
    {
        // Periods are given as hour and minute in one number, 930 for half past nine.
        CMarketTradeTime tt;
        for (const auto& p : periods)
            tt.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(p.first), static_cast<int16_t>(p.second)));
        return tt;
    }
    MarketPtr m_Market;
};

// Returns a factory instead of a request, so the tables can be constant and every call yields a
// fresh object, which the caller must own.
template <class T>
std::function<CQuoteAskBase*()> Make(std::function<void(T&)> set)
{
    return [set] {
        auto* a = new T;
        // The security is filled in before set runs, so set has to name no more than the fields
        // its case is about.
        a->m_Stock = kStock;
        set(*a);
        return a;
    };
}

// Compares whole packets byte by byte for each request type: three head bytes, then the fields in
// wire order with the lowest byte first. A change in a field's width, order or default shows up
// here.
TEST_F(HistoryAskTest, GoldenPackets)
{
    // The two sessions give the 241 minutes of a day from which the intraday bar counts below are
    // derived.
    InstallMarket(Schedule({{930, 1130}, {1300, 1500}}));
    struct Case {
        const char* name;
        std::function<CQuoteAskBase*()> make;
        Bytes expected;
    };
    // Today's minutes have a short packet without a date, used for date 0 and for the trade date
    // alike. Another date or an extra word switches to 0x4B, which carries both.
    const Case cases[] = {
        {"minutes of today", Make<CMinuteAsk>([](CMinuteAsk&) {}), Cat({HeadOf(0x44), Key()})},
        {"minutes of the trade date", Make<CMinuteAsk>([](CMinuteAsk& a) { a.m_nDate = kTestMarketDate; }),
         Cat({HeadOf(0x44), Key()})},
        {"minutes of a past day", Make<CMinuteAsk>([](CMinuteAsk& a) { a.m_nDate = 20240102; }),
         Cat({HeadOf(0x4B), Key(), U32(20240102), U16(0)})},
        {"minutes of today with extra word 1", Make<CMinuteAsk>([](CMinuteAsk& a) { a.m_nExtra = 1; }),
         Cat({HeadOf(0x4B), Key(), U32(0), U16(1)})},
        {"advance-decline", [] { auto* a = new CMinuteExtAsk(0); a->m_Stock = kStock; return a; },
         Cat({HeadOf(0x43), Key()})},
        {"buy totals", [] { auto* a = new CMinuteExtAsk(6); a->m_Stock = kStock; return a; },
         Cat({HeadOf(0x49), Key()})},
        {"buy and sell counts", [] { auto* a = new CMinuteExtAsk(7); a->m_Stock = kStock; return a; },
         Cat({HeadOf(0x4A), Key()})},
        {"k-line TRACE is the tick packet",
         Make<CKLineAsk>([](CKLineAsk& a) { a.m_Period.SetKLinePeriod(TRACE); }),
         Cat({HeadOf(0x4F), U16(0xFFFF), Key()})},
        {"k-line MIN5 count 10: a day's bars",
         Make<CKLineAsk>([](CKLineAsk& a) {
             a.m_Period.SetKLinePeriod(MIN5);
             // Too few for a day: an intraday count is raised to the bars of one day, (241 + 4) /
             // 5 = 49. The start of 3 is sent unchanged.
             a.m_nCount = 10;
             a.m_nStart = 3;
         }),
         Cat({HeadOf(0x51), Key(), {8}, U16(3), U16(49)})},
        {"k-line MIN5 count 100",
         Make<CKLineAsk>([](CKLineAsk& a) {
             a.m_Period.SetKLinePeriod(MIN5);
             // 100 is above the 49 bars of a day, so it goes out as it is.
             a.m_nCount = 100;
         }),
         Cat({HeadOf(0x51), Key(), {8}, U16(0), U16(100)})},
        {"k-line DAY count 10", Make<CKLineAsk>([](CKLineAsk& a) { a.m_nCount = 10; }),
         Cat({HeadOf(0x51), Key(), {1}, U16(0), U16(10)})},
        {"k-line MIN120 count 1",
         Make<CKLineAsk>([](CKLineAsk& a) {
             a.m_Period.SetKLinePeriod(MIN120);
             // Rounded up to a full day: (241 + 119) / 120 = 3 bars. The day period above has no
             // such minimum and sends its 10.
             a.m_nCount = 1;
         }),
         Cat({HeadOf(0x51), Key(), {12}, U16(0), U16(3)})},
        {"k-line MIN1 count 0: 241 minutes", Make<CKLineAsk>([](CKLineAsk& a) { a.m_Period.SetKLinePeriod(MIN1); }),
         Cat({HeadOf(0x51), Key(), {7}, U16(0), U16(241)})},
        {"k-line counts above 65535 are clamped",
         Make<CKLineAsk>([](CKLineAsk& a) {
             a.m_Period.SetKLinePeriod(WEEK);
             // The packet has 16 bits for each. Cutting instead of clamping would turn 70000 into
             // 4464 and the start 65536 into 0.
             a.m_nCount = 70000;
             a.m_nStart = 65536;
         }),
         Cat({HeadOf(0x51), Key(), {2}, U16(0xFFFF), U16(0xFFFF)})},
        {"date range WEEK: day bars",
         Make<CKLineAsk2>([](CKLineAsk2& a) {
             // A date-range request sends the base code of the period, not its own: WEEK asks for
             // day bars with code 1, where a bar-count request sends 2.
             a.m_Period.SetKLinePeriod(WEEK);
             a.m_nFromDate = 20230101;
             a.m_nToDate = 20240105;
         }),
         Cat({HeadOf(0x52), Key(), {1}, U32(20230101), U32(20240105)})},
        {"date range MIN30: 5-minute bars", Make<CKLineAsk2>([](CKLineAsk2& a) { a.m_Period.SetKLinePeriod(MIN30); }),
         Cat({HeadOf(0x52), Key(), {8}, U32(0), U32(0)})},
        {"date range SECOND15",
         Make<CKLineAsk2>([](CKLineAsk2& a) { a.m_Period.SetKLinePeriod(SECOND15); }),
         Cat({HeadOf(0x52), Key(), {16}, U32(0), U32(0)})},
        {"backward MONTH",
         Make<CBackwardKLineAsk>([](CBackwardKLineAsk& a) {
             // Unlike the date range, the backward request sends the period's own code, 3. Its
             // first count takes 32 bits and its second count 16.
             a.m_Period.SetKLinePeriod(MONTH);
             a.m_nDate = 20240105;
             a.m_nFirstCount = 300;
             a.m_nSecondCount = 20;
         }),
         Cat({HeadOf(0x5C), Key(), {3}, U32(20240105), U32(300), U16(20)})},
        {"backward of a period without a code sends day bars",
         Make<CBackwardKLineAsk>([](CBackwardKLineAsk&) {}),
         Cat({HeadOf(0x5C), Key(), {1}, U32(0), U32(0), U16(0)})},
        {"all ticks", Make<CTraceAsk>([](CTraceAsk&) {}), Cat({HeadOf(0x4F), U16(0xFFFF), Key()})},
        {"100 ticks", [] { auto* a = new CTraceAsk(100); a->m_Stock = kStock; return a; },
         Cat({HeadOf(0x4F), U16(100), Key()})},
        {"call-auction ticks", Make<CMatchTraceAsk>([](CMatchTraceAsk&) {}), Cat({HeadOf(0x4D), U16(0xFFFF), Key()})},
        {"closing-auction ticks", Make<CCloseMatchTraceAsk>([](CCloseMatchTraceAsk&) {}),
         Cat({HeadOf(0x5F), U16(0xFFFF), Key()})},
        {"ex-rights without records",
         [] {
             // Built by hand because this request is given a CStock, while Make assigns a
             // CStockBase. The security holds no ex-rights records yet, so the checksum is 0.
             auto* a = new CCQAsk;
             a->m_Stock = CStock(0, CString("600000"));
             return a;
         },
         Cat({HeadOf(0x5E), Key(), U32(0)})},
        {"information titles",
         Make<CIMTitleAsk>([](CIMTitleAsk& a) {
             a.m_cInfoKind = 1;
             a.m_nBeginDate = 20240101;
             a.m_nEndDate = 20240105;
         }),
         Cat({HeadOf(0x72), {0, 1}, U32(20240101), U32(20240105), Key(), U32(0)})},
        {"information content",
         Make<CIMContentAsk>([](CIMContentAsk& a) {
             // The value 9 appears nowhere in the expected bytes; the vendor is not part of this
             // packet.
             a.m_cVendorID = 9;
             a.m_cInfoKind = 1;
             a.m_nInfoID = 4711;
         }),
         Cat({HeadOf(0x73), {0, 1}, Key(), U32(4711), U32(0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory hands out a plain new object; the pointer frees it at the end of each round.
        std::unique_ptr<CQuoteAskBase> ask(c.make());
        const Built b = Build(*ask);
        EXPECT_EQ(b.ready, 1);
        EXPECT_EQ(b.bytes, c.expected);
    }
}

// GetRequestData answers 0 and leaves the packet empty when a kind or period has nothing to ask
// for.
TEST_F(HistoryAskTest, RequestsThatSendNothing)
{
    // Of the kinds 0 to 7, 0, 6 and 7 have a packet, as the golden packets show. Kinds 1 to 5 have
    // none, but still report a type of their own, kind + 2.
    for (int type = 1; type <= 5; ++type) {
        CMinuteExtAsk ask(type);
        ask.m_Stock = kStock;
        EXPECT_EQ(ask.GetAskType(), type + 2);
        EXPECT_EQ(Build(ask).ready, 0) << type;
        EXPECT_TRUE(Build(ask).bytes.empty());
    }
    EXPECT_EQ(CMinuteExtAsk(8).GetAskType(), 0);
    // TRACE, 7 and MULDAY have the base code 0, and without a base code there are no bars a date
    // range could ask for.
    for (int period : {int(TRACE), 7, int(MULDAY), 1005}) {
        CKLineAsk2 ask;
        ask.m_Stock = kStock;
        ask.m_Period.SetKLinePeriod(static_cast<EKLinePeriod>(period));
        EXPECT_EQ(Build(ask).ready, 0) << period;
    }
}

// A day of more than 241 minutes sizes the intraday bar counts, unless the
// market was built from the extended-market file (source 2).
TEST_F(HistoryAskTest, BarCountFollowsTheMinutesOfTheDay)
{
    // Longer than the usual day, so the count must come from the schedule and not from the 241
    // minutes used otherwise.
    InstallMarket(Schedule({{900, 1130}, {1300, 1600}}));  // 150 + 180 minutes
    const int minutes = m_Market->GetStock(0)->GetMinuteCount();
    ASSERT_GT(minutes, 241);
    CKLineAsk ask;
    ask.m_Stock = kStock;
    ask.m_Period.SetKLinePeriod(MIN5);
    // Division rounded up: a last bar of fewer than five minutes still counts.
    EXPECT_EQ(ask.GetBarCount(), (minutes + 4) / 5);
    // Changed on the installed market between two calls on the same request, which shows that the
    // count is worked out anew each time. Source 2 falls back to 241 minutes, hence 49.
    m_Market->m_nSource = 2;
    EXPECT_EQ(ask.GetBarCount(), 49);
    // The market does not hold this code, so no schedule is found and 241 minutes apply: (241 +
    // 59) / 60 = 5.
    CKLineAsk unknown;
    unknown.m_Stock = CStockBase(0, "999999");
    unknown.m_Period.SetKLinePeriod(MIN60);
    EXPECT_EQ(unknown.GetBarCount(), 5);
}

// The checksum travels in both directions: the request sends the one stored with the security's
// records, and OnResponse picks up the one in the reply.
TEST_F(HistoryAskTest, ExRightsRequestCarriesTheHeldChecksumAndReadsTheReplys)
{
    InstallMarket(Schedule({{930, 1130}, {1300, 1500}}));
    CStockImpl* stock = m_Market->GetStock(0);
    // No records, but the checksum 0x2A, that is 42. The request below is all zeros and so carries
    // no checksum, which makes the saver store the empty reply instead of taking it as unchanged.
    Bytes reply = {0x5E, 0, 0, 0, 0, 0x2A, 0, 0, 0};
    Bytes req(18, 0);
    ASSERT_TRUE(stock->SavePower(req.data(), reply.data(), static_cast<int>(reply.size())));

    CCQAsk ask;
    ask.m_Stock = CStock(0, CString("600000"));
    EXPECT_EQ(Build(ask).bytes, Cat({HeadOf(0x5E), Key(), U32(42)}));
    EXPECT_EQ(ask.GetReqCheckSum(), 42);

    // The reply checksum: only from a reply of at least 9 bytes, only with result 0.
    Bytes answer = {0x5E, 0, 0, 0, 0, 7, 0, 0, 0};
    // The checksum occupies bytes 5 to 8. With 8 bytes its last one is missing, so nothing is read
    // and the value stays 0.
    ExactBuffer shortReply(answer, 8);
    ask.OnResponse(nullptr, 0, shortReply.data.get(), static_cast<unsigned>(shortReply.size));
    EXPECT_EQ(ask.GetRspCheckSum(), 0);
    // The reply is complete this time, but the result 3 keeps its checksum from being taken.
    ask.OnResponse(nullptr, 3, answer.data(), static_cast<unsigned>(answer.size()));
    EXPECT_EQ(ask.GetRspCheckSum(), 0);
    ExactBuffer full(answer);
    ask.OnResponse(nullptr, 0, full.data.get(), static_cast<unsigned>(full.size));
    EXPECT_EQ(ask.GetRspCheckSum(), 7);
}

// Shows which fields make two requests the same. For K-lines these are period and count but not
// the start, for date ranges the period but not the dates. Ticks compare count and extra word,
// backward requests their counts.
TEST_F(HistoryAskTest, EqualTo)
{
    struct Case {
        const char* name;
        std::function<CQuoteAskBase*()> a, b;
        bool equal;
    };
    auto kline = [](int period, int start, int count) {
        // Captured by value, because the factory runs after the surrounding lambda has returned
        // and its arguments are gone.
        return Make<CKLineAsk>([=](CKLineAsk& a) {
            a.m_Period.SetKLinePeriod(static_cast<EKLinePeriod>(period));
            a.m_nStart = start;
            a.m_nCount = count;
        });
    };
    auto range = [](int period, int64_t from) {
        return Make<CKLineAsk2>([=](CKLineAsk2& a) {
            a.m_Period.SetKLinePeriod(static_cast<EKLinePeriod>(period));
            a.m_nFromDate = from;
        });
    };
    auto trace = [](short count, int extra) {
        return Make<CTraceAsk>([=](CTraceAsk& a) {
            // A count of -1 has the 16-bit pattern 0xFFFF, the request for all ticks.
            a.m_nTraceCount = count;
            a.m_nExtra = extra;
        });
    };
    auto minute = [](int date) { return Make<CMinuteAsk>([=](CMinuteAsk& a) { a.m_nDate = date; }); };
    auto back = [](int first, int second) {
        return Make<CBackwardKLineAsk>([=](CBackwardKLineAsk& a) {
            a.m_nFirstCount = first;
            a.m_nSecondCount = second;
        });
    };
    // The last entry pairs two request classes that both ask for 0xFFFF ticks; they still differ,
    // as they belong to different packets.
    const Case cases[] = {
        {"k-line starts differ", kline(DAY, 0, 10), kline(DAY, 5, 10), true},
        {"k-line counts differ", kline(DAY, 0, 10), kline(DAY, 0, 11), false},
        {"k-line periods differ", kline(DAY, 0, 10), kline(WEEK, 0, 10), false},
        {"date ranges differ", range(WEEK, 20230101), range(WEEK, 20240101), true},
        {"date-range periods differ", range(WEEK, 0), range(MONTH, 0), false},
        {"tick counts differ", trace(-1, 0), trace(100, 0), false},
        {"tick extra words differ", trace(-1, 0), trace(-1, 1), false},
        {"same ticks", trace(-1, 0), trace(-1, 0), true},
        {"minute dates differ", minute(0), minute(20240102), false},
        {"backward second counts differ", back(1, 2), back(1, 3), false},
        {"backward same", back(1, 2), back(1, 2), true},
        {"tick and call-auction", trace(-1, 0), Make<CMatchTraceAsk>([](CMatchTraceAsk&) {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CQuoteAskBase> a(c.a()), b(c.b());
        EXPECT_EQ(a->EqualTo(b.get()), c.equal);
        // Asked both ways round, since the result must not depend on which request does the
        // comparing.
        EXPECT_EQ(b->EqualTo(a.get()), c.equal);
    }
    CMinuteAsk m;
    EXPECT_FALSE(m.EqualTo(nullptr));
}

// wire is the code a period sends for itself, base the code of the finer bars that a date range
// asks for: 8 for MIN5 up to MIN120, 1 from DAY up. A base of 0 means that there is none.
TEST(KLineWireCodes, TableAndReverseMap)
{
    const struct {
        int period;
        int wire, base;
    } rows[] = {{MIN1, 7, 7},   {MIN5, 8, 8},  {MIN15, 9, 8},    {MIN30, 10, 8},   {MIN60, 11, 8},   {MIN120, 12, 8},
                {7, 13, 0},     {DAY, 1, 1},   {WEEK, 2, 1},     {MONTH, 3, 1},    {QUARTER, 4, 1},  {HALFYEAR, 5, 1},
                {YEAR, 6, 1},   {SECOND5, 15, 15}, {SECOND15, 16, 16}, {TRACE, 1, 0}, {MULDAY, 1, 0}, {3005, 1, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(KLineWireCode(r.period), r.wire) << r.period;
        EXPECT_EQ(KLineBaseCode(r.period), r.base) << r.period;
        // The way back is checked for periods 1 to 15. TRACE, MULDAY and 3005 share code 1 with
        // DAY, and code 1 maps back to DAY alone.
        if (r.period >= 1 && r.period <= 15) {
            EXPECT_EQ(KLinePeriodFromWireCode(static_cast<uint8_t>(r.wire)), r.period);
        }
    }
    // 0 and 14 belong to no period, and the reverse map reports that as 0.
    EXPECT_EQ(KLinePeriodFromWireCode(0), 0);
    EXPECT_EQ(KLinePeriodFromWireCode(14), 0);
}

// Covers the copy of a title list, reading past its end and content set from a null pointer.
TEST(InfoMineValues, RowsAndContent)
{
    CInfoMine mine;
    CInfoMine::TInfoMineData row;
    row.m_dwInfoID = 5;
    row.m_strTitle = "title";
    mine.AddInfoMineData(row);
    CInfoMine copy = mine;
    EXPECT_EQ(copy.size(), 1);
    EXPECT_EQ(copy[0].m_strTitle, CString("title"));
    // The copy has one row, so index 1 is out of range; it gives an empty row with ID 0 instead of
    // failing.
    EXPECT_EQ(copy[1].m_dwInfoID, 0u);
    CInfoMineConetent content;
    // A null text is accepted and reads back as an empty string.
    content.SetConetent(nullptr);
    EXPECT_TRUE(content.GetConetent().IsEmpty());
    content.SetConetent("text");
    EXPECT_EQ(content.GetConetent(), CString("text"));
}

}  // namespace

#include "support/ChannelHarness.h"
#include "support/Ref.h"

namespace {

// A minute-extension kind without a packet is answered at once with a
// failure, instead of holding a slot for an answer that never comes.
TEST(HistoryAskChannel, MinuteExtensionKindWithoutPacketIsAnsweredAtOnce)
{
    ChannelRig rig;
    // Kind 3 is one of those for which GetRequestData produces no bytes. The Ref keeps the request
    // alive here, so its result can be read after the reply.
    Ref<CMinuteExtAsk> none{new CMinuteExtAsk(3)};
    none->m_Stock = kStock;
    rig.host.CommitAsk(none.get());
    // No index was assigned and no slot of the channel is in use, so nothing is left waiting for a
    // server.
    EXPECT_EQ(none->GetAskIndexMain(), 0);
    EXPECT_EQ(rig.channel->GetUsedCount(), 0);
    // The failure is delivered as a message and not from inside CommitAsk, so the host sees its
    // reply once the messages are pumped.
    PumpMessages();
    ASSERT_EQ(rig.host.ReplyCount(), 1);
    EXPECT_EQ(none->GetResult(), kQuoteAskResultNoPacket);

    // The counterpart: kind 0 has a packet, so it does get an index.
    Ref<CMinuteExtAsk> some{new CMinuteExtAsk(0)};
    some->m_Stock = kStock;
    rig.host.CommitAsk(some.get());
    EXPECT_NE(some->GetAskIndexMain(), 0);
    // No answer arrives in this test, so the waiting request is withdrawn before the rig goes
    // away.
    rig.host.CancelAsk(some.get());
}

}  // namespace

#include "QuoteDataManager.h"

namespace {

// A history reply stored through the reply dispatch reaches the security of
// the request's key; a reply to an unknown security stores nothing.
TEST_F(HistoryAskTest, RepliesReachTheSaversThroughTheDispatch)
{
    // The dispatch looks the security up in the installed markets by the key inside the request
    // bytes, so market 0 has to be in place.
    InstallMarket(Schedule({{930, 1130}, {1300, 1500}}));
    CKLineAsk ask;
    ask.m_Stock = kStock;
    ask.m_nCount = 2;
    // The real request is built and passed on, as the saver takes the period and the start from
    // it. The period was not set, which sends the code for day bars.
    Built request = Build(ask);
    // Type, the request number 0x0102 and a count of 2: the five head bytes before the bars of 44
    // bytes each.
    Bytes reply{0x51, 0x02, 0x01, 2, 0};
    reply.resize(5 + 2 * 44, 0);
    for (int i = 0; i < 2; ++i) {  // two days with a close (bars without open and close are not stored)
        const int64_t time = CSmartTime(20240102 + uint32_t(i), 0).GetTime64();
        const float close = 10;
        std::memcpy(&reply[5 + size_t(i) * 44], &time, 8);
        // The close is the fourth price, after the 8-byte time and three floats: 8 + 3 * 4 = 20.
        // The other fields stay zero.
        std::memcpy(&reply[5 + size_t(i) * 44 + 20], &close, 4);
    }
    CQuoteDataManager::GetInstance()->SaveQuoteData(reply.data(), static_cast<int>(reply.size()),
                                                    request.bytes.data());
    EXPECT_EQ(m_Market->GetStock(0)->GetKLineDataCount(DAY), 2);

    Bytes tick = Cat({HeadOf(0x4F), U32(0)});
    CTraceAsk trace;
    // The market holds 600000 and nothing else, so this key leads to no security.
    trace.m_Stock = CStockBase(0, "600001");
    Built traceRequest = Build(trace);
    CQuoteDataManager::GetInstance()->SaveQuoteData(tick.data(), static_cast<int>(tick.size()),
                                                    traceRequest.bytes.data());
    // The security that does exist must not receive the stray reply either; it has no tick cache
    // at all.
    EXPECT_EQ(m_Market->GetStock(0)->GetTraceCache(), nullptr);
}

}  // namespace
