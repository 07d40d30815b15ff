/*
 * Listens on the loopback address and answers framed binary quote requests from configured data.
 * One I/O thread runs the io_context: Conn cuts the received bytes into packets, OnPacket has
 * Answer choose a reply under cfgMutex, stores subscriptions, records the packet under statsMutex
 * and then sends the reply, at once or after a delay. PushRound moves quotes at random and sends
 * the subscribed connections the changed ones, from a timer or on request. The public methods run
 * on their callers' threads: they touch configuration and observations under those mutexes, and
 * hand work on connections to the I/O thread through RunOnIo, which does nothing until Start has
 * succeeded.
 */
#include "QuoteSimServer.h"
#include "QuoteSimHistory.h"
#include "QuoteSimLists.h"

#include <tinyxml.h>
#include <zlib.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "session/FrameCodec.h"
#include "vekutil/ByteReader.h"

namespace quotesim {

namespace {

// Bound on the packets Record keeps; beyond it the oldest is dropped, while the per-type counts go
// on counting.
constexpr size_t kKeepPackets = 4096;
constexpr size_t kReadChunk = 64 * 1024;
// Market folders run from 0 to 126, because 127 is the market number under which configuration
// files are filed.
constexpr int kMaxMarketId = 126;

// The status record of a market document: "Date" and "Checksum" of its "Attribute".
bool StatusFromXml(uint8_t market, const std::string& xml, MarketStatus* out) {
    TiXmlDocument doc;
    // The legacy encoding keeps the bytes of the document as they are instead of treating them as
    // UTF-8.
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (doc.Error()) return false;
    const TiXmlElement* root = doc.FirstChildElement();
    const TiXmlElement* attr = root ? root->FirstChildElement("Attribute") : nullptr;
    if (!attr) return false;
    out->market = market;
    out->initialised = 1;
    const char* date = attr->Attribute("Date");
    const char* checksum = attr->Attribute("Checksum");
    // A missing attribute gives 0 and still counts as success, so a document with an empty
    // "Attribute" element yields a status record.
    out->date = date ? int32_t(std::strtol(date, nullptr, 10)) : 0;
    // Parsed as 64 bits and then cut to the low 32, so a checksum written unsigned keeps its bit
    // pattern: 4294967295 becomes -1, where a 32-bit strtol would stop at 2147483647.
    out->checksum = checksum ? int32_t(uint32_t(uint64_t(std::strtoll(checksum, nullptr, 10)))) : 0;
    return true;
}

// Reads in binary, so line ends arrive unchanged and the CSV parser has to strip '\r' itself. An
// empty file succeeds with an empty string; false means the file could not be opened or read.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return bool(in) || in.eof();
}

using QuoteKey = std::pair<uint8_t, std::string>;

// Rounds in double before narrowing to float, so prices sit on the 0.01 grid as closely as a float
// can hold it.
float Round2(double v) { return float(std::round(v * 100.0) / 100.0); }

// Tests the high byte alone: 0x0100 to 0x01FF are index types, 0x0200 is not.
bool IsIndexType(uint16_t type) { return (type & 0xFF00) == 0x100; }

// "a,b,c" split at the commas.
std::vector<std::string> SplitCsv(const std::string& line) {
    // Empty fields in the middle are kept, but getline yields none after a final comma: "a,,b"
    // gives three fields and "a,b," gives two. A quote line with its last value missing therefore
    // fails the test for five fields.
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) out.push_back(field);
    return out;
}

bool ParseDouble(const std::string& text, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number. The empty string needs its own test, since strtod then
    // stops at the terminator just as it does after a complete number; "nan" and "inf" parse but
    // are refused as not finite.
    if (text.empty() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// RealTime.csv: "code,type,prevclose,open,volume" lines; '#' lines and empty lines skipped.
bool ParseQuotesCsv(uint8_t market, const std::string& text, std::vector<StockQuote>* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before the skips, so the number in an error message matches the line in an
        // editor.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitCsv(line);
        double type = 0, prev = 0, open = 0, volume = 0;
        // Codes are limited to 10 bytes because a stock-list request carries its code in a 10-byte
        // field. The type must be within 16 bits before the cast below, as converting an
        // out-of-range double is undefined.
        if (f.size() != 5 || f[0].empty() || f[0].size() > 10 || !ParseDouble(f[1], &type) || !ParseDouble(f[2], &prev) ||
            !ParseDouble(f[3], &open) || !ParseDouble(f[4], &volume) || type < 0 || type > 0xFFFF || prev <= 0 ||
            open <= 0 || volume < 0) {
            if (error) *error = "RealTime.csv of market " + std::to_string(market) + ", line " + std::to_string(lineNo);
            return false;
        }
        StockQuote q;
        q.market = market;
        q.code = f[0];
        q.type = uint16_t(type);
        q.prevClose = float(prev);
        // The quote starts flat at the opening price; Step then widens high and low as the price
        // moves.
        q.open = q.high = q.low = q.last = float(open);
        q.volume = float(volume);
        // The amount, inner volume and trade count are made up from the volume to be plausible:
        // volume 250000 at open 10 gives amount 2500000, inner 125000 and count 251.
        q.amount = float(volume * open);
        q.inner = float(volume / 2);
        q.count = uint32_t(volume / 1000) + 1;
        out->push_back(q);
    }
    return true;
}

// RealTime.ini: the [Stream] keys; unknown lines are ignored.
void ParseStreamIni(const std::string& text, StreamOptions* stream) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A section header has no '=' and is skipped here, so the keys count in whatever section
        // they stand. The key must match exactly, with no space before the '='.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // Conversion stops at the first character that is not a digit, which takes care of a
        // trailing '\r'. A value without digits reads as 0, and one too large for 32 bits is held
        // at the maximum rather than wrapped.
        const unsigned long long v = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
        const uint32_t value = uint32_t(std::min<unsigned long long>(v, 0xFFFFFFFFull));
        if (key == "Seed") stream->seed = value;
        if (key == "IntervalMs") stream->intervalMs = value;
        if (key == "ChangesPerPush") stream->changesPerPush = value;
    }
}

