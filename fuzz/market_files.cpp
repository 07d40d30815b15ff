// libFuzzer target: a market's three local files ("MARKETData.Dt",
// "STOCKDATA.Dt", "MARKETStockTradeTime.Dt") and a market-limit file
// ("MarketLimit%d.dat"), loaded by a market of one of the ten variants.
//
// Input: byte 0 chooses the variant, byte 1 the limit kind; then three u16
// little-endian lengths, and the market, stock and schedule file bytes of
// those lengths; what is left is the market-limit file. A missing part leaves
// that file absent. A market that loads is also
// looked up by every code and listed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "LimitMiniute.h"
#include "FuzzTempRoot.h"
#include "MarketImpl.h"
#include "MarketVariants.h"
#include "StockImpl.h"

namespace {

const char kIds[] = {0, 1, 6, 7, 72, 65, 70, 76, 77, 79};

// Writes the part (or removes the file when there is none).
void Put(const CString& path, const uint8_t* p, size_t n, bool present)
{
    const std::string native = NativePath(path);
    if (present)
        PutFuzzFile(native, p, n);
    else
        std::remove(native.c_str());
}

struct Release {
    void operator()(CMarketImpl* m) const { m->Release(); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUOTEDATA_HOME", FuzzTempRoot("qd_fuzz_market_files").c_str(), 1);
    for (char id : kIds) {  // the folders, once
        CMarketImpl* m = NewMarketVariant(id);
        m->m_bDeferredDelete = false;
        m->Release();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char id = kIds[data[0] % sizeof(kIds)];
    const char kind = static_cast<char>(data[1] % 8);
    size_t at = 2;
    size_t lengths[3] = {};
    bool present[3] = {};
    for (size_t& n : lengths) {
        if (at + 2 > size)
            break;
        n = static_cast<size_t>(data[at] | data[at + 1] << 8);
        at += 2;
    }
    std::unique_ptr<CMarketImpl, Release> m(NewMarketVariant(id));
    m->m_bDeferredDelete = false;
    const CString paths[3] = {m->GetMarketFilePath(), m->GetStockFilePath(), m->GetTradeTimeFilePath()};
    for (int f = 0; f < 3; ++f) {
        const size_t n = std::min(lengths[f], size - std::min(at, size));
        present[f] = at < size;
        Put(paths[f], data + std::min(at, size), n, present[f]);
        at += n;
    }
    Put(m->GetMarketLimitFilePath(kind), data + std::min(at, size), size - std::min(at, size), at < size);

    if (m->LoadMarketFromLocalFile() && m->LoadMarketDataFromLocalFile()) {
        for (int i = 0; i < m->GetStockCount(); ++i) {
            const TStockDataRecord* r = m->GetStockRecord(i);
            m->FindStockByCode(CString(r->m_szCode, r->CodeLength()));
            m->GetStock(i)->GetName();
        }
        CStockKeyItemList list;
        m->GetMarketStockList(list);
    }
    CLimitMiniute limit;
    m->GetMarketLimitMinute(0, kind, limit);
    return 0;
}
