// The data-client library against a scripted loopback data server on
// 127.0.0.1 (port 0), and its frame codec.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "dataclient/DataClient.h"
#include "win/win.h"

namespace {

using dataclient::Frame;

// Message types the loopback server understands.
constexpr uint16_t kEcho = 1;       // response: the request's body and units
constexpr uint16_t kZip = 2;        // response: the body repeated 1000 times, compressed
constexpr uint16_t kSilent = 3;     // no response
constexpr uint16_t kPushFirst = 4;  // a push with unit 4 "sub", then the echo
constexpr uint16_t kError = 5;      // response: error 13, body "bad"
constexpr uint16_t kHangUp = 6;     // closes the connection
constexpr uint16_t kLate = 7;       // answered only after the next request arrives

// Scripts its answers by message type over real sockets. One thread accepts, and each connection
// gets a thread of its own that reads and answers with blocking calls. m_mutex guards the received
// frames and the list of open sockets, which the test thread uses too.
class LoopbackServer {
public:
    // Port 0 lets the system pick a free port, which Port() then reports to the login.
    LoopbackServer() : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        // Started in the body and not in the initialiser list: Run uses the stop flag, the mutex
        // and the lists, which are declared after m_thread and are constructed only by now.
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackServer()
    {
        asio::error_code ignored;
        // Set before the wake-up connection, so that the accept it releases finds the flag and
        // leaves the loop.
        m_stop = true;
        {
            asio::io_context io;  // wakes the blocking accept
            asio::ip::tcp::socket wake(io);
            wake.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), Port()), ignored);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Shutting a socket down ends the blocking read in its Serve. The pointers are good
            // under the lock because Serve removes its own under the same lock before its socket
            // goes away.
            for (auto* s : m_sockets)
                s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        }
        // Run joins the connection threads before it returns, so this one join waits for all of
        // them.
        m_thread.join();
    }
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
    // Returns a copy, so the test can look through it while connections go on adding frames.
    std::vector<Frame> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void Run()
    {
        std::vector<std::thread> conns;
        for (;;) {
            asio::ip::tcp::socket s(m_io);
            asio::error_code ec;
            m_acceptor.accept(s, ec);
            // The flag is tested after the accept, so the destructor's own connection is dropped
            // and not served.
            if (ec || m_stop)
                break;
            // The socket moves into the thread's function object and closes when that thread ends.
            // The lambda is mutable because Serve needs a non-const socket.
            conns.emplace_back([this, sock = std::move(s)]() mutable { Serve(sock); });
        }
        for (auto& t : conns)
            t.join();
    }
    // Reads a four-byte length and then that many bytes. False covers a closed connection, a bad
    // length and an undecodable frame alike, and each of them ends the connection's loop.
    bool ReadFrame(asio::ip::tcp::socket& s, Frame& f)
    {
        uint32_t n = 0;
        asio::error_code ec;
        asio::read(s, asio::buffer(&n, 4), ec);
        // The length is checked before a buffer of that size is allocated.
        if (ec || n == 0 || n > kDataClientMaxFrame)
            return false;
        std::vector<uint8_t> buf(n);
        asio::read(s, asio::buffer(buf), ec);
        return !ec && dataclient::DecodeFrame(buf.data(), buf.size(), f);
    }
    static void Write(asio::ip::tcp::socket& s, const Frame& f)
    {
        std::vector<uint8_t> bytes;
        // EncodeFrame puts the length prefix in front itself, so the bytes go out as they are.
        // ASSERT_TRUE needs a function returning void.
        ASSERT_TRUE(dataclient::EncodeFrame(f, bytes));
        asio::error_code ec;
        // A write error is ignored, since the client may already have gone when a reply is sent.
        asio::write(s, asio::buffer(bytes), ec);
    }
    void Serve(asio::ip::tcp::socket& s)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sockets.push_back(&s);
        }
        Frame f;
        std::vector<Frame> held;  // kLate replies
        while (ReadFrame(s, f)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before any answer is written, so a test that has its reply will find
                // the request in Received().
                m_received.push_back(f);
            }
            Frame r;
            if (f.kind == dataclient::kFrameLogin) {
                r.kind = dataclient::kFrameLoginAck;
                r.result = f.user == "refuse" ? 1 : 0;
                Write(s, r);
                continue;
            }
            // Held replies go out before the new request is handled, so on the wire a late reply
            // comes ahead of the next one.
            for (const Frame& late : held)
                Write(s, late);
            held.clear();
            // This test follows the flush above, so even a silent request releases the held
            // replies.
            if (f.kind != dataclient::kFrameRequest || f.messageType == kSilent || !f.needResponse)
                continue;
            // Leaving the loop ends the thread, which closes the socket with the request
            // unanswered.
            if (f.messageType == kHangUp)
                break;
            r.kind = dataclient::kFrameResponse;
            r.id = f.id;
            r.messageType = f.messageType;
            r.body = f.body;
            r.units = f.units;
            if (f.messageType == kZip) {
                std::string raw;
                for (int i = 0; i < 1000; ++i)
                    raw += f.body;
                // The echoed units are cut to a single slot, which CompressReply fills with the
                // description of the compressed body.
                r.units.resize(1);
                ASSERT_TRUE(dataclient::CompressReply(raw, r.body, r.units[0]));
            } else if (f.messageType == kError) {
                r.result = 13;
                r.body = "bad";
            } else if (f.messageType == kLate) {
                held.push_back(r);
                continue;
            } else if (f.messageType == kPushFirst) {
                Frame p;
                // The push leaves its id at the default, as it answers no request, and goes out
                // before the reply.
                p.kind = dataclient::kFramePush;
                p.messageType = 0x700;
                p.units = {{4, "sub"}};
                p.body = "pushed";
                Write(s, p);
            }
            Write(s, r);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list must not keep a pointer to a socket that is destroyed as soon as this thread
        // ends.
        std::erase(m_sockets, &s);
    }

    // Declared before the acceptor, which is built on it and has to be destroyed first.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Frame> m_received;
    std::vector<asio::ip::tcp::socket*> m_sockets;
};

