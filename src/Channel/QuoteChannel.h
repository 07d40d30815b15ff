// The quote channels: the main channel serves the markets of CMarket::GetMainMarketID, the extended
// channel those of CMarket::GetExtendMarketID. Both are CChannels of the request framework,
// reference-counted through CChannel's CReferenceBase part.
//
// Slots
// -----
// A channel keeps each request in a numbered slot (1..4094) from commit until it is cancelled, so
// that a reply finds its request by the index in its packet head; index 0 is for packets that
// belong to no slot. Three index lists run over fixed node arrays: the used list (slots holding a
// request, in the order taken), the free list (1..4094 at construction) and the pacing queue
// (slots whose rebuilt packet waits to be sent after an adoption). Committing, cancelling and
// routing a reply cost no search beyond the slot index. A slot holds one reference on its request.
//
// A request with no free slot left is answered at once (AsyncReply) with the result
// kQuoteAskResultNoSlot, so its requester never waits for an answer that cannot come.
//
// Receiving
// ---------
// OnReceive(packet, length, unpacked) routes one packet received on the current session (the
// session group hands the channel nothing else): compressed replies are unpacked, then by the
// routing key (an ErrorAsk's failed type, failed index and code; any other packet's own type,
// index and 0) to SaveQuoteData, the slot's request (OnResponse, then Reply, its own CancelAsk or
// the market-status handler). A slot's type is compared only when the slot has request bytes.
// A packet shorter than its head, an ErrorAsk shorter than its fields and a market-status reply
// shorter than its records are dropped with a log line.
//
// The channel's own requests
// --------------------------
//   - one CMarketStatusAsk over the channel's markets, made on first use and kept in one slot;
//   - CMarketInitAsk, one per market whose server checksum or date differs from the local market.
//     At most one is in a slot per market; its slot is freed on every outcome (a reply of any of
//     the three forms, an ErrorAsk, no reply within kQuoteMarketInitTimeOutMs), and on the next
//     adoption when it was still waiting (it is never re-sent).
// An ErrorAsk for a market-initialisation request or for the status request, and the time-out of
// an own initialisation request, make the next status request due 60000 ms after the previous one.
//
// Threads
// -------
// Every operation runs on the framework thread (commits, cancels, the timer, and received packets,
// which the sessions post there), so the channel takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

#include "QuoteSessionEx.h"

class CQuoteConnectAsk;
class CQuoteConnectStatusAsk;
class CMarketStatusAsk;

// Result given to a request that found no free slot (a time-out gives 3, a server error its code).
inline constexpr int kQuoteAskResultNoSlot = -1;

// Fixed values of a channel.
inline constexpr int kQuoteChannelSlotCount = 4095;          // slot indexes 0..4094
inline constexpr DWORD kQuoteTimeOutScanMs = 5000;           // time-out scan at most this often
inline constexpr DWORD kQuoteMarketStatusBaseMs = 600000;    // status interval: base + (0..179) s
inline constexpr DWORD kQuoteMarketStatusRetryMs = 60000;    // after an ErrorAsk
inline constexpr DWORD kQuoteMarketInitTimeOutMs = 120000;   // own init request without a reply

// Called by FreeQuoteData: the host may close its log once the library is freed, but the
// dispatcher keeps the channels until process exit, and the session library's I/O thread keeps a
// copy of the handle. Every channel built before this call, and the session library, write no
// more log lines; channels built later use their own handle again.
void CloseChannelLogs();

// Called by FreeQuoteData before the framework thread ends: every quote channel registered with
// the dispatcher closes its connection and starts no connect attempt (CQuoteSessionGroup::Suspend)
// until ResumeQuoteChannels, which InitQuoteData calls once the new framework thread runs. Both run
// on the framework thread.
void SuspendQuoteChannels();
void ResumeQuoteChannels();

class CQuoteChannel : public CChannel, public CQuoteSessionOwner {
public:
    // Storage of a received packet: (packet, length, request bytes or null).
    using SaveQuoteDataFunc = std::function<void(void* packet, int length, void* request)>;
    // The local market's date (YYYYMMDD) and checksum; 0 and 0 when it is not installed.
    struct TLocalMarketState {
        int32_t m_nDate = 0;
        uint32_t m_dwCheckSum = 0;
    };
    using LocalMarketFunc = std::function<TLocalMarketState(char market)>;

