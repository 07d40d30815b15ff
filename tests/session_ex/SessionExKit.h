// Test doubles of the session tests: a session with a scripted transport, a recording owner and a
// group fixture on the manual clock.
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
#include "win/win.h"

namespace sessionex {

using Bytes = std::vector<uint8_t>;

inline Bytes LoginReply(uint8_t retCode, int32_t version, int32_t onLine, int32_t maxLine) {
    Bytes p(16, 0);
    p[0] = 0x01;
    p[3] = retCode;
    std::memcpy(&p[4], &version, 4);
    std::memcpy(&p[8], &onLine, 4);
    std::memcpy(&p[12], &maxLine, 4);
    return p;
}

inline CServerSite Site(const char* name, int priority, int port = 7000) {
    CServerSite site;
    site.SetServerSite(name, "127.0.0.1", port, 0, 0, 0, priority);
    return site;
}

// A session whose transport is scripted by the test. Idle times follow the manual clock.
class FakeSession : public CQuoteSessionEx {
public:
    struct Shared {
        std::map<std::string, FakeSession*> live;  // by site name
        int created = 0;
        int destroyed = 0;
        bool connectOk = true;
        bool hasTransport = true;
    };

    explicit FakeSession(Shared* shared)
        : CQuoteSessionEx(NoClientSession{}), m_pShared(shared), m_dwLastRecv(GetTickCount()),
          m_dwLastSend(GetTickCount()) {
        ++m_pShared->created;
    }
    ~FakeSession() override {
        ++m_pShared->destroyed;
        auto it = m_pShared->live.find(m_strName);
        if (it != m_pShared->live.end() && it->second == this) m_pShared->live.erase(it);
    }

    bool HasClientSession() const override { return m_pShared->hasTransport; }
    bool SendData(const void* data, int length) override {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + length);
        m_dwLastSend = GetTickCount();
        return true;
    }
    DWORD GetReceiveIdleTime() const override { return GetTickCount() - m_dwLastRecv; }
    DWORD GetSendIdleTime() const override { return GetTickCount() - m_dwLastSend; }

    // The transport connected: the session sends its login.
    void Connected() { OnSessionStatus(veksession::SESSION_STATUS_CONNECTED); }
    void Closed() { OnSessionStatus(veksession::SESSION_STATUS_CLOSED); }
    void Receive(Bytes packet) {
        m_dwLastRecv = GetTickCount();
        OnSessionReceive(packet.data(), static_cast<int>(packet.size()));
    }

    std::vector<Bytes> sent;

protected:
    bool StartTransport(const CProxyInfo&, const CServerSite& site) override {
        m_strName = site.GetServerSiteName().GetString();
        if (m_pShared->connectOk) m_pShared->live[m_strName] = this;
        return m_pShared->connectOk;
    }

private:
    Shared* m_pShared;
    std::string m_strName;
    DWORD m_dwLastRecv;
    DWORD m_dwLastSend;
};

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
        group.SetSessionFactory([this] { return new FakeSession(&shared); });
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
        FakeSession* s = Live(name);
        ASSERT_NE(s, nullptr) << name;
        s->Connected();
        s->Receive(LoginReply(0, 0x20001, 1, 10));
    }

    FakeSession* Live(const std::string& name) {
        auto it = shared.live.find(name);
        return it == shared.live.end() ? nullptr : it->second;
    }

    std::string CurrentName() const {
        const CQuoteSessionEx* s = group.GetCurrentSession();
        return s ? s->GetServerSite().GetServerSiteName().GetString() : std::string();
    }

    ScopedManualClock m_clock;
    FakeSession::Shared shared;
    RecordingOwner owner;
    CQuoteSessionGroup group;
};

}  // namespace sessionex
