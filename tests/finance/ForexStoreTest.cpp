// The exchange-rate store: "Forex.xml", the rate of a security from its live
// quote and the file, the market tables' rates, a delivered file, and readers
// beside a parse.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DataPaths.h"
#include "ForexManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockNowRecord.h"
#include "support/MarketFixture.h"
#include "vekutil/vekutil.h"

namespace {

std::string ForexPath() { return GetConfigXmlFileName(DataPath::kForexFile).GetString(); }

// The ASSERT leaves only this helper when the write fails; the calling test records the failure
// and runs on.
void WriteForex(const std::string& text)
{
    g_CreateDirectory(g_GetConfigDirName());
    ASSERT_TRUE(CFileEx::WriteWholeFile(ForexPath().c_str(), text.data(), static_cast<int>(text.size())));
}

// The attributes and children go in as given, without escaping, so callers can build broken
// documents too. Doc("count=\"2\"", x) yields a StockList element with count="2" around x.
std::string Doc(const std::string& rootAttrs, const std::string& children, const char* root = "StockList")
{
    return std::string("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<") + root + " " + rootAttrs + ">" + children +
           "</" + root + ">\n";
}

// A null date or price leaves the attribute out altogether, which is a different case from passing
// "0".
std::string Stock(const char* code, const char* date, const char* price, const char* name = "n")
{
    std::string s = "<Stock";
    if (date) s += std::string(" Date=\"") + date + "\"";
    if (price) s += std::string(" NewPrice=\"") + price + "\"";
    s += std::string(" Code=\"") + code + "\" Name=\"" + name + "\"/>";
    return s;
}

CForexManager& Forex() { return *CQuoteDataManager::GetForexManager(); }

// The codes the store can answer, in code order, each "code=price".
std::string Indexed(const std::vector<TForexRecord>& records)
{
    // Only codes found in the given records are looked up, so a rate the store kept for some other
    // code would not appear in the text.
    std::string out;
    std::vector<std::string> codes;
    for (const TForexRecord& r : records) codes.push_back(r.m_strCode.GetString());
    std::sort(codes.begin(), codes.end());
    // unique drops only neighbouring duplicates, so the sort has to come first. A code with two
    // records is then printed once, with the price the store answers.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (const std::string& c : codes) {
        TForexRecord r;
        // A record whose code has no usable rate is skipped here, which is how the cases tell a
        // stored record from an indexed one.
        if (!Forex().FindRecord(c.c_str(), r)) continue;
        char text[64];
        // %g prints six significant digits, so the float nearest to 0.91 comes out as "0.91" and
        // can be compared as text.
        std::snprintf(text, sizeof text, "%s%s=%g", out.empty() ? "" : " ", c.c_str(), r.m_fPrice);
        out += text;
    }
    return out;
}

using ForexTest = MarketFixture;

TEST_F(ForexTest, ParseTable)
{
    const std::string hk = Stock("HKDCNY", "20240105", "0.91");
    const std::string us = Stock("USDCNY", "20240105", "7.1");
    struct Case {
        const char* name;
        std::string doc;
        // The smaller of the count attribute and the number of children: count 2 with three
        // children gives 2, count 1000000000 with two children also gives 2. A child without a
        // usable rate still takes a place, so the case with another element name has four records
        // and one rate.
        int records;            // records after the parse
        const char* indexed;    // codes with a usable rate
    } cases[] = {
        {"two records", Doc("count=\"2\"", hk + us), 2, "HKDCNY=0.91 USDCNY=7.1"},
        {"count below the children", Doc("count=\"2\"", hk + us + Stock("EURCNY", "20240105", "7.8")), 2,
         "HKDCNY=0.91 USDCNY=7.1"},
        {"count above the children", Doc("count=\"1000000000\"", hk + us), 2, "HKDCNY=0.91 USDCNY=7.1"},
        {"date 0 and a tiny price stay unindexed",
         Doc("count=\"3\"", Stock("HKDCNY", "0", "0.91") + Stock("USDCNY", "20240105", "0.000001") + us), 3,
         "USDCNY=7.1"},
        {"another element name, no date, no price",
         Doc("count=\"4\"", "<Rate Date=\"20240105\" NewPrice=\"1\" Code=\"HKDCNY\"/>" + Stock("HKDCNY", nullptr, "1") +
                                Stock("EURCNY", "20240105", nullptr) + us),
         4, "USDCNY=7.1"},
        {"a later record of a code wins", Doc("count=\"2\"", hk + Stock("HKDCNY", "20240104", "0.95")), 2,
         "HKDCNY=0.95"},
    };
    // The cases share one store with no Clear between them, so the record count also shows that a
    // parse replaces the former records: the second case ends with 2, not 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteForex(c.doc);
        ASSERT_TRUE(Forex().ParseForexXml());
        EXPECT_TRUE(Forex().IsLoaded());
        const std::vector<TForexRecord> records = Forex().GetRecords();
        EXPECT_EQ(records.size(), static_cast<size_t>(c.records));
        EXPECT_EQ(Indexed(records), c.indexed);
    }
}

