// The loopback server's history of a security: a deterministic sample (the
// same code and trade date give the same bytes in every run) and the replies
// to the time-series requests built from it.
//
//   day bars     kHistoryDays trading days (Monday to Friday) up to the trade date
//   week ... year bars of those days, one per calendar week, month, quarter,
//                half year or year (open of the first day, close of the last)
//   minute bars  kMinuteDays trading days of 240 minutes (09:30-11:30, 13:00-15:00),
//                1, 5, 15, 30, 60 and 120 minutes; 5 and 15 seconds: the last day
//   minutes      today's 240 minutes {price, volume, amount, average}, and the
//                three extension series
//   ticks        kTicks ticks of today from 09:30:00, one every 3 seconds
//   auction      3 call-auction ticks (09:15-09:25) and 3 closing ones (14:57-15:00)
//   ex-rights    kCQRecords events: bonus and cash, yearly in June, checksum kCQCheckSum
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

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vekutil/ByteReader.h"
#include "vekutil/vekutil.h"

namespace quotesim {

using Bytes = std::vector<uint8_t>;

inline constexpr int kHistoryDays = 2000;
inline constexpr int kMinuteDays = 15;
inline constexpr int kTicks = 600;
inline constexpr int kCQRecords = 4;
inline constexpr uint32_t kCQCheckSum = 0x5A17;

struct HistoryBar {
    int64_t time = 0;  // CSmartTime seconds
    float open = 0, high = 0, low = 0, close = 0, volume = 0, amount = 0;
    uint32_t count = 0;
};

// A price base per code, so that securities differ.
inline float HistoryBase(const std::string& code)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : code) h = (h ^ c) * 16777619u;
    return 5.0f + static_cast<float>(h % 2000) / 100.0f;
}

inline float HistoryPrice(float base, int64_t step)
{
    return std::round((base + 0.5f * std::sin(static_cast<float>(step) * 0.05f)) * 100.0f) / 100.0f;
}

// The trading days up to date, oldest first.
inline std::vector<CSmartTime> HistoryDays(int date, int n)
{
    std::vector<CSmartTime> days;
    CSmartTime d(static_cast<uint32_t>(date), 0);
    while (static_cast<int>(days.size()) < n && d.GetTime64() > 0) {
        if (d.GetDayOfWeek() <= 5) days.push_back(d);
        d = CSmartTime(d.GetTime64() - 86400);
    }
    return {days.rbegin(), days.rend()};
}

inline HistoryBar MakeBar(int64_t time, float base, int64_t step)
{
    HistoryBar b;
    b.time = time;
    b.open = HistoryPrice(base, step);
    b.close = HistoryPrice(base, step + 1);
    b.high = std::max(b.open, b.close) + 0.05f;
    b.low = std::min(b.open, b.close) - 0.05f;
    b.volume = 1000.0f + static_cast<float>(step % 97) * 10.0f;
    b.amount = b.volume * b.close;
    b.count = 10 + static_cast<uint32_t>(step % 13);
    return b;
}

// The key of a calendar bucket of a date period (9 week, 10 month, 11 quarter, 12 half year, 13 year).
inline int64_t HistoryBucket(const CSmartTime& t, int period)
{
    const int ymd = t.GetDatelong(), y = ymd / 10000, m = ymd / 100 % 100;
    switch (period) {
    case 9: return (t.GetTime64() / 86400 + 3) / 7;  // weeks from a Monday
    case 10: return y * 12 + m;
    case 11: return y * 4 + (m - 1) / 3;
    case 12: return y * 2 + (m - 1) / 6;
    case 13: return y;
    default: return t.GetTime64();
    }
}

