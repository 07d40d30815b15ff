// The per-security history records: the same bytes in memory, in the files
// under the market folder and (apart from the K-line and ex-rights records,
// which travel as they are) built from the quote replies. Little-endian,
// packed, fixed-width fields only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vekutil/vekutil.h"

#pragma pack(push, 1)

// One minute of today (the "Minute" folder, "<code>.dat", head {1002, 0, 0, 0}).
struct TMinuteRecord {
    uint32_t m_dwZero;     // always 0 (taken as the date of the minute head)
    float m_fPrevClose;    // previous close of the stock record
    int32_t m_nTime;       // HHMM of the minute
    float m_fPrice;
    float m_fVolume;
    float m_fAmount;
    float m_fAvgPrice;
};
static_assert(sizeof(TMinuteRecord) == 28, "TMinuteRecord is 28 bytes on disk");

// The extension fields of one minute ("<code>.ext", no head). Each of the
// three extension replies owns its fields and leaves the others alone.
struct TMinuteExtRecord {
    uint32_t m_dwZero;
    float m_fPrevClose;
    uint16_t m_wAdvance;   // advance-decline reply
    uint16_t m_wDecline;
    uint32_t m_dwBuyTotal; // buy-total reply: its two values
    float m_fBuyTotal;
    float m_fBuySell1;     // all-buy-sell-count reply: its two values
    float m_fBuySell2;
};
static_assert(sizeof(TMinuteExtRecord) == 28, "TMinuteExtRecord is 28 bytes on disk");

// One tick (the "Tick", "MatchTick" and "CloseMatchTick" folders, head {1003, 0, 0, 0}).
struct TTraceRecord {
    uint32_t m_dwDate;     // YYYYMMDD; 0 for the auction ticks
    uint32_t m_dwTime;     // HHMMSS
    float m_fPrice;
    float m_fVolume;       // cumulative
    float m_fAmount;       // cumulative
    uint32_t m_dwCount;    // cumulative trade count
    float m_fValueA;
    float m_fVolumeLessA;  // cumulative volume minus value A
    uint8_t m_cFlag;
    float m_fValue1;
    float m_fValue2;
    uint32_t m_dwValue3;
    float m_fValue4;
};
static_assert(sizeof(TTraceRecord) == 49, "TTraceRecord is 49 bytes on disk");

// One K-line bar (the His period folders, head {1002, 0, first date, last date}).
// The bar time is kept as the raw 8 bytes of a CSmartTime: a record array is
// packed (44-byte stride), so the member is reached through Time()/SetTime().
struct TKLineRecord {
    int64_t m_nTime;       // CSmartTime::GetTime64 of the bar
    float m_fOpen;
    float m_fHigh;
    float m_fLow;
    float m_fClose;
    float m_fVolume;
    float m_fAmount;
    uint32_t m_dwCount;
    uint8_t m_Extra2[4];   // two u16, or an f32 for futures
    float m_fExtra3;       // futures day bars

    CSmartTime Time() const { return CSmartTime(static_cast<int64_t>(m_nTime)); }
    void SetTime(const CSmartTime& t) { m_nTime = t.GetTime64(); }
};
static_assert(sizeof(CSmartTime) == 8, "the bar time is 8 bytes");
static_assert(sizeof(TKLineRecord) == 44, "TKLineRecord is 44 bytes on disk");

// One ex-rights record, kept exactly as received ("ExRight", head {1004, checksum, 0, 0}).
struct TCQRecord {
    uint8_t m_Bytes[392];
};
static_assert(sizeof(TCQRecord) == 392, "TCQRecord is 392 bytes on disk");

#pragma pack(pop)

// Offsets inside a TCQRecord.
namespace cq_record {
inline constexpr size_t kTextOffset = 24;   // the text field
inline constexpr size_t kTextSize = 116;
inline constexpr size_t kUnusedOffset = 149; // bytes 149..151 are never copied
inline constexpr size_t kUnusedSize = 3;
inline constexpr size_t kWeekOffset = 152;  // twelve 32-bit values per period
inline constexpr size_t kMonthOffset = 200;
inline constexpr size_t kYearOffset = 248;
inline constexpr size_t kQuarterOffset = 296;
inline constexpr size_t kHalfYearOffset = 344;
inline constexpr size_t kPeriodValues = 12;
}  // namespace cq_record

// Head versions of the history files.
inline constexpr uint32_t kMinuteFileVersion = 1002;
inline constexpr uint32_t kKLineFileVersion = 1002;
inline constexpr uint32_t kTraceFileVersion = 1003;
inline constexpr uint32_t kCQFileVersion = 1004;

// The version of a file kind 0..14 (kind 0 is the K-line file); 0 for any other kind.
inline constexpr uint32_t KLineCacheFileVersion(int kind)
{
    constexpr uint32_t table[15] = {1002, 1004, 1002, 1001, 1000, 1003, 1000, 1018,
                                    1001, 1002, 1043, 1044, 1000, 1001, 1044};
    return (kind >= 0 && kind < 15) ? table[kind] : 0;
}
static_assert(KLineCacheFileVersion(0) == kKLineFileVersion, "the K-line writer uses kind 0");
