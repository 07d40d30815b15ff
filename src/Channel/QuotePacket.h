// The quote packet protocol: what every packet between the library and a quote server shares.
//
// Every packet starts with a 3-byte head {u8 type; i16 index}. On a request the index is the slot of
// the sending channel (1 to 4094); on a reply it is the index of the request it answers; 0 on packets
// that belong to no slot (channel control, unsolicited pushes). All fields are little-endian and
// packed.
//
// This header gives
//   - the packet types the channel and the sessions handle themselves and the name table
//     (s_AskNameTable, GetAskName) for the log lines;
//   - the control packets the channel and the sessions build (login, keep-alive, information vendor,
//     cancel);
//   - parsers of the replies the channel and the sessions interpret themselves (compressed reply,
//     error reply, market-status reply, login reply). Each checks the packet's minimum length before
//     it reads any field and reads only through ByteReader; a packet that is too short gives false
//     and fills nothing;
//   - the login word setting.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mfc/mfc.h"

// ---------------------------------------------------------------------------------------------
// Packet types: the one table of the library. Every packet type is named here, in the order of
// the name table (s_AskNameTable) that gives each its log name; code everywhere uses these names.
// Two pairs share a value (LoginAsk and VerifyLoginAsk, PlusAsk and VerifyPlusAsk).
// ---------------------------------------------------------------------------------------------
enum EQuotePacketType : uint8_t {
    eQuotePacketLogin = 0x01,
    eQuotePacketError = 0x02,
    eQuotePacketPlus = 0x03,
    eQuotePacketCancel = 0x04,
    eQuotePacketCompress = 0x11,
    eQuotePacketFile = 0x12,
    eQuotePacketClientStatus = 0x14,
    eQuotePacketServerStatus = 0x15,
    eQuotePacketServerStatusXML = 0x16,
    eQuotePacketMarketStatus = 0x21,
    eQuotePacketMarketTime = 0x22,
    eQuotePacketMarketInit = 0x23,
    eQuotePacketMarketStatus2 = 0x24,
    eQuotePacketMarketXMLInit = 0x25,
    eQuotePacketMarketRefInfo = 0x26,
    eQuotePacketMarketBriefXMLInit = 0x27,
    eQuotePacketReport = 0x31,
    eQuotePacketReportPlus = 0x3E,
    eQuotePacketCapitalFlow = 0x3F,
    eQuotePacketCapitalFlowPlus = 0x64,
    eQuotePacketClassReportField = 0x32,
    eQuotePacketStockReportField = 0x33,
    eQuotePacketMarketReport = 0x34,
    eQuotePacketSummarySort = 0x35,
    eQuotePacketClassReport = 0x36,
    eQuotePacketStaticReport = 0x40,
    eQuotePacketStaticReportPlus = 0x3C,
    eQuotePacketTrace = 0x41,
    eQuotePacketTrace2 = 0x4C,
    eQuotePacketTrace3 = 0x4E,
    eQuotePacketTrace4 = 0x4F,
    eQuotePacketMatchTrace = 0x4D,
    eQuotePacketMinute = 0x42,
    eQuotePacketMinuteAdvanceDecline = 0x43,
    eQuotePacketMinute2 = 0x44,
    eQuotePacketMinuteBuyTotal = 0x49,
    eQuotePacketMinuteAllBuySellCount = 0x4A,
    eQuotePacketHisMinute = 0x4B,
    eQuotePacketCloseMatchTrace = 0x5F,
    eQuotePacketKLine = 0x51,
    eQuotePacketPeriodKLine = 0x52,
    eQuotePacketPeriodKLine2 = 0x55,
    eQuotePacketPower2 = 0x56,
    eQuotePacketPower3 = 0x5E,
    eQuotePacketHisTick = 0x58,
    eQuotePacketShare = 0x59,
    eQuotePacketHisTick2 = 0x5B,
    eQuotePacketBackwardKLine = 0x5C,
    eQuotePacketFinancial = 0x60,
    eQuotePacketInfoVendor = 0x71,
    eQuotePacketInfoTitle = 0x72,
    eQuotePacketInfoContent = 0x73,
    eQuotePacketVerifyLogin = 0x01,
    eQuotePacketVerifyPlus = 0x03,
    eQuotePacketUserAnalysis = 0x81,
    eQuotePacketSaveUserStock = 0x82,
    eQuotePacketGetUserStock = 0x83,
    eQuotePacketMarketReportPlus = 0x97,
    eQuotePacketReportMultiFieldSub = 0x2E,
    eQuotePacketMarketLimitMinute = 0x62,
    eQuotePacketMarketLimitReportPush = 0x63,
    eQuotePacketGGTAccInflowHisData = 0xB0,
    eQuotePacketGGTNetBuyHisData = 0xB1,
    eQuotePacketMarketRecentClose = 0xA4,
    eQuotePacketListedDayKLine = 0xA1,
    eQuotePacketMarketPerformance = 0xA2,
    eQuotePacketStockChangeRateRange = 0xA3,
    eQuotePacketRecentNaturalClosePrice = 0xA5,
    eQuotePacketRecentClosePrice = 0xA0,
};

