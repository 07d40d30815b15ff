// The report-field request of a class or list (CNowFieldAsk) and the summary sort request
// (CSummarySortAsk) over the handle store: golden packets, equality, channel match and replies.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandleStore.h"
#include "StockListAsk.h"
#include "support/QuotePackets.h"
#include "support/RecordPrinters.h"
#include "support/TestRoot.h"

using namespace handles_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the bytes that the field and summary sort requests send, and what they keep of the
// replies. Small helpers build requests from class names or stock lists and write the expected
// packets byte by byte, independently of the code under test. Class contents come from the store
// that FillStore fills before each test, so the expected counts depend on its records. Reply tests
// first deliver a good reply and then the one in question, which shows whether older results are
// cleared, kept or replaced.
class NowFieldAskTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        FillStore();
    }
};

// Low byte first: 0x0201 becomes 01 02.
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// A key takes 11 bytes: the market, then ten bytes of code filled up with zeros. The bounded
// length lets a code use all ten bytes without a closing NUL.
void PutKey(Bytes& b, const CStockBase& s)
{
    b.push_back(static_cast<uint8_t>(s.GetMarketID()));
    char code[10] = {};
    std::memcpy(code, s.GetCode(), strnlen(s.GetCode(), sizeof(code)));
    b.insert(b.end(), code, code + sizeof(code));
}
void PutF32(Bytes& b, float f)
{
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    b.insert(b.end(), raw, raw + 4);
}

// The packet; empty when the request sends nothing.
Bytes Built(CQuoteAskBase& ask, short index, const std::vector<char>& markets)
{
    CQuoteAskData out;
    if (ask.GetRequestData(index, markets, out) != 1) return {};
    return BytesOf(out);
}

// The second constructor argument is the user-defined flag: 0 asks by class, 1 by the request's
// own stock list.
CNowFieldAsk ClassAsk(const char* name, int field = 5)
{
    CNowFieldAsk ask(static_cast<ENOWFIELD>(field), 0);
    ask.SetClass(CStockClass(name));
    return ask;
}

CNowFieldAsk ListAsk(const std::vector<CStockBase>& stocks, int field = 5)
{
    CNowFieldAsk ask(static_cast<ENOWFIELD>(field), 1);
    ask.SetAskStockList(stocks);
    return ask;
}

// The classes are kept in the given order with repeats, which both the packet and the comparison
// depend on.
CSummarySortAsk SortAsk(short size, const std::vector<const char*>& names)
{
    CSummarySortAsk ask;
    ask.SetAskSize(size);
    std::vector<CStockClass> classes;
    for (const char* n : names) classes.emplace_back(n);
    ask.SetAskClass(classes);
    return ask;
}

TEST_F(NowFieldAskTest, Defaults)
{
    CNowFieldAsk field;
    EXPECT_EQ(field.GetAskType(), 28);
    EXPECT_EQ(field.GetAskField(), 5);
    EXPECT_FALSE(field.IsUserDef());
    CSummarySortAsk sort;
    EXPECT_EQ(sort.GetAskType(), 29);
    EXPECT_TRUE(sort.GetRetData().empty());
}

