// The data-server client session against a scripted fake data-client library.
#include <cstring>
#include <string>
#include <vector>

#include "DataClientCalls.h"
#include "DataServerAsk.h"
#include "DataServerKit.h"
#include "DataServerSdk.h"

namespace {

// What a response handle points to in these tests. The units hold bare pointers to their values,
// so the test keeps those values alive.
struct FakeResponse {
    std::string body;
    std::vector<TPacketHeadExUnit> units;
};

// The two results steer the fakes, and the rest records what the session asked for. A login result
// of 0 or more is the handle, a negative one a refusal.
struct Script {
    int32_t loginResult = 5;
    int32_t sendResult = 1;
    int logins = 0, logouts = 0, destroyed = 0, released = 0;
    std::string address, user, password;
    struct Send {
        uint16_t type;
        std::string body;
        int timeout;
    };
    std::vector<Send> sends;
} g_script;

// The handle is just the object's address and carries no ownership, so one FakeResponse on the
// stack can serve several callbacks.
DataClientResponseHandle Handle(FakeResponse* r) { return reinterpret_cast<DataClientResponseHandle>(r); }
FakeResponse* Fake(DataClientResponseHandle h) { return reinterpret_cast<FakeResponse*>(h); }

TDataClientCalls ScriptedCalls()
{
    TDataClientCalls c = RealDataClientCalls();
    c.Login = [](const char* address, uint16_t, int, const char* user, const char* password, int) {
        ++g_script.logins;
        // Assigning to a std::string copies the text, so the checks do not depend on the session's
        // own buffers.
        g_script.address = address;
        g_script.user = user;
        g_script.password = password;
        return g_script.loginResult;
    };
    c.Logout = [](int32_t) {
        ++g_script.logouts;
        return 0;
    };
    c.SendAsync = [](int32_t, uint16_t type, const char* body, int length, const TPacketHeadExUnit*, uint16_t, bool,
                     int timeout) {
        // A null body becomes an empty string. The call is recorded before the scripted result is
        // returned, so failed sends are listed too. A negative length would turn into a huge size
        // here, so the session has to stop it earlier.
        g_script.sends.push_back({type, std::string(body ? body : "", static_cast<size_t>(length)), timeout});
        return g_script.sendResult;
    };
    c.GetResponseByHandle = [](DataClientResponseHandle h, unsigned& length) -> const char* {
        length = static_cast<unsigned>(Fake(h)->body.size());
        // An empty body is reported as null with length 0.
        return Fake(h)->body.empty() ? nullptr : Fake(h)->body.data();
    };
    c.GetPacketHeadExByHandle = [](DataClientResponseHandle h, uint16_t& count) -> TPacketHeadExUnit* {
        count = static_cast<uint16_t>(Fake(h)->units.size());
        if (!count)
            return nullptr;
        // The caller receives its own new[] copy and must return it through ReleaseHeadEx, which
        // uses delete[].
        auto* copy = new TPacketHeadExUnit[count];
        std::copy(Fake(h)->units.begin(), Fake(h)->units.end(), copy);
        return copy;
    };
    // Only counts: the responses belong to the tests.
    c.DestroyResponseHandle = [](DataClientResponseHandle) { ++g_script.destroyed; };
    c.ReleaseHeadEx = [](TPacketHeadExUnit* units) {
        ++g_script.released;
        delete[] units;
    };
    return c;
}

struct Event {
    int kind;
    uint16_t id, type;
    int result;
    uint16_t count;
    std::string body;
};

// Takes over the units of each event and releases them. The body is copied, since the session
// destroys the response handle in the same callback and the checks run later.
class RecordingOwner : public CDataServerSdkOwner {
public:
    void PostSdkEvent(CDataServerSdk*, int kind, uint16_t id, uint16_t type, int result, uint16_t count,
                      TPacketHeadExUnit* units, const char* data, unsigned length) override
    {
        events.push_back({kind, id, type, result, count, std::string(data ? data : "", length)});
        if (units)
            DataClientCalls().ReleaseHeadEx(units);
    }
    std::vector<Event> events;
};

class SdkTest : public DataServerTest {
protected:
    void SetUp() override
    {
        DataServerTest::SetUp();
        // Clears the counts and results that an earlier test left in the global script.
        g_script = Script();
        SetDataClientCallsForTest(&s_calls);
    }
    void TearDown() override
    {
        // Sessions are locals of the test body and are gone by now, so their logouts still went to
        // the fakes.
        SetDataClientCallsForTest(nullptr);
        DataServerTest::TearDown();
    }
    // The last site argument is the priority, 3, which a test reads back. The session is given a
    // bare pointer to owner, a fixture member that outlives it.
    std::unique_ptr<CDataServerSdk> Make(const char* address = "127.0.0.1", const char* user = "13800000000",
                                         const char* password = "secret-pw")
    {
        CServerSite site;
        site.SetServerSite("site", address, 9000, 0, 0, 0, 3);
        return std::make_unique<CDataServerSdk>(site, LogHandle(), &owner, user, password);
    }
    // Logged in, probe answered.
    std::unique_ptr<CDataServerSdk> Connected()
    {
        auto sdk = Make();
        EXPECT_TRUE(sdk->Login());
        sdk->ClientStatusNotify(0);
        // No configuration is installed here, so 0x100 is the probe type that counts as the
        // answer. A test that installs one has to answer with the configured type instead.
        sdk->AsyncClientData(0, 1, 0, 0x100, nullptr);
        EXPECT_EQ(sdk->GetState(), kSdkStateConnected);
        return sdk;
    }

