/*
 * Builds the binary requests for one security's minutes, K-lines, ticks, checksum and information
 * items, and compares requests with each other. A builder picks packet type and size, lets
 * BeginAskPacket set up the buffer and writer, then writes the fields in wire order; it returns 1
 * for a complete packet and 0 for none. Several builders first look at the installed market, so
 * the same request can give different bytes at different times. Size, type and field order belong
 * together and must be changed as one.
 */
#include "HistoryAsk.h"

#include <algorithm>

#include "InfoMineManager.h"
#include "KLineWireCode.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteAskPacket.h"
#include "QuoteDataManager.h"
#include "QuoteDataType.h"
#include "StockImpl.h"

namespace {

// Takes 11 bytes whatever the code's length, one for the market and ten for the code, which keeps
// the offsets of later fields fixed.
void WriteKey(FixedByteWriter& w, const CStockBase& stock)
{
    SStockKey key;
    CStockToSStockKey(stock, key);
    w.u8(key.m_cMarket);
    w.bytes(key.m_szCode, sizeof(key.m_szCode));
}

// 70000 becomes 65535 and -5 becomes 0; a bare cast would turn 70000 into 4464.
uint16_t ClampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

// Runs f(market, stock) on the installed market of the key (stock may be null);
// false when no market is installed.
template <class F>
bool WithStock(const CStockBase& key, F f)
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* market = manager ? manager->GetMarket(key.GetMarketID()) : nullptr;
    if (!market) return false;
    // The market's reference is held while f runs and given back right after, so f must not keep
    // either pointer.
    f(*market, market->FindStock(key));
    market->Release();
    return true;
}

template <class T>
const T* Same(const CQuoteAskBase* self, CQuoteAskBase* other)
{
    // The kind is compared as well as the class because one class can serve several kinds:
    // CMinuteExtAsk of kind 2 and of kind 8 would both pass the cast.
    if (other == nullptr || other->GetAskType() != self->GetAskType()) return nullptr;
    return dynamic_cast<const T*>(other);
}

}  // namespace

bool CStockSeriesAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return m_Stock.GetMarketID() == market;
}

// ---------------------------------------------------------------------------
bool CMinuteAsk::EqualTo(CQuoteAskBase* other)
{
    const CMinuteAsk* o = Same<CMinuteAsk>(this, other);
    // Dates are compared as stored, so 0 and the explicit trade date count as different requests
    // even though both can build the short packet.
    return o && o->m_Stock == m_Stock && o->m_nDate == m_nDate && o->m_nExtra == m_nExtra;
}

int CMinuteAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    // Stays 0 when the market or the stock is not found; then only a request with date 0 can take
    // the short form.
    int tradeDate = 0;
    WithStock(m_Stock, [&](CMarketImpl& market, CStockImpl* stock) {
        if (stock) tradeDate = market.m_nDate;
    });
    // With trade date 20240105, dates 0 and 20240105 give the 14-byte packet, and 20240104 gives
    // the 20-byte one. Date 0 with extra 1 also takes the long form, with 0 in its date field.
    const bool today = (m_nDate == tradeDate || m_nDate == 0) && m_nExtra == 0;
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, today ? 14 : 20, today ? 0x44 : 0x4B, index, w)) return 0;
    WriteKey(w, m_Stock);
    if (!today) {
        w.u32(static_cast<uint32_t>(m_nDate));
        w.u16(static_cast<uint16_t>(m_nExtra));
    }
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
uint8_t CMinuteExtAsk::PacketType(int kind)
{
    switch (kind) {
    case 2: return 0x43;
    case 8: return 0x49;
    case 9: return 0x4A;
    default: return 0;
    }
}

bool CMinuteExtAsk::EqualTo(CQuoteAskBase* other)
{
    const CMinuteExtAsk* o = Same<CMinuteExtAsk>(this, other);
    return o && o->m_Stock == m_Stock;
}

int CMinuteExtAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    const uint8_t type = PacketType(GetAskType());
    // Leaves before BeginAskPacket, so out is not touched for a kind without a packet.
    if (type == 0) return 0;
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 14, type, index, w)) return 0;
    WriteKey(w, m_Stock);
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
bool CKLineAsk::EqualTo(CQuoteAskBase* other)
{
    const CKLineAsk* o = Same<CKLineAsk>(this, other);
    // m_nStart is left out: requests that differ only in their start are equal.
    return o && o->m_Stock == m_Stock && o->m_Period == m_Period && o->m_nCount == m_nCount;
}

