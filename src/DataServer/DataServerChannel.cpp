// The data-server channel (see DataServerChannel.h).
#include "DataServerChannel.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "DataClientCalls.h"
#include "DataServerAsk.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Carries requests to a data server and brings replies and pushes back to them. A committed data
// request takes a slot and is sent through the adopted session; SendMapped ties the request id to
// the slot and its generation, so a late reply to a freed or re-sent request is recognised as
// stale. Client callbacks run PostEvent, which filters and queues events, and OnTimer later
// delivers them, watches the connection, resends, and elects a session among the logged-in sites.
// The session, slot, subscription, id and event data each have their own lock; the free, used and
// resend lists have none, so CommitAsk, CancelAsk and OnTimer must not overlap.
constexpr const char* kLogFile = "Channel\\DataServerChannel.cpp";
// A push with this result is an order to subscribe again, not data: PostEvent keeps it from
// OnThreadSubPush, and ProcessEvents hands it to ResubscribeAsks.
constexpr int kPushResubscribe = 26;

// Uses m_hLog, so it works only inside member functions. The ## drops the comma when a call has no
// arguments after fmt.
#define DSC_LOG(level, func, fmt, ...) Util_WriteLOG(m_hLog, 0, level, kLogFile, func, __LINE__, fmt, ##__VA_ARGS__)

// Only the low 12 bits count: 0x1B01 and 0x0B01 are the same type, 0x0B02 is another.
bool SameType(uint16_t a, uint16_t b) { return (a & 0xFFF) == (b & 0xFFF); }

CDataServerDataBaseAsk* DataAsk(CAsk* ask) { return dynamic_cast<CDataServerDataBaseAsk*>(ask); }

bool InSlotRange(int index) { return index >= 0 && index < kDataServerSlotCount; }

// Returns a copy, so callers may add or remove slots while they walk the result. The walk ends at
// the first link outside the slot range.
std::vector<int> ListIndexes(const TList& list, const TListIndexNode* nodes)
{
    std::vector<int> out;
    for (int i = list.m_nHead; InSlotRange(i); i = nodes[i].m_nNext) out.push_back(i);
    return out;
}

// The sub key of a push: its first unit of type 4.
const TPacketHeadExUnit* PushSubKey(const TDataServerEvent* event)
{
    // A null result means the push names no key, and ForEachMatchingSub then takes every
    // subscription of the message type.
    for (int i = 0; event->units && i < event->unitCount; ++i)
        if (event->units[i].type == kHeadExPushSubKey) return &event->units[i];
    return nullptr;
}

}  // namespace

// =============================================================================================
// Construction
// =============================================================================================
CDataServerChannel::CDataServerChannel(void* logHandle)
    : m_hLog(logHandle), m_idMap(kDataServerIdMapSize), m_nLastHeartBeat(GetTickCount())
{
    // The mutexes and slots must be ready before DataClientApi_Init below, which is handed this
    // for the callbacks that use them.
    m_idMutex.InitMutex();
    m_eventMutex.InitMutex();
    InitSlots();
    m_bClientInit = DataClientApi_Init(&CDataServerChannel::DataServerStatusCallback, this,
                                       &CDataServerChannel::DataServerDataCallback, this) == 0;
    if (!m_bClientInit) DSC_LOG(3, "CDataServerChannel::CDataServerChannel", "DataClientApi_Init failed");
}

CDataServerChannel::~CDataServerChannel()
{
    // Closing quietly: the answers would go out through a channel that is going away.
    DestroySdks();
    // Paired with a successful init only: the constructor leaves the flag false when
    // DataClientApi_Init fails.
    if (m_bClientInit) DataClientApi_UnInit();
    ResetRequestMap();
    ClearEvents();
    FreeSlots();
}

void CDataServerChannel::InitSlots()
{
    m_slots = std::make_unique<TChannelAskSlot[]>(m_nSlotCount);
    // The free and used lists share this node array, because a slot is in at most one of them. The
    // subscribed and resend lists need arrays of their own, since a used slot can be in those too.
    m_slotNodes = std::make_unique<TListIndexNode[]>(m_nSlotCount);
    m_subscribedNodes = std::make_unique<TListIndexNode[]>(m_nSlotCount);
    m_resendNodes = std::make_unique<TListIndexNode[]>(m_nSlotCount);
    for (int i = 0; i < m_nSlotCount; ++i) m_slots[i].index = i;
    ListReset(&m_free, m_slotNodes.get(), m_nSlotCount);
    m_used = TList();
    // Slots below kDataServerFirstSlot never enter the free list, so no request gets one.
    for (int i = kDataServerFirstSlot; i < m_nSlotCount; ++i) ListAddTail(&m_free, m_slotNodes.get(), m_nSlotCount, i);
    ListReset(&m_subscribed, m_subscribedNodes.get(), m_nSlotCount);
    ListReset(&m_resend, m_resendNodes.get(), m_nSlotCount);
}

// Takes the requests out under the lock but releases them after it, so that code run by a last
// Release does not find the slot lock held. The slots are then rebuilt empty.
void CDataServerChannel::FreeSlots()
{
    std::vector<CAsk*> held;
    m_slotLock.WriteLock();
    for (int i = 0; i < m_nSlotCount; ++i) {
        if (m_slots[i].ask) held.push_back(m_slots[i].ask);
        m_slots[i].ask = nullptr;
    }
    m_slotLock.WriteUnlock();
    for (CAsk* ask : held) ask->Release();
    InitSlots();
}

