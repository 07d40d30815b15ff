// Small helpers of the market tests: a fresh data root per test and markets
// built in memory from a list of codes (support/MarketFixture.h), raw file bytes.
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

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path)
{
    std::ifstream f(path);
    return f.good();
}

// The library's own paths use '\\'; the file calls turn it into '/'.
inline std::string NativePath(const CString& path)
{
    std::string s = path.GetString();
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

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
