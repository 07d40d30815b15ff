// The resolved stock lists of the real-time requests (StockNowLists.h).
#include "StockNowLists.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Saves a decoded stock reply into the markets, resolving each requested key to a stock once and
// reusing that pointer while the market's generation stays the same. Resolved lists are matched on
// the request's exact bytes and kept most recently used first. SaveReply decodes first and calls
// ListOf only for an accepted reply, since ListOf reads the request without a length. The
// reference ListOf returns holds only until its next call, which may shift or drop lists.
CStockNowLists::TList& CStockNowLists::ListOf(const uint8_t* request)
{
    uint16_t nCount = 0;
    std::memcpy(&nCount, request + 3, sizeof(nCount));
    // Five header bytes plus 14 per key: a count of 2 gives 33 bytes.
    const size_t nSize = 5 + 14 * static_cast<size_t>(nCount);
    for (size_t i = 0; i < m_Lists.size(); ++i) {
        TList& l = m_Lists[i];
        if (l.m_Request.size() == nSize && std::memcmp(l.m_Request.data(), request, nSize) == 0) {
            if (i != 0)
                std::rotate(m_Lists.begin(), m_Lists.begin() + static_cast<std::ptrdiff_t>(i),
                            m_Lists.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return m_Lists.front();
        }
    }
    TList l;
    l.m_Request.assign(request, request + nSize);
    l.m_Entries.resize(nCount);
    for (uint16_t k = 0; k < nCount; ++k)
        l.m_Entries[k].m_bKey = ReadStockNowRequestKey(request, k, l.m_Entries[k].m_Key);
    // The last list is the least recently used, so it makes room.
    if (m_Lists.size() >= kMaxLists)
        m_Lists.pop_back();
    m_Lists.insert(m_Lists.begin(), std::move(l));
    return m_Lists.front();
}

EQuoteReplyRefusal CStockNowLists::SaveReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                             const MarketOf& marketOf)
{
    uint16_t nCount = 0;
    const EQuoteReplyRefusal rc = DecodeStockNowBlocks(packet, length, request, m_Blocks, nCount);
    if (rc != EQuoteReplyRefusal::eAccepted)
        return rc;
    TList& list = ListOf(request);
    for (size_t i = 0; i < m_Blocks.size();) {
        const TEntry& first = list.m_Entries[m_Blocks[i].m_wPosition];
        if (!first.m_bKey) {
            ++i;
            continue;
        }
        const char cMarketID = first.m_Key.GetMarketID();
        // Only adjacent blocks are grouped: markets A, A, B, A make three runs. A keyless entry
        // also ends a run.
        size_t end = i + 1;
        while (end < m_Blocks.size() && list.m_Entries[m_Blocks[end].m_wPosition].m_bKey &&
               list.m_Entries[m_Blocks[end].m_wPosition].m_Key.GetMarketID() == cMarketID)
            ++end;
        CMarketImpl* market = marketOf(cMarketID);
        const uint64_t nGeneration = market != nullptr ? market->GetNowGeneration() : 0;
        // Generation zero skips the whole run.
        if (nGeneration != 0 && market->GetMarketID() == cMarketID) {
            m_Items.clear();
            for (size_t k = i; k < end; ++k) {
                TEntry& e = list.m_Entries[m_Blocks[k].m_wPosition];
                // A failed lookup is cached as well, so an unknown code is not searched again
                // until the generation changes.
                if (e.m_nGeneration != nGeneration) {
                    e.m_pStock = market->FindNowStock(e.m_Key.GetCode());
                    e.m_nGeneration = nGeneration;
                    ++m_nLookups;
                }
                if (e.m_pStock != nullptr)
                    m_Items.push_back({e.m_pStock, &e.m_Key, m_Blocks[k].m_pBlock, m_Blocks[k].m_nSize});
            }
            market->SaveStockNowItems(m_Items.data(), m_Items.size());
        }
        i = end;
    }
    return EQuoteReplyRefusal::eAccepted;
}
