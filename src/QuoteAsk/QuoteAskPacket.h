// Building a request packet into a request's CQuoteAskData.
#pragma once

#include <cstdint>

#include "vekdatabase/vekdatabase.h"
#include "vekutil/ByteReader.h"

// Allocates `size` zeroed bytes in out and writes the head {type; index}; the writer then continues
// after the head. False (out empty) when no buffer was obtained.
inline bool BeginAskPacket(CQuoteAskData& out, unsigned size, uint8_t type, short index, FixedByteWriter& writer)
{
    char* data = out.AllocRequestData(size);
    if (data == nullptr) return false;
    writer = FixedByteWriter(data, size);
    writer.u8(type);
    writer.i16(index);
    return writer.ok();
}
