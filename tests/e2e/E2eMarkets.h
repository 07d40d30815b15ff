// The two small markets the end-to-end tests serve from the loopback quote server, in both
// init forms, written the way the server keeps them (DIR/<id>/MarketInitXML.xml and
// DIR/<id>/MarketBriefInitXML.xml), and what a host must see once the library built them.
//
// Both forms of one market describe the same market: the same date and checksum (the server's
// status record is taken from them), the same securities with the same static values. The
// documents are written here in UTF-8 and stored in GBK, as the servers send them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "mfc/mfc.h"
#include "vekutil/vekutil.h"

namespace e2e {

// GBK bytes of a UTF-8 text.
inline std::string Gbk(const std::string& utf8)
{
    int n = -1;
    const char* converted = CCodeConversion::UTF8ToGB2312(utf8.c_str(), static_cast<int>(utf8.size()), &n);
    return converted != nullptr && n > 0 ? std::string(converted, static_cast<size_t>(n)) : std::string();
}

inline constexpr int32_t kMarketDate = 20240102;
inline constexpr uint32_t kMarketChecksum = 305419896;  // 0x12345678

struct TExpectedStock {
    const char* code;
    const char* nameUtf8;
    uint16_t type;
    float prevClose;
    int32_t precision;
    uint32_t hand;
};

struct TExpectedMarket {
    char id;
    const char* shortName;  // the market's folder below SysData
    const char* nameUtf8;
    const char* indexCode;
    std::vector<TExpectedStock> stocks;  // in code order
};

inline const std::vector<TExpectedMarket>& Markets()
{
    static const std::vector<TExpectedMarket> markets = {
        {0, "SH", "上海", "000001",
         {{"000001", "上证指数", 0x100, 2974.93f, 2, 100},
          {"600000", "浦发银行", 0x201, 6.61f, 2, 100},
          {"600519", "贵州茅台", 0x201, 1726.0f, 2, 100}}},
        {1, "SZ", "深圳", "399001",
         {{"000001", "平安银行", 0x201, 9.39f, 2, 100},
          {"399001", "深证成指", 0x100, 9524.69f, 2, 100}}},
    };
    return markets;
}

// The position of the market's index in its stock list.
inline int IndexPosition(const TExpectedMarket& m)
{
    for (size_t i = 0; i < m.stocks.size(); ++i)
        if (std::string(m.stocks[i].code) == m.indexCode)
            return static_cast<int>(i);
    return -1;
}

// The "Attribute" element of both forms.
inline std::string AttributeXml(const TExpectedMarket& m)
{
    return "  <Attribute ID=\"" + std::to_string(m.id) + "\" Name=\"" + m.nameUtf8 + "\" Date=\"" +
           std::to_string(kMarketDate) + "\" Time=\"91500\" Checksum=\"" + std::to_string(kMarketChecksum) +
           "\" Level2=\"0\" Gear=\"5\" Index=\"" + std::to_string(IndexPosition(m)) + "\"/>\n";
}

// The full init document of a market (UTF-8). The SH document also gives one security a
// schedule of its own, so the schedule file takes part in the reload.
inline std::string FullInitXml(const TExpectedMarket& m)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Market>\n";
    x += AttributeXml(m);
    x += "  <ExchangeTime><Match Start=\"915\" End=\"925\"/><Trade Start=\"930\" End=\"1130\"/>"
         "<Trade Start=\"1300\" End=\"1500\"/><CloseMatch Start=\"1457\" End=\"1500\"/></ExchangeTime>\n";
    if (m.id == 0)
        x += "  <ContinueTime><Trade Start=\"930\" End=\"1130\"/><Trade Start=\"1300\" End=\"1530\"/>"
             "<Stock Code=\"600519\"/></ContinueTime>\n";
    x += "  <StockList count=\"" + std::to_string(m.stocks.size()) + "\">\n";
    for (const TExpectedStock& s : m.stocks) {
        char prev[32];
        std::snprintf(prev, sizeof(prev), "%.2f", static_cast<double>(s.prevClose));
        x += std::string("    <Stock Code=\"") + s.code + "\" Type=\"" + std::to_string(s.type) + "\" Name=\"" +
             s.nameUtf8 + "\" PrevClose=\"" + prev + "\" Precision=\"" + std::to_string(s.precision) + "\"";
        if ((s.type & 0xFF00) != 0x100)
            x += " Hand=\"" + std::to_string(s.hand) + "\" Currency=\"0\"";
        x += "/>\n";
    }
    x += "  </StockList>\n</Market>\n";
    return x;
}

// The brief init document of the same market (UTF-8): default properties per type, the type
// inherited from the element before where it is left out, the SH schedule by time index.
inline std::string BriefInitXml(const TExpectedMarket& m)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Market>\n";
    x += AttributeXml(m);
    x += "  <TradeTime TimeIndex=\"0\" Default=\"1\"><Match Start=\"915\" End=\"925\"/>"
         "<Trade Start=\"930\" End=\"1130\"/><Trade Start=\"1300\" End=\"1500\"/>"
         "<CloseMatch Start=\"1457\" End=\"1500\"/></TradeTime>\n";
    if (m.id == 0)
        x += "  <TradeTime TimeIndex=\"7\" Default=\"0\"><Trade Start=\"930\" End=\"1130\"/>"
             "<Trade Start=\"1300\" End=\"1530\"/></TradeTime>\n";
    x += "  <DefaultPropertys><DP TY=\"256\" PS=\"2\"/><DP TY=\"513\" HD=\"100\" CR=\"0\" PS=\"2\"/>"
         "</DefaultPropertys>\n";
    x += "  <StockList Count=\"" + std::to_string(m.stocks.size()) + "\">\n";
    uint16_t previousType = 0;
    for (const TExpectedStock& s : m.stocks) {
        char prev[32];
        std::snprintf(prev, sizeof(prev), "%.2f", static_cast<double>(s.prevClose));
        x += std::string("    <SK CO=\"") + s.code + "\"";
        if (s.type != previousType)
            x += " TY=\"" + std::to_string(s.type) + "\"";
        x += std::string(" NM=\"") + s.nameUtf8 + "\" PV=\"" + prev + "\"";
        if (m.id == 0 && std::string(s.code) == "600519")
            x += " TM=\"7\"";
        x += "/>\n";
        previousType = s.type;
    }
    x += "  </StockList>\n</Market>\n";
    return x;
}

// Writes both documents of every market in GBK into the server's data folder.
inline bool WriteServerDataDir(const std::string& dir)
{
    for (const TExpectedMarket& m : Markets()) {
        const std::string folder = dir + "/" + std::to_string(m.id);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        for (const auto& [name, text] : {std::pair{"MarketInitXML.xml", FullInitXml(m)},
                                         std::pair{"MarketBriefInitXML.xml", BriefInitXml(m)}}) {
            std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
            out << Gbk(text);
            if (!out)
                return false;
        }
    }
    return true;
}

}  // namespace e2e