TEST_F(NowFieldAskTest, GoldenPackets)
{
    const CStockBase sh(0, "600000"), sz(1, "000001"), sh2(0, "600036");
    // A class with market types: every type, whatever the channel serves; the field's low byte.
    Bytes types{0x32, 7, 0, 0x07};
    // The six bytes before the selectors are the packet type, the index 7 as u16, the field and
    // this count. Field 0x1207 is sent as 07.
    Put16(types, 2);
    // A selector is three bytes, a market and a u16 type. The comma keeps both writes inside the
    // loop without braces.
    for (uint16_t t : {0x201, 0x202}) types.push_back(0), Put16(types, t);
    // A class without market types: its securities of the channel's markets.
    Bytes funds{0x33, 7, 0, 5};
    // Funds holds 0/510050 and 1/159915; a channel that serves market 1 leaves one of them.
    Put16(funds, 1);
    PutKey(funds, S(1, "159915"));
    // The request's own list, kept the same way.
    Bytes list{0x33, 7, 0, 5};
    // Three stocks go in, but 1/000001 is dropped for a channel of market 0. The count is that of
    // the stocks sent.
    Put16(list, 2);
    PutKey(list, sh);
    PutKey(list, sh2);
    // Summary sort: the types of every class in class order (GEM3's sub-typed selector gives none).
    Bytes sort{0x35, 7, 0};
    // This form has no field byte; the ask size 10 comes before the selector count.
    Put16(sort, 10);
    // SHA is named twice and its two selectors are sent twice, hence 4. Funds adds none, as its
    // stocks are not used here.
    Put16(sort, 4);
    for (uint16_t t : {0x201, 0x202}) sort.push_back(0), Put16(sort, t);
    for (uint16_t t : {0x201, 0x202}) sort.push_back(0), Put16(sort, t);

    CNowFieldAsk typesAsk = ClassAsk("SHA", 0x1207), fundsAsk = ClassAsk("Funds"), fundsElsewhere = ClassAsk("Funds");
    CNowFieldAsk absent = ClassAsk("Nope"), listAsk = ListAsk({sh, sz, sh2}), emptyList = ListAsk({});
    CSummarySortAsk sortAsk = SortAsk(10, {"SHA", "Funds", "GEM3", "SHA"}), sortNone = SortAsk(10, {"Funds", "GEM3"});
    const struct {
        const char* what;
        CQuoteAskBase* ask;
        std::vector<char> markets;
        Bytes packet;
    } cases[] = {
        {"class types", &typesAsk, {1}, types},
        {"class securities", &fundsAsk, {1}, funds},
        {"no class security on the channel", &fundsElsewhere, {6}, {}},
        {"an unknown class", &absent, {0, 1}, {}},
        {"own list", &listAsk, {0}, list},
        {"empty own list", &emptyList, {0, 1}, {}},
        {"summary sort", &sortAsk, {}, sort},
        {"summary sort without types", &sortNone, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Built(*c.ask, 7, c.markets), c.packet);
    }
}

TEST_F(NowFieldAskTest, CountsThatWouldWrapAreRefused)
{
    // 65536 stocks are one more than a u16 count can hold; the count would wrap to 0 in front of a
    // full list.
    std::vector<CStockBase> many(0x10000, CStockBase(0, "600000"));
    CNowFieldAsk list = ListAsk(many);
    EXPECT_TRUE(Built(list, 1, {0}).empty());
    many.pop_back();
    CNowFieldAsk fits = ListAsk(many);
    // The largest list that fits: 6 + 11 * 65535 = 720891 bytes.
    EXPECT_EQ(Built(fits, 1, {0}).size(), 6u + 11u * 0xFFFF);

    auto* wide = new TClassRecord("Wide");
    // 32768 selectors are one more than a signed 16-bit count holds. The summary sort refuses
    // them, while the field request below sends them.
    wide->m_vecSubClass.assign(0x8000, TMarketType(0, 0x201));
    CQuoteDataManager::GetClassManager()->RegisterClass(wide);
    CSummarySortAsk sort = SortAsk(1, {"Wide"});
    EXPECT_TRUE(Built(sort, 1, {0}).empty());
    CNowFieldAsk field = ClassAsk("Wide");  // 32768 selectors fit a u16 count
    EXPECT_EQ(Built(field, 1, {0}).size(), 6u + 3u * 0x8000);
}

TEST_F(NowFieldAskTest, Equality)
{
    const CStockBase a(0, "600000"), b(1, "000001");
    CNowFieldAsk base = ClassAsk("SHA");
    CNowFieldAsk sameClass = ClassAsk("SHA"), otherClass = ClassAsk("Funds"), otherField = ClassAsk("SHA", 6);
    CNowFieldAsk listAB = ListAsk({a, b}), listAB2 = ListAsk({a, b}), listBA = ListAsk({b, a});
    CNowFieldAsk flagOnly = ClassAsk("SHA");
    // The class stays the same and only the flag differs, so the flag must take part in the
    // comparison.
    flagOnly.SetUserDef(1);
    CSummarySortAsk sort = SortAsk(1, {"SHA", "Funds"}), sort2 = SortAsk(1, {"SHA", "Funds"});
    CSummarySortAsk sortSize = SortAsk(2, {"SHA", "Funds"}), sortOrder = SortAsk(1, {"Funds", "SHA"});
    CSummarySortAsk sortShort = SortAsk(1, {"SHA"});
    // Requests of different kinds are compared in both directions, so EqualTo has to check the
    // kind before it looks at members of its own type.
    const struct {
        const char* what;
        CQuoteAskBase* a;
        CAsk* b;
        bool equal;
    } cases[] = {
        {"same class", &base, &sameClass, true},     {"other class", &base, &otherClass, false},
        {"other field", &base, &otherField, false},  {"other flag", &base, &flagOnly, false},
        {"same list", &listAB, &listAB2, true},      {"list in another order", &listAB, &listBA, false},
        {"another kind", &base, &sort, false},       {"same sort", &sort, &sort2, true},
        {"other ask size", &sort, &sortSize, false}, {"classes in another order", &sort, &sortOrder, false},
        {"fewer classes", &sort, &sortShort, false}, {"sort against a field request", &sort, &base, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a->EqualTo(c.b), c.equal);
    }
}

