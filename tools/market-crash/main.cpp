// The driver of the kill -9 crash test of the market saves.
//
//   market-crash save ROOT   saves market 0 under the data root ROOT, cycling
//                            through three versions of it, until killed
//   market-crash once ROOT   one save of the first version (the starting state)
//   market-crash check ROOT  loads market 0 from ROOT's local files: exit 0 when
//                            the load fails (the market is asked of the server
//                            again) or yields one whole version; 1 for a mix
//
// The three versions: two dates, and two of one date with other checksums,
// each with other securities, record texts and schedules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/MarketFixture.h"

#include "vekutil/vekutil.h"

namespace {

struct Version {
    int date;
    uint32_t checksum;
    int first;  // the first code's number
    int count;  // securities
};
const Version kVersions[] = {
    {20240104, 101, 600000, 4000},
    {20240105, 202, 300000, 4500},
    {20240105, 303, 100000, 5000},
};

std::string CodeOf(int n)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%06d", n);
    return code;
}

MarketPtr Make(const Version& v)
{
    std::vector<StockSpec> specs;
    for (int i = 0; i < v.count; ++i)
        specs.push_back({CodeOf(v.first + i)});
    MarketPtr m = BuildMarket(0, specs, v.date);
    m->m_dwCheckSum = v.checksum;
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    CMarketTradeTime extra;
    extra.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(v.checksum % 100 + 900), 1500));
    m->m_vecStockTradeTime.push_back(extra);
    m->m_nStockTradeTimeCount = 1;
    return m;
}

// The version the loaded market is, wholly; -1 for none.
int WholeVersion(CMarketImpl* m)
{
    for (int k = 0; k < 3; ++k) {
        const Version& v = kVersions[k];
        if (m->m_nDate != v.date || m->m_dwCheckSum != v.checksum || m->m_nStockCount != v.count)
            continue;
        bool ok = m->m_vecStockTradeTime.size() == 1 &&
                  m->m_vecStockTradeTime[0].GetPeriodTimeList().at(0).m_Begin == static_cast<int>(v.checksum % 100 + 900);
        for (int i = 0; ok && i < v.count; ++i)
            ok = CodeOf(v.first + i) == m->GetStockRecord(i)->m_szCode;
        if (ok)
            return k;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: market-crash save|once|check ROOT\n");
        return 2;
    }
    setenv("QUOTEDATA_HOME", argv[2], 1);
    const std::string mode = argv[1];
    if (mode == "once")
        return Make(kVersions[0])->SaveMarketToLocalFile() ? 0 : 1;
    if (mode == "save") {
        MarketPtr markets[3] = {Make(kVersions[0]), Make(kVersions[1]), Make(kVersions[2])};
        for (unsigned n = 1;; ++n)
            markets[n % 3]->SaveMarketToLocalFile();
    }
    if (mode == "check") {
        MarketPtr m = NewMarket(0);
        if (!m->LoadMarketFromLocalFile() || !m->LoadMarketDataFromLocalFile()) {
            std::printf("none\n");
            return 0;
        }
        const int k = WholeVersion(m.get());
        std::printf(k < 0 ? "mixed\n" : "version %d\n", k);
        return k < 0 ? 1 : 0;
    }
    std::fprintf(stderr, "market-crash: unknown mode %s\n", mode.c_str());
    return 2;
}
