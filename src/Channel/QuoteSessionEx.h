// Quote sessions, login and server election.
//
// A quote channel reaches the quote servers through sessions. When it connects it opens one
// CQuoteSessionEx per configured server site at the same time, lets each log in, elects the best
// logged-in site, keeps that session as its current session and destroys the others. It closes the
// connection when the session falls silent or fails and, unless the host forbade it, opens a new set
// of sessions 10000 ms after the last attempt began.
//
// The pieces
// ----------
//   CQuoteSessionEx     one session to one site: the transport (a CClientSession), the login
//                       exchange, the measured round trip and the site's load; IsBetterThan.
//   CQuoteSessionGroup  the sessions of one channel: the rotated site list, user/password/proxy of
//                       the connect request, the candidates, the current session, the connection
//                       status, the connect-start tick, the reconnect flag; connect, election,
//                       adoption, keeping the session, closing, reconnecting and the control
//                       requests. A channel holds one as a member.
//   CQuoteSessionOwner  what the group needs from its channel (CQuoteChannel implements it): the
//                       channel number, IsNeedConnect, the channel's receive routine, and the
//                       channel's share of each change of the connection (slots, pacing queue,
//                       status and connect requests).
//
// The seam between channel and group
// ----------------------------------
// The channel calls (all on the framework thread):
//   Connect(ask)              for a committed CQuoteConnectAsk (kind 30): logs "(%d) Connect", closes,
//                             copies user, password and proxy, allows reconnecting, stores the sites
//                             rotated by a random start and, when the request has sites, starts a
//                             connect attempt (only when the owner's IsNeedConnect is true).
//   Disconnect()              kind 31: closes.
//   ForceDisconnect()         kind 37: forbids reconnecting, closes.
//   CancelForceDisconnect()   kind 38: allows reconnecting, closes, starts a connect attempt at once.
//   OnTimer step with a current session:
//       IsCurrentSessionAlive()   logged in, has its transport and received something within the
//                                 last 60000 ms. When true the channel sends one paced packet, asks
//                                 for market status, then calls SendKeepAliveIfIdle() (the PlusAsk
//                                 when nothing was sent for more than 20000 ms). When false the
//                                 channel calls Close().
//   OnTimer step without a current session:
//       ElectOrReconnect()        the election when there are candidates, else the reconnect check.
//   Send(data, length)        sends through the current session only; true when the transport
//                             queued it (AsyncSendData answered 0). False, and nothing sent, without
//                             a current session. The channel does its own send log lines.
//   GetConnectStatus()        0 connecting, 1 connected, 2 connect attempt failed, 3 never
//                             connected or lost (3 at construction). The group owns the status.
//   GetCurrentSession(), GetCurrentSite()  (ServerVersion for CMarketInitAsk; the site for the
//                             connect and status requests).
//
// The group calls the owner (all on the framework thread, never while the group is half-changed):
//   OnSessionPacket(data, length)  one whole packet received on the CURRENT session, after its own
//                             login handling: the channel runs its receive routine (packet, length,
//                             already-unpacked false). A candidate's packets never reach the channel;
//                             they reach only that session's login handling. The owner may close the
//                             connection (and so destroy the session) inside this call.
//   OnConnectStarted()        a connect attempt over all sites began (status is 0 now).
//   OnSessionAdopted()        a session was adopted: it is current and the status is 1. The group
//                             has logged "Connect(%s-%s:%d)". The channel, in this order: empties
//                             its pacing queue; sends the InfoVendorAsk; clears the last market-
//                             status tick and asks for market status; marks unanswered and re-sends
//                             paced every slot (used-list order) whose request is not of kind 30, 32,
//                             34 or 35; gives every connect request in a slot the current site
//                             (SetCurConnectServerSite) and answers it; answers every status request.
//                             When it returns the group destroys the other candidates of that
//                             attempt (they are out of the candidate list already, so a connect
//                             the channel starts meanwhile keeps its own).
//   OnConnectFailed()         the connection was closed while connecting (status 0 became 2).
//   OnConnectionLost()        the connection was closed while connected (status 1 became 3): the
//                             channel gives every connect request the (now empty) current site and
//                             answers it, then answers every status request.
//   Closing in status 2 or 3 tells nobody.
//
// Threads
// -------
// Sessions are created by the group on the framework thread (inside the channel's CommitAsk or
// OnTimer). Each CClientSession is given a poster that hands every callback to the thread that
// created the session, so the status and receive callbacks, the login state, round trip and load
// are written and read on the framework thread only; the I/O thread only frames bytes. A callback
// that cannot be handed over (the creating thread ended) marks the session (CallbacksLost): the
// channel then drops it at its next tick with a log line. FreeQuoteData suspends every channel
// (Suspend: its sessions are destroyed) before the framework thread ends, and InitQuoteData
// resumes them on the new one, so no session outlives the thread its callbacks go to. With the
// framework in manual mode a test drives everything by pumping its own thread. No callback runs
// after a session is destroyed (the session library guarantees it for queued callbacks too).
//
// Time
// ----
// Every wait is measured with GetTickCount and unsigned differences, on the framework's timer, so a
// manual clock drives them in tests: early adoption when more than 500 ms passed since the
// connect-start tick, give-up after more than 5000 ms, reconnect after more than 10000 ms, drop
// after more than 60000 ms without a received byte, keep-alive after more than 20000 ms without a
// sent byte. The round trip of the login is measured with the performance counter.
//
// The login sends the login word (QuotePacket.h: a setting, default "Tovel") as user name and
// password. The user name and password of the connect request are kept but never sent or logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <random>

