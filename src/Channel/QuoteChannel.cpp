/*
 * Runs the request and reply traffic of one quote server connection. A committed request takes a
 * numbered slot, the slot number goes out inside its packet, and Route uses the number and type
 * that come back to find the request again. The session group owns the sockets and calls back on
 * packets, adoption and loss; OnTimer drives time-outs, paced sending, market status polling and
 * reconnection. Slots, the free, used and pacing lists, and request reference counts are shared by
 * nearly all paths, so code that calls out to a requester re-checks the slot afterwards. Two
 * derived channels differ in which index field of a request they use.
 */
#include "QuoteChannel.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include <zlib.h>

#include "session/ClientSession.h"
#include "util/util.h"
#include "vekutil/ByteReader.h"
#include "vekutil/vekutil.h"

#include "Market.h"
#include "MarketAsk.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "QuoteDataManager.h"
#include "QuotePacket.h"

namespace {

const char kLogFile[] = "Channel\\QuoteChannel";

// Calls GetSessionLogHandle on the enclosing channel, so the macro works only inside CQuoteChannel
// members. The arguments are evaluated even when the handle is null.
#define CHANNEL_LOG(level, fmt, ...) \
    Util_WriteLOG(GetSessionLogHandle(), 0, level, kLogFile, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)

// Receive lines of the frequent keep-alive and real-time replies are written at level 1.
int ReceiveLogLevel(uint8_t type)
{
    return (type == eQuotePacketPlus || type == eQuotePacketReportPlus) ? 1 : 2;
}

bool IsMarketInitType(uint8_t type)
{
    return type == eQuotePacketMarketXMLInit || type == eQuotePacketMarketBriefXMLInit;
}

// Packet types sent at once even while the pacing queue runs.
bool SkipsPacing(uint8_t type)
{
    return type == eQuotePacketUserAnalysis || type == eQuotePacketReport || type == eQuotePacketReportPlus ||
           type == eQuotePacketMarketLimitReportPush;
}

// A tick of 0 means "never"; a computed tick that lands on 0 is moved by one millisecond.
DWORD NonZeroTick(DWORD tick)
{
    return tick == 0 ? 1 : tick;
}

// The installed market's date and checksum (0 and 0 when it is not installed).
CQuoteChannel::TLocalMarketState ReadLocalMarket(char market)
{
    const CMarket local(market);
    CQuoteChannel::TLocalMarketState state;
    state.m_nDate = local.GetDate();
    state.m_dwCheckSum = static_cast<uint32_t>(local.GetMarketCheckSum());
    return state;
}

// The session library writes its lines (connects, closes, framing errors) to the handle of the
// channels that use it. Both channels share the host's handle; the last channel to go takes it back,
// so the session library never writes to a handle the host may close after the library is freed.
std::mutex g_sessionLogMutex;
void* g_sessionLogHandle = nullptr;
int g_sessionLogUsers = 0;

// Counts users per handle. A second channel with the same handle raises the count to 2; a
// different handle replaces the old one and starts again at 1. Each counted call needs one
// matching release.
void UseSessionLogHandle(void* handle)
{
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> lock(g_sessionLogMutex);
    if (g_sessionLogHandle != handle) {
        g_sessionLogHandle = handle;
        g_sessionLogUsers = 0;
        veksession::SetLogHandle(handle);
    }
    ++g_sessionLogUsers;
}

void ReleaseSessionLogHandle(void* handle)
{
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> lock(g_sessionLogMutex);
    // The test order matters: the count drops only when the handle is the current one, so a late
    // release of a replaced handle leaves the new handle's count alone.
    if (g_sessionLogHandle != handle || --g_sessionLogUsers > 0) return;
    g_sessionLogHandle = nullptr;
    g_sessionLogUsers = 0;
    veksession::SetLogHandle(nullptr);
}

// Channels built before the last CloseChannelLogs write nothing more.
std::atomic<unsigned> g_nChannelLogGeneration{0};

DWORD DrawMarketStatusInterval()
{
    std::mt19937 generator(std::random_device{}());
    // The remainder is 0 to 179, so the result lies between the base and the base plus 179000 ms,
    // in whole seconds. Each channel draws once, in its constructor, which spreads the polling of
    // many clients.
    return kQuoteMarketStatusBaseMs + static_cast<DWORD>(generator() % 180u) * 1000u;
}

}  // namespace

// =============================================================================================
// Construction and destruction
// =============================================================================================
void CloseChannelLogs()
{
    std::lock_guard<std::mutex> lock(g_sessionLogMutex);
    // After this step GetSessionLogHandle returns null for the channels that already exist. Their
    // destructors then pass null to ReleaseSessionLogHandle, which returns at once and so cannot
    // lower the count held by channels built later.
    ++g_nChannelLogGeneration;
    g_sessionLogHandle = nullptr;
    g_sessionLogUsers = 0;
    veksession::SetLogHandle(nullptr);
}

namespace {
void ForEachQuoteChannel(const std::function<void(CQuoteChannel&)>& fn)
{
    CAskDispatcher::ForEachChannel([&fn](CChannel* channel) {
        // The dispatcher's list may hold other kinds of channel; the cast skips them.
        if (auto* quote = dynamic_cast<CQuoteChannel*>(channel)) fn(*quote);
    });
}
}  // namespace

void SuspendQuoteChannels()
{
    ForEachQuoteChannel([](CQuoteChannel& channel) { channel.GetSessionGroup().Suspend(); });
}

void ResumeQuoteChannels()
{
    ForEachQuoteChannel([](CQuoteChannel& channel) { channel.GetSessionGroup().Resume(); });
}

void* CQuoteChannel::GetSessionLogHandle()
{
    // Compares the generation stored at construction with the current one, so one increment
    // silences all older channels without touching them.
    return m_nLogGeneration == g_nChannelLogGeneration.load() ? m_hLog : nullptr;
}

