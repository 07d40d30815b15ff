// Requests over a list of securities, one packet each:
//   CStockReportFieldAsk (kind 36)         ReportMultiFieldSub 0x2E: several report fields of a list
//   CStockCapitalFlowAsk (kind 47)         CapitalFlowPlus 0x64: capital flow of a list
//   CRecentNaturalClosePriceAsk (kind 50)  0xA5: recent natural close prices of a list
// What a reply carries is stored by the reply storage before the request sees it; a request's
// OnResponse records only its result code (and, for capital flow, which securities were answered).
// None of them is ever equal to another request (CAsk::EqualTo).
//
// Packets (little-endian; a key is {u8 market; 10 code bytes, zero-padded}):
//   0x2E: 0 u8 type; 1 i16 slot index; 3 i16 F; 5 u32 n; from 9 the F field bytes (low byte of
//         each field); from 9 + F the n keys of the list whose market the channel serves, sorted
//         ascending. Nothing is sent without fields or without such a key.
//   0x64: 0 u8 type; 1 i16 slot index; 3 u16 1; 5 i16 n; from 7 n entries {u16 capital-flow serial
//         of the security (0 when it has none); key}, every key of the list (also for n = 0).
//   0xA5: 0 u8 type; 1 i16 slot index; 3 u32 n; from 7 the n keys (also for n = 0).
// Counts that do not fit their field (more than 32767 fields or capital-flow securities, or a
// packet above 4 GiB) are refused: nothing is sent (GetRequestData gives 0) and a line is logged,
// rather than sending a count that wrapped.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteAskKind.h"
#include "QuoteStockListAsk.h"

// A real-time report field; the packets carry its low byte.
enum ENOWFIELD : int32_t {};

class QUOTEDATA_API CStockReportFieldAsk : public CQuoteAskBase {
public:
    static constexpr unsigned kHeadSize = 9;
    static constexpr unsigned kMaxFields = 0x7FFF;  // the count is a signed 16-bit field

    CStockReportFieldAsk() : CQuoteAskBase(eAskStockReportField) {}
    CStockReportFieldAsk(const CStockReportFieldAsk&) = default;
    CStockReportFieldAsk& operator=(const CStockReportFieldAsk&) = default;
    ~CStockReportFieldAsk() override = default;

    void ClearFiledList() { m_FieldList.clear(); }
    void AddField(ENOWFIELD field) { m_FieldList.push_back(field); }  // duplicates allowed
    void RemoveField(ENOWFIELD field);                                // the first equal
    void SetFieldList(const std::vector<ENOWFIELD>& fields) { m_FieldList = fields; }
    const std::vector<ENOWFIELD>& GetFieldList() const { return m_FieldList; }

    void ClearStockList() { m_StockList.clear(); }
    void ReserveStockList(size_t count) { m_StockList.reserve(count); }
    bool IsStockAskExist(const CStockBase& stock) const;
    void AddStock(const CStockBase& stock) { m_StockList.push_back(stock); }  // also when present
    void RemoveStock(const CStockBase& stock);                                // the first equal key
    void SetStockList(const std::vector<CStockBase>& stocks) { m_StockList = stocks; }
    const std::vector<CStockBase>& GetStockList() const { return m_StockList; }

    bool IsMatch(EQuoteChannelType channelType, char market) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    int IsNeedActiveCancelAsk() override { return 1; }

protected:
    std::vector<ENOWFIELD> m_FieldList;
    std::vector<CStockBase> m_StockList;
};

class QUOTEDATA_API CStockCapitalFlowAsk : public CQuoteStockListAsk {
public:
    static constexpr unsigned kHeadSize = 7;
    static constexpr unsigned kItemSize = 13;       // u16 serial, 11-byte key
    static constexpr unsigned kMaxStocks = 0x7FFF;  // the count is a signed 16-bit field

    CStockCapitalFlowAsk() : CQuoteStockListAsk(eAskStockCapitalFlow) {}
    CStockCapitalFlowAsk(const CStockCapitalFlowAsk&) = default;
    CStockCapitalFlowAsk& operator=(const CStockCapitalFlowAsk&) = default;
    ~CStockCapitalFlowAsk() override = default;

    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    int IsNeedActiveCancelAsk() override { return 1; }
    // After the base: the result list is cleared; for code 0 it becomes the securities of the
    // reply's entries, in reply order, read against the request the reply answers (entries whose
    // position is not below the request's count are passed over). A reply the capital-flow decoder
    // refuses (an entry passing the end of the packet, a count it cannot hold) leaves it empty:
    // the storage applied nothing of it either.
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;
};

class QUOTEDATA_API CRecentNaturalClosePriceAsk : public CQuoteAskBase {
public:
    static constexpr unsigned kHeadSize = 7;

    CRecentNaturalClosePriceAsk() : CQuoteAskBase(eAskRecentNaturalClosePrice) {}
    CRecentNaturalClosePriceAsk(const CRecentNaturalClosePriceAsk&) = default;
    CRecentNaturalClosePriceAsk& operator=(const CRecentNaturalClosePriceAsk&) = default;
    ~CRecentNaturalClosePriceAsk() override = default;

    void AddStock(const CStockBase& stock);  // nothing when the key is already in the list
    void ClearStockList() { m_StockList.clear(); }
    void SetStockList(const std::vector<CStockBase>& stocks) { m_StockList = stocks; }
    std::vector<CStockBase>& GetReqStockList() { return m_StockList; }

    bool IsMatch(EQuoteChannelType channelType, char market) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

protected:
    std::vector<CStockBase> m_StockList;
};
