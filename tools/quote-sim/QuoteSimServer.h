// A loopback quote server for tests and manual runs.
//
// It listens on 127.0.0.1 (a given port, or one the OS picks), speaks the
// session framing (u32 little-endian length before every packet) and answers:
//   LoginAsk (0x01)        the login reply: return code, server version, users on
//                          line, user limit; optionally after a delay (real time)
//   PlusAsk (0x03)         echoed back as the 3-byte keep-alive
//   MarketStatusAsk (0x21) one 10-byte record per requested market it knows
//                          (all it knows when the request lists none)
//   MarketInitAsk (0x23), MarketXMLInitAsk (0x25), MarketBriefXMLInitAsk (0x27)
//                          {type, index, u32 size, XML}; 0x23 and 0x25 carry the
//                          full document, 0x27 the brief one; size 0 when the
//                          market has no document of that form
//   StaticReportPlusAsk (0x3C), ReportPlusAsk (0x3E)
//                          {type, index, u16 n, n real-time blocks}: one block for
//                          every requested security the server holds a quote of
//                          (its position in the request at block offset 6);
//                          a 0x3E request also subscribes its slot: every push
//                          round sends that slot the blocks of up to
//                          ChangesPerPush of its securities, each moved one step
//                          (a later 0x3E replaces the connection's subscription,
//                          in whatever slot: the library cancels an answered
//                          real-time request only by the one that replaces it;
//                          a CancelAsk for it ends the subscription)
//   the time-series requests (minutes and their extension, ticks, auction
//   ticks, K-lines of the three forms, ex-rights records)
//                          answered from the history files of the data folder
//                          (QuoteSimHistory.h): DIR/<market id>/History/<code>/
//                          as sample-data writes them; no items without them
//   ReportMultiFieldSubAsk (0x2E), CapitalFlowPlusAsk (0x64), RecentNaturalClosePriceAsk (0xA5),
//   ClassReportFieldAsk (0x32), StockReportFieldAsk (0x33), SummarySortAsk (0x35)
//                          the requests over lists of securities, answered from the quotes
//                          below (QuoteSimLists.h); a 0x64 request subscribes its slot to the
//                          push rounds as a 0x3E request does
//   FileAsk (0x12)         {0x12, index, i8 result, FILETIME, u32 size, data}: result 3 with
//                          the file when the server holds it and it is newer than the
//                          request's local copy (FILETIME at 37, zero for none), result 1
//                          when the copy is current, result 0 when the server has no such
//                          file (place 1 = configuration file, 2 = market file)
//   any other type with a configured error (SetErrorReply)
//                          an ErrorAsk (0x02) instead of the answer:
//                          {0x02, index, u8 failed type, u16 failed index,
//                           u16 code, 2 zero bytes, NUL-terminated text}
// Replies (not the login reply or keep-alive) longer than the compression
// threshold are sent as CompressAsk (0x11) packets (zlib). Other packets are
// recorded but not answered. Tests can push any packet to every connection.
//
// Market documents come from a data folder:
//   DIR/<market id>/MarketInitXML.xml        full init document
//   DIR/<market id>/MarketBriefInitXML.xml   brief init document
// or are set with SetInitXml. A market's status record is taken from the
// "Date" and "Checksum" of its document's "Attribute" element (full form first),
// with the initialised flag 1, unless SetMarketStatus gave one.
//
// Served files come from the data folder too:
//   DIR/Config/<name>                        configuration files (place 1)
//   DIR/<market id>/Status/<name>, DIR/<market id>/Finance/<name>
//                                            market files, known as "Status\\<name>" ...
// with the file's modification time, or are set with SetServedFile.
//
// Real-time quotes come from the data folder too:
//   DIR/<market id>/RealTime.csv  "code,type,prevclose,open,volume" per security
//   DIR/RealTime.ini              [Stream] Seed, IntervalMs, ChangesPerPush
// or are set with SetStockQuote. The stream is deterministic: a seeded generator
// moves the prices (at most 10% from the previous close, in steps of 0.01) and
// the volumes; each push round advances the quote time by the interval. Push
// rounds run every IntervalMs on the I/O thread (Options::pushIntervalMs), or
// one at a time with PushRealTimeNow.
//
// Several servers may run in one process; each has its own I/O thread. All
// setters are thread-safe and apply to packets received after the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quotesim {

