// The refresher's writing of a 5,000-pair relation section ("AB" pairs, two
// sided) into "MarketREFENTCE.ini" and its reading back as the class store
// reloads it, beside a plain atomic write of the same bytes:
//   BM_PlainWriteSameBytes      baseline: the section text the refresher
//                               produces, written whole with CFileEx
//   BM_RefresherWriteAndReload  CMarketReference::WriteFile, then the class
//                               store's reload of the type
//                               (CClassManager::ReloadReferenceType: the
//                               section read, sorted and reversed)
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ClassManager.h"
#include "MarketReference.h"
#include "support/TempDir.h"
#include "vekutil/vekutil.h"

namespace {

constexpr int kPairs = 5000;

std::vector<TStockRef> Pairs()
{
    std::vector<TStockRef> pairs(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        pairs[i].m_Stock.SetStock(0, std::to_string(600000 + i).c_str());
        pairs[i].m_RefStock.SetStock(0, std::to_string(900000 + i).c_str());
    }
    return pairs;
}

void BM_PlainWriteSameBytes(benchmark::State& state)
{
    TempDir root("qd-bench-ref");
    setenv("QUOTEDATA_HOME", root.path().c_str(), 1);
    g_CreateDirectory(g_GetConfigDirName());
    CMarketReference::GetInstance().WriteFile(eRefAB, "0123456789abcdef", Pairs());
    const CString path = GetConfigXmlFileName(kMarketRefIniFile);
    int size = 0;
    char* bytes = CFileEx::ReadWholeFile(path, size);
    const std::string text(bytes, size);
    CFileEx::FreeReadData(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(CFileEx::WriteWholeFile(path, text.data(), static_cast<int>(text.size())));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond);

void BM_RefresherWriteAndReload(benchmark::State& state)
{
    TempDir root("qd-bench-ref");
    setenv("QUOTEDATA_HOME", root.path().c_str(), 1);
    g_CreateDirectory(g_GetConfigDirName());
    const std::vector<TStockRef> pairs = Pairs();
    const CString section = CMarketReference::GetClassNameA(eRefAB);
    CClassManager classes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CMarketReference::GetInstance().WriteFile(eRefAB, "0123456789abcdef", pairs));
        classes.ReloadReferenceType(eRefAB, section);
    }
    // 1 when the reload found the pairs written.
    state.counters["reloaded"] = classes.GetBStockByAStock(CStockBase(0, "600001")) == CStockBase(0, "900001");
}
BENCHMARK(BM_RefresherWriteAndReload)->Unit(benchmark::kMillisecond);

}  // namespace
