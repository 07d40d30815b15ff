// One login to one data-server site through the data-client library.
//
// States: 2 down or not logged in (construction, failed login, transport down,
// failed probe send); 0 logged in at transport level, probe pending (Login
// got a handle); 1 connected (the probe, request "DataServerHeartBeat" or
// message type 0x100 with an empty body when it is not configured, was
// answered with its type and error 0).
//
// Every response, time-out and push of the login becomes one event of the
// owner (the data-server channel), with framed and compressed replies decoded
// on the way (CDataServerDataBaseAsk::DecodeRspData):
//   - a reply with units that cannot be decoded: result 6 with the raw body;
//   - a reply with a non-zero error: that error (with its body, when it has one);
//   - a time-out: result 3, no body.
//
// Threads: ClientStatusNotify and AsyncClientData run on the data-client
// callback thread; SendAsyn on the channel's threads. The state, ticks,
// counters and login handle are atomics, so the election and the watchdog read
// them on the channel's timer without a lock.
//
// Logs: never the user, the password, nor a request or reply body (type, id,
// length and unit count only).
#pragma once

#include <atomic>
#include <cstdint>

#include "dataclient/DataClient.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

class CDataServerSdk;

// What a session reports to (implemented by the data-server channel).
class CDataServerSdkOwner {
public:
    virtual ~CDataServerSdkOwner() = default;
    // One event, on the callback thread. kind: 0 response, 1 time-out, 2 push.
    // The body is only valid during the call (copy it); the units belong to the
    // event from here on (released with DataClientApi_ReleaseHeadEx).
    virtual void PostSdkEvent(CDataServerSdk* sdk, int kind, uint16_t id, uint16_t type, int result,
                              uint16_t unitCount, TPacketHeadExUnit* units, const char* data,
                              unsigned length) = 0;
};

inline constexpr int kSdkStateProbe = 0;
inline constexpr int kSdkStateConnected = 1;
inline constexpr int kSdkStateDown = 2;
inline constexpr uint16_t kDataServerHeartBeatDefaultType = 0x100;
inline constexpr int kDataServerProbeTimeOutMs = 10000;

class CDataServerSdk {
public:
    CDataServerSdk(const CServerSite& site, void* logHandle, CDataServerSdkOwner* channel, const char* user,
                   const char* password);
    virtual ~CDataServerSdk();  // logs out

    CDataServerSdk(const CDataServerSdk&) = delete;
    CDataServerSdk& operator=(const CDataServerSdk&) = delete;

    bool Login();
    // The request id (0 or more) or a negative value; a negative length is
    // refused without calling the library.
    int SendAsyn(uint16_t messageType, const char* body, int length, const TPacketHeadExUnit* units,
                 uint16_t unitCount, bool needResponse, int timeOutMs);
    void ClientStatusNotify(int status);
    void AsyncClientData(int kind, uint16_t id, int error, uint16_t messageType,
                         DataClientResponseHandle response);
    void SendHeartBeat();
    void DealRecvLoginAsk(int kind, int error, uint16_t messageType);

    int GetState() const { return m_nState.load(); }
    int32_t GetLoginHandle() const { return m_nLoginHandle.load(); }
    const CString& GetSiteName() const { return m_strSiteName; }
    const char* GetAddress() const { return m_szAddress; }
    int GetPort() const { return m_nPort; }
    int GetPriority() const { return m_nPriority; }
    uint32_t GetLoginTime() const { return m_nLoginTime.load(); }
    uint32_t GetLastSendTime() const { return m_nLastSend.load(); }
    uint32_t GetLastRecvTime() const { return m_nLastRecv.load(); }
    uint64_t GetSendCount() const { return m_nSent.load(); }
    uint64_t GetSendFailCount() const { return m_nSendFailed.load(); }
    uint64_t GetRecvCount() const { return m_nReceived.load(); }
    CDataServerSdkOwner* GetChannel() const { return m_pChannel; }

    // The message type of "DataServerHeartBeat" (0x100 when not configured).
    static uint16_t HeartBeatMessageType();
    // The message type and text of "DataServerHeartBeat" (0x100 and empty when not configured).
    static void HeartBeatRequest(uint16_t& type, CString& text);

private:
    void Post(int kind, uint16_t id, uint16_t type, int result, uint16_t count, TPacketHeadExUnit* units,
              const char* data, unsigned length);

    void* m_hLog;
    std::atomic<int32_t> m_nLoginHandle{-1};
    std::atomic<int> m_nState{kSdkStateDown};
    CString m_strSiteName;
    char m_szAddress[64] = {};
    int m_nPort = 0;
    int m_nIPv6 = 0;
    int m_nPriority = 0;
    char m_szUser[32] = {};
    char m_szPassword[32] = {};
    std::atomic<uint32_t> m_nLoginTime{0};
    std::atomic<uint32_t> m_nLastSend{0};
    std::atomic<uint32_t> m_nLastRecv{0};
    std::atomic<uint64_t> m_nSent{0};
    std::atomic<uint64_t> m_nSendFailed{0};
    std::atomic<uint64_t> m_nReceived{0};
    CDataServerSdkOwner* m_pChannel;
};
