// Slots, commit, send and cancel of the data-server channel over the fake library.
#include <thread>

#include "ChannelRig.h"

namespace {

// Runs requests through the channel over a fake library that records logins and sends. A test
// commits a request, finds its send in FakeLib().sends, and answers by the id of that send. The
// callback only queues an event, and Tick or PumpMessages then brings the result to the request,
// so the checks on responses and replies come after one of those. NewAsk also puts the request in
// owned, because the tests go on reading it after a cancel or the channel's release has dropped
// the channel's own hold.
class SlotTest : public ChannelRig {
protected:
    TestAsk* NewAsk(uint16_t type = 0x201, const char* text = "code=600000;", bool sub = false, const char* key = "")
    {
        auto* ask = new TestAsk(type, text, sub, key);
        owned.push_back(ask);
        return ask;
    }
};

// A request that is committed again while its answer is still outstanding keeps its slot and
// causes no second send, so two commits leave one entry in the send log.
TEST_F(SlotTest, FirstRequestTakesSlotThreeAndIsSentOnceWhilePending)
{
    ConnectOne();
    TestAsk* ask = NewAsk();
    Commit(ask);
    Commit(ask);
    EXPECT_EQ(ask->GetChannelAskIndex(), 4);  // the connect command holds slot 3
    ASSERT_EQ(SendsOf(0x201).size(), 1u);
    const TFakeSend sent = SendsOf(0x201)[0];
    EXPECT_EQ(sent.body, "code=600000;");
    EXPECT_EQ(sent.timeOut, kDataServerDefaultTimeOutMs);
    // The map leads from the id of a send to a slot number. This is how a reply, which carries the
    // id but no slot, finds its request.
    EXPECT_EQ(channel->GetRequestMapEntry(static_cast<uint16_t>(sent.id)), 4);
    EXPECT_TRUE(channel->GetSlot(4).sent);
    EXPECT_FALSE(channel->GetSlot(4).answered);
}

TEST_F(SlotTest, SlotsZeroToTwoAreNeverHandedOut)
{
    // An empty site list starts no session, yet the connect request still occupies a slot, so the
    // first slot number can be read without any login.
    auto* connect = Connect({});
    EXPECT_EQ(connect->GetChannelAskIndex(), kDataServerFirstSlot);
    const std::vector<int> used = channel->GetUsedSlots();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0], 3);
}

// A reply works in two steps: OnThreadResponse runs inside the callback, and OnResponse follows
// only with the next Tick. That is why the first two checks differ, 1 against 0, before the timer
// has run.
TEST_F(SlotTest, ReplyAnswersThenRecommitResendsInTheSameSlot)
{
    ConnectOne();
    TestAsk* ask = NewAsk();
    Commit(ask);
    const int slot = ask->GetChannelAskIndex();
    const uint16_t id = static_cast<uint16_t>(SendsOf(0x201).back().id);
    ReplyAdopted(id, 0x201, 0, "body");
    EXPECT_EQ(ask->threadResponses.load(), 1);  // on the callback thread, before the timer
    EXPECT_EQ(ask->responses, 0);
    Tick();
    EXPECT_EQ(ask->responses, 1);
    EXPECT_EQ(ask->GetResultCode(), 0);
    EXPECT_EQ(ask->lastBody, "body");
    EXPECT_EQ(RepliesTo(ask), 1);
    EXPECT_TRUE(channel->GetSlot(slot).answered);
    // The entry goes with its reply, so a second reply under the same id would no longer find the
    // slot.
    EXPECT_EQ(channel->GetRequestMapEntry(id), kDataServerIdNone);

    // Unlike a commit while pending, a commit after the answer clears the answered flag and sends
    // again, without giving up the slot.
    Commit(ask);
    EXPECT_EQ(ask->GetChannelAskIndex(), slot);
    EXPECT_FALSE(channel->GetSlot(slot).answered);
    EXPECT_EQ(SendsOf(0x201).size(), 2u);
}

