// The time-series quote requests of one security, and the value classes of the
// information-mine results.
//
// Every packet starts {u8 type; i16 slot index}; the key is the market id byte
// and the code in 10 bytes (at most 10 characters, zero-filled). All fields are
// public; the host sets them after construction.
//
//   class                kind  type  bytes
//   CMinuteAsk           1     0x44  14: key at 3 (today: the date is 0 or the market's trade date, extra 0)
//                              0x4B  20: key at 3, u32 date at 14, u16 extra word at 18 (a past day)
//   CMinuteExtAsk        2-9   0x43 (kind 2), 0x49 (kind 8), 0x4A (kind 9), 14: key at 3;
//                              kinds 3 to 7 have no packet (GetRequestData gives 0)
//   CKLineAsk            16    0x4F  16 for period TRACE: u16 0xFFFF at 3, key at 5
//                              0x51  19: key at 3, wire period at 14, u16 start at 15, u16 bar count at 17
//   CKLineAsk2           17    0x52  23: key at 3, base period at 14, u32 from date at 15, u32 to date at 19
//   CBackwardKLineAsk    18    0x5C  25: key at 3, wire period at 14, u32 date at 15, u32 first count at 19,
//                                    u16 second count at 23
//   CTraceAsk            21    0x4F  16: u16 tick count at 3 (0xFFFF all), key at 5
//   CMatchTraceAsk       41    0x4D  as CTraceAsk
//   CCloseMatchTraceAsk  42    0x5F  as CTraceAsk
//   CCQAsk               26    0x5E  18: key at 3, i32 request checksum at 14
//   CIMTitleAsk          19    0x72  28: vendor id at 3, kind at 4, u32 begin at 5, u32 end at 9, key at 13
//   CIMContentAsk        20    0x73  24: vendor id at 3, kind at 4, key at 5, u32 information id at 16
// The wire and base period codes are the table of KLineWireCode.h. A bar count,
// start or second count above 65535 is sent as 65535 (a negative one as 0),
// never wrapped. The title and content packets end in zero bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "KLinePeriod.h"
#include "QuoteAskKind.h"
#include "Stock.h"

// The minute-extension series; kind = type + 2.
enum EMinuteExtType : int32_t {
    eMinuteExtAdvanceDecline = 0,   // kind 2, 0x43
    eMinuteExtBuyTotal = 6,         // kind 8, 0x49
    eMinuteExtAllBuySellCount = 7,  // kind 9, 0x4A
};

// The base of the single-security requests: the stock, and IsMatch on its market.
class QUOTEDATA_API CStockSeriesAsk : public CQuoteAskBase {
public:
    bool IsMatch(EQuoteChannelType channelType, char market) override;

    CStockBase m_Stock;

protected:
    explicit CStockSeriesAsk(int kind) : CQuoteAskBase(kind) {}
    CStockSeriesAsk(const CStockSeriesAsk&) = default;
    CStockSeriesAsk& operator=(const CStockSeriesAsk&) = default;
};

class QUOTEDATA_API CMinuteAsk : public CStockSeriesAsk {
public:
    CMinuteAsk() : CStockSeriesAsk(eAskMinute) {}
    CMinuteAsk(const CMinuteAsk&) = default;
    CMinuteAsk& operator=(const CMinuteAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    int32_t m_nDate = 0;   // YYYYMMDD, 0 today
    int32_t m_nExtra = 0;  // sent as the last u16 of the past-day packet; non-zero forces that form
};

class QUOTEDATA_API CMinuteExtAsk : public CStockSeriesAsk {
public:
    CMinuteExtAsk() : CStockSeriesAsk(eAskMinuteExtFirst) {}
    // A type above 7 (or negative) leaves kind 0, which no channel takes.
    explicit CMinuteExtAsk(int32_t type) : CStockSeriesAsk(type >= 0 && type <= 7 ? type + 2 : 0) {}
    CMinuteExtAsk(const CMinuteExtAsk&) = default;
    CMinuteExtAsk& operator=(const CMinuteExtAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // The packet type of a kind; 0 for the kinds that send nothing.
    static uint8_t PacketType(int kind);
};

class QUOTEDATA_API CKLineAsk : public CStockSeriesAsk {
public:
    static constexpr int kDayMinutes = 241;

    CKLineAsk() : CStockSeriesAsk(eAskKLine), m_Period(DAY) {}
    CKLineAsk(const CKLineAsk&) = default;
    CKLineAsk& operator=(const CKLineAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // The bar count sent: the larger of count and one trading day's bars of the period.
    int GetBarCount();

    CKLinePeriod m_Period;
    int32_t m_nStart = 0;  // bars already held, counted from the newest
    int32_t m_nCount = 0;
};

class QUOTEDATA_API CKLineAsk2 : public CStockSeriesAsk {
public:
    CKLineAsk2() : CStockSeriesAsk(eAskKLine2), m_Period(DAY) {}
    CKLineAsk2(const CKLineAsk2&) = default;
    CKLineAsk2& operator=(const CKLineAsk2&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    CKLinePeriod m_Period;
    int64_t m_nFromDate = 0;  // YYYYMMDD
    int64_t m_nToDate = 0;
};

class QUOTEDATA_API CBackwardKLineAsk : public CStockSeriesAsk {
public:
    CBackwardKLineAsk() : CStockSeriesAsk(eAskBackwardKLine), m_Period(static_cast<EKLinePeriod>(-2)) {}
    CBackwardKLineAsk(const CBackwardKLineAsk&) = default;
    CBackwardKLineAsk& operator=(const CBackwardKLineAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    CKLinePeriod m_Period;
    int32_t m_nDate = 0;         // YYYYMMDD
    int32_t m_nFirstCount = 0;
    int32_t m_nSecondCount = 0;
};

class QUOTEDATA_API CTraceAsk : public CStockSeriesAsk {
public:
    static constexpr int kTimeOutMs = 10000;

