// Decoders of the history reply bodies: bytes and length in, a view of the
// counted items (pointing into the packet) or a refusal reason out. Nothing is
// stored here. Sizes are computed in 64 bits; a count the packet cannot hold
// is refused. Bytes after the last item are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTraceReplyItemSize = 41;   // 0x4F
inline constexpr size_t kAuctionReplyItemSize = 25; // 0x4D, 0x5F
inline constexpr size_t kMinuteReplyItemSize = 16;  // 0x42, 0x44
inline constexpr size_t kMinuteExtReplyItemSize = 8; // 0x49, 0x4A (0x43: 4)
inline constexpr size_t kAdvanceReplyItemSize = 4;
inline constexpr size_t kKLineReplyItemSize = 44;   // 0x51, 0x52, 0x5C
inline constexpr size_t kCQReplyItemSize = 392;     // 0x5E

struct THistoryItems {
    uint32_t count = 0;
    const uint8_t* items = nullptr; // count x itemSize bytes
    size_t itemSize = 0;
    uint32_t checksum = 0;          // the ex-rights reply only
};

// u16 n at 3, n items from 5.
bool DecodeCountedItems16(const uint8_t* pkt, size_t len, size_t itemSize, THistoryItems& out, const char** why);
// u32 n at 3, n items from 7 (the tick replies).
bool DecodeCountedItems32(const uint8_t* pkt, size_t len, size_t itemSize, THistoryItems& out, const char** why);
// u16 n at 3, u32 checksum at 5, n 392-byte records from 9.
bool DecodeCQReply(const uint8_t* pkt, size_t len, THistoryItems& out, const char** why);