// =============================================================================================
// Slots and lists
// =============================================================================================
void CDataServerChannel::SetSlotAsk(int slot, CAsk* ask)
{
    if (!InSlotRange(slot)) return;
    // The new reference is taken before the old one is dropped, so putting the same request in
    // again cannot destroy it.
    if (ask) ask->AddRef();
    m_slotLock.WriteLock();
    CAsk* old = m_slots[slot].ask;
    m_slots[slot].ask = ask;
    // Emptying a slot also moves the generation on, so an id entry made for the former request no
    // longer matches.
    m_slots[slot].generation = ++m_nGeneration;
    m_slotLock.WriteUnlock();
    m_slots[slot].sent = 0;
    m_slots[slot].answered = 0;
    if (old) old->Release();
}

// Returns the request with a reference in holder, which the caller must give back through
// ReleaseSlotAsk. The reference is taken under the read lock, so SetSlotAsk cannot release the
// request between the read and the AddRef. With a generation given, a slot that has changed since
// counts as empty; a null one accepts whatever the slot holds.
CAsk* CDataServerChannel::GetSlotAsk(int slot, CAsk*& holder, const uint32_t* generation)
{
    holder = nullptr;
    if (!InSlotRange(slot)) return nullptr;
    m_slotLock.ReadLock();
    CAsk* ask = m_slots[slot].ask;
    if (ask && (!generation || *generation == m_slots[slot].generation)) {
        ask->AddRef();
        holder = ask;
    }
    m_slotLock.ReadUnlock();
    return holder;
}

// Accepts a null holder, so callers can call it whether or not GetSlotAsk found a request.
void CDataServerChannel::ReleaseSlotAsk(CAsk*& holder)
{
    if (holder) holder->Release();
    holder = nullptr;
}

// Uses the index that TakeFreeSlot stored in the request. FreeSlot leaves that index behind, so
// the slot must also still hold this very request: one that left slot 7 keeps the number 7, but is
// not found once the slot is empty or has another owner.
bool CDataServerChannel::FindAskSlot(CAsk* ask, int& index)
{
    CDataServerDataBaseAsk* data = DataAsk(ask);
    if (!data) return false;
    const int i = data->GetChannelAskIndex();
    if (!InSlotRange(i) || m_slots[i].ask != ask) return false;
    index = i;
    return true;
}

// Moves a slot from the free to the used list, gives it a reference to the request and notes the
// index in the request for FindAskSlot. Returns -1, with the request untouched, when no slot is
// free.
int CDataServerChannel::TakeFreeSlot(CAsk* ask)
{
    const int index = ListPopHead(&m_free, m_slotNodes.get(), m_nSlotCount);
    if (!InSlotRange(index)) return -1;
    // Logs at 2000, 3000 and so on; 1000 itself and values such as 2500 pass silently.
    if (index > 1000 && index % 1000 == 0) DSC_LOG(3, "CDataServerChannel::CommitAsk", "CommitAsk count(%d)", index);
    SetSlotAsk(index, ask);
    ListAddTail(&m_used, m_slotNodes.get(), m_nSlotCount, index);
    if (CDataServerDataBaseAsk* data = DataAsk(ask)) data->SetChannelAskIndex(index);
    return index;
}

void CDataServerChannel::FreeSlot(int index)
{
    if (!InSlotRange(index)) return;
    SetSlotAsk(index, nullptr);  // a new generation: replies to the freed request are stale
    // The slot goes back to the free list only if it was in the used one. Freeing it twice
    // therefore cannot list it twice, which would hand one slot to two requests.
    if (ListRemove(&m_used, m_slotNodes.get(), m_nSlotCount, index))
        ListAddTail(&m_free, m_slotNodes.get(), m_nSlotCount, index);
    RemoveSubscribed(index);
    RemoveResend(index);
}

void CDataServerChannel::AddSubscribed(int index)
{
    if (!InSlotRange(index)) return;
    // The lock is needed because PostEvent reads this list while matching a push, outside the
    // timer's turn.
    m_subscribedLock.WriteLock();
    ListAddTail(&m_subscribed, m_subscribedNodes.get(), m_nSlotCount, index);
    m_subscribedLock.WriteUnlock();
}

void CDataServerChannel::RemoveSubscribed(int index)
{
    if (!InSlotRange(index)) return;
    m_subscribedLock.WriteLock();
    ListRemove(&m_subscribed, m_subscribedNodes.get(), m_nSlotCount, index);
    m_subscribedLock.WriteUnlock();
}

std::vector<int> CDataServerChannel::GetSubscribedSlots() const
{
    // Copied under the lock and walked after it, so request code called during the walk may
    // subscribe or cancel without meeting a held lock.
    m_subscribedLock.ReadLock();
    std::vector<int> out = ListIndexes(m_subscribed, m_subscribedNodes.get());
    m_subscribedLock.ReadUnlock();
    return out;
}

void CDataServerChannel::AddResend(int index)
{
    if (InSlotRange(index)) ListAddTail(&m_resend, m_resendNodes.get(), m_nSlotCount, index);
}

void CDataServerChannel::RemoveResend(int index)
{
    if (InSlotRange(index)) ListRemove(&m_resend, m_resendNodes.get(), m_nSlotCount, index);
}

std::vector<int> CDataServerChannel::GetUsedSlots() const { return ListIndexes(m_used, m_slotNodes.get()); }

std::vector<int> CDataServerChannel::GetResendSlots() const { return ListIndexes(m_resend, m_resendNodes.get()); }

// The result is a snapshot. A reply made while walking it can free a later slot, so the callers
// look at the slot again before they use it.
std::vector<int> CDataServerChannel::CollectSlotsByAskType(int kind) const
{
    std::vector<int> out;
    for (int i : GetUsedSlots())
        if (m_slots[i].ask && m_slots[i].ask->GetAskType() == kind) out.push_back(i);
    return out;
}

