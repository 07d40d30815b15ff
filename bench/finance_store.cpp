// The local finance store and the exchange-rate store:
//   - LoadAll of the finance files of 25,000 securities (two markets of 12,500)
//     beside a raw read of the same files (the same bytes, the same read call);
//     the goal is at most 3x;
//   - GetRate from eight threads while another thread keeps replacing the
//     rates (parsing "Forex.xml" again and again), beside the same reads with
//     nobody replacing them;
//   - the numbered figures of 5,000 finance records (every selector of
//     GetFinance and GetFinance2), beside reading the fields they name.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchMarket.h"
#include "CwsjManager.h"
#include "DataPaths.h"
#include "ForexManager.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockNowRecord.h"
#include "vekutil/vekutil.h"

namespace {

constexpr int kPerMarket = 12500;
// The item counts multiply by a literal 2 for these two entries, and BM_LoadAllFinanceFiles checks
// stores 0 and 1 by number, so adding a market here means changing those places as well.
const char kMarkets[] = {0, 1};

// WriteFinanceFiles and PrepareRates both come through here, and the static makes the body run
// once per process. They therefore share one root; a second mkdtemp would move QUOTEDATA_HOME away
// from files already written.
void UseFreshRoot()
{
    static const bool once = [] {
        // This must be a writable array because mkdtemp replaces the X's in place. On failure it
        // returns null, and the root falls back to /tmp itself.
        char pattern[] = "/tmp/qd-bench-finance-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        g_CreateDirectory(g_GetSysDataName());
        g_CreateDirectory(g_GetConfigDirName());
        return true;
    }();
    (void)once;
}

// The writer and the raw reader both take their path from here, so the baseline reads exactly the
// files that were prepared for it.
CString FinancePath(char market)
{
    CString path;
    path.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortName(market), DataPath::kFinanceFile);
    return path;
}

// The finance files of both markets and the market manager's list naming them.
void WriteFinanceFiles()
{
    static const bool once = [] {
        UseFreshRoot();
        // The fixed seed gives the same bytes in each run, and one generator runs on through both
        // markets, so the second file continues the sequence instead of repeating the first.
        std::mt19937 rng(7);
        for (char market : kMarkets) {
            std::string body(size_t(kPerMarket) * CCwsjManager::kFileRecordSize, '\0');
            for (int i = 0; i < kPerMarket; ++i) {
                char* rec = body.data() + size_t(i) * CCwsjManager::kFileRecordSize;
                // Six digits and the terminator take 7 of the 10 bytes, and the rest stay zero
                // from the string's fill. Codes run from "000001" to "012500" in both markets, so
                // only the file tells equal codes apart.
                std::snprintf(rec, 10, "%06d", i + 1);
                // The floats start at byte 10, which is not a multiple of 4, hence memcpy and not
                // a float pointer. The record size less 10 must divide by 4, or the last float
                // would run into the next record and, at the final one, past the buffer.
                for (size_t at = 10; at < CCwsjManager::kFileRecordSize; at += 4) {
                    const float v = float(rng() % 100000) / 7.0f;
                    std::memcpy(rec + at, &v, 4);
                }
            }
            CString folder;
            folder.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortName(market), DataPath::kFinanceFolder);
            g_CreateDirectory(folder);
            const TVersionHead head(CCwsjManager::kFileVersion, 0, 0, 0);
            if (!CFileEx::WriteWholeFile(FinancePath(market), body.data(), int(body.size()), &head)) std::abort();
        }
        CQuoteDataManager::GetMarketManager()->GetMainMarketID().assign(std::begin(kMarkets), std::end(kMarkets));
        return true;
    }();
    (void)once;
}