inline constexpr unsigned kQuotePacketHeadSize = 3;   // {u8 type; i16 index}
inline constexpr int kQuoteSlotCount = 4095;          // slot indexes 0..4094; 0 is never handed out
inline constexpr unsigned kLoginAskSize = 71;
inline constexpr unsigned kLoginReplyMinSize = 16;
inline constexpr unsigned kPlusAskSize = 3;
inline constexpr unsigned kInfoVendorAskSize = 3;
inline constexpr unsigned kCancelAskSize = 6;
inline constexpr unsigned kCompressAskHeadSize = 11;
inline constexpr unsigned kErrorAskMinSize = 8;       // head, failed type, failed index, error code
inline constexpr unsigned kErrorAskTextOffset = 10;
inline constexpr unsigned kMarketStatusMinSize = 4;   // head and the record count
inline constexpr unsigned kMarketStatusRecordSize = 10;

// Size limits of a compressed reply.
inline constexpr uint32_t kCompressAcceptSize = 0x1000000;  // 16 MiB: received length and unpacked size
inline constexpr uint32_t kCompressDropSize = 0x6400000;    // 100 MiB: above it the packet is dropped

// ---------------------------------------------------------------------------------------------
// Wire records (packed, little-endian). Parsers read them field by field through ByteReader; the
// structs state the layout.
// ---------------------------------------------------------------------------------------------
#pragma pack(push, 1)
struct TQuotePacketHead {
    uint8_t m_cType;
    int16_t m_nIndex;
};

struct TLoginAsk {
    TQuotePacketHead m_Head;   // {0x01, 0}
    char m_szClientTag[16];    // "NEWCLIENT", NUL-terminated, zero-filled
    int32_t m_nValue1;         // 3000
    uint8_t m_cValue2;         // 1
    uint16_t m_wValue3;        // 7
    uint8_t m_Reserved[13];    // zero
    char m_szUserName[16];     // the login word
    char m_szPassword[16];     // the login word again
};

struct TLoginAskReply {
    TQuotePacketHead m_Head;
    uint8_t m_RetCode;         // 0 accepted, any other value refused
    int32_t ServerVersion;
    int32_t m_OnLine;          // users on line at the site
    int32_t MaxLine;           // the site's user limit (0: none given)
};

struct TCancelAsk {
    TQuotePacketHead m_Head;   // {0x04, 0}
    uint8_t m_cCancelType;     // first byte of the cancelled request
    int16_t m_nCancelIndex;    // bytes 1-2 of the cancelled request
};

struct TCompressAskHead {
    TQuotePacketHead m_Head;   // {0x11, index}
    uint32_t m_dwSrcSize;      // unpacked size
    uint32_t m_dwCompressSize; // compressed size; the zlib stream follows
};

struct TErrorAskHead {
    TQuotePacketHead m_Head;   // {0x02, index}
    uint8_t m_cFailedType;
    uint16_t m_wFailedIndex;
    uint16_t m_wErrorCode;
    uint16_t m_wUnused;        // not read
    // from offset 10: a NUL-terminated text
};

struct TMarketStatusItem {
    uint8_t m_cMarket;
    uint8_t m_cInitial;        // 1: the server's market is initialised
    int32_t m_nDate;           // YYYYMMDD
    int32_t m_nCheckSum;
};

struct TAskNameRow {
    uint32_t m_nType;
    char m_szName[256];
};
#pragma pack(pop)

static_assert(sizeof(TQuotePacketHead) == 3);
static_assert(sizeof(TLoginAsk) == kLoginAskSize);
static_assert(sizeof(TLoginAskReply) == kLoginReplyMinSize);
static_assert(sizeof(TCancelAsk) == kCancelAskSize);
static_assert(sizeof(TCompressAskHead) == kCompressAskHeadSize);
static_assert(sizeof(TErrorAskHead) == kErrorAskTextOffset);
static_assert(sizeof(TMarketStatusItem) == kMarketStatusRecordSize);
static_assert(sizeof(TAskNameRow) == 260);

// ---------------------------------------------------------------------------------------------
// Names of the packet types (for the log lines only)
// ---------------------------------------------------------------------------------------------
// 69 rows and a terminating row {127, ""}. Types 1 and 3 have two rows each.
inline constexpr int kAskNameRowCount = 69;
extern const TAskNameRow s_AskNameTable[kAskNameRowCount + 1];

// The name of the first row with that type; an empty text for a type not in the table.
CString GetAskName(int type);

// ---------------------------------------------------------------------------------------------
// The login word: one setting of the library, sent as both user name and password of every quote
// login. Default "Tovel". Never written to a log. Safe to call from any thread.
// ---------------------------------------------------------------------------------------------
inline constexpr int kQuoteLoginWordMaxLength = 15;
// Replaces the word; false (and the word unchanged) for null, empty or longer than 15 bytes.
bool SetQuoteLoginWord(const char* word);
CString GetQuoteLoginWord();
// Back to "Tovel" (tests).
void ResetQuoteLoginWord();

