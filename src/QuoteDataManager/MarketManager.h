// The market manager: owns every market of the model, the market-id lists of
// the two quote channels, the extended-market templates of "MarketAllXML.xml",
// the queue of markets rebuilt on pool threads and the 200 ms install timer.
// Slot 1 of the root table.
//
// Threads and locks
//   - The market table and the template table are read by every thread
//     (GetMarket, GetExtendTmpMarket): the slot is read and its reference is
//     added under the table lock (shared), so a reader never takes a reference
//     on a market that the table is releasing. Every write of either table
//     (InstallMarket, SetExtendTmpMarket, Free) stores under the table lock
//     (exclusive) and releases the replaced market after it.
//   - Writers are serialised by the writer lock, taken for a whole install
//     (the rule's look at the installed market, the market's install work and
//     the store) so that two installs of one id never interleave. The table
//     lock is a leaf: nothing is called while it is held. The writer lock is
//     never taken by a reader, and the market-changed notice is sent after it
//     is dropped.
//   - The install queue has a lock of its own, held only for list operations.
//   - The valid bits are atomics; SetMarketValid changes a bit with one
//     compare-and-swap, so two concurrent calls with the same value act once.
//   - The timer procedure runs on the thread that called Init.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

class CMarketImpl;
class TiXmlDocument;

// Market ids 0..126 have a slot; 127 means none.
inline constexpr int kMarketSlotCount = 127;
inline constexpr UINT kMarketTimerMs = 200;

// The market's XML-building, status and install operations, as the manager
// calls them. The defaults forward to the market object; a test may install
// its own to drive the manager (SetMarketBuildOps).
struct TMarketBuildOps {
    bool (*BuildFromInitFile)(CMarketImpl* market);                          // "MarketInitXML.lx"
    bool (*BuildFromBriefInitFile)(CMarketImpl* market);                     // "MarketBriefInitXML.lx"
    bool (*BuildFromExtInitFile)(CMarketImpl* market, TiXmlDocument* doc);  // "MarketAllXML.xml"
    bool (*IsStatusFileChanged)(CMarketImpl* market);
    void (*UpdateStatus)(CMarketImpl* market);
    bool (*CheckStatus)(CMarketImpl* market);   // applies a parked status document; true when one was
    void (*OnInstall)(CMarketImpl* market);     // install work just before the market enters the table
    void (*ClearClasses)(CMarketImpl* market);  // removes the market's stocks from the class store
};

// Replaces the operations in use (the table must outlive its use);
// SetMarketBuildOps(nullptr) restores the defaults.
void SetMarketBuildOps(const TMarketBuildOps* ops);
// The defaults (for a test that replaces only some of them).
const TMarketBuildOps& GetDefaultMarketBuildOps();

// The market factory: a new market of the id's variant, constructed with the
// id (its folders are created), holding one reference for the caller; null for
// an id without a variant.
CMarketImpl* CreateMarketImpl(char cMarketID);

// Pool jobs (TPoolJobFunc); the argument is a TFileSaveJob*, freed by the
// caller's cleanup (DeleteFileSaveJobCallback).
//   BuildMarketFromInitXmlJob / BuildMarketFromBriefInitXmlJob: market id,
//     data and size of a market-init reply; writes the market's init document,
//     builds a market from it and queues it for installing.
//   SaveMarketAllXmlJob: path, data, size and file time of a delivered
//     "MarketAllXML.xml"; writes it and rebuilds the extended markets from it.
void BuildMarketFromInitXmlJob(void* job);
void BuildMarketFromBriefInitXmlJob(void* job);
void SaveMarketAllXmlJob(void* job);

class CMarketManager
{
public:
    CMarketManager();
    ~CMarketManager();                          // runs Free first
    CMarketManager(const CMarketManager&) = delete;
    CMarketManager& operator=(const CMarketManager&) = delete;

    // Start-up, called once by the root's initialisation on the thread whose
    // message loop runs the 200 ms timer: id lists, templates, every market
    // from its local files (installed without a notice), the timer.
    void Init();

    // Shut-down: kills the timer, saves and releases every installed market at
    // once (not on the pool), releases the templates and the queue. The id
    // lists and the valid bits stay. Safe to call twice.
    void Free();

    // Brief market initialisation (read when a market-init request is built).
    void SetMarketInitUseBriefXML(bool useBrief) { m_bUseBriefXML.store(useBrief); }
    bool IsMarketInitUseBriefXML() const { return m_bUseBriefXML.load(); }

    std::vector<char>& GetMainMarketID() { return m_MainMarketID; }
    std::vector<char>& GetExtendMarketID() { return m_ExtendMarketID; }

    UINT_PTR GetTimerID() const { return m_TimerID.load(); }

