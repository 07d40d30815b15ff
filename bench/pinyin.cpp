// Pinyin initials of 30,000 names over a 20,000-record table, beside a plain per-byte-pair table
// lookup doing the same walk over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WordVoice.h"
#include "WordVoiceTestAccess.h"
#include "support/TempDir.h"
#include "vekutil/vekutil.h"

namespace {

// Builds one set of names and writes the word tables as files for the library, while the plain
// lookup gets the same words and initials in memory. The constructor works in a fixed order:
// choose the words, derive both tables from them, write the files, compose the names, then reset
// the library's tables. The three benchmarks share one instance through Fixture() and time just
// their walk over the names.
struct TFixture {
    TempDir dir;
    std::vector<TWordVoice> table;
    std::vector<std::string> names;
    std::vector<char> initials = std::vector<char>(65536, 0);  // the baseline's table

    TFixture()
    {
        setenv("QUOTEDATA_HOME", dir.path().c_str(), 1);
        g_CreateDirectory((dir.path() + "/Config").c_str());
        // The fixed seed gives the same initials and names on each run, so timings stay
        // comparable. An extra rng() call anywhere below would shift all values drawn after it.
        std::mt19937 rng(7);
        // 20,000 GBK words: lead 0x81..0xFE, trail 0x40..0xFE (not 0x7F).
        std::vector<uint16_t> words;
        for (int lead = 0xB0; lead <= 0xFE && words.size() < 20000; ++lead)
            for (int trail = 0x40; trail <= 0xFE && words.size() < 20000; ++trail)
                if (trail != 0x7F)
                    words.push_back(static_cast<uint16_t>(lead + 256 * trail));
        // The lead byte sits in the low half of a word: lead 0xB0 with trail 0x40 is 0x40B0. The
        // initial is 'A' to 'Z', never zero, which leaves zero in initials free to mean "no
        // entry".
        for (uint16_t w : words) {
            TWordVoice r{};
            r.word = w;
            r.pinyin[0] = static_cast<char>('A' + rng() % 26);
            table.push_back(r);
            initials[w] = r.pinyin[0];
        }
        // The words were generated lead by lead, which is not numeric order: 0x41B0 comes before
        // 0x40B1. The records are therefore sorted before their memory image is written.
        std::sort(table.begin(), table.end(), &TWordVoice::SortCompare);
        WriteWhole(dir.path() + "/Config/PY.DAT",
                   std::string(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(TWordVoice)));
        // A small several-reading table: the first 200 words with two readings each.
        std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Root><MultiPinyin>\n";
        for (size_t i = 0; i < 200; ++i) {
            // Low byte first restores the text order of the pair, lead then trail. A trail byte
            // starts at 0x40, above the quote, ampersand and angle brackets, so the word needs no
            // XML escaping.
            const char w[3] = {static_cast<char>(words[i] & 0xFF), static_cast<char>(words[i] >> 8), 0};
            xml += std::string("<Item Word=\"") + w + "\" Pinyin=\"chang,zhang\"/>\n";
        }
        xml += "</MultiPinyin></Root>\n";
        WriteWhole(dir.path() + "/Config/MultiPinyin.xml", xml);
        for (int i = 0; i < 30000; ++i) {
            std::string name;
            for (int c = 0; c < 4; ++c) {
                // The first character comes from the first 400 words, of which 200 have two
                // readings, so about half of the names start with a several-reading word.
                const uint16_t w = words[rng() % (c == 0 ? 400 : words.size())];
                name += static_cast<char>(w & 0xFF);
                name += static_cast<char>(w >> 8);
            }
            names.push_back(name);
        }
        TWordVoiceTestAccess::ResetTables();
    }
};

TFixture& Fixture()
{
    // Built on the first call and kept until exit, so repeated runs of a benchmark function do not
    // pay for the setup again.
    static TFixture f;
    return f;
}

void BM_FindPyjc(benchmark::State& state)
{
    TFixture& f = Fixture();
    char out[16];
    for (auto _ : state) {
        for (const std::string& n : f.names) {
            TWordVoice::FindPyjc(n.data(), static_cast<int>(n.size()), out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_FindPyjc);

// Baseline: the same walk with a direct 64K-entry lookup per byte pair.
void BM_PlainTableLookup(benchmark::State& state)
{
    TFixture& f = Fixture();
    char out[16];
    for (auto _ : state) {
        for (const std::string& n : f.names) {
            // Plain char may be signed; bytes from 0x80 up would then give negative indexes into
            // the table.
            const auto* p = reinterpret_cast<const unsigned char*>(n.data());
            int k = 0;
            // Bytes 0xB0 0x40 give index 176 + 256 * 64 = 16560. The bound i + 1 < n.size() keeps
            // a lone last byte from being read as a pair. Four pairs yield at most four initials
            // and the terminator, well within out.
            for (size_t i = 0; i + 1 < n.size(); i += 2)
                if (const char c = f.initials[p[i] + 256 * p[i + 1]])
                    out[k++] = c;
            out[k] = '\0';
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_PlainTableLookup);

void BM_MakeMultiPinyinString(benchmark::State& state)
{
    TFixture& f = Fixture();
    // Sized to match the two 16s passed to the call, so these three numbers must change together.
    std::vector<char> m(16 * 16);
    for (auto _ : state) {
        for (const std::string& n : f.names) {
            int count = 0;
            benchmark::DoNotOptimize(TWordVoice::MakeMultiPinyinString(n.c_str(), "", m.data(), count, 16, 16));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_MakeMultiPinyinString);

}  // namespace
