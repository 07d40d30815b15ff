// Compressed replies: the size checks and unpacking.
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "PacketBytes.h"
#include "QuotePacket.h"
#include "vekutil/ByteReader.h"

namespace {

// Builds compressed replies by hand and checks three steps on them: parsing the 11-byte head,
// comparing its two size fields with the bytes received, and unpacking the stream with zlib.
// InnerPacket makes the plain bytes, Deflate turns them into a stream, and CompressAsk puts a head
// in front whose sizes the test chooses freely. Unpack runs parser and unpacker on the received
// part and returns the result code with the bytes. The size check is a separate call whose verdict
// does not stop the unpacking, so some rows expect a mismatch together with Z_OK.
Bytes InnerPacket(size_t size)
{
    Bytes p(size);
    // The three writes need size to be at least 3. The loop then fills the rest with a
    // 16-character text that repeats, so i = 3 takes its fourth character and i = 16 its first.
    p[0] = 0x25;
    p[1] = 0x05;
    p[2] = 0x00;
    for (size_t i = 3; i < size; ++i) p[i] = static_cast<uint8_t>("<Market id=\"1\"/>"[i % 16]);
    return p;
}

Bytes Deflate(const Bytes& raw)
{
    // compress reads n as the room in out and writes back the bytes used, so the buffer starts at
    // the worst-case size and is trimmed afterwards.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

// {0x11; index; srcSize; compressSize} then the stream.
Bytes CompressAsk(uint32_t srcSize, uint32_t compressSize, const Bytes& stream, int16_t index = 5)
{
    // Both sizes go in as given and are not taken from the stream, which lets a test state wrong
    // ones. The stream starts at offset 11: 1 byte, 2 for the index and twice 4 for the sizes.
    Bytes p;
    ByteWriter w(p);
    w.u8(0x11);
    w.i16(index);
    w.u32(srcSize);
    w.u32(compressSize);
    w.bytes(stream.data(), stream.size());
    return p;
}

struct Unpacked {
    int rc;
    Bytes bytes;
};

Unpacked Unpack(const Bytes& packet, size_t received)
{
    ExactBuffer copy(packet, received);
    TCompressAskHead head{};
    EXPECT_TRUE(ParseCompressAskHead(copy.data.get(), copy.size, head));
    CUnpackedPacket out;
    const int rc = UnpackCompressAsk(copy.data.get(), copy.size, head, out);
    // A failed unpack must leave out empty, with no partly unpacked bytes to pick up.
    if (rc != Z_OK) {
        EXPECT_EQ(out.GetData(), nullptr);
        EXPECT_EQ(out.GetLength(), 0u);
        return {rc, {}};
    }
    const auto* p = reinterpret_cast<const uint8_t*>(out.GetData());
    return {rc, Bytes(p, p + out.GetLength())};
}

TEST(CompressAsk, SizeCheckTable)
{
    // The first row agrees because 100 + 11 = 111. With 0xFFFFFFF8 a 32-bit sum would wrap to 3,
    // the very length received, yet the row demands a mismatch. The 100 MiB limit outranks the
    // other checks: above 0x6400000 the answer is too large even when compressed size and received
    // length agree.
    struct Case {
        const char* name;
        uint32_t src;
        uint32_t compressed;
        unsigned received;
        ECompressSizeCheck expected;
    } cases[] = {
        {"agreeing", 1000, 100, 111, eCompressSizeOk},
        {"agreeing at 16 MiB", 0x1000000, 0x1000000 - 11, 0x1000000, eCompressSizeOk},
        {"received disagrees", 1000, 100, 112, eCompressSizeMismatch},
        {"compressed size lies low", 1000, 50, 111, eCompressSizeMismatch},
        {"compressed size near the top", 1000, 0xFFFFFFF8u, 3, eCompressSizeMismatch},  // no wrap to equal
        {"received above 16 MiB", 1000, 0x1000001 - 11, 0x1000001, eCompressSizeMismatch},
        {"unpacked above 16 MiB", 0x1000001, 100, 111, eCompressSizeMismatch},
        {"unpacked at 100 MiB", 0x6400000, 100, 111, eCompressSizeMismatch},
        {"unpacked above 100 MiB", 0x6400001, 100, 111, eCompressSizeTooLarge},
        {"unpacked above 100 MiB, sizes agreeing", 0xFFFFFFFFu, 100, 111, eCompressSizeTooLarge},
    };
    for (const Case& c : cases) {
        TCompressAskHead head{};
        head.m_dwSrcSize = c.src;
        head.m_dwCompressSize = c.compressed;
        EXPECT_EQ(CheckCompressAskSizes(head, c.received), c.expected) << c.name;
    }
}

TEST(CompressAsk, ValidPacketUnpacksToTheInnerPacket)
{
    const Bytes inner = InnerPacket(5000);
    const Bytes stream = Deflate(inner);
    const Bytes packet = CompressAsk(5000, static_cast<uint32_t>(stream.size()), stream);
    TCompressAskHead head{};
    ASSERT_TRUE(ParseCompressAskHead(packet.data(), static_cast<unsigned>(packet.size()), head));
    EXPECT_EQ(CheckCompressAskSizes(head, static_cast<unsigned>(packet.size())), eCompressSizeOk);

    const Unpacked u = Unpack(packet, packet.size());
    ASSERT_EQ(u.rc, Z_OK);
    EXPECT_EQ(u.bytes, inner);
}

TEST(CompressAsk, SizesThatDisagreeUnderTheLimitStillUnpack)
{
    const Bytes inner = InnerPacket(3000);
    const Bytes stream = Deflate(inner);
    // With src 2999 the fields match the packet, since the check cannot see how much the stream
    // holds; the shortage of one byte shows up only in unpacking. A declared size of 0 ends in a
    // different error code.
    struct Case {
        const char* name;
        uint32_t src;
        uint32_t compressed;
        ECompressSizeCheck check;
        int rc;
        size_t length;  // what zlib produced
    } cases[] = {
        // The compressed size is wrong both ways: zlib is given the bytes received, not the field.
        {"compressed size too small", 3000, 4, eCompressSizeMismatch, Z_OK, 3000},
        {"compressed size too large", 3000, 0x7FFFFFFF, eCompressSizeMismatch, Z_OK, 3000},
        // A buffer larger than the packet: routed with the length zlib produced.
        {"unpacked size too large", 0x2000000, static_cast<uint32_t>(stream.size()), eCompressSizeMismatch, Z_OK, 3000},
        // Sizes that agree with the packet, but a buffer too small for the stream.
        {"unpacked size too small", 2999, static_cast<uint32_t>(stream.size()), eCompressSizeOk, Z_BUF_ERROR, 0},
        {"unpacked size 0", 0, static_cast<uint32_t>(stream.size()), eCompressSizeOk, Z_DATA_ERROR, 0},
    };
    for (const Case& c : cases) {
        const Bytes packet = CompressAsk(c.src, c.compressed, stream);
        TCompressAskHead head{};
        ASSERT_TRUE(ParseCompressAskHead(packet.data(), static_cast<unsigned>(packet.size()), head));
        EXPECT_EQ(CheckCompressAskSizes(head, static_cast<unsigned>(packet.size())), c.check) << c.name;
        const Unpacked u = Unpack(packet, packet.size());
        EXPECT_EQ(u.rc, c.rc) << c.name;
        EXPECT_EQ(u.bytes.size(), c.length) << c.name;
        if (c.rc == Z_OK) {
            EXPECT_EQ(u.bytes, inner) << c.name;
        }
    }
}

TEST(CompressAsk, AboveOneHundredMiBIsRefused)
{
    // The stream is valid and holds just 100 bytes, so the refusal comes from the declared size,
    // one byte above 0x6400000.
    const Bytes stream = Deflate(InnerPacket(100));
    const Bytes packet = CompressAsk(0x6400001, static_cast<uint32_t>(stream.size()), stream);
    TCompressAskHead head{};
    ASSERT_TRUE(ParseCompressAskHead(packet.data(), static_cast<unsigned>(packet.size()), head));
    EXPECT_EQ(CheckCompressAskSizes(head, static_cast<unsigned>(packet.size())), eCompressSizeTooLarge);
    EXPECT_EQ(Unpack(packet, packet.size()).rc, Z_MEM_ERROR);
}

TEST(CompressAsk, CorruptStreamIsAnError)
{
    const Bytes inner = InnerPacket(2000);
    Bytes stream = Deflate(inner);
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"zlib header", 0, 0x00},
        {"inside the data", 5, 0xFF},
        {"adler checksum", 0, 0},  // patched below: the last byte
    };
    for (Case c : cases) {
        Bytes bad = stream;
        if (std::string(c.name) == "adler checksum") {
            c.at = bad.size() - 1;
            // XOR with a non-zero value is sure to change the byte. The compressed data is intact
            // in this row, so only the checksum comparison can report the error.
            c.value = static_cast<uint8_t>(bad.back() ^ 0x5A);
        }
        bad[c.at] = c.value;
        const Bytes packet = CompressAsk(2000, static_cast<uint32_t>(bad.size()), bad);
        const Unpacked u = Unpack(packet, packet.size());
        EXPECT_NE(u.rc, Z_OK) << c.name;
    }
}

