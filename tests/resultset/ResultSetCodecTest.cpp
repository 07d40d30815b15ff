// The result-set decoder against the encoder: round trips of every cell type,
// nulls, short rows and several sets; and a table of malformed bodies, each
// refused as a whole.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ResultSetTestKit.h"
#include "respparser/RespParser.h"
#include "respparser/ResultSetEncoder.h"
#include "vekutil/ByteReader.h"

using namespace resultsettest;

namespace {

// Lets unique_ptr release a handle through the decoder's own function. unique_ptr skips its
// deleter for null, so a refused body does not reach DestroyResponseDecHandle; the null call is
// tested directly.
struct HandleDeleter {
    void operator()(TResponseDecoder* h) const { DestroyResponseDecHandle(h); }
};
using Handle = std::unique_ptr<TResponseDecoder, HandleDeleter>;

// Decodes from a heap block of exactly the body's size, so that any read
// past the end is caught by AddressSanitizer.
Handle Decode(const std::vector<uint8_t>& body) {
    // The block lives only until Decode returns, so the handle must not point into it. An empty
    // body gets one byte of storage but is still passed with length 0.
    std::unique_ptr<char[]> exact(new char[body.size() ? body.size() : 1]);
    if (!body.empty()) std::memcpy(exact.get(), body.data(), body.size());
    // A null handle is the decoder's only sign of refusal, and the tests read it as false.
    return Handle(CreateResponseDecHandle(exact.get(), static_cast<int>(body.size())));
}

// Copies the column names of one set in column order. The result is empty both for a set that does
// not exist and for one without columns, so a test that must tell these apart asks
// GetColsInfoForOneSet itself.
std::vector<std::string> Names(RESPONSE_DEC_HANDLE h, int set) {
    std::vector<std::string> out;
    const TResponseColsInfo* info = GetColsInfoForOneSet(h, set);
    if (!info) return out;
    for (int i = 0; i < info->nColCount; ++i) out.emplace_back(info->ppColNames[i]);
    return out;
}

TEST(ResultSetCodec, EveryTypeRoundTripsWithItsWidthAndValue) {
    const auto& cases = AllTypeCells();
    std::vector<uint8_t> body = EncodeOneRow(cases);
    Handle h = Decode(body);
    ASSERT_TRUE(h);
    ASSERT_EQ(GetResultSetCnt(h.get()), 1);
    ASSERT_EQ(GetRowCntForOneSet(h.get(), 0), 1);
    // Starts at a value that no row can have, so the check below proves that GetRow wrote the
    // count.
    int count = -1;
    const TResponseCell* cells = GetRow(h.get(), 0, 0, &count);
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(count, static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const TResponseCell& c = cells[i];
        const TCellSpec& spec = cases[i];
        // A null cell reports type 0 and not its column's type, so the type has to be checked
        // before the value is read.
        if (spec.IsNull()) {
            EXPECT_EQ(c.nType, 0u);
            EXPECT_EQ(c.nLength, 0u);
            continue;
        }
        EXPECT_EQ(c.nType, spec.type);
        // Width 0 sends text and the two unknown types to the other branch. They are written with
        // a length in front, and the decoder passes an unknown type through with its bytes instead
        // of refusing it.
        if (unsigned width = CellValueWidth(spec.type)) {
            EXPECT_EQ(c.nLength, width);
            uint64_t bits = 0, expected = 0;
            // Compares all eight bytes of the value slot, not just the cell's width. An int8 of
            // -128 is the single byte 0x80, so the slot must hold 128: a sign extended into the
            // spare bytes would fail here.
            std::memcpy(&bits, c.value, 8);
            std::vector<uint8_t> one = spec.EncodedValue();
            std::memcpy(&expected, one.data(), one.size());
            EXPECT_EQ(bits, expected) << "the value in the first bytes, the rest zero";
        } else {
            const std::string& text = std::get<std::string>(spec.value);
            ASSERT_EQ(c.nLength, text.size());
            EXPECT_EQ(std::string(c.Bytes(), c.nLength), text);
            if (text.empty()) {
                // An empty text keeps its type but has no bytes to point to. Readers have to go by
                // the length; what separates it from a null cell is the type.
                EXPECT_EQ(c.Bytes(), nullptr);
            }
        }
    }
    EXPECT_EQ(Names(h.get(), 0).size(), cases.size());
}

TEST(ResultSetCodec, SetsNamesShortRowsAndNullsRoundTrip) {
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("code", CELL_TEXT);
    enc.AddColumn("", CELL_INT32); // an empty name is a name
    enc.AddColumn("code", CELL_DOUBLE);
    enc.BeginRow();
    enc.AddText("600000"), enc.AddNull(), enc.AddReal(1.5);
    // The decoder keeps a short row with its own cell count. Dropping rows of the wrong width is
    // left to CMatrixResponseData.
    enc.BeginRow(); // short row: 2 of 3 cells
    enc.AddNull(), enc.AddInt(7);
    enc.BeginRow(); // no cells at all
    enc.BeginSet(); // a set without columns or rows
    enc.BeginSet();
    enc.AddColumn("md5", CELL_TEXT);
    // The null bitmap has one bit per cell, so ten cells need a second byte.
    for (int i = 0; i < 9; ++i) enc.AddColumn("n" + std::to_string(i), CELL_UINT8); // a 10-cell bitmap
    enc.BeginRow();
    enc.AddText("abc");
    // Odd numbers are null, which puts nulls at cells 2, 4, 6 and 8 of the row. Cell 8 has its bit
    // in the second bitmap byte, and the value after it, in cell 9, is read from the right place
    // only if that bit is honoured.
    for (int i = 0; i < 9; ++i) i % 2 ? enc.AddNull() : enc.AddInt(i);
    Handle h = Decode(enc.Finish());
    ASSERT_TRUE(h);
    ASSERT_EQ(GetResultSetCnt(h.get()), 3);

    // Both "code" columns survive: the decoder lists names as they come and does not merge
    // repeats.
    EXPECT_EQ(Names(h.get(), 0), (std::vector<std::string>{"code", "", "code"}));
    ASSERT_EQ(GetRowCntForOneSet(h.get(), 0), 3);
    int n = -1;
    const TResponseCell* r0 = GetRow(h.get(), 0, 0, &n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(r0[0].Bytes(), r0[0].nLength), "600000");
    EXPECT_EQ(r0[1].nType, 0u);
    EXPECT_EQ(r0[2].As<double>(), 1.5);
    const TResponseCell* r1 = GetRow(h.get(), 0, 1, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(r1[0].nType, 0u);
    EXPECT_EQ(r1[1].As<int32_t>(), 7);
    // The pointer is what tells an empty row from a missing one, as both give a count of 0.
    EXPECT_NE(GetRow(h.get(), 0, 2, &n), nullptr) << "a row of no cells exists";
    EXPECT_EQ(n, 0);

    // A set without columns still has column information; null is kept for a set that does not
    // exist.
    ASSERT_NE(GetColsInfoForOneSet(h.get(), 1), nullptr);
    EXPECT_EQ(GetColsInfoForOneSet(h.get(), 1)->nColCount, 0);
    EXPECT_EQ(GetRowCntForOneSet(h.get(), 1), 0);

    const TResponseCell* r = GetRow(h.get(), 2, 0, &n);
    ASSERT_EQ(n, 10);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // Cell 0 is the text, so number i sits at 1 + i.
        EXPECT_EQ(r[1 + i].nType, i % 2 ? 0u : uint32_t{CELL_UINT8});
        if (i % 2 == 0) {
            EXPECT_EQ(r[1 + i].As<uint8_t>(), i);
        }
    }
}

TEST(ResultSetCodec, OutOfRangeQueriesAnswerNothing) {
    Handle h = Decode(EncodeOneRow({{CELL_INT32, int64_t{1}}}));
    ASSERT_TRUE(h);
    int n = 99;
    // One step outside on either side, first for the set and then for the row, in a body of one
    // set and one row.
    for (auto [set, row] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        EXPECT_EQ(GetRow(h.get(), set, row, &n), nullptr);
        // The count is written on failure too, replacing the previous value, so a loop bounded by
        // it does nothing.
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(GetColsInfoForOneSet(h.get(), 1), nullptr);
    EXPECT_EQ(GetRowCntForOneSet(h.get(), -1), 0);
    // A null handle answers like an empty result, the count pointer of GetRow may be null, and
    // destroying null does nothing.
    EXPECT_EQ(GetResultSetCnt(nullptr), 0);
    EXPECT_EQ(GetRow(nullptr, 0, 0, nullptr), nullptr);
    DestroyResponseDecHandle(nullptr);
}

TEST(ResultSetCodec, TheHandleKeepsItsOwnCopyOfTheBody) {
    std::vector<uint8_t> body = EncodeOneRow({{CELL_TEXT, std::string("kept")}});
    // Bypasses Decode, so that the source buffer stays in the test's hands after the handle is
    // made.
    Handle h(CreateResponseDecHandle(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size())));
    ASSERT_TRUE(h);
    // Overwriting the bytes exposes a borrowed pointer: the text would come back as NULs instead
    // of "kept".
    std::fill(body.begin(), body.end(), 0);
    body = {};
    const TResponseCell* c = GetRow(h.get(), 0, 0, nullptr);
    EXPECT_EQ(std::string(c->Bytes(), c->nLength), "kept");
}

TEST(ResultSetCodec, ZeroSetsIsAValidBody) {
    Handle h = Decode(CResultSetEncoder().Finish());
    // A body of no sets gives a real handle, unlike a refused body, which gives null.
    ASSERT_TRUE(h);
    EXPECT_EQ(GetResultSetCnt(h.get()), 0);
}

// A wrong call raises no error at once. The encoder remembers it, ok() turns false and Finish
// gives an empty body. The limits follow from the layout: a name's length is a 16-bit field, so
// 65536 characters is one too many, and columns are written before rows, so none can be added once
// a row has begun.
TEST(ResultSetCodec, EncoderRefusesWhatTheEncodingCannotCarry) {
    struct Case {
        const char* what;
        // The lambdas below capture nothing, which is what lets them convert to a plain function
        // pointer.
        void (*calls)(CResultSetEncoder&);
    };
    const Case cases[] = {
        {"column of type 0", [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_NULL); }},
        {"name with a NUL", [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn(std::string("a\0b", 3), CELL_TEXT); }},
        {"name too long", [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn(std::string(65536, 'a'), CELL_TEXT); }},
        {"column without a set", [](CResultSetEncoder& e) { e.AddColumn("a", CELL_TEXT); }},
        {"row without a set", [](CResultSetEncoder& e) { e.BeginRow(); }},
        {"column after a row",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_TEXT), e.BeginRow(), e.AddColumn("b", CELL_TEXT); }},
        {"cell without a row", [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_INT32), e.AddInt(1); }},
        {"more cells than columns",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_INT32), e.BeginRow(), e.AddInt(1), e.AddNull(); }},
        {"text into an integer column",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_INT32), e.BeginRow(), e.AddText("1"); }},
        {"integer into a text column",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_TEXT), e.BeginRow(), e.AddInt(1); }},
        {"integer into a double column",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_DOUBLE), e.BeginRow(), e.AddInt(1); }},
        {"real into an integer column",
         [](CResultSetEncoder& e) { e.BeginSet(), e.AddColumn("a", CELL_INT64), e.BeginRow(), e.AddReal(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CResultSetEncoder enc;
        c.calls(enc);
        EXPECT_FALSE(enc.ok());
        // Empty cannot be mistaken for a real body, since even zero sets take an eight-byte
        // header.
        EXPECT_TRUE(enc.Finish().empty());
        // The failed state ends with Finish, so one encoder can be used again after a mistake.
        EXPECT_TRUE(enc.ok()) << "Finish starts over";
    }
}

// ---------------------------------------------------------------------------
// Malformed bodies
// ---------------------------------------------------------------------------

// A valid body with one set of every type, a short row, nulls and a second
// set: every proper prefix of it must be refused.
std::vector<uint8_t> RichBody() {
    CResultSetEncoder enc;
    enc.BeginSet();
    for (size_t i = 0; i < AllTypeCells().size(); ++i)
        enc.AddColumn("c" + std::to_string(i), AllTypeCells()[i].type);
    // Two full rows, so that some cuts fall inside a later row while the first is complete.
    for (int r = 0; r < 2; ++r) {
        enc.BeginRow();
        for (const TCellSpec& c : AllTypeCells()) c.AddTo(enc);
    }
    // One cell in a set of many columns: the shortest row that still has a null bitmap.
    enc.BeginRow();
    enc.AddNull();
    enc.BeginSet();
    enc.AddColumn("md5", CELL_TEXT);
    enc.BeginRow();
    enc.AddText("d41d8cd98f00b204e9800998ecf8427e");
    return enc.Finish();
}

TEST(ResultSetCodec, EveryTruncationIsRefused) {
    const std::vector<uint8_t> body = RichBody();
    // Without this check the loop below would pass for a body that was refused for some other
    // reason.
    ASSERT_TRUE(Decode(body));
    // Starts at the empty body and stops one byte short of the whole. The counts stand before the
    // data they announce, so whatever the cut removes is still expected by the decoder.
    for (size_t n = 0; n < body.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(Decode(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<long>(n))));
    }
}