    // One slot of the table.
    struct TSlot {
        CAsk* m_pAsk = nullptr;    // one reference held while set
        DWORD m_dwCommitTick = 0;
        bool m_bAnswered = false;
        int m_nIndex = 0;
        CQuoteAskData m_AskData;   // the request bytes
    };

    // The channel writes its lines to the host's log handle and hands the same handle to the session
    // library (veksession::SetLogHandle) for as long as a channel using it lives.
    CQuoteChannel(void* logHandle, const std::vector<char>& marketIDs);

    // --- CChannel
    void CommitAsk(CAsk* ask) override;
    void CancelAsk(CAsk* ask) override;
    // True for a quote request of kind 1..51 whose IsMatch holds for one of the channel's markets.
    // A channel whose market list is empty takes nothing.
    bool IsMyAsk(CAsk* ask) override;
    void OnTimer() override;

    // --- the channel's kind
    // The number printed in every log line: 0 main, 4 extended.
    int GetChannelNo() override = 0;
    virtual EQuoteChannelType GetChannelType() const = 0;
    virtual void SetAskIndex(CAsk* ask, short index) = 0;
    virtual short GetAskIndex(CAsk* ask) = 0;  // 0 for null or a request that is no quote request
    // Whether the channel connects when asked to: the main channel always, the extended one once a
    // request that needs it was committed.
    bool IsNeedConnect() override = 0;
    // For a committed CQuoteConnectAsk: closes, takes sites, user, password and proxy, connects.
    virtual void Connect(CQuoteConnectAsk* ask);

    // --- receiving (packet, length, already-unpacked flag); the sessions call it with false.
    void OnReceive(void* packet, int length, bool unpacked);
    // Commits the channel's own status request when the channel is connected, serves a market and
    // the status interval has passed since the last one (or none was asked yet).
    void AskMarketStatus();

    // --- state (tests, diagnostics)
    const std::vector<char>& GetMarketIDs() const { return m_MarketIDs; }
    int GetConnectStatus() const { return m_pGroup->GetConnectStatus(); }
    CQuoteSessionGroup& GetSessionGroup() { return *m_pGroup; }
    const TSlot& GetSlot(int index) const { return m_Slots[static_cast<size_t>(index)]; }
    int GetUsedCount() const { return m_nUsedCount; }
    std::vector<int> GetUsedIndexes() const;
    std::vector<int> GetPacingIndexes() const;
    DWORD GetMarketStatusTick() const { return m_dwMarketStatusTick; }
    DWORD GetMarketStatusInterval() const { return m_dwMarketStatusInterval; }
    CMarketStatusAsk* GetOwnMarketStatusAsk() const { return m_pMarketStatusAsk; }
    // The slot of the own market-initialisation request in flight for the market, 0 when none.
    int GetOwnMarketInitSlot(char market) const { return m_OwnInitSlot[static_cast<uint8_t>(market)]; }

    // --- seams (tests): where received packets are stored and where the local market is read.
    // Defaults: the library's SaveQuoteData and CMarket::GetDate / GetMarketCheckSum.
    void SetSaveQuoteData(SaveQuoteDataFunc func);
    void SetLocalMarketState(LocalMarketFunc func);

protected:
    ~CQuoteChannel() override;

    // --- CQuoteSessionOwner (the session group calls them on the framework thread)
    // The handle the channel was built with, or null after CloseChannelLogs.
    void* GetSessionLogHandle() override;
    void OnSessionPacket(void* data, int length) override;
    void OnConnectStarted() override;
    void OnSessionAdopted() override;
    void OnConnectFailed() override;
    void OnConnectionLost() override;

private:
    // Slot handling.
    bool HoldsSlot(CAsk* ask, int& index);
    int TakeSlot(CAsk* ask);                 // 0 when none is free
    void FreeSlot(int index);
    void AnswerNoSlot(CAsk* ask);
    void CommitControlAsk(CAsk* ask);        // kinds 30 and 32: a slot without sending
    // The used slots whose request passes the test, in used-list order, each with a reference the
    // caller drops with ReleaseSnapshot (requests may cancel inside OnReply).
    std::vector<std::pair<int, CAsk*>> SnapshotSlots(const std::function<bool(const TSlot&)>& test);
    static void ReleaseSnapshot(std::vector<std::pair<int, CAsk*>>& snapshot);
    bool StillHolds(int index, CAsk* ask) const;

