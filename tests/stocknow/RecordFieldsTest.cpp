// The extension types of a real-time block and the single report fields:
// where each value lands in the record and how it is converted.
#include <cmath>
#include <limits>

#include "StockNowKit.h"

namespace {

// One value of an extension part: pos counts from the start of the part, whose byte 0 is the type,
// and off is the place in the record. The two flags pick a conversion; without them the bytes are
// copied as they are.
struct ExtField {
    int pos, off, size;
    bool times10000 = false;
    bool code = false;
};

// minLen is the shortest part that is accepted, not the length that holds all the fields. Type 2
// is accepted from 60 bytes, although its last field ends at 68.
struct ExtType {
    int type;
    size_t minLen;
    std::vector<ExtField> fields;
};

// Describes n adjacent values of one size, with position and offset advancing together: Run(9,
// 137, 4) gives positions 9, 13, 17 and 21 at offsets 137, 141, 145 and 149.
std::vector<ExtField> Run(int pos, int off, int n, int size = 4)
{
    std::vector<ExtField> v;
    for (int i = 0; i < n; ++i)
        v.push_back({pos + i * size, off + i * size, size});
    return v;
}

std::vector<ExtField> Join(std::initializer_list<std::vector<ExtField>> parts)
{
    std::vector<ExtField> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The extension table: position -> record offset, as the server lays it out.
const std::vector<ExtType>& ExtTable()
{
    // Position order and record order are not the same. In type 5, position 17 goes to offset 184
    // but position 21 goes back to 145; in type 1, position 84 lands at 65, ahead of the run that
    // starts at 69. Type 1 needs only its first six values, so the key and everything after it are
    // optional.
    static const std::vector<ExtType> t = {
        {0, 1, Join({{{1, 129, 4, true}, {5, 133, 4, true}}, Run(9, 137, 4), Run(25, 157, 2)})},
        {1, 25,
         Join({Run(1, 41, 6), Run(25, 129, 1, 1), {{26, 130, 10, false, true}}, Run(36, 69, 12), Run(84, 65, 1),
               Run(88, 117, 1), Run(92, 121, 1)})},
        {2, 60,
         Join({Run(1, 145, 1, 1), Run(2, 146, 5), Run(22, 166, 1, 1), Run(23, 167, 3), Run(35, 179, 1, 1),
               Run(36, 180, 1), Run(40, 129, 4), Run(56, 184, 1), Run(60, 188, 1), Run(64, 192, 1)})},
        {3, 25, Run(1, 129, 6)},
        {4, 7, Join({Run(1, 129, 4, 1), Run(5, 133, 1, 2)})},
        {5, 17, Join({Run(1, 129, 4), Run(17, 184, 1), Run(21, 145, 1), Run(25, 149, 1), Run(29, 153, 1), Run(33, 157, 1)})},
        {6, 13, Join({Run(1, 129, 3), Run(13, 141, 10)})},
        {7, 17, Run(1, 129, 4)},
        {8, 54, Join({Run(1, 129, 11), Run(45, 173, 1, 1), Run(46, 174, 1), Run(50, 178, 1)})},
    };
    return t;
}

// The record an extension part of the given length should give.
TStockNowRecord Expected(const TStockNowRecord& before, const ExtType& t, const std::vector<uint8_t>& ext)
{
    // Starting from the earlier record means bytes that no field covers are expected to stay as
    // they were.
    TStockNowRecord r = before;
    for (const ExtField& f : t.fields) {
        // A field counts only when it is there in full. For type 1 at length 30 the market byte at
        // 25 is stored, but the code, which needs bytes 26 to 35, is skipped.
        if (static_cast<size_t>(f.pos + f.size) > ext.size())
            continue;
        if (f.times10000) {
            float v;
            std::memcpy(&v, ext.data() + f.pos, 4);
            r.Set<float>(f.off, v * 10000.0f);
        } else if (f.code) {
            // All ten source bytes must be present even though the tenth is replaced by zero. This
            // plain copy does not model a code that ends early with other bytes after its zero;
            // the next test covers that.
            std::memcpy(r.m_Bytes + f.off, ext.data() + f.pos, 9);  // nine characters kept
            r.m_Bytes[f.off + 9] = 0;
        } else {
            std::memcpy(r.m_Bytes + f.off, ext.data() + f.pos, static_cast<size_t>(f.size));
        }
    }
    return r;
}

}  // namespace

TEST_F(StockNowTest, ExtensionTypesAtEveryLength)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    // The stock can be const because UpdateStockNowExt writes to the record it is handed, not to
    // the one the stock holds.
    const CStockImpl* s = m->GetStock(0);
    for (const ExtType& t : ExtTable()) {
        // The end of the furthest field. For type 2 that is 68, so the loop runs from 1 to 70:
        // every cut through a field is tried, and the two extra bytes must change nothing.
        size_t maxLen = 0;
        for (const ExtField& f : t.fields)
            maxLen = std::max(maxLen, static_cast<size_t>(f.pos + f.size));
        for (size_t len = 1; len <= maxLen + 2; ++len) {
            SCOPED_TRACE(testing::Message() << "type " << t.type << " length " << len);
            TStockNowRecord rec;
            FillPattern(rec);
            const std::vector<uint8_t> ext = PatternExt(static_cast<uint8_t>(t.type), len);
            ExactBuffer buf(ext);
            const TStockNowRecord before = rec;
            const bool ok = s->UpdateStockNowExt(rec, buf.data.get(), buf.size);
            // Below minLen only the refusal is checked; the test says nothing about the record in
            // that case.
            EXPECT_EQ(ok, len >= t.minLen);
            if (ok) {
                EXPECT_EQ(rec, Expected(before, t, ext));
            }
        }
    }
    // The first byte is the type, and 9 is not in the table. With length 0 there is no type byte
    // at all, and that must be refused too.
    TStockNowRecord rec{};
    const uint8_t unknown[] = {9, 1, 2, 3};
    EXPECT_FALSE(s->UpdateStockNowExt(rec, unknown, sizeof(unknown)));
    EXPECT_FALSE(s->UpdateStockNowExt(rec, unknown, 0));
}

