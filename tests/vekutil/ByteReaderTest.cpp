/*
 * Checks that fields written by ByteWriter come back unchanged through ByteReader, and that
 * readers and writers refuse what does not fit. Encode and Decode walk the same fields in the same
 * order, so the round trip and the truncation test share one layout. The remaining tests use small
 * arrays to pin down the state after a failure, text fields of fixed width and writing into a
 * bounded buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vekutil/ByteReader.h"

namespace {

struct Record {
    uint8_t a;
    uint16_t b;
    uint32_t c;
    uint64_t d;
    float e;
    double f;
    char name[6];
};
// The sum is 33 bytes. sizeof(Record) would not do, since it may include padding that is never
// written.
constexpr size_t kRecordBytes = 1 + 2 + 4 + 8 + 4 + 8 + 6;

std::vector<uint8_t> Encode() {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0x11);
    w.u16(0x2233);
    w.u32(0x44556677);
    w.u64(0x8899AABBCCDDEEFFull);
    w.f32(1.5f);
    w.f64(-2.25);
    w.text("SH", 6);
    return out;
}

// The single results are ignored on purpose: a failure sticks, so ok() at the end covers every
// field.
bool Decode(const uint8_t* p, size_t n, Record& r) {
    ByteReader in(p, n);
    in.u8(r.a);
    in.u16(r.b);
    in.u32(r.c);
    in.u64(r.d);
    in.f32(r.e);
    in.f64(r.f);
    in.text(r.name, sizeof r.name, 6);
    EXPECT_LE(in.position(), n);
    return in.ok();
}

}  // namespace

TEST(ByteReader, RoundTripLittleEndian) {
    std::vector<uint8_t> bytes = Encode();
    ASSERT_EQ(bytes.size(), kRecordBytes);
    EXPECT_EQ(bytes[1], 0x33); // low byte first
    EXPECT_EQ(bytes[2], 0x22);
    Record r{};
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), r));
    EXPECT_EQ(r.a, 0x11);
    EXPECT_EQ(r.b, 0x2233);
    EXPECT_EQ(r.c, 0x44556677u);
    EXPECT_EQ(r.d, 0x8899AABBCCDDEEFFull);
    EXPECT_EQ(r.e, 1.5f);
    EXPECT_EQ(r.f, -2.25);
    EXPECT_STREQ(r.name, "SH");
}

TEST(ByteReader, RefusesEveryShortLength) {
    std::vector<uint8_t> bytes = Encode();
    // At n = 27 all the numbers are complete and only the text is missing, which must fail as
    // well.
    for (size_t n = 0; n < kRecordBytes; ++n) {
        // A copy of exactly n bytes, so that ASan sees any read past it.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        Record r{};
        EXPECT_FALSE(Decode(cut.data(), cut.size(), r)) << n;
    }
    Record r{};
    EXPECT_FALSE(Decode(nullptr, 100, r)); // no data counts as none
}

TEST(ByteReader, FailedReadsLeaveStateAndOutputsDefined) {
    const uint8_t three[3] = {1, 2, 3};
    ByteReader in(three, sizeof three);
    uint32_t v = 99;
    EXPECT_FALSE(in.u32(v));
    // A failed read zeroes its output and consumes nothing, even though three bytes were
    // available.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(in.position(), 0u);
    EXPECT_FALSE(in.ok());
    uint8_t b = 7;
    EXPECT_FALSE(in.u8(b)); // a failed reader stays failed
    EXPECT_EQ(in.remaining(), 3u);

    ByteReader again(three, sizeof three);
    EXPECT_TRUE(again.skip(2));
    EXPECT_EQ(again.u8(), 3);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(again.view(1), nullptr);
    EXPECT_FALSE(again.seek(4));

    ByteReader counts(three, sizeof three);
    EXPECT_TRUE(counts.fits(3, 1));
    EXPECT_FALSE(counts.fits(4, 1));
    EXPECT_FALSE(counts.fits(0xFFFFFFFFFFFFFFFFull, 44)); // no overflow
}

TEST(ByteReader, FixedTextFieldIsBounded) {
    const char field[8] = {'6', '0', '0', '0', '0', '0', '7', '8'}; // no NUL inside
    ByteReader in(field, sizeof field);
    // Room for four characters and the terminator, while the reader still advances by the full
    // width of 8.
    char small[5];
    EXPECT_TRUE(in.text(small, sizeof small, 8));
    EXPECT_STREQ(small, "6000"); // cut to the caller's buffer
    EXPECT_TRUE(in.empty());     // the whole field is consumed
    ByteReader in2(field, sizeof field);
    std::string s;
    EXPECT_TRUE(in2.text(s, 8));
    EXPECT_EQ(s, "60000078");
    ByteReader in3(field, 4);
    EXPECT_FALSE(in3.text(s, 8));
    // The failed read also clears the text left from the read before.
    EXPECT_TRUE(s.empty());
}

TEST(FixedByteWriter, RefusesWhatDoesNotFit) {
    uint8_t buf[6];
    FixedByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.u32(0x01020304));
    // Four of the six bytes are used, so another four do not fit; the size stays at 4.
    EXPECT_FALSE(w.u32(5));
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(buf[0], 4);

    uint8_t t[4];
    FixedByteWriter tw(t, sizeof t);
    EXPECT_TRUE(tw.text("ab", 4));
    EXPECT_EQ(std::memcmp(t, "ab\0\0", 4), 0);

    std::vector<uint8_t> v;
    ByteWriter bw(v);
    bw.u16(0);
    EXPECT_TRUE(bw.patch<uint16_t>(0, 0xBEEF));
    // Only two bytes have been written, so a four-byte patch is refused. The check of v[0] shows
    // that it changed nothing.
    EXPECT_FALSE(bw.patch<uint32_t>(0, 1));
    EXPECT_EQ(v[0], 0xEF);
}
