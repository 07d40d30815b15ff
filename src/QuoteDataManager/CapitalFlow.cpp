#include "CapitalFlow.h"

bool TStockCapitalFlow::MergeReply(const uint8_t* pBlock, int nSize, int /*nHeadSize*/, int /*nItemSize*/)
{
    // Block: u16 stock index, u16 capital serial, u16 item count, head, items.
    if (pBlock == nullptr || nSize < 4)
        return false;
    m_wCapitalSerial = static_cast<uint16_t>(pBlock[2] | (pBlock[3] << 8));
    return true;
}

bool TStockCapitalFlow::SetField(uint8_t /*cFieldID*/, float /*fValue*/)
{
    return true;
}

bool TStockCapitalFlow::GetCapitalFlow(short /*nIndex*/, CCapitalFlow& /*out*/) const
{
    return false;
}
