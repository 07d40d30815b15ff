// The byte layouts of a market's local files, behind their TVersionHead:
//
//   "MARKETData.Dt"            head {1044; 0; date; 0}, one TMarketFileData
//   "STOCKDATA.Dt"             head {1001; 0; date; checksum}, the static records
//   "MARKETStockTradeTime.Dt"  head {1044; 0; date; checksum}, one TScheduleRow per schedule
//
// The three files are one version of the market. The market file is written
// last, so it never describes stock or schedule files older than itself, and
// the loader refuses a stock or schedule file whose head date differs from
// the market file's date, or whose fourth head word is neither 0 (files
// written before the word carried the checksum) nor the market's checksum.
// A save torn between the files therefore reloads as the old market, the new
// one, or no market (which is then asked of the server again).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "vekutil/vekutil.h"

static_assert(std::endian::native == std::endian::little, "the local files are little-endian");

#pragma pack(push, 1)
// A period {u16 begin HHMM; u16 end HHMM}.
struct TFilePeriod {
    uint16_t wBegin;
    uint16_t wEnd;
};

// A trading schedule: call auction, up to ten continuous periods (unused ones
// zero), closing auction. One row of "MARKETStockTradeTime.Dt", and the
// market's own schedule inside "MARKETData.Dt".
struct TScheduleRow {
    TFilePeriod match;
    uint8_t cPeriodCount;  // at most 10
    TFilePeriod periods[10];
    TFilePeriod closeMatch;
};

// The data of "MARKETData.Dt".
struct TMarketFileData {
    uint32_t dwCheckSum;
    uint8_t cMarketID;
    char szName[32];  // NUL-terminated, at most 31 bytes
    uint8_t cLevel2;
    uint8_t cGear;
    int32_t nDate;  // YYYYMMDD
    int32_t nTime;
    TScheduleRow schedule;
    char szIndexCode[10];  // the index stock's code
    int32_t nStockCount;
    int32_t nScheduleCount;
    uint32_t dwStatusTimeLow;  // applied status time
    uint32_t dwStatusTimeHigh;
};
#pragma pack(pop)

static_assert(sizeof(TFilePeriod) == 4);
static_assert(sizeof(TScheduleRow) == 49, "a schedule row is 49 bytes");
static_assert(offsetof(TScheduleRow, cPeriodCount) == 4 && offsetof(TScheduleRow, closeMatch) == 45);
static_assert(sizeof(TMarketFileData) == 122, "the market file's data is 122 bytes");
static_assert(offsetof(TMarketFileData, cMarketID) == 4 && offsetof(TMarketFileData, szName) == 5 &&
              offsetof(TMarketFileData, cLevel2) == 37 && offsetof(TMarketFileData, nDate) == 39 &&
              offsetof(TMarketFileData, schedule) == 47 && offsetof(TMarketFileData, szIndexCode) == 96 &&
              offsetof(TMarketFileData, nStockCount) == 106 && offsetof(TMarketFileData, dwStatusTimeLow) == 114);

// The head of the stock and schedule files of a market version.
inline TVersionHead MarketVersionHead(uint32_t nVersion, int nDate, uint32_t dwCheckSum)
{
    return TVersionHead(nVersion, 0, static_cast<uint32_t>(nDate), dwCheckSum);
}

// A stock or schedule file head read back belongs to the market version of
// that date and checksum (a fourth word of 0 is accepted: older files).
inline bool IsHeadOfMarketVersion(const TVersionHead& head, int nDate, uint32_t dwCheckSum)
{
    return head.m_nParam2 == static_cast<uint32_t>(nDate) && (head.m_nParam3 == 0 || head.m_nParam3 == dwCheckSum);
}
