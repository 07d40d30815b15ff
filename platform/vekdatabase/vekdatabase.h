// The request framework: requests (asks), requesters, channels, data managers and the two
// dispatchers that link them, plus the small shared records (security keys, code sets, index lists,
// connect records, the market-changed notice).
//
// Threads
// -------
// One framework thread runs every call into channels and data managers: routed commits and cancels,
// the dispatchers' timer (every kFrameworkTimerMs ms: each channel's OnTimer, then each data manager's
// OnTime(GetTickCount())), AsyncReply deliveries, market-changed notices and host commits posted from
// other threads. Requesters' OnReply runs on it. The framework runs in one of three modes:
//
//   - stopped (the start state, and after StopThread/StopManual): no framework thread. Every call runs
//     at once on the caller's thread; AsyncReply is queued on the caller's own message queue (run when
//     that thread pumps); no timer runs.
//   - threaded: CAskDispatcher::StartThread() starts the thread; it runs a message loop of platform/win
//     with one 50 ms thread timer. A call from any other thread is posted to it (CommitAsk then answers
//     true when the request was handed over). CAskDispatcher::StopThread() quits the loop and joins;
//     the library starts it in InitQuoteData and stops it in FreeQuoteData. A process that exits with
//     the thread running stops it from an exit handler.
//   - manual (tests): CAskDispatcher::StartManual() makes the calling thread the framework thread and
//     sets the 50 ms timer on it; nothing runs until that thread pumps (PumpMessages, or
//     AdvanceAndPump with the manual clock of platform/win). CAskDispatcher::RunTimersNow() runs one
//     timer round at once. StopManual() kills the timer.
//
// CAskDispatcher::ResetForTest() stops the thread or manual mode, forgets every registration and
// market-changed subscription and releases every channel and data manager (tests stay independent).
//
// Routing
// -------
//   - CAskInterface::CommitAsk(ask): offered to every data manager in registration order; the first
//     whose IsDataAsk takes it and whose AddDataSub(requester, ask) answers true keeps it. Otherwise it
//     goes to the first channel whose IsMyAsk takes it (that channel's CommitAsk). false when nobody
//     took it. A data manager's own requests (its CommitAsk) go to the channels only.
//   - CancelAsk(ask): to RemoveDataSub of the manager that accepted it, else to CancelAsk of the
//     channel that took it (or, for a request never committed, of the first channel whose IsMyAsk takes
//     it). Committing an accepted request again routes it afresh; when it lands elsewhere, it is
//     cancelled where it was.
//   - CChannel::Reply(ask): OnReply of the requester that committed the request, holding one reference
//     on the request while it runs (the requester may cancel and release it inside OnReply). A request
//     that no requester committed (a channel's own) is answered to nobody. AsyncReply does the same
//     later, from the framework thread's queue.
//   - DataAlterNotify(notice) (from any thread; the notice is copied): on the framework thread every
//     data manager gets OnMarketInitNotify(market), then every market-changed subscriber is answered.
//
// How a host hears of changed markets: it commits a CDataAlterAsk_Market through its CAskInterface
// (the framework keeps a reference on it; no manager or channel sees it). For every notice the
// framework copies the change word and market id into that request and calls the requester's OnReply
// with it. CancelAsk ends the subscription and drops the framework's reference.
//
// A requester should cancel its requests before it is destroyed. ~CAskInterface still makes sure that
// no answer reaches a destroyed requester through the framework: from another thread it first stops
// every further delivery to it (a commit of it still queued is ignored) and waits for a delivery
// running now; then, on the framework thread (waiting for it in threaded mode; when the test pumps in
// manual mode), its registrations are forgotten, its subscribers are removed from the data managers
// (RemoveDataSub), the requests it left with a channel are cancelled there (CancelAsk: the slot and
// its reference are given back) and its market-changed subscriptions end. A data manager that calls a subscriber's
// OnReply itself relies on that RemoveDataSub.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "mfc/mfc.h"
#include "vekutil/vekutil.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

class CAsk;
class CAskInterface;
class CChannel;
class CDataManagerBase;

