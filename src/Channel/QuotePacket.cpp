/*
 * Builds the login, cancel and head-only request packets and takes apart the replies, with no
 * state of its own apart from one login word shared behind a mutex. Builders append to a byte
 * vector through a ByteWriter, and parsers read through a ByteReader after checking the length.
 * Both sides use the same head, a type byte followed by a 16-bit index. A compressed reply goes
 * through three steps in order: ParseCompressAskHead reads its sizes, CheckCompressAskSizes
 * compares them with the received length, and UnpackCompressAsk inflates the body into a buffer
 * that the result owns.
 */
#include "QuotePacket.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <zlib.h>

#include "QuoteReply.h"
#include "vekutil/ByteReader.h"

// The array has one element more than kAskNameRowCount, and GetAskName stops before that last
// element, so a new row needs the count raised with it.
const TAskNameRow s_AskNameTable[kAskNameRowCount + 1] = {
    {eQuotePacketLogin, "LoginAsk"},
    {eQuotePacketError, "ErrorAsk"},
    {eQuotePacketPlus, "PlusAsk"},
    {eQuotePacketCancel, "CancelAsk"},
    {eQuotePacketCompress, "CompressAsk"},
    {eQuotePacketFile, "FileAsk"},
    {eQuotePacketClientStatus, "ClientStatusAsk"},
    {eQuotePacketServerStatus, "ServerStatusAsk"},
    {eQuotePacketServerStatusXML, "ServerStatusXMLAsk"},
    {eQuotePacketMarketStatus, "MarketStatusAsk"},
    {eQuotePacketMarketTime, "MarketTimeAsk"},
    {eQuotePacketMarketInit, "MarketInitAsk"},
    {eQuotePacketMarketStatus2, "MarketStatusAsk2"},
    {eQuotePacketMarketXMLInit, "MarketXMLInitAsk"},
    {eQuotePacketMarketRefInfo, "MarketRefInfo"},
    {eQuotePacketMarketBriefXMLInit, "MarketBriefXMLInitAsk"},
    {eQuotePacketReport, "ReportAsk"},
    {eQuotePacketReportPlus, "ReportPlusAsk"},
    {eQuotePacketCapitalFlow, "CapitalFlowAsk"},
    {eQuotePacketCapitalFlowPlus, "CapitalFlowPlusAsk"},
    {eQuotePacketClassReportField, "ClassReportFieldAsk"},
    {eQuotePacketStockReportField, "StockReportFieldAsk"},
    {eQuotePacketMarketReport, "MarketReportAsk"},
    {eQuotePacketSummarySort, "SummarySortAsk"},
    {eQuotePacketClassReport, "ClassReportAsk"},
    {eQuotePacketStaticReport, "StaticReportAsk"},
    {eQuotePacketStaticReportPlus, "StaticReportPlusAsk"},
    {eQuotePacketTrace, "TraceAsk"},
    {eQuotePacketTrace2, "TraceAsk2"},
    {eQuotePacketTrace3, "TraceAsk3"},
    {eQuotePacketTrace4, "TraceAsk4"},
    {eQuotePacketMatchTrace, "MatchTraceAsk"},
    {eQuotePacketMinute, "MinuteAsk"},
    {eQuotePacketMinuteAdvanceDecline, "MinuteAdvanceDeclineAsk"},
    {eQuotePacketMinute2, "MinuteAsk2"},
    {eQuotePacketMinuteBuyTotal, "MinuteBuyTotalAsk"},
    {eQuotePacketMinuteAllBuySellCount, "MinuteAllBuySellCountAsk"},
    {eQuotePacketHisMinute, "HisMinuteAsk"},
    {eQuotePacketCloseMatchTrace, "CloseMatchTraceAsk"},
    {eQuotePacketKLine, "KLineAsk"},
    {eQuotePacketPeriodKLine, "PeriodKLineAsk"},
    {eQuotePacketPeriodKLine2, "PeriodKLine2Ask"},
    {eQuotePacketPower2, "Power2Ask"},
    {eQuotePacketPower3, "Power3Ask"},
    {eQuotePacketHisTick, "HisTickAsk"},
    {eQuotePacketShare, "ShareAsk"},
    {eQuotePacketHisTick2, "HisTickAsk2"},
    {eQuotePacketBackwardKLine, "BackwardKLineAsk"},
    {eQuotePacketFinancial, "FinancialAsk"},
    {eQuotePacketInfoVendor, "InfoVendorAsk"},
    {eQuotePacketInfoTitle, "InfoTitleAsk"},
    {eQuotePacketInfoContent, "InfoContentAsk"},
    {eQuotePacketVerifyLogin, "VerifyLoginAsk"},
    {eQuotePacketVerifyPlus, "VerifyPlusAsk"},
    {eQuotePacketUserAnalysis, "UserAnalysisAsk"},
    {eQuotePacketSaveUserStock, "SaveUserStockAsk"},
    {eQuotePacketGetUserStock, "GetUserStockAsk"},
    {eQuotePacketMarketReportPlus, "MarketReportPlusAsk"},
    {eQuotePacketReportMultiFieldSub, "ReportMultiFieldSubAsk"},
    {eQuotePacketMarketLimitMinute, "MarketLimitMinuteAsk"},
    {eQuotePacketMarketLimitReportPush, "MarketLimitReportPushAsk"},
    {eQuotePacketGGTAccInflowHisData, "GGTAccInflowHisDataAsk"},
    {eQuotePacketGGTNetBuyHisData, "GGTNetBuyHisDataAsk"},
    {eQuotePacketMarketRecentClose, "MarketRecentCloseAsk"},
    {eQuotePacketListedDayKLine, "ListedDayKLineAsk"},
    {eQuotePacketMarketPerformance, "MarketPerformanceAsk"},
    {eQuotePacketStockChangeRateRange, "StockChangeRateRangeAsk"},
    {eQuotePacketRecentNaturalClosePrice, "RecentNaturalClosePriceAsk"},
    {eQuotePacketRecentClosePrice, "RecentClosePriceAsk"},
    {127, ""},
};

