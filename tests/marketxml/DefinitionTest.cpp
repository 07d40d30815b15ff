// A build yields a market definition or fails, and the index stock is the
// element the document's "Index" numbers, whatever the builder skipped.
#include "XmlKit.h"

namespace {

// The index is the text put into the document's Index attribute, counted from zero.
struct IndexCase {
    const char* what;
    std::string list;
    const char* index;
    const char* expect;  // the index stock's code, "" for none
};

}  // namespace

TEST_F(MarketTest, IndexCountsTheDocumentsOwnElements)
{
    // In the first case the elements are 0 too long, 1 000001 and 2 000002, so Index 2 gives
    // 000002. Counting just the stocks kept would leave positions 0 and 1 and find nothing.
    const IndexCase cases[] = {
        {"after a code too long",
         "<StockList count=\"3\"><Stock Code=\"1234567890\"/><Stock Code=\"000001\"/><Stock Code=\"000002\"/>"
         "</StockList>",
         "2", "000002"},
        {"after an empty code",
         "<StockList count=\"3\"><Stock Code=\"\"/><Stock Code=\"000001\"/><Stock Code=\"000002\"/></StockList>", "1",
         "000001"},
        {"after a repeated code",
         "<StockList count=\"3\"><Stock Code=\"000001\"/><Stock Code=\"000001\"/><Stock Code=\"000002\"/>"
         "</StockList>",
         "2", "000002"},
        {"a repeated code itself",
         "<StockList count=\"2\"><Stock Code=\"000001\"/><Stock Code=\"000001\"/></StockList>", "1", "000001"},
        {"a skipped element", "<StockList count=\"2\"><Stock Code=\"1234567890\"/><Stock Code=\"000001\"/></StockList>",
         "0", ""},
        {"past the list", "<StockList count=\"1\"><Stock Code=\"000001\"/></StockList>", "1", ""},
        {"unsorted", "<StockList count=\"2\"><Stock Code=\"000009\"/><Stock Code=\"000002\"/></StockList>", "1",
         "000002"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.what);
        MarketPtr m = NewMarket(1);
        ASSERT_TRUE(BuildFull(m.get(), FullDoc(1, c.list, "12", c.index)));
        // An Index that names a skipped element or lies past the list leaves the code empty, yet
        // the build above still succeeds.
        EXPECT_STREQ(m->m_IndexStock.GetCode(), c.expect);
    }
}

TEST_F(MarketTest, ADocumentWithoutAMarketDefinitionFailsInEveryForm)
{
    // The list itself is valid, so the case that uses it fails for the missing Attribute alone.
    const std::string list = "<StockList Count=\"1\"><SK CO=\"IF01\" TY=\"1536\"/></StockList>";
    const struct {
        const char* what;
        std::string doc;
    } cases[] = {
        {"no root", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"},
        {"no Attribute", "<MarketBriefInit>" + list + "</MarketBriefInit>"},
        {"empty root", "<MarketBriefInit/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MarketPtr m = NewMarket(65);
        EXPECT_FALSE(BuildBrief(m.get(), c.doc));
        EXPECT_FALSE(m->m_bInit);
        // The same text goes through the full builder too, so both forms must refuse it.
        MarketPtr full = NewMarket(1);
        EXPECT_FALSE(BuildFull(full.get(), c.doc));
    }
    // With the attributes around it the same list builds, which ties the failures above to the
    // missing definition.
    MarketPtr good = NewMarket(65);
    EXPECT_TRUE(BuildBrief(good.get(), BriefDoc(list)));
}
