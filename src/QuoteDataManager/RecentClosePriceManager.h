// The recent natural-period close prices per security: the four prices the
// quote server answers for a recent natural close price request, kept until
// the process ends. Slot 6 of the root table; it needs no initialisation.
//
// Key of a security: its code (up to the first NUL, at most 10 characters),
// "_" and the market id in decimal, the id read as an unsigned byte (code
// 000001 of market 0 gives "000001_0").
//
// Threads: replies are stored on the framework thread while host threads read;
// the map and the set of requested markets are guarded by one short lock and
// readers copy values out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "mfc/mfc.h"

#include "QuoteDataType.h"

// The decimal text of a market id (as an unsigned byte), from which the key is built.
std::string MakeRecentCloseKey(uint8_t cMarketID);
// The whole key of a security: code, "_" and MakeRecentCloseKey of the id.
std::string MakeRecentCloseKey(uint8_t cMarketID, const char* pszCode, size_t nCodeLength);

class CRecentClosePriceManager
{
public:
    // The server's mark for "no value" in the first price: the smallest
    // positive normal float.
    static constexpr uint32_t kNoValueBits = 0x00800000u;
    // Prices are kept only from replies whose value size holds all four.
    static constexpr uint16_t kMinValueSize = 16;

    CRecentClosePriceManager();
    ~CRecentClosePriceManager();
    CRecentClosePriceManager(const CRecentClosePriceManager&) = delete;
    CRecentClosePriceManager& operator=(const CRecentClosePriceManager&) = delete;

    // A recent natural close price reply of nLength bytes with its request
    // bytes. Nothing is stored without a request, for a reply shorter than
    // its count announces (9 + 27 n bytes) or for a value size below 16; else
    // every item whose first price is not the "no value" mark replaces the
    // security's four prices. Answers the number of securities stored.
    int SaveRecentNaturalClosePrice(const void* pPacket, int nLength, const void* pRequest);

    // True and the four prices when the security has them; false otherwise,
    // out untouched.
    bool GetRecentNaturalClosePrice(char cMarketID, const CString& strCode, CRecentNaturalClosePrice& out) const;

    // Whether recent close prices were requested for the market. Nothing in
    // the library fills this set yet, so it answers false.
    bool IsReqRecentClose(char cMarketID) const;

private:
    mutable std::mutex m_Lock;
    std::map<std::string, CRecentNaturalClosePrice> m_mapPrices;
    std::set<uint8_t> m_setReqMarkets;
};