void CDataServerChannel::ResetRequestMap()
{
    m_idMutex.LockMutex();
    for (TIdEntry& e : m_idMap) e = TIdEntry();
    m_idMutex.UnLockMutex();
}

int32_t CDataServerChannel::GetRequestMapEntry(uint16_t id)
{
    m_idMutex.LockMutex();
    const int32_t slot = m_idMap[id].slot;
    m_idMutex.UnLockMutex();
    return slot;
}

// Call only with an adopted session. The list is emptied first, and SendAskData does nothing
// without a session, so the slots would leave the list unsent.
void CDataServerChannel::ResendFailedAsks()
{
    // The list as it stands: a slot that fails again waits for the next pass.
    std::vector<int> pass;
    for (int i = ListPopHead(&m_resend, m_resendNodes.get(), m_nSlotCount); InSlotRange(i);
         i = ListPopHead(&m_resend, m_resendNodes.get(), m_nSlotCount))
        pass.push_back(i);
    for (int i : pass) {
        // Marks the request as pending again, so that a commit of it before the reply is ignored
        // by CommitData.
        m_slots[i].answered = 0;
        SendAskData(i, false);
    }
}

// =============================================================================================
// Commit, cancel, send
// =============================================================================================
bool CDataServerChannel::IsMyAsk(CAsk* ask)
{
    // A range test: it relies on the values of the channel's request kinds lying between these
    // two.
    return ask && ask->GetAskType() >= kDataServerConnectAskType &&
           ask->GetAskType() <= kDataServerConnectStatusAskType;
}

void CDataServerChannel::CommitAsk(CAsk* ask)
{
    if (!ask) return;
    switch (ask->GetAskType()) {
    case kDataServerConnectAskType:
    case kDataServerConnectStatusAskType: CommitConnectKind(ask); break;
    case kDataServerDisConnectAskType:
        // The connect and status requests in slots hear of the close before the disconnect request
        // itself is answered. That request takes no slot.
        CloseConnection();
        AsyncReply(ask);
        break;
    case kDataServerDataAskType: CommitData(ask); break;
    default: break;
    }
}

// Connect and status requests keep their slot and are answered at every change of the connection.
void CDataServerChannel::CommitConnectKind(CAsk* ask)
{
    const bool isConnect = ask->GetAskType() == kDataServerConnectAskType;
    CConnectAskBase* connect = isConnect ? dynamic_cast<CConnectAskBase*>(ask) : nullptr;
    CConnectStatusAskBase* status = isConnect ? nullptr : dynamic_cast<CConnectStatusAskBase*>(ask);
    // Without the matching base class there is nowhere to put a status or site, so the request is
    // answered at once and gets no slot.
    if (!connect && !status) {
        DSC_LOG(3, "CDataServerChannel::CommitAsk", "request of kind 0x%x without its connect part refused",
                ask->GetAskType());
        AsyncReply(ask);
        return;
    }
    int index = -1;
    const bool slotted = FindAskSlot(ask, index);
    if (slotted) m_slots[index].answered = 0;
    if (connect) {
        // Runs before TakeFreeSlot below, so the replies sent inside Connect reach only requests
        // that already hold a slot. A new connect request gets its first answer at the next change
        // of the connection.
        Connect(connect);
    } else {
        status->SetConnectStatus(m_nStatus);
        status->SetCurConnectServerSite(CurrentSite());
        AsyncReply(ask);
    }
    if (!slotted && TakeFreeSlot(ask) < 0) {
        DSC_LOG(3, "CDataServerChannel::CommitAsk", "no free slot for a request of kind 0x%x", ask->GetAskType());
        // A status request has had its answer above; a connect request left without a slot would
        // otherwise hear nothing.
        if (connect) AsyncReply(ask);
    }
}

// A request may be committed again once it has been answered and then reuses its slot. While it is
// pending, another commit does nothing.
void CDataServerChannel::CommitData(CAsk* ask)
{
    int index = -1;
    if (FindAskSlot(ask, index)) {
        if (!m_slots[index].answered) return;  // pending
        m_slots[index].answered = 0;
    } else {
        index = TakeFreeSlot(ask);
        if (index < 0) {
            DSC_LOG(3, "CDataServerChannel::CommitAsk", "no free slot: request answered with an error");
            if (CDataServerDataBaseAsk* data = DataAsk(ask)) data->SetResultCode(kDataServerResultNetwork);
            AsyncReply(ask);
            return;
        }
    }
    // This commit sends now; left in the resend list, the request would go out a second time at
    // the next timer.
    RemoveResend(index);
    // With no adopted session a new request simply stays in its slot, still unsent, until
    // SendUnsentAsks picks it up at the next adoption.
    SendAskData(index, false);
}

void CDataServerChannel::CancelAsk(CAsk* ask)
{
    if (!ask || ask->GetAskType() == kDataServerDisConnectAskType) return;
    int index = -1;
    if (!FindAskSlot(ask, index)) return;
    CDataServerDataBaseAsk* data = DataAsk(ask);
    // The cancel packet must go out before FreeSlot, because SendAskData takes the request from
    // its slot. Only subscriptions send one; other requests just lose their slot, and the new
    // generation turns away a late reply.
    if (ask->GetAskType() == kDataServerDataAskType && data && data->IsSubMessage()) SendAskData(index, true);
    FreeSlot(index);
}

void CDataServerChannel::Answer(CDataServerDataBaseAsk* ask)
{
    // Used for replies and pushes. The answers SendAskData makes itself bypass this choice and go
    // out by AsyncReply.
    if (ask->IsAsyncReplyAsker())
        AsyncReply(ask);
    else
        Reply(ask);
}

