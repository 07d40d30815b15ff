/*
 * Connects a channel to one of several quote servers by opening a session to each site and keeping
 * one. Transport events change only a session's own login state. Nothing is elected, dropped or
 * retried until the channel's timer calls ElectOrReconnect, or Close after IsCurrentSessionAlive
 * answers false. The group owns its sessions through raw pointers, first in the candidate list and
 * then, for the adopted one, in the current-session pointer. Owner callbacks may re-enter the
 * group, so its state is settled before each of them.
 */
#include "QuoteSessionEx.h"

#include <climits>
#include <utility>
#include <vector>

#include "QuoteDataManager.h"
#include "QuotePacket.h"
#include "vekutil/ByteReader.h"
#include "vekutil/vekutil.h"

namespace {

constexpr const char kChannelLogFile[] = "Channel\\QuoteChannel";
constexpr const char kSessionLogFile[] = "Channel\\QuoteSessionEx";

// A macro rather than a function, so that __FUNCTION__ and __LINE__ name the place that logs.
#define GROUP_LOG(handle, level, file, fmt, ...) \
    Util_WriteLOG(handle, 0, level, file, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)

veksession::SESSION_PROXY_TYPE ProxyType(int type) {
    switch (type) {
    case veksession::SESSION_PROXY_SOCKS5:
        return veksession::SESSION_PROXY_SOCKS5;
    case veksession::SESSION_PROXY_HTTP:
        return veksession::SESSION_PROXY_HTTP;
    // An unknown number in the proxy record means a direct connection, not a failed one.
    default:
        return veksession::SESSION_PROXY_NONE;
    }
}

int64_t PerformanceCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Milliseconds between two performance-counter values.
int CounterSpanMs(int64_t from, int64_t to) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    const int64_t span = to - from;
    // With a frequency of 10000000, a span of 250000 ticks gives 250000 * 1000 / 10000000 = 25 ms.
    // Multiplying first keeps the fraction that dividing first would lose. A zero frequency would
    // divide by zero, so the span is then divided by 1000 instead.
    const int64_t ms = frequency.QuadPart != 0 ? span * 1000 / frequency.QuadPart : span / 1000;
    if (ms < 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// =============================================================================================
// CQuoteSessionEx
// =============================================================================================
CQuoteSessionEx::CQuoteSessionEx() {
    const DWORD thread = GetCurrentThreadId();
    // The lambda holds its own shared reference to the flag and does not capture this, so setting
    // the flag never touches the session object. The thread id is taken outside the lambda because
    // the poster may run on another thread.
    veksession::Poster poster = [thread, lost = m_pCallbacksLost](std::function<void()> fn) {
        if (!PostToThread(thread, std::move(fn))) lost->store(true);
    };
    m_pSession = std::make_unique<CClientSession>(veksession::SESSION_TYPE_QUOTE, "", this, std::move(poster));
}

CQuoteSessionEx::CQuoteSessionEx(NoClientSession) {}

// Ends the transport while the other members still exist, because the transport holds this object
// as its handler.
CQuoteSessionEx::~CQuoteSessionEx() { m_pSession.reset(); }

bool CQuoteSessionEx::Connect(CQuoteSessionGroup* owner, const CString& user, const CString& password,
                              const CProxyInfo& proxy, const CServerSite& site) {
    // Stored before the transport starts, so the status and receive handlers find the owner and
    // the site in place.
    m_ServerSite = site;
    m_strUser = user;
    m_strPassword = password;
    m_pOwner = owner;
    return StartTransport(proxy, site);
}

bool CQuoteSessionEx::StartTransport(const CProxyInfo& proxy, const CServerSite& site) {
    if (!m_pSession) return false;
    m_pSession->SetProxy(ProxyType(proxy.GetProxyType()), proxy.GetProxyIpAddr(), proxy.GetProxyPort(),
                         proxy.GetProxyUserVerify(), proxy.GetProxyUserName(), proxy.GetProxyPassword());
    return m_pSession->Connect(site.GetServerSiteIP(), site.GetServerSitePort(), site.GetServerSiteName());
}

bool CQuoteSessionEx::CallbacksLost() const { return m_pCallbacksLost->load(); }

bool CQuoteSessionEx::HasClientSession() const { return m_pSession != nullptr; }

bool CQuoteSessionEx::SendData(const void* data, int length) {
    return m_pSession && m_pSession->AsyncSendData(data, length) == veksession::SESSION_SEND_OK;
}

// Without a transport this answers 0, which looks like fresh traffic. IsCurrentSessionAlive
// therefore also asks HasClientSession.
DWORD CQuoteSessionEx::GetReceiveIdleTime() const { return m_pSession ? m_pSession->GetReceiveIdleTime() : 0; }

DWORD CQuoteSessionEx::GetSendIdleTime() const { return m_pSession ? m_pSession->GetSendIdleTime() : 0; }

void CQuoteSessionEx::OnSessionStatus(int status) {
    if (status == veksession::SESSION_STATUS_CONNECTED) {
        // Stamped before the packet is built and queued, so the measured round trip includes the
        // time spent sending.
        m_nLoginSendStamp = PerformanceCounter();
        const std::vector<uint8_t> login = BuildLoginAsk();
        SendData(login.data(), static_cast<int>(login.size()));  // the result is not examined
    } else if (status == veksession::SESSION_STATUS_CLOSED) {
        // Only the state changes here. A closed candidate stays in the list and keeps the election
        // incomplete, and a closed current session stays until the next IsCurrentSessionAlive
        // check.
        m_nLoginState = eLoginFailed;
    } else {
        m_nLoginState = eLoginNone;
    }
}

void CQuoteSessionEx::OnSessionReceive(void* data, int length) {
    if (data == nullptr || length <= 0) return;
    const unsigned size = static_cast<unsigned>(length);
    // The type is read through the checked reader: only a packet of at least one byte has one.
    ByteReader head(data, size);
    const uint8_t type = head.u8();
    // m_bLoggedIn never returns to false, so a session accepts one login at most. The state alone
    // would not ensure this, because a later status can set it back to eLoginNone.
    if (head.ok() && !m_bLoggedIn && m_nLoginState == eLoginNone && type == eQuotePacketLogin) {
        TLoginAskReply reply{};
        // A reply that is too short leaves the state open, so a later complete reply can still log
        // in.
        if (!ParseLoginReply(data, size, reply)) {
            GROUP_LOG(m_pOwner != nullptr ? m_pOwner->GetLogHandle() : QuoteLogHandle(), 4, kSessionLogFile,
                      "LoginAsk reply too short Size(%d)", length);
        } else if (reply.m_RetCode == 0) {
            m_nRoundTrip = CounterSpanMs(m_nLoginSendStamp, PerformanceCounter());
            WriteCon("ServerSite(%s-%s-%d) LoginAsk:pReply->m_OnLine %d, MaxLine:%d, ServerVersion:%d, "
                     "SpeedTime:%d \n",
                     m_ServerSite.GetServerSiteName().GetString(), m_ServerSite.GetServerSiteIP().GetString(),
                     m_ServerSite.GetServerSitePort(), reply.m_OnLine, reply.MaxLine, reply.ServerVersion,
                     m_nRoundTrip);
            ServerVersion = reply.ServerVersion;
            m_OnLine = reply.m_OnLine;
            MaxLine = reply.MaxLine;
            m_bLoggedIn = true;
            m_nLoginState = eLoginOk;
        } else {
            WriteCon("LoginAsk:pReply->m_RetCode %d\n", reply.m_RetCode);
            m_nLoginState = eLoginFailed;
        }
    }
    // Last: the owner may destroy this session while it handles the packet.
    if (m_pOwner != nullptr) m_pOwner->OnSessionPacket(this, data, length);
}

bool CQuoteSessionEx::IsBetterThan(const CQuoteSessionEx* other) const {
    if (m_nLoginState != eLoginOk || other == nullptr) return false;
    // Round trips of 200 and 100 ms differ by more than 50, and 200 exceeds 110, so the faster
    // site wins. 1000 and 940 ms also differ by more than 50, but 1000 does not exceed 1034, so
    // the load decides.
    const int64_t ra = m_nRoundTrip;
    const int64_t rb = other->m_nRoundTrip;
    if (ra - rb > 50) {
        if (ra > static_cast<int64_t>(static_cast<double>(rb) * 1.1)) return false;
    } else if (ra - rb < -50) {
        if (rb > static_cast<int64_t>(static_cast<double>(ra) * 1.1)) return true;
    }
    const uint32_t onLineA = static_cast<uint32_t>(m_OnLine);
    const uint32_t onLineB = static_cast<uint32_t>(other->m_OnLine);
    const uint32_t maxA = static_cast<uint32_t>(MaxLine);
    const uint32_t maxB = static_cast<uint32_t>(other->MaxLine);
    if (maxA == 0 || maxB == 0) return onLineA < onLineB;
    // 300 users of 1000 (0.3) beat 200 of 500 (0.4), although the second site has fewer users. The
    // limits were checked for 0 above, so neither division is by zero.
    return static_cast<double>(onLineA) / maxA < static_cast<double>(onLineB) / maxB;
}

// =============================================================================================
// CQuoteSessionGroup
// =============================================================================================
void* CQuoteSessionOwner::GetSessionLogHandle() { return QuoteLogHandle(); }

CQuoteSessionGroup::CQuoteSessionGroup(CQuoteSessionOwner* owner)
    : m_pOwner(owner), m_Random(std::random_device{}()), m_Factory([] { return new CQuoteSessionEx(); }) {}

CQuoteSessionGroup::~CQuoteSessionGroup() {
    // Deletes directly instead of calling Close, which would call back into an owner that may
    // itself be in destruction.
    delete m_pCurSession;
    m_pCurSession = nullptr;
    DestroyCandidates();
}

void CQuoteSessionGroup::DestroyCandidates() {
    std::list<CQuoteSessionEx*> candidates;
    // The member list is emptied before the first delete, so it never holds a pointer to a
    // destroyed session.
    candidates.swap(m_Candidates);
    for (CQuoteSessionEx* session : candidates) delete session;
}

void CQuoteSessionGroup::Connect(const CConnectAskBase& ask) {
    GROUP_LOG(GetLogHandle(), 2, kChannelLogFile, "(%d) Connect", m_pOwner->GetChannelNo());
    // Closes first, so the owner hears the end of the old connection before the new request's data
    // replaces the old.
    Close();
    ask.GetServerSiteUserPWD(m_strUser, m_strPassword);
    m_Proxy = ask.GetProxyInfo();
    m_bReconnect = true;
    m_ServerSites.clear();
    const std::vector<CServerSite>& sites = ask.GetServerSite();
    // Needed before the draw below, where n - 1 would wrap around for an empty list.
    if (sites.empty()) return;
    const size_t n = sites.size();
    const size_t start = std::uniform_int_distribution<size_t>(0, n - 1)(m_Random);
    // With three sites and a start of 2 the order becomes 2, 0, 1. Every site is still tried once,
    // while the random start varies which comes first.
    for (size_t i = 0; i < n; ++i) m_ServerSites.push_back(sites[(start + i) % n]);
    StartConnect();
}

void CQuoteSessionGroup::StartConnect() {
    // Returning here leaves the start tick unchanged, so an overdue reconnect is tried again at
    // the next ElectOrReconnect.
    if (m_bSuspended || !m_pOwner->IsNeedConnect() || m_ServerSites.empty()) return;
    m_dwConnectStartTick = GetTickCount();
    for (const CServerSite& site : m_ServerSites) {
        CQuoteSessionEx* session = m_Factory ? m_Factory() : nullptr;
        if (session == nullptr) continue;
        if (session->HasClientSession() && session->Connect(this, m_strUser, m_strPassword, m_Proxy, site)) {
            m_Candidates.push_back(session);
        } else {
            delete session;
        }
    }
    m_nConnectStatus = eQuoteConnecting;
    // The owner may close or reconnect inside this call, which is why the test after it looks at
    // the candidates, the current session and the status afresh.
    m_pOwner->OnConnectStarted();
    // No site could even start connecting: the attempt has ended without a session.
    if (m_Candidates.empty() && m_pCurSession == nullptr && m_nConnectStatus == eQuoteConnecting) Close();
}

void CQuoteSessionGroup::Close() {
    CQuoteSessionEx* current = m_pCurSession;
    m_pCurSession = nullptr;
    delete current;
    DestroyCandidates();
    // The new status is stored before the owner is told and nothing is changed afterwards, so an
    // attempt the owner starts inside the callback is not overwritten.
    const int before = m_nConnectStatus;
    if (before == eQuoteConnecting) {
        m_nConnectStatus = eQuoteConnectFailed;
        m_pOwner->OnConnectFailed();
    } else if (before == eQuoteConnected) {
        m_nConnectStatus = eQuoteConnectLost;
        m_pOwner->OnConnectionLost();
    }
}

void CQuoteSessionGroup::ForceDisconnect() {
    m_bReconnect = false;
    Close();
}

void CQuoteSessionGroup::CancelForceDisconnect() {
    m_bReconnect = true;
    Close();
    StartConnect();
}

void CQuoteSessionGroup::Suspend() {
    // Set before Close, so an owner that reacts to the closing cannot start a new attempt.
    m_bSuspended = true;
    Close();
}

bool CQuoteSessionGroup::IsCurrentSessionAlive() const {
    const CQuoteSessionEx* session = m_pCurSession;
    // Once callbacks are lost the login state can no longer change and would stay eLoginOk, so it
    // does not suffice alone.
    return session != nullptr && session->GetLoginState() == CQuoteSessionEx::eLoginOk &&
           session->HasClientSession() && !session->CallbacksLost() &&
           session->GetReceiveIdleTime() <= kQuoteReceiveIdleMs;
}

void CQuoteSessionGroup::SendKeepAliveIfIdle() {
    if (m_pCurSession == nullptr || m_pCurSession->GetSendIdleTime() <= kQuoteKeepAliveIdleMs) return;
    const std::vector<uint8_t> plus = BuildPlusAsk();
    m_pCurSession->SendData(plus.data(), static_cast<int>(plus.size()));
}

void CQuoteSessionGroup::ElectOrReconnect() {
    if (m_pCurSession != nullptr) return;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 512 ms.
    const DWORD elapsed = GetTickCount() - m_dwConnectStartTick;
    if (m_Candidates.empty()) {
        if (m_bReconnect && elapsed > kQuoteReconnectDelayMs) StartConnect();
        return;
    }
    CQuoteSessionEx* best = nullptr;
    int bestPriority = 0;
    bool complete = true;
    for (CQuoteSessionEx* candidate : m_Candidates) {
        if (candidate->GetLoginState() != CQuoteSessionEx::eLoginOk) {
            // A refused or closed candidate counts as incomplete too, so one failed site delays
            // adoption until the early-adopt time has passed.
            complete = false;
            continue;
        }
        const int priority = candidate->GetServerSite().GetPriority();
        // The first logged-in candidate is taken whatever its priority, so the initial
        // bestPriority of 0 has no effect. Priority outranks round trip and load, and a full tie
        // keeps the earlier candidate in the rotated order.
        if (best == nullptr || priority > bestPriority) {
            best = candidate;
            bestPriority = priority;
        } else if (priority == bestPriority && candidate->IsBetterThan(best)) {
            best = candidate;
        }
    }
    // Any logged-in candidate is adopted once 500 ms have passed, so the give-up branch is reached
    // only when nobody has logged in.
    if (best != nullptr && (complete || elapsed > kQuoteEarlyAdoptMs)) {
        Adopt(best);
    } else if (elapsed > kQuoteConnectGiveUpMs) {
        Close();
    }
}

void CQuoteSessionGroup::Adopt(CQuoteSessionEx* session) {
    const CServerSite& site = session->GetServerSite();
    GROUP_LOG(GetLogHandle(), 2, kChannelLogFile, "Connect(%s-%s:%d)", site.GetServerSiteName().GetString(),
              site.GetServerSiteIP().GetString(), site.GetServerSitePort());
    // Must come before the swap, otherwise the adopted session would be deleted with the others.
    m_Candidates.remove(session);
    // The other candidates of this attempt live until the channel's steps are done; a connect
    // attempt that the channel starts meanwhile (a requester may commit inside OnReply) keeps its own.
    std::list<CQuoteSessionEx*> others;
    others.swap(m_Candidates);
    m_pCurSession = session;
    m_nConnectStatus = eQuoteConnected;
    m_pOwner->OnSessionAdopted();
    // Works on the local list only. The session parameter must not be used from here on, since the
    // owner may have closed the connection during OnSessionAdopted.
    for (CQuoteSessionEx* other : others) delete other;
}

bool CQuoteSessionGroup::Send(const void* data, int length) {
    return m_pCurSession != nullptr && m_pCurSession->SendData(data, length);
}

CServerSite CQuoteSessionGroup::GetCurrentSite() const {
    // Close clears the pointer before it calls the owner, so inside OnConnectionLost this gives
    // the empty site unless a new session has been adopted.
    return m_pCurSession != nullptr ? m_pCurSession->GetServerSite() : CServerSite();
}

void CQuoteSessionGroup::OnSessionPacket(CQuoteSessionEx* session, void* data, int length) {
    // Packets that arrive before adoption are not kept or replayed to the channel.
    if (session != nullptr && session == m_pCurSession) m_pOwner->OnSessionPacket(data, length);
}