// The bars of a stored period id (1..15), oldest first.
inline std::vector<HistoryBar> HistoryBars(const std::string& code, int date, int period)
{
    const float base = HistoryBase(code);
    std::vector<HistoryBar> bars;
    if (period >= 8 && period <= 13) {
        const std::vector<CSmartTime> days = HistoryDays(date, kHistoryDays);
        for (size_t i = 0; i < days.size(); ++i) {
            HistoryBar day = MakeBar(days[i].GetTime64(), base, static_cast<int64_t>(i));
            if (period != 8 && !bars.empty() &&
                HistoryBucket(CSmartTime(bars.back().time), period) == HistoryBucket(days[i], period)) {
                HistoryBar& b = bars.back();
                b.high = std::max(b.high, day.high);
                b.low = std::min(b.low, day.low);
                b.close = day.close;
                b.volume += day.volume;
                b.amount += day.amount;
                b.count += day.count;
                b.time = day.time;
            } else {
                bars.push_back(day);
            }
        }
        return bars;
    }
    int seconds = 0;
    switch (period) {
    case 1: seconds = 60; break;
    case 2: seconds = 300; break;
    case 3: seconds = 900; break;
    case 4: seconds = 1800; break;
    case 5: seconds = 3600; break;
    case 6: seconds = 7200; break;
    case 14: seconds = 5; break;
    case 15: seconds = 15; break;
    default: return bars;
    }
    const int nDays = period >= 14 ? 1 : kMinuteDays;
    int64_t step = 0;
    for (const CSmartTime& day : HistoryDays(date, nDays)) {
        const int64_t sessions[2][2] = {{9 * 3600 + 1800, 11 * 3600 + 1800}, {13 * 3600, 15 * 3600}};
        for (const auto& s : sessions)
            for (int64_t t = s[0] + seconds; t <= s[1]; t += seconds)
                bars.push_back(MakeBar(day.GetTime64() + t, base, step++));
    }
    return bars;
}

inline void PutBar(ByteWriter& w, const HistoryBar& b)
{
    w.i64(b.time);
    w.f32(b.open);
    w.f32(b.high);
    w.f32(b.low);
    w.f32(b.close);
    w.f32(b.volume);
    w.f32(b.amount);
    w.u32(b.count);
    w.u32(0);
    w.f32(0);
}

// The period id of a wire or base code (the request's byte 14); 0 for none.
inline int HistoryPeriodOfCode(uint8_t code)
{
    static const int ids[17] = {0, 8, 9, 10, 11, 12, 13, 1, 2, 3, 4, 5, 6, 7, 0, 14, 15};
    return code < 17 ? ids[code] : 0;
}

struct HistoryTick {
    uint32_t time;
    float price, volume, amount;
    uint32_t count;
};

inline std::vector<HistoryTick> HistoryTicks(const std::string& code)
{
    const float base = HistoryBase(code);
    std::vector<HistoryTick> ticks;
    float volume = 0, amount = 0;
    for (int i = 0; i < kTicks; ++i) {
        const int s = 9 * 3600 + 1800 + 3 * i;
        const float price = HistoryPrice(base, i);
        volume += 100.0f;
        amount += 100.0f * price;
        ticks.push_back({static_cast<uint32_t>(s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60), price, volume, amount,
                         static_cast<uint32_t>(i + 1)});
    }
    return ticks;
}

inline std::vector<HistoryTick> HistoryAuctionTicks(const std::string& code, bool closing)
{
    const float base = HistoryBase(code);
    const uint32_t times[2][3] = {{91500, 92000, 92500}, {145700, 145900, 150000}};
    std::vector<HistoryTick> ticks;
    for (int i = 0; i < 3; ++i)
        ticks.push_back({times[closing][i], HistoryPrice(base, i), 500.0f * static_cast<float>(i + 1),
                         500.0f * static_cast<float>(i + 1) * base, static_cast<uint32_t>(i + 1)});
    return ticks;
}

// The ex-rights records: {u32 date; f32 bonus; f32 rights; f32 cash; ...; text at 24}.
inline std::vector<Bytes> HistoryCQRecords(int date)
{
    std::vector<Bytes> out;
    for (int i = 0; i < kCQRecords; ++i) {
        Bytes r(392, 0);
        const int32_t d = (date / 10000 - kCQRecords + i) * 10000 + 615;
        const float bonus = 2.0f, cash = 1.5f + 0.5f * static_cast<float>(i);
        std::memcpy(&r[0], &d, 4);
        std::memcpy(&r[4], &bonus, 4);
        std::memcpy(&r[12], &cash, 4);
        const std::string text = "dividend " + std::to_string(i + 1);
        std::memcpy(&r[24], text.data(), text.size());
        out.push_back(std::move(r));
    }
    return out;
}

inline bool IsHistoryAsk(uint8_t type)
{
    switch (type) {
    case 0x43: case 0x44: case 0x49: case 0x4A: case 0x4D: case 0x4F:
    case 0x51: case 0x52: case 0x5C: case 0x5E: case 0x5F: return true;
    default: return false;
    }
}

