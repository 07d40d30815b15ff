// Receive routing of the quote channel: which packet reaches the store, the request, the requester,
// the channel's own cancel and the market-status handler.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/ChannelHarness.h"
#include "support/Ref.h"

namespace {

// Delivers hand-made packets to a connected channel and checks where each one ends up. Most cases
// are rows of one table: a row may place a host request in a slot, builds its packet from that
// slot's index, and states what the store, the request, the requester and the status handler
// should see. The later tests cover the log line of a received packet, oversized packets, packets
// of sessions not yet adopted, compressed replies and the market-status handler. The rig records
// what was sent, stored and logged, so its records are emptied before the packet under test.
constexpr uint8_t kMinute = 0x44;
const TStatusRecord kChangedMarket0 = {0, 1, 20240102, 7};  // differs from the empty local market

// Packets of type 0x25 (market-initialisation requests) the session sent.
int InitRequestsSent(ChannelRig& rig, uint8_t type = 0x25)
{
    // TakeSent hands over the packets collected so far and empties the collection, so each call
    // counts only what was sent since the one before.
    int n = 0;
    for (const auto& p : rig.TakeSent())
        if (!p.empty() && p[0] == type) ++n;
    return n;
}

// The first log line holding the text ("" when none).
std::string LineWith(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos) return {};
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    // The result includes the newline that ends the line: with line breaks at 10 and 20 it takes
    // 10 characters from 11 on. On the first line begin is npos, and end - npos wraps to end + 1,
    // which gives the same effect.
    return log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - begin);
}

// What the store received for the packet: nothing, the packet alone, or the packet together with
// the bytes of the request it answers.
enum class Saved { None, NoRequest, WithRequest };

// One packet and its expected effects. Responses and replies are counted apart because a reply can
// reach the request object without being passed on to the host, as with the init replies that free
// their slot.
struct RouteRow {
    const char* name;
    uint8_t slotType;   // 0: nothing committed; else the packet type of a host request in a slot
    unsigned slotSize;  // bytes of that request (0: it builds no packet)
    // The packet, given the slot index of the host request (0 when none).
    std::function<std::vector<uint8_t>(uint16_t slot)> packet;
    Saved saved;
    int responses;
    // Compared only when responses is above 0; it must then be both the error handed to the
    // request and the request's result.
    int code;
    int replies;
    // Checked only for rows that commit a request, so false means nothing where slotType is 0.
    bool slotKept;
    // Seen from outside as a 0x25 request going out, which is how the handler reacts to a market
    // that differs from the local one.
    bool statusHandled;
    const char* log;  // a text the log must hold, or null
};

