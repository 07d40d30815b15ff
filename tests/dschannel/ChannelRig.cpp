/*
 * Replaces the network calls of the data-client library with scripted ones and drives the channel
 * by calling its callbacks directly, so a whole connection runs on the test's thread. Calls made
 * by the channel are recorded in the object behind FakeLib, and the rig's helpers read handles and
 * request ids from that record to answer them. Nothing is answered on its own: a login completes,
 * a reply arrives or a session drops when a test calls the helper for it. SetUp must install the
 * call table before it creates the channel, and TearDown must let go of the channel before it
 * takes the table away.
 */
#include "ChannelRig.h"

#include <cstring>

#include "win/win.h"

namespace {

// What a response handle points to in the fake: the handle is this object's address, so it is
// valid until DestroyResponseHandle deletes it.
struct TFakeResponse {
    std::string body;
    std::vector<std::pair<uint16_t, std::string>> units;
};

TFakeResponse* Fake(DataClientResponseHandle h) { return reinterpret_cast<TFakeResponse*>(h); }

TDataClientCalls ScriptedCalls()
{
    // Starts from the real table, so an entry not replaced below still calls the library itself.
    TDataClientCalls c = RealDataClientCalls();
    // Hands out a handle at once, even while failSends is set. The session is not up until a test
    // sends its status through StatusCallback.
    c.Login = [](const char* address, uint16_t, int, const char*, const char*, int) {
        const int32_t handle = FakeLib().nextHandle++;
        FakeLib().logins.push_back(handle);
        FakeLib().loginAddresses.push_back(address);
        return handle;
    };
    c.Logout = [](int32_t login) {
        FakeLib().logouts.push_back(login);
        return 0;
    };
    c.SendAsync = [](int32_t login, uint16_t type, const char* body, int length, const TPacketHeadExUnit* units,
                     uint16_t count, bool needResponse, int timeOut) -> int32_t {
        TFakeDataClient& lib = FakeLib();
        // Leaves before anything is recorded, so a failed send uses no id and does not show up in
        // sends.
        if (lib.failSends) return -1;
        TFakeSend s;
        s.login = login;
        s.type = type;
        s.body.assign(body ? body : "", static_cast<size_t>(length));
        for (uint16_t i = 0; i < count; ++i)
            s.units.emplace_back(units[i].type, std::string(static_cast<const char*>(units[i].value), units[i].length));
        s.needResponse = needResponse;
        s.timeOut = timeOut;
        // Ids are kept to 16 bits because the data callback takes them as uint16_t: they run 100,
        // 101 and so on, and 0 follows 65535.
        s.id = lib.nextId++ & 0xFFFF;
        lib.sends.push_back(s);
        // Runs after the send is recorded but before the caller has its id, so a test can deliver
        // a reply that overtakes the return of SendAsync.
        if (lib.onSend) lib.onSend(s);
        return s.id;
    };
    c.GetResponseByHandle = [](DataClientResponseHandle h, unsigned& length) -> const char* {
        length = static_cast<unsigned>(Fake(h)->body.size());
        return Fake(h)->body.empty() ? nullptr : Fake(h)->body.data();
    };
    c.GetPacketHeadExByHandle = [](DataClientResponseHandle h, uint16_t& count) -> TPacketHeadExUnit* {
        const auto& units = Fake(h)->units;
        count = static_cast<uint16_t>(units.size());
        // No block is made and none is counted, which matches ReleaseHeadEx ignoring null.
        if (units.empty()) return nullptr;
        // One block: the units, then their values.
        size_t bytes = units.size() * sizeof(TPacketHeadExUnit);
        // Values are packed without terminators: two units holding "ab" and "cde" need two unit
        // structs plus 5 bytes.
        for (const auto& u : units) bytes += u.second.size();
        char* block = new char[bytes];
        auto* out = reinterpret_cast<TPacketHeadExUnit*>(block);
        char* values = block + units.size() * sizeof(TPacketHeadExUnit);
        for (size_t i = 0; i < units.size(); ++i) {
            std::memcpy(values, units[i].second.data(), units[i].second.size());
            out[i] = TPacketHeadExUnit{units[i].first, static_cast<uint16_t>(units[i].second.size()), values};
            values += units[i].second.size();
        }
        // Raised here and lowered in ReleaseHeadEx. TearDown expects 0, so a block the channel
        // takes and does not release fails the test.
        ++FakeLib().unitBlocksOut;
        return out;
    };
    c.DestroyResponseHandle = [](DataClientResponseHandle h) { delete Fake(h); };
    c.ReleaseHeadEx = [](TPacketHeadExUnit* units) {
        if (!units) return;
        --FakeLib().unitBlocksOut;
        delete[] reinterpret_cast<char*>(units);
    };
    return c;
}

}  // namespace

