// The platform clock: real by default, manual when a test installs it.
#include "win/win.h"

#include <chrono>
#include <mutex>

#include "win/WinInternal.h"

namespace {

// Answers the Windows-style time calls from two sources, a monotonic one and a wall one, both
// counted in nanoseconds. One flag picks between the standard chrono clocks and two stored values
// that move when ManualClock changes them. Readers take no lock, while changes are made under one
// mutex. Tick counts and performance counters derive from the monotonic value, file and system
// times from the wall value. Switching the source reschedules the timers; advancing the manual
// time wakes the loops.
constexpr std::int64_t kNsPerMs = 1000000;

// The manual clock's state. `installed` is read lock-free by every clock call; the values are
// atomics so that readers on other threads see whole values.
std::atomic<bool> g_manual{false};
std::atomic<std::uint64_t> g_manualMonoNs{0};
std::atomic<std::int64_t> g_manualWallNs{0};
std::mutex g_manualMutex;  // serialises the writers

std::uint64_t MonotonicNs() {
    if (g_manual.load(std::memory_order_acquire)) {
        return g_manualMonoNs.load(std::memory_order_acquire);
    }
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

}  // namespace

namespace win_internal {

std::uint64_t MonotonicMs() { return MonotonicNs() / kNsPerMs; }

std::int64_t WallClockUnixNs() {
    if (g_manual.load(std::memory_order_acquire)) {
        return g_manualWallNs.load(std::memory_order_acquire);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace win_internal

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return DWORD(win_internal::MonotonicMs()); }

ULONGLONG GetTickCount64() { return win_internal::MonotonicMs(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (!counter) return FALSE;
    // Counts units of 100 ns, which must match the 10000000 per second reported by
    // QueryPerformanceFrequency: 5 ms is 50000 units.
    counter->QuadPart = LONGLONG(MonotonicNs() / 100);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    if (!ft) return;
    const std::int64_t ns = win_internal::WallClockUnixNs();
    struct timespec ts;
    ts.tv_sec = std::time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 ns
    // this borrows a second: tv_sec -1, tv_nsec 999999999.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    *ft = TimespecToFileTime(ts);
}

void GetSystemTime(SYSTEMTIME* st) {
    if (!st) return;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    if (!st) return;
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, st);
}

std::time_t GetWallClockTime() {
    const std::int64_t ns = win_internal::WallClockUnixNs();
    std::int64_t s = ns / 1000000000;
    // Rounds down rather than toward zero: -1 ns belongs to second -1, not 0.
    if (ns % 1000000000 < 0) --s;
    return std::time_t(s);
}

void ManualClock::Install(DWORD startTick, std::time_t wallUnixSeconds) {
    {
        std::lock_guard<std::mutex> lock(g_manualMutex);
        // Both values are stored before the flag, so a reader that sees the flag set also sees
        // them.
        g_manualMonoNs.store(std::uint64_t(startTick) * kNsPerMs, std::memory_order_release);
        g_manualWallNs.store(std::int64_t(wallUnixSeconds) * 1000000000, std::memory_order_release);
        g_manual.store(true, std::memory_order_release);
    }
    win_internal::RescheduleAllTimers();
}

void ManualClock::Uninstall() {
    {
        std::lock_guard<std::mutex> lock(g_manualMutex);
        if (!g_manual.load()) return;
        g_manual.store(false, std::memory_order_release);
    }
    // Reached only when a manual clock was really removed, and after the mutex is released.
    win_internal::RescheduleAllTimers();
}

bool ManualClock::IsInstalled() { return g_manual.load(std::memory_order_acquire); }

void ManualClock::Advance(DWORD ms) {
    {
        std::lock_guard<std::mutex> lock(g_manualMutex);
        if (!g_manual.load()) return;
        g_manualMonoNs.fetch_add(std::uint64_t(ms) * kNsPerMs, std::memory_order_acq_rel);
        g_manualWallNs.fetch_add(std::int64_t(ms) * kNsPerMs, std::memory_order_acq_rel);
    }
    win_internal::WakeAllLoops();
}

void ManualClock::SetTickCount(DWORD tick) {
    const DWORD now = GetTickCount();
    // The unsigned difference always moves forward. From 100 to 50 it advances 4294967246 ms, the
    // 32-bit count wraps to 50, and the wall clock moves by the same amount.
    Advance(DWORD(tick - now));
}

void ManualClock::SetWallClock(std::time_t unixSeconds, DWORD nanoseconds) {
    std::lock_guard<std::mutex> lock(g_manualMutex);
    if (!g_manual.load()) return;
    // Only the wall value changes; ticks stay put. The modulo keeps the fraction below one second.
    g_manualWallNs.store(std::int64_t(unixSeconds) * 1000000000 + std::int64_t(nanoseconds % 1000000000),
                         std::memory_order_release);
}

void ManualClock::SetWallClock(const FILETIME& utc) {
    const struct timespec ts = FileTimeToTimespec(utc);
    SetWallClock(ts.tv_sec, DWORD(ts.tv_nsec));
}
