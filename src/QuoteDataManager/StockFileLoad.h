// Setting up a market's stock objects from the records of "STOCKDATA.Dt".
//
// CMarketImpl::LoadMarketDataFromLocalFile takes the file's buffer as the
// record array and walks the records once, making the stock array: each
// record is checked against the loading rules (the market's id; a code of 1 to
// 9 characters terminated inside its 10 bytes; codes strictly ascending byte
// by byte), its stock is built and gets index, market id, market and code
// key, and the stock enters the index. When every code packs and the keys come in order,
// that index is the one BuildStockIndex makes; otherwise BuildStockIndex
// makes it. The ten variants run the walk over their own arrays and record
// size, and cut the record texts in the same walk (MarketVariants.cpp).
//
// Code fields are read eight bytes at a time. The code key and lower-case
// flag are the ones CStockImpl::PackCode gives; codes that are not plain ASCII
// of 1 to 8 characters are handed to PackCode itself.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MarketImpl.h"
#include "StockImpl.h"

namespace stock_file {

inline constexpr uint64_t kBytes01 = 0x0101010101010101ull;
inline constexpr uint64_t kBytes80 = 0x8080808080808080ull;

// A record's code field: the code's length (the terminator's position; 10 when
// the field holds none), its first eight bytes as stored (zero past the code)
// and the code as a big-endian pair {hi, lo}, zero past the code, so that
// comparing pairs compares codes byte by byte (a code before any longer code
// it begins).
struct TCodeField {
    int nLen = 0;
    uint64_t nLow8 = 0;  // bytes 0..7, the first byte lowest
    uint64_t nHi = 0;    // bytes 0..7, the first byte highest
    uint16_t nLo = 0;    // bytes 8..9, the same way
};

// pField: the 10 bytes of a code field.
inline TCodeField ReadCodeField(const char* pField)
{
    TCodeField f;
    uint64_t a;
    std::memcpy(&a, pField, sizeof(a));
    // The lowest byte flagged here is exactly the first zero byte.
    const uint64_t nZero = (a - kBytes01) & ~a & kBytes80;
    if (nZero != 0) {
        f.nLen = std::countr_zero(nZero) / 8;
        f.nLow8 = f.nLen == 0 ? 0 : a & (~0ull >> (64 - 8 * f.nLen));
    } else {
        f.nLow8 = a;
        f.nLen = pField[8] == '\0' ? 8 : (pField[9] == '\0' ? 9 : 10);
        if (f.nLen == 9)
            f.nLo = static_cast<uint16_t>(static_cast<uint8_t>(pField[8]) << 8);
    }
    f.nHi = __builtin_bswap64(f.nLow8);
    return f;
}

// The code key of a plain ASCII code of nLen (1 to 8) characters whose bytes
// are v (the first lowest, zero past the code), with its lower-case letters
// flagged in nLower (the top bit of each such byte).
inline uint64_t PlainCodeKey(uint64_t v, int nLen, uint64_t& nLower)
{
    // Bytes are below 0x80 here, so no sum carries into the next byte: a byte
    // b gets its top bit from b + 0x1F exactly when b >= 'a' and from b + 0x05
    // exactly when b > 'z'.
    nLower = (v + 0x1F * kBytes01) & ~(v + 0x05 * kBytes01) & kBytes80;
    const uint64_t nUpper = v - (nLower >> 2);  // 'a'..'z' less 0x20
    return __builtin_bswap64(nUpper) >> (64 - 8 * nLen);
}

// The code key and lower-case flag of a plain ASCII code of 1 to 8
// characters; false for any other code.
inline bool PackPlainCode(const TCodeField& f, uint64_t& nKey, uint8_t& bLower)
{
    if (f.nLen < 1 || f.nLen > 8 || (f.nLow8 & kBytes80) != 0)
        return false;
    uint64_t nLower = 0;
    nKey = PlainCodeKey(f.nLow8, f.nLen, nLower);
    bLower = nLower != 0 ? 1 : 0;
    return true;
}

// What the walk carries from one record to the next.
struct TWalkState {
    // The previous code as a pair (see TCodeField); {0, 0} sorts before every
    // non-empty code, so the first record needs no predecessor.
    uint64_t nPrevHi = 0;
    uint16_t nPrevLo = 0;
    int64_t nPrevKey = INT64_MIN;  // the previous stock's key
    bool bPacked = true;           // every key so far is non-zero
    bool bKeysInOrder = true;      // the keys so far ascend (signed)
};

// Record i of any kind: checks it, sets up its stock and advances the state;
// false when the record breaks a rule.
bool TakeLoadedRecord(CMarketImpl& m, int i, const uint8_t* pRecord, CStockImpl* pStock, TWalkState& state);

// The walk over the loaded records of market m (m.m_nStockCount of them,
// nRecordSize bytes apart from pRecords): stockOf(i) is the stock of record i
// (null when there is none), recordDone(record) runs after each record that
// passed. False, and the index emptied, at the first record that breaks a
// rule.
//
// Most records hold a plain ASCII code of 1 to 7 characters above the one
// before; those take the path below, on the code's first eight bytes alone.
// Every other record goes through TakeLoadedRecord.
template <class FStockOf, class FRecordDone>
bool WalkLoadedRecords(CMarketImpl& m, uint8_t* pRecords, size_t nRecordSize, FStockOf stockOf,
                       FRecordDone recordDone)
{
    const int nCount = m.m_nStockCount > 0 ? m.m_nStockCount : 0;
    const uint8_t cMarket = static_cast<uint8_t>(m.m_cMarketID);
    const int8_t cStockMarket = static_cast<int8_t>(m.m_cMarketID);
    std::vector<CStockImpl*>& index = m.m_vecStockIndex;
    index.resize(static_cast<size_t>(nCount));
    CStockImpl** const pIndex = index.data();
    // The walk's state in locals (so that it stays in registers), handed to
    // TakeLoadedRecord and back for the other records.
    TWalkState state;
    uint64_t nPrevHi = state.nPrevHi;
    int64_t nPrevKey = state.nPrevKey;
    bool bKeysInOrder = state.bKeysInOrder;
    uint8_t* r = pRecords;
    for (int i = 0; i < nCount; ++i, r += nRecordSize) {
        CStockImpl* const pStock = stockOf(i);
        uint64_t a;
        std::memcpy(&a, r + offsetof(TStockDataRecord, m_szCode), sizeof(a));
        // The lowest byte flagged is exactly the code's terminator; z - 1
        // keeps the bytes before it.
        const uint64_t z = (a - kBytes01) & ~a & kBytes80;
        const uint64_t v = a & (z - 1);
        const uint64_t nHi = __builtin_bswap64(v);
        if (z != 0 && v != 0 && (v & kBytes80) == 0 && nHi > nPrevHi && r[0] == cMarket && pStock != nullptr) {
            uint64_t nLower = 0;
            const uint64_t nKey = PlainCodeKey(v, std::countr_zero(z) / 8, nLower);
            pStock->m_nIndex = i;
            pStock->m_cMarketID = cStockMarket;
            pStock->m_pMarket = &m;
            pStock->m_nCodeKey = nKey;
            pStock->m_bLowerCode = nLower != 0 ? 1 : 0;
            bKeysInOrder &= static_cast<int64_t>(nKey) >= nPrevKey;
            nPrevKey = static_cast<int64_t>(nKey);
            nPrevHi = nHi;
            state.nPrevLo = 0;
        } else {
            state.nPrevHi = nPrevHi;
            state.nPrevKey = nPrevKey;
            state.bKeysInOrder = bKeysInOrder;
            if (!TakeLoadedRecord(m, i, r, pStock, state)) {
                index.clear();
                return false;
            }
            nPrevHi = state.nPrevHi;
            nPrevKey = state.nPrevKey;
            bKeysInOrder = state.bKeysInOrder;
        }
        pIndex[i] = pStock;
        recordDone(r);
    }
    if (state.bPacked && bKeysInOrder && nCount > 0)
        m.m_bPackedKey = true;
    else
        m.BuildStockIndex();
    return true;
}

// The walk of a market that is one of the ten variants, over its own arrays:
// it makes the stock array, building each stock object as it reaches its
// record, and cuts the record texts on the way (MarketVariants.cpp). False
// when the market is none of them; otherwise *pOk tells whether every record
// passed.
bool SetupVariantStocks(CMarketImpl& m, bool* pOk);

}  // namespace stock_file
