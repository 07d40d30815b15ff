// The data-server channel: the one channel of the data-server side.
//
// The dispatcher hands it every request of the kinds 0x6001 to 0x6004. Each
// live request sits in one of 4095 slots (slots 0 to 2 are never used, so the
// request-id marks -1 and 2 never collide with a slot in use). Data requests
// go out through the elected client session (CDataServerSdk); returned
// request ids map back to slots; replies, time-outs and pushes come in on the
// data-client callback thread, run the request's OnThreadResponse there and
// are queued for the channel's timer, which delivers OnResponse and the answer
// on the dispatcher's thread.
//
// Connection: a connect command replaces the sites (rotated from a random
// start), every site logs in at once, and the timer elects among the sessions
// whose login completed (highest priority, then shortest login time, then the
// first in list order). The adopted session is watched (state, 120000 ms of
// silence) and kept alive by a heartbeat after 60000 ms without a send.
//
// Safe forms of this library:
//   - No free slot: a data request is answered with result 2 (connect and
//     status requests are answered once, as at a commit) instead of being
//     dropped unanswered.
//   - ResendFailedAsks takes the resend list as it stands and tries each slot
//     once per pass; a slot that fails again waits for the next pass.
//   - A request id belongs to one send of one slot: the id map keeps the slot's
//     send generation beside its index, so a late reply (or time-out) of an
//     earlier send never reaches a later request, or a later send, in that slot.
//   - The id map entry of a send is written before a reply to it can be
//     handled (the id mutex is held across the library's send; the library
//     never waits for its callback thread there).
//   - An invalid or empty request is answered once (result 6) and marked sent
//     and answered, so a later adoption does not answer it again.
//   - At a connection loss an in-flight request that is not retried is
//     answered with result 2 (its reply can no longer arrive).
//   - Connect and status requests reach their CConnectAskBase and
//     CConnectStatusAskBase parts through a checked cast; a request of such a
//     kind without that part is answered once and takes no slot.
//
// Locks, on the data-client callback thread: the session-list read lock for the
// whole callback; inside it the id mutex, the slot read lock, the subscribed
// read lock and the event mutex are each taken and released in turn (a
// request's OnThreadResponse, which takes a data-server manager's write lock,
// runs with none of them held). The dispatcher's thread takes the session-list
// write lock only to adopt, add or take out sessions, with no other channel
// lock held, and destroys sessions after releasing it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "DataServerSdk.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

class CDataServerDataBaseAsk;

inline constexpr int kDataServerSlotCount = 4095;
inline constexpr int kDataServerFirstSlot = 3;
inline constexpr int kDataServerIdMapSize = 65536;
inline constexpr int32_t kDataServerIdNone = -1;
inline constexpr int32_t kDataServerIdHeartBeat = 2;

inline constexpr int kDataServerStatusConnecting = 0;
inline constexpr int kDataServerStatusConnected = 1;
inline constexpr int kDataServerStatusConnectFailed = 2;
inline constexpr int kDataServerStatusConnectionLost = 3;

inline constexpr uint32_t kDataServerElectionMs = 5000;
inline constexpr uint32_t kDataServerReconnectMs = 10000;
inline constexpr uint32_t kDataServerWatchdogMs = 120000;
inline constexpr uint32_t kDataServerHeartBeatMs = 60000;
inline constexpr int kDataServerHeartBeatTimeOutMs = 10000;
inline constexpr int kDataServerPushesPerTimer = 30;

// One slot.
struct TChannelAskSlot {
    uint8_t sent = 0;      // the request has gone out, or will not be retried
    uint8_t answered = 0;  // a reply, a failure or a final answer was given
    int index = 0;
    CAsk* ask = nullptr;      // holds one reference
    uint32_t generation = 0;  // bumped at every send and every free
};

// One queued callback.
struct TDataServerEvent {
    int kind = 0;  // 0 response, 1 time-out, 2 push
    uint16_t requestId = 0;
    uint16_t messageType = 0;
    int result = 0;
    int unitCount = 0;
    TPacketHeadExUnit* units = nullptr;  // released with DataClientApi_ReleaseHeadEx
    char* data = nullptr;
    unsigned length = 0;
    int slot = kDataServerIdNone;  // the id map's entry when the event was posted (responses, time-outs)
    uint32_t generation = 0;       // and the send generation it gave
};

class CDataServerChannel : public CChannel, public CDataServerSdkOwner {
public:
    explicit CDataServerChannel(void* logHandle);
    ~CDataServerChannel() override;

    CDataServerChannel(const CDataServerChannel&) = delete;
    CDataServerChannel& operator=(const CDataServerChannel&) = delete;

    void CommitAsk(CAsk* ask) override;
    void CancelAsk(CAsk* ask) override;
    bool IsMyAsk(CAsk* ask) override;
    void OnTimer() override;

    virtual void OnThreadResponse(TDataServerEvent* event);
    virtual void OnThreadSubPush(TDataServerEvent* event);

    // CDataServerSdkOwner: one event of a session, on the callback thread.
    void PostSdkEvent(CDataServerSdk* sdk, int kind, uint16_t id, uint16_t type, int result, uint16_t unitCount,
                      TPacketHeadExUnit* units, const char* data, unsigned length) override;
    void PostEvent(int kind, uint16_t id, uint16_t type, int result, uint16_t unitCount, TPacketHeadExUnit* units,
                   const char* data, unsigned length);

