/*
 * Runs CClientSession over real loopback sockets and checks what reaches its handler. The other
 * end is the quote simulator, a RawServer that plays a scripted byte stream, or a MiniProxy placed
 * in front of the simulator. Most tests connect, wait until the Recorder has seen a status or a
 * number of packets, and then compare the full list of signals in order. The waits matter because
 * callbacks come from another thread, or from a poster when one is given. The remaining tests
 * destroy the session at awkward moments, follow its idle times on a manual clock and log in
 * through proxies.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "SessionTestKit.h"
#include "session/ClientSession.h"
#include "session/FrameCodec.h"
#include "support/QuoteSimHarness.h"
#include "util/util.h"
#include "win/win.h"

using namespace sessiontest;
using namespace veksession;
using Ev = Recorder::Event;

namespace {

// A complete packet of three bytes that the simulator sends back unchanged, so one send gives one
// reply to wait for.
const Bytes kPlus{0x03, 0x00, 0x00};

// A true result from Connect means only that the attempt has begun. Success or refusal arrives
// later through the handler, so callers wait on the recorder; the closed-port test uses this
// helper and still expects true here. The recorder must outlive the returned session.
std::unique_ptr<CClientSession> ConnectTo(Recorder& rec, uint16_t port, Poster poster = {}) {
    auto s = std::make_unique<CClientSession>(SESSION_TYPE_QUOTE, "", &rec, std::move(poster));
    EXPECT_TRUE(s->Connect("127.0.0.1", port, "site"));
    return s;
}

// Writes whole byte strings to a socket.
void WriteAll(asio::ip::tcp::socket& s, const std::vector<char>& bytes) { asio::write(s, asio::buffer(bytes)); }

// Waits until the peer closes.
void WaitForEof(asio::ip::tcp::socket& s) {
    // Incoming bytes are thrown away; the loop ends at the first error, which is end-of-file when
    // the peer closes. Scripts call this last to keep their socket open, so that the session does
    // not see a close from the server while the test is still checking.
    char c;
    asio::error_code ec;
    while (!ec) s.read_some(asio::buffer(&c, 1), ec);
}

}  // namespace

TEST(ClientSession, ConnectArgumentsAndSendStates) {
    Recorder rec;
    CClientSession s(SESSION_TYPE_QUOTE, "", &rec);
    EXPECT_FALSE(s.Connect("", 80, "x"));
    EXPECT_FALSE(s.Connect(nullptr, 80, "x"));
    // Valid ports run from 1 to 65535, so 0 and 65536 test both edges. The refused calls do not
    // use up the object's single connection: the valid Connect further down still succeeds.
    EXPECT_FALSE(s.Connect("127.0.0.1", 0, "x"));
    EXPECT_FALSE(s.Connect("127.0.0.1", 65536, "x"));
    EXPECT_EQ(s.AsyncSendData(kPlus.data(), 3), SESSION_SEND_NOT_CONNECTED);
    // The arguments are checked before the connection state: the session is not connected here
    // either, yet a null pointer or a size of 0 or -1 gives the argument error.
    EXPECT_EQ(s.AsyncSendData(nullptr, 3), SESSION_SEND_BAD_ARGUMENT);
    EXPECT_EQ(s.AsyncSendData(kPlus.data(), 0), SESSION_SEND_BAD_ARGUMENT);
    EXPECT_EQ(s.AsyncSendData(kPlus.data(), -1), SESSION_SEND_BAD_ARGUMENT);
    EXPECT_EQ(s.GetSessionType(), SESSION_TYPE_QUOTE);

    QuoteSimHarness sim;
    ASSERT_TRUE(s.Connect("127.0.0.1", sim.Port(), "x"));
    EXPECT_FALSE(s.Connect("127.0.0.1", sim.Port(), "x")) << "one connection per object";
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(s.AsyncSendData(kPlus.data(), 3), SESSION_SEND_OK);
    ASSERT_TRUE(rec.WaitPacketCount(1));
    EXPECT_EQ(rec.Packets()[0], kPlus);

    s.Close();
    // Close takes effect for the caller at once, before the handler has been told; that is why the
    // CLOSED status is awaited only after these two checks.
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.AsyncSendData(kPlus.data(), 3), SESSION_SEND_NOT_CONNECTED);
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CLOSED));
    // An established connection ends with two signals, the reason and then the status. The reason
    // here says that this side closed it.
    EXPECT_EQ(rec.Signals(), (std::vector<std::pair<int, int>>{Sig(Ev::Status, SESSION_STATUS_CONNECTED),
                                                                Sig(Ev::Closed, SESSION_ERROR_LOCAL_CLOSE),
                                                                Sig(Ev::Status, SESSION_STATUS_CLOSED)}));
}

TEST(ClientSession, ConnectToClosedPortIsReportedThroughTheHandler) {
    uint16_t port = 0;
    {
        // Binding to port 0 lets the system pick a free port. The acceptor is closed at the end of
        // the block, so the number is known but nothing listens on it.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
        port = a.local_endpoint().port();
    }
    Recorder rec;
    auto s = ConnectTo(rec, port);
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CLOSED));
    // An attempt that never got through gives ConnectFailed in place of Closed, and no CONNECTED
    // status comes first. The final CLOSED status is the same in both cases.
    EXPECT_EQ(rec.Signals(), (std::vector<std::pair<int, int>>{Sig(Ev::ConnectFailed, SESSION_ERROR_CONNECT),
                                                                Sig(Ev::Status, SESSION_STATUS_CLOSED)}));
    EXPECT_FALSE(s->IsConnected());
}

TEST(ClientSession, SeveralPacketsInOneWrite) {
    RawServer server([](asio::ip::tcp::socket& s) {
        std::vector<char> stream;
        AppendFrame(stream, "\x21\x01\x00", 3);
        // A frame of length 0 carries no packet: four frames are sent and three packets are
        // expected. Its four length bytes still count as received.
        AppendFrame(stream, nullptr, 0);
        AppendFrame(stream, "\x22\x02\x00\x09", 4);
        AppendFrame(stream, "\x03\x00\x00", 3);
        WriteAll(s, stream);
        WaitForEof(s);
    });
    Recorder rec;
    auto s = ConnectTo(rec, server.Port());
    ASSERT_TRUE(rec.WaitPacketCount(3));
    EXPECT_EQ(rec.Packets(), (std::vector<Bytes>{{0x21, 1, 0}, {0x22, 2, 0, 9}, {0x03, 0, 0}}));
    // Four length fields of 4 bytes plus payloads of 3, 0, 4 and 3 bytes, 26 in all. The counter
    // covers the framing as well as the payload.
    EXPECT_EQ(s->GetReceivedBytes(), 4 * 4 + 3 + 4 + 3);
}

// Each byte is written only after the session has read the one before, so the
// packet really arrives in 4 + 20 separate reads.
TEST(ClientSession, OnePacketSplitOverManyWrites) {
    Bytes packet(20);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = uint8_t(0xA0 + i);
    // The session outlives the server's script, which reads its byte count.
    Recorder rec;
    // Built by hand instead of through ConnectTo, because the server script needs the session
    // pointer before the connection is made.
    auto s = std::make_unique<CClientSession>(SESSION_TYPE_QUOTE, "", &rec);
    CClientSession* session = s.get();
    RawServer server([&](asio::ip::tcp::socket& sock) {
        const std::vector<char> frame = MakeFrame(packet.data(), uint32_t(packet.size()));
        for (size_t i = 0; i < frame.size(); ++i) {
            asio::write(sock, asio::buffer(&frame[i], 1));
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            // After the byte at index i the session must have counted i + 1 bytes, so the next
            // write cannot be merged with this one. The deadline stops the script from spinning
            // for good if the session stalls.
            while (session->GetReceivedBytes() < int64_t(i + 1) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        WaitForEof(sock);
    });
    ASSERT_TRUE(s->Connect("127.0.0.1", server.Port(), "split"));
    ASSERT_TRUE(rec.WaitPacketCount(1));
    EXPECT_EQ(s->GetReceivedBytes(), 24);
    EXPECT_EQ(rec.Packets(), std::vector<Bytes>{packet});
}

TEST(ClientSession, AbsurdLengthClosesTheSessionWithALogLine) {
    // The process id in the name keeps test processes running side by side from writing to the
    // same log.
    const std::string logPath = ::testing::TempDir() + "session_frame_log_" + std::to_string(::getpid()) + ".txt";
    std::remove(logPath.c_str());
    void* log = Util_OpenLOG(logPath.c_str(), 1);
    ASSERT_NE(log, nullptr);
    SetLogHandle(log);
    RawServer server([](asio::ip::tcp::socket& s) {
        std::vector<char> stream;
        AppendFrame(stream, "\x03\x00\x00", 3);
        const uint32_t absurd = kMaxFrameLength + 1;
        // The length is written by hand, low byte first: 268435457 is 0x10000001 and goes out as
        // 01 00 00 10. It is one above the limit, the smallest value that must be refused.
        const char head[4] = {char(absurd & 0xFF), char((absurd >> 8) & 0xFF), char((absurd >> 16) & 0xFF),
                              char(absurd >> 24)};
        stream.insert(stream.end(), head, head + 4);
        // These bytes follow the bad length and must not be delivered as a packet, since the end
        // of the frame can no longer be trusted.
        stream.insert(stream.end(), 100, 'x');
        WriteAll(s, stream);
        WaitForEof(s);
    });
    Recorder rec;
    auto s = ConnectTo(rec, server.Port());
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CLOSED));
    // The handle is taken away from the library before the log is closed, so no later line is
    // written to a closed handle. Closing it also comes before the file is read back.
    SetLogHandle(nullptr);
    Util_CloseLOG(log);
    EXPECT_EQ(rec.Packets(), std::vector<Bytes>{kPlus}) << "the packet before the bad length is delivered";
    EXPECT_EQ(rec.Signals(), (std::vector<std::pair<int, int>>{Sig(Ev::Status, SESSION_STATUS_CONNECTED),
                                                                Sig(Ev::Closed, SESSION_ERROR_FRAME_TOO_LARGE),
                                                                Sig(Ev::Status, SESSION_STATUS_CLOSED)}));
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("packet length 268435457 above the limit 268435456"), std::string::npos) << text.str();
    std::remove(logPath.c_str());
}

TEST(ClientSession, PacketsSentInOrderReachTheServer) {
    QuoteSimHarness sim;
    sim->SetSilent(true);
    Recorder rec;
    auto s = ConnectTo(rec, sim.Port());
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
    for (uint8_t i = 1; i <= 50; ++i) {
        // The middle byte numbers the packets from 1 to 50, so a lost, repeated or swapped packet
        // shows up when the server's list is compared by position.
        const Bytes p{0x03, i, 0};
        ASSERT_EQ(s->AsyncSendData(p.data(), int(p.size())), SESSION_SEND_OK);
    }
    ASSERT_TRUE(sim->WaitForReceived(0x03, 50, kWait));
    const auto got = sim->ReceivedPackets();
    ASSERT_EQ(got.size(), 50u);
    for (uint8_t i = 1; i <= 50; ++i) EXPECT_EQ(got[i - 1], (Bytes{0x03, i, 0}));
}

TEST(ClientSession, ServerCloseIsReported) {
    QuoteSimHarness sim;
    Recorder rec;
    auto s = ConnectTo(rec, sim.Port());
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
    // The client can report CONNECTED before the simulator has registered the connection. Without
    // this wait CloseConnections might find nothing to close and the test would time out.
    ASSERT_TRUE(sim->WaitForConnections(1, kWait));
    sim->CloseConnections();
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CLOSED));
    // The same two closing signals as after a local Close; only the reason differs, which lets a
    // handler tell a lost server from its own shut-down.
    EXPECT_EQ(rec.Signals(), (std::vector<std::pair<int, int>>{Sig(Ev::Status, SESSION_STATUS_CONNECTED),
                                                                Sig(Ev::Closed, SESSION_ERROR_PEER_CLOSED),
                                                                Sig(Ev::Status, SESSION_STATUS_CLOSED)}));
}

// A handler that notes every call made after its session was destroyed.
class LateCallCounter : public CSessionResponseHandler {
public:
    // The fields are atomic because callbacks may set them on the I/O thread while the test thread
    // reads them. A test sets this one after the session's destructor has returned, so calls made
    // during the destructor are not counted as late.
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    std::atomic<int> packets{0};
    std::atomic<bool> connected{false};
    void Note() {
        if (destroyed) ++late;
    }
    void OnSessionStatus(int status) override {
        Note();
        if (status == SESSION_STATUS_CONNECTED) connected = true;
    }
    void OnSessionClosed(int) override { Note(); }
    void OnSessionConnectFailed(int) override { Note(); }
    void OnSessionReceive(void*, int) override {
        Note();
        ++packets;
    }
};

// Packets keep arriving while the session is destroyed on another thread: after
// the destructor returns nothing reaches the handler.
TEST(ClientSession, NoCallbackAfterDestructionOnTheIoThread) {
    QuoteSimHarness sim;
    LateCallCounter handler;
    auto s = std::make_unique<CClientSession>(SESSION_TYPE_QUOTE, "", &handler);
    ASSERT_TRUE(s->Connect("127.0.0.1", sim.Port(), "x"));
    ASSERT_TRUE(sim->WaitForConnections(1, kWait));
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        const Bytes push{0x3E, 0, 0, 1, 2, 3, 4, 5};
        // The loop has a fixed upper bound, so the thread ends even if the test fails before
        // setting the stop flag.
        for (int i = 0; i < 20000 && !stop; ++i) sim->Push(push);
    });
    while (handler.packets.load() < 10) std::this_thread::yield();
    // At least ten packets have arrived and the pusher is still sending, so the destructor runs
    // while the I/O thread is likely to be inside or close to a callback.
    s.reset();
    handler.destroyed = true;
    // The server sees the socket go; the I/O thread has dropped the session by then.
    EXPECT_TRUE(sim->WaitForConnections(0, kWait));
    stop = true;
    pusher.join();
    EXPECT_EQ(handler.late.load(), 0);
}

// With a poster, callbacks already queued at the poster are dropped by the destructor.
TEST(ClientSession, NoQueuedCallbackRunsAfterDestruction) {
    QuoteSimHarness sim;
    std::mutex qm;
    std::vector<std::function<void()>> queue;
    // The poster only stores the function, so no callback runs until the test calls runQueue. That
    // gives the test exact control over which callbacks are still waiting when the session is
    // destroyed.
    auto poster = [&](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(qm);
        queue.push_back(std::move(fn));
    };
    auto runQueue = [&] {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(qm);
            // The queue is swapped out under the lock and run after it is released. Running
            // callbacks with the lock held would block the I/O thread, and a callback that posts
            // again would deadlock on this non-recursive mutex.
            batch.swap(queue);
        }
        for (auto& fn : batch) fn();
        return batch.size();
    };
    auto queued = [&] {
        std::lock_guard<std::mutex> lock(qm);
        return queue.size();
    };
    LateCallCounter handler;
    auto s = std::make_unique<CClientSession>(SESSION_TYPE_QUOTE, "", &handler, poster);
    ASSERT_TRUE(s->Connect("127.0.0.1", sim.Port(), "x"));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!handler.connected && std::chrono::steady_clock::now() < deadline) runQueue();
    ASSERT_TRUE(handler.connected) << "callbacks run where the poster runs them";
    ASSERT_TRUE(sim->WaitForConnections(1, kWait));
    for (int i = 0; i < 5; ++i) sim->Push(Bytes{0x3E, 0, 0, uint8_t(i)});
    while (queued() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The five packets are now waiting as queued callbacks, and none has been run. Destroying the
    // session before this point could leave nothing for the test to prove.
    ASSERT_GE(queued(), 5u);
    EXPECT_EQ(handler.packets.load(), 0) << "nothing runs on the I/O thread";
    s.reset();
    handler.destroyed = true;
    // The stored functions still exist and are called after the session is gone, so each must
    // notice that and return without touching the session or the handler. The batch size shows
    // that at least five really ran, while the packet count stays at 0.
    EXPECT_GE(runQueue(), 5u);
    EXPECT_EQ(handler.packets.load(), 0);
    EXPECT_EQ(handler.late.load(), 0);
}

// A handler may destroy its own session inside a callback.
TEST(ClientSession, HandlerDeletesItsSessionInsideACallback) {
    QuoteSimHarness sim;
    // The handler owns the session that calls it, so the session can be created only after the
    // handler exists and is assigned below.
    struct SelfDeleting : CSessionResponseHandler {
        std::unique_ptr<CClientSession> session;
        std::atomic<int> calls{0};
        std::atomic<bool> gone{false};
        void OnSessionReceive(void*, int) override {
            ++calls;
            // The destructor runs inside the callback it was called from. If it waited for running
            // callbacks to finish, it would wait for itself; after it returns, the session's own
            // code must not use its members again.
            session.reset();
            gone = true;
        }
    } handler;
    handler.session = std::make_unique<CClientSession>(SESSION_TYPE_QUOTE, "", &handler);
    ASSERT_TRUE(handler.session->Connect("127.0.0.1", sim.Port(), "x"));
    ASSERT_TRUE(sim->WaitForConnections(1, kWait));
    sim->Push(Bytes{0x3E, 0, 0});
    // A second packet is sent so that there is something left to drop: the call count must stay at
    // 1 although two packets were pushed.
    sim->Push(Bytes{0x3E, 0, 0});
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!handler.gone && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(sim->WaitForConnections(0, kWait));
    EXPECT_EQ(handler.calls.load(), 1);
}

// Idle times follow the platform clock (manual here, across the tick wrap).
TEST(ClientSession, IdleTimesFollowThePlatformClock) {
    // The clock starts 256 ms before the 32-bit tick count wraps. After the advance of 1500 it
    // reads 1244, and unsigned subtraction still gives an idle time of 1500; a signed or wider
    // subtraction would not.
    ScopedManualClock clock(0xFFFFFF00u);
    QuoteSimHarness sim;
    Recorder rec;
    auto s = ConnectTo(rec, sim.Port());
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
    EXPECT_EQ(s->GetReceiveIdleTime(), 0u);
    EXPECT_EQ(s->GetSendIdleTime(), 0u);
    ManualClock::Advance(1500);
    EXPECT_EQ(s->GetReceiveIdleTime(), 1500u);
    EXPECT_EQ(s->GetSendIdleTime(), 1500u);

    ASSERT_EQ(s->AsyncSendData(kPlus.data(), 3), SESSION_SEND_OK);
    ASSERT_TRUE(rec.WaitPacketCount(1));  // the echo
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (s->GetSentBytes() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Four length bytes and three payload bytes. The echo can arrive before the session has
    // counted its own send as done, so the loop above waits for the counter first.
    EXPECT_EQ(s->GetSentBytes(), 7);
    EXPECT_EQ(s->GetReceivedBytes(), 7);
    // Exactly 0 can be expected because the manual clock stands still between calls to Advance,
    // however long the real exchange took.
    EXPECT_EQ(s->GetSendIdleTime(), 0u);
    EXPECT_EQ(s->GetReceiveIdleTime(), 0u);
    ManualClock::Advance(20001);
    EXPECT_EQ(s->GetSendIdleTime(), 20001u);
    EXPECT_EQ(s->GetReceiveIdleTime(), 20001u);
}

// The config describes what the proxy demands, while the user check, user and password are what
// the session offers. The failing cases are made by letting the two disagree.
struct ProxyCase {
    const char* name;
    MiniProxy::Kind kind;
    ProxyConfig config;
    bool userCheck;
    const char* user;
    const char* password;
    const char* target;  // host given to Connect
    int expectError;     // 0: the login goes through
};

class ClientSessionProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ClientSessionProxy, LoginThroughTheProxy) {
    const ProxyCase& c = GetParam();
    QuoteSimHarness sim;
    sim->SetLoginReply({0, 0x20001, 3, 9});
    // Test parameters are constant and shared, so the reply data is changed in a copy.
    ProxyConfig config = c.config;
    if (!config.extraAfterReply.empty()) {
        // A packet that the proxy sends right behind its reply, in the same write.
        const std::vector<char> f = MakeFrame("\x03\x07\x00", 3);
        config.extraAfterReply.assign(f.begin(), f.end());
    }
    MiniProxy proxy(c.kind, config);
    Recorder rec;
    CClientSession s(SESSION_TYPE_QUOTE, "", &rec);
    s.SetProxy(c.kind == MiniProxy::Socks5 ? SESSION_PROXY_SOCKS5 : SESSION_PROXY_HTTP, "127.0.0.1", proxy.Port(),
               c.userCheck, c.user, c.password);
    ASSERT_TRUE(s.Connect(c.target, sim.Port(), "via proxy"));
    // A refusal by the proxy is reported like a failed connect, with no CONNECTED status before
    // it, even though the TCP connection to the proxy itself was made.
    if (c.expectError != 0) {
        ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CLOSED));
        EXPECT_EQ(rec.Signals(), (std::vector<std::pair<int, int>>{Sig(Ev::ConnectFailed, c.expectError),
                                                                    Sig(Ev::Status, SESSION_STATUS_CLOSED)}));
        return;
    }
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
    // The proxy must receive the host as it was given to Connect. In the by-name case this is
    // "localhost", which shows that the session passes the name on instead of resolving it first.
    EXPECT_EQ(proxy.LastTarget(), std::string(c.target) + ":" + std::to_string(sim.Port()));
    const Bytes login = LoginAsk();
    ASSERT_EQ(s.AsyncSendData(login.data(), int(login.size())), SESSION_SEND_OK);
    const size_t expected = c.config.extraAfterReply.empty() ? 1 : 2;
    ASSERT_TRUE(rec.WaitPacketCount(expected));
    const auto packets = rec.Packets();
    if (expected == 2) {
        // This packet came in the same write as the proxy's reply, so it must be first. It would
        // be lost if the session dropped whatever it had read beyond that reply.
        EXPECT_EQ(packets[0], (Bytes{0x03, 0x07, 0x00}));
    }
    // The values from SetLoginReply appear low byte first: 0x20001 as 01 00 02 00, then 3 and 9 in
    // four bytes each.
    EXPECT_EQ(packets.back(), (Bytes{0x01, 0, 0, 0, 0x01, 0x00, 0x02, 0x00, 3, 0, 0, 0, 9, 0, 0, 0}));
}

ProxyConfig Auth(const char* user, const char* password, const char* token) {
    ProxyConfig c;
    c.requireAuth = true;
    c.user = user;
    c.password = password;
    c.basicToken = token;
    return c;
}

// The text is just a non-empty marker; the test replaces it with a complete frame before the proxy
// starts.
ProxyConfig WithExtra() {
    ProxyConfig c;
    c.extraAfterReply = "x";
    return c;
}

// Wrong credentials and missing ones give different errors: a rejected password is an
// authentication error, while a SOCKS5 session that offers no login to a proxy requiring one gets
// the general proxy error. The lambda turns the case name into the test name, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ClientSessionProxy,
    ::testing::Values(
        ProxyCase{"socks5_open", MiniProxy::Socks5, {}, false, "", "", "127.0.0.1", 0},
        ProxyCase{"socks5_by_name", MiniProxy::Socks5, {}, false, "", "", "localhost", 0},
        ProxyCase{"socks5_auth", MiniProxy::Socks5, Auth("alice", "s3cret", ""), true, "alice", "s3cret", "127.0.0.1", 0},
        ProxyCase{"socks5_bad_password", MiniProxy::Socks5, Auth("alice", "s3cret", ""), true, "alice", "wrong",
                  "127.0.0.1", SESSION_ERROR_PROXY_AUTH},
        ProxyCase{"socks5_auth_not_offered", MiniProxy::Socks5, Auth("alice", "s3cret", ""), false, "", "",
                  "127.0.0.1", SESSION_ERROR_PROXY},
        ProxyCase{"http_open", MiniProxy::Http, {}, false, "", "", "127.0.0.1", 0},
        ProxyCase{"http_data_behind_reply", MiniProxy::Http, WithExtra(), false, "", "", "127.0.0.1", 0},
        ProxyCase{"http_auth", MiniProxy::Http, Auth("alice", "s3cret", "YWpsD1J7wwRnmtZ1"), true, "alice", "s3cret",
                  "127.0.0.1", 0},
        ProxyCase{"http_bad_password", MiniProxy::Http, Auth("alice", "s3cret", "YWpsD1J7wwRnmtZ1"), true, "alice",
                  "nope", "127.0.0.1", SESSION_ERROR_PROXY_AUTH}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST(ClientSession, ProxyKindOutsideTheTableConnectsDirectly) {
    QuoteSimHarness sim;
    Recorder rec;
    CClientSession s(SESSION_TYPE_QUOTE, "", &rec);
    // The proxy address points to port 1 and not to the simulator, so reaching CONNECTED shows
    // that the unknown kind was ignored. The null user and password must be accepted as well.
    s.SetProxy(SESSION_PROXY_TYPE(7), "127.0.0.1", 1, false, nullptr, nullptr);
    ASSERT_TRUE(s.Connect("127.0.0.1", sim.Port(), "x"));
    ASSERT_TRUE(rec.WaitStatus(SESSION_STATUS_CONNECTED));
}
