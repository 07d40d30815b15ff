// Quote reply decoders: bytes in, structs out.
//
// Every reply body of the quote protocol that the library stores is decoded here, beside the packet
// definitions (QuotePacket.h), and nowhere else. A decoder takes the packet and its length (and,
// where the reply is read against the request it answers, the request bytes the library's own
// request class built for the slot) and gives either a decoded view or struct, or the reason it
// refused the packet (EQuoteReplyRefusal). A decoder touches no storage: it checks every count, size
// and offset of the body against the length (in 64-bit arithmetic) before it reads or sizes
// anything, and a chained body (real-time blocks, capital-flow entries, class blocks) is walked
// whole before the first entry is handed out, so a refused packet stores nothing at all. The
// storage code (CQuoteDataManager::SaveQuoteData, CMarketManager::DispatchSavePacket,
// CMarketImpl::SaveStockNow, the market-limit savers) only applies what a decoder accepted.
//
// Views point into the packet (and the request): they live as long as those bytes.
//
// The request bytes come from the library itself and their size is not handed over: a request is
// read only inside the size its own head gives (for example 5 + 14 n for a real-time request of n
// securities), and the fixed-size requests only at the fixed offsets of their layout.
//
// Every new reply format (history series, stock lists, information mine, data-server frames, ...)
// goes into this layer the same way: a Decode function with a refusal reason and a view or struct,
// beside its packet type in QuotePacket.h, a test of its refusals and a call from the fuzz target
// fuzz/quote_reply.cpp; its storage code then applies the decoded form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

#include "MarketTable.h"
#include "QuoteDataType.h"
#include "QuotePacket.h"

// Why a decoder refused a packet.
enum class EQuoteReplyRefusal : uint8_t {
    eAccepted = 0,
    eNoPacket,        // null packet
    eNoRequest,       // the reply is read against a request and there is none
    eShortPacket,     // shorter than its fixed head or than what its counts announce
    eCountMismatch,   // the reply's count differs from the request's
    eBadLength,       // a length field is negative, or the packet's length is not the one required
    eBadBlockHead,    // a real-time block head whose part lengths do not add up or do not fit
    eBadPart,         // a real-time block part shorter than its minimum, or an unknown extension type
    eBadValue,        // a field out of its range (a market id, an empty size, a flag)
};

// A short text of the reason, for the log lines.
const char* GetQuoteReplyRefusalText(EQuoteReplyRefusal reason);

// ---------------------------------------------------------------------------------------------
// Market status (0x21) and market time (0x22)
// ---------------------------------------------------------------------------------------------
// Body: u8 n at 3, n records of 10 bytes (TMarketStatusItem); bytes after them are ignored.
EQuoteReplyRefusal DecodeMarketStatusReply(const void* packet, unsigned length, std::vector<TMarketStatusItem>& items);
// The market ids of the status request: u8 count at 3, that many ids from 4.
std::vector<char> DecodeMarketStatusRequest(const uint8_t* request);

#pragma pack(push, 1)
struct TMarketTimeItem {
    uint8_t m_cMarket;
    int32_t m_nDate;   // YYYYMMDD
    int32_t m_nTime;   // HHMMSS
};
#pragma pack(pop)
static_assert(sizeof(TMarketTimeItem) == 9);
// Body: u8 n at 3, n records of 9 bytes.
EQuoteReplyRefusal DecodeMarketTimeReply(const void* packet, unsigned length, std::vector<TMarketTimeItem>& items);

// ---------------------------------------------------------------------------------------------
// Report fields: stock form (0x33), class form (0x32), multi-field form (0x2E)
// ---------------------------------------------------------------------------------------------
// One report field of a security: the four value bytes as the wire gives them.
struct TReportFieldItem {
    CStockBase m_Stock;
    uint8_t m_cFieldID = 0;
    uint32_t m_dwValue = 0;
};

// Stock form. Request: u8 field at 3, u16 n at 4, n keys from 6 (6 + 11 n). Body: u16 n at 3
// (equal to the request's), n items {u8 present; u32 value}. The present items, in order.
EQuoteReplyRefusal DecodeStockReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               std::vector<TReportFieldItem>& items);

