// CMatrixResponseData and CMatrixData over encoded bodies: the cell
// conversion table, reads by name and by index, kept and dropped rows, the
// shared empty set and the text reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MatrixCellRead.h"
#include "MatrixResponseData.h"
#include "ResultSetTestKit.h"

using namespace resultsettest;

namespace {

// Parses from a heap block of exactly the body's size (AddressSanitizer sees
// any read past it).
void Parse(CMatrixResponseData& reply, const std::vector<uint8_t>& body, bool gb2312 = false) {
    // An empty body still gets a one-byte block, so ParseData receives a real pointer with length
    // 0; a null pointer is a case of its own and is tested apart. The block is freed when Parse
    // returns, so later reads must come from bytes the reply keeps itself.
    std::unique_ptr<char[]> exact(new char[body.size() ? body.size() : 1]);
    // data() of an empty vector may be null, and memcpy must not be given null even for zero
    // bytes.
    if (!body.empty()) std::memcpy(exact.get(), body.data(), body.size());
    reply.ParseData(exact.get(), static_cast<int>(body.size()), gb2312);
}

// Serves both as an extreme input and as the int expected for a floating value that does not fit,
// such as 1e10; kLongMin plays the same part for 1e300 read as 64-bit.
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kLongMin = std::numeric_limits<int64_t>::min();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One cell and the result expected from each kind of read. An entry's place in the table is also
// its column index and makes its name: entry 3 is column 3, "c3".
struct Conversion {
    TCellSpec cell;
    const char* text; // null: not checked (a value "%f" prints at length)
    int i;
    int64_t l;
    float f;
    double d;
};

// Integers narrow to int by keeping the low 32 bits: -5000000000 + 4294967296 = -705032704.
// Floating values drop the fraction, and one out of range gives the minimum, not wrapped bits.
// Text is read up to the first character that does not belong: " -3.5e2x" stops at the point for
// an int, giving -3, but takes the exponent as a float, giving -350. Text too large for an int
// gives the maximum. Types 1 and 13 carry "7" and still read as empty and zero, like a null.
const Conversion kConversions[] = {
    {{CELL_INT8, int64_t{-128}}, "-128", -128, -128, -128.0f, -128.0},
    {{CELL_UINT8, int64_t{255}}, "255", 255, 255, 255.0f, 255.0},
    {{CELL_INT16, int64_t{-32768}}, "-32768", -32768, -32768, -32768.0f, -32768.0},
    {{CELL_UINT16, int64_t{65535}}, "65535", 65535, 65535, 65535.0f, 65535.0},
    {{CELL_INT32, int64_t{kIntMin}}, "-2147483648", kIntMin, -2147483648LL, -2147483648.0f, -2147483648.0},
    // the largest 32-bit word: -1 as text and int, 4294967295 as 64-bit and floating
    {{CELL_UINT32, int64_t{4294967295}}, "-1", -1, 4294967295LL, 4294967295.0f, 4294967295.0},
    {{CELL_FLOAT, -2.5}, "-2.500000", -2, -2, -2.5f, -2.5},
    {{CELL_FLOAT, 1e10}, "10000000000.000000", kIntMin, 10000000000LL, 1e10f, 1e10},
    {{CELL_INT64, int64_t{-5000000000}}, "-5000000000", -705032704, -5000000000LL, -5e9f, -5e9},
    // u64 prints unsigned; int gets the low 32 bits
    {{CELL_UINT64, uint64_t{18446744073709551615u}}, "18446744073709551615", -1, -1, 1.8446744e19f, 18446744073709551616.0},
    {{CELL_UINT64, uint64_t{0x100000005u}}, "4294967301", 5, 4294967301LL, 4294967301.0f, 4294967301.0},
    {{CELL_DOUBLE, 2.75}, "2.750000", 2, 2, 2.75f, 2.75},
    {{CELL_DOUBLE, -2.75}, "-2.750000", -2, -2, -2.75f, -2.75},
    {{CELL_DOUBLE, 1e300}, nullptr, kIntMin, kLongMin, kInf, 1e300},
    {{CELL_TEXT, std::string("12abc")}, "12abc", 12, 12, 12.0f, 12.0},
    {{CELL_TEXT, std::string(" -3.5e2x")}, " -3.5e2x", -3, -3, -350.0f, -350.0},
    {{CELL_TEXT, std::string("99999999999")}, "99999999999", kIntMax, 99999999999LL, 99999999999.0f, 99999999999.0},
    {{CELL_TEXT, std::string()}, "", 0, 0, 0.0f, 0.0},
    {{CELL_INT32, std::monostate{}}, "", 0, 0, 0.0f, 0.0},
    {{1, std::string("7")}, "", 0, 0, 0.0f, 0.0},
    {{13, std::string("7")}, "", 0, 0, 0.0f, 0.0},
};

// Puts the whole table into one row and checks that reads by index, reads by name and the
// MatrixCell functions agree on it. A new table entry is picked up without a change here.
TEST(MatrixData, CellConversionTableByIndexAndByName) {
    std::vector<TCellSpec> cells;
    for (const Conversion& c : kConversions) cells.push_back(c.cell);
    CMatrixResponseData reply;
    Parse(reply, EncodeOneRow(cells));
    ASSERT_EQ(reply.GetMatrixDataSize(), 1);
    CMatrixData& set = reply.GetMatrixData(0);
    ASSERT_EQ(set.GetRowCount(), 1);
    for (size_t i = 0; i < std::size(kConversions); ++i) {
        const Conversion& c = kConversions[i];
        const int col = static_cast<int>(i);
        // Has to match the "c" + index names that EncodeOneRow gives its columns.
        const CString name = ("c" + std::to_string(i)).c_str();
        SCOPED_TRACE(name.GetString());
        // Stops the test on a wrong lookup, since the reads by name below would then compare
        // another column's value.
        ASSERT_EQ(set.GetColIndex(name), col);
        if (c.text) {
            EXPECT_STREQ(set.GetCellDataString(col, 0).GetString(), c.text);
            EXPECT_STREQ(set.GetCellDataString(name, 0).GetString(), c.text);
        }
        EXPECT_EQ(set.GetCellDataInt(col, 0), c.i);
        EXPECT_EQ(set.GetCellDataInt(name, 0), c.i);
        EXPECT_EQ(set.GetCellDataLong(col, 0), c.l);
        EXPECT_EQ(set.GetCellDataLong(name, 0), c.l);
        // Exact comparison holds because table and read round alike: 4294967295 has no float of
        // its own and becomes 4294967296 on both sides.
        EXPECT_EQ(set.GetCellDataFloat(col, 0), c.f);
        EXPECT_EQ(set.GetCellDataFloat(name, 0), c.f);
        EXPECT_EQ(set.GetCellDataDouble(col, 0), c.d);
        EXPECT_EQ(set.GetCellDataDouble(name, 0), c.d);
        // The parsers' row reads by index give the same values.
        ASSERT_EQ(TMatrixDataAccess::ColumnCount(set), static_cast<int>(std::size(kConversions)));
        // Indexing the row's cells directly is only valid below the column count, hence the
        // assertion just before.
        const TResponseCell& cell = TMatrixDataAccess::Row(set, 0)[col];
        EXPECT_EQ(MatrixCell::ReadInt(cell), c.i);
        EXPECT_EQ(MatrixCell::ReadFloat(cell), c.f);
        EXPECT_EQ(MatrixCell::ReadDouble(cell), c.d);
    }
}

TEST(MatrixData, OutOfRangeAndUnknownNamesReadEmpty) {
    CMatrixResponseData reply;
    Parse(reply, EncodeOneRow({{CELL_TEXT, std::string("x")}, {CELL_INT32, int64_t{9}}}));
    CMatrixData& set = reply.GetMatrixData(0);
    // The set has two columns and one row. The pairs step below the first column, one past the
    // last column, one past the last row, and to the largest unsigned row, which would turn into
    // -1 if it were handled as an int.
    const std::pair<int, unsigned> outside[] = {{-1, 0}, {2, 0}, {0, 1}, {1, 0xFFFFFFFFu}};
    for (auto [col, row] : outside) {
        SCOPED_TRACE(col);
        EXPECT_STREQ(set.GetCellDataString(col, row).GetString(), "");
        EXPECT_EQ(set.GetCellDataInt(col, row), 0);
        EXPECT_EQ(set.GetCellDataLong(col, row), 0);
        EXPECT_EQ(set.GetCellDataFloat(col, row), 0.0f);
        EXPECT_EQ(set.GetCellDataDouble(col, row), 0.0);
        int length = 77;
        EXPECT_STREQ(set.GetCellDataStringQuick(col, row, &length), "");
    }
    // The column "c1" exists, so only the case of the letter makes this lookup fail.
    EXPECT_EQ(set.GetColIndex("C1"), -1) << "names are case-sensitive";
    // An unknown name reads like an index outside the set: empty text and zero, with no error to
    // tell it from a real empty cell.
    EXPECT_STREQ(set.GetCellDataString(CString("nope"), 0).GetString(), "");
    EXPECT_EQ(set.GetCellDataInt(CString("nope"), 0), 0);
    EXPECT_EQ(set.GetCellDataDouble(CString("nope"), 0), 0.0);
}

TEST(MatrixData, RepeatedNameMapsToItsFirstColumnAndEveryColumnReadsByIndex) {
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("a", CELL_INT32), enc.AddColumn("b", CELL_INT32), enc.AddColumn("a", CELL_INT32);
    enc.BeginRow();
    enc.AddInt(1), enc.AddInt(2), enc.AddInt(3);
    // Two is also the number of distinct names, so a width taken from the name lookup would keep
    // this row and drop the first one.
    enc.BeginRow(); // 2 cells: not the decoder's column count of 3
    enc.AddInt(4), enc.AddInt(5);
    CMatrixResponseData reply;
    Parse(reply, enc.Finish());
    CMatrixData& set = reply.GetMatrixData(0);
    EXPECT_EQ(set.GetRowCount(), 1);
    EXPECT_EQ(set.GetColIndex("a"), 0);
    // The row count would be 1 whichever row was kept; reading 1 and not 4 shows that it was the
    // full one.
    EXPECT_EQ(set.GetCellDataInt(CString("a"), 0), 1);
    EXPECT_EQ(set.GetCellDataInt(2, 0), 3) << "bounded by the decoder's column count, not by the names";
    EXPECT_EQ(set.GetCellDataInt(3, 0), 0);
}

// A row is kept only if it has exactly as many cells as its set has columns. Kept rows close up,
// so row indexes here count kept rows and not the rows of the body.
TEST(MatrixData, RowsOfAnotherCellCountAreDropped) {
    CResultSetEncoder enc;
    enc.BeginSet();
    for (const char* n : {"a", "b", "c", "d", "e"}) enc.AddColumn(n, CELL_INT16);
    for (int cells : {5, 4, 5, 0, 5}) {
        enc.BeginRow();
        // The value tells the row's width and the cell's place: the last cell of a full row is 5 *
        // 10 + 4 = 54, while the four-cell row holds 40 to 43.
        for (int i = 0; i < cells; ++i) enc.AddInt(cells * 10 + i);
    }
    enc.BeginSet(); // no columns: rows of no cells are kept
    enc.BeginRow(), enc.BeginRow();
    CMatrixResponseData reply;
    Parse(reply, enc.Finish());
    CMatrixData& set = reply.GetMatrixData(0);
    ASSERT_EQ(set.GetRowCount(), 3);
    // Encoded rows 0, 2 and 4 are now rows 0, 1 and 2, each with its last cell intact.
    for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(set.GetCellDataInt(4, r), 54);
    EXPECT_EQ(reply.GetMatrixData(1).GetRowCount(), 2);
    // The row exists but has no column 0, so the read falls back to zero.
    EXPECT_EQ(reply.GetMatrixData(1).GetCellDataInt(0, 0), 0);
}

TEST(MatrixData, TextCellsAreReadWithinTheirLength) {
    // "12" is followed in the body by the bytes '3' and '4' of two u8 cells;
    // the last text ends the body.
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("t", CELL_TEXT), enc.AddColumn("x", CELL_UINT8), enc.AddColumn("y", CELL_UINT8);
    enc.AddColumn("last", CELL_TEXT);
    enc.BeginRow();
    // Fixed-width cells have no length in front, so the body holds the bytes 1234 in a row. A
    // number parser that ignored the text's length would return 1234 or 123 here, not 12.
    enc.AddText("12"), enc.AddInt('3'), enc.AddInt('4'), enc.AddText("77");
    const std::vector<uint8_t> body = enc.Finish();
    // Pins the layout the test depends on: with nothing after "77", a parse that looks for a
    // terminator would run off the end of the body.
    ASSERT_EQ(std::string(body.end() - 2, body.end()), "77");
    // Both settings are tried because text reads are converted under the switch, and the length
    // has to hold on either path.
    for (bool gb2312 : {false, true}) {
        SCOPED_TRACE(gb2312);
        CMatrixResponseData reply;
        Parse(reply, body, gb2312);
        CMatrixData& set = reply.GetMatrixData(0);
        EXPECT_STREQ(set.GetCellDataString(0, 0).GetString(), "12");
        EXPECT_EQ(set.GetCellDataInt(0, 0), 12);
        EXPECT_EQ(set.GetCellDataLong(0, 0), 12);
        EXPECT_EQ(set.GetCellDataDouble(0, 0), 12.0);
        EXPECT_STREQ(set.GetCellDataString(3, 0).GetString(), "77");
        EXPECT_EQ(set.GetCellDataInt(3, 0), 77);
        EXPECT_EQ(set.GetCellDataFloat(3, 0), 77.0f);
    }
    // A numeric text longer than any small buffer.
    const std::string longText = std::string(100, ' ') + "123456789012";
    CMatrixResponseData reply;
    Parse(reply, EncodeOneRow({{CELL_TEXT, longText}}));
    // The text is 112 characters long and its first 100 are spaces. A copy cut at 100 characters
    // or fewer would read as 0; the whole text gives all twelve digits.
    EXPECT_EQ(reply.GetMatrixData(0).GetCellDataLong(0, 0), 123456789012LL);
    EXPECT_EQ(reply.GetMatrixData(0).GetCellDataString(0, 0), CString(longText));
}

TEST(MatrixData, TheGb2312SwitchConvertsTextReadsOnly) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
    // The second cell is plain ASCII, which has the same bytes in both encodings, so its number
    // cannot depend on the switch.
    const std::vector<uint8_t> body = EncodeOneRow({{CELL_TEXT, utf8}, {CELL_TEXT, std::string("8")}});
    for (bool gb2312 : {false, true}) {
        SCOPED_TRACE(gb2312);
        CMatrixResponseData reply;
        Parse(reply, body, gb2312);
        CMatrixData& set = reply.GetMatrixData(0);
        // The two characters take six bytes in UTF-8 and four in GB2312.
        EXPECT_EQ(set.GetCellDataString(0, 0), CString(gb2312 ? "\xD6\xD0\xCE\xC4" : utf8.c_str()));
        int length = 0;
        const char* raw = set.GetCellDataStringQuick(0, 0, &length);
        // The string is built from the returned length, which is 6 under both settings, because a
        // quick read promises no terminator after the text.
        EXPECT_EQ(std::string(raw, static_cast<size_t>(length)), utf8) << "the quick read is never converted";
        EXPECT_EQ(set.GetCellDataInt(1, 0), 8);
    }
}

