/*
 * Turns reply packets of a quote server into typed items, using the request that was sent for what
 * the reply leaves out, such as stock keys, field id or market. A decoder checks for null, walks
 * the packet with ByteReader, tests a count against the bytes left before it allocates or walks
 * the records, and returns a refusal reason instead of throwing one. Real-time replies go in two
 * steps: DecodeStockNowBlocks or DecodeStockNowChain cuts the packet into blocks, then
 * DecodeStockNowBlock opens one. Many results point into the packet, which must outlive them.
 * Requests come without a length, so the caller must pass them whole. No state is kept between
 * calls.
 */
#include "QuoteReply.h"

#include <cstring>

#include "vekutil/ByteReader.h"

using R = EQuoteReplyRefusal;

const char* GetQuoteReplyRefusalText(EQuoteReplyRefusal reason)
{
    switch (reason) {
    case R::eAccepted: return "accepted";
    case R::eNoPacket: return "no packet";
    case R::eNoRequest: return "no request";
    case R::eShortPacket: return "short packet";
    case R::eCountMismatch: return "count differs from the request";
    case R::eBadLength: return "bad length";
    case R::eBadBlockHead: return "bad block head";
    case R::eBadPart: return "bad block part";
    case R::eBadValue: return "bad value";
    }
    // Reached only by a value outside the cases above, for instance an integer cast to the enum.
    return "unknown";
}

