// Small pieces the requests over a list of securities share: list searches, the 11-byte key of a
// packet, and the serial numbers of the installed stock objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "QuoteDataType.h"
#include "vekdatabase/vekdatabase.h"
#include "vekutil/ByteReader.h"

class CStockImpl;

inline bool StockListContains(const std::vector<CStockBase>& list, const CStockBase& stock)
{
    return std::find(list.begin(), list.end(), stock) != list.end();
}

// Removes the first equal key, keeping the order.
inline void StockListRemoveFirst(std::vector<CStockBase>& list, const CStockBase& stock)
{
    auto it = std::find(list.begin(), list.end(), stock);
    if (it != list.end()) list.erase(it);
}

// True when a key of the list has that market.
inline bool StockListHasMarket(const std::vector<CStockBase>& list, char market)
{
    return std::any_of(list.begin(), list.end(), [market](const CStockBase& s) { return s.GetMarketID() == market; });
}

// The key as the packets carry it: u8 market; 10 code bytes, zero-padded. A CStockBase keeps its
// code field zero-filled after the code, so its first 10 bytes are the padded wire code.
inline bool WriteStockKey(FixedByteWriter& w, const CStockBase& stock)
{
    static_assert(sizeof(SStockKey::m_szCode) == CStockBase::kMaxCodeLength);
    w.u8(static_cast<uint8_t>(stock.GetMarketID()));
    return w.bytes(stock.GetCode(), CStockBase::kMaxCodeLength);
}

// What `read` gives for the security's stock object in the installed market; 0 when the market is
// not installed or the security is not in it.
uint16_t InstalledStockSerial(const CStockBase& stock, uint16_t (*read)(const CStockImpl& impl));