// HHMMSS of 09:30:00 plus ms of stream time (within one day).
uint32_t StreamClock(uint64_t ms) {
    // 34200 is 9 * 3600 + 30 * 60. For ms = 5430000 this gives 34200 + 5430 = 39630 seconds, which
    // the next line turns into 11, 00 and 30, that is 110030. The modulo wraps past midnight to 0.
    const uint64_t secs = (34200 + ms / 1000) % 86400;
    return uint32_t(secs / 3600 * 10000 + secs / 60 % 60 * 100 + secs % 60);
}

}  // namespace

// Writes a 23-byte head and then three runs: the price levels (16 bytes each), 44 bytes of trading
// figures and 16 bytes of reference prices. The length field covers the runs without the head: 5 *
// 16 + 44 + 16 = 140 for a stock, 60 for an index, which has no levels. The two constants must
// change together with the fields written below.
Bytes BuildStockNowBlock(const StockQuote& q, uint16_t position) {
    constexpr int16_t kNowLength = 44;
    constexpr int16_t kPriceLength = 16;
    const int levels = IsIndexType(q.type) ? 0 : 5;
    Bytes out;
    ByteWriter w(out);
    w.zeros(6);
    // The place of the security in the request, which is how a block is matched to its security;
    // the block holds neither market nor code.
    w.u16(position);
    w.u16(q.serial);
    w.u32(q.time);
    w.i16(int16_t(levels * 16 + kNowLength + kPriceLength));
    w.i8(int8_t(levels));
    w.i16(kNowLength);
    w.i16(kPriceLength);
    w.i16(0);
    // One ladder starts at the last price and goes down by 0.01, the other starts 0.01 above it
    // and goes up: with last 10.00 they run 10.00 to 9.96 and 10.01 to 10.05.
    for (int i = 0; i < levels; ++i) w.f32(Round2(q.last - 0.01 * i));
    // Level volumes derive from the serial, so the same quote always gives the same bytes and a
    // moved one differs. They lie between 100 and 5000 in steps of 100: serial 3 at level 1 gives
    // (21 + 13) % 50 = 34, hence 3500.
    for (int i = 0; i < levels; ++i) w.f32(float(100 * (1 + (q.serial * 7u + i * 13u) % 50)));
    for (int i = 0; i < levels; ++i) w.f32(Round2(q.last + 0.01 * (i + 1)));
    for (int i = 0; i < levels; ++i) w.f32(float(100 * (1 + (q.serial * 11u + i * 17u) % 50)));
    // Ten floats and the count after them make up the 44 bytes of kNowLength.
    for (float f : {q.high, q.low, q.last, q.volume, q.amount, q.inner, q.lastVolume, 0.0f, 0.0f, 0.0f}) w.f32(f);
    w.u32(q.count);
    const bool index = IsIndexType(q.type);
    // Ten percent either side of the previous close, the same band within which Step keeps the
    // price; a previous close of 10 gives 11 and 9. Index types carry 0 for both.
    w.f32(index ? 0.0f : Round2(q.prevClose * 1.1));
    w.f32(index ? 0.0f : Round2(q.prevClose * 0.9));
    w.f32(q.prevClose);
    w.f32(q.open);
    return out;
}

Bytes BuildStockNowReply(uint8_t type, uint16_t index, const std::vector<std::pair<uint16_t, StockQuote>>& blocks) {
    Bytes out;
    ByteWriter w(out);
    w.u8(type);
    w.u16(index);
    // The count is a 16-bit field, so it and the loop share the same cap; otherwise the reader
    // would look for a different number of blocks than was written.
    w.u16(uint16_t(std::min<size_t>(blocks.size(), 0xFFFF)));
    for (size_t i = 0; i < blocks.size() && i < 0xFFFF; ++i) {
        const Bytes b = BuildStockNowBlock(blocks[i].second, blocks[i].first);
        w.bytes(b.data(), b.size());
    }
    return out;
}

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
    // The index goes out twice: first in the packet head like in other replies, then after the
    // failed type as part of the body that names the request.
    w.u16(failedIndex);
    w.u8(failedType);
    w.u16(failedIndex);
    w.u16(code);
    w.zeros(2);
    w.bytes(text.data(), text.size());
    // The text has no length field, so this zero byte marks its end.
    w.u8(0);
    return out;
}