// Encodes the request in the slot and sends it through the adopted session; without one it returns
// and leaves the slot as it was. With cancel set it sends the request's cancel packet and answers
// nobody. Otherwise the request is refused, fails with a network error, waits for its reply, or,
// when it needs no response, is answered at once.
void CDataServerChannel::SendAskData(int slot, bool cancel)
{
    TChannelAskSlot& s = m_slots[slot];
    if (!s.ask || !m_pAdopted || s.ask->GetAskType() != kDataServerDataAskType) return;
    CDataServerDataBaseAsk* ask = DataAsk(s.ask);
    if (!ask) return;
    // Refused once: marked so that no later adoption answers it again.
    auto refuse = [&] {
        s.sent = 1;
        s.answered = 1;
        if (!cancel) {
            ask->SetResultCode(kDataServerResultBadPacket);
            AsyncReply(ask);
        }
    };
    if (ask->GetAskReqData().IsEmpty() || !ask->IsValid()) {
        refuse();
        return;
    }
    // The announced total sets the size of the buffer. The encoder's count is cut to it, so
    // SendToSdk is not told of more units than the vector holds.
    const uint16_t total = ask->GetPacketHeadExTotalNum();
    std::vector<TPacketHeadExUnit> units(total);
    uint16_t count = total ? ask->EncodePacketHeadEx(cancel, total, units.data()) : 0;
    if (count > total) count = total;
    uint16_t allocated = 0;
    int length = 0;
    // The body goes back through FreeEncryptionAskReqData on both paths below, with the same
    // allocated and length values. A negative length means there is no body to send.
    const char* body = ask->GetEncryptionAskReqData(allocated, length);
    if (length < 0) {
        ask->FreeEncryptionAskReqData(allocated, length, body);
        refuse();
        return;
    }
    // The send generation of this send: replies of earlier sends in this slot are stale from here on.
    m_slotLock.WriteLock();
    // Done before SendToSdk, which stores this generation with the request id; moved later, the
    // reply to this very send would look stale.
    s.generation = ++m_nGeneration;
    m_slotLock.WriteUnlock();
    const bool needResponse = ask->IsNeedResponse();
    const bool ok = SendToSdk(ask->GetMessageType(), body, length, count ? units.data() : nullptr, count, needResponse,
                              slot, ask->GetTimeOut());
    ask->FreeEncryptionAskReqData(allocated, length, body);
    units.clear();
    if (!ok) {
        // A retried request keeps its sent flag as it was and joins the resend list. It is still
        // answered with the error below, so the asker may hear of the failure first and of a
        // result later.
        if (ask->IsNeedRetryWithFail())
            AddResend(slot);
        else
            s.sent = 1;
        s.answered = 1;
        // CancelAsk frees the slot right after this call, which also takes it out of the resend
        // list.
        if (!cancel) {
            ask->SetResultCode(kDataServerResultNetwork);
            AsyncReply(ask);
        }
        return;
    }
    s.sent = 1;
    if (cancel) return;
    if (ask->IsSubMessage()) AddSubscribed(slot);
    if (needResponse) return;
    // No reply will come to set this, and a request left unanswered could not be committed again.
    s.answered = 1;
    AsyncReply(ask);
}

// Sends through the adopted session and returns the request id, or a negative value on failure.
// The id is mapped only when a response is expected, as otherwise nothing would look the entry up
// and clear it.
int CDataServerChannel::SendMapped(uint16_t type, const char* body, int length, const TPacketHeadExUnit* units,
                                   uint16_t count, bool needResponse, int timeOutMs, int32_t slot, uint32_t generation)
{
    if (!m_pAdopted) return -1;
    // Held across the send so that the entry exists before the reply can be looked up.
    m_idMutex.LockMutex();
    const int id = m_pAdopted->SendAsyn(type, body, length, units, count, needResponse, timeOutMs);
    if (id >= 0 && id <= 0xFFFF && needResponse) m_idMap[id] = TIdEntry{slot, generation};
    m_idMutex.UnLockMutex();
    return id;
}

bool CDataServerChannel::SendToSdk(uint16_t type, const char* body, int length, const TPacketHeadExUnit* units,
                                   uint16_t count, bool needResponse, int slot, int timeOutMs)
{
    // Reads the slot's generation as it stands, so SendAskData must have raised it already. An id
    // of 0 is a success.
    return SendMapped(type, body, length, units, count, needResponse, timeOutMs, slot, m_slots[slot].generation) >= 0;
}

// =============================================================================================
// Connection
// =============================================================================================
void CDataServerChannel::Connect(CConnectAskBase* ask)
{
    CloseConnection();
    const std::vector<CServerSite>& sites = ask->GetServerSite();
    m_sites.clear();
    if (!sites.empty()) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        const size_t k = static_cast<size_t>(std::rand()) % sites.size();
        // Starts at a random site and keeps the cyclic order: for sites A, B, C and k = 2 the list
        // becomes C, A, B. The list stays in m_sites for later reconnects.
        for (size_t i = 0; i < sites.size(); ++i) m_sites.push_back(sites[(k + i) % sites.size()]);
    }
    ConnectAllSites();
}

