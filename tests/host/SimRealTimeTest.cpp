// The loopback server's real-time answers: its blocks are accepted by the real-time record, its
// 0x3E and 0x3C replies carry one block per known security at its request position, and pushes
// go to the subscribed slot.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "QuoteSimServer.h"
#include "StockImpl.h"
#include "StockNowAsk.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"
#include "session/ClientSession.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "vekutil/ByteReader.h"

#include "HostTestKit.h"

namespace {

using quotesim::Bytes;
using quotesim::StockQuote;

// Derives the fields that depend on the two prices: with prev 10.00 and last 10.37, the open and
// low are 10.00 and the high is 10.37. The serial starts at 7 and the time is 09:35:01, written as
// the number 93501.
StockQuote Quote(uint8_t market, const std::string& code, uint16_t type, float prev, float last)
{
    StockQuote q;
    q.market = market;
    q.code = code;
    q.type = type;
    q.prevClose = prev;
    q.open = prev;
    q.high = std::max(prev, last);
    q.low = std::min(prev, last);
    q.last = last;
    q.volume = 12300;
    q.amount = 12300 * last;
    q.inner = 6000;
    q.serial = 7;
    q.time = 93501;
    return q;
}

// The blocks of a reply: {position, block offset, block size}; false when the chain does not fit.
struct BlockAt {
    // Index of the security in the request, not of the block in the reply: if the second of three
    // securities is unknown, the two blocks carry 0 and 2.
    uint16_t position;
    size_t offset;
    size_t size;
};
// Steps from block to block by the sizes stored in them. Each has a head of 23 bytes, with the
// position at byte 6 and the length of the variable part at byte 14; a length of 40 makes a block
// of 63 bytes. On failure, out keeps the blocks found so far.
bool WalkBlocks(const Bytes& reply, std::vector<BlockAt>* out)
{
    ByteReader r(reply.data(), reply.size());
    // Skips the type byte and the two bytes of the request index; the block count follows.
    r.seek(3);
    const uint16_t n = r.u16();
    for (uint16_t i = 0; i < n && r.ok(); ++i) {
        const size_t at = r.position();
        const uint8_t* head = r.view(23);
        if (!head) return false;
        uint16_t pos;
        int16_t var;
        // Copied with memcpy because the fields may be unaligned in the packet.
        std::memcpy(&pos, head + 6, 2);
        std::memcpy(&var, head + 14, 2);
        // The length is signed. A negative one has to be refused before the cast, which would turn
        // it into a huge size.
        if (var < 0 || !r.skip(size_t(var))) return false;
        out->push_back({pos, at, 23 + size_t(var)});
    }
    // Bytes left over after the last block count as a failure too, so a wrong block count is
    // noticed.
    return r.ok() && r.empty();
}

}  // namespace

class SimBlockTest : public TestRoot {};

// A block of the server, applied by the market, reads back through CStockNowEx.
TEST_F(SimBlockTest, BlocksAreAcceptedByTheRealTimeRecord)
{
    struct Case {
        uint16_t type;
        const char* code;
    } cases[] = {{0x201, "600000"}, {0x100, "000001"}};
    for (const Case& c : cases) {
        MarketPtr market = MakeNowMarket(0, {{c.code, c.type}});
        ASSERT_TRUE(market);
        const StockQuote q = Quote(0, c.code, c.type, 10.0f, 10.37f);
        const Bytes block = quotesim::BuildStockNowBlock(q, 0);
        ASSERT_TRUE(market->SaveStockNow(CStockBase(0, c.code), block.data(), block.size())) << c.code;
        CStockNowEx now;
        ASSERT_TRUE(market->FindStockByCode(c.code)->GetStockNow(now));
        EXPECT_FLOAT_EQ(now.m_fNewPrice, 10.37f);
        EXPECT_FLOAT_EQ(now.m_fPreClose, 10.0f);
        EXPECT_FLOAT_EQ(now.m_fVolume, 12300.0f);
        EXPECT_EQ(now.m_dwTime, 93501u);
        // Checked for the 0x201 security only. Its upper limit is 10 percent above the previous
        // close, 10.00 to 11.00, and the first ask is one cent above the last price, which is also
        // the first bid.
        if (c.type == 0x201) {
            EXPECT_FLOAT_EQ(now.m_fLimitUp, 11.0f);
            EXPECT_FLOAT_EQ(now.BIDPRICE(1), 10.37f);
            EXPECT_FLOAT_EQ(now.ASKPRICE(1), 10.38f);
        }
    }
}