TEST_F(StockNowTest, IndexCodeIsCutToNineCharacters)
{
    MarketPtr m = MakeNowMarket(0, 0x100, "000001");
    // 36 bytes is the shortest part that carries the whole code, 26 + 10; one byte less and the
    // code would not be stored.
    std::vector<uint8_t> ext = PatternExt(1, 36);
    ext[25] = 1;
    // Ten characters with no terminator, so the J has to give way to the closing zero.
    std::memcpy(ext.data() + 26, "ABCDEFGHIJ", 10);
    TStockNowRecord rec;
    FillPattern(rec);
    ASSERT_TRUE(m->GetStock(0)->UpdateStockNowExt(rec, ext.data(), ext.size()));
    EXPECT_EQ(rec.m_IndexKey.m_cMarket, 1);
    // The explicit length of 10 makes the comparison include the zero bytes, which a comparison of
    // C strings would stop at.
    EXPECT_EQ(std::string(rec.m_IndexKey.m_szCode, 10), std::string("ABCDEFGHI\0", 10));
    // A zero inside the code ends it: the 0xFF bytes behind it must not reach the record, and the
    // rest is filled with zeros, which also wipes the longer code stored before.
    std::memcpy(ext.data() + 26, "399\0\xFF\xFF\xFF\xFF\xFF\xFF", 10);
    ASSERT_TRUE(m->GetStock(0)->UpdateStockNowExt(rec, ext.data(), ext.size()));
    EXPECT_EQ(std::string(rec.m_IndexKey.m_szCode, 10), std::string("399\0\0\0\0\0\0\0", 10));
}

