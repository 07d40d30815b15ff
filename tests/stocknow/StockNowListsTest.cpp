// The real-time reply path through the requests' resolved stock lists: blocks
// reach the stock their position names, a list is looked up once per market
// generation, a replaced market is resolved again, a request is known by its
// bytes and not by their address, and positions or keys that name no stock of
// an installed market store nothing. And a buffer the market dropped is never
// extended, even while a reader still holds it; buffers live in the market's
// pool, which lives as long as any of them.
#include <map>

#include "StockNowKit.h"
#include "StockNowLists.h"

namespace {

// A real-time request {type; 2 bytes; u16 count; 14-byte items, key at byte 3}.
std::vector<uint8_t> Request(const std::vector<CStockBase>& keys)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(62);
    w.i16(5);
    w.u16(static_cast<uint16_t>(keys.size()));
    for (const CStockBase& k : keys) {
        w.bytes("\0\0\0", 3);
        w.u8(static_cast<uint8_t>(k.GetMarketID()));
        w.text(k.GetCode(), 10);
    }
    return out;
}

// A reply of one block per {position, last price}.
std::vector<uint8_t> Reply(const std::vector<std::pair<uint16_t, float>>& blocks)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(62);
    w.i16(5);
    w.u16(static_cast<uint16_t>(blocks.size()));
    for (const auto& [position, last] : blocks) {
        StockNowBlockBuilder b;
        b.position = position;
        NowPart now;
        now.last = last;
        b.now = now.Bytes();
        const std::vector<uint8_t> block = b.Build();
        w.bytes(block.data(), block.size());
    }
    return out;
}

float LastOf(CMarketImpl& m, const char* code)
{
    CStockImpl* s = m.FindStockByCode(code);
    TStockNowRecord r{};
    if (s == nullptr || !m.ReadNowRecord(s->GetIndex(), r))
        return -1.0f;
    return r.m_fLast;
}

class StockNowListsTest : public StockNowTest {
protected:
    std::map<char, MarketPtr> installed;
    CStockNowLists lists;
    EQuoteReplyRefusal Save(const std::vector<uint8_t>& reply, const std::vector<uint8_t>& request)
    {
        ExactBuffer pkt(reply);
        ExactBuffer req(request);
        return lists.SaveReply(pkt.data.get(), pkt.size, req.data.get(), [this](char id) -> CMarketImpl* {
            auto it = installed.find(id);
            return it == installed.end() ? nullptr : it->second.get();
        });
    }
};

TEST_F(StockNowListsTest, BlocksReachTheStocksOfTheirPositionsWithOneLookupEach)
{
    installed[0] = MakeNowMarket(0, {{"600000"}, {"600001"}, {"600002"}});
    installed[1] = MakeNowMarket(1, {{"000001"}});
    const std::vector<uint8_t> req =
        Request({{0, "600002"}, {1, "000001"}, {0, "600000"}, {0, "999999"}, {2, "000001"}});
    // Positions 3 (no such stock), 4 (no such market) and 9 (past the list) store nothing.
    ASSERT_EQ(Save(Reply({{0, 12.0f}, {2, 10.5f}, {1, 8.0f}, {3, 1.0f}, {4, 2.0f}, {9, 3.0f}}), req),
              EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600002"), 12.0f);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600000"), 10.5f);
    EXPECT_FLOAT_EQ(LastOf(*installed[1], "000001"), 8.0f);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600001"), 0.0f);
    EXPECT_EQ(installed[0]->FindStockByCode("600002")->GetUpdateCount(), 1);
    EXPECT_EQ(lists.Lookups(), 4u) << "one lookup per key of an installed market";

    // The same request again (another copy of its bytes): no new lookup.
    ASSERT_EQ(Save(Reply({{2, 11.0f}, {0, 13.0f}, {3, 1.0f}}), req), EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600000"), 11.0f);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600002"), 13.0f);
    EXPECT_EQ(lists.Lookups(), 4u);
    EXPECT_EQ(lists.ListCount(), 1u);

    // A refused reply changes nothing and keeps the list.
    std::vector<uint8_t> bad = Reply({{0, 99.0f}});
    bad.pop_back();
    EXPECT_NE(Save(bad, req), EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600002"), 13.0f);
}

