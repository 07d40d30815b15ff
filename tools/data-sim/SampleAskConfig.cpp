#include "SampleAskConfig.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DataSimFinance.h"
#include "FormuSeries.h"
#include "RefDataSim.h"
#include "SecurityMap.h"

namespace datasim {

namespace {

// The security master: the held md5 in the request, a cache file, asked again every 10 minutes.
void SecurityMapEntries(std::ostream& out)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "    <SecurityMap ReqType=\"%X\" TimeOut=\"15000\" StrData=\"md5=[md5];\" NeedUser=\"0\" "
                  "NeedVersion=\"0\" AskInterval=\"600\" FileName=\"#SecurityMap#SecurityMap.dat\"/>\n",
                  kSecurityMapType);
    out << line;
}

// The chart series of the "stock" component, for the day, week and month names.
void FormuSeriesEntries(std::ostream& out)
{
    const struct {
        const char* kind;
        uint16_t type;
    } kinds[] = {{"LGT", kLgtType}, {"GGT", kGgtType}, {"RZRQ", kRzrqType}, {"GQZYZB", kGqzyzbType}, {"RPS", kRpsType}};
    for (const auto& k : kinds) {
        for (const char* period : {"DAY", "WEEK", "MONTH"}) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "    <%s%s ComponentName=\"stock\" ReqType=\"%X\" StrData=\"tradingcode=[tradingcode];\" "
                          "NeedUser=\"0\" NeedVersion=\"0\" GB2312Switch=\"0\"/>\n",
                          k.kind, period, k.type);
            out << line;
        }
    }
}

}  // namespace

std::string SampleDataServerAskXml()
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Config>\n  <DataServerAsk>\n";
    // One block per served kind of data.
    SecurityMapEntries(out);
    FormuSeriesEntries(out);
    out << FinanceAskEntries();
    out << RefDataAskConfig();
    out << "  </DataServerAsk>\n</Config>\n";
    return out.str();
}

bool WriteSampleDataServerAskXml(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream file(std::filesystem::path(dir) / "DataServerAsk.xml", std::ios::binary | std::ios::trunc);
    file << SampleDataServerAskXml();
    return static_cast<bool>(file.flush());
}

}  // namespace datasim
