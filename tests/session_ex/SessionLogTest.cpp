// What the sessions write to the library's log: their lines, never the login word or the host's
// user name and password.
#include <string>

#include <gtest/gtest.h>

#include "SessionExKit.h"
#include "support/TestRoot.h"

using namespace sessionex;

namespace {

class QuoteSessionLogTest : public TestRoot {
protected:
    // The login word is set for the library as a whole, not for one group, so it would reach the
    // next test. gtest runs TearDown even when an ASSERT ends the body early, and the base class
    // cleans up last.
    void TearDown() override {
        ResetQuoteLoginWord();
        TestRoot::TearDown();
    }
};

TEST_F(QuoteSessionLogTest, NeitherTheLoginWordNorTheHostCredentialsAreLogged) {
    Start();
    ASSERT_TRUE(SetQuoteLoginWord("Wd4Login"));
    // Declared ahead of the group because each fake session made by the factory keeps a pointer to
    // it; the inner block ends the group first.
    FakeQuoteSession::Shared shared;
    RecordingOwner owner;
    {
        CQuoteSessionGroup group(&owner);
        group.SetSessionFactory([&shared] { return new FakeQuoteSession(&shared); });
        CConnectAskBase ask;
        ask.SetServerSite(std::vector<CServerSite>{Site("SiteA", 1), Site("SiteB", 2)});
        ask.SetServerSiteUser("HostUser7", "HostSecret7");
        group.Connect(ask);
        FakeQuoteSession* a = shared.live["SiteA"];
        FakeQuoteSession* b = shared.live["SiteB"];
        a->Connected();
        b->Connected();
        ASSERT_EQ(a->sent.size(), 1u);
        EXPECT_EQ(a->sent[0], BuildLoginAsk("Wd4Login"));
        a->Receive(Bytes{0x01, 0, 0, 0});  // too short: logged and dropped
        a->Receive(LoginReply(0, 0x20001, 1, 10));
        b->Receive(LoginReply(4, 0x20001, 1, 10));
        ManualClock::Advance(600);
        group.ElectOrReconnect();
        ASSERT_NE(group.GetCurrentSession(), nullptr);
        group.Close();
    }
    Stop();
    // Read after Close() and the end of the group, so lines written while closing are searched
    // too.
    const std::string log = LogText();
    // These lines must be present: with an empty log the search for secrets below would pass
    // without proving anything.
    EXPECT_NE(log.find("(0) Connect"), std::string::npos);
    EXPECT_NE(log.find("Connect(SiteA-127.0.0.1:7000)"), std::string::npos);
    EXPECT_NE(log.find("Size(4)"), std::string::npos);
    for (const char* secret : {"Wd4Login", "HostUser7", "HostSecret7"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
