// The request configuration, read from the fixture "DataServerAsk.xml".
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "DataServerAsk.h"
#include "DataServerKit.h"
#include "DataServerSdk.h"

namespace {

// Checks how a request object picks up its settings by element name from the XML request
// configuration. Each case builds fresh CDataServerDataBaseAsk objects, calls InitFromAskConfig
// and reads the outcome back through the getters. The parsed table and the user and version texts
// are shared state behind the configuration, not part of a request, and the table is filled at the
// first lookup. A case therefore has to install its file before that lookup, and set user and
// version before initialising the request that should carry them.
struct ConfigRow {
    const char* name;
    bool configured;
    uint16_t type;
    int timeOut;  // GetTimeOut
    bool needResponse, compress, gb2312, expire, parse;
    uint16_t encryption;
    unsigned interval;
    const char* component;
    const char* text;
};

class AskConfigTest : public DataServerTest {};

TEST_F(AskConfigTest, EveryAttributeAndItsDefault)
{
    InstallConfig();
    // A name that is not found differs from a bare element in one default: "Missing" leaves the
    // parse flag on, while "Bare", which is found, ends with it off.
    const ConfigRow rows[] = {
        // A bare element: invalid type, every default.
        {"Bare", true, 0xFFFF, 15000, true, false, true, false, false, 0, 0, "", ""},
        // ReqType is hexadecimal: 120 is 0x120.
        {"Full", true, 0x120, 30000, false, true, false, true, true, 1, 600, "SecurityMap", "md5=[md5];"},
        // Only a decimal 1 sets compress and expire; only a 0 clears the others.
        {"Twos", true, 0xFFFF, 15000, true, false, true, false, false, 0, 0, "", ""},
        {"Words", true, 0xFFFF, 15000, false, false, true, false, false, 0, 0, "", ""},
        // Out-of-range message and encryption types keep their defaults.
        {"TooBigType", true, 0xFFFF, 15000, true, false, true, false, false, 0, 0, "", ""},
        {"NegativeType", true, 0xFFFF, 15000, true, false, true, false, false, 0, 0, "", ""},
        {"MaxType", true, 0xFFFF, 15000, true, false, true, false, false, 0, 0, "", ""},
        // Two elements of one name: the first counts.
        {"Twice", true, 1, 15000, true, false, true, false, false, 0, 0, "", ""},
        // Only the first "DataServerAsk" node is read; other nodes are skipped.
        {"Second", false, 0xFFFF, 15000, true, false, true, false, true, 0, 0, "", ""},
        {"Ignored", false, 0xFFFF, 15000, true, false, true, false, true, 0, 0, "", ""},
        {"Missing", false, 0xFFFF, 15000, true, false, true, false, true, 0, 0, "", ""},
    };
    for (const ConfigRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new request for each row, so a value left by one element cannot pass for a default of
        // the next.
        CDataServerDataBaseAsk ask;
        EXPECT_EQ(ask.InitFromAskConfig(row.name), row.configured);
        EXPECT_EQ(ask.GetConfigKey(), row.name);
        EXPECT_EQ(ask.GetMessageType(), row.type);
        // Validity follows the message type and not the lookup: "Bare" is found, yet stays invalid
        // because its type is still 0xFFFF.
        EXPECT_EQ(ask.IsValid(), row.type != 0xFFFF);
        EXPECT_EQ(ask.GetTimeOut(), row.timeOut);
        EXPECT_EQ(ask.IsNeedResponse(), row.needResponse);
        EXPECT_EQ(ask.IsNeedCompress(), row.compress);
        EXPECT_EQ(ask.IsGB2312Switch(), row.gb2312);
        EXPECT_EQ(ask.IsDataExpire(), row.expire);
        EXPECT_EQ(ask.GetEncryptionType(), row.encryption);
        EXPECT_EQ(ask.GetAskInterval(), row.interval);
        EXPECT_EQ(ask.GetConfigComponentName(), row.component);
        EXPECT_EQ(ask.GetAskReqData(), row.text);
        // A reply is kept as bytes when no component takes it.
        ask.OnResponse(0, nullptr, 0, const_cast<char*>("xy"), 2);
        // With the parse flag on, the two bytes are not kept, whether a component is named
        // ("Full") or not ("Missing"). With it off, both stay.
        EXPECT_EQ(ask.GetRspDataLen(), row.parse ? 0 : 2) << "parse flag";
    }
}

TEST_F(AskConfigTest, UserAndVersionAreAppendedToTheRequestsThatAskForThem)
{
    InstallConfig();
    CDataServerAskConfig::Instance().SetUser("13800000000");
    CDataServerAskConfig::Instance().SetVersion("7.1");
    CDataServerDataBaseAsk with, without;
    ASSERT_TRUE(with.InitFromAskConfig("WithUser"));
    ASSERT_TRUE(without.InitFromAskConfig("NoUser"));
    // The user comes before the version, each as a key=value; pair after the configured text. The
    // [tradingcode] placeholder is left for a later SetAskDataValue.
    EXPECT_EQ(with.GetAskReqData(), "code=[tradingcode];PhoneNum=13800000000;Version=7.1;");
    EXPECT_EQ(without.GetAskReqData(), "a=1;");

    // Empty texts append nothing.
    CDataServerAskConfig::Instance().SetUser("");
    CDataServerAskConfig::Instance().SetVersion("");
    // The emptied texts are checked on a request that is initialised after the change.
    CDataServerDataBaseAsk later;
    ASSERT_TRUE(later.InitFromAskConfig("WithUser"));
    EXPECT_EQ(later.GetAskReqData(), "code=[tradingcode];");
}

TEST_F(AskConfigTest, TheFileIsReadOnceEvenWhenItAppearsLater)
{
    CDataServerDataBaseAsk before;
    // This failing lookup is the first use, so it already settles the table that the later one
    // will see.
    EXPECT_FALSE(before.InitFromAskConfig("Full"));  // no file yet: empty table, for good
    InstallConfig();
    CDataServerDataBaseAsk after;
    EXPECT_FALSE(after.InitFromAskConfig("Full"));
    EXPECT_EQ(after.GetMessageType(), 0xFFFF);
    // The heartbeat type does not depend on the file having been read: with an empty table it is
    // still 0x100.
    EXPECT_EQ(CDataServerSdk::HeartBeatMessageType(), 0x100);
}

TEST_F(AskConfigTest, AMalformedFileLeavesTheTableEmpty)
{
    const std::filesystem::path dir = PathIn("Config/DataServer");
    std::filesystem::create_directories(dir);
    // The text ends inside the start tag of "Full". Its ReqType is complete, yet nothing of the
    // element is used. The stream is a temporary, so the file is flushed and closed at the end of
    // this statement, before the lookup opens it.
    std::ofstream(dir / "DataServerAsk.xml") << "<Config><DataServerAsk><Full ReqType=\"120\"";
    CDataServerDataBaseAsk ask;
    EXPECT_FALSE(ask.InitFromAskConfig("Full"));
}

TEST_F(AskConfigTest, ConcurrentFirstUsesLoadOnce)
{
    InstallConfig();
    std::vector<std::thread> threads;
    std::atomic<int> configured{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            CDataServerDataBaseAsk ask;
            // A thread that met a table still being filled would miss the element or its type and
            // leave the count below 8.
            if (ask.InitFromAskConfig("Full") && ask.GetMessageType() == 0x120)
                ++configured;
        });
    // The joins come before the count is read, and a std::thread destroyed while still joinable
    // would end the process.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(configured.load(), 8);
}

}  // namespace
