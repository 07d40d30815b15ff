// Small helpers of the market tests: a fresh data root per test, markets built
// in memory from a list of codes, and raw file bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "StockImpl.h"
#include "support/TestRoot.h"

struct MarketReleaser {
    void operator()(CMarketImpl* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using MarketPtr = std::unique_ptr<CMarketImpl, MarketReleaser>;

inline MarketPtr NewMarket(char id)
{
    return MarketPtr(NewMarketVariant(id));
}

struct StockSpec {
    std::string code;
    uint16_t type = 0x201;
};

// A market of the id's variant with one record per spec (in the given order,
// which the caller keeps ascending), stock objects set up and the index built.
inline MarketPtr BuildMarket(char id, const std::vector<StockSpec>& stocks, int date = 20240105)
{
    MarketPtr m = NewMarket(id);
    if (!m)
        return m;
    m->m_nSource = 1;
    m->m_nDate = date;
    m->m_nStockCount = static_cast<int>(stocks.size());
    if (!stocks.empty() && !m->AllocRecordsAndStocks(m->m_nStockCount))
        return nullptr;
    for (size_t i = 0; i < stocks.size(); ++i) {
        TStockDataRecord* r = m->GetStockRecord(static_cast<int>(i));
        r->m_cMarketID = static_cast<uint8_t>(id);
        r->SetCode(stocks[i].code.c_str());
        r->m_wType = stocks[i].type;
        m->SetupStock(static_cast<int>(i));
    }
    m->BuildStockIndex();
    return m;
}

inline MarketPtr BuildMarket(char id, const std::vector<std::string>& codes, uint16_t type = 0x201)
{
    std::vector<StockSpec> specs;
    for (const auto& c : codes)
        specs.push_back({c, type});
    return BuildMarket(id, specs);
}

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
class MarketTest : public TestRoot {};
