// Install work: real-time records, market-type classes, the status file at
// install, and the classes cleared for a market switched off.
#include "XmlKit.h"

#include "ClassManager.h"
#include "GbkText.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"

namespace {

using SZ = TStockDataRecordSZ;

// Writes the document where the market looks for its init file and builds from it, giving a null
// pointer when the build fails. The cast keeps an id above 127 from turning negative where char is
// signed. The move is needed because a conditional expression would otherwise copy the local
// pointer.
MarketPtr Built(char id, const std::string& stocks)
{
    MarketPtr m = NewMarket(id);
    WriteText(m->GetInitXmlPath(), FullDoc(static_cast<unsigned char>(id), stocks));
    return m->BuildMarketFromInitFile() ? std::move(m) : nullptr;
}

// The manager keeps two registries, and the flag picks the one that FindMarketTypeClass searches
// instead of FindClass. The returned pointer is for looking at the record; the tests do not delete
// it.
TClassRecord* NewClass(CClassManager* cm, const char* name, std::vector<CStockBase> stocks, bool bMarketType = false)
{
    auto* c = new TClassRecord(name);
    c->m_vecStock = std::move(stocks);
    if (bMarketType)
        cm->RegisterMarketTypeClass(c);
    else
        cm->RegisterClass(c);
    return c;
}

// A class that was not found reads as having no members, so callers can compare lists without a
// null check.
std::vector<CStockBase> Members(TClassRecord* c) { return c ? c->m_vecStock : std::vector<CStockBase>{}; }

TEST_F(MarketTest, InstallFillsNowRecordsAndMarketTypeClasses)
{
    CClassManager* cm = CQuoteDataManager::GetClassManager();
    NewClass(cm, "1-256", {CStockBase(1, "399999")}, true);   // this market's: emptied
    // The name is the market number, a dash and the type. "10-513" also starts with a 1, so
    // matching market 1 without the dash would empty this class too.
    NewClass(cm, "10-513", {CStockBase(10, "X")}, true);      // market 10's: kept
    MarketPtr m = Built(1, "<StockList count=\"3\"><Stock Code=\"000001\" Type=\"513\" SubType=\"3\" "
                           "PrevClose=\"9.5\"/><Stock Code=\"000002\" Type=\"513\"/>"
                           "<Stock Code=\"399001\" Type=\"256\"/></StockList>");
    ASSERT_TRUE(m);
    // A status file newer than the one applied is applied at install.
    WriteText(m->GetStatusFilePath(),
              "<MarketStatus><Attribute ID=\"1\"/><StockList><Stock Code=\"000002\" IsVIE=\"1\"/></StockList>"
              "</MarketStatus>");
    m->OnInstall();
    ASSERT_NE(m->GetNowRecords(), nullptr);
    EXPECT_TRUE(m->GetStock(1)->IsVIE());
    // The flag chooses between the class of the whole type and the one of the subtype. Both 513
    // stocks are in the first, but 000001 alone has SubType 3 and appears in the second.
    EXPECT_EQ(Members(cm->FindMarketTypeClass(TMarketType(1, 513), false)),
              (std::vector<CStockBase>{CStockBase(1, "000001"), CStockBase(1, "000002")}));
    EXPECT_EQ(Members(cm->FindMarketTypeClass(TMarketType(1, 513, 3), true)),
              std::vector<CStockBase>{CStockBase(1, "000001")});
    EXPECT_EQ(Members(cm->FindMarketTypeClass(TMarketType(1, 256), false)),
              std::vector<CStockBase>{CStockBase(1, "399001")});
    EXPECT_EQ(Members(cm->FindMarketTypeClass(TMarketType(10, 513), false)), std::vector<CStockBase>{CStockBase(10, "X")});
    TClassRecord* created = cm->FindMarketTypeClass(TMarketType(1, 513), false);
    ASSERT_NE(created, nullptr);
    // 000002 has no SubType and adds no subclass, so the single one is for subtype 3.
    EXPECT_EQ(created->m_vecSubClass.size(), 1u);

    // A second install refills the classes instead of adding twice.
    m->UpdateStockToSysClass();
    EXPECT_EQ(Members(cm->FindMarketTypeClass(TMarketType(1, 513), false)).size(), 2u);
}

TEST_F(MarketTest, InstallWithTheValidBitClearOnlyClearsClasses)
{
    CClassManager* cm = CQuoteDataManager::GetClassManager();
    // The bit has to be cleared before OnInstall, which then clears the classes and creates no
    // real-time records.
    CQuoteDataManager::GetMarketManager()->SetMarketValid(72, false);
    // The second stock belongs to market 18, yet the class must end up empty: it is cleared whole,
    // not just of market 72's stocks.
    NewClass(cm, kGbkGgtShenzhen, {CStockBase(72, "00700"), CStockBase(18, "00001")});
    NewClass(cm, "72-768", {CStockBase(72, "00700")}, true);
    MarketPtr m = Built(72, "<StockList count=\"1\"><Stock Code=\"00700\" Type=\"768\"/></StockList>");
    ASSERT_TRUE(m);
    m->OnInstall();
    EXPECT_EQ(m->GetNowRecords(), nullptr);
    EXPECT_TRUE(Members(cm->FindClass(kGbkGgtShenzhen)).empty());
    EXPECT_TRUE(Members(cm->FindMarketTypeClass(TMarketType(72, 768), false)).empty());
}

// Which named classes each market clears when switched off.
TEST_F(MarketTest, ClearMarketClassesTable)
{
    struct Case {
        char id;
        const char* cls;
        std::vector<CStockBase> after;  // of {this market's stock, market 99's stock}
    };
    const CStockBase other(99, "Z");
    // An empty result means the class is cleared whole, even of market 99's stock. Where other
    // remains, just the market's own stocks are taken out. The last row shows that clearing also
    // depends on the market: 70 clears this class and 7 leaves it alone.
    const Case cases[] = {
        {6, kGbkClassGzNewAndFirstDay, {}},
        {6, kGbkClassGzInnovationAuction, {}},
        {72, kGbkGgtShanghai, {}},
        {0, kGbkClassQualifiedInvestorBond, {other}},
        {1, kGbkClassQualifiedInstitutionBond, {other}},
        {70, kGbkClassLofIndex, {other}},
        {70, kGbkClassLofFinance, {other}},
        {7, kGbkClassLofIndex, {CStockBase(7, "A"), other}},  // not a class of market 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        CClassManager* cm = CQuoteDataManager::GetClassManager();
        TClassRecord* rec = NewClass(cm, c.cls, {CStockBase(c.id, "A"), other});
        MarketPtr m = NewMarket(c.id);
        ASSERT_TRUE(m);
        // Clearing needs the market's number but no built stock list, so it is called here on a
        // market that has loaded nothing.
        m->ClearMarketClasses();
        EXPECT_EQ(rec->m_vecStock, c.after);
    }
}

}  // namespace