// Class form. Request: u8 field at 3, u16 n at 4, n selectors {u8 market; u16 type} from 6
// (6 + 3 n). Body: u16 n at 3 (equal to the request's), then per class a block {3 bytes; u16 m;
// m items of 5 bytes {u8 present; u32 value}}. The class's securities are the class store's,
// which the storage matches against m.
struct TClassReportFieldBlock {
    TMarketType m_Type;
    const uint8_t* m_pItems = nullptr;  // m items of 5 bytes
    uint16_t m_nCount = 0;
    // Item i (below m_nCount): false when not present.
    bool Item(uint16_t i, uint32_t& value) const;
};
struct TClassReportFieldReply {
    uint8_t m_cFieldID = 0;
    std::vector<TClassReportFieldBlock> m_Blocks;
};
EQuoteReplyRefusal DecodeClassReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               TClassReportFieldReply& reply);

// Multi-field form. Request: u16 F at 3, u32 count at 5, F field bytes, keys from 9 + F
// (9 + F + 11 count). Body: u32 n at 3 (non-zero), n items {u8 field; u32 position; u32 value};
// the length is exactly 7 + 9 n. Items whose position is not below the request's count are
// passed over.
EQuoteReplyRefusal DecodeMultiReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               std::vector<TReportFieldItem>& items);

// ---------------------------------------------------------------------------------------------
// Summary sort (0x35)
// ---------------------------------------------------------------------------------------------
// Body: from 3, records of 19 bytes {u8 market; char code[10]; f32 first; f32 second}; up to 18
// bytes after the last whole record are ignored. The reply answers when its number of whole
// records equals what the request expects (9 x its ask size): eCountMismatch otherwise, and a
// packet shorter than its 3-byte head is eShortPacket.
#pragma pack(push, 1)
struct TSummarySortRecord {
    uint8_t m_cMarket;
    char m_szCode[10];
    float m_fValue1;
    float m_fValue2;
};
#pragma pack(pop)
static_assert(sizeof(TSummarySortRecord) == 19);
struct TSummarySortItem {
    CStockBase m_Stock;
    float m_fValue1 = 0;
    float m_fValue2 = 0;
};
EQuoteReplyRefusal DecodeSummarySortReply(const uint8_t* packet, size_t length, int64_t expectedRecords,
                                          std::vector<TSummarySortItem>& items);

// ---------------------------------------------------------------------------------------------
// Real-time replies (0x3C, 0x3E): the block chain and one block
// ---------------------------------------------------------------------------------------------
// Request: u16 count at 3, 14-byte items from 5 with the key at item byte 3 (5 + 14 count).
// Body: u16 n at 3, n blocks from 5; block k + 1 starts 23 + (i16 at block offset 14) bytes
// after block k; the u16 at block offset 6 is the position of its security in the request.
// A negative or too large block length refuses the packet. Blocks whose position is not below
// the request's count are passed over.
inline constexpr size_t kStockNowBlockHeadSize = 23;
struct TStockNowChainEntry {
    CStockBase m_Stock;
    const uint8_t* m_pBlock = nullptr;
    size_t m_nSize = 0;  // 23 + the block's variable length
};
EQuoteReplyRefusal DecodeStockNowChain(const uint8_t* packet, size_t length, const uint8_t* request,
                                       std::vector<TStockNowChainEntry>& entries);
// The same chain without the keys: each block with its position, in order, and the request's
// count. A refused packet leaves `blocks` in an unspecified state.
struct TStockNowBlockRef {
    uint16_t m_wPosition = 0;  // below the request's count
    const uint8_t* m_pBlock = nullptr;
    size_t m_nSize = 0;  // 23 + the block's variable length
};
EQuoteReplyRefusal DecodeStockNowBlocks(const uint8_t* packet, size_t length, const uint8_t* request,
                                        std::vector<TStockNowBlockRef>& blocks, uint16_t& nRequestCount);
// The key of the request's item at `position` (false past the request's count or without one).
bool ReadStockNowRequestKey(const uint8_t* request, uint16_t position, CStockBase& key);

