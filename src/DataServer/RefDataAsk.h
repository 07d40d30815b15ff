// Requests of the reference data that the market reference refresher keeps
// current: relation pairs and class lists by reference type ("MarketRef"),
// the two stock-connect lists ("HSGTRef"), the securities in their delisting
// period ("DelistingStock") and shareholder-meeting vote information
// ("StockVoteInfo").
//
// Each request carries the md5 of the data the refresher holds and keeps, from
// its reply (on the data-client callback thread), what the refresher needs:
// the pairs and the md5, or the raw reply bytes and the md5. A failed send or
// a time-out is answered with its result and not resent.
//
// The delisting and vote requests also parse such raw bytes into records
// (ParseRspData); the class store runs them on the files the refresher writes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ClassTypes.h"
#include "DataServerAsk.h"
#include "QuoteDataExport.h"
#include "StockVoteInfo.h"

struct TStockRef;
enum ERefTypeId : int32_t;

// Relation pairs or a class list of one reference type.
class QUOTEDATA_API CMarketRefAsk : public CDataServerDataBaseAsk {
public:
    CMarketRefAsk();
    ~CMarketRefAsk() override;
    CMarketRefAsk(const CMarketRefAsk&) = delete;
    CMarketRefAsk& operator=(const CMarketRefAsk&) = delete;

    // Configures "MarketRef"; "[typeid]" := type, "[md5]" := md5. True.
    bool SetMarketRefAsk(ERefTypeId type, const CString& md5);
    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    bool IsNeedRetryWithFail() override { return false; }

    const std::vector<TStockRef>& GetPairs() const { return m_vecPairs; }
    const CString& GetMd5() const { return m_strMd5; }
    ERefTypeId GetRefType() const { return m_eType; }

protected:
    // Pairs from set 0 (first security from "tradingcode" and exchangeColumn,
    // with related the second from "ref_tradingcode" and "ref_exchange" when
    // both exist) and the md5 from set 1; a reply without exactly two sets, a
    // required column or (needRows) a row changes nothing.
    void ParsePairReply(const void* data, unsigned length, const char* exchangeColumn, bool related, bool needRows);

    std::vector<TStockRef> m_vecPairs;
    CString m_strMd5;
    ERefTypeId m_eType = static_cast<ERefTypeId>(0);
};

// The Shanghai (10001) or Shenzhen (10002) stock-connect list.
class QUOTEDATA_API HSGTRefAsk : public CMarketRefAsk {
public:
    HSGTRefAsk() = default;
    ~HSGTRefAsk() override = default;

    // Configures "HSGTRef"; fills "[marketcode]", "[exchangecode]" and "[md5]";
    // false (nothing filled) for any other type.
    bool SetHSGTRefAsk(ERefTypeId type, const CString& md5);
    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
};

// The raw reply and md5 of a delisting or vote request.
class QUOTEDATA_API CRefRawDataAsk : public CDataServerDataBaseAsk {
public:
    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    bool IsNeedRetryWithFail() override { return false; }

    const std::vector<char>& GetRawData() const { return m_vecRaw; }
    const CString& GetMd5() const { return m_strMd5; }

protected:
    std::vector<char> m_vecRaw;
    CString m_strMd5;
};

class QUOTEDATA_API CDelistingStockAsk : public CRefRawDataAsk {
public:
    // Configures "DelistingStock"; "[tradingcode]" := empty, "[md5]" := md5. True.
    bool SetDelistingStockAsk(const CString& md5);
    // Parses raw reply bytes into records (a later row of a key replacing an
    // earlier one); a missing column leaves out untouched.
    void ParseRspData(const char* data, int length, std::map<CStockBase, TDelistingStk>& out);

    std::map<CStockBase, TDelistingStk> m_mapRecords;
};

class QUOTEDATA_API CStockVoteInfoAsk : public CRefRawDataAsk {
public:
    // Configures "StockVoteInfo"; "[md5]" := md5. True.
    bool SetStockVoteInfoAsk(const CString& md5);
    // As CDelistingStockAsk::ParseRspData; rows of an unknown exchange, and
    // rows whose data date is neither the meeting nor the announcement date,
    // are not kept.
    void ParseRspData(const char* data, int length, std::map<CStockBase, TStockVoteInfo>& out);

    std::map<CStockBase, TStockVoteInfo> m_mapRecords;
};
