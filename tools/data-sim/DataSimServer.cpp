// The loopback data server (see DataSimServer.h).
#include "DataSimServer.h"

#include <asio.hpp>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <strings.h>
#include <thread>

#include "DataServerRSA.h"
#include "dataclient/DataClient.h"
#include "respparser/ResultSetEncoder.h"

namespace datasim {

namespace {

using dataclient::Frame;
using dataclient::WireUnit;

constexpr uint16_t kUnitSubscribe = 2;
constexpr uint16_t kUnitCancel = 3;
constexpr uint16_t kUnitPushKey = 4;
constexpr uint16_t kUnitFraming = 11;

struct Subscription {
    uint16_t type;
    std::string key;
    bool operator<(const Subscription& o) const { return type != o.type ? type < o.type : key < o.key; }
};

}  // namespace

// The I/O thread runs the sockets and alone works with the fields of a live Conn, which therefore
// need no lock. The settings and records below the mutex are shared with the callers' threads,
// which reach the sockets through OnIo.
struct DataSimServer::Impl {
    // Each pending read, write or timer holds a shared_ptr to its connection, so a completion that
    // arrives after Close still finds the object.
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(Impl& o, asio::ip::tcp::socket s) : owner(o), sock(std::move(s)) {}
        Impl& owner;
        asio::ip::tcp::socket sock;
        std::vector<uint8_t> in;
        std::deque<std::vector<uint8_t>> out;
        bool writing = false;
        bool closed = false;
        bool loggedIn = false;
        std::set<std::shared_ptr<asio::steady_timer>> timers;

        void StartRead()
        {
            auto buf = std::make_shared<std::vector<uint8_t>>(65536);
            sock.async_read_some(
                asio::buffer(*buf), [self = shared_from_this(), buf](const asio::error_code& ec, size_t n) {
                    if (self->closed) return;
                    if (ec) return self->Close();
                    self->in.insert(self->in.end(), buf->begin(), buf->begin() + static_cast<long>(n));
                    // TCP keeps no frame boundaries, so one read may bring several frames or part
                    // of one. Each starts with a four-byte little-endian length that doesn't count
                    // itself: the bytes 10 00 00 00 (hexadecimal) mean 16, and 20 bytes must be
                    // there before decoding. An incomplete frame waits in the buffer for the next
                    // read.
                    while (self->in.size() >= 4) {
                        const uint32_t length = uint32_t(self->in[0]) | uint32_t(self->in[1]) << 8 |
                                                uint32_t(self->in[2]) << 16 | uint32_t(self->in[3]) << 24;
                        // Checked before the payload has arrived, so an oversized length ends the
                        // connection instead of letting the buffer grow.
                        if (length == 0 || length > kDataClientMaxFrame) return self->Close();
                        if (self->in.size() < 4 + size_t(length)) break;
                        Frame f;
                        const bool ok = dataclient::DecodeFrame(self->in.data() + 4, length, f);
                        self->in.erase(self->in.begin(), self->in.begin() + 4 + length);
                        if (!ok) return self->Close();
                        self->owner.OnFrame(*self, f);
                        if (self->closed) return;
                    }
                    self->StartRead();
                });
        }

        // Runs on the I/O thread and silently drops a frame when the connection is closed or the
        // frame can't be encoded. One write is under way at a time, because overlapping
        // async_write calls on a socket could mix their bytes; frames queued meanwhile are sent
        // from the completion in WriteNext.
        void Send(const Frame& f)
        {
            std::vector<uint8_t> bytes;
            if (closed || !dataclient::EncodeFrame(f, bytes)) return;
            out.push_back(std::move(bytes));
            if (!writing) WriteNext();
        }

        void WriteNext()
        {
            writing = true;
            asio::async_write(sock, asio::buffer(out.front()),
                              [self = shared_from_this()](const asio::error_code& ec, size_t) {
                                  // Close has emptied the queue by then, so pop_front below would
                                  // act on an empty deque.
                                  if (self->closed) return;
                                  if (ec) return self->Close();
                                  self->out.pop_front();
                                  if (self->out.empty())
                                      self->writing = false;
                                  else
                                      self->WriteNext();
                              });
        }

