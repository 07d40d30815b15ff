// The data-client library: logins to data servers, asynchronous requests with
// head-extension units, replies, time-outs and pushes (DataClientApi_*).
//
// Threads
// -------
// DataClientApi_Init starts one thread of the library: it runs every socket and
// delivers every callback, so callbacks never run concurrently with each
// other. Any thread may call the other functions. Guarantees:
//   - DataClientApi_Logout(h): when it returns, no callback for h runs or will
//     run (a callback for h running on another thread is waited for; called
//     from a callback it returns at once, and nothing for h follows).
//   - DataClientApi_UnInit: when it returns, no callback runs or will run; the
//     thread is joined. It must not be called from a callback.
//   - Every request sent with need response true gets exactly one data callback
//     for its id: the response (kind 0) or a time-out (kind 1), unless its
//     login is logged out first. A connection that drops reports a time-out for
//     each outstanding request, then status 2.
//   - Request ids are the low 16 bits of a counter per login; an id is never
//     given out again while a request with that id awaits its reply (65536
//     outstanding requests make a send fail).
//   - The time-out of a request is measured on the platform clock
//     (GetTickCount64 of platform/win, so a test's manual clock drives it),
//     checked every 10 ms; a time-out of 0 or less means 15000 ms.
//
// Ownership: a response handle given to the data callback belongs to the
// callee, who destroys it (DataClientApi_DestroyResponseHandle). The unit
// array of DataClientApi_GetPacketHeadExByHandle is one block that outlives the
// handle and is freed with DataClientApi_ReleaseHeadEx. An uncompressed buffer
// is freed with DataClientApi_ReleaseUncompress.
//
// The wire format (ours; every integer little-endian; every length checked
// against what is left before it is used, and a frame must be consumed
// exactly, else the connection is closed):
//
//   frame     := u32 L (1 <= L <= kDataClientMaxFrame), then L bytes: u8 kind, fields
//   units     := u16 n (n <= kDataClientMaxUnits), n x { u16 type; u16 len; len bytes }
//   body      := u32 n (n <= kDataClientMaxBody), n bytes
//   kind 1 LOGIN     client -> server  u16 n, n bytes user; u16 n, n bytes password;
//                                      u8 reserved (the login's 0); u8 mode (the login's 1)
//   kind 2 LOGIN_ACK server -> client  i32 result (0: accepted; anything else: refused)
//   kind 3 REQUEST   client -> server  u16 id; u16 message type; u8 need response (0/1); units; body
//   kind 4 RESPONSE  server -> client  u16 id; u16 message type; i32 error; units; body
//   kind 5 PUSH      server -> client  u16 message type; i32 error; units; body
//
// The first frame of a connection is LOGIN, answered by LOGIN_ACK; the
// transport counts as up (status 0) once an accepting LOGIN_ACK arrives.
// A server never sends RESPONSE for a request whose need response was 0.
//
// Head-extension units the library itself reads:
//   type 5  compression. In a request, len 2, u16 1: "compress the reply".
//           In a reply, len 6: u16 1 (zlib) and u32 the uncompressed length;
//           the body is then zlib data (compress2 format).
//   type 11 framing. len 2, u16 encryption type (0 plain, 1 framed).
// Any other type is carried unchanged and not read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it.
#pragma GCC visibility push(default)

// One head-extension unit. The value stays owned by whoever filled the unit.
struct TPacketHeadExUnit {
    uint16_t type = 0xFFFF;
    uint16_t length = 0;
    const void* value = nullptr;
};

inline constexpr uint32_t kDataClientMaxFrame = 64u << 20;       // bytes after the length word
inline constexpr uint32_t kDataClientMaxBody = kDataClientMaxFrame - 64;
inline constexpr uint16_t kDataClientMaxUnits = 64;
inline constexpr uint32_t kDataClientMaxUncompressed = 256u << 20;
inline constexpr uint16_t kDataClientUnitCompress = 5;
inline constexpr uint16_t kDataClientUnitEncryption = 11;

// Status callback: (login handle, status, unused, unused, user pointer).
// Status 0: the transport of the login is up; 1: it could not come up (connect
// failed or the login was refused); 2: it went down.
using DataClientStatusCallback = void (*)(int32_t login, int32_t status, int32_t value1, int32_t value2,
                                          void* user);
struct TDataClientResponse;
using DataClientResponseHandle = TDataClientResponse*;
// Data callback: (login handle, kind, request id, error, message type, response
// handle or null, user pointer). Kind 0 response, 1 time-out (no handle), 2 push
// (request id 0).
using DataClientDataCallback = void (*)(int32_t login, int32_t kind, uint16_t requestId, int32_t error,
                                        uint16_t messageType, DataClientResponseHandle response,
                                        void* user);

