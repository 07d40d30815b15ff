#include "QuoteSimServer.h"

#include <tinyxml.h>
#include <zlib.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "session/FrameCodec.h"
#include "vekutil/ByteReader.h"

namespace quotesim {

namespace {

constexpr size_t kKeepPackets = 4096;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxMarketId = 126;

// The status record of a market document: "Date" and "Checksum" of its "Attribute".
bool StatusFromXml(uint8_t market, const std::string& xml, MarketStatus* out) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (doc.Error()) return false;
    const TiXmlElement* root = doc.FirstChildElement();
    const TiXmlElement* attr = root ? root->FirstChildElement("Attribute") : nullptr;
    if (!attr) return false;
    out->market = market;
    out->initialised = 1;
    const char* date = attr->Attribute("Date");
    const char* checksum = attr->Attribute("Checksum");
    out->date = date ? int32_t(std::strtol(date, nullptr, 10)) : 0;
    out->checksum = checksum ? int32_t(uint32_t(uint64_t(std::strtoll(checksum, nullptr, 10)))) : 0;
    return true;
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return bool(in) || in.eof();
}

}  // namespace

Bytes BuildLoginReply(const LoginReply& reply, uint16_t index) {
    Bytes out;
    ByteWriter w(out);
    w.u8(kLoginAsk);
    w.u16(index);
    w.u8(reply.retCode);
    w.i32(reply.serverVersion);
    w.i32(reply.onLine);
    w.i32(reply.maxLine);
    return out;
}

Bytes BuildErrorReply(uint8_t failedType, uint16_t failedIndex, uint16_t code, const std::string& text) {
    Bytes out;
    ByteWriter w(out);
    w.u8(kErrorAsk);
    w.u16(failedIndex);
    w.u8(failedType);
    w.u16(failedIndex);
    w.u16(code);
    w.zeros(2);
    w.bytes(text.data(), text.size());
    w.u8(0);
    return out;
}

Bytes BuildMarketStatusReply(uint16_t index, const std::vector<MarketStatus>& records) {
    const size_t n = std::min<size_t>(records.size(), 255);
    Bytes out;
    ByteWriter w(out);
    w.u8(kMarketStatusAsk);
    w.u16(index);
    w.u8(uint8_t(n));
    for (size_t i = 0; i < n; ++i) {
        w.u8(records[i].market);
        w.u8(records[i].initialised);
        w.i32(records[i].date);
        w.i32(records[i].checksum);
    }
    return out;
}

Bytes BuildInitXmlReply(uint8_t type, uint16_t index, const std::string& xml) {
    Bytes out;
    ByteWriter w(out);
    w.u8(type);
    w.u16(index);
    w.u32(uint32_t(xml.size()));
    w.bytes(xml.data(), xml.size());
    return out;
}

Bytes BuildCompressed(const Bytes& packet) {
    uLongf packed = compressBound(uLong(packet.size()));
    Bytes out(11 + packed, 0);
    if (compress(out.data() + 11, &packed, packet.data(), uLong(packet.size())) != Z_OK) return packet;
    out.resize(11 + packed);
    ByteReader head(packet.data(), packet.size());
    head.skip(1);
    FixedByteWriter w(out.data(), 11);
    w.u8(kCompressAsk);
    w.u16(head.u16());  // the packed packet's own index
    w.u32(uint32_t(packet.size()));
    w.u32(uint32_t(packed));
    return out;
}

struct QuoteSimServer::Impl {
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(Impl& o, asio::ip::tcp::socket s) : owner(o), sock(std::move(s)) {}
        Impl& owner;
        asio::ip::tcp::socket sock;
        veksession::CFrameReader reader;
        std::deque<std::vector<char>> sendQueue;
        bool writing = false;
        bool closed = false;
        std::set<std::shared_ptr<asio::steady_timer>> timers;

