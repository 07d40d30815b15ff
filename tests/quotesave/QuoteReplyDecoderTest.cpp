// The reply decoders on their own: what each accepts and the reason it gives
// for what it refuses. A table of cases per reason, each a small packet built
// field by field.
#include <functional>

#include "QuoteReply.h"
#include "QuoteSaveKit.h"

using namespace qsave;

namespace {

using R = EQuoteReplyRefusal;

// A block with parts of these sizes (zero bytes), the lengths its own unless
// varLen is given.
Bytes Block(size_t now, size_t price, std::vector<uint8_t> ext, std::optional<int16_t> varLen = std::nullopt)
{
    // The three part sizes choose which check a block meets: a size of zero leaves the part out,
    // while a size below the part's minimum gets it refused. A given varLen replaces the true
    // total and so makes the head contradict its parts.
    StockNowBlockBuilder b;
    b.now.assign(now, 0);
    b.price.assign(price, 0);
    b.ext = std::move(ext);
    b.varLen = varLen;
    return b.Build();
}

// The call is kept as a function so that a row can build its own packet when it runs. The
// functions refer to the test's local packets and results, so the rows must not outlive the test
// body.
struct Case {
    const char* name;
    std::function<R()> decode;
    R expected;
};

TEST(QuoteReplyDecoderTest, RefusalReasons)
{
    const Bytes stockReq = Build(51, [](ByteWriter& w) { w.u8(2), w.u16(1), Key(w, 0, "600000"); });
    const Bytes multiReq = Build(46, [](ByteWriter& w) { w.u16(1), w.u32(1), w.u8(2), Key(w, 0, "600000"); });
    const Bytes nowReq = Build(62, [](ByteWriter& w) { w.u16(1), w.u16(0), w.u8(5), Key(w, 0, "600000"); });
    const Bytes xmlReq = Build(37, [](ByteWriter& w) { w.u8(1); });
    const Bytes badXmlReq = Build(37, [](ByteWriter& w) { w.u8(127); });
    const Bytes fileReq = Build(18, [](ByteWriter& w) { w.u8(1), w.u8(0), w.text("a.xml", 32), w.u32(0), w.u32(0); });
    const Bytes limitReq = Build(98, [](ByteWriter& w) { w.u8(0), w.u8(1); });
    const Bytes hisReq = Build(75, [](ByteWriter& w) { Key(w, 0, "600000"), w.u32(0), w.u16(0); });
    // The results are shared by all rows and overwritten as they run, so only the returned reason
    // is checked here. What an accepted decode delivers is the subject of the next test.
    std::vector<TMarketStatusItem> status;
    std::vector<TMarketTimeItem> times;
    std::vector<TReportFieldItem> fields;
    std::vector<TStockNowChainEntry> chain;
    TStockNowBlock block;
    TInitXmlReply xml;
    TFileReply file;
    TMarketLimitMinuteReply minute;
    TMarketLimitValue push;
    THisMinuteReply his;
    // Rows pass a temporary packet, which is gone when the row ends. The decoded block holds
    // pointers into its packet, so it must not be read after the call.
    auto blockOf = [&](const Bytes& b) { return DecodeStockNowBlock(b.data(), b.size(), block); };

    const Bytes statusOk = Build(33, [](ByteWriter& w) { w.u8(1), w.u8(0), w.u8(1), w.i32(20240105), w.i32(7); });
    // The count says two records of 10 bytes but only one follows: the packet has 3 + 1 + 10 = 14
    // bytes where 24 are needed.
    const Bytes statusShort = Build(33, [](ByteWriter& w) { w.u8(2), w.u8(0), w.u8(1), w.i32(20240105), w.i32(7); });
    // One record needs an id, a date and a time, 9 bytes in all, and the packet stops after the
    // date.
    const Bytes timeShort = Build(34, [](ByteWriter& w) { w.u8(1), w.u8(0), w.i32(1); });
    const Bytes fieldOk = Build(51, [](ByteWriter& w) { w.u16(1), w.u8(1), w.f32(1.0f); });
    const Bytes fieldTwo = Build(51, [](ByteWriter& w) { w.u16(2), w.u8(1), w.f32(1.0f), w.u8(1), w.f32(1.0f); });
    // One item makes 7 + 9 = 16 bytes, and the byte added below makes 17, which fits no whole
    // number of items.
    Bytes multiLong = Build(46, [](ByteWriter& w) { w.u32(1), w.u8(2), w.u32(0), w.f32(1.0f); });
    multiLong.push_back(0);
    const Bytes chainNegative = Build(62, [](ByteWriter& w) {
        w.u16(1);
        StockNowBlockBuilder b;
        // A negative length cannot lead to the next block, so the chain is refused for its length
        // instead of being walked.
        b.varLen = -1;
        const Bytes x = b.Build();
        w.bytes(x.data(), x.size());
    });
    const Bytes xmlOk = Build(37, [](ByteWriter& w) { w.u32(2), w.text("<>", 2); });
    // The byte after the zero length belongs to no document. The reply is refused for its value,
    // an empty document, and not for being short.
    const Bytes xmlEmpty = Build(37, [](ByteWriter& w) { w.u32(0), w.u8(0); });
    // The size claims five bytes and one follows, so the data would end past the packet.
    const Bytes fileTooLarge = Build(18, [](ByteWriter& w) { w.i8(3), w.u32(0), w.u32(0), w.u32(5), w.u8(0); });
    // Any result other than a delivery may end right after the result byte. The decoder accepts
    // it, and it is left to the caller to write nothing.
    const Bytes fileMissing = Build(18, [](ByteWriter& w) { w.i8(1); });
    const Bytes limitNone = Build(98, [](ByteWriter& w) { w.i8(1), w.f32(2.0f), w.u16(0), w.u16(0); });
    const Bytes limitShort = Build(98, [](ByteWriter& w) { w.i8(1), w.f32(2.0f), w.u16(3), w.zeros(10); });
    const Bytes pushShort = Build(99, [](ByteWriter& w) { w.zeros(15); });
    const Bytes hisFlag0 = Build(75, [](ByteWriter& w) { w.u8(0), w.u8(9); });

    const std::vector<Case> cases = {
        {"status accepted", [&] { return DecodeMarketStatusReply(statusOk.data(), 14, status); }, R::eAccepted},
        {"status head only", [&] { return DecodeMarketStatusReply(statusOk.data(), 3, status); }, R::eShortPacket},
        {"status fewer records than its count",
         [&] { return DecodeMarketStatusReply(statusShort.data(), static_cast<unsigned>(statusShort.size()), status); },
         R::eShortPacket},
        {"status null", [&] { return DecodeMarketStatusReply(nullptr, 14, status); }, R::eNoPacket},
        {"time short", [&] { return DecodeMarketTimeReply(timeShort.data(), static_cast<unsigned>(timeShort.size()), times); },
         R::eShortPacket},
        {"stock field accepted",
         [&] { return DecodeStockReportFieldReply(fieldOk.data(), fieldOk.size(), stockReq.data(), fields); }, R::eAccepted},
        {"stock field without request",
         [&] { return DecodeStockReportFieldReply(fieldOk.data(), fieldOk.size(), nullptr, fields); }, R::eNoRequest},
        {"stock field count differs",
         [&] { return DecodeStockReportFieldReply(fieldTwo.data(), fieldTwo.size(), stockReq.data(), fields); },
         R::eCountMismatch},
        {"multi field length not 7 + 9 n",
         [&] { return DecodeMultiReportFieldReply(multiLong.data(), multiLong.size(), multiReq.data(), fields); },
         R::eBadLength},
        {"chain negative block length",
         [&] { return DecodeStockNowChain(chainNegative.data(), chainNegative.size(), nowReq.data(), chain); },
         R::eBadLength},
        {"block accepted", [&] { return blockOf(Block(44, 16, {0})); }, R::eAccepted},
        {"block head short", [&] { return DecodeStockNowBlock(chainNegative.data(), 22, block); }, R::eShortPacket},
        {"block lengths do not add up", [&] { return blockOf(Block(0, 0, {0}, 2)); }, R::eBadBlockHead},
        {"block parts past its bytes", [&] {
             // The block is 23 + 2 = 25 bytes and the decoder is told 24. The head agrees with
             // itself, so only the comparison with the bytes at hand can refuse it.
             Bytes b = Block(0, 0, {0, 0});
             return DecodeStockNowBlock(b.data(), b.size() - 1, block);
         }, R::eBadBlockHead},
        {"now part below 44", [&] { return blockOf(Block(43, 0, {})); }, R::eBadPart},
        {"price part below 16", [&] { return blockOf(Block(0, 15, {})); }, R::eBadPart},
        {"unknown extension type", [&] { return blockOf(Block(0, 0, {9})); }, R::eBadPart},
        {"extension below its type's minimum", [&] { return blockOf(Block(0, 0, std::vector<uint8_t>(59, 2))); },
         R::eBadPart},
        {"init XML accepted", [&] { return DecodeInitXmlReply(xmlOk.data(), xmlOk.size(), xmlReq.data(), xml); },
         R::eAccepted},
        {"init XML of no market", [&] { return DecodeInitXmlReply(xmlOk.data(), xmlOk.size(), badXmlReq.data(), xml); },
         R::eBadValue},
        {"init XML empty", [&] { return DecodeInitXmlReply(xmlEmpty.data(), xmlEmpty.size(), xmlReq.data(), xml); },
         R::eBadValue},
        {"init XML longer than the packet",
         [&] { return DecodeInitXmlReply(xmlOk.data(), xmlOk.size() - 1, xmlReq.data(), xml); }, R::eShortPacket},
        {"file larger than the packet",
         [&] { return DecodeFileReply(fileTooLarge.data(), fileTooLarge.size(), fileReq.data(), file); }, R::eShortPacket},
        {"file not delivered", [&] { return DecodeFileReply(fileMissing.data(), fileMissing.size(), fileReq.data(), file); },
         R::eAccepted},
        {"limit minute of no points",
         [&] { return DecodeMarketLimitMinuteReply(limitNone.data(), limitNone.size(), limitReq.data(), minute); },
         R::eAccepted},
        {"limit minute last point past the end",
         [&] { return DecodeMarketLimitMinuteReply(limitShort.data(), limitShort.size(), limitReq.data(), minute); },
         R::eShortPacket},
        {"limit push of 18 bytes",
         [&] { return DecodeMarketLimitPush(pushShort.data(), pushShort.size(), limitReq.data(), push); }, R::eShortPacket},
        {"history minute flag 0",
         [&] { return DecodeHisMinuteReply(hisFlag0.data(), hisFlag0.size(), hisReq.data(), his); }, R::eBadValue},
    };
    // The text after the comparison is evaluated only when the comparison fails, and then the
    // decode runs a second time. A row must therefore give the same answer when repeated.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(c.decode()), static_cast<int>(c.expected))
            << c.name << ": " << GetQuoteReplyRefusalText(c.decode());
}

TEST(QuoteReplyDecoderTest, AcceptedViewsPointIntoThePacket)
{
    const Bytes nowReq = Build(62, [](ByteWriter& w) {
        w.u16(2);
        w.u16(0), w.u8(5), Key(w, 0, "600000");
        w.u16(0), w.u8(5), Key(w, 1, "000001");
    });
    StockNowBlockBuilder first, second, stray;
    // The blocks come in the reverse of the request's order, so the entries can only get the right
    // securities through their positions.
    first.position = 1;
    first.ext = PatternExt(0, 5);
    second.position = 0;
    stray.position = 2;  // the request's count: passed over
    const Bytes packet = Build(62, [&](ByteWriter& w) {
        w.u16(3);
        for (const StockNowBlockBuilder* b : {&first, &second, &stray}) {
            const Bytes x = b->Build();
            w.bytes(x.data(), x.size());
        }
    });
    std::vector<TStockNowChainEntry> chain;
    ASSERT_EQ(DecodeStockNowChain(packet.data(), packet.size(), nowReq.data(), chain), R::eAccepted);
    // Three blocks went in and two entries come out: a position equal to the count is passed over
    // without refusing the rest of the chain.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].m_Stock, CStockBase(1, "000001"));
    // The first block follows the three header bytes and the two-byte count, hence offset 5. Its
    // size is the 23-byte head and the five extension bytes. The entries keep the order of the
    // packet, not that of the request.
    EXPECT_EQ(chain[0].m_pBlock, packet.data() + 5);
    EXPECT_EQ(chain[0].m_nSize, 23u + 5u);
    EXPECT_EQ(chain[1].m_Stock, CStockBase(0, "600000"));
    TStockNowBlock block;
    ASSERT_EQ(DecodeStockNowBlock(chain[0].m_pBlock, chain[0].m_nSize, block), R::eAccepted);
    // The price and now parts are absent, so the extension starts right behind the head. An absent
    // part is given as a null pointer, which users of the block have to test for.
    EXPECT_EQ(block.m_pExt, chain[0].m_pBlock + 23);
    EXPECT_EQ(block.m_nExtLen, 5);
    EXPECT_EQ(block.m_pNow, nullptr);
}

}  // namespace