TEST(MatrixData, QuickTextRead) {
    CMatrixResponseData reply;
    Parse(reply, EncodeOneRow({{CELL_TEXT, std::string("abc")}, {CELL_INT32, int64_t{5}}, {CELL_TEXT, std::string()}}));
    CMatrixData& set = reply.GetMatrixData(0);
    int length = -1;
    // Unlike GetCellDataString, this read hands out a pointer into the reply's own data, so the
    // length is what bounds it.
    const char* p = set.GetCellDataStringQuick(0, 0, &length);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(std::string(p, 3), "abc");
    // The length argument is optional, and a second call gives the same address, so no temporary
    // buffer is involved.
    EXPECT_EQ(set.GetCellDataStringQuick(0, 0, nullptr), p) << "the decoder's own bytes";
    EXPECT_STREQ(set.GetCellDataString(0, 0).GetString(), "abc");
    // Column 1 is an integer and column 2 an empty text. Both give an empty terminated string, not
    // null, so a caller cannot tell them apart from this read.
    for (int col : {1, 2}) {
        // Reset before each call, so that the 0 checked below must have been written by the read.
        length = -1;
        EXPECT_STREQ(set.GetCellDataStringQuick(col, 0, &length), "");
        EXPECT_EQ(length, 0);
    }
    // Reads the first text again to show that the quick reads left the row's bytes unchanged.
    EXPECT_STREQ(set.GetCellDataString(0, 0).GetString(), "abc");
}

