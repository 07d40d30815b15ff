// Helpers of the session tests: a recording handler, a scripted raw TCP server
// and tiny SOCKS5 / HTTP CONNECT proxies, all on 127.0.0.1.
#pragma once

#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/ClientSession.h"

namespace sessiontest {

using Bytes = std::vector<uint8_t>;
inline constexpr std::chrono::seconds kWait{20};  // bounds a failing test only

// The 71-byte LoginAsk with the given login word.
inline Bytes LoginAsk(const std::string& word = "Tovel") {
    // The word is written twice, at bytes 39 and 55. It may have at most 16 characters: a longer
    // one would run past byte 71 in the second copy. Bytes not set here stay zero.
    Bytes p(71, 0);
    p[0] = 0x01;
    const char tag[] = "NEWCLIENT";
    std::copy(tag, tag + sizeof(tag) - 1, p.begin() + 3);
    p[19] = 0xB8;  // 3000
    p[20] = 0x0B;
    p[23] = 1;
    p[24] = 7;
    std::copy(word.begin(), word.end(), p.begin() + 39);
    std::copy(word.begin(), word.end(), p.begin() + 55);
    return p;
}

// Stores the handler's callbacks in arrival order under m_mutex and lets a test thread block until
// the stored events meet a condition. Events are not removed, so each wait looks at the whole
// history, and one that arrived before the wait began still counts.
class Recorder : public CSessionResponseHandler {
public:
    // value holds the status, the error or the reason, and for a packet its length; data is filled
    // for packets only.
    struct Event {
        enum Kind { Status, ConnectFailed, Closed, Packet } kind;
        int value = 0;
        Bytes data;
    };

    void OnSessionStatus(int status) override { Add({Event::Status, status, {}}); }
    void OnSessionConnectFailed(int error) override { Add({Event::ConnectFailed, error, {}}); }
    void OnSessionClosed(int reason) override { Add({Event::Closed, reason, {}}); }
    void OnSessionReceive(void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the record does not depend on how long the session keeps `data`
        // valid after the callback.
        Add({Event::Packet, length, Bytes(p, p + length)});
    }

    // done runs with m_mutex held, first on what is already stored and again after each wake-up.
    // It must not call other methods of this class, since they would lock the same mutex a second
    // time. The result is false when kWait runs out first.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return done(m_events); });
    }
    // Looks for the status anywhere in the history, so it cannot be used to wait for a second
    // occurrence of the same status.
    bool WaitStatus(int status) {
        return WaitFor([status](const std::vector<Event>& ev) {
            for (const auto& e : ev)
                if (e.kind == Event::Status && e.value == status) return true;
            return false;
        });
    }
    // n is the total since construction, not the number of further packets; to wait for one more,
    // pass the current count plus one.
    bool WaitPacketCount(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return CountLocked(Event::Packet) >= n; });
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(Event::Packet);
    }
    std::vector<Bytes> Packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Bytes> out;
        for (const auto& e : m_events)
            if (e.kind == Event::Packet) out.push_back(e.data);
        return out;
    }
    // Everything but the packets, as (kind, value) pairs in order.
    std::vector<std::pair<int, int>> Signals() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<int, int>> out;
        for (const auto& e : m_events)
            if (e.kind != Event::Packet) out.emplace_back(int(e.kind), e.value);
        return out;
    }
    size_t EventCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

    // Called (outside the lock) after each event is recorded.
    std::function<void(const Event&)> onEvent;

private:
    // The caller must hold m_mutex.
    size_t CountLocked(Event::Kind k) const {
        size_t n = 0;
        for (const auto& e : m_events) n += e.kind == k;
        return n;
    }
    // The event is stored before the notification, so a woken waiter finds it. onEvent runs last
    // with the mutex released, which lets it call methods such as PacketCount without a deadlock.
    // The callback itself is read without the lock, so it has to be set before events can arrive.
    void Add(Event e) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
        }
        m_changed.notify_all();
        if (onEvent) onEvent(e);
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Builds a pair in the form Signals returns, for comparing against an expected list.
inline std::pair<int, int> Sig(Recorder::Event::Kind k, int v) { return {int(k), v}; }