// Period of the dispatchers' timer on the framework thread.
inline constexpr unsigned kFrameworkTimerMs = 50;

// Kind of CDataAlterAsk_Market (outside the quote kinds 1-51 and the data-server kinds 0x6001-0x6004).
inline constexpr int kDataAlterMarketAskType = 0x7001;

// ---------------------------------------------------------------------------------------------
// CAsk: a reference-counted request. The count starts at 1 (the creator's); the last Release deletes.
// Copying copies the kind only: a copy has its own count of 1 and no dispatcher registration.
// ---------------------------------------------------------------------------------------------
class CAsk {
public:
    explicit CAsk(int askType = 0) : m_nAskType(askType), m_nRefCount(1), m_nDispatcherIndex(-1) {}
    CAsk(const CAsk& other) : m_nAskType(other.m_nAskType), m_nRefCount(1), m_nDispatcherIndex(-1) {}
    CAsk& operator=(const CAsk& other) {
        m_nAskType = other.m_nAskType;
        return *this;
    }

    int AddRef();   // the new count
    int Release();  // the new count; 0 means the request is gone
    int GetRefCount() const { return m_nRefCount.load(std::memory_order_acquire); }

    int GetAskType() const { return m_nAskType; }
    // Whether another request asks for the same thing. Default: false.
    virtual bool EqualTo(CAsk* other);

    virtual ~CAsk();  // forgets the request's dispatcher registration

protected:
    int m_nAskType;

private:
    friend struct CAskFrameworkAccess;
    bool TryAddRef();  // adds a reference unless the count already reached 0
    std::atomic<int> m_nRefCount;
    int m_nDispatcherIndex;  // -1: not registered with the dispatcher (guarded by its lock)
};

// ---------------------------------------------------------------------------------------------
// CAskInterface: a requester. CommitAsk/CancelAsk hand a request to the framework; OnReply is called
// on the framework thread when a committed request is answered. Copying copies nothing (a copy is a
// requester of its own with no requests).
// ---------------------------------------------------------------------------------------------
class CAskInterface {
public:
    CAskInterface() = default;
    CAskInterface(const CAskInterface&) {}
    CAskInterface& operator=(const CAskInterface&) { return *this; }
    virtual ~CAskInterface();

    // True when a data manager or a channel took the request (or, from a thread other than the
    // framework thread, when it was handed over to it). False for a null request.
    virtual bool CommitAsk(CAsk* ask);
    virtual void CancelAsk(CAsk* ask);
    virtual void OnReply(CAsk* ask);
};

// ---------------------------------------------------------------------------------------------
// CChannel: carries requests to a server. The dispatcher offers every committed request to IsMyAsk
// and then CommitAsk; cancels go to CancelAsk; OnTimer runs every kFrameworkTimerMs on the framework
// thread. Reply/AsyncReply return a request to its requester.
// ---------------------------------------------------------------------------------------------
class CChannel : public CReferenceBase {
public:
    virtual void CommitAsk(CAsk* ask) = 0;
    virtual void CancelAsk(CAsk* ask) = 0;
    virtual bool IsMyAsk(CAsk* ask) = 0;
    virtual void OnTimer() {}

    // Answers now when called on the framework thread (or with the framework stopped); from another
    // thread it behaves as AsyncReply.
    void Reply(CAsk* ask);
    // Answers later, from the framework thread's queue; takes a reference until then.
    void AsyncReply(CAsk* ask);

protected:
    CChannel() = default;
    ~CChannel() override;  // forgets the requests routed to it
};

// The request dispatcher: the channels, the threads and the registrations of committed requests.
class CAskDispatcher {
public:
    static CAskDispatcher* Instance();
    // Keeps a reference on the channel (until ResetForTest). Null is ignored.
    void AddChannel(CChannel* channel);

