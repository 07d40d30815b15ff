// Real-time blocks: which blocks are accepted, what an accepted block writes,
// and that a refused block changes nothing (record, halt flag, report buffer,
// update counter, market time).
#include <cmath>

#include "StockNowKit.h"

namespace {

// Minimum length of each extension type (the part that is always read).
constexpr size_t kExtMin[9] = {1, 25, 60, 25, 7, 17, 13, 17, 54};

// One row of BlockTable. A row that leaves cut out passes the whole block; otherwise that many
// bytes are dropped, while the lengths written inside stay as built.
struct BlockCase {
    std::string name;
    StockNowBlockBuilder block;
    bool accepted;
    size_t cut = 0;  // bytes missing at the end of the buffer
};

// Makes a block whose now and price parts have exactly the lengths asked for, even one that ends
// inside a field: padTo lengthens a short part and resize trims a long one. A length of 0 leaves
// the part out. BlockTable looks for the serial 7 and the time 101500 in the record after an
// accepted block.
StockNowBlockBuilder WithParts(int levels, size_t l1, size_t l2, std::vector<uint8_t> ext = {})
{
    StockNowBlockBuilder b;
    b.serial = 7;
    b.time = 101500;
    b.Levels(levels);
    if (l1 > 0) {
        NowPart now;
        now.padTo = l1;
        // A part of 44 bytes ends before the quote byte, so it is set from 45 on;
        // BlocksFollowOneAnotherInAReply recognises its second block by it.
        if (l1 > 44)
            now.quoteByte = 0x5A;
        b.now = now.Bytes();
        b.now.resize(l1);
    }
    if (l2 > 0) {
        PricePart price;
        if (l2 > 16)
            price.status = 'M';  // would halt the stock
        price.padTo = l2;
        b.price = price.Bytes();
        b.price.resize(l2);
    }
    b.ext = std::move(ext);
    return b;
}

// The rows sit on both sides of each limit: a now part is absent or has at least 44 bytes (43
// refused, 44 accepted), a price part is absent or has at least 16 (15 refused, 16 accepted). Most
// of the negative lengths are balanced by another length, so that a check of the sum alone would
// not catch them.
std::vector<BlockCase> BlockCases()
{
    std::vector<BlockCase> cases;
    cases.push_back({"empty variable part", WithParts(0, 0, 0), true});
    cases.push_back({"now and price", WithParts(0, 44, 17), true});
    cases.push_back({"ten levels", WithParts(10, 45, 37), true});
    cases.push_back({"five levels only", WithParts(5, 0, 0), true});
    cases.push_back({"now part of 40", WithParts(0, 40, 17), false});
    cases.push_back({"now part of 43", WithParts(5, 43, 17), false});
    cases.push_back({"price part of 15", WithParts(0, 44, 15), false});
    cases.push_back({"price part of 16", WithParts(0, 44, 16), true});
    {
        BlockCase c{"negative levels", WithParts(0, 44, 17), false};
        c.block.levels = -1;
        // A level takes 16 bytes, so a count of -1 lowers the sum by 16: -16 + 44 + 17 = 45. The
        // variable length is lowered to match.
        c.block.varLen = static_cast<int16_t>(c.block.VarLen() - 16);
        cases.push_back(c);
    }
    {
        BlockCase c{"negative now length", WithParts(0, 0, 17, PatternExt(3, 60)), false};
        c.block.l1 = -16;  // 16 G + L1 + L2 + L3 still equals the variable length
        c.block.l3 = 76;
        cases.push_back(c);
    }
    {
        BlockCase c{"negative price length", WithParts(0, 44, 0, PatternExt(3, 60)), false};
        // -20 + 44 + 80 = 104 equals the 44 + 60 bytes really present, so the sign of the price
        // length is all that is wrong.
        c.block.l2 = -20;
        c.block.l3 = 80;
        cases.push_back(c);
    }
    {
        BlockCase c{"negative extension length", WithParts(0, 44, 37), false};
        // 44 + 57 - 20 = 81 again matches the 44 + 37 bytes present, and 57 is above the minimum
        // of a price part.
        c.block.l2 = 57;
        c.block.l3 = -20;
        cases.push_back(c);
    }
    {
        BlockCase c{"negative variable length", WithParts(0, 0, 0), false};
        c.block.varLen = -1;
        cases.push_back(c);
    }
    {
        BlockCase c{"variable length one more", WithParts(0, 44, 17), false};
        // Computed before the extra byte is added: 44 + 17 + 1 = 62. The byte then fills the
        // buffer up to that length while l1 stays at 44, so the parts add up to 61 and the
        // mismatch, not a short buffer, causes the refusal.
        c.block.varLen = static_cast<int16_t>(c.block.VarLen() + 1);
        c.block.now.push_back(0);  // the bytes are there
        c.block.l1 = 44;
        cases.push_back(c);
    }
    {
        BlockCase c{"variable length one less", WithParts(0, 44, 17), false};
        c.block.varLen = static_cast<int16_t>(c.block.VarLen() - 1);
        cases.push_back(c);
    }
    cases.push_back({"block cut by one byte", WithParts(2, 44, 17), false, 1});
    cases.push_back({"head cut", WithParts(0, 0, 0), false, 1});
    // The block is 23 + 44 + 17 = 84 bytes; cutting 68 leaves 16, fewer than the 23 that come
    // before the parts.
    cases.push_back({"only the envelope", WithParts(0, 44, 17), false, 23 + 44 + 17 - 16});
    // Type 0 needs just its type byte. One byte less would be no extension at all, which is
    // accepted, so that type gets no short row.
    for (uint8_t type = 0; type < 9; ++type) {
        const std::string n = "extension type " + std::to_string(type);
        cases.push_back({n + " at its minimum", WithParts(0, 44, 17, PatternExt(type, kExtMin[type])), true});
        if (kExtMin[type] > 1)
            cases.push_back({n + " one byte short", WithParts(0, 44, 17, PatternExt(type, kExtMin[type] - 1)), false});
    }
    // 80 bytes exceed the largest minimum, 60, so these two rows are refused for the type and not
    // for the length.
    cases.push_back({"extension type 9", WithParts(0, 44, 17, PatternExt(9, 80)), false});
    cases.push_back({"extension type 255", WithParts(0, 44, 17, PatternExt(255, 80)), false});
    return cases;
}

}  // namespace

