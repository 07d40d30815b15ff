// The dispatchers, the framework thread and the registrations of committed requests.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "vekdatabase/AskDispatcherAccess.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

// The framework's access to the private parts of CAsk.
struct CAskFrameworkAccess {
    // Gives the index by reference, so the record helpers below both read it and write it. They do
    // so with f.mu held.
    static int& Index(CAsk* ask) { return ask->m_nDispatcherIndex; }
    static bool TryAddRef(CAsk* ask) { return ask->TryAddRef(); }
};

namespace {

// Stopped makes IsFrameworkThread true on whatever thread asks, so work runs inline there.
// Threaded means the thread made by StartThread. Manual means the thread that called StartManual,
// which handles posted work when it pumps its own messages.
enum class Mode { Stopped, Threaded, Manual };

// Who committed a request and where it went.
struct Record {
    // A record holds no references. The destructors of requests, channels and managers clear their
    // entries through ForgetAsk and ForgetTarget, which take f.mu, so the pointers may be followed
    // only while that lock is held, or after taking a reference under it.
    CAsk* ask = nullptr;  // null: a free record
    CAskInterface* requester = nullptr;
    CDataManagerBase* manager = nullptr;
    CChannel* channel = nullptr;
    int nextFree = -1;
};

struct MarketSub {
    CAskInterface* requester;
    CAsk* ask;  // one reference held
};

struct Framework {
    // Kept apart from mu because StopThread holds it while joining, and the framework thread may
    // still need mu to finish its work. It also covers manualTimer and exitHandler.
    std::mutex control;  // serialises starting and stopping

    std::mutex mu;  // guards everything below
    std::condition_variable delivered;
    std::vector<CChannel*> channels;          // one reference each
    std::vector<CDataManagerBase*> managers;  // one reference each
    // Requests store their index into this vector, so a freed entry stays in place for reuse
    // instead of being erased. Growing may move the storage, so a Record reference must not be
    // kept after mu is released.
    std::vector<Record> records;
    int freeHead = -1;
    std::vector<MarketSub> marketSubs;
    // An entry is erased when its count falls to 0, so a missing key means that no delivery is
    // running. ForgetRequester waits for exactly that.
    std::unordered_map<const CAskInterface*, int> delivering;  // deliveries running, per requester
    std::unordered_map<const CAskInterface*, int> dead;        // being destroyed on another thread

