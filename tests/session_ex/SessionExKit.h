// Test doubles of the session tests: a recording owner and a group fixture on the manual clock,
// with the kit's fake sessions (support/FakeQuoteSession.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuotePacket.h"
#include "QuoteSessionEx.h"
#include "support/FakeQuoteSession.h"
#include "support/QuotePackets.h"
#include "win/win.h"

namespace sessionex {

using Bytes = std::vector<uint8_t>;

inline CServerSite Site(const char* name, int priority, int port = 7000) {
    CServerSite site;
    site.SetServerSite(name, "127.0.0.1", port, 0, 0, 0, priority);
    return site;
}

// Records what the group tells its channel.
class RecordingOwner : public CQuoteSessionOwner {
public:
    int GetChannelNo() override { return channelNo; }
    bool IsNeedConnect() override { return needConnect; }
    void OnSessionPacket(void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        packets.emplace_back(p, p + length);
        if (onPacket) onPacket();
    }
    void OnConnectStarted() override { events.push_back("started"); }
    void OnSessionAdopted() override {
        events.push_back("adopted");
        if (onAdopted) onAdopted();
    }
    void OnConnectFailed() override { events.push_back("failed"); }
    void OnConnectionLost() override { events.push_back("lost"); }

    int channelNo = 0;
    bool needConnect = true;
    std::vector<std::string> events;
    std::vector<Bytes> packets;
    std::function<void()> onAdopted;
    std::function<void()> onPacket;
};

// A group with fake sessions on a manual clock that starts just before the tick count wraps, so
// every wait is measured across the wrap.
class QuoteSessionGroupTest : public ::testing::Test {
protected:
    static constexpr DWORD kStartTick = 0xFFFFFF00u;

    QuoteSessionGroupTest() : m_clock(kStartTick), group(&owner) {
        group.SetSessionFactory([this] { return new FakeQuoteSession(&shared); });
        group.RandomGenerator().seed(7);
    }

    // Milliseconds since the test began.
    DWORD Now() const { return GetTickCount() - kStartTick; }
    void AdvanceTo(DWORD msSinceStart) {
        ASSERT_GE(msSinceStart, Now());
        ManualClock::Advance(msSinceStart - Now());
    }

    void ConnectTo(const std::vector<CServerSite>& sites, const char* user = "host-user",
                   const char* password = "host-secret") {
        CConnectAskBase ask;
        ask.SetServerSite(sites);
        ask.SetServerSiteUser(user, password);
        group.Connect(ask);
    }

    // The site's transport connects and its login is accepted at once.
    void LogIn(const std::string& name) {
        FakeQuoteSession* s = Live(name);
        ASSERT_NE(s, nullptr) << name;
        s->Connected();
        s->Receive(LoginReply(0, 0x20001, 1, 10));
    }

    FakeQuoteSession* Live(const std::string& name) { return shared.Live(name); }

    std::string CurrentName() const {
        const CQuoteSessionEx* s = group.GetCurrentSession();
        return s ? s->GetServerSite().GetServerSiteName().GetString() : std::string();
    }

    ScopedManualClock m_clock;
    FakeQuoteSession::Shared shared;
    RecordingOwner owner;
    CQuoteSessionGroup group;
};

}  // namespace sessionex
