// Stream framing of the quote sessions.
//
// On the TCP stream every packet travels behind a u32 little-endian length:
//   [u32 length][length bytes of the packet]
// The packet itself (head and body) is carried untouched. A length of 0 carries
// no packet and is skipped. A length above the reader's limit (256 MiB by
// default) is a broken or hostile peer: the reader reports it and the owner
// closes the connection.
//
// The client sessions and the loopback quote server share this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

namespace veksession {

inline constexpr uint32_t kFrameHeadSize = 4;
inline constexpr uint32_t kMaxFrameLength = 256u * 1024u * 1024u;

// Appends one framed packet (length word, then the bytes) to `out`.
void AppendFrame(std::vector<char>& out, const void* packet, uint32_t length);

// Returns one framed packet.
std::vector<char> MakeFrame(const void* packet, uint32_t length);

// Incremental reader: the owner reads socket bytes into PrepareRead()'s space,
// reports them with CommitRead() and then takes whole packets with Next().
class CFrameReader {
public:
    enum class Result { Packet, NeedMore, TooLarge };

    explicit CFrameReader(uint32_t maxLength = kMaxFrameLength);

    // Free space at the end of the buffer, at least `minFree` bytes (compacts or
    // grows the buffer as needed; it grows step by step, never to a length the
    // peer announced but did not send).
    char* PrepareRead(size_t minFree, size_t* freeBytes);
    void CommitRead(size_t n);

    // Appends bytes that arrived by other means (e.g. after a proxy's reply).
    void Feed(const void* data, size_t n);

    // Packet: `data`/`length` point at the next whole packet inside the buffer;
    // valid until the next PrepareRead/Feed. NeedMore: wait for more bytes.
    // TooLarge: the announced length (see AnnouncedLength()) exceeds the limit.
    Result Next(const char** data, uint32_t* length);

    uint32_t AnnouncedLength() const { return m_announced; }
    size_t BufferedBytes() const { return m_end - m_begin; }

private:
    std::vector<char> m_buf;
    size_t m_begin = 0;
    size_t m_end = 0;
    uint32_t m_max;
    uint32_t m_announced = 0;
};

}  // namespace veksession

#pragma GCC visibility pop
