// The local finance store: "Finance3.dat" of each market, the start-up load,
// the reload beside readers, and the stock's finance profile file.
#include <atomic>
#include <initializer_list>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CwsjManager.h"
#include "DataPaths.h"
#include "FinanceProfTypes.h"
#include "GbkText.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "support/MarketFixture.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

constexpr size_t kRecord = CCwsjManager::kFileRecordSize;

// The file offset of field k of a record.
size_t OffsetOf(int k)
{
    if (k == 0) return 10;
    if (k == 1) return 14;
    if (k == 54) return 18;
    if (k <= 53) return 22 + 4 * static_cast<size_t>(k - 2);
    return 230 + 4 * static_cast<size_t>(k - 55);
}

// One file record: the code, and in each 4-byte slot the value
// tag * 1000 + the slot's offset, so a field read from the wrong slot shows.
std::string Record(const char* code, int tag)
{
    std::string r(kRecord, '\0');
    std::memcpy(r.data(), code, std::strlen(code));
    for (size_t at = 10; at < kRecord; at += 4) {
        const int32_t v = tag * 1000 + static_cast<int32_t>(at);
        std::memcpy(r.data() + at, &v, 4);
    }
    return r;
}

std::string FinancePath(char market)
{
    return std::string(g_GetSysDataName().GetString()) + "\\" + GetShortName(market) + "\\" +
           DataPath::kFinanceFile;
}

void WriteFinanceFile(char market, const std::string& body, uint32_t version = CCwsjManager::kFileVersion)
{
    const std::string path = FinancePath(market);
    g_CreateDirectory(path.substr(0, path.rfind('\\')).c_str());
    const TVersionHead head(version, 0, 0, 0);
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), body.data(), static_cast<int>(body.size()), &head));
}

CCwsjManager& Store() { return *CQuoteDataManager::GetCwsjManager(); }

bool Find(char market, const char* code, CCwsj3& out) { return Store().GetCwsj(CStockBase(market, code), out); }

using FinanceStoreTest = MarketFixture;

TEST_F(FinanceStoreTest, EveryFieldComesFromItsSlot)
{
    WriteFinanceFile(0, Record("600000", 1));
    ASSERT_TRUE(Store().LoadFinanceFile(0));
    CCwsj3 r;
    ASSERT_TRUE(Find(0, "600000", r));
    for (int k = 0; k < CCwsj3::kFieldCount; ++k)
        EXPECT_EQ(r.GetInt(k), 1000 + static_cast<int32_t>(OffsetOf(k))) << "field " << k;
}

TEST_F(FinanceStoreTest, WholeRecordsOnlyAndTheFirstOfARepeatedCode)
{
    // 600 bytes: two records and 92 bytes of a third.
    WriteFinanceFile(1, Record("000002", 2) + Record("000001", 1) + Record("000009", 9).substr(0, 92));
    ASSERT_TRUE(Store().LoadFinanceFile(1));
    EXPECT_EQ(Store().GetCount(1), 2u);
    CCwsj3 r;
    ASSERT_TRUE(Find(1, "000001", r));
    EXPECT_EQ(r.GetInt(0), 1010);
    EXPECT_FALSE(Find(1, "000009", r));

    // A full ten-byte code, a repeated code out of order: the first record stays.
    WriteFinanceFile(1, Record("0123456789", 1) + Record("000005", 5) + Record("000001", 1) + Record("000005", 6));
    ASSERT_TRUE(Store().LoadFinanceFile(1));
    EXPECT_EQ(Store().GetCount(1), 3u);
    ASSERT_TRUE(Find(1, "000005", r));
    EXPECT_EQ(r.GetInt(0), 5010);
    EXPECT_TRUE(Find(1, "0123456789", r));
    EXPECT_FALSE(Find(0, "000005", r));  // another market's table

    // Bytes after the code's NUL are not part of it.
    std::string padded = Record("000007", 7);
    std::memcpy(padded.data() + 7, "ab", 2);
    WriteFinanceFile(1, padded);
    ASSERT_TRUE(Store().LoadFinanceFile(1));
    EXPECT_TRUE(Find(1, "000007", r));
}

