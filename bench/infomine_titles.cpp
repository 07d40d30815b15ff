// Merging a 200-title reply into a 2,000-title history index, beside a baseline that reads the
// same index, appends the same records, sorts them with std::sort and writes them back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/infomine/InfoMinePackets.h"
#include "InfoMineManager.h"
#include "support/TempDir.h"
#include "vekutil/vekutil.h"

namespace {

struct TFixture {
    // The first member is built first and destroyed last, so the directory exists for as long as
    // the paths and data below refer to it.
    TempDir dir;
    std::vector<uint8_t> request = impackets::TitleRequest(1, "600000");
    std::vector<uint8_t> reply;
    std::string indexPath;
    std::string storedIndex;

    TFixture()
    {
        // Set before the store is used or InfoFilePath is called, so that both work under the
        // temporary directory.
        setenv("QUOTEDATA_HOME", dir.path().c_str(), 1);
        CInfoMineManager store;
        std::vector<impackets::Title> old;
        for (uint32_t i = 0; i < 2000; ++i)
            old.push_back({i + 1, 20200101 + (i * 7919) % 3000, (i * 31) % 240000, "stored"});
        const auto first = impackets::TitleReply(1, old);
        store.SaveReply(request.data(), first.data(), static_cast<int>(first.size()));
        std::vector<impackets::Title> fresh;
        for (uint32_t i = 0; i < 200; ++i)
            fresh.push_back({5000 + i, 20200101 + (i * 104729) % 3000, i, "new"});
        reply = impackets::TitleReply(2, fresh);
        indexPath = std::string(InfoFilePath(1, 5, 0, "600000").GetString()) + ".idx";
        std::replace(indexPath.begin(), indexPath.end(), '\\', '/');
        // The snapshot from which both benchmarks restore the index before each round.
        storedIndex = ReadWhole(indexPath);
    }
};

TFixture& Fixture()
{
    static TFixture f;
    return f;
}

void BM_SaveTitleReply(benchmark::State& state)
{
    TFixture& f = Fixture();
    CInfoMineManager store;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round has to start from the same 2,000 titles; without this the second round would
        // merge into an index that already holds the 200. The rewrite is kept out of the timing.
        WriteWhole(f.indexPath, f.storedIndex);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.SaveTitleReply(f.request.data(), f.reply.data(), f.reply.size()));
    }
}
BENCHMARK(BM_SaveTitleReply)->Unit(benchmark::kMicrosecond);

void BM_AppendSortWriteBaseline(benchmark::State& state)
{
    TFixture& f = Fixture();
    // The reply has a 10-byte header and then 85 bytes per title. Within a title the ID is at 0,
    // the date at 8 and the time at 12, so title 1 has them at 95, 103 and 107.
    const size_t n = (f.reply.size() - 10) / 85;
    for (auto _ : state) {
        state.PauseTiming();
        WriteWhole(f.indexPath, f.storedIndex);
        state.ResumeTiming();
        int size = 0;
        TVersionHead head;
        char* data = CFileEx::ReadWholeFile(f.indexPath.c_str(), size, &head);
        std::vector<TIMTitleRecord> v(static_cast<size_t>(size) / sizeof(TIMTitleRecord));
        std::memcpy(v.data(), data, v.size() * sizeof(TIMTitleRecord));
        CFileEx::FreeReadData(data);
        for (size_t i = 0; i < n; ++i) {
            // Fields other than these three stay zero; the baseline copies no others from the
            // reply.
            TIMTitleRecord r{};
            std::memcpy(&r.m_dwInfoID, &f.reply[10 + 85 * i], 4);
            std::memcpy(&r.m_dwDate, &f.reply[18 + 85 * i], 4);
            std::memcpy(&r.m_dwTime, &f.reply[22 + 85 * i], 4);
            v.push_back(r);
        }
        std::sort(v.begin(), v.end(), [](const TIMTitleRecord& a, const TIMTitleRecord& b) {
            // Orders by date, then time. std::sort is not stable, so titles equal in both may land
            // in either order.
            return a.m_dwDate != b.m_dwDate ? a.m_dwDate < b.m_dwDate : a.m_dwTime < b.m_dwTime;
        });
        benchmark::DoNotOptimize(CFileEx::WriteWholeFile(
            f.indexPath.c_str(), v.data(), static_cast<int>(v.size() * sizeof(TIMTitleRecord)), &head));
    }
}
BENCHMARK(BM_AppendSortWriteBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