// Each row starts from a new market, so it cannot see what an earlier row wrote. The state is
// seeded, the block saved, and the results compared with the block's values or with the seeded
// ones.
TEST_F(StockNowTest, BlockTable)
{
    for (const BlockCase& c : BlockCases()) {
        SCOPED_TRACE(c.name);
        MarketPtr m = MakeNowMarket(0, 0x201);
        ASSERT_TRUE(m);
        CStockImpl* s = m->GetStock(0);
        TStockNowRecord& rec = *s->GetNowRecord();
        FillPattern(rec);
        // FillPattern has overwritten the volume too, so it needs a known value before the
        // snapshot is pushed. Going from 1 to 1000 adds a second snapshot; a block with no now
        // part leaves the volume at 1 and adds none.
        rec.m_fVolume = 1.0f;  // the block's volume (1000) is larger
        const CStockBase key(0, "600000");
        // An earlier snapshot, so a refused block can be seen not to append.
        m->PushReportBuf(key, MakeReportBufItem(rec, 93000));
        const TStockNowRecord before = rec;
        m->m_nTime = 93000;

        const std::vector<uint8_t> bytes = c.block.Build();
        // The buffer ends exactly where the cut block ends, so a read past the given size falls
        // outside the allocation.
        ExactBuffer buf(bytes, bytes.size() - c.cut);
        const bool ok = m->SaveStockNow(key, buf.data.get(), buf.size);
        EXPECT_EQ(ok, c.accepted);

        std::shared_ptr<const TStockReportBuf> rb = m->FindReportBuf(key);
        ASSERT_TRUE(rb);
        if (c.accepted) {
            EXPECT_EQ(+rec.m_wSerial, 7);
            EXPECT_EQ(+rec.m_dwTime, 101500u);
            EXPECT_EQ(m->m_nTime, 101500);
            EXPECT_EQ(s->GetUpdateCount(), 1);
            EXPECT_EQ(s->GetStockRecord()->m_cHalt, c.block.price.size() > 16 ? 1 : 0);
            const bool grew = !c.block.now.empty();  // the volume moved only with a now part
            ASSERT_EQ(rb->m_Items.size(), grew ? 2u : 1u);
            EXPECT_EQ(rb->m_Items.back().m_dwTime, grew ? 101500u : 93000u);
        } else {
            EXPECT_EQ(rec, before);
            EXPECT_EQ(s->GetStockRecord()->m_cHalt, 0);
            EXPECT_EQ(s->GetUpdateCount(), 0);
            EXPECT_EQ(m->m_nTime, 93000);
            EXPECT_EQ(rb->m_Items.size(), 1u);
        }
    }
}

