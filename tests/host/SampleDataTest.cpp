// The sample data generator: deterministic, plausible, and its documents are what the market
// builders read (full and brief form), with GBK names.
#include <tinyxml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "SampleData.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace {

// Opens the file in binary so that the bytes come back unchanged. A file that cannot be opened
// gives an empty string, so a caller sees it as a failed comparison.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only the seed and the two counts are set. The rest keeps its defaults, so two calls with one
// seed describe the same data.
sampledata::Options Small(uint32_t seed)
{
    sampledata::Options o;
    o.seed = seed;
    o.shCount = 40;
    o.szCount = 25;
    return o;
}

}  // namespace

TEST(SampleData, TheSameSeedGivesTheSameMarkets)
{
    std::string a, b, c;
    ASSERT_TRUE(sampledata::FullInitXml(sampledata::Generate(Small(7))[0], &a));
    ASSERT_TRUE(sampledata::FullInitXml(sampledata::Generate(Small(7))[0], &b));
    // Without a second seed, a generator that ignored its seed would pass the equality check.
    ASSERT_TRUE(sampledata::FullInitXml(sampledata::Generate(Small(8))[0], &c));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(SampleData, MarketsArePlausible)
{
    // Uses the default options because Small() asks for only 40 and 25 securities, too few for the
    // minimum of 200 below.
    const auto markets = sampledata::Generate(sampledata::Options{});
    ASSERT_EQ(markets.size(), 2u);
    for (const sampledata::Market& m : markets) {
        EXPECT_GE(m.securities.size(), 200u);
        std::set<std::string> names;
        for (size_t i = 0; i < m.securities.size(); ++i) {
            const sampledata::Security& s = m.securities[i];
            if (i > 0) {
                EXPECT_LT(m.securities[i - 1].code, s.code);  // strictly ascending
            }
            EXPECT_EQ(s.code.size(), 6u);
            EXPECT_GT(s.prevClose, 1.0);
            // The open may lie at most 2.1 percent either side of the previous close: for 10.00,
            // between 9.79 and 10.21.
            EXPECT_LE(std::fabs(s.open / s.prevClose - 1.0), 0.021);
            // insert().second is false for a name already present. The set is made anew for each
            // market, so the two markets may share a name.
            EXPECT_TRUE(names.insert(s.name).second) << s.name;
            std::string gbk;
            // GBK takes two bytes for a Chinese character, so four of them fill the eight bytes.
            // The length must be measured after conversion, as UTF-8 would need twelve.
            EXPECT_TRUE(sampledata::ToGbk(s.name, &gbk));
            EXPECT_LE(gbk.size(), 8u);  // fits the short-name field of both markets
        }
        EXPECT_EQ(m.securities[size_t(m.indexPosition)].type, 0x100);
    }
}

// Every document builds a market with the library's own builder.
class SampleDocumentTest : public TestRoot {};

TEST_F(SampleDocumentTest, TheBuildersReadBothForms)
{
    const auto markets = sampledata::Generate(Small(3));
    for (const sampledata::Market& m : markets) {
        for (bool brief : {false, true}) {
            std::string xml;
            ASSERT_TRUE(brief ? sampledata::BriefInitXml(m, &xml) : sampledata::FullInitXml(m, &xml));
            // The document parses as TinyXML reads it (legacy encoding: GBK bytes pass through).
            TiXmlDocument doc;
            doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_LEGACY);
            // Checked ahead of the builder, whose plain bool would not say what is wrong with the
            // XML.
            ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();

            // Each pass gets a new market object, so values read from the full form cannot satisfy
            // the checks of the brief form.
            MarketPtr market = NewMarket(char(m.id));
            ASSERT_NE(market, nullptr);
            market->m_bDeferredDelete = false;
            // The market names the path itself, which puts the file where its builder will look
            // for it.
            const std::string path = brief ? market->GetBriefInitXmlPath().GetString() : market->GetInitXmlPath().GetString();
            ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), xml.data(), int(xml.size())));
            ASSERT_TRUE(brief ? market->BuildMarketFromBriefInitFile() : market->BuildMarketFromInitFile())
                << int(m.id) << (brief ? " brief" : " full");
            EXPECT_EQ(market->GetStockCount(), int(m.securities.size()));
            EXPECT_EQ(market->m_nDate, m.date);
            EXPECT_EQ(market->m_dwCheckSum, m.checksum);
            EXPECT_EQ(market->m_IndexStock, CStockBase(char(m.id), m.securities[size_t(m.indexPosition)].code.c_str()));
            std::string gbkMarket;
            ASSERT_TRUE(sampledata::ToGbk(m.name, &gbkMarket));
            EXPECT_EQ(std::string(market->m_strName.GetString()), gbkMarket);
            // First, middle and last: with 41 securities these are positions 0, 20 and 40, so a
            // list cut short at either end is noticed.
            for (size_t i : {size_t(0), m.securities.size() / 2, m.securities.size() - 1}) {
                const sampledata::Security& s = m.securities[i];
                CStockImpl* stock = market->FindStockByCode(s.code.c_str());
                ASSERT_NE(stock, nullptr) << s.code;
                std::string gbk;
                ASSERT_TRUE(sampledata::ToGbk(s.name, &gbk));
                EXPECT_STREQ(stock->GetName(), gbk.c_str());
                EXPECT_EQ(stock->GetStockType(), s.type);
                // The gtest macros bind their arguments to references, which a field of a packed
                // record may not allow. Hence the local copies.
                const float prevClose = stock->GetStockRecord()->m_fPrevClose;  // packed record: copy out
                const int32_t unit = stock->GetStockRecord()->m_nTradeUnit;
                // Half a cent of tolerance allows for the float in the record, yet 10.01 in place
                // of 10.00 still fails.
                EXPECT_NEAR(prevClose, s.prevClose, 0.005);
                EXPECT_EQ(unit, 100);
            }
            EXPECT_EQ(market->m_TradeTime.size(), 2);
        }
    }
}

