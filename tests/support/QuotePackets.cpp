/*
 * Makes reply packets as byte vectors. Well-formed replies come from the quotesim builders; the
 * malformed ones start from such a reply and then lose a byte or have size fields overwritten, so
 * everything else in them stays valid.
 */
#include "support/QuotePackets.h"

#include <cstring>
#include <string>

std::vector<uint8_t> QuotePacket(uint8_t type, uint16_t index, std::vector<uint8_t> body)
{
    std::vector<uint8_t> out(3 + body.size());
    out[0] = type;
    // The index goes out low byte first: 0x1234 becomes 0x34, 0x12.
    out[1] = static_cast<uint8_t>(index & 0xFF);
    out[2] = static_cast<uint8_t>(index >> 8);
    if (!body.empty()) std::memcpy(out.data() + 3, body.data(), body.size());
    return out;
}

std::vector<uint8_t> ErrorPacket(uint8_t failedType, uint16_t failedIndex, uint16_t code, const char* text)
{
    std::vector<uint8_t> out = quotesim::BuildErrorReply(failedType, failedIndex, code, text != nullptr ? text : "");
    if (text == nullptr) out.pop_back();  // not even the terminating NUL
    return out;
}

std::vector<uint8_t> MarketStatusPacket(uint16_t index, const std::vector<TStatusRecord>& records)
{
    return quotesim::BuildMarketStatusReply(index, records);
}

std::vector<uint8_t> CompressedPacket(const std::vector<uint8_t>& inner, int64_t srcSize, int64_t compressSize)
{
    std::vector<uint8_t> out = quotesim::BuildCompressed(inner);
    auto put = [&out](size_t at, int64_t value) {
        const auto v = static_cast<uint32_t>(value);
        std::memcpy(out.data() + at, &v, sizeof(v));
    };
    // A negative size keeps the builder's value, so 0 can still be forced. The 64-bit parameter
    // also leaves room for 0xFFFFFFFF, passed as 4294967295. The fields sit at bytes 3 to 6 and 7
    // to 10, after the type and index.
    if (srcSize >= 0) put(3, srcSize);
    if (compressSize >= 0) put(7, compressSize);
    return out;
}

std::vector<uint8_t> LoginReply(uint8_t retCode, int version, int onLine, int maxLine)
{
    return quotesim::BuildLoginReply({retCode, version, onLine, maxLine});
}

std::vector<uint8_t> BytesOf(const CQuoteAskData& data)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.GetData());
    return p != nullptr ? std::vector<uint8_t>(p, p + data.GetLength()) : std::vector<uint8_t>();
}
