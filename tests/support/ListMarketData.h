// The loopback quote server's data folder for the list-subscription runs: one Shenzhen market
// (id 1) of n A-shares "000001".. with a quote of each (RealTime.csv) and a stream that moves up
// to changesPerPush of a subscription's securities per push round.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vekdatabase/vekdatabase.h"

namespace listdata {

inline constexpr int kDate = 20240102;

inline std::string Code(int i)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%06d", 1 + i);
    return code;
}

// The keys of securities from .. to - 1.
inline std::vector<CStockBase> Keys(int from, int to)
{
    std::vector<CStockBase> keys;
    for (int i = from; i < to; ++i) keys.emplace_back(1, Code(i).c_str());
    return keys;
}

// DIR/1/MarketInitXML.xml, DIR/1/RealTime.csv and DIR/RealTime.ini; false when a file cannot
// be written.
inline bool WriteServerData(const std::string& dir, int n, uint32_t changesPerPush)
{
    std::error_code ec;
    std::filesystem::create_directories(dir + "/1", ec);
    std::string x = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Market>\n  <Attribute ID=\"1\" Name=\"SZ\" Date=\"" +
                    std::to_string(kDate) +
                    "\" Time=\"91500\" Checksum=\"7\" Level2=\"0\" Gear=\"5\" Index=\"0\"/>\n"
                    "  <ExchangeTime><Match Start=\"915\" End=\"925\"/><Trade Start=\"930\" End=\"1130\"/>"
                    "<Trade Start=\"1300\" End=\"1500\"/></ExchangeTime>\n  <StockList count=\"" +
                    std::to_string(n) + "\">\n";
    std::string csv;
    for (int i = 0; i < n; ++i) {
        const double prev = 5.0 + (i % 300) * 0.1;
        char line[160];
        std::snprintf(line, sizeof(line),
                      "    <Stock Code=\"%s\" Type=\"513\" Name=\"S%s\" PrevClose=\"%.2f\" Precision=\"2\" "
                      "Hand=\"100\" Currency=\"0\"/>\n",
                      Code(i).c_str(), Code(i).c_str(), prev);
        x += line;
        std::snprintf(line, sizeof(line), "%s,513,%.2f,%.2f,%d\n", Code(i).c_str(), prev, prev * 1.01, 10000 + i);
        csv += line;
    }
    x += "  </StockList>\n</Market>\n";
    std::ofstream(dir + "/1/MarketInitXML.xml", std::ios::binary) << x;
    std::ofstream(dir + "/1/RealTime.csv", std::ios::binary) << csv;
    std::ofstream ini(dir + "/RealTime.ini", std::ios::binary);
    ini << "[Stream]\nSeed=5\nIntervalMs=3000\nChangesPerPush=" << changesPerPush << "\n";
    return bool(ini) && std::filesystem::exists(dir + "/1/RealTime.csv", ec);
}

}  // namespace listdata
