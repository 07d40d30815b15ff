// The packet head, the name table, the control packets and the interpreted replies.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "PacketBytes.h"
#include "QuotePacket.h"

namespace {

// Pins down the byte layouts and refusal rules of the quote packets: type-to-name lookup, the
// small requests built for sending, and the replies parsed on arrival. Builders are compared byte
// for byte with literals, and multi-byte numbers are little-endian throughout. The sample replies
// are constants shared by several tests, so changing the length or a field of one also shifts the
// minimums, text lengths and route keys expected elsewhere. The login word is global state, which
// is why the tests that set it run in a fixture that restores it.
TEST(AskName, FirstRowOfEachTypeAndEmptyForUnknown)
{
    // The lookup takes an int, so values outside one byte must miss: 0x101 has the low byte of
    // LoginAsk (0x01) and would wrongly match if the type were narrowed first.
    struct Case {
        int type;
        const char* name;
    } cases[] = {
        {0x01, "LoginAsk"},  // also "VerifyLoginAsk" further down
        {0x03, "PlusAsk"},   // also "VerifyPlusAsk"
        {0x02, "ErrorAsk"},
        {0x11, "CompressAsk"},
        {0x27, "MarketBriefXMLInitAsk"},
        {0x64, "CapitalFlowPlusAsk"},
        {0xA0, "RecentClosePriceAsk"},
        {0x99, ""},
        {0, ""},
        {127, ""},  // the terminating row is no type
        {-1, ""},
        {0x101, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetAskName(c.type), c.name) << c.type;
}

TEST(AskName, TableHas69RowsAndTheTerminator)
{
    // Indexing at the row count is valid because the terminator is stored one past the counted
    // rows. Adding a row before index 52 moves the verify rows and breaks the fixed indexes here
    // and in the loop.
    EXPECT_EQ(s_AskNameTable[kAskNameRowCount].m_nType, 127u);
    EXPECT_STREQ(s_AskNameTable[kAskNameRowCount].m_szName, "");
    EXPECT_STREQ(s_AskNameTable[52].m_szName, "VerifyLoginAsk");
    EXPECT_STREQ(s_AskNameTable[53].m_szName, "VerifyPlusAsk");
    // Every row but the two verify rows is the first of its type, so its own name comes back.
    for (int i = 0; i < kAskNameRowCount; ++i) {
        const TAskNameRow& row = s_AskNameTable[i];
        ASSERT_NE(row.m_szName[0], '\0') << i;
        // These two rows repeat types that earlier rows already hold, and the lookup stops at the
        // first match, so their own names can't come back.
        if (i == 52 || i == 53) continue;
        EXPECT_EQ(GetAskName(static_cast<int>(row.m_nType)), row.m_szName) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Control packets (golden bytes)
// ---------------------------------------------------------------------------------------------
Bytes LoginBytes(const std::string& word)
{
    // The parts add up to 3 + 16 + 4 + 1 + 2 + 13 + 16 + 16 = 71 bytes, the size the default-word
    // test asserts. The same word fills both trailing fields.
    return Cat({{0x01, 0x00, 0x00},
                Field("NEWCLIENT", 16),
                {0xB8, 0x0B, 0x00, 0x00},  // 3000
                {0x01},
                {0x07, 0x00},
                Bytes(13, 0),
                Field(word, 16),
                Field(word, 16)});
}

class LoginWordTest : public ::testing::Test {
protected:
    // TearDown runs even when an ASSERT ends the test early, so a changed word can't leak into a
    // later test.
    void TearDown() override { ResetQuoteLoginWord(); }
};

TEST_F(LoginWordTest, DefaultWordInBothFields)
{
    EXPECT_EQ(GetQuoteLoginWord(), "Tovel");
    const Bytes login = BuildLoginAsk();
    ASSERT_EQ(login.size(), 71u);
    EXPECT_EQ(login, LoginBytes("Tovel"));
}

TEST_F(LoginWordTest, SettingRulesAndUse)
{
    struct Case {
        const char* word;
        bool accepted;
    } cases[] = {
        {"abc", true},
        {"123456789012345", true},  // 15 bytes: the longest that keeps its NUL
        {"1234567890123456", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        // Starting each case from the default shows that a refused word leaves the setting alone;
        // otherwise the word accepted in the previous case would still be in place.
        ResetQuoteLoginWord();
        EXPECT_EQ(SetQuoteLoginWord(c.word), c.accepted) << (c.word ? c.word : "(null)");
        // The null case is a refused one, so the conditional also keeps a null pointer from
        // reaching the std::string constructor.
        const std::string expected = c.accepted ? c.word : "Tovel";
        EXPECT_EQ(GetQuoteLoginWord(), expected.c_str());
        EXPECT_EQ(BuildLoginAsk(), LoginBytes(expected));
    }
}

TEST(ControlPackets, GoldenBytes)
{
    EXPECT_EQ(BuildPlusAsk(), (Bytes{0x03, 0x00, 0x00}));
    EXPECT_EQ(BuildInfoVendorAsk(), (Bytes{0x71, 0x00, 0x00}));
    // A long word is cut to 15 bytes so both fields keep their NUL.
    EXPECT_EQ(BuildLoginAsk("ABCDEFGHIJKLMNOPQRS"), LoginBytes("ABCDEFGHIJKLMNO"));

    const Bytes request{0x44, 0xFE, 0x0F, 0x01, 0x02};  // type 0x44 in slot 4094
    Bytes cancel;
    ASSERT_TRUE(BuildCancelAsk(request.data(), static_cast<unsigned>(request.size()), cancel));
    // A cancel is its own head (type 0x04, index 0) followed by the first three bytes of the
    // request, here 44 FE 0F. The request's body, 01 02, is not carried over.
    EXPECT_EQ(cancel, (Bytes{0x04, 0x00, 0x00, 0x44, 0xFE, 0x0F}));
}

TEST(ControlPackets, CancelNeedsTheRequestHead)
{
    const Bytes request{0x44, 0x01, 0x00};
    for (unsigned n = 0; n < 3; ++n) {
        ExactBuffer copy(request, n);
        // Filled beforehand to show that a refusal empties the output, unlike the reply parsers
        // below, which leave theirs untouched.
        Bytes cancel{1, 2, 3};
        EXPECT_FALSE(BuildCancelAsk(copy.data.get(), copy.size, cancel)) << n;
        EXPECT_TRUE(cancel.empty());
    }
    Bytes cancel;
    // The length alone would pass, so only the null check can refuse this call.
    EXPECT_FALSE(BuildCancelAsk(nullptr, 6, cancel));
}

// ---------------------------------------------------------------------------------------------
// Interpreted replies
// ---------------------------------------------------------------------------------------------
const Bytes kLoginReply{0x01, 0x00, 0x00, 0x00,   // accepted
                        0x01, 0x00, 0x02, 0x00,   // version 0x20001
                        0x2A, 0x00, 0x00, 0x00,   // 42 on line
                        0xE8, 0x03, 0x00, 0x00};  // limit 1000

// Offsets 0-2 hold the reply's own head, 3-5 the type and index of the failed request, 6-7 the
// code 0x1234. The EE EE filler at 8-9 is not part of the text, which starts at 10. The 'x' after
// the NUL must never show up in the parsed text. Total: 21 bytes.
const Bytes kErrorReply = Cat({{0x02, 0x05, 0x00, 0x25, 0x07, 0x00, 0x34, 0x12, 0xEE, 0xEE},
                               {'n', 'o', ' ', 'm', 'a', 'r', 'k', 'e', 't', 0x00, 'x'}});

// A 4-byte start, whose last byte is the record count, then 10 bytes per record: market, initial
// flag, 4-byte date, 4-byte checksum. Two records make 4 + 2 * 10 = 24.
const Bytes kStatusReply{0x21, 0x00, 0x00, 0x02,                                 // two records
                         0x01, 0x01, 0x0C, 0x27, 0x35, 0x01, 0x78, 0x56, 0x34, 0x12,  // 20260620
                         0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

// A 3-byte head with index 9, then the source size 0x100000 and the compressed size 0x20, 11 bytes
// in all.
const Bytes kCompressHead{0x11, 0x09, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00, 0x00, 0x00};

TEST(Replies, ParseValidPackets)
{
    TLoginAskReply login{};
    ASSERT_TRUE(ParseLoginReply(kLoginReply.data(), 16, login));
    // Unary plus passes EXPECT_EQ a value instead of a reference into the packet struct, and
    // widens narrow fields to int so a failure prints a number.
    EXPECT_EQ(+login.m_RetCode, 0);
    EXPECT_EQ(+login.ServerVersion, 0x20001);
    EXPECT_EQ(+login.m_OnLine, 42);
    EXPECT_EQ(+login.MaxLine, 1000);

    TErrorAskReply error;
    ASSERT_TRUE(ParseErrorReply(kErrorReply.data(), static_cast<unsigned>(kErrorReply.size()), error));
    EXPECT_EQ(error.m_nIndex, 5);
    EXPECT_EQ(error.m_cFailedType, 0x25);
    EXPECT_EQ(error.m_wFailedIndex, 7);
    EXPECT_EQ(error.m_wErrorCode, 0x1234);
    EXPECT_EQ(error.m_strText, "no market");

    std::vector<TMarketStatusItem> items;
    ASSERT_TRUE(ParseMarketStatusReply(kStatusReply.data(), static_cast<unsigned>(kStatusReply.size()), items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(+items[0].m_cMarket, 1);
    EXPECT_EQ(+items[0].m_cInitial, 1);
    EXPECT_EQ(+items[0].m_nDate, 20260620);
    EXPECT_EQ(+items[0].m_nCheckSum, 0x12345678);
    EXPECT_EQ(+items[1].m_cMarket, 2);
    EXPECT_EQ(+items[1].m_cInitial, 0);
    EXPECT_EQ(+items[1].m_nDate, 1);
    EXPECT_EQ(+items[1].m_nCheckSum, -1);

    TCompressAskHead head{};
    ASSERT_TRUE(ParseCompressAskHead(kCompressHead.data(), 11, head));
    EXPECT_EQ(+head.m_Head.m_nIndex, 9);
    EXPECT_EQ(+head.m_dwSrcSize, 0x100000u);
    EXPECT_EQ(+head.m_dwCompressSize, 0x20u);
}

// Every interpreted type at every length below its minimum: refused, nothing filled, nothing read
// past the end (the copies are exact-size heap blocks).
TEST(Replies, TruncationSweep)
{
    // Each lambda hides its parser's own output type behind one signature. Where it seeds the
    // output with a marker, "ok ||" skips the marker check on success, so the same lambda serves
    // both the short and the full-length calls.
    struct Case {
        const char* name;
        Bytes full;
        unsigned minimum;
        std::function<bool(const void*, unsigned)> parse;
    };
    const Case cases[] = {
        {"head", {0x44, 0x01, 0x00}, 3,
         [](const void* p, unsigned n) {
             TQuotePacketHead h{0x7F, 0x7F};
             const bool ok = ParseQuotePacketHead(p, n, h);
             EXPECT_TRUE(ok || (h.m_cType == 0x7F && h.m_nIndex == 0x7F));
             return ok;
         }},
        {"route key", {0x44, 0x01, 0x00}, 3,
         [](const void* p, unsigned n) {
             TQuoteRouteKey k;
             return ParseQuoteRouteKey(p, n, k);
         }},
        {"route key of an ErrorAsk", kErrorReply, 8,
         [](const void* p, unsigned n) {
             // An ErrorAsk needs 8 bytes instead of 3, since its key is taken from the failed
             // request's type and index and the error code, which end at offset 7.
             TQuoteRouteKey k;
             return ParseQuoteRouteKey(p, n, k);
         }},
        {"login reply", kLoginReply, 16,
         [](const void* p, unsigned n) {
             TLoginAskReply r{};
             r.MaxLine = 77;
             const bool ok = ParseLoginReply(p, n, r);
             EXPECT_TRUE(ok || r.MaxLine == 77);
             return ok;
         }},
        {"error reply", kErrorReply, 8,
         [](const void* p, unsigned n) {
             TErrorAskReply r;
             r.m_wErrorCode = 77;
             const bool ok = ParseErrorReply(p, n, r);
             EXPECT_TRUE(ok || r.m_wErrorCode == 77);
             return ok;
         }},
        {"market status", kStatusReply, 24,
         [](const void* p, unsigned n) {
             // Five entries can't be confused with the two records in the sample, so a changed
             // size reveals a write on refusal.
             std::vector<TMarketStatusItem> items(5);
             const bool ok = ParseMarketStatusReply(p, n, items);
             EXPECT_TRUE(ok || items.size() == 5u);
             return ok;
         }},
        {"compress head", kCompressHead, 11,
         [](const void* p, unsigned n) {
             TCompressAskHead h{};
             h.m_dwSrcSize = 77;
             const bool ok = ParseCompressAskHead(p, n, h);
             EXPECT_TRUE(ok || h.m_dwSrcSize == 77u);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        for (unsigned n = 0; n < c.minimum; ++n) {
            ExactBuffer copy(c.full, n);
            EXPECT_FALSE(c.parse(copy.data.get(), copy.size)) << c.name << " at " << n;
        }
        // Exactly the minimum must pass, which catches a bound that is one too strict.
        ExactBuffer whole(c.full, c.minimum);
        EXPECT_TRUE(c.parse(whole.data.get(), whole.size)) << c.name << " at its minimum";
        EXPECT_FALSE(c.parse(nullptr, c.minimum)) << c.name << " null";
    }
}

TEST(Replies, MarketStatusCountMustFit)
{
    // Count 2 needs 24 bytes; with count 0 the 4-byte head alone is a whole reply.
    Bytes zero{0x21, 0x00, 0x00, 0x00};
    // Three old entries make the empty result meaningful: a successful parse replaces the contents
    // and doesn't append.
    std::vector<TMarketStatusItem> items(3);
    ASSERT_TRUE(ParseMarketStatusReply(zero.data(), 4, items));
    EXPECT_TRUE(items.empty());

    Bytes lying = kStatusReply;
    // 255 records would need 4 + 255 * 10 = 2554 bytes, while the buffer still has 24.
    lying[3] = 0xFF;  // 255 records claimed, two present
    ExactBuffer copy(lying, lying.size());
    EXPECT_FALSE(ParseMarketStatusReply(copy.data.get(), copy.size, items));
}

TEST(Replies, ErrorTextReadOnlyWithinTheLength)
{
    // Text length is the packet length minus 10, cut at the first NUL: 14 gives four characters,
    // 19 gives all nine with no NUL present, and 21 stops at the NUL before the 'x'.
    struct Case {
        unsigned length;
        const char* text;
    } cases[] = {
        {8, ""}, {9, ""}, {10, ""}, {11, "n"}, {14, "no m"}, {19, "no market"}, {21, "no market"},
    };
    for (const Case& c : cases) {
        ExactBuffer copy(kErrorReply, c.length);
        TErrorAskReply r;
        ASSERT_TRUE(ParseErrorReply(copy.data.get(), copy.size, r)) << c.length;
        EXPECT_EQ(r.m_strText, c.text) << c.length;
        EXPECT_EQ(r.m_wErrorCode, 0x1234) << c.length;
    }
    // A text that runs to the end without its NUL.
    Bytes open = Cat({{0x02, 0x00, 0x00, 0x21, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, {'a', 'b', 'c'}});
    ExactBuffer copy(open, open.size());
    TErrorAskReply r;
    ASSERT_TRUE(ParseErrorReply(copy.data.get(), copy.size, r));
    EXPECT_EQ(r.m_strText, "abc");
}

TEST(Replies, RouteKey)
{
    TQuoteRouteKey key;
    ASSERT_TRUE(ParseQuoteRouteKey(kErrorReply.data(), static_cast<unsigned>(kErrorReply.size()), key));
    // The key keeps the packet's own type, but routes by the failed request: index 7, not the
    // reply's own index 5.
    EXPECT_EQ(key.m_cType, 0x02);
    EXPECT_EQ(key.m_cRouteType, 0x25);
    EXPECT_EQ(key.m_nRouteIndex, 7);
    EXPECT_EQ(key.m_nCode, 0x1234);

    // A plain packet routes by its own head; the index is taken as unsigned.
    const Bytes push{0x44, 0xFF, 0xFF};
    // The key is reused on purpose: the code 0x1234 left by the previous parse must be overwritten
    // with 0 for a plain packet.
    ASSERT_TRUE(ParseQuoteRouteKey(push.data(), 3, key));
    EXPECT_EQ(key.m_cType, 0x44);
    EXPECT_EQ(key.m_cRouteType, 0x44);
    EXPECT_EQ(key.m_nRouteIndex, 65535);
    EXPECT_EQ(key.m_nCode, 0);

    // The shortest ErrorAsk, with no filler or text, still gives a full key; FF 0F reads as 4095.
    const Bytes error{0x02, 0x00, 0x00, 0x21, 0xFF, 0x0F, 0x09, 0x00};
    ASSERT_TRUE(ParseQuoteRouteKey(error.data(), 8, key));
    EXPECT_EQ(key.m_cRouteType, 0x21);
    EXPECT_EQ(key.m_nRouteIndex, 4095);
    EXPECT_EQ(key.m_nCode, 9);
}

}  // namespace
