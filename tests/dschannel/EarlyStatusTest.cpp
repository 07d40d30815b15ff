// The library's thread may report a login's status before the Login call has
// returned its handle to the session (a loaded machine: the connect and the
// login answer overtake the calling thread). The fake Login below delivers the
// statuses through the channel's callback before it returns.
#include <vector>

#include "ChannelRig.h"
#include "win/win.h"

namespace {

struct TEarly {
    const TDataClientCalls* inner = nullptr;
    CDataServerChannel* channel = nullptr;
    std::vector<int> statuses;  // delivered inside Login, in order
};
TEarly g_early;

class EarlyStatusTest : public ChannelRig {
protected:
    void SetUp() override
    {
        ChannelRig::SetUp();
        g_early = TEarly{&DataClientCalls(), channel, {}};
        m_early = DataClientCalls();
        m_early.Login = [](const char* address, uint16_t port, int reserved, const char* user, const char* password,
                           int mode) {
            const int32_t handle = g_early.inner->Login(address, port, reserved, user, password, mode);
            for (int status : g_early.statuses)
                CDataServerChannel::DataServerStatusCallback(handle, status, 0, 0, g_early.channel);
            return handle;
        };
        SetDataClientCallsForTest(&m_early);
    }
    void TearDown() override
    {
        ChannelRig::TearDown();
        g_early = TEarly{};
    }
    TDataClientCalls m_early{};
};

TEST_F(EarlyStatusTest, AStatusAheadOfTheHandleReachesTheSession)
{
    struct Case {
        const char* name;
        std::vector<int> statuses;
        int state;        // of the session after the connect
        size_t probes;    // probes sent on its login
    };
    const Case cases[] = {
        {"transport up", {0}, kSdkStateProbe, 1},
        {"refused", {1}, kSdkStateDown, 0},
        {"up, then lost", {0, 2}, kSdkStateDown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = FakeLib().logins.size();
        const size_t sendsBefore = FakeLib().sends.size();
        g_early.statuses = c.statuses;
        Connect({Site("early", 1)});
        g_early.statuses.clear();
        ASSERT_EQ(FakeLib().logins.size(), before + 1);
        ASSERT_EQ(channel->GetSessionCount(), 1u);
        CDataServerSdk* sdk = channel->GetSessions().front();
        EXPECT_EQ(sdk->GetState(), c.state);
        std::vector<TFakeSend> probes;
        for (size_t i = sendsBefore; i < FakeLib().sends.size(); ++i)
            if (FakeLib().sends[i].login == Handle(before)) probes.push_back(FakeLib().sends[i]);
        ASSERT_EQ(probes.size(), c.probes);
        if (c.state == kSdkStateProbe) {
            // The probe's answer connects the session and the election adopts it.
            CDataServerChannel::DataServerDataCallback(Handle(before), 0, static_cast<uint16_t>(probes[0].id), 0,
                                                       probes[0].type, nullptr, channel);
            EXPECT_EQ(sdk->GetState(), kSdkStateConnected);
            Tick();
            EXPECT_EQ(channel->GetAdoptedSdk(), sdk);
            EXPECT_EQ(channel->GetStatus(), kDataServerStatusConnected);
        }
    }
}

TEST_F(EarlyStatusTest, StatusesOfUnknownLoginsAreNotKept)
{
    // Nobody is logging in: a status for a handle nobody holds is dropped, not handed to the
    // next session that happens to get that handle.
    ConnectOne();
    CDataServerChannel::DataServerStatusCallback(FakeLib().nextHandle, 2, 0, 0, channel);
    ConnectOne();
    EXPECT_EQ(channel->GetAdoptedSdk()->GetState(), kSdkStateConnected);
}

}  // namespace
