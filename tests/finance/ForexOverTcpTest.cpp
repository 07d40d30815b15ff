// Exchange rates end to end over TCP: the file data manager asks the loopback
// quote server for "Forex.xml", the delivered file is written and parsed, and
// when the server's file changes the next refresh brings the new rates in.
//
// The framework runs on the test thread (manual mode); only the I/O is real,
// and waiting for it is bounded in real time for a failing test only.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileAsk.h"
#include "FileDataManager.h"
#include "ForexManager.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "QuoteSimServer.h"
#include "SampleData.h"
#include "quote_e2e/E2eKit.h"
#include "support/FakeRequester.h"
#include "support/QuoteLinkTest.h"
#include "vekutil/vekutil.h"

namespace {

using e2e::PumpUntil;

constexpr char kForex[] = "Forex.xml";
constexpr uint64_t kFirstTime = 133000000000000000ULL;  // FILETIMEs in 2022
constexpr uint64_t kLaterTime = kFirstTime + 36000000000ULL;

using ForexOverTcpTest = FileLinkTest;

TEST_F(ForexOverTcpTest, AChangedFileOnTheServerBringsTheNewRates)
{
    sampledata::Options options;
    std::string first;
    ASSERT_TRUE(sampledata::ForexXml(options, &first));
    g_CreateDirectory(g_GetConfigDirName());  // the host's configuration folder
    QuoteSimHarness server;
    server->SetServedFile(quotesim::kConfigFileMarket, kForex, first, kFirstTime);
    ConnectTo(server);
    AddManager();
    EXPECT_FLOAT_EQ(GetHKDCNY(), 0.8184f);  // nothing delivered yet

    auto ask = MakeRef<CFileAsk>();
    ASSERT_TRUE(ask->SetConfigFileName(CString(kForex)));
    FakeRequester reader;
    ASSERT_TRUE(reader.CommitAsk(ask.get()));
    ASSERT_TRUE(PumpUntil([&] { return reader.ReplyCount() == 1; }));
    TForexRecord hk;
    ASSERT_TRUE(CQuoteDataManager::GetForexManager()->FindRecord("HKDCNY", hk));
    EXPECT_FLOAT_EQ(GetHKDCNY(), hk.m_fPrice);
    EXPECT_NE(GetHKDCNY(), 0.8184f);

    // The server's file changes; the item's refresh brings it in.
    options.seed = 7;
    options.date += 1;
    std::string second;
    ASSERT_TRUE(sampledata::ForexXml(options, &second));
    ASSERT_NE(second, first);
    server->SetServedFile(quotesim::kConfigFileMarket, kForex, second, kLaterTime);
    TFileItem* item = manager->GetFileItem(127, CString(kForex));
    ASSERT_NE(item, nullptr);
    manager->OnTime(GetTickCount() + item->m_dwInterval);
    ASSERT_TRUE(PumpUntil([&] { return FileAsksFor(server, kForex).size() == 2 && !item->m_bWaiting; }));
    TForexRecord now;
    ASSERT_TRUE(CQuoteDataManager::GetForexManager()->FindRecord("HKDCNY", now));
    EXPECT_EQ(now.m_nDate, options.date);
    EXPECT_FLOAT_EQ(GetHKDCNY(), now.m_fPrice);
    reader.CancelAsk(ask.get());
}

}  // namespace
