// UtilThreadPool: workers over one bounded FIFO queue.
#include "util/util.h"

#include <algorithm>

UtilThreadPool::UtilThreadPool(void* /*unused*/) {}

UtilThreadPool::~UtilThreadPool() { onDestroyThreadPool(); }

bool UtilThreadPool::IsWorker() const {
    const std::thread::id me = std::this_thread::get_id();
    return std::any_of(m_workers.begin(), m_workers.end(), [&](const std::thread& t) { return t.get_id() == me; });
}

bool UtilThreadPool::onCreateThreadPool(unsigned threads, unsigned queueSize) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (threads == 0 || queueSize == 0 || m_running || !m_workers.empty()) return false;
    m_capacity = queueSize;
    m_stopping = false;
    m_running = true;
    // New workers block on m_mutex, held here, until all are started or the failure path releases
    // it.
    try {
        for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { WorkerMain(); });
    } catch (...) {
        // Could not start every thread: stop the ones that did start.
        m_stopping = true;
        m_wake.notify_all();
        std::vector<std::thread> started;
        started.swap(m_workers);
        // The workers need m_mutex to wake and leave, so joining while holding it would deadlock.
        // Meanwhile m_running and m_stopping are both true, which makes other create, dispatch and
        // destroy calls return false.
        lock.unlock();
        for (std::thread& t : started) t.join();
        lock.lock();
        m_running = false;
        m_stopping = false;
        return false;
    }
    return true;
}

bool UtilThreadPool::onDispatchThread(Job job, void* arg, Job cleanup, bool /*flag*/) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_capacity limits waiting jobs, not running ones: with room for 2 and the one worker
        // busy, two more are queued and the next is refused.
        if (!m_running || m_stopping || m_queue.size() >= m_capacity) return false;
        m_queue.push_back(Item{job, arg, cleanup});
    }
    m_wake.notify_one();
    return true;
}

bool UtilThreadPool::onDestroyThreadPool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping || IsWorker()) return false;
        m_stopping = true;
        // Taken out under the lock but joined without it, because workers need m_mutex to drain
        // the queue. m_running stays true until the joins are done, so the pool cannot be created
        // again too early.
        workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_stopping = false;
    return true;
}

void UtilThreadPool::WorkerMain() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty()) return;  // stopping and drained
            item = m_queue.front();
            m_queue.pop_front();
        }
        // An exception leaving a thread's function would end the process; separate try blocks let
        // the cleanup run after a failed job.
        try {
            if (item.job) item.job(item.arg);
        } catch (...) {
        }
        try {
            if (item.cleanup) item.cleanup(item.arg);
        } catch (...) {
        }
    }
}