// A linear search in which the first matching row wins; a type without a row gives an empty
// string.
CString GetAskName(int type)
{
    // Both sides are compared as 64-bit values, so a negative type cannot match a row through a
    // signed-to-unsigned conversion.
    for (int i = 0; i < kAskNameRowCount; ++i) {
        if (static_cast<int64_t>(s_AskNameTable[i].m_nType) == type) return CString(s_AskNameTable[i].m_szName);
    }
    return CString();
}

// ---------------------------------------------------------------------------------------------
// The login word
// ---------------------------------------------------------------------------------------------
namespace {
// The word in force until SetQuoteLoginWord succeeds, and again after ResetQuoteLoginWord.
constexpr char kDefaultLoginWord[] = "Tovel";

// The mutex and the word are function-local statics, built on first use, so a call made during
// another file's static initialisation still finds them ready.
std::mutex& LoginWordMutex()
{
    static std::mutex m;
    return m;
}
// Returns a bare reference, so the caller must hold LoginWordMutex for as long as it uses it.
std::string& LoginWord()
{
    static std::string word = kDefaultLoginWord;
    return word;
}
}  // namespace

// Replaces the word used by later logins. A null, empty or too long word is refused with false,
// and the previous word stays in force.
bool SetQuoteLoginWord(const char* word)
{
    if (word == nullptr) return false;
    // Looks at one byte past the limit and no further: a result of limit + 1 means too long, and
    // an unterminated buffer is not scanned beyond that.
    const size_t n = strnlen(word, kQuoteLoginWordMaxLength + 1);
    if (n == 0 || n > static_cast<size_t>(kQuoteLoginWordMaxLength)) return false;
    std::lock_guard<std::mutex> lock(LoginWordMutex());
    LoginWord().assign(word, n);
    return true;
}

CString GetQuoteLoginWord()
{
    // The copy is made while the lock is held, so a concurrent set or reset cannot change the text
    // the caller works with.
    std::lock_guard<std::mutex> lock(LoginWordMutex());
    return CString(LoginWord());
}

void ResetQuoteLoginWord()
{
    std::lock_guard<std::mutex> lock(LoginWordMutex());
    LoginWord() = kDefaultLoginWord;
}

// ---------------------------------------------------------------------------------------------
// Control packets
// ---------------------------------------------------------------------------------------------
namespace {
// Writes the 3 bytes that ReadHead takes back in the same order; a change to one needs the same
// change in the other.
void PutHead(ByteWriter& w, uint8_t type, int16_t index)
{
    w.u8(type);
    w.i16(index);
}

// A complete request that consists of its type alone, with index 0 because it belongs to no slot.
std::vector<uint8_t> HeadOnly(uint8_t type)
{
    std::vector<uint8_t> out;
    out.reserve(kQuotePacketHeadSize);
    ByteWriter w(out);
    PutHead(w, type, 0);
    return out;
}
}  // namespace