int CKLineAsk::GetBarCount()
{
    // 241 is the floor. A stock's own minute count replaces it only when larger, and not for a
    // market whose source is 2.
    int minutes = kDayMinutes;
    WithStock(m_Stock, [&](CMarketImpl& market, CStockImpl* stock) {
        if (stock && market.m_nSource != 2 && stock->GetMinuteCount() > kDayMinutes)
            minutes = stock->GetMinuteCount();
    });
    int perDay = 0;
    switch (m_Period.GetKLinePeriod()) {
    case MIN1: perDay = minutes; break;
    // The divisions round up so that a last, partly filled bar is counted: 241 minutes give (241 +
    // 4) / 5 = 49 five-minute bars, where plain division would give 48. For 60 minutes the result
    // is 5.
    case MIN5: perDay = (minutes + 4) / 5; break;
    case MIN15: perDay = (minutes + 14) / 15; break;
    case MIN30: perDay = (minutes + 29) / 30; break;
    case MIN60: perDay = (minutes + 59) / 60; break;
    case MIN120: perDay = (minutes + 119) / 120; break;
    default: break;
    }
    // Periods outside the switch leave perDay at 0, so m_nCount decides alone and a negative count
    // becomes 0. A MIN5 request for 10 bars on a 241-minute day asks for 49.
    return std::max(m_nCount, perDay);
}

int CKLineAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    // TRACE asks for ticks, not bars, so start and count play no part and the packet has the
    // layout of CTraceAsk.
    if (m_Period.GetKLinePeriod() == TRACE) {
        if (!BeginAskPacket(out, 16, 0x4F, index, w)) return 0;
        w.u16(0xFFFF);
        WriteKey(w, m_Stock);
        return w.ok() ? 1 : 0;
    }
    const int bars = GetBarCount();
    if (!BeginAskPacket(out, 19, 0x51, index, w)) return 0;
    WriteKey(w, m_Stock);
    w.u8(KLineWireCode(m_Period.GetKLinePeriod()));
    w.u16(ClampU16(m_nStart));
    w.u16(ClampU16(bars));
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
bool CKLineAsk2::EqualTo(CQuoteAskBase* other)
{
    const CKLineAsk2* o = Same<CKLineAsk2>(this, other);
    // The date range is not compared: two requests for the same stock and period are equal
    // whatever their dates.
    return o && o->m_Stock == m_Stock && o->m_Period == m_Period;
}

int CKLineAsk2::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    // MIN15 gives 8, the code of MIN5, and WEEK gives 1, the code of DAY. A period with base 0
    // ends here without a packet.
    const uint8_t base = KLineBaseCode(m_Period.GetKLinePeriod());
    if (base == 0) return 0;
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 23, 0x52, index, w)) return 0;
    WriteKey(w, m_Stock);
    w.u8(base);
    w.u32(static_cast<uint32_t>(m_nFromDate));
    w.u32(static_cast<uint32_t>(m_nToDate));
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
bool CBackwardKLineAsk::EqualTo(CQuoteAskBase* other)
{
    const CBackwardKLineAsk* o = Same<CBackwardKLineAsk>(this, other);
    return o && o->m_Stock == m_Stock && o->m_nSecondCount == m_nSecondCount && o->m_Period == m_Period &&
           o->m_nDate == m_nDate && o->m_nFirstCount == m_nFirstCount;
}

int CBackwardKLineAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 25, 0x5C, index, w)) return 0;
    WriteKey(w, m_Stock);
    w.u8(KLineWireCode(m_Period.GetKLinePeriod()));
    w.u32(static_cast<uint32_t>(m_nDate));
    // The first count has a 32-bit field and is not clamped; the second has only 16 bits and is.
    w.u32(static_cast<uint32_t>(m_nFirstCount));
    w.u16(ClampU16(m_nSecondCount));
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
bool CTraceAsk::EqualTo(CQuoteAskBase* other)
{
    const CTraceAsk* o = Same<CTraceAsk>(this, other);
    return o && o->m_Stock == m_Stock && o->m_nExtra == m_nExtra && o->m_nTraceCount == m_nTraceCount;
}

int CTraceAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    // The derived tick classes share this builder, so the kind set by their constructors is what
    // selects the packet type.
    const uint8_t type = GetAskType() == eAskMatchTrace ? 0x4D : GetAskType() == eAskCloseMatchTrace ? 0x5F : 0x4F;
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 16, type, index, w)) return 0;
    // The plain cast is needed: it turns -1 into 0xFFFF, the mark for all ticks, while ClampU16
    // would send 0.
    w.u16(static_cast<uint16_t>(m_nTraceCount));
    WriteKey(w, m_Stock);
    return w.ok() ? 1 : 0;
}

// ---------------------------------------------------------------------------
bool CCQAsk::EqualTo(CQuoteAskBase* other)
{
    const CCQAsk* o = Same<CCQAsk>(this, other);
    // The checksums are state of the exchange, not part of the identity, so they are not compared.
    return o && o->m_Stock == m_Stock;
}

bool CCQAsk::IsMatch(EQuoteChannelType /*channelType*/, char market) { return m_Stock.GetMarketID() == market; }

int CCQAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    const CStockBase key(m_Stock.GetMarketID(), m_Stock.GetCode().GetString());
    WithStock(key, [&](CMarketImpl&, CStockImpl* stock) {
        uint32_t checksum = 0;
        // Without a cached stock, m_nReqCheckSum keeps its previous value and that is sent.
        if (stock) {
            stock->GetCQCheckSum(checksum);
            m_nReqCheckSum = static_cast<int32_t>(checksum);
        }
    });
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 18, 0x5E, index, w)) return 0;
    WriteKey(w, key);
    w.i32(m_nReqCheckSum);
    return w.ok() ? 1 : 0;
}

void CCQAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    // The checksum fills bytes 5 to 8, hence the minimum of 9. On an early return m_nRspCheckSum
    // keeps its old value. GetResult is read only after the base has handled the response.
    if (GetResult() != 0 || reply == nullptr || length < 9) return;
    ByteReader in(reply, length);
    in.seek(5);
    m_nRspCheckSum = in.i32();
}

// ---------------------------------------------------------------------------
bool CIMTitleAsk::EqualTo(CQuoteAskBase* other)
{
    const CIMTitleAsk* o = Same<CIMTitleAsk>(this, other);
    return o && o->m_Stock == m_Stock && o->m_cInfoKind == m_cInfoKind && o->m_nBeginDate == m_nBeginDate &&
           o->m_nEndDate == m_nEndDate;
}

int CIMTitleAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    // The fields end at 3 + 1 + 1 + 4 + 4 + 11 = 24.
    if (!BeginAskPacket(out, 28, 0x72, index, w)) return 0;
    w.u8(static_cast<uint8_t>(GetDefaultIMVendorID()));
    w.u8(m_cInfoKind);
    w.u32(static_cast<uint32_t>(m_nBeginDate));
    w.u32(static_cast<uint32_t>(m_nEndDate));
    WriteKey(w, m_Stock);
    return w.ok() ? 1 : 0;  // bytes 24..27 stay as BeginAskPacket zeroed them
}

bool CIMContentAsk::EqualTo(CQuoteAskBase* other)
{
    const CIMContentAsk* o = Same<CIMContentAsk>(this, other);
    // m_cVendorID takes part although it is not sent, so two unequal requests can build the same
    // packet.
    return o && o->m_Stock == m_Stock && o->m_nInfoID == m_nInfoID && o->m_cVendorID == m_cVendorID &&
           o->m_cInfoKind == m_cInfoKind;
}

int CIMContentAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 24, 0x73, index, w)) return 0;
    w.u8(static_cast<uint8_t>(GetDefaultIMVendorID()));
    w.u8(m_cInfoKind);
    WriteKey(w, m_Stock);
    w.u32(static_cast<uint32_t>(m_nInfoID));
    return w.ok() ? 1 : 0;  // bytes 20..23 stay zero
}

char GetDefaultIMVendorID()
{
    CInfoMineManager* store = CQuoteDataManager::GetInfoMineManager();
    // Looked up on each call, so a packet carries the vendor that is first when it is built.
    return store ? store->GetFirstVendorID() : 0;
}

CInfoMine::TInfoMineData& CInfoMine::operator[](int i)
{
    // The reference points into the vector, so adding rows or resizing can invalidate it. A write
    // through an outside index does not reach the rows.
    if (i >= 0 && i < size()) return m_Data[static_cast<size_t>(i)];
    return OutOfRangeElement<TInfoMineData>();
}
