// The market reference refresher on the manual clock, with a channel that
// holds its requests and a class store that records its calls.
#include <cstring>
#include <filesystem>

#include "DsRefKit.h"
#include "GbkText.h"
#include "MarketReference.h"
#include "RefDataAsk.h"
#include "support/FakeChannel.h"

namespace {

class RefresherTest : public DsRefTest {
protected:
    void SetUp() override
    {
        DsRefTest::SetUp();
        channel = new FakeChannel({kDataServerDataAskType});
        CAskDispatcher::Instance()->AddChannel(channel);
        channel->Release();  // the dispatcher keeps it until the test ends
        Refresher().ResetForTest(&store);
    }
    void TearDown() override
    {
        Refresher().ResetForTest(nullptr);
        DsRefTest::TearDown();
    }
    static CMarketReference& Refresher() { return CMarketReference::GetInstance(); }

    CDataServerDataBaseAsk* Sent(size_t i) const
    {
        return dynamic_cast<CDataServerDataBaseAsk*>(channel->Committed().at(i));
    }
    std::string SentText(size_t i) const { return Sent(i)->GetAskReqData().GetString(); }
    size_t SentCount() const { return channel->Committed().size(); }
    // The reply of a held request: its data on the reply thread, then the answer.
    void Answer(CDataServerDataBaseAsk* ask, const std::string& body, int result = 0)
    {
        ask->OnThreadResponse(result, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
        ask->OnResponse(result, nullptr, 0, nullptr, 0);
        channel->Reply(ask);
    }
    // Asks one type now and answers it.
    void AskAndAnswer(ERefTypeId type, const std::string& body, int result = 0)
    {
        Refresher().QueryRefData(type);
        Answer(Sent(SentCount() - 1), body, result);
    }
    std::string Ini() const { return ReadFile("Config/MarketREFENTCE.ini"); }

    FakeChannel* channel = nullptr;
    RecordingClassStore store;
};

const TextSet kABPairs{{"tradingcode", "exchange", "ref_tradingcode", "ref_exchange"},
                       {{"600000", "SSE", "900901", "SSE"}, {"000002", "SZSE", "200002", "SZSE"}}};

TEST_F(RefresherTest, StartAsksThirteenTypesInOrderWithEmptyMd5)
{
    Refresher().InitRef();
    const std::vector<std::string> expected = {
        "typeid=2;md5=;", "typeid=3;md5=;",  "typeid=4;md5=;",  "typeid=5;md5=;",
        "tradingcode=;md5=;", "typeid=7;md5=;", "typeid=8;md5=;", "typeid=9;md5=;",
        "typeid=10;md5=;", "typeid=11;md5=;",
        "marketcode=HGT;exchangecode=SSE;md5=;", "marketcode=SGT;exchangecode=SZSE;md5=;", "md5=;",
    };
    ASSERT_EQ(SentCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(SentText(i), expected[i]) << i;
    // At start the delisting and vote records are loaded from their files.
    ASSERT_EQ(store.calls.size(), 2u);
    EXPECT_EQ(store.calls[0].type, eRefDelisting);
    EXPECT_EQ(store.calls[0].text, kGbkRefSectionDelisting);
    EXPECT_EQ(store.calls[1].type, 0);
    EXPECT_EQ(store.calls[1].text, std::string(g_GetConfigDirName().GetString()) + "\\StockVoteInfo.dat");
    EXPECT_EQ(Refresher().GetQueryTimes().size(), 13u);
}

TEST_F(RefresherTest, NewPairsAreWrittenOnceAndReloaded)
{
    AskAndAnswer(eRefAB, Body({kABPairs}, "abcd01"));
    const std::string ab = kGbkRefSectionAB;
    EXPECT_EQ(Ini(), "[" + ab + "]\r\n0,600000=0,900901\r\n1,000002=1,200002\r\n[" + ab + "md5]\r\nmd5=abcd01\r\n");
    ASSERT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(store.calls[0].type, eRefAB);
    EXPECT_EQ(store.calls[0].text, ab);
    EXPECT_EQ(std::string(Refresher().GetMd5(eRefAB)), "abcd01");

    // The same md5 again writes and reloads nothing, whatever the rows.
    const std::string before = Ini();
    AskAndAnswer(eRefAB, Body({{kABPairs.columns, {{"600001", "SSE", "900902", "SSE"}}}}, "abcd01"));
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(store.calls.size(), 1u);
    // The next request carries the held md5.
    Refresher().QueryRefData(eRefAB);
    EXPECT_EQ(SentText(SentCount() - 1), "typeid=9;md5=abcd01;");

    // One-sided types write "market,code=" and leave other sections alone.
    AskAndAnswer(eRefT0Fund, Body({{{"tradingcode", "exchange"}, {{"510050", "SSE"}}}}, "0f"));
    const std::string t0 = kGbkRefSectionT0Fund;
    EXPECT_EQ(Ini(), before + "[" + t0 + "]\r\n0,510050=\r\n[" + t0 + "md5]\r\nmd5=0f\r\n");
}

TEST_F(RefresherTest, UnfitTextsAreNotWritten)
{
    // A code that could change the file's structure is left out of it.
    AskAndAnswer(eRefAH, Body({{kABPairs.columns,
                                {{"600000", "SSE", "00001", "HK"},
                                 {"6=1", "SSE", "00002", "HK"},
                                 {"600002", "SSE", "[x]", "HK"},
                                 {"600003", "SSE", "0;3", "HK"}}}},
                              "ee"));
    const std::string ah = kGbkRefSectionAH;
    EXPECT_EQ(Ini(), "[" + ah + "]\r\n0,600000=72,00001\r\n[" + ah + "md5]\r\nmd5=ee\r\n");
    // An md5 that is not hexadecimal writes nothing and keeps the held one.
    AskAndAnswer(eRefAH, Body({kABPairs}, "zz\r\n[x]"));
    EXPECT_EQ(Ini(), "[" + ah + "]\r\n0,600000=72,00001\r\n[" + ah + "md5]\r\nmd5=ee\r\n");
    EXPECT_EQ(std::string(Refresher().GetMd5(eRefAH)), "ee");
    EXPECT_EQ(store.calls.size(), 1u);
}

TEST_F(RefresherTest, Md5ChangesOnlyAfterASuccessfulWrite)
{
    std::filesystem::create_directories(PathIn("Config/MarketREFENTCE.ini"));  // cannot be written
    AskAndAnswer(eRefAB, Body({kABPairs}, "abcd02"));
    EXPECT_TRUE(Refresher().GetMd5(eRefAB).IsEmpty());
    EXPECT_TRUE(store.calls.empty());
    std::filesystem::create_directories(PathIn("Config/DelistingStock.dat"));
    AskAndAnswer(eRefDelisting, Body({{{"tradingcode"}, {{"600001.SSE"}}}}, "abcd03"));
    EXPECT_TRUE(Refresher().GetMd5(eRefDelisting).IsEmpty());
    EXPECT_TRUE(store.calls.empty());
}

TEST_F(RefresherTest, DelistingDataRoundTrip)
{
    const std::string body = Body({{{"tradingcode"}, {{"600001.SSE"}}}}, "5a5a");
    AskAndAnswer(eRefDelisting, body);
    const std::string file = ReadFile("Config/DelistingStock.dat");
    ASSERT_EQ(file.size(), 16 + body.size() + 4);
    uint32_t head[4];
    std::memcpy(head, file.data(), 16);
    EXPECT_EQ(head[0], 1000u);
    EXPECT_EQ(head[1], 0u);
    EXPECT_EQ(head[2], 4u);
    EXPECT_EQ(head[3], 0u);
    EXPECT_EQ(file.substr(16, body.size()), body);
    EXPECT_EQ(file.substr(16 + body.size()), "5a5a");
    ASSERT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(store.calls[0].type, eRefDelisting);

    char md5[512];
    ASSERT_TRUE(CMarketReference::ReadFileMd5(kDelistingStockFile, 1000, md5, sizeof(md5)));
    EXPECT_STREQ(md5, "5a5a");
    EXPECT_FALSE(CMarketReference::ReadFileMd5(kDelistingStockFile, 1001, md5, sizeof(md5)));
    // The next start reads it back and asks with it.
    Refresher().ResetForTest(&store);
    Refresher().InitRef();
    EXPECT_EQ(SentText(SentCount() - 9), "tradingcode=;md5=5a5a;");
}

TEST_F(RefresherTest, FailedTypeIsAskedAgainAfterAMinute)
{
    Refresher().InitRef();
    const size_t start = SentCount();
    Answer(Sent(0), "", kDataServerResultTimeOut);  // type 2 failed now
    AdvanceAndPump(60000);
    EXPECT_EQ(SentCount(), start);
    AdvanceAndPump(1000);
    ASSERT_EQ(SentCount(), start + 1);
    EXPECT_EQ(SentText(start), "typeid=2;md5=;");
}

TEST_F(RefresherTest, EveryTypeIsAskedAgainAfterHalfAnHour)
{
    Refresher().InitRef();
    AdvanceAndPump(1800000);
    EXPECT_EQ(SentCount(), 13u);
    AdvanceAndPump(1000);
    ASSERT_EQ(SentCount(), 26u);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(SentText(13 + i), SentText(i)) << i;
}

}  // namespace
