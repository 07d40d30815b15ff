// Slots, commit and cancel, time-outs, pacing, keep-alive, the channel's own requests, destruction.
#include <string>

#include <gtest/gtest.h>

#include "support/ChannelHarness.h"
#include "support/CountingAsk.h"
#include "support/Ref.h"

namespace {

// Byte 0 of the packet a RecordingAsk sends when no other type is given, so Count(sent, kMinute)
// counts those sends.
constexpr uint8_t kMinute = 0x44;

// An empty packet yields 0 instead of being skipped, so the result has one entry per packet and
// comparing it with a list also checks the order of sending.
std::vector<uint8_t> Types(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint8_t> out;
    for (const auto& p : packets) out.push_back(p.empty() ? 0 : p[0]);
    return out;
}

// Empty packets are skipped before byte 0 is read. Unlike in Types, they never count as type 0.
int Count(const std::vector<std::vector<uint8_t>>& packets, uint8_t type)
{
    int n = 0;
    for (const auto& p : packets)
        if (!p.empty() && p[0] == type) ++n;
    return n;
}

// Reads the slot index from bytes 1 and 2, low byte first: {0x44, 0x0A, 0x01} gives 0x010A = 266.
// The packet must hold at least three bytes, as nothing here checks its length.
uint16_t IndexOf(const std::vector<uint8_t>& p)
{
    return static_cast<uint16_t>(p[1] | (p[2] << 8));
}

// ---------------------------------------------------------------------------------------------
// Which requests a channel takes
// ---------------------------------------------------------------------------------------------
TEST(ChannelIsMyAsk, KindAndMarketDecide)
{
    // A main channel that serves markets 0 and 1. Market 5 below is refused because it is not in
    // this list.
    ChannelRig rig(false, {0, 1});
    CountingAsk any(16);
    CountingAsk other(16);
    other.SetMatch(eQuoteMainChannel, 5);
    CountingAsk extended(16);
    // Names no market, so only the channel type can make the main channel refuse it.
    extended.SetMatch(eQuoteExChannel, CStockBase::kNoMarket);
    // The edges of the accepted kinds: 51 is still taken, while 52 and 0 are not.
    CountingAsk kind0(0), kind52(52), kind51(51);
    CDataAlterAsk_Market notice;
    EXPECT_TRUE(rig.channel->IsMyAsk(&any));
    EXPECT_FALSE(rig.channel->IsMyAsk(&other));
    EXPECT_FALSE(rig.channel->IsMyAsk(&extended));
    EXPECT_FALSE(rig.channel->IsMyAsk(&kind0));
    EXPECT_FALSE(rig.channel->IsMyAsk(&kind52));
    EXPECT_TRUE(rig.channel->IsMyAsk(&kind51));
    EXPECT_FALSE(rig.channel->IsMyAsk(&notice));
    EXPECT_FALSE(rig.channel->IsMyAsk(nullptr));
}

TEST(ChannelIsMyAsk, EmptyMarketListTakesNothing)
{
    // Without markets even a connect request is refused, so a dispatcher that asks IsMyAsk first
    // never hands this channel anything.
    ChannelRig rig(false, {});
    CQuoteConnectAsk connect;
    CountingAsk any(16);
    EXPECT_FALSE(rig.channel->IsMyAsk(&connect));
    EXPECT_FALSE(rig.channel->IsMyAsk(&any));
}

// ---------------------------------------------------------------------------------------------
// Slot allocation
// ---------------------------------------------------------------------------------------------
TEST(ChannelSlots, AllocationRunsTo4094AndTheNextIsAnsweredWithFailure)
{
    // No session is connected, so the channel's own requests take no slots and all 4094 go to the
    // test.
    ChannelRig rig;
    std::vector<Ref<RecordingAsk>> asks;
    for (int i = 0; i < 4094; ++i) {
        asks.emplace_back(new RecordingAsk());
        rig.host.CommitAsk(asks.back().get());
        // Indexes start at 1, because 0 in a request means that it holds no slot. The first
        // request gets 1 and the last one 4094.
        EXPECT_EQ(asks.back()->GetAskIndexMain(), i + 1);
    }
    EXPECT_EQ(rig.channel->GetUsedCount(), 4094);
    auto last = MakeRef<RecordingAsk>();
    rig.host.CommitAsk(last.get());
    EXPECT_EQ(last->GetAskIndexMain(), 0);
    EXPECT_EQ(rig.host.ReplyCount(), 0);  // answered from the queue, not inside the commit
    PumpMessages();
    ASSERT_EQ(rig.host.ReplyCount(), 1);
    EXPECT_EQ(rig.host.Replies()[0], last.get());
    EXPECT_EQ(last->GetResult(), kQuoteAskResultNoSlot);
    EXPECT_EQ(last->responses, 1);

    const std::string log = rig.LogText();
    // The count is logged at 2000, 3000 and 4000 used slots, but not at 1000.
    EXPECT_EQ(log.find("(0) CommitAsk count(1000)"), std::string::npos);
    for (int n : {2000, 3000, 4000})
        EXPECT_NE(log.find("(0) CommitAsk count(" + std::to_string(n) + ")"), std::string::npos) << n;

    // A freed slot goes to the tail of the free list.
    rig.host.CancelAsk(asks[9].get());
    // asks[9] held index 10. The table was full, so slot 10 is the only free one and the new
    // request must receive it.
    auto again = MakeRef<RecordingAsk>();
    rig.host.CommitAsk(again.get());
    EXPECT_EQ(again->GetAskIndexMain(), 10);

    // asks[9] is cancelled a second time here. Its index is already 0, so this must not lower the
    // used count again, or the final check for 0 would fail.
    for (const Ref<RecordingAsk>& ask : asks)
        rig.host.CancelAsk(ask.get());
    asks.clear();
    rig.host.CancelAsk(again.get());
    again.reset();
    last.reset();
    EXPECT_EQ(rig.channel->GetUsedCount(), 0);
}

TEST(ChannelSlots, IndexOutsideTheTableIsNeverUsed)
{
    ChannelRig rig;
    // Values on both sides of the valid range 1 to 4094, with 4095 as the first one past the end.
    // A request may carry such an index, so cancel and commit have to check it before using it to
    // reach into the table.
    for (short bad : {short(-1), short(-4095), short(4095), short(32767)}) {
        auto ask = MakeRef<RecordingAsk>();
        ask->SetAskIndexMain(bad);
        rig.channel->CancelAsk(ask.get());  // holds nothing: no effect
        rig.channel->CommitAsk(ask.get());  // a new slot
        EXPECT_GT(ask->GetAskIndexMain(), 0);
        EXPECT_LT(ask->GetAskIndexMain(), 4095);
        rig.channel->CancelAsk(ask.get());
        EXPECT_EQ(ask->GetAskIndexMain(), 0);
    }
    EXPECT_EQ(rig.channel->GetUsedCount(), 0);
}

TEST(ChannelSlots, SlotHoldsOneReferenceUntilCancelled)
{
    // The counter passed to CountingAsk goes up when the request is deleted, which makes the
    // moment of deletion visible to the test.
    ChannelRig rig;
    int deleted = 0;
    auto ask = MakeRef<CountingAsk>(16, &deleted);
    rig.host.CommitAsk(ask.get());
    // One reference belongs to the test's Ref and one to the slot. Cancelling gives back the
    // slot's reference only, so the request lives until the Ref lets go.
    EXPECT_EQ(ask->GetRefCount(), 2);
    rig.host.CancelAsk(ask.get());
    EXPECT_EQ(ask->GetRefCount(), 1);
    ask.reset();
    EXPECT_EQ(deleted, 1);
}

TEST(ChannelSlots, DestructionReleasesEverySlottedRequest)
{
    int deleted = 0;
    // Raw pointers on purpose: a Ref would keep a reference of its own and hide whether the
    // channel releases the slot's reference.
    CountingAsk* asks[3];
    {
        ChannelRig rig;
        rig.Connect();  // also the channel's own status request
        for (auto*& ask : asks) {
            ask = new CountingAsk(16, &deleted);
            rig.host.CommitAsk(ask);
            ask->Release();  // only the slot holds it now
        }
        // Still inside the rig's scope, so the slots keep the three requests alive. The count is
        // read again after the brace, once the rig has been destroyed.
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 3);
}

// ---------------------------------------------------------------------------------------------
// Recommit and cancel
// ---------------------------------------------------------------------------------------------
TEST(ChannelCommit, RecommitReusesTheSlotAndSendsAgain)
{
    // A request without active cancel keeps its slot on recommit. Only its state starts afresh:
    // the answered flag is cleared, the commit tick renewed and the bytes sent again.
    ChannelRig rig;
    rig.Connect();
    auto ask = MakeRef<RecordingAsk>();
    ask->timeOut = 10000;
    rig.host.CommitAsk(ask.get());
    const short slot = ask->GetAskIndexMain();
    rig.Deliver(QuotePacket(kMinute, static_cast<uint16_t>(slot)));
    EXPECT_TRUE(rig.channel->GetSlot(slot).m_bAnswered);
    // Drops what was sent up to here, so the counts below see the recommit alone.
    rig.TakeSent();
    // Moves the clock between the two commits. Without this step the old and the new commit tick
    // would be equal and the check below would prove nothing.
    rig.Advance(3000);
    rig.host.CommitAsk(ask.get());
    EXPECT_EQ(ask->GetAskIndexMain(), slot);
    EXPECT_FALSE(rig.channel->GetSlot(slot).m_bAnswered);
    EXPECT_EQ(rig.channel->GetSlot(slot).m_dwCommitTick, GetTickCount());
    const auto sent = rig.TakeSent();
    ASSERT_EQ(Count(sent, kMinute), 1);
    EXPECT_EQ(Count(sent, 0x04), 0);
    // The request builds its bytes anew for each send, once per commit here.
    EXPECT_EQ(ask->builds, 2);
    rig.host.CancelAsk(ask.get());
}

TEST(ChannelCommit, RecommitWithActiveCancelCancelsFirstAndTakesANewSlot)
{
    ChannelRig rig;
    rig.Connect();
    // Type byte 0x63, kind 40 and 7 bytes. The type shows up as 99 in the log line checked below.
    auto ask = MakeRef<RecordingAsk>(0x63, 40, 7);
    ask->activeCancel = 1;
    rig.host.CommitAsk(ask.get());
    const short first = ask->GetAskIndexMain();
    rig.TakeSent();
    rig.host.CommitAsk(ask.get());
    const short second = ask->GetAskIndexMain();
    // The old slot is freed before the new one is taken, yet the index differs, because a freed
    // slot goes to the tail of the free list.
    EXPECT_NE(second, first);
    EXPECT_EQ(rig.channel->GetSlot(first).m_pAsk, nullptr);
    const auto sent = rig.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    // Layout of a cancel packet: type 0x04, two zero bytes, the type of the cancelled request,
    // then its slot index with the low byte first. For slot 3 that is {0x04, 0, 0, 0x63, 3, 0},
    // six bytes, which matches Size=6 in the log.
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x04, 0, 0, 0x63, uint8_t(first), uint8_t(first >> 8)}));
    EXPECT_EQ(sent[1][0], 0x63);
    EXPECT_EQ(IndexOf(sent[1]), static_cast<uint16_t>(second));
    EXPECT_NE(rig.LogText().find("(0) Send cancel req type = [99-MarketLimitReportPushAsk], Index=" +
                                 std::to_string(first) + ", Size=6"),
              std::string::npos);
    rig.host.CancelAsk(ask.get());
}

