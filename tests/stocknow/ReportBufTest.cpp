// Report buffers: the append rule, the market-time carry, the carried test,
// readers' copies, and readers, writer and clearer on different threads.
#include <atomic>
#include <thread>

#include "StockNowKit.h"

namespace {

TReportBufItem Snap(uint32_t time, float volume, float last = 10.0f)
{
    TReportBufItem it;
    it.m_dwTime = time;
    it.m_fHigh = 11.0f;
    it.m_fLow = 9.0f;
    it.m_fLast = last;
    it.m_fVolume = volume;
    it.m_fAmount = volume * last;
    it.m_fInnerVol = volume / 2;
    it.m_fLastVol = 5.0f;
    return it;
}

size_t CountOf(CMarketImpl& m, const CStockBase& key)
{
    std::shared_ptr<const TStockReportBuf> b = m.FindReportBuf(key);
    return b ? b->m_Items.size() : 0;
}

}  // namespace

TEST_F(StockNowTest, PushReportBufRule)
{
    struct Case {
        char market;
        float first, second;
        size_t count;
    };
    const Case cases[] = {
        {0, 100, 100, 1},  {0, 100, 99, 1},   {0, 100, 101, 2},
        {79, 100, 100, 2}, {80, 100, 100, 2}, {81, 100, 50, 2}, {76, 100, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.market) << " " << c.first << " " << c.second);
        MarketPtr m = MakeNowMarket(c.market, 0x801);
        const CStockBase key(c.market, "600000");
        EXPECT_EQ(m->FindReportBuf(key), nullptr);
        m->PushReportBuf(key, Snap(93000, c.first));
        EXPECT_EQ(CountOf(*m, key), 1u);
        m->PushReportBuf(key, Snap(93003, c.second));
        EXPECT_EQ(CountOf(*m, key), c.count);
    }
}

TEST_F(StockNowTest, UpdateMarketTimeCarriesTheLastSnapshot)
{
    struct Case {
        uint32_t last;
        uint32_t marketTime;
        bool carried;
    };
    const Case cases[] = {
        {102930, 103100, true},  {103010, 103100, false}, {103100, 103100, false}, {103059, 103159, false},
        {100000, 103100, true},  {103500, 103100, true},  {93000, 235959, true},   {102930, 240000, false},
        {240000, 103100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " at " << c.marketTime);
        MarketPtr m = MakeNowMarket(0, 0x201);
        const CStockBase key(0, "600000");
        m->PushReportBuf(key, Snap(c.last, 100));
        m->UpdateMarketTime(c.marketTime);
        std::shared_ptr<const TStockReportBuf> b = m->FindReportBuf(key);
        ASSERT_TRUE(b);
        ASSERT_EQ(b->m_Items.size(), c.carried ? 2u : 1u);
        EXPECT_EQ(m->IsReportByMarketTime(key, 0), c.carried);
        EXPECT_EQ(m->IsReportByMarketTime(key, c.marketTime), c.carried);
        if (c.carried) {
            // The last snapshot again at the market time, carried, with no trade of its own.
            TReportBufItem carried = b->m_Items[0];
            carried.m_dwTime = c.marketTime;
            carried.m_cCarried = 1;
            carried.m_fLastVol = 0.0f;
            EXPECT_EQ(b->m_Items[1], carried);
            EXPECT_FALSE(m->IsReportByMarketTime(key, c.marketTime + 100));
            // The same minute again adds nothing.
            m->UpdateMarketTime(c.marketTime);
            EXPECT_EQ(CountOf(*m, key), 2u);
        }
    }
}

TEST_F(StockNowTest, UpdateMarketTimeStopsAtASnapshotAfterMidnight)
{
    // Buffers are walked in key order; one whose last snapshot is 240000 or
    // later stops the walk, so the buffers after it are not carried.
    MarketPtr m = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}, {"600001", 0x201}, {"600002", 0x201}});
    const CStockBase a(0, "600000"), b(0, "600001"), c(0, "600002");
    m->PushReportBuf(a, Snap(100000, 1));
    m->PushReportBuf(b, Snap(243000, 1));
    m->PushReportBuf(c, Snap(100000, 1));
    m->UpdateMarketTime(103100);
    EXPECT_EQ(CountOf(*m, a), 2u);
    EXPECT_EQ(CountOf(*m, b), 1u);
    EXPECT_EQ(CountOf(*m, c), 1u);
    EXPECT_FALSE(m->IsReportByMarketTime(c, 0));
    EXPECT_FALSE(m->IsReportByMarketTime(CStockBase(0, "600009"), 0));
}