TEST_F(FinanceStoreTest, ALoadWithoutDataEmptiesTheMarket)
{
    Store().SetCwsj(CStockBase(0, "600000"), CCwsj3());
    Store().SetCwsj(CStockBase(1, "000001"), CCwsj3());
    struct Case {
        const char* name;
        bool write;
        std::string body;
        uint32_t version;
    } cases[] = {
        {"missing file", false, "", 0},
        {"head only", true, "", CCwsjManager::kFileVersion},
        {"another version", true, Record("600000", 1), 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store().SetCwsj(CStockBase(0, "600000"), CCwsj3());
        if (c.write) WriteFinanceFile(0, c.body, c.version);
        EXPECT_FALSE(Store().LoadFinanceFile(0));
        EXPECT_EQ(Store().GetCount(0), 0u);
    }
    EXPECT_EQ(Store().GetCount(1), 1u);  // other markets keep theirs
}

// A file of many records is read in parts: every record lands whole, a code
// repeated across parts keeps its first record, and a read that breaks off
// partway gives no table at all.
TEST_F(FinanceStoreTest, ALargeFileLoadsWholeAndACutReadLoadsNothing)
{
    constexpr int kCodes = 1300;
    std::string body;
    char code[16];
    for (int i = kCodes - 1; i >= 0; --i) {  // out of order
        std::snprintf(code, sizeof code, "%06d", i);
        body += Record(code, i);
    }
    body += Record("000007", 9999);  // a repeat in the last part
    body += Record("999999", 1).substr(0, 100);
    WriteFinanceFile(1, body);
    ASSERT_TRUE(Store().LoadFinanceFile(1));
    EXPECT_EQ(Store().GetCount(1), static_cast<size_t>(kCodes));
    CCwsj3 r;
    for (int i = 0; i < kCodes; ++i) {
        std::snprintf(code, sizeof code, "%06d", i);
        ASSERT_TRUE(Find(1, code, r)) << code;
        for (int k : {0, 1, 2, 53, 54, 55, 60})
            ASSERT_EQ(r.GetInt(k), i * 1000 + static_cast<int32_t>(OffsetOf(k))) << code << " field " << k;
    }
    EXPECT_FALSE(Find(1, "999999", r));

    for (std::uint64_t end : {std::uint64_t(10), std::uint64_t(200000)}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(Store().LoadFinanceFile(1));
        CFaultFileSystem cut;
        cut.SetReadsEndAfter(end);
        ScopedFileSystem use(cut);
        EXPECT_FALSE(Store().LoadFinanceFile(1));
        EXPECT_EQ(Store().GetCount(1), 0u);
    }
}

TEST_F(FinanceStoreTest, MarketIdsAbove126AreRefused)
{
    Store().SetCwsj(CStockBase(0, "600000"), CCwsj3());
    for (int id : {127, 128, 255}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Store().LoadFinanceFile(static_cast<char>(id)));
        CCwsj3 r;
        EXPECT_FALSE(Find(static_cast<char>(id), "600000", r));
        EXPECT_EQ(Store().GetCount(static_cast<char>(id)), 0u);
    }
    EXPECT_EQ(Store().GetCount(0), 1u);
}

TEST_F(FinanceStoreTest, StartUpLoadsTheMainThenTheExtendedMarkets)
{
    g_CreateDirectory(g_GetConfigDirName());
    const CString quoteEx = GetConfigXmlFileName(DataPath::kQuoteExFile);
    WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "1", quoteEx);
    WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "70", quoteEx);
    WriteFinanceFile(1, Record("000001", 1));
    WriteFinanceFile(70, Record("160105", 7));
    WriteFinanceFile(0, Record("600000", 3));  // not listed
    Start();
    CCwsj3 r;
    EXPECT_TRUE(CStock(1, "000001").GetCwsj(r));
    EXPECT_EQ(r.GetInt(0), 1010);
    EXPECT_TRUE(CStock(70, "160105").GetCwsj(r));
    EXPECT_EQ(r.GetInt(0), 7010);
    EXPECT_FALSE(CStock(0, "600000").GetCwsj(r));
    Stop();
}

// Codes whose first eight bytes are the same (found only by the whole code),
// codes with bytes above 0x7F (ordered as unsigned), and a NUL at every place
// of the ten code bytes (the bytes after it are not part of the code).
TEST_F(FinanceStoreTest, LookupsByTheWholeCode)
{
    const char* codes[] = {"12345678", "123456781", "1234567890", "123456780", "12345677",
                           "\xB0\xA1", "A", "\x7F\x80", "\x80", "1234567"};
    std::string body;
    for (int i = 0; i < 10; ++i) body += Record(codes[i], i + 1);
    WriteFinanceFile(1, body);
    ASSERT_TRUE(Store().LoadFinanceFile(1));
    EXPECT_EQ(Store().GetCount(1), 10u);
    CCwsj3 r;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(codes[i]);
        ASSERT_TRUE(Find(1, codes[i], r));
        EXPECT_EQ(r.GetInt(0), (i + 1) * 1000 + 10);
    }
    for (const char* missing : {"123456782", "123456789", "1234567891", "12345679", "123456", "", "\xB0", "\xFF"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(Find(1, missing, r));
    }

    const std::string full = "ABCDEFGHIJ";
    for (size_t nul = 0; nul <= full.size(); ++nul) {
        SCOPED_TRACE(nul);
        std::string rec = Record(full.c_str(), 7);
        if (nul < full.size()) {
            rec[nul] = '\0';
            for (size_t k = nul + 1; k < full.size(); ++k) rec[k] = 'z';  // after the NUL: not the code
        }
        WriteFinanceFile(1, rec);
        ASSERT_TRUE(Store().LoadFinanceFile(1));
        ASSERT_EQ(Store().GetCount(1), 1u);
        EXPECT_TRUE(Find(1, full.substr(0, nul).c_str(), r));
        if (nul < full.size()) {
            EXPECT_FALSE(Find(1, (full.substr(0, nul) + "z").c_str(), r));
        }
    }
}

