// The loopback quote server, spoken to through a real client session.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SessionTestKit.h"
#include "session/ClientSession.h"
#include "support/QuoteSimHarness.h"

using namespace sessiontest;
using namespace veksession;

namespace {

// The checksum is 2^32 + 1, one more than 32 bits can hold plus one, so a status record that
// carries its low 32 bits shows 1.
const char kFullDoc[] =
    "<MarketInit><Attribute ID=\"1\" Name=\"SH\" Date=\"20240102\" Time=\"93000\" Checksum=\"4294967297\" "
    "Level2=\"0\" Gear=\"5\" Index=\"0\"/><StockList count=\"0\"/></MarketInit>";
// Date and checksum differ from those of kFullDoc, so a reply shows which of the two documents it
// was made from.
const char kBriefDoc[] =
    "<MarketInit><Attribute ID=\"1\" Name=\"SH\" Date=\"20240103\" Time=\"93000\" Checksum=\"12\" "
    "Level2=\"0\" Gear=\"5\" Index=\"0\"/><StockList Count=\"0\"/></MarketInit>";

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The reply is 16 bytes: the first configured value sits in byte 3, and the other three follow as
// little-endian 32-bit numbers from bytes 4, 8 and 12. In the first case 0x20003 becomes 03 00 02
// 00 and 1000, which is 0x3E8, becomes E8 03 00 00.
TEST(QuoteSim, LoginReplyBytes) {
    struct Case {
        quotesim::LoginReply reply;
        Bytes expected;
    } cases[] = {
        {{0, 0x20003, 123, 1000}, {0x01, 0, 0, 0, 0x03, 0x00, 0x02, 0x00, 0x7B, 0, 0, 0, 0xE8, 0x03, 0, 0}},
        {{5, 0x20000, 0, 0}, {0x01, 0, 0, 5, 0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        quotesim::Options o;
        o.login = c.reply;
        QuoteSimHarness sim(o);
        SimClient client(sim.Port());
        EXPECT_EQ(client.Ask(LoginAsk()), c.expected);
        const auto got = sim->ReceivedPackets();
        // Exactly one packet also shows that the session put nothing of its own on the wire before
        // the login. The size is asserted first because got[0] is read next.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], LoginAsk()) << "the server sees the packet exactly as sent";
    }
}

TEST(QuoteSim, DelayedLoginReplyStillComes) {
    quotesim::Options o;
    o.loginDelayMs = 20;
    o.login.onLine = 4;
    QuoteSimHarness sim(o);
    SimClient client(sim.Port());
    const Bytes reply = client.Ask(LoginAsk());
    ASSERT_EQ(reply.size(), 16u);
    // Byte 8 is the low byte of the little-endian onLine value set above.
    EXPECT_EQ(reply[8], 4);
}

TEST(QuoteSim, KeepAliveIsEchoed) {
    QuoteSimHarness sim;
    SimClient client(sim.Port());
    EXPECT_EQ(client.Ask({0x03, 0x00, 0x00}), (Bytes{0x03, 0x00, 0x00}));
}

// Market status: one record per requested market it knows, in request order; the
// record comes from the document's Attribute unless one was set.
TEST(QuoteSim, MarketStatusReply) {
    QuoteSimHarness sim;
    sim->SetInitXml(1, false, kFullDoc);
    sim->SetMarketStatus({2, 0, 20231231, 77});
    SimClient client(sim.Port());
    // Markets 2, 5 and 1 are asked for. Market 5 has neither a document nor a set status, so it is
    // left out and the count in the reply is 2, not 3. Each record takes 10 bytes: the market, one
    // more byte, then date and checksum as little-endian 32-bit numbers. 20231231 is 0x0134B43F
    // and so goes out as 3F B4 34 01.
    EXPECT_EQ(client.Ask({0x21, 9, 0, 3, 2, 5, 1}),
              (Bytes{0x21, 9, 0, 2,                                      // type, index, count
                     2, 0, 0x3F, 0xB4, 0x34, 0x01, 77, 0, 0, 0,            // 20231231, 77
                     1, 1, 0xE6, 0xD6, 0x34, 0x01, 1, 0, 0, 0}));          // 20240102, 4294967297 -> 1
    // The sizes are 4 head bytes plus 10 per record: 24 for the two known markets here, and 14
    // below, where the count says 5 but only one market byte follows.
    EXPECT_EQ(client.Ask({0x21, 10, 0, 0}).size(), 4u + 2 * 10) << "an empty list asks for all";
    EXPECT_EQ(client.Ask({0x21, 11, 0, 5, 1}).size(), 4u + 10) << "a count beyond the packet reads only what is there";
}

TEST(QuoteSim, MarketInitReplies) {
    QuoteSimHarness sim;
    sim->SetInitXml(1, false, kFullDoc);
    sim->SetInitXml(1, true, kBriefDoc);
    SimClient client(sim.Port());
    const std::string full = kFullDoc;
    const std::string brief = kBriefDoc;
    // The document size is a little-endian 32-bit number in bytes 3 to 6. The two upper bytes are
    // fixed at zero here, so this helper fits documents below 65536 bytes only.
    auto head = [](uint8_t type, uint8_t index, size_t size) {
        return Bytes{type, index, 0, uint8_t(size & 0xFF), uint8_t(size >> 8), 0, 0};
    };
    EXPECT_EQ(client.Ask({0x25, 3, 0, 1}), Concat(head(0x25, 3, full.size()), Str(full)));
    // Of the three request types, 0x27 is answered from the brief document, while 0x25 and 0x23
    // both get the full one.
    EXPECT_EQ(client.Ask({0x27, 4, 0, 1}), Concat(head(0x27, 4, brief.size()), Str(brief)));
    EXPECT_EQ(client.Ask({0x23, 5, 0, 1}), Concat(head(0x23, 5, full.size()), Str(full)));
    EXPECT_EQ(client.Ask({0x25, 6, 0, 2}), head(0x25, 6, 0)) << "no document: size 0";
}

TEST(QuoteSim, ConfiguredErrorReply) {
    QuoteSimHarness sim;
    sim->SetInitXml(1, false, kFullDoc);
    sim->SetErrorReply(0x25, 17, "no data");
    SimClient client(sim.Port());
    // The error reply starts with type 0x02 and the request's index, then repeats the refused type
    // and index, followed by the code 17 as a little-endian 32-bit number and the text with its
    // closing zero byte.
    EXPECT_EQ(client.Ask({0x25, 0x34, 0x12, 1}),
              Concat(Bytes{0x02, 0x34, 0x12, 0x25, 0x34, 0x12, 17, 0, 0, 0}, Bytes{'n', 'o', ' ', 'd', 'a', 't', 'a', 0}));
    // Market 1 still has its document, so once the configured error is gone the same request type
    // is answered normally again.
    sim->ClearErrorReply(0x25);
    EXPECT_EQ(client.Ask({0x25, 1, 0, 1})[0], 0x25);
}

// Replies above the threshold come as CompressAsk; unpacking gives the plain reply.
TEST(QuoteSim, CompressedReplyRoundTrip) {
    // 300 nearly identical entries put the reply far above the threshold of 100 and make it
    // compress well, which the size comparison below relies on.
    std::string xml = "<MarketInit><Attribute ID=\"1\" Date=\"20240102\" Checksum=\"5\"/><StockList count=\"300\">";
    for (int i = 0; i < 300; ++i) xml += "<Stock Code=\"" + std::to_string(600000 + i) + "\" Type=\"512\"/>";
    xml += "</StockList></MarketInit>";
    QuoteSimHarness sim;
    sim->SetInitXml(1, false, xml);
    sim->SetCompressAbove(100);
    SimClient client(sim.Port());
    const Bytes plain = quotesim::BuildInitXmlReply(0x25, 7, xml);
    const Bytes packed = client.Ask({0x25, 7, 0, 1});
    // The packed head is 11 bytes: type, two index bytes, then the plain and the packed size. The
    // check guards the reads of packed[0] to packed[10].
    ASSERT_GE(packed.size(), 11u);
    EXPECT_EQ(packed[0], 0x11);
    EXPECT_EQ(packed[1], 7);
    EXPECT_EQ(packed[2], 0);
    // Only the top byte needs the cast: the others are promoted to int and still fit after their
    // shift, but a top byte of 0x80 or more shifted by 24 would not fit a signed int.
    const uint32_t srcSize = packed[3] | (packed[4] << 8) | (packed[5] << 16) | (uint32_t(packed[6]) << 24);
    const uint32_t zipSize = packed[7] | (packed[8] << 8) | (packed[9] << 16) | (uint32_t(packed[10]) << 24);
    EXPECT_EQ(srcSize, plain.size());
    EXPECT_EQ(zipSize + 11, packed.size());
    EXPECT_LT(packed.size(), plain.size());
    Bytes unpacked(srcSize);
    // uncompress takes the room in the buffer through outLen and writes the unpacked size back.
    // What comes out is the whole plain reply with its own head, not just the document.
    uLongf outLen = srcSize;
    ASSERT_EQ(uncompress(unpacked.data(), &outLen, packed.data() + 11, zipSize), Z_OK);
    EXPECT_EQ(unpacked, plain);
    EXPECT_EQ(client.Ask({0x03, 0, 0}), (Bytes{0x03, 0, 0})) << "small replies stay plain";
    EXPECT_EQ(client.Ask(LoginAsk()).size(), 16u) << "the login reply is never packed";
}

// Silent: nothing is answered. Packets are handled in order, so when the answer
// to the second keep-alive arrives, one to the first would have come before it.
TEST(QuoteSim, SilentAnswersNothing) {
    quotesim::Options o;
    o.silent = true;
    QuoteSimHarness sim(o);
    SimClient client(sim.Port());
    client.Send(LoginAsk());
    client.Send({0x03, 1, 0});
    // Silence may be lifted only after the first keep-alive has reached the server. Without this
    // wait it could still be under way at that point and be answered after all.
    ASSERT_TRUE(sim->WaitForReceived(0x03, 1, kWait));
    sim->SetSilent(false);
    EXPECT_EQ(client.Ask({0x03, 2, 0}), (Bytes{0x03, 2, 0}));
    EXPECT_EQ(client.Rec().PacketCount(), 1u);
    EXPECT_EQ(sim->ReceivedCount(0x01), 1u);
}

TEST(QuoteSim, PushReachesEveryConnection) {
    QuoteSimHarness sim;
    SimClient a(sim.Port());
    SimClient b(sim.Port());
    // A client counts as connected as soon as its own side of the TCP handshake is done, which can
    // be before the server has accepted it. Pushing without this wait could miss one of the two.
    ASSERT_TRUE(sim->WaitForConnections(2, kWait));
    const Bytes push{0x3E, 0, 0, 0xAB};
    EXPECT_EQ(sim->Push(push), 2u);
    ASSERT_TRUE(a.Rec().WaitPacketCount(1));
    ASSERT_TRUE(b.Rec().WaitPacketCount(1));
    EXPECT_EQ(a.Rec().Packets()[0], push);
    EXPECT_EQ(b.Rec().Packets()[0], push);
}

TEST(QuoteSim, SeveralServersAtOnce) {
    std::vector<std::unique_ptr<QuoteSimHarness>> sims;
    for (int v = 0; v < 3; ++v) {
        quotesim::Options o;
        // The version differs per server in its low byte, which is byte 4 of the login reply, so a
        // client that reached the wrong server would read a different number than 1 + v.
        o.login.serverVersion = 0x20001 + v;
        sims.push_back(std::make_unique<QuoteSimHarness>(o));
    }
    EXPECT_NE(sims[0]->Port(), sims[1]->Port());
    for (int v = 0; v < 3; ++v) {
        SimClient client(sims[size_t(v)]->Port());
        const Bytes reply = client.Ask(LoginAsk());
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_EQ(reply[4], uint8_t(1 + v));
    }
}

TEST(QuoteSim, DocumentsFromTheDataFolder) {
    // The process id keeps test runs going on at the same time out of each other's folder; the
    // removal below clears what an earlier run with the same id may have left.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("quotesim_data_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "1");
    std::filesystem::create_directories(dir / "7");
    // Each subfolder is named after its market number. The temporary stream closes at the end of
    // its statement, so the files are complete before the server is started.
    std::ofstream(dir / "1" / "MarketInitXML.xml") << kFullDoc;
    std::ofstream(dir / "7" / "MarketBriefInitXML.xml") << kBriefDoc;
    quotesim::Options o;
    o.dataDir = dir.string();
    QuoteSimHarness sim(o);
    SimClient client(sim.Port());
    EXPECT_EQ(client.Ask({0x25, 1, 0, 1}), quotesim::BuildInitXmlReply(0x25, 1, kFullDoc));
    EXPECT_EQ(client.Ask({0x27, 2, 0, 7}), quotesim::BuildInitXmlReply(0x27, 2, kBriefDoc));
    // Market 7 has only a brief document, yet it is listed too, with that document's date and
    // checksum.
    EXPECT_EQ(client.Ask({0x21, 3, 0, 0}),
              quotesim::BuildMarketStatusReply(3, {{1, 1, 20240102, 1}, {7, 1, 20240103, 12}}));

    quotesim::QuoteSimServer missing(quotesim::Options{0, (dir / "nope").string(), {}, 0, false, 0});
    std::string error;
    EXPECT_FALSE(missing.Start(&error));
    EXPECT_NE(error.find("nope"), std::string::npos);
    std::filesystem::remove_all(dir);
}