// One case of cancelling: the first fields set up the request, cancelSent is the expected outcome.
// The rows follow one rule: the server is told if the request has bytes and is either unanswered
// or marked for active cancel.
struct CancelRow {
    const char* name;
    int kind;
    unsigned size;
    int activeCancel;
    bool answered;
    bool cancelSent;
};

const CancelRow kCancelRows[] = {
    {"unanswered request tells the server", 1, 3, 0, false, true},
    {"answered request is dropped silently", 1, 3, 0, true, false},
    {"answered request with active cancel tells the server", 1, 3, 1, true, true},
    {"unanswered request without bytes sends nothing", 1, 0, 0, false, false},
    {"active cancel without bytes sends nothing", 1, 0, 1, true, false},
};

// GoogleTest finds this overload by argument type and prints the row's name in a failure message
// instead of its raw bytes.
void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }

class CancelTable : public ::testing::TestWithParam<CancelRow> {};

TEST_P(CancelTable, Row)
{
    // Whatever the server is told, each row must leave the same state behind: index 0, an empty
    // slot, one slot fewer in use and only the test's own reference.
    const CancelRow& row = GetParam();
    ChannelRig rig;
    rig.Connect();
    auto ask = MakeRef<RecordingAsk>(kMinute, row.kind, row.size);
    ask->activeCancel = row.activeCancel;
    rig.host.CommitAsk(ask.get());
    const short slot = ask->GetAskIndexMain();
    ASSERT_GT(slot, 0);
    // A request without bytes has no reply type of its own, so its reply is delivered with type 0.
    if (row.answered) rig.Deliver(row.size > 0 ? QuotePacket(kMinute, slot) : QuotePacket(0, slot));
    if (row.answered && row.size > 0) {
        ASSERT_TRUE(rig.channel->GetSlot(slot).m_bAnswered);
    }
    rig.TakeSent();
    // Connecting has already filled slots for the connect request and the channel's own status
    // request, so the count is compared with this value and not with 0.
    const int used = rig.channel->GetUsedCount();
    rig.host.CancelAsk(ask.get());
    const auto sent = rig.TakeSent();
    EXPECT_EQ(Count(sent, 0x04), row.cancelSent ? 1 : 0);
    EXPECT_EQ(ask->GetAskIndexMain(), 0);
    EXPECT_EQ(rig.channel->GetSlot(slot).m_pAsk, nullptr);
    EXPECT_EQ(rig.channel->GetUsedCount(), used - 1);
    EXPECT_EQ(ask->GetRefCount(), 1);
}