    static const TDataClientCalls s_calls;
    RecordingOwner owner;
};
const TDataClientCalls SdkTest::s_calls = ScriptedCalls();

TEST_F(SdkTest, LoginProbeAndConnected)
{
    auto sdk = Make();
    EXPECT_EQ(sdk->GetState(), kSdkStateDown);
    EXPECT_EQ(sdk->GetLoginHandle(), -1);
    // Time passes before the login, so the 25 expected below proves that the login time runs from
    // Login and not from construction, which would give 65.
    ManualClock::Advance(40);
    ASSERT_TRUE(sdk->Login());
    EXPECT_EQ(sdk->GetState(), kSdkStateProbe);
    EXPECT_EQ(sdk->GetLoginHandle(), 5);
    EXPECT_TRUE(sdk->Login());  // pending: no second login
    EXPECT_EQ(g_script.logins, 1);

    sdk->ClientStatusNotify(0);  // transport up: the probe goes out (not configured: 0x100, empty)
    ASSERT_EQ(g_script.sends.size(), 1u);
    EXPECT_EQ(g_script.sends[0].type, 0x100);
    EXPECT_EQ(g_script.sends[0].body, "");
    EXPECT_EQ(g_script.sends[0].timeout, 10000);

    sdk->AsyncClientData(0, 1, 0, 0x101, nullptr);  // another type: still pending
    EXPECT_EQ(sdk->GetState(), kSdkStateProbe);
    sdk->AsyncClientData(0, 1, 7, 0x100, nullptr);  // an error: still pending
    EXPECT_EQ(sdk->GetState(), kSdkStateProbe);
    ManualClock::Advance(25);
    sdk->AsyncClientData(0, 1, 0, 0x100, nullptr);
    EXPECT_EQ(sdk->GetState(), kSdkStateConnected);
    // The wrong type and the error did not end the measurement; only the accepted answer did.
    EXPECT_EQ(sdk->GetLoginTime(), 25u);
    EXPECT_TRUE(owner.events.empty());  // the probe is the session's own
    EXPECT_NE(LogText().find("Recv error msg(0x100-0x101) type:0 errorcode:0"), std::string::npos);

    sdk->ClientStatusNotify(0);  // connected: only logs
    EXPECT_EQ(g_script.sends.size(), 1u);
    EXPECT_EQ(sdk->GetState(), kSdkStateConnected);

    // Destroying a logged-in session logs it out, exactly once.
    sdk.reset();
    EXPECT_EQ(g_script.logouts, 1);
}

TEST_F(SdkTest, StateTransitions)
{
    struct Row {
        const char* what;
        int32_t loginResult, sendResult;
        // -1 means that no status callback is made.
        int status;  // status callback after the login
        int expected;
    } rows[] = {
        {"login refused", -1, 1, -1, kSdkStateDown},
        {"probe send fails", 5, -1, 0, kSdkStateDown},
        {"transport never came up", 5, 1, 1, kSdkStateDown},
        {"transport went down", 5, 1, 2, kSdkStateDown},
        {"unknown status", 5, 1, 9, kSdkStateProbe},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set before the session exists, as Login and the probe read these results. Each row's
        // session is destroyed at the end of its pass.
        g_script.loginResult = row.loginResult;
        g_script.sendResult = row.sendResult;
        auto sdk = Make();
        EXPECT_EQ(sdk->Login(), row.loginResult >= 0);
        if (row.status >= 0)
            sdk->ClientStatusNotify(row.status);
        EXPECT_EQ(sdk->GetState(), row.expected);
    }
    // Restores the successful results and drops the logins and logouts of the rows, so the counts
    // below belong to this one session.
    g_script = Script();
    auto sdk = Connected();
    sdk->ClientStatusNotify(2);
    EXPECT_EQ(sdk->GetState(), kSdkStateDown);
    ASSERT_TRUE(sdk->Login());  // a new login after the old one is logged out
    EXPECT_EQ(g_script.logouts, 1);
    EXPECT_EQ(g_script.logins, 2);
}

TEST_F(SdkTest, RepliesBecomeEvents)
{
    auto sdk = Connected();
    const uint16_t one = 1, two = 2;
    FakeResponse body{"rows", {}};
    FakeResponse plainUnits{"rows", {TPacketHeadExUnit{4, 2, &one}}};
    // Encryption kind 2 is not supported. The callback reports error 0, yet the event carries
    // result 6, with the body handed on undecoded.
    FakeResponse badUnits{"rows", {TPacketHeadExUnit{11, 2, &two}}};
    struct Row {
        const char* what;
        int kind, error;
        FakeResponse* response;
        // In order: kind, id, type, result, unit count, body. The time-out row goes in with error
        // 0 and comes out with result 3.
        Event expected;
    } rows[] = {
        {"response with a body", 0, 0, &body, {0, 9, 0x120, 0, 0, "rows"}},
        {"response without a body", 0, 0, nullptr, {0, 9, 0x120, 0, 0, ""}},
        {"error without a body", 0, 13, nullptr, {0, 9, 0x120, 13, 0, ""}},
        {"error with a body", 0, 5, &body, {0, 9, 0x120, 5, 0, "rows"}},
        {"units that need nothing", 2, 0, &plainUnits, {2, 9, 0x120, 0, 1, "rows"}},
        {"units that cannot be decoded", 0, 0, &badUnits, {0, 9, 0x120, 6, 1, "rows"}},
        {"time-out", 1, 0, nullptr, {1, 9, 0x120, 3, 0, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        owner.events.clear();
        // The counters keep growing from row to row, so each row compares the difference.
        const int destroyed = g_script.destroyed;
        const uint64_t received = sdk->GetRecvCount();
        sdk->AsyncClientData(row.kind, 9, row.error, 0x120, row.response ? Handle(row.response) : nullptr);
        ASSERT_EQ(owner.events.size(), 1u);
        const Event& e = owner.events[0];
        EXPECT_EQ(e.kind, row.expected.kind);
        EXPECT_EQ(e.id, row.expected.id);
        EXPECT_EQ(e.type, row.expected.type);
        EXPECT_EQ(e.result, row.expected.result);
        EXPECT_EQ(e.count, row.expected.count);
        EXPECT_EQ(e.body, row.expected.body);
        // Every response handle is destroyed once, whether or not its units could be decoded;
        // without a handle there is nothing to destroy.
        EXPECT_EQ(g_script.destroyed - destroyed, row.response ? 1 : 0);
        // A time-out brings no reply, so it becomes an event without being counted as received.
        EXPECT_EQ(sdk->GetRecvCount() - received, row.kind == 1 ? 0u : 1u);
    }
    // Down: replies are dropped, their handles destroyed.
    sdk->ClientStatusNotify(1);
    owner.events.clear();
    const int destroyed = g_script.destroyed;
    sdk->AsyncClientData(0, 9, 0, 0x120, Handle(&body));
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(g_script.destroyed - destroyed, 1);
}

TEST_F(SdkTest, SitesAndCredentialsAreCutAndNeverLogged)
{
    // All three are longer than the session keeps: 70 characters are cut to 63, and 40 to 31.
    const std::string address(70, '1'), user(40, 'u'), password(40, 'p');
    auto sdk = Make(address.c_str(), user.c_str(), password.c_str());
    EXPECT_EQ(std::strlen(sdk->GetAddress()), 63u);
    EXPECT_EQ(sdk->GetPriority(), 3);
    ASSERT_TRUE(sdk->Login());
    EXPECT_EQ(g_script.address, address.substr(0, 63));
    EXPECT_EQ(g_script.user, user.substr(0, 31));
    EXPECT_EQ(g_script.password, password.substr(0, 31));
    sdk->ClientStatusNotify(0);
    sdk->AsyncClientData(0, 1, 0, 0x100, nullptr);
    // The body has 21 characters: 9 for the name and equals sign, 11 digits and the semicolon. The
    // return value is the library's own result.
    EXPECT_EQ(sdk->SendAsyn(0x120, "PhoneNum=13800000000;", 21, nullptr, 0, true, 15000), 1);
    g_script.sendResult = -1;
    EXPECT_LT(sdk->SendAsyn(0x120, "x", 1, nullptr, 0, true, 15000), 0);
    // The failed send appears only in the fail count.
    EXPECT_EQ(sdk->GetSendCount(), 2u);  // the probe and one request
    EXPECT_EQ(sdk->GetSendFailCount(), 1u);
    // A negative length (a refused frame) never reaches the library.
    const size_t sends = g_script.sends.size();
    EXPECT_LT(sdk->SendAsyn(0x120, "x", -1, nullptr, 0, true, 15000), 0);
    // The fake records even sends that fail, so an unchanged size shows that it was not called at
    // all.
    EXPECT_EQ(g_script.sends.size(), sends);

    const std::string log = LogText();
    EXPECT_NE(log.find("Send Ask type = 0x120 Id = 1, Timeout= 15000, Len = 21 PacketHeadEx = 0"), std::string::npos);
    // Eight letters are enough to find a credential that was logged only in part.
    EXPECT_EQ(log.find("uuuuuuuu"), std::string::npos);
    EXPECT_EQ(log.find("pppppppp"), std::string::npos);
    // The user here consists of letters, so this number could only have come from the request
    // body.
    EXPECT_EQ(log.find("13800000000"), std::string::npos);
}

TEST_F(SdkTest, TheConfiguredProbe)
{
    // Must come before the configuration is first used. The fixture's SetUp has made it forget
    // earlier values, and TearDown does so again, so other tests keep the default probe.
    InstallConfig();
    CDataServerAskConfig::Instance().SetUser("13800000000");
    auto sdk = Make();
    ASSERT_TRUE(sdk->Login());
    sdk->ClientStatusNotify(0);
    ASSERT_EQ(g_script.sends.size(), 1u);
    // Type and body both come from the installed fixture and differ from the default, 0x100 with
    // an empty body.
    EXPECT_EQ(g_script.sends[0].type, 0x110);
    EXPECT_EQ(g_script.sends[0].body, "hb=1;");
    sdk->AsyncClientData(0, 1, 0, 0x100, nullptr);  // the default type is not the configured one
    EXPECT_EQ(sdk->GetState(), kSdkStateProbe);
    sdk->AsyncClientData(0, 1, 0, 0x110, nullptr);
    EXPECT_EQ(sdk->GetState(), kSdkStateConnected);
}

}  // namespace
