/*
 * Stands in for a channel by holding committed requests until a test cancels them or has them
 * answered. One mutex guards the held list, the history and the counters, so tests may read them
 * from another thread. Hooks, replies and releases run outside that lock, because they can call
 * back into the channel.
 */
#include "support/FakeChannel.h"

#include <algorithm>
#include <chrono>

FakeChannel::FakeChannel(std::set<int> kinds)
    : m_isMine([kinds](CAsk* ask) { return kinds.empty() || kinds.count(ask->GetAskType()) != 0; }) {}

FakeChannel::FakeChannel(std::function<bool(CAsk*)> isMine) : m_isMine(std::move(isMine)) {}

FakeChannel::~FakeChannel() {
    for (CAsk* ask : m_held) ask->Release();
}

bool FakeChannel::IsMyAsk(CAsk* ask) { return ask != nullptr && m_isMine(ask); }

void FakeChannel::CommitAsk(CAsk* ask) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCommits;
        m_committed.push_back(ask);
        m_dwCommitThread = GetCurrentThreadId();
        // A request committed twice is held once, with one reference, though CommitCount becomes 2
        // and the history lists it twice.
        if (std::find(m_held.begin(), m_held.end(), ask) == m_held.end()) {
            ask->AddRef();
            m_held.push_back(ask);
        }
    }
    m_changed.notify_all();
    // The mutex is not recursive, so a hook that cancels the request or reads a counter would
    // deadlock if called under it.
    if (onCommit) onCommit(ask);
}

void FakeChannel::CancelAsk(CAsk* ask) {
    CAsk* release = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCancels;
        auto it = std::find(m_held.begin(), m_held.end(), ask);
        if (it != m_held.end()) {
            release = *it;
            m_held.erase(it);
        }
    }
    // Dropping the last reference may run the request's destructor, so it waits until the lock is
    // gone.
    if (release != nullptr) release->Release();
}

void FakeChannel::OnTimer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nTimers;
}

void FakeChannel::ReplyAll() {
    // Works on a snapshot with a reference of its own per request, so a reply handler may cancel
    // any of them without leaving a dangling pointer here.
    std::vector<CAsk*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held = m_held;
        for (CAsk* ask : held) ask->AddRef();
    }
    for (CAsk* ask : held) {
        Reply(ask);
        ask->Release();
    }
}

bool FakeChannel::Holds(CAsk* ask) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_held.begin(), m_held.end(), ask) != m_held.end();
}

int FakeChannel::HeldCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_held.size());
}

int FakeChannel::CommitCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCommits;
}

int FakeChannel::CancelCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCancels;
}

int FakeChannel::TimerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTimers;
}

DWORD FakeChannel::LastCommitThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwCommitThread;
}

std::vector<CAsk*> FakeChannel::Committed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_committed;
}

bool FakeChannel::WaitForCommits(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nCommits >= n; });
}
