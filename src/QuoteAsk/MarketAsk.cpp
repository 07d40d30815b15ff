/*
 * Builds the requests that concern whole markets: the status of a list of markets, a market's
 * initial data, its limit minutes and its limit push. Each request names its market or markets,
 * and IsMatch uses them to find a fitting channel whatever the channel's type. GetRequestData then
 * writes the packet, in the limit requests after consulting CMarket for the current date or serial
 * number. EqualTo decides which requests count as duplicates, and the push request opts out of
 * that.
 */
#include "MarketAsk.h"

#include <algorithm>

#include "Market.h"
#include "QuoteAskMarket.h"
#include "QuoteAskPacket.h"
#include "QuotePacket.h"

namespace {
// other as a request of the same kind and class, or null.
template <class TAsk>
const TAsk* SameKind(const TAsk& self, CAsk* other)
{
    if (other == nullptr || other->GetAskType() != self.GetAskType()) return nullptr;
    return dynamic_cast<const TAsk*>(other);
}

constexpr size_t kMaxStatusMarkets = 255;  // the count is one byte
}  // namespace

// ---------------------------------------------------------------------------------------------
// CMarketStatusAsk
// ---------------------------------------------------------------------------------------------
bool CMarketStatusAsk::EqualTo(CAsk* other)
{
    const CMarketStatusAsk* ask = SameKind(*this, other);
    // The lists must agree in order and in repeats: {1, 2} and {2, 1} are different requests.
    return ask != nullptr && ask->m_vecMarketID == m_vecMarketID;
}

bool CMarketStatusAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    // A request for several markets matches on any one of them; an empty list matches no channel.
    return std::find(m_vecMarketID.begin(), m_vecMarketID.end(), market) != m_vecMarketID.end();
}

int CMarketStatusAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    // The same n sets packet size, count byte and copy length, so the three agree. With 300
    // markets, the first 255 are sent in 259 bytes; with none, the packet is 4 bytes with count 0.
    // The list is not narrowed to the channel's markets.
    const size_t n = std::min(m_vecMarketID.size(), kMaxStatusMarkets);
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, static_cast<unsigned>(4 + n), eQuotePacketMarketStatus, index, w)) return 0;
    w.u8(static_cast<uint8_t>(n));
    w.bytes(m_vecMarketID.data(), n);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CMarketInitAsk
// ---------------------------------------------------------------------------------------------
uint8_t CMarketInitAsk::GetPacketType() const
{
    if (m_dwServerVersion < kXmlInitVersion) return eQuotePacketMarketInit;
    // The brief setting is asked for on each call, so it takes effect at the next build, and
    // EqualTo does not see it.
    return QuoteAskUseBriefXML() ? eQuotePacketMarketBriefXMLInit : eQuotePacketMarketXMLInit;
}

bool CMarketInitAsk::EqualTo(CAsk* other)
{
    const CMarketInitAsk* ask = SameKind(*this, other);
    // The server version counts because it can change the packet type.
    return ask != nullptr && ask->m_cMarket == m_cMarket && ask->m_dwServerVersion == m_dwServerVersion;
}

bool CMarketInitAsk::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return market == m_cMarket;
}

int CMarketInitAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    // The packet types share one layout, the 3-byte header and the market, so only the type byte
    // varies.
    if (!BeginAskPacket(out, 4, GetPacketType(), index, w)) return 0;
    w.u8(static_cast<uint8_t>(m_cMarket));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The market-limit requests
// ---------------------------------------------------------------------------------------------
bool CMarketLimitAskBase::IsMatch(EQuoteChannelType /*channelType*/, char market)
{
    return market == m_cMarket;
}

// ---------------------------------------------------------------------------------------------
// CMarketLimitMinuteAsk
// ---------------------------------------------------------------------------------------------
bool CMarketLimitMinuteAsk::EqualTo(CAsk* other)
{
    const CMarketLimitMinuteAsk* ask = SameKind(*this, other);
    // m_nNoSend is compared so that a request which sends nothing is not taken for one that does.
    return ask != nullptr && ask->m_nDate == m_nDate && ask->m_cMarket == m_cMarket &&
           ask->m_eDataType == m_eDataType && ask->m_nNoSend == m_nNoSend;
}

int CMarketLimitMinuteAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/,
                                          CQuoteAskData& out)
{
    // Ready, but nothing to send: no bytes are left from an earlier build.
    if (m_nNoSend != 0 || (m_nDate != 0 && m_nDate != CMarket(m_cMarket).GetDate())) {
        out.FreeRequestData();
        return 1;
    }
    // Reached only for date 0 or the market's current date. The packet has no date field, so it
    // could not ask for another day.
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 5, eQuotePacketMarketLimitMinute, index, w)) return 0;
    w.u8(static_cast<uint8_t>(m_cMarket));
    w.u8(static_cast<uint8_t>(m_eDataType));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CMarketLimitNowAsk
// ---------------------------------------------------------------------------------------------
bool CMarketLimitNowAsk::EqualTo(CAsk* /*other*/)
{
    // False even for the same object, so no push request counts as a duplicate of another.
    return false;
}

int CMarketLimitNowAsk::IsNeedActiveCancelAsk()
{
    return 1;
}

int CMarketLimitNowAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    // Read at build time, so building the request again picks up the serial number the market has
    // by then.
    const uint16_t serial = CMarket(m_cMarket).GetMarketLimitNowSerialNo(m_eDataType);
    FixedByteWriter w(nullptr, 0);
    if (!BeginAskPacket(out, 7, eQuotePacketMarketLimitReportPush, index, w)) return 0;
    // The serial number sits between market and limit kind, unlike in the minute packet, where the
    // kind follows the market directly.
    w.u8(static_cast<uint8_t>(m_cMarket));
    w.u16(serial);
    w.u8(static_cast<uint8_t>(m_eDataType));
    return 1;
}
