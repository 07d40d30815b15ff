// The replies of the two proxy kinds, read from the bytes the proxy sent; no socket involved, so
// the client sessions and the fuzz targets share them.
//
// SOCKS5 (RFC 1928, RFC 1929): the method reply {VER 5, METHOD}, the username/password reply
// {VER 1, STATUS}, and the CONNECT reply {VER 5, REP, RSV, ATYP, address..., port (2)}, read as its
// first 5 bytes (up to the first byte of the address) and then the rest.
// HTTP CONNECT: the reply head up to and including its blank line; only the status line counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veksession {

inline constexpr size_t kSocks5MethodReplySize = 2;
inline constexpr size_t kSocks5AuthReplySize = 2;
inline constexpr size_t kSocks5ConnectReplyHeadSize = 5;

// What follows the method reply.
enum class ESocks5Method {
    Request,       // "no authentication": send the CONNECT request
    Authenticate,  // username/password chosen (only when the user check is on)
    Refused,       // not SOCKS5, or a method we did not offer
    AuthRefused,   // no acceptable method while a user name was offered
};
ESocks5Method Socks5MethodReply(const uint8_t (&reply)[kSocks5MethodReplySize], bool userCheck);

// True when the username/password reply accepts.
bool Socks5AuthAccepted(const uint8_t (&reply)[kSocks5AuthReplySize]);

// True when the CONNECT reply grants the tunnel and its address type is known; *rest is the number
// of bytes still to read (the rest of the bound address and the port).
bool Socks5ConnectReply(const uint8_t (&head)[kSocks5ConnectReplyHeadSize], size_t* rest);

// The status code of an HTTP CONNECT reply head ("HTTP/1.x NNN ..."); 0 when the head does not
// start with such a status line.
int HttpConnectStatus(const char* head, size_t length);

}  // namespace veksession
