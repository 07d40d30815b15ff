// Builds real-time quote blocks (one security's part of a report reply) the
// way the quote server sends them:
//    0  6  envelope bytes (zero here unless set)
//    6  2  u16 position in the request's stock list
//    8  2  u16 quote serial
//   10  4  u32 quote time HHMMSS
//   14  2  i16 length of the variable part
//   16  1  i8  order-book levels G
//   17  2  i16 now-part length L1
//   19  2  i16 price-part length L2
//   21  2  i16 extension-part length L3
//   23     G x 16 order book, now part, price part, extension part
// The lengths written are those of the parts unless a test overrides them
// (to build lying heads).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "support/ExactBuffer.h"
#include "vekutil/ByteReader.h"

struct StockNowBlockBuilder {
    uint8_t envelope[6] = {};
    uint16_t position = 0;
    uint16_t serial = 1;
    uint32_t time = 93000;
    // Order book: bids[i] = {price, volume}, asks likewise; levels = their count.
    std::vector<float> bidPrice, bidVol, askPrice, askVol;
    std::vector<uint8_t> now, price, ext;
    // Head overrides.
    std::optional<int16_t> varLen, l1, l2, l3;
    std::optional<int8_t> levels;

    int LevelCount() const { return static_cast<int>(bidPrice.size()); }
    int VarLen() const
    {
        return LevelCount() * 16 + static_cast<int>(now.size() + price.size() + ext.size());
    }

    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out;
        ByteWriter w(out);
        w.bytes(envelope, sizeof(envelope));
        w.u16(position);
        w.u16(serial);
        w.u32(time);
        w.i16(varLen.value_or(static_cast<int16_t>(VarLen())));
        w.i8(levels.value_or(static_cast<int8_t>(LevelCount())));
        w.i16(l1.value_or(static_cast<int16_t>(now.size())));
        w.i16(l2.value_or(static_cast<int16_t>(price.size())));
        w.i16(l3.value_or(static_cast<int16_t>(ext.size())));
        for (const auto* v : {&bidPrice, &bidVol, &askPrice, &askVol})
            for (float f : *v)
                w.f32(f);
        w.bytes(now.data(), now.size());
        w.bytes(price.data(), price.size());
        w.bytes(ext.data(), ext.size());
        return out;
    }

    // G levels with prices p0 + i and volumes v0 + i (bids) / w0 + i (asks).
    StockNowBlockBuilder& Levels(int g, float p0 = 10.0f, float v0 = 100.0f, float w0 = 200.0f)
    {
        bidPrice.clear(), bidVol.clear(), askPrice.clear(), askVol.clear();
        for (int i = 0; i < g; ++i) {
            bidPrice.push_back(p0 - 0.01f * static_cast<float>(i));
            bidVol.push_back(v0 + static_cast<float>(i));
            askPrice.push_back(p0 + 0.01f * static_cast<float>(i + 1));
            askVol.push_back(w0 + static_cast<float>(i));
        }
        return *this;
    }
};

// The now part: high, low, last, volume, amount, inner volume, last-trade
// volume, three quote values, u32 count; the quote byte when given (45 bytes).
struct NowPart {
    float high = 10.5f, low = 9.5f, last = 10.0f, volume = 1000.0f, amount = 10000.0f;
    float inner = 400.0f, lastVol = 7.0f, quote[3] = {1.25f, 2.5f, 3.75f};
    uint32_t count = 55;
    std::optional<uint8_t> quoteByte;
    size_t padTo = 0;  // total length, zero-padded (0: as written)

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        ByteWriter w(out);
        for (float f : {high, low, last, volume, amount, inner, lastVol, quote[0], quote[1], quote[2]})
            w.f32(f);
        w.u32(count);
        if (quoteByte)
            w.u8(*quoteByte);
        if (out.size() < padTo)
            out.resize(padTo, 0);
        return out;
    }
};

// The price part: limit-up, limit-down, previous close, open; the status
// character at 16 when given; f32 values at 17, 29 and 33 when given (the
// part is then long enough to hold them).
struct PricePart {
    float limitUp = 11.0f, limitDown = 9.0f, prevClose = 10.0f, open = 9.9f;
    std::optional<char> status;
    std::optional<float> at17, at29, at33;
    size_t padTo = 0;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        ByteWriter w(out);
        for (float f : {limitUp, limitDown, prevClose, open})
            w.f32(f);
        auto put = [&out](size_t pos, float f) {
            if (out.size() < pos + 4)
                out.resize(pos + 4, 0);
            std::memcpy(out.data() + pos, &f, 4);
        };
        if (status || at17 || at29 || at33) {
            out.resize(17, 0);
            out[16] = static_cast<uint8_t>(status.value_or(' '));
        }
        if (at17)
            put(17, *at17);
        if (at29)
            put(29, *at29);
        if (at33)
            put(33, *at33);
        if (out.size() < padTo)
            out.resize(padTo, 0);
        return out;
    }
};

// An extension part of `length` bytes: the type byte, then byte i = base + i.
inline std::vector<uint8_t> PatternExt(uint8_t type, size_t length, uint8_t base = 0x40)
{
    std::vector<uint8_t> out(length);
    if (length > 0)
        out[0] = type;
    for (size_t i = 1; i < length; ++i)
        out[i] = static_cast<uint8_t>(base + i);
    return out;
}