// Starts a login at each site instead of trying them in turn; OnTimer adopts the best of those
// that connect and drops the others.
void CDataServerChannel::ConnectAllSites()
{
    m_nLastConnect = GetTickCount();
    for (const CServerSite& site : m_sites) {
        auto* sdk = new CDataServerSdk(site, m_hLog, this, m_strUser.GetString(), m_strPassword.GetString());
        m_sessionLock.WriteLock();
        // Listed before Login, so a status callback either finds the session by its handle or sees
        // a login under way and keeps the status for TakeEarlyStatus.
        m_sessions.push_back(sdk);
        m_sessionLock.WriteUnlock();
        sdk->Login();
        TakeEarlyStatus(sdk);
    }
    m_earlyStatusMutex.LockMutex();
    m_earlyStatus.clear();  // every session holds its handle now: later statuses find it
    m_earlyStatusMutex.UnLockMutex();
    m_nStatus = kDataServerStatusConnecting;
    ReplyConnectAsks();
    ReplyStatusAsks();
}

void CDataServerChannel::TakeEarlyStatus(CDataServerSdk* sdk)
{
    const int32_t handle = sdk->GetLoginHandle();
    // A negative handle belongs to no login, so no stored status can be meant for this session.
    if (handle < 0) return;
    // A callback that missed the handle runs under the read lock: once the write lock is ours, its
    // status is in the map (or it saw the handle and told the session itself).
    m_sessionLock.WriteLock();
    m_earlyStatusMutex.LockMutex();
    const auto it = m_earlyStatus.find(handle);
    const bool early = it != m_earlyStatus.end();
    const int status = early ? it->second : 0;
    if (early) m_earlyStatus.erase(it);
    m_earlyStatusMutex.UnLockMutex();
    m_sessionLock.WriteUnlock();
    // Told after both locks are released, unlike in the callback, which holds the read lock during
    // the call.
    if (early) sdk->ClientStatusNotify(status);
}

void CDataServerChannel::DestroySdks()
{
    m_sessionLock.WriteLock();
    CDataServerSdk* adopted = m_pAdopted;
    // Cleared under the write lock: a callback still using the session under the read lock
    // finishes first, and later ones no longer find it as adopted.
    m_pAdopted = nullptr;
    m_sessionLock.WriteUnlock();
    delete adopted;
    // With m_pAdopted now null, none of the sessions still listed is spared.
    DestroyOtherSdks();
}

// Drops all sessions and turns connecting into failed and connected into lost. In any other state
// it returns without a notification, so closing twice tells the askers once.
void CDataServerChannel::CloseConnection()
{
    DestroySdks();
    if (m_nStatus == kDataServerStatusConnecting)
        m_nStatus = kDataServerStatusConnectFailed;
    else if (m_nStatus == kDataServerStatusConnected)
        m_nStatus = kDataServerStatusConnectionLost;
    else
        return;
    NotifyConnectStatus();
}

// Empties the session list and deletes its sessions except the adopted one, which from then on is
// held by m_pAdopted alone.
void CDataServerChannel::DestroyOtherSdks()
{
    std::vector<CDataServerSdk*> out;
    m_sessionLock.WriteLock();
    for (CDataServerSdk* sdk : m_sessions)
        if (sdk != m_pAdopted) out.push_back(sdk);
    m_sessions.clear();
    m_sessionLock.WriteUnlock();
    for (CDataServerSdk* sdk : out) delete sdk;
}

// The askers hear of the change before any data request is touched. A failed connect leaves the
// data requests alone: they wait unsent for a later adoption.
void CDataServerChannel::NotifyConnectStatus()
{
    ReplyConnectAsks();
    ReplyStatusAsks();
    if (m_nStatus == kDataServerStatusConnected)
        SendUnsentAsks();
    else if (m_nStatus == kDataServerStatusConnectionLost)
        MarkAsksForResend();
}

CServerSite CDataServerChannel::CurrentSite() const
{
    CServerSite site;
    // Without an adopted session the site is returned as constructed, and that is what askers get
    // after a close.
    if (m_pAdopted)
        site.SetServerSite(m_pAdopted->GetSiteName(), m_pAdopted->GetAddress(), m_pAdopted->GetPort(), 0, 1, 0, 0);
    return site;
}

void CDataServerChannel::ReplyConnectAsks()
{
    const CServerSite site = CurrentSite();
    for (int i : CollectSlotsByAskType(kDataServerConnectAskType)) {
        CAsk* holder = nullptr;
        // GetSlotAsk fills holder before the cast, so the reference is released below even when
        // the cast gives null. It also keeps the request alive if its reply handler cancels it.
        if (CConnectAskBase* connect = dynamic_cast<CConnectAskBase*>(GetSlotAsk(i, holder))) {
            connect->SetCurConnectServerSite(site);
            Reply(holder);
        }
        ReleaseSlotAsk(holder);
    }
}

void CDataServerChannel::ReplyStatusAsks()
{
    const CServerSite site = CurrentSite();
    for (int i : CollectSlotsByAskType(kDataServerConnectStatusAskType)) {
        CAsk* holder = nullptr;
        if (CConnectStatusAskBase* status = dynamic_cast<CConnectStatusAskBase*>(GetSlotAsk(i, holder))) {
            status->SetConnectStatus(m_nStatus);
            status->SetCurConnectServerSite(site);
            Reply(holder);
        }
        ReleaseSlotAsk(holder);
    }
}

void CDataServerChannel::SendUnsentAsks()
{
    for (int i : CollectSlotsByAskType(kDataServerDataAskType)) {
        // Checked again for each slot, because answering an earlier request may have freed or
        // already sent this one.
        if (m_slots[i].ask && !m_slots[i].sent) {
            m_slots[i].answered = 0;
            SendAskData(i, false);
        }
    }
}

