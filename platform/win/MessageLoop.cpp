// Per-thread message queues, the message loop and thread timers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "win/WinInternal.h"
#include "win/win.h"

namespace {

// Gives each thread a queue of closures and a set of timers, and runs both on the thread that owns
// them. A process-wide registry maps thread ids to queues and holds the timers of all threads, so
// other threads can post, quit or kill by id. The loops pop one message at a time and turn to due
// timers only when the queue is empty; RunMessageLoop then sleeps on the queue's condition
// variable, while PumpMessages returns. No code here takes the registry mutex and a queue mutex
// together, so there is no lock order between them to keep.
struct Message {
    std::function<void()> fn;
    bool quit = false;
};

struct Queue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Message> items;
    // Guarded by the queue mutex like items; WaitForWork compares it with an earlier reading to
    // notice a change made before it slept.
    std::uint64_t wakeGeneration = 0;  // bumped when the clock or the deadlines change
    bool closed = false;                // the thread has ended
};

struct Timer {
    UINT_PTR id = 0;
    DWORD threadId = 0;
    UINT intervalMs = 0;
    TIMERPROC proc = nullptr;
    std::uint64_t deadlineMs = 0;
    std::uint64_t order = 0;  // ties of equal deadlines fire in this order
    // Set while proc runs. It keeps a nested loop from entering the same timer again and tells
    // KillTimer on another thread to wait.
    bool running = false;
};

// Process-wide registry. Leaked on purpose: thread-exit hooks may run during static destruction.
struct Registry {
    std::mutex mutex;  // guards everything below; never held while running a closure or a procedure
    // Shared by the waiters of all timers, so each waiter checks its own timer's running flag
    // after a wake.
    std::condition_variable timerDone;
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::map<UINT_PTR, std::shared_ptr<Timer>> timers;
    UINT_PTR nextTimerId = 1;
    std::uint64_t nextOrder = 1;
    DWORD nextThreadId = 1;
};

Registry& Reg() {
    static Registry* registry = new Registry;
    return *registry;
}

void CloseThread(DWORD threadId);

// Per-thread state. Plain values only, so they stay readable by code that runs after the thread's
// exit hook (process-exit routines that kill their timers).
thread_local DWORD t_id = 0;
thread_local Queue* t_queue = nullptr;  // owned by the registry until the thread ends
thread_local bool t_quitPending = false;  // a quit met by PumpMessages, kept for RunMessageLoop
thread_local bool t_exited = false;

// Its destructor removes the thread's queue and timers when the thread ends.
struct ThreadExit {
    ~ThreadExit() {
        if (t_id != 0) CloseThread(t_id);
        t_queue = nullptr;
        t_exited = true;
    }
};
thread_local ThreadExit t_exit;

// Gives the thread an id without making a queue, so KillTimer can use it even after the exit hook.
// Zero means "no id yet", which is why the counter skips it when it wraps.
DWORD CurrentId() {
    if (t_id == 0) {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        t_id = r.nextThreadId++;
        if (r.nextThreadId == 0) r.nextThreadId = 1;
    }
    return t_id;
}

// The calling thread's queue, made on first use; null once the thread's exit hook has run.
Queue* CurrentQueue() {
    // Without the t_exited test, a late call would register a new queue that no exit hook would
    // remove.
    if (!t_queue && !t_exited) {
        (void)&t_exit;  // registers the exit hook for this thread
        // Must come before the lock below: CurrentId may take the same registry mutex, which is
        // not recursive.
        const DWORD id = CurrentId();
        auto queue = std::make_shared<Queue>();
        queue->threadId = id;
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.queues[id] = queue;
        t_queue = queue.get();
    }
    return t_queue;
}

void CloseThread(DWORD threadId) {
    Registry& r = Reg();
    // Destroying a closure can run code of its captures, which may call KillTimer or post, and
    // that would deadlock if a mutex were still held here.
    std::deque<Message> dropped;  // destroyed outside the locks
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.queues.find(threadId);
        if (it != r.queues.end()) {
            queue = it->second;
            r.queues.erase(it);
        }
        for (auto it = r.timers.begin(); it != r.timers.end();) {
            if (it->second->threadId == threadId) {
                it = r.timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (queue) {
        std::lock_guard<std::mutex> lock(queue->mutex);
        // A poster may have fetched the queue from FindQueue just before it was erased. The flag
        // makes its Post return false instead of leaving a message that no one will run.
        queue->closed = true;
        dropped.swap(queue->items);
    }
}

std::shared_ptr<Queue> FindQueue(DWORD threadId) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

bool Post(DWORD threadId, Message message) {
    std::shared_ptr<Queue> queue = FindQueue(threadId);
    if (!queue) return false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (queue->closed) return false;
        queue->items.push_back(std::move(message));
    }
    // The local shared_ptr keeps the condition variable alive even if the target thread ends
    // between the unlock and this call.
    queue->wake.notify_all();
    return true;
}

std::optional<Message> PopMessage(Queue& queue) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.items.empty()) return std::nullopt;
    // The message is moved out so that its closure runs with the mutex free and can itself post to
    // this queue.
    Message m = std::move(queue.items.front());
    queue.items.pop_front();
    return m;
}