// One quote session connected to a server on 127.0.0.1 that records what it receives, with a
// blocking request/answer helper.
class SimClient {
public:
    // Returns once the connected status has been recorded, so Send can follow at once. The checks
    // are EXPECT because a fatal ASSERT cannot be used in a constructor.
    explicit SimClient(uint16_t port) : m_session(veksession::SESSION_TYPE_QUOTE, "", &m_rec) {
        EXPECT_TRUE(m_session.Connect("127.0.0.1", port, "sim"));
        EXPECT_TRUE(m_rec.WaitStatus(veksession::SESSION_STATUS_CONNECTED));
    }
    void Send(const Bytes& p) {
        EXPECT_EQ(m_session.AsyncSendData(p.data(), int(p.size())), veksession::SESSION_SEND_OK);
    }
    size_t Count() { return m_rec.PacketCount(); }
    // The packet received after the first `before` ones (empty when none comes).
    Bytes WaitPacket(size_t before) {
        if (!m_rec.WaitPacketCount(before + 1)) return {};
        return m_rec.Packets()[before];
    }
    // Sends and returns the next packet received.
    Bytes Ask(const Bytes& p) {
        // The count is taken before sending; taken afterwards, it could already include a fast
        // answer, and the wait would then be for one packet too many. With 1 packet received so
        // far, it waits for 2 and returns the one at index 1. A packet the server sends unasked in
        // between would be taken for the answer.
        const size_t before = Count();
        Send(p);
        return WaitPacket(before);
    }
    Recorder& Rec() { return m_rec; }

private:
    // Declared before the session, which holds a pointer to it: it is therefore built first and
    // destroyed last, and outlives callbacks made while the session shuts down.
    Recorder m_rec;
    CClientSession m_session;
};

// Accepts connections on 127.0.0.1:0 and runs `script` for each on its own thread.
class RawServer {
public:
    using Script = std::function<void(asio::ip::tcp::socket&)>;

    // Port 0 lets the system pick a free port, which is read back after the bind. The socket is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns and waits in the queue until it is accepted.
    explicit RawServer(Script script) : m_script(std::move(script)) {
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        m_acceptor.bind({asio::ip::address_v4::loopback(), 0});
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        m_thread = std::thread([this] { AcceptLoop(); });
    }
    ~RawServer() { Stop(); }
    uint16_t Port() const { return m_port; }

protected:
    // Stops accepting, ends every connection and joins the threads (idempotent).
    void Stop() {
        // Both a derived destructor and ~RawServer call this; the exchange lets the second call
        // return before it would join the threads again.
        if (m_stopping.exchange(true)) return;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
        }
        // The accept thread is joined first because it alone adds to m_workers; after that the
        // vector no longer changes and can be walked without a lock.
        m_thread.join();
        for (auto& t : m_workers) t.join();
    }

    // Stop sets the flag before it walks the list under this mutex. A descriptor added before the
    // walk is shut down there, and one added after it finds the flag set and is shut down here, so
    // no script is left blocked on its socket.
    void Track(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fds.push_back(fd);
        if (m_stopping) ::shutdown(fd, SHUT_RDWR);
    }

private:
    void AcceptLoop() {
        for (;;) {
            // Shared with the worker's closure, which keeps the socket open after the loop has
            // moved on to the next connection.
            auto sock = std::make_shared<asio::ip::tcp::socket>(m_io);
            asio::error_code ec;
            m_acceptor.accept(*sock, ec);
            if (ec || m_stopping) return;
            Track(sock->native_handle());
            m_workers.emplace_back([this, sock] {
                // Blocking reads and writes throw when the peer leaves or Stop shuts the socket
                // down. That is a normal end of a script, and an exception leaving the thread
                // function would terminate the whole process.
                try {
                    m_script(*sock);
                } catch (const std::exception&) {
                }
            });
        }
    }
    // Only supplies the sockets with an executor. It is never run, since the reads, writes,
    // accepts and connects here are all blocking calls.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{m_io};
    uint16_t m_port = 0;
    Script m_script;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// Copies bytes both ways between two connected sockets until either side ends.