TEST_F(NowFieldAskTest, ChannelMatch)
{
    CNowFieldAsk types = ClassAsk("SHA"), funds = ClassAsk("Funds"), absent = ClassAsk("Nope");
    CNowFieldAsk list = ListAsk({S(6, "00700")});
    list.SetClass(CStockClass("SHA"));  // flag 1: the class is not looked at
    // Funds has a stock in market 1, yet the sort does not match there: it goes by market types
    // alone, and SHA's are in market 0.
    CSummarySortAsk sort = SortAsk(1, {"Funds", "SHA"});
    // A class with market types matches by their markets; one without them, such as Funds, matches
    // by its stocks' markets 0 and 1. A class without a record matches neither way.
    const struct {
        CQuoteAskBase* ask;
        char market;
        bool match;
    } cases[] = {
        {&types, 0, true}, {&types, 1, false},  // by its types only
        {&funds, 1, true}, {&funds, 0, true},  {&funds, 6, false}, {&absent, 0, false},
        {&list, 6, true},  {&list, 0, false},  {&sort, 0, true},   {&sort, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ask->GetAskType() << "/" << int(c.market));
        EXPECT_EQ(c.ask->IsMatch(eQuoteMainChannel, c.market), c.match);
    }
}

// A 0x33 reply: u16 count at 3, items {u8 present; u32 value}.
Bytes FieldReply(uint16_t count, const std::vector<uint8_t>& present)
{
    Bytes b{0x33, 7, 0};
    Put16(b, count);
    // An absent item still takes its five bytes, so the items stay aligned with the stocks of the
    // request.
    for (uint8_t p : present) b.insert(b.end(), {p, 1, 2, 3, 4});
    return b;
}