// One real-time block (little-endian; positions in bytes):
//    0  6  envelope fields
//    6  2  u16 position of the security in the request's stock list
//    8  2  u16 quote serial
//   10  4  u32 quote time HHMMSS
//   14  2  i16 length V of the variable part
//   16  1  i8  number G of order-book levels
//   17  2  i16 length L1 of the now part
//   19  2  i16 length L2 of the price part
//   21  2  i16 length L3 of the extension part
//   23     G x 16 order book, L1 now part, L2 price part, L3 extension part
// Accepted only when G, V, L1, L2 and L3 are not negative, V = 16 G + L1 + L2 + L3, the 23 + V
// bytes lie inside the `length` bytes given, a now part is empty or at least 44 bytes, a price
// part empty or at least 16 bytes, and an extension part empty or of a known type (0 to 8) and at
// least its type's minimum length.
inline constexpr int kStockNowPartSize = 44;        // the now-part fields always read
inline constexpr int kStockNowPricePartSize = 16;   // the four prices always read
inline constexpr int kStockNowExtTypeCount = 9;
// The shortest extension part of each type.
size_t StockNowExtMinLength(uint8_t cType);
struct TStockNowBlock {
    uint16_t m_wSerial = 0;
    uint32_t m_dwTime = 0;
    int m_nLevels = 0;
    const uint8_t* m_pBook = nullptr;   // G x 4 bid prices, bid volumes, ask prices, ask volumes
    const uint8_t* m_pNow = nullptr;    // null when the block has no now part
    int m_nNowLen = 0;
    const uint8_t* m_pPrice = nullptr;
    int m_nPriceLen = 0;
    const uint8_t* m_pExt = nullptr;
    int m_nExtLen = 0;
};
EQuoteReplyRefusal DecodeStockNowBlock(const uint8_t* block, size_t length, TStockNowBlock& out);

// ---------------------------------------------------------------------------------------------
// Capital flow (0x64)
// ---------------------------------------------------------------------------------------------
// Request: u16 count at 5, 13-byte items from 7 with the key at item byte 2 (7 + 13 count).
// Body: u16 n at 3, u16 F at 5, u16 R at 7, entries from 9; an entry is {u16 position; 2 bytes;
// u16 c; F bytes; c records of R bytes}. Entries whose position is not below the request's count
// are passed over.
struct TCapitalFlowEntry {
    CStockBase m_Stock;
    const uint8_t* m_pEntry = nullptr;
    size_t m_nSize = 0;  // 6 + F + c R
};
struct TCapitalFlowReply {
    uint16_t m_nHeadSize = 0;    // F
    uint16_t m_nRecordSize = 0;  // R
    std::vector<TCapitalFlowEntry> m_Entries;
};
EQuoteReplyRefusal DecodeCapitalFlowReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                          TCapitalFlowReply& reply);

// ---------------------------------------------------------------------------------------------
// Recent natural close prices (0xA5)
// ---------------------------------------------------------------------------------------------
// Body: u32 n at 3, u16 value size at 7, n items of 27 bytes from 9 {u8 market; char code[10];
// f32 price 1 to 4}. Read only against a request (the reply of an unsolicited packet is not
// stored); refused when shorter than 9 + 27 n. The code is copied up to its first NUL (at most 10
// characters). A value size below 16 is accepted: the storage decides what it keeps.
inline constexpr size_t kRecentCloseHeadSize = 9;
inline constexpr size_t kRecentCloseItemSize = 27;
struct TRecentCloseItem {
    uint8_t m_cMarket = 0;
    char m_szCode[11] = {};
    float m_fPrice[4] = {};
};
struct TRecentCloseReply {
    uint16_t m_wValueSize = 0;
    std::vector<TRecentCloseItem> m_Items;
};
EQuoteReplyRefusal DecodeRecentCloseReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                          TRecentCloseReply& reply);