// Prepares the data requests for the next session after a connection is lost. Those to be repeated
// get their sent flag cleared instead of a place in the resend list, because SendUnsentAsks runs
// at the next adoption. Requests not yet sent, and answered ones that are not subscriptions, stay
// as they are.
void CDataServerChannel::MarkAsksForResend()
{
    // The ids belong to the lost session; kept, they could tie a number used by the next session
    // to an old send.
    ResetRequestMap();
    m_subscribedLock.WriteLock();
    ListReset(&m_subscribed, m_subscribedNodes.get(), m_nSlotCount);
    m_subscribedLock.WriteUnlock();
    ListReset(&m_resend, m_resendNodes.get(), m_nSlotCount);
    for (int i : CollectSlotsByAskType(kDataServerDataAskType)) {
        TChannelAskSlot& s = m_slots[i];
        CDataServerDataBaseAsk* ask = DataAsk(s.ask);
        if (!ask || !s.sent) continue;
        // A subscription is sent again even if it was answered, because the new session knows
        // nothing of it. SendAskData puts it back in the list emptied above.
        if (ask->IsSubMessage()) {
            s.sent = 0;
        } else if (!s.answered && ask->IsNeedRetryWithFail()) {
            s.sent = 0;
        } else if (!s.answered) {
            // In flight and not retried: its reply can no longer arrive.
            s.answered = 1;
            ask->SetResultCode(kDataServerResultNetwork);
            CAsk* holder = nullptr;
            // Holds a reference during the reply, whose handler may cancel the request and free
            // the slot.
            GetSlotAsk(i, holder);
            AsyncReply(ask);
            ReleaseSlotAsk(holder);
        }
    }
}

void CDataServerChannel::SendHeartBeat()
{
    // Measured from the session's last send, so a connection in regular use needs no heartbeat.
    if (!m_pAdopted || GetTimeInterval(m_pAdopted->GetLastSendTime()) < kDataServerHeartBeatMs) return;
    m_nLastHeartBeat = GetTickCount();
    uint16_t type = kDataServerHeartBeatDefaultType;
    CString text;
    CDataServerSdk::HeartBeatRequest(type, text);
    // The id is mapped to the heartbeat marker instead of a slot, so PostEvent drops the reply
    // without looking for a request.
    SendMapped(type, text.GetString(), text.GetLength(), nullptr, 0, true, kDataServerHeartBeatTimeOutMs,
               kDataServerIdHeartBeat, 0);
}

// One turn delivers queued events, then checks the adopted session, then elects or reconnects if
// there is none. A session closed in the middle part falls through to the last part in the same
// call.
void CDataServerChannel::OnTimer()
{
    // Must come first: closing the connection clears the id map, and OnResponseEvent drops a reply
    // whose entry is gone.
    ProcessEvents();
    if (m_pAdopted) {
        if (m_pAdopted->GetState() == kSdkStateConnected) {
            if (GetTimeInterval(m_pAdopted->GetLastRecvTime()) <= kDataServerWatchdogMs) {
                ResendFailedAsks();
                SendHeartBeat();
            } else {
                DSC_LOG(3, "CDataServerChannel::OnTimer", "no reply from %s:%d for %u ms: connection closed",
                        m_pAdopted->GetAddress(), m_pAdopted->GetPort(), kDataServerWatchdogMs);
                // m_nLastConnect is not moved here, so if the last login round is older than
                // kDataServerReconnectMs, the reconnect below starts in this same call.
                CloseConnection();
            }
        } else {
            // Restarts the clock, so that a session that dropped by itself is followed by the full
            // reconnect wait.
            m_nLastConnect = GetTickCount();
            CloseConnection();
        }
    }
    if (m_pAdopted) return;
    if (m_sessions.empty()) {
        if (GetTimeInterval(m_nLastConnect) > kDataServerReconnectMs) ConnectAllSites();
        return;
    }
    // The highest priority wins, and among equals the lower login time. With priority/time pairs
    // 1/80, 2/120 and 2/90 the third is chosen. The choice is made at the first timer that finds a
    // connected session, without waiting for the slower ones.
    CDataServerSdk* best = nullptr;
    for (CDataServerSdk* sdk : m_sessions) {
        if (sdk->GetState() != kSdkStateConnected) continue;
        if (!best || sdk->GetPriority() > best->GetPriority() ||
            (sdk->GetPriority() == best->GetPriority() && sdk->GetLoginTime() < best->GetLoginTime()))
            best = sdk;
    }
    if (best) {
        m_sessionLock.WriteLock();
        // The callbacks read this pointer under the read lock.
        m_pAdopted = best;
        m_sessionLock.WriteUnlock();
        m_nStatus = kDataServerStatusConnected;
        DSC_LOG(2, "CDataServerChannel::OnTimer", "data server %s:%d adopted", best->GetAddress(), best->GetPort());
        NotifyConnectStatus();
        DestroyOtherSdks();
    } else if (GetTimeInterval(m_nLastConnect) > kDataServerElectionMs) {
        // No site connected in time. The wait for the next round counts from here, and
        // CloseConnection drops the unfinished sessions and reports the failure.
        m_nLastConnect = GetTickCount();
        CloseConnection();
    }
}

