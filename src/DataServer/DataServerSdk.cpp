// One login to one data-server site (see DataServerSdk.h).
#include "DataServerSdk.h"

#include <cstring>

#include "DataClientCalls.h"
#include "DataServerAsk.h"
#include "DataServerAskConfig.h"
#include "util/util.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Keeps one login to a site and carries requests and replies over it. Login opens the connection
// and leaves it in the probe state; a status callback then sends a heartbeat, and only its
// matching reply makes the state connected. From then on AsyncClientData decodes replies and posts
// them, with timeouts, to the owning channel. The state and the login handle are shared between
// these steps, so the order in which they are set matters.
constexpr const char* kLogFile = "Channel\\DataServerSdk.cpp";
// Key of the heartbeat's entry in the ask configuration. The sending side and the reply check both
// look it up, so they agree on the message type.
constexpr const char* kHeartBeatName = "DataServerHeartBeat";

// Uses m_hLog, so it works only inside members of the class.
#define SDK_LOG(level, func, fmt, ...) Util_WriteLOG(m_hLog, 0, level, kLogFile, func, __LINE__, fmt, ##__VA_ARGS__)

// Copies at most size - 1 bytes and a NUL.
void CopyCut(char* out, size_t size, const char* text)
{
    // strnlen stops at the field's limit, so a longer text is cut; a null text gives an empty
    // field. size must be at least 1.
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

CDataServerSdk::CDataServerSdk(const CServerSite& site, void* logHandle, CDataServerSdkOwner* channel,
                               const char* user, const char* password)
    : m_hLog(logHandle),
      m_strSiteName(site.GetServerSiteName()),
      m_nPort(site.GetServerSitePort()),
      m_nIPv6(site.IsIPV6() ? 1 : 0),
      m_nPriority(site.GetPriority()),
      m_pChannel(channel)
{
    CopyCut(m_szAddress, sizeof m_szAddress, site.GetServerSiteIP());
    CopyCut(m_szUser, sizeof m_szUser, user);
    CopyCut(m_szPassword, sizeof m_szPassword, password);
    const uint32_t now = GetTickCount();
    m_nLastSend = now;
    m_nLastRecv = now;
}

CDataServerSdk::~CDataServerSdk()
{
    // exchange takes the handle and clears it in one step, so the same handle is not logged out
    // twice.
    const int32_t handle = m_nLoginHandle.exchange(-1);
    if (handle >= 0)
        DataClientCalls().Logout(handle);
    m_nState = kSdkStateDown;
    std::memset(m_szPassword, 0, sizeof m_szPassword);
}

// Falls back to the same default type as HeartBeatRequest, so the probe's reply is recognised
// without a configuration entry too.
uint16_t CDataServerSdk::HeartBeatMessageType()
{
    TAskConfig config;
    if (CDataServerAskConfig::Instance().FindAskConfig(kHeartBeatName, config))
        return config.wMessageType;
    return kDataServerHeartBeatDefaultType;
}

// True means that a login is under way or done, not that the site has answered: the state becomes
// connected only in DealRecvLoginAsk.
bool CDataServerSdk::Login()
{
    const int state = m_nState.load();
    if (state == kSdkStateProbe || state == kSdkStateConnected)
        return true;
    const TDataClientCalls& api = DataClientCalls();
    // After a lost connection the state is down but the old handle is still stored; it is logged
    // out here before a new one is made.
    const int32_t old = m_nLoginHandle.exchange(-1);
    if (old >= 0)
        api.Logout(old);
    m_nState = kSdkStateDown;
    m_nLoginTime = GetTickCount();
    const int32_t handle = api.Login(m_szAddress, static_cast<uint16_t>(m_nPort), 0, m_szUser, m_szPassword, 1);
    if (handle < 0)
        return false;
    const uint32_t now = GetTickCount();
    m_nLastSend = now;
    m_nLastRecv = now;
    // The state before the handle: a status callback for the handle finds the probe pending.
    m_nState = kSdkStateProbe;
    m_nLoginHandle = handle;
    return true;
}

// Returns the request id, or a negative value on failure. A negative length is refused without
// calling the client, but still counts as a failed send and renews the last-send time.
int CDataServerSdk::SendAsyn(uint16_t messageType, const char* body, int length, const TPacketHeadExUnit* units,
                             uint16_t unitCount, bool needResponse, int timeOutMs)
{
    m_nLastSend = GetTickCount();
    const int id = length < 0 ? -1
                              : DataClientCalls().SendAsync(m_nLoginHandle.load(), messageType, body, length, units,
                                                            unitCount, needResponse, timeOutMs);
    if (id >= 0) {
        ++m_nSent;
        SDK_LOG(2, "CDataServerSdk::SendAsyn", "Send Ask type = 0x%0x Id = %d, Timeout= %d, Len = %d PacketHeadEx = %d",
                messageType, id, timeOutMs, length, unitCount);
    } else {
        SDK_LOG(3, "CDataServerSdk::SendAsyn", "Senddata(0x%0x, %d) failed(%d)", messageType, length, id);
        ++m_nSendFailed;
    }
    return id;
}

// Status 0 starts the probe when a login is waiting for it. Status 1 or 2 marks the connection
// down and leaves the handle for the next Login or the destructor to log out.
void CDataServerSdk::ClientStatusNotify(int status)
{
    if (status == 0) {
        if (m_nState.load() == kSdkStateProbe)
            SendHeartBeat();
        else
            SDK_LOG(2, "CDataServerSdk::ClientStatusNotify", "数据服务连接状态:%d %s:%d", m_nState.load(), m_szAddress,
                    m_nPort);
    } else if (status == 1 || status == 2) {
        m_nState = kSdkStateDown;
        SDK_LOG(2, "CDataServerSdk::ClientStatusNotify", "数据服务连接断开! %s:%d", m_szAddress, m_nPort);
    }
}

// Both outputs are set first, so without a configuration entry the heartbeat goes out with the
// default type and an empty body.
void CDataServerSdk::HeartBeatRequest(uint16_t& type, CString& text)
{
    CDataServerDataBaseAsk probe;
    type = kDataServerHeartBeatDefaultType;
    text.Empty();
    if (probe.InitFromAskConfig(kHeartBeatName)) {
        type = probe.GetMessageType();
        text = probe.GetAskReqData();
    }
}

void CDataServerSdk::SendHeartBeat()
{
    uint16_t type = kDataServerHeartBeatDefaultType;
    CString text;
    HeartBeatRequest(type, text);
    // A probe that could not be sent gets no reply. Setting the state down lets the next Login
    // start afresh instead of returning early on the probe state.
    if (SendAsyn(type, text.GetString(), text.GetLength(), nullptr, 0, true, kDataServerProbeTimeOutMs) < 0)
        m_nState = kSdkStateDown;
}

void CDataServerSdk::DealRecvLoginAsk(int kind, int error, uint16_t messageType)
{
    const uint16_t probeType = HeartBeatMessageType();
    // All three must hold: a normal reply, no error and the heartbeat's own type. Anything else is
    // only logged and leaves the state unchanged.
    if (kind == 0 && error == 0 && messageType == probeType) {
        // Until here the field holds the tick at which the login began; from here on it holds the
        // interval computed from that tick.
        m_nLoginTime = GetTimeInterval(m_nLoginTime.load());
        m_nState = kSdkStateConnected;
        SDK_LOG(2, "CDataServerSdk::DealRecvLoginAsk", "连接数据服务成功! %s:%d", m_szAddress, m_nPort);
    } else {
        SDK_LOG(3, "CDataServerSdk::DealRecvLoginAsk", "Recv error msg(0x%0x-0x%0x) type:%d errorcode:%d", probeType,
                messageType, kind, error);
    }
}

// Takes over units: the channel receives them with the event, and without a channel they are
// released here. The caller must not touch them afterwards. data stays the caller's.
void CDataServerSdk::Post(int kind, uint16_t id, uint16_t type, int result, uint16_t count, TPacketHeadExUnit* units,
                          const char* data, unsigned length)
{
    if (m_pChannel)
        m_pChannel->PostSdkEvent(this, kind, id, type, result, count, units, data, length);
    else if (units)
        DataClientCalls().ReleaseHeadEx(units);
}

// The response handle, when there is one, is destroyed on every path, and after the post, because
// body is read through it.
void CDataServerSdk::AsyncClientData(int kind, uint16_t id, int error, uint16_t messageType,
                                     DataClientResponseHandle response)
{
    const TDataClientCalls& api = DataClientCalls();
    const int state = m_nState.load();
    // Until the connection is confirmed nothing reaches the channel; in the probe state a callback
    // is judged as the answer to the heartbeat.
    if (state != kSdkStateConnected) {
        if (state == kSdkStateProbe)
            DealRecvLoginAsk(kind, error, messageType);
        if (response)
            api.DestroyResponseHandle(response);
        return;
    }
    // A timeout is posted with the fixed timeout result whatever error came with it, and is not
    // counted as received.
    if (kind == 1) {
        SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Ask(0x%0x) req(%d) timeout", messageType, id);
        Post(1, id, messageType, kDataServerResultTimeOut, 0, nullptr, nullptr, 0);
        if (response)
            api.DestroyResponseHandle(response);
        return;
    }
    if (kind != 0 && kind != 2) {
        if (response)
            api.DestroyResponseHandle(response);
        return;
    }
    ++m_nReceived;
    m_nLastRecv = GetTickCount();
    if (!response) {
        if (error == 0)
            SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Recv Ask Rsp type = 0x%0x Id = %d, Len = 0", messageType, id);
        else
            SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Recv Ask Rsp type = 0x%0x Id = %d, error = %d", messageType,
                    id, error);
        Post(kind, id, messageType, error, 0, nullptr, nullptr, 0);
        return;
    }
    unsigned length = 0;
    const char* body = api.GetResponseByHandle(response, length);
    uint16_t count = 0;
    TPacketHeadExUnit* units = api.GetPacketHeadExByHandle(response, count);
    // Without head units there is nothing that says how to decode, so the body is posted as it
    // came.
    if (!units || count == 0) {
        SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Recv Ask Rsp type = 0x%0x Id = %d, Len = %d, Compress = %d",
                messageType, id, length, 0);
        Post(kind, id, messageType, error, count, units, body, length);
    } else {
        char* out = nullptr;
        unsigned outLength = 0;
        int freeKind = 0;
        const int rc = CDataServerDataBaseAsk::DecodeRspData(messageType, units, count, const_cast<char*>(body),
                                                             length, out, outLength, freeKind);
        if (rc == 0) {
            SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Recv Ask Rsp type = 0x%0x Id = %d, Len = %d, DecodeType = %d",
                    messageType, id, length, freeKind);
            Post(kind, id, messageType, error, count, units, out, outLength);
            // The decoded buffer is freed as soon as Post returns, so the channel must have copied
            // or finished with it by then. freeKind, set by the decoder, selects how it is freed.
            CDataServerDataBaseAsk::FreeDecodeRspData(out, outLength, freeKind);
        } else {
            SDK_LOG(2, "CDataServerSdk::AsyncClientData", "Recv Ask Rsp type = 0x%0x Id = %d, Len = %d, Decode error = %d",
                    messageType, id, length, rc);
            // When decoding fails the raw body is posted, and the result must not look like
            // success: an error of the server is kept, otherwise the decoder's code takes its
            // place. Error 0 with rc 5 gives 5; error 3 with rc 5 gives 3.
            Post(kind, id, messageType, error != 0 ? error : rc, count, units, body, length);
        }
    }
    api.DestroyResponseHandle(response);
}