TEST_F(StockNowListsTest, AReplacedMarketIsResolvedAgain)
{
    installed[0] = MakeNowMarket(0, {{"600000"}, {"600001"}});
    const std::vector<uint8_t> req = Request({{0, "600001"}});
    ASSERT_EQ(Save(Reply({{0, 10.0f}}), req), EQuoteReplyRefusal::eAccepted);
    MarketPtr old = std::move(installed[0]);
    EXPECT_FLOAT_EQ(LastOf(*old, "600001"), 10.0f);

    // The new market holds the stock at another index (and the old one is still alive).
    installed[0] = MakeNowMarket(0, {{"500000"}, {"600000"}, {"600001"}});
    ASSERT_EQ(Save(Reply({{0, 20.0f}}), req), EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600001"), 20.0f);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600000"), 0.0f);
    EXPECT_FLOAT_EQ(LastOf(*old, "600001"), 10.0f) << "the replaced market is not written";
    EXPECT_EQ(lists.Lookups(), 2u);

    // A market that no longer holds the stock stores nothing; one without
    // real-time records neither.
    installed[0] = MakeNowMarket(0, {{"600000"}});
    EXPECT_EQ(Save(Reply({{0, 30.0f}}), req), EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600000"), 0.0f);
    installed[0] = MakeNowMarket(0, {{"600001"}}, false);
    EXPECT_EQ(Save(Reply({{0, 40.0f}}), req), EQuoteReplyRefusal::eAccepted);
    EXPECT_EQ(installed[0]->FindStockByCode("600001")->GetUpdateCount(), 0);
}

TEST_F(StockNowListsTest, ARequestIsKnownByItsBytes)
{
    installed[0] = MakeNowMarket(0, {{"600000"}, {"600001"}});
    // Two requests of one size, one after the other (the second's bytes
    // usually where the first one's were).
    std::vector<uint8_t> req = Request({{0, "600000"}});
    ASSERT_EQ(Save(Reply({{0, 10.0f}}), req), EQuoteReplyRefusal::eAccepted);
    req = Request({{0, "600001"}});
    ASSERT_EQ(Save(Reply({{0, 20.0f}}), req), EQuoteReplyRefusal::eAccepted);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600000"), 10.0f);
    EXPECT_FLOAT_EQ(LastOf(*installed[0], "600001"), 20.0f);
    EXPECT_EQ(lists.ListCount(), 2u);
    // The lists kept are bounded.
    for (int i = 0; i < 20; ++i)
        Save(Reply({{0, 1.0f}}), Request({{0, "600000"}, {0, i % 2 ? "600001" : "600000"}, {1, "x"}, {char(i), "y"}}));
    EXPECT_EQ(lists.ListCount(), CStockNowLists::kMaxLists);
    // A reply without its request stores nothing.
    ExactBuffer pkt(Reply({{0, 5.0f}}));
    EXPECT_EQ(lists.SaveReply(pkt.data.get(), pkt.size, nullptr, [](char) { return nullptr; }),
              EQuoteReplyRefusal::eNoRequest);
}

TEST_F(StockNowTest, ADroppedBufferHeldByAReaderIsNotExtended)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    TReportBufItem it;
    it.m_dwTime = 93000;
    it.m_fVolume = 1.0f;
    m->PushReportBuf(key, it);
    const std::shared_ptr<TStockReportBuf> held = m->FindReportBufPtr(key);
    ASSERT_TRUE(held);
    for (int k = 0; k < 3; ++k) {
        if (k == 0)
            m->ClearReportBufs();
        else if (k == 1)
            m->EraseReportBuf(key);
        else
            m->SetReportBuf(key, std::make_shared<TStockReportBuf>(key, it));
        it.m_dwTime += 100;
        it.m_fVolume += 1.0f;
        m->PushReportBuf(key, it);
        EXPECT_EQ(held->Count(), 1u) << "drop " << k;
        std::shared_ptr<const TStockReportBuf> now = m->FindReportBuf(key);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->m_Items.back().m_dwTime, it.m_dwTime) << "drop " << k;
    }
}

TEST_F(StockNowTest, BuffersOfThePoolOutliveTheirMarket)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    TReportBufItem it;
    it.m_dwTime = 93000;
    m->PushReportBuf(key, it);
    std::shared_ptr<TStockReportBuf> held = m->FindReportBufPtr(key);
    ASSERT_TRUE(held);
    m.reset();
    EXPECT_EQ(held->Count(), 1u);
    EXPECT_EQ(held->m_Stock, key);
    held.reset();

    // Slots given back are taken again before a new page is opened.
    CReportBufPool pool;
    std::vector<void*> slots;
    for (size_t i = 0; i < CReportBufPool::kSlots + 3; ++i)
        slots.push_back(pool.Take());
    for (size_t i = 1; i < slots.size(); ++i)
        EXPECT_NE(slots[i], slots[i - 1]);
    pool.Give(slots[5]);
    EXPECT_EQ(pool.Take(), slots[5]);
}

}  // namespace
