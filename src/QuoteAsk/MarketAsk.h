// The market-level quote requests:
//   CMarketStatusAsk (kind 34)      the status (initialised flag, date, checksum) of a list of markets
//   CMarketInitAsk (kind 35)        the definition of one market: old form 0x23, full XML 0x25 or
//                                   brief XML 0x27
//   CMarketLimitMinuteAsk (kind 39) today's market-limit minutes of one market and limit kind
//   CMarketLimitNowAsk (kind 40)    the market-limit push of one market and limit kind
// The first two are the channel's own; the last two are served by the channel for the host.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteAskKind.h"
#include "QuoteDataType.h"

class QUOTEDATA_API CMarketStatusAsk : public CQuoteAskBase {
public:
    CMarketStatusAsk() : CQuoteAskBase(eAskMarketStatus) {}
    CMarketStatusAsk(const CMarketStatusAsk&) = default;
    CMarketStatusAsk& operator=(const CMarketStatusAsk&) = default;
    ~CMarketStatusAsk() override = default;

    void SetMarketID(const std::vector<char>& markets) { m_vecMarketID = markets; }
    const std::vector<char>& GetMarketID() const { return m_vecMarketID; }

    using CQuoteAskBase::EqualTo;
    // Same kind and an identical list.
    bool EqualTo(CAsk* other) override;
    // The market is in the list (an empty list matches nothing).
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    // {0x21; index; u8 n; the n market ids}. A list longer than 255 sends its first 255 ids, so that
    // the count byte and the packet agree.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

protected:
    std::vector<char> m_vecMarketID;
};

class QUOTEDATA_API CMarketInitAsk : public CQuoteAskBase {
public:
    static constexpr uint32_t kXmlInitVersion = 0x20001;  // servers from this version send XML

    CMarketInitAsk() : CQuoteAskBase(eAskMarketInit) {}
    CMarketInitAsk(const CMarketInitAsk&) = default;
    CMarketInitAsk& operator=(const CMarketInitAsk&) = default;
    ~CMarketInitAsk() override = default;

    // The server's version (from its login reply) and the market.
    void SetMarket(unsigned long version, char market) {
        m_dwServerVersion = static_cast<uint32_t>(version);
        m_cMarket = market;
    }
    uint32_t GetServerVersion() const { return m_dwServerVersion; }
    char GetMarketID() const { return m_cMarket; }
    // 0x23 below version 0x20001; else 0x27 when the market manager's brief-XML switch is on, 0x25
    // when it is off.
    uint8_t GetPacketType() const;

    using CQuoteAskBase::EqualTo;
    // Kind, market and version.
    bool EqualTo(CAsk* other) override;
    bool IsMatch(EQuoteChannelType channelType, char market) override;  // its market id
    // {type; index; u8 market}.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

protected:
    uint32_t m_dwServerVersion = 0;
    char m_cMarket = CStockBase::kNoMarket;
};

// The common part of the two market-limit requests: the market and the limit kind (1 after
// construction); IsMatch is true for its market id.
class QUOTEDATA_API CMarketLimitAskBase : public CQuoteAskBase {
public:
    explicit CMarketLimitAskBase(int askType) : CQuoteAskBase(askType) {}
    CMarketLimitAskBase(const CMarketLimitAskBase&) = default;
    CMarketLimitAskBase& operator=(const CMarketLimitAskBase&) = default;
    ~CMarketLimitAskBase() override = default;

    void SetMarketID(char market) { m_cMarket = market; }
    char GetMarketID() const { return m_cMarket; }
    void SetDataType(eLimitDataType type) { m_eDataType = type; }
    eLimitDataType GetDataType() const { return m_eDataType; }

    bool IsMatch(EQuoteChannelType channelType, char market) override;

protected:
    char m_cMarket = CStockBase::kNoMarket;
    eLimitDataType m_eDataType = static_cast<eLimitDataType>(1);
};

class QUOTEDATA_API CMarketLimitMinuteAsk : public CMarketLimitAskBase {
public:
    CMarketLimitMinuteAsk() : CMarketLimitAskBase(eAskMarketLimitMinute) {}
    CMarketLimitMinuteAsk(const CMarketLimitMinuteAsk&) = default;
    CMarketLimitMinuteAsk& operator=(const CMarketLimitMinuteAsk&) = default;
    ~CMarketLimitMinuteAsk() override = default;

    // YYYYMMDD; 0 = any (today).
    void SetDate(int32_t date) { m_nDate = date; }
    int32_t GetDate() const { return m_nDate; }
    // Non-zero: the request is never sent.
    void SetNoSend(int noSend) { m_nNoSend = noSend; }
    int GetNoSend() const { return m_nNoSend; }

    using CQuoteAskBase::EqualTo;
    // Kind, date, market, data type and the no-send flag.
    bool EqualTo(CAsk* other) override;
    // {0x62; index; u8 market; u8 data type}. No packet (still ready, answers 1) when the no-send flag
    // is set, or when the date is not 0 and differs from the market's current date.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

protected:
    int32_t m_nDate = 0;
    int m_nNoSend = 0;
};

class QUOTEDATA_API CMarketLimitNowAsk : public CMarketLimitAskBase {
public:
    CMarketLimitNowAsk() : CMarketLimitAskBase(eAskMarketLimitNow) {}
    CMarketLimitNowAsk(const CMarketLimitNowAsk&) = default;
    CMarketLimitNowAsk& operator=(const CMarketLimitNowAsk&) = default;
    ~CMarketLimitNowAsk() override = default;

    using CQuoteAskBase::EqualTo;
    bool EqualTo(CAsk* other) override;    // never true
    int IsNeedActiveCancelAsk() override;  // 1
    // {0x63; index; u8 market; u16 serial of the market's latest value of the data type (0 when
    // none); u8 data type}.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
};