TEST_F(StockNowTest, FindReportBufHandsOutACopy)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    m->PushReportBuf(key, Snap(93000, 1));
    std::shared_ptr<const TStockReportBuf> copy = m->FindReportBuf(key);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->m_Stock, key);
    for (int i = 2; i < 500; ++i)
        m->PushReportBuf(key, Snap(93000 + static_cast<uint32_t>(i), static_cast<float>(i)));
    EXPECT_EQ(copy->m_Items.size(), 1u);  // the reader's copy does not move
    EXPECT_EQ(CountOf(*m, key), 499u);
    m->ClearReportBufs();
    EXPECT_EQ(copy->m_Items.size(), 1u);
    EXPECT_EQ(m->FindReportBuf(key), nullptr);
}

TEST_F(StockNowTest, SnapshotsGrowInChunksAndCopyOutWhole)
{
    // A day of snapshots across many chunks (growing never moves what is
    // stored); a reader's copy holds them all, in order, and a copy of a copy
    // is the same.
    TStockReportBuf buf(CStockBase(0, "600000"), Snap(93000, 0));
    for (int i = 1; i < 4800; ++i)
        ASSERT_TRUE(buf.Push(Snap(93000 + static_cast<uint32_t>(i), static_cast<float>(i)), false));
    EXPECT_FALSE(buf.Push(Snap(93000, 1.0f), false)) << "a volume that does not grow";
    ASSERT_EQ(buf.Count(), 4800u);
    EXPECT_GT(buf.Count(), 10 * TStockReportBuf::kChunkItems);
    const TStockReportBuf copy(buf);
    ASSERT_EQ(copy.m_Items.size(), 4800u);
    for (size_t i = 0; i < copy.m_Items.size(); ++i) {
        ASSERT_EQ(copy.m_Items[i].m_dwTime, 93000u + i);
        ASSERT_EQ(copy.m_Items[i].m_fVolume, static_cast<float>(i));
    }
    const TStockReportBuf again(copy);
    EXPECT_EQ(again.Count(), 4800u);
    EXPECT_EQ(again.m_Items.back().m_dwTime, copy.m_Items.back().m_dwTime);
    EXPECT_TRUE(buf.m_Items.empty()) << "a held buffer keeps its snapshots in chunks";
}

TEST_F(StockNowTest, BuffersOfOneStoreShareItsChunkRoomWithoutOverlap)
{
    // Buffers of one store take their chunks side by side from the store's
    // room (the first ones from the heap, then from slabs), growing in turns;
    // chunks given back by dropped buffers are taken again by the next day's.
    // Every buffer reads back exactly its own snapshots, and the chunks of a
    // slab and of the next one never overlap.
    TReportBufStore store;
    constexpr int kBuffers = 60;  // 540 chunks: the heap's share and more than one slab
    constexpr int kSnaps = 8 * static_cast<int>(TStockReportBuf::kChunkItems) + 3;
    for (int day = 0; day < 2; ++day) {
        std::vector<std::shared_ptr<TStockReportBuf>> bufs;
        for (int b = 0; b < kBuffers; ++b)
            bufs.push_back(store.Make(CStockBase(0, ("6000" + std::to_string(10 + b)).c_str()),
                                      Snap(0, static_cast<float>(b))));
        for (int t = 1; t < kSnaps; ++t)
            for (int b = 0; b < kBuffers; ++b)
                ASSERT_TRUE(bufs[static_cast<size_t>(b)]->Push(
                    Snap(static_cast<uint32_t>(t), static_cast<float>(t * 1000 + b)), false));
        for (int b = 0; b < kBuffers; ++b) {
            std::vector<TReportBufItem> items;
            bufs[static_cast<size_t>(b)]->CopyItems(items);
            ASSERT_EQ(items.size(), static_cast<size_t>(kSnaps));
            for (int t = 0; t < kSnaps; ++t) {
                ASSERT_EQ(items[static_cast<size_t>(t)].m_dwTime, static_cast<uint32_t>(t)) << day << " " << b;
                ASSERT_EQ(items[static_cast<size_t>(t)].m_fVolume, static_cast<float>(t == 0 ? b : t * 1000 + b))
                    << day << " " << b;
            }
        }
    }
}

TEST_F(StockNowTest, ReadersWriterAndClearerOnDifferentThreads)
{
    // Fixed amounts of work on each thread; the sanitizer builds catch a
    // reader touching a buffer while it grows or is freed.
    std::vector<StockSpec> specs;
    for (int i = 0; i < 16; ++i)
        specs.push_back({"6000" + std::to_string(10 + i), 0x201});
    MarketPtr m = MakeNowMarket(0, specs);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 400; ++round) {
            for (int i = 0; i < 16; ++i)
                m->PushReportBuf(CStockBase(0, specs[i].code.c_str()),
                                 Snap(93000 + static_cast<uint32_t>(round), static_cast<float>(round)));
            if (round % 50 == 0)
                m->UpdateMarketTime(100000 + static_cast<uint32_t>(round) * 100);
        }
        done = true;
    });
    std::thread clearer([&] {
        for (int k = 0; k < 40; ++k) {
            m->ClearReportBufs();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            size_t seen = 0;
            for (int k = 0; k < 2000; ++k) {
                const CStockBase key(0, specs[static_cast<size_t>(k + r) % 16].code.c_str());
                if (std::shared_ptr<const TStockReportBuf> b = m->FindReportBuf(key)) {
                    for (const TReportBufItem& it : b->m_Items)
                        seen += it.m_cCarried;
                    EXPECT_FALSE(b->m_Items.empty());
                }
                m->IsReportByMarketTime(key, 0);
            }
            (void)seen;
        });
    writer.join();
    clearer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_TRUE(done);
}

