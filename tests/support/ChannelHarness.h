// A quote channel on the test's own thread, with the kit's fake sessions (support/FakeQuoteSession.h)
// and a recording store.
//
//   ChannelRig rig;                      // manual framework + manual clock, main channel, markets {0, 1}
//   FakeQuoteSession* s = rig.Connect(); // connect request, login, adoption on the next timer tick
//   rig.Deliver(packet);                 // a packet received on the current session
//   rig.saved, rig.TakeSent(), rig.host.Replies() ...
//
// The rig owns the framework for its lifetime: it resets the dispatcher, installs the manual clock
// and runs the framework in manual mode on the calling thread (timers fire on AdvanceAndPump).
// Received packets are stored through the channel's store seam into `saved`; the local markets the
// status handler compares with are read from `local`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuoteAsk.h"
#include "QuoteChannel.h"
#include "QuotePacket.h"
#include "support/FakeQuoteSession.h"
#include "support/FakeRequester.h"
#include "support/QuotePackets.h"
#include "support/TempDir.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

// A quote request that records what the channel does with it.
class RecordingAsk : public CQuoteAskBase {
public:
    // packetSize 0: the request is ready but builds no packet.
    explicit RecordingAsk(uint8_t packetType = 0x44, int kind = 1, unsigned packetSize = 3)
        : CQuoteAskBase(kind), m_cType(packetType), m_nSize(packetSize) {}

    bool IsMatch(EQuoteChannelType, char) override { return true; }
    int GetAskTimeOut() override { return timeOut; }
    int IsNeedActiveCancelAsk() override { return activeCancel; }
    int GetRequestData(short index, const std::vector<char>& markets, CQuoteAskData& out) override;
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

    int timeOut = 0;
    int activeCancel = 0;
    uint8_t m_cType;
    unsigned m_nSize;
    int builds = 0;             // GetRequestData calls
    int responses = 0;          // OnResponse calls
    int lastError = 0;
    bool lastHadRequest = false;
    unsigned lastReplyLength = 0;
};

struct TSavedPacket {
    std::vector<uint8_t> packet;
    bool hasRequest = false;
    std::vector<uint8_t> request;  // the first bytes of the request (up to 3)
};

// The report hook's calls: {title, detail}.
struct THookCall {
    std::string title;
    std::string detail;
};
std::vector<THookCall>& HookCalls();
void RecordingHook(const char* app, const char* title, const char* empty, const char* detail);

class ChannelRig {
public:
    explicit ChannelRig(bool extended = false, std::vector<char> markets = {0, 1}, bool withLog = true);
    ~ChannelRig();
    ChannelRig(const ChannelRig&) = delete;
    ChannelRig& operator=(const ChannelRig&) = delete;

    // A connect request with `sites` sites, committed through the host; each site's session logs in
    // and the next timer tick adopts the best. Returns the current session (null when none).
    FakeQuoteSession* Connect(int serverVersion = 0x20001, int sites = 1);
    FakeQuoteSession* Current() const;
    // A packet received on the current session.
    void Deliver(const std::vector<uint8_t>& packet);
    // Packets sent by the current session since the last call.
    std::vector<std::vector<uint8_t>> TakeSent();
    // Advances the manual clock, firing the framework timer on the way, and pumps.
    void Advance(DWORD ms) { AdvanceAndPump(ms); }
    // Installs RecordingHook as the host's report hook until the rig ends (log handle stays null).
    void InstallHook();
    void RemoveHook();
    // The log text written so far.
    std::string LogText() const;

    CQuoteChannel* channel = nullptr;  // owned by the dispatcher
    FakeRequester host;
    CQuoteConnectAsk* connect = nullptr;
    std::vector<TSavedPacket> saved;
    std::map<char, CQuoteChannel::TLocalMarketState> local;
    FakeQuoteSession::Shared shared;                        // the sessions the channel made
    std::vector<FakeQuoteSession*>& sessions = shared.alive;  // alive
    size_t sentSeen = 0;

private:
    std::unique_ptr<ScopedManualClock> m_pClock;
    std::unique_ptr<TempDir> m_pLogDir;
    void* m_hLog = nullptr;
    std::string m_strLogPath;
    FakeQuoteSession* m_pLastCurrent = nullptr;
};