class SimRealTimeTest : public ::testing::Test {
protected:
    // No data folder is given, so the quotes set in SetUp are the ones the tests rely on, and
    // 999999 stays unknown.
    SimRealTimeTest() : m_sim(quotesim::Options{}) {}
    void SetUp() override
    {
        m_sim->SetStockQuote(Quote(0, "600000", 0x201, 10.0f, 10.1f));
        m_sim->SetStockQuote(Quote(1, "000001", 0x201, 20.0f, 19.9f));
        // Seed 5, 1000 ms per round and 50 changes per push, plenty for two securities.
        m_sim->SetStream({5, 1000, 50});
        m_client = std::make_unique<sessiontest::SimClient>(m_sim.Port());
    }

    // {type; index; u16 n; items {u16 serial; 5; key}}.
    static Bytes Request(uint8_t type, uint16_t index, const std::vector<CStockBase>& stocks)
    {
        // The library's own request class encodes the list, so the server is tested with the bytes
        // a real client sends. Both request types share this layout, so replacing the first byte
        // is enough to switch between them.
        CStockNowAsk ask;
        ask.SetStockList(stocks);
        CQuoteAskData out;
        ask.GetRequestData(short(index), {}, out);
        Bytes b(out.GetData(), out.GetData() + out.GetLength());
        b[0] = type;
        return b;
    }

    // Declared before the client because members are destroyed in reverse order: the client goes
    // first, while its server still exists.
    QuoteSimHarness m_sim;
    std::unique_ptr<sessiontest::SimClient> m_client;
};

TEST_F(SimRealTimeTest, RepliesCarryOneBlockPerKnownSecurity)
{
    for (uint8_t type : {quotesim::kReportPlusAsk, quotesim::kStaticReportPlusAsk}) {
        // The unknown security in the middle gets no block; the others keep their positions.
        const Bytes reply =
            m_client->Ask(Request(type, 9, {CStockBase(1, "000001"), CStockBase(0, "999999"), CStockBase(0, "600000")}));
        // Stops the test here on a short reply, before the header bytes are indexed.
        ASSERT_GE(reply.size(), 5u);
        EXPECT_EQ(reply[0], type);
        EXPECT_EQ(reply[1], 9);
        EXPECT_EQ(reply[2], 0);
        std::vector<BlockAt> blocks;
        ASSERT_TRUE(WalkBlocks(reply, &blocks));
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].position, 0);
        EXPECT_EQ(blocks[1].position, 2);
        StockQuote q;
        ASSERT_TRUE(m_sim->GetStockQuote(0, "600000", &q));
        // Rebuilds the block from the server's current quote at position 2 and compares every
        // byte. This works because no push is requested between the reply and this read.
        EXPECT_EQ(Bytes(reply.begin() + long(blocks[1].offset), reply.begin() + long(blocks[1].offset + blocks[1].size)),
                  quotesim::BuildStockNowBlock(q, 2));
    }
    // Only the ReportPlusAsk subscribed its slot.
    EXPECT_EQ(m_sim->SubscriptionCount(), 1u);
}

