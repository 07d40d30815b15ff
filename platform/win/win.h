// Windows-style types and calls, as the library was written against them, for Linux.
//
// Everything here is global (no namespace), like the Windows API. Only what the library calls is
// provided. The pieces:
//   - types (BOOL, BYTE, WORD, DWORD, UINT, UINT_PTR, LONG, ...), TRUE/FALSE, MAX_PATH;
//   - GetLastError/SetLastError (per thread) with the ERROR_* codes used below;
//   - one injectable clock behind GetTickCount, the performance counter and the wall clock, and a
//     manual clock for tests (ManualClock, ScopedManualClock, AdvanceAndPump);
//   - per-thread message queues, thread timers (SetTimer/KillTimer) and the message loop;
//   - INI files (GetPrivateProfile*/WritePrivateProfile*);
//   - FILETIME/SYSTEMTIME and a file's last-write time;
//   - CreateDirectory, DeleteFile, _access, NativePath;
//   - Interlocked* over volatile LONG.
//
// Names with an "A" suffix are the ones the library calls; the unsuffixed names are inline aliases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;  // 32 bits, as on the original platform (never `long`)
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HWND = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1);

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};

// ---------------------------------------------------------------------------------------------
// Last error (per thread)
// ---------------------------------------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_GEN_FAILURE = 31;

DWORD GetLastError();
void SetLastError(DWORD error);
// The Windows error code for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND, EEXIST ->
// ERROR_ALREADY_EXISTS, EACCES/EPERM/EROFS -> ERROR_ACCESS_DENIED, ...; unknown -> ERROR_GEN_FAILURE).
DWORD ErrnoToWinError(int err);

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------
// The one place where a library path becomes a native one: every '\\' becomes '/'. Nothing else
// changes (case is kept). A null path gives "". Every path-taking call of win, mfc and vekutil uses it.
std::string NativePath(const char* path);

// ---------------------------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------------------------
// One process-wide clock with three faces:
//   - GetTickCount: milliseconds of a monotonic clock, u32, wraps every ~49.7 days (compare ticks
//     only by unsigned difference: `DWORD(now - then)`);
//   - the performance counter: QueryPerformanceFrequency is 10,000,000 (100 ns units);
//   - the wall clock: UTC, 100 ns since 1601 (GetSystemTimeAsFileTime), time_t seconds
//     (GetWallClockTime), broken down (GetSystemTime, GetLocalTime; local uses the TZ setting).
// By default it is the real clock (steady_clock / system_clock). A test installs the manual clock;
// then all three faces read manual time and advance together.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;       // 1..12
    WORD wDayOfWeek;   // 0 Sunday .. 6 Saturday
    WORD wDay;         // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void GetSystemTimeAsFileTime(FILETIME* ft);  // UTC now
void GetSystemTime(SYSTEMTIME* st);          // UTC now, broken down
void GetLocalTime(SYSTEMTIME* st);           // local now (TZ setting), broken down
std::time_t GetWallClockTime();              // like time(nullptr), but from the platform clock

// The manual clock (tests). All members are static; the clock is process-wide.
//
//   ScopedManualClock clock(0xFFFFFF00u);       // installs; GetTickCount() == 0xFFFFFF00
//   UINT_PTR id = SetTimer(nullptr, 0, 200, proc);
//   AdvanceAndPump(1000);                        // proc runs 5 times, on this thread
//   ManualClock::Advance(200); PumpMessages();   // the same, one step by hand
//   // GetTickCount() has wrapped past 0 meanwhile; deadlines are kept in 64 bits, so timers
//   // fire across the wrap exactly as before it.
//
// Rules:
//   - Install/Uninstall reschedule every existing timer to "now + interval" in the new clock; set
//     timers after installing for predictable deadlines.
//   - Advance moves the tick count, the performance counter and the wall clock forward together,
//     and wakes every thread waiting in RunMessageLoop (which then fires its due timers). Advance
//     itself runs nothing: a test's own thread fires its timers by calling PumpMessages afterwards,
//     or uses AdvanceAndPump.
//   - SetTickCount moves forward to the next moment whose GetTickCount() equals `tick` (never back).
//   - The wall clock starts at `wallUnixSeconds` (UTC) and moves with Advance; SetWallClock sets it
//     (may go back; it does not move the tick count or any timer).
//   - There is one manual clock: Install while installed restarts it at the new values, and one
//     Uninstall (or the end of any ScopedManualClock) goes back to the real clock.
struct ManualClock {
    static constexpr std::time_t kDefaultWallClock = 1704187800;  // 2024-01-02 09:30:00 UTC

