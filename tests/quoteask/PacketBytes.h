// Small helpers of the packet tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/ExactBuffer.h"
#include "support/QuotePackets.h"
#include "vekdatabase/vekdatabase.h"

using Bytes = std::vector<uint8_t>;

// The bytes of a text field of `width` bytes (the text, then zeros).
inline Bytes Field(const std::string& text, size_t width)
{
    Bytes out(width, 0);
    std::memcpy(out.data(), text.data(), text.size() < width ? text.size() : width);
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