// Test names may hold only letters, digits and underscores, so the rows are named row0, row1 and
// so on. The readable text comes from PrintTo.
INSTANTIATE_TEST_SUITE_P(Channel, CancelTable, ::testing::ValuesIn(kCancelRows),
                         [](const ::testing::TestParamInfo<CancelRow>& info) { return "row" + std::to_string(info.index); });

TEST(ChannelCancel, ControlRequestsNeverSendACancel)
{
    // Connect and connect-status requests take slots like others, but the server never got a
    // packet for them, so freeing their slots has to stay silent.
    ChannelRig rig;
    rig.Connect();
    auto status = MakeRef<CQuoteConnectStatusAsk>();
    rig.host.CommitAsk(status.get());
    const short slot = status->GetAskIndexMain();
    ASSERT_GT(slot, 0);
    rig.TakeSent();
    rig.host.CancelAsk(status.get());
    rig.host.CancelAsk(rig.connect);
    EXPECT_TRUE(rig.TakeSent().empty());
    EXPECT_EQ(status->GetAskIndexMain(), 0);
    EXPECT_EQ(rig.connect->GetAskIndexMain(), 0);
}

TEST(ChannelCancel, DisconnectKindsAreIgnored)
{
    // These kinds act when committed. Cancelling one must not undo or repeat that action, so the
    // session has to survive all three calls.
    ChannelRig rig;
    rig.Connect();
    CQuoteDisConnectAsk disconnect;
    CQuoteForceDisConnectAsk force;
    CQuoteCancelForceDisConnectAsk cancelForce;
    rig.channel->CancelAsk(&disconnect);
    rig.channel->CancelAsk(&force);
    rig.channel->CancelAsk(&cancelForce);
    EXPECT_NE(rig.Current(), nullptr);
}

TEST(ChannelCancel, CancelTakesTheSlotOutOfThePacingQueue)
{
    // A slot freed while its index is still queued could be sent empty or for a later owner.
    // Cancelling therefore has to remove the index from the pacing queue too.
    ChannelRig rig;
    auto a = MakeRef<RecordingAsk>();
    auto b = MakeRef<RecordingAsk>();
    rig.host.CommitAsk(a.get());  // waits in its slot: no session yet
    rig.host.CommitAsk(b.get());
    rig.Connect();          // both re-sent paced
    // The queue keeps the order of the commits, so a would go out first if it were not cancelled.
    EXPECT_EQ(rig.channel->GetPacingIndexes(), (std::vector<int>{a->GetAskIndexMain(), b->GetAskIndexMain()}));
    rig.host.CancelAsk(a.get());
    EXPECT_EQ(rig.channel->GetPacingIndexes(), (std::vector<int>{b->GetAskIndexMain()}));
    // Discards the packets sent on adoption, which leaves only the next tick's paced packet to
    // look at.
    rig.TakeSent();
    rig.Advance(kFrameworkTimerMs);
    const auto sent = rig.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // One tick sends one paced packet. It must be b's at once, as the cancelled a may not use up a
    // turn.
    EXPECT_EQ(IndexOf(sent[0]), static_cast<uint16_t>(b->GetAskIndexMain()));
    rig.host.CancelAsk(b.get());
    a.reset();
}