TEST_F(StockNowTest, BlocksFollowOneAnotherInAReply)
{
    // Two blocks back to back: each is given the bytes left from its start.
    MarketPtr m = MakeNowMarket(1, std::vector<StockSpec>{{"000001", 0x201}, {"000002", 0x201}});
    StockNowBlockBuilder a = WithParts(1, 44, 16), b = WithParts(0, 45, 0);
    b.serial = 9;
    std::vector<uint8_t> reply = a.Build();
    // Must be read before the second block is appended, as the size of the first is the offset of
    // the second. The first call is given the bytes of both blocks, so it has to find its own end
    // from the lengths in the block.
    const size_t second = reply.size();
    const std::vector<uint8_t> bb = b.Build();
    reply.insert(reply.end(), bb.begin(), bb.end());
    ExactBuffer buf(reply);
    EXPECT_TRUE(m->SaveStockNow(CStockBase(1, "000001"), buf.data.get(), buf.size));
    EXPECT_TRUE(m->SaveStockNow(CStockBase(1, "000002"), buf.data.get() + second, buf.size - second));
    EXPECT_EQ(+m->GetStock(0)->GetNowRecord()->m_wSerial, 7);
    EXPECT_EQ(+m->GetStock(1)->GetNowRecord()->m_wSerial, 9);
    EXPECT_EQ(m->GetStock(1)->GetNowRecord()->m_cQuoteByte, 0x5A);
}

// BlockTable accepts this same block, so each refusal here comes from the key, the null buffer or
// the market's state. The null report buffers show that a failed call does not even create an
// empty one.
TEST_F(StockNowTest, LookupFailuresChangeNothing)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const std::vector<uint8_t> bytes = WithParts(0, 44, 17).Build();
    ExactBuffer buf(bytes);
    EXPECT_FALSE(m->SaveStockNow(CStockBase(1, "600000"), buf.data.get(), buf.size));  // another market
    EXPECT_FALSE(m->SaveStockNow(CStockBase(0, "600001"), buf.data.get(), buf.size));  // no such stock
    EXPECT_FALSE(m->SaveStockNow(CStockBase(0, "600000"), nullptr, 0));
    EXPECT_EQ(m->FindReportBuf(CStockBase(0, "600000")), nullptr);
    EXPECT_EQ(m->GetStock(0)->GetUpdateCount(), 0);

    MarketPtr bare = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}}, false);  // no real-time records yet
    EXPECT_FALSE(bare->SaveStockNow(CStockBase(0, "600000"), buf.data.get(), buf.size));
    EXPECT_EQ(bare->FindReportBuf(CStockBase(0, "600000")), nullptr);
    // A lower-case request code finds the stock (lookup by code ignores case).
    MarketPtr futures = MakeNowMarket(65, 0x601, "ag2412");
    // The same bytes were refused above: the key, not the block, decides which stock is written.
    EXPECT_TRUE(futures->SaveStockNow(CStockBase(65, "AG2412"), buf.data.get(), buf.size));
}

