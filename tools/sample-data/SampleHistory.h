// The sample history of a security: a deterministic series (the same code and
// trade date give the same bytes in every run) written as files that the
// loopback quote server answers the time-series requests from.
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
// The files of one security, in DIR/<market id>/History/<code>/ (items as
// the replies carry them, little-endian, no head):
//   K<period>.dat                 44-byte bars {i64 time; f32 open, high, low,
//                                 close, volume, amount; u32 count; 8 zero
//                                 bytes}, oldest first, for the stored period
//                                 ids 1..6 and 8..15
//   Minute.dat                    240 x {f32 price, volume, amount, average}
//   MinuteAdvanceDecline.dat      240 x {u16 advance, u16 decline}
//   MinuteBuyTotal.dat            240 x {u32 buy total, f32 value}
//   MinuteBuySellCount.dat        240 x {f32 count, f32 value}
//   Trace.dat                     41-byte ticks of the day
//   MatchTrace.dat, CloseMatchTrace.dat   25-byte auction ticks
//   CQ.dat                        u32 checksum, then 392-byte ex-rights records
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vekutil/vekutil.h"

namespace sampledata {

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

struct HistoryTick {
    uint32_t time;
    float price, volume, amount;
    uint32_t count;
};

// A price base per code, so that securities differ.
float HistoryBase(const std::string& code);
// The sample price of a step of the series.
float HistoryPrice(float base, int64_t step);
// The trading days up to date, oldest first.
std::vector<CSmartTime> HistoryDays(int date, int n);
// The bars of a stored period id (1..15), oldest first.
std::vector<HistoryBar> HistoryBars(const std::string& code, int date, int period);
std::vector<HistoryTick> HistoryTicks(const std::string& code);
std::vector<HistoryTick> HistoryAuctionTicks(const std::string& code, bool closing);
// The ex-rights records: {u32 date; f32 bonus; f32 rights; f32 cash; ...; text at 24}.
std::vector<Bytes> HistoryCQRecords(int date);

// The folder of a security's history below a data folder.
std::string HistoryFolder(const std::string& dir, uint8_t market, const std::string& code);

// Writes the history files of one security dated by the trade date (the
// folder is created). False with a message when a file cannot be written.
bool WriteHistory(const std::string& dir, uint8_t market, const std::string& code, int tradeDate,
                  std::string* error);

}  // namespace sampledata
