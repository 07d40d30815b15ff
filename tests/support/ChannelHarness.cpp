#include "support/ChannelHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "QuoteDataManager.h"
#include "util/util.h"
#include "vekutil/ByteReader.h"

// =============================================================================================
// FakeQuoteSession
// =============================================================================================
FakeQuoteSession::FakeQuoteSession(ChannelRig* rig) : CQuoteSessionEx(NoClientSession{}), m_pRig(rig)
{
    m_dwLastReceive = m_dwLastSend = GetTickCount();
    if (m_pRig != nullptr) m_pRig->sessions.push_back(this);
}

FakeQuoteSession::~FakeQuoteSession()
{
    if (m_pRig == nullptr) return;
    auto& list = m_pRig->sessions;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (m_pRig->m_pLastCurrent == this) {
        m_pRig->m_pLastCurrent = nullptr;
        m_pRig->sentSeen = 0;
    }
}

bool FakeQuoteSession::StartTransport(const CProxyInfo&, const CServerSite&)
{
    m_dwLastReceive = m_dwLastSend = GetTickCount();
    return true;
}

bool FakeQuoteSession::SendData(const void* data, int length)
{
    if (!sendOk) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    if (record) sent.emplace_back(p, p + length);
    m_dwLastSend = GetTickCount();
    return true;
}

void FakeQuoteSession::LogIn(int serverVersion, int onLine, int maxLine, uint8_t retCode)
{
    OnSessionStatus(1);
    loginSent = sent;  // the LoginAsk; `sent` keeps what the channel sends
    sent.clear();
    Deliver(LoginReply(retCode, serverVersion, onLine, maxLine));
}

void FakeQuoteSession::Deliver(const std::vector<uint8_t>& packet)
{
    m_dwLastReceive = GetTickCount();
    std::vector<uint8_t> copy = packet;  // the channel may read it after this session is gone
    OnSessionReceive(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
}

// =============================================================================================
// RecordingAsk
// =============================================================================================
int RecordingAsk::GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out)
{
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

// =============================================================================================
// Packets
// =============================================================================================
std::vector<uint8_t> QuotePacket(uint8_t type, uint16_t index, std::vector<uint8_t> body)
{
    std::vector<uint8_t> out = {type, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> ErrorPacket(uint8_t failedType, uint16_t failedIndex, uint16_t code, const char* text)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0x02);
    w.u16(0);
    w.u8(failedType);
    w.u16(failedIndex);
    w.u16(code);
    w.u16(0);
    if (text != nullptr) out.insert(out.end(), text, text + std::strlen(text) + 1);
    return out;
}

std::vector<uint8_t> MarketStatusPacket(uint16_t index, const std::vector<TStatusRecord>& records)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0x21);
    w.u16(index);
    w.u8(static_cast<uint8_t>(records.size()));
    for (const TStatusRecord& r : records) {
        w.u8(r.market);
        w.u8(r.initialised);
        w.i32(r.date);
        w.i32(r.checkSum);
    }
    return out;
}

std::vector<uint8_t> CompressedPacket(const std::vector<uint8_t>& inner, int64_t srcSize, int64_t compressSize)
{
    uLongf bound = compressBound(static_cast<uLong>(inner.size()));
    std::vector<uint8_t> z(bound);
    compress(z.data(), &bound, inner.data(), static_cast<uLong>(inner.size()));
    z.resize(bound);
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0x11);
    w.u16(inner.size() >= 3 ? static_cast<uint16_t>(inner[1] | (inner[2] << 8)) : 0);
    w.u32(static_cast<uint32_t>(srcSize < 0 ? static_cast<int64_t>(inner.size()) : srcSize));
    w.u32(static_cast<uint32_t>(compressSize < 0 ? static_cast<int64_t>(z.size()) : compressSize));
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

std::vector<uint8_t> LoginReply(uint8_t retCode, int version, int onLine, int maxLine)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u8(0x01);
    w.u16(0);
    w.u8(retCode);
    w.i32(version);
    w.i32(onLine);
    w.i32(maxLine);
    return out;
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
        std::string pattern = (std::filesystem::temp_directory_path() / "qd-channel-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_strLogPath = pattern + "/channel.log";
            m_hLog = Util_OpenLOG(m_strLogPath.c_str(), 0);
        }
    }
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
    channel->GetSessionGroup().SetSessionFactory([this] { return new FakeQuoteSession(this); });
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
    if (m_hLog != nullptr) Util_CloseLOG(m_hLog);
    if (!m_strLogPath.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(m_strLogPath).parent_path(), ec);
    }
    HookCalls().clear();
}

FakeQuoteSession* ChannelRig::Connect(int serverVersion, int sites)
{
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
    if (FakeQuoteSession* s = Current()) s->Deliver(packet);
}

std::vector<std::vector<uint8_t>> ChannelRig::TakeSent()
{
    FakeQuoteSession* s = Current();
    if (s != m_pLastCurrent) {
        m_pLastCurrent = s;
        sentSeen = 0;
    }
    if (s == nullptr) return {};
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
    if (m_strLogPath.empty()) return {};
    std::ifstream in(m_strLogPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