    // --- framework thread (see the top of this file)
    static bool StartThread();  // true when the thread runs (also when it already ran)
    static void StopThread();   // no-op unless threaded; never from the framework thread itself
    static void StartManual();  // the calling thread becomes the framework thread (tests)
    static void StopManual();
    static bool IsFrameworkThread();  // true on the framework thread, and always when stopped
    // Calls fn for every registered channel (each held by a reference meanwhile) on the framework
    // thread and waits for it; inline on the framework thread, when stopped and in manual mode.
    static void ForEachChannel(const std::function<void(CChannel*)>& fn);
    // Runs fn on the framework thread without waiting for it: at once on the framework thread and
    // when stopped; otherwise queued there (in manual mode it runs when the test pumps), or run here
    // when the framework thread has no queue any more.
    static void Post(std::function<void()> fn);
    static void RunTimersNow();       // one timer round, on the calling thread (tests)
    static void ResetForTest();

private:
    // Implementation entry points used by the framework's own classes, reached through
    // CAskDispatcherAccess (vekdatabase/AskDispatcherAccess.h, not part of the installed headers).
    // Commit/Cancel run the route at once on the framework thread and post it from any other thread.
    friend struct CAskDispatcherAccess;
    static bool Commit(CAskInterface* requester, CAsk* ask, bool channelsOnly);
    static void Cancel(CAskInterface* requester, CAsk* ask);
    static bool RouteCommit(CAskInterface* requester, CAsk* ask, bool channelsOnly);
    static void RouteCancel(CAskInterface* requester, CAsk* ask);
    static void Deliver(CAsk* ask);
    static void ForgetRequester(CAskInterface* requester);
    static void ForgetAsk(CAsk* ask);
    static void ForgetTarget(const void* managerOrChannel);

    CAskDispatcher() = default;
};

// ---------------------------------------------------------------------------------------------
// Data managers
// ---------------------------------------------------------------------------------------------
// One subscriber of a manager's record: state 1 active, 2 cancelled. Holds one reference on its
// request: the constructor takes it, the destructor releases it.
struct TDataSub {
    enum { STATE_ACTIVE = 1, STATE_CANCELLED = 2 };
    int m_nState;
    CAskInterface* m_pAskInterface;
    CAsk* m_pAsk;

    TDataSub(CAskInterface* requester, CAsk* ask);
    ~TDataSub();
    TDataSub(const TDataSub&) = delete;
    TDataSub& operator=(const TDataSub&) = delete;
};

// The framework part of a manager's record: its own request and the words the timer service reads.
// The manager owns the request reference (TDataAsk takes none). A TDataAsk given to AddDataAsk is
// registered with that manager until RemoveAsk of its request or its destruction.
//   m_bHasData  - a reply brought data (set by the manager)
//   m_bWaiting  - the own request is in flight (set by CommitDataAsk; the manager clears it on reply)
//   m_dwInterval- refresh interval in ms after the last answer; 0 = never refreshed by the timer
//   m_dwTick    - tick of the last answer (set by the manager)
//   m_dwCommitTick - tick of the last CommitDataAsk
struct TDataAsk {
    CAsk* m_pAsk = nullptr;
    bool m_bHasData = false;
    bool m_bWaiting = false;
    uint32_t m_dwInterval = 0;
    uint32_t m_dwTick = 0;
    uint32_t m_dwCommitTick = 0;

    TDataAsk() = default;
    TDataAsk(const TDataAsk& other) { *this = other; }
    // Copies the request pointer and the words; never the registration.
    TDataAsk& operator=(const TDataAsk& other) {
        if (this != &other) {
            m_pAsk = other.m_pAsk;
            m_bHasData = other.m_bHasData;
            m_bWaiting = other.m_bWaiting;
            m_dwInterval = other.m_dwInterval;
            m_dwTick = other.m_dwTick;
            m_dwCommitTick = other.m_dwCommitTick;
        }
        return *this;
    }
    ~TDataAsk();

private:
    friend class CDataManagerBase;
    CDataManagerBase* m_pOwner = nullptr;
};

// Base of every data manager: a requester (its own requests go to the channels only) and a
// reference-counted object. Slot order: destructor, OnReply, CommitAsk, CancelAsk, IsDataAsk,
// AddDataSub, RemoveDataSub, OnTime, OnMarketInitNotify, AddDataAsk, RemoveAsk, CommitDataAsk.
class CDataManagerBase : public CAskInterface, public CReferenceBase {
public:
    // The reply to one of the manager's own requests. Base: nothing.
    void OnReply(CAsk* ask) override;
    // Own requests: to the channels only, never to a manager.
    bool CommitAsk(CAsk* ask) override;
    void CancelAsk(CAsk* ask) override;

