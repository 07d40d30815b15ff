// quote-sim: the loopback quote server as a program.
//
//   quote-sim [--port N] [--data DIR] [--login-delay MS] [--refuse] [--ret-code N]
//             [--version V] [--online N] [--max-line N] [--compress-above BYTES]
//             [--error TYPE:CODE[:TEXT]]... [--silent] [--push-ms MS] [--push-rate N]
//
// Real-time and capital-flow pushes run every MS ms (0: none), or N rounds a
// second (1 to 1000; 0: none); without either, at the IntervalMs of the data
// folder's RealTime.ini (none without a data folder).
//
// Prints the port it listens on (127.0.0.1) as the first line of its output and
// serves until SIGINT or SIGTERM. Numbers may be decimal or 0x-hexadecimal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuoteSimServer.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: quote-sim [--port N] [--data DIR] [--login-delay MS] [--refuse] [--ret-code N]\n"
                 "                 [--version V] [--online N] [--max-line N] [--compress-above BYTES]\n"
                 "                 [--error TYPE:CODE[:TEXT]]... [--silent] [--push-ms MS] [--push-rate N]\n");
}

bool ParseNumber(const char* text, long long min, long long max, long long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

struct ErrorSpec {
    uint8_t type;
    uint16_t code;
    std::string text;
};

bool ParseError(const std::string& spec, ErrorSpec* out) {
    const size_t c1 = spec.find(':');
    if (c1 == std::string::npos) return false;
    const size_t c2 = spec.find(':', c1 + 1);
    long long type = 0;
    long long code = 0;
    const std::string codeText = spec.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (!ParseNumber(spec.substr(0, c1).c_str(), 0, 255, &type) || !ParseNumber(codeText.c_str(), 0, 65535, &code)) {
        return false;
    }
    out->type = uint8_t(type);
    out->code = uint16_t(code);
    out->text = c2 == std::string::npos ? std::string() : spec.substr(c2 + 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    quotesim::Options options;
    options.pushIntervalMs = -1;
    options.infoMine = true;
    std::vector<ErrorSpec> errors;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        auto number = [&](long long min, long long max) {
            if (!ParseNumber(value, min, max, &n)) {
                std::fprintf(stderr, "quote-sim: bad value for %s\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            return n;
        };
        if (arg == "--port") {
            options.port = uint16_t(number(0, 65535));
        } else if (arg == "--data" && value) {
            options.dataDir = value;
            ++i;
        } else if (arg == "--login-delay") {
            options.loginDelayMs = uint32_t(number(0, 0xFFFFFFFFLL));
        } else if (arg == "--refuse") {
            options.login.retCode = 1;
        } else if (arg == "--ret-code") {
            options.login.retCode = uint8_t(number(0, 255));
        } else if (arg == "--version") {
            options.login.serverVersion = int32_t(number(INT32_MIN, INT32_MAX));
        } else if (arg == "--online") {
            options.login.onLine = int32_t(number(INT32_MIN, INT32_MAX));
        } else if (arg == "--max-line") {
            options.login.maxLine = int32_t(number(INT32_MIN, INT32_MAX));
        } else if (arg == "--compress-above") {
            options.compressAbove = uint32_t(number(0, 0xFFFFFFFFLL));
        } else if (arg == "--error" && value) {
            ErrorSpec spec;
            if (!ParseError(value, &spec)) {
                std::fprintf(stderr, "quote-sim: bad --error %s (TYPE:CODE[:TEXT])\n", value);
                return 2;
            }
            errors.push_back(spec);
            ++i;
        } else if (arg == "--push-ms") {
            options.pushIntervalMs = number(0, 3600000);
        } else if (arg == "--push-rate") {
            const long long rate = number(0, 1000);
            options.pushIntervalMs = rate == 0 ? 0 : 1000 / rate;
        } else if (arg == "--silent") {
            options.silent = true;
        } else {
            Usage();
            return arg == "--help" ? 0 : 2;
        }
    }

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    quotesim::QuoteSimServer server(options);
    for (const auto& e : errors) server.SetErrorReply(e.type, e.code, e.text);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "quote-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", unsigned(server.Port()));
    std::fflush(stdout);
    std::fprintf(stderr, "quote-sim: listening on 127.0.0.1:%u\n", unsigned(server.Port()));

    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
    return 0;
}
