// Building a 20,000-security market from its full and brief init documents,
// each beside TinyXML's own parse of the same file, and applying a 20,000-entry
// market-status document beside the parse of that document. The build includes
// its parse, so the ratio build / parse is the figure to read.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "win/win.h"

namespace {

// The number of entries in each generated document and also the stock count a finished build must
// report.
constexpr int kStocks = 20000;

// The market is reference counted, so the smart pointer gives up its one reference through Release
// instead of deleting the object.
struct Release {
    void operator()(CMarketImpl* p) const { p->Release(); }
};
using MarketPtr = std::unique_ptr<CMarketImpl, Release>;

// Binary mode writes the GBK bytes and line ends exactly as built, and truncation replaces an
// existing file.
void WriteFile(const CString& path, const std::string& text)
{
    std::ofstream f(NativePath(path), std::ios::binary | std::ios::trunc);
    f << text;
}

// Gives distinct six-digit codes in ascending order: i = 0 yields "100000" and i = 19999 yields
// "119999". All three documents use it, so a status entry names a security that the full document
// also holds.
std::string Code(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%06d", 100000 + i);
    return buf;
}

// Every entry spells out all its attributes, unlike the brief form. The name bytes are written as
// hex escapes to match the GBK encoding declared in the header; the escaped quote after them ends
// the last escape.
std::string FullDocument()
{
    std::string d = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketInit>\n"
                    "<Attribute ID=\"1\" Name=\"SZ\" Date=\"20240105\" Time=\"93000\" Checksum=\"4294967297\" "
                    "Level2=\"1\" Gear=\"10\" Index=\"0\"/>\n"
                    "<ExchangeTime><Match Start=\"915\" End=\"925\"/><Trade Start=\"930\" End=\"1130\"/>"
                    "<Trade Start=\"1300\" End=\"1500\"/><CloseMatch Start=\"1457\" End=\"1500\"/></ExchangeTime>\n"
                    "<StockList count=\"" + std::to_string(kStocks) + "\">\n";
    for (int i = 0; i < kStocks; ++i)
        d += "<Stock Code=\"" + Code(i) + "\" Type=\"513\" SubType=\"0\" Precision=\"2\" PrevClose=\"10.25\" "
             "Vol5day=\"123456\" Currency=\"0\" Hand=\"100\" Name=\"\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0\" "
             "LongName=\"\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0\xB9\xC9\xB7\xDD\" Spell=\"PAYH\"/>\n";
    return d + "</StockList>\n</MarketInit>\n";
}

std::string BriefDocument()
{
    std::string d = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketBriefInit>\n"
                    "<Attribute ID=\"1\" Name=\"SZ\" Date=\"20240105\" Time=\"93000\" Checksum=\"7\" "
                    "Level2=\"1\" Gear=\"10\" Index=\"0\"/>\n"
                    "<TradeTime TimeIndex=\"0\" Default=\"1\"><Trade Start=\"930\" End=\"1130\"/>"
                    "<Trade Start=\"1300\" End=\"1500\"/></TradeTime>\n"
                    "<DefaultPropertys><DP TY=\"513\" HD=\"100\" PS=\"2\"/></DefaultPropertys>\n"
                    "<StockList Count=\"" + std::to_string(kStocks) + "\">\n";
    // Only entry 0 carries TY, with the same 513 as the DP element above; the other 19,999 leave
    // it out. The parentheses are needed because + binds tighter than the conditional operator.
    for (int i = 0; i < kStocks; ++i)
        d += "<SK CO=\"" + Code(i) + "\"" + (i == 0 ? " TY=\"513\"" : "") +
             " PV=\"10.25\" NM=\"\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0\" SP=\"PAYH\"/>\n";
    return d + "</StockList>\n</MarketBriefInit>\n";
}

std::string StatusDocument()
{
    std::string d = "<?xml version=\"1.0\"?>\n<MarketStatus><Attribute ID=\"1\" Date=\"20240105\"/><StockList>\n";
    for (int i = 0; i < kStocks; ++i)
        d += "<Stock Code=\"" + Code(i) + "\" DiffVotingRight=\"0\" NotyetProfitable=\"1\" IsRegistration=\"1\" "
             "IsVIE=\"0\"/>\n";
    return d + "</StockList></MarketStatus>\n";
}

// The data root and one market folder holding the three documents.
struct Files {
    // Documents() fills these by position, so their order must match its initializer: full, brief,
    // status.
    CString full, brief, status;
};
const Files& Documents()
{
    // Runs once, on the first call, so the files are written a single time and every benchmark
    // shares them.
    static const Files files = [] {
        // The same allocator for baseline and build: freed memory stays with the
        // process, so neither pays for pages the other's iterations gave back.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        // 1 << 30 is 1 GiB: free memory at the top of the heap is handed back to the system only
        // beyond that size.
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        char pattern[] = "/tmp/qd-bench-marketxml-XXXXXX";
        // mkdtemp rewrites the X characters in place, hence the writable array, and returns null
        // on failure, which selects /tmp below.
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        // Needed only for its folders and paths; it is released when the lambda returns, while the
        // files stay.
        MarketPtr m(NewMarketVariant(1));
        Files f{m->GetInitXmlPath(), m->GetBriefInitXmlPath(), m->GetStatusFilePath()};
        WriteFile(f.full, FullDocument());
        WriteFile(f.brief, BriefDocument());
        WriteFile(f.status, StatusDocument());
        return f;
    }();
    return files;
}

void ParseOnly(benchmark::State& state, const CString& path)
{
    const std::string native = NativePath(path);
    for (auto _ : state) {
        // The document lives inside the loop, so freeing its tree is timed along with the parse.
        TiXmlDocument doc;
        benchmark::DoNotOptimize(doc.LoadFile(native.c_str(), TIXML_ENCODING_LEGACY));
    }
}

void Build(benchmark::State& state, bool bBrief)
{
    // Called for its effect: the files must exist before the first build.
    Documents();
    for (auto _ : state) {
        state.PauseTiming();
        MarketPtr m(NewMarketVariant(1));  // the object and its folders are not the build
        state.ResumeTiming();
        const bool ok = bBrief ? m->BuildMarketFromBriefInitFile() : m->BuildMarketFromInitFile();
        // The count is checked too, so a build that reports success with fewer securities still
        // fails.
        if (!ok || m->m_nStockCount != kStocks)
            state.SkipWithError("build failed");
        state.PauseTiming();
        // Teardown stays untimed, and the timer must run again before the next pass pauses it.
        m.reset();
        state.ResumeTiming();
    }
}

void BM_FullInitParse(benchmark::State& state) { ParseOnly(state, Documents().full); }
void BM_FullInitBuild(benchmark::State& state) { Build(state, false); }
void BM_BriefInitParse(benchmark::State& state) { ParseOnly(state, Documents().brief); }
void BM_BriefInitBuild(benchmark::State& state) { Build(state, true); }
void BM_StatusParse(benchmark::State& state) { ParseOnly(state, Documents().status); }

// Loads and applies the status file (no document parked, so each application
// parses it first).
void BM_StatusApply(benchmark::State& state)
{
    Documents();
    MarketPtr m(NewMarketVariant(1));
    // Built once, untimed, so the status entries have securities to apply to; all passes then
    // update this same market.
    if (!m->BuildMarketFromInitFile()) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state)
        m->UpdateMarketStatus();
}

BENCHMARK(BM_FullInitParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullInitBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BriefInitParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BriefInitBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusApply)->Unit(benchmark::kMillisecond);

}  // namespace
