// A requester for tests: records every answer (the request and the thread it came on) and can run a
// hook inside OnReply (for example to cancel and release the request there).
//
//   FakeRequester host;
//   host.CommitAsk(ask);
//   ... host.ReplyCount(), host.Replies() ...
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

class FakeRequester : public CAskInterface {
public:
    FakeRequester() = default;
    ~FakeRequester() override = default;

    void OnReply(CAsk* ask) override;

    int ReplyCount() const;
    std::vector<CAsk*> Replies() const;  // pointers only, in order
    DWORD LastReplyThread() const;
    // For a CDataAlterAsk_Market answer: the market id it carried.
    std::vector<char> Markets() const;
    // Waits (up to timeoutMs of real time) until at least n answers arrived; for threaded tests.
    bool WaitForReplies(int n, int timeoutMs = 5000) const;

    // Runs inside OnReply, after the answer is recorded.
    std::function<void(CAsk*)> onReply;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<CAsk*> m_replies;
    std::vector<char> m_markets;
    DWORD m_dwReplyThread = 0;
};
