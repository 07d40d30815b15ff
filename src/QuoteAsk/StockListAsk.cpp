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
    static_assert(sizeof(SStockKey) == 11);
    auto head = [](const SStockKey& k) {
        uint64_t v = 0;
        std::memcpy(&v, &k, sizeof(v));
        return __builtin_bswap64(v);
    };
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
    return count <= (std::numeric_limits<uint32_t>::max() - head) / itemSize;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// CStockReportFieldAsk
// ---------------------------------------------------------------------------------------------
void CStockReportFieldAsk::RemoveField(ENOWFIELD field)
{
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
    for (const CStockBase& stock : m_StockList) {
        if (std::find(channelMarkets.begin(), channelMarkets.end(), stock.GetMarketID()) != channelMarkets.end())
            CStockToSStockKey(stock, kept.emplace_back());
    }
    if (kept.empty()) return 0;
    if (fields > kMaxFields || !PacketFits(kHeadSize + fields, kept.size(), sizeof(SStockKey))) {
        QUOTE_LOG(3, kLogFile, "CStockReportFieldAsk::GetRequestData refused %u fields for %u securities",
                  static_cast<unsigned>(fields), static_cast<unsigned>(kept.size()));
        return 0;
    }
    std::sort(kept.begin(), kept.end(), KeyBytesLess);
    FixedByteWriter w(nullptr, 0);
    const size_t size = kHeadSize + fields + sizeof(SStockKey) * kept.size();
    if (!BeginAskPacket(out, static_cast<unsigned>(size), eQuotePacketReportMultiFieldSub, index, w)) return 0;
    w.i16(static_cast<int16_t>(fields));
    w.u32(static_cast<uint32_t>(kept.size()));
    for (ENOWFIELD field : m_FieldList) w.u8(static_cast<uint8_t>(field & 0xFF));
    w.bytes(kept.data(), sizeof(SStockKey) * kept.size());
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// CStockCapitalFlowAsk
// ---------------------------------------------------------------------------------------------
int CStockCapitalFlowAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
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
        w.u16(InstalledStockSerial(stock, [](const CStockImpl& impl) { return impl.GetStockCapitalSerialNo(); }));
        WriteStockKey(w, stock);
    }
    return w.ok() ? 1 : 0;
}

void CStockCapitalFlowAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    m_RetStockList.clear();
    if (error != 0 || request == nullptr || reply == nullptr) return;
    TCapitalFlowReply decoded;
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