Bytes BuildMarketStatusReply(uint16_t index, const std::vector<MarketStatus>& records) {
    // The record count is a single byte, so records past 255 are left out and the count still
    // agrees with what follows.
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

// Information mine: one sample vendor, three sample titles per request, a sample text per title.
Bytes BuildInfoMineReply(uint8_t type, uint16_t index, const uint8_t* request, size_t length) {
    Bytes out;
    ByteWriter w(out);
    w.u8(type);
    w.u16(index);
    if (type == 0x71) {
        w.u16(1);
        w.u8(1);
        // The initialiser fills the rest of the array with zeros, so the fixed 32-byte field goes
        // out fully defined.
        char name[32] = "Sample news";
        w.bytes(name, sizeof(name));
        return out;
    }
    // 24 bytes is where the code field ends (offset 14, 10 bytes), so the length test covers the
    // reads below. A shorter request falls through to the empty result, which means no reply.
    if (type == 0x72 && length >= 24) {
        uint32_t begin = 0, end = 0;
        // Copied with memcpy because the field sits at an odd offset, where a direct 32-bit read
        // would be misaligned.
        std::memcpy(&begin, request + 5, 4);
        std::memcpy(&end, request + 9, 4);
        const std::string code(reinterpret_cast<const char*>(request + 14), strnlen(reinterpret_cast<const char*>(request + 14), 10));
        // The titles carry the start date of the request, or its end date if there is no start, or
        // a fixed date if both are 0.
        const uint32_t date = begin != 0 ? begin : (end != 0 ? end : 20260101);
        w.u8(0);
        w.u32(1);  // reply word
        w.u16(3);
        for (uint32_t i = 1; i <= 3; ++i) {
            // These numbers 1 to 3 identify the titles. A 0x73 request carries such a number at
            // offset 16, and its text repeats it together with the code.
            w.u32(i);
            w.u32(0);
            w.u32(date);
            w.u32(90000 + i);
            char title[69] = {};
            std::snprintf(title, sizeof(title), "Sample item %u of %s", i, code.c_str());
            w.bytes(title, sizeof(title));
        }
        return out;
    }
    if (type == 0x73 && length >= 20) {
        uint32_t id = 0;
        std::memcpy(&id, request + 16, 4);
        const std::string code(reinterpret_cast<const char*>(request + 6), strnlen(reinterpret_cast<const char*>(request + 6), 10));
        const std::string text = "Text of sample item " + std::to_string(id) + " of " + code + ".";
        w.u8(0);
        w.u32(1);
        w.u8(1);
        w.u32(uint32_t(text.size()));
        w.bytes(text.data(), text.size());
        return out;
    }
    // An unknown type or a request that is too short gives an empty packet, which Answer passes on
    // as no reply.
    return {};
}

Bytes BuildInitXmlReply(uint8_t type, uint16_t index, const std::string& xml) {
    Bytes out;
    ByteWriter w(out);
    w.u8(type);
    w.u16(index);
    // An empty document is a valid reply of length 0; Answer uses it for a market that has none.
    w.u32(uint32_t(xml.size()));
    w.bytes(xml.data(), xml.size());
    return out;
}

// Wraps a whole packet, head included, in an 11-byte head (type, index, plain size, packed size)
// followed by the zlib stream. The packet must have at least its own 3-byte head, since the index
// is taken from it.
Bytes BuildCompressed(const Bytes& packet) {
    // Sized for the worst case first, because compress needs the room up front; the real size
    // comes back in the same variable and the buffer is cut to it.
    uLongf packed = compressBound(uLong(packet.size()));
    Bytes out(11 + packed, 0);
    // On failure the plain packet goes out instead, which is still a complete reply.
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

Bytes BuildFileReply(uint16_t index, int8_t result, uint64_t fileTime, const std::string& data) {
    // 16 is the fixed head: 1 type, 2 index, 1 result, 8 file time and 4 data length.
    Bytes out(16 + data.size());
    FixedByteWriter w(out.data(), out.size());
    w.u8(kFileAsk);
    w.u16(index);
    w.i8(result);
    w.u64(fileTime);
    w.u32(uint32_t(data.size()));
    w.bytes(data.data(), data.size());
    return out;
}

namespace {

struct ServedFile {
    std::string data;
    uint64_t fileTime = 0;
};
using ServedFileKey = std::pair<uint8_t, std::string>;  // market (127: configuration), name

// FILETIME of a file's modification time.
uint64_t FileTimeOf(const std::filesystem::path& path) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return 0;
    const auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
    const int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    // A FILETIME counts 100-nanosecond units from 1601 and the system clock counts from 1970; the
    // constant is the distance between the two in those units.
    return uint64_t(units) + 116444736000000000ULL;
}

// The regular files of one folder: (name, data, time).
void ForEachFileIn(const std::filesystem::path& dir, const std::function<void(const std::string&, const std::string&, uint64_t)>& fn) {
    std::error_code ec;
    // A missing folder is not an error, since a data set need not have each kind of file.
    // Subfolders are not entered, and files that cannot be read are passed over.
    if (!std::filesystem::is_directory(dir, ec)) return;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::string data;
        if (ReadFile(entry.path().string(), &data)) fn(entry.path().filename().string(), data, FileTimeOf(entry.path()));
    }
}

// The answer to a FileAsk {0x12; index; u8 place; u8 market; name[32]; FILETIME of the local copy}.
Bytes AnswerFileAsk(const std::map<ServedFileKey, ServedFile>& files, uint16_t index, ByteReader& p) {
    const uint8_t place = p.u8();
    const uint8_t market = p.u8();
    std::string name;
    p.text(name, 32);
    const uint64_t local = p.u64();
    if (!p.ok()) return {};
    // Place 1 selects the configuration files whatever the market byte says; other values of place
    // use the market as sent.
    auto it = files.find({place == 1 ? kConfigFileMarket : market, name});
    if (it == files.end()) return BuildFileReply(index, 0, 0, {});
    // A local copy at least as new as the served file gets result 1 with the time but no data. A
    // local time of 0 skips this test, so such a request gets the full file with result 3. An
    // unknown name was answered above with result 0.
    if (local != 0 && local >= it->second.fileTime) return BuildFileReply(index, 1, it->second.fileTime, {});
    return BuildFileReply(index, 3, it->second.fileTime, it->second.data);
}

}  // namespace