// Every load gives exactly its file's records, whatever the loads before it
// held (fewer, more, other codes) and whatever was stored between them.
TEST_F(FinanceStoreTest, AReloadHoldsOnlyItsFilesRecords)
{
    const auto file = [](std::initializer_list<const char*> codes, int tag) {
        std::string body;
        for (const char* c : codes) body += Record(c, tag);
        return body;
    };
    struct Step {
        std::string body;
        std::vector<std::string> present, absent;
        int tag;
    } steps[] = {
        {file({"000001", "000002", "000003"}, 1), {"000001", "000002", "000003"}, {}, 1},
        {file({"000004", "000005"}, 2), {"000004", "000005"}, {"000001", "000002", "000003", "000009"}, 2},
        {file({"000001", "000002", "000003", "000006", "000007"}, 3), {"000001", "000006", "000007"},
         {"000004", "000005", "000009"}, 3},
        {file({"000008"}, 4), {"000008"}, {"000001", "000007", "000009"}, 4},
        {file({"000002", "000001", "000003"}, 5), {"000001", "000002", "000003"}, {"000008", "000009"}, 5},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        WriteFinanceFile(1, step.body);
        ASSERT_TRUE(Store().LoadFinanceFile(1));
        EXPECT_EQ(Store().GetCount(1), step.body.size() / kRecord);
        CCwsj3 r;
        for (const std::string& c : step.present) {
            ASSERT_TRUE(Find(1, c.c_str(), r)) << c;
            EXPECT_EQ(r.GetInt(60), step.tag * 1000 + 250) << c;
        }
        for (const std::string& c : step.absent) EXPECT_FALSE(Find(1, c.c_str(), r)) << c;
        // Stored between loads: gone after the next one.
        CCwsj3 stored;
        stored.SetInt(0, 42);
        Store().SetCwsj(CStockBase(1, "000009"), stored);
        ASSERT_TRUE(Find(1, "000009", r));
        EXPECT_EQ(r.GetInt(0), 42);
    }
}

// Host threads read while the quote thread reloads the market (the thread
// sanitizer build checks the guard).
TEST_F(FinanceStoreTest, ReadersSeeWholeRecordsWhileTheMarketReloads)
{
    const std::string one = Record("000001", 1) + Record("000002", 1);
    const std::string two = Record("000001", 2) + Record("000002", 2);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                CCwsj3 r;
                if (CStock(1, "000002").GetCwsj(r) && r.GetInt(0) % 1000 != 10) ++torn;
                if (Find(1, "000001", r) && r.GetInt(60) != r.GetInt(0) - 10 + 250) ++torn;
            }
        });
    for (int i = 0; i < 40; ++i) {
        WriteFinanceFile(1, i % 2 ? one : two);
        Store().LoadFinanceFile(1);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

// Two threads load the market at once (each build takes the spare table, or
// none, and hands one back) while host threads read: every record read is
// whole, and the market ends with the file's records.
TEST_F(FinanceStoreTest, LoadsAtOnceOfOneMarketBesideReaders)
{
    WriteFinanceFile(1, Record("000001", 1) + Record("000002", 1) + Record("000003", 1));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!done.load()) {
                CCwsj3 r;
                for (const char* code : {"000001", "000002", "000003"})
                    if (Find(1, code, r) && r.GetInt(60) != r.GetInt(0) - 10 + 250) ++torn;
            }
        });
    std::vector<std::thread> loaders;
    for (int t = 0; t < 2; ++t)
        loaders.emplace_back([&] {
            for (int i = 0; i < 30; ++i) Store().LoadFinanceFile(1);
        });
    for (std::thread& t : loaders) t.join();
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(Store().GetCount(1), 3u);
}

// ---------------------------------------------------------------------------
// The stock's finance profile file
// ---------------------------------------------------------------------------
constexpr size_t kProfRecord = 996;