TEST(CompressAsk, TruncatedStreamIsAnErrorAndNothingIsReadPastTheEnd)
{
    const Bytes inner = InnerPacket(4000);
    const Bytes stream = Deflate(inner);
    const Bytes packet = CompressAsk(4000, static_cast<uint32_t>(stream.size()), stream);
    // Every received length from the bare head up to one byte short of the whole packet.
    for (size_t received = 11; received < packet.size(); ++received) {
        // The head keeps stating the full stream size while fewer bytes arrive. At received = 11
        // the stream is empty; at one short only the last checksum byte is missing, and that must
        // fail too.
        const Unpacked u = Unpack(packet, received);
        EXPECT_NE(u.rc, Z_OK) << received;
    }
}

TEST(CompressAsk, ShorterThanTheHeadIsAnError)
{
    const Bytes packet = CompressAsk(10, 0, {});
    TCompressAskHead head{};
    // Filled by hand, because a packet shorter than 11 bytes cannot supply a head; the unpacker
    // has to check the length itself.
    head.m_dwSrcSize = 10;
    for (unsigned n = 0; n < 11; ++n) {
        ExactBuffer copy(packet, n);
        CUnpackedPacket out;
        EXPECT_EQ(UnpackCompressAsk(copy.data.get(), copy.size, head, out), Z_BUF_ERROR) << n;
        EXPECT_EQ(out.GetData(), nullptr);
    }
}

TEST(CompressAsk, InnerPacketMayItselfBeTiny)
{
    // The unpacked packet is routed as any other: a 1-byte result is handed back as 1 byte.
    const Bytes inner{0x44};
    const Bytes stream = Deflate(inner);
    const Bytes packet = CompressAsk(1, static_cast<uint32_t>(stream.size()), stream);
    const Unpacked u = Unpack(packet, packet.size());
    ASSERT_EQ(u.rc, Z_OK);
    EXPECT_EQ(u.bytes, inner);
}

}  // namespace
