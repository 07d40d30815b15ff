// The exported handle of one market: the market id and a cached name; every
// call looks the market up in the market manager.
//
// Lookup: the market manager comes from the root table (constructed there, not
// initialised, when it does not exist yet); CMarketManager::GetMarket reads the
// slot and adds a reference for the call, which is released before the member
// returns. Without an installed market (an id outside 0..126 or an empty slot)
// a member answers the default given beside it, with no log line.
//
// Threads: no lock of its own; the reference held during each read keeps the
// market object alive if the manager replaces it meanwhile. A handle must not
// be used by two threads at once (the name cache).
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteDataType.h"

class CLimitMiniute;

class QUOTEDATA_API CMarket
{
public:
    explicit CMarket(char cMarketID = CStockBase::kNoMarket) : m_cMarketID(static_cast<int8_t>(cMarketID)) {}
    // Copying copies the market id and the cached name.
    CMarket(const CMarket&) = default;
    CMarket& operator=(const CMarket&) = default;

    char GetMarketID() const { return static_cast<char>(m_cMarketID); }

    // ---- market-id lists (no market object needed) ----
    bool IsAvailable() const;     // in the main or the extended list
    bool IsMainMarket() const;
    bool IsExtendMarket() const;
    // The market-id lists of the main and the extended quote channel (the
    // market manager is created, uninitialised, when it does not exist yet).
    static std::vector<char>& GetMainMarketID();
    static std::vector<char>& GetExtendMarketID();

    // ---- market object values (default beside each) ----
    // Fills the name cache from the market object while it is empty; returns
    // the cache (empty while the market is not installed).
    const CString& GetMarketName();
    bool IsInit() const;              // false for a market of source 2; false
    int32_t GetDate() const;          // YYYYMMDD; 0
    int32_t GetTimeNow() const;       // the market's time value; 0
    // begin x 100 <= hhmmss <= end x 100 of the opening call-auction window; false
    bool IsInMatchTime(int hhmmss) const;
    int32_t GetMarketCheckSum() const;   // 0
    int32_t GetMarketStockCount() const; // 0
    int32_t GetGear() const;             // 5
    bool IsLevel2() const;               // the Level2 flag equals 1; false
    // out := the index stock; true when its market id is not 127. False and
    // out untouched without a market.
    bool GetIndexStock(CStockBase& out) const;
    // The market's search by name; out := the found security's market and
    // code, true. False otherwise.
    bool GetStockByName(const CString& strName, CStockBase& out) const;
    // All securities of the market into the set; false without a market.
    bool GetMarketStockList(CScrollCodeSet& codeSet) const;
    // The market's stock-list items; false without a market.
    bool GetMarketStockList(CStockKeyItemList& list) const;
    double GetltgAll() const;            // total float capital; 0.0
    // Volume in the real-time quote of the market's own index; 0.0
    double GetTotalAll() const;
    // The security's last report snapshot is one carried forward for that
    // time (0: any time); false
    bool IsReportByMarketTime(const CStockBase& stock, uint32_t dwTime) const;
    bool GetMarketLimitMinute(int nDate, const eLimitDataType& kind, CLimitMiniute& out) const;  // false
    bool GetMarketLimitNow(const eLimitDataType& kind, CMarketLimitNow& out) const;              // false
    uint16_t GetMarketLimitNowSerialNo(const eLimitDataType& kind) const;                        // 0
    // The recent close store (created when missing) lists this market id as
    // requested; no market object needed. Nothing fills that list yet: false.
    bool IsReqRecentClose() const;

    // ---- the table of display names (GBK) ----
    // Copies the display name of the id into dst (size bytes, terminator
    // included); an id outside the table gets the name of its installed market.
    // Nothing for a null dst; a name that does not fit (or none) leaves dst
    // holding an empty string.
    static void GetMarketWChar(char cMarketID, int size, char* dst);
    // The id of the first row whose display name or further accepted name
    // equals name byte for byte; 127 for null or no match.
    static char GetMarketID(const char* name);

    // ---- market manager operations ----
    // Keeps the report buffers of the listed securities and deletes every
    // other buffer of every installed market.
    static void ClearReportBuf(const std::vector<CStockBase>& stocks);
    // Switches a market on (rebuilt and installed) or off (the market-changed
    // notice is sent; the market stays installed).
    static void SetMarketValid(char cMarketID, bool bValid);

private:
    int8_t m_cMarketID;
    CString m_strName;  // empty until GetMarketName finds the market
};