// ---------------------------------------------------------------------------------------------
// Time-outs
// ---------------------------------------------------------------------------------------------
TEST(ChannelTimeOut, UnansweredRequestTimesOutOnTheScanAfterItsTimeOut)
{
    ChannelRig rig;  // no session: the scan runs all the same
    auto timed = MakeRef<RecordingAsk>();
    timed->timeOut = 10000;
    // Keeps its default time-out and must never be reported, however long it waits.
    auto never = MakeRef<RecordingAsk>();
    auto answered = MakeRef<RecordingAsk>();
    answered->timeOut = 1000;
    rig.host.CommitAsk(timed.get());
    rig.host.CommitAsk(never.get());
    rig.host.CommitAsk(answered.get());
    // Fed to the channel directly, as there is no session to deliver it. The temporary packet
    // lives until the end of this statement, so the pointer stays valid during the call.
    rig.channel->OnReceive(QuotePacket(kMinute, static_cast<uint16_t>(answered->GetAskIndexMain())).data(), 3, false);
    const int before = rig.host.ReplyCount();  // the answered one
    // The comparison is strict, so the scan at 10000 ms passes over the request. The scan at 15000
    // ms is the one that reports it.
    rig.Advance(10000);
    EXPECT_EQ(timed->responses, 0);  // 10000 ms is not more than 10000 ms
    rig.Advance(5000);
    EXPECT_EQ(timed->responses, 1);
    // 3 is the result that marks a time-out. The reply comes without data, hence length 0.
    EXPECT_EQ(timed->GetResult(), 3);
    EXPECT_EQ(timed->lastReplyLength, 0u);
    // Marking the slot as answered keeps later scans from reporting the same request again, which
    // the 600000 ms step below confirms.
    EXPECT_TRUE(rig.channel->GetSlot(timed->GetAskIndexMain()).m_bAnswered);
    EXPECT_NE(timed->GetAskIndexMain(), 0);  // the slot stays until the requester cancels
    EXPECT_EQ(rig.host.ReplyCount() - before, 1);
    EXPECT_NE(rig.LogText().find("CQuoteChannel::Ask[1] timeout(10000)"), std::string::npos);

    rig.Advance(600000);
    EXPECT_EQ(timed->responses, 1);
    EXPECT_EQ(never->responses, 0);
    EXPECT_EQ(answered->responses, 1);  // its reply only
    for (RecordingAsk* ask : {timed.get(), never.get(), answered.get()})
        rig.host.CancelAsk(ask);
}

TEST(ChannelTimeOut, RequesterMayCancelEverythingInsideOnReply)
{
    // The reply callback runs in the middle of the time-out scan and empties slots the scan has
    // yet to reach. The scan must look at each slot afresh and must not rely on what it saw before
    // the callback.
    ChannelRig rig;
    std::vector<Ref<RecordingAsk>> asks;
    for (int i = 0; i < 3; ++i) {
        asks.emplace_back(new RecordingAsk());
        asks.back()->timeOut = 100;
        rig.host.CommitAsk(asks.back().get());
    }
    rig.host.onReply = [&](CAsk*) {
        for (const Ref<RecordingAsk>& ask : asks) rig.host.CancelAsk(ask.get());
    };
    rig.Advance(5000);
    EXPECT_EQ(rig.host.ReplyCount(), 1);  // the others were cancelled before their turn
    EXPECT_EQ(rig.channel->GetUsedCount(), 0);
    // The callback refers to the local vector, so it is removed before the vector is cleared.
    rig.host.onReply = nullptr;
    asks.clear();
}

// ---------------------------------------------------------------------------------------------
// Pacing after adoption
// ---------------------------------------------------------------------------------------------
TEST(ChannelPacing, BacklogLeavesOnePerTickAndPerReply)
{
    // All requests are committed before there is a session, so adoption has to send a whole
    // backlog. Real-time requests leave at once, the rest wait their turn in slot order.
    ChannelRig rig;
    std::vector<Ref<RecordingAsk>> asks;
    for (int i = 0; i < 4; ++i) {
        asks.emplace_back(new RecordingAsk(kMinute));
        rig.host.CommitAsk(asks.back().get());
    }
    // Type 0x3E is the 62 in the log line, kind 10 with 5 bytes. It is committed after the four
    // paced requests and still overtakes them.
    auto realTime = MakeRef<RecordingAsk>(0x3E, 10, 5);
    auto connectStatus = MakeRef<CQuoteConnectStatusAsk>();
    rig.host.CommitAsk(realTime.get());
    rig.host.CommitAsk(connectStatus.get());
    FakeQuoteSession* session = rig.Connect();
    ASSERT_NE(session, nullptr);
    // Adoption: vendor list, status request, the real-time request at once; four paced.
    auto sent = rig.TakeSent();
    // The connect-status request has a slot as well but adds no packet: the channel answers it
    // itself.
    EXPECT_EQ(Types(sent), (std::vector<uint8_t>{0x71, 0x21, 0x3E}));
    EXPECT_EQ(rig.channel->GetPacingIndexes().size(), 4u);
    EXPECT_NE(rig.LogText().find("(0) Send req type = [62-ReportPlusAsk], Index="), std::string::npos);
    EXPECT_NE(rig.LogText().find(", Size=5, StockCount=0"), std::string::npos);

    rig.Advance(kFrameworkTimerMs);  // one tick: one paced packet
    sent = rig.TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kMinute}));
    EXPECT_EQ(IndexOf(sent[0]), static_cast<uint16_t>(asks[0]->GetAskIndexMain()));

    rig.Deliver(QuotePacket(kMinute, static_cast<uint16_t>(asks[0]->GetAskIndexMain())));  // one reply: one more
    sent = rig.TakeSent();
    ASSERT_EQ(Types(sent), (std::vector<uint8_t>{kMinute}));
    EXPECT_EQ(IndexOf(sent[0]), static_cast<uint16_t>(asks[1]->GetAskIndexMain()));

    // One packet left by tick and one by reply, so two of the four remain. Two ticks empty the
    // queue and a third finds nothing.
    rig.Advance(2 * kFrameworkTimerMs);
    EXPECT_EQ(Count(rig.TakeSent(), kMinute), 2);
    rig.Advance(kFrameworkTimerMs);
    EXPECT_EQ(Count(rig.TakeSent(), kMinute), 0);

    for (const Ref<RecordingAsk>& ask : asks)
        rig.host.CancelAsk(ask.get());
    asks.clear();
    rig.host.CancelAsk(realTime.get());
    realTime.reset();
    rig.host.CancelAsk(connectStatus.get());
}