    // The installed market (template) of the id with an added reference for
    // the caller, or null for an empty slot or an id outside 0..126.
    CMarketImpl* GetMarket(char cMarketID);
    CMarketImpl* GetExtendTmpMarket(char cMarketID);

    bool IsExtendMarket(char cMarketID) const;
    bool IsMarketValid(char cMarketID) const;  // false outside 0..126

    // Switches a market on (rebuilt from its stored init document or its
    // template, installed) or off (its stocks leave the class store, the
    // notice is sent; the market stays installed). Nothing when the bit
    // already has that value.
    void SetMarketValid(char cMarketID, bool bValid);

    // A market built off the timer thread, waiting to be installed: takes a
    // reference; replaces or yields to a queued market of the same id.
    void QueueBuiltMarket(CMarketImpl* market);
    // Installs the oldest queued market; true when there was one.
    bool InstallQueuedMarket();
    // Puts the market into the table (the caller keeps its own reference);
    // true when it was installed. A market whose source is not 0 sends the
    // market-changed notice.
    bool InstallMarket(CMarketImpl* market);
    // Stores a market of source 2 as its id's template (with a reference).
    void SetExtendTmpMarket(CMarketImpl* market);

    // Keeps the report buffers of the listed securities and deletes every
    // other buffer of every installed market; a listed security without a
    // buffer whose real-time record has a quote starts one from the record.
    void ClearReportBuf(const std::vector<CStockBase>& stocks);

    // The steps of Init.
    void LoadMarketIdList();
    TiXmlDocument* OpenMarketAllXml();  // null when missing or unreadable
    void LoadExtendTmpMarket(TiXmlDocument* doc, bool bAsTemplates);
    void LoadMarket(char cMarketID, TiXmlDocument* doc);

    // One tick of the 200 ms timer: installs one queued market, or else
    // applies the parked status document of the lowest id that has one.
    void OnTimerTick();

    // Number of markets waiting in the install queue.
    int GetQueuedMarketCount();

    // Shut-down probes: calls of Free, and calls of Free that had something to
    // release (a running timer or installed markets). Process-wide counters.
    static int GetFreeCallCount();
    static int GetFreeWorkCount();

    // ---- quote reply storage (defined in QuoteDataSave.cpp) ----
    // The market-level dispatcher of SaveQuoteData: stores one reply or push by
    // its type byte (market status and time, market-init XML, report fields,
    // real-time blocks, security replies, market limit, capital flow). packet
    // holds length bytes; request is the slot's request bytes or null for an
    // unsolicited packet. Every count and size of the packet is checked against
    // length before anything is read or allocated; a packet that does not fit
    // stores nothing. The request is read only within the size its own head
    // gives (the request bytes are built by the library's request classes).
    void DispatchSavePacket(void* packet, int length, void* request);
    // Market-init XML replies (37, 39): queue the build of the request's market
    // on the pool; false (nothing queued) for a market id above 126, a packet
    // shorter than 7 bytes or an XML size beyond the packet.
    bool SaveMarketInitXml(const uint8_t* packet, int length, const uint8_t* request);
    bool SaveMarketBriefInitXml(const uint8_t* packet, int length, const uint8_t* request);
    // Market-limit push (99) for the request's market.
    bool SaveMarketLimitNow(const uint8_t* packet, int length, const uint8_t* request);
    // ---- end of quote reply storage ----

private:
    static void OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
    static bool IsSlot(char cMarketID) { return static_cast<unsigned char>(cMarketID) < kMarketSlotCount; }
    static CMarketImpl* ReadSlot(CMarketImpl* const* slots, std::shared_mutex& lock, char cMarketID);
    // Replaces a slot under the table lock; returns the market it held.
    CMarketImpl* SwapSlot(CMarketImpl** slots, int nIndex, CMarketImpl* market);

    std::vector<char> m_MainMarketID;           // markets of the main quote channel
    std::vector<char> m_ExtendMarketID;         // markets of the extended quote channel
    CMarketImpl* m_pMarket[kMarketSlotCount] = {};          // installed markets, one reference each
    CMarketImpl* m_pExtendTmpMarket[kMarketSlotCount] = {}; // extended templates, one reference each
    std::atomic<UINT_PTR> m_TimerID{0};         // the 200 ms thread timer; 0 when none
    std::shared_mutex m_TableLock;              // slot reads and writes of both tables
    std::mutex m_WriteLock;                     // serialises the writers of both tables
    std::mutex m_QueueLock;                     // the install queue only
    std::deque<CMarketImpl*> m_InstallQueue;    // built markets, one reference each
    std::atomic<bool> m_bValid[kMarketSlotCount];
    std::atomic<bool> m_bUseBriefXML{false};    // brief-initialisation flag

    static std::atomic<int> s_nFreeCalls;
    static std::atomic<int> s_nFreeWork;
};