// Splits its state three ways: connections and the push timer belong to the I/O thread,
// configuration and quotes to cfgMutex, observations to statsMutex. Where both mutexes are needed,
// cfgMutex is taken first, as in PushRound, which calls Snapshot under it; taking them the other
// way round could deadlock.
struct QuoteSimServer::Impl {
    // One client connection, used on the I/O thread. The conns set and each pending handler hold a
    // shared_ptr to it, so after Close it lives until its last handler has run.
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(Impl& o, asio::ip::tcp::socket s) : owner(o), sock(std::move(s)) {}
        Impl& owner;
        asio::ip::tcp::socket sock;
        veksession::CFrameReader reader;
        std::deque<std::vector<char>> sendQueue;
        // True while a write is under way. Two overlapping async_write calls on one socket could
        // mix their bytes, so Send starts one only when this is false.
        bool writing = false;
        bool closed = false;
        // Pending delayed replies, held here so that Close can cancel them.
        std::set<std::shared_ptr<asio::steady_timer>> timers;
        std::map<uint16_t, std::vector<QuoteKey>> subs;  // ReportPlusAsk slots (I/O thread only)
        std::map<uint16_t, std::vector<QuoteKey>> flowSubs;  // CapitalFlowPlusAsk slots (I/O thread only)

        void StartRead() {
            size_t room = 0;
            char* at = reader.PrepareRead(kReadChunk, &room);
            sock.async_read_some(asio::buffer(at, room), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                if (self->closed) return;
                if (ec) return self->Close();
                self->reader.CommitRead(n);
                // One read can bring several frames or just part of one, so this drains the
                // complete ones and leaves the rest in the reader for the next read.
                for (;;) {
                    const char* data = nullptr;
                    uint32_t length = 0;
                    const auto r = self->reader.Next(&data, &length);
                    if (r == veksession::CFrameReader::Result::NeedMore) break;
                    if (r == veksession::CFrameReader::Result::TooLarge) return self->Close();
                    self->owner.OnPacket(*self, reinterpret_cast<const uint8_t*>(data), length);
                    // Stops before parsing more or starting another read once the connection has
                    // been closed.
                    if (self->closed) return;
                }
                self->StartRead();
            });
        }

        void Send(const Bytes& packet) {
            // Late senders, such as a delayed reply or a push round, may reach a closed
            // connection; their packet is dropped so that the queue stays empty.
            if (closed) return;
            sendQueue.push_back(veksession::MakeFrame(packet.data(), uint32_t(packet.size())));
            if (!writing) WriteNext();
        }

        void WriteNext() {
            writing = true;
            // Send may append during the write, because push_back on a deque leaves references to
            // its elements valid. The front is removed once it has been written, which keeps the
            // packets in order.
            asio::async_write(sock, asio::buffer(sendQueue.front()), [self = shared_from_this()](const asio::error_code& ec, size_t) {
                // Must come before pop_front: Close has emptied the queue, and popping from an
                // empty deque is undefined.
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

        // Reading goes on during the delay, so replies to later packets can overtake this one:
        // with a login delay of 500 ms, a keep-alive sent right after the login is answered first.
        void SendLater(Bytes packet, uint32_t delayMs) {
            auto timer = std::make_shared<asio::steady_timer>(sock.get_executor(), std::chrono::milliseconds(delayMs));
            timers.insert(timer);
            // The handler holds the timer as well, so erasing it from the set does not destroy it
            // in the middle of the call. A cancelled wait arrives with an error and sends nothing.
            timer->async_wait([self = shared_from_this(), timer, packet = std::move(packet)](const asio::error_code& ec) {
                self->timers.erase(timer);
                if (!ec) self->Send(packet);
            });
        }

        void Close() {
            // Several paths can lead here for one connection, such as a read error followed by
            // Stop; the work is done once.
            if (closed) return;
            closed = true;
            asio::error_code ignored;
            // Cancelling does not run the handlers inside this call, so their erase cannot disturb
            // the loop.
            for (const auto& t : timers) t->cancel();
            sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            sock.close(ignored);
            sendQueue.clear();
            subs.clear();
            flowSubs.clear();
            // Takes statsMutex, so Close must not be called with that mutex held. The caller needs
            // its own shared_ptr, as this drops the one in conns.
            owner.Forget(shared_from_this());
        }
    };

    explicit Impl(Options o) : options(std::move(o)) {}

    // Declared first: every socket and timer below must go before the io_context.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    // Atomic so that Port can be read from other threads without a lock.
    std::atomic<uint16_t> port{0};
    // A plain bool, written by Start and Stop and read by RunOnIo on the caller's thread, so calls
    // that use it need an order of their own.
    bool running = false;

    // Configuration (any thread).
    mutable std::mutex cfgMutex;
    Options options;
    std::map<uint8_t, std::pair<uint16_t, std::string>> errors;
    std::map<uint8_t, MarketStatus> statusOverride;
    std::map<uint8_t, std::string> fullXml;
    std::map<uint8_t, std::string> briefXml;
    std::map<ServedFileKey, ServedFile> files;
    std::map<uint8_t, MarketStatus> derivedFull;
    std::map<uint8_t, MarketStatus> derivedBrief;
    std::map<QuoteKey, StockQuote> quotes;
    StreamOptions stream;
    std::mt19937 streamRng{1};
    // Stream time, which becomes the time of day in moved quotes. Each push round advances it;
    // SetStream does not set it back.
    uint64_t streamMs = 0;
    std::unique_ptr<asio::steady_timer> pushTimer;  // I/O thread only
    uint32_t pushIntervalMs = 0;
    bool stopping = false;                          // I/O thread only

    // Observations (any thread).
    mutable std::mutex statsMutex;
    mutable std::condition_variable statsChanged;
    // One counter for each value of the first packet byte, so a type can be used as index without
    // a range check.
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
                // Closing the acceptor ends the chain here; after other errors the listener keeps
                // accepting.
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                return Accept();
            }
            asio::error_code ignored;
            // Sends small frames at once instead of letting TCP gather them, which would blur the
            // configured delays.
            sock.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto c = std::make_shared<Conn>(*this, std::move(sock));
            {
                std::lock_guard<std::mutex> lock(statsMutex);
                // Registered before the first read, so a connection is visible to the waiting
                // methods before its packets are.
                conns.insert(c);
                statsChanged.notify_all();
            }
            c->StartRead();
            Accept();
        });
    }

    std::vector<MarketStatus> KnownStatus(const std::vector<uint8_t>& wanted) const {
        // Later layers win: brief documents first, then full documents, then statuses set by hand.
        // An empty request returns the known markets in ascending order; otherwise the order of
        // the request is kept and unknown markets are left out. The caller holds cfgMutex.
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
        // An empty packet has no type to count but is still kept in the received list.
        if (length > 0) ++counts[data[0]];
        received.emplace_back(data, data + length);
        if (received.size() > kKeepPackets) received.pop_front();
        statsChanged.notify_all();
    }

    // The answer is chosen before the packet is recorded, so that a test which waits for a
    // packet and then changes the configuration never changes how that packet is answered.
    void OnPacket(Conn& c, const uint8_t* data, size_t length) {
        uint32_t delay = 0;
        std::vector<QuoteKey> subscribe;
        bool subscribes = false;
        Bytes reply = Answer(data, length, &delay, &subscribe, &subscribes);
        ByteReader head(data, length);
        const uint8_t type = head.u8();
        const uint16_t index = head.u16();
        // Capital flow subscriptions gather under their index, unlike the real-time ones below.
        // When the server is silent or an error reply is set for the type, Answer leaves
        // subscribes false and the existing subscriptions stay as they were.
        if (subscribes && type == kCapitalFlowPlusAsk) c.flowSubs[index] = std::move(subscribe);
        if (subscribes && type == kReportPlusAsk) {
            c.subs.clear();  // one real-time subscription per connection: the newest
            c.subs[index] = std::move(subscribe);
        }
        // The body names the cancelled request by type and index. This is handled outside Answer,
        // so cancelling works even while the server is silent.
        if (type == kCancelAsk && head.ok()) {
            const uint8_t cancelledType = head.u8();
            const uint16_t cancelledIndex = head.u16();
            if (head.ok() && cancelledType == kReportPlusAsk) c.subs.erase(cancelledIndex);
            if (head.ok() && cancelledType == kCapitalFlowPlusAsk) c.flowSubs.erase(cancelledIndex);
        }
        // Runs after the subscriptions have changed and before the reply is sent, so a caller
        // woken by it finds the subscription stored but may still be ahead of the reply.
        Record(data, length);
        if (reply.empty()) return;
        if (delay == 0) {
            c.Send(reply);
        } else {
            c.SendLater(std::move(reply), delay);
        }
    }

    // The reply to one packet (empty: none) and its delay.
    // The securities of a stock-list request: u16 n at 3, then n items of 14 bytes whose last 11
    // are the key {u8 market; code zero-padded}. Items beyond the packet are not read.
    static std::vector<QuoteKey> RequestedStocks(ByteReader& p) {
        std::vector<QuoteKey> out;
        const uint16_t n = p.u16();
        // The count comes from the packet, so each item is checked against the bytes that are
        // left. No item is skipped and duplicates stay, because the place in this list is the
        // position that BuildStockNowBlock writes.
        for (uint16_t i = 0; i < n && p.has(14); ++i) {
            p.skip(3);
            const uint8_t market = p.u8();
            std::string code;
            p.text(code, 10);
            out.emplace_back(market, code);
        }
        return out;
    }

    // Moves one quote a step (under cfgMutex).
    void Step(StockQuote& q) {
        // Made anew for each call, so no spare value is held inside the distribution; the draws
        // depend on streamRng alone.
        std::normal_distribution<double> move(0.0, 0.003);
        std::uniform_int_distribution<int> lots(1, 300);
        const double lo = q.prevClose * 0.9;
        const double hi = q.prevClose * 1.1;
        // Moves the price by a normal step of 0.3 percent and holds it within ten percent of the
        // previous close, at no less than 0.01. With previous close 10 and last 10.98, a step of
        // +0.5 percent gives 11.03, which is held at 11.00.
        const double next = std::max(0.01, std::min(hi, std::max(lo, double(q.last) * (1.0 + move(streamRng)))));
        const float unit = IsIndexType(q.type) ? 10000.0f : 100.0f;
        // 1 to 300 lots, so a step trades 100 to 30000 for a stock and a hundred times that for an
        // index.
        const float traded = float(lots(streamRng)) * unit;
        q.last = Round2(next);
        q.high = std::max(q.high, q.last);
        q.low = std::min(q.low, q.last);
        q.volume += traded;
        q.amount += traded * q.last;
        // One random bit decides, so about half of the steps add to the inner volume.
        if (streamRng() & 1) q.inner += traded;
        q.lastVolume = traded;
        q.count += 1;
        q.serial = uint16_t(q.serial + 1 == 0 ? 1 : q.serial + 1);
        q.time = StreamClock(streamMs);
    }

    // The blocks of the requested securities the server knows (under cfgMutex).
    std::vector<std::pair<uint16_t, StockQuote>> BlocksOf(const std::vector<QuoteKey>& keys) const {
        std::vector<std::pair<uint16_t, StockQuote>> blocks;
        for (size_t i = 0; i < keys.size(); ++i) {
            auto it = quotes.find(keys[i]);
            // Unknown securities leave gaps in the positions instead of closing them up: if the
            // second of three is unknown, the blocks carry 0 and 2.
            if (it != quotes.end()) blocks.emplace_back(uint16_t(i), it->second);
        }
        return blocks;
    }

    Bytes Compressed(Bytes reply) const {
        // Zero turns compression off, and a reply of exactly the limit stays plain. Login and
        // keep-alive replies do not pass through here.
        if (options.compressAbove != 0 && reply.size() > options.compressAbove) return BuildCompressed(reply);
        return reply;
    }

    // One push round (I/O thread): every subscribed slot of every connection gets the blocks of
    // up to changesPerPush of its securities, each moved one step. Returns the packets sent.
    size_t PushRound() {
        // Packets are gathered while cfgMutex is held and sent after it is released; the
        // shared_ptr beside each packet keeps its connection alive until then.
        std::vector<std::pair<std::shared_ptr<Conn>, Bytes>> sends;
        {
            std::lock_guard<std::mutex> lock(cfgMutex);
            if (options.silent) return 0;
            // With an interval of 0 a round requested by hand still advances the clock, by one
            // second.
            streamMs += stream.intervalMs != 0 ? stream.intervalMs : 1000;
            // Shared by the slots of a round, so a security subscribed in two places moves once
            // and both receive the same new quote.
            std::set<QuoteKey> moved;
            // Up to changesPerPush of a slot's securities (A-shares only for capital flow), each
            // moved one step once per round.
            auto moveSome = [&](const std::vector<QuoteKey>& keys, bool capitalFlow) {
                std::vector<std::pair<uint16_t, StockQuote>> blocks;
                if (keys.empty()) return blocks;
                std::set<uint16_t> picked;
                const size_t want = std::min<size_t>(stream.changesPerPush, keys.size());
                // Draws can repeat, so the set may need more draws than securities wanted. The
                // limit of four per wanted security keeps the loop finite, at the price that a
                // round can pick fewer: for 3 out of 3 it stops after 12 draws.
                for (size_t tries = 0; picked.size() < want && tries < want * 4; ++tries)
                    picked.insert(uint16_t(std::uniform_int_distribution<size_t>(0, keys.size() - 1)(streamRng)));
                for (uint16_t pos : picked) {
                    auto it = quotes.find(keys[pos]);
                    // A picked security that is unknown or has no capital flow is not replaced, so
                    // the packet may hold fewer blocks than were picked; with none left, no packet
                    // is sent to that slot.
                    if (it == quotes.end() || (capitalFlow && !HasCapitalFlow(keys[pos], it->second))) continue;
                    if (moved.insert(keys[pos]).second) Step(it->second);
                    blocks.emplace_back(pos, it->second);
                }
                return blocks;
            };
            for (const auto& c : Snapshot()) {
                if (c->closed) continue;
                for (const auto& [index, keys] : c->subs) {
                    const auto blocks = moveSome(keys, false);
                    if (!blocks.empty()) sends.emplace_back(c, Compressed(BuildStockNowReply(kReportPlusAsk, index, blocks)));
                }
                for (const auto& [index, keys] : c->flowSubs) {
                    const auto blocks = moveSome(keys, true);
                    if (!blocks.empty()) sends.emplace_back(c, Compressed(BuildCapitalFlowReply(index, blocks)));
                }
            }
        }
        for (auto& [c, packet] : sends) c->Send(packet);
        return sends.size();
    }

    void ArmPushTimer() {
        // Start calls this before the I/O thread exists, and afterwards the timer's own handler
        // does, so the timer is never armed from two threads at once. An interval of 0 leaves the
        // rounds to PushRealTimeNow.
        if (stopping || pushIntervalMs == 0) return;
        if (!pushTimer) pushTimer = std::make_unique<asio::steady_timer>(io);
        pushTimer->expires_after(std::chrono::milliseconds(pushIntervalMs));
        pushTimer->async_wait([this](const asio::error_code& ec) {
            // Both tests are needed: cancelling reports an error, but a wait that had already
            // expired arrives without one and would arm the timer again during Stop.
            if (ec || stopping) return;
            PushRound();
            // Armed after the round, so the interval runs from the end of one round to the start
            // of the next.
            ArmPushTimer();
        });
    }

    Bytes Answer(const uint8_t* data, size_t length, uint32_t* delay, std::vector<QuoteKey>* subscribe,
                 bool* subscribes) {
        ByteReader p(data, length);
        const uint8_t type = p.u8();
        const uint16_t index = p.u16();
        if (!p.ok()) return {};

        // Held until the reply is built, so it comes from one consistent configuration. The
        // functions called from here must not lock cfgMutex themselves.
        std::lock_guard<std::mutex> lock(cfgMutex);
        if (options.silent) return {};
        if (type == kLoginAsk) {
            *delay = options.loginDelayMs;
            return BuildLoginReply(options.login, index);
        }
        if (type == kPlusAsk) return Bytes(data, data + 3);  // the keep-alive goes back as it came
        Bytes reply;
        // Tested ahead of the normal answers, so a request refused this way does not subscribe.
        // Login and keep-alive have returned above and are not affected by error replies.
        if (auto it = errors.find(type); it != errors.end()) {
            reply = BuildErrorReply(type, index, it->second.first, it->second.second);
        } else if (type == kMarketStatusAsk) {
            std::vector<uint8_t> wanted;
            const size_t n = p.u8();
            // The count byte may promise more markets than the packet holds; reading stops at its
            // end.
            for (size_t i = 0; i < n && p.has(1); ++i) wanted.push_back(p.u8());
            reply = BuildMarketStatusReply(index, KnownStatus(wanted));
        } else if (type == kMarketInitAsk || type == kMarketXMLInitAsk || type == kMarketBriefXMLInitAsk) {
            const uint8_t market = p.u8();
            if (!p.ok()) return {};
            // Two of the three request types share the full documents. A market without a document
            // is answered with length 0, not with silence.
            const auto& docs = type == kMarketBriefXMLInitAsk ? briefXml : fullXml;
            auto it = docs.find(market);
            reply = BuildInitXmlReply(type, index, it != docs.end() ? it->second : std::string());
        } else if (type == kFileAsk) {
            reply = AnswerFileAsk(files, index, p);
            if (reply.empty()) return {};
        } else if (type == kReportPlusAsk || type == kStaticReportPlusAsk) {
            // A real-time request gets the current quotes at once and the changes through later
            // push rounds; the static one gets the same blocks but does not subscribe.
            std::vector<QuoteKey> keys = RequestedStocks(p);
            reply = BuildStockNowReply(type, index, BlocksOf(keys));
            if (type == kReportPlusAsk) {
                *subscribe = std::move(keys);
                *subscribes = true;
            }
        } else if (IsHistoryAsk(type)) {
            reply = BuildHistoryReply(data, length, options.dataDir);
            if (reply.empty()) return {};
        } else if (options.infoMine && (type == 0x71 || type == 0x72 || type == 0x73)) {
            reply = BuildInfoMineReply(type, index, data, length);
            if (reply.empty()) return {};
        } else if (IsListAsk(type)) {
            // Can also fill in a subscription, which OnPacket stores if the request is of the
            // capital flow type.
            reply = AnswerListAsk(data, length, quotes, subscribe, subscribes);
            if (reply.empty()) return {};
        } else {
            return {};
        }
        return Compressed(std::move(reply));
    }

    std::vector<std::shared_ptr<Conn>> Snapshot() const {
        // Returns a copy, so callers can close connections, which changes conns, while looping
        // over the result and without holding the mutex.
        std::lock_guard<std::mutex> lock(statsMutex);
        return {conns.begin(), conns.end()};
    }

    // Runs fn on the I/O thread and waits for it.
    template <class F>
    void RunOnIo(F fn) {
        // When the server is not running fn is skipped, so callers keep their initial result of 0.
        // Must not be called on the I/O thread, which would wait for itself, nor with a mutex held
        // that fn needs.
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

// The I/O thread uses Impl, and destroying a std::thread that has not been joined ends the
// program, so it is stopped first.
QuoteSimServer::~QuoteSimServer() { Stop(); }

bool QuoteSimServer::Start(std::string* error) {
    Impl& d = *m_impl;
    if (d.running) return true;
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(d.cfgMutex);
        // Copied so that the lock is free again when LoadDataDir runs, whose setters each take it.
        dir = d.options.dataDir;
    }
    if (!dir.empty() && !LoadDataDir(dir, error)) return false;
    asio::error_code ec;
    // Port 0 lets the system pick a free port, which is read back after listening starts and
    // returned by Port.
    const asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), d.options.port);
    d.acceptor.open(ep.protocol(), ec);
    if (!ec) d.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) d.acceptor.bind(ep, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(d.options.port) + ": " + ec.message();
        asio::error_code ignored;
        // Leaves the acceptor closed, so that a later Start can open it again.
        d.acceptor.close(ignored);
        return false;
    }
    d.port = d.acceptor.local_endpoint().port();
    // Queued before the thread starts, because io_context::run returns at once when it has no
    // work.
    d.Accept();
    {
        std::lock_guard<std::mutex> lock(d.cfgMutex);
        const int64_t ms = d.options.pushIntervalMs;
        // A negative option means automatic: the stream's interval if a data folder is given,
        // otherwise no timer. With -1, a folder and IntervalMs=500 the timer runs every 500 ms; an
        // explicit 0 turns it off. The value is fixed here, and a later SetStream does not change
        // it.
        d.pushIntervalMs = ms < 0 ? (dir.empty() ? 0 : d.stream.intervalMs) : uint32_t(std::min<int64_t>(ms, 0xFFFFFFFF));
    }
    d.ArmPushTimer();
    d.running = true;
    d.thread = std::thread([&d] { d.io.run(); });
    return true;
}