    static void Install(DWORD startTick = 0, std::time_t wallUnixSeconds = kDefaultWallClock);
    static void Uninstall();
    static bool IsInstalled();
    static void Advance(DWORD ms);
    static void SetTickCount(DWORD tick);
    static void SetWallClock(std::time_t unixSeconds, DWORD nanoseconds = 0);
    static void SetWallClock(const FILETIME& utc);
};

// Installs the manual clock for its lifetime.
class ScopedManualClock {
public:
    explicit ScopedManualClock(DWORD startTick = 0,
                               std::time_t wallUnixSeconds = ManualClock::kDefaultWallClock) {
        ManualClock::Install(startTick, wallUnixSeconds);
    }
    ~ScopedManualClock() { ManualClock::Uninstall(); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
};

// With the manual clock installed: advances the clock by `ms` in steps, stopping at every deadline of
// the calling thread's timers on the way (so a 200 ms timer fires 5 times in 1000 ms, each time with
// GetTickCount() equal to its deadline), and pumps the calling thread's queue at each step and at the
// end (also when ms is 0). Returns the number of closures and timer procedures run. Without the manual
// clock it only pumps.
int AdvanceAndPump(DWORD ms);

// ---------------------------------------------------------------------------------------------
// Thread message queues, the message loop and thread timers
// ---------------------------------------------------------------------------------------------
// Every thread gets a message queue on its first call to GetCurrentThreadId, SetTimer, PumpMessages
// or RunMessageLoop; the queue (and every timer of the thread) goes away when the thread ends. Code
// that runs after that (process-exit routines) may still call KillTimer and GetCurrentThreadId;
// SetTimer then returns 0 and the pumps run nothing.
// Thread ids are small positive numbers given out by this library (never 0), not OS ids.
//
// Posted closures run in FIFO order, before any due timer. A due timer fires at most once per pump
// (expirations that were missed coalesce into one, as WM_TIMER does) and is rescheduled to
// "now + interval". Due timers fire in deadline order (ties: in the order they were set), on the thread
// that set them, only while that thread runs RunMessageLoop or PumpMessages.
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT USER_TIMER_MINIMUM = 10;  // a shorter interval (also 0) is raised to this

using TIMERPROC = void (*)(HWND hwnd, UINT msg, UINT_PTR idEvent, DWORD time);

DWORD GetCurrentThreadId();

// Queues `fn` on the thread's queue. False when that thread has no queue (never had one, or ended).
// Safe from any thread, also from the target thread itself.
bool PostToThread(DWORD threadId, std::function<void()> fn);

// Runs the calling thread's queue and timers, waiting when there is nothing to do, until a
// QuitMessageLoop for this thread is reached in the queue. Closures posted before the quit run;
// those posted after it stay queued. A quit posted before the loop starts makes it return at once.
void RunMessageLoop();

// Posts the quit to that thread's queue (processed in FIFO order with the closures). False when the
// thread has no queue. The overload without an argument targets the calling thread.
bool QuitMessageLoop(DWORD threadId);
bool QuitMessageLoop();

// Runs, on the calling thread, every closure queued (also those queued meanwhile) and every timer
// due now, then returns the number run. Never waits. (A quit met here is kept for RunMessageLoop.)
int PumpMessages();

// Thread timer. hwnd must be null. With idEvent 0 (or an id that is not a live timer of the calling
// thread) a new timer is made and its new, non-zero id returned; with the id of a live timer of the
// calling thread that timer is reset (new interval, new procedure, deadline now + interval) and the
// same id returned. The procedure gets (nullptr, WM_TIMER, id, GetTickCount()). Returns 0 and sets
// ERROR_INVALID_PARAMETER when proc is null or hwnd is not.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC proc);

// Kills a timer of any thread; after it returns the procedure never starts again. When the procedure
// is running on another thread, KillTimer waits until it has returned. Called from inside the
// procedure itself (or from anything that procedure calls) it returns at once. FALSE for an id that is
// no live timer. (A procedure that kills a timer whose procedure waits on this thread's timer would
// deadlock, as on the original platform; the library never does that.)
BOOL KillTimer(HWND hwnd, UINT_PTR idEvent);

// ---------------------------------------------------------------------------------------------
// INI files
// ---------------------------------------------------------------------------------------------
// Our own reader and writer of the private-profile format:
//   - a section starts at a line "[name]" (leading blanks allowed; the name is what lies between the
//     '[' and the LAST ']' of the line, so a GBK trail byte 0x5D inside a name does no harm), blanks
//     around the name ignored; an entry is "key=value" split at the first '=', blanks (space, tab)
//     around key and value removed; a line without '=' is an entry whose key is the whole line; lines
//     starting with ';' and blank lines are neither; nothing before the first section counts;
//   - section and key names match ASCII-case-insensitively and GBK-aware (the two bytes of a
//     double-byte character compare exactly); every other byte is opaque; the first matching section
//     and the first matching key win;
//   - the file is read each call (no cache) and is rewritten whole for every change: a temporary file
//     in the same folder, then renamed over the original (a failure leaves the old file whole); every
//     line written ends with CR LF; lines that were not changed keep their bytes; a new key goes after
//     the last entry of its section, a new section at the end of the file;
//   - calls are serialised in the process; the path goes through NativePath; reads and rewrites go
//     through the installed file system ("win/FileSystem.h").
//
// GetPrivateProfileStringA(section, key, default, buf, size, file):
//   - copies the value of the key, or `default` (null means "") when the file, section or key is
//     missing, NUL-terminated; returns the number of bytes copied without the NUL. A value that does
//     not fit is cut to at most size-1 bytes, never inside a GBK double-byte character (so a cut value
//     may give size-2). size 0 returns 0 and writes nothing.
//   - key null: the section's key names, each NUL-terminated, then one more NUL; section null: the
//     section names the same way. Returns the length without the final NUL; when the list does not
//     fit, only whole names that fit are copied and size-2 is returned.
// GetPrivateProfileIntA: the value read as a decimal integer (optional sign, leading digits; "12ab"
//   gives 12, "abc" 0), `default` when the key or file is missing.
// GetPrivateProfileSectionA(section, buf, size, file): "key=value\0key=value\0\0" (an entry without a
//   value is written "key=" only when its line had a '='; otherwise "key"). Returns the length without
//   the final NUL (0 for a missing or empty section, with buf = "\0\0" when size >= 2). When the
//   entries do not fit, only whole entries that fit are copied and size-2 is returned.
// GetPrivateProfileSectionNamesA(buf, size, file): as GetPrivateProfileStringA with a null section.
// WritePrivateProfileStringA(section, key, value, file):
//   - key null: deletes the section (every section of that name, with its entries);
//   - value null: deletes the key (its first entry in the first matching section);
//   - otherwise sets or adds "key=value" (creating the section and the file when missing);
//   - TRUE on success (also when there was nothing to delete; a missing file is then not created);
//     FALSE when section is null or the file cannot be written (GetLastError tells why).
// WritePrivateProfileSectionA(section, data, file): replaces the entries of the section with `data`:
//   entries separated by NUL and ended by an empty one ("k=v\0k=v\0\0"); each entry may itself hold
//   several lines separated by CR LF or LF (each becomes one line; empty lines are dropped). The section
//   is created at the end when missing. Comments of the old section go with its entries. A null data
//   deletes the section. TRUE on success.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName);
DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR data, LPCSTR fileName);

