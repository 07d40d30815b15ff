// The utility library: locks, a thread pool and the log files behind a log handle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

// Reader-writer lock, usable at once. Read locks may nest on one thread (readers are preferred, so a
// thread holding a read lock never deadlocks taking another). Not copyable. Every call returns true
// unless the lock call failed.
class UtilRWLock {
public:
    explicit UtilRWLock(void* unused = nullptr);
    ~UtilRWLock();
    UtilRWLock(const UtilRWLock&) = delete;
    UtilRWLock& operator=(const UtilRWLock&) = delete;

    bool ReadLock();
    bool ReadUnlock();
    bool WriteLock();
    bool WriteUnlock();

private:
    pthread_rwlock_t m_lock;
};

// Mutual-exclusion lock. Recursive (the owner may lock it again and unlocks as often), as the critical
// section it stands for. Usable from construction; InitMutex only reports that (true).
class UtilMutex {
public:
    UtilMutex();
    ~UtilMutex();
    UtilMutex(const UtilMutex&) = delete;
    UtilMutex& operator=(const UtilMutex&) = delete;

    bool InitMutex();
    bool LockMutex();
    bool UnLockMutex();

private:
    std::recursive_mutex m_mutex;
};

// Thread pool with a bounded FIFO queue.
//   - onCreateThreadPool(threads, queueSize): starts `threads` workers with room for `queueSize`
//     waiting jobs; true when all are up. False (nothing started) when either value is 0, when the pool
//     already runs, or when a thread cannot be started.
//   - onDispatchThread(job, arg, cleanup, flag): queues the job; false when the pool does not run, is
//     being destroyed, or the queue holds queueSize jobs. A worker later calls job(arg) (a null job is
//     skipped), then cleanup(arg) (when not null). With one worker jobs run in the order queued. The
//     flag is accepted and ignored (the library always passes true). An exception leaving a job is
//     swallowed; its cleanup still runs.
//   - onDestroyThreadPool(): refuses new jobs, lets the workers run every job still queued (each with
//     its cleanup), then joins them; true when a running pool was stopped. False when called from one of
//     the pool's own workers (it cannot join itself) or when the pool was not running. The pool may be
//     created again afterwards. The destructor does the same.
class UtilThreadPool {
public:
    using Job = void (*)(void*);

    explicit UtilThreadPool(void* unused = nullptr);
    ~UtilThreadPool();
    UtilThreadPool(const UtilThreadPool&) = delete;
    UtilThreadPool& operator=(const UtilThreadPool&) = delete;

    bool onCreateThreadPool(unsigned threads, unsigned queueSize);
    bool onDispatchThread(Job job, void* arg, Job cleanup, bool flag);
    bool onDestroyThreadPool();

private:
    struct Item {
        Job job;
        void* arg;
        Job cleanup;
    };
    void WorkerMain();
    bool IsWorker() const;  // called with m_mutex held

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    std::vector<std::thread> m_workers;
    std::size_t m_capacity = 0;
    bool m_running = false;
    bool m_stopping = false;
};

// ---------------------------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------------------------
enum UTIL_LOG_OUT_TYPE {
    UTIL_LOG_OUT_FILE = 0,  // the only output type the library uses; any other value writes the same
};

enum UTIL_LOG_LEVEL {
    UTIL_LOG_LEVEL_DETAIL = 1,  // frequent receive traces
    UTIL_LOG_LEVEL_INFO = 2,    // ordinary traces
    UTIL_LOG_LEVEL_WARN = 3,    // failures and warnings
    UTIL_LOG_LEVEL_ERROR = 4,   // size and decompression errors
};

// Host side: opens (creating or appending to) the log file at `path` (through NativePath) and returns
// its handle, or null when the file cannot be opened. Lines with a level below minLevel are dropped.
void* Util_OpenLOG(const char* path, int minLevel);
// Closes the file and frees the handle; null is ignored. No call may use the handle afterwards.
void Util_CloseLOG(void* handle);

// Writes one line to the log behind `handle`:
//   "YYYY-MM-DD HH:MM:SS.mmm L<level> <file> <func>:<line> <text>\n"
// (local time from the platform clock; <text> is fmt formatted with the values; line ends inside it
// become spaces and trailing ones are dropped, so a call always gives exactly one line). A null handle
// writes nothing; the level is tested before anything is formatted. Thread-safe: lines of concurrent
// callers never mix. Returns the number of bytes written, 0 when nothing was written, -1 on a failed
// write.
int Util_WriteLOG(void* handle, int outType, int level, const char* file, const char* func, int line,
                  const char* fmt, ...) __attribute__((format(printf, 7, 8)));

#pragma GCC visibility pop