    std::atomic<Mode> mode{Mode::Stopped};
    std::atomic<DWORD> threadId{0};
    std::thread thread;
    UINT_PTR manualTimer = 0;
    bool exitHandler = false;
};

// Never destroyed: requests and requesters may outlive every static object.
Framework& F() {
    static Framework* framework = new Framework;
    return *framework;
}

// One reference on a request for as long as the holder lives (copies take their own).
class AskRef {
public:
    AskRef() = default;
    explicit AskRef(CAsk* ask) : m_ask(ask) {
        if (m_ask != nullptr) m_ask->AddRef();
    }
    AskRef(const AskRef& other) : AskRef(other.m_ask) {}
    // The source is emptied so that the one reference changes hands and is released once.
    AskRef(AskRef&& other) noexcept : m_ask(other.m_ask) { other.m_ask = nullptr; }
    AskRef& operator=(const AskRef&) = delete;
    ~AskRef() {
        if (m_ask != nullptr) m_ask->Release();
    }
    CAsk* get() const { return m_ask; }

private:
    CAsk* m_ask = nullptr;
};

// Snapshots of the registered objects, each with a reference held until the snapshot ends.
template <class T>
class Snapshot {
public:
    explicit Snapshot(std::vector<T*> Framework::*list) {
        Framework& f = F();
        std::lock_guard<std::mutex> lock(f.mu);
        m_items = f.*list;
        // The references are taken under the same lock as the copy, so no item can be unregistered
        // and destroyed in between.
        for (T* item : m_items) item->AddReference();
    }
    // Runs without f.mu. This may be the last reference, and the destructor of a channel or
    // manager takes f.mu in ForgetTarget; std::mutex is not recursive, so releasing under the lock
    // would deadlock.
    ~Snapshot() {
        for (T* item : m_items) item->Release();
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const std::vector<T*>& items() const { return m_items; }

private:
    std::vector<T*> m_items;
};

// Appends a channel or manager to its list, taking the dispatcher's reference.
template <class T>
void KeepRegistered(std::vector<T*> Framework::*list, T* item) {
    // A null item is ignored. Duplicates are not: an object added twice has two entries and two
    // references, and is visited twice by a Snapshot.
    if (item == nullptr) return;
    item->AddReference();
    Framework& f = F();
    std::lock_guard<std::mutex> lock(f.mu);
    (f.*list).push_back(item);
}

void TimerProc(HWND, UINT, UINT_PTR, DWORD) { CAskDispatcher::RunTimersNow(); }

// Runs fn on the framework thread: at once when called there; otherwise posted (and, when the thread
// is gone, run here).
void RunOrPost(std::function<void()> fn) {
    if (CAskDispatcher::IsFrameworkThread()) {
        fn();
        return;
    }
    if (!PostToThread(F().threadId.load(), fn)) fn();
}

// Runs fn on the framework thread and waits for it. Inline on the framework thread, when stopped,
// and in manual mode (whose thread only runs work when the test pumps).
void RunSync(const std::function<void()>& fn) {
    Framework& f = F();
    if (CAskDispatcher::IsFrameworkThread() || f.mode.load() != Mode::Threaded) {
        fn();
        return;
    }
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Only the queued closure keeps the promise, so a closure dropped unrun (the thread ended)
    // abandons it and the wait below ends.
    const bool posted = PostToThread(f.threadId.load(), [fn, ran, done = std::move(done)] {
        fn();
        ran->store(true);
        done->set_value();
    });
    // wait() also returns when the promise is abandoned, and unlike get() it does not throw then.
    // In that case ran is still false and the next line runs fn on the calling thread, so fn has
    // run once by the time RunSync returns.
    if (posted) finished.wait();
    if (!ran->load()) fn();
}

// --- records (f.mu held)
Record* FindRecordLocked(Framework& f, CAsk* ask) {
    const int index = CAskFrameworkAccess::Index(ask);
    // The index is -1 once a record has been freed. The range check and the comparison with
    // record.ask together keep a request from being matched to an entry that now belongs to
    // another one.
    if (index < 0 || index >= static_cast<int>(f.records.size())) return nullptr;
    Record& record = f.records[static_cast<size_t>(index)];
    return record.ask == ask ? &record : nullptr;
}

Record& RegisterLocked(Framework& f, CAsk* ask, CAskInterface* requester) {
    Record* record = FindRecordLocked(f, ask);
    if (record == nullptr) {
        // Takes the head of the free list before growing the vector. If entry 1 was freed while
        // the list was empty, freeHead is 1 and its nextFree is -1; the next registration gets
        // index 1 and leaves freeHead at -1 again.
        int index = f.freeHead;
        if (index >= 0) {
            f.freeHead = f.records[static_cast<size_t>(index)].nextFree;
        } else {
            index = static_cast<int>(f.records.size());
            f.records.emplace_back();
        }
        record = &f.records[static_cast<size_t>(index)];
        *record = Record{};
        record->ask = ask;
        CAskFrameworkAccess::Index(ask) = index;
    }
    // An existing record keeps its manager and channel and changes only its requester. RouteCommit
    // relies on this to learn where the request was routed before.
    record->requester = requester;
    return *record;
}

void FreeRecordLocked(Framework& f, Record& record) {
    // The index must be read before the record is reset, because it is reached through record.ask.
    // The entry is cleared in place and the vector keeps its size, so callers may free records
    // while looping over it.
    const int index = CAskFrameworkAccess::Index(record.ask);
    CAskFrameworkAccess::Index(record.ask) = -1;
    record = Record{};
    record.nextFree = f.freeHead;
    f.freeHead = index;
}

// Points the record of ask (when it still exists) at a target.
void SetTarget(CAsk* ask, CDataManagerBase* manager, CChannel* channel) {
    Framework& f = F();
    std::lock_guard<std::mutex> lock(f.mu);
    // Does nothing when the record is gone, for instance because the requester cancelled inside
    // its OnReply. A late call therefore cannot bring a cancelled route back.
    if (Record* record = FindRecordLocked(f, ask)) {
        record->manager = manager;
        record->channel = channel;
    }
}

// Calls OnReply of a requester, counted so that ~CAskInterface on another thread waits for it.
// The caller holds a reference on ask.
void DeliverTo(CAskInterface* requester, CAsk* ask) {
    // The caller has already raised f.delivering for this requester. OnReply may destroy the
    // requester on this thread, so afterwards the pointer serves only as a map key.
    requester->OnReply(ask);
    Framework& f = F();
    {
        std::lock_guard<std::mutex> lock(f.mu);
        auto it = f.delivering.find(requester);
        if (it != f.delivering.end() && --it->second == 0) f.delivering.erase(it);
    }
    // Wakes all waiters, since several threads may be waiting for different requesters and each
    // checks its own key.
    f.delivered.notify_all();
}

// --- market-changed notices (framework thread)
void NotifyMarketChanged(int alterType, char market) {
    {
        // Managers hear of the change before the subscribers do. The scope ends here so that the
        // managers' references are dropped before the subscribers are called.
        Snapshot<CDataManagerBase> managers(&Framework::managers);
        for (CDataManagerBase* manager : managers.items()) manager->OnMarketInitNotify(market);
    }
    Framework& f = F();
    std::vector<MarketSub> subs;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        subs = f.marketSubs;
        // Keeps each request alive until its turn in the loop, even if an earlier subscriber
        // cancels it and so drops the subscription's own reference.
        for (MarketSub& sub : subs) sub.ask->AddRef();
    }
    for (MarketSub& sub : subs) {
        AskRef hold(sub.ask);
        sub.ask->Release();  // the snapshot's reference now lives in hold
        bool still = false;
        {
            std::lock_guard<std::mutex> lock(f.mu);
            for (const MarketSub& live : f.marketSubs) {
                if (live.ask == sub.ask && live.requester == sub.requester) still = true;
            }
            if (f.dead.count(sub.requester) != 0) still = false;
            // The check and the count happen under one lock. A requester dying on another thread
            // either marks itself dead first and is skipped here, or finds this count and waits
            // until DeliverTo lowers it.
            if (still) ++f.delivering[sub.requester];
        }
        if (!still) continue;  // cancelled by an earlier subscriber's OnReply
        if (auto* notice = dynamic_cast<CDataAlterAsk_Market*>(sub.ask)) notice->SetMarket(alterType, market);
        DeliverTo(sub.requester, sub.ask);
    }
}

bool AddMarketSub(CAskInterface* requester, CAsk* ask) {
    Framework& f = F();
    std::lock_guard<std::mutex> lock(f.mu);
    if (f.dead.count(requester) != 0) return false;
    for (const MarketSub& sub : f.marketSubs) {
        // Subscribing the same pair again succeeds without a second entry or reference, so one
        // notice brings one OnReply per pair.
        if (sub.ask == ask && sub.requester == requester) return true;
    }
    ask->AddRef();
    f.marketSubs.push_back(MarketSub{requester, ask});
    return true;
}

void RemoveMarketSubs(CAsk* ask) {
    Framework& f = F();
    std::vector<CAsk*> released;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        auto it = std::remove_if(f.marketSubs.begin(), f.marketSubs.end(), [&](const MarketSub& sub) {
            // Matches the request alone, so subscriptions of other requesters that use the same
            // request object end as well.
            if (sub.ask != ask) return false;
            released.push_back(sub.ask);
            return true;
        });
        f.marketSubs.erase(it, f.marketSubs.end());
    }
    // Released after the lock is dropped: the last reference runs ~CAsk, which takes f.mu in
    // ForgetAsk.
    for (CAsk* a : released) a->Release();
}

