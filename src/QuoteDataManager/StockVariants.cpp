/*
 * Backs the variant template with what its header keeps out of line: three helpers used by the
 * getters, and the capital-flow methods, which need the full TStockCapitalFlow. Those methods
 * answer 0 or false while no capital-flow object is attached, and go to the base in layouts
 * without capital flow.
 */
#include "StockVariants.h"

#include "CapitalFlow.h"
#include "MarketTable.h"

const char* BoundedCode10(const TStockDataRecord* pRecord, int nOffset, int nSlot)
{
    // Ten characters plus the terminator per slot. A second call with the same slot on a thread
    // overwrites the first text, whichever record it came from.
    thread_local char s_szCode[2][11];
    char* out = s_szCode[nSlot & 1];
    const char* p = RecordText(pRecord, nOffset);
    const size_t n = strnlen(p, 10);
    std::memcpy(out, p, n);
    out[n] = '\0';
    return out;
}

bool RegistrationRule(uint8_t cRegistration, uint16_t wType, char cMarketID)
{
    // A byte below 255 decides alone, so 0 or 2 gives false; 255 passes the choice to the whole
    // type word and the market.
    if (cRegistration < 255)
        return cRegistration == 1;
    if (wType == 0x207 || wType == 0x222 || wType == 0x21B)
        return cMarketID == 0 || cMarketID == 1;
    return false;
}

int32_t FuturesVolumeMultiple(char cMarketID, const CString& strUpperCode)
{
    for (const TFuturesUnit& row : s_FuturesUnitTable) {
        if (row.m_strMarket.IsEmpty() || row.m_strMarket.GetAt(0) != cMarketID)
            continue;
        // A row matches by prefix and the first match wins, so table order matters: a row for A
        // placed before one for AB would also take AB2405.
        const int n = row.m_strProduct.GetLength();
        if (strUpperCode.GetLength() >= n && std::memcmp(strUpperCode.GetString(), row.m_strProduct.GetString(),
                                                         static_cast<size_t>(n)) == 0)
            return row.m_nUnit;
    }
    return 1;
}

template <class L>
uint16_t CStockImplT<L>::GetStockCapitalSerialNo() const
{
    if constexpr (L::kCapitalFlow)
        return m_pCapitalFlow ? m_pCapitalFlow->GetCapitalSerialNo() : 0;
    else
        return CStockImpl::GetStockCapitalSerialNo();
}

template <class L>
bool CStockImplT<L>::GetCapitalFlow(short nIndex, CCapitalFlow& out) const
{
    if constexpr (L::kCapitalFlow)
        return m_pCapitalFlow != nullptr && m_pCapitalFlow->GetCapitalFlow(nIndex, out);
    else
        return CStockImpl::GetCapitalFlow(nIndex, out);
}

template <class L>
bool CStockImplT<L>::SaveCapitalFlow(const uint8_t* pEntry, int nEntrySize, int nHeadSize, int nItemSize)
{
    if constexpr (L::kCapitalFlow)
        return m_pCapitalFlow != nullptr && m_pCapitalFlow->MergeReply(pEntry, nEntrySize, nHeadSize, nItemSize);
    else
        return CStockImpl::SaveCapitalFlow(pEntry, nEntrySize, nHeadSize, nItemSize);
}

template <class L>
bool CStockImplT<L>::UpdateCapitalFlowField(uint8_t cFieldID, float fValue)
{
    if constexpr (L::kCapitalFlow)
        return m_pCapitalFlow != nullptr && m_pCapitalFlow->SetField(cFieldID, fValue);
    else
        return CStockImpl::UpdateCapitalFlowField(cFieldID, fValue);
}

// The template bodies above are visible in this file alone, so each extern declaration in the
// header needs its instantiation here to link.
template class CStockImplT<TLayoutSH>;
template class CStockImplT<TLayoutSZ>;
template class CStockImplT<TLayoutBJ>;
template class CStockImplT<TLayoutGZ>;
template class CStockImplT<TLayoutHK>;
template class CStockImplT<TLayoutFutures>;
template class CStockImplT<TLayoutLOF>;
template class CStockImplT<TLayoutHY>;
template class CStockImplT<TLayoutZZINDEX>;
template class CStockImplT<TLayoutForex>;