TEST_F(StockNowTest, AcceptedBlockWritesEveryPart)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    CStockImpl* s = m->GetStock(0);
    s->GetStockRecord()->m_fPrevClose = 8.0f;
    StockNowBlockBuilder b;
    b.serial = 300;
    b.time = 103015;
    // Ten levels are sent and five are checked in the record. The volumes of 1000 on levels 6 to
    // 10 would upset the imbalance if they were counted.
    b.Levels(10);
    // Bid volumes 1..5 sum to 300, ask volumes to 100.
    b.bidVol = {60, 60, 60, 60, 60, 1000, 1000, 1000, 1000, 1000};
    b.askVol = {20, 20, 20, 20, 20, 1000, 1000, 1000, 1000, 1000};
    NowPart now;
    now.quoteByte = 0x77;
    b.now = now.Bytes();
    PricePart price;
    price.status = 'T';
    price.at17 = 17.5f;
    price.at29 = 29.5f;
    price.at33 = 33.5f;
    price.prevClose = 0.0f;  // the static record's previous close is taken
    b.price = price.Bytes();
    b.ext = {0};
    // The type byte comes first, so the floats start at offsets 1, 5, 9 and so on, unaligned for a
    // float. They are therefore copied as bytes into the four just added, which brings the part to
    // 33 bytes.
    for (float f : {1.5f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}) {
        b.ext.resize(b.ext.size() + 4);
        std::memcpy(b.ext.data() + b.ext.size() - 4, &f, 4);
    }
    const std::vector<uint8_t> bytes = b.Build();
    ExactBuffer buf(bytes);
    ASSERT_TRUE(m->SaveStockNow(CStockBase(0, "600000"), buf.data.get(), buf.size));

    const TStockNowRecord& r = *s->GetNowRecord();
    EXPECT_EQ(+r.m_wSerial, 300);
    EXPECT_EQ(+r.m_dwTime, 103015u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(r.m_Book.m_fBidPrice[i], b.bidPrice[i]);
        EXPECT_FLOAT_EQ(r.m_Book.m_fAskPrice[i], b.askPrice[i]);
        EXPECT_FLOAT_EQ(r.m_Book.m_fBidVol[i], 60.0f);
        EXPECT_FLOAT_EQ(r.m_Book.m_fAskVol[i], 20.0f);
    }
    // The ratio is (300 - 100) / (300 + 100) = 0.5, and the plain difference is kept beside it.
    EXPECT_FLOAT_EQ(r.m_Book.m_fWeibi, 0.5f);
    EXPECT_FLOAT_EQ(r.m_Book.m_fWeicha, 200.0f);
    // The now part is found after all ten levels.
    EXPECT_FLOAT_EQ(r.m_fHigh, 10.5f);
    EXPECT_FLOAT_EQ(r.m_fLow, 9.5f);
    EXPECT_FLOAT_EQ(r.m_fLast, 10.0f);
    EXPECT_FLOAT_EQ(r.m_fVolume, 1000.0f);
    EXPECT_FLOAT_EQ(r.m_fAmount, 10000.0f);
    EXPECT_FLOAT_EQ(r.m_fInnerVol, 400.0f);
    EXPECT_FLOAT_EQ(r.m_fLastVol, 7.0f);
    EXPECT_FLOAT_EQ(r.m_fQuote[0], 1.25f);
    EXPECT_FLOAT_EQ(r.m_fQuote[2], 3.75f);
    EXPECT_EQ(+r.m_dwCount, 55u);
    EXPECT_EQ(r.m_cQuoteByte, 0x77);
    EXPECT_FLOAT_EQ(r.m_fJunjia, 10.0f);
    EXPECT_FLOAT_EQ(r.m_fLimitUp, 11.0f);
    EXPECT_FLOAT_EQ(r.m_fLimitDown, 9.0f);
    EXPECT_FLOAT_EQ(r.m_fPrevClose, 8.0f);  // synchronised from the static record
    EXPECT_FLOAT_EQ(r.m_fOpen, 9.9f);
    EXPECT_EQ(r.m_cStatus, 'T');
    EXPECT_FLOAT_EQ(r.m_fPriceValue[0], 29.5f);
    EXPECT_FLOAT_EQ(r.m_fPriceValue[1], 33.5f);
    // The stock extension: 129 and 133 times 10000; 153 comes from the price part.
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[0], 15000.0f);
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[1], 25000.0f);
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[2], 3.0f);
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[5], 6.0f);
    // Index 6 is taken from the price part, so the seventh and eighth floats of the extension land
    // at 7 and 8.
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[6], 17.5f);
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[7], 7.0f);
    EXPECT_FLOAT_EQ(r.m_Stock.m_fValue[8], 8.0f);
    EXPECT_EQ(s->GetStockRecord()->m_cHalt, 0);

    std::shared_ptr<const TStockReportBuf> rb = m->FindReportBuf(CStockBase(0, "600000"));
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->m_Items.size(), 1u);
    EXPECT_EQ(rb->m_Items[0], (TReportBufItem{.m_dwTime = 103015,
                                              .m_fHigh = 10.5f,
                                              .m_fLow = 9.5f,
                                              .m_fLast = 10.0f,
                                              .m_fVolume = 1000.0f,
                                              .m_fAmount = 10000.0f,
                                              .m_fInnerVol = 400.0f,
                                              .m_fLastVol = 7.0f,
                                              .m_cCarried = 0}));
}

