/*
 * Feeds byte streams into CFrameReader and checks the packets that come out. The streams are built
 * with AppendFrame and MakeFrame, where a frame is a four-byte little-endian length followed by
 * that many bytes. Bytes go in through Feed, or through PrepareRead followed by CommitRead, and
 * Drain then calls Next until it stops returning Packet. The tests can so compare whole packets,
 * however the bytes were cut on the way in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/FrameCodec.h"

using veksession::CFrameReader;

namespace {

// Copies each packet out at once, so the result does not depend on how long the reader keeps
// `data` valid. tooLarge, when given, tells a refused length from a reader that only needs more
// bytes.
std::vector<std::string> Drain(CFrameReader& reader, bool* tooLarge = nullptr) {
    std::vector<std::string> out;
    for (;;) {
        const char* data = nullptr;
        uint32_t length = 0;
        const auto r = reader.Next(&data, &length);
        if (r == CFrameReader::Result::Packet) {
            out.emplace_back(data, length);
            continue;
        }
        if (tooLarge) *tooLarge = r == CFrameReader::Result::TooLarge;
        return out;
    }
}

}  // namespace

TEST(FrameCodec, FrameIsLittleEndianLengthThenBytes) {
    const std::vector<char> frame = veksession::MakeFrame("\x03\x00\x00", 3);
    EXPECT_EQ(frame, (std::vector<char>{3, 0, 0, 0, 3, 0, 0}));
    std::vector<char> two;
    veksession::AppendFrame(two, "ab", 2);
    veksession::AppendFrame(two, std::string(258, 'x').data(), 258);
    ASSERT_EQ(two.size(), 4u + 2 + 4 + 258);
    // 258 is 0x0102, so its length bytes are 02 01 00 00; they start at offset 6, after the first
    // frame's 4 + 2 bytes.
    EXPECT_EQ(std::string(two.data() + 6, 4), std::string("\x02\x01\x00\x00", 4));
}

// Every split of a stream of three frames (one of them empty) gives the same packets.
TEST(FrameCodec, AnySplitGivesTheSamePackets) {
    std::vector<char> stream;
    veksession::AppendFrame(stream, "abc", 3);
    veksession::AppendFrame(stream, nullptr, 0);  // carries no packet
    veksession::AppendFrame(stream, "hello", 5);
    // The stream is 7 + 4 + 9 = 20 bytes and cut runs from 0 to 20 inclusive, so an empty first or
    // second Feed is covered too.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        CFrameReader reader;
        reader.Feed(stream.data(), cut);
        std::vector<std::string> got = Drain(reader);
        reader.Feed(stream.data() + cut, stream.size() - cut);
        for (auto& p : Drain(reader)) got.push_back(p);
        EXPECT_EQ(got, (std::vector<std::string>{"abc", "hello"})) << "cut at " << cut;
        EXPECT_EQ(reader.BufferedBytes(), 0u);
    }
}

TEST(FrameCodec, LengthAboveTheLimitIsRefusedAtTheHead) {
    struct Case {
        uint32_t length;
        bool refused;
    } cases[] = {{10, false}, {11, true}, {0xFFFFFFFFu, true}};
    for (const auto& c : cases) {
        CFrameReader reader(10);
        // Only the four head bytes are fed, so a refusal cannot wait for the packet itself: with
        // the limit at 10, a length of 10 just yields nothing yet, while 11 is refused.
        std::vector<char> head = veksession::MakeFrame(nullptr, 0);
        head[0] = char(c.length & 0xFF);
        head[1] = char((c.length >> 8) & 0xFF);
        head[2] = char((c.length >> 16) & 0xFF);
        head[3] = char(c.length >> 24);
        reader.Feed(head.data(), head.size());
        bool tooLarge = false;
        EXPECT_TRUE(Drain(reader, &tooLarge).empty());
        EXPECT_EQ(tooLarge, c.refused) << c.length;
        if (c.refused) {
            EXPECT_EQ(reader.AnnouncedLength(), c.length);
        }
    }
    EXPECT_EQ(veksession::kMaxFrameLength, 256u * 1024 * 1024);
}

// A large packet read in small pieces through PrepareRead/CommitRead arrives whole,
// and the buffer never grows to a length that was only announced.
TEST(FrameCodec, LargePacketInSmallReads) {
    std::string big(1 << 20, '\0');
    // 7 is odd, so the bytes run through all 256 values before repeating, and a 1000-byte piece
    // put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    std::vector<char> stream = veksession::MakeFrame(big.data(), uint32_t(big.size()));
    CFrameReader reader;
    size_t fed = 0;
    std::vector<std::string> got;
    while (fed < stream.size()) {
        size_t room = 0;
        char* at = reader.PrepareRead(1000, &room);
        ASSERT_GE(room, 1000u);
        const size_t n = std::min<size_t>(1000, stream.size() - fed);
        std::copy(stream.begin() + long(fed), stream.begin() + long(fed + n), at);
        reader.CommitRead(n);
        fed += n;
        for (auto& p : Drain(reader)) got.push_back(std::move(p));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], big);

    CFrameReader announcedOnly;
    const std::vector<char> head = veksession::MakeFrame(big.data(), uint32_t(big.size()));
    announcedOnly.Feed(head.data(), 4);
    EXPECT_TRUE(Drain(announcedOnly).empty());
    size_t room = 0;
    announcedOnly.PrepareRead(16, &room);
    EXPECT_LT(room, big.size());
}