// The rows go from index 0, which belongs to no request, through indexes that are out of range or
// empty, to replies that match a slot, and end with errors and packets that are too short. A reply
// counts for a slot only if its type is that of the request there; an error is matched by the type
// it names.
const RouteRow kRows[] = {
    {"keep-alive at index 0 is never stored", 0, 0, [](uint16_t) { return QuotePacket(0x03, 0); }, Saved::None, 0, 0,
     0, false, false, "Recv type [PlusAsk], Index=0, Size=3"},
    {"login at index 0 is never stored", 0, 0, [](uint16_t) { return LoginReply(0, 1, 1, 1); }, Saved::None, 0, 0, 0,
     false, false, "Recv type [LoginAsk]"},
    {"vendor list at index 0 is stored without request", 0, 0, [](uint16_t) { return QuotePacket(0x71, 0, {1, 2}); },
     Saved::NoRequest, 0, 0, 0, false, false, "(0) Recv type [InfoVendorAsk], Index=0, Size=5"},
    {"market time at index 0 is stored without request", 0, 0, [](uint16_t) { return QuotePacket(0x22, 0, {9}); },
     Saved::NoRequest, 0, 0, 0, false, false, nullptr},
    {"error at index 0 goes nowhere", 0, 0, [](uint16_t) { return ErrorPacket(kMinute, 0, 5); }, Saved::None, 0, 0, 0,
     false, false, nullptr},
    {"status at index 0 is handled and stored", 0, 0, [](uint16_t) { return MarketStatusPacket(0, {kChangedMarket0}); },
     Saved::NoRequest, 0, 0, 0, false, true, "[MarketStatusAsk], Index=0, Size=14"},
    {"index 4095 is dropped", kMinute, 3, [](uint16_t) { return QuotePacket(kMinute, 4095); }, Saved::None, 0, 0, 0,
     true, false, "[MinuteAsk2], Index=4095, Size=3"},
    {"index 0xFFFF is dropped", kMinute, 3, [](uint16_t) { return QuotePacket(kMinute, 0xFFFF); }, Saved::None, 0, 0,
     0, true, false, "Index=65535"},
    {"reply to an empty slot is dropped", 0, 0, [](uint16_t) { return QuotePacket(kMinute, 77); }, Saved::None, 0, 0,
     0, false, false, nullptr},
    {"reply of another type is dropped", kMinute, 3, [](uint16_t s) { return QuotePacket(0x4B, s); }, Saved::None, 0,
     0, 0, true, false, nullptr},
    {"slot without request bytes is never compared", kMinute, 0, [](uint16_t s) { return QuotePacket(0, s); },
     Saved::None, 0, 0, 0, true, false, nullptr},
    {"reply is stored, answered and kept", kMinute, 3, [](uint16_t s) { return QuotePacket(kMinute, s, {1, 2, 3}); },
     Saved::WithRequest, 1, 0, 1, true, false, nullptr},
    {"error for a slot is answered with its code", kMinute, 3, [](uint16_t s) { return ErrorPacket(kMinute, s, 77); },
     Saved::None, 1, 77, 1, true, false, "ErrorAsk:Index:"},
    {"error naming another type is dropped", kMinute, 3, [](uint16_t s) { return ErrorPacket(0x4B, s, 77); },
     Saved::None, 0, 0, 0, true, false, nullptr},
    {"status reply in a slot goes to the handler, not the requester", 0x21, 4,
     [](uint16_t s) { return MarketStatusPacket(s, {kChangedMarket0}); }, Saved::WithRequest, 1, 0, 0, true, true,
     "[MarketStatusAsk], Index="},
    {"status reply to an empty slot still goes to the handler", 0, 0,
     [](uint16_t) { return MarketStatusPacket(300, {kChangedMarket0}); }, Saved::None, 0, 0, 0, false, true, nullptr},
    {"full init reply frees its slot", 0x25, 4, [](uint16_t s) { return QuotePacket(0x25, s, {0, 0, 0, 0}); },
     Saved::WithRequest, 1, 0, 0, false, false, "[MarketXMLInitAsk], Index="},
    {"brief init reply frees its slot", 0x27, 4, [](uint16_t s) { return QuotePacket(0x27, s, {0, 0, 0, 0}); },
     Saved::WithRequest, 1, 0, 0, false, false, "[MarketBriefXMLInitAsk], Index="},
    {"old-form init reply of a host request is answered", 0x23, 4, [](uint16_t s) { return QuotePacket(0x23, s); },
     Saved::WithRequest, 1, 0, 1, true, false, nullptr},
    {"error for an init request is answered", 0x25, 4, [](uint16_t s) { return ErrorPacket(0x25, s, 9); }, Saved::None,
     1, 9, 1, true, false, "reply=9"},
    {"error at index 0 about a status request is no status reply", 0, 0,
     [](uint16_t) {
         // The error names type 0x21, which is 33 in decimal, so a handler that took this packet
         // for a status reply could read that byte as a count of records.
         std::vector<uint8_t> p = ErrorPacket(0x21, 0, 1, nullptr);
         p.resize(400, 1);  // long enough to pass for 33 status records
         return p;
     },
     Saved::None, 0, 0, 0, false, false, nullptr},
    {"short error is dropped", kMinute, 3, [](uint16_t s) { return std::vector<uint8_t>{0x02, 0, 0, kMinute, uint8_t(s), 0, 1}; },
     Saved::None, 0, 0, 0, true, false, "short ErrorAsk"},
    {"short packet is dropped", 0, 0, [](uint16_t) { return std::vector<uint8_t>{0x44, 0}; }, Saved::None, 0, 0, 0,
     false, false, "short packet"},
    {"short status reply is dropped by the handler", 0, 0,
     [](uint16_t) {
         // One byte is missing from a packet of 14. The store still gets it, as storing does not
         // depend on the handler accepting the packet.
         std::vector<uint8_t> p = MarketStatusPacket(0, {kChangedMarket0});
         p.pop_back();
         return p;
     },
     Saved::NoRequest, 0, 0, 0, false, false, "MarketStatusAsk short packet"},
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages;
// without it the row would appear as raw bytes.
void PrintTo(const RouteRow& row, std::ostream* os) { *os << row.name; }

class RoutingTable : public ::testing::TestWithParam<RouteRow> {};

TEST_P(RoutingTable, Row)
{
    const RouteRow& row = GetParam();
    ChannelRig rig;
    ASSERT_NE(rig.Connect(), nullptr);
    rig.TakeSent();
    // Connecting may have stored packets of its own; after this, saved[0] can only be the packet
    // under test.
    rig.saved.clear();

    // The request is created even for rows that commit nothing, so that the check for zero
    // responses has an object to look at.
    auto ask = MakeRef<RecordingAsk>(row.slotType, 1, row.slotSize);
    uint16_t slot = 0;
    if (row.slotType != 0) {
        ASSERT_TRUE(rig.host.CommitAsk(ask.get()));
        slot = static_cast<uint16_t>(ask->GetAskIndexMain());
        // Index 0 stands for no slot, so a committed request must have a higher one.
        ASSERT_GT(slot, 0);
    }
    // Committing sends the request itself. In the rows with slot type 0x25 that packet would
    // otherwise be counted below as one from the status handler.
    rig.TakeSent();
    const int repliesBefore = rig.host.ReplyCount();
    rig.Deliver(row.packet(slot));
    // Replies to the host are counted only after the waiting messages have been handled.
    PumpMessages();

    switch (row.saved) {
    case Saved::None: EXPECT_TRUE(rig.saved.empty()); break;
    case Saved::NoRequest:
        ASSERT_EQ(rig.saved.size(), 1u);
        EXPECT_FALSE(rig.saved[0].hasRequest);
        break;
    case Saved::WithRequest:
        ASSERT_EQ(rig.saved.size(), 1u);
        EXPECT_TRUE(rig.saved[0].hasRequest);
        EXPECT_EQ(rig.saved[0].request[0], row.slotType);
        break;
    }
    EXPECT_EQ(ask->responses, row.responses);
    if (row.responses > 0) {
        EXPECT_EQ(ask->lastError, row.code);
        EXPECT_TRUE(ask->lastHadRequest);
        EXPECT_EQ(ask->GetResult(), row.code);
    }
    EXPECT_EQ(rig.host.ReplyCount() - repliesBefore, row.replies);
    if (row.slotType != 0) {
        // The slot and the request must agree: either the slot still points to the request and the
        // request knows its index, or both are cleared.
        EXPECT_EQ(rig.channel->GetSlot(slot).m_pAsk == ask.get(), row.slotKept);
        EXPECT_EQ(ask->GetAskIndexMain() != 0, row.slotKept);
    }
    EXPECT_EQ(InitRequestsSent(rig) > 0, row.statusHandled);
    if (row.log != nullptr) {
        EXPECT_NE(rig.LogText().find(row.log), std::string::npos) << rig.LogText();
    }
    // None of the rows is a size or unpacking error, so the report hook must stay silent.
    EXPECT_TRUE(HookCalls().empty());

    // A kept slot still refers to the request and has to be given back; a freed one needs no
    // cancel.
    if (row.slotType != 0 && row.slotKept) rig.host.CancelAsk(ask.get());
}

// Test names may hold only letters, digits and underscores, which the row names do not keep to, so
// the tests are called row0, row1 and so on.
INSTANTIATE_TEST_SUITE_P(Channel, RoutingTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RouteRow>& info) { return "row" + std::to_string(info.index); });