// The reply to a time-series request of a security the server knows, with
// the market's trade date; empty for a malformed request.
inline Bytes BuildHistoryReply(const uint8_t* req, size_t len, int tradeDate)
{
    ByteReader p(req, len);
    const uint8_t type = p.u8();
    const uint16_t index = p.u16();
    const bool tickForm = type == 0x4D || type == 0x4F || type == 0x5F;
    const uint16_t tickCount = tickForm ? p.u16() : 0;
    char raw[11] = {};
    p.skip(1);
    p.bytes(raw, 10);
    if (!p.ok()) return {};
    const std::string code(raw, strnlen(raw, 10));
    Bytes out{type, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    ByteWriter w(out);
    switch (type) {
    case 0x44: case 0x43: case 0x49: case 0x4A: {
        const float base = HistoryBase(code);
        w.u16(240);
        float volume = 0;
        for (int i = 0; i < 240; ++i) {
            const float price = HistoryPrice(base, i);
            volume += 100;
            if (type == 0x44) {
                w.f32(price);
                w.f32(volume);
                w.f32(volume * price);
                w.f32(HistoryPrice(base, i / 2));
            } else if (type == 0x43) {
                w.u16(static_cast<uint16_t>(300 + i));
                w.u16(static_cast<uint16_t>(200 + i));
            } else if (type == 0x49) {
                w.u32(static_cast<uint32_t>(1000 + i));
                w.f32(static_cast<float>(i) / 2);
            } else {
                w.f32(static_cast<float>(1000 + i));
                w.f32(static_cast<float>(i) / 2);
            }
        }
        return out;
    }
    case 0x4F: {
        std::vector<HistoryTick> ticks = HistoryTicks(code);
        if (tickCount != 0xFFFF && tickCount < ticks.size()) ticks.erase(ticks.begin(), ticks.end() - tickCount);
        w.u32(static_cast<uint32_t>(ticks.size()));
        for (const HistoryTick& t : ticks) {
            w.u32(t.time);
            w.f32(t.price);
            w.f32(t.volume);
            w.f32(t.amount);
            w.u32(t.count);
            w.f32(t.volume / 2);
            w.u8(1);
            w.f32(0);
            w.f32(0);
            w.u32(0);
            w.f32(0);
        }
        return out;
    }
    case 0x4D: case 0x5F: {
        const std::vector<HistoryTick> ticks = HistoryAuctionTicks(code, type == 0x5F);
        w.u32(static_cast<uint32_t>(ticks.size()));
        for (const HistoryTick& t : ticks) {
            w.u32(t.time);
            w.f32(t.price);
            w.f32(t.volume);
            w.f32(t.amount);
            w.u32(t.count);
            w.f32(0);
            w.u8(0);
        }
        return out;
    }
    case 0x51: case 0x52: case 0x5C: {
        const uint8_t code14 = p.u8();
        const std::vector<HistoryBar> bars = HistoryBars(code, tradeDate, HistoryPeriodOfCode(code14));
        size_t from = 0, to = 0;  // [from, to) of bars
        if (type == 0x51) {
            const uint16_t start = p.u16(), count = p.u16();
            to = bars.size() > start ? bars.size() - start : 0;
            from = to > count ? to - count : 0;
        } else if (type == 0x52) {
            const uint32_t lo = p.u32(), hi = p.u32();
            from = bars.size();
            for (size_t i = 0; i < bars.size(); ++i) {
                const uint32_t d = static_cast<uint32_t>(CSmartTime(bars[i].time).GetDatelong());
                if (d >= lo && d <= hi) {
                    if (from == bars.size()) from = i;
                    to = i + 1;
                }
            }
            if (from > to) from = to;
        } else {
            const uint32_t date = p.u32(), first = p.u32();
            while (to < bars.size() && static_cast<uint32_t>(CSmartTime(bars[to].time).GetDatelong()) <= date) ++to;
            from = to > first ? to - first : 0;
        }
        if (!p.ok()) return {};
        if (to - from > 0xFFFF) from = to - 0xFFFF;
        w.u16(static_cast<uint16_t>(to - from));
        for (size_t i = from; i < to; ++i) PutBar(w, bars[i]);
        return out;
    }
    case 0x5E: {
        const int32_t asked = p.i32();
        if (!p.ok()) return {};
        const std::vector<Bytes> records = asked == static_cast<int32_t>(kCQCheckSum) ? std::vector<Bytes>()
                                                                                       : HistoryCQRecords(tradeDate);
        w.u16(static_cast<uint16_t>(records.size()));
        w.u32(kCQCheckSum);
        for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
        return out;
    }
    default: return {};
    }
}

}  // namespace quotesim
