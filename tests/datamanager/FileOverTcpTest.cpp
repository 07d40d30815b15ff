// The file data manager end to end over TCP: a host's file request reaches the loopback quote
// server as the manager's own request, the reply's file is written by the quote-data saver, the
// host is answered with it, a second host request is answered from the item without asking the
// server, and a refresh on the item's interval finds the local copy current.
//
// The framework runs on the test thread (manual mode); only the I/O is real, and waiting for it
// is bounded in real time for a failing test only.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileAsk.h"
#include "FileDataManager.h"
#include "Market.h"
#include "QuoteChannel.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataManager.h"
#include "QuotePacket.h"
#include "QuoteSimServer.h"
#include "quote_e2e/E2eKit.h"
#include "support/FakeRequester.h"
#include "support/QuoteSimHarness.h"
#include "support/Ref.h"
#include "support/TempDir.h"
#include "support/QuoteLinkTest.h"
#include "support/TestRoot.h"

namespace {

using e2e::PumpUntil;

const char kFinance[] = "Finance\\Finance3.dat";
constexpr uint64_t kServerFileTime = 133000000000000000ULL;  // a FILETIME in 2022

using FileOverTcpTest = FileLinkTest;

TEST_F(FileOverTcpTest, HostFileRequestIsServedOnceWrittenAndRefreshedOnItsInterval)
{
    QuoteSimHarness server;
    server->SetServedFile(1, kFinance, "FINANCE-DATA", kServerFileTime);
    ConnectTo(server);
    AddManager();

    auto first = MakeRef<CFileAsk>();
    ASSERT_TRUE(first->SetMarketFileName(1, CString(kFinance)));
    // The market's folders exist once it is installed.
    std::filesystem::create_directories(
        std::filesystem::path(NativePath(first->GetLocalPath().GetString())).parent_path());
    FakeRequester reader;
    ASSERT_TRUE(reader.CommitAsk(first.get()));
    EXPECT_EQ(reader.ReplyCount(), 0);  // no local copy yet
    ASSERT_TRUE(PumpUntil([&] { return reader.ReplyCount() == 1; }));
    EXPECT_EQ(FileAsksFor(server, kFinance), std::vector<uint64_t>{0});
    EXPECT_TRUE(first->GetFileUpdate());
    EXPECT_EQ(first->GetResult(), 0);
    EXPECT_EQ(ReadWhole(NativePath(first->GetLocalPath().GetString())), "FINANCE-DATA");

    // A second host request for the same file is answered from the item at once.
    auto second = MakeRef<CFileAsk>();
    ASSERT_TRUE(second->SetMarketFileName(1, CString(kFinance)));
    FakeRequester other;
    ASSERT_TRUE(other.CommitAsk(second.get()));
    EXPECT_EQ(other.ReplyCount(), 1);
    PumpMessages();
    EXPECT_EQ(FileAsksFor(server, kFinance).size(), 1u);

    // The item's interval passes: asked again with the local copy's time, which is current.
    TFileItem* item = manager->GetFileItem(1, CString(kFinance));
    ASSERT_NE(item, nullptr);
    manager->OnTime(GetTickCount() + item->m_dwInterval);
    ASSERT_TRUE(PumpUntil([&] { return FileAsksFor(server, kFinance).size() == 2 && !item->m_bWaiting; }));
    EXPECT_EQ(FileAsksFor(server, kFinance).back(), kServerFileTime);  // the written copy keeps the server's time
    EXPECT_TRUE(item->m_bHasData);
    EXPECT_EQ(reader.ReplyCount(), 1);  // nothing new to announce
    EXPECT_EQ(other.ReplyCount(), 1);
    reader.CancelAsk(first.get());
    other.CancelAsk(second.get());
}

// A file the server does not have, asked by a host on demand: the host learns it got nothing.
TEST_F(FileOverTcpTest, FileTheServerLacksAnswersTheHostWithoutData)
{
    QuoteSimHarness server;
    ConnectTo(server);
    AddManager();
    auto ask = MakeRef<CFileAsk>();
    ASSERT_TRUE(ask->SetConfigFileName(CString("Unknown.xml")));
    FakeRequester reader;
    ASSERT_TRUE(reader.CommitAsk(ask.get()));
    ASSERT_TRUE(PumpUntil([&] { return reader.ReplyCount() == 1; }));
    EXPECT_FALSE(ask->GetFileUpdate());
    EXPECT_FALSE(manager->GetFileItem(127, CString("Unknown.xml"))->m_bHasData);
    reader.CancelAsk(ask.get());
}

}  // namespace
