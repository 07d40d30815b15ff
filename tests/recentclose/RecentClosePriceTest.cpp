// The recent natural close price store: what a reply stores (value sizes, the "no value" mark,
// replacement), the keys, refused packets, the path from SaveQuoteData to the stock handle, and
// host reads while replies are stored.
#include <atomic>
#include <cfloat>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QuoteDataManager.h"
#include "QuoteReply.h"
#include "RecentClosePriceManager.h"
#include "Stock.h"
#include "StockListAsk.h"
#include "support/TestRoot.h"
#include "vekutil/ByteReader.h"

namespace {

struct Item {
    uint8_t market;
    std::string code;  // up to 10 bytes, zero-padded on the wire
    float prices[4];
};

// {0xA5; u16 index; u32 n; u16 value size; n items of 27 bytes}.
std::vector<uint8_t> Reply(uint16_t valueSize, const std::vector<Item>& items, uint32_t count = UINT32_MAX)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0xA5);
    w.u16(1);
    w.u32(count == UINT32_MAX ? static_cast<uint32_t>(items.size()) : count);
    w.u16(valueSize);
    for (const Item& item : items) {
        w.u8(item.market);
        w.text(item.code.c_str(), 10);
        for (float p : item.prices) w.f32(p);
    }
    return out;
}

// The request the reply answers (its bytes are only tested for presence).
const uint8_t kRequest[7] = {0xA5, 1, 0, 0, 0, 0, 0};

bool Get(const CRecentClosePriceManager& store, char market, const char* code, CRecentNaturalClosePrice& out)
{
    return store.GetRecentNaturalClosePrice(market, CString(code), out);
}

void ExpectPrices(const CRecentNaturalClosePrice& p, float a, float b, float c, float d)
{
    EXPECT_FLOAT_EQ(p.m_fPrice[0], a);
    EXPECT_FLOAT_EQ(p.m_fPrice[1], b);
    EXPECT_FLOAT_EQ(p.m_fPrice[2], c);
    EXPECT_FLOAT_EQ(p.m_fPrice[3], d);
}

}  // namespace

TEST(RecentCloseStore, ValueSizeDecidesWhetherAnythingIsStored)
{
    const std::vector<Item> items = {{0, "600000", {10.5f, 10.2f, 9.8f, 9.1f}},
                                     {0, "600004", {FLT_MIN, 1.0f, 2.0f, 3.0f}},  // "no value"
                                     {1, "000001", {12.0f, 11.0f, 10.0f, 9.0f}}};
    struct Case {
        uint16_t valueSize;
        int stored;
    } cases[] = {{0, 0}, {12, 0}, {15, 0}, {16, 2}, {20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueSize);
        CRecentClosePriceManager store;
        const std::vector<uint8_t> reply = Reply(c.valueSize, items);
        EXPECT_EQ(store.SaveRecentNaturalClosePrice(reply.data(), int(reply.size()), kRequest), c.stored);
        CRecentNaturalClosePrice p;
        EXPECT_EQ(Get(store, 0, "600000", p), c.stored > 0);
        EXPECT_EQ(Get(store, 1, "000001", p), c.stored > 0);
        EXPECT_FALSE(Get(store, 0, "600004", p));
    }
}

TEST(RecentCloseStore, ALaterReplyReplacesTheValuesAndAnUnknownSecurityIsUntouched)
{
    CRecentClosePriceManager store;
    std::vector<uint8_t> first = Reply(16, {{0, "600000", {1, 2, 3, 4}}});
    std::vector<uint8_t> second = Reply(16, {{0, "600000", {5, 6, 7, 8}}});
    store.SaveRecentNaturalClosePrice(first.data(), int(first.size()), kRequest);
    store.SaveRecentNaturalClosePrice(second.data(), int(second.size()), kRequest);
    CRecentNaturalClosePrice p;
    ASSERT_TRUE(Get(store, 0, "600000", p));
    ExpectPrices(p, 5, 6, 7, 8);

    // A "no value" item leaves the earlier values as they were.
    std::vector<uint8_t> none = Reply(16, {{0, "600000", {FLT_MIN, 0, 0, 0}}});
    store.SaveRecentNaturalClosePrice(none.data(), int(none.size()), kRequest);
    ASSERT_TRUE(Get(store, 0, "600000", p));
    ExpectPrices(p, 5, 6, 7, 8);

    CRecentNaturalClosePrice untouched;
    untouched.m_fPrice[2] = 42.0f;
    EXPECT_FALSE(Get(store, 0, "600001", untouched));
    ExpectPrices(untouched, 0, 0, 42, 0);
}