TEST_F(StockNowTest, ImbalanceCountsTheLevelsABlockDoesNotSend)
{
    // The imbalance is taken over the record's five levels of each side: a
    // block of fewer levels replaces only those, and the rest keep counting.
    MarketPtr m = MakeNowMarket(0, 0x201);
    const TStockNowRecord& r = *m->GetStock(0)->GetNowRecord();
    struct Case {
        int levels;
        std::vector<float> bidVol, askVol;
        float weicha;  // bid volumes less ask volumes over the five levels
    };
    // The order of the cases matters, since they share one market. The second sends two levels,
    // and levels 3 to 5 still hold 30, 40, 50 and 3, 4, 5 from the first: 420 - 27 = 393. The
    // third sends seven, of which five count: 5 - 10 = -5.
    const Case cases[] = {
        {5, {10, 20, 30, 40, 50}, {1, 2, 3, 4, 5}, 150.0f - 15.0f},
        {2, {100, 200}, {7, 8}, (100 + 200 + 30 + 40 + 50) - (7 + 8 + 3 + 4 + 5)},
        {7, {1, 1, 1, 1, 1, 900, 900}, {2, 2, 2, 2, 2, 900, 900}, 5.0f - 10.0f},
    };
    for (const Case& c : cases) {
        StockNowBlockBuilder b;
        b.Levels(c.levels);
        b.bidVol = c.bidVol;
        b.askVol = c.askVol;
        const std::vector<uint8_t> bytes = b.Build();
        ExactBuffer buf(bytes);
        ASSERT_TRUE(m->SaveStockNow(CStockBase(0, "600000"), buf.data.get(), buf.size)) << c.levels;
        // Summing the stored volumes again ties the imbalance to the record as it stands, not just
        // to the table; in the second case the ratio is 393 / 447.
        float bid = 0, ask = 0;
        for (int i = 0; i < 5; ++i) {
            bid += r.m_Book.m_fBidVol[i];
            ask += r.m_Book.m_fAskVol[i];
        }
        EXPECT_FLOAT_EQ(r.m_Book.m_fWeicha, c.weicha) << c.levels;
        EXPECT_FLOAT_EQ(bid - ask, c.weicha) << c.levels;
        EXPECT_FLOAT_EQ(r.m_Book.m_fWeibi, c.weicha / (bid + ask)) << c.levels;
    }
}

TEST_F(StockNowTest, OrderBookRules)
{
    // A futures contract keeps its imbalance fields; a zero book gives Weibi 0.
    MarketPtr f = MakeNowMarket(65, 0x601, "IF2406");
    TStockNowRecord& fr = *f->GetStock(0)->GetNowRecord();
    // Marker values that a recalculation from the five levels sent would replace. The bid volume
    // checked afterwards shows that the book itself was still written.
    fr.m_Book.m_fWeibi = 0.25f;
    fr.m_Book.m_fWeicha = -3.0f;
    StockNowBlockBuilder b;
    b.Levels(5);
    std::vector<uint8_t> bytes = b.Build();
    ExactBuffer fb(bytes);
    ASSERT_TRUE(f->SaveStockNow(CStockBase(65, "IF2406"), fb.data.get(), fb.size));
    EXPECT_FLOAT_EQ(fr.m_Book.m_fWeibi, 0.25f);
    EXPECT_FLOAT_EQ(fr.m_Book.m_fWeicha, -3.0f);
    EXPECT_FLOAT_EQ(fr.m_Book.m_fBidVol[4], 104.0f);

    MarketPtr m = MakeNowMarket(0, 0x201);
    TStockNowRecord& r = *m->GetStock(0)->GetNowRecord();
    // Both sides sum to 0, so a plain division would be 0 / 0, a NaN that fails the comparison
    // with 0.
    b.Levels(2, 10.0f, 0.0f, 0.0f);
    b.bidVol = {0, 0};
    b.askVol = {0, 0};
    bytes = b.Build();
    ExactBuffer mb(bytes);
    ASSERT_TRUE(m->SaveStockNow(CStockBase(0, "600000"), mb.data.get(), mb.size));
    EXPECT_FLOAT_EQ(r.m_Book.m_fWeibi, 0.0f);
    EXPECT_FLOAT_EQ(r.m_Book.m_fWeicha, 0.0f);
    EXPECT_FLOAT_EQ(r.m_Book.m_fBidPrice[1], 9.99f);
    EXPECT_FLOAT_EQ(r.m_Book.m_fBidPrice[2], 0.0f);  // levels not sent keep their values
    // Volume 0: the average price is 0.
    NowPart now;
    now.volume = 0.0f;
    b.Levels(0);
    b.now = now.Bytes();
    bytes = b.Build();
    ExactBuffer zb(bytes);
    ASSERT_TRUE(m->SaveStockNow(CStockBase(0, "600000"), zb.data.get(), zb.size));
    EXPECT_FLOAT_EQ(r.m_fJunjia, 0.0f);
}

