// The quote channels: the main channel serves the markets of
// CMarket::GetMainMarketID, the extended channel those of
// CMarket::GetExtendMarketID. Both are CChannels of the request framework,
// reference-counted through CChannel's CReferenceBase part.
#pragma once

#include <vector>

#include "vekdatabase/vekdatabase.h"

class CQuoteChannel : public CChannel
{
public:
    CQuoteChannel(void* logHandle, const std::vector<char>& marketIDs);

    void CommitAsk(CAsk* ask) override;
    void CancelAsk(CAsk* ask) override;
    // A channel whose market list is empty takes nothing.
    bool IsMyAsk(CAsk* ask) override;
    void OnTimer() override;

    // The number printed in every log line: 0 main, 4 extended.
    virtual int GetChannelNo() = 0;
    // Whether the channel connects when its connect request arrives.
    virtual bool IsNeedConnect() = 0;

    const std::vector<char>& GetMarketIDs() const { return m_MarketIDs; }

protected:
    ~CQuoteChannel() override;

    std::vector<char> m_MarketIDs;  // market ids served
    void* m_hLog;                   // the host's log handle
};

class CQuoteMainChannel : public CQuoteChannel
{
public:
    CQuoteMainChannel(void* logHandle, const std::vector<char>& marketIDs);

    int GetChannelNo() override { return 0; }
    bool IsNeedConnect() override { return true; }

protected:
    ~CQuoteMainChannel() override;
    void DeleteThis() override;
};

class CQuoteExChannel : public CQuoteChannel
{
public:
    CQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs);

    int GetChannelNo() override { return 4; }
    bool IsNeedConnect() override { return m_bNeeded; }

protected:
    ~CQuoteExChannel() override;
    void DeleteThis() override;

    bool m_bNeeded = false;  // a request that needs the connection was committed
};

// A new extended channel on a copy of the given market list, holding one
// reference for the caller.
CQuoteExChannel* CreateQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs);