TEST_F(StockNowTest, InsertReportBufIfAbsentKeepsTheBufferInPlace)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    auto first = std::make_shared<TStockReportBuf>(key, Snap(93000, 10));
    EXPECT_EQ(m->InsertReportBufIfAbsent(key, first), first);
    auto second = std::make_shared<TStockReportBuf>(key, Snap(93100, 20));
    EXPECT_EQ(m->InsertReportBufIfAbsent(key, second), first) << "the stored buffer stays";
    m->PushReportBuf(key, Snap(93200, 30));
    std::shared_ptr<const TStockReportBuf> rb = m->FindReportBuf(key);
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->m_Items.size(), 2u);
    EXPECT_EQ(rb->m_Items[0].m_dwTime, 93000u);
    EXPECT_EQ(rb->m_Items[1].m_dwTime, 93200u);

    // Pushes follow the buffer the market holds now, never one it dropped
    // (the market holds the only reference, as it does outside a reader's call).
    first.reset();
    second.reset();
    m->ClearReportBufs();
    m->PushReportBuf(key, Snap(93300, 40));
    EXPECT_EQ(CountOf(*m, key), 1u);
    m->SetReportBuf(key, std::make_shared<TStockReportBuf>(key, Snap(93400, 1)));
    m->PushReportBuf(key, Snap(93500, 50));
    rb = m->FindReportBuf(key);
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->m_Items.size(), 2u);
    EXPECT_EQ(rb->m_Items[0].m_dwTime, 93400u);
    m->EraseReportBuf(key);
    m->PushReportBuf(key, Snap(93600, 60));
    rb = m->FindReportBuf(key);
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->m_Items.size(), 1u) << "a new buffer after the erase";
    EXPECT_EQ(rb->m_Items[0].m_dwTime, 93600u);
    // A key the market has no stock for still gets a buffer of its own.
    const CStockBase unknown(0, "999999");
    m->PushReportBuf(unknown, Snap(93700, 1));
    EXPECT_EQ(CountOf(*m, unknown), 1u);
}

TEST_F(StockNowTest, RealTimeBlocksFollowTheMarketsBuffer)
{
    // A block finds the buffer the market holds now: after a clear it starts a
    // new one, and a buffer put in place by the market is the one extended.
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    StockNowBlockBuilder b;
    NowPart now;
    auto save = [&](float volume) {
        now.volume = volume;
        b.now = now.Bytes();
        const std::vector<uint8_t> bytes = b.Build();
        ExactBuffer buf(bytes);
        return m->SaveStockNow(key, buf.data.get(), buf.size);
    };
    ASSERT_TRUE(save(100));
    ASSERT_TRUE(save(200));
    EXPECT_EQ(CountOf(*m, key), 2u);
    m->ClearReportBufs();
    ASSERT_TRUE(save(300));
    EXPECT_EQ(CountOf(*m, key), 1u);
    m->SetReportBuf(key, std::make_shared<TStockReportBuf>(key, Snap(90000, 50)));
    ASSERT_TRUE(save(400));
    std::shared_ptr<const TStockReportBuf> rb = m->FindReportBuf(key);
    ASSERT_TRUE(rb);
    ASSERT_EQ(rb->m_Items.size(), 2u);
    EXPECT_EQ(rb->m_Items[0].m_dwTime, 90000u);
    EXPECT_FLOAT_EQ(rb->m_Items[1].m_fVolume, 400.0f);
    // The same stock under another spelling of its code keeps a buffer of its own.
    MarketPtr f = MakeNowMarket(65, 0x601, "ag2412");
    const std::vector<uint8_t> bytes = b.Build();
    ExactBuffer buf(bytes);
    ASSERT_TRUE(f->SaveStockNow(CStockBase(65, "ag2412"), buf.data.get(), buf.size));
    ASSERT_TRUE(f->SaveStockNow(CStockBase(65, "AG2412"), buf.data.get(), buf.size));
    EXPECT_EQ(CountOf(*f, CStockBase(65, "ag2412")), 1u);
    EXPECT_EQ(CountOf(*f, CStockBase(65, "AG2412")), 1u);
}
