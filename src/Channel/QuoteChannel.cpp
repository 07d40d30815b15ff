#include "QuoteChannel.h"

CQuoteChannel::CQuoteChannel(void* logHandle, const std::vector<char>& marketIDs)
    : m_MarketIDs(marketIDs), m_hLog(logHandle)
{
}

CQuoteChannel::~CQuoteChannel() = default;

void CQuoteChannel::CommitAsk(CAsk* /*ask*/) {}

void CQuoteChannel::CancelAsk(CAsk* /*ask*/) {}

bool CQuoteChannel::IsMyAsk(CAsk* /*ask*/) { return false; }

void CQuoteChannel::OnTimer() {}

CQuoteMainChannel::CQuoteMainChannel(void* logHandle, const std::vector<char>& marketIDs)
    : CQuoteChannel(logHandle, marketIDs)
{
}

CQuoteMainChannel::~CQuoteMainChannel() = default;

void CQuoteMainChannel::DeleteThis() { delete this; }

CQuoteExChannel::CQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs)
    : CQuoteChannel(logHandle, marketIDs)
{
}

CQuoteExChannel::~CQuoteExChannel() = default;

void CQuoteExChannel::DeleteThis() { delete this; }

CQuoteExChannel* CreateQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs)
{
    return new CQuoteExChannel(logHandle, marketIDs);
}
