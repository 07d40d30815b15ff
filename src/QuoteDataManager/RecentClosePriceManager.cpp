/*
 * Keeps recent close prices per security in a map that replies fill and readers query by market
 * and code. A reply is decoded, filtered and turned into keyed entries first, then merged into the
 * map under the lock. Storing and reading must build their keys with the same function, otherwise
 * a stored price is never found.
 */
#include "RecentClosePriceManager.h"

#include <cstring>

#include "QuoteDataManager.h"
#include "QuoteReply.h"

namespace {
constexpr const char kLogFile[] = "QuoteDataManager\\RecentClosePriceManager";

// The mark is compared by its bits, so only that exact pattern counts and no floating-point
// rounding or flushing can interfere.
bool IsNoValue(float fPrice)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &fPrice, sizeof(bits));
    return bits == CRecentClosePriceManager::kNoValueBits;
}
}  // namespace

std::string MakeRecentCloseKey(uint8_t cMarketID) { return std::to_string(static_cast<unsigned>(cMarketID)); }

std::string MakeRecentCloseKey(uint8_t cMarketID, const char* pszCode, size_t nCodeLength)
{
    // The length only limits the scan: a code that fills its field needs no terminating NUL, and a
    // shorter one ends at the first NUL.
    std::string key(pszCode, strnlen(pszCode, nCodeLength));
    key += '_';
    key += MakeRecentCloseKey(cMarketID);
    return key;
}

CRecentClosePriceManager::CRecentClosePriceManager() = default;

CRecentClosePriceManager::~CRecentClosePriceManager() = default;

int CRecentClosePriceManager::SaveRecentNaturalClosePrice(const void* pPacket, int nLength, const void* pRequest)
{
    if (pPacket == nullptr || pRequest == nullptr || nLength < 0)
        return 0;
    TRecentCloseReply reply;
    const EQuoteReplyRefusal rc = DecodeRecentCloseReply(static_cast<const uint8_t*>(pPacket),
                                                         static_cast<size_t>(nLength),
                                                         static_cast<const uint8_t*>(pRequest), reply);
    if (rc != EQuoteReplyRefusal::eAccepted) {
        QUOTE_LOG(4, kLogFile, "SaveRecentNaturalClosePrice dropped a reply of %d bytes: %s", nLength,
                  GetQuoteReplyRefusalText(rc));
        return 0;
    }
    if (reply.m_wValueSize < kMinValueSize)
        return 0;
    // Keys are built before the lock is taken; the lock covers only the map.
    std::vector<std::pair<std::string, CRecentNaturalClosePrice>> kept;
    kept.reserve(reply.m_Items.size());
    for (const TRecentCloseItem& item : reply.m_Items) {
        // Skipping leaves prices stored earlier for that security in place.
        if (IsNoValue(item.m_fPrice[0]))
            continue;
        CRecentNaturalClosePrice prices;
        std::memcpy(prices.m_fPrice, item.m_fPrice, sizeof(prices.m_fPrice));
        kept.emplace_back(MakeRecentCloseKey(item.m_cMarket, item.m_szCode, sizeof(item.m_szCode)), prices);
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // If a security occurs twice in one reply, the later item wins, and both are counted in the
    // result.
    for (auto& [key, prices] : kept)
        m_mapPrices.insert_or_assign(std::move(key), prices);
    return static_cast<int>(kept.size());
}

bool CRecentClosePriceManager::GetRecentNaturalClosePrice(char cMarketID, const CString& strCode,
                                                          CRecentNaturalClosePrice& out) const
{
    // The char is converted to an unsigned byte first, so an id above 127 gives the same decimal
    // text as when it was stored.
    const std::string key = MakeRecentCloseKey(static_cast<uint8_t>(cMarketID), strCode.GetString(),
                                               static_cast<size_t>(strCode.GetLength()));
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_mapPrices.find(key);
    if (it == m_mapPrices.end())
        return false;
    out = it->second;
    return true;
}

bool CRecentClosePriceManager::IsReqRecentClose(char cMarketID) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_setReqMarkets.count(static_cast<uint8_t>(cMarketID)) != 0;
}
