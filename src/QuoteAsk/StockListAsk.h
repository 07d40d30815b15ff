// Requests over a list of securities, one packet each:
//   CNowFieldAsk (kind 28)                 ClassReportFieldAsk 0x32 / StockReportFieldAsk 0x33: one
//                                          report field of a class or of a list
//   CSummarySortAsk (kind 29)              SummarySortAsk 0x35: summary sort lists of classes
//   CStockReportFieldAsk (kind 36)         ReportMultiFieldSub 0x2E: several report fields of a list
//   CStockCapitalFlowAsk (kind 47)         CapitalFlowPlus 0x64: capital flow of a list
//   CRecentNaturalClosePriceAsk (kind 50)  0xA5: recent natural close prices of a list
// What a reply carries is stored by the reply storage before the request sees it; a request's
// OnResponse records only its result code (and, for capital flow, which securities were answered).
// Except for CNowFieldAsk and CSummarySortAsk (below), none of them is ever equal to another
// request (CAsk::EqualTo).
//
// Packets (little-endian; a key is {u8 market; 10 code bytes, zero-padded}):
//   0x2E: 0 u8 type; 1 i16 slot index; 3 i16 F; 5 u32 n; from 9 the F field bytes (low byte of
//         each field); from 9 + F the n keys of the list whose market the channel serves, sorted
//         ascending. Nothing is sent without fields or without such a key.
//   0x64: 0 u8 type; 1 i16 slot index; 3 u16 1; 5 i16 n; from 7 n entries {u16 capital-flow serial
//         of the security (0 when it has none); key}, every key of the list (also for n = 0).
//   0xA5: 0 u8 type; 1 i16 slot index; 3 u32 n; from 7 the n keys (also for n = 0).
//   0x32: 0 u8 type; 1 i16 slot index; 3 u8 field; 4 u16 m; from 6 m selectors {u8 market; u16 low
//         16 bits of the type word}: the market types of the class, all of them (not filtered by
//         the channel's markets). Nothing is sent for m = 0.
//   0x33: 0 u8 type; 1 i16 slot index; 3 u8 field; 4 u16 n; from 6 the n keys whose market the
//         channel serves, of the class's securities (user-defined flag 0, a class without market
//         types) or of the request's own list (flag 1). Nothing is sent for n = 0.
//   0x35: 0 u8 type; 1 i16 slot index; 3 i16 ask size; 5 i16 m; from 7 the m selectors {u8 market;
//         u16 type} of every class in class order. Nothing is sent for m = 0.
// Counts that do not fit their field (more than 32767 fields, capital-flow securities or summary
// selectors, more than 65535 report-field selectors or securities, or a packet above 4 GiB) are
// refused: nothing is sent (GetRequestData gives 0) and a line is logged, rather than sending a
// count that wrapped.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

#include "ClassTypes.h"
#include "QuoteAskKind.h"
#include "QuoteStockListAsk.h"

// A real-time report field; the packets carry its low byte.
enum ENOWFIELD : int32_t {};

// One report field of a class (its market types, or its securities of the channel's markets) or
// of the request's own list (user-defined flag 1). Two requests are equal when kind, field and
// flag are equal and, for flag 1, their lists hold the same keys in the same order, for flag 0
// their classes have the same name.
class QUOTEDATA_API CNowFieldAsk : public CQuoteAskBase {
public:
    static constexpr unsigned kHeadSize = 6;
    static constexpr unsigned kTypeItemSize = 3;  // u8 market; u16 type
    static constexpr unsigned kMaxItems = 0xFFFF;  // the count is 16 bits
    static constexpr int kDefaultField = 5;

    CNowFieldAsk() : CNowFieldAsk(static_cast<ENOWFIELD>(kDefaultField), 0) {}
    CNowFieldAsk(ENOWFIELD field, int userDef) : CQuoteAskBase(eAskNowField), m_nUserDef(userDef), m_eField(field) {}
    CNowFieldAsk(const CNowFieldAsk&) = default;
    CNowFieldAsk& operator=(const CNowFieldAsk&) = default;
    ~CNowFieldAsk() override = default;

    void SetUserDef(int userDef) { m_nUserDef = userDef; }
    bool IsUserDef() const { return m_nUserDef == 1; }
    void SetAskField(ENOWFIELD field) { m_eField = field; }
    ENOWFIELD GetAskField() const { return m_eField; }
    void SetClass(const CStockClass& stockClass) { m_Class = stockClass; }
    const CStockClass& GetClass() const { return m_Class; }
    void ClearAskStockList() { m_StockList.clear(); }
    void AddAskStock(const CStockBase& stock) { m_StockList.push_back(stock); }  // also when present
    void SetAskStockList(const std::vector<CStockBase>& stocks) { m_StockList = stocks; }
    const std::vector<CStockBase>& GetStockList() const { return m_StockList; }
    const std::vector<CStockBase>& GetRetStockList() const { return m_RetStockList; }

    bool EqualTo(CAsk* other) override;
    using CQuoteAskBase::EqualTo;
    // Flag 1: a key of the list has that market. Flag 0: one of the class's market types has
    // that market, or, for a class without market types, one of its securities.
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // After the base: the result list is cleared; for code 0 and a 0x33 request whose count the
    // reply repeats, it becomes the request's keys whose reply item is present, in order. A reply
    // too short for its items gives no results.
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

protected:
    int m_nUserDef = 0;
    ENOWFIELD m_eField;
    CStockClass m_Class;
    std::vector<CStockBase> m_StockList;
    std::vector<CStockBase> m_RetStockList;
};

// Summary sort lists of classes: for each class the server sends nine lists of `ask size` entries.
// Two requests are equal when kind and ask size are equal and the classes have the same names in
// the same order.
class QUOTEDATA_API CSummarySortAsk : public CQuoteAskBase {
public:
    static constexpr unsigned kHeadSize = 7;
    static constexpr unsigned kTypeItemSize = 3;   // u8 market; u16 type
    static constexpr unsigned kMaxItems = 0x7FFF;  // the count is a signed 16-bit field
    static constexpr unsigned kListsPerSize = 9;   // reply records per unit of ask size

    // One entry of the reply, in reply order.
    struct TSummaryData {
        CStockBase m_Stock;
        float m_fValue1 = 0;
        float m_fValue2 = 0;
    };

    CSummarySortAsk() : CQuoteAskBase(eAskSummarySort) {}
    CSummarySortAsk(const CSummarySortAsk&) = default;
    CSummarySortAsk& operator=(const CSummarySortAsk&) = default;
    ~CSummarySortAsk() override = default;

    void SetAskSize(short size) { m_nAskSize = size; }
    short GetAskSize() const { return m_nAskSize; }
    void SetAskClass(const std::vector<CStockClass>& classes) { m_vecClass = classes; }
    const std::vector<CStockClass>& GetAskClass() const { return m_vecClass; }
    const std::vector<TSummaryData>& GetRetData() const { return m_vecRet; }

    bool EqualTo(CAsk* other) override;
    using CQuoteAskBase::EqualTo;
    // A market type of one of its classes has that market.
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // After the base: for code 0 and a reply of 3 + 19 r (+ up to 18) bytes with r = 9 x ask size,
    // the results become its r records; otherwise (an error, a shorter or other-sized reply) they
    // stay as they were.
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

protected:
    short m_nAskSize = 0;
    std::vector<CStockClass> m_vecClass;
    std::vector<TSummaryData> m_vecRet;
};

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
