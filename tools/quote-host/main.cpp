// quote-host: the example host (see QuoteHost.h).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "QuoteHost.h"

// Arguments that do not parse end the program with the reason and the usage on stderr, before the
// host is started.
int main(int argc, char** argv)
{
    QuoteHostOptions options;
    std::string error;
    if (!ParseQuoteHostArgs(argc, argv, &options, &error)) {
        std::fprintf(stderr,
                     "quote-host: %s\n"
                     "usage: quote-host --site ADDRESS:PORT [--site ...] [--seconds N] [--data-root DIR] [--brief]\n"
                     "                  [--kline CODE[:PERIOD]] [--find INITIALS] [--finance CODE] [--classes]\n"
                     "                  [--data-site ADDRESS:PORT ...]\n",
                     error.c_str());
        return eHostUsage;
    }
    // The host's result becomes the exit code. Output goes in as a stream, input as a bare
    // descriptor.
    return RunQuoteHost(options, stdout, STDIN_FILENO);
}
