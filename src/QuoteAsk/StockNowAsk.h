// The real-time quote requests of a list of securities:
//   CStockNowAsk (kind 10)        ReportPlusAsk 0x3E: real-time blocks of the listed securities, then
//                                 pushes of changed blocks to the same slot while it is held
//   CStaticStockNowAsk (kind 11)  StaticReportPlusAsk 0x3C: one answer, times out after 10000 ms
//
// Packet, 5 + 14n bytes (every key of the list, no market filter; also built for n = 0):
//   0 u8 type; 1 i16 slot index; 3 u16 n;
//   per security i from 5 + 14i: u16 serial (0 when the re-request flag is 1, else the security's
//   current quote serial, 0 when it has none); u8 5; 11-byte key {u8 market; code, zero-padded}.
// A list longer than 65535 sends its first 65535 keys, so that the count and the packet agree.
//
// OnResponse records which securities a reply answered (the blocks themselves are stored before,
// by the reply storage): reply {u16 c at 3; c blocks from 5}; block k + 1 starts 23 + (i16 at 14 of
// block k) bytes after block k; the u16 at 6 of a block is its security's position in the request.
// The result list gets c default keys; result i becomes the request's key at that position when
// the position is below the request's count. The walk is bounded by the reply length: a count
// that the reply cannot hold (fewer than 23 bytes per block) gives no results, and a block whose
// head or variable part does not fit, or whose variable length is negative, ends the walk (the
// results from it on keep the default key).
#pragma once

#include <vector>

#include "QuoteDataApi.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteAskKind.h"
#include "QuoteStockListAsk.h"

class QUOTEDATA_API CStockNowAsk : public CQuoteStockListAsk {
public:
    static constexpr unsigned kHeadSize = 5;         // type, index, u16 count
    static constexpr unsigned kItemSize = 14;        // u16 serial, u8 5, 11-byte key
    static constexpr unsigned kMaxStocks = 0xFFFF;   // the count is 16 bits
    static constexpr unsigned kBlockHeadSize = 23;   // head of one real-time block of the reply
    static constexpr unsigned char kItemFlag = 5;    // the fixed byte of every item, sent unchanged

    CStockNowAsk() : CQuoteStockListAsk(eAskStockNow) {}
    CStockNowAsk(const CStockNowAsk&) = default;
    CStockNowAsk& operator=(const CStockNowAsk&) = default;
    ~CStockNowAsk() override = default;

    // 1: every serial in the packet is 0 (the server sends whole blocks); 0 after construction.
    void SetReRequest(int reRequest) { m_nReRequest = reRequest; }
    int GetReRequest() const { return m_nReRequest; }

    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

protected:
    explicit CStockNowAsk(int askType) : CQuoteStockListAsk(askType) {}

    int m_nReRequest = 0;
};

class QUOTEDATA_API CStaticStockNowAsk : public CStockNowAsk {
public:
    static constexpr int kTimeOutMs = 10000;

    CStaticStockNowAsk() : CStockNowAsk(eAskStaticStockNow) {}
    CStaticStockNowAsk(const CStaticStockNowAsk&) = default;
    CStaticStockNowAsk& operator=(const CStaticStockNowAsk&) = default;
    ~CStaticStockNowAsk() override = default;

    int GetAskTimeOut() override { return kTimeOutMs; }
};

// The packet type of a stock-list quote request: 0x3C for kind 11, else 0x3E.
unsigned char StockNowAskPacketType(int askType);