void BM_RawReadFinanceFiles(benchmark::State& state)
{
    WriteFinanceFiles();
    for (auto _ : state) {
        size_t bytes = 0;
        for (char market : kMarkets) {
            // A new head for each file, so nothing an earlier read left in it can carry over.
            TVersionHead head(CCwsjManager::kFileVersion, 0, 0, 0);
            int size = 0;
            char* data = CFileEx::ReadWholeFile(FinancePath(market), size, &head);
            if (data == nullptr) std::abort();
            // Indexing with size - 1 needs a non-empty file, which the 12,500 records written for
            // each market ensure.
            benchmark::DoNotOptimize(data[size - 1]);
            bytes += size_t(size);
            // Releasing the buffer is part of the timed work, as is allocating it, so the baseline
            // bears the cost of a new buffer per file.
            CFileEx::FreeReadData(data);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kPerMarket * 2);
}
BENCHMARK(BM_RawReadFinanceFiles)->Unit(benchmark::kMillisecond);

void BM_LoadAllFinanceFiles(benchmark::State& state)
{
    WriteFinanceFiles();
    CCwsjManager& store = *CQuoteDataManager::GetCwsjManager();
    for (auto _ : state) {
        store.LoadAll();
        benchmark::DoNotOptimize(store.GetCount(1));
    }
    // The same store is loaded again on each iteration, so exact equality also proves that a load
    // replaces the former records: if they piled up, two rounds would give 25,000 per market. The
    // check stands after the loop and costs no measured time.
    if (store.GetCount(0) != size_t(kPerMarket) || store.GetCount(1) != size_t(kPerMarket)) std::abort();
    state.SetItemsProcessed(state.iterations() * kPerMarket * 2);
}
BENCHMARK(BM_LoadAllFinanceFiles)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Rates
// ---------------------------------------------------------------------------
// Market 80 with a live HKDCNY quote, and a "Forex.xml" whose HKDCNY record is
// later than the market's date, so that every read ends in the file's index.
void PrepareRates()
{
    static const bool once = [] {
        UseFreshRoot();
        CMarketImpl* m = MakeBenchMarket(2, [](int i, const char*, TStockDataRecord& r) {
            r.SetCode(i == 0 ? "HKDCNY" : "USDCNY");
            r.m_wType = 0x800;
        }, 80);
        m->m_nDate = 20240105;
        m->AllocNowRecords();
        // Slot 0 belongs to HKDCNY because the callback above gives that code to security 0. The
        // records have to be allocated before this write.
        m->GetNowRecords()[0].m_fLast = 0.91f;
        // The market gets its date and quote before it is installed, and this function gives up
        // its own reference only afterwards; m must not be used past the Release.
        if (!CQuoteDataManager::GetMarketManager()->InstallMarket(m)) std::abort();
        m->Release();
        std::string doc = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<StockList count=\"40\">\n";
        // 38 filler records and the two real ones make up the count of 40 in the root element.
        // HKDCNY comes after all the fillers.
        for (int i = 0; i < 38; ++i) doc += "<Stock Code=\"X" + std::to_string(i) + "CNY\" Date=\"20240106\" NewPrice=\"1.5\"/>\n";
        doc += "<Stock Code=\"HKDCNY\" Date=\"20240106\" NewPrice=\"0.92\"/>\n";
        doc += "<Stock Code=\"USDCNY\" Date=\"20240106\" NewPrice=\"7.1\"/>\n</StockList>\n";
        const CString path = GetConfigXmlFileName(DataPath::kForexFile);
        if (!CFileEx::WriteWholeFile(path, doc.data(), int(doc.size()))) std::abort();
        // One parse here gives the quiet run its rates, since that run starts no replacer. The
        // file has to be on disk first.
        if (!CQuoteDataManager::GetForexManager()->ParseForexXml()) std::abort();
        return true;
    }();
    (void)once;
}

std::atomic<bool> g_bReplacing{false};
// Assigning to a std::thread that is still joinable ends the process, so the join in RunRates is
// what allows the next run to start a new replacer.
std::thread g_Replacer;
std::atomic<long> g_nReplaced{0};

// Each of the eight threads runs this whole function, but only thread 0 prepares and cleans up.
// The benchmark loop is a barrier at both ends: no thread iterates before thread 0 has finished
// its setup, and thread 0 leaves only when the others are done.
void RunRates(benchmark::State& state, bool replace)
{
    if (state.thread_index() == 0) {
        PrepareRates();
        if (replace) {
            // Set before the thread starts; otherwise the replacer could see false at its first
            // test and quit without a single parse.
            g_bReplacing = true;
            g_nReplaced = 0;
            g_Replacer = std::thread([] {
                while (g_bReplacing.load()) {
                    CQuoteDataManager::GetForexManager()->ParseForexXml();
                    ++g_nReplaced;
                }
            });
        }
    }
    CForexManager& forex = *CQuoteDataManager::GetForexManager();
    CStock hk(80, "HKDCNY");
    for (auto _ : state) benchmark::DoNotOptimize(forex.GetRate(hk));
    if (state.thread_index() == 0 && replace) {
        // The flag is cleared before the join, because the replacer loops until it reads false and
        // the join would otherwise never return. The count is read after the join and is therefore
        // final.
        g_bReplacing = false;
        g_Replacer.join();
        state.counters["replaced"] = double(g_nReplaced.load());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetRateQuiet(benchmark::State& state) { RunRates(state, false); }
BENCHMARK(BM_GetRateQuiet)->Threads(8)->UseRealTime();

void BM_GetRateWhileReplaced(benchmark::State& state) { RunRates(state, true); }
BENCHMARK(BM_GetRateWhileReplaced)->Threads(8)->UseRealTime();

// ---------------------------------------------------------------------------
// Figures
// ---------------------------------------------------------------------------
constexpr int kRecords = 5000;
// The fields the selectors 1..42 of GetFinance and 1..35 of GetFinance2 name
// (0 where a selector names none).
constexpr int kFinanceFields[42] = {9, 0, 0, 0, 0, 0, 2, 0, 0, 12, 16, 17, 18, 0, 19, 0, 20, 20, 13, 0, 0,
                                    0, 25, 26, 31, 32, 21, 27, 28, 29, 30, 30, 6, 42, 0, 46, 8, 0, 0, 3, 0, 0};
constexpr int kFinance2Fields[35] = {8,  0,  29, 42, 47, 31, 20, 30, 46, 0,  0,  48, 43, 12, 16, 17, 18, 19,
                                     0,  0,  13, 20, 31, 0,  0,  0,  0,  0,  25, 26, 0,  27, 29, 30, 9};

const std::vector<CCwsj3>& Records()
{
    static const std::vector<CCwsj3> records = [] {
        std::mt19937 rng(11);
        std::vector<CCwsj3> v(kRecords);
        for (CCwsj3& r : v) {
            for (int k = 0; k < CCwsj3::kFieldCount; ++k) r.SetFloat(k, float(rng() % 100000) / 3.0f);
            // The dates go in after the loop, which fills every field with a float and would
            // overwrite them if it ran later.
            r.SetInt(0, 20100101);
            r.SetInt(8, 20231231);
        }
        return v;
    }();
    return records;
}

void BM_ReadNamedFields(benchmark::State& state)
{
    const std::vector<CCwsj3>& records = Records();
    for (auto _ : state) {
        float sum = 0;
        for (const CCwsj3& r : records) {
            for (int f : kFinanceFields) sum += r.GetFloat(f);
            for (int f : kFinance2Fields) sum += r.GetFloat(f);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 77);
}
BENCHMARK(BM_ReadNamedFields)->Unit(benchmark::kMicrosecond);

void BM_GetFinanceSelectors(benchmark::State& state)
{
    const std::vector<CCwsj3>& records = Records();
    for (auto _ : state) {
        float sum = 0;
        for (const CCwsj3& r : records) {
            // Selectors count from 1, unlike the field tables of the baseline. Adding each result
            // to the sum keeps the calls from being optimised away.
            for (int s = 1; s <= 42; ++s) sum += r.GetFinance(s);
            for (int s = 1; s <= 35; ++s) sum += r.GetFinance2(s);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords * 77);
}
BENCHMARK(BM_GetFinanceSelectors)->Unit(benchmark::kMicrosecond);

}  // namespace