TEST_F(SlotTest, ReplyOfAnotherMessageTypeOrUnmappedIdIsDropped)
{
    ConnectOne();
    TestAsk* ask = NewAsk();
    Commit(ask);
    const uint16_t id = static_cast<uint16_t>(SendsOf(0x201).back().id);
    // The id is right but the type is not. Dropping this reply must leave the map entry in place,
    // because the same id still has to find the request further down.
    ReplyAdopted(id, 0x202);
    ReplyAdopted(static_cast<uint16_t>(id + 50), 0x201);
    Tick();
    EXPECT_EQ(ask->threadResponses.load(), 0);
    EXPECT_EQ(ask->responses, 0);
    EXPECT_EQ(channel->GetQueuedEventCount(), 0u);
    // The low 12 bits decide.
    ReplyAdopted(id, 0x1201);
    // 0x1201 & 0xFFF is 0x201, the type that was sent, so this reply is accepted. 0x202 keeps its
    // different low bits under the same mask and was dropped.
    Tick();
    EXPECT_EQ(ask->responses, 1);
}

// Subscribing and cancelling use the same message type and key. Only the unit number differs: 2
// when the request is committed, 3 when it is cancelled. A request without a subscription is
// cancelled without any traffic.
TEST_F(SlotTest, CancelSendsTheSubscriptionOnceMoreWithTheCancelUnit)
{
    ConnectOne();
    TestAsk* sub = NewAsk(0x120, "code=600000;", true, "600000");
    TestAsk* plain = NewAsk();
    Commit(sub);
    Commit(plain);
    const int subSlot = sub->GetChannelAskIndex();
    ASSERT_EQ(channel->GetSubscribedSlots(), std::vector<int>{subSlot});
    ASSERT_EQ(SendsOf(0x120).size(), 1u);
    EXPECT_EQ(SendsOf(0x120)[0].units, (std::vector<std::pair<uint16_t, std::string>>{{2, "600000"}}));

    Cancel(sub);
    ASSERT_EQ(SendsOf(0x120).size(), 2u);
    EXPECT_EQ(SendsOf(0x120)[1].units, (std::vector<std::pair<uint16_t, std::string>>{{3, "600000"}}));
    EXPECT_TRUE(channel->GetSubscribedSlots().empty());
    // The slot is free as soon as Cancel returns. It does not wait for an answer to the cancel
    // message.
    EXPECT_EQ(channel->GetSlot(subSlot).ask, nullptr);

    const size_t before = FakeLib().sends.size();
    const int plainSlot = plain->GetChannelAskIndex();
    Cancel(plain);
    EXPECT_EQ(FakeLib().sends.size(), before);
    EXPECT_EQ(channel->GetSlot(plainSlot).ask, nullptr);
    PumpMessages();
    // The messages are pumped first, so that a reply posted by either cancel would have been
    // counted. A cancelled request gets none.
    EXPECT_EQ(RepliesTo(sub) + RepliesTo(plain), 0);
}

// Each row sets three switches on a request and checks the slot flags, the resend list, the result
// code and the number of replies after one commit. The order of the values is that of the fields
// in Case.
TEST_F(SlotTest, SendOutcomesTable)
{
    struct Case {
        const char* name;
        bool needResponse, fail, retry;
        bool answered, sent, inResend;
        int result;
        int replies;
    };
    // A failed send is answered with result 2 in both cases, and the retry switch decides what
    // follows. With retry the slot is unsent and on the resend list. Without it the slot counts as
    // sent, which keeps it off that list although nothing went out.
    const Case cases[] = {
        {"need response", true, false, true, false, true, false, 0, 0},
        {"no response: answered at once", false, false, true, true, true, false, 0, 1},
        {"failed, retried", true, true, true, true, false, true, 2, 1},
        {"failed, not retried", true, true, false, true, true, false, 2, 1},
    };
    ConnectOne();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAsk* ask = NewAsk();
        ask->SetNeedResponse(c.needResponse);
        ask->retry = c.retry;
        // The failure covers this one commit only, so the Cancel at the end of the row and the
        // next row meet a working library.
        FakeLib().failSends = c.fail;
        Commit(ask);
        FakeLib().failSends = false;
        PumpMessages();
        const TChannelAskSlot& s = channel->GetSlot(ask->GetChannelAskIndex());
        EXPECT_EQ(s.answered != 0, c.answered);
        EXPECT_EQ(s.sent != 0, c.sent);
        const std::vector<int> resend = channel->GetResendSlots();
        EXPECT_EQ(std::find(resend.begin(), resend.end(), ask->GetChannelAskIndex()) != resend.end(), c.inResend);
        EXPECT_EQ(ask->GetResultCode(), c.result);
        EXPECT_EQ(RepliesTo(ask), c.replies);
        Cancel(ask);
    }
}