    virtual bool IsDataAsk(CAsk* ask);                                 // accept test; base false
    virtual bool AddDataSub(CAskInterface* requester, CAsk* ask);     // base false
    virtual bool RemoveDataSub(CAskInterface* requester, CAsk* ask);  // base false
    virtual void OnTime(uint32_t now);                                // base nothing
    virtual void OnMarketInitNotify(char market);                     // base nothing
    // Registers a record with the timer service (once; a second call changes nothing).
    virtual void AddDataAsk(TDataAsk* dataAsk);
    // Unregisters every record whose own request is this request (null: nothing).
    virtual void RemoveAsk(CAsk* ask);
    // Marks the record waiting, sets its commit tick to now and commits its request through CommitAsk.
    // False for a null record or request, or when nobody took it.
    virtual bool CommitDataAsk(TDataAsk* dataAsk);

    // The subscriber of this request (by request only; with a requester, both must match), or null.
    static TDataSub* FindDataSub(std::list<TDataSub*>& subs, CAsk* ask);
    static TDataSub* FindDataSub(std::list<TDataSub*>& subs, CAskInterface* requester, CAsk* ask);
    // Deletes (and unlinks) every subscriber in state 2.
    static void RemoveCancledSub(std::list<TDataSub*>& subs);

    // Timer service over the registered records, at most once per `period` ms (the first call scans):
    //   - no own request: skipped;
    //   - waiting, and at least waitLimit ms since its commit tick: committed again;
    //   - not waiting and no data: committed;
    //   - not waiting, with data, interval not 0 and at least interval ms since its last answer
    //     (m_dwTick): committed again.
    // Every commit goes through the virtual CommitDataAsk. Ticks compare by unsigned difference.
    void OnTimeBase(uint32_t now, uint32_t waitLimit, uint32_t period);

    const std::vector<TDataAsk*>& GetDataAsks() const { return m_dataAsks; }

protected:
    CDataManagerBase() = default;
    ~CDataManagerBase() override;

private:
    friend struct TDataAsk;
    void ForgetDataAsk(TDataAsk* dataAsk);
    std::vector<TDataAsk*> m_dataAsks;
    uint64_t m_nRemovals = 0;
    bool m_bTimeBaseRan = false;
    uint32_t m_dwLastTimeBase = 0;
};

// The data-request dispatcher: the data managers, in registration order.
class CDataAskDispatcher {
public:
    static CDataAskDispatcher* GetSingleInstance();
    // Keeps a reference on the manager (until ResetForTest or RemoveDataManager). Null is ignored.
    void AddDataManager(CDataManagerBase* manager);
    // Takes every registration of the manager back and drops the references they held; the requests
    // routed to it stay with it (their cancels still reach its RemoveDataSub). A timer round running
    // on the framework thread meanwhile holds references of its own. False when it was not registered.
    bool RemoveDataManager(CDataManagerBase* manager);

private:
    CDataAskDispatcher() = default;
};

// ---------------------------------------------------------------------------------------------
// Quote requests
// ---------------------------------------------------------------------------------------------
enum EQuoteChannelType { eQuoteMainChannel = 0, eQuoteExChannel = 1 };

// The bytes of one request packet, owned.
class CQuoteAskData {
public:
    CQuoteAskData() = default;
    CQuoteAskData(const CQuoteAskData& other);
    CQuoteAskData& operator=(const CQuoteAskData& other);
    ~CQuoteAskData() { FreeRequestData(); }

    // A zero-filled buffer of `size` bytes, replacing any earlier one; null (and no bytes) for 0 or
    // when memory runs out.
    char* AllocRequestData(unsigned size);
    void FreeRequestData();
    char* GetData() const { return m_pData; }
    unsigned GetLength() const { return m_nLength; }

private:
    char* m_pData = nullptr;
    unsigned m_nLength = 0;
};