void QuoteSimServer::Stop() {
    Impl& d = *m_impl;
    if (!d.running) return;
    d.RunOnIo([&d] {
        asio::error_code ignored;
        // Set before the cancel, so a timer handler that is already queued sees it.
        d.stopping = true;
        if (d.pushTimer) d.pushTimer->cancel();
        d.acceptor.close(ignored);
        for (const auto& c : d.Snapshot()) c->Close();
    });
    // With the listener and every connection closed the I/O thread runs out of work and ends.
    d.thread.join();
    // Changed after the join, since RunOnIo above needs it to be true.
    d.running = false;
}

// 0 until Start has succeeded; Stop leaves the last value in place.
uint16_t QuoteSimServer::Port() const { return m_impl->port.load(); }

void QuoteSimServer::SetLoginReply(const LoginReply& reply) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.login = reply;
}

void QuoteSimServer::SetLoginDelay(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.loginDelayMs = ms;
}

// Silence holds back replies and push rounds, while packets are still recorded and Push still
// sends.
void QuoteSimServer::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.silent = silent;
}

void QuoteSimServer::SetCompressAbove(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->options.compressAbove = bytes;
}

// Applies from the next request of this type until cleared; a second call for the same type
// replaces the first.
void QuoteSimServer::SetErrorReply(uint8_t requestType, uint16_t code, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->errors[requestType] = {code, text};
}