TEST(MatrixData, OutOfRangeSetIsTheSharedEmptySet) {
    CResultSetEncoder enc;
    enc.BeginSet(), enc.AddColumn("a", CELL_TEXT), enc.BeginRow(), enc.AddText("x");
    enc.BeginSet(), enc.AddColumn("md5", CELL_TEXT), enc.BeginRow(), enc.AddText("y");
    CMatrixResponseData reply, other;
    Parse(reply, enc.Finish());
    ASSERT_EQ(reply.GetMatrixDataSize(), 2);
    CMatrixData& empty = reply.GetMatrixData(5);
    // The second reply was never parsed, so even index 0 is out of range there. Equal addresses
    // mean that callers share one object and must not store anything in it.
    EXPECT_EQ(&empty, &other.GetMatrixData(0)) << "one set for the whole process";
    EXPECT_NE(&empty, &reply.GetMatrixData(1));
    EXPECT_EQ(empty.GetRowCount(), 0);
    // "a" is a real column of the first set, so a fallback to that set would be noticed.
    EXPECT_EQ(empty.GetColIndex("a"), -1);
    EXPECT_STREQ(empty.GetCellDataString(0, 0).GetString(), "");
    EXPECT_EQ(empty.GetCellDataInt(CString("a"), 0), 0);
}