TEST_F(ForexTest, RecordsKeepWhatTheirElementsGive)
{
    WriteForex(Doc("count=\"3\"", "<Other/>" + Stock("EURCNY", "20240103", nullptr) +
                                       Stock("JPYCNY", "20240102", "0.05", "\xC8\xD5\xD4\xAA")));  // 日元
    ASSERT_TRUE(Forex().ParseForexXml());
    const std::vector<TForexRecord> r = Forex().GetRecords();
    ASSERT_EQ(r.size(), 3u);
    // The Other element takes the first place as a blank record, so later records keep the
    // position of their elements.
    EXPECT_EQ(r[0].m_nDate, 0);
    EXPECT_TRUE(r[0].m_strCode.IsEmpty());
    EXPECT_EQ(r[1].m_nDate, 20240103);  // a date without a price: no code, name or price
    EXPECT_TRUE(r[1].m_strCode.IsEmpty());
    EXPECT_EQ(r[1].m_fPrice, 0.0f);
    EXPECT_EQ(r[2].m_nDate, 20240102);
    EXPECT_STREQ(r[2].m_strCode.GetString(), "JPYCNY");
    // The name's bytes come back exactly as they stand in the document, which declares GBK.
    EXPECT_STREQ(r[2].m_strName.GetString(), "\xC8\xD5\xD4\xAA");
    EXPECT_FLOAT_EQ(r[2].m_fPrice, 0.05f);
}

TEST_F(ForexTest, AFailedParseKeepsTheRatesInPlace)
{
    WriteForex(Doc("count=\"1\"", Stock("HKDCNY", "20240105", "0.91")));
    ASSERT_TRUE(Forex().ParseForexXml());
    // In order: another root name, a count that is missing, zero, negative or not a number, an
    // element left open, and an empty file. Those with a Stock element price HKDCNY at 2, so a
    // rate taken from a rejected document would show against the 0.91 in place.
    const char* bad[] = {
        "<?xml version=\"1.0\"?>\n<Forex count=\"1\"><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\"/></Forex>",
        "<StockList><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\"/></StockList>",
        "<StockList count=\"0\"><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\"/></StockList>",
        "<StockList count=\"-3\"><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\"/></StockList>",
        "<StockList count=\"x\"><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\"/></StockList>",
        "<StockList count=\"1\"><Stock Date=\"1\" NewPrice=\"2\" Code=\"HKDCNY\">",
        "",
    };
    for (const char* doc : bad) {
        SCOPED_TRACE(doc);
        WriteForex(doc);
        EXPECT_FALSE(Forex().ParseForexXml());
        TForexRecord r;
        ASSERT_TRUE(Forex().FindRecord("HKDCNY", r));
        EXPECT_FLOAT_EQ(r.m_fPrice, 0.91f);
    }
    // A missing file fails like a bad one, and the store still counts as loaded from the first
    // parse.
    CFileEx::DeleteFileA(ForexPath().c_str());
    EXPECT_FALSE(Forex().ParseForexXml());
    EXPECT_TRUE(Forex().IsLoaded());

    // Clear, unlike a failed parse, drops the records, the rates and the loaded state together.
    Forex().Clear();
    EXPECT_FALSE(Forex().IsLoaded());
    TForexRecord r;
    EXPECT_FALSE(Forex().FindRecord("HKDCNY", r));
    EXPECT_TRUE(Forex().GetRecords().empty());
}