// ---------------------------------------------------------------------------------------------
// Keeping the session
// ---------------------------------------------------------------------------------------------
TEST(ChannelKeepAlive, PlusAskAfter20sWithoutSendingAndDropAfter60sWithoutReceiving)
{
    // Both limits are strict: at exactly 20000 or 60000 ms nothing happens, and the next timer
    // tick acts. Sending and receiving are timed separately.
    ChannelRig rig;
    auto status = MakeRef<CQuoteConnectStatusAsk>();
    rig.host.CommitAsk(status.get());
    FakeQuoteSession* session = rig.Connect();
    ASSERT_NE(session, nullptr);
    rig.TakeSent();
    rig.Advance(20000);
    EXPECT_EQ(Count(rig.TakeSent(), 0x03), 0);
    rig.Advance(kFrameworkTimerMs);
    auto sent = rig.TakeSent();
    ASSERT_EQ(Count(sent, 0x03), 1);
    EXPECT_EQ(sent.back(), (std::vector<uint8_t>{0x03, 0, 0}));
    // The keep-alive counts as something sent and restarts the 20000 ms, so the next one is due
    // only after another full period.
    rig.Advance(20000);
    EXPECT_EQ(Count(rig.TakeSent(), 0x03), 0);
    rig.Advance(kFrameworkTimerMs);
    EXPECT_EQ(Count(rig.TakeSent(), 0x03), 1);

    // Something received keeps it; silence for more than 60000 ms drops it.
    rig.Deliver(QuotePacket(0x03, 0));
    rig.Advance(60000);
    EXPECT_EQ(rig.Current(), session);
    // A marker value. Finding eQuoteConnectLost afterwards proves that the channel wrote the new
    // status into the waiting request when it dropped the session.
    status->SetConnectStatus(-1);
    rig.Advance(kFrameworkTimerMs);
    EXPECT_EQ(rig.Current(), nullptr);
    EXPECT_EQ(rig.channel->GetConnectStatus(), eQuoteConnectLost);
    EXPECT_EQ(status->GetConnectStatus(), eQuoteConnectLost);
    EXPECT_TRUE(rig.connect->GetCurConnectServerSite().GetServerSiteName().IsEmpty());
    rig.host.CancelAsk(status.get());
}

TEST(ChannelKeepAlive, StatusRequestIsAnsweredEveryTickWithASession)
{
    // A connect-status request is never finished by a reply. It stays in its slot and is filled in
    // and answered again on every tick while the session lasts.
    ChannelRig rig;
    auto status = MakeRef<CQuoteConnectStatusAsk>();
    rig.host.CommitAsk(status.get());
    PumpMessages();
    EXPECT_EQ(rig.host.ReplyCount(), 1);  // at commit, from the queue
    EXPECT_EQ(status->GetConnectStatus(), 3);
    rig.Connect();
    EXPECT_EQ(status->GetConnectStatus(), eQuoteConnected);
    EXPECT_EQ(status->GetCurConnectServerSite().GetServerSiteName(), "site0");
    EXPECT_EQ(status->GetReceivedByte(), -1);
    // Connecting causes replies of its own, so only those from the three ticks are counted.
    const int before = rig.host.ReplyCount();
    rig.Advance(3 * kFrameworkTimerMs);
    EXPECT_EQ(rig.host.ReplyCount() - before, 3);
    rig.host.CancelAsk(status.get());
}

// ---------------------------------------------------------------------------------------------
// Market status: timing and the channel's own requests
// ---------------------------------------------------------------------------------------------
class OwnRequests : public ::testing::Test {
protected:
    // Connects and sets aside the packets sent on adoption, so each test starts with nothing
    // pending. The slot and the interval are read after connecting, as the channel's own status
    // request comes with adoption.
    void SetUp() override
    {
        session = rig.Connect(version);
        ASSERT_NE(session, nullptr);
        sent = rig.TakeSent();
        statusSlot = rig.channel->GetOwnMarketStatusAsk()->GetAskIndexMain();
        interval = rig.channel->GetMarketStatusInterval();
    }
    // Advances with the server answering the keep-alives, so the session stays.
    void AdvanceAlive(DWORD ms)
    {
        // Steps of at most 30000 ms stay well below the 60000 ms of silence that drop a session.
        // 70000 ms becomes 30000, 30000 and 10000, each followed by a received keep-alive.
        while (ms > 0) {
            const DWORD step = ms < 30000 ? ms : 30000;
            rig.Advance(step);
            rig.Deliver(QuotePacket(0x03, 0));
            ms -= step;
        }
    }
    // Returns the status requests sent during this step only. TakeSent empties the list, so
    // successive calls cover separate spans, and any other packets sent meanwhile are lost to the
    // test.
    int StatusRequestsAfter(DWORD ms)
    {
        AdvanceAlive(ms);
        return Count(rig.TakeSent(), 0x21);
    }
    // A status reply in the own slot naming market 0 as changed; the init requests it caused.
    std::vector<std::vector<uint8_t>> ChangedStatus()
    {
        rig.Deliver(MarketStatusPacket(static_cast<uint16_t>(statusSlot), {{0, 1, 20240102, 7}}));
        std::vector<std::vector<uint8_t>> inits;
        // Keeps the three forms of the init request and throws away everything else sent so far.
        // Tests that need those other packets must take them before calling this.
        for (auto& p : rig.TakeSent())
            if (p[0] == 0x23 || p[0] == 0x25 || p[0] == 0x27) inits.push_back(p);
        return inits;
    }