// Builds the slot table with all usable slots free. Index 0 stands for "no slot" throughout, so
// the free list starts at 1 and the first request gets index 1. The used and free lists share one
// node array because a slot is on just one of them at a time; the pacing list needs its own nodes,
// since a queued slot is also in use.
CQuoteChannel::CQuoteChannel(void* logHandle, const std::vector<char>& marketIDs)
    : m_MarketIDs(marketIDs),
      m_hLog(logHandle),
      m_nLogGeneration(g_nChannelLogGeneration.load()),
      m_pGroup(std::make_unique<CQuoteSessionGroup>(this)),
      m_dwTimeOutScanTick(GetTickCount()),
      m_Slots(std::make_unique<TSlot[]>(kQuoteChannelSlotCount)),
      m_SlotNodes(std::make_unique<TListIndexNode[]>(kQuoteChannelSlotCount)),
      m_PacingNodes(std::make_unique<TListIndexNode[]>(kQuoteChannelSlotCount)),
      m_dwMarketStatusInterval(DrawMarketStatusInterval()),
      m_SaveQuoteData([](void* packet, int length, void* request) { ::SaveQuoteData(packet, length, request); }),
      m_LocalMarket(&ReadLocalMarket)
{
    for (int i = 0; i < kQuoteChannelSlotCount; ++i) m_Slots[i].m_nIndex = i;
    ListReset(&m_UsedList, m_SlotNodes.get(), kQuoteChannelSlotCount);
    m_FreeList = TList();
    for (int i = 1; i < kQuoteChannelSlotCount; ++i)
        ListAddTail(&m_FreeList, m_SlotNodes.get(), kQuoteChannelSlotCount, i);
    ListReset(&m_PacingList, m_PacingNodes.get(), kQuoteChannelSlotCount);
    UseSessionLogHandle(m_hLog);
}

CQuoteChannel::~CQuoteChannel()
{
    // Gives back the reference taken when the request was created. If the request also sits in a
    // slot, the slot's own reference keeps it alive until the loop below.
    if (m_pMarketStatusAsk != nullptr) {
        m_pMarketStatusAsk->Release();
        m_pMarketStatusAsk = nullptr;
    }
    // Destroys every session without calling back into this half-destroyed object.
    m_pGroup.reset();
    // Every slotted request gives back the reference its slot held.
    for (int i = 1; i < kQuoteChannelSlotCount; ++i) {
        TSlot& slot = m_Slots[i];
        CAsk* ask = slot.m_pAsk;
        if (ask == nullptr) continue;
        // The slot is emptied before the release, because Release may destroy the request.
        slot.m_pAsk = nullptr;
        slot.m_AskData.FreeRequestData();
        ask->Release();
    }
    // Must pass the generation-checked handle, not m_hLog: after CloseChannelLogs this channel is
    // no longer counted.
    ReleaseSessionLogHandle(GetSessionLogHandle());
}

void CQuoteChannel::SetSaveQuoteData(SaveQuoteDataFunc func)
{
    m_SaveQuoteData = std::move(func);
}

void CQuoteChannel::SetLocalMarketState(LocalMarketFunc func)
{
    m_LocalMarket = std::move(func);
}

// =============================================================================================
// Slots
// =============================================================================================
bool CQuoteChannel::HoldsSlot(CAsk* ask, int& index)
{
    index = 0;
    if (ask == nullptr) return false;
    const int slot = GetAskIndex(ask);
    // A negative or too large index in a request never indexes the table.
    if (slot <= 0 || slot >= kQuoteChannelSlotCount) return false;
    if (m_Slots[slot].m_pAsk != ask) return false;
    index = slot;
    return true;
}

// Used after any call that may have run requester code. Comparing addresses is reliable only while
// the caller holds a reference to the request, because otherwise a new request could be created at
// the same address.
bool CQuoteChannel::StillHolds(int index, CAsk* ask) const
{
    return index > 0 && index < kQuoteChannelSlotCount && m_Slots[index].m_pAsk == ask;
}

// Moves the head of the free list to the used list and returns its index, or 0 when none is free.
// The index is stored in the request as a short, so the slot count has to fit that type.
int CQuoteChannel::TakeSlot(CAsk* ask)
{
    const int index = ListPopHead(&m_FreeList, m_SlotNodes.get(), kQuoteChannelSlotCount);
    if (index <= 0) return 0;
    // The first index that can pass both tests is 2000, since 1000 itself fails the first one.
    if (index > 1000 && index % 1000 == 0)
        CHANNEL_LOG(3, "(%d) CommitAsk count(%d)", GetChannelNo(), index);
    TSlot& slot = m_Slots[index];
    slot.m_dwCommitTick = 0;
    slot.m_bAnswered = false;
    // This reference belongs to the slot and is given back by FreeSlot, or by the destructor for
    // slots still in use.
    ask->AddRef();
    SetAskIndex(ask, static_cast<short>(index));
    slot.m_pAsk = ask;
    slot.m_dwCommitTick = GetTickCount();
    ListAddTail(&m_UsedList, m_SlotNodes.get(), kQuoteChannelSlotCount, index);
    ++m_nUsedCount;
    return index;
}

// Undoes TakeSlot, and does nothing on an empty slot. It leaves the index inside the request as it
// is, so callers clear that first, while the request is certain to exist.
void CQuoteChannel::FreeSlot(int index)
{
    TSlot& slot = m_Slots[index];
    CAsk* ask = slot.m_pAsk;
    if (ask == nullptr) return;
    if (ask->GetAskType() == eAskMarketInit) {
        if (auto* init = dynamic_cast<CMarketInitAsk*>(ask)) {
            short& own = m_OwnInitSlot[static_cast<uint8_t>(init->GetMarketID())];
            // Cleared only when the record points to this slot: a requester may hold a separate
            // initialisation request for the same market, and freeing that one must not forget the
            // channel's own.
            if (own == index) own = 0;
        }
    }
    slot.m_pAsk = nullptr;
    slot.m_AskData.FreeRequestData();
    slot.m_bAnswered = false;
    slot.m_dwCommitTick = 0;
    ListRemove(&m_UsedList, m_SlotNodes.get(), kQuoteChannelSlotCount, index);
    // Freed slots go to the tail while TakeSlot takes from the head, so an index rests as long as
    // possible before reuse. That lowers the chance that a late reply meets a new request under
    // the same number.
    ListAddTail(&m_FreeList, m_SlotNodes.get(), kQuoteChannelSlotCount, index);
    // Without this a freed slot could stay queued, and its next owner would be sent a second time
    // from the pacing queue.
    ListRemove(&m_PacingList, m_PacingNodes.get(), kQuoteChannelSlotCount, index);
    --m_nUsedCount;
    // Comes last because the slot's reference may be the final one.
    ask->Release();
}

