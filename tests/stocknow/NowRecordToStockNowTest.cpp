// Reading the real-time record out into CStockNowEx: a record with a distinct
// value at every offset, and one golden mapping per kind of security.
#include <cfloat>

#include "StockNowEx.h"
#include "StockNowKit.h"

namespace {

// Holds the field list in one place so the comparison below can expand it once per member. A
// member of CStockNowEx left out of this list is not compared, so a new field has to be added here
// as well as in Golden.
#define NOWEX_FIELDS(X)                                                                                        \
    X(m_fLimitUp) X(m_fLimitDown) X(m_fPreClose) X(m_fOpen) X(m_fHigh) X(m_fLow) X(m_fNewPrice) X(m_fVolume)   \
    X(m_fAmount) X(m_fBidPrice) X(m_fAskPrice) X(m_fBidVol) X(m_fAskVol) X(m_fInterest) X(m_fWeibi)           \
    X(m_fWeicha) X(m_fHK1) X(m_cHK2) X(m_fHK3) X(m_cHK4) X(m_fHK5) X(m_cHK6) X(m_fHK7) X(m_dwIndexCount)      \
    X(m_fIndexValue) X(m_IndexKey) X(m_fIndex2) X(m_dwIndex3) X(m_fIndex4) X(m_dwIndex5) X(m_fIndex6)         \
    X(m_fBond) X(m_fFund) X(m_dwLof1) X(m_fLof2) X(m_cLof3) X(m_fLof4) X(m_fOption) X(m_fFutures)             \
    X(m_cTransfer) X(m_wTransfer) X(m_fStock) X(m_cStatus) X(m_fStock7) X(m_dwStock8) X(m_fStock9)            \
    X(m_dwRecordValue) X(m_fInnerVol) X(m_fOuterVol) X(m_fTail) X(m_wSpare) X(m_dwTime) X(m_cLastByte)

// Compares every field bit for bit and names the ones that differ.
void ExpectSameNow(const CStockNowEx& got, const CStockNowEx& want)
{
// memcmp covers an array member whole and compares bits, not values: a NaN equals the same NaN,
// while 0.0 and -0.0 differ. EXPECT rather than ASSERT lets one run report all the fields that
// differ.
#define NOWEX_COMPARE(f) EXPECT_EQ(std::memcmp(&got.f, &want.f, sizeof(got.f)), 0) << #f;
    NOWEX_FIELDS(NOWEX_COMPARE)
#undef NOWEX_COMPARE
}

// Copies bytes instead of reading a typed value, because offsets such as 41 and 129 are not
// aligned for a float. The caller gives the size, which must match the destination member or
// array.
void From(void* dst, const TStockNowRecord& r, int off, size_t n) { std::memcpy(dst, r.m_Bytes + off, n); }

// Flags that can be combined. kBook and kIndex both read from offset 41, and the kind-specific
// blocks share the area from 129, so the same bytes mean different things depending on the
// security.
enum Blocks : unsigned {
    kBook = 1, kIndex = 2, kHK = 4, kBond = 8, kFund = 16, kLof = 32, kOption = 64, kFutures = 128,
    kTransfer = 256, kStock = 512,
};

// What the host should get from record r for a security whose kind fills the
// given blocks (offsets as the record lays them out).
CStockNowEx Golden(const TStockNowRecord& r, unsigned blocks)
{
    // Fields of blocks that are not selected keep the values of a freshly constructed object. That
    // makes the comparison also prove that the call resets what does not apply.
    CStockNowEx e;
    // The limit must be strictly above 0.00001, so a tiny, negative or NaN value becomes 0 instead
    // of being copied.
    e.m_fLimitUp = r.Get<float>(0) > 0.00001f ? r.Get<float>(0) : 0.0f;
    e.m_fLimitDown = r.Get<float>(4) > 0.00001f ? r.Get<float>(4) : 0.0f;
    From(&e.m_fPreClose, r, 8, 4);
    From(&e.m_fOpen, r, 12, 4);
    From(&e.m_fHigh, r, 16, 4);
    From(&e.m_fLow, r, 20, 4);
    From(&e.m_fNewPrice, r, 24, 4);
    From(&e.m_fVolume, r, 28, 4);
    From(&e.m_fAmount, r, 32, 4);
    From(&e.m_dwRecordValue, r, 36, 4);
    From(&e.m_cStatus, r, 40, 1);
    From(&e.m_fInnerVol, r, 196, 4);
    // Outer volume is not stored in the record but derived as total less inner, floored at zero:
    // 1000 and 400 give 600, while 100 and 150 give 0 rather than -50.
    e.m_fOuterVol = std::max(0.0f, r.Get<float>(28) - r.Get<float>(196));
    // Four runs of five floats, 20 bytes each, fill offsets 41 to 120; two single floats follow at
    // 121 and 125.
    if (blocks & kBook) {
        From(e.m_fBidPrice, r, 41, 20);
        From(e.m_fBidVol, r, 61, 20);
        From(e.m_fAskPrice, r, 81, 20);
        From(e.m_fAskVol, r, 101, 20);
        From(&e.m_fWeibi, r, 121, 4);
        From(&e.m_fWeicha, r, 125, 4);
    }
    // An index uses offsets 41 to 124 for its own values, where other kinds keep the order book.
    // The key sits apart at 129: one market byte and ten bytes of code.
    if (blocks & kIndex) {
        From(e.m_dwIndexCount, r, 41, 12);
        From(e.m_fIndexValue, r, 53, 16);
        From(&e.m_IndexKey, r, 129, 11);
        From(e.m_fIndex2, r, 69, 8);
        From(e.m_dwIndex3, r, 77, 8);
        From(&e.m_fIndex4, r, 85, 4);
        From(&e.m_dwIndex5, r, 89, 4);
        From(e.m_fIndex6, r, 93, 32);
    }
    // These pieces run without a gap from 129 to 195 and end just before the inner volume at 196.
    if (blocks & kHK) {
        From(e.m_fHK1, r, 129, 16);
        From(&e.m_cHK2, r, 145, 1);
        From(e.m_fHK3, r, 146, 20);
        From(&e.m_cHK4, r, 166, 1);
        From(e.m_fHK5, r, 167, 12);
        From(&e.m_cHK6, r, 179, 1);
        From(e.m_fHK7, r, 180, 16);
    }
    // The four bytes at 129 are read twice: m_fInterest repeats the first value of m_fBond.
    if (blocks & kBond) {
        From(&e.m_fInterest, r, 129, 4);
        From(e.m_fBond, r, 129, 52);
    }
    if (blocks & kFund)
        From(e.m_fFund, r, 129, 32);
    if (blocks & kLof) {
        From(&e.m_dwLof1, r, 129, 4);
        From(e.m_fLof2, r, 133, 40);
        From(&e.m_cLof3, r, 173, 1);
        From(e.m_fLof4, r, 174, 8);
    }
    if (blocks & kOption)
        From(e.m_fOption, r, 129, 16);
    if (blocks & kFutures)
        From(e.m_fFutures, r, 129, 24);
    if (blocks & kTransfer) {
        From(e.m_cTransfer, r, 129, 4);
        From(&e.m_wTransfer, r, 133, 2);
    }
    if (blocks & kStock) {
        From(e.m_fStock, r, 129, 24);
        From(&e.m_fStock7, r, 153, 4);
        From(&e.m_dwStock8, r, 157, 4);
        From(&e.m_fStock9, r, 161, 4);
    }
    // The tail is copied for every kind. Four pieces, 4 + 12 + 8 + 4 bytes, fill m_fTail[0] to
    // m_fTail[6] from offsets 200 to 227. Bytes 228 and 229 are not read out, and m_wSpare keeps
    // its default.
    From(&e.m_fTail[0], r, 200, 4);
    From(&e.m_fTail[1], r, 204, 12);
    From(&e.m_fTail[4], r, 216, 8);
    From(&e.m_fTail[6], r, 224, 4);
    From(&e.m_dwTime, r, 230, 4);
    From(&e.m_cLastByte, r, 234, 1);
    return e;
}

struct KindCase {
    const char* name;
    char market;
    uint16_t type;
    unsigned blocks;
};

// Market and type decide the blocks together. Type 0x201 gives kStock in market 0, kTransfer in
// market 6 and kHK in markets 17 and 72; type 0x301 gains kTransfer beside kBond in market 7.
const KindCase kKinds[] = {
    {"SH share", 0, 0x201, kBook | kStock},
    {"SZ B share", 1, 0x202, kBook | kStock},
    {"index", 0, 0x100, kIndex},
    {"index of market 77", 77, 0x101, kIndex},
    {"bond", 0, 0x301, kBook | kBond},
    {"fund", 1, 0x502, kBook | kFund},
    {"option", 0, 0x401, kBook | kOption},
    {"futures", 65, 0x601, kBook | kFutures},
    {"listed-fund market", 70, 0xA01, kBook | kLof},
    {"fund of the listed-fund market", 70, 0x501, kBook | kFund | kLof},
    {"transfer system", 6, 0x201, kBook | kTransfer},
    {"bond of market 7", 7, 0x301, kBook | kBond | kTransfer},
    {"Hong Kong", 72, 0x201, kBook | kHK},
    {"share of market 17", 17, 0x201, kBook | kHK},
    {"exchange rate", 79, 0x801, kBook},
    {"sector", 76, 0x000, kBook},
};

}  // namespace

