// libFuzzer target: the data-client library's frame decoder on arbitrary bytes
// (the bytes after the length word, in a heap block of exactly their size). A
// decoded frame must encode again to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dataclient/DataClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    dataclient::Frame frame;
    if (!dataclient::DecodeFrame(bytes.empty() ? nullptr : bytes.data(), bytes.size(), frame))
        return 0;
    std::vector<uint8_t> again;
    if (!dataclient::EncodeFrame(frame, again) || again.size() != size + 4 ||
        std::memcmp(again.data() + 4, bytes.data(), size) != 0)
        __builtin_trap();
    return 0;
}
