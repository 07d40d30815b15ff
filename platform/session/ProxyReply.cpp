/*
 * Judges proxy replies from bytes the caller has already read, without state between calls: for
 * SOCKS5 the method, then authentication if chosen, then CONNECT; for HTTP the status line alone.
 */
#include "session/ProxyReply.h"

#include <cstring>

namespace veksession {

ESocks5Method Socks5MethodReply(const uint8_t (&reply)[kSocks5MethodReplySize], bool userCheck) {
    if (reply[0] != 0x05) return ESocks5Method::Refused;
    // Accepted with the user check on as well, so the proxy may waive the password.
    if (reply[1] == 0x00) return ESocks5Method::Request;
    if (reply[1] == 0x02 && userCheck) return ESocks5Method::Authenticate;
    return reply[1] == 0xFF && userCheck ? ESocks5Method::AuthRefused : ESocks5Method::Refused;
}

bool Socks5AuthAccepted(const uint8_t (&reply)[kSocks5AuthReplySize]) { return reply[0] == 0x01 && reply[1] == 0x00; }

bool Socks5ConnectReply(const uint8_t (&head)[kSocks5ConnectReplyHeadSize], size_t* rest) {
    if (head[0] != 0x05 || head[1] != 0x00) return false;
    switch (head[3]) {
        case 0x01: *rest = 4 - 1 + 2; return true;            // IPv4, its first byte already read
        case 0x04: *rest = 16 - 1 + 2; return true;           // IPv6
        // A 9-byte name leaves 11 bytes: the name and the 2-byte port.
        case 0x03: *rest = size_t(head[4]) + 2; return true;  // a name: its length byte was read
        default: return false;
    }
}

int HttpConnectStatus(const char* head, size_t length) {
    // Twelve bytes reach just past the last digit: in "HTTP/1.1 200" the space is at index 8 and
    // the code at 9 to 11.
    if (head == nullptr || length < 12 || std::memcmp(head, "HTTP/1.", 7) != 0 || head[8] != ' ') return 0;
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return 0;
        code = code * 10 + (head[i] - '0');
    }
    return code;
}

}  // namespace veksession