TEST_F(NowFieldAskTest, FieldReplies)
{
    const CStockBase a(0, "600000"), b(1, "000001"), c(0, "600036");
    CNowFieldAsk ask = ListAsk({a, b, c});
    CQuoteAskData request;
    // The built packet is handed back with the reply. Its stock list gives the reply's items their
    // keys, because the items carry none.
    ASSERT_EQ(ask.GetRequestData(7, {0, 1}, request), 1);
    CNowFieldAsk classAsk = ClassAsk("SHA");
    CQuoteAskData classRequest;
    ASSERT_EQ(classAsk.GetRequestData(7, {0}, classRequest), 1);

    // The middle item is absent, so a and c remain; 2 counts as present just like 1.
    const Bytes good = FieldReply(3, {1, 0, 2});
    Bytes cut = good;
    cut.pop_back();
    const struct {
        const char* what;
        Bytes reply;
        int error;
        bool classForm;
        std::vector<CStockBase> results;
    } cases[] = {
        {"present items", good, 0, false, {a, c}},
        {"a count other than the request's", FieldReply(2, {1, 1}), 0, false, {}},
        {"an item cut short", cut, 0, false, {}},
        {"head only", Bytes{0x33, 7}, 0, false, {}},
        {"an error code", good, 3, false, {}},
        {"the class form", good, 0, true, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CNowFieldAsk& target = k.classForm ? classAsk : ask;
        CQuoteAskData& req = k.classForm ? classRequest : request;
        // A good reply comes first, so an empty result afterwards shows that the list was cleared
        // and not merely never filled. In the class form even this reply yields no stocks.
        target.OnResponse(req.GetData(), 0, const_cast<uint8_t*>(good.data()), static_cast<unsigned>(good.size()));
        Bytes reply = k.reply;
        target.OnResponse(req.GetData(), k.error, reply.data(), static_cast<unsigned>(reply.size()));
        EXPECT_EQ(target.GetRetStockList(), k.results);
        EXPECT_EQ(target.GetResult(), k.error);
    }
}

// A 0x35 reply of n records, then `extra` bytes.
Bytes SortReply(int n, size_t extra)
{
    Bytes b{0x35, 7, 0};
    for (int i = 0; i < n; ++i) {
        b.push_back(static_cast<uint8_t>(i % 2));
        // The first code fills all ten bytes and has no closing NUL, so the reader must stop at
        // the field's width.
        const std::string code = i == 0 ? "1234567890" : std::to_string(600000 + i);
        char field[10] = {};
        std::memcpy(field, code.data(), code.size());
        b.insert(b.end(), field, field + 10);
        PutF32(b, 1.5f * static_cast<float>(i));
        PutF32(b, -2.0f);
    }
    // A record is 1 + 10 + 4 + 4 = 19 bytes, so up to 18 extra bytes do not make another one.
    b.insert(b.end(), extra, 0xEE);
    return b;
}

TEST_F(NowFieldAskTest, SummarySortReplies)
{
    // A reply must hold nine lists of the ask size, so size 2 needs 18 records. For size 1 that is
    // 3 + 9 * 19 = 174 bytes. Eight records with 18 extra bytes make 173 and are refused, one byte
    // short. Size 0 accepts a reply without records and empties the results, whereas a negative
    // size is refused.
    const struct {
        const char* what;
        short size;
        Bytes reply;
        int error;
        size_t results;  // after a first reply of 9 records to an ask of size 1 (kept when refused)
        bool replaced;
    } cases[] = {
        {"nine lists of one", 1, SortReply(9, 0), 0, 9, true},
        {"18 bytes more are ignored", 1, SortReply(9, 18), 0, 9, true},
        {"nine lists of two", 2, SortReply(18, 0), 0, 18, true},
        {"a record more", 1, SortReply(10, 0), 0, 9, false},
        {"a record fewer", 1, SortReply(8, 18), 0, 9, false},
        {"shorter than the head", 1, Bytes{0x35, 7}, 0, 9, false},
        {"an error code", 1, SortReply(9, 0), 3, 9, false},
        {"a negative ask size", -1, SortReply(0, 0), 0, 9, false},
        {"size 0 and no record", 0, SortReply(0, 5), 0, 0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CSummarySortAsk ask = SortAsk(1, {"SHA"});
        Bytes first = SortReply(9, 0);
        // Offset 5 is the second character of the first code, after the three-byte head, the
        // market and the first character.
        first[5] = 'X';  // tells the first reply's records from the second's
        // No request packet is needed here, as the records carry their own stock keys.
        ask.OnResponse(nullptr, 0, first.data(), static_cast<unsigned>(first.size()));
        ASSERT_EQ(ask.GetRetData().size(), 9u);
        // The size set at the time of the reply decides how many records are expected, so it is
        // changed between the two replies.
        ask.SetAskSize(k.size);
        Bytes reply = k.reply;
        ask.OnResponse(nullptr, k.error, reply.data(), static_cast<unsigned>(reply.size()));
        ASSERT_EQ(ask.GetRetData().size(), k.results);
        // An empty result has no first or last element to look at.
        if (k.results == 0) continue;
        const CSummarySortAsk::TSummaryData& d0 = ask.GetRetData()[0];
        EXPECT_EQ(d0.m_Stock, CStockBase(0, k.replaced ? "1234567890" : "1X34567890"));
        const CSummarySortAsk::TSummaryData& last = ask.GetRetData().back();
        // The first value grows by 1.5 per record, so the last is 12 for nine records and 25.5 for
        // 18. This proves that the whole list was read, and it holds for a kept first reply too.
        EXPECT_EQ(last.m_fValue1, 1.5f * static_cast<float>(k.results - 1));
        EXPECT_EQ(last.m_fValue2, -2.0f);
        EXPECT_EQ(last.m_Stock.GetMarketID(), static_cast<char>((k.results - 1) % 2));
    }
}

}  // namespace