namespace {

constexpr size_t kHeadSize = kQuotePacketHeadSize;
// Also the wire size of a key: ReadKey copies the struct whole, so a change to SStockKey shifts
// the request offsets computed from this constant.
constexpr size_t kKeySize = sizeof(SStockKey);

// The key at the reader's offset as a CStockBase; false when it does not fit.
bool ReadKey(ByteReader& r, size_t offset, CStockBase& out)
{
    // The conversion runs only after a full read, so out keeps its old value on false.
    SStockKey key{};
    if (!r.seek(offset) || !r.read(key))
        return false;
    SStockKeyToCStock(key, out);
    return true;
}

// A request whose u16 count at countOffset gives the number of its items of itemSize bytes from
// itemsOffset: a reader over exactly the size its own head gives, and the count.
ByteReader CountedRequest(const uint8_t* req, size_t countOffset, size_t itemsOffset, size_t itemSize,
                          uint16_t& count)
{
    // The count is copied with memcpy because it may sit at an unaligned address. Nothing here can
    // check that the request really holds it, so the request must be non-null and complete.
    std::memcpy(&count, req + countOffset, sizeof(count));
    // The reader ends where the counted items end: for items of 3 bytes from offset 6 and a count
    // of 4 it covers 18 bytes, so a position past the last item fails to read.
    return ByteReader(req, itemsOffset + itemSize * count);
}

// The refusal of a missing packet or request, or of a packet shorter than
// minLength; eAccepted otherwise.
R CheckInputs(const void* packet, const void* request, size_t length = 0, size_t minLength = 0)
{
    // The packet is tested before the request, so when both are null the answer is eNoPacket.
    if (packet == nullptr)
        return R::eNoPacket;
    if (request == nullptr)
        return R::eNoRequest;
    // With the default arguments this compares 0 with 0, so callers that give no length get the
    // null checks alone and must find a short packet through their reader.
    return length < minLength ? R::eShortPacket : R::eAccepted;
}

// A reader over the body, after the head.
ByteReader Body(const void* packet, size_t length)
{
    // A packet shorter than its head is not reported here; callers learn of it from ok() after
    // their first reads.
    ByteReader r(packet, length);
    r.seek(kHeadSize);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Market status and market time
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeMarketStatusReply(const void* packet, unsigned length, std::vector<TMarketStatusItem>& items)
{
    // Needs no request: the records carry their own market ids. A refusal leaves items as it was,
    // because the records are built in a local vector first.
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader r(packet, length);
    if (!r.has(kMarketStatusMinSize))
        return R::eShortPacket;
    r.seek(kHeadSize);
    const uint8_t count = r.u8();
    // The count is checked against the bytes left before the vector is sized. A count of 3 needs 4
    // + 30 = 34 bytes in total.
    if (!r.ok() || !r.fits(count, kMarketStatusRecordSize))
        return R::eShortPacket;
    std::vector<TMarketStatusItem> v(count);
    for (TMarketStatusItem& item : v) {
        item.m_cMarket = r.u8();
        item.m_cInitial = r.u8();
        item.m_nDate = r.i32();
        item.m_nCheckSum = r.i32();
    }
    if (!r.ok())
        return R::eShortPacket;
    items = std::move(v);
    return R::eAccepted;
}

// Gives the market ids a market-status request asked for: a count at byte 3, then one byte per
// market from byte 4. A null request gives an empty list; otherwise the request must hold the 4 +
// count bytes it announces.
std::vector<char> DecodeMarketStatusRequest(const uint8_t* request)
{
    std::vector<char> ids;
    if (request == nullptr)
        return ids;
    const uint8_t count = request[3];
    ByteReader q(request, 4 + static_cast<size_t>(count));
    q.seek(4);
    for (uint8_t i = 0; i < count; ++i)
        ids.push_back(static_cast<char>(q.u8()));
    return ids;
}

// Works like the market-status decoder, with a one-byte count after the head and records of
// market, date and time. Items is replaced only once the whole list has been read.
EQuoteReplyRefusal DecodeMarketTimeReply(const void* packet, unsigned length, std::vector<TMarketTimeItem>& items)
{
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader r = Body(packet, length);
    const uint8_t n = r.u8();
    if (!r.ok() || !r.fits(n, sizeof(TMarketTimeItem)))
        return R::eShortPacket;
    std::vector<TMarketTimeItem> v(n);
    for (TMarketTimeItem& e : v) {
        e.m_cMarket = r.u8();
        e.m_nDate = r.i32();
        e.m_nTime = r.i32();
    }
    if (!r.ok())
        return R::eShortPacket;
    items = std::move(v);
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Report fields
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeStockReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               std::vector<TReportFieldItem>& items)
{
    // The reply carries no stock keys: entry i answers key i of the request. The field id is
    // likewise taken from the request, at byte 3.
    if (const R rc = CheckInputs(packet, request); rc != R::eAccepted)
        return rc;
    const uint8_t cField = request[3];
    uint16_t n = 0;
    ByteReader q = CountedRequest(request, 4, 6, kKeySize, n);

    ByteReader r = Body(packet, length);
    const uint16_t count = r.u16();
    if (!r.ok())
        return R::eShortPacket;
    // Entries are matched by position alone, so a different count would pair values with the wrong
    // stocks.
    if (count != n)
        return R::eCountMismatch;
    // An entry takes 5 bytes, a presence flag and a u32 value.
    if (!r.fits(n, 5))
        return R::eShortPacket;
    std::vector<TReportFieldItem> v;
    v.reserve(n);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t present = r.u8();
        const uint32_t value = r.u32();
        // The value is read before this test, since an absent entry still occupies its 5 bytes.
        // With flags 1, 0, 1 the result holds two items, for keys 0 and 2.
        if (present == 0)
            continue;
        TReportFieldItem item;
        // The key is looked up by i and not by the size of v, which falls behind i once an entry
        // has been left out.
        if (!ReadKey(q, 6 + kKeySize * i, item.m_Stock))
            return R::eShortPacket;
        item.m_cFieldID = cField;
        item.m_dwValue = value;
        v.push_back(item);
    }
    if (!r.ok())
        return R::eShortPacket;
    items = std::move(v);
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Summary sort
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeSummarySortReply(const uint8_t* packet, size_t length, int64_t expectedRecords,
                                          std::vector<TSummarySortItem>& items)
{
    // The packet has no count of its own: it is derived from the length and must equal what the
    // caller expects.
    if (packet == nullptr)
        return R::eNoPacket;
    if (length < kHeadSize)
        return R::eShortPacket;
    // Integer division drops a tail shorter than one record, so such bytes do not cause a refusal.
    const size_t n = (length - kHeadSize) / sizeof(TSummarySortRecord);
    // The negative case is tested first, because the cast to unsigned would turn -1 into a huge
    // count.
    if (expectedRecords < 0 || static_cast<uint64_t>(expectedRecords) != n)
        return R::eCountMismatch;
    ByteReader r = Body(packet, length);
    std::vector<TSummarySortItem> v(n);
    for (TSummarySortItem& item : v) {
        TSummarySortRecord rec{};
        r.read(rec);
        // One byte longer than the wire field and zero-filled, so a code that fills its whole
        // field is still NUL-terminated.
        char code[sizeof rec.m_szCode + 1] = {};
        std::memcpy(code, rec.m_szCode, sizeof rec.m_szCode);
        item.m_Stock = CStockBase(static_cast<char>(rec.m_cMarket), code);
        item.m_fValue1 = rec.m_fValue1;
        item.m_fValue2 = rec.m_fValue2;
    }
    if (!r.ok())
        return R::eShortPacket;
    items = std::move(v);
    return R::eAccepted;
}

// Reads entry i of a class block in place, at 5 * i. The reader covers just the block's own
// entries, so with a count of 3 it spans 15 bytes and i = 3 gives false. The value is assigned
// even when the result is false, so use it only on true.
bool TClassReportFieldBlock::Item(uint16_t i, uint32_t& value) const
{
    ByteReader b(m_pItems, 5 * static_cast<size_t>(m_nCount));
    b.seek(5 * static_cast<size_t>(i));
    const uint8_t present = b.u8();
    value = b.u32();
    return b.ok() && present != 0;
}

// Pairs block i of the reply with item i of the request, which supplies the market and class type.
// The values are not copied: a block keeps a pointer into the packet, read later through
// TClassReportFieldBlock::Item, so the packet must stay alive as long as the reply is used.
EQuoteReplyRefusal DecodeClassReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               TClassReportFieldReply& reply)
{
    if (const R rc = CheckInputs(packet, request); rc != R::eAccepted)
        return rc;
    TClassReportFieldReply v;
    v.m_cFieldID = request[3];
    uint16_t n = 0;
    ByteReader q = CountedRequest(request, 4, 6, 3, n);

    ByteReader r = Body(packet, length);
    const uint16_t count = r.u16();
    if (!r.ok())
        return R::eShortPacket;
    if (count != n)
        return R::eCountMismatch;
    v.m_Blocks.reserve(n);
    q.seek(6);
    for (uint16_t i = 0; i < n; ++i) {
        const char market = static_cast<char>(q.u8());
        const uint16_t type = q.u16();
        // These 3 bytes in front of the block's count are passed over without being compared with
        // the request.
        r.skip(3);
        const uint16_t m = r.u16();
        if (!r.ok() || !q.ok() || !r.fits(m, 5))
            return R::eShortPacket;
        // The pointer is taken before the skip below, while the reader still stands on the block's
        // first entry.
        v.m_Blocks.push_back({TMarketType(market, type, 0), packet + r.position(), m});
        r.skip(5 * static_cast<size_t>(m));
    }
    reply = std::move(v);
    return R::eAccepted;
}

// Here entries name their stock by a position in the request's key list, so they may come in any
// order and need not cover every key. Entries of 9 bytes hold a field id, a position and a value.
EQuoteReplyRefusal DecodeMultiReportFieldReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                               std::vector<TReportFieldItem>& items)
{
    if (const R rc = CheckInputs(packet, request); rc != R::eAccepted)
        return rc;
    uint16_t nFields = 0;
    uint32_t nCount = 0;
    std::memcpy(&nFields, request + 3, sizeof(nFields));
    std::memcpy(&nCount, request + 5, sizeof(nCount));
    // The keys follow a list of one-byte field ids that starts at offset 9: with 3 fields the
    // first key is at 12.
    const size_t keyBase = 9 + static_cast<size_t>(nFields);
    ByteReader q(request, keyBase + kKeySize * static_cast<uint64_t>(nCount));

    ByteReader r = Body(packet, length);
    const uint32_t n = r.u32();
    if (!r.ok())
        return R::eShortPacket;
    // The length must match exactly: 2 entries make 7 + 18 = 25 bytes. The sum is done in 64 bits
    // so a large count cannot wrap round to a plausible length, and this test also bounds the
    // reserve below. An empty reply is refused too.
    if (n == 0 || static_cast<uint64_t>(length) != 7 + 9 * static_cast<uint64_t>(n))
        return R::eBadLength;
    std::vector<TReportFieldItem> v;
    v.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        TReportFieldItem item;
        item.m_cFieldID = r.u8();
        const uint32_t position = r.u32();
        item.m_dwValue = r.u32();
        // A position outside the request names no stock, so that entry is dropped and the rest of
        // the reply is still used.
        if (position >= nCount)
            continue;
        if (!ReadKey(q, keyBase + kKeySize * position, item.m_Stock))
            return R::eShortPacket;
        v.push_back(item);
    }
    if (!r.ok())
        return R::eShortPacket;
    items = std::move(v);
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Real-time replies
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeStockNowBlocks(const uint8_t* packet, size_t length, const uint8_t* request,
                                        std::vector<TStockNowBlockRef>& blocks, uint16_t& nRequestCount)
{
    // Cuts the reply into variable-length blocks without opening them. The results point into the
    // packet. Use blocks and nRequestCount only on eAccepted: a refusal halfway leaves the blocks
    // found so far in the list and the count unset.
    if (const R rc = CheckInputs(packet, request); rc != R::eAccepted)
        return rc;
    uint16_t nCount = 0;
    CountedRequest(request, 3, 5, 14, nCount);
    ByteReader r = Body(packet, length);
    const uint16_t n = r.u16();
    if (!r.ok() || !r.fits(n, kStockNowBlockHeadSize))
        return R::eShortPacket;
    blocks.clear();
    blocks.reserve(n);
    for (uint16_t k = 0; k < n; ++k) {
        const size_t start = r.position();
        const uint8_t* head = r.view(kStockNowBlockHeadSize);
        if (head == nullptr)
            return R::eShortPacket;
        // Each head's place follows from the one before: the packet's bytes
        // ahead are fetched while this one is read.
        if (r.remaining() > 1024)
            __builtin_prefetch(head + kStockNowBlockHeadSize + 1024);
        uint16_t position = 0;
        int16_t varLen = 0;
        std::memcpy(&position, head + 6, sizeof(position));
        std::memcpy(&varLen, head + 14, sizeof(varLen));
        // Must come before the cast below, which would turn a negative length into a huge size.
        if (varLen < 0)
            return R::eBadLength;
        if (!r.skip(static_cast<size_t>(varLen)))
            return R::eShortPacket;
        // The whole block has been skipped by now, so one with an unknown position is left out
        // without losing the place of the next.
        if (position < nCount)
            blocks.push_back({position, packet + start, kStockNowBlockHeadSize + static_cast<size_t>(varLen)});
    }
    nRequestCount = nCount;
    return R::eAccepted;
}