        void StartRead() {
            size_t room = 0;
            char* at = reader.PrepareRead(kReadChunk, &room);
            sock.async_read_some(asio::buffer(at, room), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                if (self->closed) return;
                if (ec) return self->Close();
                self->reader.CommitRead(n);
                for (;;) {
                    const char* data = nullptr;
                    uint32_t length = 0;
                    const auto r = self->reader.Next(&data, &length);
                    if (r == veksession::CFrameReader::Result::NeedMore) break;
                    if (r == veksession::CFrameReader::Result::TooLarge) return self->Close();
                    self->owner.OnPacket(*self, reinterpret_cast<const uint8_t*>(data), length);
                    if (self->closed) return;
                }
                self->StartRead();
            });
        }

        void Send(const Bytes& packet) {
            if (closed) return;
            sendQueue.push_back(veksession::MakeFrame(packet.data(), uint32_t(packet.size())));
            if (!writing) WriteNext();
        }

        void WriteNext() {
            writing = true;
            asio::async_write(sock, asio::buffer(sendQueue.front()), [self = shared_from_this()](const asio::error_code& ec, size_t) {
                if (self->closed) return;
                if (ec) return self->Close();
                self->sendQueue.pop_front();
                if (self->sendQueue.empty()) {
                    self->writing = false;
                } else {
                    self->WriteNext();
                }
            });
        }

        void SendLater(Bytes packet, uint32_t delayMs) {
            auto timer = std::make_shared<asio::steady_timer>(sock.get_executor(), std::chrono::milliseconds(delayMs));
            timers.insert(timer);
            timer->async_wait([self = shared_from_this(), timer, packet = std::move(packet)](const asio::error_code& ec) {
                self->timers.erase(timer);
                if (!ec) self->Send(packet);
            });
        }

        void Close() {
            if (closed) return;
            closed = true;
            asio::error_code ignored;
            for (const auto& t : timers) t->cancel();
            sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            sock.close(ignored);
            sendQueue.clear();
            owner.Forget(shared_from_this());
        }
    };

    explicit Impl(Options o) : options(std::move(o)) {}

    // Declared first: every socket and timer below must go before the io_context.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    std::atomic<uint16_t> port{0};
    bool running = false;

    // Configuration (any thread).
    mutable std::mutex cfgMutex;
    Options options;
    std::map<uint8_t, std::pair<uint16_t, std::string>> errors;
    std::map<uint8_t, MarketStatus> statusOverride;
    std::map<uint8_t, std::string> fullXml;
    std::map<uint8_t, std::string> briefXml;
    std::map<uint8_t, MarketStatus> derivedFull;
    std::map<uint8_t, MarketStatus> derivedBrief;

    // Observations (any thread).
    mutable std::mutex statsMutex;
    mutable std::condition_variable statsChanged;
    std::array<uint64_t, 256> counts{};
    std::deque<Bytes> received;
    std::set<std::shared_ptr<Conn>> conns;  // guarded by statsMutex; changed on the I/O thread

    void Forget(const std::shared_ptr<Conn>& c) {
        std::lock_guard<std::mutex> lock(statsMutex);
        conns.erase(c);
        statsChanged.notify_all();
    }

    void Accept() {
        acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket sock) {
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                return Accept();
            }
            asio::error_code ignored;
            sock.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto c = std::make_shared<Conn>(*this, std::move(sock));
            {
                std::lock_guard<std::mutex> lock(statsMutex);
                conns.insert(c);
                statsChanged.notify_all();
            }
            c->StartRead();
            Accept();
        });
    }

    std::vector<MarketStatus> KnownStatus(const std::vector<uint8_t>& wanted) const {
        std::map<uint8_t, MarketStatus> all = derivedBrief;
        for (const auto& [m, s] : derivedFull) all[m] = s;
        for (const auto& [m, s] : statusOverride) all[m] = s;
        std::vector<MarketStatus> out;
        if (wanted.empty()) {
            for (const auto& [m, s] : all) out.push_back(s);
        } else {
            for (uint8_t m : wanted) {
                auto it = all.find(m);
                if (it != all.end()) out.push_back(it->second);
            }
        }
        return out;
    }

    void Record(const uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> lock(statsMutex);
        if (length > 0) ++counts[data[0]];
        received.emplace_back(data, data + length);
        if (received.size() > kKeepPackets) received.pop_front();
        statsChanged.notify_all();
    }

    // The answer is chosen before the packet is recorded, so that a test which waits for a
    // packet and then changes the configuration never changes how that packet is answered.
    void OnPacket(Conn& c, const uint8_t* data, size_t length) {
        uint32_t delay = 0;
        Bytes reply = Answer(data, length, &delay);
        Record(data, length);
        if (reply.empty()) return;
        if (delay == 0) {
            c.Send(reply);
        } else {
            c.SendLater(std::move(reply), delay);
        }
    }

    // The reply to one packet (empty: none) and its delay.
    Bytes Answer(const uint8_t* data, size_t length, uint32_t* delay) {
        ByteReader p(data, length);
        const uint8_t type = p.u8();
        const uint16_t index = p.u16();
        if (!p.ok()) return {};

        std::lock_guard<std::mutex> lock(cfgMutex);
        if (options.silent) return {};
        if (type == kLoginAsk) {
            *delay = options.loginDelayMs;
            return BuildLoginReply(options.login, index);
        }
        if (type == kPlusAsk) return Bytes(data, data + 3);  // the keep-alive goes back as it came
        Bytes reply;
        if (auto it = errors.find(type); it != errors.end()) {
            reply = BuildErrorReply(type, index, it->second.first, it->second.second);
        } else if (type == kMarketStatusAsk) {
            std::vector<uint8_t> wanted;
            const size_t n = p.u8();
            for (size_t i = 0; i < n && p.has(1); ++i) wanted.push_back(p.u8());
            reply = BuildMarketStatusReply(index, KnownStatus(wanted));
        } else if (type == kMarketInitAsk || type == kMarketXMLInitAsk || type == kMarketBriefXMLInitAsk) {
            const uint8_t market = p.u8();
            if (!p.ok()) return {};
            const auto& docs = type == kMarketBriefXMLInitAsk ? briefXml : fullXml;
            auto it = docs.find(market);
            reply = BuildInitXmlReply(type, index, it != docs.end() ? it->second : std::string());
        } else {
            return {};
        }
        if (options.compressAbove != 0 && reply.size() > options.compressAbove) reply = BuildCompressed(reply);
        return reply;
    }

    std::vector<std::shared_ptr<Conn>> Snapshot() const {
        std::lock_guard<std::mutex> lock(statsMutex);
        return {conns.begin(), conns.end()};
    }

    // Runs fn on the I/O thread and waits for it.
    template <class F>
    void RunOnIo(F fn) {
        if (!running) return;
        std::promise<void> done;
        asio::post(io, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }
};

