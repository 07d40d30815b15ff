// A data folder for the loopback quote server that holds the sample history
// of one security (tools/sample-data), removed with the holder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "QuoteSimServer.h"
#include "SampleHistory.h"
#include "support/TempDir.h"

class SampleHistoryDir {
public:
    // Throws std::runtime_error when the files cannot be written.
    SampleHistoryDir(uint8_t market, const std::string& code, int tradeDate) : m_dir("qd-history")
    {
        std::string error;
        if (!sampledata::WriteHistory(m_dir.path(), market, code, tradeDate, &error)) throw std::runtime_error(error);
    }
    const std::string& path() const { return m_dir.path(); }
    // Server options reading this folder.
    quotesim::Options Options() const
    {
        quotesim::Options o;
        o.dataDir = m_dir.path();
        return o;
    }

private:
    TempDir m_dir;
};