// Finds the key a block's position refers to. Request items take 14 bytes from offset 5 and the
// key starts 3 bytes into the item, so position 2 is read at 5 + 28 + 3 = 36. False for a null
// request or a position beyond the request's count.
bool ReadStockNowRequestKey(const uint8_t* request, uint16_t position, CStockBase& key)
{
    if (request == nullptr)
        return false;
    uint16_t nCount = 0;
    ByteReader q = CountedRequest(request, 3, 5, 14, nCount);
    return position < nCount && ReadKey(q, 5 + 14 * static_cast<size_t>(position) + 3, key);
}

// Joins the blocks of DecodeStockNowBlocks with their stock keys, in packet order. A stock sent in
// two blocks gives two entries. Entries changes only on success, and its block pointers refer to
// the packet.
EQuoteReplyRefusal DecodeStockNowChain(const uint8_t* packet, size_t length, const uint8_t* request,
                                       std::vector<TStockNowChainEntry>& entries)
{
    std::vector<TStockNowBlockRef> blocks;
    uint16_t nCount = 0;
    if (const R rc = DecodeStockNowBlocks(packet, length, request, blocks, nCount); rc != R::eAccepted) {
        blocks.clear();
        return rc;
    }
    std::vector<TStockNowChainEntry> v;
    v.reserve(blocks.size());
    for (const TStockNowBlockRef& b : blocks) {
        TStockNowChainEntry e;
        if (!ReadStockNowRequestKey(request, b.m_wPosition, e.m_Stock))
            continue;
        e.m_pBlock = b.m_pBlock;
        e.m_nSize = b.m_nSize;
        v.push_back(e);
    }
    entries = std::move(v);
    return R::eAccepted;
}