inline DWORD GetPrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR d, LPSTR r, DWORD n, LPCSTR f) {
    return GetPrivateProfileStringA(s, k, d, r, n, f);
}
inline UINT GetPrivateProfileInt(LPCSTR s, LPCSTR k, INT d, LPCSTR f) {
    return GetPrivateProfileIntA(s, k, d, f);
}
inline DWORD GetPrivateProfileSection(LPCSTR s, LPSTR r, DWORD n, LPCSTR f) {
    return GetPrivateProfileSectionA(s, r, n, f);
}
inline DWORD GetPrivateProfileSectionNames(LPSTR r, DWORD n, LPCSTR f) {
    return GetPrivateProfileSectionNamesA(r, n, f);
}
inline BOOL WritePrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR v, LPCSTR f) {
    return WritePrivateProfileStringA(s, k, v, f);
}
inline BOOL WritePrivateProfileSection(LPCSTR s, LPCSTR d, LPCSTR f) {
    return WritePrivateProfileSectionA(s, d, f);
}

// Unlimited forms, same rules. ReadProfileSection fills `entries` with the section's entries as
// GetPrivateProfileSectionA would give them ("key=value" each); false (entries empty) when the file
// or the section is missing. ReadProfileString: false when the file, section or key is missing.
bool ReadProfileSection(const char* fileName, const char* section, std::vector<std::string>& entries);
bool ReadProfileString(const char* fileName, const char* section, const char* key, std::string& value);
std::vector<std::string> ReadProfileSectionNames(const char* fileName);

