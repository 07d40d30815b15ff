/*
 * Matches control requests to a channel by type alone and answers 0 in place of a packet.
 */
#include "QuoteConnectAsk.h"

bool CQuoteChannelControlAsk::IsMatch(EQuoteChannelType channelType, char /*market*/)
{
    return channelType == m_eChannelType;
}

int CQuoteChannelControlAsk::GetRequestData(short /*index*/, const std::vector<char>& /*channelMarkets*/,
                                            CQuoteAskData& /*out*/)
{
    return 0;
}