TFakeDataClient& FakeLib()
{
    static TFakeDataClient lib;
    return lib;
}

DataClientResponseHandle FakeResponse(const std::string& body,
                                      const std::vector<std::pair<uint16_t, std::string>>& units)
{
    return reinterpret_cast<DataClientResponseHandle>(new TFakeResponse{body, units});
}

CServerSite Site(const char* name, int priority, int port)
{
    CServerSite site;
    // The name also serves as the address, so loginAddresses shows which site was logged in to.
    site.SetServerSite(name, name, port, 0, 0, 0, priority);
    return site;
}

void ChannelRig::SetUp()
{
    DataServerTest::SetUp();
    // The record outlives a single test, so handles, ids and switches are put back to their
    // starting values here.
    FakeLib() = TFakeDataClient();
    m_calls = ScriptedCalls();
    SetDataClientCallsForTest(&m_calls);
    channel = new CDataServerChannel(LogHandle());
    channel->AddReference();
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
}

void ChannelRig::TearDown()
{
    for (CAsk* ask : owned) host.CancelAsk(ask);
    PumpMessages();
    CAskDispatcher::ResetForTest();
    PumpMessages();
    for (CAsk* ask : owned) ask->Release();
    if (channel) channel->Release();
    // Checked once the channel has been released, when no unit block should still be in use.
    EXPECT_EQ(FakeLib().unitBlocksOut, 0);
    // The table is a member of this fixture, so the pointer to it must not stay installed after
    // the test.
    SetDataClientCallsForTest(nullptr);
    FakeLib() = TFakeDataClient();
    DataServerTest::TearDown();
}

CDataServerConnectAsk* ChannelRig::Connect(const std::vector<CServerSite>& sites)
{
    auto* ask = new CDataServerConnectAsk;
    ask->SetServerSite(sites);
    owned.push_back(ask);
    Commit(ask);
    return ask;
}

void ChannelRig::StatusCallback(size_t i, int status)
{
    CDataServerChannel::DataServerStatusCallback(Handle(i), status, 0, 0, channel);
}

void ChannelRig::CompleteLogin(size_t i, unsigned loginMs)
{
    StatusCallback(i, 0);
    // Transport status 0 makes the channel send its probe, which is then the newest send. It is
    // copied because later sends may move the vector's storage.
    const TFakeSend probe = FakeLib().sends.back();
    // Advancing between the probe and its answer is what gives the session its login time, which
    // the election compares.
    ManualClock::Advance(loginMs);
    CDataServerChannel::DataServerDataCallback(Handle(i), 0, static_cast<uint16_t>(probe.id), 0, probe.type, nullptr,
                                               channel);
}

void ChannelRig::ConnectOne()
{
    Connect({Site("one", 1)});
    // Takes the newest login rather than index 0, so the helper also works when a test connects
    // again.
    CompleteLogin(FakeLib().logins.size() - 1);
    Tick();
    ASSERT_NE(channel->GetAdoptedSdk(), nullptr);
}

void ChannelRig::Tick()
{
    channel->OnTimer();
    PumpMessages();
}

void ChannelRig::JumpAndTick(unsigned ms)
{
    ManualClock::Advance(ms);
    Tick();
}

void ChannelRig::Reply(int32_t login, uint16_t id, uint16_t type, int error, const std::string& body, int kind)
{
    // Only kind 0 comes with a response handle; a time-out passes null, as there is no body to
    // own.
    CDataServerChannel::DataServerDataCallback(login, kind, id, error, type, kind == 0 ? FakeResponse(body) : nullptr,
                                               channel);
}

void ChannelRig::ReplyAdopted(uint16_t id, uint16_t type, int error, const std::string& body)
{
    Reply(channel->GetAdoptedSdk()->GetLoginHandle(), id, type, error, body);
}

void ChannelRig::Push(uint16_t type, int error, const std::string& body,
                      const std::vector<std::pair<uint16_t, std::string>>& units)
{
    // Kind 2 marks a push. It answers no request, so its id is 0 and the channel has to find the
    // receivers by type and key.
    CDataServerChannel::DataServerDataCallback(channel->GetAdoptedSdk()->GetLoginHandle(), 2, 0, error, type,
                                               FakeResponse(body, units), channel);
}

std::vector<TFakeSend> ChannelRig::SendsOf(uint16_t type) const
{
    std::vector<TFakeSend> out;
    for (const TFakeSend& s : FakeLib().sends)
        if (s.type == type) out.push_back(s);
    return out;
}

int ChannelRig::RepliesTo(CAsk* ask) const
{
    int n = 0;
    for (CAsk* a : host.Replies()) n += a == ask ? 1 : 0;
    return n;
}