// Lays out 3 + 16 + 4 + 1 + 2 + 13 + 16 + 16 = 71 bytes, with the word in both closing fields.
// Unlike SetQuoteLoginWord, it cuts a word that is too long instead of refusing it, and takes null
// as an empty word.
std::vector<uint8_t> BuildLoginAsk(const char* loginWord)
{
    // The fields are 16 bytes with a NUL: at most 15 bytes of the word.
    std::string word = loginWord ? std::string(loginWord, strnlen(loginWord, kQuoteLoginWordMaxLength)) : std::string();
    std::vector<uint8_t> out;
    out.reserve(kLoginAskSize);
    ByteWriter w(out);
    PutHead(w, eQuotePacketLogin, 0);
    w.text("NEWCLIENT", 16);
    w.i32(3000);
    w.u8(1);
    w.u16(7);
    w.zeros(13);
    w.text(word.c_str(), 16);
    w.text(word.c_str(), 16);
    return out;
}

std::vector<uint8_t> BuildLoginAsk()
{
    // The temporary string lives until the end of the full expression, so its pointer stays valid
    // throughout the call.
    return BuildLoginAsk(GetQuoteLoginWord().GetString());
}

std::vector<uint8_t> BuildPlusAsk() { return HeadOnly(eQuotePacketPlus); }

std::vector<uint8_t> BuildInfoVendorAsk() { return HeadOnly(eQuotePacketInfoVendor); }

