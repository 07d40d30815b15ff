/*
 * Puts packets behind their length word for sending and cuts received bytes back into packets. In
 * CFrameReader the unread bytes lie between m_begin and m_end: PrepareRead with CommitRead, or
 * Feed, which uses both, adds at m_end, and Next takes from m_begin without copying. The buffer
 * moves only in PrepareRead, so a packet must be used up before more bytes are read.
 */
#include "session/FrameCodec.h"

#include <algorithm>
#include <cstring>

#include "vekutil/ByteReader.h"

namespace veksession {

namespace {
constexpr size_t kMinGrow = 64 * 1024;

}  // namespace

void AppendFrame(std::vector<char>& out, const void* packet, uint32_t length) {
    const size_t at = out.size();
    out.resize(at + kFrameHeadSize + length);
    FixedByteWriter w(out.data() + at, kFrameHeadSize + size_t(length));
    w.u32(length);
    w.bytes(packet, length);
}

std::vector<char> MakeFrame(const void* packet, uint32_t length) {
    std::vector<char> out;
    out.reserve(kFrameHeadSize + size_t(length));
    AppendFrame(out, packet, length);
    return out;
}

CFrameReader::CFrameReader(uint32_t maxLength) : m_max(maxLength) {}

char* CFrameReader::PrepareRead(size_t minFree, size_t* freeBytes) {
    if (m_begin == m_end) {
        m_begin = m_end = 0;
    }
    if (m_buf.size() - m_end < minFree && m_begin != 0) {
        // Compact: move the unread bytes to the front.
        std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    // Free space is counted again because compacting may have been enough. An empty buffer asked
    // for 4096 bytes gets 65536; a full one of 65536 with nothing consumed goes to 131072.
    if (m_buf.size() - m_end < minFree) {
        // Grow step by step (at least doubling), never straight to an announced length.
        const size_t want = std::max({m_end + minFree, m_buf.size() * 2, kMinGrow});
        m_buf.resize(want);
    }
    *freeBytes = m_buf.size() - m_end;
    return m_buf.data() + m_end;
}

void CFrameReader::CommitRead(size_t n) { m_end = std::min(m_end + n, m_buf.size()); }

void CFrameReader::Feed(const void* data, size_t n) {
    if (n == 0) return;
    size_t room = 0;
    char* at = PrepareRead(n, &room);
    std::memcpy(at, data, n);
    CommitRead(n);
}

CFrameReader::Result CFrameReader::Next(const char** data, uint32_t* length) {
    for (;;) {
        const size_t avail = m_end - m_begin;
        if (avail < kFrameHeadSize) return Result::NeedMore;
        const uint32_t len = ByteReader(m_buf.data() + m_begin, kFrameHeadSize).u32();
        if (len > m_max) {
            m_announced = len;
            return Result::TooLarge;
        }
        // avail is at least 4 here, so the subtraction cannot wrap. With 10 bytes buffered and a
        // length of 7, 6 < 7 waits; m_begin stays on the length word, which the next call reads
        // again.
        if (avail - kFrameHeadSize < len) return Result::NeedMore;
        const size_t at = m_begin + kFrameHeadSize;
        m_begin = at + len;
        if (len == 0) continue;  // carries no packet
        *data = m_buf.data() + at;
        *length = len;
        return Result::Packet;
    }
}

}  // namespace veksession
