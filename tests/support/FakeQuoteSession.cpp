/*
 * Replaces the transport of a quote session with in-memory records driven by the test. SendData
 * appends to `sent`, while Connected, Closed and Receive feed events into the real session code.
 * Constructor, StartTransport and destructor keep the optional Shared record in step, so a test
 * can find the sessions a factory made.
 */
#include "support/FakeQuoteSession.h"

#include <algorithm>

#include "support/QuotePackets.h"

FakeQuoteSession* FakeQuoteSession::Shared::Live(const std::string& name) const
{
    auto it = live.find(name);
    return it == live.end() ? nullptr : it->second;
}

FakeQuoteSession::FakeQuoteSession(Shared* shared)
    : CQuoteSessionEx(NoClientSession{}), m_pShared(shared), m_dwLastReceive(GetTickCount()),
      m_dwLastSend(GetTickCount())
{
    if (m_pShared == nullptr) return;
    ++m_pShared->created;
    m_pShared->alive.push_back(this);
}

FakeQuoteSession::~FakeQuoteSession()
{
    if (m_pShared == nullptr) return;
    ++m_pShared->destroyed;
    auto& alive = m_pShared->alive;
    alive.erase(std::remove(alive.begin(), alive.end(), this), alive.end());
    auto it = m_pShared->live.find(m_strSite);
    // A later session for the same site may have taken over this entry, so it is erased only if it
    // still points here.
    if (it != m_pShared->live.end() && it->second == this) m_pShared->live.erase(it);
    if (m_pShared->onDestroyed) m_pShared->onDestroyed(this);
}

bool FakeQuoteSession::HasClientSession() const { return m_pShared == nullptr || m_pShared->hasTransport; }

bool FakeQuoteSession::StartTransport(const CProxyInfo&, const CServerSite& site)
{
    m_strSite = site.GetServerSiteName().GetString();
    m_dwLastReceive = m_dwLastSend = GetTickCount();
    const bool ok = m_pShared == nullptr || m_pShared->connectOk;
    if (ok && m_pShared != nullptr) m_pShared->live[m_strSite] = this;
    return ok;
}

bool FakeQuoteSession::SendData(const void* data, int length)
{
    // A refused send leaves neither a record nor a new send time, whereas turning `record` off
    // still updates the time.
    if (!sendOk) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (record) sent.emplace_back(p, p + length);
    m_dwLastSend = GetTickCount();
    return true;
}

void FakeQuoteSession::Connected() { OnSessionStatus(veksession::SESSION_STATUS_CONNECTED); }

void FakeQuoteSession::Closed() { OnSessionStatus(veksession::SESSION_STATUS_CLOSED); }

void FakeQuoteSession::Receive(const Bytes& packet)
{
    // Stamped before the packet is handled, since handling may destroy this session and no member
    // can be touched afterwards.
    m_dwLastReceive = GetTickCount();
    Bytes copy = packet;
    OnSessionReceive(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
}

void FakeQuoteSession::LogIn(int serverVersion, int onLine, int maxLine, uint8_t retCode)
{
    Connected();
    loginSent = sent;
    // Cleared before the reply arrives, so whatever the session sends in response to it stays in
    // `sent`.
    sent.clear();
    Receive(LoginReply(retCode, serverVersion, onLine, maxLine));
}