    CTraceAsk() : CStockSeriesAsk(eAskTrace) {}
    explicit CTraceAsk(short count) : CStockSeriesAsk(eAskTrace), m_nTraceCount(count) {}
    CTraceAsk(const CTraceAsk&) = default;
    CTraceAsk& operator=(const CTraceAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetAskTimeOut() override { return kTimeOutMs; }
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    int32_t m_nExtra = 0;         // compared, not sent
    int16_t m_nTraceCount = -1;   // -1: all ticks of the day

protected:
    CTraceAsk(int kind, short count) : CStockSeriesAsk(kind), m_nTraceCount(count) {}
};

class QUOTEDATA_API CMatchTraceAsk : public CTraceAsk {
public:
    CMatchTraceAsk() : CTraceAsk(eAskMatchTrace, -1) {}
    explicit CMatchTraceAsk(short count) : CTraceAsk(eAskMatchTrace, count) {}
};

class QUOTEDATA_API CCloseMatchTraceAsk : public CTraceAsk {
public:
    CCloseMatchTraceAsk() : CTraceAsk(eAskCloseMatchTrace, -1) {}
    explicit CCloseMatchTraceAsk(short count) : CTraceAsk(eAskCloseMatchTrace, count) {}
};

class QUOTEDATA_API CCQAsk : public CQuoteAskBase {
public:
    CCQAsk() : CQuoteAskBase(eAskCQ) {}
    CCQAsk(const CCQAsk&) = default;
    CCQAsk& operator=(const CCQAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    // Sets the request checksum from the records the stock's cache holds, then builds.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // After the framework's handling: with result 0 and a reply of at least 9
    // bytes, the reply checksum becomes the u32 at 5.
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

    int32_t GetReqCheckSum() const { return m_nReqCheckSum; }
    int32_t GetRspCheckSum() const { return m_nRspCheckSum; }

    CStock m_Stock;
    int32_t m_nReqCheckSum = 0;
    int32_t m_nRspCheckSum = 0;
};

class QUOTEDATA_API CIMTitleAsk : public CStockSeriesAsk {
public:
    CIMTitleAsk() : CStockSeriesAsk(eAskIMTitle) {}
    CIMTitleAsk(const CIMTitleAsk&) = default;
    CIMTitleAsk& operator=(const CIMTitleAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    uint8_t m_cInfoKind = 0;   // 1: history items
    int32_t m_nBeginDate = 0;  // YYYYMMDD
    int32_t m_nEndDate = 0;
};

class QUOTEDATA_API CIMContentAsk : public CStockSeriesAsk {
public:
    CIMContentAsk() : CStockSeriesAsk(eAskIMContent) {}
    CIMContentAsk(const CIMContentAsk&) = default;
    CIMContentAsk& operator=(const CIMContentAsk&) = default;

    bool EqualTo(CQuoteAskBase* other) override;
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;

    uint8_t m_cVendorID = 0;   // only for the local look-up; the packet carries the default vendor
    uint8_t m_cInfoKind = 0;
    int32_t m_nInfoID = 0;
};

// The vendor id of the first vendor of the information-mine store; 0 when none.
QUOTEDATA_API char GetDefaultIMVendorID();

class QUOTEDATA_API CInfoMine {
public:
    struct TInfoMineData {
        uint32_t m_dwReply = 0;
        uint32_t m_dwDate = 0;
        uint32_t m_dwTime = 0;
        uint32_t m_dwInfoID = 0;
        uint8_t m_cVendorID = 0;
        uint8_t m_cContentFlag = 0;
        uint32_t m_dwTextOffset = 0;
        uint32_t m_dwTextLength = 0;
        uint32_t m_dwReserved = 0;
        CString m_str1;
        CString m_str2;
        CString m_strTitle;
        CString m_strCode;
    };

    int size() const { return static_cast<int>(m_Data.size()); }
    bool empty() const { return m_Data.empty(); }
    void clear() { m_Data.clear(); }
    void resize(int n) { m_Data.resize(n > 0 ? static_cast<size_t>(n) : 0u); }
    // An index outside the rows gives a shared default row.
    TInfoMineData& operator[](int i);
    void AddInfoMineData(const TInfoMineData& row) { m_Data.push_back(row); }
    const std::vector<TInfoMineData>& GetInfoMineData() const { return m_Data; }

private:
    std::vector<TInfoMineData> m_Data;
};

class QUOTEDATA_API CInfoMineConetent {
public:
    void SetConetent(const char* text) { m_strContent = text ? text : ""; }
    const CString& GetConetent() const { return m_strContent; }

private:
    CString m_strContent;
};