// A status character can arrive in a block or as a report field, and both ways must leave the same
// halt flag.
TEST_F(StockNowTest, HaltRules)
{
    struct Case {
        char market;
        uint16_t type;
        std::optional<char> status;  // none: a price part of 16 bytes
        uint8_t haltBefore;
        uint8_t haltAfter;
    };
    // 'M', 'P' and 'V' halt, 'T' and a blank clear the flag, and no status leaves it as it was.
    // 'V' differs where market 7 and type 0x301 meet: there it clears a flag already set. The rows
    // with one of the two alone still halt.
    const Case cases[] = {
        {0, 0x201, 'M', 0, 1}, {0, 0x201, 'P', 0, 1}, {0, 0x201, 'V', 0, 1},   {7, 0x301, 'V', 0, 0},
        {7, 0x301, 'V', 1, 0}, {7, 0x201, 'V', 0, 1}, {0, 0x301, 'V', 0, 1},   {7, 0x301, 'M', 0, 1},
        {0, 0x201, 'T', 1, 0}, {0, 0x201, ' ', 1, 0}, {0, 0x201, std::nullopt, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.market) << " " << std::hex << c.type << " "
                                        << (c.status ? *c.status : '-'));
        MarketPtr m = MakeNowMarket(c.market, c.type, "830001");
        TStockDataRecord* sr = m->GetStock(0)->GetStockRecord();
        // Through a real-time block.
        sr->m_cHalt = c.haltBefore;
        StockNowBlockBuilder b;
        PricePart p;
        p.status = c.status;
        b.price = p.Bytes();
        const std::vector<uint8_t> bytes = b.Build();
        ExactBuffer buf(bytes);
        ASSERT_TRUE(m->SaveStockNow(CStockBase(c.market, "830001"), buf.data.get(), buf.size));
        EXPECT_EQ(sr->m_cHalt, c.haltAfter);
        // Through report field 116 (status character).
        if (c.status) {
            // The block above has already changed the flag, so it is put back; otherwise the
            // report field would start from the expected result.
            sr->m_cHalt = c.haltBefore;
            EXPECT_TRUE(m->UpdateStockReportField(116, static_cast<float>(*c.status), 0, CStockBase(c.market, "830001")));
            EXPECT_EQ(sr->m_cHalt, c.haltAfter);
            EXPECT_EQ(m->GetStock(0)->GetNowRecord()->m_cStatus, *c.status);
        }
    }
}

TEST_F(StockNowTest, RefusedBlockKeepsTheHaltFlag)
{
    // The status character would halt the stock, but the extension part is one
    // byte short: the whole block is refused and the flag stays clear.
    MarketPtr m = MakeNowMarket(65, 0x601, "IF2406");
    StockNowBlockBuilder b = WithParts(0, 44, 17, PatternExt(3, 24));
    const std::vector<uint8_t> bytes = b.Build();
    ExactBuffer buf(bytes);
    EXPECT_FALSE(m->SaveStockNow(CStockBase(65, "IF2406"), buf.data.get(), buf.size));
    EXPECT_EQ(m->GetStock(0)->GetStockRecord()->m_cHalt, 0);
    // The extra extension byte is the sole change, so the halt seen now shows that the status was
    // there before and had to wait until the later lengths were checked.
    b.ext = PatternExt(3, 25);
    const std::vector<uint8_t> ok = b.Build();
    ExactBuffer okb(ok);
    EXPECT_TRUE(m->SaveStockNow(CStockBase(65, "IF2406"), okb.data.get(), okb.size));
    EXPECT_EQ(m->GetStock(0)->GetStockRecord()->m_cHalt, 1);
}

// A previous close of 12.5 in the price part replaces the 8 of the static record.
// AcceptedBlockWritesEveryPart covers the other direction, where a 0 in the block makes the
// real-time record take the static value.
TEST_F(StockNowTest, PreviousCloseIsSynchronised)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    TStockDataRecord* sr = m->GetStock(0)->GetStockRecord();
    sr->m_fPrevClose = 8.0f;
    StockNowBlockBuilder b;
    PricePart p;
    p.prevClose = 12.5f;
    b.price = p.Bytes();
    const std::vector<uint8_t> bytes = b.Build();
    ExactBuffer buf(bytes);
    ASSERT_TRUE(m->SaveStockNow(CStockBase(0, "600000"), buf.data.get(), buf.size));
    EXPECT_FLOAT_EQ(sr->m_fPrevClose, 12.5f);
    EXPECT_FLOAT_EQ(m->GetStock(0)->GetNowRecord()->m_fPrevClose, 12.5f);
}