// A slot whose resend fails goes back on the list during the pass. The pass must therefore stop
// after the slots it started with, since running until the list is empty would not end while sends
// keep failing.
TEST_F(SlotTest, ResendFailedAsksTriesEachSlotOncePerPass)
{
    ConnectOne();
    FakeLib().failSends = true;
    std::vector<TestAsk*> asks;
    for (int i = 0; i < 3; ++i) {
        asks.push_back(NewAsk());
        Commit(asks.back());
    }
    ASSERT_EQ(channel->GetResendSlots().size(), 3u);
    int attempts = 0;
    // The hook does not run for failed sends. The first pass shows up as 3 in the fail counter and
    // the second as 3 in attempts, so attempts is 3 and not 6 at the end.
    FakeLib().onSend = [&](const TFakeSend&) { ++attempts; };
    const uint64_t failedBefore = channel->GetAdoptedSdk()->GetSendFailCount();
    channel->ResendFailedAsks();
    EXPECT_EQ(channel->GetAdoptedSdk()->GetSendFailCount() - failedBefore, 3u);
    EXPECT_EQ(channel->GetResendSlots().size(), 3u);  // back for the next pass
    FakeLib().failSends = false;
    channel->ResendFailedAsks();
    EXPECT_EQ(attempts, 3);
    EXPECT_TRUE(channel->GetResendSlots().empty());
    for (TestAsk* ask : asks) EXPECT_TRUE(channel->GetSlot(ask->GetChannelAskIndex()).sent);
}

// Empty request text and the reserved message type are both found out only when a session is
// adopted and the waiting slots are sent. Until then the requests wait like valid ones.
TEST_F(SlotTest, InvalidRequestIsAnsweredOnceAndMarked)
{
    TestAsk* empty = NewAsk(0x201, "");
    TestAsk* invalid = NewAsk(kDataServerNoMessageType, "a=1;");
    Commit(empty);
    Commit(invalid);
    PumpMessages();
    EXPECT_EQ(RepliesTo(empty) + RepliesTo(invalid), 0);  // no session: waiting
    Connect({Site("a", 1)});
    CompleteLogin(0);
    Tick();
    EXPECT_EQ(RepliesTo(empty), 1);
    EXPECT_EQ(RepliesTo(invalid), 1);
    EXPECT_EQ(empty->GetResultCode(), 6);
    // A loss and a new adoption answer them no more.
    StatusCallback(0, 2);
    Tick();
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectionLost);
    // One millisecond past the reconnect interval makes the timer log in again. That is the second
    // login, hence index 1 below.
    JumpAndTick(kDataServerReconnectMs + 1);
    CompleteLogin(1);
    Tick();
    ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
    EXPECT_EQ(RepliesTo(empty), 1);
    EXPECT_EQ(RepliesTo(invalid), 1);
}

