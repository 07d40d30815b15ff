// Starts an in-process loopback quote server on 127.0.0.1 with an OS-chosen
// port for the length of a test; several may run at once.
#pragma once

#include <cstdint>
#include <memory>

#include "QuoteSimServer.h"

class QuoteSimHarness {
public:
    // Starts the server (port 0 is forced); throws std::runtime_error when it cannot.
    explicit QuoteSimHarness(quotesim::Options options = {});
    ~QuoteSimHarness();

    QuoteSimHarness(const QuoteSimHarness&) = delete;
    QuoteSimHarness& operator=(const QuoteSimHarness&) = delete;

    quotesim::QuoteSimServer& Server() { return *m_server; }
    quotesim::QuoteSimServer* operator->() { return m_server.get(); }
    uint16_t Port() const { return m_server->Port(); }

private:
    std::unique_ptr<quotesim::QuoteSimServer> m_server;
};