// The calling thread's earliest timer deadline (timers whose procedure is running excluded).
std::optional<std::uint64_t> NextDeadline(DWORD threadId) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::optional<std::uint64_t> next;
    for (const auto& [id, t] : r.timers) {
        // A running timer must not count: in a loop nested inside its procedure, FireOneDueTimer
        // would refuse it while WaitForWork saw a passed deadline, and the loop would spin without
        // sleeping.
        if (t->threadId == threadId && !t->running && (!next || t->deadlineMs < *next)) next = t->deadlineMs;
    }
    return next;
}

// Fires the earliest due timer of the thread that is not in `skip`; false when none is due.
bool FireOneDueTimer(DWORD threadId, std::set<UINT_PTR>* skip) {
    Registry& r = Reg();
    std::shared_ptr<Timer> chosen;
    TIMERPROC proc = nullptr;
    UINT_PTR id = 0;
    const std::uint64_t now = win_internal::MonotonicMs();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [tid, t] : r.timers) {
            if (t->threadId != threadId || t->running || t->deadlineMs > now) continue;
            if (skip && skip->count(tid)) continue;
            if (!chosen || t->deadlineMs < chosen->deadlineMs ||
                (t->deadlineMs == chosen->deadlineMs && t->order < chosen->order)) {
                chosen = t;
            }
        }
        if (!chosen) return false;
        chosen->running = true;
        // Counted from now, not from the old deadline: a 200 ms timer due at 1000 but fired at
        // 1450 is next due at 1650. It is set before the procedure runs, so a SetTimer or a clock
        // swap during the call has the last word.
        chosen->deadlineMs = now + chosen->intervalMs;
        proc = chosen->proc;
        id = chosen->id;
    }
    // Lets PumpMessages end: a 200 ms timer whose procedure takes 250 ms is due again on return
    // and would otherwise fire without end.
    if (skip) skip->insert(id);
    proc(nullptr, WM_TIMER, id, DWORD(now));
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The procedure may have killed its own timer; chosen still owns the object, so this write
        // is valid after the erase.
        chosen->running = false;
    }
    r.timerDone.notify_all();
    return true;
}

// Waits until something may be due: a message, a clock change, or the next deadline.
void WaitForWork(Queue& queue) {
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.items.empty()) return;
        // Read before the deadlines are. If the clock moves or timers are rescheduled after this
        // point, the generation differs and the wait below returns at once instead of sleeping on
        // an old deadline.
        generation = queue.wakeGeneration;
    }
    const std::optional<std::uint64_t> next = NextDeadline(queue.threadId);
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto ready = [&] { return !queue.items.empty() || queue.wakeGeneration != generation; };
    if (!next || ManualClock::IsInstalled()) {
        // Under the manual clock a deadline can only be reached through Advance, which wakes us.
        if (next && *next <= win_internal::MonotonicMs()) return;
        queue.wake.wait(lock, ready);
        return;
    }
    const std::uint64_t now = win_internal::MonotonicMs();
    // Time has passed since the deadline was read. With a deadline of 1000 and now at 1003, the
    // unsigned subtraction below would wrap to a huge wait.
    if (*next <= now) return;
    // Whether this ends by timeout or by a wake does not matter, since RunMessageLoop looks at the
    // queue and the timers again.
    queue.wake.wait_for(lock, std::chrono::milliseconds(*next - now), ready);
}

}  // namespace

namespace win_internal {

void WakeAllLoops() {
    std::vector<std::shared_ptr<Queue>> queues;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [id, q] : r.queues) queues.push_back(q);
    }
    // Works on copies of the shared pointers, so a thread may end meanwhile without its queue
    // being destroyed under this loop.
    for (const auto& q : queues) {
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            // Changed under the queue mutex so that a loop cannot miss it between testing its
            // condition and going to sleep.
            ++q->wakeGeneration;
        }
        q->wake.notify_all();
    }
}

void RescheduleAllTimers() {
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> lock(r.mutex);
        const std::uint64_t now = MonotonicMs();
        // Old deadlines mean nothing on the new clock: a 200 ms timer due at 5000200 becomes due
        // at 200 when the new clock starts at 0. This comes before the wake, so woken loops read
        // the new values.
        for (const auto& [id, t] : r.timers) t->deadlineMs = now + t->intervalMs;
    }
    WakeAllLoops();
}

}  // namespace win_internal

