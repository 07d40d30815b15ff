// The control requests that steer a quote channel's connection. None of them has a packet:
// GetRequestData answers 0. Each names the channel type it is for (0 main, 1 extended, 0 after
// construction) and IsMatch compares it; what a channel does with each is the channel's business.
//
//   CQuoteConnectAsk (kind 30)               sites, user, password, proxy; connect-now flag
//   CQuoteDisConnectAsk (kind 31)            closes the connection
//   CQuoteConnectStatusAsk (kind 32)         answered with the status, site and counters
//   CQuoteForceDisConnectAsk (kind 37)       forbids reconnecting, closes
//   CQuoteCancelForceDisConnectAsk (kind 38) allows reconnecting, closes, connects again
//
// The user name and password of a connect request are held by the channel and its sessions and are
// never sent or logged: every quote login sends the login word (QuotePacket.h) instead.
#pragma once

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteAskKind.h"

// The common part: the channel type, no packet.
class QUOTEDATA_API CQuoteChannelControlAsk : public CQuoteAskBase {
public:
    explicit CQuoteChannelControlAsk(int askType) : CQuoteAskBase(askType) {}
    CQuoteChannelControlAsk(const CQuoteChannelControlAsk&) = default;
    CQuoteChannelControlAsk& operator=(const CQuoteChannelControlAsk&) = default;
    ~CQuoteChannelControlAsk() override = default;

    void SetChannelType(EQuoteChannelType type) { m_eChannelType = type; }
    EQuoteChannelType GetChannelType() const { return m_eChannelType; }

    // True for its channel type, whatever the market.
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    // No packet: 0.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

protected:
    EQuoteChannelType m_eChannelType = eQuoteMainChannel;
};

class QUOTEDATA_API CQuoteConnectAsk : public CQuoteChannelControlAsk, public CConnectAskBase {
public:
    CQuoteConnectAsk() : CQuoteChannelControlAsk(eAskQuoteConnect) {}
    CQuoteConnectAsk(const CQuoteConnectAsk&) = default;
    CQuoteConnectAsk& operator=(const CQuoteConnectAsk&) = default;
    ~CQuoteConnectAsk() override = default;

    // 1: the extended channel connects on this request; otherwise it waits until a request needs it.
    void SetConnectNow(unsigned char connectNow) { m_cConnectNow = connectNow; }
    unsigned char GetConnectNow() const { return m_cConnectNow; }

protected:
    unsigned char m_cConnectNow = 0;
};

class QUOTEDATA_API CQuoteDisConnectAsk : public CQuoteChannelControlAsk {
public:
    CQuoteDisConnectAsk() : CQuoteChannelControlAsk(eAskQuoteDisConnect) {}
};

class QUOTEDATA_API CQuoteForceDisConnectAsk : public CQuoteChannelControlAsk {
public:
    CQuoteForceDisConnectAsk() : CQuoteChannelControlAsk(eAskQuoteForceDisConnect) {}
};

class QUOTEDATA_API CQuoteCancelForceDisConnectAsk : public CQuoteChannelControlAsk {
public:
    CQuoteCancelForceDisConnectAsk() : CQuoteChannelControlAsk(eAskQuoteCancelForceDisConnect) {}
};

// Filled by the channel: status (0 connecting, 1 connected, 2 failed, 3 lost or never connected),
// the current site (empty when none) and the connect counters.
class QUOTEDATA_API CQuoteConnectStatusAsk : public CQuoteChannelControlAsk, public CConnectStatusAskBase {
public:
    CQuoteConnectStatusAsk() : CQuoteChannelControlAsk(eAskQuoteConnectStatus) {}
    CQuoteConnectStatusAsk(const CQuoteConnectStatusAsk&) = default;
    CQuoteConnectStatusAsk& operator=(const CQuoteConnectStatusAsk&) = default;
    ~CQuoteConnectStatusAsk() override = default;
};

// An exported abstract interface that nothing in the library implements. Copying copies nothing.
class QUOTEDATA_API CQuoteConnectInterface {
public:
    virtual ~CQuoteConnectInterface() = default;
    virtual void OnConnectInterface1() = 0;
    virtual void OnConnectInterface2() = 0;

protected:
    CQuoteConnectInterface() = default;
    CQuoteConnectInterface(const CQuoteConnectInterface&) {}
    CQuoteConnectInterface& operator=(const CQuoteConnectInterface&) { return *this; }
};
