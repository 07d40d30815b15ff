// Shared helpers of the tests over real TCP: waiting for I/O callbacks and server options.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "QuoteSessionEx.h"
#include "support/QuoteSimHarness.h"
#include "win/win.h"

namespace e2e {

inline constexpr std::chrono::seconds kWait{20};  // bounds a failing test only

// Runs the callbacks the sessions posted to this thread until `done` holds (the manual clock stands
// still meanwhile); false when it does not within kWait of real time.
inline bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
        PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A server answering the login with this return code (after a delay of real time).
inline quotesim::Options Login(uint8_t retCode, int32_t onLine = 10, uint32_t delayMs = 0) {
    quotesim::Options o;
    o.login.retCode = retCode;
    o.login.onLine = onLine;
    o.login.maxLine = 100;
    o.loginDelayMs = delayMs;
    return o;
}

// How many of the group's candidates are in that login state.
inline int CountInState(const CQuoteSessionGroup& group, int state) {
    int n = 0;
    for (const CQuoteSessionEx* s : group.GetCandidates()) n += s->GetLoginState() == state;
    return n;
}

}  // namespace e2e
