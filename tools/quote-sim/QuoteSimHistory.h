// The loopback server's answers to the time-series requests, built from the
// history files of the data folder (written by sample-data, see
// tools/sample-data/SampleHistory.h): DIR/<market id>/History/<code>/. A
// security without such files is answered with no items.
//
// Replies (the body after {type, u16 index}):
//   0x44 / 0x43 / 0x49 / 0x4A  u16 n; n items (16, 4, 8, 8 bytes)
//   0x4F  u32 n; n 41-byte ticks (u16 count 0xFFFF: all; else the last count)
//   0x4D / 0x5F  u32 n; n 25-byte ticks
//   0x51  u16 n; 44-byte bars: the newest `count` bars before the `start` newest ones
//   0x52  u16 n; bars of the base period dated from..to
//   0x5C  u16 n; the `first count` bars dated on or before the date
//   0x5E  u16 n; u32 checksum; 392-byte records (none when the request carries the checksum)
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vekutil/ByteReader.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace quotesim {

using Bytes = std::vector<uint8_t>;

// The period id of a wire or base code (the request's byte 14); 0 for none.
inline int HistoryPeriodOfCode(uint8_t code)
{
    static const int ids[17] = {0, 8, 9, 10, 11, 12, 13, 1, 2, 3, 4, 5, 6, 7, 0, 14, 15};
    return code < 17 ? ids[code] : 0;
}

inline bool IsHistoryAsk(uint8_t type)
{
    switch (type) {
    case 0x43: case 0x44: case 0x49: case 0x4A: case 0x4D: case 0x4F:
    case 0x51: case 0x52: case 0x5C: case 0x5E: case 0x5F: return true;
    default: return false;
    }
}

// The bytes of one history file of a security; empty when there is none or
// the code cannot name a folder (it comes from the request).
inline Bytes ReadHistoryFile(const std::string& dir, uint8_t market, const std::string& code, const char* name)
{
    if (dir.empty() || !IsSafePathComponent(code.c_str())) return {};
    std::ifstream in(dir + "/" + std::to_string(int(market)) + "/History/" + code + "/" + name, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reply to a time-series request from the history files below dir;
// empty for a malformed request.
inline Bytes BuildHistoryReply(const uint8_t* req, size_t len, const std::string& dir)
{
    constexpr size_t kBar = 44, kTick = 41, kAuctionTick = 25, kCQRecord = 392;
    ByteReader p(req, len);
    const uint8_t type = p.u8();
    const uint16_t index = p.u16();
    const bool tickForm = type == 0x4D || type == 0x4F || type == 0x5F;
    const uint16_t tickCount = tickForm ? p.u16() : 0;
    char raw[11] = {};
    const uint8_t market = p.u8();
    p.bytes(raw, 10);
    if (!p.ok()) return {};
    const std::string code(raw, strnlen(raw, 10));
    const auto file = [&](const char* name) { return ReadHistoryFile(dir, market, code, name); };
    Bytes out{type, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    ByteWriter w(out);
    const auto items = [&](const Bytes& bytes, size_t size, size_t from, size_t to, bool wide) {
        if (wide)
            w.u32(static_cast<uint32_t>(to - from));
        else
            w.u16(static_cast<uint16_t>(to - from));
        if (to > from) w.bytes(bytes.data() + from * size, (to - from) * size);
    };
    switch (type) {
    case 0x44: case 0x43: case 0x49: case 0x4A: {
        const char* name = type == 0x44   ? "Minute.dat"
                           : type == 0x43 ? "MinuteAdvanceDecline.dat"
                           : type == 0x49 ? "MinuteBuyTotal.dat"
                                          : "MinuteBuySellCount.dat";
        const size_t size = type == 0x44 ? 16 : type == 0x43 ? 4 : 8;
        const Bytes bytes = file(name);
        items(bytes, size, 0, std::min<size_t>(bytes.size() / size, 0xFFFF), false);
        return out;
    }
    case 0x4F: {
        const Bytes bytes = file("Trace.dat");
        const size_t n = bytes.size() / kTick;
        items(bytes, kTick, tickCount != 0xFFFF && tickCount < n ? n - tickCount : 0, n, true);
        return out;
    }
    case 0x4D: case 0x5F: {
        const Bytes bytes = file(type == 0x4D ? "MatchTrace.dat" : "CloseMatchTrace.dat");
        items(bytes, kAuctionTick, 0, bytes.size() / kAuctionTick, true);
        return out;
    }
    case 0x51: case 0x52: case 0x5C: {
        const uint8_t code14 = p.u8();
        const Bytes bytes = file(("K" + std::to_string(HistoryPeriodOfCode(code14)) + ".dat").c_str());
        const size_t n = bytes.size() / kBar;
        const auto dateOf = [&](size_t i) {
            int64_t t = 0;
            std::memcpy(&t, bytes.data() + i * kBar, sizeof(t));
            return static_cast<uint32_t>(CSmartTime(t).GetDatelong());
        };
        size_t from = 0, to = 0;  // [from, to) of the bars
        if (type == 0x51) {
            const uint16_t start = p.u16(), count = p.u16();
            to = n > start ? n - start : 0;
            from = to > count ? to - count : 0;
        } else if (type == 0x52) {
            const uint32_t lo = p.u32(), hi = p.u32();
            from = n;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t d = dateOf(i);
                if (d >= lo && d <= hi) {
                    if (from == n) from = i;
                    to = i + 1;
                }
            }
            if (from > to) from = to;
        } else {
            const uint32_t date = p.u32(), first = p.u32();
            while (to < n && dateOf(to) <= date) ++to;
            from = to > first ? to - first : 0;
        }
        if (!p.ok()) return {};
        if (to - from > 0xFFFF) from = to - 0xFFFF;
        items(bytes, kBar, from, to, false);
        return out;
    }
    case 0x5E: {
        const int32_t asked = p.i32();
        if (!p.ok()) return {};
        const Bytes bytes = file("CQ.dat");
        uint32_t checksum = 0;
        if (bytes.size() >= 4) std::memcpy(&checksum, bytes.data(), 4);
        const size_t n = bytes.size() >= 4 ? (bytes.size() - 4) / kCQRecord : 0;
        const bool current = asked == static_cast<int32_t>(checksum);
        w.u16(static_cast<uint16_t>(current ? 0 : n));
        w.u32(checksum);
        if (!current && n > 0) w.bytes(bytes.data() + 4, n * kCQRecord);
        return out;
    }
    default: return {};
    }
}

}  // namespace quotesim