#include "mfc/mfc.h"
#include "session/ClientSession.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

class CQuoteSessionGroup;

// Connection status of a channel.
enum EQuoteConnectStatus {
    eQuoteConnecting = 0,      // a connect attempt over all sites is running
    eQuoteConnected = 1,       // a session was adopted
    eQuoteConnectFailed = 2,   // the last connect attempt ended without a session
    eQuoteConnectLost = 3,     // never connected, or the session was lost
};

// Thresholds of the election and of keeping the session (ms, compared with "more than").
inline constexpr DWORD kQuoteEarlyAdoptMs = 500;
inline constexpr DWORD kQuoteConnectGiveUpMs = 5000;
inline constexpr DWORD kQuoteReconnectDelayMs = 10000;
inline constexpr DWORD kQuoteKeepAliveIdleMs = 20000;
inline constexpr DWORD kQuoteReceiveIdleMs = 60000;

// ---------------------------------------------------------------------------------------------
// CQuoteSessionEx: one session to one server site.
// ---------------------------------------------------------------------------------------------
class CQuoteSessionEx : public CSessionResponseHandler {
public:
    enum ELoginState {
        eLoginNone = 0,    // not logged in (yet)
        eLoginOk = 1,      // the login was accepted
        eLoginFailed = 2,  // refused, or the transport closed or failed
    };

    // Creates the CClientSession: session type 5, an empty name, this object as its handler, and
    // every callback posted to the calling thread (the framework thread).
    CQuoteSessionEx();
    // Deletes the CClientSession (no callback after it), then the texts.
    ~CQuoteSessionEx() override;

    CQuoteSessionEx(const CQuoteSessionEx&) = delete;
    CQuoteSessionEx& operator=(const CQuoteSessionEx&) = delete;

    // Copies the site, user and password, sets the owner, sets the proxy (type 0, 1 or 2 from the
    // proxy record; any other type gives 0) and starts the connection to the site's address and
    // port. True when the attempt has started; the outcome arrives through OnSessionStatus.
    bool Connect(CQuoteSessionGroup* owner, const CString& user, const CString& password,
                 const CProxyInfo& proxy, const CServerSite& site);

    // CSessionResponseHandler. Status 1 (connected): stamps the performance counter and sends the
    // 71-byte LoginAsk. Status 2: login state 2. Any other value: login state 0.
    void OnSessionStatus(int status) override;
    // While the login is still open (state 0), a packet of type 0x01 is the LoginAsk reply: code 0
    // logs in (round trip, version, users on line and user limit stored, state 1), any other code
    // gives state 2; a reply shorter than 16 bytes is dropped with a log line. Then every packet goes
    // to the owner group, which hands it to the channel only when this is the current session.
    void OnSessionReceive(void* data, int length) override;

