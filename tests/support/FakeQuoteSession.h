// A quote session without a transport, for the session group, the channels and whatever drives
// them: it records what it sends, and the test delivers what it receives. Idle times follow the
// platform clock (the manual clock in tests).
//
//   FakeQuoteSession::Shared shared;            // what the sessions of one factory share
//   group.SetSessionFactory([&] { return new FakeQuoteSession(&shared); });
//   ...
//   FakeQuoteSession* s = shared.Live("site0");  // a session whose transport was started
//   s->LogIn();                                  // connected, the LoginAsk out, accepted
//   s->Receive(QuotePacket(0x21, 5, body));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QuoteSessionEx.h"
#include "win/win.h"

class FakeQuoteSession : public CQuoteSessionEx {
public:
    using Bytes = std::vector<uint8_t>;

    struct Shared {
        std::vector<FakeQuoteSession*> alive;           // every session not yet destroyed
        std::map<std::string, FakeQuoteSession*> live;  // by site name, those whose transport started
        int created = 0;
        int destroyed = 0;
        bool connectOk = true;     // what starting the transport returns
        bool hasTransport = true;  // what HasClientSession returns
        std::function<void(FakeQuoteSession*)> onDestroyed;

        FakeQuoteSession* Live(const std::string& name) const;
    };

    // With no shared record the session connects and has a transport.
    explicit FakeQuoteSession(Shared* shared = nullptr);
    ~FakeQuoteSession() override;

    bool HasClientSession() const override;
    bool SendData(const void* data, int length) override;
    DWORD GetReceiveIdleTime() const override { return GetTickCount() - m_dwLastReceive; }
    DWORD GetSendIdleTime() const override { return GetTickCount() - m_dwLastSend; }

    // The transport connected (the session sends its login) or closed.
    void Connected();
    void Closed();
    // One received packet (through the login handling to the session group); the session reads a
    // copy, which outlives the session should the group destroy it meanwhile.
    void Receive(const Bytes& packet);
    // Connected, the LoginAsk moved from `sent` to `loginSent`, then the login reply received.
    void LogIn(int serverVersion = 0x20001, int onLine = 10, int maxLine = 100, uint8_t retCode = 0);

    const std::string& SiteName() const { return m_strSite; }

    std::vector<Bytes> sent;       // every packet sent (after LogIn: since the LoginAsk)
    std::vector<Bytes> loginSent;  // what LogIn took from `sent` (the LoginAsk)
    bool sendOk = true;            // false: SendData fails
    bool record = true;            // false: sent packets are not kept (benchmarks)

protected:
    bool StartTransport(const CProxyInfo& proxy, const CServerSite& site) override;

private:
    Shared* m_pShared;
    std::string m_strSite;
    DWORD m_dwLastReceive;
    DWORD m_dwLastSend;
};