namespace {

// The search resumes one character after each hit, so overlapping matches count as well. The text
// to find must not be empty.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using RefusalLogTest = QuoteSaveTest;

TEST_F(RefusalLogTest, ARefusedPacketIsLoggedOnceWithItsTypeLengthAndReason)
{
    Start();
    InstallTwoMarkets();
    // This packet announces two records and holds one. Its 14 bytes are the length the log line
    // must show, and type 33 appears there as 0x21.
    const Bytes status = Build(33, [](ByteWriter& w) { w.u8(2), w.u8(0), w.u8(1), w.i32(20240105), w.i32(7); });
    Save(status, std::nullopt);
    const Bytes field = Build(51, [](ByteWriter& w) { w.u16(1), w.u8(1), w.f32(1.0f); });
    Save(field, std::nullopt);
    // A time reply with no entries is complete and needs no request, so it must leave no line. The
    // total of two refusals at the end depends on that.
    const Bytes fine = Build(34, [](ByteWriter& w) { w.u8(0); });
    Save(fine, std::nullopt);
    // The log is read only after the stop, when both refusals have been handed over. Exact counts
    // are compared, so a line written twice fails as surely as a missing one.
    Stop();
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "refused packet type=0x21(MarketStatusAsk) length=14: short packet"), 1u) << log;
    EXPECT_EQ(CountOf(log, "refused packet type=0x33(StockReportFieldAsk) length=10: no request"), 1u) << log;
    EXPECT_EQ(CountOf(log, "refused packet"), 2u) << log;
}

}  // namespace
