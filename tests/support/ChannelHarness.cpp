/*
 * Runs a quote channel on the calling thread against fake sessions, with a manual clock driving
 * its timers. The constructor hands the channel to the dispatcher and points its store,
 * market-state and session-factory callbacks back into the rig. Connect commits a connect request,
 * logs the fake sessions in and advances the clock so that one can become current; packets then go
 * in through Deliver and come out through TakeSent. The destructor tears the channel down while
 * the members those callbacks use still exist.
 */
#include "support/ChannelHarness.h"

#include <algorithm>

#include "QuoteDataManager.h"
#include "util/util.h"
#include "vekutil/ByteReader.h"

// =============================================================================================
// RecordingAsk
// =============================================================================================
int RecordingAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
    // Counted before the size test, so a request of size 0 still raises the count and returns 1
    // without allocating.
    ++builds;
    if (m_nSize == 0) return 1;
    char* data = out.AllocRequestData(m_nSize);
    if (data == nullptr) return 0;
    FixedByteWriter writer(data, m_nSize);
    writer.u8(m_cType);
    writer.i16(index);
    return 1;
}

void RecordingAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    ++responses;
    lastError = error;
    lastHadRequest = request != nullptr;
    lastReplyLength = reply != nullptr ? length : 0;
}

std::vector<THookCall>& HookCalls()
{
    static std::vector<THookCall> calls;
    return calls;
}

void RecordingHook(const char*, const char* title, const char*, const char* detail)
{
    HookCalls().push_back({title != nullptr ? title : "", detail != nullptr ? detail : ""});
}

// =============================================================================================
// ChannelRig
// =============================================================================================
ChannelRig::ChannelRig(bool extended, std::vector<char> markets, bool withLog)
{
    CAskDispatcher::ResetForTest();
    m_pClock = std::make_unique<ScopedManualClock>(1000000u);
    CAskDispatcher::StartManual();
    HookCalls().clear();

    if (withLog) {
        m_pLogDir = std::make_unique<TempDir>("qd-channel");
        m_strLogPath = *m_pLogDir / "channel.log";
        m_hLog = Util_OpenLOG(m_strLogPath.c_str(), 0);
    }
    // Forgets a destroyed session at once: a new one could get the same address, and TakeSent,
    // which compares pointers, would then skip its first packets.
    shared.onDestroyed = [this](FakeQuoteSession* s) {
        if (m_pLastCurrent != s) return;
        m_pLastCurrent = nullptr;
        sentSeen = 0;
    };
    if (extended)
        channel = CreateQuoteExChannel(m_hLog, markets);
    else
        channel = new CQuoteMainChannel(m_hLog, markets);
    channel->SetSaveQuoteData([this](void* packet, int length, void* request) {
        TSavedPacket s;
        const auto* p = static_cast<const uint8_t*>(packet);
        s.packet.assign(p, p + length);
        s.hasRequest = request != nullptr;
        if (request != nullptr) {
            const auto* r = static_cast<const uint8_t*>(request);
            s.request.assign(r, r + 3);
        }
        saved.push_back(std::move(s));
    });
    channel->SetLocalMarketState([this](char market) {
        auto it = local.find(market);
        return it != local.end() ? it->second : CQuoteChannel::TLocalMarketState();
    });
    channel->GetSessionGroup().SetSessionFactory([this] { return new FakeQuoteSession(&shared); });
    // Added before the Release below, so the dispatcher's reference keeps the channel alive; the
    // rig's own pointer is only borrowed from then on.
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
}

ChannelRig::~ChannelRig()
{
    if (connect != nullptr) {
        host.CancelAsk(connect);
        connect->Release();
    }
    RemoveHook();
    CAskDispatcher::ResetForTest();  // destroys the channel and its sessions
    PumpMessages();
    m_pClock.reset();
    // Closed after the channel that was given this handle is gone, and before the directory
    // holding the log is removed.
    if (m_hLog != nullptr) Util_CloseLOG(m_hLog);
    m_pLogDir.reset();
    HookCalls().clear();
}

FakeQuoteSession* ChannelRig::Connect(int serverVersion, int sites)
{
    // Only the first call builds the request; a later one recommits it and ignores `sites`. With
    // sites = 2 the names are site0 and site1, on ports 7000 and 7001.
    if (connect == nullptr) {
        connect = new CQuoteConnectAsk();
        connect->SetChannelType(channel->GetChannelType());
        connect->SetConnectNow(1);
        std::vector<CServerSite> list;
        for (int i = 0; i < sites; ++i) {
            CServerSite site;
            site.SetServerSite(("site" + std::to_string(i)).c_str(), "127.0.0.1", 7000 + i);
            list.push_back(site);
        }
        connect->SetServerSite(list);
        connect->SetServerSiteUser("user", "secret");
    }
    host.CommitAsk(connect);
    // Loops over a copy because creating or destroying a session edits the alive list, which would
    // invalidate the iterators.
    std::vector<FakeQuoteSession*> candidates = sessions;
    for (FakeQuoteSession* s : candidates) s->LogIn(serverVersion);
    Advance(kFrameworkTimerMs);
    return Current();
}

FakeQuoteSession* ChannelRig::Current() const
{
    return static_cast<FakeQuoteSession*>(channel->GetSessionGroup().GetCurrentSession());
}

void ChannelRig::Deliver(const std::vector<uint8_t>& packet)
{
    if (FakeQuoteSession* s = Current()) s->Receive(packet);
}

std::vector<std::vector<uint8_t>> ChannelRig::TakeSent()
{
    FakeQuoteSession* s = Current();
    if (s != m_pLastCurrent) {
        m_pLastCurrent = s;
        sentSeen = 0;
    }
    if (s == nullptr) return {};
    // With 5 packets sent and sentSeen at 3, this copies the last two, and sentSeen then becomes
    // 5.
    std::vector<std::vector<uint8_t>> out(s->sent.begin() + static_cast<long>(sentSeen), s->sent.end());
    sentSeen = s->sent.size();
    return out;
}

void ChannelRig::InstallHook()
{
    SetQuoteLogHandle(nullptr, &RecordingHook);
}

void ChannelRig::RemoveHook()
{
    SetQuoteLogHandle(nullptr, nullptr);
}

std::string ChannelRig::LogText() const
{
    return m_strLogPath.empty() ? std::string() : ReadWhole(m_strLogPath);
}