DWORD GetCurrentThreadId() {
    // Makes the queue too, so the id can be handed to another thread and posted to at once.
    CurrentQueue();
    return CurrentId();
}

bool PostToThread(DWORD threadId, std::function<void()> fn) {
    // An empty function would throw when the loop called it.
    if (!fn) return false;
    return Post(threadId, Message{std::move(fn), false});
}

bool QuitMessageLoop(DWORD threadId) { return Post(threadId, Message{nullptr, true}); }

bool QuitMessageLoop() { return QuitMessageLoop(GetCurrentThreadId()); }

int PumpMessages() {
    Queue* q = CurrentQueue();
    if (!q) return 0;
    Queue& queue = *q;
    std::set<UINT_PTR> fired;
    int count = 0;
    for (;;) {
        if (std::optional<Message> m = PopMessage(queue)) {
            if (m->quit) {
                // The pump goes on after a quit, so closures queued behind it still run here.
                // Several quits met this way leave a single pending one.
                t_quitPending = true;
            } else {
                m->fn();
                ++count;
            }
            // Goes back to the queue after each item, so closures posted by a timer procedure run
            // before the next due timer.
            continue;
        }
        if (FireOneDueTimer(queue.threadId, &fired)) {
            ++count;
            continue;
        }
        return count;
    }
}

void RunMessageLoop() {
    Queue* q = CurrentQueue();
    if (!q) return;
    Queue& queue = *q;
    if (t_quitPending) {
        t_quitPending = false;
        return;
    }
    for (;;) {
        if (std::optional<Message> m = PopMessage(queue)) {
            if (m->quit) return;
            m->fn();
            continue;
        }
        if (FireOneDueTimer(queue.threadId, nullptr)) continue;
        WaitForWork(queue);
    }
}

int AdvanceAndPump(DWORD ms) {
    int count = PumpMessages();
    if (!ManualClock::IsInstalled()) return count;
    const DWORD threadId = CurrentId();
    // Taken after the first pump, because a closure run there may have moved the clock itself.
    const std::uint64_t target = win_internal::MonotonicMs() + ms;
    for (;;) {
        const std::uint64_t now = win_internal::MonotonicMs();
        if (now >= target) break;
        std::uint64_t step = target;
        const std::optional<std::uint64_t> next = NextDeadline(threadId);
        // From tick 0, a 200 ms timer and ms = 500 give stops at 200, 400 and 500. A deadline that
        // is not after now is ignored, since it would give a step of zero or a wrapped one.
        if (next && *next > now && *next < target) step = *next;
        ManualClock::Advance(DWORD(step - now));
        count += PumpMessages();
    }
    return count;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc) {
    if (hwnd != nullptr || proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Queue* queue = CurrentQueue();
    if (!queue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;  // the thread is ending
    }
    const DWORD threadId = queue->threadId;
    // An interval of 0 would make the timer due again as soon as it fired, and RunMessageLoop
    // would never sleep.
    const UINT interval = elapseMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : elapseMs;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::uint64_t now = win_internal::MonotonicMs();
    if (idEvent != 0) {
        auto it = r.timers.find(idEvent);
        // An id owned by another thread, or one already killed, falls through to a new timer with
        // a different id.
        if (it != r.timers.end() && it->second->threadId == threadId) {
            Timer& t = *it->second;
            t.intervalMs = interval;
            t.proc = proc;
            t.deadlineMs = now + interval;
            // A reset timer goes behind others with the same deadline, as if newly set.
            t.order = r.nextOrder++;
            return idEvent;
        }
    }
    UINT_PTR id = r.nextTimerId++;
    while (id == 0 || r.timers.count(id)) id = r.nextTimerId++;
    auto t = std::make_shared<Timer>();
    t->id = id;
    t->threadId = threadId;
    t->intervalMs = interval;
    t->proc = proc;
    t->deadlineMs = now + interval;
    t->order = r.nextOrder++;
    // No wake is needed: the one loop that waits for this deadline belongs to the calling thread,
    // which is busy here.
    r.timers[id] = t;
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR idEvent) {
    if (hwnd != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD me = CurrentId();
    Registry& r = Reg();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto it = r.timers.find(idEvent);
    if (it == r.timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Keeps the timer alive after the erase, as the wait below still reads its running flag.
    std::shared_ptr<Timer> t = it->second;
    r.timers.erase(it);
    // On the owning thread a running procedure is further up this same call stack, so waiting for
    // it would never end.
    if (t->threadId != me) {
        // The wait releases the registry mutex, which the firing thread needs to clear the flag.
        r.timerDone.wait(lock, [&] { return !t->running; });
    }
    return TRUE;
}
