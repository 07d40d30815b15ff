// The history reply decoders: every type's count against the packet length.
#include <gtest/gtest.h>

#include "QuoteReply.h"
#include "support/ExactBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// {type, 0, 0}, the count (16 or 32 bits), the ex-rights checksum, n items of zeros.
Bytes Reply(uint8_t type, uint64_t n, size_t items)
{
    // The claimed count n and the number of items present are separate arguments, so a reply can
    // claim more than it holds.
    Bytes out{type, 0, 0};
    const bool wide = type == 0x4D || type == 0x4F || type == 0x5F;
    // The count goes out low byte first, in four bytes for the tick types and two for the others.
    for (size_t i = 0; i < (wide ? 4u : 2u); ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    if (type == 0x5E) out.insert(out.end(), {0x78, 0x56, 0x34, 0x12});
    out.resize(out.size() + items * HistoryReplyItemSize(type), 0);
    return out;
}

TEST(HistoryReplyDecoder, CountsMustFitTheLength)
{
    // headSize is the three leading bytes plus the count, 3 + 2 = 5 or 3 + 4 = 7, and for 0x5E
    // also the four checksum bytes, 3 + 2 + 4 = 9.
    const struct {
        uint8_t type;
        size_t itemSize, headSize;
    } types[] = {{0x42, 16, 5}, {0x44, 16, 5}, {0x43, 4, 5},  {0x49, 8, 5},  {0x4A, 8, 5},  {0x4F, 41, 7},
                 {0x4D, 25, 7}, {0x5F, 25, 7}, {0x51, 44, 5}, {0x52, 44, 5}, {0x5C, 44, 5}, {0x5E, 392, 9}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        EXPECT_EQ(HistoryReplyItemSize(t.type), t.itemSize);
        const Bytes three = Reply(t.type, 3, 3);
        ASSERT_EQ(three.size(), t.headSize + 3 * t.itemSize);
        THistoryItems items;
        ExactBuffer whole(three);
        ASSERT_EQ(DecodeHistoryReply(t.type, whole.data.get(), whole.size, items), EQuoteReplyRefusal::eAccepted);
        EXPECT_EQ(items.m_nCount, 3u);
        EXPECT_EQ(items.m_pItems, whole.data.get() + t.headSize);
        EXPECT_EQ(items.m_dwCheckSum, t.type == 0x5E ? 0x12345678u : 0u);

        // One byte off the third item refuses the whole reply, and the count of 3 left by the
        // accepted call has to go back to 0.
        ExactBuffer cut(three, three.size() - 1);
        EXPECT_EQ(DecodeHistoryReply(t.type, cut.data.get(), cut.size, items), EQuoteReplyRefusal::eShortPacket);
        EXPECT_EQ(items.m_nCount, 0u);
        ExactBuffer head(three, t.headSize - 1);
        EXPECT_EQ(DecodeHistoryReply(t.type, head.data.get(), head.size, items), EQuoteReplyRefusal::eShortPacket);
        // The largest count the field can hold, with one item behind it. For the wide types count
        // times item size no longer fits 32 bits.
        const Bytes huge = Reply(t.type, t.headSize == 7 ? 0xFFFFFFFFull : 0xFFFF, 1);
        ExactBuffer lying(huge);
        EXPECT_EQ(DecodeHistoryReply(t.type, lying.data.get(), lying.size, items), EQuoteReplyRefusal::eShortPacket);
        // A count of zero is a valid reply, but its item pointer is null, so readers must go by
        // the count.
        const Bytes none = Reply(t.type, 0, 0);
        ExactBuffer empty(none);
        ASSERT_EQ(DecodeHistoryReply(t.type, empty.data.get(), empty.size, items), EQuoteReplyRefusal::eAccepted);
        EXPECT_EQ(items.m_nCount, 0u);
        EXPECT_EQ(items.m_pItems, nullptr);
        EXPECT_EQ(DecodeHistoryReply(t.type, nullptr, 0, items), EQuoteReplyRefusal::eNoPacket);
    }
    // 0x4B is not a type this decoder knows, so it is refused for its type although a count of 1
    // follows the head.
    THistoryItems items;
    const Bytes other{0x4B, 0, 0, 1, 0};
    EXPECT_EQ(DecodeHistoryReply(0x4B, other.data(), other.size(), items), EQuoteReplyRefusal::eBadValue);
}

}  // namespace