// A reply routed to a slot also lets one paced packet go (checked with the pacing tests); here the
// receive line: level 2 for ordinary packets, level 1 for keep-alive and real-time replies.
TEST(ChannelReceive, ReceiveLineLevels)
{
    ChannelRig rig;
    rig.Connect();
    rig.Deliver(QuotePacket(0x3E, 0));
    rig.Deliver(QuotePacket(0x03, 0));
    rig.Deliver(QuotePacket(0x22, 0));
    const std::string log = rig.LogText();
    EXPECT_NE(LineWith(log, "Recv type [ReportPlusAsk], Index=0, Size=3").find(" L1 "), std::string::npos);
    EXPECT_NE(LineWith(log, "Recv type [PlusAsk], Index=0, Size=3").find(" L1 "), std::string::npos);
    EXPECT_NE(LineWith(log, "Recv type [MarketTimeAsk], Index=0, Size=3").find(" L2 "), std::string::npos);
}

// Both lines start with 4, the number of the extended channel, where the main channel of the other
// tests writes 0. The request type is logged in decimal: 33 is 0x21.
TEST(ChannelReceive, ExtendedChannelLogsItsNumber)
{
    ChannelRig rig(true, {40});
    ASSERT_NE(rig.Connect(), nullptr);
    rig.Deliver(QuotePacket(0x22, 0));
    EXPECT_NE(rig.LogText().find("(4) Recv type [MarketTimeAsk], Index=0, Size=3"), std::string::npos);
    EXPECT_NE(rig.LogText().find("(4) Send req type = [33-MarketStatusAsk]"), std::string::npos);
}

