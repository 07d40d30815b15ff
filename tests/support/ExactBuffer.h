// Bytes placed at the very end of a heap block of exactly their size, so a read past them is caught
// by AddressSanitizer:
//
//   ExactBuffer buf(packet, n);                  // the first n bytes (all when n is larger)
//   Parse(buf.data.get(), buf.size, out);
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct ExactBuffer {
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, size_t keep = SIZE_MAX)
        : size(keep < bytes.size() ? keep : bytes.size()), data(new uint8_t[size > 0 ? size : 1])
    {
        if (size > 0) std::memcpy(data.get(), bytes.data(), size);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};