// Base of every quote request: result, two framework words, the main and extended slot indexes.
// Copying copies all of them (the CAsk part: the kind only).
class CQuoteAskBase : public CAsk {
public:
    explicit CQuoteAskBase(int askType = 0) : CAsk(askType) {}
    CQuoteAskBase(const CQuoteAskBase& other) = default;
    CQuoteAskBase& operator=(const CQuoteAskBase& other) = default;

    using CAsk::EqualTo;
    virtual bool EqualTo(CQuoteAskBase* other);  // default false
    virtual bool IsMatch(EQuoteChannelType channelType, char market) = 0;
    virtual int GetAskTimeOut();  // ms after sending; 0 or less: never. Default 0
    // Builds the packet into out (AllocRequestData), slot index in bytes 1-2. 1 ready, 0 no buffer.
    virtual int GetRequestData(short index, const std::vector<char>& channelMarkets,
                               CQuoteAskData& out) = 0;
    virtual int IsNeedActiveCancelAsk();  // default 0
    // Records the result code; every override calls it first.
    virtual void OnResponse(void* request, int error, void* reply, unsigned int length);

    int GetResult() const { return m_nResult; }
    short GetAskIndexMain() const { return m_nAskIndexMain; }
    short GetAskIndexEx() const { return m_nAskIndexEx; }
    void SetAskIndexMain(short index) { m_nAskIndexMain = index; }
    void SetAskIndexEx(short index) { m_nAskIndexEx = index; }

    ~CQuoteAskBase() override = default;

protected:
    int m_nResult = 0;
    int m_nFramework1 = 0;
    int m_nFramework2 = 0;
    short m_nAskIndexMain = 0;
    short m_nAskIndexEx = 0;
};

// ---------------------------------------------------------------------------------------------
// Index lists over a fixed node array; -1 means none.
// ---------------------------------------------------------------------------------------------
struct TList {
    int m_nHead = -1;
    int m_nTail = -1;
};
struct TListIndexNode {
    int m_nIndex = -1;
    int m_nPrev = -1;
    int m_nNext = -1;
};

// Empties the list and unlinks every node of the array (node i gets index i). Lists that share the
// node array must be emptied too (a default TList is empty).
void ListReset(TList* list, TListIndexNode* nodes, int count);
// Appends index; false when it is out of range or already linked in this list.
bool ListAddTail(TList* list, TListIndexNode* nodes, int count, int index);
// Unlinks index; false when it is out of range or not in this list.
bool ListRemove(TList* list, TListIndexNode* nodes, int count, int index);
// Unlinks and returns the head, or -1 for an empty list.
int ListPopHead(TList* list, TListIndexNode* nodes, int count);

// ---------------------------------------------------------------------------------------------
// Security keys and sets
// ---------------------------------------------------------------------------------------------
// {market id; 11-byte code field}; market 127 means none. A code keeps at most 10 bytes plus its NUL.
#pragma pack(push, 1)
class CStockBase {
public:
    static constexpr char kNoMarket = 127;
    static constexpr int kCodeField = 11;
    static constexpr int kMaxCodeLength = kCodeField - 1;

    CStockBase() = default;
    CStockBase(char market, const char* code) : CStockBase() { SetStock(market, code); }

    // False (and the empty key) for a code longer than kMaxCodeLength; a null code is "".
    bool SetStock(char market, const char* code);
    void Clear();

    char GetMarketID() const { return m_cMarket; }
    const char* GetCode() const { return m_szCode; }
    bool IsEmpty() const { return m_cMarket == kNoMarket && m_szCode[0] == '\0'; }

    // <0, 0, >0: by market id (as unsigned), then code bytes (as unsigned). The empty key (127, "")
    // sorts after every key of a real market.
    static int StockBaseCompare(const CStockBase& a, const CStockBase& b);

    friend bool operator==(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) == 0; }
    friend bool operator!=(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) != 0; }
    friend bool operator<(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) < 0; }
    friend bool operator>(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) > 0; }
    friend bool operator<=(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) <= 0; }
    friend bool operator>=(const CStockBase& a, const CStockBase& b) { return StockBaseCompare(a, b) >= 0; }