TEST_F(StockNowTest, NowRecordToStockNowGoldenPerKind)
{
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        MarketPtr m = MakeNowMarket(k.market, k.type);
        ASSERT_TRUE(m);
        // A reference to the record the stock itself holds, so the values set below are what
        // GetStockNow reads.
        TStockNowRecord& rec = *m->GetStock(0)->GetNowRecord();
        FillPattern(rec);
        rec.m_fLimitUp = 10.5f;     // copied; the pattern's limit-down is below 1e-5
        rec.m_fVolume = 1000.0f;
        rec.m_fInnerVol = 400.0f;
        CStockNowEx got;
        got.m_fBond[3] = 99.0f;  // a dirty value: blocks that do not apply are reset
        ASSERT_TRUE(m->GetStock(0)->GetStockNow(got));
        // Golden runs after the three overrides, so it sees the same record as the call.
        ExpectSameNow(got, Golden(rec, k.blocks));
        EXPECT_FLOAT_EQ(got.m_fLimitUp, 10.5f);
        EXPECT_FLOAT_EQ(got.m_fLimitDown, 0.0f);
        EXPECT_FLOAT_EQ(got.m_fOuterVol, 600.0f);
        EXPECT_EQ(got.m_wSpare, 0);
        // For other kinds the key keeps its default market, 127, although the same record bytes at
        // 129 are filled.
        if (!(k.blocks & kIndex)) {
            EXPECT_EQ(got.m_IndexKey.m_cMarket, 127);
        }
    }
}