// A packet above 16 MiB is logged and reported (when the hook is set) and routed all the same.
TEST(ChannelReceive, OversizedPacketIsReportedAndStillRouted)
{
    // Logging and routing must be the same with and without the hook; only the report depends on
    // it.
    for (bool hook : {true, false}) {
        ChannelRig rig;
        if (hook) rig.InstallHook();
        rig.Connect();
        std::vector<uint8_t> big = QuotePacket(0x22, 0);
        // 16 MiB is 0x1000000 bytes, so this is the smallest size above the limit: 16777217.
        big.resize(0x1000001, 0);
        rig.Deliver(big);
        rig.RemoveHook();
        if (hook) {
            ASSERT_EQ(HookCalls().size(), 1u);
            EXPECT_EQ(HookCalls()[0].title, "size error");
            EXPECT_EQ(HookCalls()[0].detail, "Ask index=0, type=34, size=16777217");
        } else {
            EXPECT_TRUE(HookCalls().empty());
        }
        EXPECT_EQ(rig.saved.size(), 1u);
        EXPECT_NE(rig.LogText().find("Index(0) type(34) Size(16777217)"), std::string::npos);
    }
}

// Two sites give two sessions, of which only the first logs in. The same packet is sent through it
// before and after adoption, and only the second one may reach the store.
TEST(ChannelReceive, OnlyTheCurrentSessionReachesTheRouting)
{
    ChannelRig rig;
    rig.connect = new CQuoteConnectAsk();
    CServerSite a, b;
    a.SetServerSite("a", "127.0.0.1", 1, 0, 0, 0, 2);
    b.SetServerSite("b", "127.0.0.1", 2, 0, 0, 0, 1);
    rig.connect->SetServerSite(std::vector<CServerSite>{a, b});
    rig.host.CommitAsk(rig.connect);
    ASSERT_EQ(rig.sessions.size(), 2u);
    FakeQuoteSession* candidate = rig.sessions[0];
    candidate->LogIn();
    candidate->Receive(QuotePacket(0x22, 0));  // a candidate's packet: login handling only
    EXPECT_TRUE(rig.saved.empty());
    rig.Advance(600);  // early adoption of the one logged in
    ASSERT_NE(rig.Current(), nullptr);
    rig.Deliver(QuotePacket(0x22, 0));
    EXPECT_EQ(rig.saved.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Compressed replies
// ---------------------------------------------------------------------------------------------
class CompressedReply : public ::testing::Test {
protected:
    // The inner packet needs the index of the slot, so it can be built only after the commit. It
    // has 3 + 500 = 503 bytes, the figure the tests expect as source size. Reports made while
    // connecting are cleared, so each test counts its own.
    void SetUp() override
    {
        rig.InstallHook();
        rig.Connect();
        ASSERT_TRUE(rig.host.CommitAsk(ask.get()));
        slot = static_cast<uint16_t>(ask->GetAskIndexMain());
        inner = QuotePacket(kMinute, slot, std::vector<uint8_t>(500, 0x5A));
        HookCalls().clear();
    }
    void TearDown() override
    {
        rig.RemoveHook();
        rig.host.CancelAsk(ask.get());
    }
    ChannelRig rig;
    Ref<RecordingAsk> ask{new RecordingAsk(kMinute)};
    uint16_t slot = 0;
    std::vector<uint8_t> inner;
};

// The one line names the inner type and index and gives both sizes, packed and unpacked. Neither
// the wrapper nor the unpacked packet may have a line of its own.
TEST_F(CompressedReply, ValidIsUnpackedAndRoutedWithOneLine)
{
    const std::vector<uint8_t> packet = CompressedPacket(inner);
    rig.Deliver(packet);
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0].packet, inner);
    EXPECT_TRUE(rig.saved[0].hasRequest);
    EXPECT_EQ(ask->responses, 1);
    EXPECT_EQ(ask->lastReplyLength, inner.size());
    EXPECT_TRUE(HookCalls().empty());
    const std::string log = rig.LogText();
    const std::string line = "(0) Recv type [MinuteAsk2], Index=" + std::to_string(slot) +
                             ", Size=" + std::to_string(packet.size()) + "-" + std::to_string(inner.size());
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("Recv type [CompressAsk]"), std::string::npos);
    EXPECT_EQ(log.find("Recv type [MinuteAsk2], Index=" + std::to_string(slot) + ", Size=503\n"), std::string::npos);
}