// ---------------------------------------------------------------------------
// The rate of a security
// ---------------------------------------------------------------------------
class RateTest : public MarketFixture {
protected:
    // Market 80 holding HKDCNY, dated 20240105, with a real-time record unless
    // withQuote is false.
    void AddRateMarket(float last, float prevClose, bool withQuote = true, int source = 0)
    {
        Ref<CTestMarket> m(new CTestMarket(80));
        m->AddStock("HKDCNY", 0x800);
        m->Finish();
        // GetRate weighs this date against the file record's date, so the cases place their file
        // dates around it.
        m->m_nDate = 20240105;
        if (withQuote) {
            // Zeroed first because the fixture reuses one record for each market it builds; only
            // the two prices below are then set.
            std::memset(static_cast<void*>(&m_now), 0, sizeof m_now);
            m_now.m_fLast = last;
            m_now.m_fPrevClose = prevClose;
            m->SetNowRecords(&m_now);
        }
        Install(m.get());
        m->m_nSource = source;  // as built (2: new or extended) once installed
        m_market = std::move(m);
    }
    void FileRate(const char* date, const char* price)
    {
        // The parse replaces the whole store, so afterwards this is its only record.
        WriteForex(Doc("count=\"1\"", Stock("HKDCNY", date, price)));
        ASSERT_TRUE(Forex().ParseForexXml());
    }
    static float Rate()
    {
        // Built anew on each call, so that the lookup starts after the market under test has been
        // installed.
        CStock s(80, "HKDCNY");
        return Forex().GetRate(s);
    }

    TStockNowRecord m_now;  // outlives the market (declared first)
    Ref<CTestMarket> m_market;
};

TEST_F(RateTest, TheLaterOfTheLivePriceAndTheFileRecordWins)
{
    // The file price is 0.93, the last price 0.90 and the previous close 0.89, so the answer tells
    // its source. On equal dates the live price wins; a file one day later gives 0.93. With no
    // usable live price the file's age does not matter, and even 19900101 answers.
    struct Case {
        const char* name;
        float last, prevClose;
        bool quote;
        int source;
        const char* fileDate;  // null: no file
        float expected;
    } cases[] = {
        {"file dated the market date: live price", 0.90f, 0.89f, true, 0, "20240105", 0.90f},
        {"later file date: file price", 0.90f, 0.89f, true, 0, "20240106", 0.93f},
        {"earlier file date: live price", 0.90f, 0.89f, true, 0, "20240104", 0.90f},
        {"no last price: previous close", 0.0f, 0.89f, true, 0, "20240105", 0.89f},
        {"no live price at all: any dated file", 0.0f, 0.0f, true, 0, "19900101", 0.93f},
        {"no real-time record: any dated file", 0.90f, 0.89f, false, 0, "19900101", 0.93f},
        {"a market built as new: any dated file", 0.90f, 0.89f, true, 2, "19900101", 0.93f},
        {"no file: live price", 0.90f, 0.89f, true, 0, nullptr, 0.90f},
        {"nothing", 0.0f, 0.0f, false, 0, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the last case, which writes no file, would still find the 0.93 of an
        // earlier one and not answer 0.
        Forex().Clear();
        AddRateMarket(c.last, c.prevClose, c.quote, c.source);
        if (c.fileDate) FileRate(c.fileDate, "0.93");
        EXPECT_FLOAT_EQ(Rate(), c.expected);
    }
    CStock other(80, "USDCNY");  // not in the market, not in the file
    EXPECT_EQ(Forex().GetRate(other), 0.0f);
}

TEST_F(RateTest, TheMarketTablesUseTheStoreBeforeTheirFallbacks)
{
    // With neither a quote nor a file, the market tables answer their built-in rates.
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.8184f);
    EXPECT_FLOAT_EQ(GetUSDCNY(), 6.4208f);
    WriteForex(Doc("count=\"2\"", Stock("HKDCNY", "20240105", "0.92") + Stock("USDCNY", "20240105", "7.15")));
    ASSERT_TRUE(Forex().ParseForexXml());
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.92f);
    EXPECT_FLOAT_EQ(GetUSDCNY(), 7.15f);
    // The last price is set and the dates are equal, so HKD moves from the file's 0.92 to the live
    // 0.95. The market holds no USDCNY, so USD stays with the file.
    AddRateMarket(0.95f, 0.0f);  // a live HKD quote of the file's date
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.95f);
    EXPECT_FLOAT_EQ(GetUSDCNY(), 7.15f);
    // Clearing the store removes only the file's rates: HKD still has its live quote, while USD
    // drops to its built-in rate.
    Forex().Clear();
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.95f);
    EXPECT_FLOAT_EQ(GetUSDCNY(), 6.4208f);
}