// =============================================================================================
// Callbacks and events
// =============================================================================================
void CDataServerChannel::DataServerStatusCallback(int32_t login, int32_t status, int32_t, int32_t, void* user)
{
    auto* self = static_cast<CDataServerChannel*>(user);
    if (!self) return;
    self->m_sessionLock.ReadLock();
    bool known = false;
    bool loggingIn = false;
    if (self->m_pAdopted && self->m_pAdopted->GetLoginHandle() == login) {
        self->m_pAdopted->ClientStatusNotify(status);
        known = true;
    }
    // Right after an adoption the adopted session is still in this list; the comparison below
    // keeps it from being told the same status twice.
    for (CDataServerSdk* sdk : self->m_sessions) {
        const int32_t handle = sdk->GetLoginHandle();
        if (handle == login) {
            if (sdk != self->m_pAdopted) sdk->ClientStatusNotify(status);
            known = true;
            break;
        }
        // A negative handle marks a session whose Login has not returned its handle yet. Only then
        // can an unknown login belong to one of ours; otherwise the status is ignored.
        loggingIn = loggingIn || handle < 0;
    }
    if (!known && loggingIn) {
        // Ahead of the session's handle (see m_earlyStatus).
        self->m_earlyStatusMutex.LockMutex();
        self->m_earlyStatus[login] = status;
        self->m_earlyStatusMutex.UnLockMutex();
    }
    self->m_sessionLock.ReadUnlock();
}

void CDataServerChannel::DataServerDataCallback(int32_t login, int32_t kind, uint16_t requestId, int32_t error,
                                                uint16_t messageType, DataClientResponseHandle response, void* user)
{
    auto* self = static_cast<CDataServerChannel*>(user);
    if (!self) {
        // Each path must dispose of the response once: a session that is found receives it,
        // otherwise it is destroyed here.
        if (response) DataClientCalls().DestroyResponseHandle(response);
        return;
    }
    self->m_sessionLock.ReadLock();
    CDataServerSdk* target = nullptr;
    // Once a session is adopted, data from the other logins is dropped. Before that, a session
    // still in the election receives its own.
    if (self->m_pAdopted) {
        if (self->m_pAdopted->GetLoginHandle() == login) target = self->m_pAdopted;
    } else {
        for (CDataServerSdk* sdk : self->m_sessions) {
            if (sdk->GetLoginHandle() == login) {
                target = sdk;
                break;
            }
        }
    }
    if (target)
        target->AsyncClientData(kind, requestId, error, messageType, response);
    else if (response)
        DataClientCalls().DestroyResponseHandle(response);
    self->m_sessionLock.ReadUnlock();
}

void CDataServerChannel::PostSdkEvent(CDataServerSdk*, int kind, uint16_t id, uint16_t type, int result,
                                      uint16_t unitCount, TPacketHeadExUnit* units, const char* data, unsigned length)
{
    PostEvent(kind, id, type, result, unitCount, units, data, length);
}

// True when the slot still holds the request of that send and its type fits. PostEvent uses it to
// drop stale replies before they are copied and queued.
bool CDataServerChannel::IsLiveResponse(uint16_t type, int slot, uint32_t generation)
{
    CAsk* holder = nullptr;
    CDataServerDataBaseAsk* ask = DataAsk(GetSlotAsk(slot, holder, &generation));
    const bool live = ask && SameType(ask->GetMessageType(), type);
    ReleaseSlotAsk(holder);
    return live;
}

// Takes over units, which are released here for a dropped reply and by FreeEvent otherwise, but
// only copies data. Replies (kinds 0 and 1) are matched to a slot by request id; a push has no id
// entry. Only kind 0 is filtered here; kind 1 is queued unchecked and tested in OnResponseEvent.
void CDataServerChannel::PostEvent(int kind, uint16_t id, uint16_t type, int result, uint16_t unitCount,
                                   TPacketHeadExUnit* units, const char* data, unsigned length)
{
    TIdEntry entry;
    if (kind == 0 || kind == 1) {
        m_idMutex.LockMutex();
        entry = m_idMap[id];
        m_idMutex.UnLockMutex();
    }
    if (kind == 0 && (entry.slot == kDataServerIdNone || entry.slot == kDataServerIdHeartBeat ||
                      !IsLiveResponse(type, entry.slot, entry.generation))) {
        if (units) DataClientCalls().ReleaseHeadEx(units);
        return;
    }
    auto* event = new TDataServerEvent;
    event->kind = kind;
    event->requestId = id;
    event->messageType = type;
    event->result = result;
    event->unitCount = unitCount;
    event->units = units;
    event->slot = entry.slot;
    event->generation = entry.generation;
    if (length > 0 && data) {
        event->data = new char[length];
        std::memcpy(event->data, data, length);
        event->length = length;
    }
    // Must precede the queueing below: once in the list, the event may be processed and freed by
    // the timer at any moment. The request thus sees the data here first and again in OnResponse.
    if (kind == 0)
        OnThreadResponse(event);
    else if (kind == 2 && result != kPushResubscribe)
        OnThreadSubPush(event);
    m_eventMutex.LockMutex();
    m_events.push_back(event);
    m_eventMutex.UnLockMutex();
}

void CDataServerChannel::OnThreadResponse(TDataServerEvent* event)
{
    CAsk* holder = nullptr;
    // The generation is tested again, since the request may have been freed or sent anew after
    // IsLiveResponse let the reply through.
    CDataServerDataBaseAsk* ask = DataAsk(GetSlotAsk(event->slot, holder, &event->generation));
    if (ask && SameType(ask->GetMessageType(), event->messageType))
        ask->OnThreadResponse(event->result, event->units, static_cast<uint16_t>(event->unitCount), event->data,
                              event->length);
    ReleaseSlotAsk(holder);
}