private:
    char m_cMarket = kNoMarket;
    char m_szCode[kCodeField] = {};
};
#pragma pack(pop)
static_assert(sizeof(CStockBase) == 12, "CStockBase is {u8 market; char code[11]}");

// A set of securities in the order added.
class CCodeSet {
public:
    CCodeSet() = default;
    void Create(const std::vector<CStockBase>& stocks) { m_stocks = stocks; }
    void AddStock(const CStockBase& stock) { m_stocks.push_back(stock); }
    void AddStockArray(const std::vector<CStockBase>& stocks) {
        m_stocks.insert(m_stocks.end(), stocks.begin(), stocks.end());
    }
    void Clear() { m_stocks.clear(); }
    int GetCount() const { return static_cast<int>(m_stocks.size()); }
    const std::vector<CStockBase>& GetStockBaseList() const { return m_stocks; }

private:
    std::vector<CStockBase> m_stocks;
};

// A set of securities with a position (the first one a view shows).
class CScrollCodeSet {
public:
    CScrollCodeSet() = default;
    explicit CScrollCodeSet(const CStockBase& stock) : m_stocks(1, stock), m_nPosition(0) {}
    CScrollCodeSet(const CScrollCodeSet&) = default;
    CScrollCodeSet& operator=(const CScrollCodeSet&) = default;
    virtual ~CScrollCodeSet() = default;

    // count empty keys at position 0; false (and empty) for a negative count.
    bool Create(int count);
    // Replaces the key at pos; false when pos is out of range.
    bool UpdateData(const CStockBase& stock, int pos);
    void AddStockArray(const std::vector<CStockBase>& stocks) {
        m_stocks.insert(m_stocks.end(), stocks.begin(), stocks.end());
    }
    void Clear() { m_stocks.clear(); m_nPosition = 0; }
    int GetCount() const { return static_cast<int>(m_stocks.size()); }
    int GetPosition() const { return m_nPosition; }
    void SetPosition(int position) { m_nPosition = position; }
    const std::vector<CStockBase>& GetStockBaseList() const { return m_stocks; }

private:
    std::vector<CStockBase> m_stocks;
    int m_nPosition = 0;
};

// ---------------------------------------------------------------------------------------------
// Connect records
// ---------------------------------------------------------------------------------------------
class CServerSite {
public:
    CServerSite() = default;
    // name, address, port, then two values of the framework, the IPv6 flag and the priority.
    void SetServerSite(const CString& name, const CString& address, int port, int value1 = 0,
                       int value2 = 0, int ipv6 = 0, int priority = 0);
    const CString& GetServerSiteName() const { return m_strName; }
    const CString& GetServerSiteIP() const { return m_strAddress; }
    int GetServerSitePort() const { return m_nPort; }
    bool IsIPV6() const { return m_nIPv6 != 0; }
    int GetPriority() const { return m_nPriority; }
    void SetPriority(int priority) { m_nPriority = priority; }

private:
    CString m_strName;
    CString m_strAddress;
    int m_nPort = 0;
    int m_nValue1 = 0;
    int m_nValue2 = 0;
    int m_nIPv6 = 0;
    int m_nPriority = 0;
};

class CProxyInfo {
public:
    CProxyInfo() = default;
    void SetProxyType(int type) { m_nType = type; }  // 0, 1 or 2
    int GetProxyType() const { return m_nType; }
    void SetProxyIpAddr(const CString& address) { m_strAddress = address; }
    const CString& GetProxyIpAddr() const { return m_strAddress; }
    void SetProxyPort(int port) { m_nPort = port; }
    int GetProxyPort() const { return m_nPort; }
    void SetProxyUserVerify(bool check) { m_bUserCheck = check; }
    bool GetProxyUserVerify() const { return m_bUserCheck; }
    void SetProxyUserName(const CString& user) { m_strUser = user; }
    const CString& GetProxyUserName() const { return m_strUser; }
    void SetProxyPassword(const CString& password) { m_strPassword = password; }
    const CString& GetProxyPassword() const { return m_strPassword; }