        // A delay of 0 sends at once, so a later reply without delay can overtake a delayed one.
        // The timer is kept in timers for Close to cancel, and its handler removes it on expiry
        // and on cancel alike.
        void SendLater(Frame f, unsigned delayMs)
        {
            if (!delayMs) return Send(f);
            auto timer = std::make_shared<asio::steady_timer>(sock.get_executor(), std::chrono::milliseconds(delayMs));
            timers.insert(timer);
            timer->async_wait([self = shared_from_this(), timer, f = std::move(f)](const asio::error_code& ec) {
                self->timers.erase(timer);
                if (!ec) self->Send(f);
            });
        }

        // A second call does nothing. The last step, Forget, locks the mutex, so no caller may
        // hold it. Cancelled timers run their handlers later, not inside cancel, which keeps the
        // loop over timers valid. Socket errors are ignored because the peer may already be gone.
        void Close()
        {
            if (closed) return;
            closed = true;
            asio::error_code ignored;
            for (const auto& t : timers) t->cancel();
            sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            sock.close(ignored);
            out.clear();
            owner.Forget(shared_from_this());
        }
    };

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    // Set in the constructor before the thread starts and not changed later, so Port reads it
    // without the lock.
    uint16_t port = 0;

    mutable std::mutex mutex;  // guards everything below
    std::map<uint16_t, Reply> replies;
    std::map<uint16_t, Handler> handlers;
    int32_t loginResult = 0;
    bool silent = false;
    size_t logins = 0;
    std::vector<Received> received;
    std::set<std::shared_ptr<Conn>> conns;
    // Keyed by the raw address. Forget removes the entry together with the connection, so a new
    // connection at the same address doesn't inherit old subscriptions.
    std::map<Conn*, std::set<Subscription>> subs;
    CDataServerRSA keys;  // made at the first framed reply

    void Forget(const std::shared_ptr<Conn>& c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        subs.erase(c.get());
        conns.erase(c);
    }

    void Accept()
    {
        acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket sock) {
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                return Accept();
            }
            asio::error_code ignored;
            sock.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto c = std::make_shared<Conn>(*this, std::move(sock));
            {
                std::lock_guard<std::mutex> lock(mutex);
                conns.insert(c);
            }
            c->StartRead();
            Accept();
        });
    }

    // The body and units of a configured reply (I/O thread).
    bool Shape(const Reply& r, Frame& f)
    {
        // Compression comes first and framing wraps its result, so a reader has to undo the
        // framing first. The units are added in the order the steps were applied.
        std::string body = r.body;
        if (r.compress) {
            WireUnit unit;
            std::string packed;
            if (!dataclient::CompressReply(body, packed, unit)) return false;
            body = std::move(packed);
            f.units.push_back(unit);
        }
        if (r.framed) {
            CDataServerRSA pair;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The pair is made once and reused for each later framed reply. Its two strings
                // are copied so that the encryption runs outside the lock.
                if (keys.m_strPrivateKey.empty() && !GenerateKeyPair(keys)) return false;
                pair.m_strPrivateKey = keys.m_strPrivateKey;
                pair.m_strPublicKey = keys.m_strPublicKey;
            }
            char* framed = nullptr;
            const int n = EncryptPacket(body.data(), static_cast<int>(body.size()), pair, framed);
            if (n < 0) return false;
            body.assign(framed, static_cast<size_t>(n));
            delete[] framed;
            // The explicit length keeps the zero byte; built from the literal alone, the string
            // would end after one character.
            f.units.push_back(WireUnit{kUnitFraming, std::string("\x01\x00", 2)});
        }
        f.body = std::move(body);
        return true;
    }

    void OnFrame(Conn& c, const Frame& f)
    {
        // Close takes the same mutex through Forget, so each path releases the lock before it
        // answers or closes.
        std::unique_lock<std::mutex> lock(mutex);
        if (f.kind == dataclient::kFrameLogin) {
            // Neither an answer nor a login: the connection stays open, but a request on it then
            // leads to Close.
            if (silent) return;
            Frame ack;
            ack.kind = dataclient::kFrameLoginAck;
            ack.result = loginResult;
            if (loginResult == 0) {
                ++logins;
                c.loggedIn = true;
            }
            lock.unlock();
            c.Send(ack);
            if (ack.result != 0) {
                // The refusal goes out before the connection closes.
                asio::post(io, [self = c.shared_from_this()] { self->Close(); });
            }
            return;
        }
        if (f.kind != dataclient::kFrameRequest || !c.loggedIn) {
            lock.unlock();
            return c.Close();
        }
        Received r{f.id, f.messageType, f.needResponse, {}, f.body};
        for (const WireUnit& u : f.units) {
            r.units.emplace_back(u.type, u.value);
            if (u.type == kUnitSubscribe)
                subs[&c].insert({f.messageType, u.value});
            else if (u.type == kUnitCancel)
                subs[&c].erase({f.messageType, u.value});
        }
        // Recorded, with its subscriptions already applied, before the silent test, so a silent
        // server still counts what it receives.
        received.push_back(r);
        if (silent || !f.needResponse) return;
        Reply reply;
        Handler handler;
        // A handler takes precedence over a fixed reply. A type with neither, and the heartbeat
        // type in any case, is answered with a default Reply.
        if (auto h = handlers.find(f.messageType); h != handlers.end() && f.messageType != kHeartBeatType)
            handler = h->second;
        else if (auto it = replies.find(f.messageType); it != replies.end() && f.messageType != kHeartBeatType)
            reply = it->second;
        lock.unlock();
        // A handler runs on the I/O thread outside the server's lock; it may call
        // the server (Push, SetReply) but must not block.
        if (handler) reply = handler(r);
        Frame rsp;
        rsp.kind = dataclient::kFrameResponse;
        rsp.id = f.id;
        rsp.messageType = f.messageType;
        rsp.result = reply.error;
        // The client still gets an answer when packing fails. The units are cleared because the
        // compression unit may have been added before the framing failed.
        if (!Shape(reply, rsp)) {
            rsp.units.clear();
            rsp.body.clear();
            rsp.result = -1;
        }
        c.SendLater(std::move(rsp), reply.delayMs);
    }

    template <typename Fn>
    void OnIo(Fn&& fn)
    {
        // The caller waits until fn has run on the I/O thread, so the lambdas passed in may refer
        // to its local variables. The promise is shared with the handler and exists until
        // set_value has returned.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> f = done->get_future();
        asio::post(io, [fn = std::forward<Fn>(fn), done]() mutable {
            fn();
            done->set_value();
        });
        f.wait();
    }
};