// Writes the eight-byte header: four magic bytes, the version and the number of sets. It is
// written by hand because the encoder refuses to produce most of the bodies tested below.
void Head(ByteWriter& w, uint16_t sets) {
    w.bytes("QDRS", 4);
    w.u16(1);
    w.u16(sets);
}

// Writes a column list of one: the count, then the type, the name's length and its bytes without a
// terminator. The set's row count has to follow, and that is left to the caller.
void OneColumn(ByteWriter& w, uint8_t type, const char* name) {
    w.u16(1);
    w.u8(type);
    w.u16(static_cast<uint16_t>(std::strlen(name)));
    w.bytes(name, std::strlen(name));
}

// Several cases aim at the arithmetic of the checks. A text length of 0xFFFFFFFF added to a 32-bit
// position would wrap to just before it and seem to fit. Row, set and column counts larger than
// the remaining bytes must fail as well. In the null bit case the row has one cell, so only bit 0
// has a meaning, and 0x02 sets bit 1.
TEST(ResultSetCodec, MalformedBodiesAreRefused) {
    struct Case {
        // Also decides the expected result: a label that starts with "control" must decode, and
        // the others must not.
        const char* what;
        void (*write)(ByteWriter&);
    };
    // Each case is complete in every other respect: the control case decodes.
    const Case cases[] = {
        {"control: valid", [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_INT32, "a"), w.u32(1), w.u16(1), w.u8(0), w.i32(5); }},
        {"wrong magic", [](ByteWriter& w) { w.bytes("QDRX", 4), w.u16(1), w.u16(0); }},
        {"wrong version", [](ByteWriter& w) { w.bytes("QDRS", 4), w.u16(2), w.u16(0); }},
        {"trailing byte", [](ByteWriter& w) { Head(w, 0), w.u8(0); }},
        {"set count beyond the body", [](ByteWriter& w) { Head(w, 0xFFFF), w.u16(0), w.u32(0); }},
        {"column count beyond the body", [](ByteWriter& w) { Head(w, 1), w.u16(0xFFFF), w.u8(CELL_TEXT), w.u16(0), w.u32(0); }},
        {"column of type 0", [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_NULL, "a"), w.u32(0); }},
        {"name length beyond the body", [](ByteWriter& w) { Head(w, 1), w.u16(1), w.u8(CELL_TEXT), w.u16(200), w.bytes("abcd", 4); }},
        {"name holding a NUL", [](ByteWriter& w) { Head(w, 1), w.u16(1), w.u8(CELL_TEXT), w.u16(3), w.bytes("a\0b", 3), w.u32(0); }},
        {"row count beyond the body", [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_INT8, "a"), w.u32(0xFFFFFFFF), w.u16(0); }},
        {"row with more cells than columns",
         [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_INT8, "a"), w.u32(1), w.u16(2), w.u8(0), w.i8(1), w.i8(2); }},
        {"null bit past the cell count",
         [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_INT8, "a"), w.u32(1), w.u16(1), w.u8(0x02), w.i8(1); }},
        {"fixed value cut short", [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_INT64, "a"), w.u32(1), w.u16(1), w.u8(0), w.i32(1); }},
        {"text length beyond the body",
         [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_TEXT, "a"), w.u32(1), w.u16(1), w.u8(0), w.u32(5), w.bytes("abcd", 4); }},
        {"text length near 2^32",
         [](ByteWriter& w) { Head(w, 1), OneColumn(w, CELL_TEXT, "a"), w.u32(1), w.u16(1), w.u8(0), w.u32(0xFFFFFFFF), w.bytes("ab", 2); }},
        {"unknown type's length beyond the body",
         [](ByteWriter& w) { Head(w, 1), OneColumn(w, 200, "a"), w.u32(1), w.u16(1), w.u8(0), w.u32(3), w.bytes("ab", 2); }},
        {"second set missing", [](ByteWriter& w) { Head(w, 2), OneColumn(w, CELL_INT8, "a"), w.u32(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> body;
        // The writer appends to the vector it is given, so body holds the finished bytes once the
        // case has run.
        ByteWriter w(body);
        c.write(w);
        // The valid control shows that the hand-written layout is right; without it, a mistake in
        // Head or OneColumn would make the refusals pass for the wrong reason.
        EXPECT_EQ(Decode(body) != nullptr, std::strncmp(c.what, "control", 7) == 0);
    }
    EXPECT_EQ(CreateResponseDecHandle(nullptr, 8), nullptr);
    const std::vector<uint8_t> valid = CResultSetEncoder().Finish();
    // The data is a valid body, so the negative length alone must cause the refusal.
    EXPECT_EQ(CreateResponseDecHandle(reinterpret_cast<const char*>(valid.data()), -1), nullptr);
}

} // namespace