    // Read by SetUp, so a derived fixture has to set it in its constructor. With this value the
    // init request has type 0x25, with 0x20000 it has type 0x23.
    int version = 0x20001;
    ChannelRig rig;
    FakeQuoteSession* session = nullptr;
    std::vector<std::vector<uint8_t>> sent;
    short statusSlot = 0;
    DWORD interval = 0;
};

TEST_F(OwnRequests, StatusIsAskedOnAdoptionAndAgainAfterTheInterval)
{
    EXPECT_EQ(Count(sent, 0x21), 1);
    // The interval varies from 600 up to but not including 780 whole seconds, so the tests work
    // from the value read in SetUp and not from a constant.
    EXPECT_GE(interval, 600000u);
    EXPECT_LT(interval, 780000u);
    EXPECT_EQ(interval % 1000, 0u);
    // The two spans bracket the due time: nothing up to 100 ms before it, exactly one request by
    // 100 ms after it.
    EXPECT_EQ(StatusRequestsAfter(interval - 100), 0);
    EXPECT_EQ(StatusRequestsAfter(200), 1);
    EXPECT_EQ(rig.channel->GetOwnMarketStatusAsk()->GetAskIndexMain(), statusSlot);  // same slot
    EXPECT_NE(rig.LogText().find("[0] AskMarketStatus"), std::string::npos);
}

TEST_F(OwnRequests, StatusReplySetsTheTickToItsArrival)
{
    // Puts a clear gap between asking and the reply. If the interval still ran from the request,
    // the next one would fall due 100000 ms earlier and the first count below would not be 0.
    AdvanceAlive(100000);
    rig.Deliver(MarketStatusPacket(static_cast<uint16_t>(statusSlot), {}));
    EXPECT_EQ(rig.channel->GetMarketStatusTick(), GetTickCount());
    EXPECT_EQ(StatusRequestsAfter(interval - 100), 0);
    EXPECT_EQ(StatusRequestsAfter(200), 1);
}

TEST_F(OwnRequests, ErrorForAnInitRequestMakesTheNextStatusDueAfter60s)
{
    // An error reply to the init request frees its slot and shortens the wait for the next status
    // from the full interval to 60000 ms, so the market gets another chance soon.
    const auto inits = ChangedStatus();
    ASSERT_EQ(inits.size(), 1u);
    const DWORD asked = rig.channel->GetMarketStatusTick();
    rig.Deliver(ErrorPacket(0x25, IndexOf(inits[0]), 4));
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), 0);  // freed on the error
    // The 60000 ms run from the status tick, so whatever time has passed since then is taken off
    // the first span.
    const DWORD elapsed = GetTickCount() - asked;
    EXPECT_EQ(StatusRequestsAfter(60000 - elapsed - 100), 0);
    EXPECT_EQ(StatusRequestsAfter(200), 1);
}

TEST_F(OwnRequests, ErrorForTheStatusRequestBacksOffInsteadOfAskingEveryTick)
{
    rig.Deliver(ErrorPacket(0x21, static_cast<uint16_t>(statusSlot), 4));
    EXPECT_EQ(StatusRequestsAfter(10 * kFrameworkTimerMs), 0);
    // The ten ticks above are already spent, so this span ends 100 ms short of 60000 in total and
    // the next one crosses it.
    EXPECT_EQ(StatusRequestsAfter(60000 - 10 * kFrameworkTimerMs - 100), 0);
    EXPECT_EQ(StatusRequestsAfter(200), 1);
}

TEST_F(OwnRequests, OneInitRequestPerMarketInFlightFreedByItsReply)
{
    auto inits = ChangedStatus();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0][0], 0x25);
    // Byte 3 of the init request carries the market number.
    EXPECT_EQ(inits[0][3], 0);
    const uint16_t slot = IndexOf(inits[0]);
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), slot);
    const int used = rig.channel->GetUsedCount();

    // The market is reported as changed once more, but its init slot is still taken, so no second
    // request goes out and no further slot is used.
    EXPECT_TRUE(ChangedStatus().empty());  // still in flight
    EXPECT_EQ(rig.channel->GetUsedCount(), used);

    rig.Deliver(QuotePacket(0x25, slot, {0, 0, 0, 0}));
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), 0);
    EXPECT_EQ(rig.channel->GetUsedCount(), used - 1);
    ASSERT_EQ(rig.saved.size(), 3u);  // two status replies and the init reply, all stored
    // The reply was stored while its request was still attached, although the same reply then
    // frees the slot.
    EXPECT_TRUE(rig.saved[2].hasRequest);

    EXPECT_EQ(ChangedStatus().size(), 1u);  // asked again once the first one is done
}

