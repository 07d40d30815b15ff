// Arbitrary bytes as the reply of an HTTP CONNECT proxy, read as the session reads it: the head up
// to its blank line (at most 16 KiB), its status code, and the bytes after the head into the
// session framing when the tunnel was granted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "session/FrameCodec.h"
#include "session/ProxyReply.h"

using namespace veksession;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kMaxHead = 16 * 1024;
    const std::string_view text(reinterpret_cast<const char*>(data), size < kMaxHead ? size : kMaxHead);
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos) return 0;  // the session gives up on such a proxy
    const size_t headLength = blank + 4;
    const int code = HttpConnectStatus(text.data(), headLength);
    if (code < 0 || code > 999) std::abort();
    if (code < 200 || code > 299) return 0;
    CFrameReader reader;
    reader.Feed(data + headLength, size - headLength);
    const char* packet = nullptr;
    uint32_t length = 0;
    while (reader.Next(&packet, &length) == CFrameReader::Result::Packet) {
    }
    return 0;
}