void QuoteSimServer::ClearErrorReply(uint8_t requestType) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->errors.erase(requestType);
}

// Takes precedence over the status derived from the market's documents, including documents set
// later.
void QuoteSimServer::SetMarketStatus(const MarketStatus& status) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->statusOverride[status.market] = status;
}

void QuoteSimServer::SetInitXml(uint8_t market, bool brief, const std::string& xml) {
    MarketStatus status;
    // Parsed before locking, so the I/O thread is not held up by a large document.
    const bool derived = StatusFromXml(market, xml, &status);
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    (brief ? m_impl->briefXml : m_impl->fullXml)[market] = xml;
    auto& statusMap = brief ? m_impl->derivedBrief : m_impl->derivedFull;
    if (derived) {
        statusMap[market] = status;
    } else {
        // A document without a readable status must not leave the status of its predecessor
        // behind. It is still served as it is, and for a full document KnownStatus then falls back
        // to the brief one.
        statusMap.erase(market);
    }
}

// Loads on top of what is already set: files that are missing leave earlier data alone. On a bad
// CSV it returns false at once, keeping what was loaded before that file.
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
        std::string csv;
        if (ReadFile(base + "RealTime.csv", &csv)) {
            std::vector<StockQuote> parsed;
            // The file is parsed completely before a quote is stored, so a faulty one adds none of
            // its lines.
            if (!ParseQuotesCsv(uint8_t(m), csv, &parsed, error)) return false;
            for (const StockQuote& q : parsed) SetStockQuote(q);
        }
    }
    LoadServedFiles(dir);
    std::string ini;
    if (ReadFile(dir + "/RealTime.ini", &ini)) {
        // Starts from the current options, so keys missing from the file keep their values.
        StreamOptions s = GetStream();
        ParseStreamIni(ini, &s);
        SetStream(s);
    }
    return true;
}

