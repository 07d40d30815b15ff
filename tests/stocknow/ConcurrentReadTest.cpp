// Host threads read what the framework thread writes in place: the real-time
// record through GetStockNow and the market's record copy, the report buffer
// through FindReportBuf. Fixed amounts of work on each thread; every copy a
// reader gets must come from one update (the ThreadSanitizer build also
// catches an unsynchronised copy).
#include <atomic>
#include <thread>

#include "StockNowEx.h"
#include "StockNowKit.h"

namespace {

// A block whose now part carries one value g in every price and volume field
// and whose price part carries g in the four prices: a copy mixing two
// updates shows two values.
std::vector<uint8_t> UniformBlock(float g)
{
    StockNowBlockBuilder b;
    b.serial = static_cast<uint16_t>(g);
    b.time = 93000 + static_cast<uint32_t>(g);
    b.Levels(5, g, g, g);
    NowPart now;
    now.high = now.low = now.last = now.volume = now.amount = now.inner = now.lastVol = g;
    now.quote[0] = now.quote[1] = now.quote[2] = g;
    b.now = now.Bytes();
    PricePart price;
    price.limitUp = price.limitDown = price.prevClose = price.open = g;
    b.price = price.Bytes();
    return b.Build();
}

TEST_F(StockNowTest, HostReadersNeverSeeARecordMixingTwoUpdates)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    CStockImpl* stock = m->FindStockByCode("600000");
    ASSERT_NE(stock, nullptr);
    constexpr int kUpdates = 20000;
    std::vector<std::vector<uint8_t>> blocks;
    for (int g = 1; g <= 64; ++g)
        blocks.push_back(UniformBlock(static_cast<float>(g)));
    ASSERT_TRUE(m->SaveStockNow(key, blocks[0].data(), blocks[0].size()));

    std::atomic<int> mixed{0};
    std::thread writer([&] {
        for (int k = 0; k < kUpdates; ++k) {
            const std::vector<uint8_t>& b = blocks[static_cast<size_t>(k) % blocks.size()];
            m->SaveStockNow(key, b.data(), b.size());
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            for (int k = 0; k < kUpdates / 4; ++k) {
                if (r == 2) {  // the two prices a ratio reads
                    float last = 0, prevClose = 0;
                    ASSERT_TRUE(stock->GetNowPrices(last, prevClose));
                    if (last != prevClose || last < 1 || last > 64) ++mixed;
                } else if (r == 0) {
                    CStockNowEx now;
                    ASSERT_TRUE(stock->GetStockNow(now));
                    const float g = now.m_fNewPrice;
                    if (now.m_fHigh != g || now.m_fLow != g || now.m_fVolume != g || now.m_fOpen != g ||
                        now.m_fPreClose != g || now.m_fBidPrice[0] != g || now.m_fAskVol[4] != g + 4 ||
                        now.m_dwTime != 93000 + static_cast<uint32_t>(g))
                        ++mixed;
                } else {
                    TStockNowRecord rec;
                    ASSERT_TRUE(m->ReadNowRecord(stock->GetIndex(), rec));
                    const float g = rec.m_fLast;
                    if (rec.m_fHigh != g || rec.m_fAmount != g || rec.m_fQuote[2] != g || rec.m_fLimitUp != g ||
                        rec.m_wSerial != static_cast<uint16_t>(g) || rec.m_Book.m_fBidVol[4] != g + 4)
                        ++mixed;
                }
            }
        });
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(StockNowTest, ReportBufferCopiesAreWholeWhileTheWriterAppends)
{
    MarketPtr m = MakeNowMarket(0, 0x201);
    const CStockBase key(0, "600000");
    constexpr int kPushes = 3000;  // several chunks
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < kPushes; ++i) {
            TReportBufItem it;
            it.m_dwTime = static_cast<uint32_t>(i);
            it.m_fVolume = static_cast<float>(i + 1);
            it.m_fLast = static_cast<float>(i);
            m->PushReportBuf(key, it);
        }
    });
    std::thread reader([&] {
        for (int k = 0; k < 300; ++k) {
            std::shared_ptr<const TStockReportBuf> b = m->FindReportBuf(key);
            if (!b)
                continue;
            for (size_t i = 0; i < b->m_Items.size(); ++i)
                if (b->m_Items[i].m_dwTime != i || b->m_Items[i].m_fLast != static_cast<float>(i))
                    ++bad;
            if (b->Count() != b->m_Items.size())
                ++bad;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    std::shared_ptr<const TStockReportBuf> b = m->FindReportBuf(key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_Items.size(), static_cast<size_t>(kPushes));
}

}  // namespace
