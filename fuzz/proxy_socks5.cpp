// Arbitrary bytes as the replies of a SOCKS5 proxy, read in the order the session reads them: the
// method reply, the username/password reply when that method was chosen, the CONNECT reply's head
// and then as many bytes as it announces, and whatever follows it into the session framing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "session/FrameCodec.h"
#include "session/ProxyReply.h"

using namespace veksession;

namespace {

// Takes the next N bytes of the input, false when they are not there (the proxy closed).
template <size_t N>
bool Take(const uint8_t*& data, size_t& size, uint8_t (&out)[N])
{
    if (size < N) return false;
    std::memcpy(out, data, N);
    data += N;
    size -= N;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool userCheck = (data[0] & 1) != 0;
    ++data;
    --size;
    uint8_t method[kSocks5MethodReplySize];
    if (!Take(data, size, method)) return 0;
    switch (Socks5MethodReply(method, userCheck)) {
        case ESocks5Method::Request: break;
        case ESocks5Method::Authenticate: {
            uint8_t auth[kSocks5AuthReplySize];
            if (!Take(data, size, auth) || !Socks5AuthAccepted(auth)) return 0;
            break;
        }
        case ESocks5Method::Refused:
        case ESocks5Method::AuthRefused: return 0;
    }
    uint8_t head[kSocks5ConnectReplyHeadSize];
    size_t rest = 0;
    if (!Take(data, size, head) || !Socks5ConnectReply(head, &rest)) return 0;
    if (rest > 256 + 2 || size < rest) return 0;  // never more than a name of 255 bytes and a port
    data += rest;
    size -= rest;
    CFrameReader reader;
    reader.Feed(data, size);
    const char* packet = nullptr;
    uint32_t length = 0;
    while (reader.Next(&packet, &length) == CFrameReader::Result::Packet) {
    }
    return 0;
}