DataSimServer::DataSimServer(uint16_t port) : m_impl(std::make_shared<Impl>())
{
    Impl& s = *m_impl;
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    s.acceptor.open(ep.protocol());
    s.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    s.acceptor.bind(ep);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    // The first accept must be pending before the thread starts, as io.run() returns at once when
    // there is no work. A failing bind throws earlier, before there is a thread to join.
    s.Accept();
    s.thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

// The thread uses a raw pointer to Impl, so it has to be joined before m_impl is released.
// Connections are closed on the I/O thread first, and the loop is stopped after that.
DataSimServer::~DataSimServer()
{
    Impl& s = *m_impl;
    s.OnIo([&s] {
        asio::error_code ignored;
        s.acceptor.close(ignored);
        // A copy is needed because Close removes the connection from s.conns through Forget, which
        // also locks the mutex.
        std::set<std::shared_ptr<Impl::Conn>> conns;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            conns = s.conns;
        }
        for (const auto& c : conns) c->Close();
    });
    s.io.stop();
    s.thread.join();
}

uint16_t DataSimServer::Port() const { return m_impl->port; }

void DataSimServer::SetReply(uint16_t type, Reply reply)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->replies[type] = std::move(reply);
}

// An empty handler removes the entry, so the type falls back to the reply set with SetReply.
void DataSimServer::SetHandler(uint16_t type, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (handler)
        m_impl->handlers[type] = std::move(handler);
    else
        m_impl->handlers.erase(type);
}

DataSimServer::Handler DataSimServer::GetHandler(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const auto h = m_impl->handlers.find(type);
    return h == m_impl->handlers.end() ? Handler() : h->second;
}

void DataSimServer::SetLoginResult(int32_t result)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->loginResult = result;
}

void DataSimServer::SetSilent(bool on)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->silent = on;
}

void DataSimServer::DropConnections()
{
    Impl& s = *m_impl;
    s.OnIo([&s] {
        std::set<std::shared_ptr<Impl::Conn>> conns;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            conns = s.conns;
        }
        for (const auto& c : conns) c->Close();
    });
}

