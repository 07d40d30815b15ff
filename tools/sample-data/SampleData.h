// The sample data set of the loopback quote server: a small generator of
// markets with a few hundred securities each (GBK names, plausible prices),
// made only from a seed (the same seed and date give the same bytes).
//
// The data folder it writes (what quote-sim --data reads):
//   DIR/<id>/MarketInitXML.xml       full init document of market id
//   DIR/<id>/MarketBriefInitXML.xml  brief init document
//   DIR/<id>/RealTime.csv            the real-time stream's start values:
//                                    "code,type,prevclose,open,volume" per security
//   DIR/RealTime.ini                 the stream: [Stream] Seed, IntervalMs,
//                                    ChangesPerPush
//   DIR/QuoteEx.dat                  the host's market list (INI, GBK): copy it
//                                    to <data root>/Config/QuoteEx.dat
//   DIR/<id>/Finance/Finance3.dat    the market's finance records (version head
//                                    1001, 254 bytes per security but indexes)
//   DIR/Config/Forex.xml             the exchange rates HKDCNY and USDCNY (GBK)
//   DIR/<id>/History/<code>/         the history of the first historyCount
//                                    securities of each market (SampleHistory.h)
//   DIR/Config/...                   the updated class files the server delivers
//   DIR/HostConfig/...               the host's starting class files: copy them
//                                    to <data root>/Config (see ConfigSet.h)
// Documents are GBK and declare encoding="GBK".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sampledata {

struct Options {
    uint32_t seed = 1;
    int32_t date = 20260105;      // YYYYMMDD of every market
    int32_t time = 150000;        // HHMMSS of every market
    int shCount = 300;            // securities of market 0 besides its index
    int szCount = 250;            // securities of market 1 besides its index
    uint32_t intervalMs = 1000;   // push interval of the stream
    uint32_t changesPerPush = 20; // securities changed per push and subscription
    int historyCount = 3;         // securities of each market (in list order) with a history
};

struct Security {
    std::string code;
    uint16_t type = 0;        // type word: 0x100 index, 0x201 A share
    std::string name;         // UTF-8 short name
    std::string longName;     // UTF-8 long name
    std::string spell;        // pinyin initials
    double prevClose = 0.0;
    double open = 0.0;
    double vol5 = 0.0;        // five-day volume (lots)
    double volume = 0.0;      // volume at the first quote
};

struct Market {
    uint8_t id = 0;
    std::string name;         // UTF-8
    int32_t date = 0;
    int32_t time = 0;
    uint32_t checksum = 0;
    int indexPosition = 0;    // the index security's position in the list
    std::vector<Security> securities;  // codes strictly ascending
};

// Markets 0 (Shanghai) and 1 (Shenzhen).
std::vector<Market> Generate(const Options& options);

// The documents, in GBK. False when a text has no GBK form.
bool FullInitXml(const Market& market, std::string* out);
bool BriefInitXml(const Market& market, std::string* out);
// RealTime.csv of a market (ASCII).
std::string RealTimeCsv(const Market& market);
// RealTime.ini (ASCII).
std::string StreamIni(const Options& options);
// QuoteEx.dat listing the markets as the main channel's markets (GBK).
bool QuoteExDat(const std::vector<Market>& markets, std::string* out);

// The finance file of a market (head and records) and the rate document.
std::string FinanceFile(const Market& market, uint32_t seed);
bool ForexXml(const Options& options, std::string* out);
// Writes both into the data folder; false with a message.
bool WriteFinanceFiles(const std::string& dir, const Options& options, const std::vector<Market>& markets,
                       std::string* error);

// UTF-8 to GBK with iconv; false for text without a GBK form.
bool ToGbk(const std::string& utf8, std::string* out);

// Writes the whole folder (created when missing). False with a message when
// a file cannot be written.
bool WriteDataDir(const std::string& dir, const Options& options, std::string* error);

}  // namespace sampledata
