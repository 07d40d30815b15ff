/*
 * Runs client TCP connections, direct or through a SOCKS5 or HTTP proxy, on one shared I/O thread,
 * and passes received packets to a handler. CClientSession is the side callers use: it changes an
 * atomic state at once and posts the real work to its Core. A Core goes through resolve, connect,
 * an optional proxy handshake and Established, then keeps one read pending and sends queued frames
 * one by one. Each pending operation holds a shared_ptr to the Core, so it may outlive its
 * session. Callbacks pass through a Gate, which Detach shuts for good.
 */
#include "session/ClientSession.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <asio.hpp>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "session/FrameCodec.h"
#include "session/ProxyReply.h"
#include "util/util.h"
#include "win/win.h"

using namespace veksession;

namespace {

constexpr const char* kLogFile = "Session\\ClientSession";
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxHttpReplyHead = 16 * 1024;

// The log handle. A line is written under the shared lock, SetLogHandle swaps under the exclusive
// one: once it returns, no line is being written through the handle it replaced.
std::shared_mutex g_logMutex;
void* g_logHandle = nullptr;

// The lock covers the whole write and ends with the do block, so it is not held when callers go on
// to invoke the handler.
#define SESSION_LOG(level, fmt, ...)                                                                \
    do {                                                                                            \
        std::shared_lock<std::shared_mutex> logLock(g_logMutex);                                   \
        Util_WriteLOG(g_logHandle, 0, level, kLogFile, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__); \
    } while (0)

// The one I/O thread of the session library. The io_context is never destroyed (sessions may
// still post to it while the process exits); the thread is stopped and joined at exit.
struct IoService {
    asio::io_context io;
    // Keeps run() from returning while no session has work; without it the thread would end as
    // soon as it ran dry.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    // The thread starts in the constructor body, when io and work already exist.
    IoService() {
        thread = std::thread([this] { io.run(); });
    }
};

// Ends the I/O thread at process exit through a static object's destructor, leaving the IoService
// itself allocated.
struct IoStopper {
    IoService* svc;
    ~IoStopper() {
        svc->work.reset();
        svc->io.stop();
        if (svc->thread.joinable()) {
            // If exit is called from within a callback, this destructor runs on the I/O thread,
            // and a thread joining itself would fail, so it is detached.
            if (svc->thread.get_id() == std::this_thread::get_id()) {
                svc->thread.detach();
            } else {
                svc->thread.join();
            }
        }
    }
};

// The first call, usually from the first Core's socket member, starts the thread; static
// initialisation makes this happen once even with several threads calling.
IoService& Io() {
    static IoService* svc = [] {
        auto* s = new IoService;
        static IoStopper stopper{s};
        return s;
    }();
    return *svc;
}

// A session only moves forward through these states. kClosed is final, so an object that failed or
// was closed can't connect again.
enum State : int { kIdle = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };

// Serialises the handler's callbacks and cuts them off for good at Detach.
struct Gate {
    // Recursive because a handler may call Detach from inside its own callback, while this thread
    // already holds the lock.
    std::recursive_mutex mutex;
    CSessionResponseHandler* handler = nullptr;
    bool alive = true;
    // When set, callbacks are handed to it instead of running on the I/O thread.
    Poster poster;
};

// A copy of the settings for one attempt, taken in Connect, so a later SetProxy doesn't touch an
// attempt under way.
struct Target {
    std::string host;
    int port = 0;
    std::string site;
    int proxyType = SESSION_PROXY_NONE;
    std::string proxyHost;
    int proxyPort = 0;
    bool userCheck = false;
    std::string user;
    std::string password;
};

// The false turns off line breaks, which would otherwise split the header line this goes into. The
// source owns the encoder and sink given to it and deletes them.
std::string Base64(const std::string& text) {
    std::string out;
    CryptoPP::StringSource source(text, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 443 give
// "[::1]:443", while a name or IPv4 address is used as it is.
std::string HostPort(const std::string& host, int port) {
    asio::error_code ec;
    const asio::ip::address addr = asio::ip::make_address(host, ec);
    if (!ec && addr.is_v6()) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

void veksession::SetLogHandle(void* handle) {
    std::unique_lock<std::shared_mutex> lock(g_logMutex);
    g_logHandle = handle;
}

void* veksession::GetLogHandle() {
    std::shared_lock<std::shared_mutex> lock(g_logMutex);
    return g_logHandle;
}

// The part of a session that lives on the I/O thread. After Connect it is touched from outside
// only through its atomics, its gate and posted calls, which is why its other fields need no lock.
struct CClientSession::Core : std::enable_shared_from_this<CClientSession::Core> {
    explicit Core(std::shared_ptr<Gate> g, std::string n) : gate(std::move(g)), name(std::move(n)) {
        const uint32_t now = GetTickCount();
        lastRecv.store(now);
        lastSend.store(now);
    }

    std::shared_ptr<Gate> gate;
    const std::string name;
    asio::ip::tcp::socket sock{Io().io};
    asio::ip::tcp::resolver resolver{Io().io};

    // Read by other threads.
    std::atomic<int> state{kIdle};
    std::atomic<uint32_t> lastRecv{0};
    std::atomic<uint32_t> lastSend{0};
    std::atomic<int64_t> bytesIn{0};
    std::atomic<int64_t> bytesOut{0};

    // I/O thread only.
    Target target;
    // Set once, on the I/O thread, when the connection is torn down. It differs from state, which
    // Close and Detach change from any thread before the teardown has run; completion handlers
    // test it first and do nothing if it is set.
    bool finished = false;
    CFrameReader reader;
    std::deque<std::vector<char>> sendQueue;
    bool writing = false;
    // Holds the bytes being written and then the reply being read, so only one handshake step may
    // be in progress. As a member it stays in place while an asynchronous operation uses it.
    std::vector<uint8_t> handshake;
    // The cap makes a proxy that never ends its reply head fail the read instead of growing the
    // buffer without end.
    asio::streambuf httpReply{kMaxHttpReplyHead};

    template <class F>
    void Emit(F f) {
        // A copy of the pointer keeps the gate and its mutex in place for the whole call, and for
        // a posted call until that has run.
        std::shared_ptr<Gate> g = gate;
        if (g->poster) {
            g->poster([g, f = std::move(f)]() {
                std::lock_guard<std::recursive_mutex> lock(g->mutex);
                // Tested when the callback runs, not when it is posted, so callbacks still waiting
                // in the poster at Detach are dropped.
                if (g->alive && g->handler) f(*g->handler);
            });
        } else {
            std::lock_guard<std::recursive_mutex> lock(g->mutex);
            if (g->alive && g->handler) f(*g->handler);
        }
    }

    void EmitReceive(const char* data, uint32_t length) {
        std::shared_ptr<Gate> g = gate;
        if (g->poster) {
            // A posted callback runs after the reader may have moved on, so it needs its own copy
            // of the packet. The direct call below hands over the reader's bytes as they are, and
            // the handler may use them only until it returns.
            auto copy = std::make_shared<std::vector<char>>(data, data + length);
            g->poster([g, copy]() {
                std::lock_guard<std::recursive_mutex> lock(g->mutex);
                if (g->alive && g->handler) g->handler->OnSessionReceive(copy->data(), int(copy->size()));
            });
        } else {
            std::lock_guard<std::recursive_mutex> lock(g->mutex);
            if (g->alive && g->handler) g->handler->OnSessionReceive(const_cast<char*>(data), int(length));
        }
    }

    // Closing makes pending operations complete with an error; their handlers then see finished,
    // which callers set beforehand, and stop.
    void DropSocket() {
        asio::error_code ignored;
        resolver.cancel();
        sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        sock.close(ignored);
        sendQueue.clear();
        writing = false;
    }

    // The attempt failed before the connection was made.
    void Fail(int error) {
        if (finished) return;
        // Marked finished before the callbacks, so the outcome is reported once even if a later
        // event also tries to end the session. With state already closed, a handler asking
        // IsConnected gets false.
        finished = true;
        state.store(kClosed);
        DropSocket();
        SESSION_LOG(UTIL_LOG_LEVEL_WARN, "(%s) connect %s:%d failed, error %d", name.c_str(),
                    target.host.c_str(), target.port, error);
        Emit([error](CSessionResponseHandler& h) { h.OnSessionConnectFailed(error); });
        Emit([](CSessionResponseHandler& h) { h.OnSessionStatus(SESSION_STATUS_CLOSED); });
    }

    // An established connection ends.
    void CloseWith(int reason) {
        if (finished) return;
        finished = true;
        state.store(kClosed);
        DropSocket();
        SESSION_LOG(UTIL_LOG_LEVEL_INFO, "(%s) %s:%d closed, reason %d", name.c_str(), target.host.c_str(),
                    target.port, reason);
        Emit([reason](CSessionResponseHandler& h) { h.OnSessionClosed(reason); });
        Emit([](CSessionResponseHandler& h) { h.OnSessionStatus(SESSION_STATUS_CLOSED); });
    }

    // Close() from the owner: `before` is the state it found.
    void LocalClose(int before) {
        if (before == kConnecting) {
            Fail(SESSION_ERROR_LOCAL_CLOSE);
        } else if (before == kConnected) {
            CloseWith(SESSION_ERROR_LOCAL_CLOSE);
        }
    }

    // Detach: no callbacks any more, just let go of the socket.
    void Shutdown() {
        if (finished) return;
        finished = true;
        DropSocket();
    }

    void Start(Target t) {
        // Stored before the check so that a Close that overtook this call still logs the right
        // host when its posted LocalClose runs.
        target = std::move(t);
        // Close or Detach may have changed the state between Connect and this posted call.
        if (finished || state.load() != kConnecting) return;
        const bool viaProxy = target.proxyType == SESSION_PROXY_SOCKS5 || target.proxyType == SESSION_PROXY_HTTP;
        // SetProxy accepts any address and port, so bad ones show up here as a proxy error through
        // the handler, not as a false from Connect.
        if (viaProxy && (target.proxyHost.empty() || target.proxyPort < 1 || target.proxyPort > 65535)) {
            Fail(SESSION_ERROR_PROXY);
            return;
        }
        // With a proxy only the proxy's name is resolved here; the target host is passed on to it
        // as text or as a numeric address.
        const std::string& host = viaProxy ? target.proxyHost : target.host;
        const int port = viaProxy ? target.proxyPort : target.port;
        resolver.async_resolve(
            host, std::to_string(port),
            [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                if (self->finished) return;
                if (ec) {
                    self->Fail(SESSION_ERROR_RESOLVE);
                    return;
                }
                self->TcpConnect(results);
            });
    }

    void TcpConnect(const asio::ip::tcp::resolver::results_type& results) {
        asio::async_connect(sock, results,
                            [self = shared_from_this()](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                                if (self->finished) return;
                                if (ec) {
                                    self->Fail(SESSION_ERROR_CONNECT);
                                    return;
                                }
                                asio::error_code ignored;
                                // Sends small frames at once instead of letting TCP hold them back
                                // to merge them. A failure is ignored, as the connection works
                                // without it.
                                self->sock.set_option(asio::ip::tcp::no_delay(true), ignored);
                                // The socket now leads to the proxy if there is one, so the
                                // session counts as connected only after the handshake. A direct
                                // connection has nothing left to do.
                                switch (self->target.proxyType) {
                                    case SESSION_PROXY_SOCKS5: self->Socks5Greet(); break;
                                    case SESSION_PROXY_HTTP: self->HttpConnect(); break;
                                    default: self->Established(); break;
                                }
                            });
    }

    // Writes `handshake`, then reads `replyLength` bytes into it and calls next().
    template <class Next>
    void Exchange(size_t replyLength, Next next) {
        asio::async_write(sock, asio::buffer(handshake),
                          [self = shared_from_this(), replyLength, next](const asio::error_code& ec, size_t) {
                              if (self->finished) return;
                              if (ec) {
                                  self->Fail(SESSION_ERROR_PROXY);
                                  return;
                              }
                              self->ReadHandshake(replyLength, next);
                          });
    }

    // The reply just read into `handshake`, as the fixed-size array its reader takes.
    template <size_t N>
    const uint8_t (&Reply() const)[N] {
        return *reinterpret_cast<const uint8_t(*)[N]>(handshake.data());
    }

    template <class Next>
    void ReadHandshake(size_t length, Next next) {
        // Sized to exactly the bytes wanted, because the read below completes only when the buffer
        // is full. Asking for too many would wait for bytes the proxy doesn't send; too few would
        // leave some for the next step.
        handshake.assign(length, 0);
        asio::async_read(sock, asio::buffer(handshake), [self = shared_from_this(), next](const asio::error_code& ec, size_t) {
            if (self->finished) return;
            if (ec) {
                self->Fail(SESSION_ERROR_PROXY);
                return;
            }
            next();
        });
    }

    void Socks5Greet() {
        if (target.userCheck) {
            handshake = {0x05, 0x02, 0x00, 0x02};  // offer "none" and "username/password"
        } else {
            handshake = {0x05, 0x01, 0x00};
        }
        Exchange(kSocks5MethodReplySize, [this] {
            // The reply is judged together with userCheck, as a choice of password login only
            // makes sense if it was offered.
            switch (Socks5MethodReply(Reply<kSocks5MethodReplySize>(), target.userCheck)) {
                case ESocks5Method::Request: return Socks5Request();
                case ESocks5Method::Authenticate: return Socks5Auth();
                case ESocks5Method::AuthRefused: return Fail(SESSION_ERROR_PROXY_AUTH);
                case ESocks5Method::Refused: break;
            }
            Fail(SESSION_ERROR_PROXY);
        });
    }

    void Socks5Auth() {
        // Each length travels in a single byte, so a longer text would be cut to its length modulo
        // 256 and garble the message.
        if (target.user.size() > 255 || target.password.size() > 255) return Fail(SESSION_ERROR_PROXY_AUTH);
        handshake.clear();
        handshake.push_back(0x01);
        // User "ab" and password "xyz" give 01 02 61 62 03 78 79 7A.
        handshake.push_back(uint8_t(target.user.size()));
        handshake.insert(handshake.end(), target.user.begin(), target.user.end());
        handshake.push_back(uint8_t(target.password.size()));
        handshake.insert(handshake.end(), target.password.begin(), target.password.end());
        Exchange(kSocks5AuthReplySize, [this] {
            if (!Socks5AuthAccepted(Reply<kSocks5AuthReplySize>())) return Fail(SESSION_ERROR_PROXY_AUTH);
            Socks5Request();
        });
    }

    void Socks5Request() {
        handshake = {0x05, 0x01, 0x00};
        asio::error_code ec;
        // Numeric hosts are sent in binary with their address type. Anything that doesn't parse
        // goes as a length-prefixed name for the proxy to resolve: "abc" becomes 03 03 61 62 63.
        const asio::ip::address addr = asio::ip::make_address(target.host, ec);
        if (!ec && addr.is_v4()) {
            handshake.push_back(0x01);
            const auto bytes = addr.to_v4().to_bytes();
            handshake.insert(handshake.end(), bytes.begin(), bytes.end());
        } else if (!ec && addr.is_v6()) {
            handshake.push_back(0x04);
            const auto bytes = addr.to_v6().to_bytes();
            handshake.insert(handshake.end(), bytes.begin(), bytes.end());
        } else {
            if (target.host.size() > 255) return Fail(SESSION_ERROR_PROXY);
            handshake.push_back(0x03);
            handshake.push_back(uint8_t(target.host.size()));
            handshake.insert(handshake.end(), target.host.begin(), target.host.end());
        }
        // The port goes high byte first: 8080 is 0x1F90 and is sent as 1F 90.
        handshake.push_back(uint8_t((target.port >> 8) & 0xFF));
        handshake.push_back(uint8_t(target.port & 0xFF));
        // Reply: VER REP RSV ATYP, then the bound address (first byte read here) and port.
        Exchange(kSocks5ConnectReplyHeadSize, [this] {
            size_t rest = 0;
            if (!Socks5ConnectReply(Reply<kSocks5ConnectReplyHeadSize>(), &rest)) return Fail(SESSION_ERROR_PROXY);
            // The rest of the reply is read only to get it out of the stream; left there, it would
            // be taken for the start of the first packet.
            ReadHandshake(rest, [this] { Established(); });
        });
    }

    void HttpConnect() {
        const std::string hp = HostPort(target.host, target.port);
        std::string request = "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\n";
        if (target.userCheck) {
            request += "Proxy-Authorization: Basic " + Base64(target.user + ":" + target.password) + "\r\n";
        }
        request += "\r\n";
        handshake.assign(request.begin(), request.end());
        asio::async_write(sock, asio::buffer(handshake), [self = shared_from_this()](const asio::error_code& ec, size_t) {
            if (self->finished) return;
            if (ec) return self->Fail(SESSION_ERROR_PROXY);
            // The read may take in more than the head, so headLength, which counts up to and
            // including the blank line, marks where the reply ends.
            asio::async_read_until(self->sock, self->httpReply, "\r\n\r\n",
                                   [self](const asio::error_code& ec2, size_t headLength) {
                                       if (self->finished) return;
                                       if (ec2) return self->Fail(SESSION_ERROR_PROXY);
                                       self->OnHttpReply(headLength);
                                   });
        });
    }

    void OnHttpReply(size_t headLength) {
        const char* begin = static_cast<const char*>(httpReply.data().data());
        const int code = HttpConnectStatus(begin, headLength);
        if (code < 200 || code > 299) return Fail(code == 407 ? SESSION_ERROR_PROXY_AUTH : SESSION_ERROR_PROXY);
        // Bytes after the reply head already belong to the tunnel.
        const size_t extra = httpReply.size() - headLength;
        // Fed to the packet reader before the buffer is consumed, because begin points into that
        // buffer. Established then delivers any packet these bytes complete without waiting for
        // more data.
        if (extra != 0) reader.Feed(begin + headLength, extra);
        httpReply.consume(httpReply.size());
        Established();
    }

    void Established() {
        int expected = kConnecting;
        // An atomic step from connecting to connected, so a Close or Detach at the same moment
        // either comes first and stops this, or finds a connected session. In the first case its
        // own posted call drops the socket.
        if (!state.compare_exchange_strong(expected, kConnected)) return;  // Close() came first
        const uint32_t now = GetTickCount();
        lastRecv.store(now);
        lastSend.store(now);
        SESSION_LOG(UTIL_LOG_LEVEL_INFO, "(%s) connected to %s:%d", name.c_str(), target.host.c_str(), target.port);
        // Reported before any packet is delivered, so the handler hears of the connection before
        // its data.
        Emit([](CSessionResponseHandler& h) { h.OnSessionStatus(SESSION_STATUS_CONNECTED); });
        // Bytes that came with an HTTP proxy's reply may already hold whole packets, and the peer
        // might send nothing more until they are answered.
        if (reader.BufferedBytes() != 0 && !DeliverPackets()) return;
        StartRead();
        if (!sendQueue.empty() && !writing) WriteNext();
    }

    void StartRead() {
        size_t room = 0;
        // The socket reads straight into the reader's buffer, so there must be only one read at a
        // time and the reader must be left alone until OnRead commits it.
        char* at = reader.PrepareRead(kReadChunk, &room);
        sock.async_read_some(asio::buffer(at, room), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
            self->OnRead(ec, n);
        });
    }

    void OnRead(const asio::error_code& ec, size_t n) {
        if (finished) return;
        if (ec) {
            // An orderly end by the peer is told apart from other errors, such as a reset.
            CloseWith(ec == asio::error::eof ? SESSION_ERROR_PEER_CLOSED : SESSION_ERROR_IO);
            return;
        }
        lastRecv.store(GetTickCount());
        bytesIn.fetch_add(int64_t(n));
        // Only the n bytes that arrived become part of the stream; the room asked for is usually
        // larger.
        reader.CommitRead(n);
        if (!DeliverPackets()) return;
        StartRead();
    }

    // False when the session ended meanwhile.
    bool DeliverPackets() {
        for (;;) {
            const char* data = nullptr;
            uint32_t length = 0;
            switch (reader.Next(&data, &length)) {
                case CFrameReader::Result::NeedMore: return true;
                case CFrameReader::Result::TooLarge:
                    SESSION_LOG(UTIL_LOG_LEVEL_ERROR, "(%s) packet length %u above the limit %u, closing", name.c_str(),
                                reader.AnnouncedLength(), kMaxFrameLength);
                    // Once a length is out of range, the start of the next packet can't be found,
                    // so the connection has to end.
                    CloseWith(SESSION_ERROR_FRAME_TOO_LARGE);
                    return false;
                case CFrameReader::Result::Packet:
                    EmitReceive(data, length);
                    if (finished) return false;
                    break;
            }
        }
    }

    void QueueWrite(std::vector<char> frame) {
        // The connection may have ended after AsyncSendData accepted the frame; the frame is then
        // dropped without a callback of its own.
        if (finished || state.load() != kConnected) return;
        sendQueue.push_back(std::move(frame));
        // Only an idle queue is started here. While a write is pending, its completion handler
        // goes on to the new frame.
        if (!writing) WriteNext();
    }

    // Sends the front frame and repeats until the queue is empty. One write at a time, since
    // async_write may take several steps and two at once could mix their bytes.
    void WriteNext() {
        writing = true;
        // The frame stays at the front until its write completes, because the buffer only points
        // at it. Adding frames at the back of a deque doesn't move it.
        asio::async_write(sock, asio::buffer(sendQueue.front()), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
            if (self->finished) return;
            if (ec) {
                self->CloseWith(SESSION_ERROR_IO);
                return;
            }
            self->lastSend.store(GetTickCount());
            // Counted per completed frame, so the bytes of a frame that failed halfway are left
            // out.
            self->bytesOut.fetch_add(int64_t(n));
            self->sendQueue.pop_front();
            if (self->sendQueue.empty()) {
                self->writing = false;
            } else {
                self->WriteNext();
            }
        });
    }
};

CClientSession::CClientSession(SESSION_TYPE type, const char* name, CSessionResponseHandler* handler, Poster poster)
    : m_type(type), m_name(Text(name)) {
    // Handler and poster are fixed before the Core exists and not changed afterwards, so the I/O
    // thread may read the poster without the lock.
    auto gate = std::make_shared<Gate>();
    gate->handler = handler;
    gate->poster = std::move(poster);
    m_core = std::make_shared<Core>(std::move(gate), m_name);
}

// Detach waits for a callback running on another thread, so the handler may be destroyed once the
// session is gone. The Core goes later, when its last pending operation has ended.
CClientSession::~CClientSession() { Detach(); }

void CClientSession::SetProxy(SESSION_PROXY_TYPE type, const char* address, int port, bool userCheck,
                              const char* user, const char* password) {
    // Unknown types fall back to no proxy, so the session then connects directly.
    m_proxyType = (type == SESSION_PROXY_SOCKS5 || type == SESSION_PROXY_HTTP) ? int(type) : int(SESSION_PROXY_NONE);
    m_proxyHost = Text(address);
    m_proxyPort = port;
    m_proxyUserCheck = userCheck;
    m_proxyUser = Text(user);
    m_proxyPassword = Text(password);
}

bool CClientSession::Connect(const char* host, int port, const char* siteName) {
    if (!host || !*host || port < 1 || port > 65535) return false;
    int expected = kIdle;
    // Only an idle session can start, which also lets just one of two simultaneous calls through.
    // True means that the attempt has begun; its outcome comes through the handler.
    if (!m_core->state.compare_exchange_strong(expected, kConnecting)) return false;
    Target t;
    t.host = host;
    t.port = port;
    t.site = Text(siteName);
    t.proxyType = m_proxyType;
    t.proxyHost = m_proxyHost;
    t.proxyPort = m_proxyPort;
    t.userCheck = m_proxyUserCheck;
    t.user = m_proxyUser;
    t.password = m_proxyPassword;
    const uint32_t now = GetTickCount();
    // Restarts both idle clocks, so the time between construction and Connect doesn't count as
    // silence.
    m_core->lastRecv.store(now);
    m_core->lastSend.store(now);
    asio::post(Io().io, [core = m_core, t = std::move(t)]() mutable { core->Start(std::move(t)); });
    return true;
}

SESSION_SENDRESULT CClientSession::AsyncSendData(const void* data, int length) {
    // The sign is tested before the cast, which would turn a negative length into a large one.
    if (!data || length <= 0 || uint32_t(length) > kMaxFrameLength) return SESSION_SEND_BAD_ARGUMENT;
    if (m_core->state.load() != kConnected) return SESSION_SEND_NOT_CONNECTED;
    // The frame is built here, before the call returns, so the caller may reuse data at once.
    // SESSION_SEND_OK means handed to the I/O thread, not sent.
    asio::post(Io().io, [core = m_core, frame = MakeFrame(data, uint32_t(length))]() mutable {
        core->QueueWrite(std::move(frame));
    });
    return SESSION_SEND_OK;
}

// Milliseconds since the last receipt. Unsigned subtraction stays right when the tick counter
// wraps: from 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
uint32_t CClientSession::GetReceiveIdleTime() const { return uint32_t(GetTickCount() - m_core->lastRecv.load()); }

uint32_t CClientSession::GetSendIdleTime() const { return uint32_t(GetTickCount() - m_core->lastSend.load()); }

int64_t CClientSession::GetReceivedBytes() const { return m_core->bytesIn.load(); }

int64_t CClientSession::GetSentBytes() const { return m_core->bytesOut.load(); }

bool CClientSession::IsConnected() const { return m_core->state.load() == kConnected; }

void CClientSession::Close() {
    // The exchange takes effect at once, so IsConnected is false and sends are refused before the
    // socket is closed. It also lets just one caller act on the old state. Closing an idle session
    // gives no callback but rules out a later Connect.
    const int before = m_core->state.exchange(kClosed);
    if (before == kIdle || before == kClosed) return;
    asio::post(Io().io, [core = m_core, before] { core->LocalClose(before); });
}

void CClientSession::Detach() {
    {
        // Waits for a callback in progress on another thread; after this block no further one can
        // start. Called from within a callback, it passes straight through.
        std::lock_guard<std::recursive_mutex> lock(m_core->gate->mutex);
        m_core->gate->alive = false;
    }
    const int before = m_core->state.exchange(kClosed);
    // An idle session has no connection to drop, and a closed one was or will be cleaned up by
    // whatever closed it.
    if (before == kConnecting || before == kConnected) {
        asio::post(Io().io, [core = m_core] { core->Shutdown(); });
    }
}