    // Sending.
    bool BuildSlotPacket(int index);         // GetRequestData into the slot's bytes
    void SendSlot(int index, bool paced);
    void SendPacket(const void* data, unsigned length);
    void SendOnePaced();

    // Status and connect requests.
    void FillStatusAsk(CQuoteConnectStatusAsk* ask);
    void AnswerStatusAsks();
    void AnswerConnectAsks();

    // Receiving.
    void Route(const uint8_t* packet, unsigned length);
    void RouteCompressed(const uint8_t* packet, unsigned length);
    void OnMarketStatus(const uint8_t* packet, unsigned length);
    void OnMarketStatusError(uint8_t failedType);
    // The own init request times out after kQuoteMarketInitTimeOutMs (freed, the status asked again
    // soon, as after an ErrorAsk for it); every other request after its GetAskTimeOut.
    void TimeOutScan(DWORD now);
    bool IsOwnMarketInit(const TSlot& slot) const;
    int SlotTimeOut(const TSlot& slot) const;
    void RetryMarketStatusAfterInitFailure();
    void CommitMarketInit(char market);

    void ReportHookCall(const char* title, const CString& detail);

protected:
    std::vector<char> m_MarketIDs;           // market ids served
    void* m_hLog;                            // the host's log handle
    unsigned m_nLogGeneration;               // see CloseChannelLogs

private:
    std::unique_ptr<CQuoteSessionGroup> m_pGroup;  // sessions, status, sites, reconnecting
    int64_t m_nConnectCounters[2] = {-1, -1};      // passed to status requests as they stand
    int m_nConnectValues[2] = {-1, -1};
    DWORD m_dwTimeOutScanTick;

    std::unique_ptr<TSlot[]> m_Slots;
    std::unique_ptr<TListIndexNode[]> m_SlotNodes;   // shared by the used and the free list
    TList m_UsedList;
    TList m_FreeList;
    std::unique_ptr<TListIndexNode[]> m_PacingNodes;
    TList m_PacingList;
    int m_nUsedCount = 0;

    CMarketStatusAsk* m_pMarketStatusAsk = nullptr;  // the own status request (one reference)
    DWORD m_dwMarketStatusTick = 0;                  // 0: never asked, or due now
    DWORD m_dwMarketStatusInterval;
    std::array<short, 256> m_OwnInitSlot{};          // by market id: slot of the own init request

    SaveQuoteDataFunc m_SaveQuoteData;
    LocalMarketFunc m_LocalMarket;
};

class CQuoteMainChannel : public CQuoteChannel {
public:
    CQuoteMainChannel(void* logHandle, const std::vector<char>& marketIDs);

    int GetChannelNo() override { return 0; }
    EQuoteChannelType GetChannelType() const override { return eQuoteMainChannel; }
    void SetAskIndex(CAsk* ask, short index) override;
    short GetAskIndex(CAsk* ask) override;
    bool IsNeedConnect() override { return true; }

protected:
    ~CQuoteMainChannel() override;
    void DeleteThis() override;
};

class CQuoteExChannel : public CQuoteChannel {
public:
    CQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs);

    // Sets needed, except for kinds 27, 31, 32, 37 and 38, and for kind 30 only when its
    // connect-now flag is 1; then commits as every channel does.
    void CommitAsk(CAsk* ask) override;

    int GetChannelNo() override { return 4; }
    EQuoteChannelType GetChannelType() const override { return eQuoteExChannel; }
    void SetAskIndex(CAsk* ask, short index) override;
    short GetAskIndex(CAsk* ask) override;
    bool IsNeedConnect() override { return m_bNeeded; }

protected:
    ~CQuoteExChannel() override;
    void DeleteThis() override;

    bool m_bNeeded = false;  // a request that needs the connection was committed
};

// A new extended channel on a copy of the given market list, holding one reference for the caller.
CQuoteExChannel* CreateQuoteExChannel(void* logHandle, const std::vector<char>& marketIDs);