void QuoteSimServer::SetServedFile(uint8_t market, const std::string& name, const std::string& data,
                                   uint64_t fileTime) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->files[{market, name}] = ServedFile{data, fileTime};
}

void QuoteSimServer::LoadServedFiles(const std::string& dir) {
    ForEachFileIn(dir + "/Config", [this](const std::string& name, const std::string& data, uint64_t t) {
        SetServedFile(kConfigFileMarket, name, data, t);
    });
    for (int m = 0; m <= kMaxMarketId; ++m) {
        for (const char* folder : {"Status", "Finance"}) {
            ForEachFileIn(dir + "/" + std::to_string(m) + "/" + folder,
                          [this, m, folder](const std::string& name, const std::string& data, uint64_t t) {
                              // The folder is part of the key, joined with a backslash, so
                              // 1/Finance/a.dat is found as market 1 and name "Finance\a.dat". The
                              // comparison is exact, including case.
                              SetServedFile(uint8_t(m), std::string(folder) + "\\" + name, data, t);
                          });
        }
    }
}

void QuoteSimServer::SetStockQuote(const StockQuote& quote) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    // Replaces the whole quote, serial and time included. Subscriptions hold keys, not quotes, so
    // they pick up the new one in the next round that selects it.
    m_impl->quotes[{quote.market, quote.code}] = quote;
}