void CQuoteChannel::AnswerNoSlot(CAsk* ask)
{
    CHANNEL_LOG(3, "(%d) CommitAsk no free slot, Ask[%d]", GetChannelNo(), ask->GetAskType());
    // There is no packet to hand over, so both data pointers are null and only the result code
    // tells the requester what happened. The static cast relies on CommitAsk having checked the
    // type.
    static_cast<CQuoteAskBase*>(ask)->OnResponse(nullptr, kQuoteAskResultNoSlot, nullptr, 0);
    AsyncReply(ask);
}

// Copies the matching slots out and adds a reference to each request. Callers need the copy
// because answering a request may commit or cancel others, which relinks the used list during the
// walk. The test is called only with a non-null request, and ReleaseSnapshot has to follow each
// call.
std::vector<std::pair<int, CAsk*>> CQuoteChannel::SnapshotSlots(const std::function<bool(const TSlot&)>& test)
{
    std::vector<std::pair<int, CAsk*>> snapshot;
    // A negative index marks the end of a list.
    for (int i = m_UsedList.m_nHead; i >= 0; i = m_SlotNodes[i].m_nNext) {
        const TSlot& slot = m_Slots[i];
        if (slot.m_pAsk == nullptr || !test(slot)) continue;
        slot.m_pAsk->AddRef();
        snapshot.emplace_back(i, slot.m_pAsk);
    }
    return snapshot;
}

void CQuoteChannel::ReleaseSnapshot(std::vector<std::pair<int, CAsk*>>& snapshot)
{
    for (auto& entry : snapshot) entry.second->Release();
    snapshot.clear();
}

std::vector<int> CQuoteChannel::GetUsedIndexes() const
{
    std::vector<int> out;
    for (int i = m_UsedList.m_nHead; i >= 0; i = m_SlotNodes[i].m_nNext) out.push_back(i);
    return out;
}

std::vector<int> CQuoteChannel::GetPacingIndexes() const
{
    std::vector<int> out;
    for (int i = m_PacingList.m_nHead; i >= 0; i = m_PacingNodes[i].m_nNext) out.push_back(i);
    return out;
}

// =============================================================================================
// Requests: IsMyAsk, CommitAsk, CancelAsk
// =============================================================================================
bool CQuoteChannel::IsMyAsk(CAsk* ask)
{
    if (ask == nullptr || !IsQuoteAskKind(ask->GetAskType())) return false;
    auto* quote = dynamic_cast<CQuoteAskBase*>(ask);
    if (quote == nullptr) return false;
    const EQuoteChannelType type = GetChannelType();
    // One matching market is enough. A channel without markets therefore accepts no request.
    for (char market : m_MarketIDs)
        if (quote->IsMatch(type, market)) return true;
    return false;
}

// Gives connect and status requests a slot without building a packet; they stay there to be
// answered again on later changes. When the table is full only a connect request is told, since
// CommitAsk has already queued a reply for a status request.
void CQuoteChannel::CommitControlAsk(CAsk* ask)
{
    int index = 0;
    if (!HoldsSlot(ask, index) && TakeSlot(ask) == 0 && ask->GetAskType() == eAskQuoteConnect)
        AnswerNoSlot(ask);
}

// Control requests are handled by the session group and leave through the switch; everything else
// takes a slot and is sent. Committing a request that already holds a slot is allowed and means
// "ask again".
void CQuoteChannel::CommitAsk(CAsk* ask)
{
    if (ask == nullptr || dynamic_cast<CQuoteAskBase*>(ask) == nullptr) return;
    int index = 0;
    switch (ask->GetAskType()) {
    case eAskQuoteConnect: {
        if (HoldsSlot(ask, index)) m_Slots[index].m_bAnswered = false;
        // Runs before the slot is taken, so a request committed for the first time is not yet
        // among the slots if the group calls back from inside Connect.
        if (auto* connect = dynamic_cast<CQuoteConnectAsk*>(ask)) Connect(connect);
        CommitControlAsk(ask);
        return;
    }
    case eAskQuoteDisConnect:
        m_pGroup->Disconnect();
        AsyncReply(ask);
        return;
    case eAskQuoteConnectStatus: {
        if (HoldsSlot(ask, index)) m_Slots[index].m_bAnswered = false;
        if (auto* status = dynamic_cast<CQuoteConnectStatusAsk*>(ask)) FillStatusAsk(status);
        AsyncReply(ask);
        CommitControlAsk(ask);
        return;
    }
    case eAskQuoteForceDisConnect:
        m_pGroup->ForceDisconnect();
        AsyncReply(ask);
        return;
    case eAskQuoteCancelForceDisConnect:
        m_pGroup->CancelForceDisconnect();
        return;
    default:
        break;
    }

    if (HoldsSlot(ask, index)) {
        // Two ways to repeat a request. With active cancelling the old slot is given up and a new
        // one taken, so the index changes; otherwise the same slot is rebuilt and sent again under
        // its old index with a fresh time-out.
        if (static_cast<CQuoteAskBase*>(ask)->IsNeedActiveCancelAsk() == 1) {
            CancelAsk(ask);  // the server forgets the old one; the request starts afresh below
        } else {
            TSlot& slot = m_Slots[index];
            slot.m_bAnswered = false;
            slot.m_dwCommitTick = GetTickCount();
            SendSlot(index, false);
            return;
        }
    }
    index = TakeSlot(ask);
    if (index == 0) {
        AnswerNoSlot(ask);
        return;
    }
    SendSlot(index, false);
}

// Frees the request's slot and, where needed, tells the server. A request this channel does not
// hold is ignored, so cancelling twice does no harm to the table.
void CQuoteChannel::CancelAsk(CAsk* ask)
{
    if (ask == nullptr) return;
    const int kind = ask->GetAskType();
    if (kind == eAskQuoteDisConnect || kind == eAskQuoteForceDisConnect || kind == eAskQuoteCancelForceDisConnect)
        return;
    int index = 0;
    if (!HoldsSlot(ask, index)) return;
    TSlot& slot = m_Slots[index];
    const bool active = static_cast<CQuoteAskBase*>(ask)->IsNeedActiveCancelAsk() == 1;
    // Requests that need active cancelling are reported to the server even after a reply. Others
    // are reported only while still unanswered, and connect and status requests are left out
    // because they send no packet of their own.
    const bool tell = active || (!slot.m_bAnswered && kind != eAskQuoteConnect && kind != eAskQuoteConnectStatus);
    if (tell && slot.m_AskData.GetLength() > 0) {
        // The cancel packet is made from the bytes of the original request, so it has to be built
        // before FreeSlot discards them.
        std::vector<uint8_t> cancel;
        if (BuildCancelAsk(slot.m_AskData.GetData(), slot.m_AskData.GetLength(), cancel))
            SendPacket(cancel.data(), static_cast<unsigned>(cancel.size()));
    }
    // Has to precede FreeSlot, whose release may destroy the request.
    SetAskIndex(ask, 0);
    FreeSlot(index);
}

