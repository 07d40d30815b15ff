// Arbitrary bytes from the TCP stream into the session framing, in reads of varying size (the
// first input byte seeds the sizes), as the session's read loop does: every packet handed out lies
// inside the bytes received, a length above the limit ends the stream, and the bytes handed out
// are exactly the ones a one-shot reading of the same stream gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "session/FrameCodec.h"

namespace {

using veksession::CFrameReader;

constexpr uint32_t kLimit = 1u << 20;  // small, so that "too large" is reached

// Every packet of the stream, read in chunks of the given sizes; false when the stream ended on a
// length above the limit.
bool ReadAll(const uint8_t* data, size_t size, uint8_t seed, std::vector<std::vector<char>>& packets)
{
    CFrameReader reader(kLimit);
    size_t at = 0;
    uint32_t step = seed;
    while (at < size) {
        step = step * 1103515245u + 12345u;
        const size_t want = 1 + (step >> 16) % (seed == 0 ? size : 64);
        size_t room = 0;
        char* into = reader.PrepareRead(want, &room);
        if (room < want) std::abort();
        const size_t n = want < size - at ? want : size - at;
        std::memcpy(into, data + at, n);
        reader.CommitRead(n);
        at += n;
        for (;;) {
            const char* packet = nullptr;
            uint32_t length = 0;
            const CFrameReader::Result r = reader.Next(&packet, &length);
            if (r == CFrameReader::Result::NeedMore) break;
            if (r == CFrameReader::Result::TooLarge) {
                if (reader.AnnouncedLength() <= kLimit) std::abort();
                return false;
            }
            if (length == 0 || length > kLimit) std::abort();
            packets.emplace_back(packet, packet + length);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    std::vector<std::vector<char>> chunked;
    std::vector<std::vector<char>> whole;
    const bool chunkedOk = ReadAll(data + 1, size - 1, seed, chunked);
    const bool wholeOk = ReadAll(data + 1, size - 1, 0, whole);
    if (chunkedOk != wholeOk || chunked != whole) std::abort();
    return 0;
}