TEST(RecentCloseStore, KeysAreCodeUnderscoreAndTheUnsignedMarketId)
{
    EXPECT_EQ(MakeRecentCloseKey(0), "0");
    EXPECT_EQ(MakeRecentCloseKey(200), "200");
    EXPECT_EQ(MakeRecentCloseKey(0, "000001", 10), "000001_0");
    EXPECT_EQ(MakeRecentCloseKey(1, "000001", 10), "000001_1");
    EXPECT_EQ(MakeRecentCloseKey(72, "ABCDEFGHIJKL", 10), "ABCDEFGHIJ_72");  // at most the 10 bytes

    CRecentClosePriceManager store;
    std::vector<uint8_t> reply = Reply(16, {{0, "000001", {1, 1, 1, 1}},
                                            {1, "000001", {2, 2, 2, 2}},
                                            {72, "0123456789", {3, 3, 3, 3}},   // a code filling its field
                                            {200, "X", {4, 4, 4, 4}}});       // an id read unsigned
    EXPECT_EQ(store.SaveRecentNaturalClosePrice(reply.data(), int(reply.size()), kRequest), 4);
    CRecentNaturalClosePrice p;
    ASSERT_TRUE(Get(store, 0, "000001", p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 1);
    ASSERT_TRUE(Get(store, 1, "000001", p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 2);
    ASSERT_TRUE(Get(store, 72, "0123456789", p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 3);
    ASSERT_TRUE(Get(store, char(200), "X", p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 4);
    EXPECT_FALSE(Get(store, 2, "000001", p));
}

TEST(RecentCloseStore, RefusedRepliesStoreNothing)
{
    const std::vector<uint8_t> whole = Reply(16, {{0, "600000", {1, 2, 3, 4}}, {0, "600004", {5, 6, 7, 8}}});
    ASSERT_EQ(whole.size(), 9u + 27u * 2u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const void* request;
    } cases[] = {
        {"one byte short of its second item", {whole.begin(), whole.end() - 1}, kRequest},
        {"the head only, announcing two", {whole.begin(), whole.begin() + 9}, kRequest},
        {"shorter than the head", {whole.begin(), whole.begin() + 8}, kRequest},
        {"a count no packet can hold", Reply(16, {{0, "600000", {1, 2, 3, 4}}}, 0xFFFFFFF0u), kRequest},
        {"an unsolicited packet", whole, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecentClosePriceManager store;
        EXPECT_EQ(store.SaveRecentNaturalClosePrice(c.bytes.data(), int(c.bytes.size()), c.request), 0);
        CRecentNaturalClosePrice p;
        EXPECT_FALSE(Get(store, 0, "600000", p));
    }
    // Bytes after the last item are ignored; zero items is a valid reply.
    CRecentClosePriceManager store;
    std::vector<uint8_t> longer = whole;
    longer.push_back(0xEE);
    EXPECT_EQ(store.SaveRecentNaturalClosePrice(longer.data(), int(longer.size()), kRequest), 2);
    const std::vector<uint8_t> empty = Reply(16, {});
    TRecentCloseReply decoded;
    EXPECT_EQ(DecodeRecentCloseReply(empty.data(), empty.size(), kRequest, decoded), EQuoteReplyRefusal::eAccepted);
    EXPECT_TRUE(decoded.m_Items.empty());
    EXPECT_EQ(DecodeRecentCloseReply(whole.data(), whole.size() - 1, kRequest, decoded), EQuoteReplyRefusal::eShortPacket);
    EXPECT_EQ(DecodeRecentCloseReply(whole.data(), whole.size(), nullptr, decoded), EQuoteReplyRefusal::eNoRequest);
}

class RecentCloseRoot : public TestRoot {};

TEST_F(RecentCloseRoot, SaveQuoteDataReachesTheStockHandle)
{
    // The request as the library builds it for the security.
    CRecentNaturalClosePriceAsk ask;
    ask.AddStock(CStockBase(0, "600000"));
    CQuoteAskData request;
    ASSERT_EQ(ask.GetRequestData(1, {0}, request), 1);

    std::vector<uint8_t> reply = Reply(16, {{0, "600000", {10.5f, 10.2f, 9.8f, 9.1f}}});
    CQuoteDataManager::GetInstance()->SaveQuoteData(reply.data(), int(reply.size()), request.GetData());
    CRecentNaturalClosePrice p;
    ASSERT_TRUE(CStock(CStockBase(0, "600000")).GetStockRecentNaturalClosePrice(p));
    ExpectPrices(p, 10.5f, 10.2f, 9.8f, 9.1f);
    EXPECT_FALSE(CStock(CStockBase(1, "600000")).GetStockRecentNaturalClosePrice(p));

    // The same reply as a push (no request) changes nothing.
    std::vector<uint8_t> push = Reply(16, {{0, "600000", {1, 1, 1, 1}}});
    CQuoteDataManager::GetInstance()->SaveQuoteData(push.data(), int(push.size()), nullptr);
    ASSERT_TRUE(CStock(CStockBase(0, "600000")).GetStockRecentNaturalClosePrice(p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 10.5f);
}

TEST(RecentCloseStore, HostReadsWhileRepliesAreStored)
{
    CRecentClosePriceManager store;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                CRecentNaturalClosePrice p;
                if (Get(store, 0, "600000", p)) {
                    // The four values of one reply always arrive together.
                    EXPECT_FLOAT_EQ(p.m_fPrice[1], p.m_fPrice[0] + 1);
                    seen.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        const float f = float(i);
        std::vector<Item> items = {{0, "600000", {f, f + 1, f + 2, f + 3}}};
        for (int k = 0; k < 20; ++k) items.push_back({1, "00000" + std::to_string(k % 10) + std::to_string(i % 7), {f, f + 1, 0, 0}});
        const std::vector<uint8_t> reply = Reply(16, items);
        store.SaveRecentNaturalClosePrice(reply.data(), int(reply.size()), kRequest);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    CRecentNaturalClosePrice p;
    ASSERT_TRUE(Get(store, 0, "600000", p));
    EXPECT_FLOAT_EQ(p.m_fPrice[0], 1999.0f);
}