// =============================================================================================
// Sending
// =============================================================================================
bool CQuoteChannel::BuildSlotPacket(int index)
{
    TSlot& slot = m_Slots[index];
    // A request that decides to send nothing leaves no stale bytes of an earlier build.
    slot.m_AskData.FreeRequestData();
    auto* quote = static_cast<CQuoteAskBase*>(slot.m_pAsk);
    if (quote->GetRequestData(static_cast<short>(index), m_MarketIDs, slot.m_AskData) == 0) return false;
    return slot.m_AskData.GetData() != nullptr && slot.m_AskData.GetLength() > 0;
}

void CQuoteChannel::SendSlot(int index, bool paced)
{
    if (!BuildSlotPacket(index)) return;
    const TSlot& slot = m_Slots[index];
    // The first byte of a packet is its type; Route compares the same byte with the reply.
    const uint8_t type = static_cast<uint8_t>(slot.m_AskData.GetData()[0]);
    if (paced && !SkipsPacing(type)) {
        // The packet is already built and waits in the slot's buffer. SendOnePaced picks it up
        // later.
        ListAddTail(&m_PacingList, m_PacingNodes.get(), kQuoteChannelSlotCount, index);
        return;
    }
    SendPacket(slot.m_AskData.GetData(), slot.m_AskData.GetLength());
}

void CQuoteChannel::SendPacket(const void* data, unsigned length)
{
    // Without a current session the packet is dropped silently. A slotted request is not lost by
    // this: its slot remains, and OnSessionAdopted sends ordinary requests again on the next
    // session.
    if (m_pGroup->GetCurrentSession() == nullptr || length < kQuotePacketHeadSize) return;
    if (!m_pGroup->Send(data, static_cast<int>(length))) return;
    // From here on the packet is only read back for the log; it has already been handed to the
    // session.
    ByteReader reader(data, length);
    const uint8_t type = reader.u8();
    const int index = reader.i16();
    const int size = static_cast<int>(length);
    const int no = GetChannelNo();
    if (type == eQuotePacketCancel) {
        // A cancel packet has its own head, followed by the type and index of the request it
        // cancels.
        const uint8_t cancelled = reader.u8();
        const int cancelledIndex = reader.i16();
        CHANNEL_LOG(2, "(%d) Send cancel req type = [%d-%s], Index=%d, Size=%d", no, cancelled,
                    GetAskName(cancelled).GetString(), cancelledIndex, size);
    } else if (type == eQuotePacketFile) {
        reader.u8();  // file kind
        const uint8_t market = reader.u8();
        char name[33] = {};  // the 32-byte name field, read only as far as the packet goes
        reader.text(name, sizeof(name), reader.remaining() < 32 ? reader.remaining() : 32);
        CHANNEL_LOG(2, "(%d) Send req type = [%d-%s], Index=%d, Size=%d, Market=%d, File=%s", no, type,
                    GetAskName(type).GetString(), index, size, market, name);
    } else if (type == eQuotePacketReportPlus) {
        const int count = reader.u16();
        CHANNEL_LOG(2, "(%d) Send req type = [%d-%s], Index=%d, Size=%d, StockCount=%d", no, type,
                    GetAskName(type).GetString(), index, size, count);
    } else {
        CHANNEL_LOG(2, "(%d) Send req type = [%d-%s], Index=%d, Size=%d", no, type, GetAskName(type).GetString(),
                    index, size);
    }
}

// Sends at most one queued packet per call. It runs on a timer tick with a live session and after
// each matched reply, so a server that answers quickly drains the queue quickly, while a silent
// one still gets one packet per tick.
void CQuoteChannel::SendOnePaced()
{
    const int index = ListPopHead(&m_PacingList, m_PacingNodes.get(), kQuoteChannelSlotCount);
    if (index <= 0) return;
    const TSlot& slot = m_Slots[index];
    // An entry without a request or a packet is dropped, and this call then sends nothing.
    if (slot.m_pAsk == nullptr || slot.m_AskData.GetLength() == 0) return;
    SendPacket(slot.m_AskData.GetData(), slot.m_AskData.GetLength());
}

// =============================================================================================
// Status and connect requests
// =============================================================================================
void CQuoteChannel::FillStatusAsk(CQuoteConnectStatusAsk* ask)
{
    ask->SetConnectStatus(m_pGroup->GetConnectStatus());
    ask->SetCurConnectServerSite(m_pGroup->GetCurrentSite());
    ask->SetConnectSpeed(m_nConnectCounters[0], m_nConnectCounters[1], m_nConnectValues[0], m_nConnectValues[1]);
}

// Status requests work like subscriptions: they keep their slots and get a new reply whenever this
// is called, which includes each timer tick with a current session.
void CQuoteChannel::AnswerStatusAsks()
{
    auto snapshot = SnapshotSlots([](const TSlot& s) { return s.m_pAsk->GetAskType() == eAskQuoteConnectStatus; });
    for (auto& [index, ask] : snapshot) {
        // Reply runs requester code, which may have cancelled a later entry of the snapshot; the
        // check skips such entries.
        if (!StillHolds(index, ask)) continue;
        if (auto* status = dynamic_cast<CQuoteConnectStatusAsk*>(ask)) FillStatusAsk(status);
        Reply(ask);
    }
    ReleaseSnapshot(snapshot);
}

void CQuoteChannel::AnswerConnectAsks()
{
    auto snapshot = SnapshotSlots([](const TSlot& s) { return s.m_pAsk->GetAskType() == eAskQuoteConnect; });
    for (auto& [index, ask] : snapshot) {
        if (!StillHolds(index, ask)) continue;
        if (auto* connect = dynamic_cast<CQuoteConnectAsk*>(ask))
            connect->SetCurConnectServerSite(m_pGroup->GetCurrentSite());
        Reply(ask);
    }
    ReleaseSnapshot(snapshot);
}

