// Loading a 20,000-security Shanghai market from its three local files, beside
// reading the same three files into memory (and the two parts of the load
// besides the reads); and FindStockByCode on 20,000
// codes (packed keys and code texts) beside std::lower_bound over the same
// sorted keys.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "StockFileLoad.h"
#include "StockImpl.h"

namespace {

constexpr int kStocks = 20000;

struct Release {
    void operator()(CMarketImpl* p) const { p->Release(); }
};
using MarketPtr = std::unique_ptr<CMarketImpl, Release>;

std::string DataRoot()
{
    static std::string root = [] {
        char pattern[] = "/tmp/qd-bench-market-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string r = made ? made : "/tmp";
        setenv("QUOTEDATA_HOME", r.c_str(), 1);
        return r;
    }();
    return root;
}

std::vector<std::string> Codes(bool packed)
{
    std::vector<std::string> codes;
    char buf[16];
    for (int i = 0; i < kStocks; ++i) {
        std::snprintf(buf, sizeof(buf), "%06d", 600000 + i);
        codes.emplace_back(buf);
    }
    if (!packed)
        codes.back() = "ZZZZZZZZZ";  // nine characters: every lookup compares texts
    return codes;
}

MarketPtr BuildMarket(const std::vector<std::string>& codes)
{
    MarketPtr m(NewMarketVariant(0));
    m->m_nSource = 1;
    m->m_nDate = 20240105;
    m->m_nStockCount = static_cast<int>(codes.size());
    m->AllocRecordsAndStocks(m->m_nStockCount);
    for (int i = 0; i < m->m_nStockCount; ++i) {
        TStockDataRecord* r = m->GetStockRecord(i);
        r->m_cMarketID = 0;
        r->SetCode(codes[static_cast<size_t>(i)].c_str());
        r->m_wType = 0x201;
        std::snprintf(reinterpret_cast<char*>(r) + 34, 9, "N%05d", i % 100000);
        m->SetupStock(i);
    }
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    CMarketTradeTime extra;
    extra.AddPeriodTime(TMarketPeriodTime(930, 1500));
    m->m_vecStockTradeTime.push_back(extra);
    m->m_nStockTradeTimeCount = 1;
    m->BuildStockIndex();
    return m;
}

void EnsureSavedMarket()
{
    static bool saved = [] {
        DataRoot();
        BuildMarket(Codes(true))->SaveMarketToLocalFile();
        return true;
    }();
    (void)saved;
}

void BM_LoadMarketFromLocalFiles(benchmark::State& state)
{
    EnsureSavedMarket();
    // The market object (whose construction creates the market's folders) is
    // made and destroyed outside the timed part: this measures the load.
    for (auto _ : state) {
        state.PauseTiming();
        MarketPtr m(NewMarketVariant(0));
        state.ResumeTiming();
        const bool ok = m->LoadMarketFromLocalFile() && m->LoadMarketDataFromLocalFile();
        if (!ok)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(m->GetStockCount());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadMarketFromLocalFiles)->Unit(benchmark::kMillisecond);

void BM_ReadTheSameFilesRaw(benchmark::State& state)
{
    EnsureSavedMarket();
    MarketPtr paths(NewMarketVariant(0));
    const CString files[] = {paths->GetMarketFilePath(), paths->GetStockFilePath(), paths->GetTradeTimeFilePath()};
    for (auto _ : state) {
        int total = 0;
        for (const CString& f : files) {
            int size = 0;
            char* p = CFileEx::ReadWholeFile(f, size, nullptr);
            total += size;
            CFileEx::FreeReadData(p);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadTheSameFilesRaw)->Unit(benchmark::kMillisecond);

// Where the load spends its time besides reading the files: the one walk over
// the records already in memory that the load runs after reading
// "STOCKDATA.Dt" (the loading checks, each of the 20,000 stock objects built
// and set up with its code key, the index, the record texts cut); and, for
// comparison, making the whole array of stock objects up front, as the XML
// builders do.
void BM_LoadPartMakeStockArray(benchmark::State& state)
{
    EnsureSavedMarket();
    MarketPtr m(NewMarketVariant(0));
    m->m_nStockCount = kStocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->NewStockArray(kStocks));
        state.PauseTiming();
        m->DeleteStockArray();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadPartMakeStockArray)->Unit(benchmark::kMillisecond);

void BM_LoadPartWalkRecordsInMemory(benchmark::State& state)
{
    EnsureSavedMarket();
    MarketPtr m(NewMarketVariant(0));
    if (!m->LoadMarketFromLocalFile() || !m->LoadMarketDataFromLocalFile())
        state.SkipWithError("load failed");
    for (auto _ : state) {
        state.PauseTiming();
        m->DeleteStockArray();  // the walk makes a new one
        state.ResumeTiming();
        bool ok = false;
        stock_file::SetupVariantStocks(*m, &ok);
        if (!ok)
            state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(m->m_vecStockIndex.data());
    }
}
BENCHMARK(BM_LoadPartWalkRecordsInMemory)->Unit(benchmark::kMillisecond);

void FindAll(benchmark::State& state, bool packed)
{
    DataRoot();
    const std::vector<std::string> codes = Codes(packed);
    MarketPtr m = BuildMarket(codes);
    if (m->m_bPackedKey != packed)
        state.SkipWithError("unexpected key mode");
    for (auto _ : state) {
        int found = 0;
        for (const std::string& c : codes)
            found += m->FindStockByCode(c.c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
void BM_FindStockByCodePacked(benchmark::State& state) { FindAll(state, true); }
void BM_FindStockByCodeText(benchmark::State& state) { FindAll(state, false); }
BENCHMARK(BM_FindStockByCodePacked);
BENCHMARK(BM_FindStockByCodeText);

void BM_LowerBoundPackedKeys(benchmark::State& state)
{
    const std::vector<std::string> codes = Codes(true);
    std::vector<uint64_t> keys;
    for (const std::string& c : codes) {
        uint64_t k = 0;
        for (char ch : c)
            k = k * 256 + static_cast<unsigned char>(ch);
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    for (auto _ : state) {
        int found = 0;
        for (uint64_t k : keys)
            found += *std::lower_bound(keys.begin(), keys.end(), k) == k;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_LowerBoundPackedKeys);

void BM_LowerBoundTextKeys(benchmark::State& state)
{
    std::vector<std::string> keys = Codes(false);
    std::sort(keys.begin(), keys.end());
    for (auto _ : state) {
        int found = 0;
        for (const std::string& k : keys)
            found += *std::lower_bound(keys.begin(), keys.end(), k) == k;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}
BENCHMARK(BM_LowerBoundTextKeys);

}  // namespace