// One record for both callbacks. For a status event, kind is 0 for up, 1 for a login that failed
// and 2 for a lost connection. For a data event it is 0 for a reply, 1 for a time-out and 2 for a
// push.
struct Event {
    bool status;
    int32_t login, kind;  // kind: the status for status events
    uint16_t id = 0;
    int32_t error = 0;
    uint16_t type = 0;
    std::string body;
    std::vector<std::pair<uint16_t, std::string>> units;
};

struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Event> events;
    // The thread of the first callback since SetUp. A callback from another thread sets
    // twoThreads, which then stays set until TearDown checks it.
    std::thread::id callbackThread;
    bool twoThreads = false;

    void Add(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (callbackThread == std::thread::id())
            callbackThread = std::this_thread::get_id();
        twoThreads |= callbackThread != std::this_thread::get_id();
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // The next event (the wait ends on the event; the bound only stops a broken test).
    Event Next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before waiting, so an event that arrived before this call is
        // found at once.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !events.empty(); }));
        // The wait ran out. The -99 values match no handle or kind a test expects, so its next
        // comparison fails instead of front() being called on an empty queue.
        if (events.empty())
            return Event{true, -99, -99, 0, 0, 0, {}, {}};
        Event e = std::move(events.front());
        events.pop_front();
        return e;
    }
    size_t Pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
} g_events;

void OnStatus(int32_t login, int32_t status, int32_t, int32_t, void* user)
{
    EXPECT_EQ(user, &g_events);
    g_events.Add(Event{true, login, status, 0, 0, 0, {}, {}});
}

void OnData(int32_t login, int32_t kind, uint16_t id, int32_t error, uint16_t type, DataClientResponseHandle rsp,
            void* user)
{
    // The pointer given to Init has to come back with each callback.
    EXPECT_EQ(user, &g_events);
    Event e{false, login, kind, id, error, type, {}, {}};
    unsigned length = 0;
    // A null body leaves the event's text empty, which is also what a time-out shows.
    if (const char* body = DataClientApi_GetResponseByHandle(rsp, length))
        e.body.assign(body, length);
    uint16_t count = 0;
    TPacketHeadExUnit* units = DataClientApi_GetPacketHeadExByHandle(rsp, count);
    // The values are counted bytes without a terminator, so each is copied by its length.
    for (uint16_t i = 0; i < count; ++i)
        e.units.emplace_back(units[i].type, std::string(static_cast<const char*>(units[i].value), units[i].length));
    // Destroyed before the units are read again below, which shows that the units belong to the
    // caller and need their own release.
    DataClientApi_DestroyResponseHandle(rsp);
    if (count > 0) {
        // The units outlive the handle.
        EXPECT_EQ(std::string(static_cast<const char*>(units[0].value), units[0].length), e.units[0].second);
        DataClientApi_ReleaseHeadEx(units);
    }
    g_events.Add(std::move(e));
}

class DataClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's members, the server among them, are built before SetUp, so the server is
        // already listening when a case logs in.
        ASSERT_EQ(DataClientApi_Init(OnStatus, &g_events, OnData, &g_events), 0);
        std::lock_guard<std::mutex> lock(g_events.mutex);
        // The collector is global, so events and thread id from the case before have to be
        // cleared.
        g_events.events.clear();
        g_events.callbackThread = std::thread::id();
        g_events.twoThreads = false;
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the client is shut down while the
        // server and the manual clock still exist.
        DataClientApi_UnInit();
        EXPECT_FALSE(g_events.twoThreads) << "callbacks ran on more than one thread";
    }
    // A login whose transport is up.
    int32_t Up(const char* user = "u1")
    {
        const int32_t h = DataClientApi_Login("127.0.0.1", server.Port(), 0, user, "pw1", 1);
        EXPECT_GE(h, 0);
        // Takes the "up" event out of the queue, so the next one a test reads belongs to its own
        // request.
        const Event e = g_events.Next();
        EXPECT_TRUE(e.status);
        EXPECT_EQ(e.login, h);
        EXPECT_EQ(e.kind, 0);
        return h;
    }

    // Time stands still unless a test calls Advance, so time-outs depend on the test's steps and
    // not on the speed of the machine.
    ScopedManualClock clock{1000};
    LoopbackServer server;
};

TEST_F(DataClientTest, LoginRequestAndReply)
{
    // SetUp has already initialised the library, so this second call is refused and the first
    // registration stays in force.
    EXPECT_EQ(DataClientApi_Init(OnStatus, nullptr, OnData, nullptr), -1);  // once
    const int32_t h = Up();
    const uint16_t one = 1;
    // The unit gives 3 for "key": lengths count the bytes of the value only.
    const TPacketHeadExUnit units[] = {{2, 3, "key"}, {11, 2, &one}};
    const int32_t id = DataClientApi_SendAsync(h, kEcho, "a=1;", 4, units, 2, true, 5000);
    ASSERT_GE(id, 0);
    const Event e = g_events.Next();
    EXPECT_FALSE(e.status);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.type, kEcho);
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.body, "a=1;");
    ASSERT_EQ(e.units.size(), 2u);
    EXPECT_EQ(e.units[0], (std::pair<uint16_t, std::string>(2, "key")));
    EXPECT_EQ(e.units[1].first, 11);

    const std::vector<Frame> got = server.Received();
    // The login is a frame of its own and comes before the request.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, dataclient::kFrameLogin);
    EXPECT_EQ(got[0].user, "u1");
    EXPECT_EQ(got[0].password, "pw1");
    EXPECT_EQ(got[0].reserved, 0);
    EXPECT_EQ(got[0].mode, 1);
    EXPECT_TRUE(got[1].needResponse);

    // Error replies, pushes and an empty body.
    ASSERT_GE(DataClientApi_SendAsync(h, kError, "x", 1, nullptr, 0, true, 5000), 0);
    Event err = g_events.Next();
    EXPECT_EQ(err.error, 13);
    EXPECT_EQ(err.body, "bad");
    // A null body is accepted when its length is 0; the reply then has an empty body.
    const int32_t id2 = DataClientApi_SendAsync(h, kPushFirst, nullptr, 0, nullptr, 0, true, 5000);
    const Event push = g_events.Next();
    // The server writes the push first and callbacks keep that order, so it is read before the
    // reply although the request came earlier.
    EXPECT_EQ(push.kind, 2);
    EXPECT_EQ(push.id, 0);
    EXPECT_EQ(push.type, 0x700);
    EXPECT_EQ(push.body, "pushed");
    const Event reply = g_events.Next();
    EXPECT_EQ(reply.kind, 0);
    EXPECT_EQ(reply.id, id2);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(DataClientApi_Logout(h), 0);
    // The handle is spent after the first logout.
    EXPECT_EQ(DataClientApi_Logout(h), -1);
}

