// The channels hand the host's log handle to the session library while one of them lives.
#include <gtest/gtest.h>

#include "QuoteChannel.h"
#include "session/ClientSession.h"
#include "support/ChannelHarness.h"
#include "support/Ref.h"

namespace {

TEST(ChannelLogHandle, SessionLibraryWritesToTheHandleUntilTheLastChannelGoes)
{
    int hostLog = 0;  // stands for the host's handle; nothing is written through it here
    void* handle = &hostLog;
    veksession::SetLogHandle(nullptr);

    Ref<CQuoteMainChannel> main(new CQuoteMainChannel(handle, {0}));
    EXPECT_EQ(veksession::GetLogHandle(), handle);
    Ref<CQuoteExChannel> ex(CreateQuoteExChannel(handle, {1}));
    EXPECT_EQ(veksession::GetLogHandle(), handle);

    main.reset();
    EXPECT_EQ(veksession::GetLogHandle(), handle);  // the extended channel still uses it
    ex.reset();
    EXPECT_EQ(veksession::GetLogHandle(), nullptr);  // the host may close it now
}

TEST(ChannelLogHandle, ChannelWithoutAHandleLeavesTheSessionLibraryAlone)
{
    int otherLog = 0;
    veksession::SetLogHandle(&otherLog);
    Ref<CQuoteMainChannel> channel(new CQuoteMainChannel(nullptr, {0}));
    EXPECT_EQ(veksession::GetLogHandle(), &otherLog);
    channel.reset();
    EXPECT_EQ(veksession::GetLogHandle(), &otherLog);
    veksession::SetLogHandle(nullptr);
}

// The connect and adoption lines of the channel's sessions go to the channel's own log.
TEST(ChannelLogHandle, SessionGroupLinesGoToTheChannelsLog)
{
    ChannelRig rig;
    ASSERT_NE(rig.Connect(), nullptr);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("(0) Connect"), std::string::npos) << log;
    EXPECT_NE(log.find("Connect(site0-127.0.0.1:7000)"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;  // the host's password
}

// After FreeQuoteData the host may close its log, but the dispatcher keeps the channels until
// process exit: channels built before it, and the session library, write nothing more.
TEST(ChannelLogHandle, FreeingTheLibraryClosesTheChannelsLogs)
{
    ChannelRig rig;
    ASSERT_NE(rig.Connect(), nullptr);
    CQuoteSessionOwner* before = rig.channel;  // the owner interface the sessions log through
    ASSERT_NE(before->GetSessionLogHandle(), nullptr);
    ASSERT_NE(veksession::GetLogHandle(), nullptr);

    CloseChannelLogs();
    EXPECT_EQ(before->GetSessionLogHandle(), nullptr);
    EXPECT_EQ(veksession::GetLogHandle(), nullptr);

    int laterLog = 0;
    Ref<CQuoteMainChannel> later(new CQuoteMainChannel(&laterLog, {0}));
    // A channel built afterwards logs again.
    EXPECT_EQ(static_cast<CQuoteSessionOwner*>(later.get())->GetSessionLogHandle(), &laterLog);
    EXPECT_EQ(veksession::GetLogHandle(), &laterLog);
    EXPECT_EQ(before->GetSessionLogHandle(), nullptr);
    later.reset();
    EXPECT_EQ(veksession::GetLogHandle(), nullptr);
}

}  // namespace