// ---------------------------------------------------------------------------
// Loading and delivery
// ---------------------------------------------------------------------------
TEST_F(ForexTest, StartUpLoadsTheFileAndShutDownEmptiesTheStore)
{
    WriteForex(Doc("count=\"1\"", Stock("USDCNY", "20240105", "7.2")));
    Start();  // the load runs on the pool; stopping the pool runs what it holds
    Stop();
    TForexRecord r;
    EXPECT_FALSE(Forex().FindRecord("USDCNY", r));  // cleared by the shut-down
    EXPECT_FALSE(Forex().IsLoaded());

    // The shut-down emptied the store but left the file on disk, so the same 7.2 can be read
    // again.
    Forex().EnsureLoaded();  // without a running pool: at once
    ASSERT_TRUE(Forex().FindRecord("USDCNY", r));
    EXPECT_FLOAT_EQ(r.m_fPrice, 7.2f);
}

TEST_F(ForexTest, ADeliveredFileIsWrittenThenParsed)
{
    g_CreateDirectory(g_GetConfigDirName());
    const std::string text = Doc("count=\"1\"", Stock("HKDCNY", "20240105", "0.9"));
    const FILETIME ft{0x5A5A0000u, 0x01DA3F00u};
    EXPECT_TRUE(Forex().OnForexFileSaved(ForexPath().c_str(), text.data(), static_cast<int>(text.size()), ft));
    int size = 0;
    char* data = CFileEx::ReadWholeFile(ForexPath().c_str(), size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), text);
    // The buffer came from ReadWholeFile and goes back through its matching release call, after
    // the comparison above has copied it.
    CFileEx::FreeReadData(data);
    const FILETIME written = CFileEx::GetLastWriteTime(ForexPath().c_str());
    // Only the high half is compared. It advances about every seven minutes, so a file system that
    // rounds write times finely still matches.
    EXPECT_EQ(written.dwHighDateTime, ft.dwHighDateTime);
    // 0.9 and not the built-in 0.8184: the delivery also put the rates in force, with no separate
    // parse call.
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.9f);

    // A delivered file that does not parse: written, the rates stay.
    const std::string bad = "<StockList count=\"0\"/>";
    // The result is true although the document is rejected for its count of 0, so callers cannot
    // take it as a sign that the rates changed.
    EXPECT_TRUE(Forex().OnForexFileSaved(ForexPath().c_str(), bad.data(), static_cast<int>(bad.size()), ft));
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.9f);
}

// Host threads read rates while the file is parsed and replaced (the thread
// sanitizer build checks the guard).
TEST_F(ForexTest, ReadersSeeOneFileOrTheOtherWhileRatesAreReplaced)
{
    const std::string a = Doc("count=\"2\"", Stock("HKDCNY", "20240105", "0.5") + Stock("USDCNY", "20240105", "5"));
    const std::string b = Doc("count=\"2\"", Stock("HKDCNY", "20240105", "0.7") + Stock("USDCNY", "20240105", "7"));
    WriteForex(a);
    // The first file must be in force before the readers start, or they would meet the built-in
    // 0.8184 or a rate of 0 and count it as odd.
    ASSERT_TRUE(Forex().ParseForexXml());
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                const float hk = GetHKDCNY();
                // Each value is judged by itself, not as a pair with the USD rate below, because a
                // parse may fall between the two calls.
                if (hk != 0.5f && hk != 0.7f) ++odd;
                // This test installs no market 79, so the rate comes from the file's record.
                CStock s(79, "USDCNY");
                const float us = Forex().GetRate(s);
                if (us != 5.0f && us != 7.0f) ++odd;
            }
        });
    for (int i = 0; i < 40; ++i) {
        // Starts with b while a is in force, so each round that parses really changes the rates.
        WriteForex(i % 2 ? a : b);
        // The result is not checked: a failed parse would keep the former rates, which the readers
        // accept as well.
        Forex().ParseForexXml();
    }
    done = true;
    // All readers have ended before the count is read and before the locals they capture by
    // reference go away.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(odd.load(), 0);
}

}  // namespace