// Registers both callbacks and starts the library's thread. 0 on success;
// -1 when the library is already initialised or a callback is null.
int DataClientApi_Init(DataClientStatusCallback status, void* statusUser, DataClientDataCallback data,
                       void* dataUser);
// Logs every login out, stops and joins the thread. Nothing when not initialised.
void DataClientApi_UnInit();

// Starts a login to address:port with the user and password (texts; null is
// empty; each at most 65535 bytes). reserved and mode are carried in the LOGIN
// frame. Returns the login handle (0 or more), or -1 (not initialised, bad
// argument). The outcome arrives through the status callback.
int32_t DataClientApi_Login(const char* address, uint16_t port, int reserved, const char* user,
                            const char* password, int mode);
// Ends the login: 0, or -1 for an unknown handle.
int DataClientApi_Logout(int32_t login);

// Sends one request. The body (length bytes, 0 allowed) and the units are
// copied before the call returns. Returns the request id (0-65535), or -1
// (unknown login, transport not up, negative or too large length, null body
// with a length, more than kDataClientMaxUnits units, a unit with a length and
// no value, all ids outstanding).
int32_t DataClientApi_SendAsync(int32_t login, uint16_t messageType, const char* body, int length,
                                const TPacketHeadExUnit* units, uint16_t unitCount, bool needResponse,
                                int timeoutMs);

// The reply body and its length (null and 0 for a null handle or an empty body).
const char* DataClientApi_GetResponseByHandle(DataClientResponseHandle response, unsigned& length);
// The reply's units as one newly allocated block (null and 0 when it has none).
TPacketHeadExUnit* DataClientApi_GetPacketHeadExByHandle(DataClientResponseHandle response, uint16_t& count);
void DataClientApi_DestroyResponseHandle(DataClientResponseHandle response);
void DataClientApi_ReleaseHeadEx(TPacketHeadExUnit* units);

// Encryption type from unit 11 (0 when absent). 0 on success, -1 for a unit 11
// whose length is not 2, or units null with a count.
int DataClientApi_GetEnCryptInfoByHeadEx(const TPacketHeadExUnit* units, unsigned count, uint16_t& type);
// Compression from unit 5 (flag 0 when absent; otherwise the flag, value1 = the
// uncompressed length, value2 = 0). 0 on success, -1 for a malformed unit 5.
int DataClientApi_GetCompressInfoByHeadEx(const TPacketHeadExUnit* units, unsigned count, uint16_t& flag,
                                          uint32_t& value1, uint32_t& value2);
// zlib-inflates body into a new buffer of exactly value1 bytes. 0 on success;
// -1 when value1 exceeds kDataClientMaxUncompressed, value2 is not 0, the data
// is not zlib data or does not inflate to exactly value1 bytes.
int DataClientApi_Uncompress(const char* body, unsigned length, uint32_t value1, uint32_t value2, char*& out,
                             unsigned& outLength);
void DataClientApi_ReleaseUncompress(char* buffer);

// ---------------------------------------------------------------------------
// The frame codec, shared by the library, the loopback data server and tests.
// ---------------------------------------------------------------------------
namespace dataclient {

enum FrameKind : uint8_t {
    kFrameLogin = 1,
    kFrameLoginAck = 2,
    kFrameRequest = 3,
    kFrameResponse = 4,
    kFramePush = 5,
};

struct WireUnit {
    uint16_t type = 0;
    std::string value;
};

// One decoded frame (the fields its kind carries; the others stay default).
struct Frame {
    FrameKind kind = kFrameLogin;
    std::string user, password;        // LOGIN
    uint8_t reserved = 0, mode = 0;    // LOGIN
    int32_t result = 0;                // LOGIN_ACK result, RESPONSE/PUSH error
    uint16_t id = 0;                   // REQUEST, RESPONSE
    uint16_t messageType = 0;          // REQUEST, RESPONSE, PUSH
    bool needResponse = false;         // REQUEST
    std::vector<WireUnit> units;       // REQUEST, RESPONSE, PUSH
    std::string body;                  // REQUEST, RESPONSE, PUSH
};

// The whole frame, length word included. False (out untouched) when a field
// exceeds its limit.
bool EncodeFrame(const Frame& frame, std::vector<uint8_t>& out);
// Decodes the L bytes after the length word. False for any malformed frame.
bool DecodeFrame(const uint8_t* data, size_t size, Frame& out);

// The compression unit and zlib body of a reply (for servers and tests).
bool CompressReply(const std::string& raw, std::string& body, WireUnit& unit);

}  // namespace dataclient

#pragma GCC visibility pop
