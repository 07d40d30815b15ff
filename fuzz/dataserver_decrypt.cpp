// libFuzzer target: DecryptPacket on arbitrary frames.
//
// Byte 0 chooses the form: even, the rest is the frame itself (in a heap block
// of exactly its size); odd, the rest is a list of edits (u16 offset, u8 value)
// applied to one valid frame of a 40-byte text, so that the checks behind the
// RSA step are reached too. A result must be -1 (out null) or a plain length
// whose bytes can all be read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DataServerRSA.h"

namespace {

const std::string& ValidFrame()
{
    static const std::string frame = [] {
        CDataServerRSA holder;
        GenerateKeyPair(holder);
        const std::string text(40, 'q');
        char* out = nullptr;
        const int n = EncryptPacket(text.data(), static_cast<int>(text.size()), holder, out);
        std::string f(out, n > 0 ? static_cast<size_t>(n) : 0);
        delete[] out;
        return f;
    }();
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<char> frame;
    if ((data[0] & 1) == 0) {
        frame.assign(data + 1, data + size);
    } else {
        const std::string& valid = ValidFrame();
        frame.assign(valid.begin(), valid.end());
        for (size_t i = 1; i + 3 <= size; i += 3) {
            const size_t at = (data[i] | (data[i + 1] << 8)) % frame.size();
            frame[at] = static_cast<char>(data[i + 2]);
        }
    }
    char* out = nullptr;
    const int n = DecryptPacket(frame.empty() ? nullptr : frame.data(), static_cast<int>(frame.size()), out);
    if (n < 0) {
        if (out)
            __builtin_trap();
        return 0;
    }
    volatile char sink = 0;
    for (int i = 0; i < n; ++i)
        sink = static_cast<char>(sink ^ out[i]);
    delete[] out;
    return 0;
}