TEST_F(SampleDocumentTest, TheDataFolder)
{
    std::string error;
    ASSERT_TRUE(sampledata::WriteDataDir(PathIn("data"), Small(1), &error)) << error;
    for (const char* f : {"0/MarketInitXML.xml", "0/MarketBriefInitXML.xml", "0/RealTime.csv", "1/MarketInitXML.xml",
                          "1/MarketBriefInitXML.xml", "1/RealTime.csv", "RealTime.ini"})
        EXPECT_TRUE(std::filesystem::is_regular_file(PathIn(std::string("data/") + f))) << f;
    // Compared as a whole, so the order of the keys and the final newline count too. Small(1)
    // supplies the seed but sets neither of the other two values.
    EXPECT_EQ(ReadAll(PathIn("data/RealTime.ini")), "[Stream]\nSeed=1\nIntervalMs=1000\nChangesPerPush=20\n");

    // The market list reads as the market manager reads it.
    std::filesystem::create_directories(PathIn("Config"));
    // copy_file throws if the source is missing, which fails the test, so QuoteEx.dat is checked
    // here although the list above omits it.
    std::filesystem::copy_file(PathIn("data/QuoteEx.dat"), PathIn("Config/QuoteEx.dat"));
    std::string section, key;
    // Section and key must be in GBK like the file. A name in another encoding would not match,
    // and the lookup would return its empty default.
    ASSERT_TRUE(sampledata::ToGbk("市场", &section));
    ASSERT_TRUE(sampledata::ToGbk("普通市场", &key));
    char value[255] = {};
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value, sizeof(value), PathIn("Config/QuoteEx.dat").c_str());
    EXPECT_STREQ(value, "0,1");
    // The proc file system lets no user create folders, root included, so this call fails under
    // any account.
    EXPECT_FALSE(sampledata::WriteDataDir("/proc/no-such/place", Small(1), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}
