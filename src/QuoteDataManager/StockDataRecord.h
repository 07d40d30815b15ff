// Common head of one security's static record.
//
// A market keeps one static record per security; the records are the rows of
// "STOCKDATA.Dt", byte for byte, so this layout is a file format: fixed-width
// fields, packed, little-endian. Offsets 0..31 are the head every market shares,
// offsets 32 and 33 the two flags every market layout keeps. Everything after
// offset 34 (and the record size) belongs to the market's own record type, which
// derives from TStockDataRecord.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "static records are stored in memory exactly as in the stock file (little-endian)");

#pragma pack(push, 1)
struct TStockDataRecord {
    // Bytes of the code field, terminator included: a code holds at most 9 characters.
    static constexpr int kCodeSize = 10;
    static constexpr int kMaxCodeLength = kCodeSize - 1;
    // Value of the trading-schedule byte in a new record: no schedule assigned.
    static constexpr uint8_t kNoTradeTime = 255;
    static constexpr int32_t kDefaultTradeUnit = 100;

    uint8_t m_cMarketID;        //  0 market id
    char m_szCode[kCodeSize];   //  1 code, NUL-terminated
    uint16_t m_wType;           // 11 stock type word
    uint32_t m_dwSubType;       // 13 sub-type
    uint8_t m_cTradeTime;       // 17 trading schedule: 0 the market's own, n the n-th extra one, 255 none
    uint8_t m_cPrecision;       // 18 price precision (decimal places, read as a signed byte)
    uint8_t m_cCurrency;        // 19 currency
    int32_t m_nTradeUnit;       // 20 trading unit
    float m_fPrevClose;         // 24 previous close
    float m_f5DayVol;           // 28 five-day volume
    uint8_t m_cHalt;            // 32 non-zero: trading halted
    uint8_t m_cPinyinFlag;      // 33 1: stored initials came from the server's spelling

    // Length of the stored code; never reads past the field, even when a record
    // from a file carries no terminator.
    int CodeLength() const { return static_cast<int>(strnlen(m_szCode, kCodeSize)); }

    // Stores code (NUL-terminated, zero-padded). A code longer than kMaxCodeLength
    // characters (or null) is refused: false, and the field is left unchanged.
    bool SetCode(const char* code)
    {
        if (code == nullptr)
            return false;
        const size_t n = strnlen(code, kCodeSize);
        if (n > static_cast<size_t>(kMaxCodeLength))
            return false;
        std::memset(m_szCode, 0, sizeof(m_szCode));
        std::memcpy(m_szCode, code, n);
        return true;
    }

    // The new-record defaults of the common head: zero, no schedule, unit 100.
    void InitHead()
    {
        std::memset(this, 0, sizeof(TStockDataRecord));
        m_cTradeTime = kNoTradeTime;
        m_nTradeUnit = kDefaultTradeUnit;
    }
};
#pragma pack(pop)

// Size of the head every market shares (offsets 0..31); the flags follow it.
inline constexpr int kStockDataRecordHeadSize = 32;

static_assert(sizeof(TStockDataRecord) == 34);
static_assert(offsetof(TStockDataRecord, m_szCode) == 1);
static_assert(offsetof(TStockDataRecord, m_wType) == 11);
static_assert(offsetof(TStockDataRecord, m_dwSubType) == 13);
static_assert(offsetof(TStockDataRecord, m_cTradeTime) == 17);
static_assert(offsetof(TStockDataRecord, m_cPrecision) == 18);
static_assert(offsetof(TStockDataRecord, m_cCurrency) == 19);
static_assert(offsetof(TStockDataRecord, m_nTradeUnit) == 20);
static_assert(offsetof(TStockDataRecord, m_fPrevClose) == 24);
static_assert(offsetof(TStockDataRecord, m_f5DayVol) == 28);
static_assert(offsetof(TStockDataRecord, m_cHalt) == kStockDataRecordHeadSize);
static_assert(offsetof(TStockDataRecord, m_cPinyinFlag) == 33);