    // The data-client callbacks (user pointer = the channel).
    static void DataServerStatusCallback(int32_t login, int32_t status, int32_t value1, int32_t value2, void* user);
    static void DataServerDataCallback(int32_t login, int32_t kind, uint16_t requestId, int32_t error,
                                       uint16_t messageType, DataClientResponseHandle response, void* user);

    // --- state, for the entry points and tests (dispatcher's thread)
    int GetStatus() const { return m_nStatus; }
    const std::vector<CServerSite>& GetServerSites() const { return m_sites; }
    CDataServerSdk* GetAdoptedSdk() const { return m_pAdopted; }
    size_t GetSessionCount() const { return m_sessions.size(); }
    const std::list<CDataServerSdk*>& GetSessions() const { return m_sessions; }
    const TChannelAskSlot& GetSlot(int index) const { return m_slots[index]; }
    std::vector<int> GetUsedSlots() const;
    std::vector<int> GetResendSlots() const;
    std::vector<int> GetSubscribedSlots() const;
    size_t GetQueuedEventCount();
    int32_t GetRequestMapEntry(uint16_t id);

    void ResendFailedAsks();

private:
    // slots and lists
    void InitSlots();
    void FreeSlots();
    void SetSlotAsk(int slot, CAsk* ask);
    // The request of the slot with one reference added to holder; with a
    // generation, only while the slot's send generation is that one.
    CAsk* GetSlotAsk(int slot, CAsk*& holder, const uint32_t* generation = nullptr);
    void ReleaseSlotAsk(CAsk*& holder);
    bool FindAskSlot(CAsk* ask, int& index);
    int TakeFreeSlot(CAsk* ask);
    void FreeSlot(int index);
    void AddSubscribed(int index);
    void RemoveSubscribed(int index);
    void AddResend(int index);
    void RemoveResend(int index);
    std::vector<int> CollectSlotsByAskType(int kind) const;
    void ResetRequestMap();
    void SendAskData(int slot, bool cancel);
    bool SendToSdk(uint16_t type, const char* body, int length, const TPacketHeadExUnit* units, uint16_t count,
                   bool needResponse, int slot, int timeOutMs);
    int SendMapped(uint16_t type, const char* body, int length, const TPacketHeadExUnit* units, uint16_t count,
                   bool needResponse, int timeOutMs, int32_t slot, uint32_t generation);
    void Answer(CDataServerDataBaseAsk* ask);
    void CommitConnectKind(CAsk* ask);
    void CommitData(CAsk* ask);

    // connection
    void Connect(CConnectAskBase* ask);
    void ConnectAllSites();
    // Hands the session a status the library reported before its Login call returned.
    void TakeEarlyStatus(CDataServerSdk* sdk);
    void CloseConnection();
    void DestroySdks();  // the adopted session and every listed one
    void DestroyOtherSdks();
    void NotifyConnectStatus();
    CServerSite CurrentSite() const;
    void ReplyConnectAsks();
    void ReplyStatusAsks();
    void SendUnsentAsks();
    void MarkAsksForResend();
    void SendHeartBeat();
    void ProcessEvents();
    bool IsLiveResponse(uint16_t type, int slot, uint32_t generation);
    void OnResponseEvent(TDataServerEvent* event);
    template <typename Fn>
    void ForEachMatchingSub(const TDataServerEvent* event, Fn&& fn);
    void OnPushEvent(TDataServerEvent* event);
    void ResubscribeAsks(TDataServerEvent* event);
    void ClearEvents();
    static void FreeEvent(TDataServerEvent* event);

    void* m_hLog;
    std::vector<CServerSite> m_sites;
    int m_nStatus = kDataServerStatusConnectionLost;
    CString m_strUser;
    CString m_strPassword;

    UtilMutex m_idMutex;
    struct TIdEntry {
        int32_t slot = kDataServerIdNone;
        uint32_t generation = 0;
    };
    std::vector<TIdEntry> m_idMap;

    UtilMutex m_eventMutex;
    std::list<TDataServerEvent*> m_events;

    UtilRWLock m_sessionLock;
    CDataServerSdk* m_pAdopted = nullptr;
    std::list<CDataServerSdk*> m_sessions;
    // The library may report a login's status on its own thread before Login has returned the
    // handle to the session: the last such status per handle waits here (kept only while a
    // session is logging in) until ConnectAllSites hands it to the session.
    UtilMutex m_earlyStatusMutex;
    std::map<int32_t, int> m_earlyStatus;

    bool m_bClientInit = false;
    uint32_t m_nGeneration = 0;
    uint32_t m_nLastConnect = 0;
    uint32_t m_nLastHeartBeat = 0;

    int m_nSlotCount = kDataServerSlotCount;
    std::unique_ptr<TChannelAskSlot[]> m_slots;
    mutable UtilRWLock m_slotLock;
    std::unique_ptr<TListIndexNode[]> m_slotNodes;
    TList m_used;
    TList m_free;
    mutable UtilRWLock m_subscribedLock;
    std::unique_ptr<TListIndexNode[]> m_subscribedNodes;
    TList m_subscribed;
    std::unique_ptr<TListIndexNode[]> m_resendNodes;
    TList m_resend;
};