void CQuoteChannel::Connect(CQuoteConnectAsk* ask)
{
    if (ask != nullptr) m_pGroup->Connect(*ask);
}

// =============================================================================================
// The session group's calls
// =============================================================================================
void CQuoteChannel::OnSessionPacket(void* data, int length)
{
    // False marks the packet as coming straight from the session, so it may still be compressed.
    OnReceive(data, length, false);
}

void CQuoteChannel::OnConnectStarted()
{
    AnswerStatusAsks();
}

void CQuoteChannel::OnConnectFailed()
{
    AnswerStatusAsks();
}

void CQuoteChannel::OnConnectionLost()
{
    AnswerConnectAsks();
    AnswerStatusAsks();
}

// Brings the server up to date after a new session takes over. The order matters: old queue
// entries go first, then the vendor packet, then the channel's stale requests are dropped and
// market status is asked at once. The remaining requests are queued after that, and connect and
// status requesters hear of the new session last.
void CQuoteChannel::OnSessionAdopted()
{
    // Entries left from the previous session would otherwise go out alongside the rebuilt packets
    // that are queued below.
    ListReset(&m_PacingList, m_PacingNodes.get(), kQuoteChannelSlotCount);
    const std::vector<uint8_t> vendor = BuildInfoVendorAsk();
    SendPacket(vendor.data(), static_cast<unsigned>(vendor.size()));

    // Own market-initialisation requests still waiting were sent to a session that is gone and are
    // never re-sent: their slots are freed so that the coming status reply can ask again.
    auto stale = SnapshotSlots([this](const TSlot& s) {
        auto* init = s.m_pAsk->GetAskType() == eAskMarketInit ? dynamic_cast<CMarketInitAsk*>(s.m_pAsk) : nullptr;
        return init != nullptr && GetOwnMarketInitSlot(init->GetMarketID()) == s.m_nIndex;
    });
    for (auto& [index, ask] : stale) {
        if (!StillHolds(index, ask)) continue;
        SetAskIndex(ask, 0);
        FreeSlot(index);
    }
    ReleaseSnapshot(stale);

    // Zero counts as "not asked yet", so the next call does not wait for the interval.
    m_dwMarketStatusTick = 0;
    AskMarketStatus();

    // Connect and status requests have no packet to repeat, market status has just been asked, and
    // market initialisation requests are not repeated on a new session.
    auto resend = SnapshotSlots([](const TSlot& s) {
        const int kind = s.m_pAsk->GetAskType();
        return kind != eAskQuoteConnect && kind != eAskQuoteConnectStatus && kind != eAskMarketStatus &&
               kind != eAskMarketInit;
    });
    for (auto& [index, ask] : resend) {
        if (!StillHolds(index, ask)) continue;
        m_Slots[index].m_bAnswered = false;
        // Paced, so that a table full of requests does not reach the server in one burst. Types
        // accepted by SkipsPacing still go out immediately.
        SendSlot(index, true);
    }
    ReleaseSnapshot(resend);

    AnswerConnectAsks();
    AnswerStatusAsks();
}

// =============================================================================================
// Timer
// =============================================================================================
bool CQuoteChannel::IsOwnMarketInit(const TSlot& slot) const
{
    if (slot.m_pAsk == nullptr || slot.m_pAsk->GetAskType() != eAskMarketInit) return false;
    auto* init = dynamic_cast<CMarketInitAsk*>(slot.m_pAsk);
    return init != nullptr && GetOwnMarketInitSlot(init->GetMarketID()) == slot.m_nIndex;
}

int CQuoteChannel::SlotTimeOut(const TSlot& slot) const
{
    // The own market-initialisation request has no requester to cancel it: a lost reply would leave
    // its market unasked until the next adoption.
    if (IsOwnMarketInit(slot)) return static_cast<int>(kQuoteMarketInitTimeOutMs);
    return static_cast<CQuoteAskBase*>(slot.m_pAsk)->GetAskTimeOut();
}

// Moves the stored tick back so that the next status request falls due one retry delay after it.
// For example, with an interval of 300000 and a retry of 60000, tick T becomes T - 240000, and the
// 300000 are used up at T + 60000. A tick of 0 is left alone because it is already due.
void CQuoteChannel::RetryMarketStatusAfterInitFailure()
{
    if (m_dwMarketStatusTick != 0)
        m_dwMarketStatusTick =
            NonZeroTick(m_dwMarketStatusTick - (m_dwMarketStatusInterval - kQuoteMarketStatusRetryMs));
}

// Finds unanswered requests past their time-out, then answers them from a snapshot. A time-out of
// 0 or less means the request may wait for ever.
void CQuoteChannel::TimeOutScan(DWORD now)
{
    auto expired = SnapshotSlots([this, now](const TSlot& s) {
        if (s.m_bAnswered) return false;
        const int timeOut = SlotTimeOut(s);
        // Unsigned subtraction stays correct when GetTickCount wraps to 0. The comparison is
        // strict: a request committed at 1000 with a time-out of 30000 expires at 31001, not at
        // 31000.
        return timeOut > 0 && static_cast<DWORD>(timeOut) < now - s.m_dwCommitTick;
    });
    for (auto& [index, ask] : expired) {
        // An earlier entry's reply may have cancelled this request or caused it to be answered, so
        // both conditions are tested again.
        if (!StillHolds(index, ask) || m_Slots[index].m_bAnswered) continue;
        auto* quote = static_cast<CQuoteAskBase*>(ask);
        const bool ownInit = IsOwnMarketInit(m_Slots[index]);
        CHANNEL_LOG(2, "CQuoteChannel::Ask[%d] timeout(%d)", ask->GetAskType(), SlotTimeOut(m_Slots[index]));
        quote->OnResponse(m_Slots[index].m_AskData.GetData(), 3, nullptr, 0);
        if (ownInit) {
            // As for an ErrorAsk: the server forgets it and the status is asked again soon.
            RetryMarketStatusAfterInitFailure();
            // The slot has not been marked as answered, and CancelAsk therefore still sends the
            // cancel packet.
            CancelAsk(ask);
            continue;
        }
        // Set before Reply, because a requester that commits again from its handler clears the
        // flag, and setting it afterwards would hide the new wait. The slot remains in use, so a
        // late reply can still be delivered.
        m_Slots[index].m_bAnswered = true;
        Reply(ask);
    }
    ReleaseSnapshot(expired);
}