inline constexpr uint8_t kLoginAsk = 0x01;
inline constexpr uint8_t kErrorAsk = 0x02;
inline constexpr uint8_t kPlusAsk = 0x03;
inline constexpr uint8_t kCancelAsk = 0x04;
inline constexpr uint8_t kCompressAsk = 0x11;
inline constexpr uint8_t kFileAsk = 0x12;
inline constexpr uint8_t kConfigFileMarket = 127;  // SetServedFile's market of the configuration files
inline constexpr uint8_t kMarketStatusAsk = 0x21;
inline constexpr uint8_t kMarketInitAsk = 0x23;
inline constexpr uint8_t kMarketXMLInitAsk = 0x25;
inline constexpr uint8_t kMarketBriefXMLInitAsk = 0x27;
inline constexpr uint8_t kStaticReportPlusAsk = 0x3C;
inline constexpr uint8_t kReportPlusAsk = 0x3E;
inline constexpr uint8_t kInfoVendorAsk = 0x71;

using Bytes = std::vector<uint8_t>;

struct LoginReply {
    uint8_t retCode = 0;             // 0 accepted, other values refused
    int32_t serverVersion = 0x20001;
    int32_t onLine = 0;              // users on line
    int32_t maxLine = 0;             // user limit, 0 = none given
};

struct MarketStatus {
    uint8_t market = 0;
    uint8_t initialised = 1;
    int32_t date = 0;      // YYYYMMDD
    int32_t checksum = 0;
};

// One security's real-time values as the server holds them.
struct StockQuote {
    uint8_t market = 0;
    std::string code;
    uint16_t type = 0x201;   // type word; an index (0x1xx) has no order book
    float prevClose = 0, open = 0, high = 0, low = 0, last = 0;
    float volume = 0, amount = 0, inner = 0, lastVolume = 0;
    uint32_t count = 0;      // trades of the day
    uint16_t serial = 1;
    uint32_t time = 93000;   // HHMMSS
};

// The stream of real-time pushes.
struct StreamOptions {
    uint32_t seed = 1;
    uint32_t intervalMs = 1000;     // quote-time step of a push round
    uint32_t changesPerPush = 20;   // securities moved per subscription and round
};

struct Options {
    uint16_t port = 0;           // 0: chosen by the OS
    std::string dataDir;         // empty: no documents until SetInitXml
    LoginReply login;
    uint32_t loginDelayMs = 0;
    bool silent = false;         // read everything, answer nothing
    uint32_t compressAbove = 0;  // compress replies longer than this; 0 = never
    // Push rounds every this many ms; -1: the data folder's IntervalMs (none
    // without a data folder); 0: none (PushRealTimeNow only).
    int64_t pushIntervalMs = 0;
    bool infoMine = false;       // answer information-mine requests with sample items
};

