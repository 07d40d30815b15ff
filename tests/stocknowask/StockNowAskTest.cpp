// The stock-list real-time requests: packets, list members, matching and the reply walk.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "QuoteDataManager.h"
#include "StockNowAsk.h"
#include "StockNowRecord.h"
#include "support/StockNowBlockBuilder.h"
#include "support/MarketFixture.h"
#include "support/QuotePackets.h"
#include "support/TestRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet with an empty market list and checks that the call returns 1, so the tests can
// compare bytes directly.
Bytes Built(CStockNowAsk& ask, short index)
{
    CQuoteAskData out;
    EXPECT_EQ(ask.GetRequestData(index, {}, out), 1);
    return BytesOf(out);
}

// The 14-byte item {serial; 5; market; code zero-padded to 10}.
void PutItem(Bytes& out, uint16_t serial, uint8_t market, const std::string& code)
{
    // Numbers go low byte first: serial 0x0203 becomes 03 02. A code of 10 characters fills its
    // field with no zero after it.
    out.push_back(uint8_t(serial & 0xFF));
    out.push_back(uint8_t(serial >> 8));
    out.push_back(5);
    out.push_back(market);
    for (size_t i = 0; i < 10; ++i) out.push_back(i < code.size() ? uint8_t(code[i]) : 0);
}

Bytes Head(uint8_t type, uint16_t index, uint16_t n)
{
    return {type, uint8_t(index & 0xFF), uint8_t(index >> 8), uint8_t(n & 0xFF), uint8_t(n >> 8)};
}

// A reply {0x3E; index; u16 count; blocks}.
Bytes Reply(uint16_t count, const std::vector<Bytes>& blocks)
{
    // The count is written as given and not taken from the blocks, so a reply can claim more than
    // it holds.
    Bytes out = Head(0x3E, 1, count);
    for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Resizing the now part changes the length of the whole block, so a walk that assumed one fixed
// block size would lose its place after a now part of 45.
Bytes Block(uint16_t position, size_t nowLength = 44)
{
    StockNowBlockBuilder b;
    b.position = position;
    b.now = NowPart{}.Bytes();
    b.now.resize(nowLength, 0);
    b.price = PricePart{}.Bytes();
    return b.Build();
}

const CStockBase kA(0, "600000");
const CStockBase kB(1, "000001");
const CStockBase kLong(1, "ABCDEFGHIJ");  // 10 characters fill the wire code

}  // namespace

TEST(StockNowAskTest, KindsTimeOutsAndEmptyPacket)
{
    CStockNowAsk now;
    CStaticStockNowAsk statik;
    EXPECT_EQ(now.GetAskType(), 10);
    EXPECT_EQ(statik.GetAskType(), 11);
    EXPECT_EQ(now.GetAskTimeOut(), 0);
    EXPECT_EQ(statik.GetAskTimeOut(), 10000);
    EXPECT_EQ(now.GetReRequest(), 0);
    EXPECT_EQ(now.IsNeedActiveCancelAsk(), 0);
    // An empty list still gives a packet: the five-byte head with a count of 0.
    EXPECT_EQ(Built(now, 7), Head(0x3E, 7, 0));
    EXPECT_EQ(Built(statik, 0x1234), Head(0x3C, 0x1234, 0));
    // Never equal, not even to itself.
    EXPECT_FALSE(now.EqualTo(static_cast<CAsk*>(&now)));
}

TEST(StockNowAskTest, PacketCarriesEveryKeyWithoutMarketFilter)
{
    for (int reRequest : {0, 1}) {
        CStaticStockNowAsk ask;
        ask.SetReRequest(reRequest);
        ask.AddStock(kA);
        ask.AddStock(kLong);
        ask.AddStock(kA);  // duplicates are kept
        Bytes want = Head(0x3C, 4094, 3);
        // Nothing is installed: every serial is 0 either way.
        PutItem(want, 0, 0, "600000");
        PutItem(want, 0, 1, "ABCDEFGHIJ");
        PutItem(want, 0, 0, "600000");
        CQuoteAskData out;
        // A channel serving other markets still gets every key.
        ASSERT_EQ(ask.GetRequestData(4094, {char(72)}, out), 1);
        EXPECT_EQ(BytesOf(out), want) << "re-request " << reRequest;
    }
}

TEST(StockNowAskTest, ListMembers)
{
    CStockNowAsk ask;
    ask.SetStockList({kA, kB, kA});
    EXPECT_TRUE(ask.IsStockAskExist(kB));
    ask.RemoveStock(kA);  // only the first
    EXPECT_EQ(ask.GetStockList(), (std::vector<CStockBase>{kB, kA}));
    ask.RemoveStock(CStockBase(0, "600001"));  // absent: nothing
    EXPECT_EQ(ask.GetStockList().size(), 2u);
    // Asked and returned stocks are separate lists: kB is already asked for, but counts as
    // returned once the second list names it.
    EXPECT_FALSE(ask.IsStockRetExist(kB));
    ask.SetRetStockList({kB});
    EXPECT_TRUE(ask.IsStockRetExist(kB));

    CStockNowAsk copy(ask);
    copy.SetReRequest(1);
    EXPECT_EQ(copy.GetStockList(), ask.GetStockList());
    EXPECT_EQ(copy.GetRetStockList(), ask.GetRetStockList());
    // Clearing the source after the copy shows that the copy holds a list of its own.
    ask.ClearStockList();
    EXPECT_TRUE(ask.GetStockList().empty());
    EXPECT_EQ(copy.GetStockList().size(), 2u);
}