TEST_F(CompressedReply, DisagreeingSizesAreReportedOnceAndStillRouted)
{
    // The field says 5 while the packet holds more. That alone does not stop the unpacking: the
    // reply arrives complete, and the mismatch is only reported.
    std::vector<uint8_t> packet = CompressedPacket(inner, -1, 5);  // compressed size field lies
    rig.Deliver(packet);
    ASSERT_EQ(HookCalls().size(), 1u);
    EXPECT_EQ(HookCalls()[0].title, "compress size error");
    EXPECT_EQ(HookCalls()[0].detail, "CompressAsk index=" + std::to_string(slot) + ", recevicesize=" +
                                         std::to_string(packet.size()) + ", srcsize=503, datasize=5");
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0].packet, inner);
}

TEST_F(CompressedReply, LargerDeclaredSizeRoutesWhatZlibProduced)
{
    // The packet declares 603 bytes but unpacks to 503. The length that is routed is the one
    // produced, so no unused buffer space reaches the request.
    rig.Deliver(CompressedPacket(inner, static_cast<int64_t>(inner.size()) + 100));
    EXPECT_TRUE(HookCalls().empty());
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_EQ(rig.saved[0].packet.size(), inner.size());
}

TEST_F(CompressedReply, AboveOneHundredMiBIsReportedAndDropped)
{
    // 100 MiB is 0x6400000 bytes, so this is one above the limit. The declared size alone decides;
    // the stream would give only 503 bytes.
    rig.Deliver(CompressedPacket(inner, 0x6400001));
    ASSERT_EQ(HookCalls().size(), 1u);
    EXPECT_EQ(HookCalls()[0].title, "compress size error");
    EXPECT_TRUE(rig.saved.empty());
    EXPECT_EQ(ask->responses, 0);
}

