/*
 * Builds the quote request for a list of securities and maps a reply back onto it. A reply block
 * names its security only by position in the request, so OnResponse takes keys from the packet
 * that was sent, not from m_StockList, and later changes to the list cannot shift the results.
 */
#include "StockNowAsk.h"

#include <algorithm>
#include <cstdint>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteAskPacket.h"
#include "QuoteDataManager.h"
#include "QuoteDataType.h"
#include "QuotePacket.h"
#include "StockImpl.h"
#include "StockListHelpers.h"
#include "StockNowRecord.h"

namespace {

// The security's current quote serial (0 when it has no real-time record).
uint16_t StockNowSerialNo(const CStockBase& stock)
{
    return InstalledStockSerial(stock, [](const CStockImpl& impl) -> uint16_t {
        const TStockNowRecord* now = impl.GetNowRecord();
        return now != nullptr ? now->m_wSerial : 0;
    });
}

// Offsets inside one real-time block of the reply.
constexpr size_t kBlockPositionOffset = 6;
constexpr size_t kBlockVarLenOffset = 14;

}  // namespace

unsigned char StockNowAskPacketType(int askType)
{
    return askType == eAskStaticStockNow ? eQuotePacketStaticReportPlus : eQuotePacketReportPlus;
}

int CStockNowAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    const size_t n = std::min<size_t>(m_StockList.size(), kMaxStocks);
    FixedByteWriter w(nullptr, 0);
    // On success w stands behind the type and slot index, so the count lands at offset 3. Two
    // securities take 5 + 14 * 2 = 33 bytes.
    if (!BeginAskPacket(out, static_cast<unsigned>(kHeadSize + kItemSize * n), StockNowAskPacketType(GetAskType()),
                        index, w))
        return 0;
    w.u16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const CStockBase& stock = m_StockList[i];
        w.u16(m_nReRequest == 1 ? 0 : StockNowSerialNo(stock));
        w.u8(kItemFlag);
        WriteStockKey(w, stock);
    }
    return w.ok() ? 1 : 0;
}

void CStockNowAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    // Cleared before the checks, so a failed reply does not leave the previous answer's securities
    // behind.
    m_RetStockList.clear();
    if (error != 0 || request == nullptr || reply == nullptr) return;

    ByteReader in(reply, length);
    if (!in.seek(3)) return;
    const uint16_t count = in.u16();
    // Tested before the resize, so the list grows only for a count the reply can hold: 3 blocks
    // need at least 69 bytes.
    if (!in.ok() || !in.fits(count, kBlockHeadSize)) return;

    // The request is the library's own packet: its head gives its size.
    const uint8_t* req = static_cast<const uint8_t*>(request);
    ByteReader reqHead(req, kHeadSize);
    reqHead.seek(3);
    const uint16_t requested = reqHead.u16();
    ByteReader items(req, kHeadSize + size_t(kItemSize) * requested);

    m_RetStockList.resize(count);
    size_t at = kHeadSize;
    for (uint16_t i = 0; i < count; ++i) {
        // at cannot pass length here, because the previous block was found to fit whole, so the
        // subtraction does not wrap.
        ByteReader block(static_cast<const uint8_t*>(reply) + at, length - at);
        if (!block.has(kBlockHeadSize)) break;
        block.seek(kBlockPositionOffset);
        const uint16_t position = block.u16();
        block.seek(kBlockVarLenOffset);
        const int16_t varLen = block.i16();
        // The sign is tested first, since a negative length cast to size_t would become huge.
        if (varLen < 0 || !block.seek(kBlockHeadSize + size_t(varLen))) break;
        // The 3 skips the item's serial and flag byte: position 2 has its key at 5 + 28 + 3 = 36.
        if (position < requested && items.seek(kHeadSize + size_t(kItemSize) * position + 3)) {
            SStockKey key{};
            items.u8(key.m_cMarket);
            items.bytes(key.m_szCode, sizeof(key.m_szCode));
            SStockKeyToCStock(key, m_RetStockList[i]);
        }
        // With varLen 10 the block at 5 is followed by one at 38.
        at += kBlockHeadSize + size_t(varLen);
    }
}
