/*
 * Derives a security's price history from its code and a date alone, without a random generator.
 * HistoryBase hashes the code to a price level and HistoryPrice moves that level along a sine wave
 * by step number; bars, minutes and ticks take their prices from these two. WriteHistory stores
 * the results as binary files in the security's folder. The order of the writer calls in PutBar,
 * PutMinutes and TickItems is the file layout, so reordering them changes the format.
 */
#include "SampleHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vekutil/ByteReader.h"

namespace sampledata {

namespace {

HistoryBar MakeBar(int64_t time, float base, int64_t step)
{
    HistoryBar b;
    b.time = time;
    b.open = HistoryPrice(base, step);
    // The close is the price of the next step, so a bar made with step + 1 opens exactly where
    // this one closes.
    b.close = HistoryPrice(base, step + 1);
    // The margin keeps the high above and the low below both ends, even when open and close are
    // equal.
    b.high = std::max(b.open, b.close) + 0.05f;
    b.low = std::min(b.open, b.close) - 0.05f;
    b.volume = 1000.0f + static_cast<float>(step % 97) * 10.0f;
    b.amount = b.volume * b.close;
    b.count = 10 + static_cast<uint32_t>(step % 13);
    return b;
}

// The key of a calendar bucket of a date period (9 week, 10 month, 11 quarter, 12 half year, 13 year).
int64_t HistoryBucket(const CSmartTime& t, int period)
{
    const int ymd = t.GetDatelong(), y = ymd / 10000, m = ymd / 100 % 100;
    switch (period) {
    // With day 0 a Thursday, as 1 January 1970 was, adding 3 starts each bucket on a Monday:
    // Sunday, day 3, gives 6 / 7 = 0 and Monday, day 4, gives 7 / 7 = 1.
    case 9: return (t.GetTime64() / 86400 + 3) / 7;  // weeks from a Monday
    // The year is multiplied in so that equal months of different years stay apart: December 2025
    // gives 24312, January 2026 gives 24313.
    case 10: return y * 12 + m;
    case 11: return y * 4 + (m - 1) / 3;
    case 12: return y * 2 + (m - 1) / 6;
    case 13: return y;
    default: return t.GetTime64();
    }
}

// One bar takes 44 bytes; high and low come before the close, and the last two values are zero.
void PutBar(ByteWriter& w, const HistoryBar& b)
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

// Today's minutes and their three extension series, 240 items each.
void PutMinutes(const std::string& code, Bytes& minute, Bytes& advance, Bytes& buyTotal, Bytes& buySell)
{
    const float base = HistoryBase(code);
    ByteWriter m(minute), a(advance), t(buyTotal), c(buySell);
    float volume = 0;
    // 240 minutes are the two trading sessions of two hours each.
    for (int i = 0; i < 240; ++i) {
        const float price = HistoryPrice(base, i);
        // A running total, so the second value of each item grows by 100 a minute.
        volume += 100;
        m.f32(price);
        m.f32(volume);
        m.f32(volume * price);
        // Halving the step makes this series follow the same wave at half the speed.
        m.f32(HistoryPrice(base, i / 2));
        a.u16(static_cast<uint16_t>(300 + i));
        a.u16(static_cast<uint16_t>(200 + i));
        t.u32(static_cast<uint32_t>(1000 + i));
        t.f32(static_cast<float>(i) / 2);
        c.f32(static_cast<float>(1000 + i));
        c.f32(static_cast<float>(i) / 2);
    }
}

// Ticks as the replies carry them: 41 bytes for the day's ticks, 25 for auction ticks.
Bytes TickItems(const std::vector<HistoryTick>& ticks, bool auction)
{
    Bytes out;
    ByteWriter w(out);
    for (const HistoryTick& t : ticks) {
        w.u32(t.time);
        w.f32(t.price);
        w.f32(t.volume);
        w.f32(t.amount);
        w.u32(t.count);
        // The six values up to here take 24 bytes and the flag one, which makes the 25 of an
        // auction tick. The four values in the block below add 16 for the 41 of a day tick.
        w.f32(auction ? 0.0f : t.volume / 2);
        w.u8(auction ? 0 : 1);
        if (!auction) {
            w.f32(0);
            w.f32(0);
            w.u32(0);
            w.f32(0);
        }
    }
    return out;
}

}  // namespace

// A price base per code, so that securities differ.
float HistoryBase(const std::string& code)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : code) h = (h ^ c) * 16777619u;
    // The level lies between 5.00 and 24.99 and is the same on each run for a given code.
    return 5.0f + static_cast<float>(h % 2000) / 100.0f;
}