// Forgets every registration of a requester being destroyed and takes its requests back from the
// data managers and the channels (as its cancels would); never touches the requester itself
// (framework thread).
void ForgetRequesterNow(CAskInterface* requester, bool wasMarkedDead) {
    Framework& f = F();
    std::vector<std::pair<CDataManagerBase*, CAsk*>> subs;  // one reference on each
    std::vector<std::pair<CChannel*, CAsk*>> slotted;       // one reference on each
    std::vector<CAsk*> marketAsks;                           // the subscriptions' references
    {
        std::lock_guard<std::mutex> lock(f.mu);
        for (Record& record : f.records) {
            if (record.ask == nullptr || record.requester != requester) continue;
            // TryAddRef fails when the count has already reached zero and ~CAsk is on its way to
            // ForgetAsk. Such a request is not handed to its manager or channel; its record is
            // just freed below.
            if (record.manager != nullptr && CAskFrameworkAccess::TryAddRef(record.ask)) {
                record.manager->AddReference();
                subs.emplace_back(record.manager, record.ask);
            } else if (record.channel != nullptr && CAskFrameworkAccess::TryAddRef(record.ask)) {
                record.channel->AddReference();
                slotted.emplace_back(record.channel, record.ask);
            }
            FreeRecordLocked(f, record);
        }
        auto it = std::remove_if(f.marketSubs.begin(), f.marketSubs.end(), [&](const MarketSub& sub) {
            if (sub.requester != requester) return false;
            marketAsks.push_back(sub.ask);
            return true;
        });
        f.marketSubs.erase(it, f.marketSubs.end());
        if (wasMarkedDead) {
            auto dead = f.dead.find(requester);
            // The marks are counted because another requester may be created at the same address
            // and die before the first clean-up has run. With two marks the first pass leaves 1
            // and the second erases the entry.
            if (dead != f.dead.end() && --dead->second == 0) f.dead.erase(dead);
        }
    }
    // The targets are called without f.mu, since they may come back into the dispatcher. The
    // references collected above keep both sides alive until then.
    for (auto& [manager, ask] : subs) {
        manager->RemoveDataSub(requester, ask);
        ask->Release();
        manager->Release();
    }
    for (auto& [channel, ask] : slotted) {
        channel->CancelAsk(ask);
        ask->Release();
        channel->Release();
    }
    for (CAsk* ask : marketAsks) ask->Release();
}

}  // namespace

