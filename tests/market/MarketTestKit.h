// Small helpers of the market tests: a fresh data root per test and markets
// built in memory from a list of codes (support/MarketFixture.h), file bytes
// (support/TempDir.h), little-endian record bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"
#include "support/TempDir.h"
#include "win/win.h"

template <class T>
void PutLE(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

inline void PutText(std::vector<uint8_t>& out, const char* text, size_t width)
{
    const size_t at = out.size();
    out.resize(at + width, 0);
    std::memcpy(out.data() + at, text, std::min(width, std::strlen(text)));
}

// A fixture with a fresh data root (QUOTEDATA_HOME) and a fresh root table.
class MarketTest : public MarketFixture {};