TEST(StockNowAskTest, MatchesTheMarketsOfItsList)
{
    CStockNowAsk ask;
    // With an empty list there is no market to match. kB belongs to market 1, so that market
    // matches on both channels and market 0 still does not.
    EXPECT_FALSE(ask.IsMatch(eQuoteMainChannel, 0));
    ask.AddStock(kB);
    EXPECT_TRUE(ask.IsMatch(eQuoteMainChannel, 1));
    EXPECT_TRUE(ask.IsMatch(eQuoteExChannel, 1));
    EXPECT_FALSE(ask.IsMatch(eQuoteMainChannel, 0));
}

// The reply walk: which results a reply gives for the request {kA, kB, kLong}.
TEST(StockNowAskTest, ResponseTable)
{
    // A block's position is an index into this list: 0 is kA, 1 is kB, 2 is kLong. Blocks at 2 and
    // 0 therefore give {kLong, kA}, in the order of the reply.
    CStockNowAsk ask;
    ask.SetStockList({kA, kB, kLong});
    CQuoteAskData request;
    ASSERT_EQ(ask.GetRequestData(1, {}, request), 1);

    Bytes lying = Block(0);
    // Bytes 14 and 15 hold the variable length, low byte first: FF FF reads as -1, and 00 7F below
    // as 0x7F00 = 32512.
    lying[14] = 0xFF, lying[15] = 0xFF;  // variable length -1
    Bytes tooLong = Block(1);
    tooLong[14] = 0x00, tooLong[15] = 0x7F;  // far beyond the reply

    const CStockBase none;
    // The result has one entry per counted block, a default key unless the walk fills it, so a
    // broken second block gives {kB, none} and a broken first one {none, none}. An error code, a
    // reply shorter than its head or a count too large for the reply gives an empty list.
    struct Case {
        const char* name;
        Bytes reply;
        int error;
        std::vector<CStockBase> want;
    } cases[] = {
        {"two blocks in another order", Reply(2, {Block(2), Block(0, 45)}), 0, {kLong, kA}},
        {"a position past the count keeps the default key", Reply(2, {Block(3), Block(1)}), 0, {none, kB}},
        {"count zero", Reply(0, {}), 0, {}},
        {"an error code", Reply(1, {Block(0)}), 3, {}},
        {"shorter than the count field", Bytes{0x3E, 1, 0, 1}, 0, {}},
        {"a count the reply cannot hold", Reply(100, {Block(0), Block(1)}), 0, {}},
        {"a negative variable length ends the walk", Reply(2, {Block(1), lying}), 0, {kB, none}},
        {"a variable part beyond the reply ends the walk", Reply(2, {tooLong, Block(0)}), 0, {none, none}},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that an empty result has to come from clearing, not from a list
        // that was empty anyway.
        ask.SetRetStockList({kA});  // cleared by every answer
        // An exact-size copy: a read past the reply is caught by the address sanitizer.
        ExactBuffer reply(c.reply);
        ask.OnResponse(request.GetData(), c.error, reply.data.get(), unsigned(reply.size));
        EXPECT_EQ(ask.GetRetStockList(), c.want) << c.name;
        EXPECT_EQ(ask.GetResult(), c.error) << c.name;
    }
}

TEST(StockNowAskTest, ResponseWithoutBuffersOrOnTimeOut)
{
    CStockNowAsk ask;
    ask.AddStock(kA);
    CQuoteAskData request;
    ASSERT_EQ(ask.GetRequestData(1, {}, request), 1);
    Bytes reply = Reply(1, {Block(0)});
    ask.SetRetStockList({kB});
    // With either buffer absent there is nothing to walk, yet the old list must still go, and in
    // the second call the error code is kept as the result.
    ask.OnResponse(nullptr, 0, reply.data(), unsigned(reply.size()));
    EXPECT_TRUE(ask.GetRetStockList().empty());
    ask.SetRetStockList({kB});
    ask.OnResponse(request.GetData(), 3, nullptr, 0);
    EXPECT_TRUE(ask.GetRetStockList().empty());
    EXPECT_EQ(ask.GetResult(), 3);
}

// With a market installed the packet carries each security's quote serial.
class StockNowAskSerialTest : public TestRoot {};

TEST_F(StockNowAskSerialTest, SerialComesFromTheInstalledMarket)
{
    Start();
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    MarketPtr market = BuildMarket(0, std::vector<std::string>{"600000", "600004"});
    ASSERT_NE(market, nullptr);
    ASSERT_TRUE(manager->InstallMarket(market.get()));
    // Index 1 is 600004, the second code of the market. The request names it first, so its serial
    // must be found by code and not by its place in the request.
    market->GetNowRecords()[1].m_wSerial = 0x0203;
    // The test gives up its own reference; the packets below still find the serial through the
    // manager.
    market.reset();

    CStockNowAsk ask;
    ask.SetStockList({CStockBase(0, "600004"), CStockBase(0, "600000"), CStockBase(0, "600009")});
    Bytes want = Head(0x3E, 2, 3);
    PutItem(want, 0x0203, 0, "600004");
    PutItem(want, 0, 0, "600000");
    PutItem(want, 0, 0, "600009");  // not in the market
    EXPECT_EQ(Built(ask, 2), want);

    // A re-request sends serial 0 even for 600004, whose record still holds 0x0203.
    ask.SetReRequest(1);
    want = Head(0x3E, 2, 3);
    PutItem(want, 0, 0, "600004");
    PutItem(want, 0, 0, "600000");
    PutItem(want, 0, 0, "600009");
    EXPECT_EQ(Built(ask, 2), want);
    Stop();
}