// The shortest extension part accepted for a type, its leading type byte included: type 1 needs 25
// bytes, type 2 needs 60. An unknown type gives 0, which any length would satisfy, so the caller
// must test the type itself first.
size_t StockNowExtMinLength(uint8_t cType)
{
    static constexpr size_t kMin[kStockNowExtTypeCount] = {1, 25, 60, 25, 7, 17, 13, 17, 54};
    return cType < kStockNowExtTypeCount ? kMin[cType] : 0;
}

// Opens one block: a 23-byte head, then the book levels of 16 bytes, the now part, the price part
// and the extension, in that order. It checks the lengths before it writes to out, so a refusal
// leaves out unchanged. The part pointers refer to the block's memory.
EQuoteReplyRefusal DecodeStockNowBlock(const uint8_t* block, size_t length, TStockNowBlock& out)
{
    if (block == nullptr)
        return R::eNoPacket;
    if (length < kStockNowBlockHeadSize)
        return R::eShortPacket;
    // The head's fields (fixed positions inside the 23 bytes checked above).
    uint16_t wSerial;
    uint32_t dwTime;
    int16_t nVarLen, nNowLen, nPriceLen, nExtLen;
    int8_t nLevels;
    std::memcpy(&wSerial, block + 8, 2);
    std::memcpy(&dwTime, block + 10, 4);
    std::memcpy(&nVarLen, block + 14, 2);
    std::memcpy(&nLevels, block + 16, 1);
    std::memcpy(&nNowLen, block + 17, 2);
    std::memcpy(&nPriceLen, block + 19, 2);
    std::memcpy(&nExtLen, block + 21, 2);
    // The parts must add up to the variable length and fit the block: 5 levels and an extension of
    // 25 bytes need 80 + 25 = 105, so at least 128 bytes with the head. The lengths are signed,
    // and negatives are refused first because two wrong ones could cancel out in the sum.
    if (nVarLen < 0 || nLevels < 0 || nNowLen < 0 || nPriceLen < 0 || nExtLen < 0 ||
        nVarLen != nLevels * 16 + nNowLen + nPriceLen + nExtLen ||
        static_cast<size_t>(nVarLen) > length - kStockNowBlockHeadSize)
        return R::eBadBlockHead;
    // Length 0 means the part is absent. A longer part than the known size is accepted and its
    // real length handed on.
    if ((nNowLen > 0 && nNowLen < kStockNowPartSize) || (nPriceLen > 0 && nPriceLen < kStockNowPricePartSize))
        return R::eBadPart;
    const uint8_t* p = block + kStockNowBlockHeadSize;
    const uint8_t* pExt = p + nLevels * 16 + nNowLen + nPriceLen;
    // The type byte is read only when an extension exists, and its range is tested before the
    // minimum length is looked up.
    if (nExtLen > 0 && (pExt[0] >= kStockNowExtTypeCount || static_cast<size_t>(nExtLen) < StockNowExtMinLength(pExt[0])))
        return R::eBadPart;
    // Nothing can fail from here on. With 5 levels the now part starts at 23 + 80 = 103. Absent
    // parts get a null pointer; the book pointer is set even for 0 levels, so m_nLevels decides
    // whether it may be read.
    out.m_wSerial = wSerial;
    out.m_dwTime = dwTime;
    out.m_nLevels = nLevels;
    out.m_pBook = p;
    p += nLevels * 16;
    out.m_pNow = nNowLen > 0 ? p : nullptr;
    out.m_nNowLen = nNowLen;
    p += nNowLen;
    out.m_pPrice = nPriceLen > 0 ? p : nullptr;
    out.m_nPriceLen = nPriceLen;
    out.m_pExt = nExtLen > 0 ? pExt : nullptr;
    out.m_nExtLen = nExtLen;
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Capital flow
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeCapitalFlowReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                          TCapitalFlowReply& reply)
{
    // Works in two passes: the first walks the whole reply and checks the sizes, the second looks
    // up the stocks. A reply cut off in its last entry is therefore refused whole.
    if (const R rc = CheckInputs(packet, request); rc != R::eAccepted)
        return rc;
    uint16_t nCount = 0;
    ByteReader q = CountedRequest(request, 5, 7, 13, nCount);

    ByteReader r = Body(packet, length);
    const uint16_t n = r.u16();
    TCapitalFlowReply v;
    // The sizes of an entry's head and of its records come from the reply, so the walk does not
    // depend on a fixed layout.
    v.m_nHeadSize = r.u16();
    v.m_nRecordSize = r.u16();
    // A lower bound that counts entries without records; it limits the reserve below, and the loop
    // checks the real sizes.
    if (!r.ok() || !r.fits(n, 6 + static_cast<size_t>(v.m_nHeadSize)))
        return R::eShortPacket;
    struct TEntry {
        size_t offset, size;
        uint16_t position;
    };
    std::vector<TEntry> entries;
    entries.reserve(n);
    for (uint16_t k = 0; k < n; ++k) {
        const size_t start = r.position();
        const uint16_t position = r.u16();
        r.skip(2);
        const uint16_t c = r.u16();
        if (!r.ok() || !r.skip(v.m_nHeadSize) || !r.fits(c, v.m_nRecordSize))
            return R::eShortPacket;
        const size_t records = static_cast<size_t>(c) * v.m_nRecordSize;
        r.skip(records);
        // The size counts the 6 leading bytes too: a head of 20 and 3 records of 8 give 6 + 20 +
        // 24 = 50.
        entries.push_back({start, 6 + static_cast<size_t>(v.m_nHeadSize) + records, position});
    }
    for (const TEntry& e : entries) {
        if (e.position >= nCount)
            continue;
        TCapitalFlowEntry out;
        // Request items take 13 bytes from offset 7 with the key 2 bytes in, so position 1 is read
        // at 9 + 13 = 22.
        if (!ReadKey(q, 9 + 13 * static_cast<size_t>(e.position), out.m_Stock))
            continue;
        // Points at the entry's own first bytes, its position and count, not at its records.
        out.m_pEntry = packet + e.offset;
        out.m_nSize = e.size;
        v.m_Entries.push_back(out);
    }
    reply = std::move(v);
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Recent natural close prices
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeRecentCloseReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                          TRecentCloseReply& reply)
{
    // Cleared before any check, so a refusal leaves an empty reply and not the result of an
    // earlier call.
    reply = TRecentCloseReply();
    // The request must be present although none of its fields are read here; the items carry
    // market and code themselves.
    if (const R rc = CheckInputs(packet, request, length, kRecentCloseHeadSize); rc != R::eAccepted)
        return rc;
    ByteReader r = Body(packet, length);
    const uint32_t n = r.u32();
    TRecentCloseReply v;
    v.m_wValueSize = r.u16();
    if (!r.ok() || !r.fits(n, kRecentCloseItemSize))
        return R::eShortPacket;
    v.m_Items.resize(n);
    for (TRecentCloseItem& item : v.m_Items) {
        item.m_cMarket = r.u8();
        r.text(item.m_szCode, sizeof(item.m_szCode), 10);
        for (float& price : item.m_fPrice)
            price = r.get<float>();
    }
    if (!r.ok())
        return R::eShortPacket;
    reply = std::move(v);
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Market limit
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeMarketLimitMinuteReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                                TMarketLimitMinuteReply& reply)
{
    // The minimum of 10 is the 3-byte head, the kind, the 4-byte base and the 2-byte count.
    if (const R rc = CheckInputs(packet, request, length, 10); rc != R::eAccepted)
        return rc;
    ByteReader r = Body(packet, length);
    TMarketLimitMinuteReply v;
    v.m_cKind = static_cast<char>(r.i8());
    v.m_fBase = r.f32();
    const uint16_t nCount = r.u16();
    if (!r.ok())
        return R::eShortPacket;
    // Point i holds its value at 14 + 6 i: the last one must end inside the packet.
    if (nCount > 0 && static_cast<uint64_t>(14) + 6 * (static_cast<uint64_t>(nCount) - 1) + 4 > length)
        return R::eShortPacket;
    v.m_Values.reserve(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        // Seeks for each point because values lie 6 bytes apart but are only 4 bytes long. Three
        // points are read at 14, 20 and 26, so the packet must have at least 30 bytes.
        r.seek(14 + 6 * i);
        v.m_Values.push_back(r.f32());
    }
    if (!r.ok())
        return R::eShortPacket;
    reply = std::move(v);
    return R::eAccepted;
}