// ---------------------------------------------------------------------------
// Report fields
// ---------------------------------------------------------------------------
namespace {

// The type in which a field is stored; None means that the record must not change.
enum class Write { None, F32, U32, U8 };

// The result and the write are separate expectations. Id 73 on a share returns true and stores
// nothing, while id 70 returns false. The integer argument matters for id 129, where 123456 is
// stored and the float 1.0 is ignored.
struct FieldCase {
    char market;
    uint16_t type;
    uint8_t id;
    float value;
    int32_t integer;
    bool result;
    int off;
    Write write;
    // A double because it holds both the float values and 4294967295 exactly; a float would round
    // the latter up to 4294967296.
    double expect;  // the stored value
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kU32Max = 4294967295.0;

// Float to integer conversion truncates and saturates: 12.9 gives 12, -5 gives 0, 5e9 gives the
// largest 32-bit value and NaN gives 0. Id 29 stops at 65535 and id 140 at 255. In the order book,
// even ids are prices and odd ids volumes, four bytes further per pair: id 12 lands at 41 + 2 * 4
// = 49. An index returns true even for ids it does not store, such as 200, whereas other kinds
// refuse an id that belongs to another kind, such as 48 on type 0x401.
const FieldCase kFieldCases[] = {
    // Common fields, any kind.
    {0, 0x201, 1, 12.5f, 0, true, 8, Write::F32, 12.5},
    {0, 0x201, 2, 2.5f, 0, true, 12, Write::F32, 2.5},
    {0, 0x201, 3, 3.5f, 0, true, 16, Write::F32, 3.5},
    {0, 0x201, 4, 4.5f, 0, true, 20, Write::F32, 4.5},
    {0, 0x201, 5, 5.5f, 0, true, 24, Write::F32, 5.5},
    {0, 0x201, 6, 6.5f, 0, true, 28, Write::F32, 6.5},
    {0, 0x201, 7, 7.5f, 0, true, 32, Write::F32, 7.5},
    {0, 0x201, 28, 12.9f, 0, true, 36, Write::U32, 12},
    {0, 0x201, 28, -5.0f, 0, true, 36, Write::U32, 0},
    {0, 0x201, 28, 5e9f, 0, true, 36, Write::U32, kU32Max},
    {0, 0x201, 28, kNaN, 0, true, 36, Write::U32, 0},
    {0, 0x201, 34, 34.5f, 0, true, 196, Write::F32, 34.5},
    {0, 0x201, 36, 36.5f, 0, true, 200, Write::F32, 36.5},
    {0, 0x201, 62, 62.5f, 0, true, 208, Write::F32, 62.5},
    {0, 0x201, 63, 63.5f, 0, true, 212, Write::F32, 63.5},
    {0, 0x201, 66, 66.5f, 0, true, 224, Write::F32, 66.5},
    {0, 0x201, 116, 80.7f, 0, true, 40, Write::U8, 'P'},
    {0, 0x100, 5, 3100.5f, 0, true, 24, Write::F32, 3100.5},
    // Index.
    {0, 0x100, 29, 123.7f, 0, true, 41, Write::U32, 123},
    {0, 0x100, 29, 70000.0f, 0, true, 41, Write::U32, 65535},
    {0, 0x100, 29, -3.0f, 0, true, 41, Write::U32, 0},
    {0, 0x100, 32, 32.0f, 0, true, 45, Write::U32, 32},
    {0, 0x100, 33, kNaN, 0, true, 49, Write::U32, 0},
    {0, 0x100, 57, 57.5f, 0, true, 65, Write::F32, 57.5},
    {0, 0x100, 71, 71.5f, 0, true, 69, Write::F32, 71.5},
    {0, 0x100, 72, 72.5f, 0, true, 73, Write::F32, 72.5},
    {0, 0x100, 118, 1e10f, 0, true, 77, Write::U32, kU32Max},
    {0, 0x100, 119, 42.5f, 0, true, 81, Write::U32, 42},
    {0, 0x100, 125, 125.5f, 0, true, 85, Write::F32, 125.5},
    {0, 0x100, 126, -1.0f, 0, true, 89, Write::U32, 0},
    {0, 0x100, 120, 120.5f, 0, true, 93, Write::F32, 120.5},
    {0, 0x100, 121, 121.5f, 0, true, 97, Write::F32, 121.5},
    {0, 0x100, 122, 122.5f, 0, true, 101, Write::F32, 122.5},
    {0, 0x100, 123, 123.5f, 0, true, 105, Write::F32, 123.5},
    {0, 0x100, 124, 124.5f, 0, true, 109, Write::F32, 124.5},
    {0, 0x100, 117, 117.5f, 0, true, 113, Write::F32, 117.5},
    {0, 0x100, 127, 127.5f, 0, true, 117, Write::F32, 127.5},
    {0, 0x100, 128, 128.5f, 0, true, 121, Write::F32, 128.5},
    {0, 0x100, 64, 1.0f, 0, true, 0, Write::None, 0},  // an index takes no stock field
    {0, 0x100, 8, 1.0f, 0, true, 0, Write::None, 0},
    {0, 0x100, 200, 1.0f, 0, true, 0, Write::None, 0},
    // Order book of every other kind.
    {0, 0x201, 8, 10.1f, 0, true, 41, Write::F32, 10.1f},
    {0, 0x201, 9, 900.0f, 0, true, 61, Write::F32, 900},
    {0, 0x201, 10, 10.0f, 0, true, 45, Write::F32, 10},
    {0, 0x201, 11, 1100.0f, 0, true, 65, Write::F32, 1100},
    {0, 0x201, 16, 9.6f, 0, true, 57, Write::F32, 9.6f},
    {0, 0x201, 17, 1700.0f, 0, true, 77, Write::F32, 1700},
    {0, 0x201, 18, 10.2f, 0, true, 81, Write::F32, 10.2f},
    {0, 0x201, 19, 1900.0f, 0, true, 101, Write::F32, 1900},
    {0, 0x201, 26, 10.6f, 0, true, 97, Write::F32, 10.6f},
    {0, 0x201, 27, 2700.0f, 0, true, 117, Write::F32, 2700},
    {0, 0x201, 67, 0.25f, 0, true, 121, Write::F32, 0.25},
    {0, 0x201, 68, -20.0f, 0, true, 125, Write::F32, -20},
    {79, 0x800, 12, 7.1f, 0, true, 49, Write::F32, 7.1f},
    // Hong Kong market 72 only.
    {72, 0x201, 69, 69.5f, 0, true, 184, Write::F32, 69.5},
    {18, 0x201, 69, 69.5f, 0, false, 0, Write::None, 0},
    // Stocks: 64 and 65 times 10000; capital-flow ids are accepted.
    {0, 0x201, 64, 1.5f, 0, true, 129, Write::F32, 15000},
    {1, 0x201, 65, 0.25f, 0, true, 133, Write::F32, 2500},
    {0, 0x201, 73, 1.0f, 0, true, 0, Write::None, 0},
    {0, 0x201, 115, 1.0f, 0, true, 0, Write::None, 0},
    {0, 0x201, 70, 1.0f, 0, false, 0, Write::None, 0},
    {0, 0x201, 38, 1.0f, 0, false, 0, Write::None, 0},
    // 0xA00.
    {70, 0xA00, 129, 1.0f, 123456, true, 129, Write::U32, 123456},
    {70, 0xA00, 130, 130.5f, 0, true, 133, Write::F32, 130.5},
    {70, 0xA00, 139, 139.5f, 0, true, 169, Write::F32, 139.5},
    {70, 0xA00, 140, 300.0f, 0, true, 173, Write::U8, 255},
    {70, 0xA00, 140, -1.0f, 0, true, 173, Write::U8, 0},
    {70, 0xA00, 140, 12.9f, 0, true, 173, Write::U8, 12},
    {70, 0xA00, 141, 141.5f, 0, true, 174, Write::F32, 141.5},
    {70, 0xA00, 142, 142.5f, 0, true, 178, Write::F32, 142.5},
    {70, 0xA00, 143, 1.0f, 0, false, 0, Write::None, 0},
    {70, 0x501, 130, 1.0f, 0, false, 0, Write::None, 0},
    // Bonds, futures, options.
    {0, 0x301, 38, 0.35f, 0, true, 129, Write::F32, 0.35f},
    {0, 0x301, 39, 39.5f, 0, true, 133, Write::F32, 39.5},
    {0, 0x301, 40, 1.0f, 0, false, 0, Write::None, 0},
    {65, 0x601, 48, 48.5f, 0, true, 129, Write::F32, 48.5},
    {65, 0x601, 50, 50.5f, 0, true, 137, Write::F32, 50.5},
    {65, 0x601, 51, 51.5f, 0, true, 141, Write::F32, 51.5},
    {65, 0x601, 52, 1.0f, 0, false, 0, Write::None, 0},
    {0, 0x401, 44, 44.5f, 0, true, 129, Write::F32, 44.5},
    {0, 0x401, 47, 47.5f, 0, true, 141, Write::F32, 47.5},
    {0, 0x401, 48, 1.0f, 0, false, 0, Write::None, 0},
    {79, 0x800, 38, 1.0f, 0, false, 0, Write::None, 0},
};

}  // namespace

TEST_F(StockNowTest, ReportFieldTable)
{
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(testing::Message() << "market " << int(c.market) << " type " << std::hex << c.type << std::dec
                                        << " id " << int(c.id));
        // A new market for each case, so no earlier write, buffer or count can influence the
        // checks.
        MarketPtr m = MakeNowMarket(c.market, c.type);
        ASSERT_TRUE(m);
        TStockNowRecord& rec = *m->GetStock(0)->GetNowRecord();
        // The pattern makes writes of zero visible: for id 28 with NaN, a record that was already
        // zero could not show whether the 0 was stored.
        FillPattern(rec);
        const TStockNowRecord before = rec;
        const CStockBase key(c.market, "600000");
        // EXPECT lets the case go on after a wrong result, so the record is compared for refused
        // fields as well.
        EXPECT_EQ(m->UpdateStockReportField(c.id, c.value, c.integer, key), c.result);

        TStockNowRecord expected = before;
        // The expected record is the earlier one with at most one value changed, stored at the
        // width the case names.
        switch (c.write) {
        case Write::None: break;
        case Write::F32: expected.Set<float>(c.off, static_cast<float>(c.expect)); break;
        case Write::U32: expected.Set<uint32_t>(c.off, static_cast<uint32_t>(c.expect)); break;
        case Write::U8: expected.Set<uint8_t>(c.off, static_cast<uint8_t>(c.expect)); break;
        }
        // Comparing the whole record also catches a value written at a wrong offset or with too
        // many bytes.
        EXPECT_EQ(rec, expected);
        // A report field leaves the buffer, the counter and the market time alone.
        EXPECT_EQ(m->FindReportBuf(key), nullptr);
        EXPECT_EQ(m->GetStock(0)->GetUpdateCount(), 0);
    }
}

TEST_F(StockNowTest, ReportFieldNeedsTheStock)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    // The market differs here and the code in the next call; either mismatch means that no stock
    // is found and the field is refused.
    EXPECT_FALSE(m->UpdateStockReportField(1, 1.0f, 0, CStockBase(1, "600000")));
    EXPECT_FALSE(m->UpdateStockReportField(1, 1.0f, 0, CStockBase(0, "600001")));
    // Here the stock exists but has no real-time record to write to, so the same call that works
    // in the table above returns false.
    MarketPtr bare = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}}, false);
    EXPECT_FALSE(bare->UpdateStockReportField(1, 1.0f, 0, CStockBase(0, "600000")));
}
