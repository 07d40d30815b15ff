// The market's local files: round trips per variant, the golden market file,
// the rejection rules, period limits, folders and the minute-offset clock.
#include <sys/stat.h>

#include "MarketTestKit.h"

namespace {

// The tests save a small market, change bytes in the files on disk, and load them into a fresh
// market to see what is accepted. A market is three files: the market file, whose counts decide
// what the other two must hold, the stock file and the schedule file. Each starts with a 16-byte
// head, so a data offset in a test is always written as 16 plus the offset. Loading must take the
// market file first. The last tests leave the files and check the folder tree and the minute clock
// of a constructed market.
const char kMarketIds[] = {0, 1, 6, 7, 72, 65, 70, 76, 77, 79};

// Fills every byte after the common head with a pattern, then cuts the text
// fields so that the records are what a builder leaves.
void FillPattern(CMarketImpl* m)
{
    const int size = m->GetRecordSize();
    for (int i = 0; i < m->m_nStockCount; ++i) {
        uint8_t* r = reinterpret_cast<uint8_t*>(m->GetStockRecord(i));
        // The mask and the low bit keep each byte odd and between 1 and 127, so no pattern byte is
        // zero. Offset 17 gives 119 in record 0, and (31 + 119) & 0x7F = 22, made 23, in record 1.
        // Neighbouring records therefore differ, and a record read from the wrong place shows up
        // in the byte comparison.
        for (int off = 17; off < size; ++off)
            r[off] = static_cast<uint8_t>(((i * 31 + off * 7) & 0x7F) | 1);
    }
    // With no zero in the pattern, the text fields have no terminator until this call. Without it,
    // a comparison after loading could fail on names that the loader has to cut.
    m->TerminateRecordTexts();
}

// Two trading periods of 120 minutes each, plus both auctions. The closing auction lies inside the
// second period, so it is kept apart from the period list and does not count in size().
void AddDayPeriods(CMarketTradeTime& tt)
{
    tt.SetMatchTime(TMarketPeriodTime(915, 925));
    tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    tt.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
}

// A saved market of three stocks and one extra schedule.
MarketPtr SavedMarket(char id)
{
    MarketPtr m = BuildMarket(id, std::vector<std::string>{"000001", "000002", "600000"});
    m->m_strName = "Test";
    m->m_dwCheckSum = 77;
    AddDayPeriods(m->m_TradeTime);
    CMarketTradeTime night;
    // The one extra schedule runs past midnight, so its end is smaller than its begin and the
    // files must keep it that way.
    night.AddPeriodTime(TMarketPeriodTime(2100, 230));
    m->m_vecStockTradeTime.push_back(night);
    // The count is set by hand beside the vector. The market file stores it, and the schedule file
    // is checked against it on loading.
    m->m_nStockTradeTimeCount = 1;
    m->m_IndexStock.SetStock(id, "000001");
    FillPattern(m.get());
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a market cannot do. A failed save is reported, but the market is still returned.
    EXPECT_TRUE(m->SaveMarketToLocalFile());
    return m;
}

// Loads into a market that shares nothing with the saved one but its id and therefore its files.
// The data load runs only when the market file was accepted, as it needs the counts from there.
// The market is returned even on failure, so callers must look at ok before they rely on its
// contents.
MarketPtr LoadedMarket(char id, bool* ok)
{
    MarketPtr m = NewMarket(id);
    *ok = m->LoadMarketFromLocalFile() && m->LoadMarketDataFromLocalFile();
    return m;
}

// Writes the stock file of market 0 and loads the market from its files.
bool LoadsWithStockFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteBytes(path, bytes);
    bool ok = false;
    LoadedMarket(0, &ok);
    return ok;
}

}  // namespace

