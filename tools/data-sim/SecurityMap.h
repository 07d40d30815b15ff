// The security master of the sample data, served by the loopback data server.
//
// One row per sample security: "tradingcode" the symbol ("600000.SSE",
// "000001.SZSE"), "secuid" and "companyid" made from the market and code,
// "listeddate" a date made from the code (YYYYMMDD). Result set 1 carries the
// md5 of the table (column "md5").
//
// Served for message type kSecurityMapType: a request whose "md5=" value
// equals the table's md5 is answered "unchanged" (an empty set 0 and the
// md5); any other request gets the whole table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataSimServer.h"
#include "SampleData.h"

namespace datasim {

inline constexpr uint16_t kSecurityMapType = 0x2001;

struct SecurityRow {
    std::string symbol;
    std::string secuid;
    std::string companyid;
    std::string listeddate;
};

std::vector<SecurityRow> SampleSecurityRows(const std::vector<sampledata::Market>& markets);
// The md5 (lower-case hex) of the rows.
std::string SecurityMapMd5(const std::vector<SecurityRow>& rows);
// The reply body: the rows (none for "unchanged") and the md5.
std::string SecurityMapBody(const std::vector<SecurityRow>& rows, const std::string& md5);
// The value of `key` ("md5=") in a request text, up to the next ';' (empty when missing).
std::string RequestValue(const std::string& text, const std::string& key);

// Answers kSecurityMapType from the rows.
void ServeSecurityMap(DataSimServer& server, std::vector<SecurityRow> rows);

}  // namespace datasim
