// Finance and holdings replies of the loopback data server, made from the
// sample data set (tools/sample-data): deterministic figures per security.
//
// Requests are told apart by their request text (key=value; pairs), as the
// request configuration writes them:
//   finance  (message type financeType): "category=<fund|bond|stock>;md5=<md5>;"
//   holdings (message type holdingsType): "market=<0|4|3>;" for the northbound
//            list and the southbound lists GgtH and GgtS
// A finance request whose md5 is that of the category's data is answered with
// the columns and no rows in set 0 and the md5 in set 1 (the data are
// unchanged); otherwise set 0 holds one row per security and set 1 the md5.
// Another category or market value gets an empty reply body.
//
// Securities: stocks are the A shares of the sample markets; funds and bonds
// are 20 and 10 made-up codes per market 0 and 1; the northbound list holds
// every second A share, the southbound lists 12 made-up Hong Kong codes each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataSimServer.h"
#include "SampleData.h"

namespace datasim {

inline constexpr uint16_t kFinanceType = 0x120;
inline constexpr uint16_t kHoldingsType = 0x121;

// The reply body of a finance category ("" for another one); heldMd5 equal
// to the category's md5 gives the unchanged reply.
std::string FinanceBody(const std::vector<sampledata::Market>& markets, const std::string& category,
                        const std::string& heldMd5 = "");
// The md5 (hexadecimal) of a category's data.
std::string FinanceMd5(const std::vector<sampledata::Market>& markets, const std::string& category);
// The reply body of a holdings list by its "[market]" value ("0", "4", "3"; "" for another).
std::string HoldingsBody(const std::vector<sampledata::Market>& markets, const std::string& market);

// The request configuration's entries of the finance and holdings requests
// (elements of "DataServerAsk.xml", one line each), for these message types.
std::string FinanceAskEntries(uint16_t financeType = kFinanceType, uint16_t holdingsType = kHoldingsType);

// Answers both message types from the markets.
void ServeFinance(DataSimServer& server, std::vector<sampledata::Market> markets, uint16_t financeType = kFinanceType,
                  uint16_t holdingsType = kHoldingsType);

}  // namespace datasim