inline void Relay(asio::ip::tcp::socket& a, asio::ip::tcp::socket& b) {
    // Whichever direction ends first shuts down both sockets, which wakes the other direction from
    // its blocking read. Without that, the join below could wait forever on a side that stays
    // quiet.
    auto pump = [](asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
        char buf[16384];
        for (;;) {
            asio::error_code ec;
            const size_t n = from.read_some(asio::buffer(buf), ec);
            if (ec) break;
            asio::write(to, asio::buffer(buf, n), ec);
            if (ec) break;
        }
        ::shutdown(from.native_handle(), SHUT_RDWR);
        ::shutdown(to.native_handle(), SHUT_RDWR);
    };
    std::thread back([&] { pump(b, a); });
    pump(a, b);
    back.join();
}

// With requireAuth off, the credentials are ignored. With it on, the SOCKS5 side compares user and
// password, while the HTTP side compares only basicToken, so a test has to supply the encoded form
// itself.
struct ProxyConfig {
    bool requireAuth = false;
    std::string user;
    std::string password;
    std::string basicToken;       // HTTP only: the expected base64 of "user:password"
    std::string extraAfterReply;  // HTTP only: bytes sent with the 200 reply
};

// A one-purpose proxy: SOCKS5 (RFC 1928/1929) or HTTP CONNECT, to 127.0.0.1 only.
class MiniProxy : public RawServer {
public:
    enum Kind { Socks5, Http };

    MiniProxy(Kind kind, ProxyConfig config)
        : RawServer([this](asio::ip::tcp::socket& s) { Serve(s); }), m_kind(kind), m_config(std::move(config)) {}
    // Has to stop here and not just in the base: the worker threads use m_config and m_target,
    // which are gone by the time ~RawServer runs.
    ~MiniProxy() { Stop(); }

    std::string LastTarget() {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        return m_target;
    }

private:
    void SetTarget(const std::string& t) {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        m_target = t;
    }