// Packet builders (also used by tests to build expected bytes).
Bytes BuildLoginReply(const LoginReply& reply, uint16_t index = 0);
Bytes BuildErrorReply(uint8_t failedType, uint16_t failedIndex, uint16_t code, const std::string& text);
Bytes BuildMarketStatusReply(uint16_t index, const std::vector<MarketStatus>& records);
// The answer to an information-mine request (0x71 vendors, 0x72 titles, 0x73 content); empty for a
// request too short to read.
Bytes BuildInfoMineReply(uint8_t type, uint16_t index, const uint8_t* request, size_t length);
Bytes BuildInitXmlReply(uint8_t type, uint16_t index, const std::string& xml);
// One real-time block: 6 zero bytes, u16 position, u16 serial, u32 time, i16
// variable length, i8 levels (5; 0 for an index), i16 44 (now part), i16 16
// (price part), i16 0, the order book (bid prices, bid volumes, ask prices, ask
// volumes around the last price), the now part {high, low, last, volume, amount, inner volume,
// last volume, 3 zero values, u32 count} and the price part {limit-up,
// limit-down, previous close, open}.
Bytes BuildStockNowBlock(const StockQuote& quote, uint16_t position);
// {type, index, u16 n, the blocks}.
Bytes BuildStockNowReply(uint8_t type, uint16_t index, const std::vector<std::pair<uint16_t, StockQuote>>& blocks);
// {0x12, index, i8 result, u64 FILETIME (100 ns since 1601), u32 size, data}.
Bytes BuildFileReply(uint16_t index, int8_t result, uint64_t fileTime, const std::string& data);
// Wraps a whole packet into a CompressAsk packet (index taken from the packet).
Bytes BuildCompressed(const Bytes& packet);

class QuoteSimServer {
public:
    explicit QuoteSimServer(Options options = {});
    ~QuoteSimServer();

    QuoteSimServer(const QuoteSimServer&) = delete;
    QuoteSimServer& operator=(const QuoteSimServer&) = delete;

    // Loads the data folder (when set), binds 127.0.0.1 and starts serving.
    bool Start(std::string* error = nullptr);
    // Closes every connection and the listener, joins the I/O thread. A stopped
    // server is not started again; no other call may run concurrently with Stop.
    void Stop();
    uint16_t Port() const;

    void SetLoginReply(const LoginReply& reply);
    void SetLoginDelay(uint32_t ms);
    void SetSilent(bool silent);
    void SetCompressAbove(uint32_t bytes);
    void SetErrorReply(uint8_t requestType, uint16_t code, const std::string& text);
    void ClearErrorReply(uint8_t requestType);
    void SetMarketStatus(const MarketStatus& status);
    void SetInitXml(uint8_t market, bool brief, const std::string& xml);
    // Reads DIR/<id>/MarketInitXML.xml, MarketBriefInitXML.xml and RealTime.csv
    // for ids 0..126, and DIR/RealTime.ini. A RealTime.csv line that does not
    // parse fails the load.
    bool LoadDataDir(const std::string& dir, std::string* error = nullptr);

    // A served file: market kConfigFileMarket for a configuration file; the name as the library
    // asks for it ("Status\\MarketStatus.xml"); fileTime as a FILETIME value.
    void SetServedFile(uint8_t market, const std::string& name, const std::string& data, uint64_t fileTime);

    // Real-time quotes and the stream.
    void SetStockQuote(const StockQuote& quote);
    bool GetStockQuote(uint8_t market, const std::string& code, StockQuote* out) const;
    void SetStream(const StreamOptions& stream);
    StreamOptions GetStream() const;
    // One push round, on the I/O thread; returns the number of packets sent.
    size_t PushRealTimeNow();
    // Subscribed slots over all connections.
    size_t SubscriptionCount() const;

    // Closes every open connection (the listener stays open).
    void CloseConnections();
    // Sends one packet to every open connection (a connection counts once the
    // server has accepted it: see WaitForConnections); returns how many got it.
    size_t Push(const Bytes& packet);

    size_t ConnectionCount() const;
    uint64_t ReceivedCount(uint8_t type) const;
    // The last packets received (at most 4096), oldest first.
    std::vector<Bytes> ReceivedPackets() const;
    // Wait for an event; the timeout only bounds a failing test.
    bool WaitForReceived(uint8_t type, uint64_t count, std::chrono::milliseconds timeout) const;
    // Until exactly `count` connections are open.
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    void LoadServedFiles(const std::string& dir);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quotesim
