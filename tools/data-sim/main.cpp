// data-sim: the loopback data server as a program.
//
//   data-sim [--port N] [--fixtures DIR] [--compress] [--framed] [--refuse CODE] [--silent]
//            [--sample] [--seed N] [--date YYYYMMDD] [--write-config DIR]
//
// --sample serves the sample data set (tools/sample-data, the same --seed and
// --date as the quote server's): the security master, the chart series, the
// finance categories, the holdings lists and the reference data (holding
// changes, house lists, reference types).
// --write-config writes the request configuration of what is served
// (DataServerAsk.xml) into DIR and exits.
// --fixtures loads "<hex message type>.csv" files as the replies of those
// types (see LoadFixtures); --compress and --framed shape those replies.
// Prints the port it listens on (127.0.0.1) as the first line of its output and
// serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "DataSimFinance.h"
#include "SharedFinanceType.h"
#include "DataSimServer.h"
#include "FormuSeries.h"
#include "RefDataSim.h"
#include "SampleAskConfig.h"
#include "SampleData.h"
#include "SecurityMap.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: data-sim [--port N] [--fixtures DIR] [--compress] [--framed] [--refuse CODE] "
                         "[--silent]\n"
                         "                [--sample] [--seed N] [--date YYYYMMDD] [--write-config DIR]\n");
}

bool ParseNumber(const char* text, long long min, long long max, long long& out)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (*end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    long long port = 0, refuse = 0;
    sampledata::Options sample;
    long long seed = sample.seed, date = sample.date;
    std::string fixtures, configDir;
    bool compress = false, framed = false, silent = false, serveSample = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--port" && ParseNumber(next, 0, 65535, port)) {
            ++i;
        } else if (a == "--fixtures" && next) {
            fixtures = next;
            ++i;
        } else if (a == "--refuse" && ParseNumber(next, -0x7FFFFFFFLL, 0x7FFFFFFFLL, refuse) && refuse != 0) {
            ++i;
        } else if (a == "--compress") {
            compress = true;
        } else if (a == "--framed") {
            framed = true;
        } else if (a == "--silent") {
            silent = true;
        } else if (a == "--sample") {
            serveSample = true;
        } else if (a == "--seed" && ParseNumber(next, 0, 0xFFFFFFFFLL, seed)) {
            ++i;
        } else if (a == "--date" && ParseNumber(next, 19900101, 29991231, date)) {
            ++i;
        } else if (a == "--write-config" && next) {
            configDir = next;
            ++i;
        } else {
            Usage();
            return 2;
        }
    }
    if (!configDir.empty()) {
        if (datasim::WriteSampleDataServerAskXml(configDir)) return 0;
        std::fprintf(stderr, "data-sim: cannot write %s/DataServerAsk.xml\n", configDir.c_str());
        return 1;
    }
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    datasim::DataSimServer server(static_cast<uint16_t>(port));
    if (!fixtures.empty() && !datasim::LoadFixtures(fixtures, server, compress, framed)) {
        std::fprintf(stderr, "data-sim: cannot load the fixtures of %s\n", fixtures.c_str());
        return 1;
    }
    std::unique_ptr<datasim::RefDataSim> refs;
    if (serveSample) {
        sample.seed = static_cast<uint32_t>(seed);
        sample.date = static_cast<int32_t>(date);
        const std::vector<sampledata::Market> markets = sampledata::Generate(sample);
        datasim::ServeSecurityMap(server, datasim::SampleSecurityRows(markets));
        datasim::ServeFormuSeries(server, markets, sample.date);
        refs = std::make_unique<datasim::RefDataSim>(markets, datasim::SampleSecuidOf(markets));
        refs->Serve(server);
        datasim::ServeFinanceBesideOthers(server, markets);  // after the holding changes of the same type
    }
    server.SetLoginResult(static_cast<int32_t>(refuse));
    server.SetSilent(silent);
    std::printf("%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    return 0;
}
