// Packets and replies of the requests over a list of securities (report fields, capital flow,
// recent natural close).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StockListAsk.h"
#include "support/QuotePackets.h"

namespace {

using Bytes = std::vector<uint8_t>;

const CStockBase kSh(0, "600000");
// Shares its market with the next key, so the order by code within one market shows in the
// packets.
const CStockBase kSz(1, "000001");
const CStockBase kSz2(1, "000002");
const CStockBase kHk(6, "00700");

// Low byte first: 0x0102 becomes 02 01.
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low byte first as well: 3 becomes 03 00 00 00.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A key takes 11 bytes: the market id, then the code padded with zeros to ten. "600000" is
// followed by four zero bytes, while a ten-character code fills the field and leaves no
// terminator. The strnlen bound keeps the copy inside the array.
void PutKey(Bytes& b, const CStockBase& s)
{
    b.push_back(static_cast<uint8_t>(s.GetMarketID()));
    char code[10] = {};
    std::memcpy(code, s.GetCode(), strnlen(s.GetCode(), sizeof(code)));
    b.insert(b.end(), code, code + sizeof(code));
}
// These three bytes, type and 16-bit index, open the expected packets, and FlowReply starts its
// replies with them too.
Bytes Head(uint8_t type, uint16_t index)
{
    Bytes b{type};
    Put16(b, index);
    return b;
}

// Builds the packet; empty when the request sends nothing.
Bytes Built(CQuoteAskBase& ask, short index, const std::vector<char>& markets = {0, 1, 6})
{
    CQuoteAskData out;
    // Any result but 1 becomes an empty vector, so a refused request and one with nothing to send
    // look the same to the tests.
    if (ask.GetRequestData(index, markets, out) != 1) return {};
    return BytesOf(out);
}

// The codes count up from 600000 in market 0, so the entries are all different; the first one
// equals kSh.
std::vector<CStockBase> ManyStocks(size_t n)
{
    std::vector<CStockBase> list(n);
    for (size_t i = 0; i < n; ++i) list[i] = CStockBase(0, std::to_string(600000 + i).c_str());
    return list;
}

TEST(StockListAskTest, KindsAndActiveCancel)
{
    CStockReportFieldAsk fields;
    CStockCapitalFlowAsk flow;
    CRecentNaturalClosePriceAsk close;
    EXPECT_EQ(fields.GetAskType(), 36);
    EXPECT_EQ(flow.GetAskType(), 47);
    EXPECT_EQ(close.GetAskType(), 50);
    EXPECT_EQ(fields.IsNeedActiveCancelAsk(), 1);
    EXPECT_EQ(flow.IsNeedActiveCancelAsk(), 1);
    EXPECT_EQ(close.IsNeedActiveCancelAsk(), 0);
    EXPECT_EQ(close.GetAskTimeOut(), 0);
}

// Golden packets: report fields keep the channel's securities, sorted; fields are low bytes.
TEST(StockListAskTest, ReportFieldPacket)
{
    CStockReportFieldAsk ask;
    ask.AddField(static_cast<ENOWFIELD>(5));
    ask.AddField(static_cast<ENOWFIELD>(0x1207));  // low byte sent
    ask.AddField(static_cast<ENOWFIELD>(5));       // duplicates kept
    ask.SetStockList({kSz2, kHk, kSh, kSz});
    Bytes want = Head(0x2E, 0x0102);
    // The field count takes 16 bits and the security count 32. Both stand before the field bytes,
    // and the keys come last.
    Put16(want, 3);
    // Four securities were set, but kHk is in market 6, which is not among the channel's markets
    // {1, 0}, so three are counted.
    Put32(want, 3);
    want.insert(want.end(), {5, 7, 5});
    PutKey(want, kSh);
    PutKey(want, kSz);
    PutKey(want, kSz2);
    EXPECT_EQ(Built(ask, 0x0102, {1, 0}), want);
    // The fixed part is 3 + 2 + 4 = 9 bytes; with 3 field bytes and three 11-byte keys the packet
    // has 45.
    EXPECT_EQ(want.size(), 9u + 3 + 11 * 3);
    EXPECT_EQ(ask.GetStockList().front(), kSz2);  // the request's own list keeps its order

    EXPECT_TRUE(Built(ask, 1, {72}).empty());  // no security of the channel's markets
    ask.ClearFiledList();
    EXPECT_TRUE(Built(ask, 1).empty());  // no field
}

// The packet's keys come in the order of CStockBase::operator<, also for codes of other lengths,
// bytes above 0x7F and ten-byte codes.
TEST(StockListAskTest, ReportFieldKeysFollowTheKeyOrder)
{
    std::vector<CStockBase> stocks = {
        CStockBase(1, "10"),         CStockBase(1, "1"),
        CStockBase(0, "ABCDEFGHIJ"), CStockBase(0, "ABCDEFGHIA"),
        CStockBase(0, "ABCDEFGH"),   CStockBase(1, "\xB0\xA1"),
        CStockBase(1, "Z"),          CStockBase(0, "ABCDEFGHI\xFF"),
        CStockBase(6, ""),
    };
    CStockReportFieldAsk ask;
    ask.AddField(static_cast<ENOWFIELD>(1));
    ask.SetStockList(stocks);
    // The request was given the unsorted list, so it has to reach this order by itself.
    std::sort(stocks.begin(), stocks.end());
    Bytes want = Head(0x2E, 1);
    Put16(want, 1);
    // The default markets 0, 1 and 6 cover all nine keys, so none is filtered out and only the
    // order is tested.
    Put32(want, static_cast<uint32_t>(stocks.size()));
    want.push_back(1);
    for (const CStockBase& s : stocks) PutKey(want, s);
    EXPECT_EQ(Built(ask, 1), want);
}

TEST(StockListAskTest, CapitalFlowPacketCarriesEveryKeyAndUnboundSerialsAreZero)
{
    CStockCapitalFlowAsk ask;
    Bytes want = Head(0x64, 9);
    Put16(want, 1);
    Put16(want, 0);
    EXPECT_EQ(Built(ask, 9), want);  // built also for no security

    ask.SetStockList({kHk, kSh});
    want = Head(0x64, 9);
    Put16(want, 1);
    Put16(want, 2);
    // Each entry is a 16-bit serial followed by the key, 13 bytes in all. With the 7 bytes before
    // the entries, two securities make 33. The keys keep the order in which they were set, unlike
    // the sorted report-field keys.
    Put16(want, 0);
    PutKey(want, kHk);
    Put16(want, 0);
    PutKey(want, kSh);
    EXPECT_EQ(Built(ask, 9, {0}), want);  // no market filter
}

TEST(StockListAskTest, RecentClosePacketAndUniqueAdd)
{
    CRecentNaturalClosePriceAsk ask;
    Bytes want = Head(0xA5, 3);
    // The count has 32 bits here, and a request without securities still builds a packet, of 7
    // bytes.
    Put32(want, 0);
    EXPECT_EQ(Built(ask, 3), want);
    ask.AddStock(kSz);
    ask.AddStock(kSh);
    // Adding kSz again changes nothing: the list stays at two and kSz keeps its first place.
    ask.AddStock(kSz);
    ASSERT_EQ(ask.GetReqStockList().size(), 2u);
    want = Head(0xA5, 3);
    Put32(want, 2);
    PutKey(want, kSz);
    PutKey(want, kSh);
    // Market 72 matches neither key, yet both are sent: the channel's markets do not filter this
    // request.
    EXPECT_EQ(Built(ask, 3, {72}), want);
}

// Counts that would wrap their signed 16-bit field are refused rather than sent wrapped.
TEST(StockListAskTest, CountsThatWouldWrapTheirFieldAreRefused)
{
    CStockCapitalFlowAsk flow;
    flow.SetStockList(ManyStocks(CStockCapitalFlowAsk::kMaxStocks));
    // The limit itself is still accepted; one more entry is what gets refused.
    EXPECT_EQ(Built(flow, 1).size(), 7u + 13u * CStockCapitalFlowAsk::kMaxStocks);
    // kSh is already the first entry of ManyStocks, so the refusal also shows that this AddStock
    // appends duplicates and that they count towards the limit.
    flow.AddStock(kSh);
    EXPECT_TRUE(Built(flow, 1).empty());

    CStockReportFieldAsk fields;
    // Without a security the packet would be empty anyway, and the refusal below would prove
    // nothing about the field count.
    fields.AddStock(kSh);
    fields.SetFieldList(std::vector<ENOWFIELD>(CStockReportFieldAsk::kMaxFields, static_cast<ENOWFIELD>(1)));
    EXPECT_FALSE(Built(fields, 1).empty());
    fields.AddField(static_cast<ENOWFIELD>(1));
    EXPECT_TRUE(Built(fields, 1).empty());
}

TEST(StockListAskTest, ListMembersAndMatch)
{
    CStockReportFieldAsk fields;
    fields.SetStockList({kSh, kSz, kSh});
    // Removes the first match only, so the second kSh stays behind kSz and the security still
    // counts as present.
    fields.RemoveStock(kSh);
    EXPECT_EQ(fields.GetStockList(), (std::vector<CStockBase>{kSz, kSh}));
    EXPECT_TRUE(fields.IsStockAskExist(kSh));
    fields.SetFieldList({static_cast<ENOWFIELD>(1), static_cast<ENOWFIELD>(2), static_cast<ENOWFIELD>(1)});
    // Fields are removed in the same way: {1, 2, 1} becomes {2, 1}.
    fields.RemoveField(static_cast<ENOWFIELD>(1));
    EXPECT_EQ(fields.GetFieldList(), (std::vector<ENOWFIELD>{static_cast<ENOWFIELD>(2), static_cast<ENOWFIELD>(1)}));
    // Matching follows the markets of the listed securities: kSz is in market 1, and nothing in
    // this list is in market 6.
    EXPECT_TRUE(fields.IsMatch(eQuoteExChannel, 1));
    EXPECT_FALSE(fields.IsMatch(eQuoteMainChannel, 6));

    CStockCapitalFlowAsk flow;
    flow.AddStock(kHk);
    EXPECT_TRUE(flow.IsMatch(eQuoteMainChannel, 6));
    EXPECT_FALSE(flow.IsMatch(eQuoteMainChannel, 0));
    CRecentNaturalClosePriceAsk close;
    // This request holds no securities when it is asked.
    EXPECT_FALSE(close.IsMatch(eQuoteMainChannel, 0));
}

// None of these requests is equal to another, not even to a copy of itself.
TEST(StockListAskTest, NeverEqual)
{
    CStockReportFieldAsk fields;
    fields.AddStock(kSh);
    CStockReportFieldAsk fieldsCopy(fields);
    CStockCapitalFlowAsk flow;
    CStockCapitalFlowAsk flowCopy(flow);
    CRecentNaturalClosePriceAsk close;
    CRecentNaturalClosePriceAsk closeCopy(close);
    EXPECT_FALSE(fields.EqualTo(static_cast<CAsk*>(&fieldsCopy)));
    EXPECT_FALSE(flow.EqualTo(static_cast<CAsk*>(&flowCopy)));
    EXPECT_FALSE(close.EqualTo(static_cast<CAsk*>(&closeCopy)));
    // Even the same object compares unequal, so EqualTo cannot be used to find one of these
    // requests in a list.
    EXPECT_FALSE(fields.EqualTo(static_cast<CAsk*>(&fields)));
    // The copy does carry the securities over, so the inequality does not come from differing
    // contents.
    EXPECT_EQ(fieldsCopy.GetStockList(), fields.GetStockList());
}

// A capital-flow reply: {u16 n at 3; u16 F at 5; u16 R at 7}; entries {u16 position; 2 bytes; u16 k;
// F bytes; k records of R bytes}.
Bytes FlowEntry(uint16_t position, uint16_t headSize, uint16_t records, uint16_t recordSize)
{
    Bytes e;
    Put16(e, position);
    Put16(e, 0);
    Put16(e, records);
    // The filler stands for the entry's head and records, whose contents the checks do not look
    // at. The size_t cast makes the product unsigned and wide: two 16-bit values multiplied as int
    // could overflow. Head 4 with 3 records of 8 gives 6 + 4 + 24 = 34 bytes.
    e.insert(e.end(), headSize + size_t(records) * recordSize, 0xAB);
    return e;
}
// The count n is written as given and not taken from the entries, so a row can claim 60000 entries
// and supply one.
Bytes FlowReply(uint16_t n, uint16_t headSize, uint16_t recordSize, const std::vector<Bytes>& entries)
{
    Bytes r = Head(0x64, 4);
    Put16(r, n);
    Put16(r, headSize);
    Put16(r, recordSize);
    for (const Bytes& e : entries) r.insert(r.end(), e.begin(), e.end());
    return r;
}

TEST(StockListAskTest, CapitalFlowResponseTable)
{
    CStockCapitalFlowAsk ask;
    ask.SetStockList({kSh, kSz, kHk});
    // The positions in a reply are indexes into the keys of this packet, so the same bytes are
    // passed back with every row.
    const Bytes request = Built(ask, 4);
    ASSERT_FALSE(request.empty());
    // Positions 2, 0, 1 name kHk, kSh, kSz, and the results keep the order of the reply. The
    // entries take 10, 34 and 18 bytes, so a wrong step over one would misplace the next.
    const Bytes valid = FlowReply(3, 4, 8, {FlowEntry(2, 4, 0, 8), FlowEntry(0, 4, 3, 8), FlowEntry(1, 4, 1, 8)});
    Bytes truncated = valid;
    truncated.pop_back();
    struct Row {
        const char* name;
        Bytes reply;
        int error;
        std::vector<CStockBase> results;
    };
    // A truncated reply yields nothing, although its first two entries are whole. A bad position
    // costs only its own entry: 3 lies beyond the indexes 0..2 and is passed over, while position
    // 1 still gives kSz.
    const std::vector<Row> rows = {
        {"valid, k records of R bytes advance 6 + F + k R", valid, 0, {kHk, kSh, kSz}},
        {"truncated last entry", truncated, 0, {}},
        {"count the packet cannot hold", FlowReply(60000, 4, 8, {FlowEntry(0, 4, 0, 8)}), 0, {}},
        {"position beyond the request", FlowReply(2, 0, 4, {FlowEntry(3, 0, 1, 4), FlowEntry(1, 0, 0, 4)}), 0, {kSz}},
        {"head only", FlowReply(0, 0, 0, {}), 0, {}},
        {"shorter than the head", Head(0x64, 4), 0, {}},
        {"error code", valid, 3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Seeded with a stale result, so that an empty list afterwards proves that OnResponse
        // cleared it.
        ask.SetRetStockList({kSh});
        Bytes reply = r.reply;
        ask.OnResponse(const_cast<uint8_t*>(request.data()), r.error, reply.data(),
                       static_cast<unsigned>(reply.size()));
        // A malformed reply does not change the result code: it stays 0, and only the empty list
        // tells the caller that nothing was read.
        EXPECT_EQ(ask.GetResult(), r.error);
        EXPECT_EQ(ask.GetRetStockList(), r.results);
    }
    ask.SetRetStockList({kSh});
    // Without the request packet the positions cannot be turned into securities, so even a valid
    // reply leaves the list empty.
    ask.OnResponse(nullptr, 0, const_cast<uint8_t*>(valid.data()), static_cast<unsigned>(valid.size()));
    EXPECT_TRUE(ask.GetRetStockList().empty());
}

TEST(StockListAskTest, ResultCodeOnlyResponses)
{
    CRecentNaturalClosePriceAsk close;
    CStockReportFieldAsk fields;
    uint8_t reply[3] = {0xA5, 0, 0};
    close.OnResponse(nullptr, 5, reply, sizeof(reply));
    // A null reply of length 0 is accepted here, and the error code is still recorded.
    fields.OnResponse(nullptr, 3, nullptr, 0);
    EXPECT_EQ(close.GetResult(), 5);
    EXPECT_EQ(fields.GetResult(), 3);
}

}  // namespace
