// TCP client sessions for the quote servers.
//
// A CClientSession is one outgoing TCP connection, optionally through a proxy,
// that carries whole packets framed as FrameCodec.h describes. All sockets of
// all sessions are served by one I/O thread that the session library owns
// (started on first use, stopped at process exit).
//
// Callbacks (CSessionResponseHandler):
//   - Without a poster, callbacks run on the I/O thread.
//   - With a poster (a function that hands a closure to another thread, e.g. the
//     framework thread), every callback is handed to it as a closure, in order.
//   - Callbacks of one session never run concurrently with each other, and
//     never after the session's destructor (or Detach) has returned, even when
//     they were already queued at the poster. The destructor waits for a
//     callback that is running on another thread to return; a handler may
//     delete its session from inside one of its callbacks.
//   - Order for one session: OnSessionStatus(CONNECTED), then OnSessionReceive
//     for each packet, then OnSessionClosed(reason) and OnSessionStatus(CLOSED);
//     or, when the connection is never made, OnSessionConnectFailed(error) and
//     OnSessionStatus(CLOSED). Nothing follows OnSessionStatus(CLOSED).
//
// Proxy kinds (SESSION_PROXY_TYPE):
//   0 SESSION_PROXY_NONE    direct connection
//   1 SESSION_PROXY_SOCKS5  SOCKS version 5 (RFC 1928), CONNECT command; with the
//                           user check on, username/password authentication
//                           (RFC 1929), otherwise "no authentication"
//   2 SESSION_PROXY_HTTP    HTTP CONNECT tunnel; with the user check on, a
//                           Proxy-Authorization: Basic header
//   any other value         treated as 0
// The target host is handed to the proxy by name (SOCKS5 address type 3) unless
// it is an IPv4/IPv6 literal. Proxy passwords are never logged.
//
// One object makes one connection: Connect succeeds once; make a new object to
// connect again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

namespace veksession {

enum SESSION_TYPE : int {
    SESSION_TYPE_QUOTE = 5,  // the quote sessions
};

enum SESSION_PROXY_TYPE : int {
    SESSION_PROXY_NONE = 0,
    SESSION_PROXY_SOCKS5 = 1,
    SESSION_PROXY_HTTP = 2,
};

enum SESSION_SENDRESULT : int {
    SESSION_SEND_OK = 0,            // queued for sending; the caller's buffer may be freed
    SESSION_SEND_NOT_CONNECTED = 1, // not (yet, or no longer) connected
    SESSION_SEND_BAD_ARGUMENT = 2,  // null data, negative or too large length
};

enum SESSION_STATUS : int {
    SESSION_STATUS_CONNECTED = 1,
    SESSION_STATUS_CLOSED = 2,  // closed, or the connection attempt failed
};

// Reasons given to OnSessionConnectFailed / OnSessionClosed.
enum SESSION_ERROR : int {
    SESSION_ERROR_NONE = 0,
    SESSION_ERROR_RESOLVE = 1,          // host (or proxy) name not resolved
    SESSION_ERROR_CONNECT = 2,          // TCP connection refused or unreachable
    SESSION_ERROR_PROXY = 3,            // proxy refused the tunnel or spoke garbage
    SESSION_ERROR_PROXY_AUTH = 4,       // proxy refused the user name/password
    SESSION_ERROR_PEER_CLOSED = 5,      // the server closed the connection
    SESSION_ERROR_IO = 6,               // read or write failed
    SESSION_ERROR_FRAME_TOO_LARGE = 7,  // the peer announced an absurd packet length
    SESSION_ERROR_LOCAL_CLOSE = 8,      // Close() was called
};

// Hands a closure to another thread. Must not run it inline unless the caller
// accepts callbacks on the I/O thread.
using Poster = std::function<void(std::function<void()>)>;

// The log handle of the session library's log lines (Util_WriteLOG); null
// until set. SetLogHandle returns only when no line is being written through
// the handle it replaces, so its owner may close that handle at once. Never
// call it from inside a log call of the session library.
void SetLogHandle(void* handle);
void* GetLogHandle();

}  // namespace veksession

class CSessionResponseHandler {
public:
    virtual ~CSessionResponseHandler() = default;

    // veksession::SESSION_STATUS: 1 connected, 2 closed or failed.
    virtual void OnSessionStatus(int status) { (void)status; }
    // The connection attempt failed (veksession::SESSION_ERROR); status 2 follows.
    virtual void OnSessionConnectFailed(int error) { (void)error; }
    // An established connection closed (veksession::SESSION_ERROR); status 2 follows.
    virtual void OnSessionClosed(int reason) { (void)reason; }
    // One whole packet; `data` is valid only during the call. `length` >= 1.
    virtual void OnSessionReceive(void* data, int length) { (void)data; (void)length; }
};

class CClientSession {
public:
    CClientSession(veksession::SESSION_TYPE type, const char* name, CSessionResponseHandler* handler,
                   veksession::Poster poster = {});
    virtual ~CClientSession();

    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    // Used by the following Connect. Null texts count as empty.
    void SetProxy(veksession::SESSION_PROXY_TYPE type, const char* address, int port, bool userCheck,
                  const char* user, const char* password);

    // Starts the connection attempt. True when it has started; the outcome
    // arrives through the handler. False for an empty host, a port outside
    // 1..65535, or a session that already connected once.
    bool Connect(const char* host, int port, const char* siteName);

    // Queues one packet (framed on the wire). The data is copied.
    veksession::SESSION_SENDRESULT AsyncSendData(const void* data, int length);

    // Milliseconds (platform tick count) since the last byte was received /
    // sent; counted from Connect before any byte moved (from construction
    // before Connect).
    uint32_t GetReceiveIdleTime() const;
    uint32_t GetSendIdleTime() const;

    // Payload and framing bytes moved over the connection so far.
    int64_t GetReceivedBytes() const;
    int64_t GetSentBytes() const;

    bool IsConnected() const;

    // Closes the connection; the handler hears OnSessionClosed/OnSessionConnectFailed
    // (SESSION_ERROR_LOCAL_CLOSE) and status 2, unless nothing was started.
    void Close();

    // Stops every further callback (waits for one running on another thread)
    // and closes the connection silently. The destructor does this.
    void Detach();

    veksession::SESSION_TYPE GetSessionType() const { return m_type; }
    const std::string& GetName() const { return m_name; }

    struct Core;  // internal

private:
    veksession::SESSION_TYPE m_type;
    std::string m_name;
    int m_proxyType = veksession::SESSION_PROXY_NONE;
    std::string m_proxyHost;
    int m_proxyPort = 0;
    bool m_proxyUserCheck = false;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    std::shared_ptr<Core> m_core;
};

#pragma GCC visibility pop
