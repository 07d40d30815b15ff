// The finance data manager's hot paths, each beside a baseline doing the same
// work on the same bytes in the same run:
//   BM_DecodeResultSet      baseline: CMatrixResponseData::ParseData of a stock
//                           finance reply for 5,000 securities (11 columns and
//                           the md5 set), text conversion on as configured
//   BM_ParseStockFinance    the same decode, then ParseStockFinance into a new
//                           table (goal: at most 2x the baseline)
//   BM_RawReadCache         baseline: CFileEx::ReadWholeFile of the stock
//                           category's cache file of those 5,000 records
//   BM_LoadFinanceCache     LoadFinanceCache of that file into a new table
//                           (goal: at most 3x the baseline)
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FinanceDataManager.h"
#include "respparser/ResultSetEncoder.h"
#include "support/TempDir.h"
#include "vekutil/vekutil.h"

namespace {

constexpr int kSecurities = 5000;

const std::string& Body()
{
    static const std::string body = [] {
        static const char* const kDoubles[] = {"roe",          "operatingprofit", "npparentcompanyowners",
                                               "operatingrevenue", "totalassets", "sewithoutmi", "totalprofit",
                                               "npparentcompanyownersyoy", "operatingrevenueyoy"};
        CResultSetEncoder enc;
        enc.BeginSet();
        enc.AddColumn("tradingcode", CELL_TEXT);
        enc.AddColumn("enddate", CELL_INT32);
        for (const char* name : kDoubles) enc.AddColumn(name, CELL_DOUBLE);
        uint32_t seed = 7;
        char symbol[32];
        for (int i = 0; i < kSecurities; ++i) {
            enc.BeginRow();
            std::snprintf(symbol, sizeof symbol, i % 2 ? "%06d.SSE" : "%06d.SZSE", (i % 2 ? 600000 : 1) + i);
            enc.AddText(symbol);
            enc.AddInt(20250930);
            for (size_t c = 0; c < std::size(kDoubles); ++c) {
                seed = seed * 1664525u + 1013904223u;
                enc.AddReal(static_cast<double>(seed % 1000000) / 100.0);
            }
        }
        enc.BeginSet();
        enc.AddColumn("md5", CELL_TEXT);
        enc.BeginRow();
        enc.AddText("0123456789abcdef0123456789abcdef");
        const std::vector<uint8_t> bytes = enc.Finish();
        return std::string(bytes.begin(), bytes.end());
    }();
    return body;
}

void BM_DecodeResultSet(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        CMatrixResponseData reply;
        reply.ParseData(body.data(), static_cast<int>(body.size()), true);
        benchmark::DoNotOptimize(reply.GetMatrixDataSize());
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}
BENCHMARK(BM_DecodeResultSet)->Unit(benchmark::kMicrosecond);

void BM_ParseStockFinance(benchmark::State& state)
{
    const std::string& body = Body();
    for (auto _ : state) {
        CMatrixResponseData reply;
        reply.ParseData(body.data(), static_cast<int>(body.size()), true);
        CString md5;
        TFinanceTable table;
        CFinanceDataManager::ParseStockFinance(md5, reply, table);
        if (table.size() != kSecurities) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}
BENCHMARK(BM_ParseStockFinance)->Unit(benchmark::kMicrosecond);

// The data root with the stock category's cache file, made once.
const CString& CachePath()
{
    static TempDir root("qd-bench-finance");
    static const CString path = [] {
        setenv("QUOTEDATA_HOME", root.path().c_str(), 1);
        CMatrixResponseData reply;
        reply.ParseData(Body().data(), static_cast<int>(Body().size()), true);
        CString md5;
        TFinanceTable table;
        CFinanceDataManager::ParseStockFinance(md5, reply, table);
        if (!CFinanceDataManager::SaveFinanceCache(table, "stock", md5)) std::abort();
        return CFinanceDataManager::CacheFileName("stock");
    }();
    return path;
}

void BM_RawReadCache(benchmark::State& state)
{
    const CString& path = CachePath();
    for (auto _ : state) {
        TVersionHead head(kFinanceCacheVersion, 0, 0, 0);
        int size = 0;
        char* data = CFileEx::ReadWholeFile(path, size, &head);
        benchmark::DoNotOptimize(data);
        CFileEx::FreeReadData(data);
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}
BENCHMARK(BM_RawReadCache)->Unit(benchmark::kMicrosecond);

void BM_LoadFinanceCache(benchmark::State& state)
{
    CachePath();
    for (auto _ : state) {
        CString md5;
        TFinanceTable table;
        if (!CFinanceDataManager::LoadFinanceCache("stock", md5, table) || table.size() != kSecurities)
            state.SkipWithError("cache not loaded");
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kSecurities);
}
BENCHMARK(BM_LoadFinanceCache)->Unit(benchmark::kMicrosecond);

}  // namespace