TEST_F(CompressedReply, CorruptIsReportedAndDropped)
{
    std::vector<uint8_t> packet = CompressedPacket(inner);
    // The head takes the first 11 bytes. Leaving it intact lets the size check pass, so the
    // failure comes from zlib, whose error codes are negative.
    for (size_t i = 11; i < packet.size(); ++i) packet[i] ^= 0xA5;
    rig.Deliver(packet);
    ASSERT_EQ(HookCalls().size(), 1u);
    EXPECT_EQ(HookCalls()[0].title, "uncompress error");
    EXPECT_NE(HookCalls()[0].detail.find(", error=-"), std::string::npos);
    EXPECT_TRUE(rig.saved.empty());
    EXPECT_NE(rig.LogText().find(") Error(-"), std::string::npos);
}

TEST_F(CompressedReply, TruncatedStreamIsReportedTwiceAndDropped)
{
    std::vector<uint8_t> packet = CompressedPacket(inner);
    // The four lost bytes cause two reports: the size field no longer agrees with what arrived,
    // and the stream then lacks its end, so unpacking fails as well.
    packet.resize(packet.size() - 4);
    rig.Deliver(packet);
    ASSERT_EQ(HookCalls().size(), 2u);
    EXPECT_EQ(HookCalls()[0].title, "compress size error");
    EXPECT_EQ(HookCalls()[1].title, "uncompress error");
    EXPECT_TRUE(rig.saved.empty());
}

TEST_F(CompressedReply, ShorterThanItsHeadIsDropped)
{
    // Three bytes are enough for an ordinary packet head, so lengths 3 to 10 get past the general
    // check and have to be caught by the one for compressed packets.
    for (size_t n = 3; n < 11; ++n) {
        std::vector<uint8_t> packet = CompressedPacket(inner);
        packet.resize(n);
        rig.Deliver(packet);
    }
    EXPECT_TRUE(HookCalls().empty());
    EXPECT_TRUE(rig.saved.empty());
    EXPECT_NE(rig.LogText().find("short CompressAsk"), std::string::npos);
}

TEST_F(CompressedReply, CompressedPacketInsideIsNotUnpackedAgain)
{
    // Only the outer layer is removed. What remains still has the type of a compressed packet and
    // not the kMinute of the slot.
    const std::vector<uint8_t> twice = CompressedPacket(CompressedPacket(inner));
    rig.Deliver(twice);
    // The inner CompressAsk is routed as it is: slot types differ, nothing reaches the request.
    EXPECT_EQ(ask->responses, 0);
}

// ---------------------------------------------------------------------------------------------
// Market status handler
// ---------------------------------------------------------------------------------------------
TEST(MarketStatusHandler, ChangedInitialisedMarketsGetOneInitRequestEach)
{
    ChannelRig rig(false, {0, 1, 2});
    // A local entry is a date and a checksum. Market 1 agrees in both and market 2 in the checksum
    // only, while markets 0 and 3 have no entry and appear in the log as 0.
    rig.local[1] = {20240102, 5};
    rig.local[2] = {20240102, 6};
    rig.Connect();
    rig.TakeSent();
    rig.Deliver(MarketStatusPacket(0, {{0, 1, 20240102, 7},     // checksum differs
                                       {1, 1, 20240102, 5},     // unchanged
                                       {2, 1, 20240103, 6},     // date differs
                                       {3, 0, 20240102, 99}}));  // not initialised on the server
    // Byte 3 of an init request is the market number, so the list shows which markets were asked
    // for and in what order.
    std::vector<uint8_t> markets;
    for (const auto& p : rig.TakeSent())
        if (p[0] == 0x25) markets.push_back(p[3]);
    EXPECT_EQ(markets, (std::vector<uint8_t>{0, 2}));
    // No reply has come yet, so the channel's own request for market 0 still occupies its slot.
    EXPECT_NE(rig.channel->GetOwnMarketInitSlot(0), 0);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("(0) market=0 Date=20240102-0, CheckSum=7-0 Initial=1"), std::string::npos) << log;
    EXPECT_NE(log.find("(3) market=3 Date=20240102-0, CheckSum=99-0 Initial=0"), std::string::npos);
}

}  // namespace