EQuoteReplyRefusal DecodeMarketLimitPush(const uint8_t* packet, size_t length, const uint8_t* request,
                                         TMarketLimitValue& push)
{
    // The 19 bytes are the head and the fields read below: 3 + 2 + 1 + 4 + 1 + 4 + 4.
    if (const R rc = CheckInputs(packet, request, length, 19); rc != R::eAccepted)
        return rc;
    ByteReader r = Body(packet, length);
    TMarketLimitValue v;
    v.wSerial = r.u16();
    v.cKind = r.u8();
    v.dwValueA = r.u32();
    v.cValueD = r.u8();
    v.fValueB = r.f32();
    v.fValueC = r.f32();
    if (!r.ok())
        return R::eShortPacket;
    push = v;
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Security replies, history minute, init XML, file reply
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeStockReplyKey(uint8_t cType, const uint8_t* request, CStockBase& stock)
{
    if (request == nullptr)
        return R::eNoRequest;
    // The request of these three types has two more bytes before the key than the others.
    const size_t offset = (cType == eQuotePacketMatchTrace || cType == eQuotePacketTrace4 ||
                           cType == eQuotePacketCloseMatchTrace)
                              ? 5
                              : 3;
    ByteReader q(request, offset + kKeySize);
    // A key that cannot be read is reported as eNoRequest, because the packet plays no part in
    // this lookup.
    return ReadKey(q, offset, stock) ? R::eAccepted : R::eNoRequest;
}

// Stock, date and second come from the request, the data from the reply. A zero at byte 3 of the
// packet refuses it. The data is left undecoded as a pointer into the packet from byte 4, and its
// size may be 0.
EQuoteReplyRefusal DecodeHisMinuteReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                        THisMinuteReply& reply)
{
    if (const R rc = CheckInputs(packet, request, length, 4); rc != R::eAccepted)
        return rc;
    if (packet[3] == 0)
        return R::eBadValue;
    // The 20 bytes are the head, the key, a 4-byte date and a 2-byte second; the two reads below
    // rely on ReadKey leaving the reader right after the key.
    ByteReader q(request, 20);
    THisMinuteReply v;
    if (!ReadKey(q, 3, v.m_Stock))
        return R::eNoRequest;
    v.m_dwDate = q.u32();
    v.m_wSecond = q.u16();
    v.m_pData = packet + 4;
    v.m_nSize = length - 4;
    reply = v;
    return R::eAccepted;
}

