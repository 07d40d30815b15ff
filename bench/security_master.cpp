// The security master: parsing a 30,000-row reply into its table and two
// indexes, beside decoding the same bytes alone into result sets (the part of
// the work the decoder does); and one million lookups by key and by security
// id in that table.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MatrixResponseData.h"
#include "SecurityBaseDataManager.h"
#include "respparser/ResultSetEncoder.h"

namespace {

// Times loading a synthetic security list and looking entries up in it. One encoded reply is built
// on first use and shared by the benchmarks, along with the keys and ids written into it. The
// manager is likewise created once and loaded from that reply, so the lookups need no separate
// load step. Each benchmark fetches this shared state before its timed loop, which keeps the setup
// out of the measurements.
constexpr int kRows = 30000;
constexpr int kLookups = 1000000;

struct TSample {
    std::string body;
    std::vector<CStockBase> keys;
    std::vector<std::string> secuids;
};

const TSample& Sample()
{
    static const TSample sample = [] {
        TSample s;
        CResultSetEncoder enc;
        enc.BeginSet();
        for (const char* c : {"tradingcode", "secuid", "companyid", "listeddate"}) enc.AddColumn(c, CELL_TEXT);
        // Even rows go to market 0 and odd rows to market 1, so codes from the two ranges
        // alternate. Row 3 gives symbol 000004.SZSE, secuid 0001000021, company C00000003 and date
        // 19930404; days stop at 28, so every date is valid.
        for (int i = 0; i < kRows; ++i) {
            char code[16], symbol[32], secuid[24], company[24], date[16];
            const bool sh = i % 2 == 0;
            std::snprintf(code, sizeof code, "%06d", sh ? 600000 + i : 1 + i);
            std::snprintf(symbol, sizeof symbol, "%s.%s", code, sh ? "SSE" : "SZSE");
            std::snprintf(secuid, sizeof secuid, "%010d", 1000000 + i * 7);
            std::snprintf(company, sizeof company, "C%08d", i);
            std::snprintf(date, sizeof date, "%04d%02d%02d", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
            enc.BeginRow();
            for (const char* f : {symbol, secuid, company, date}) enc.AddText(f);
            // Keys and secuids are kept in row order from the same values that are encoded, so
            // every lookup asks for a row of the reply.
            s.keys.emplace_back(sh ? 0 : 1, code);
            s.secuids.emplace_back(secuid);
        }
        enc.BeginSet();
        enc.AddColumn("md5", CELL_TEXT);
        enc.BeginRow();
        enc.AddText("0123456789abcdef0123456789abcdef");
        const std::vector<uint8_t> bytes = enc.Finish();
        s.body.assign(bytes.begin(), bytes.end());
        return s;
    }();
    return sample;
}

// A manager without a configured request: Init loads and asks nothing.
CSecurityBaseDataManager& Manager()
{
    // Held by pointer and never deleted, so no destructor runs at exit.
    static CSecurityBaseDataManager* m = [] {
        auto* manager = new CSecurityBaseDataManager;
        manager->ParseSecurityData(Sample().body.data(), unsigned(Sample().body.size()));
        return manager;
    }();
    return *m;
}

void BM_DecodeResultSetsAlone(benchmark::State& state)
{
    const std::string& body = Sample().body;
    for (auto _ : state) {
        // Constructed inside the loop, so each iteration also pays for creating and destroying the
        // decoder.
        CMatrixResponseData reply;
        reply.ParseData(body.data(), int(body.size()), false);
        benchmark::DoNotOptimize(reply.GetMatrixData(0).GetRowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DecodeResultSetsAlone)->Unit(benchmark::kMillisecond);

void BM_ParseIntoTableAndIndexes(benchmark::State& state)
{
    const std::string& body = Sample().body;
    CSecurityBaseDataManager& m = Manager();
    // Manager() has already parsed this body once, so the timed passes are repeat loads, not a
    // first fill.
    for (auto _ : state) benchmark::DoNotOptimize(m.ParseSecurityData(body.data(), unsigned(body.size())));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseIntoTableAndIndexes)->Unit(benchmark::kMillisecond);

void BM_LookupByKey(benchmark::State& state)
{
    CSecurityBaseDataManager& m = Manager();
    const std::vector<CStockBase>& keys = Sample().keys;
    CSecurityBaseData out;
    for (auto _ : state) {
        int found = 0;
        // 7919 shares no factor with 30000, so the stride visits every key once before repeating,
        // in scattered order: 0, 7919, 15838, 23757, 1676. The size_t cast comes first because the
        // product reaches about 7.9 billion, too large for a 32-bit int.
        for (int i = 0; i < kLookups; ++i) found += m.GetSecurityBaseData(keys[size_t(i) * 7919 % keys.size()], out);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupByKey)->Unit(benchmark::kMillisecond);

void BM_LookupBySecurityId(benchmark::State& state)
{
    CSecurityBaseDataManager& m = Manager();
    const std::vector<std::string>& ids = Sample().secuids;
    CSecurityBaseData out;
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < kLookups; ++i)
            found += m.GetSecurityBaseDataBySecuid(ids[size_t(i) * 7919 % ids.size()].c_str(), out);
        // Consuming the sum keeps the compiler from dropping the lookups.
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupBySecurityId)->Unit(benchmark::kMillisecond);

}  // namespace