// Readers on several threads share the empty set: its reads write nothing
// (the ThreadSanitizer build sees any write).
TEST(MatrixData, SharedEmptySetReadsFromSeveralThreads) {
    CMatrixResponseData replies[2];
    std::vector<std::thread> threads;
    // Each thread has its own unparsed reply, so the empty set is the only result object they have
    // in common.
    for (auto& reply : replies)
        threads.emplace_back([&reply] {
            CMatrixData& empty = reply.GetMatrixData(3);
            for (int i = 0; i < 200; ++i) {
                EXPECT_STREQ(empty.GetCellDataString(CString("a"), 0).GetString(), "");
                int length = 1;
                EXPECT_STREQ(empty.GetCellDataStringQuick(0, 0, &length), "");
                EXPECT_EQ(empty.GetCellDataLong(0, 0), 0);
            }
        });
    // The threads hold references to the replies, so they must end before the array goes away;
    // destroying a thread that was not joined would also end the process.
    for (auto& t : threads) t.join();
}

TEST(MatrixData, CopiesReadTheSameCells) {
    CMatrixResponseData reply;
    Parse(reply, EncodeOneRow({{CELL_TEXT, std::string("abc")}, {CELL_DOUBLE, 1.25}}), true);
    // One copy is constructed and the other is assigned over a default set, so both routes must
    // carry the rows and the name lookup. The reply stays alive while the copies are read; the
    // test does not show that a copy may outlive it.
    CMatrixData copy(reply.GetMatrixData(0));
    CMatrixData assigned;
    assigned = reply.GetMatrixData(0);
    for (CMatrixData* set : {&copy, &assigned}) {
        EXPECT_EQ(set->GetRowCount(), 1);
        EXPECT_EQ(set->GetColIndex("c1"), 1);
        EXPECT_STREQ(set->GetCellDataString(CString("c0"), 0).GetString(), "abc");
        EXPECT_EQ(set->GetCellDataDouble(CString("c1"), 0), 1.25);
    }
}

