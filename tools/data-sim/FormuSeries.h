// The five chart series of the sample securities, served by the loopback data
// server: northbound holdings (LGT), southbound holdings (GGT), margin
// financing (RZRQ), share pledges (GQZYZB) and relative strength (RPS).
//
// A request names its security in "tradingcode=<symbol>;". The reply is one
// set of daily rows, newest first, ending at the sample date (kSeriesDays
// calendar days; values made from the code, the same for the same request);
// a security outside the sample gets the columns without rows. GQZYZB replies
// carry a second set with the series' md5 (column "md5").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataSimServer.h"
#include "SampleData.h"

namespace datasim {

inline constexpr uint16_t kLgtType = 0x2200;
inline constexpr uint16_t kGgtType = 0x2201;
inline constexpr uint16_t kRzrqType = 0x2202;
inline constexpr uint16_t kGqzyzbType = 0x2203;
inline constexpr uint16_t kRpsType = 0x2204;
inline constexpr int kSeriesDays = 20;

// The reply body of a series type for a symbol ("600000.SSE"), the days ending at `date`
// (YYYYMMDD); known: the symbol is a sample security.
std::string FormuSeriesBody(uint16_t type, const std::string& symbol, bool known, int32_t date);

// Answers the five types for the sample markets' securities.
void ServeFormuSeries(DataSimServer& server, const std::vector<sampledata::Market>& markets, int32_t date);

}  // namespace datasim