TEST_F(StockNowTest, NowRecordToStockNowEdges)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    TStockNowRecord& rec = *m->GetStock(0)->GetNowRecord();
    rec.m_fVolume = 100.0f;
    rec.m_fInnerVol = 150.0f;
    // Exactly the threshold, which must count as no limit because the comparison is strict.
    rec.m_fLimitUp = 0.00001f;
    rec.m_fLimitDown = -3.0f;
    CStockNowEx got;
    ASSERT_TRUE(m->GetStock(0)->GetStockNow(got));
    EXPECT_FLOAT_EQ(got.m_fOuterVol, 0.0f);
    EXPECT_FLOAT_EQ(got.m_fLimitUp, 0.0f);
    EXPECT_FLOAT_EQ(got.m_fLimitDown, 0.0f);
    // A zeroed record overwrites the reset defaults it carries (status, tail).
    EXPECT_EQ(got.m_cStatus, 0);
    EXPECT_EQ(got.m_fTail[4], 0.0f);

    // Without a stock: a security of no kind gets the order book only.
    FillPattern(rec);
    CStockNowEx none;
    CStockImpl::NowRecordToStockNow(rec, none, nullptr);
    ExpectSameNow(none, Golden(rec, kBook));
}

TEST_F(StockNowTest, GetStockNowNeedsTheRecord)
{
    // The last argument false gives a stock without a real-time record, so the read fails and must
    // leave v as constructed.
    MarketPtr bare = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}}, false);
    CStockNowEx v;
    EXPECT_FALSE(bare->GetStock(0)->GetStockNow(v));
    EXPECT_EQ(v.m_fTail[4], FLT_MIN);  // untouched

    MarketPtr m = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}, {"600001", 0x201}});
    CStockImpl* second = m->GetStock(1);
    m->m_nStockCount = 1;  // the second stock's index now lies outside the arrays
    EXPECT_FALSE(second->GetStockNow(v));
    // Restoring the count makes the same call succeed, which shows that the index check alone
    // caused the refusal.
    m->m_nStockCount = 2;
    EXPECT_TRUE(second->GetStockNow(v));
}
