/*
 * Each decoder resets its result, reads the header fields from offset 3 and leaves the rest to the
 * shared Items, which checks the count and sets the view. A refused reply therefore leaves an
 * empty result, with its checksum still 0.
 */
#include "HistoryReply.h"

#include "vekutil/ByteReader.h"

namespace {

bool Items(ByteReader& in, uint64_t n, size_t itemSize, THistoryItems& out, const char** why)
{
    if (!in.ok()) {
        if (why) *why = "reply shorter than its count";
        return false;
    }
    // Dividing the bytes left avoids a product of count and size that could overflow. With 100
    // bytes left and 41-byte items, 2 fit, so a count of 3 is refused.
    if (itemSize == 0 || n > in.remaining() / itemSize) {
        if (why) *why = "count does not fit the reply";
        return false;
    }
    out.count = static_cast<uint32_t>(n);
    out.itemSize = itemSize;
    out.items = n ? in.current() : nullptr;
    return true;
}

}  // namespace

bool DecodeCountedItems16(const uint8_t* pkt, size_t len, size_t itemSize, THistoryItems& out, const char** why)
{
    out = THistoryItems();
    ByteReader in(pkt, pkt ? len : 0);
    in.seek(3);
    const uint16_t n = in.u16();
    return Items(in, n, itemSize, out, why);
}

bool DecodeCountedItems32(const uint8_t* pkt, size_t len, size_t itemSize, THistoryItems& out, const char** why)
{
    out = THistoryItems();
    ByteReader in(pkt, pkt ? len : 0);
    in.seek(3);
    const uint32_t n = in.u32();
    return Items(in, n, itemSize, out, why);
}

bool DecodeCQReply(const uint8_t* pkt, size_t len, THistoryItems& out, const char** why)
{
    out = THistoryItems();
    ByteReader in(pkt, pkt ? len : 0);
    in.seek(3);
    const uint16_t n = in.u16();
    const uint32_t checksum = in.u32();
    if (!Items(in, n, kCQReplyItemSize, out, why)) return false;
    out.checksum = checksum;
    return true;
}