TEST(MatrixResponseData, ParseReplacesClearEmptiesAndBadBodiesLeaveNoSets) {
    CMatrixResponseData reply;
    EXPECT_EQ(reply.GetMatrixDataSize(), 0);
    CResultSetEncoder enc;
    enc.BeginSet(), enc.BeginSet();
    Parse(reply, enc.Finish());
    EXPECT_EQ(reply.GetMatrixDataSize(), 2);
    // One set after a body of two shows that a parse replaces the earlier sets: appending would
    // give three.
    Parse(reply, EncodeOneRow({{CELL_INT8, int64_t{1}}}));
    ASSERT_EQ(reply.GetMatrixDataSize(), 1);
    EXPECT_EQ(reply.GetMatrixData(0).GetCellDataInt(0, 0), 1);

    std::vector<uint8_t> cut = EncodeOneRow({{CELL_INT8, int64_t{1}}});
    // The last byte is the int8 value itself, so the row announces a cell whose value is not
    // there.
    cut.pop_back();
    // A valid body of zero sets, a cut body and an empty one end in the same state, so the set
    // count alone does not tell a refused body from an empty answer.
    const std::vector<std::vector<uint8_t>> noSets = {CResultSetEncoder().Finish(), cut, {}};
    for (const auto& body : noSets) {
        // Fills the reply first, so that a count of 0 proves the old set was dropped and not that
        // none was ever there.
        Parse(reply, EncodeOneRow({{CELL_INT8, int64_t{1}}}));
        Parse(reply, body);
        EXPECT_EQ(reply.GetMatrixDataSize(), 0);
    }
    Parse(reply, EncodeOneRow({{CELL_INT8, int64_t{1}}}));
    // Called directly because Parse passes a non-null pointer even for an empty body.
    reply.ParseData(nullptr, 10, false);
    EXPECT_EQ(reply.GetMatrixDataSize(), 0);
    Parse(reply, EncodeOneRow({{CELL_INT8, int64_t{1}}}));
    reply.ClearData();
    EXPECT_EQ(reply.GetMatrixDataSize(), 0);
    // After clearing, index 0 is out of range again and gives the shared empty set.
    EXPECT_EQ(reply.GetMatrixData(0).GetRowCount(), 0);
}

} // namespace