// Calls fn for each subscription of the push's type and, if the push carries a key, of the same
// key. A reference is held during the call, so fn may cancel the request.
template <typename Fn>
void CDataServerChannel::ForEachMatchingSub(const TDataServerEvent* event, Fn&& fn)
{
    const TPacketHeadExUnit* key = PushSubKey(event);
    for (int i : GetSubscribedSlots()) {
        CAsk* holder = nullptr;
        CDataServerDataBaseAsk* ask = DataAsk(GetSlotAsk(i, holder));
        if (ask && ask->IsSubMessage() && SameType(ask->GetMessageType(), event->messageType)) {
            bool match = true;
            if (key) {
                uint16_t length = 0;
                const char* own = ask->GetSubKey(length);
                // The lengths must be equal and the text match without regard to case: "ab1" fits
                // "AB1" but not "AB12". Two empty keys match without their pointers being read.
                match = length == key->length &&
                        (length == 0 ||
                         (own && key->value && strncasecmp(own, static_cast<const char*>(key->value), length) == 0));
            }
            if (match) fn(i, ask);
        }
        ReleaseSlotAsk(holder);
    }
}

void CDataServerChannel::OnThreadSubPush(TDataServerEvent* event)
{
    ForEachMatchingSub(event, [event](int, CDataServerDataBaseAsk* ask) {
        ask->OnThreadResponse(event->result, event->units, static_cast<uint16_t>(event->unitCount), event->data,
                              event->length);
    });
}

// Leaves the answered flag and the subscription as they are, so the same request can be answered
// by each further push.
void CDataServerChannel::OnPushEvent(TDataServerEvent* event)
{
    ForEachMatchingSub(event, [this, event](int, CDataServerDataBaseAsk* ask) {
        ask->OnResponse(event->result, event->units, static_cast<uint16_t>(event->unitCount), event->data,
                        event->length);
        Answer(ask);
    });
}

void CDataServerChannel::ResubscribeAsks(TDataServerEvent* event)
{
    for (int i : GetSubscribedSlots()) {
        CDataServerDataBaseAsk* ask = DataAsk(m_slots[i].ask);
        // Only queued here; ResendFailedAsks sends it later in the same OnTimer call if the
        // session is still good. The sub key is not compared, so all subscriptions of the type are
        // renewed.
        if (ask && ask->IsSubMessage() && SameType(ask->GetMessageType(), event->messageType)) AddResend(i);
    }
}

// Delivers a reply to its request on the timer's turn. Both the id entry and the slot must still
// carry the event's generation, because the request may have been cancelled or sent again while
// the event was queued.
void CDataServerChannel::OnResponseEvent(TDataServerEvent* event)
{
    m_idMutex.LockMutex();
    TIdEntry& entry = m_idMap[event->requestId];
    // The id may have been given out again meanwhile. If the event is for slot 12, generation 40,
    // and the entry now says slot 30, generation 41, the entry belongs to the newer send and must
    // stay.
    const bool mapped = entry.slot == event->slot && entry.generation == event->generation;
    if (mapped) entry = TIdEntry();
    m_idMutex.UnLockMutex();
    if (!mapped || event->slot == kDataServerIdNone || event->slot == kDataServerIdHeartBeat ||
        !InSlotRange(event->slot))
        return;
    TChannelAskSlot& s = m_slots[event->slot];
    if (s.generation != event->generation) return;
    CAsk* holder = nullptr;
    CDataServerDataBaseAsk* ask = DataAsk(GetSlotAsk(event->slot, holder));
    if (ask && SameType(ask->GetMessageType(), event->messageType)) {
        // Set before the request's code runs, so that a handler can commit the same request again
        // at once.
        s.answered = 1;
        ask->SetResultCode(event->result);
        ask->OnResponse(event->result, event->units, static_cast<uint16_t>(event->unitCount), event->data,
                        event->length);
        // OnResponse may have cancelled the request and the slot may have a new owner, so the slot
        // is compared before it is marked for resending.
        if (event->result == kDataServerResultTimeOut && ask->IsNeedRetryWithFail() && s.ask == ask) {
            s.sent = 0;
            AddResend(event->slot);
        }
        // Comes after AddResend on purpose: if the asker now cancels or commits again, FreeSlot or
        // CommitData takes the slot out of the resend list, and nothing is sent twice.
        Answer(ask);
    }
    ReleaseSlotAsk(holder);
}

size_t CDataServerChannel::GetQueuedEventCount()
{
    m_eventMutex.LockMutex();
    const size_t n = m_events.size();
    m_eventMutex.UnLockMutex();
    return n;
}

void CDataServerChannel::FreeEvent(TDataServerEvent* event)
{
    // The units came from the client library and go back to it; the data is the copy PostEvent
    // made.
    if (event->units) DataClientCalls().ReleaseHeadEx(event->units);
    delete[] event->data;
    delete event;
}

// Takes events in order until the queue is empty or the push limit is reached. Replies and
// resubscribe orders do not count towards the limit; what is left waits for the next timer.
void CDataServerChannel::ProcessEvents()
{
    int pushes = 0;
    while (pushes < kDataServerPushesPerTimer) {
        TDataServerEvent* event = nullptr;
        m_eventMutex.LockMutex();
        if (!m_events.empty()) {
            event = m_events.front();
            m_events.pop_front();
        }
        // Unlocked before the event is handled, so callbacks can go on queueing. Events added
        // meanwhile are still taken by this loop.
        m_eventMutex.UnLockMutex();
        if (!event) return;
        if (event->kind == 0 || event->kind == 1) {
            OnResponseEvent(event);
        } else if (event->kind == 2) {
            if (event->result == kPushResubscribe) {
                ResubscribeAsks(event);
            } else {
                OnPushEvent(event);
                ++pushes;
            }
        }
        FreeEvent(event);
    }
}

void CDataServerChannel::ClearEvents()
{
    m_eventMutex.LockMutex();
    std::list<TDataServerEvent*> events;
    // Swapped out under the lock and freed after it. The events are dropped without being
    // delivered to their requests.
    events.swap(m_events);
    m_eventMutex.UnLockMutex();
    for (TDataServerEvent* event : events) FreeEvent(event);
}
