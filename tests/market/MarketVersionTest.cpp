// The three local files are one version of the market: every mix of an old
// and a new save's files reloads as the old market, the new one, or none (the
// market is then asked of the server); a save that cannot write a file says so.
#include <array>

#include "vekutil/FileSeam.h"

#include "MarketTestKit.h"

namespace {

struct Version {
    int date;
    uint32_t checksum;
    std::vector<std::string> codes;
};

// A market of that version with one extra schedule.
MarketPtr MakeVersion(const Version& v)
{
    std::vector<StockSpec> specs;
    for (const std::string& c : v.codes)
        specs.push_back({c});
    MarketPtr m = BuildMarket(0, specs, v.date);
    m->m_dwCheckSum = v.checksum;
    m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
    CMarketTradeTime extra;
    extra.AddPeriodTime(TMarketPeriodTime(static_cast<int16_t>(900 + v.codes.size()), 1500));
    m->m_vecStockTradeTime.push_back(extra);
    m->m_nStockTradeTimeCount = 1;
    return m;
}

MarketPtr SaveVersion(const Version& v)
{
    MarketPtr m = MakeVersion(v);
    EXPECT_TRUE(m->SaveMarketToLocalFile());
    return m;
}

std::array<std::string, 3> FilesOf(CMarketImpl* m)
{
    return {NativePath(m->GetMarketFilePath()), NativePath(m->GetStockFilePath()),
            NativePath(m->GetTradeTimeFilePath())};
}

std::vector<std::string> LoadedCodes(bool* ok)
{
    MarketPtr m = NewMarket(0);
    *ok = m->LoadMarketFromLocalFile() && m->LoadMarketDataFromLocalFile();
    std::vector<std::string> codes;
    if (*ok)
        for (int i = 0; i < m->m_nStockCount; ++i)
            codes.emplace_back(m->GetStockRecord(i)->m_szCode);
    return codes;
}

}  // namespace

// For each pair of versions, all eight mixes of their three files: the old
// version's files, the new one's, or a failed load.
TEST_F(MarketTest, EveryMixOfTwoSavesLoadsOneWholeVersionOrNone)
{
    const Version older{20240104, 11, {"000001", "000002"}};
    const struct {
        const char* what;
        Version newer;
    } cases[] = {
        {"next day", {20240105, 12, {"000001", "000003", "600000"}}},
        {"same day, new checksum", {20240104, 13, {"000001", "000003", "600000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MarketPtr oldMarket = SaveVersion(older);
        const auto files = FilesOf(oldMarket.get());
        std::array<std::vector<uint8_t>, 3> oldBytes, newBytes;
        for (size_t f = 0; f < 3; ++f)
            oldBytes[f] = ReadBytes(files[f]);
        SaveVersion(c.newer);
        for (size_t f = 0; f < 3; ++f)
            newBytes[f] = ReadBytes(files[f]);
        for (int mix = 0; mix < 8; ++mix) {
            SCOPED_TRACE(mix);
            for (size_t f = 0; f < 3; ++f)
                WriteBytes(files[f], (mix >> f & 1) ? newBytes[f] : oldBytes[f]);
            bool ok = false;
            const std::vector<std::string> codes = LoadedCodes(&ok);
            if (mix == 0)
                EXPECT_EQ(codes, older.codes);
            else if (mix == 7)
                EXPECT_EQ(codes, c.newer.codes);
            else
                EXPECT_FALSE(ok) << "a mixed market loaded";
        }
    }
}

// A save whose n-th write fails (through the fault-injecting file system),
// or that runs out of disk: the save answers false and the files left on
// disk load as the old market or as none, never as a mixed one.
TEST_F(MarketTest, ASaveThatCannotWriteAFileFailsAndLeavesNoMixedMarket)
{
    const Version older{20240104, 11, {"000001", "000002"}};
    const Version newer{20240105, 12, {"000001", "000003", "600000"}};
    const struct {
        const char* what;
        int failWrite;       // 0: none
        int64_t diskBytes;  // -1: no limit
    } cases[] = {
        {"stock file", 1, -1},       {"schedule file", 2, -1},   {"market file", 3, -1},
        {"disk full at once", 0, 0}, {"disk full later", 0, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SaveVersion(older);
        MarketPtr m = MakeVersion(newer);
        {
            CFaultFileSystem fault;
            ScopedFileSystem use(fault);
            if (c.failWrite > 0)
                fault.FailNthWrite(c.failWrite);
            if (c.diskBytes >= 0)
                fault.SetDiskFull(static_cast<uint64_t>(c.diskBytes));
            EXPECT_FALSE(m->SaveMarketToLocalFile());
        }
        bool ok = true;
        const std::vector<std::string> codes = LoadedCodes(&ok);
        if (c.failWrite == 1 || c.diskBytes == 0) {
            EXPECT_TRUE(ok) << "nothing was written: the old market loads";
        }
        if (ok) {
            EXPECT_EQ(codes, older.codes);
        }
    }
    // Without a fault the same save succeeds and the new market loads.
    ASSERT_TRUE(MakeVersion(newer)->SaveMarketToLocalFile());
    bool ok = false;
    EXPECT_EQ(LoadedCodes(&ok), newer.codes);
    EXPECT_TRUE(ok);
}
