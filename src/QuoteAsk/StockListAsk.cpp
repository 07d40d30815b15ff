/*
 * Builds the packets of requests over lists of securities, fields or classes, and turns some of
 * their replies into result lists. Each GetRequestData checks its counts first, then lets
 * BeginAskPacket allocate the exact size and write the head, and appends its counts and items in
 * wire order; it answers 1 for a complete packet and 0 otherwise. The OnResponse methods call the
 * base class first, then decode the reply and store results only when the decoder accepts it.
 * IsMatch works from the same lists or classes that GetRequestData sends, so the two must change
 * together.
 */
#include "StockListAsk.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "QuoteAskPacket.h"
#include "QuoteDataManager.h"
#include "QuotePacket.h"
#include "QuoteReply.h"
#include "StockImpl.h"
#include "StockListHelpers.h"

namespace {
constexpr const char kLogFile[] = "QuoteAsk\\StockListAsk";

// Bytewise order of two wire keys (what memcmp gives), read as a big-endian 64-bit head and the
// three bytes after it.
bool KeyBytesLess(const SStockKey& a, const SStockKey& b)
{
    // The eight bytes of head and three of tail cover the key exactly. Another key size would
    // leave bytes uncompared or read past the end.
    static_assert(sizeof(SStockKey) == 11);
    // The copy avoids an unaligned 64-bit read. Swapping makes the first byte in memory the most
    // significant on a little-endian machine, so comparing integers gives the same answer as
    // comparing bytes from the front.
    auto head = [](const SStockKey& k) {
        uint64_t v = 0;
        std::memcpy(&v, &k, sizeof(v));
        return __builtin_bswap64(v);
    };
    // Packs bytes 8 to 10 with the earliest on top: 0x41, 0x42, 0x43 become 0x414243.
    auto tail = [](const SStockKey& k) {
        const auto* p = reinterpret_cast<const uint8_t*>(&k) + 8;
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
    };
    const uint64_t ha = head(a), hb = head(b);
    return ha != hb ? ha < hb : tail(a) < tail(b);
}

// A packet size that fits the request buffer's 32-bit length.
bool PacketFits(size_t head, size_t count, size_t itemSize)
{
    // Divides instead of multiplying so that the check itself cannot overflow. With a head of 10
    // and items of 11 bytes the limit is (4294967295 - 10) / 11 = 390451571 items. The head must
    // not exceed the 32-bit maximum and the item size must not be 0.
    return count <= (std::numeric_limits<uint32_t>::max() - head) / itemSize;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// CStockReportFieldAsk
// ---------------------------------------------------------------------------------------------
void CStockReportFieldAsk::RemoveField(ENOWFIELD field)
{
    // Drops the first match only, so a field that was added twice stays in the list once. A field
    // that is absent changes nothing.
    auto it = std::find(m_FieldList.begin(), m_FieldList.end(), field);
    if (it != m_FieldList.end()) m_FieldList.erase(it);
}

bool CStockReportFieldAsk::IsStockAskExist(const CStockBase& stock) const
{
    return StockListContains(m_StockList, stock);
}

void CStockReportFieldAsk::RemoveStock(const CStockBase& stock) { StockListRemoveFirst(m_StockList, stock); }

bool CStockReportFieldAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return StockListHasMarket(m_StockList, market);
}

int CStockReportFieldAsk::GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out)
{
    const size_t fields = m_FieldList.size();
    if (fields == 0) return 0;
    // The wire keys, compared bytewise: market unsigned, then the zero-padded code, which is the
    // order of CStockBase::operator< for every code that fits the key.
    std::vector<SStockKey> kept;
    // Securities of markets outside channelMarkets are left out of this packet but stay in
    // m_StockList, so the same request can yield different packets on different channels.
    for (const CStockBase& stock : m_StockList) {
        if (std::find(channelMarkets.begin(), channelMarkets.end(), stock.GetMarketID()) != channelMarkets.end())
            CStockToSStockKey(stock, kept.emplace_back());
    }
    if (kept.empty()) return 0;
    // Checked before the narrowing casts below: the field count goes out in 16 bits, and the
    // security count and packet size in 32.
    if (fields > kMaxFields || !PacketFits(kHeadSize + fields, kept.size(), sizeof(SStockKey))) {
        QUOTE_LOG(3, kLogFile, "CStockReportFieldAsk::GetRequestData refused %u fields for %u securities",
                  static_cast<unsigned>(fields), static_cast<unsigned>(kept.size()));
        return 0;
    }
    // Sorts the copies only; m_StockList keeps its order. Equal keys are not merged, so a security
    // listed twice is sent twice.
    std::sort(kept.begin(), kept.end(), KeyBytesLess);
    FixedByteWriter w(nullptr, 0);
    // Two fields and three kept securities need kHeadSize + 2 + 33 bytes. This sum has to follow
    // any change to the writes below.
    const size_t size = kHeadSize + fields + sizeof(SStockKey) * kept.size();
    if (!BeginAskPacket(out, static_cast<unsigned>(size), eQuotePacketReportMultiFieldSub, index, w)) return 0;
    w.i16(static_cast<int16_t>(fields));
    w.u32(static_cast<uint32_t>(kept.size()));
    // One byte per field, in list order, placed between the counts and the keys.
    for (ENOWFIELD field : m_FieldList) w.u8(static_cast<uint8_t>(field & 0xFF));
    w.bytes(kept.data(), sizeof(SStockKey) * kept.size());
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// CStockCapitalFlowAsk
// ---------------------------------------------------------------------------------------------
int CStockCapitalFlowAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    // The list is sent whole, without filtering by the channel's markets, and an empty list still
    // produces a packet, with a count of 0.
    const size_t n = m_StockList.size();
    if (n > kMaxStocks) {
        QUOTE_LOG(3, kLogFile, "CStockCapitalFlowAsk::GetRequestData refused %u securities (at most %u)",
                  static_cast<unsigned>(n), kMaxStocks);
        return 0;
    }
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + kItemSize * n), eQuotePacketCapitalFlowPlus, index, w))
        return 0;
    w.u16(1);
    w.i16(static_cast<int16_t>(n));
    for (const CStockBase& stock : m_StockList) {
        // Each item is the security's 16-bit capital serial followed by its key; kItemSize has to
        // cover both.
        w.u16(InstalledStockSerial(stock, [](const CStockImpl& impl) { return impl.GetStockCapitalSerialNo(); }));
        WriteStockKey(w, stock);
    }
    return w.ok() ? 1 : 0;
}

void CStockCapitalFlowAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    // Cleared before the checks, so after an error or a refused reply the list is empty instead of
    // showing the securities of an earlier answer.
    m_RetStockList.clear();
    if (error != 0 || request == nullptr || reply == nullptr) return;
    TCapitalFlowReply decoded;
    // The decoder gets the request bytes along with the reply, which is why a null request ends
    // the method above.
    const EQuoteReplyRefusal rc = DecodeCapitalFlowReply(static_cast<const uint8_t*>(reply), length,
                                                         static_cast<const uint8_t*>(request), decoded);
    if (rc != EQuoteReplyRefusal::eAccepted) {
        QUOTE_LOG(3, kLogFile, "CStockCapitalFlowAsk::OnResponse dropped a reply of %u bytes: %s", length,
                  GetQuoteReplyRefusalText(rc));
        return;
    }
    m_RetStockList.reserve(decoded.m_Entries.size());
    for (const TCapitalFlowEntry& entry : decoded.m_Entries) m_RetStockList.push_back(entry.m_Stock);
}

// ---------------------------------------------------------------------------------------------
// CRecentNaturalClosePriceAsk
// ---------------------------------------------------------------------------------------------
void CRecentNaturalClosePriceAsk::AddStock(const CStockBase& stock)
{
    // Keeps the list free of duplicates at the cost of a linear search for each added security.
    if (!StockListContains(m_StockList, stock)) m_StockList.push_back(stock);
}

bool CRecentNaturalClosePriceAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return StockListHasMarket(m_StockList, market);
}

int CRecentNaturalClosePriceAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/,
                                                CQuoteAskData& out)
{
    const size_t n = m_StockList.size();
    // Guards both the 32-bit size and the 32-bit count. An empty list passes and gives a packet
    // with a count of 0.
    if (!PacketFits(kHeadSize, n, sizeof(SStockKey))) {
        QUOTE_LOG(3, kLogFile, "CRecentNaturalClosePriceAsk::GetRequestData refused %zu securities", n);
        return 0;
    }
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + sizeof(SStockKey) * n),
                        eQuotePacketRecentNaturalClosePrice, index, w))
        return 0;
    w.u32(static_cast<uint32_t>(n));
    for (const CStockBase& stock : m_StockList) WriteStockKey(w, stock);
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// CNowFieldAsk and CSummarySortAsk
// ---------------------------------------------------------------------------------------------
namespace {

// The market types of the class; empty when it has none (or one with a sub-type).
std::vector<TMarketType> ClassMarketTypes(const CStockClass& stockClass)
{
    CMarketTypeList types;
    stockClass.GetMarketType(types);
    return types.GetMarketType();
}

bool TypesHaveMarket(const std::vector<TMarketType>& types, char market)
{
    return std::any_of(types.begin(), types.end(), [market](const TMarketType& t) { return t.m_cMarket == market; });
}

void WriteMarketTypes(FixedByteWriter& w, const std::vector<TMarketType>& types)
{
    // Three bytes per item, the market and the low 16 bits of the type: a type of 0x12345 goes out
    // as 0x2345. Callers size the packet with kTypeItemSize, which must agree.
    for (const TMarketType& t : types) {
        w.u8(static_cast<uint8_t>(t.m_cMarket));
        w.u16(static_cast<uint16_t>(t.m_nType & 0xFFFF));
    }
}

}  // namespace

bool CNowFieldAsk::EqualTo(CAsk* other)
{
    // The cast gives null for a null pointer or another class, so both compare unequal.
    auto* o = dynamic_cast<CNowFieldAsk*>(other);
    if (o == nullptr || o->GetAskType() != GetAskType() || o->m_eField != m_eField || o->m_nUserDef != m_nUserDef)
        return false;
    // With m_nUserDef at 1 the explicit lists decide, order included: {A, B} differs from {B, A}.
    // Otherwise only the class names are compared and m_StockList is ignored.
    if (m_nUserDef == 1) return o->m_StockList == m_StockList;
    return o->m_Class.GetClassNameA().Compare(m_Class.GetClassNameA()) == 0;
}

bool CNowFieldAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    if (m_nUserDef == 1) return StockListHasMarket(m_StockList, market);
    const std::vector<TMarketType> types = ClassMarketTypes(m_Class);
    // Market types take precedence: once the class has some, its securities are not consulted,
    // even if none of the types has this market. GetRequestData makes the same choice.
    if (!types.empty()) return TypesHaveMarket(types, market);
    CCodeSet stocks;
    m_Class.GetStockList(stocks);
    return StockListHasMarket(stocks.GetStockBaseList(), market);
}

int CNowFieldAsk::GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out)
{
    const auto field = static_cast<uint8_t>(m_eField & 0xFF);
    // A class with market types is sent as those types under its own packet type, without
    // filtering by channelMarkets. A class without types falls through to the list of securities
    // below.
    if (m_nUserDef != 1) {
        const std::vector<TMarketType> types = ClassMarketTypes(m_Class);
        if (!types.empty()) {
            if (types.size() > kMaxItems) {
                QUOTE_LOG(3, kLogFile, "CNowFieldAsk::GetRequestData refused %zu market types", types.size());
                return 0;
            }
            FixedByteWriter w(nullptr, 0);
            if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + kTypeItemSize * types.size()),
                                eQuotePacketClassReportField, index, w))
                return 0;
            w.u8(field);
            w.u16(static_cast<uint16_t>(types.size()));
            WriteMarketTypes(w, types);
            return w.ok() ? 1 : 0;
        }
    }
    // Declared at this level because source may refer into it until the last key is written.
    CCodeSet classStocks;
    if (m_nUserDef != 1) m_Class.GetStockList(classStocks);
    const std::vector<CStockBase>& source = m_nUserDef == 1 ? m_StockList : classStocks.GetStockBaseList();
    // The same test drives the count and the write loop, so the announced count matches the keys
    // written. Of five securities with three in served markets, the packet has a count of 3 and 33
    // bytes of keys.
    auto served = [&channelMarkets](const CStockBase& stock) {
        return std::find(channelMarkets.begin(), channelMarkets.end(), stock.GetMarketID()) != channelMarkets.end();
    };
    const size_t kept = static_cast<size_t>(std::count_if(source.begin(), source.end(), served));
    if (kept == 0) return 0;
    // An oversized list is refused whole, not cut short, and out has not been touched yet.
    if (kept > kMaxItems) {
        QUOTE_LOG(3, kLogFile, "CNowFieldAsk::GetRequestData refused %zu securities (at most %u)", kept, kMaxItems);
        return 0;
    }
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + sizeof(SStockKey) * kept),
                        eQuotePacketStockReportField, index, w))
        return 0;
    w.u8(field);
    w.u16(static_cast<uint16_t>(kept));
    for (const CStockBase& stock : source)
        if (served(stock)) WriteStockKey(w, stock);
    return w.ok() ? 1 : 0;
}

void CNowFieldAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    m_RetStockList.clear();
    const auto* req = static_cast<const uint8_t*>(request);
    // The first request byte is the packet type BeginAskPacket wrote. Only the securities form is
    // decoded here; after a market-type request the result list stays empty.
    if (error != 0 || req == nullptr || reply == nullptr || req[0] != eQuotePacketStockReportField) return;
    std::vector<TReportFieldItem> items;
    const EQuoteReplyRefusal rc = DecodeStockReportFieldReply(static_cast<const uint8_t*>(reply), length, req, items);
    if (rc != EQuoteReplyRefusal::eAccepted) {
        QUOTE_LOG(3, kLogFile, "CNowFieldAsk::OnResponse dropped a reply of %u bytes: %s", length,
                  GetQuoteReplyRefusalText(rc));
        return;
    }
    m_RetStockList.reserve(items.size());
    for (const TReportFieldItem& item : items) m_RetStockList.push_back(item.m_Stock);
}

bool CSummarySortAsk::EqualTo(CAsk* other)
{
    auto* o = dynamic_cast<CSummarySortAsk*>(other);
    // Equal sizes are required before the loop, which indexes both class lists with one counter.
    // Classes are compared by name and position, so the same classes in another order make a
    // different request.
    if (o == nullptr || o->GetAskType() != GetAskType() || o->m_nAskSize != m_nAskSize ||
        o->m_vecClass.size() != m_vecClass.size())
        return false;
    for (size_t i = 0; i < m_vecClass.size(); ++i)
        if (o->m_vecClass[i].GetClassNameA().Compare(m_vecClass[i].GetClassNameA()) != 0) return false;
    return true;
}

bool CSummarySortAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    // A class without market types matches no market, and neither does an empty class list.
    return std::any_of(m_vecClass.begin(), m_vecClass.end(),
                       [market](const CStockClass& c) { return TypesHaveMarket(ClassMarketTypes(c), market); });
}

int CSummarySortAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    std::vector<TMarketType> types;
    // Flattens the types of the classes in order, so two classes with 2 and 3 types give a count
    // of 5. The packet does not mark where a class ends, and types shared by classes are repeated.
    for (const CStockClass& c : m_vecClass)
        for (const TMarketType& t : ClassMarketTypes(c)) types.push_back(t);
    if (types.empty()) return 0;
    if (types.size() > kMaxItems) {
        QUOTE_LOG(3, kLogFile, "CSummarySortAsk::GetRequestData refused %zu market types (at most %u)", types.size(),
                  kMaxItems);
        return 0;
    }
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + kTypeItemSize * types.size()), eQuotePacketSummarySort,
                        index, w))
        return 0;
    w.i16(m_nAskSize);
    w.i16(static_cast<int16_t>(types.size()));
    WriteMarketTypes(w, types);
    return w.ok() ? 1 : 0;
}

void CSummarySortAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    // Unlike the other replies here, a failed one leaves the previous m_vecRet in place.
    if (error != 0 || reply == nullptr) return;
    std::vector<TSummarySortItem> items;
    // The ask size is widened to 64 bits before multiplying, so the product passed to the decoder
    // is not computed in a narrower type.
    const EQuoteReplyRefusal rc = DecodeSummarySortReply(static_cast<const uint8_t*>(reply), length,
                                                         int64_t{m_nAskSize} * kListsPerSize, items);
    if (rc != EQuoteReplyRefusal::eAccepted) {
        QUOTE_LOG(3, kLogFile, "CSummarySortAsk::OnResponse kept its results over a reply of %u bytes: %s", length,
                  GetQuoteReplyRefusalText(rc));
        return;
    }
    // Built completely before the swap, so m_vecRet changes in one step. An accepted reply without
    // items empties it.
    std::vector<TSummaryData> results(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        results[i] = {items[i].m_Stock, items[i].m_fValue1, items[i].m_fValue2};
    m_vecRet.swap(results);
}