// =============================================================================================
// CAsk
// =============================================================================================
CAsk::~CAsk() { CAskDispatcherAccess::ForgetAsk(this); }

int CAsk::AddRef() { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int CAsk::Release() {
    // acq_rel makes what other holders wrote before their release visible to the thread that
    // deletes. The result is kept in a local because the object may be gone when it is returned.
    const int count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

bool CAsk::TryAddRef() {
    int count = m_nRefCount.load(std::memory_order_acquire);
    while (count > 0) {
        // Raises the count only from a value above zero, so a request whose deletion has begun is
        // not revived. A failed exchange reloads count: if it read 1 and another thread released
        // meanwhile, it becomes 0 and the loop ends with false.
        if (m_nRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

bool CAsk::EqualTo(CAsk*) { return false; }

// =============================================================================================
// CAskInterface
// =============================================================================================
CAskInterface::~CAskInterface() { CAskDispatcherAccess::ForgetRequester(this); }

// Passing false for channelsOnly lets the managers be asked before the channels.
bool CAskInterface::CommitAsk(CAsk* ask) { return CAskDispatcherAccess::Commit(this, ask, false); }

void CAskInterface::CancelAsk(CAsk* ask) { CAskDispatcherAccess::Cancel(this, ask); }

void CAskInterface::OnReply(CAsk*) {}

// =============================================================================================
// CChannel
// =============================================================================================
CChannel::~CChannel() { CAskDispatcherAccess::ForgetTarget(this); }

// On the framework thread the requester's OnReply runs inside this call, so a channel must be
// ready for a nested commit or cancel before it replies. Elsewhere the reply is queued.
void CChannel::Reply(CAsk* ask) {
    if (ask == nullptr) return;
    if (CAskDispatcher::IsFrameworkThread()) {
        CAskDispatcherAccess::Deliver(ask);
    } else {
        AsyncReply(ask);
    }
}

void CChannel::AsyncReply(CAsk* ask) {
    if (ask == nullptr) return;
    Framework& f = F();
    // While stopped, the reply is posted to the calling thread itself and arrives when that thread
    // next handles its messages, not inside this call.
    const DWORD target = f.mode.load() == Mode::Stopped ? GetCurrentThreadId() : f.threadId.load();
    AskRef ref(ask);
    // The closure copies ref, so the request stays alive while the reply is queued, even if its
    // other holders release it.
    if (!PostToThread(target, [ref] { CAskDispatcherAccess::Deliver(ref.get()); })) {
        if (CAskDispatcher::IsFrameworkThread()) CAskDispatcherAccess::Deliver(ask);
    }
}

// =============================================================================================
// CAskDispatcher
// =============================================================================================
CAskDispatcher* CAskDispatcher::Instance() {
    static CAskDispatcher dispatcher;
    return &dispatcher;
}

void CAskDispatcher::AddChannel(CChannel* channel) { KeepRegistered(&Framework::channels, channel); }

bool CAskDispatcher::IsFrameworkThread() {
    Framework& f = F();
    if (f.mode.load() == Mode::Stopped) return true;
    return GetCurrentThreadId() == f.threadId.load();
}

void CAskDispatcher::ForEachChannel(const std::function<void(CChannel*)>& fn) {
    // Capturing fn by reference is enough because RunSync does not return before the closure has
    // run. The snapshot lets fn add channels without disturbing the loop; those are not visited
    // this time.
    RunSync([&fn] {
        Snapshot<CChannel> channels(&Framework::channels);
        for (CChannel* channel : channels.items()) fn(channel);
    });
}

void CAskDispatcher::Post(std::function<void()> fn) { RunOrPost(std::move(fn)); }

bool CAskDispatcher::StartThread() {
    Framework& f = F();
    std::lock_guard<std::mutex> control(f.control);
    if (f.mode.load() == Mode::Threaded) return true;
    // Manual mode is not replaced silently: StopManual has to come first.
    if (f.mode.load() == Mode::Manual) return false;
    std::promise<DWORD> ready;
    std::future<DWORD> id = ready.get_future();
    f.thread = std::thread([&ready] {
        const UINT_PTR timer = SetTimer(nullptr, 0, kFrameworkTimerMs, TimerProc);
        ready.set_value(GetCurrentThreadId());
        RunMessageLoop();
        KillTimer(nullptr, timer);
    });
    // get() blocks until the new thread has set its timer and reported its id. The id is stored
    // before the mode, so a reader that sees Threaded also finds a valid id.
    f.threadId.store(id.get());
    f.mode.store(Mode::Threaded);
    // Registered once per process, however often the thread is stopped and started again. A
    // std::thread has to be joined before it is destroyed or reassigned.
    if (!f.exitHandler) {
        f.exitHandler = true;
        std::atexit([] { CAskDispatcher::StopThread(); });
    }
    return true;
}

void CAskDispatcher::StopThread() {
    Framework& f = F();
    std::lock_guard<std::mutex> control(f.control);
    if (f.mode.load() != Mode::Threaded) return;
    if (GetCurrentThreadId() == f.threadId.load()) return;  // cannot join itself
    QuitMessageLoop(f.threadId.load());
    f.thread.join();
    // The mode changes only after the join. Until then the framework thread still recognises
    // itself, and other threads do not run framework work inline beside it.
    f.mode.store(Mode::Stopped);
    f.threadId.store(0);
}

void CAskDispatcher::StartManual() {
    // Called before control is locked, because StopThread locks the same non-recursive mutex.
    StopThread();
    Framework& f = F();
    std::lock_guard<std::mutex> control(f.control);
    // A second call while already in manual mode drops the former timer before its id is
    // overwritten, and makes the calling thread the framework thread.
    if (f.mode.load() == Mode::Manual) KillTimer(nullptr, f.manualTimer);
    f.threadId.store(GetCurrentThreadId());
    f.manualTimer = SetTimer(nullptr, 0, kFrameworkTimerMs, TimerProc);
    f.mode.store(Mode::Manual);
}

void CAskDispatcher::StopManual() {
    Framework& f = F();
    std::lock_guard<std::mutex> control(f.control);
    if (f.mode.load() != Mode::Manual) return;
    KillTimer(nullptr, f.manualTimer);
    f.manualTimer = 0;
    f.mode.store(Mode::Stopped);
    f.threadId.store(0);
}

void CAskDispatcher::RunTimersNow() {
    {
        // Channels run before managers, and the tick is read after them, so the managers get a
        // time that includes what the channels took.
        Snapshot<CChannel> channels(&Framework::channels);
        for (CChannel* channel : channels.items()) channel->OnTimer();
    }
    const DWORD now = GetTickCount();
    Snapshot<CDataManagerBase> managers(&Framework::managers);
    for (CDataManagerBase* manager : managers.items()) manager->OnTime(now);
}

void CAskDispatcher::ResetForTest() {
    StopThread();
    StopManual();
    Framework& f = F();
    std::vector<CChannel*> channels;
    std::vector<CDataManagerBase*> managers;
    std::vector<MarketSub> subs;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        channels.swap(f.channels);
        managers.swap(f.managers);
        subs.swap(f.marketSubs);
        for (Record& record : f.records) {
            // The requests may outlive the table, so their indices are reset before it is cleared.
            // Otherwise an old index could point into the table built after the reset.
            if (record.ask != nullptr) CAskFrameworkAccess::Index(record.ask) = -1;
        }
        f.records.clear();
        f.freeHead = -1;
        f.delivering.clear();
        f.dead.clear();
    }
    // The lists were swapped out under the lock so that these releases, which may run destructors
    // that take f.mu, happen outside it.
    for (MarketSub& sub : subs) sub.ask->Release();
    for (CChannel* channel : channels) channel->Release();
    for (CDataManagerBase* manager : managers) manager->Release();
}

bool CAskDispatcher::Commit(CAskInterface* requester, CAsk* ask, bool channelsOnly) {
    if (ask == nullptr) return false;
    if (IsFrameworkThread()) return RouteCommit(requester, ask, channelsOnly);
    // From another thread true means only that the request was handed over, not that a target took
    // it. The requester is captured as a plain pointer; RouteCommit checks it against f.dead
    // before using it.
    RunOrPost([requester, channelsOnly, ref = AskRef(ask)] { RouteCommit(requester, ref.get(), channelsOnly); });
    return true;
}

void CAskDispatcher::Cancel(CAskInterface* requester, CAsk* ask) {
    if (ask == nullptr) return;
    if (IsFrameworkThread()) {
        RouteCancel(requester, ask);
        return;
    }
    RunOrPost([requester, ref = AskRef(ask)] { RouteCancel(requester, ref.get()); });
}

bool CAskDispatcher::RouteCommit(CAskInterface* requester, CAsk* ask, bool channelsOnly) {
    if (ask == nullptr) return false;
    AskRef hold(ask);
    // Market notices are kept in marketSubs and have no record, so neither managers nor channels
    // see them.
    if (ask->GetAskType() == kDataAlterMarketAskType) return AddMarketSub(requester, ask);

    Framework& f = F();
    CDataManagerBase* oldManager = nullptr;
    CChannel* oldChannel = nullptr;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        if (f.dead.count(requester) != 0) return false;  // a commit left behind by a destroyed requester
        Record& record = RegisterLocked(f, ask, requester);
        oldManager = record.manager;
        oldChannel = record.channel;
        // The references are needed because the old targets are called further down, after f.mu
        // has been released.
        if (oldManager != nullptr) oldManager->AddReference();
        if (oldChannel != nullptr) oldChannel->AddReference();
    }

    CDataManagerBase* tookManager = nullptr;
    CChannel* tookChannel = nullptr;
    if (!channelsOnly) {
        Snapshot<CDataManagerBase> managers(&Framework::managers);
        for (CDataManagerBase* manager : managers.items()) {
            if (!manager->IsDataAsk(ask)) continue;
            // Set first, so that a requester answered at once may cancel inside its OnReply.
            SetTarget(ask, manager, nullptr);
            if (manager->AddDataSub(requester, ask)) {
                tookManager = manager;
                break;
            }
            // The manager recognised the request but refused it, so the former route is put back
            // before the next manager is tried.
            SetTarget(ask, oldManager, oldChannel);
        }
    }
    if (tookManager == nullptr) {
        Snapshot<CChannel> channels(&Framework::channels);
        for (CChannel* channel : channels.items()) {
            if (!channel->IsMyAsk(ask)) continue;
            // The first channel that claims the request gets it and counts as having taken it,
            // since CommitAsk reports nothing here. The target is set first because the channel
            // may reply, and the requester cancel, inside CommitAsk.
            SetTarget(ask, nullptr, channel);
            tookChannel = channel;
            channel->CommitAsk(ask);
            break;
        }
    }

    const bool taken = tookManager != nullptr || tookChannel != nullptr;
    // If manager A held the request and B takes it now, A gets RemoveDataSub afterwards. If A
    // takes it again nothing is removed, and A has simply seen a second AddDataSub. When nobody
    // takes it, an earlier route stays as it was.
    if (taken) {
        // Routed afresh somewhere else: take it back from where it was.
        if (oldManager != nullptr && oldManager != tookManager) oldManager->RemoveDataSub(requester, ask);
        if (oldChannel != nullptr && oldChannel != tookChannel) oldChannel->CancelAsk(ask);
    } else if (oldManager == nullptr && oldChannel == nullptr) {
        std::lock_guard<std::mutex> lock(f.mu);
        // Nobody took the request and it had no earlier route, so the record made above is dropped
        // again. Otherwise a failed commit would leave an entry behind.
        if (Record* record = FindRecordLocked(f, ask)) FreeRecordLocked(f, *record);
    }
    if (oldManager != nullptr) oldManager->Release();
    if (oldChannel != nullptr) oldChannel->Release();
    return taken;
}

void CAskDispatcher::RouteCancel(CAskInterface* requester, CAsk* ask) {
    if (ask == nullptr) return;
    AskRef hold(ask);
    if (ask->GetAskType() == kDataAlterMarketAskType) {
        RemoveMarketSubs(ask);
        return;
    }
    Framework& f = F();
    CDataManagerBase* manager = nullptr;
    CChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        if (Record* record = FindRecordLocked(f, ask)) {
            // The recorded requester replaces the argument, because the manager knows the
            // subscription by the requester that was recorded at commit.
            if (record->requester != nullptr) requester = record->requester;
            manager = record->manager;
            channel = record->channel;
            if (manager != nullptr) manager->AddReference();
            if (channel != nullptr) channel->AddReference();
            // Freed before the target is called, so a reply made during the cancel finds no record
            // and is not delivered.
            FreeRecordLocked(f, *record);
        }
    }
    if (manager != nullptr) {
        manager->RemoveDataSub(requester, ask);
        manager->Release();
        return;
    }
    if (channel != nullptr) {
        channel->CancelAsk(ask);
        channel->Release();
        return;
    }
    // No target is on record, so the first channel that recognises the request is told to cancel
    // it.
    Snapshot<CChannel> channels(&Framework::channels);
    for (CChannel* c : channels.items()) {
        if (c->IsMyAsk(ask)) {
            c->CancelAsk(ask);
            break;
        }
    }
}

void CAskDispatcher::Deliver(CAsk* ask) {
    if (ask == nullptr) return;
    Framework& f = F();
    CAskInterface* requester = nullptr;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        if (Record* record = FindRecordLocked(f, ask)) requester = record->requester;
        if (requester != nullptr && f.dead.count(requester) != 0) requester = nullptr;
        // Counted under the same lock as the check of f.dead, so a requester being destroyed on
        // another thread cannot slip in between the lookup and OnReply.
        if (requester != nullptr) ++f.delivering[requester];
    }
    if (requester == nullptr) return;  // a channel's own request: answered to nobody
    AskRef hold(ask);
    DeliverTo(requester, ask);
}

void CAskDispatcher::ForgetRequester(CAskInterface* requester) {
    Framework& f = F();
    // On the framework thread no waiting is done: a running delivery would be further up this same
    // call stack, as when a requester deletes itself in OnReply, and waiting for it would never
    // end.
    if (IsFrameworkThread()) {
        ForgetRequesterNow(requester, false);
        return;
    }
    // From another thread: from now on nothing is delivered to it and a commit of it still queued is
    // ignored; a delivery running now is waited for. The rest runs on the framework thread, after
    // whatever this requester queued there.
    {
        std::unique_lock<std::mutex> lock(f.mu);
        ++f.dead[requester];
        f.delivered.wait(lock, [&] { return f.delivering.count(requester) == 0; });
    }
    if (f.mode.load() == Mode::Threaded) {
        // Waits, so the managers and channels have let go of this requester before its destructor
        // goes on.
        RunSync([requester] { ForgetRequesterNow(requester, true); });
    } else {
        RunOrPost([requester] { ForgetRequesterNow(requester, true); });  // manual: when the test pumps
    }
}

void CAskDispatcher::ForgetTarget(const void* target) {
    Framework& f = F();
    std::lock_guard<std::mutex> lock(f.mu);
    for (Record& record : f.records) {
        if (record.ask == nullptr) continue;
        // The target is already being destroyed, so it is compared by address and not called. Its
        // requests lose their records, and later replies to them reach nobody.
        if (static_cast<const void*>(record.manager) == target ||
            static_cast<const void*>(record.channel) == target) {
            FreeRecordLocked(f, record);
        }
    }
}

void CAskDispatcher::ForgetAsk(CAsk* ask) {
    Framework& f = F();
    std::lock_guard<std::mutex> lock(f.mu);
    if (Record* record = FindRecordLocked(f, ask)) FreeRecordLocked(f, *record);
}

// =============================================================================================
// CDataAskDispatcher, DataAlterNotify
// =============================================================================================
CDataAskDispatcher* CDataAskDispatcher::GetSingleInstance() {
    static CDataAskDispatcher dispatcher;
    return &dispatcher;
}

void CDataAskDispatcher::AddDataManager(CDataManagerBase* manager) {
    KeepRegistered(&Framework::managers, manager);
}

bool CDataAskDispatcher::RemoveDataManager(CDataManagerBase* manager) {
    if (manager == nullptr) return false;
    Framework& f = F();
    size_t removed = 0;
    {
        std::lock_guard<std::mutex> lock(f.mu);
        const auto it = std::remove(f.managers.begin(), f.managers.end(), manager);
        // Counts every entry of this manager, as it may have been added more than once. Two
        // entries give removed = 2 and two releases, matching the references taken when it was
        // added.
        removed = static_cast<size_t>(f.managers.end() - it);
        f.managers.erase(it, f.managers.end());
    }
    for (size_t i = 0; i < removed; ++i) manager->Release();  // outside the lock: it may be the last
    return removed != 0;
}

void DataAlterNotify(CDataAlterAsk_Market* notice) {
    if (notice == nullptr) return;
    // The values are copied out first, so the notice need not outlive this call when the work is
    // posted.
    const int alterType = notice->GetAlterType();
    const char market = notice->GetMarketID();
    RunOrPost([alterType, market] { NotifyMarketChanged(alterType, market); });
}
