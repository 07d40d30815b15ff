// A 20,000-row, 20-column result set (4 text, 6 int32, 2 int64, 8 double
// columns, one cell in 50 null), read three ways from the same bytes:
//   BM_PlainDecodeToArrays   baseline: one pass over the encoding into one
//                            typed array per column (texts copied into
//                            std::string), then every value summed
//   BM_ParseData             CMatrixResponseData::ParseData alone
//   BM_ParseAndReadByName    ParseData, then every cell read by column name
//                            through the getter of its column's type
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MatrixResponseData.h"
#include "respparser/ResultSetEncoder.h"
#include "vekutil/ByteReader.h"

namespace {

// One generated body feeds all three benchmarks: Columns() fixes the schema, MakeBody() encodes
// rows against it, and Body() keeps the bytes for the whole run. The baseline decodes them into
// arrays grouped by type and sums the values, while the library benchmarks hand the same bytes to
// ParseData and either stop there or read each cell by name. Both summing loops add numbers as
// they are and texts by length, so they do comparable work. All three count cells as items, 20,000
// * 20 = 400,000 per iteration.
constexpr int kRows = 20000;

struct Column {
    std::string name;
    uint8_t type;
};

// The schema is shared by the encoder and the by-name reader, so both agree on order, name and
// type. The types and names arrays are paired by index: entry 6 is "volume", an int64. The literal
// 20 recurs in the item counts of the benchmarks and must follow any change in the number of
// columns.
const std::vector<Column>& Columns()
{
    static const std::vector<Column> cols = [] {
        std::vector<Column> out;
        const uint8_t types[20] = {CELL_TEXT,   CELL_TEXT,   CELL_INT32,  CELL_INT32,  CELL_DOUBLE, CELL_DOUBLE, CELL_INT64,
                                   CELL_DOUBLE, CELL_INT32,  CELL_TEXT,   CELL_DOUBLE, CELL_INT32,  CELL_DOUBLE, CELL_INT64,
                                   CELL_DOUBLE, CELL_INT32,  CELL_TEXT,   CELL_DOUBLE, CELL_INT32,  CELL_DOUBLE};
        const char* names[20] = {"tradingcode", "exchange",    "listdate",   "type",         "close",
                                 "open",        "volume",      "high",       "subtype",      "name",
                                 "low",         "precision",   "amount",     "shares",       "pe",
                                 "status",      "md5",         "nv_unit",    "report_date",  "turnover"};
        for (int i = 0; i < 20; ++i)
            out.push_back({names[i], types[i]});
        return out;
    }();
    return cols;
}

std::vector<uint8_t> MakeBody()
{
    CResultSetEncoder enc;
    enc.BeginSet();
    for (const Column& c : Columns())
        enc.AddColumn(c.name, c.type);
    // A fixed seed and unsigned wrap-around at 32 bits make the sequence, and so the body,
    // identical on each run.
    uint32_t seed = 12345;
    char text[32];
    for (int r = 0; r < kRows; ++r) {
        enc.BeginRow();
        for (const Column& c : Columns()) {
            seed = seed * 1664525u + 1013904223u;
            // A null replaces the value whatever the column's type. The test uses the same seed as
            // the value would, so no further number is drawn and the sequence advances exactly
            // once per cell.
            if (seed % 50 == 7) {
                enc.AddNull();
            } else if (c.type == CELL_TEXT) {
                // The remainder is below 1,000,000 and padded to six digits, so n is 6 for each
                // text and the buffer cannot overflow.
                const int n = std::snprintf(text, sizeof text, "%06u", seed % 1000000u);
                enc.AddText(std::string_view(text, static_cast<size_t>(n)));
            } else if (c.type == CELL_DOUBLE) {
                enc.AddReal((seed % 100000u) / 100.0);
            } else {
                // Serves both integer widths. The cast keeps values within 32 bits, so int64
                // columns hold no larger numbers, and seeds from 2^31 up become negative.
                enc.AddInt(static_cast<int32_t>(seed));
            }
        }
    }
    return enc.Finish();
}

const std::vector<uint8_t>& Body()
{
    static const std::vector<uint8_t> body = MakeBody();
    return body;
}

// The baseline: a direct decoder of the same encoding into typed arrays,
// with the same checks of every length.
struct Arrays {
    // Holds the int32 and int64 columns together, the former widened. In all three groups a null
    // is stored as zero or an empty string, so an entry's position in its column stays equal to
    // its row number.
    std::vector<std::vector<int64_t>> ints;
    std::vector<std::vector<double>> reals;
    std::vector<std::vector<std::string>> texts;
};

// Returns false on a malformed body and may then leave out partly filled. Column headers are read
// first, because the types decide how many bytes each later cell takes.
bool PlainDecode(const std::vector<uint8_t>& body, Arrays& out)
{
    ByteReader in(body.data(), body.size());
    in.skip(8); // magic, version, set count
    const uint16_t colCount = in.u16();
    std::vector<uint8_t> types(colCount);
    std::vector<size_t> slot(colCount);
    // Clearing the outer vectors destroys the column vectors inside them, so each pass allocates
    // its columns again and that cost is part of the baseline.
    out.ints.clear(), out.reals.clear(), out.texts.clear();
    for (uint16_t i = 0; i < colCount; ++i) {
        types[i] = in.u8();
        if (!in.skip(in.u16()))
            return false;
        // The group's size before the new column is added is that column's index in it. With the
        // schema above, "listdate" and "type" take ints 0 and 1, so "volume", column 6, gets slot
        // 2.
        const size_t group = types[i] == CELL_TEXT ? out.texts.size() : types[i] == CELL_DOUBLE ? out.reals.size() : out.ints.size();
        slot[i] = group;
        if (types[i] == CELL_TEXT)
            out.texts.emplace_back();
        else if (types[i] == CELL_DOUBLE)
            out.reals.emplace_back();
        else
            out.ints.emplace_back();
    }
    const uint32_t rows = in.u32();
    // The row count comes from the data, so it is checked against two bytes per row, the size of a
    // row's cell count, before the reserves below rely on it.
    if (!in.fits(rows, 2))
        return false;
    for (auto& v : out.ints) v.reserve(rows);
    for (auto& v : out.reals) v.reserve(rows);
    for (auto& v : out.texts) v.reserve(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint16_t cells = in.u16();
        // types and slot have colCount entries, so a row with more cells would index past their
        // ends.
        if (cells != colCount)
            return false;
        // One bit per cell, rounded up to whole bytes: 20 cells need (20 + 7) / 8 = 3.
        const uint8_t* nulls = in.view((cells + 7u) / 8u);
        if (!nulls)
            return false;
        for (uint16_t c = 0; c < cells; ++c) {
            // Bits count from the lowest: cell 9 is bit 1 of byte 1. A null cell has no bytes in
            // the stream, so the reads below must be skipped for it or each later cell would be
            // misplaced.
            const bool isNull = nulls[c / 8] >> (c % 8) & 1;
            switch (types[c]) {
            case CELL_TEXT: {
                // The entry is added before the null test so that a null text still takes its
                // row's place.
                std::string& t = out.texts[slot[c]].emplace_back();
                if (!isNull) {
                    const uint32_t n = in.u32();
                    const uint8_t* p = in.view(n);
                    if (!p)
                        return false;
                    t.assign(reinterpret_cast<const char*>(p), n);
                }
                break;
            }
            // Failed number reads are not tested here; the ok() in the final return catches them.
            case CELL_DOUBLE: out.reals[slot[c]].push_back(isNull ? 0.0 : in.f64()); break;
            case CELL_INT64: out.ints[slot[c]].push_back(isNull ? 0 : in.i64()); break;
            // Takes int32 and also any type code not named above, which is read as four bytes.
            default: out.ints[slot[c]].push_back(isNull ? 0 : in.i32()); break;
            }
        }
    }
    // Requires that no read failed and that nothing is left over, so a body with trailing bytes is
    // refused.
    return in.ok() && in.empty();
}

void BM_PlainDecodeToArrays(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Body();
    Arrays arrays;
    for (auto _ : state) {
        if (!PlainDecode(body, arrays))
            state.SkipWithError("decode failed");
        // Summing touches each decoded value, and DoNotOptimize on the result keeps the compiler
        // from dropping the loops.
        double sum = 0;
        for (const auto& v : arrays.ints)
            for (int64_t x : v) sum += static_cast<double>(x);
        for (const auto& v : arrays.reals)
            for (double x : v) sum += x;
        for (const auto& v : arrays.texts)
            for (const std::string& x : v) sum += static_cast<double>(x.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 20);
}
BENCHMARK(BM_PlainDecodeToArrays)->Unit(benchmark::kMillisecond);

void BM_ParseData(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Body();
    CMatrixResponseData reply;
    for (auto _ : state) {
        reply.ParseData(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), false);
        benchmark::DoNotOptimize(reply.GetMatrixData(0).GetRowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows * 20);
}
BENCHMARK(BM_ParseData)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadByName(benchmark::State& state)
{
    const std::vector<uint8_t>& body = Body();
    // Converted once before the timed loop, so the figures include the lookup by name but not the
    // building of the names.
    std::vector<CString> names;
    for (const Column& c : Columns())
        names.emplace_back(c.name.c_str());
    CMatrixResponseData reply;
    for (auto _ : state) {
        reply.ParseData(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), false);
        // Fetched again after each ParseData, since the reply object is reused and its contents
        // are parsed anew.
        CMatrixData& set = reply.GetMatrixData(0);
        if (set.GetRowCount() != kRows)
            state.SkipWithError("rows missing");
        double sum = 0;
        for (unsigned r = 0; r < static_cast<unsigned>(kRows); ++r) {
            for (size_t c = 0; c < names.size(); ++c) {
                // The getter is chosen from the known schema rather than from the reply; default
                // covers the int32 columns. Rows are the outer loop, so the column name changes
                // with each successive read.
                switch (Columns()[c].type) {
                case CELL_TEXT: sum += set.GetCellDataString(names[c], r).GetLength(); break;
                case CELL_DOUBLE: sum += set.GetCellDataDouble(names[c], r); break;
                case CELL_INT64: sum += static_cast<double>(set.GetCellDataLong(names[c], r)); break;
                default: sum += set.GetCellDataInt(names[c], r); break;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows * 20);
}
BENCHMARK(BM_ParseAndReadByName)->Unit(benchmark::kMillisecond);

}  // namespace
