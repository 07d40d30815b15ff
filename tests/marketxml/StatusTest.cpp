// The market-status file: parking, application in any order, documents of
// another market or form, delivery through the file reply.
#include <algorithm>
#include <random>

#include "XmlKit.h"

#include "MarketManager.h"
#include "QuoteDataManager.h"

namespace {

using SZ = TStockDataRecordSZ;

const std::vector<std::string> kCodes = {"000001", "000002", "000003", "123010", "300001"};

// An SZ market of the five codes (the bond 123010 has type 0x301).
MarketPtr StatusMarket()
{
    std::string list = "<StockList count=\"5\">";
    for (const std::string& c : kCodes)
        list += "<Stock Code=\"" + c + "\" Type=\"" + (c == "123010" ? "769" : "513") + "\"/>";
    list += "</StockList>";
    MarketPtr m = NewMarket(1);
    WriteText(m->GetInitXmlPath(), FullDoc(1, list));
    if (!m->BuildMarketFromInitFile())
        return nullptr;
    return m;
}

// One status entry per code of order (each stock gets its own values).
std::string StatusDoc(const std::vector<std::string>& order, int id = 1, const char* root = "MarketStatus")
{
    std::string d = std::string("<?xml version=\"1.0\"?>\n<") + root + "><Attribute ID=\"" + std::to_string(id) +
                    "\" Date=\"20240105\"/><StockList>";
    for (const std::string& c : order) {
        const int k = static_cast<int>(std::find(kCodes.begin(), kCodes.end(), c) - kCodes.begin());
        d += "<Stock Code=\"" + c + "\" DiffVotingRight=\"" + std::to_string(k % 2) + "\" NotyetProfitable=\"1\"" +
             " IsRegistration=\"" + std::to_string(k) + "\" IsVIE=\"" + std::to_string(k + 10) + "\"" +
             (c == "123010" ? " BondParams=\"2\"" : "") + "/>";
    }
    d += "<Stock Code=\"999999\" IsVIE=\"1\"/><Stock IsVIE=\"1\"/></StockList></" + std::string(root) + ">\n";
    return d;
}

std::vector<uint8_t> RecordBytes(CMarketImpl* m)
{
    const uint8_t* p = m->GetRecordBytes();
    return std::vector<uint8_t>(p, p + static_cast<size_t>(m->m_nStockCount) * sizeof(SZ));
}

std::vector<uint8_t> AppliedBytes(const std::vector<std::string>& order)
{
    MarketPtr m = StatusMarket();
    WriteText(m->GetStatusFilePath(), StatusDoc(order));
    m->UpdateMarketStatus();
    return RecordBytes(m.get());
}

TEST_F(MarketTest, StatusInOrderAndShuffledGiveOneResult)
{
    const std::vector<uint8_t> inOrder = AppliedBytes(kCodes);
    MarketPtr fresh = StatusMarket();
    ASSERT_NE(inOrder, RecordBytes(fresh.get()));  // the document changed the records
    const SZ* bond = reinterpret_cast<const SZ*>(inOrder.data()) + 3;
    EXPECT_EQ(+bond->m_cBondParam, 2);
    EXPECT_EQ(+bond->m_cRegistration, 3);
    EXPECT_EQ(+bond->m_cVIE, 13);
    EXPECT_EQ(+bond->m_cVotingDiff, 1);

    std::mt19937 rng(7);
    std::vector<std::string> order = kCodes;
    for (int round = 0; round < 4; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        SCOPED_TRACE(round);
        EXPECT_EQ(AppliedBytes(order), inOrder);
    }
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(AppliedBytes(order), inOrder);

    // Applied twice: the same (every status field is reset first).
    MarketPtr twice = StatusMarket();
    WriteText(twice->GetStatusFilePath(), StatusDoc(kCodes));
    twice->UpdateMarketStatus();
    twice->UpdateMarketStatus();
    EXPECT_EQ(RecordBytes(twice.get()), inOrder);
}

// A document of another market, or of another kind, applies nothing; the
// document is deleted once (the sanitizer build catches a second delete).
TEST_F(MarketTest, StatusOfAnotherMarketOrFormAppliesNothing)
{
    for (const std::string& doc : {StatusDoc(kCodes, 0), StatusDoc(kCodes, 1, "Other")}) {
        MarketPtr m = StatusMarket();
        // A field the reset would change: only a document that gets that far touches it.
        reinterpret_cast<SZ*>(m->GetStockRecord(0))->m_cVIE = 42;
        const std::vector<uint8_t> before = RecordBytes(m.get());
        WriteText(m->GetStatusFilePath(), doc);
        m->UpdateMarketStatus();
        EXPECT_EQ(RecordBytes(m.get()), before);
        EXPECT_FALSE(m->IsMarketStatusFileChanged());  // the applied time is the file's
        EXPECT_FALSE(m->CheckMarketStatus());
    }
}

TEST_F(MarketTest, StatusLogLineOnlyForTheMarketsOwnDocument)
{
    Start();
    MarketPtr m = StatusMarket();
    WriteText(m->GetStatusFilePath(), StatusDoc(kCodes, 0));
    m->UpdateMarketStatus();
    EXPECT_EQ(LogText().find("CMarketImpl::UpdateMarketStatus: Market(1)"), std::string::npos);
    WriteText(m->GetStatusFilePath(), StatusDoc(kCodes, 1));
    m->UpdateMarketStatus();
    EXPECT_NE(LogText().find("CMarketImpl::UpdateMarketStatus: Market(1) time: "), std::string::npos);
    m.reset();
    Stop();
}

TEST_F(MarketTest, ParkedStatusIsAppliedOnceByTheTimerPoll)
{
    MarketPtr m = StatusMarket();
    EXPECT_FALSE(m->IsMarketStatusFileChanged());  // no file
    m->LoadMarketStatusFile();
    EXPECT_FALSE(m->CheckMarketStatus());
    WriteText(m->GetStatusFilePath(), StatusDoc(kCodes));
    EXPECT_TRUE(m->IsMarketStatusFileChanged());
    m->LoadMarketStatusFile();
    // A file that no longer loads leaves the parked document as it was.
    WriteText(m->GetStatusFilePath(), "<MarketStatus");
    m->LoadMarketStatusFile();
    m->LoadMarketStatusFile();
    EXPECT_TRUE(m->CheckMarketStatus());
    EXPECT_EQ(+reinterpret_cast<const SZ*>(m->GetStockRecord(4))->m_cVIE, 14);
    EXPECT_FALSE(m->CheckMarketStatus());
    // Parking twice keeps only the newer document.
    reinterpret_cast<SZ*>(m->GetStockRecord(4))->m_cVIE = 0;
    WriteText(m->GetStatusFilePath(), StatusDoc(kCodes, 5));
    m->LoadMarketStatusFile();
    WriteText(m->GetStatusFilePath(), StatusDoc(kCodes));
    m->LoadMarketStatusFile();
    EXPECT_TRUE(m->CheckMarketStatus());
    EXPECT_EQ(+reinterpret_cast<const SZ*>(m->GetStockRecord(4))->m_cVIE, 14);
}

TEST_F(MarketTest, DeliveredStatusFileIsWrittenAndParkedInTheInstalledMarket)
{
    MarketPtr m = StatusMarket();
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    ASSERT_TRUE(manager->InstallMarket(m.get()));
    const std::string doc = StatusDoc(kCodes);
    FILETIME ft{};
    ft.dwHighDateTime = 0x01DA0000;
    ft.dwLowDateTime = 0x12345678;
    EXPECT_FALSE(CMarketImpl::SaveMarketStatusFile(1, m->GetStatusFilePath(), doc.data(), 0, ft));
    ASSERT_TRUE(CMarketImpl::SaveMarketStatusFile(1, m->GetStatusFilePath(), doc.data(),
                                                  static_cast<int>(doc.size()), ft));
    EXPECT_EQ(ReadBytes(NativePath(m->GetStatusFilePath())), std::vector<uint8_t>(doc.begin(), doc.end()));
    EXPECT_EQ(CFileEx::GetLastWriteTime(m->GetStatusFilePath()).dwLowDateTime, ft.dwLowDateTime);
    EXPECT_TRUE(m->CheckMarketStatus());
    EXPECT_EQ(m->m_ftStatusApplied.dwHighDateTime, ft.dwHighDateTime);
    EXPECT_FALSE(m->IsMarketStatusFileChanged());

    // A market of the extended-market file (source 2) gets the file, not the parse.
    MarketPtr ext = NewMarket(79);
    ext->m_nDate = 20240105;
    ASSERT_TRUE(manager->InstallMarket(ext.get()));
    ASSERT_TRUE(CMarketImpl::SaveMarketStatusFile(79, ext->GetStatusFilePath(), doc.data(),
                                                  static_cast<int>(doc.size()), ft));
    EXPECT_TRUE(FileExists(NativePath(ext->GetStatusFilePath())));
    EXPECT_FALSE(ext->CheckMarketStatus());
}

}  // namespace
