// The requests of the stored reply types, as the library's request classes
// build them (the channel hands over only a request whose first byte is the
// packet's type), for the fuzz targets of the reply decoders and storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vekutil/ByteReader.h"

namespace fuzz_requests {

inline void Key(ByteWriter& w, uint8_t market, const char* code)
{
    w.u8(market);
    w.text(code, 10);
}

inline std::map<uint8_t, std::vector<uint8_t>> MakeQuoteReplyRequests()
{
    std::map<uint8_t, std::vector<uint8_t>> requests;
    auto add = [&](uint8_t type, auto body) {
        std::vector<uint8_t> out;
        ByteWriter w(out);
        w.u8(type);
        w.i16(1);
        body(w);
        requests[type] = out;
    };
    add(18, [](ByteWriter& w) { w.u8(2), w.u8(0), w.text("Status\\MarketStatus.xml", 32), w.u32(0), w.u32(0); });
    add(33, [](ByteWriter& w) { w.u8(3), w.u8(0), w.u8(1), w.u8(7); });
    for (uint8_t type : {37, 39})
        add(type, [](ByteWriter& w) { w.u8(1); });
    add(46, [](ByteWriter& w) { w.u16(2), w.u32(2), w.u8(1), w.u8(2), Key(w, 0, "600000"), Key(w, 1, "000001"); });
    add(50, [](ByteWriter& w) { w.u8(2), w.u16(2), w.u8(0), w.u16(0x201), w.u8(1), w.u16(0x201); });
    add(51, [](ByteWriter& w) { w.u8(2), w.u16(2), Key(w, 0, "600001"), Key(w, 1, "000001"); });
    for (uint8_t type : {60, 62})
        add(type, [](ByteWriter& w) {
            w.u16(3);
            for (auto [m, c] : {std::pair<uint8_t, const char*>{0, "600000"}, {1, "000001"}, {0, "600001"}})
                w.u16(0), w.u8(5), Key(w, m, c);
        });
    for (uint8_t type : {66, 67, 68, 73, 74, 81, 82, 92, 94})
        add(type, [](ByteWriter& w) { Key(w, 0, "600000"), w.zeros(11); });
    for (uint8_t type : {77, 79, 95})
        add(type, [](ByteWriter& w) { w.u16(0xFFFF), Key(w, 0, "600000"); });
    add(75, [](ByteWriter& w) { Key(w, 0, "600000"), w.u32(0), w.u16(0); });
    add(98, [](ByteWriter& w) { w.u8(0), w.u8(1); });
    add(99, [](ByteWriter& w) { w.u8(0), w.u16(0), w.u8(1); });
    add(100, [](ByteWriter& w) { w.u16(1), w.i16(2), w.u16(0), Key(w, 0, "600000"), w.u16(0), Key(w, 1, "000001"); });
    add(113, [](ByteWriter& w) { w.zeros(8); });
    add(165, [](ByteWriter& w) { w.u32(1), Key(w, 0, "600000"); });
    return requests;
}

// Bytes at the end of a heap block of exactly their size (one byte for none).
inline std::unique_ptr<uint8_t[]> ExactCopy(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> out(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(out.get(), data, size);
    return out;
}

// The fuzz input: byte 0's bit 0 asks for the request of the packet's type,
// the rest is the packet.
struct TFuzzPacket {
    bool withRequest = false;
    size_t length = 0;
    std::unique_ptr<uint8_t[]> packet;
    explicit TFuzzPacket(const uint8_t* data, size_t size)
        : withRequest((data[0] & 1) != 0), length(size - 1), packet(ExactCopy(data + 1, size - 1))
    {
    }
};

}  // namespace fuzz_requests

using fuzz_requests::ExactCopy;
using fuzz_requests::TFuzzPacket;

using fuzz_requests::MakeQuoteReplyRequests;