void CQuoteChannel::OnTimer()
{
    const DWORD now = GetTickCount();
    // The scan comes before the session test, so requests also time out while there is no
    // connection.
    if (now - m_dwTimeOutScanTick >= kQuoteTimeOutScanMs) {
        m_dwTimeOutScanTick = now;
        TimeOutScan(now);
    }
    if (m_pGroup->GetCurrentSession() != nullptr) {
        AnswerStatusAsks();
        if (m_pGroup->IsCurrentSessionAlive()) {
            SendOnePaced();
            AskMarketStatus();
            m_pGroup->SendKeepAliveIfIdle();
        } else {
            if (m_pGroup->GetCurrentSession()->CallbacksLost())
                CHANNEL_LOG(3, "(%d) Session callbacks could not be delivered, closing", GetChannelNo());
            // Election or reconnecting is left to a later tick that finds no current session.
            m_pGroup->Close();
        }
    } else {
        m_pGroup->ElectOrReconnect();
    }
}

// Sends the periodic status request when connected and the interval has passed. Calling it too
// often is harmless, since the tick test returns early.
void CQuoteChannel::AskMarketStatus()
{
    if (m_MarketIDs.empty() || m_pGroup->GetConnectStatus() != eQuoteConnected) return;
    const DWORD now = GetTickCount();
    if (m_dwMarketStatusTick != 0 && now - m_dwMarketStatusTick < m_dwMarketStatusInterval) return;
    if (m_pMarketStatusAsk == nullptr) {
        // One request object serves the whole life of the channel. The reference from its creation
        // is held until the destructor, so freeing its slot does not destroy it.
        m_pMarketStatusAsk = new CMarketStatusAsk();
        m_pMarketStatusAsk->SetMarketID(m_MarketIDs);
    }
    CommitAsk(m_pMarketStatusAsk);
    // Starts the interval at sending; OnMarketStatus starts it again when the reply arrives.
    m_dwMarketStatusTick = NonZeroTick(now);
    const int first = m_MarketIDs.front();
    WriteCon("CQuoteChannel::[%d] AskMarketStatus\n", first);
    CHANNEL_LOG(2, "[%d] AskMarketStatus", first);
}

// =============================================================================================
// Receiving
// =============================================================================================
void CQuoteChannel::ReportHookCall(const char* title, const CString& detail)
{
    // The hook is optional, and without one the report is dropped.
    if (TQuoteReportHook hook = ReportHook()) hook("QuoteData", title, "", detail.GetString());
}

// Checks the head, unpacks if necessary and passes the packet to Route. Unpacked data comes back
// here with the flag set, and then the compression test is skipped, which limits unpacking to one
// level.
void CQuoteChannel::OnReceive(void* packet, int length, bool unpacked)
{
    const auto* bytes = static_cast<const uint8_t*>(packet);
    TQuotePacketHead head{};
    // The negative length has to be ruled out before the cast, which would turn -1 into a huge
    // unsigned size.
    if (bytes == nullptr || length < 0 || !ParseQuotePacketHead(bytes, static_cast<unsigned>(length), head)) {
        CHANNEL_LOG(3, "(%d) Recv short packet, Size=%d", GetChannelNo(), length);
        return;
    }
    const unsigned size = static_cast<unsigned>(length);
    if (!unpacked) {
        if (head.m_cType == eQuotePacketCompress) {
            RouteCompressed(bytes, size);
            return;
        }
        // An oversized packet is only logged and reported; it is still routed below.
        if (size > kCompressAcceptSize) {
            CHANNEL_LOG(4, "Index(%d) type(%d) Size(%d)", head.m_nIndex, head.m_cType, length);
            CString detail;
            detail.Format("Ask index=%d, type=%d, size=%d", head.m_nIndex, head.m_cType, length);
            ReportHookCall("size error", detail);
        }
        CHANNEL_LOG(ReceiveLogLevel(head.m_cType), "(%d) Recv type [%s], Index=%d, Size=%d", GetChannelNo(),
                    GetAskName(head.m_cType).GetString(), head.m_nIndex, length);
    }
    Route(bytes, size);
}

void CQuoteChannel::RouteCompressed(const uint8_t* packet, unsigned length)
{
    TCompressAskHead head{};
    if (!ParseCompressAskHead(packet, length, head)) {
        CHANNEL_LOG(3, "(%d) Recv short CompressAsk, Size=%u", GetChannelNo(), length);
        return;
    }
    const int index = head.m_Head.m_nIndex;
    const int srcSize = static_cast<int>(head.m_dwSrcSize);
    const int compressSize = static_cast<int>(head.m_dwCompressSize);
    const int received = static_cast<int>(length);
    const ECompressSizeCheck check = CheckCompressAskSizes(head, length);
    if (check != eCompressSizeOk) {
        CHANNEL_LOG(4, "Index(%d) ReceiveSize(%d) SrcSize(%d) CompressSize(%d)", index, received, srcSize,
                    compressSize);
        CString detail;
        detail.Format("CompressAsk index=%d, recevicesize=%d, srcsize=%d, datasize=%d", index, received, srcSize,
                      compressSize);
        ReportHookCall("compress size error", detail);
        // Only a size that is too large stops here. Other mismatches are reported, and the
        // unpacking is tried all the same, with its own result deciding.
        if (check == eCompressSizeTooLarge) return;
    }
    CUnpackedPacket unpacked;
    const int rc = UnpackCompressAsk(packet, length, head, unpacked);
    if (rc != Z_OK) {
        CHANNEL_LOG(4, "Index(%d) ReceiveSize(%d) SrcSize(%d) CompressSize(%d) Error(%d)", index, received, srcSize,
                    compressSize, rc);
        CString detail;
        detail.Format("CompressAsk index=%d, recevicesize=%d, srcsize=%d, datasize=%d, error=%d", index, received,
                      srcSize, compressSize, rc);
        ReportHookCall("uncompress error", detail);
        return;
    }
    const unsigned unpackedLength = unpacked.GetLength();
    // The buffer belongs to the local object, so whatever is to outlive this call has to be copied
    // by the receivers.
    OnReceive(unpacked.GetData(), static_cast<int>(unpackedLength), true);
    // Parsed again for the log line only, which shows both sizes: 1200 bytes received and 9000
    // unpacked appear as Size=1200-9000. OnReceive writes no receive line for unpacked data.
    TQuotePacketHead inner{};
    ParseQuotePacketHead(unpacked.GetData(), unpackedLength, inner);
    CHANNEL_LOG(ReceiveLogLevel(inner.m_cType), "(%d) Recv type [%s], Index=%d, Size=%d-%d", GetChannelNo(),
                GetAskName(inner.m_cType).GetString(), inner.m_nIndex, received, static_cast<int>(unpackedLength));
}