    // Type, address (ASCII case ignored), port and check flag; with the check flag also user and
    // password, exactly.
    bool operator==(const CProxyInfo& other) const;
    bool operator!=(const CProxyInfo& other) const { return !(*this == other); }

private:
    int m_nType = 0;
    CString m_strAddress;
    int m_nPort = 0;
    bool m_bUserCheck = false;
    CString m_strUser;
    CString m_strPassword;
};

class CConnectAskBase {
public:
    CConnectAskBase() = default;
    CConnectAskBase(const CConnectAskBase&) = default;
    CConnectAskBase& operator=(const CConnectAskBase&) = default;
    virtual ~CConnectAskBase() = default;

    virtual void SetServerSite(const CServerSite& site);               // appends one site
    virtual void SetServerSite(const std::vector<CServerSite>& sites);  // replaces the list
    virtual void SetServerSiteUser(const CString& user, const CString& password);
    virtual void SetProxyInfo(const CProxyInfo& proxy);
    virtual void SetCurConnectServerSite(const CServerSite& site);

    const std::vector<CServerSite>& GetServerSite() const { return m_sites; }
    void GetServerSiteUserPWD(CString& user, CString& password) const {
        user = m_strUser;
        password = m_strPassword;
    }
    const CProxyInfo& GetProxyInfo() const { return m_proxy; }
    const CServerSite& GetCurConnectServerSite() const { return m_curSite; }

protected:
    std::vector<CServerSite> m_sites;
    CString m_strUser;
    CString m_strPassword;
    CProxyInfo m_proxy;
    CServerSite m_curSite;
};

class CConnectStatusAskBase {
public:
    CConnectStatusAskBase() = default;
    // Copying copies all but the framework word.
    CConnectStatusAskBase(const CConnectStatusAskBase& other) { *this = other; }
    CConnectStatusAskBase& operator=(const CConnectStatusAskBase& other);
    virtual ~CConnectStatusAskBase() = default;

    virtual void SetConnectStatus(int status);
    virtual void SetConnectSpeed(int64_t received, int64_t sent, int value1, int value2);
    virtual void SetCurConnectServerSite(const CServerSite& site);
    virtual int GetConnectStatus() const;

    const CServerSite& GetCurConnectServerSite() const { return m_curSite; }
    int64_t GetReceivedByte() const { return m_nReceived; }
    int64_t GetSendByte() const { return m_nSent; }
    int GetSpeedValue1() const { return m_nValue1; }
    int GetSpeedValue2() const { return m_nValue2; }

protected:
    int m_nFramework = 0;
    int m_nConnectStatus = 0;
    CServerSite m_curSite;
    int64_t m_nReceived = 0;
    int64_t m_nSent = 0;
    int m_nValue1 = 0;
    int m_nValue2 = 0;
};

// ---------------------------------------------------------------------------------------------
// The market-changed notice
// ---------------------------------------------------------------------------------------------
class CDataAlterAsk_Market : public CAsk {
public:
    CDataAlterAsk_Market() : CAsk(kDataAlterMarketAskType) {}
    CDataAlterAsk_Market(int alterType, char market)
        : CAsk(kDataAlterMarketAskType), m_nAlterType(alterType), m_cMarket(market) {}
    CDataAlterAsk_Market(const CDataAlterAsk_Market&) = default;
    CDataAlterAsk_Market& operator=(const CDataAlterAsk_Market&) = default;
    ~CDataAlterAsk_Market() override = default;  // public: the notice may live on the stack

    void SetMarket(int alterType, char market) {
        m_nAlterType = alterType;
        m_cMarket = market;
    }
    int GetAlterType() const { return m_nAlterType; }  // the change word (0: market installed)
    char GetMarketID() const { return m_cMarket; }

private:
    int m_nAlterType = 0;
    char m_cMarket = CStockBase::kNoMarket;
};

// Sends the notice (copied; from any thread) to the data managers and the subscribers, on the
// framework thread. Null is ignored.
void DataAlterNotify(CDataAlterAsk_Market* notice);

#pragma GCC visibility pop