TEST_F(DataClientTest, LoginsThatNeverComeUp)
{
    // Login only starts the attempt, so even a user the server refuses gets a valid handle. The
    // refusal comes later as a status event.
    EXPECT_GE(DataClientApi_Login("127.0.0.1", server.Port(), 0, "refuse", "pw", 1), 0);
    Event e = g_events.Next();
    EXPECT_TRUE(e.status);
    EXPECT_EQ(e.kind, 1);

    asio::io_context io;
    // Binding to port 0 and closing again yields a port number on which nothing listens, so the
    // login is turned down by the system and not by a server.
    asio::ip::tcp::acceptor closed(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = closed.local_endpoint().port();
    closed.close();
    const int32_t h = DataClientApi_Login("127.0.0.1", port, 0, "u", "p", 1);
    e = g_events.Next();
    EXPECT_EQ(e.login, h);
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", 1, nullptr, 0, true, 100), -1);  // never up
    // A null address is refused by the call itself, with no handle and no event.
    EXPECT_EQ(DataClientApi_Login(nullptr, 1, 0, "u", "p", 1), -1);
}

TEST_F(DataClientTest, CompressedReplies)
{
    const int32_t h = Up();
    const uint16_t one = 1;
    const TPacketHeadExUnit ask = {5, 2, &one};
    ASSERT_GE(DataClientApi_SendAsync(h, kZip, "0123456789", 10, &ask, 1, true, 5000), 0);
    const Event e = g_events.Next();
    ASSERT_EQ(e.units.size(), 1u);
    // The unit only points into the event's strings, so the event has to outlive it.
    const TPacketHeadExUnit unit{e.units[0].first, static_cast<uint16_t>(e.units[0].second.size()),
                                 e.units[0].second.data()};
    // The variables start at values other than the expected ones, so a call that wrote nothing
    // would be noticed.
    uint16_t flag = 0, crypt = 9;
    uint32_t a = 0, b = 9;
    ASSERT_EQ(DataClientApi_GetCompressInfoByHeadEx(&unit, 1, flag, a, b), 0);
    // The reply has no encryption unit. That is not an error: the call succeeds and reports type
    // 0.
    EXPECT_EQ(DataClientApi_GetEnCryptInfoByHeadEx(&unit, 1, crypt), 0);
    EXPECT_EQ(crypt, 0);
    EXPECT_EQ(flag, 1);
    // The size before compression: 10 bytes repeated 1000 times.
    EXPECT_EQ(a, 10000u);
    EXPECT_EQ(b, 0u);
    EXPECT_LT(e.body.size(), 10000u);
    char* out = nullptr;
    unsigned outLength = 0;
    ASSERT_EQ(DataClientApi_Uncompress(e.body.data(), static_cast<unsigned>(e.body.size()), a, b, out, outLength), 0);
    ASSERT_EQ(outLength, 10000u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    // The library allocated the buffer, so it goes back through the library's own release.
    DataClientApi_ReleaseUncompress(out);
    // A lying length or a damaged stream is refused.
    EXPECT_EQ(DataClientApi_Uncompress(e.body.data(), static_cast<unsigned>(e.body.size()), a - 1, 0, out, outLength), -1);
    // The announced length is right here, but the last 4 bytes of the stream are missing.
    EXPECT_EQ(DataClientApi_Uncompress(e.body.data(), static_cast<unsigned>(e.body.size()) - 4, a, 0, out, outLength), -1);
    // The announced size alone is one above the limit, which is enough for a refusal.
    EXPECT_EQ(DataClientApi_Uncompress(e.body.data(), 10, kDataClientMaxUncompressed + 1, 0, out, outLength), -1);
}

TEST_F(DataClientTest, EachRequestGetsOneReplyOrOneTimeOut)
{
    const int32_t h = Up();
    // Sent at 1000 on the manual clock with 2000 to wait, so it is due at 3000.
    const int32_t silent = DataClientApi_SendAsync(h, kSilent, "s", 1, nullptr, 0, true, 2000);
    const int32_t fire = DataClientApi_SendAsync(h, kSilent, "f", 1, nullptr, 0, false, 2000);
    const int32_t echo = DataClientApi_SendAsync(h, kEcho, "e", 1, nullptr, 0, true, 2000);
    ASSERT_GE(silent, 0);
    ASSERT_GE(fire, 0);
    EXPECT_NE(silent, echo);
    Event e = g_events.Next();
    EXPECT_EQ(e.id, echo);
    EXPECT_EQ(e.kind, 0);
    // The clock now reads 2999, one short of the due time.
    ManualClock::Advance(1999);
    // Its reply shows that the client was at work at 2999 without timing out the silent request.
    // Sent at this time, it is itself due only at 4999.
    const int32_t later = DataClientApi_SendAsync(h, kEcho, "l", 1, nullptr, 0, true, 2000);
    e = g_events.Next();  // the silent request has not timed out yet: the echo comes first
    EXPECT_EQ(e.id, later);
    // At exactly 3000 the request times out: reaching the due time is enough.
    ManualClock::Advance(1);
    e = g_events.Next();
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.id, silent);
    EXPECT_EQ(e.type, kSilent);
    EXPECT_EQ(e.body, "");
    EXPECT_EQ(g_events.Pending(), 0u);  // nothing for the request that wanted no reply
}

TEST_F(DataClientTest, AReplyAfterItsTimeOutIsDropped)
{
    const int32_t h = Up();
    const int32_t late = DataClientApi_SendAsync(h, kLate, "x", 1, nullptr, 0, true, 100);
    // Runs out the whole time-out while the server is still holding the reply.
    ManualClock::Advance(100);
    Event e = g_events.Next();
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.id, late);
    // The server now sends the late reply, then the echo: only the echo arrives.
    const int32_t echo = DataClientApi_SendAsync(h, kEcho, "e", 1, nullptr, 0, true, 100000);
    e = g_events.Next();
    EXPECT_EQ(e.kind, 0);
    // The late reply travels first on the same connection, so had it been passed on, it would have
    // been read here in place of the echo.
    EXPECT_EQ(e.id, echo);
    EXPECT_EQ(e.body, "e");
}

