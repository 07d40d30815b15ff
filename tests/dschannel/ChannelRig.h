// The data-server channel on the test's own thread, over a scripted fake of
// the data-client library (DataClientCalls), the manual clock and the request
// framework in manual mode.
//
//   ChannelRig rig;                         // channel registered with the dispatcher
//   rig.Connect({Site("a", 1)});           // connect command: one session per site logs in
//   rig.CompleteLogin(0);                  // transport up, probe answered: session 0 in state 1
//   rig.Tick();                            // one timer call: election
//   rig.Commit(ask); rig.Reply(id, type);  // a request, its reply through the data callback
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataClientCalls.h"
#include "DataServerAsk.h"
#include "DataServerChannel.h"
#include "dataserver/DataServerKit.h"
#include "support/FakeRequester.h"
#include "TestAsk.h"

struct TFakeSend {
    int32_t login = -1;
    uint16_t type = 0;
    std::string body;
    std::vector<std::pair<uint16_t, std::string>> units;
    bool needResponse = false;
    int timeOut = 0;
    int id = -1;
};

// The fake library's script and record (one at a time, process-wide).
struct TFakeDataClient {
    int32_t nextHandle = 10;
    std::vector<int32_t> logins;  // handles, in login order
    std::vector<std::string> loginAddresses;
    std::vector<int32_t> logouts;
    std::vector<TFakeSend> sends;
    int nextId = 100;
    bool failSends = false;
    std::function<void(const TFakeSend&)> onSend;  // runs inside SendAsync, after the id is chosen
    int unitBlocksOut = 0;                         // unit blocks handed out and not yet released
};
TFakeDataClient& FakeLib();

// A reply handle of the fake library (owned by whoever receives it).
DataClientResponseHandle FakeResponse(const std::string& body,
                                      const std::vector<std::pair<uint16_t, std::string>>& units = {});

CServerSite Site(const char* name, int priority, int port = 9000);

class ChannelRig : public DataServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A connect command with these sites (committed through the host).
    CDataServerConnectAsk* Connect(const std::vector<CServerSite>& sites);
    // The i-th session created since the test began: its transport comes up and, after loginMs of
    // the clock, its probe is answered (state 1).
    void CompleteLogin(size_t i, unsigned loginMs = 0);
    void StatusCallback(size_t i, int status);
    // Connect with one site, log it in and adopt it.
    void ConnectOne();
    int32_t Handle(size_t i) const { return FakeLib().logins.at(i); }
    // One timer call of the dispatcher (and the queued answers).
    void Tick();
    // Moves the clock by ms without firing the timer, then one timer call.
    void JumpAndTick(unsigned ms);
    void Commit(CAsk* ask) { host.CommitAsk(ask); }
    void Cancel(CAsk* ask) { host.CancelAsk(ask); }
    // A reply (kind 0) or time-out (kind 1) through the data callback on the given login.
    void Reply(int32_t login, uint16_t id, uint16_t type, int error = 0, const std::string& body = "ok", int kind = 0);
    void ReplyAdopted(uint16_t id, uint16_t type, int error = 0, const std::string& body = "ok");
    void Push(uint16_t type, int error, const std::string& body,
              const std::vector<std::pair<uint16_t, std::string>>& units = {});
    // Sends of message type `type` since the test began.
    std::vector<TFakeSend> SendsOf(uint16_t type) const;
    int RepliesTo(CAsk* ask) const;

    FakeRequester host;
    CDataServerChannel* channel = nullptr;  // one reference of the test's own
    std::vector<CAsk*> owned;               // released at the end

private:
    TDataClientCalls m_calls{};
};