TEST_F(OwnRequests, WaitingInitRequestIsFreedOnTheNextAdoption)
{
    ASSERT_EQ(ChangedStatus().size(), 1u);
    rig.Advance(60050);  // silent for more than 60 s: dropped
    // The number of ticks until the reconnect is not fixed, so the loop stops at the first new
    // session and gives up after ten.
    for (int i = 0; i < 10 && rig.sessions.empty(); ++i) rig.Advance(kFrameworkTimerMs);  // reconnect
    ASSERT_EQ(rig.Current(), nullptr);
    ASSERT_EQ(rig.sessions.size(), 1u);
    // Losing the session does not free the init slot. That happens only when the next session is
    // adopted, on the tick after its login.
    EXPECT_NE(rig.channel->GetOwnMarketInitSlot(0), 0);
    rig.sessions[0]->LogIn();
    rig.Advance(kFrameworkTimerMs);
    ASSERT_NE(rig.Current(), nullptr);
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), 0);
    const auto resent = rig.TakeSent();
    // No 0x25 here: the leftover init request is dropped and not re-sent. The new status request
    // will bring the market up again.
    EXPECT_EQ(Types(resent), (std::vector<uint8_t>{0x71, 0x21}));
    // ChangedStatus addresses its packet by this member, so it must be read again after the
    // reconnect.
    statusSlot = rig.channel->GetOwnMarketStatusAsk()->GetAskIndexMain();
    EXPECT_EQ(ChangedStatus().size(), 1u);
}

// A lost reply to the own market-initialisation request: the request times out, its slot is freed
// (the server is told), and the status is asked again at once, so the market is asked for again.
TEST_F(OwnRequests, LostInitReplyTimesOutAndTheMarketIsAskedForAgain)
{
    const auto inits = ChangedStatus();
    ASSERT_EQ(inits.size(), 1u);
    const uint16_t slot = IndexOf(inits[0]);
    // This also discards the packets sent so far, so the counts below cover only the time-out
    // itself.
    EXPECT_EQ(StatusRequestsAfter(kQuoteMarketInitTimeOutMs - 100), 0);
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), slot);  // still waiting

    // Time-outs are noticed only by the periodic scan, so up to one scan period may pass after the
    // request has expired.
    AdvanceAlive(kQuoteTimeOutScanMs + 200);  // the next time-out scan
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), 0);
    EXPECT_EQ(rig.channel->GetSlot(slot).m_pAsk, nullptr);
    // This local hides the fixture's member of the same name, which still holds the packets from
    // adoption.
    const auto sent = rig.TakeSent();
    ASSERT_EQ(Count(sent, 0x04), 1);  // CancelAsk for it
    EXPECT_EQ(Count(sent, 0x21), 1);  // and the status again
    EXPECT_NE(rig.LogText().find("CQuoteChannel::Ask[35] timeout"), std::string::npos);

    // With the slot free again, a status reply that names market 0 leads to a new init request.
    const auto again = ChangedStatus();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0][3], 0);
}

// The version is set in the constructor because SetUp, which connects with it, runs later.
class OwnRequestsOldServer : public OwnRequests {
protected:
    OwnRequestsOldServer() { version = 0x20000; }
};

TEST_F(OwnRequestsOldServer, OldFormReplyFreesTheInitSlot)
{
    auto inits = ChangedStatus();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0][0], 0x23);
    // The old form has its own reply type, 0x23, and must release the init slot just as the 0x25
    // reply does.
    rig.Deliver(QuotePacket(0x23, IndexOf(inits[0]), {1, 2}));
    EXPECT_EQ(rig.channel->GetOwnMarketInitSlot(0), 0);
    EXPECT_EQ(rig.channel->GetSlot(IndexOf(inits[0])).m_pAsk, nullptr);
}

TEST(MarketStatusHandlerNoSession, NoInitRequestWithoutACurrentSession)
{
    // The status is processed and its tick set, but the changed market takes no slot, because
    // there is no session to ask through.
    ChannelRig rig;
    std::vector<uint8_t> status = MarketStatusPacket(0, {{0, 1, 20240102, 7}});
    rig.channel->OnReceive(status.data(), static_cast<int>(status.size()), false);
    EXPECT_EQ(rig.channel->GetUsedCount(), 0);
    EXPECT_EQ(rig.channel->GetMarketStatusTick(), GetTickCount());
}

// ---------------------------------------------------------------------------------------------
// The extended channel
// ---------------------------------------------------------------------------------------------
TEST(ExtendedChannel, FileRequestAloneLeavesItUnconnected)
{
    // An extended channel for market 40. It connects only when a request needs it, and a file
    // request does not count as such a need.
    ChannelRig rig(true, {40});
    rig.connect = new CQuoteConnectAsk();
    rig.connect->SetChannelType(eQuoteExChannel);
    CServerSite site;
    site.SetServerSite("ex", "127.0.0.1", 9);
    rig.connect->SetServerSite(site);
    rig.host.CommitAsk(rig.connect);  // connect-now 0: waits
    auto file = MakeRef<RecordingAsk>(0x12, 27, 45);
    rig.host.CommitAsk(file.get());
    rig.Advance(20000);
    EXPECT_TRUE(rig.sessions.empty());
    EXPECT_FALSE(rig.channel->IsNeedConnect());

    // An ordinary request of kind 1 is what makes the connection necessary. Commit only changes
    // the need, the next tick acts on it.
    auto minute = MakeRef<RecordingAsk>(kMinute, 1);
    rig.host.CommitAsk(minute.get());
    EXPECT_TRUE(rig.channel->IsNeedConnect());
    rig.Advance(kFrameworkTimerMs);  // the next tick connects
    EXPECT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.connect->GetAskIndexEx(), 1);  // the connect request keeps a slot too
    EXPECT_EQ(file->GetAskIndexEx(), 2);
    EXPECT_EQ(minute->GetAskIndexEx(), 3);
    // The extended channel writes its index into a field of its own and leaves the main one at 0.
    EXPECT_EQ(minute->GetAskIndexMain(), 0);
    for (RecordingAsk* ask : {file.get(), minute.get()})
        rig.host.CancelAsk(ask);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Control requests