TEST_F(MarketTest, EveryVariantRoundTripsItsFilesByteForByte)
{
    for (char id : kMarketIds) {
        SCOPED_TRACE(static_cast<int>(id));
        MarketPtr saved = SavedMarket(id);
        bool ok = false;
        MarketPtr loaded = LoadedMarket(id, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(loaded->m_nStockCount, 3);
        // The record size is asked of the market because it depends on the variant. The whole
        // block is then compared at once, so a field lost in any record fails the test.
        const size_t bytes = 3u * static_cast<size_t>(saved->GetRecordSize());
        EXPECT_EQ(0, std::memcmp(saved->GetRecordBytes(), loaded->GetRecordBytes(), bytes));
        EXPECT_EQ(loaded->m_strName, CString("Test"));
        EXPECT_EQ(loaded->m_dwCheckSum, 77u);
        EXPECT_EQ(loaded->m_TradeTime.size(), 2);
        ASSERT_EQ(loaded->m_vecStockTradeTime.size(), 1u);
        EXPECT_EQ(loaded->m_vecStockTradeTime[0].GetPeriodTimeList()[0].m_Begin, 2100);
        EXPECT_EQ(CString(loaded->m_IndexStock.GetCode()), CString("000001"));
        // Saving the loaded market again gives the same three files.
        const auto marketFile = ReadBytes(NativePath(saved->GetMarketFilePath()));
        // Both markets have the same paths, so the first contents must be read before the second
        // save overwrites them.
        const auto stockFile = ReadBytes(NativePath(saved->GetStockFilePath()));
        loaded->SaveMarketToLocalFile();
        EXPECT_EQ(marketFile, ReadBytes(NativePath(saved->GetMarketFilePath())));
        EXPECT_EQ(stockFile, ReadBytes(NativePath(saved->GetStockFilePath())));
        EXPECT_EQ(stockFile.size(), 16 + bytes);
    }
}

namespace {
// Builds the market file byte by byte, without the library's own writer, so that a reader and
// writer sharing the same wrong offset cannot agree with each other. The numbers on the right are
// data offsets after the 16-byte head. The counts of 3 stocks and 1 schedule match what
// SavedMarket leaves in the other two files.
std::vector<uint8_t> GoldenMarketFile()
{
    std::vector<uint8_t> f;
    PutLE<uint32_t>(f, 1044);
    PutLE<uint32_t>(f, 0);
    PutLE<uint32_t>(f, 20240105);
    PutLE<uint32_t>(f, 0);
    PutLE<uint32_t>(f, 0xA1B2C3D4);  //   0 checksum
    PutLE<uint8_t>(f, 0);            //   4 market id
    PutText(f, "\xC9\xCF\xBA\xA3", 32);  // 5 name
    PutLE<uint8_t>(f, 1);            //  37 Level2
    PutLE<uint8_t>(f, 10);           //  38 gear
    PutLE<int32_t>(f, 20240105);     //  39 date
    PutLE<int32_t>(f, 93000);        //  43 time
    PutLE<uint16_t>(f, 915);         //  47 call auction
    PutLE<uint16_t>(f, 925);
    PutLE<uint8_t>(f, 2);            //  51 period count
    PutLE<uint16_t>(f, 930);         //  52 periods
    PutLE<uint16_t>(f, 1130);
    PutLE<uint16_t>(f, 1300);
    PutLE<uint16_t>(f, 1500);
    // Room for ten periods of 4 bytes is reserved from offset 52, so the next field is always at
    // 52 + 40 = 92. Two periods fill 8 bytes, and the zeros cover offsets 60 to 91.
    f.resize(16 + 92, 0);
    PutLE<uint16_t>(f, 1457);        //  92 closing auction
    PutLE<uint16_t>(f, 1500);
    PutText(f, "000001", 10);        //  96 index code
    PutLE<int32_t>(f, 3);            // 106 stock count
    PutLE<int32_t>(f, 1);            // 110 schedule count
    PutLE<uint32_t>(f, 0x11223344);  // 114 status time low
    PutLE<uint32_t>(f, 0x01D9AABB);  // 118 status time high
    EXPECT_EQ(f.size(), 16u + 122u);
    return f;
}
}  // namespace

TEST_F(MarketTest, GoldenMarketFileIsReadAtEveryOffsetAndWrittenBackUnchanged)
{
    // Saved first for its stock and schedule files. Only the market file is then replaced by the
    // golden one, whose checksum differs from the 77 these files were saved under.
    MarketPtr saved = SavedMarket(0);
    const std::string path = NativePath(saved->GetMarketFilePath());
    const auto golden = GoldenMarketFile();
    WriteBytes(path, golden);
    // Stock and schedule files written before their fourth head word carried
    // the market's checksum hold 0 there, and load beside any market file.
    for (const CString& f : {saved->GetStockFilePath(), saved->GetTradeTimeFilePath()}) {
        auto bytes = ReadBytes(NativePath(f));
        // Head words are 4 bytes each, so the fourth one is bytes 12 to 15.
        std::memset(bytes.data() + 12, 0, 4);
        WriteBytes(NativePath(f), bytes);
    }

    bool ok = false;
    MarketPtr m = LoadedMarket(0, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m->m_dwCheckSum, 0xA1B2C3D4u);
    EXPECT_EQ(m->m_strName, CString("\xC9\xCF\xBA\xA3"));
    EXPECT_EQ(m->m_cLevel2, 1);
    EXPECT_EQ(m->m_nGear, 10);
    EXPECT_EQ(m->m_nDate, 20240105);
    EXPECT_EQ(m->m_nTime, 93000);
    EXPECT_EQ(m->m_TradeTime.GetMatchTime().m_Begin, 915);
    EXPECT_EQ(m->m_TradeTime.GetMatchTime().m_End, 925);
    ASSERT_EQ(m->m_TradeTime.size(), 2);
    EXPECT_EQ(m->m_TradeTime.GetPeriodTimeList()[1].m_Begin, 1300);
    EXPECT_EQ(m->m_TradeTime.GetPeriodTimeList()[1].m_End, 1500);
    EXPECT_EQ(m->m_TradeTime.GetCloseMatchTime().m_Begin, 1457);
    EXPECT_EQ(m->m_IndexStock.GetMarketID(), 0);
    EXPECT_STREQ(m->m_IndexStock.GetCode(), "000001");
    EXPECT_EQ(m->m_nStockCount, 3);
    EXPECT_EQ(m->m_nStockTradeTimeCount, 1);
    EXPECT_EQ(m->m_ftStatusApplied.dwLowDateTime, 0x11223344u);
    EXPECT_EQ(m->m_ftStatusApplied.dwHighDateTime, 0x01D9AABBu);
    EXPECT_EQ(m->m_nSource, 0);

    // The save must reproduce the head, the zero padding and every field, since the comparison
    // covers the whole file.
    ASSERT_TRUE(m->SaveMarketToLocalFile());
    EXPECT_EQ(ReadBytes(path), golden);
}

TEST_F(MarketTest, MarketFileRejectionTable)
{
    struct Case {
        const char* what;
        size_t offset;    // data offset to patch (SIZE_MAX: none)
        uint32_t value;
        int valueSize;
        int resize;       // new data size (0: keep)
    };
    // Each row breaks one rule of an otherwise good file. The sizes 121 and 123 lie on either side
    // of the exact 122 bytes, so both a short and a long file are refused. The last two values
    // have the top bit set and read as negative 32-bit counts.
    const Case cases[] = {
        {"date 20171231", 39, 20171231, 4, 0},
        {"period count 0", 51, 0, 1, 0},
        {"another market id", 4, 1, 1, 0},
        {"121 bytes", SIZE_MAX, 0, 0, 121},
        {"123 bytes", SIZE_MAX, 0, 0, 123},
        {"negative stock count", 106, 0xFFFFFFFFu, 4, 0},
        {"negative schedule count", 110, 0x80000000u, 4, 0},
    };
    MarketPtr saved = SavedMarket(0);
    const std::string path = NativePath(saved->GetMarketFilePath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = GoldenMarketFile();
        if (c.offset != SIZE_MAX)
            std::memcpy(bytes.data() + 16 + c.offset, &c.value, static_cast<size_t>(c.valueSize));
        if (c.resize)
            bytes.resize(16 + static_cast<size_t>(c.resize), 0);
        WriteBytes(path, bytes);
        MarketPtr m = NewMarket(0);
        EXPECT_FALSE(m->LoadMarketFromLocalFile());
        // A refused file must leave no date behind in the market.
        EXPECT_EQ(m->m_nDate, 0);
    }
    // Another version word.
    auto bytes = GoldenMarketFile();
    // The low byte of the first head word goes from 0x14 to 0x15, which turns 1044 into 1045.
    bytes[0] = 0x15;
    WriteBytes(path, bytes);
    EXPECT_FALSE(NewMarket(0)->LoadMarketFromLocalFile());
}

TEST_F(MarketTest, StockFileRejectionTable)
{
    struct Case {
        const char* what;
        void (*mutate)(std::vector<uint8_t>& file, int recordSize);
    };
    // Record i starts at 16 + i * size, with its market id in byte 0 and its code in bytes 1 to
    // 10. Codes must be strictly ascending, so an equal neighbour is refused like a smaller one.
    // The ten digits of the last case fill the whole field and leave no room for a terminator.
    const Case cases[] = {
        {"size not count x record size",
         [](std::vector<uint8_t>& f, int) { f.pop_back(); }},
        {"one record more than the count",
         [](std::vector<uint8_t>& f, int size) {
             // The record is copied out first, because a vector must not insert a range of its own
             // elements: growing it would invalidate the iterators being read.
             const std::vector<uint8_t> last(f.end() - size, f.end());
             f.insert(f.end(), last.begin(), last.end());
         }},
        {"equal codes",
         [](std::vector<uint8_t>& f, int size) { std::memcpy(&f[16 + size + 1], &f[16 + 1], 10); }},
        {"descending codes",
         [](std::vector<uint8_t>& f, int size) { std::memcpy(&f[16 + 2 * size + 1], "000000\0\0\0", 10); }},
        {"record of another market", [](std::vector<uint8_t>& f, int size) { f[16 + size] = 1; }},
        {"empty code", [](std::vector<uint8_t>& f, int) { f[16 + 1] = 0; }},
        {"code without terminator",
         [](std::vector<uint8_t>& f, int size) { std::memcpy(&f[16 + 2 * size + 1], "6000000000", 10); }},
    };
    MarketPtr saved = SavedMarket(0);
    const std::string path = NativePath(saved->GetStockFilePath());
    const auto good = ReadBytes(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.mutate(bytes, saved->GetRecordSize());
        EXPECT_FALSE(LoadsWithStockFile(path, bytes));
    }
    // The unchanged file must still load, which shows that the refusals came from the changes and
    // not from the saved set.
    EXPECT_TRUE(LoadsWithStockFile(path, good));
}

// The same rules over codes of eight and nine characters, each rule broken
// once by a short code and once by a long one.
TEST_F(MarketTest, StockFileRejectionTableWithLongCodes)
{
    // The codes are in ascending order, and the second and third differ only in the ninth
    // character. A comparison that stopped after eight characters would take them for equal.
    const std::vector<std::string> codes = {"000001", "0000010A", "0000010A1", "0000010B", "600000"};
    struct Case {
        const char* what;
        int record;        // the record changed
        const char* code;  // its new code, or null
        uint8_t market;    // its new market id when code is null
    };
    // Each change clashes only with the record before it or with the market id, and the following
    // record still sorts higher. For example, 0000010A0 in record 3 is below 0000010A1 but also
    // below 600000, so exactly one rule is broken.
    const Case cases[] = {
        {"nine characters equal to the one before", 2, "0000010A", 0},
        {"eight characters equal to the one before", 3, "0000010A1", 0},
        {"nine characters below the one before", 3, "0000010A0", 0},
        {"short code below a nine-character one", 3, "0000010", 0},
        {"short code equal to the one before", 4, "0000010B", 0},
        {"nine-character record of another market", 2, nullptr, 1},
        {"short record of another market", 4, nullptr, 1},
        {"first record of another market", 0, nullptr, 17},
    };
    MarketPtr saved = BuildMarket(0, codes);
    saved->m_strName = "Test";
    // A market file with a period count of 0 is refused, so without periods every case would fail
    // for the wrong reason.
    AddDayPeriods(saved->m_TradeTime);
    ASSERT_TRUE(saved->SaveMarketToLocalFile());
    const std::string path = NativePath(saved->GetStockFilePath());
    const auto good = ReadBytes(path);
    const size_t size = static_cast<size_t>(saved->GetRecordSize());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        uint8_t* r = &bytes[16 + static_cast<size_t>(c.record) * size];
        if (c.code != nullptr) {
            // The field is cleared first so that no tail of the old code remains. Writing 0000010
            // over 0000010B without this would leave the old code in place.
            std::memset(r + 1, 0, 10);
            std::memcpy(r + 1, c.code, std::strlen(c.code));
        } else {
            r[0] = c.market;
        }
        EXPECT_FALSE(LoadsWithStockFile(path, bytes));
    }
    ASSERT_TRUE(LoadsWithStockFile(path, good));
    bool ok = false;
    MarketPtr m = LoadedMarket(0, &ok);
    ASSERT_TRUE(ok);
    // With a nine-character code in the market the flag must be off, and lookups must still tell
    // 0000010A from 0000010A1.
    EXPECT_FALSE(m->m_bPackedKey);
    for (int i = 0; i < static_cast<int>(codes.size()); ++i)
        EXPECT_EQ(m->FindStockByCode(codes[static_cast<size_t>(i)].c_str()), m->GetStock(i));
}