// A disconnect is a command to the channel and not a message to the server. It is carried out
// within the commit, so the number of used slots stays as it was and the session is gone
// afterwards.
TEST_F(SlotTest, DisconnectIsAnsweredAtOnceAndTakesNoSlot)
{
    ConnectOne();
    auto* disconnect = new CAsk(kDataServerDisConnectAskType);
    owned.push_back(disconnect);
    const size_t used = channel->GetUsedSlots().size();
    Commit(disconnect);
    PumpMessages();
    EXPECT_EQ(RepliesTo(disconnect), 1);
    EXPECT_EQ(channel->GetUsedSlots().size(), used);
    EXPECT_EQ(channel->GetAdoptedSdk(), nullptr);
    EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnectionLost);
}

// There is no connect request here, so the whole range from kDataServerFirstSlot to
// kDataServerSlotCount - 1 is open to the loop, and one more request finds nothing free.
TEST_F(SlotTest, NoFreeSlotAnswersWithAnError)
{
    std::vector<TestAsk*> asks;
    for (int i = kDataServerFirstSlot; i < kDataServerSlotCount; ++i) {
        asks.push_back(NewAsk());
        Commit(asks.back());
    }
    EXPECT_EQ(asks.back()->GetChannelAskIndex(), kDataServerSlotCount - 1);
    TestAsk* extra = NewAsk();
    Commit(extra);
    PumpMessages();
    EXPECT_EQ(RepliesTo(extra), 1);
    EXPECT_EQ(extra->GetResultCode(), kDataServerResultNetwork);
    EXPECT_EQ(extra->GetChannelAskIndex(), kDataServerNoChannelIndex);
    // A freed slot goes to the tail of the free list and is taken again.
    Cancel(asks[0]);
    // All other slots are still held, so the slot just freed is the only one on the list and must
    // be the one handed out.
    TestAsk* next = NewAsk();
    Commit(next);
    EXPECT_EQ(next->GetChannelAskIndex(), kDataServerFirstSlot);
}

// Both requests share login, slot and message type, so only the id of the send can tell their
// replies apart. If the slot alone decided, the late body would be delivered to the second
// request.
TEST_F(SlotTest, LateReplyNeverReachesTheNextRequestInTheSlot)
{
    ConnectOne();
    TestAsk* first = NewAsk();
    Commit(first);
    const int slot = first->GetChannelAskIndex();
    const uint16_t lateId = static_cast<uint16_t>(SendsOf(0x201).back().id);
    Cancel(first);
    // Fill every other free slot so that the next request lands in the freed one.
    for (int i = 0; i < kDataServerSlotCount - kDataServerFirstSlot - 2; ++i) Commit(NewAsk(0x300));
    // The two slots left out of the count above are that of the connect request and the freed one.
    // The fillers use type 0x300, so the last entry of SendsOf(0x201) below is the send of this
    // request.
    TestAsk* second = NewAsk();
    Commit(second);
    ASSERT_EQ(second->GetChannelAskIndex(), slot);
    const uint16_t ownId = static_cast<uint16_t>(SendsOf(0x201).back().id);
    ReplyAdopted(lateId, 0x201, 0, "late");
    Tick();
    EXPECT_EQ(second->threadResponses.load(), 0);
    EXPECT_EQ(second->responses, 0);
    ReplyAdopted(ownId, 0x201, 0, "own");
    Tick();
    EXPECT_EQ(second->responses, 1);
    EXPECT_EQ(second->lastBody, "own");
}