// Goes to connections with at least one subscription for the type. The key isn't compared with the
// subscribed keys; it is sent along as a unit when not empty. The body goes out as given, without
// the compression or framing of Shape.
void DataSimServer::Push(uint16_t type, const std::string& key, const std::string& body, int32_t error)
{
    Impl& s = *m_impl;
    s.OnIo([&] {
        Frame f;
        f.kind = dataclient::kFramePush;
        f.messageType = type;
        f.result = error;
        f.body = body;
        if (!key.empty()) f.units.push_back(WireUnit{kUnitPushKey, key});
        std::vector<std::shared_ptr<Impl::Conn>> targets;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            for (const auto& c : s.conns) {
                auto it = s.subs.find(c.get());
                if (it == s.subs.end()) continue;
                for (const Subscription& sub : it->second) {
                    if (sub.type == type) {
                        targets.push_back(c);
                        // A connection subscribed to three keys of the type still gets one copy.
                        break;
                    }
                }
            }
        }
        for (const auto& c : targets) c->Send(f);
    });
}

size_t DataSimServer::Logins() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->logins;
}

size_t DataSimServer::Connections() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->conns.size();
}

size_t DataSimServer::RequestCount(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    size_t n = 0;
    for (const Received& r : m_impl->received) n += r.type == type ? 1 : 0;
    return n;
}

// Counts subscriptions, not connections: one connection with two keys of the type adds 2.
size_t DataSimServer::SubscriberCount(uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    size_t n = 0;
    for (const auto& [conn, set] : m_impl->subs)
        for (const Subscription& sub : set) n += sub.type == type ? 1 : 0;
    return n;
}

std::vector<Received> DataSimServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->received;
}

// ---------------------------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------------------------
namespace {

std::vector<std::string> SplitCsv(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) out.push_back(cell);
    // getline yields no cell after a trailing comma, so "a,b," would give two cells; this adds the
    // empty third.
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

bool EncodeCsv(std::istream& in, std::string& body)
{
    std::string line;
    if (!std::getline(in, line)) return false;
    CResultSetEncoder enc;
    enc.BeginSet();
    std::vector<uint8_t> types;
    for (const std::string& head : SplitCsv(line)) {
        // The last colon separates the type, so "a:b:int" is the column "a:b" of type int. A
        // missing or unknown type gives text.
        const size_t colon = head.rfind(':');
        const std::string name = colon == std::string::npos ? head : head.substr(0, colon);
        const std::string type = colon == std::string::npos ? "text" : head.substr(colon + 1);
        const uint8_t t = type == "int"      ? CELL_INT64
                          : type == "uint"   ? CELL_UINT64
                          : type == "double" ? CELL_DOUBLE
                                             : CELL_TEXT;
        types.push_back(t);
        enc.AddColumn(name, t);
    }
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        enc.BeginRow();
        const std::vector<std::string> cells = SplitCsv(line);
        for (size_t i = 0; i < cells.size() && i < types.size(); ++i) {
            try {
                if (types[i] == CELL_INT64)
                    enc.AddInt(std::stoll(cells[i]));
                else if (types[i] == CELL_UINT64)
                    enc.AddUInt(std::stoull(cells[i]));
                else if (types[i] == CELL_DOUBLE)
                    enc.AddReal(std::stod(cells[i]));
                else
                    enc.AddText(cells[i]);
            } catch (const std::exception&) {
                // An empty or non-numeric cell in a number column makes the conversion throw,
                // which fails the whole file. The caller's body is still untouched then, as it is
                // assigned at the end.
                return false;
            }
        }
    }
    const std::vector<uint8_t> bytes = enc.Finish();
    if (bytes.empty()) return false;
    body.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

bool LoadFixtures(const std::string& folder, DataSimServer& server, bool compress, bool framed)
{
    std::error_code ec;
    // With ec, a folder that can't be opened gives an empty loop instead of an exception, and the
    // final return reports it.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".csv") continue;
        const std::string stem = entry.path().stem().string();
        char* end = nullptr;
        const unsigned long type = std::strtoul(stem.c_str(), &end, 16);
        // The file name is the message type in hexadecimal: "120.csv" sets the reply for 0x120,
        // which is 288. Names with other characters or a value above FFFF are skipped, not treated
        // as errors.
        if (stem.empty() || *end != '\0' || type > 0xFFFF) continue;
        std::ifstream in(entry.path());
        Reply reply;
        // One unusable file ends the load, but replies set from earlier files stay in the server.
        if (!in || !EncodeCsv(in, reply.body)) return false;
        reply.compress = compress;
        reply.framed = framed;
        server.SetReply(static_cast<uint16_t>(type), reply);
    }
    return !ec;
}

}  // namespace datasim
