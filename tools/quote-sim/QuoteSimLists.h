// The loopback server's answers to the requests over lists of securities, built from the quotes it
// holds (the sample data's RealTime.csv, or SetStockQuote):
//
//   ReportMultiFieldSubAsk (0x2E)  {0x2E, index, u32 n, n items {u8 field; u32 position; u32 value}}:
//                          for every requested security the server holds (position in the
//                          request's list) and every requested field it knows: 1 previous close,
//                          2 open, 3 high, 4 low, 5 last, 6 volume, 7 amount, 28 trade count,
//                          34 inner volume, 36 last-trade volume, 64 to 115 the capital-flow
//                          fields (below); values are f32 bits
//   CapitalFlowPlusAsk (0x64)  {0x64, index, u16 n, u16 42, u16 42, n blocks}: one block per
//                          requested A-share (main type 0x200, not 0x202, markets 0 and 1) the
//                          server holds: {u16 position; u16 serial; u16 3; head {u16 0; 10 f32
//                          running values}; 3 items {i16 key 1, 3 and 9; 10 f32}}. The request
//                          also subscribes its slot: every push round moves up to ChangesPerPush
//                          of the slot's A-shares one step and sends their blocks (a later 0x64
//                          in the slot replaces the list, a CancelAsk for it ends the
//                          subscription)
//   RecentNaturalClosePriceAsk (0xA5)  {0xA5, index, u32 n, u16 16, n items {u8 market; code[10];
//                          4 f32}}: every requested security; one the server does not hold gets
//                          the "no value" mark (the smallest positive normal float) as price 1
//   ClassReportFieldAsk (0x32)  {0x32, index, u16 m, m blocks {u8 market; u16 type; u16 k; k items
//                          {u8 present; u32 value}}}: one block per selector of the request, the
//                          held securities of that market and type word in code order (the order
//                          of a market document that lists its securities by code); a field as
//                          for 0x2E, present 0 for one the server does not serve
//   StockReportFieldAsk (0x33)  {0x33, index, u16 n, n items {u8 present; u32 value}}: one item per
//                          requested security, present 0 for one the server does not hold
//   SummarySortAsk (0x35)  {0x35, index, 9 lists of `ask size` records {u8 market; code[10]; f32
//                          last price; f32 figure}}: the held securities of every selector (once
//                          each) ranked by one figure per list, equal figures in key order:
//                          change rate % down, change rate % up, amplitude % down, change since
//                          the open % down and up, volume down, (outer - inner) / volume % down and
//                          up, amount down; a list with fewer securities ends in zero records
//
// Capital-flow figures follow the quote: the day's amount split into five inflow and five outflow
// classes by fixed shares that lean with the change from the previous close, so they move with
// every step of the stream and stay the same for the same quote. The serial is the quote's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quotesim {

struct StockQuote;
using Bytes = std::vector<uint8_t>;
using ListQuoteKey = std::pair<uint8_t, std::string>;
using ListQuotes = std::map<ListQuoteKey, StockQuote>;

inline constexpr uint8_t kReportMultiFieldSubAsk = 0x2E;
inline constexpr uint8_t kCapitalFlowPlusAsk = 0x64;
inline constexpr uint8_t kRecentNaturalClosePriceAsk = 0xA5;
inline constexpr uint8_t kClassReportFieldAsk = 0x32;
inline constexpr uint8_t kStockReportFieldAsk = 0x33;
inline constexpr uint8_t kSummarySortAsk = 0x35;
inline constexpr uint32_t kNoRecentCloseBits = 0x00800000u;
inline constexpr size_t kSummaryListCount = 9;

// Whether the type is one of the list requests above.
bool IsListAsk(uint8_t type);

// The reply to a list request (empty for a request too short for what it announces). A 0x64
// request also sets *subscribe (its slot's securities) and *subscribes.
Bytes AnswerListAsk(const uint8_t* data, size_t length, const ListQuotes& quotes, std::vector<ListQuoteKey>* subscribe,
                    bool* subscribes);

// The ten running capital-flow values of a quote (inflows 0 to 4, outflows 5 to 9) and those of
// record `key`.
void CapitalFlowValues(const StockQuote& quote, int key, float out[10]);
bool HasCapitalFlow(const ListQuoteKey& key, const StockQuote& quote);

// {0x64, index, blocks}: one block per (position, quote).
Bytes BuildCapitalFlowReply(uint16_t index, const std::vector<std::pair<uint16_t, StockQuote>>& blocks);

}  // namespace quotesim