    // The tie-break of the election between two logged-in sites of equal priority: true when this
    // session is better than `other`. False when this session is not logged in.
    //   1. Round trips more than 50 ms apart decide when the slower exceeds 110% of the faster
    //      (truncated): the faster is better.
    //   2. Otherwise the load: with either user limit 0, fewer users on line is better (unsigned);
    //      else the lower ratio users/limit (unsigned values, floating-point division). Equal loads
    //      keep `other`.
    bool IsBetterThan(const CQuoteSessionEx* other) const;

    int GetLoginState() const { return m_nLoginState; }
    bool IsLoggedIn() const { return m_bLoggedIn; }
    int GetRoundTrip() const { return m_nRoundTrip; }  // ms; -1 until measured
    const CServerSite& GetServerSite() const { return m_ServerSite; }
    int GetServerVersion() const { return ServerVersion; }
    int GetOnLine() const { return m_OnLine; }
    int GetMaxLine() const { return MaxLine; }
    CQuoteSessionGroup* GetOwner() const { return m_pOwner; }

    // True once a callback of the transport could not be handed to the thread that created the
    // session (that thread has ended): the session hears nothing more and is not kept.
    virtual bool CallbacksLost() const;

    // The transport. The defaults use the CClientSession; a test double overrides them.
    virtual bool HasClientSession() const;
    // True when the transport queued the packet (AsyncSendData answered 0).
    virtual bool SendData(const void* data, int length);
    virtual DWORD GetReceiveIdleTime() const;  // ms since the last byte was received
    virtual DWORD GetSendIdleTime() const;     // ms since the last byte was sent

protected:
    // For test doubles: no CClientSession is created.
    struct NoClientSession {};
    explicit CQuoteSessionEx(NoClientSession);

    // SetProxy, then Connect with the site's address, port and name.
    virtual bool StartTransport(const CProxyInfo& proxy, const CServerSite& site);

private:
    int m_nLoginState = eLoginNone;
    int m_nRoundTrip = -1;
    int64_t m_nLoginSendStamp = 0;  // performance-counter value when the LoginAsk was sent
    bool m_bLoggedIn = false;
    CString m_strUser;               // kept, never sent or logged
    CString m_strPassword;           // kept, never sent or logged
    CServerSite m_ServerSite;
    CQuoteSessionGroup* m_pOwner = nullptr;
    int ServerVersion = 0;
    int m_OnLine = 0;
    int MaxLine = 0;
    std::shared_ptr<std::atomic<bool>> m_pCallbacksLost = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<CClientSession> m_pSession;
};

// ---------------------------------------------------------------------------------------------
// CQuoteSessionOwner: the channel's side of the seam (see the top of this file).
// ---------------------------------------------------------------------------------------------
class CQuoteSessionOwner {
public:
    virtual int GetChannelNo() = 0;
    // Where the sessions and the group write their lines: the channel's log handle. The default is
    // the library's handle (QuoteLogHandle).
    virtual void* GetSessionLogHandle();
    virtual bool IsNeedConnect() = 0;
    virtual void OnSessionPacket(void* data, int length) = 0;
    virtual void OnConnectStarted() = 0;
    virtual void OnSessionAdopted() = 0;
    virtual void OnConnectFailed() = 0;
    virtual void OnConnectionLost() = 0;

protected:
    CQuoteSessionOwner() = default;
    ~CQuoteSessionOwner() = default;
};

// ---------------------------------------------------------------------------------------------
// CQuoteSessionGroup: the sessions of one channel (see the top of this file).
// ---------------------------------------------------------------------------------------------
class CQuoteSessionGroup {
public:
    // Makes the session object of one site (not yet connected).
    using SessionFactory = std::function<CQuoteSessionEx*()>;