float HistoryPrice(float base, int64_t step)
{
    // Swings by 0.5 around the base, repeating about every 126 steps, and is rounded to cents.
    return std::round((base + 0.5f * std::sin(static_cast<float>(step) * 0.05f)) * 100.0f) / 100.0f;
}

// The trading days up to date, oldest first.
std::vector<CSmartTime> HistoryDays(int date, int n)
{
    std::vector<CSmartTime> days;
    CSmartTime d(static_cast<uint32_t>(date), 0);
    // The time test ends the walk back for a very early date, in which case fewer than n days come
    // back.
    while (static_cast<int>(days.size()) < n && d.GetTime64() > 0) {
        // Only the day of the week is tested, so public holidays count as trading days.
        if (d.GetDayOfWeek() <= 5) days.push_back(d);
        d = CSmartTime(d.GetTime64() - 86400);
    }
    // The walk collected the newest day first, so the list is reversed.
    return {days.rbegin(), days.rend()};
}

// The bars of a stored period id (1..15), oldest first.
std::vector<HistoryBar> HistoryBars(const std::string& code, int date, int period)
{
    const float base = HistoryBase(code);
    std::vector<HistoryBar> bars;
    if (period >= 8 && period <= 13) {
        const std::vector<CSmartTime> days = HistoryDays(date, kHistoryDays);
        for (size_t i = 0; i < days.size(); ++i) {
            HistoryBar day = MakeBar(days[i].GetTime64(), base, static_cast<int64_t>(i));
            // Daily bars (8) are never merged. For longer periods a day joins the last bar when
            // both fall into the same bucket; days arrive in order, so comparing with the last bar
            // is enough.
            if (period != 8 && !bars.empty() &&
                HistoryBucket(CSmartTime(bars.back().time), period) == HistoryBucket(days[i], period)) {
                HistoryBar& b = bars.back();
                b.high = std::max(b.high, day.high);
                b.low = std::min(b.low, day.low);
                b.close = day.close;
                b.volume += day.volume;
                b.amount += day.amount;
                b.count += day.count;
                // The open stays that of the first day while the time moves to the latest, so a
                // weekly bar is stamped with its last trading day.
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
    // Period 7 and unknown ids give an empty list.
    default: return bars;
    }
    // The 5 and 15 second bars cover only the last day: 14400 trading seconds give 2880 and 960
    // bars.
    const int nDays = period >= 14 ? 1 : kMinuteDays;
    // Runs on across sessions and days, so each bar opens at the close of the one before.
    int64_t step = 0;
    for (const CSmartTime& day : HistoryDays(date, nDays)) {
        // Bars are stamped with their end: the first one-minute bar is 09:31 and the last 15:00.
        // Hourly bars end at 10:30, 11:30, 14:00 and 15:00, and two-hour bars come one per
        // session.
        const int64_t sessions[2][2] = {{9 * 3600 + 1800, 11 * 3600 + 1800}, {13 * 3600, 15 * 3600}};
        for (const auto& s : sessions)
            for (int64_t t = s[0] + seconds; t <= s[1]; t += seconds)
                bars.push_back(MakeBar(day.GetTime64() + t, base, step++));
    }
    return bars;
}

std::vector<HistoryTick> HistoryTicks(const std::string& code)
{
    const float base = HistoryBase(code);
    std::vector<HistoryTick> ticks;
    float volume = 0, amount = 0;
    for (int i = 0; i < kTicks; ++i) {
        const int s = 9 * 3600 + 1800 + 3 * i;
        const float price = HistoryPrice(base, i);
        // Volume and amount accumulate over the day; a single tick adds 100 and its value at the
        // current price.
        volume += 100.0f;
        amount += 100.0f * price;
        // Turns seconds of the day into HHMMSS: tick 20 is at second 34260, which gives 9, 31 and
        // 0 and so 93100.
        ticks.push_back({static_cast<uint32_t>(s / 3600 * 10000 + s / 60 % 60 * 100 + s % 60), price, volume, amount,
                         static_cast<uint32_t>(i + 1)});
    }
    return ticks;
}

std::vector<HistoryTick> HistoryAuctionTicks(const std::string& code, bool closing)
{
    const float base = HistoryBase(code);
    // The bool picks the row: false the opening auction, true the closing one.
    const uint32_t times[2][3] = {{91500, 92000, 92500}, {145700, 145900, 150000}};
    std::vector<HistoryTick> ticks;
    for (int i = 0; i < 3; ++i)
        ticks.push_back({times[closing][i], HistoryPrice(base, i), 500.0f * static_cast<float>(i + 1),
                         500.0f * static_cast<float>(i + 1) * base, static_cast<uint32_t>(i + 1)});
    return ticks;
}

// The ex-rights records: {u32 date; f32 bonus; f32 rights; f32 cash; ...; text at 24}.
std::vector<Bytes> HistoryCQRecords(int date)
{
    std::vector<Bytes> out;
    for (int i = 0; i < kCQRecords; ++i) {
        Bytes r(392, 0);
        // One record per year on 15 June, oldest first; the last falls in the year before date, so
        // 20260105 ends with 20250615.
        const int32_t d = (date / 10000 - kCQRecords + i) * 10000 + 615;
        const float bonus = 2.0f, cash = 1.5f + 0.5f * static_cast<float>(i);
        std::memcpy(&r[0], &d, 4);
        std::memcpy(&r[4], &bonus, 4);
        std::memcpy(&r[12], &cash, 4);
        const std::string text = "dividend " + std::to_string(i + 1);
        // The text has no terminator of its own; the zero-filled record supplies it.
        std::memcpy(&r[24], text.data(), text.size());
        out.push_back(std::move(r));
    }
    return out;
}


std::string HistoryFolder(const std::string& dir, uint8_t market, const std::string& code)
{
    return dir + "/" + std::to_string(int(market)) + "/History/" + code;
}

bool WriteHistory(const std::string& dir, uint8_t market, const std::string& code, int tradeDate,
                  std::string* error)
{
    namespace fs = std::filesystem;
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    const fs::path folder = HistoryFolder(dir, market, code);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
    auto write = [&](const char* name, const Bytes& bytes) {
        const fs::path path = folder / name;
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        f.close();
        return bool(f) ? true : fail("cannot write " + path.string());
    };
    // 7 is left out, as HistoryBars makes no bars for it.
    for (int period : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}) {
        Bytes bars;
        ByteWriter w(bars);
        for (const HistoryBar& b : HistoryBars(code, tradeDate, period)) PutBar(w, b);
        const std::string name = "K" + std::to_string(period) + ".dat";
        if (!write(name.c_str(), bars)) return false;
    }
    Bytes minute, advance, buyTotal, buySell;
    PutMinutes(code, minute, advance, buyTotal, buySell);
    Bytes cq;
    // The checksum goes in front, and the 392-byte records follow without a count.
    ByteWriter(cq).u32(kCQCheckSum);
    for (const Bytes& r : HistoryCQRecords(tradeDate)) ByteWriter(cq).bytes(r.data(), r.size());
    // Writing stops at the first file that fails, with its message in error; files written before
    // it remain.
    return write("Minute.dat", minute) && write("MinuteAdvanceDecline.dat", advance) &&
           write("MinuteBuyTotal.dat", buyTotal) && write("MinuteBuySellCount.dat", buySell) &&
           write("Trace.dat", TickItems(HistoryTicks(code), false)) &&
           write("MatchTrace.dat", TickItems(HistoryAuctionTicks(code, false), true)) &&
           write("CloseMatchTrace.dat", TickItems(HistoryAuctionTicks(code, true), true)) && write("CQ.dat", cq);
}

}  // namespace sampledata
