// Arbitrary packets into a quote session before and after its login: the first packet of type
// 0x01 is its LoginAsk reply (return code, version, users on line, user limit); a short one is
// dropped, every later packet passes on. The session is a test double without a transport.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QuoteSessionEx.h"
#include "vekutil/vekutil.h"

namespace {

[[maybe_unused]] const bool kConsoleOff = (SetConsoleOutput(false), true);

class OfflineSession : public CQuoteSessionEx {
public:
    OfflineSession() : CQuoteSessionEx(NoClientSession{}) {}
    bool SendData(const void*, int) override { return true; }
};

}  // namespace

// Input: one or more packets, each behind one length byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OfflineSession session;
    session.OnSessionStatus(1);  // connected: the LoginAsk goes out, the counter is stamped
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t n = length < size - at ? length : size - at;
        std::vector<uint8_t> packet(data + at, data + at + n);  // exactly the packet's bytes
        at += n;
        const int before = session.GetLoginState();
        session.OnSessionReceive(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
        const int after = session.GetLoginState();
        // Only a LoginAsk reply of at least 16 bytes ends the open login, and nothing reopens it.
        if (before != after && (before != CQuoteSessionEx::eLoginNone || n < 16 || packet[0] != 0x01))
            __builtin_trap();
        if (session.IsLoggedIn() != (session.GetLoginState() == CQuoteSessionEx::eLoginOk)) __builtin_trap();
    }
    return 0;
}
