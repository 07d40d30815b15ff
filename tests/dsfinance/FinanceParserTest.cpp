// The three finance parsers: the record layouts against hand-built images,
// the md5 of set 1, and the replies that give no records.
#include "FinanceKit.h"

namespace {

using F = CFinanceDataManager;

// Cells in a row carry no names, so the fund rows below must list their values in exactly this
// order.
const std::vector<Column> kFundColumns = {
    {"tradingcode", CELL_TEXT}, {"listeddate", CELL_INT32}, {"publdate", CELL_INT32},
    {"sc_startdate", CELL_INT32}, {"sc_enddate", CELL_INT32}, {"sc_endshares", CELL_DOUBLE},
    {"nv_unitnetvalue", CELL_FLOAT},
};

const std::vector<Column> kBondColumns = {
    {"tradingcode", CELL_TEXT},          {"listeddate", CELL_INT32},          {"bi_interesttype", CELL_TEXT},
    {"ci_convtermstartdate", CELL_INT32}, {"ci_convtermenddate", CELL_INT32}, {"ci_callpriceend", CELL_DOUBLE},
    {"icr_creditrating", CELL_TEXT},     {"cr_creditrating", CELL_TEXT},      {"ccp_convertprice", CELL_DOUBLE},
    {"cra_issueamount", CELL_DOUBLE},    {"cra_remainingamount", CELL_DOUBLE}, {"cra_lastconbdrate", CELL_DOUBLE},
    {"ir_interestrate", CELL_DOUBLE},    {"ir_currinterest", CELL_DOUBLE},    {"remain_years", CELL_DOUBLE},
    {"remain_interest", CELL_DOUBLE},    {"crepurpr_startdate", CELL_INT32},  {"crepurpr_enddate", CELL_INT32},
    {"crepurpr_triggerprice", CELL_DOUBLE}, {"credempr_triggerprice", CELL_DOUBLE},
    {"cv_pdmaturityvalue", CELL_DOUBLE}, {"cv_pdpremiumrate", CELL_DOUBLE},   {"cv_tradingday", CELL_INT32},
    {"ccpi_ifoption", CELL_INT32},
};

// The roe column stands third, so a row built for the list without it goes straight from the end
// date to the operating profit.
const std::vector<Column> kStockColumns = {
    {"tradingcode", CELL_TEXT},         {"enddate", CELL_INT32},
    {"roe", CELL_DOUBLE},               {"operatingprofit", CELL_DOUBLE},
    {"npparentcompanyowners", CELL_DOUBLE}, {"operatingrevenue", CELL_DOUBLE},
    {"totalassets", CELL_DOUBLE},       {"sewithoutmi", CELL_DOUBLE},
    {"totalprofit", CELL_DOUBLE},       {"npparentcompanyownersyoy", CELL_DOUBLE},
    {"operatingrevenueyoy", CELL_DOUBLE},
};

// Works on its own copy, which leaves the shared column lists intact. Rows used with the result
// must leave out the same cell, or the later values shift by one column.
std::vector<Column> Without(std::vector<Column> columns, const std::string& name)
{
    std::erase_if(columns, [&](const Column& c) { return c.name == name; });
    return columns;
}

// One value for each of the 24 bond columns, in their order. The C++ type of a literal decides
// whether Encode writes an integer, a real or a text, hence the explicit int64_t. The two ratings
// are parameters because their lengths are what the bond test is about.
std::vector<Cell> BondRow(const std::string& symbol, const std::string& icr, const std::string& cr)
{
    return {symbol, int64_t{20200102}, std::string("FixedAndProgressive!"), int64_t{20210101}, int64_t{20270101},
            103.5, icr, cr, 12.25, 5e8, 3.25e8, 0.5, 1.5, 0.8, 4.75, 6.5, int64_t{20250101}, int64_t{20260101},
            8.5, 16.25, 101.5, 22.5, int64_t{17}, int64_t{1}};
}

CFinanceData Only(const TFinanceTable& table, char market, const char* code)
{
    auto it = table.find(CStockBase(market, code));
    // A fatal assertion cannot be used in a function that returns a value. The miss is recorded,
    // and an empty record is returned so that the end iterator is never dereferenced.
    EXPECT_NE(it, table.end()) << code;
    return it == table.end() ? CFinanceData() : it->second;
}

using Parser = void (*)(CString&, CMatrixResponseData&, TFinanceTable&);

// The one record a reply of one row gives, with the md5 it reads.
CFinanceData ParseOne(Parser parser, const std::vector<Set>& sets, const std::string& md5, char market,
                      const char* code)
{
    // Kept as a named local because it owns both the encoded body and the parsed reply that the
    // parser reads from.
    ParsedReply reply(sets);
    CString read;
    TFinanceTable table;
    parser(read, reply.get(), table);
    // Checked apart from the lookup, so that an extra record under another key fails the test too.
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(read, md5.c_str());
    return Only(table, market, code);
}

TEST(FinanceParsers, FundRecordMatchesItsImage)
{
    const CFinanceData rec = ParseOne(F::ParseFundFinance,
                                      {{kFundColumns,
                                        {{std::string("510300.SSE"), int64_t{20120528}, int64_t{20250930},
                                          int64_t{20250701}, int64_t{20250930}, 1.25e10, 4.125}}},
                                       Md5Set("a1b2")},
                                      "a1b2", 0, "510300");
    Image image;
    // The four dates follow each other from offset 16 in steps of 4: listing, publication, then
    // start and end of the share period.
    image.Code("510300", 0).I32(16, 20120528).I32(20, 20250930).I32(24, 20250701).I32(28, 20250930);
    // The share count appears twice, at 32 and at 40, though the reply has a single column for it.
    image.F64(32, 1.25e10).F64(40, 1.25e10).F64(48, 4.125);
    EXPECT_TRUE(image.Matches(rec));
}

TEST(FinanceParsers, BondRecordMatchesItsImageWithBoundedTexts)
{
    // A rating of four characters keeps one NUL after it; one of five fills its field; the
    // interest type of 20 bytes fills its 16 bytes.
    const CFinanceData rec = ParseOne(F::ParseBondFinance,
                                      {{kBondColumns, {BondRow("113050.SSE", "AA+x", "AAA-x")}}, Md5Set("beef")},
                                      "beef", 0, "113050");
    Image image;
    // The 20 characters of the interest type are cut to 16, which fill bytes 56 to 71; the next
    // field starts at 72, so one character more would overwrite it.
    image.Code("113050", 0).I32(16, 20200102).Text(56, "FixedAndProgress").I32(72, 20210101).I32(76, 20270101);
    // The rating fields are 5 bytes each. "AA+x" takes 88 to 91 and leaves 92 zero, while "AAA-x"
    // takes 93 to 97 with no NUL, so a reader must limit its length to the field.
    image.F64(80, 103.5).Text(88, "AA+x").Text(93, "AAA-x").F64(104, 12.25).F64(112, 5e8).F64(120, 3.25e8);
    image.F64(128, 0.5).F64(136, 1.5).F64(144, 0.8).F64(152, 4.75).F64(160, 6.5).I32(168, 20250101);
    image.I32(172, 20260101).F64(176, 8.5).F64(184, 16.25).F64(192, 101.5).F64(200, 22.5).I32(208, 17);
    image.I32(212, 1);
    EXPECT_TRUE(image.Matches(rec));
    // Ties the getter to the offset the parser fills, 120, and not to the issue amount of 5e8 at
    // 112.
    EXPECT_EQ(rec.GetRemainingAmount(), 3.25e8);
}

TEST(FinanceParsers, StockRecordMatchesItsImageAndAMissingColumnReadsZero)
{
    const CFinanceData rec = ParseOne(F::ParseStockFinance,
                                      {{Without(kStockColumns, "roe"),
                                        {{std::string("000001.SZSE"), int64_t{20250930}, 2.5e9, 1.75e9, 9e9, 5e11,
                                          4e10, 2.25e9, -12.5, 7.25}}},
                                       Md5Set("c0ffee")},
                                      "c0ffee", 1, "000001");
    Image image;
    // The end date lies at 28 in a stock record. Bytes 16 to 27 are not written here, and as the
    // image starts zeroed, the comparison also demands that the parser leaves them zero.
    image.Code("000001", 1).I32(28, 20250930).F64(64, 2.5e9).F64(72, 1.75e9).F64(80, 9e9).F64(88, 5e11);
    image.F64(96, 4e10).F64(104, 2.25e9).F64(112, -12.5).F64(120, 7.25);  // 56 (roe) stays 0
    EXPECT_TRUE(image.Matches(rec));
    EXPECT_EQ(rec.GetEndDate(), 20250930);
    // The profit getter must read offset 72; the operating profit beside it at 64 is 2.5e9, so a
    // slip by one field would show.
    EXPECT_EQ(rec.GetParentNetProfit(), 1.75e9);
}

TEST(FinanceParsers, RepliesThatGiveNoRecords)
{
    // The parsers differ in when they read the md5. With an empty set 0, fund and stock leave it
    // empty, while bond still takes "bb", though not when a rating column is missing. The
    // nine-character code is skipped and not cut short, since a shortened code would be the key of
    // another security.
    struct Case {
        const char* what;
        Parser parser;
        std::vector<Set> sets;
        const char* md5;
    } cases[] = {
        {"no result set", F::ParseStockFinance, {}, ""},
        {"fund without nv_unitnetvalue", F::ParseFundFinance,
         {{Without(kFundColumns, "nv_unitnetvalue"), {{std::string("510300.SSE"), int64_t{1}, int64_t{2}, int64_t{3},
                                                       int64_t{4}, 5.0}}},
          Md5Set("aa")},
         ""},
        {"fund with an empty set 0", F::ParseFundFinance, {{kFundColumns, {}}, Md5Set("aa")}, ""},
        {"bond with an empty set 0 still reads the md5", F::ParseBondFinance, {{kBondColumns, {}}, Md5Set("bb")}, "bb"},
        {"bond without a rating column", F::ParseBondFinance,
         {{Without(kBondColumns, "cr_creditrating"), {}}, Md5Set("bb")}, ""},
        {"stock with an empty set 0", F::ParseStockFinance, {{kStockColumns, {}}, Md5Set("cc")}, ""},
        {"a code longer than the record's field", F::ParseFundFinance,
         {{kFundColumns, {{std::string("123456789.SSE"), int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, 5.0, 6.0}}}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsedReply reply(c.sets);
        // The old text must be gone in every case, so a parser has to clear the md5 even when it
        // gives up early.
        CString md5 = "stale";
        TFinanceTable table;
        c.parser(md5, reply.get(), table);
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(md5, c.md5);
    }
}

TEST(FinanceParsers, TheLaterRowOfAKeyIsHeldAndSymbolsMapToMarkets)
{
    ParsedReply reply({{kStockColumns,
                        {{std::string("600000.SSE"), int64_t{20240331}, 1.0, 0.0, 10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                         {std::string("830799.BJ"), int64_t{20240630}, 2.0, 0.0, 20.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                         {std::string("600000.sse"), int64_t{20240930}, 3.0, 0.0, 30.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}}}});
    CString md5 = "stale";
    TFinanceTable table;
    F::ParseStockFinance(md5, reply.get(), table);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(md5, "");  // no set 1
    EXPECT_EQ(Only(table, 0, "600000").GetEndDate(), 20240930);
    EXPECT_EQ(Only(table, 0, "600000").GetParentNetProfit(), 30.0);
    // The suffix "BJ" maps to market 7, and the record carries that number as well as the key.
    EXPECT_EQ(Only(table, 7, "830799").GetMarketID(), 7);
}

}  // namespace

namespace {

TEST(FinanceTable, FinishOrdersByKeyAndKeepsTheLastRowOfAKey)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, const char*>> rows;  // (market, code), appended in this order
        std::vector<std::pair<int, const char*>> held;  // in key order, with the index of the row held
        // For each held key, the index in rows of the record expected there. In the shuffled case
        // (0, "510300") was appended last, at index 4, and sorts first, so the list begins with 4.
        std::vector<int> from;
    } cases[] = {
        {"in order", {{0, "600000"}, {0, "600001"}, {1, "000001"}}, {{0, "600000"}, {0, "600001"}, {1, "000001"}}, {0, 1, 2}},
        {"shuffled", {{1, "000002"}, {0, "600000"}, {72, "00700"}, {1, "000001"}, {0, "510300"}},
         {{0, "510300"}, {0, "600000"}, {1, "000001"}, {1, "000002"}, {72, "00700"}}, {4, 1, 3, 0, 2}},
        {"a key twice", {{1, "000001"}, {0, "600000"}, {1, "000001"}}, {{0, "600000"}, {1, "000001"}}, {1, 2}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFinanceTable table;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            CFinanceData rec;
            // Tags the record with its position in the input, which later shows whether it moved
            // along with its key and which of two duplicates survived.
            rec.SetInt(CFinanceData::kStockEndDate, static_cast<int32_t>(i));
            table.Append(CStockBase(static_cast<char>(c.rows[i].first), c.rows[i].second), rec);
        }
        // Order and uniqueness hold only after this call, so iteration and find come after it.
        table.Finish();
        // Stops here on a wrong size, as the loop below would otherwise index past the end of held
        // and from.
        ASSERT_EQ(table.size(), c.held.size());
        size_t k = 0;
        for (const auto& [key, rec] : table) {
            EXPECT_EQ(key, CStockBase(static_cast<char>(c.held[k].first), c.held[k].second));
            EXPECT_EQ(rec.GetEndDate(), c.from[k]);
            // A lookup must land on the very element the iteration is at, which ties find to the
            // key order.
            EXPECT_EQ(table.find(key), table.begin() + static_cast<long>(k));
            ++k;
        }
        // Also run for the empty table, where find has to return end without touching an element.
        EXPECT_EQ(table.find(CStockBase(0, "999999")), table.end());
    }
}

// Rows appended past the first room (which grows), then copied and moved: every record stays with its key.
TEST(FinanceTable, GrowingAndCopyingKeepEachRecordWithItsKey)
{
    CFinanceTable table;
    char code[16];
    // Appended in descending order, so sorting has to move the records: code "600049" with tag
    // 1049 goes in first and must come out last.
    for (int i = 49; i >= 0; --i) {
        CFinanceData rec;
        rec.SetInt(CFinanceData::kStockEndDate, 1000 + i);
        // The two-digit padding keeps all codes at six characters, so text order equals number
        // order: 7 gives "600007", which sorts before "600010".
        std::snprintf(code, sizeof code, "6000%02d", i);
        table.Append(CStockBase(0, code), rec);
    }
    table.Finish();
    // Taken before the move, so the check at the end also shows that emptying and refilling the
    // source does not reach into the copy.
    const CFinanceTable copy = table;
    // A table moved from is empty and takes rows again.
    const CFinanceTable moved = std::move(table);
    EXPECT_EQ(moved.size(), 50u);
    EXPECT_TRUE(table.empty());
    // A key of market 1, which none of the 50 rows used, so finding it proves that the new row
    // went in.
    table.Append(CStockBase(1, "000001"), CFinanceData());
    table.Finish();
    EXPECT_NE(table.find(CStockBase(1, "000001")), table.end());
    ASSERT_EQ(copy.size(), 50u);
    int i = 0;
    for (const auto& [key, rec] : copy) {
        std::snprintf(code, sizeof code, "6000%02d", i);
        EXPECT_EQ(key, CStockBase(0, code));
        EXPECT_EQ(rec.GetEndDate(), 1000 + i);
        // The record array is read by plain index here, so it must itself be in key order and not
        // just be reachable through the iterator.
        EXPECT_EQ(copy.records()[i].GetEndDate(), 1000 + i);  // laid out in key order
        ++i;
    }
}

}  // namespace