// One read of an INI file for many section reads: Load parses the file once (false when it is
// missing or cannot be read); ReadSection then answers as ReadProfileSection would have at the
// time of the load. Copies share the parsed file.
class CProfileSnapshot {
public:
    bool Load(const char* fileName);
    // The same from the bytes of a file already read.
    void Parse(std::string_view text);
    bool ReadSection(const char* section, std::vector<std::string>& entries) const;
    // The same entries as views into the parsed text (valid while this snapshot or a copy of it
    // lives): the trimmed key and value of each; an entry without '=' has an empty value.
    struct Entry {
        std::string_view name;
        std::string_view value;
        bool hasEquals = false;
    };
    bool ReadSection(const char* section, std::vector<Entry>& entries) const;
    // The bytes parsed (empty before a successful Load or Parse).
    std::string_view Text() const;

private:
    std::shared_ptr<const void> m_file;  // the parsed file; null until a successful Load
};

// ---------------------------------------------------------------------------------------------
// FILETIME / SYSTEMTIME
// ---------------------------------------------------------------------------------------------
// FILETIME: 100 ns units since 1601-01-01 00:00 UTC, low word first.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 as FILETIME

inline ULONGLONG FileTimeToU64(const FILETIME& ft) {
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(ULONGLONG v) {
    return FILETIME{DWORD(v & 0xFFFFFFFFu), DWORD(v >> 32)};
}
inline bool operator==(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}
// -1, 0, 1 as on Windows.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// Exact conversions with POSIX time (the 100 ns grid: nanoseconds are truncated to it).
FILETIME TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(const FILETIME& ft);

// UTC conversions (no TZ involved). SystemTimeToFileTime ignores wDayOfWeek and returns FALSE
// (ERROR_INVALID_PARAMETER) for a field out of range (year 1601..30827, month, day of that month,
// hour < 24, minute/second < 60, ms < 1000). FileTimeToSystemTime fails above 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// UTC <-> local by the TZ setting at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// A file's last-write time (mtime), with nanosecond precision on disk, so that
// SetFileLastWriteTime followed by GetFileLastWriteTime gives back the same FILETIME exactly.
// FALSE with GetLastError on failure. The fd forms work on an open file.
BOOL GetFileLastWriteTime(LPCSTR path, FILETIME* lastWrite);
BOOL SetFileLastWriteTime(LPCSTR path, const FILETIME* lastWrite);
BOOL GetFdLastWriteTime(int fd, FILETIME* lastWrite);
BOOL SetFdLastWriteTime(int fd, const FILETIME* lastWrite);

// ---------------------------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------------------------
// These, and the last-write-time calls above (not the fd forms), go through the installed file system
// ("win/FileSystem.h").
// Creates the last component of the path only (the parent must exist). FALSE with GetLastError:
// ERROR_ALREADY_EXISTS when the path exists (also as a file), ERROR_PATH_NOT_FOUND when the parent
// is missing. The security argument is ignored (pass nullptr).
BOOL CreateDirectoryA(LPCSTR path, void* securityAttributes);
inline BOOL CreateDirectory(LPCSTR path, void* securityAttributes) {
    return CreateDirectoryA(path, securityAttributes);
}
// Removes a file (not a directory: FALSE, ERROR_ACCESS_DENIED). ERROR_FILE_NOT_FOUND when missing.
BOOL DeleteFileA(LPCSTR path);
inline BOOL DeleteFile(LPCSTR path) { return DeleteFileA(path); }
// mode 0 exists, 2 writable, 4 readable, 6 both; 0 when so, else -1 (errno set).
int _access(const char* path, int mode);

// ---------------------------------------------------------------------------------------------
// Interlocked counters (sequentially consistent; wrap on overflow like the originals)
// ---------------------------------------------------------------------------------------------
inline std::atomic_ref<LONG> InterlockedRef(volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p));
}
// The new value.
inline LONG InterlockedIncrement(volatile LONG* p) {
    return LONG(std::uint32_t(InterlockedRef(p).fetch_add(1)) + 1u);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return LONG(std::uint32_t(InterlockedRef(p).fetch_sub(1)) - 1u);
}
// The old value.
inline LONG InterlockedExchange(volatile LONG* p, LONG value) { return InterlockedRef(p).exchange(value); }
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG value) { return InterlockedRef(p).fetch_add(value); }
// Stores `exchange` when *p equals `comparand`; returns the value *p had.
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    InterlockedRef(p).compare_exchange_strong(comparand, exchange);
    return comparand;
}

#pragma GCC visibility pop
