// TStockNowRecord: one security's real-time quote record, 235 bytes, packed.
// The market keeps one per security, zeroed at allocation, in an array
// parallel to its static records. The fields are given with the real-time
// record code; until then the record is its bytes, and the market reads the
// two positions it fills at allocation.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct TStockNowRecord {
    static constexpr int kPrevCloseOffset = 8;     // f32 previous close
    static constexpr int kPreSettleOffset = 137;   // f32 pre-settlement price (futures)

    uint8_t m_Bytes[235];
};
#pragma pack(pop)

static_assert(sizeof(TStockNowRecord) == 235, "the real-time record is 235 bytes");