    // Both accepted names lead straight to the loopback address, with no name lookup. The new
    // socket is tracked so that Stop can also end a relay waiting on the upstream side.
    bool ConnectUpstream(asio::ip::tcp::socket& up, const std::string& host, uint16_t port) {
        if (host != "127.0.0.1" && host != "localhost") return false;
        asio::error_code ec;
        up.connect({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) Track(up.native_handle());
        return !ec;
    }

    void Serve(asio::ip::tcp::socket& s) { m_kind == Socks5 ? ServeSocks5(s) : ServeHttp(s); }

    void ServeSocks5(asio::ip::tcp::socket& s) {
        // The greeting is a version byte and the number of methods, followed by one byte per
        // method. Method 2 stands for user name and password.
        uint8_t head[2];
        asio::read(s, asio::buffer(head));
        std::vector<uint8_t> methods(head[1]);
        asio::read(s, asio::buffer(methods));
        const bool offersAuth = std::find(methods.begin(), methods.end(), 2) != methods.end();
        if (m_config.requireAuth) {
            if (!offersAuth) {
                asio::write(s, asio::buffer("\x05\xFF", 2));
                return;
            }
            asio::write(s, asio::buffer("\x05\x02", 2));
            // The login message is a version byte, a length and the user name, then a length and
            // the password. The reply's second byte is 0 for success; any other value is a
            // refusal, after which the connection is closed.
            uint8_t ver_len[2];
            asio::read(s, asio::buffer(ver_len));
            std::string user(ver_len[1], '\0');
            asio::read(s, asio::buffer(user));
            uint8_t plen = 0;
            asio::read(s, asio::buffer(&plen, 1));
            std::string pass(plen, '\0');
            asio::read(s, asio::buffer(pass));
            const bool good = user == m_config.user && pass == m_config.password;
            asio::write(s, asio::buffer(good ? "\x01\x00" : "\x01\x01", 2));
            if (!good) return;
        } else {
            asio::write(s, asio::buffer("\x05\x00", 2));
        }
        uint8_t req[4];
        asio::read(s, asio::buffer(req));
        std::string host;
        // Address type 1 is four bytes of IPv4, type 3 a length byte and a host name. Other types,
        // IPv6 among them, end the connection without a reply.
        if (req[3] == 1) {
            asio::ip::address_v4::bytes_type b;
            asio::read(s, asio::buffer(b));
            host = asio::ip::address_v4(b).to_string();
        } else if (req[3] == 3) {
            uint8_t len = 0;
            asio::read(s, asio::buffer(&len, 1));
            host.assign(len, '\0');
            asio::read(s, asio::buffer(host));
        } else {
            return;
        }
        uint8_t portBytes[2];
        asio::read(s, asio::buffer(portBytes));
        // The port is sent high byte first: 0x1F 0x90 gives 8080.
        const uint16_t port = uint16_t((portBytes[0] << 8) | portBytes[1]);
        SetTarget(host + ":" + std::to_string(port));
        asio::ip::tcp::socket up(s.get_executor());
        // Command 1 is CONNECT. Other commands, hosts not on the loopback and failed connects
        // share one reply, code 5 with an all-zero IPv4 address and port.
        if (req[1] != 1 || !ConnectUpstream(up, host, port)) {
            asio::write(s, asio::buffer("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            return;
        }
        // Bound address given as a domain name, to exercise the variable-length reply.
        asio::write(s, asio::buffer("\x05\x00\x00\x03\x09localhost\x00\x00", 16));
        Relay(s, up);
    }

    void ServeHttp(asio::ip::tcp::socket& s) {
        asio::streambuf in;
        // read_until may buffer more than the head, so its return value, which counts up to and
        // including the blank line, decides where the head ends.
        const size_t headLength = asio::read_until(s, in, "\r\n\r\n");
        const std::string head(static_cast<const char*>(in.data().data()), headLength);
        in.consume(headLength);
        const size_t sp1 = head.find(' ');
        const size_t sp2 = head.find(' ', sp1 + 1);
        if (head.compare(0, sp1, "CONNECT") != 0 || sp2 == std::string::npos) return;
        const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        SetTarget(target);
        if (m_config.requireAuth) {
            // The line breaks on both sides make this match one whole header line, so a token that
            // merely begins with the expected one is refused. Case and spacing must match exactly
            // as well.
            const std::string want = "\r\nProxy-Authorization: Basic " + m_config.basicToken + "\r\n";
            if (head.find(want) == std::string::npos) {
                asio::write(s, asio::buffer(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")));
                return;
            }
        }
        // The port is what follows the last colon. If it is not a number, stoi throws, and the
        // worker ends the connection without a reply.
        const size_t colon = target.rfind(':');
        asio::ip::tcp::socket up(s.get_executor());
        if (colon == std::string::npos ||
            !ConnectUpstream(up, target.substr(0, colon), uint16_t(std::stoi(target.substr(colon + 1))))) {
            asio::write(s, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")));
            return;
        }
        // The extra bytes go out in the same write as the reply head, so a client can receive
        // tunnel data in the same read as the head and must not drop it.
        asio::write(s, asio::buffer("HTTP/1.1 200 Connection established\r\n\r\n" + m_config.extraAfterReply));
        Relay(s, up);
    }

    Kind m_kind;
    ProxyConfig m_config;
    std::mutex m_targetMutex;
    std::string m_target;
};

}  // namespace sessiontest