// Names the request to cancel by copying the type and index from its head into the body, while the
// cancel packet's own head carries index 0. For a request with index 7 the body is that request's
// type, then 7. When the request is shorter than a head, the result is false and out is left
// empty.
bool BuildCancelAsk(const void* request, unsigned length, std::vector<uint8_t>& out)
{
    out.clear();
    TQuotePacketHead head{};
    if (!ParseQuotePacketHead(request, length, head)) return false;
    out.reserve(kCancelAskSize);
    ByteWriter w(out);
    PutHead(w, eQuotePacketCancel, 0);
    w.u8(head.m_cType);
    w.i16(head.m_nIndex);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Parsers
// ---------------------------------------------------------------------------------------------
namespace {
bool ReadHead(ByteReader& r, TQuotePacketHead& head)
{
    head.m_cType = r.u8();
    head.m_nIndex = r.i16();
    return r.ok();
}
}  // namespace

bool ParseQuotePacketHead(const void* packet, unsigned length, TQuotePacketHead& head)
{
    ByteReader r(packet, length);
    if (!r.has(kQuotePacketHeadSize)) return false;
    return ReadHead(r, head);
}

// Works out which request a packet answers. An ErrorAsk is routed by the failed type and index in
// its body, not by its own head, so an error about index 7 reaches slot 7. Other packets route by
// their own head with code 0. The key is written only on success.
bool ParseQuoteRouteKey(const void* packet, unsigned length, TQuoteRouteKey& key)
{
    ByteReader r(packet, length);
    TQuotePacketHead head{};
    if (!r.has(kQuotePacketHeadSize) || !ReadHead(r, head)) return false;
    if (head.m_cType == eQuotePacketError) {
        if (length < kErrorAskMinSize) return false;
        const uint8_t failedType = r.u8();
        const uint16_t failedIndex = r.u16();
        const uint16_t code = r.u16();
        if (!r.ok()) return false;
        key.m_cType = head.m_cType;
        key.m_cRouteType = failedType;
        key.m_nRouteIndex = failedIndex;
        key.m_nCode = code;
        return true;
    }
    key.m_cType = head.m_cType;
    key.m_cRouteType = head.m_cType;
    // The head's index is signed; as unsigned, -1 becomes 65535, which lies above the slot range
    // instead of being a negative index.
    key.m_nRouteIndex = static_cast<uint16_t>(head.m_nIndex);
    key.m_nCode = 0;
    return true;
}

bool ParseLoginReply(const void* packet, unsigned length, TLoginAskReply& reply)
{
    ByteReader r(packet, length);
    if (!r.has(kLoginReplyMinSize)) return false;
    // Filled as a local first, so a failed read leaves the caller's reply unchanged.
    TLoginAskReply v{};
    ReadHead(r, v.m_Head);
    v.m_RetCode = r.u8();
    v.ServerVersion = r.i32();
    v.m_OnLine = r.i32();
    v.MaxLine = r.i32();
    if (!r.ok()) return false;
    reply = v;
    return true;
}

// Requires only the 8 bytes up to the error code. The text is optional: a packet that ends before
// offset 10 is still accepted, with an empty text.
bool ParseErrorReply(const void* packet, unsigned length, TErrorAskReply& reply)
{
    ByteReader r(packet, length);
    if (!r.has(kErrorAskMinSize)) return false;
    TQuotePacketHead head{};
    ReadHead(r, head);
    TErrorAskReply v;
    v.m_nIndex = static_cast<uint16_t>(head.m_nIndex);
    v.m_cFailedType = r.u8();
    v.m_wFailedIndex = r.u16();
    v.m_wErrorCode = r.u16();
    if (!r.ok()) return false;
    // The text: from offset 10 up to its NUL or the end of the packet.
    if (r.skip(kErrorAskTextOffset - kErrorAskMinSize)) {
        // The text may lack a NUL, so the scan is bounded by the bytes left and the string is
        // built with an explicit length.
        const size_t left = r.remaining();
        const uint8_t* text = r.view(left);
        size_t n = 0;
        while (text != nullptr && n < left && text[n] != 0) ++n;
        if (n > 0) v.m_strText = CString(reinterpret_cast<const char*>(text), static_cast<int>(n));
    }
    reply = std::move(v);
    return true;
}

bool ParseMarketStatusReply(const void* packet, unsigned length, std::vector<TMarketStatusItem>& items)
{
    // Reduces the decoder's result to yes or no; a caller that needs the reason for a refusal must
    // call DecodeMarketStatusReply itself.
    return DecodeMarketStatusReply(packet, length, items) == EQuoteReplyRefusal::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Compressed replies
// ---------------------------------------------------------------------------------------------
bool ParseCompressAskHead(const void* packet, unsigned length, TCompressAskHead& head)
{
    ByteReader r(packet, length);
    if (!r.has(kCompressAskHeadSize)) return false;
    TCompressAskHead v{};
    ReadHead(r, v.m_Head);
    v.m_dwSrcSize = r.u32();
    v.m_dwCompressSize = r.u32();
    if (!r.ok()) return false;
    head = v;
    return true;
}

ECompressSizeCheck CheckCompressAskSizes(const TCompressAskHead& head, unsigned receivedLength)
{
    // The sum is taken in 64 bits: a stated compressed size of 0xFFFFFFFF would wrap to a small
    // number in 32 bits and could equal the length of a short packet.
    const bool accepted = receivedLength <= kCompressAcceptSize && head.m_dwSrcSize <= kCompressAcceptSize &&
                          static_cast<uint64_t>(receivedLength) ==
                              static_cast<uint64_t>(head.m_dwCompressSize) + kCompressAskHeadSize;
    if (accepted) return eCompressSizeOk;
    // Reached only for a refused packet. A stated unpacked size above the drop limit takes
    // precedence over a length mismatch; every other refusal counts as a mismatch.
    return head.m_dwSrcSize > kCompressDropSize ? eCompressSizeTooLarge : eCompressSizeMismatch;
}

// Returns a zlib code, also for failures found before zlib is called: Z_BUF_ERROR for a packet
// shorter than the head, Z_MEM_ERROR for an unpacked size over the drop limit or a failed
// allocation. The result is reset first and filled only on Z_OK.
int UnpackCompressAsk(const void* packet, unsigned length, const TCompressAskHead& head, CUnpackedPacket& out)
{
    out.Reset();
    ByteReader r(packet, length);
    if (!r.skip(kCompressAskHeadSize)) return Z_BUF_ERROR;
    if (head.m_dwSrcSize > kCompressDropSize) return Z_MEM_ERROR;
    // The input length is what the packet really holds after the head, not m_dwCompressSize; the
    // two agree once CheckCompressAskSizes has returned eCompressSizeOk.
    const uLong srcLen = static_cast<uLong>(r.remaining());
    const uint8_t* src = r.view(r.remaining());

    // At least one byte, so that an empty unpacked size still gives zlib a valid buffer.
    const size_t capacity = head.m_dwSrcSize ? head.m_dwSrcSize : 1;
    // The nothrow form turns a failed allocation into a return code instead of an exception.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
    if (!buffer) return Z_MEM_ERROR;

    // On entry this is the room zlib may fill, on success the bytes it wrote. Data that inflates
    // to less than the stated size is accepted with its real length; data that needs more fails.
    uLongf destLen = head.m_dwSrcSize;
    // Gives zlib a non-null input pointer when no bytes follow the head.
    static const Bytef kNoInput = 0;
    const int rc = uncompress(reinterpret_cast<Bytef*>(buffer.get()), &destLen, src ? src : &kNoInput, srcLen);
    if (rc != Z_OK) return rc;
    out.m_pData = std::move(buffer);
    out.m_nLength = static_cast<unsigned>(destLen);
    return Z_OK;
}