EQuoteReplyRefusal DecodeInitXmlReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                      TInitXmlReply& reply)
{
    if (const R rc = CheckInputs(packet, request, length, 7); rc != R::eAccepted)
        return rc;
    const uint8_t cMarketID = request[3];
    // Comparing unsigned bytes keeps an id of 0x80 or more from passing as a negative char.
    if (cMarketID >= static_cast<uint8_t>(CStockBase::kNoMarket))
        return R::eBadValue;
    ByteReader r = Body(packet, length);
    const uint32_t size = r.u32();
    if (!r.ok())
        return R::eShortPacket;
    if (size == 0)
        return R::eBadValue;
    // The subtraction cannot wrap, since CheckInputs has already required 7 bytes. Bytes after the
    // XML are ignored.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(length) - 7)
        return R::eShortPacket;
    reply.m_cMarketID = static_cast<char>(cMarketID);
    // The XML is neither copied nor NUL-terminated here; read it by m_nSize while the packet is
    // alive.
    reply.m_pXml = packet + 7;
    reply.m_nSize = size;
    return R::eAccepted;
}

EQuoteReplyRefusal DecodeFileReply(const uint8_t* packet, size_t length, const uint8_t* request, TFileReply& reply)
{
    if (const R rc = CheckInputs(packet, request, length, 4); rc != R::eAccepted)
        return rc;
    TFileReply v;
    ByteReader q(request, 45);
    q.seek(3);
    v.m_cPlace = q.u8();
    v.m_cMarketID = q.u8();
    q.text(v.m_szName, sizeof(v.m_szName), kFileAskNameSize);

    ByteReader r = Body(packet, length);
    v.m_cResult = r.i8();
    // Only result 3 is followed by a write time, a size and the file's bytes. With other results
    // the reply is accepted with just the request's fields and the result.
    if (v.m_cResult == 3) {
        v.m_ftLastWrite.dwLowDateTime = r.u32();
        v.m_ftLastWrite.dwHighDateTime = r.u32();
        v.m_nSize = r.u32();
        // ok() must be tested first: with fewer than 16 bytes the reads have failed, and length -
        // 16 would wrap to a huge number.
        if (!r.ok() || static_cast<uint64_t>(v.m_nSize) > static_cast<uint64_t>(length) - 16) {
            v.m_nSize = 0;
            reply = v;  // the request's fields and the result still serve the log line
            return R::eShortPacket;
        }
        v.m_pData = packet + 16;
    }
    reply = v;
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// History series
// ---------------------------------------------------------------------------------------------
size_t HistoryReplyItemSize(uint8_t cType)
{
    switch (cType) {
    case 0x42: case 0x44: return kMinuteReplyItemSize;
    case 0x43: return kAdvanceReplyItemSize;
    case 0x49: case 0x4A: return kMinuteExtReplyItemSize;
    case 0x4F: return kTraceReplyItemSize;
    case 0x4D: case 0x5F: return kAuctionReplyItemSize;
    case 0x51: case 0x52: case 0x5C: return kKLineReplyItemSize;
    case 0x5E: return kCQReplyItemSize;
    default: return 0;
    }
}

// Locates the items of a history reply without copying or decoding them. The type comes from the
// caller and is not compared with the packet's first byte. Items is reset first, so a refusal
// leaves it empty.
EQuoteReplyRefusal DecodeHistoryReply(uint8_t cType, const uint8_t* packet, size_t length, THistoryItems& items)
{
    items = THistoryItems();
    const size_t itemSize = HistoryReplyItemSize(cType);
    // Also keeps the division below from dividing by zero.
    if (itemSize == 0)
        return R::eBadValue;
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader in(packet, length);
    in.seek(3);
    THistoryItems v;
    // These three types send a 4-byte count, the others a 2-byte one, so the items start at 7 or
    // 5.
    const bool wide = cType == 0x4D || cType == 0x4F || cType == 0x5F;
    const uint64_t n = wide ? in.u32() : in.u16();
    // This type has a 4-byte checksum between the count and the items; it must be consumed here or
    // the items would start 4 bytes early.
    if (cType == 0x5E)
        v.m_dwCheckSum = in.u32();
    // Dividing the bytes left, instead of multiplying the count, leaves no product that could
    // overflow.
    if (!in.ok() || n > in.remaining() / itemSize)
        return R::eShortPacket;
    v.m_nCount = static_cast<uint32_t>(n);
    v.m_nItemSize = itemSize;
    v.m_pItems = n ? in.current() : nullptr;
    items = v;
    return R::eAccepted;
}

// ---------------------------------------------------------------------------------------------
// Information mine
// ---------------------------------------------------------------------------------------------
EQuoteReplyRefusal DecodeIMVendorReply(const uint8_t* packet, size_t length, std::vector<TIMVendorItem>& items)
{
    // Emptied first, so a refusal never leaves vendors of an earlier reply.
    items.clear();
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader in(packet, length);
    in.seek(3);
    const uint64_t n = in.u16();
    // Records take 33 bytes, an id and a 32-byte name. This check is what keeps the direct memcpy
    // in the loop inside the packet.
    if (!in.ok() || n > in.remaining() / 33)
        return R::eShortPacket;
    items.resize(static_cast<size_t>(n));
    for (TIMVendorItem& v : items) {
        v.m_cVendorID = in.u8();
        std::memcpy(v.m_szName, in.current(), 31);
        // The last of the 32 name bytes is not copied; a NUL takes its place, so a full-width name
        // loses one character.
        v.m_szName[31] = '\0';
        in.skip(32);
    }
    return R::eAccepted;
}

// Titles start at offset 10, after the head, one unread byte, a reply word and a count. The reply
// is reset first and filled only once the count has been checked.
EQuoteReplyRefusal DecodeIMTitleReply(const uint8_t* packet, size_t length, TIMTitleReply& reply)
{
    reply = TIMTitleReply();
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader in(packet, length);
    in.seek(4);
    const uint32_t word = in.u32();
    const uint64_t n = in.u16();
    // A record is four u32 fields and 69 title bytes, 85 in all. A packet of 180 bytes leaves 170
    // and so holds at most 2 titles.
    if (!in.ok() || n > in.remaining() / 85)
        return R::eShortPacket;
    reply.m_dwReply = word;
    reply.m_Items.resize(static_cast<size_t>(n));
    for (TIMTitleItem& t : reply.m_Items) {
        t.m_dwInfoID = in.u32();
        // This field is not kept, but it must be read so that date and time come from the right
        // place.
        in.u32();
        t.m_dwDate = in.u32();
        t.m_dwTime = in.u32();
        std::memcpy(t.m_szTitle, in.current(), 68);
        t.m_szTitle[68] = '\0';
        in.skip(69);
    }
    return R::eAccepted;
}

// Unlike the title decoder, this one keeps the text as a pointer into the packet. No NUL is added,
// so m_dwLength is the only limit when reading it. The fixed fields end at offset 13.
EQuoteReplyRefusal DecodeIMContentReply(const uint8_t* packet, size_t length, TIMContentReply& reply)
{
    reply = TIMContentReply();
    if (packet == nullptr)
        return R::eNoPacket;
    ByteReader in(packet, length);
    in.seek(4);
    TIMContentReply v;
    v.m_dwReply = in.u32();
    v.m_cContentFlag = in.u8();
    v.m_dwLength = in.u32();
    if (!in.ok() || v.m_dwLength > in.remaining())
        return R::eShortPacket;
    v.m_pText = reinterpret_cast<const char*>(in.current());
    reply = v;
    return R::eAccepted;
}

namespace {
// Shared by the title and content requests, whose market byte lies at different offsets. Reads up
// to marketAt + 10, so the request must reach that far. The key is reset first, which leaves
// m_dwInfoID at its default here.
EQuoteReplyRefusal DecodeIMRequestKey(const uint8_t* request, size_t marketAt, TIMRequestKey& key)
{
    key = TIMRequestKey();
    if (request == nullptr)
        return R::eNoRequest;
    key.m_cVendorID = request[3];
    key.m_cKind = request[4];
    key.m_cMarket = static_cast<char>(request[marketAt]);
    std::memcpy(key.m_szCode, request + marketAt + 1, 10);
    key.m_szCode[10] = '\0';
    return R::eAccepted;
}
}  // namespace

// The market is at byte 13 and the code in bytes 14 to 23.
EQuoteReplyRefusal DecodeIMTitleRequest(const uint8_t* request, TIMRequestKey& key)
{
    return DecodeIMRequestKey(request, 13, key);
}

// The market is at byte 5 and the code in bytes 6 to 15, so the info id follows at 16 and the
// request must have 20 bytes. The id is copied only after success, because a null request ends up
// here too.
EQuoteReplyRefusal DecodeIMContentRequest(const uint8_t* request, TIMRequestKey& key)
{
    const EQuoteReplyRefusal r = DecodeIMRequestKey(request, 5, key);
    if (r == R::eAccepted)
        std::memcpy(&key.m_dwInfoID, request + 16, 4);
    return r;
}