TEST_F(DataClientTest, IdsWrapButSkipOutstandingOnes)
{
    const int32_t h = Up();
    // The clock does not move in this case, so the request stays outstanding and holds id 0
    // throughout.
    const int32_t first = DataClientApi_SendAsync(h, kSilent, "s", 1, nullptr, 0, true, 100000);
    ASSERT_EQ(first, 0);
    // Uses ids 1 to 65535. None of them wants a reply, so none stays outstanding.
    for (int i = 1; i < 0x10000; ++i)  // every other id once, wanting no reply
        ASSERT_EQ(DataClientApi_SendAsync(h, kSilent, "n", 1, nullptr, 0, false, 0), i);
    // The counter wrapped to 0, which is still outstanding.
    const int32_t next = DataClientApi_SendAsync(h, kEcho, "e", 1, nullptr, 0, true, 100000);
    // Ids have 16 bits, so the one after 65535 is 0. That one is taken, and the next, 1, is free
    // again.
    EXPECT_EQ(next, 1);
    const Event e = g_events.Next();
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.body, "e");
}

TEST_F(DataClientTest, ADroppedConnectionTimesOutWhatIsOutstanding)
{
    const int32_t h = Up();
    const int32_t a = DataClientApi_SendAsync(h, kSilent, "a", 1, nullptr, 0, true, 60000);
    const int32_t b = DataClientApi_SendAsync(h, kSilent, "b", 1, nullptr, 0, true, 60000);
    ASSERT_GE(DataClientApi_SendAsync(h, kHangUp, "", 0, nullptr, 0, true, 60000), 0);
    std::vector<int> timedOut;
    // Three time-outs come without the clock moving: for the two silent requests and for the one
    // that made the server hang up. Their order is not relied on, so the ids are collected and
    // searched.
    for (int i = 0; i < 3; ++i) {
        const Event e = g_events.Next();
        ASSERT_FALSE(e.status);
        EXPECT_EQ(e.kind, 1);
        timedOut.push_back(e.id);
    }
    EXPECT_NE(std::find(timedOut.begin(), timedOut.end(), a), timedOut.end());
    EXPECT_NE(std::find(timedOut.begin(), timedOut.end(), b), timedOut.end());
    // The status event follows the time-outs, so a host hears the fate of its requests before it
    // hears that the link is down.
    const Event down = g_events.Next();
    EXPECT_TRUE(down.status);
    EXPECT_EQ(down.kind, 2);
    // The handle has not been logged out, but without a connection the send is refused at once.
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", 1, nullptr, 0, true, 100), -1);
}

