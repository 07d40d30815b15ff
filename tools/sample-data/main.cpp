// sample-data: writes the loopback quote server's sample data folder.
//
//   sample-data --out DIR [--seed N] [--date YYYYMMDD] [--sh N] [--sz N]
//               [--interval-ms N] [--changes N]
//
// The same options give the same files. See SampleData.h for what is written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SampleData.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: sample-data --out DIR [--seed N] [--date YYYYMMDD] [--sh N] [--sz N]\n"
                 "                   [--interval-ms N] [--changes N]\n");
}

bool ParseNumber(const char* text, long long min, long long max, long long* out)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    sampledata::Options options;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        auto number = [&](long long min, long long max) {
            if (!ParseNumber(value, min, max, &n)) {
                std::fprintf(stderr, "sample-data: bad value for %s\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            return n;
        };
        if (arg == "--out" && value) {
            out = value;
            ++i;
        } else if (arg == "--seed") {
            options.seed = uint32_t(number(0, 0xFFFFFFFFLL));
        } else if (arg == "--date") {
            options.date = int32_t(number(19900101, 29991231));
        } else if (arg == "--sh") {
            options.shCount = int(number(0, 400));
        } else if (arg == "--sz") {
            options.szCount = int(number(0, 400));
        } else if (arg == "--interval-ms") {
            options.intervalMs = uint32_t(number(0, 3600000));
        } else if (arg == "--changes") {
            options.changesPerPush = uint32_t(number(0, 100000));
        } else {
            Usage();
            return arg == "--help" ? 0 : 2;
        }
    }
    if (out.empty()) {
        Usage();
        return 2;
    }
    std::string error;
    if (!sampledata::WriteDataDir(out, options, &error)) {
        std::fprintf(stderr, "sample-data: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