    // The owner must outlive the group. The generator is seeded from std::random_device.
    explicit CQuoteSessionGroup(CQuoteSessionOwner* owner);
    // Destroys every session without telling the owner.
    ~CQuoteSessionGroup();

    CQuoteSessionGroup(const CQuoteSessionGroup&) = delete;
    CQuoteSessionGroup& operator=(const CQuoteSessionGroup&) = delete;

    // --- the channel's calls
    void Connect(const CConnectAskBase& ask);
    // A connect attempt over all sites: only when the owner's IsNeedConnect is true and a site is
    // stored. Sets the connect-start tick, creates and connects one session per site in order
    // (candidates; a session whose connect fails at once is destroyed), status 0, OnConnectStarted.
    // An attempt that yields no candidate at all ends at once as a failed one (Close).
    void StartConnect();
    // Destroys the current session and every candidate, then by the status before: 0 becomes 2
    // (OnConnectFailed), 1 becomes 3 (OnConnectionLost), 2 and 3 stay (nobody is told).
    void Close();
    void Disconnect() { Close(); }
    void ForceDisconnect();
    void CancelForceDisconnect();
    // While the library is freed: closes (Close) and starts no connect attempt until Resume. The
    // sites and the reconnect flag are kept, so after Resume the channel reconnects by the usual
    // rule (at the next tick when more than 10000 ms passed since the last attempt began).
    void Suspend();
    void Resume() { m_bSuspended = false; }
    bool IsSuspended() const { return m_bSuspended; }

    // Timer step with a current session (false without one, and for a session whose callbacks
    // were lost).
    bool IsCurrentSessionAlive() const;
    // The keep-alive PlusAsk through the current session when it sent nothing for more than 20000 ms.
    void SendKeepAliveIfIdle();
    // Timer step without a current session. With candidates, the election: a logged-in candidate of
    // higher priority beats the best so far, one of equal priority beats it when IsBetterThan;
    // when every candidate is logged in, or more than 500 ms passed since the connect-start tick,
    // the best is adopted; otherwise after more than 5000 ms the connection is closed. Without
    // candidates: when reconnecting is allowed and more than 10000 ms passed since the
    // connect-start tick, a connect attempt starts.
    void ElectOrReconnect();

    bool Send(const void* data, int length);
    // The owner's log handle (CQuoteSessionOwner::GetSessionLogHandle).
    void* GetLogHandle() const { return m_pOwner->GetSessionLogHandle(); }

    int GetConnectStatus() const { return m_nConnectStatus; }
    CQuoteSessionEx* GetCurrentSession() const { return m_pCurSession; }
    // A copy of the current session's site; an empty site when there is none.
    CServerSite GetCurrentSite() const;
    const std::list<CQuoteSessionEx*>& GetCandidates() const { return m_Candidates; }
    const std::list<CServerSite>& GetServerSites() const { return m_ServerSites; }
    bool IsReconnectAllowed() const { return m_bReconnect; }
    DWORD GetConnectStartTick() const { return m_dwConnectStartTick; }
    const CProxyInfo& GetProxy() const { return m_Proxy; }

    // --- tests
    void SetSessionFactory(SessionFactory factory) { m_Factory = std::move(factory); }
    std::mt19937& RandomGenerator() { return m_Random; }

    // --- called by CQuoteSessionEx (framework thread)
    void OnSessionPacket(CQuoteSessionEx* session, void* data, int length);

private:
    void Adopt(CQuoteSessionEx* session);
    void DestroyCandidates();

    CQuoteSessionOwner* m_pOwner;
    int m_nConnectStatus = eQuoteConnectLost;
    CString m_strUser;      // kept, never sent or logged
    CString m_strPassword;  // kept, never sent or logged
    std::list<CServerSite> m_ServerSites;  // in the order they are tried
    CProxyInfo m_Proxy;
    bool m_bReconnect = false;
    bool m_bSuspended = false;
    DWORD m_dwConnectStartTick = 0;
    std::list<CQuoteSessionEx*> m_Candidates;
    CQuoteSessionEx* m_pCurSession = nullptr;
    std::mt19937 m_Random;
    SessionFactory m_Factory;
};