TEST_F(DataClientTest, NothingAfterLogout)
{
    const int32_t gone = Up("first");
    const int32_t kept = Up("second");
    ASSERT_GE(DataClientApi_SendAsync(gone, kSilent, "s", 1, nullptr, 0, true, 100), 0);
    ASSERT_EQ(DataClientApi_Logout(gone), 0);
    // Well past the 100 the abandoned request had, so its time-out would be reported now if the
    // logout had not dropped it.
    ManualClock::Advance(500);
    // Callbacks come in order on one thread: once the kept login's reply is in,
    // anything for the other one would have come before it.
    ASSERT_GE(DataClientApi_SendAsync(kept, kEcho, "k", 1, nullptr, 0, true, 100000), 0);
    for (;;) {
        const Event e = g_events.Next();
        ASSERT_EQ(e.login, kept) << "a callback after logout";
        if (!e.status && e.body == "k")
            break;
    }
}

TEST_F(DataClientTest, BadArgumentsAreRefused)
{
    const int32_t h = Up();
    TPacketHeadExUnit many[kDataClientMaxUnits + 1];
    // Claims 4 bytes but has no value to read them from.
    const TPacketHeadExUnit noValue{2, 4, nullptr};
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", -1, nullptr, 0, true, 100), -1);
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, nullptr, 3, nullptr, 0, true, 100), -1);
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", 1, many, kDataClientMaxUnits + 1, true, 100), -1);
    // One unit is announced without an array. The opposite, a null array with count 0, is how the
    // other tests send no units.
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", 1, nullptr, 1, true, 100), -1);
    EXPECT_EQ(DataClientApi_SendAsync(h, kEcho, "x", 1, &noValue, 1, true, 100), -1);
    EXPECT_EQ(DataClientApi_SendAsync(h + 100, kEcho, "x", 1, nullptr, 0, true, 100), -1);
    uint16_t t = 0, f = 0;
    uint32_t a = 0, b = 0;
    const uint8_t three[3] = {1, 0, 0};
    // An encryption unit holds 2 bytes, so 3 is wrong, and 2 bytes are too few for a compression
    // unit, which also carries lengths.
    const TPacketHeadExUnit badCrypt{11, 3, three}, badZip{5, 2, three};
    EXPECT_EQ(DataClientApi_GetEnCryptInfoByHeadEx(&badCrypt, 1, t), -1);
    EXPECT_EQ(DataClientApi_GetCompressInfoByHeadEx(&badZip, 1, f, a, b), -1);
    EXPECT_EQ(DataClientApi_GetEnCryptInfoByHeadEx(nullptr, 2, t), -1);
    // No units at all is a valid answer meaning no encryption, unlike the line above, where two
    // are announced but absent.
    EXPECT_EQ(DataClientApi_GetEnCryptInfoByHeadEx(nullptr, 0, t), 0);
    EXPECT_EQ(t, 0);
}

// Works on the codec alone: one good frame is encoded, then damaged in one place per row, so that
// each refusal has a single cause.
TEST(DataClientWire, MalformedFramesAreRefused)
{
    Frame f;
    f.kind = dataclient::kFrameResponse;
    f.id = 7;
    f.messageType = 0x120;
    f.units = {{5, std::string(6, '\1')}, {4, "sub"}};
    f.body = "payload";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(dataclient::EncodeFrame(f, bytes));
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    // The prefix counts the bytes after it and not its own 4.
    ASSERT_EQ(n, bytes.size() - 4);
    Frame back;
    ASSERT_TRUE(dataclient::DecodeFrame(bytes.data() + 4, n, back));
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.units.size(), 2u);
    EXPECT_EQ(back.body, "payload");

    // DecodeFrame takes a frame without its prefix, so offsets in the rows count from the frame's
    // first byte.
    const std::vector<uint8_t> whole(bytes.begin() + 4, bytes.end());
    auto edited = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> e = whole;
        e[at] = v;
        return e;
    };
    // Offsets from the end follow the body: "payload" has 7 bytes with a 4-byte length before it,
    // so size - 11 is where that length starts. Writing 0xFF there claims at least 255 bytes where
    // 7 remain.
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"one byte more", [&] { auto e = whole; e.push_back(0); return e; }()},
        {"unknown kind", edited(0, 9)},
        {"unit count above the limit", edited(9, 65)},
        {"unit length beyond the frame", edited(14, 0xFF)},
        {"body length beyond the frame", edited(whole.size() - 11, 0xFF)},
        {"empty", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(dataclient::DecodeFrame(row.bytes.data(), row.bytes.size(), back));
    }
    Frame tooMany = f;
    tooMany.units.resize(kDataClientMaxUnits + 1);
    // The encoder keeps the same limit on units as the decoder, so a frame with one too many is
    // never produced.
    EXPECT_FALSE(dataclient::EncodeFrame(tooMany, bytes));
}

}  // namespace
