// Shared between the files of platform/win; not part of its interface.
#pragma once

#include <cstdint>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

namespace win_internal {

// The platform clock's monotonic time in milliseconds (64 bits, never wraps). GetTickCount is its low
// 32 bits.
std::uint64_t MonotonicMs();

// Wall clock: nanoseconds since 1970-01-01 UTC.
std::int64_t WallClockUnixNs();

// Called by the clock when it is swapped (install/uninstall): every timer's deadline becomes
// "now + interval", and every waiting loop wakes.
void RescheduleAllTimers();
// Called by the manual clock when it moves: every waiting loop wakes and looks at its deadlines.
void WakeAllLoops();

}  // namespace win_internal

#pragma GCC visibility pop