// ---------------------------------------------------------------------------------------------
// Market limit: minute series (0x62) and push (0x63)
// ---------------------------------------------------------------------------------------------
// Request: market id at 3. Minute body: i8 kind at 3, f32 base at 4, u16 n at 8; point i holds its
// value at 14 + 6 i (the last value must end inside the packet; 0 points is a valid reply).
struct TMarketLimitMinuteReply {
    char m_cKind = 0;
    float m_fBase = 0.0f;
    std::vector<float> m_Values;
};
EQuoteReplyRefusal DecodeMarketLimitMinuteReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                                TMarketLimitMinuteReply& reply);
// Push body (19 bytes): u16 serial at 3, u8 kind, u32 A, u8 D, f32 B, f32 C.
// The latest market-limit value of one limit kind, as the push gives it.
struct TMarketLimitValue {
    uint32_t dwValueA = 0;
    uint8_t cKind = 0;
    float fValueB = 0.0f;
    float fValueC = 0.0f;
    uint8_t cValueD = 0;
    uint16_t wSerial = 0;
};

EQuoteReplyRefusal DecodeMarketLimitPush(const uint8_t* packet, size_t length, const uint8_t* request,
                                         TMarketLimitValue& push);
// The market id of either market-limit request (byte 3).
inline char MarketLimitRequestMarket(const uint8_t* request) { return static_cast<char>(request[3]); }

// ---------------------------------------------------------------------------------------------
// Security replies (the minute, trace, K-line and power series): their bodies go to the stock's
// savers; the decoder reads the security of the request (its key at 5 for MatchTraceAsk,
// TraceAsk4 and CloseMatchTraceAsk, else at 3).
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeStockReplyKey(uint8_t cType, const uint8_t* request, CStockBase& stock);

// ---------------------------------------------------------------------------------------------
// History minute (0x4B)
// ---------------------------------------------------------------------------------------------
// Request (20 bytes): key at 3, u32 date at 14, u16 at 18. Body: the byte at 3 must be non-zero;
// bytes 4 on are the stored data.
struct THisMinuteReply {
    CStockBase m_Stock;
    uint32_t m_dwDate = 0;   // 0: the market's date
    uint16_t m_wSecond = 0;
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};
EQuoteReplyRefusal DecodeHisMinuteReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                        THisMinuteReply& reply);

// ---------------------------------------------------------------------------------------------
// Market-init XML (0x25, 0x27)
// ---------------------------------------------------------------------------------------------
// Request (4 bytes): market id at 3 (below kMarketSlotCount). Body: u32 XML size at 3 (non-zero),
// the text from 7.
struct TInitXmlReply {
    char m_cMarketID = 0;
    const uint8_t* m_pXml = nullptr;
    uint32_t m_nSize = 0;
};
EQuoteReplyRefusal DecodeInitXmlReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                      TInitXmlReply& reply);

// ---------------------------------------------------------------------------------------------
// File reply (0x12)
// ---------------------------------------------------------------------------------------------
// Request (45 bytes): u8 place at 3 (1 configuration directory, 2 market folder), u8 market id at 4,
// file name NUL-terminated in 32 bytes from 5. Body: i8 result at 3 (3: the file follows),
// FILETIME at 4, u32 size at 12, data from 16. A reply of another result is accepted with no data
// (m_pData null); one of result 3 whose size does not fit is refused.
inline constexpr size_t kFileAskNameSize = 32;
struct TFileReply {
    uint8_t m_cPlace = 0;
    uint8_t m_cMarketID = 0;
    char m_szName[kFileAskNameSize + 1] = {};
    int8_t m_cResult = 0;
    FILETIME m_ftLastWrite{};
    const uint8_t* m_pData = nullptr;  // result 3 only
    uint32_t m_nSize = 0;
};
// Reads the request's fields and the result; everything else only for result 3.
EQuoteReplyRefusal DecodeFileReply(const uint8_t* packet, size_t length, const uint8_t* request, TFileReply& reply);