TEST_F(SimRealTimeTest, PushesGoToTheSubscribedSlotUntilCancelled)
{
    // Waiting for the reply ensures the subscription exists before the push below.
    m_client->Ask(Request(quotesim::kReportPlusAsk, 12, {CStockBase(0, "600000"), CStockBase(1, "000001")}));
    StockQuote before;
    ASSERT_TRUE(m_sim->GetStockQuote(0, "600000", &before));

    // Counted before the push. If it were read afterwards, the packet might already be included
    // and the wait would be for one that never comes.
    const size_t received = m_client->Count();
    // The result counts pushes by subscription, not by security: one slot holding two securities
    // gives 1.
    ASSERT_EQ(m_sim->PushRealTimeNow(), 1u);
    const Bytes push = m_client->WaitPacket(received);
    ASSERT_GE(push.size(), 5u);
    EXPECT_EQ(push[0], quotesim::kReportPlusAsk);
    EXPECT_EQ(push[1], 12);
    std::vector<BlockAt> blocks;
    ASSERT_TRUE(WalkBlocks(push, &blocks));
    EXPECT_EQ(blocks.size(), 2u);  // 50 changes per push: both securities move
    StockQuote after;
    ASSERT_TRUE(m_sim->GetStockQuote(0, "600000", &after));
    EXPECT_EQ(after.serial, before.serial + 1);
    EXPECT_GT(after.volume, before.volume);
    // The price stays within 10 percent of the previous close of 10.00, hence 9.00 to 11.00.
    EXPECT_LE(after.last, 11.0f);
    EXPECT_GE(after.last, 9.0f);
    EXPECT_EQ(after.time, 93001u);  // one push round of 1000 ms after 09:30:00

    // A CancelAsk {0x04, 0, 0, 0x3E, 12, 0} ends the subscription.
    m_client->Send({0x04, 0, 0, quotesim::kReportPlusAsk, 12, 0});
    // The cancel is sent without waiting for an answer, so the test waits until the server has
    // received it. Counting at once could still find the subscription.
    ASSERT_TRUE(m_sim->WaitForReceived(0x04, 1, std::chrono::seconds(20)));
    EXPECT_EQ(m_sim->SubscriptionCount(), 0u);
    EXPECT_EQ(m_sim->PushRealTimeNow(), 0u);
}

TEST(SimStreamTest, TheSameSeedGivesTheSameStream)
{
    // Each run builds its own server and client, so no price or generator state carries over and
    // only the seed links the two.
    auto run = [] {
        QuoteSimHarness sim{quotesim::Options{}};
        sim->SetStockQuote(Quote(0, "600000", 0x201, 10.0f, 10.0f));
        sim->SetStream({42, 1000, 1});
        sessiontest::SimClient client(sim.Port());
        CStockNowAsk ask;
        ask.AddStock(CStockBase(0, "600000"));
        CQuoteAskData out;
        ask.GetRequestData(3, {}, out);
        client.Ask(Bytes(out.GetData(), out.GetData() + out.GetLength()));
        std::vector<float> prices;
        for (int i = 0; i < 5; ++i) {
            sim->PushRealTimeNow();
            StockQuote q;
            sim->GetStockQuote(0, "600000", &q);
            prices.push_back(q.last);
        }
        return prices;
    };
    // Exact float equality is intended: the same seed must repeat the same five prices, not merely
    // similar ones.
    EXPECT_EQ(run(), run());
}

class SimDataFolderTest : public TestRoot {};

TEST_F(SimDataFolderTest, QuotesAndStreamFromTheDataFolder)
{
    const std::string dir = PathIn("sim");
    std::filesystem::create_directories(dir + "/0");
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is loaded. Types are decimal here: 513 is 0x201 and 256 is 0x100. The rows also cover
        // a comment line and a CRLF ending.
        std::ofstream(dir + "/0/RealTime.csv") << "# code,type,prevclose,open,volume\n600000,513,10.00,10.10,500\n"
                                                  "000001,256,3000.00,3001.50,1000000\r\n";
        std::ofstream(dir + "/RealTime.ini") << "[Stream]\nSeed=9\nIntervalMs=250\nChangesPerPush=3\n";
    }
    quotesim::QuoteSimServer sim;
    std::string error;
    ASSERT_TRUE(sim.LoadDataDir(dir, &error)) << error;
    StockQuote q;
    ASSERT_TRUE(sim.GetStockQuote(0, "000001", &q));
    EXPECT_EQ(q.type, 0x100);
    // The file has no column for the last price; it starts at the open, 3001.50.
    EXPECT_FLOAT_EQ(q.last, 3001.5f);
    EXPECT_FLOAT_EQ(q.prevClose, 3000.0f);
    const quotesim::StreamOptions stream = sim.GetStream();
    EXPECT_EQ(stream.seed, 9u);
    EXPECT_EQ(stream.intervalMs, 250u);
    EXPECT_EQ(stream.changesPerPush, 3u);

    for (const char* bad : {"600000,513,10.00,10.10\n", "600000,513,x,10.10,5\n", "600000,513,-1,10.10,5\n",
                            "12345678901,513,1,1,1\n"}) {
        std::ofstream(dir + "/0/RealTime.csv") << bad;
        quotesim::QuoteSimServer other;
        EXPECT_FALSE(other.LoadDataDir(dir, &error)) << bad;
        EXPECT_NE(error.find("RealTime.csv of market 0, line 1"), std::string::npos) << error;
    }
}