// The slot and the request stay the same across the resend, but each send has its own id. The
// responses count goes to 1 with the time-out, stays there for the late reply, and reaches 2 only
// with the reply to the second send.
TEST_F(SlotTest, TimeOutOfAnEarlierSendDoesNotAnswerTheResend)
{
    ConnectOne();
    TestAsk* ask = NewAsk();
    Commit(ask);
    const uint16_t firstId = static_cast<uint16_t>(SendsOf(0x201).back().id);
    Reply(channel->GetAdoptedSdk()->GetLoginHandle(), firstId, 0x201, 0, "", 1);  // time-out
    Tick();  // answered with 3, put on the resend list and sent again by the same timer call
    EXPECT_EQ(ask->GetResultCode(), kDataServerResultTimeOut);
    EXPECT_EQ(RepliesTo(ask), 1);
    ASSERT_EQ(SendsOf(0x201).size(), 2u);
    // A late reply to the first send after its time-out.
    ReplyAdopted(firstId, 0x201, 0, "late");
    Tick();
    EXPECT_EQ(ask->responses, 1);
    ReplyAdopted(static_cast<uint16_t>(SendsOf(0x201).back().id), 0x201, 0, "own");
    Tick();
    EXPECT_EQ(ask->responses, 2);
    EXPECT_EQ(ask->lastBody, "own");
}

// The channel has to enter the id in its map before it calls the library's send. With the entry
// made after the call, a reply this early would find no slot and be dropped.
TEST_F(SlotTest, IdMapEntryExistsBeforeTheReplyArrives)
{
    ConnectOne();
    TestAsk* ask = NewAsk();
    const int32_t login = channel->GetAdoptedSdk()->GetLoginHandle();
    std::thread replier;
    // The library's thread answers while the send is still returning.
    FakeLib().onSend = [&](const TFakeSend& s) {
        // The thread takes login and the send by value, because it may still run after the hook
        // and its reference argument are gone.
        replier = std::thread([this, login, s] {
            CDataServerChannel::DataServerDataCallback(login, 0, static_cast<uint16_t>(s.id), 0, s.type,
                                                       FakeResponse("fast"), channel);
        });
    };
    Commit(ask);
    // Joining before Tick makes sure the reply is queued when the timer looks for it. The hook is
    // cleared next because it refers to the local replier.
    replier.join();
    FakeLib().onSend = nullptr;
    Tick();
    EXPECT_EQ(ask->threadResponses.load(), 1);
    EXPECT_EQ(ask->responses, 1);
}

// These are plain CAsk objects that merely carry the connect types. The channel must notice the
// missing part and answer with a refusal, taking no slot and starting no login.
TEST_F(SlotTest, ConnectKindsWithoutTheirConnectPartAreRefusedOnce)
{
    auto* connect = new CAsk(kDataServerConnectAskType);
    auto* status = new CAsk(kDataServerConnectStatusAskType);
    owned.push_back(connect);
    owned.push_back(status);
    Commit(connect);
    Commit(status);
    PumpMessages();
    EXPECT_EQ(RepliesTo(connect), 1);
    EXPECT_EQ(RepliesTo(status), 1);
    EXPECT_TRUE(channel->GetUsedSlots().empty());
    EXPECT_TRUE(FakeLib().logins.empty());
}

TEST_F(SlotTest, DestructionReleasesSessionsQueuedEventsAndSlots)
{
    ConnectOne();
    // Read now, since the session no longer exists when the logout is compared with it.
    const int32_t handle = channel->GetAdoptedSdk()->GetLoginHandle();
    TestAsk* sub = NewAsk(0x120, "c=1;", true, "k");
    Commit(sub);
    // The key matches that of the subscription, so the push is queued and holds a unit block of
    // the library. It is left undelivered on purpose, so that the release has to give the block
    // back.
    Push(0x120, 0, "p", {{kHeadExPushSubKey, "k"}});
    ASSERT_EQ(channel->GetQueuedEventCount(), 1u);
    ASSERT_EQ(FakeLib().unitBlocksOut, 1);
    // The dispatcher is emptied and reset before the release, so that no reference of its own can
    // be left in the count checked at the end.
    PumpMessages();
    CAskDispatcher::ResetForTest();
    PumpMessages();
    channel->Release();
    channel = nullptr;
    EXPECT_EQ(FakeLib().unitBlocksOut, 0);
    EXPECT_EQ(sub->GetRefCount(), 1);  // only the test's own
    EXPECT_EQ(FakeLib().logouts.back(), handle);
}

}  // namespace