// ---------------------------------------------------------------------------------------------
// History series: minutes (0x42, 0x44), minute extension (0x43, 0x49, 0x4A), ticks (0x4F), auction
// ticks (0x4D, 0x5F), K-lines (0x51, 0x52, 0x5C) and ex-rights records (0x5E)
// ---------------------------------------------------------------------------------------------
// Bodies: u16 n at 3 and n items from 5 (minutes, extension, K-lines); u32 n at 3 and n items from
// 7 (ticks, auction ticks); u16 n at 3, u32 checksum at 5 and n records from 9 (ex-rights). A count
// the packet cannot hold is refused (sizes in 64 bits); bytes after the last item are ignored.
inline constexpr size_t kMinuteReplyItemSize = 16;    // 0x42, 0x44 {price; volume; amount; average}
inline constexpr size_t kAdvanceReplyItemSize = 4;    // 0x43 {u16 advancing; u16 declining}
inline constexpr size_t kMinuteExtReplyItemSize = 8;  // 0x49 {u32; f32}, 0x4A {f32; f32}
inline constexpr size_t kTraceReplyItemSize = 41;     // 0x4F
inline constexpr size_t kAuctionReplyItemSize = 25;   // 0x4D, 0x5F
inline constexpr size_t kKLineReplyItemSize = 44;     // 0x51, 0x52, 0x5C
inline constexpr size_t kCQReplyItemSize = 392;       // 0x5E
struct THistoryItems {
    uint32_t m_nCount = 0;
    const uint8_t* m_pItems = nullptr;  // m_nCount items of m_nItemSize bytes; null for none
    size_t m_nItemSize = 0;
    uint32_t m_dwCheckSum = 0;          // the ex-rights reply only
};
// The item size of a history reply type (0 for another type).
size_t HistoryReplyItemSize(uint8_t cType);
// Any history reply type above: its counted items.
EQuoteReplyRefusal DecodeHistoryReply(uint8_t cType, const uint8_t* packet, size_t length, THistoryItems& items);

// ---------------------------------------------------------------------------------------------
// Information mine: vendor list (0x71), titles (0x72), content (0x73)
// ---------------------------------------------------------------------------------------------
// Body: u16 count at 3, from 5 count entries of 33 bytes {u8 vendor id; 32-byte name}. The name
// is copied terminated (at most 31 characters). Refused when shorter than 5 + 33 count.
struct TIMVendorItem {
    uint8_t m_cVendorID = 0;
    char m_szName[32] = {};
};
EQuoteReplyRefusal DecodeIMVendorReply(const uint8_t* packet, size_t length, std::vector<TIMVendorItem>& items);

// Body: u32 reply word at 4, u16 count at 8, from 10 count items of 85 bytes {u32 information
// id; u32 (not used); u32 date; u32 time; 69-byte title}. The title is copied terminated (at most
// 68 characters). Refused when shorter than 10 + 85 count.
struct TIMTitleItem {
    uint32_t m_dwInfoID = 0;
    uint32_t m_dwDate = 0;
    uint32_t m_dwTime = 0;
    char m_szTitle[69] = {};
};
struct TIMTitleReply {
    uint32_t m_dwReply = 0;
    std::vector<TIMTitleItem> m_Items;
};
EQuoteReplyRefusal DecodeIMTitleReply(const uint8_t* packet, size_t length, TIMTitleReply& reply);

// Body: u32 reply word at 4, u8 content flag at 8, u32 text length L at 9, the text from 13.
// Refused when shorter than 13 + L. The text points into the packet.
struct TIMContentReply {
    uint32_t m_dwReply = 0;
    uint8_t m_cContentFlag = 0;
    uint32_t m_dwLength = 0;
    const char* m_pText = nullptr;
};
EQuoteReplyRefusal DecodeIMContentReply(const uint8_t* packet, size_t length, TIMContentReply& reply);

// The fields of the library's own title (28-byte) and content (24-byte) requests that the store
// reads: titles vendor at 3, kind at 4, market at 13, code at 14..23; content vendor at 3, kind at
// 4, market at 5, code at 6..15, u32 information id at 16. The code is terminated.
struct TIMRequestKey {
    uint8_t m_cVendorID = 0;
    uint8_t m_cKind = 0;
    char m_cMarket = 0;
    char m_szCode[11] = {};
    uint32_t m_dwInfoID = 0;  // content requests only
};
EQuoteReplyRefusal DecodeIMTitleRequest(const uint8_t* request, TIMRequestKey& key);
EQuoteReplyRefusal DecodeIMContentRequest(const uint8_t* request, TIMRequestKey& key);
