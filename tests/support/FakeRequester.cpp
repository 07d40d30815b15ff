/*
 * Records each answer under a mutex, then wakes waiting threads and runs the optional hook. The
 * stored pointers hold no reference, so they serve for comparison once a request may have been
 * released.
 */
#include "support/FakeRequester.h"

#include <chrono>

void FakeRequester::OnReply(CAsk* ask) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(ask);
        m_dwReplyThread = GetCurrentThreadId();
        // Other kinds of answer add nothing here, so Markets() can be shorter than Replies() and
        // their indexes need not match.
        if (auto* notice = dynamic_cast<CDataAlterAsk_Market*>(ask)) m_markets.push_back(notice->GetMarketID());
    }
    m_changed.notify_all();
    // Called unlocked so that the hook can use ReplyCount() or Replies() without deadlocking.
    if (onReply) onReply(ask);
}

int FakeRequester::ReplyCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_replies.size());
}

std::vector<CAsk*> FakeRequester::Replies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies;
}

DWORD FakeRequester::LastReplyThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwReplyThread;
}

std::vector<char> FakeRequester::Markets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_markets;
}

bool FakeRequester::WaitForReplies(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return static_cast<int>(m_replies.size()) >= n; });
}