// ---------------------------------------------------------------------------------------------
TEST(ChannelControl, ConnectCommittedTwiceKeepsOneSlotAndConnectsAgain)
{
    // Committing the connect request again means connecting anew: the live session is closed and a
    // fresh attempt starts, but the request keeps its slot.
    ChannelRig rig;
    FakeQuoteSession* first = rig.Connect();
    ASSERT_NE(first, nullptr);
    const short slot = rig.connect->GetAskIndexMain();
    EXPECT_EQ(slot, 1);
    rig.host.CommitAsk(rig.connect);
    EXPECT_EQ(rig.connect->GetAskIndexMain(), slot);
    EXPECT_EQ(rig.Current(), nullptr);       // closed, and a new attempt started
    ASSERT_EQ(rig.sessions.size(), 1u);
    EXPECT_EQ(rig.sessions[0]->GetLoginState(), CQuoteSessionEx::eLoginNone);  // a fresh session
    EXPECT_EQ(rig.channel->GetConnectStatus(), eQuoteConnecting);
}

TEST(ChannelControl, DisconnectForceAndCancelForce)
{
    ChannelRig rig;
    ASSERT_NE(rig.Connect(), nullptr);
    auto disconnect = MakeRef<CQuoteDisConnectAsk>();
    rig.host.CommitAsk(disconnect.get());
    EXPECT_EQ(rig.Current(), nullptr);
    EXPECT_EQ(disconnect->GetAskIndexMain(), 0);  // takes no slot
    // Read before the messages are pumped, so the difference shows the queued answer to the
    // disconnect. Other replies may be queued as well, hence at least 1.
    const int before = rig.host.ReplyCount();
    PumpMessages();
    EXPECT_GE(rig.host.ReplyCount() - before, 1);  // answered from the queue

    auto force = MakeRef<CQuoteForceDisConnectAsk>();
    rig.host.CommitAsk(force.get());
    rig.Advance(30000);
    EXPECT_TRUE(rig.sessions.empty());  // reconnecting is forbidden

    auto cancelForce = MakeRef<CQuoteCancelForceDisConnectAsk>();
    rig.host.CommitAsk(cancelForce.get());
    // Checked without advancing the clock, so the attempt must start inside the commit and not on
    // a later tick.
    EXPECT_EQ(rig.sessions.size(), 1u);  // a connect attempt at once
    PumpMessages();
    for (CAsk* reply : rig.host.Replies())
        if (reply == cancelForce.get()) ADD_FAILURE() << "cancel-force-disconnect is not answered";
}

TEST(ChannelTimeOut, ResendAfterAdoptionDoesNotRenewTheCommitTick)
{
    // Waiting for a session counts towards the time-out. The request is committed at 0 and sent
    // after 8000 ms. At the 15000 ms scan it is older than 10000 ms and expires. Had the re-send
    // renewed the tick, its age would be about 7000 ms and no time-out would be reported.
    ChannelRig rig;
    auto ask = MakeRef<RecordingAsk>();
    ask->timeOut = 10000;
    rig.host.CommitAsk(ask.get());  // waits: no session
    const DWORD committed = rig.channel->GetSlot(ask->GetAskIndexMain()).m_dwCommitTick;
    rig.Advance(8000);
    ASSERT_NE(rig.Connect(), nullptr);
    rig.Advance(kFrameworkTimerMs);  // the paced re-send
    EXPECT_EQ(rig.channel->GetSlot(ask->GetAskIndexMain()).m_dwCommitTick, committed);
    rig.Advance(7000);  // the scan 15000 ms after construction
    EXPECT_EQ(ask->GetResult(), 3);
    rig.host.CancelAsk(ask.get());
}

TEST(ChannelStatus, NeverAskedWithoutMarkets)
{
    ChannelRig rig(false, {});
    rig.connect = new CQuoteConnectAsk();
    rig.connect->SetServerSite(CServerSite());
    rig.channel->CommitAsk(rig.connect);  // the dispatcher would not offer it: no markets
    ASSERT_EQ(rig.sessions.size(), 1u);
    rig.sessions[0]->LogIn();
    // A session is adopted on the tick after its login, not during LogIn.
    rig.Advance(kFrameworkTimerMs);
    ASSERT_NE(rig.Current(), nullptr);
    EXPECT_EQ(Count(rig.TakeSent(), 0x21), 0);
    // Without markets the channel does not even create its own status request, so callers of this
    // getter must expect null.
    EXPECT_EQ(rig.channel->GetOwnMarketStatusAsk(), nullptr);
    rig.channel->CancelAsk(rig.connect);
}

}  // namespace

namespace {

TEST(ChannelSend, LogLineNamesTheFile)
{
    ChannelRig rig;
    rig.Connect();
    auto file = MakeRef<CFileAsk>();
    ASSERT_TRUE(file->SetConfigFileName("SYSMarket.XML"));
    ASSERT_TRUE(rig.host.CommitAsk(file.get()));
    // The expected line is built from the slot the request really got, since connecting has
    // already used some. Type 18 is followed by the size, the market and the file name.
    const std::string line = "(0) Send req type = [18-FileAsk], Index=" + std::to_string(file->GetAskIndexMain()) +
                             ", Size=45, Market=127, File=SYSMarket.XML";
    // Prints the whole log on failure, as a missing line alone would not show what was written in
    // its place.
    EXPECT_NE(rig.LogText().find(line), std::string::npos) << rig.LogText();
    rig.host.CancelAsk(file.get());
}

}  // namespace
