// Every body type: the valid packet stores something; the same packet cut at
// every shorter length, or with a count or size raised beyond what it holds,
// stores nothing (and, under AddressSanitizer, reads nothing past its end:
// every packet sits at the very end of a heap block of exactly its size).
#include "QuoteSaveKit.h"

using namespace qsave;

namespace {

struct Inflation {
    size_t offset;
    size_t width;                  // 1, 2 or 4 bytes
    std::vector<uint32_t> values;  // empty: the value + 1 and the largest value
};

struct BodyCase {
    std::string name;
    Bytes packet;
    std::optional<Bytes> request;
    std::vector<Inflation> inflations;
    // Cuts below this length store nothing (the history-minute reply is kept
    // as it comes from its fifth byte on, so any cut of 4 or more is a reply).
    size_t minValid = SIZE_MAX;
};

Bytes NowBlock(uint16_t position, int levels, size_t nowLen, size_t priceLen, uint32_t time)
{
    StockNowBlockBuilder b;
    b.position = position;
    b.time = time;
    b.Levels(levels);
    if (nowLen > 0) {
        NowPart now;
        now.padTo = nowLen;
        b.now = now.Bytes();
        b.now.resize(nowLen);
    }
    if (priceLen > 0) {
        PricePart price;
        price.padTo = priceLen;
        b.price = price.Bytes();
        b.price.resize(priceLen);
    }
    return b.Build();
}

Bytes FileRequest(uint8_t place, uint8_t market, const char* name)
{
    return Build(18, [&](ByteWriter& w) {
        w.u8(place);
        w.u8(market);
        w.text(name, 32);
        w.u32(0);
        w.u32(0);
    });
}

std::vector<BodyCase> Cases()
{
    std::vector<BodyCase> cases;
    cases.push_back({"MarketStatus",
                     Build(33, [](ByteWriter& w) {
                         w.u8(1);
                         w.i8(0), w.u8(1), w.i32(20240106), w.u32(77);
                     }),
                     Build(33, [](ByteWriter& w) { w.u8(1), w.u8(0); }),
                     {{3, 1, {}}}});
    cases.push_back({"MarketTime",
                     Build(34, [](ByteWriter& w) {
                         w.u8(2);
                         w.i8(0), w.i32(20240106), w.i32(93500);
                         w.i8(1), w.i32(20240106), w.i32(93600);
                     }),
                     std::nullopt,
                     {{3, 1, {}}}});
    for (uint8_t type : {37, 39})
        cases.push_back({type == 37 ? "InitXml" : "BriefInitXml",
                         Build(type, [](ByteWriter& w) { w.u32(8), w.bytes("20240107", 8); }),
                         Build(type, [](ByteWriter& w) { w.u8(0); }),
                         {{3, 4, {}}}});
    cases.push_back({"HisMinute",
                     Build(75, [](ByteWriter& w) { w.u8(1), w.bytes("0123456789", 10); }),
                     Build(75, [](ByteWriter& w) { Key(w, 0, "600000"), w.u32(0), w.u16(3); }),
                     {},
                     4});
    {
        Bytes a = NowBlock(0, 0, 44, 17, 93001);
        Bytes b = NowBlock(1, 5, 45, 37, 93002);
        cases.push_back({"RealTime",
                         Build(62, [&](ByteWriter& w) { w.u16(2), w.bytes(a.data(), a.size()), w.bytes(b.data(), b.size()); }),
                         Build(62, [](ByteWriter& w) {
                             w.u16(2);
                             w.u16(0), w.u8(5), Key(w, 0, "600000");
                             w.u16(0), w.u8(5), Key(w, 1, "000001");
                         }),
                         {{3, 2, {}}, {5 + 14, 2, {0xFFFF, 0x7FFF}}, {5 + a.size() + 14, 2, {0xFFFF, 0x7FFF}}}});
    }
    cases.push_back({"StockReportField",
                     Build(51, [](ByteWriter& w) { w.u16(2), w.u8(1), w.f32(10.5f), w.u8(1), w.f32(11.5f); }),
                     Build(51, [](ByteWriter& w) { w.u8(1), w.u16(2), Key(w, 0, "600000"), Key(w, 1, "000001"); }),
                     {{3, 2, {}}}});
    cases.push_back({"ClassReportField",
                     Build(50, [](ByteWriter& w) {
                         w.u16(1);
                         w.u8(0), w.u16(0x201), w.u16(2);
                         w.u8(1), w.f32(12.5f), w.u8(1), w.f32(13.5f);
                     }),
                     Build(50, [](ByteWriter& w) { w.u8(1), w.u16(1), w.u8(0), w.u16(0x201); }),
                     {{3, 2, {}}, {8, 2, {}}}});
    cases.push_back({"MultiReportField",
                     Build(46, [](ByteWriter& w) {
                         w.u32(2);
                         w.u8(1), w.u32(0), w.f32(14.5f);
                         w.u8(2), w.u32(1), w.f32(15.5f);
                     }),
                     Build(46, [](ByteWriter& w) { w.u16(1), w.u32(2), w.u8(1), Key(w, 0, "600000"), Key(w, 1, "000001"); }),
                     {{3, 4, {}}}});
    cases.push_back({"CapitalFlow",
                     Build(100, [](ByteWriter& w) {
                         w.u16(2), w.u16(4), w.u16(8);
                         w.u16(0), w.u16(9), w.u16(1), w.u32(0), w.u32(1), w.u32(2);
                         w.u16(1), w.u16(10), w.u16(0), w.u32(0);
                     }),
                     Build(100, [](ByteWriter& w) {
                         w.u16(1), w.i16(2);
                         w.u16(0), Key(w, 0, "600000");
                         w.u16(0), Key(w, 0, "600001");
                     }),
                     {{3, 2, {}}, {5, 2, {0xFFFF}}, {7, 2, {0xFFFF}}, {13, 2, {0xFFFF}}}});
    cases.push_back({"MarketLimitMinute",
                     Build(98, [](ByteWriter& w) {
                         w.i8(1), w.f32(100.0f), w.u16(2);
                         w.u32(0), w.f32(1.0f), w.u16(0), w.f32(2.0f);
                     }),
                     Build(98, [](ByteWriter& w) { w.u8(0), w.u8(1); }),
                     {{8, 2, {}}}});
    cases.push_back({"MarketLimitNow",
                     Build(99, [](ByteWriter& w) { w.u16(4), w.u8(1), w.u32(5), w.u8(6), w.f32(7.0f), w.f32(8.0f); }),
                     Build(99, [](ByteWriter& w) { w.u8(0), w.u16(0), w.u8(1); }),
                     {}});
    cases.push_back({"FileReply",
                     Build(18, [](ByteWriter& w) { w.i8(3), w.u32(1), w.u32(2), w.u32(5), w.bytes("<a/>\n", 5); }),
                     FileRequest(2, 0, "Status\\MarketStatus.xml"),
                     {{12, 4, {}}}});
    return cases;
}

class TruncationTest : public QuoteSaveTest, public ::testing::WithParamInterface<BodyCase> {
protected:
    void SetUp() override
    {
        QuoteSaveTest::SetUp();
        InstallTwoMarkets();
        // The market-type class of market 0, type 0x201, holds both stocks.
        auto* record = new TClassRecord("0-513");
        record->AddStock(CStockBase(0, "600000"));
        record->AddStock(CStockBase(0, "600001"));
        CQuoteDataManager::GetClassManager()->RegisterMarketTypeClass(record);
    }
};

TEST_P(TruncationTest, CutOrInflatedStoresNothing)
{
    const BodyCase& c = GetParam();
    const std::string before = Dump();
    for (size_t keep = 0; keep < std::min(c.packet.size(), c.minValid); ++keep) {
        Save(c.packet, c.request, keep);
        ASSERT_EQ(Dump(), before) << "cut at " << keep;
    }
    for (const Inflation& inf : c.inflations) {
        uint32_t original = 0;
        std::memcpy(&original, c.packet.data() + inf.offset, inf.width);
        std::vector<uint32_t> values = inf.values;
        if (values.empty())
            values = {original + 1, inf.width == 1 ? 0xFFu : inf.width == 2 ? 0xFFFFu : 0xFFFFFFFFu};
        for (uint32_t v : values) {
            Save(Patched(c.packet, inf.offset, &v, inf.width), c.request);
            ASSERT_EQ(Dump(), before) << "offset " << inf.offset << " value " << v;
        }
    }
    Save(c.packet, c.request);
    EXPECT_NE(Dump(), before) << "the whole packet stores something";
}

INSTANTIATE_TEST_SUITE_P(Bodies, TruncationTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

}  // namespace
