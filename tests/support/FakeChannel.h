// A channel for tests: takes the request kinds it is told to (or what a predicate says), keeps one
// reference per request it holds (as a real channel's slot does), records every call with the thread it
// ran on, and answers on command.
//
//   auto* channel = new FakeChannel({16, 17});          // takes kinds 16 and 17
//   CAskDispatcher::Instance()->AddChannel(channel);
//   channel->Release();                                  // the dispatcher owns it now
//   ...
//   channel->ReplyAll();                                 // Reply to every held request
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

class FakeChannel : public CChannel {
public:
    // Takes the listed kinds; an empty list takes every kind.
    explicit FakeChannel(std::set<int> kinds = {});
    // Takes what the predicate accepts.
    explicit FakeChannel(std::function<bool(CAsk*)> isMine);

    bool IsMyAsk(CAsk* ask) override;
    void CommitAsk(CAsk* ask) override;
    void CancelAsk(CAsk* ask) override;
    void OnTimer() override;

    // Answers every held request (Reply), in commit order.
    void ReplyAll();
    bool Holds(CAsk* ask) const;
    int HeldCount() const;

    // Counters and the thread of the last call (GetCurrentThreadId of platform/win).
    int CommitCount() const;
    int CancelCount() const;
    int TimerCount() const;
    DWORD LastCommitThread() const;
    std::vector<CAsk*> Committed() const;  // every commit, in order (pointers only)

    // Waits (up to timeoutMs of real time) until at least n commits arrived; for threaded tests.
    bool WaitForCommits(int n, int timeoutMs = 5000) const;

    // Runs inside CommitAsk after the request is held (e.g. to Reply at once).
    std::function<void(CAsk*)> onCommit;

protected:
    ~FakeChannel() override;

private:
    std::function<bool(CAsk*)> m_isMine;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<CAsk*> m_held;  // one reference each
    std::vector<CAsk*> m_committed;
    int m_nCommits = 0;
    int m_nCancels = 0;
    int m_nTimers = 0;
    DWORD m_dwCommitThread = 0;
};