QuoteSimServer::QuoteSimServer(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

QuoteSimServer::~QuoteSimServer() { Stop(); }

bool QuoteSimServer::Start(std::string* error) {
    Impl& d = *m_impl;
    if (d.running) return true;
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(d.cfgMutex);
        dir = d.options.dataDir;
    }
    if (!dir.empty() && !LoadDataDir(dir, error)) return false;
    asio::error_code ec;
    const asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), d.options.port);
    d.acceptor.open(ep.protocol(), ec);
    if (!ec) d.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) d.acceptor.bind(ep, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(d.options.port) + ": " + ec.message();
        asio::error_code ignored;
        d.acceptor.close(ignored);
        return false;
    }
    d.port = d.acceptor.local_endpoint().port();
    d.Accept();
    d.running = true;
    d.thread = std::thread([&d] { d.io.run(); });
    return true;
}

void QuoteSimServer::Stop() {
    Impl& d = *m_impl;
    if (!d.running) return;
    d.RunOnIo([&d] {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        for (const auto& c : d.Snapshot()) c->Close();
    });
    // With the listener and every connection closed the I/O thread runs out of work and ends.
    d.thread.join();
    d.running = false;
}

uint16_t QuoteSimServer::Port() const { return m_impl->port.load(); }

void QuoteSimServer::SetLoginReply(const LoginReply& reply) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.login = reply;
}

void QuoteSimServer::SetLoginDelay(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.loginDelayMs = ms;
}

void QuoteSimServer::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.silent = silent;
}

void QuoteSimServer::SetCompressAbove(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.compressAbove = bytes;
}

void QuoteSimServer::SetErrorReply(uint8_t requestType, uint16_t code, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->errors[requestType] = {code, text};
}

void QuoteSimServer::ClearErrorReply(uint8_t requestType) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->errors.erase(requestType);
}

void QuoteSimServer::SetMarketStatus(const MarketStatus& status) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->statusOverride[status.market] = status;
}

void QuoteSimServer::SetInitXml(uint8_t market, bool brief, const std::string& xml) {
    MarketStatus status;
    const bool derived = StatusFromXml(market, xml, &status);
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    (brief ? m_impl->briefXml : m_impl->fullXml)[market] = xml;
    auto& statusMap = brief ? m_impl->derivedBrief : m_impl->derivedFull;
    if (derived) {
        statusMap[market] = status;
    } else {
        statusMap.erase(market);
    }
}

bool QuoteSimServer::LoadDataDir(const std::string& dir, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        if (error) *error = "no data folder " + dir;
        return false;
    }
    for (int m = 0; m <= kMaxMarketId; ++m) {
        const std::string base = dir + "/" + std::to_string(m) + "/";
        std::string xml;
        if (ReadFile(base + "MarketInitXML.xml", &xml)) SetInitXml(uint8_t(m), false, xml);
        if (ReadFile(base + "MarketBriefInitXML.xml", &xml)) SetInitXml(uint8_t(m), true, xml);
    }
    return true;
}

void QuoteSimServer::CloseConnections() {
    Impl& d = *m_impl;
    d.RunOnIo([&d] {
        for (const auto& c : d.Snapshot()) c->Close();
    });
}

size_t QuoteSimServer::Push(const Bytes& packet) {
    Impl& d = *m_impl;
    size_t sent = 0;
    d.RunOnIo([&] {
        for (const auto& c : d.Snapshot()) {
            if (c->closed) continue;
            c->Send(packet);
            ++sent;
        }
    });
    return sent;
}

size_t QuoteSimServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_impl->statsMutex);
    return m_impl->conns.size();
}

uint64_t QuoteSimServer::ReceivedCount(uint8_t type) const {
    std::lock_guard<std::mutex> lock(m_impl->statsMutex);
    return m_impl->counts[type];
}

std::vector<Bytes> QuoteSimServer::ReceivedPackets() const {
    std::lock_guard<std::mutex> lock(m_impl->statsMutex);
    return {m_impl->received.begin(), m_impl->received.end()};
}

bool QuoteSimServer::WaitForReceived(uint8_t type, uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->statsMutex);
    return m_impl->statsChanged.wait_for(lock, timeout, [&] { return m_impl->counts[type] >= count; });
}

bool QuoteSimServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->statsMutex);
    return m_impl->statsChanged.wait_for(lock, timeout, [&] { return m_impl->conns.size() == count; });
}

}  // namespace quotesim
