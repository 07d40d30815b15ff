/*
 * Ties the server's run to this object's life; when Start fails, the constructor throws and the
 * Stop in the destructor never runs.
 */
#include "support/QuoteSimHarness.h"

#include <stdexcept>
#include <string>

QuoteSimHarness::QuoteSimHarness(quotesim::Options options) {
    options.port = 0;
    m_server = std::make_unique<quotesim::QuoteSimServer>(std::move(options));
    std::string error;
    if (!m_server->Start(&error)) {
        throw std::runtime_error("quote-sim did not start: " + error);
    }
}

QuoteSimHarness::~QuoteSimHarness() { m_server->Stop(); }