// Delivers a packet to the request that caused it. For an ErrorAsk the route type and index
// describe the failed request, not the error packet, so errors find their slot in the same way as
// normal replies.
void CQuoteChannel::Route(const uint8_t* packet, unsigned length)
{
    const int size = static_cast<int>(length);
    TQuoteRouteKey key;
    if (!ParseQuoteRouteKey(packet, length, key)) {
        CHANNEL_LOG(3, "(%d) Recv short ErrorAsk, Size=%d", GetChannelNo(), size);
        return;
    }
    const uint8_t routeType = key.m_cRouteType;
    const int routeIndex = key.m_nRouteIndex;
    const bool isError = key.m_cType == eQuotePacketError;
    // Only a packet that is itself a status reply holds status records (not an ErrorAsk about one).
    const bool isStatusReply = key.m_cType == eQuotePacketMarketStatus;
    void* data = const_cast<uint8_t*>(packet);

    if (routeType == eQuotePacketMarketStatus || IsMarketInitType(routeType))
        CHANNEL_LOG(2, "[%s], Index=%d, Size=%d reply=%d", GetAskName(routeType).GetString(), routeIndex, size,
                    key.m_nCode);
    if (routeIndex >= kQuoteChannelSlotCount) {
        CHANNEL_LOG(2, "[%s], Index=%d, Size=%d", GetAskName(routeType).GetString(), routeIndex, size);
        return;
    }

    // No request owns slot 0, so these packets were not asked for by one. Login and plus packets
    // end here; other non-error data goes to the save function with a null request.
    if (routeIndex == 0) {
        if (routeType == eQuotePacketLogin || routeType == eQuotePacketPlus) return;
        if (routeType == eQuotePacketMarketStatus) {
            CHANNEL_LOG(2, "[%s], Index=%d, Size=%d", GetAskName(routeType).GetString(), routeIndex, size);
            if (isStatusReply) OnMarketStatus(packet, length);
        }
        if (!isError && m_SaveQuoteData) m_SaveQuoteData(data, size, nullptr);
        return;
    }

    TSlot& slot = m_Slots[routeIndex];
    // The index alone is not enough, because the slot may have been reused. If slot 7 now holds a
    // request of another type, a late reply for its former owner is dropped here.
    const bool matches = slot.m_pAsk != nullptr && slot.m_AskData.GetLength() > 0 &&
                         static_cast<uint8_t>(slot.m_AskData.GetData()[0]) == routeType;
    if (!matches) {
        if (routeType == eQuotePacketMarketStatus) {
            CHANNEL_LOG(2, "[%s], Index=%d, Size=%d", GetAskName(routeType).GetString(), routeIndex, size);
            // Status records concern the markets, not one request, so they are used even when
            // their request has gone.
            if (isStatusReply) OnMarketStatus(packet, length);
        }
        return;
    }

    CAsk* ask = slot.m_pAsk;
    auto* quote = static_cast<CQuoteAskBase*>(ask);
    ask->AddRef();  // the request outlives a cancel by its requester while it is being answered
    // Set before any callback, so that a request committed again from its own handler stays marked
    // as waiting.
    slot.m_bAnswered = true;
    // Points into the slot's buffer, which is released when the slot is freed or its packet
    // rebuilt, so it is not used after OnResponse.
    void* request = slot.m_AskData.GetData();
    if (!isError && m_SaveQuoteData) m_SaveQuoteData(data, size, request);
    quote->OnResponse(request, key.m_nCode, data, length);
    // A reply shows that the server has finished one request, so the next queued one may go out.
    SendOnePaced();

    // Read before Reply, which may lead to the slot being freed and its own-request record being
    // cleared.
    const bool ownInit = IsOwnMarketInit(slot);

    if (isError) {
        TErrorAskReply error;
        ParseErrorReply(packet, length, error);
        CHANNEL_LOG(3, "ErrorAsk:Index:%d Type:%d, %d-%s\n", error.m_wFailedIndex, error.m_cFailedType,
                    error.m_wErrorCode, error.m_strText.GetString());
        if (IsMarketInitType(routeType)) {
            RetryMarketStatusAfterInitFailure();
        } else if (routeType == eQuotePacketMarketStatus) {
            OnMarketStatusError(routeType);
        }
        Reply(ask);
        // Nobody else would cancel the channel's own request, and while its slot is recorded
        // CommitMarketInit refuses to ask for that market again.
        if (ownInit && StillHolds(routeIndex, ask)) CancelAsk(ask);
    } else if (key.m_cType == eQuotePacketMarketStatus) {
        OnMarketStatus(packet, length);
    } else if (IsMarketInitType(key.m_cType)) {
        // An initialisation request ends with its reply: the slot is freed whoever committed it.
        // This also allows a later initialisation of the same market.
        if (StillHolds(routeIndex, ask)) CancelAsk(ask);
    } else {
        Reply(ask);
        if (ownInit && StillHolds(routeIndex, ask)) CancelAsk(ask);
    }
    ask->Release();
}

void CQuoteChannel::OnMarketStatusError(uint8_t /*failedType*/)
{
    // The next status request is due 60000 ms after the one that failed, not on the next tick.
    const DWORD base = m_dwMarketStatusTick != 0 ? m_dwMarketStatusTick : GetTickCount();
    m_dwMarketStatusTick = NonZeroTick(base - (m_dwMarketStatusInterval - kQuoteMarketStatusRetryMs));
}

