// The house margin list: a 5,000-entry reply parsed into the held table, and
// one million IsSupportQFRzrq lookups, each beside a baseline doing the same
// work on the same bytes and keys:
//   BM_PlainDecodeIntoMap     baseline: the result-set decoder's rows read
//                             directly, symbols split by hand, a std::map filled
//   BM_ParseRZRQList          CMatrixResponseData::ParseData + ParseRZRQList
//   BM_PlainMapLookups        baseline: std::map::find on the same keys, no lock
//   BM_IsSupportQFRzrq        the manager's lookup (read lock, permission test)
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MatrixResponseData.h"
#include "StockQFDataManager.h"
#include "respparser/ResultSetEncoder.h"
#include "support/TempDir.h"

namespace {

constexpr int kEntries = 5000;
constexpr int kLookups = 1000000;

std::string Code(int i) { return std::to_string(600000 + i); }

// Set 0 holds the list and set 1 the md5. BM_PlainDecodeIntoMap reads cells by position, so the
// column order here and its indexes 0 to 2 must change together.
const std::string& Reply()
{
    static const std::string body = [] {
        CResultSetEncoder enc;
        enc.BeginSet();
        for (const char* c : {"tradingcode", "allow_rz", "allow_rq", "rzbzjbl", "rqbzjbl"})
            enc.AddColumn(c, CELL_TEXT);
        for (int i = 0; i < kEntries; ++i) {
            enc.BeginRow();
            enc.AddText(Code(i) + (i % 2 ? ".SSE" : ".SZSE"));
            // Entries whose index divides by 3 but not by 5 allow neither kind: entry 3 gets "0"
            // and "0", while entry 15 gets "0" and "1". That leaves 1,333 of the 5,000 on the list
            // without a permission, so being found is not enough to count as a hit.
            enc.AddText(i % 3 ? "1" : "0");
            enc.AddText(i % 5 ? "0" : "1");
            enc.AddText("0.5");
            enc.AddText("0.5");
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

// Every lookup key: half on the list, half not.
const std::vector<CStockBase>& Keys()
{
    static const std::vector<CStockBase> keys = [] {
        std::vector<CStockBase> out;
        out.reserve(kLookups);
        for (int i = 0; i < kLookups; ++i) {
            // 7919 has no factor in common with 10,000, so each 10,000 lookups in a row visit
            // every code once in scattered order: 0, 7919, 5838, 3757 and so on. Results below
            // 5,000 are on the list. The product reaches about 7.9 billion, hence the 64-bit type.
            const int n = static_cast<int>(static_cast<int64_t>(i) * 7919 % (2 * kEntries));
            // Odd codes get market 0 and even ones 1, matching the ".SSE" and ".SZSE" suffixes in
            // Reply. If the two rules drifted apart, every lookup would miss.
            out.emplace_back(static_cast<char>(n % 2 ? 0 : 1), Code(n).c_str());
        }
        return out;
    }();
    return keys;
}

// The length comes from the cell, so no terminator is relied on. A cell with null bytes gives an
// empty string, provided its length is 0.
std::string CellText(const TResponseCell& c) { return std::string(c.Bytes() ? c.Bytes() : "", c.nLength); }

void BM_PlainDecodeIntoMap(benchmark::State& state)
{
    const std::string& body = Reply();
    for (auto _ : state) {
        RESPONSE_DEC_HANDLE h = CreateResponseDecHandle(body.data(), static_cast<int>(body.size()));
        std::map<CStockBase, CQFRZRQData> table;
        const int rows = GetRowCntForOneSet(h, 0);
        for (int r = 0; r < rows; ++r) {
            int n = 0;
            const TResponseCell* cells = GetRow(h, 0, r, &n);
            const std::string symbol = CellText(cells[0]);
            const size_t dot = symbol.find('.');
            // "600001.SSE" has its dot at 6, giving code "600001" and market 0; any other suffix
            // gives market 1.
            const char market = symbol.compare(dot + 1, std::string::npos, "SSE") == 0 ? 0 : 1;
            CQFRZRQData v;
            v.m_nAllowRz = std::atoi(CellText(cells[1]).c_str());
            v.m_nAllowRq = std::atoi(CellText(cells[2]).c_str());
            table[CStockBase(market, symbol.substr(0, dot).c_str())] = v;
        }
        const int md5Rows = GetRowCntForOneSet(h, 1);
        std::string md5 = md5Rows ? CellText(GetRow(h, 1, 0, nullptr)[0]) : std::string();
        benchmark::DoNotOptimize(table);
        benchmark::DoNotOptimize(md5);
        // Destroyed inside the timed loop, after the needed cells have been copied into strings or
        // numbers.
        DestroyResponseDecHandle(h);
    }
}
BENCHMARK(BM_PlainDecodeIntoMap)->Unit(benchmark::kMillisecond);

void BM_ParseRZRQList(benchmark::State& state)
{
    const std::string& body = Reply();
    for (auto _ : state) {
        CMatrixResponseData reply;
        // Decoding is timed along with the parse because the baseline also decodes the body in
        // each round.
        reply.ParseData(body.data(), static_cast<int>(body.size()), true);
        TQFListDataAsk::TTable table;
        CString md5;
        CStockQFDataManager::ParseRZRQList(reply, table, md5);
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_ParseRZRQList)->Unit(benchmark::kMillisecond);

TQFListDataAsk::TTable ParsedTable()
{
    CMatrixResponseData reply;
    reply.ParseData(Reply().data(), static_cast<int>(Reply().size()), true);
    TQFListDataAsk::TTable table;
    CString md5;
    CStockQFDataManager::ParseRZRQList(reply, table, md5);
    return table;
}

void BM_PlainMapLookups(benchmark::State& state)
{
    const TQFListDataAsk::TTable table = ParsedTable();
    const std::vector<CStockBase>& keys = Keys();
    for (auto _ : state) {
        int hits = 0;
        for (const CStockBase& k : keys) {
            auto it = table.find(k);
            // Present and allowing at least one kind: 3,667 of the 10,000 distinct keys pass, so a
            // full iteration counts 366,700 hits.
            hits += it != table.end() && (it->second.m_nAllowRz != 0 || it->second.m_nAllowRq != 0);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainMapLookups)->Unit(benchmark::kMillisecond);

void BM_IsSupportQFRzrq(benchmark::State& state)
{
    // Declared first, so the directory outlives the manager, which is released at the end of this
    // function. The variable is set before the manager is created.
    TempDir root("qd-bench-house");
    setenv("QUOTEDATA_HOME", root.path().c_str(), 1);
    auto* manager = new CStockQFDataManager;
    auto* ask = new CQFDataAsk;
    ask->InitFromAskConfig(kQFRZRQListName);
    // The table is filled by handing the reply straight to the response handler, with no request
    // sent. The ask must have been initialised with the list's name first. All this happens before
    // the loop and is not timed.
    manager->OnQFResponse(ask, Reply().data(), static_cast<unsigned>(Reply().size()));
    const std::vector<CStockBase>& keys = Keys();
    for (auto _ : state) {
        int hits = 0;
        for (const CStockBase& k : keys)
            hits += manager->IsSupportQFRzrq(k);
        benchmark::DoNotOptimize(hits);
    }
    ask->Release();
    manager->Release();
}
BENCHMARK(BM_IsSupportQFRzrq)->Unit(benchmark::kMillisecond);

}  // namespace
