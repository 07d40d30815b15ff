// sample-data: writes the loopback quote server's sample data folder.
//
//   sample-data --out DIR [--seed N] [--date YYYYMMDD] [--sh N] [--sz N]
//               [--interval-ms N] [--changes N] [--history N]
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
                 "                   [--interval-ms N] [--changes N] [--history N]\n");
}

// Both bounds are inclusive, and *out is written only on success, so a rejected value leaves the
// caller's default in place.
bool ParseNumber(const char* text, long long min, long long max, long long* out)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Text left after the digits fails, so "12x" is refused. A number too big for long long comes
    // back from strtoll clamped to its limit, which the ranges passed by main then reject.
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    sampledata::Options o;
    // Wide copies let one parser serve every numeric option; they start from the Options defaults,
    // so an option not given keeps its default.
    long long seed = o.seed, date = o.date, sh = o.shCount, sz = o.szCount, interval = o.intervalMs,
              changes = o.changesPerPush, history = o.historyCount;
    struct Flag {
        const char* name;
        long long min, max;
        long long* value;
    } flags[] = {
        {"--seed", 0, 0xFFFFFFFFLL, &seed},   {"--date", 19900101, 29991231, &date},
        {"--sh", 0, 400, &sh},                {"--sz", 0, 400, &sz},
        {"--interval-ms", 0, 3600000, &interval}, {"--changes", 0, 100000, &changes},
        {"--history", 0, 400, &history},
    };
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value is consumed together with its option. An option at the end of the line gets
        // null, which ends in the bad argument branch, even for --out.
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        if (arg == "--out" && value) {
            out = value;
            continue;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : flags)
            if (arg == f.name) flag = &f;
        if (flag == nullptr || !ParseNumber(value, flag->min, flag->max, flag->value)) {
            std::fprintf(stderr, "sample-data: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (out.empty()) {
        Usage();
        return 2;
    }
    // The narrowing casts lose nothing, because the table's ranges fit the target types: the
    // largest seed, 0xFFFFFFFF, just fills a uint32_t.
    o.seed = uint32_t(seed);
    o.date = int32_t(date);
    o.shCount = int(sh);
    o.szCount = int(sz);
    o.intervalMs = uint32_t(interval);
    o.changesPerPush = uint32_t(changes);
    o.historyCount = int(history);
    std::string error;
    // A failed write exits with 1, a bad command line with 2.
    if (!sampledata::WriteDataDir(out, o, &error)) {
        std::fprintf(stderr, "sample-data: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