// Compares the server's date and checksum for each market with the installed ones and requests
// initialisation where they differ. A packet that cannot be parsed changes nothing, not even the
// tick.
void CQuoteChannel::OnMarketStatus(const uint8_t* packet, unsigned length)
{
    std::vector<TMarketStatusItem> items;
    if (!ParseMarketStatusReply(packet, length, items)) {
        CHANNEL_LOG(3, "(%d) MarketStatusAsk short packet, Size=%u", GetChannelNo(), length);
        return;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const TMarketStatusItem& item = items[i];
        const char market = static_cast<char>(item.m_cMarket);
        // Without a lookup function the local state is a default one.
        const TLocalMarketState local = m_LocalMarket ? m_LocalMarket(market) : TLocalMarketState();
        const int serverDate = item.m_nDate;
        const int serverCheckSum = item.m_nCheckSum;
        // Both checksums are compared as signed 32-bit values; a local 0xFFFFFFFF is therefore
        // logged and compared as -1.
        const int localCheckSum = static_cast<int>(local.m_dwCheckSum);
        WriteCon("CQuoteChannel::_MarketStatusAsk market=%d Date=%d-%d, CheckSum=%d-%d Initial=%d\n", item.m_cMarket,
                 serverDate, local.m_nDate, serverCheckSum, localCheckSum, item.m_cInitial);
        CHANNEL_LOG(2, "(%d) market=%d Date=%d-%d, CheckSum=%d-%d Initial=%d", static_cast<int>(i), item.m_cMarket,
                    serverDate, local.m_nDate, serverCheckSum, localCheckSum, item.m_cInitial);
        // A difference alone is not enough: the server must also flag the market as initialised. A
        // market that is not installed reads as 0 and 0, so it differs unless the server sends the
        // same pair.
        if (item.m_cInitial == 1 && (serverCheckSum != localCheckSum || serverDate != local.m_nDate)) {
            CHANNEL_LOG(2, "(%d) market=%d Date=%d-%d, CheckSum=%d-%d Initial=%d", static_cast<int>(i),
                        item.m_cMarket, serverDate, local.m_nDate, serverCheckSum, localCheckSum, item.m_cInitial);
            if (m_pGroup->GetCurrentSession() != nullptr) CommitMarketInit(market);
        }
    }
    // The full interval starts again from the reply, which also overrides a shortened wait set by
    // an earlier failure.
    m_dwMarketStatusTick = NonZeroTick(GetTickCount());
}

// Commits the channel's own initialisation request for one market, at most one at a time, and
// records its slot so that time-outs and replies can recognise it.
void CQuoteChannel::CommitMarketInit(char market)
{
    CQuoteSessionEx* session = m_pGroup->GetCurrentSession();
    if (session == nullptr) return;
    if (GetOwnMarketInitSlot(market) != 0) {
        CHANNEL_LOG(2, "(%d) market=%d MarketInitAsk in flight", GetChannelNo(), static_cast<uint8_t>(market));
        return;
    }
    auto* init = new CMarketInitAsk();
    init->SetMarket(static_cast<unsigned long>(static_cast<uint32_t>(session->GetServerVersion())), market);
    CommitAsk(init);
    int index = 0;
    // The slot number is known only after the commit. If the table was full, nothing is recorded
    // and the market can be tried again at the next status reply.
    if (HoldsSlot(init, index)) m_OwnInitSlot[static_cast<uint8_t>(market)] = static_cast<short>(index);
    // Drops the creator's reference. From here the slot's reference keeps the request alive until
    // FreeSlot.
    init->Release();
}

// =============================================================================================
// The two channels
// =============================================================================================
CQuoteMainChannel::CQuoteMainChannel(void* logHandle, const std::vector<char>& marketIDs)
    : CQuoteChannel(logHandle, marketIDs)
{
}

CQuoteMainChannel::~CQuoteMainChannel() = default;

// Deletes the object itself, so it is valid only for a channel created with new, and nothing may
// touch the channel afterwards.
void CQuoteMainChannel::DeleteThis() { delete this; }

// Each channel keeps its slot number in a separate field of the request. One request can thus sit
// in both channels at once, for example in slot 3 here and slot 8 in the other, without either
// overwriting the other's number.
void CQuoteMainChannel::SetAskIndex(CAsk* ask, short index)
{
    if (auto* quote = dynamic_cast<CQuoteAskBase*>(ask)) quote->SetAskIndexMain(index);
}

short CQuoteMainChannel::GetAskIndex(CAsk* ask)
{
    auto* quote = dynamic_cast<CQuoteAskBase*>(ask);
    // A request of a foreign type yields 0, which HoldsSlot reads as not held.
    return quote != nullptr ? quote->GetAskIndexMain() : 0;
}

CQuoteExChannel::CQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs)
    : CQuoteChannel(logHandle, marketIDs)
{
}

CQuoteExChannel::~CQuoteExChannel() = default;

void CQuoteExChannel::DeleteThis() { delete this; }

void CQuoteExChannel::SetAskIndex(CAsk* ask, short index)
{
    if (auto* quote = dynamic_cast<CQuoteAskBase*>(ask)) quote->SetAskIndexEx(index);
}

short CQuoteExChannel::GetAskIndex(CAsk* ask)
{
    auto* quote = dynamic_cast<CQuoteAskBase*>(ask);
    return quote != nullptr ? quote->GetAskIndexEx() : 0;
}

// Notes whether this channel has real work before passing the request on. Data requests set the
// flag, and so does a connect request that asks to connect now; file and other control requests do
// not. The flag is not cleared here, so one such request is enough.
void CQuoteExChannel::CommitAsk(CAsk* ask)
{
    if (ask != nullptr) {
        const int kind = ask->GetAskType();
        if (kind == eAskQuoteConnect) {
            auto* connect = dynamic_cast<CQuoteConnectAsk*>(ask);
            if (connect != nullptr && connect->GetConnectNow() == 1) m_bNeeded = true;
        } else if (kind != eAskFile && kind != eAskQuoteDisConnect && kind != eAskQuoteConnectStatus &&
                   kind != eAskQuoteForceDisConnect && kind != eAskQuoteCancelForceDisConnect) {
            m_bNeeded = true;
        }
    }
    CQuoteChannel::CommitAsk(ask);
}

CQuoteExChannel* CreateQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs)
{
    // The channel is created with new, as DeleteThis requires.
    return new CQuoteExChannel(logHandle, marketIDs);
}