TEST_F(MarketTest, ScheduleFileMustMatchTheScheduleCount)
{
    MarketPtr saved = SavedMarket(0);
    const std::string path = NativePath(saved->GetTradeTimeFilePath());
    auto rows = ReadBytes(path);
    // One row is 49 bytes: the period count at offset 4, ten periods from offset 5 and the closing
    // auction at 45.
    ASSERT_EQ(rows.size(), 16u + 49u);
    auto twoRows = rows;
    twoRows.insert(twoRows.end(), rows.begin() + 16, rows.end());
    // The market file still says one schedule, so two whole rows are refused as well as one row
    // that is a byte short. ok starts as true, so a false can only come from the load.
    for (const auto& bytes : {twoRows, std::vector<uint8_t>(rows.begin(), rows.end() - 1)}) {
        WriteBytes(path, bytes);
        bool ok = true;
        LoadedMarket(0, &ok);
        EXPECT_FALSE(ok);
    }
    // A missing schedule file is also a failure while the count is 1.
    std::remove(path.c_str());
    bool ok = true;
    LoadedMarket(0, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(MarketTest, AnEmptyMarketLoadsWithoutAStockFile)
{
    MarketPtr saved = SavedMarket(0);
    auto bytes = GoldenMarketFile();
    const int32_t zero = 0;
    // Both counts become zero. The old schedule file with its one row stays on disk and must not
    // stop the load.
    std::memcpy(bytes.data() + 16 + 106, &zero, 4);
    std::memcpy(bytes.data() + 16 + 110, &zero, 4);
    WriteBytes(NativePath(saved->GetMarketFilePath()), bytes);
    std::remove(NativePath(saved->GetStockFilePath()).c_str());
    bool ok = false;
    MarketPtr m = LoadedMarket(0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m->FindStockByCode("000001"), nullptr);
}

TEST_F(MarketTest, TwelvePeriodsAreStoredAsTen)
{
    MarketPtr m = SavedMarket(0);
    m->m_TradeTime.clear();
    // Period i runs from 900 + 10 * i to 905 + 10 * i. The values are markers for their position
    // and need not be real clock times: the tenth is 990 to 995, and the two after it must be
    // dropped.
    for (int i = 0; i < 12; ++i)
        m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(900 + i * 10),
                                                       static_cast<int16_t>(905 + i * 10)));
    m->m_TradeTime.SetMatchTime(TMarketPeriodTime(915, 925));
    m->m_TradeTime.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
    // The same twelve periods go into the extra schedule, so the limit is checked in both files.
    m->m_vecStockTradeTime[0] = m->m_TradeTime;
    ASSERT_TRUE(m->SaveMarketToLocalFile());
    const auto file = ReadBytes(NativePath(m->GetMarketFilePath()));
    // The size must not grow with the period count. Two more periods would take 8 bytes and run
    // over the closing auction at 92.
    ASSERT_EQ(file.size(), 16u + 122u);
    EXPECT_EQ(file[16 + 51], 10);
    // Reads a little-endian 16-bit value. The shift binds tighter than the or, so the bytes DE 03
    // give 0xDE + 0x300 = 990.
    auto u16At = [](const std::vector<uint8_t>& f, size_t at) { return static_cast<int>(f[at] | f[at + 1] << 8); };
    EXPECT_EQ(u16At(file, 16 + 52 + 36), 990);  // the tenth period is the last one stored
    EXPECT_EQ(u16At(file, 16 + 52 + 38), 995);
    EXPECT_EQ(u16At(file, 16 + 92), 1457);      // the closing auction right after the ten
    EXPECT_EQ(u16At(file, 16 + 94), 1500);
    const auto rows = ReadBytes(NativePath(m->GetTradeTimeFilePath()));
    ASSERT_EQ(rows.size(), 16u + 49u);
    EXPECT_EQ(rows[16 + 4], 10);
    EXPECT_EQ(u16At(rows, 16 + 5 + 36), 990);
    EXPECT_EQ(u16At(rows, 16 + 45), 1457);
    bool ok = false;
    MarketPtr loaded = LoadedMarket(0, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(loaded->m_TradeTime.size(), 10);
    EXPECT_EQ(loaded->m_TradeTime.GetPeriodTimeList()[9].m_Begin, 990);
    EXPECT_EQ(loaded->m_TradeTime.GetCloseMatchTime().m_Begin, 1457);
    EXPECT_EQ(loaded->m_TradeTime.GetMatchTime().m_End, 925);
    ASSERT_EQ(loaded->m_vecStockTradeTime[0].size(), 10);
    EXPECT_EQ(loaded->m_vecStockTradeTime[0].GetPeriodTimeList()[9].m_End, 995);
    EXPECT_EQ(loaded->m_vecStockTradeTime[0].GetCloseMatchTime().m_End, 1500);
}

TEST_F(MarketTest, MarketsWithoutDateOrOfExtendedSourceAreNotSaved)
{
    MarketPtr m = BuildMarket(0, std::vector<std::string>{"000001"}, 0x201);
    m->m_nDate = 0;
    EXPECT_FALSE(m->SaveMarketToLocalFile());
    m->m_nSource = 2;
    m->m_nDate = 20240105;
    // For source 2 the save reports success without writing anything, so a true result does not
    // mean that a file exists.
    EXPECT_TRUE(m->SaveMarketToLocalFile());
    EXPECT_FALSE(FileExists(NativePath(m->GetMarketFilePath())));
}

TEST_F(MarketTest, UnterminatedNamesFromTheStockFileAreCutWithoutSplittingACharacter)
{
    MarketPtr saved = SavedMarket(76);  // HY: name at 34, 17 bytes
    const std::string path = NativePath(saved->GetStockFilePath());
    auto bytes = ReadBytes(path);
    // 15 ASCII bytes, then a GBK character across bytes 15 and 16 (the last).
    std::memset(&bytes[16 + 34], 'A', 15);
    bytes[16 + 34 + 15] = '\xC9';
    bytes[16 + 34 + 16] = '\xCF';
    WriteBytes(path, bytes);
    bool ok = false;
    MarketPtr m = LoadedMarket(76, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(m->GetStock(0)->GetName()), std::string(15, 'A'));
}

TEST_F(MarketTest, ConstructionCreatesTheFolderTree)
{
    // Constructing the market is enough to create the folders; nothing is loaded or saved here.
    MarketPtr m = NewMarket(1);
    const std::string dir = DataRoot() + "/SysData/SZ";
    for (const char* sub : {"", "/His", "/His/M1", "/His/DA", "/His/MT", "/Minute", "/ExRight", "/Tick",
                            "/MatchTick", "/CloseMatchTick", "/Status", "/Finance", "/InfoRT/00", "/InfoHIS/00",
                            "/InfoBASE/00"})
        EXPECT_TRUE(IsDirectory(dir + sub)) << sub;
    EXPECT_TRUE(IsDirectory(DataRoot() + "/SysData/OldInfo/Info"));
    EXPECT_EQ(NativePath(m->GetKLineDir(6)), dir + "/His/KPM120");
    EXPECT_EQ(NativePath(m->GetKLineDir(15)), dir + "/His/KPSC15");
    // Kinds 0 and 16 have no folder and give an empty path, so callers must check for that before
    // adding a file name.
    EXPECT_TRUE(m->GetKLineDir(16).IsEmpty());
    EXPECT_TRUE(m->GetKLineDir(0).IsEmpty());
    EXPECT_EQ(NativePath(NewMarket(82)->GetMarketDir()), DataRoot() + "/SysData/GZF");
}

TEST_F(MarketTest, InstallEmptiesHistoryFoldersOfFilesOnly)
{
    MarketPtr m = NewMarket(0);
    const std::string his = DataRoot() + "/SysData/SH/His";
    WriteBytes(his + "/loose.dat", {1, 2});
    WriteBytes(his + "/DA/000001.dat", {1, 2});
    WriteBytes(DataRoot() + "/SysData/SH/Tick/t.dat", {1});
    // The extended source is tried first because the second call deletes the files that this one
    // must leave alone.
    m->m_nSource = 2;
    m->CreateMarketDirectories();
    EXPECT_TRUE(FileExists(his + "/loose.dat"));  // an extended market keeps them
    m->m_nSource = 1;
    m->CreateMarketDirectories();
    EXPECT_FALSE(FileExists(his + "/loose.dat"));
    EXPECT_FALSE(FileExists(DataRoot() + "/SysData/SH/Tick/t.dat"));
    EXPECT_TRUE(FileExists(his + "/DA/000001.dat"));  // K-line history stays
    EXPECT_TRUE(IsDirectory(his + "/DA"));
}

TEST_F(MarketTest, TimeByMinuteOffset)
{
    MarketPtr m = NewMarket(0);
    // Without periods there is nothing to count from, and the result is 0.
    EXPECT_EQ(m->GetTimeByMinuteOffset(5), 0);  // no periods
    AddDayPeriods(m->m_TradeTime);
    struct Case {
        int offset, hhmm;
    };
    // Offset 120 is still the end of the morning. Offset 121 is one minute into the afternoon, so
    // it gives 1301, and 1300 itself is never returned. Offsets past the 240 trading minutes stay
    // at the last close.
    for (const Case c : {Case{0, 930}, {1, 931}, {119, 1129}, {120, 1130}, {121, 1301}, {240, 1500}, {500, 1500}})
        EXPECT_EQ(m->GetTimeByMinuteOffset(c.offset), c.hhmm) << c.offset;

    MarketPtr night = NewMarket(65);
    night->m_TradeTime.AddPeriodTime(TMarketPeriodTime(2100, 2300));
    night->m_TradeTime.AddPeriodTime(TMarketPeriodTime(2300, 100));
    // Midnight reached from the evening is 2400 and not 0: offset 180 is 60 minutes after 2300.
    // The next minute starts again at 1, and offsets past the end stay at 100.
    for (const Case c : {Case{120, 2300}, {180, 2400}, {181, 1}, {240, 100}, {999, 100}})
        EXPECT_EQ(night->GetTimeByMinuteOffset(c.offset), c.hhmm) << c.offset;
}