std::string ProfRecord(uint32_t a, uint32_t tag)
{
    std::string r(kProfRecord, '\0');
    const uint16_t d = static_cast<uint16_t>(tag + 4);
    const uint32_t b = tag + 1, c = tag + 2;
    std::memcpy(r.data() + 10, &a, 4);
    std::memcpy(r.data() + 14, &b, 4);
    std::memcpy(r.data() + 18, &c, 4);
    std::memcpy(r.data() + 22, &d, 2);
    for (uint32_t i = 0; i < 243; ++i) {
        const uint32_t v = tag * 1000 + i;
        std::memcpy(r.data() + 24 + 4 * i, &v, 4);
    }
    return r;
}

class ProfileTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        m_market = BuildMarket(0, std::vector<std::string>{"600000", "600001"});
        ASSERT_TRUE(m_market);
        Install(m_market.get());
    }
    std::string ProfPath(int i) { return m_market->GetStock(i)->GetFinanceFileName().GetString(); }
    void WriteProf(int i, const std::string& body)
    {
        g_CreateDirectory(m_market->GetFinanceDir());
        ASSERT_TRUE(CFileEx::WriteWholeFile(ProfPath(i).c_str(), body.data(), static_cast<int>(body.size())));
    }
    MarketPtr m_market;
};

TEST_F(ProfileTest, OneRowPerWholeRecordWithItsHeaderAndBlocks)
{
    // 1000 bytes: one record; the last 4 bytes are ignored.
    WriteProf(0, ProfRecord(5, 1) + std::string(4, '\x7F'));
    CCwsjProf prof;
    ASSERT_TRUE(CStock(0, "600000").GetCWSJProf(prof));
    ASSERT_EQ(prof.size(), 1);
    const CCwsjProf::TCwsjProfData& row = prof[0];
    EXPECT_EQ(row.m_dwA, 5u);
    EXPECT_EQ(row.m_dwB, 2u);
    EXPECT_EQ(row.m_dwC, 3u);
    EXPECT_EQ(row.m_wD, 5u);
    EXPECT_EQ(row.m_dwWords[0], 1000u);
    EXPECT_EQ(row.m_dwWords[7], 1007u);
    EXPECT_EQ(row.m_Block1[0], 1008u);
    EXPECT_EQ(row.m_Block2[0], 1008u + 67);
    EXPECT_EQ(row.m_Block3[60], 1008u + 67 + 24 + 60);
    EXPECT_EQ(row.m_Block5[0], 1008u + 67 + 24 + 61 + 19);
    EXPECT_EQ(row.m_Block9[10], 1242u);

    // Two records are appended after what the list holds.
    WriteProf(1, ProfRecord(1, 2) + ProfRecord(2, 3));
    ASSERT_TRUE(CStock(0, "600001").GetCWSJProf(prof));
    ASSERT_EQ(prof.size(), 3);
    EXPECT_EQ(prof[2].m_dwA, 2u);
    EXPECT_EQ(prof[2].m_Block9[10], 3242u);
}

TEST_F(ProfileTest, NoFileOrNoSecurityLeavesTheListAlone)
{
    CCwsjProf prof;
    prof.AddProfData(CCwsjProf::TCwsjProfData());
    EXPECT_FALSE(CStock(0, "600000").GetCWSJProf(prof));  // no file
    WriteProf(0, std::string(995, '\1'));                 // shorter than one record
    EXPECT_TRUE(CStock(0, "600000").GetCWSJProf(prof));
    EXPECT_FALSE(CStock(0, "699999").GetCWSJProf(prof));  // unbound
    EXPECT_EQ(prof.size(), 1);

    CFhspProf fhsp;
    CGbjgProf gbjg;
    CSdgdProf sdgd;
    EXPECT_FALSE(CStock(0, "600000").GetFhspProf(fhsp));
    EXPECT_FALSE(CStock(0, "600000").GetGbjgProf(gbjg));
    EXPECT_FALSE(CStock(0, "600000").GetSdgdProf(sdgd));
    EXPECT_EQ(fhsp.size() + gbjg.size() + sdgd.size(), 0);
}

TEST_F(ProfileTest, ACodeThatIsNoFileNameReadsNothing)
{
    Ref<CTestMarket> m(new CTestMarket(1));
    m->AddStock("x\\y");
    m->Finish();
    Install(m.get());
    // The file a plain join of the code would name.
    g_CreateDirectory((std::string(m->GetFinanceDir().GetString()) + "\\x").c_str());
    const std::string naive = std::string(m->GetFinanceDir().GetString()) + "\\x\\y.dat";
    const std::string body = ProfRecord(1, 1);
    ASSERT_TRUE(CFileEx::WriteWholeFile(naive.c_str(), body.data(), static_cast<int>(body.size())));
    CCwsjProf prof;
    EXPECT_FALSE(CStock(1, "x\\y").GetCWSJProf(prof));
    EXPECT_EQ(prof.size(), 0);
}

}  // namespace