bool QuoteSimServer::GetStockQuote(uint8_t market, const std::string& code, StockQuote* out) const {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    auto it = m_impl->quotes.find({market, code});
    if (it == m_impl->quotes.end()) return false;
    *out = it->second;
    return true;
}

void QuoteSimServer::SetStream(const StreamOptions& stream) {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    m_impl->stream = stream;
    // Restarts the random sequence, even with an unchanged seed; the quotes stay where earlier
    // steps have moved them.
    m_impl->streamRng.seed(stream.seed);
}

StreamOptions QuoteSimServer::GetStream() const {
    std::lock_guard<std::mutex> lock(m_impl->cfgMutex);
    return m_impl->stream;
}

// Runs one extra round, whether or not the timer is on, and returns the number of packets handed
// to connections.
size_t QuoteSimServer::PushRealTimeNow() {
    Impl& d = *m_impl;
    size_t sent = 0;
    d.RunOnIo([&] { sent = d.PushRound(); });
    return sent;
}

size_t QuoteSimServer::SubscriptionCount() const {
    Impl& d = *m_impl;
    size_t n = 0;
    d.RunOnIo([&] {
        // Real-time slots alone are counted; capital flow subscriptions are kept apart in
        // flowSubs.
        for (const auto& c : d.Snapshot()) n += c->subs.size();
    });
    return n;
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
            // Sent as given: framed, but not compressed whatever the limit is. The result counts
            // connections the packet was queued for, not deliveries.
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
    // Oldest first and limited to the newest kKeepPackets, so the list can be shorter than the
    // counts suggest.
    return {m_impl->received.begin(), m_impl->received.end()};
}

bool QuoteSimServer::WaitForReceived(uint8_t type, uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->statsMutex);
    // The count is a total over the life of the server, not from this call on, so a total already
    // reached returns true at once. To wait for one more packet, ask for ReceivedCount plus one.
    return m_impl->statsChanged.wait_for(lock, timeout, [&] { return m_impl->counts[type] >= count; });
}

bool QuoteSimServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->statsMutex);
    // Waits for the exact number, so 0 can be used to wait until the clients are gone.
    return m_impl->statsChanged.wait_for(lock, timeout, [&] { return m_impl->conns.size() == count; });
}

}  // namespace quotesim