// ---------------------------------------------------------------------------------------------
// Control packets
// ---------------------------------------------------------------------------------------------
// The 71-byte LoginAsk with the current login word in both the user-name and the password field.
std::vector<uint8_t> BuildLoginAsk();
// The same with a given word (cut to 15 bytes so that both fields stay NUL-terminated).
std::vector<uint8_t> BuildLoginAsk(const char* loginWord);
// Keep-alive {0x03, 0, 0} and information-vendor request {0x71, 0, 0}.
std::vector<uint8_t> BuildPlusAsk();
std::vector<uint8_t> BuildInfoVendorAsk();
// The 6-byte CancelAsk for a request packet: {0x04, 0, 0, its type, its index}. False (and out
// empty) when the request has fewer than 3 bytes.
bool BuildCancelAsk(const void* request, unsigned length, std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------------------------
// Parsers. Each gives false, fills nothing and reads nothing past `length` when the packet is
// shorter than its minimum.
// ---------------------------------------------------------------------------------------------
// Head of any packet: at least 3 bytes.
bool ParseQuotePacketHead(const void* packet, unsigned length, TQuotePacketHead& head);

// What a received packet is routed by: an ErrorAsk's failed type, failed index and error code;
// any other packet's own type, its index and code 0. False when the packet is shorter than its
// head, or an ErrorAsk shorter than 8 bytes.
struct TQuoteRouteKey {
    uint8_t m_cType = 0;      // the packet's own type
    uint8_t m_cRouteType = 0;
    int m_nRouteIndex = 0;    // the index taken as unsigned (0..65535): a slot only when below 4095
    int m_nCode = 0;
};
bool ParseQuoteRouteKey(const void* packet, unsigned length, TQuoteRouteKey& key);

// LoginAsk reply: at least 16 bytes.
bool ParseLoginReply(const void* packet, unsigned length, TLoginAskReply& reply);

// ErrorAsk reply: at least 8 bytes. The text runs from offset 10 up to its NUL or the end of the
// packet, whichever comes first (empty when the packet ends before offset 10).
struct TErrorAskReply {
    int m_nIndex = 0;         // the ErrorAsk's own index
    uint8_t m_cFailedType = 0;
    uint16_t m_wFailedIndex = 0;
    uint16_t m_wErrorCode = 0;
    CString m_strText;
};
bool ParseErrorReply(const void* packet, unsigned length, TErrorAskReply& reply);

// MarketStatusAsk reply: at least 4 + 10n bytes for its count n. Bytes after the n records are
// ignored. The channel's form of DecodeMarketStatusReply (QuoteReply.h), the one decoder of it.
bool ParseMarketStatusReply(const void* packet, unsigned length, std::vector<TMarketStatusItem>& items);

// ---------------------------------------------------------------------------------------------
// Compressed replies (type 0x11)
// ---------------------------------------------------------------------------------------------
// Head: at least 11 bytes.
bool ParseCompressAskHead(const void* packet, unsigned length, TCompressAskHead& head);

enum ECompressSizeCheck {
    eCompressSizeOk = 0,        // received <= 16 MiB, unpacked <= 16 MiB, received == compressed + 11
    eCompressSizeMismatch = 1,  // otherwise, with the unpacked size at most 100 MiB: report, unpack
    eCompressSizeTooLarge = 2,  // the unpacked size is above 100 MiB: report, drop
};
ECompressSizeCheck CheckCompressAskSizes(const TCompressAskHead& head, unsigned receivedLength);

// One unpacked packet, owned. The length is what zlib produced.
class CUnpackedPacket {
public:
    char* GetData() const { return m_pData.get(); }
    unsigned GetLength() const { return m_nLength; }
    void Reset() {
        m_pData.reset();
        m_nLength = 0;
    }

private:
    friend int UnpackCompressAsk(const void*, unsigned, const TCompressAskHead&, CUnpackedPacket&);
    std::unique_ptr<char[]> m_pData;
    unsigned m_nLength = 0;
};

// Inflates the zlib stream of a compressed reply into a buffer of the head's unpacked size. zlib is
// given only the bytes received after the 11-byte head, whatever the head's compressed size says.
// Returns zlib's code: Z_OK (0) with `out` holding the unpacked packet and the length zlib produced;
// Z_MEM_ERROR when the buffer cannot be allocated; Z_BUF_ERROR when the packet is shorter than its
// head or the stream does not fit; any other zlib error for a corrupt or truncated stream. `out` is
// empty on every error. The caller checks the sizes first (CheckCompressAskSizes) and drops a
// packet whose unpacked size is above kCompressDropSize; this function refuses one as well
// (Z_MEM_ERROR).
int UnpackCompressAsk(const void* packet, unsigned length, const TCompressAskHead& head, CUnpackedPacket& out);
