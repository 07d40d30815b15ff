// Last error, paths, FILETIME/SYSTEMTIME and the file and directory calls.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/FileSystem.h"
#include "win/win.h"

namespace {

// Gives Win32-style calls on top of POSIX: 64-bit FILETIME counts, calendar dates, and
// BOOL-returning file operations. Path calls go to CurrentFileSystem(), except the permission test
// in _access, while the Fd calls work on the descriptor directly. Failing BOOL calls pass through
// Fail, which stores a code in this per-thread variable. Most successes leave the old code in
// place, so it means something only right after a failure. _access reports through errno instead.
thread_local DWORD t_lastError = ERROR_SUCCESS;

constexpr std::int64_t k100nsPerSecond = 10000000;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from 1 March, so a leap day comes last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Integer division truncates toward zero; subtracting 399 first makes it round down, which
    // keeps yoe within 0..399 for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day within the March-based year: 1 March gives (0 + 2) / 5 + 0 = 0, and 1 January gives
    // (1530 + 2) / 5 + 0 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years are 146097 days; 719468 moves day zero from 0000-03-01 to 1970-01-01.
    return era * 146097 + std::int64_t(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460, the 29 February ending the fourth
    // year, becomes 1459 and yields year 3 instead of 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based count: January and February belong to the next civil year.
    y += m <= 2;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1..12, since it indexes the table with m - 1.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Returns FALSE so that a caller can record the error and leave in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Must run straight after the failing call, before anything else can overwrite errno.
BOOL FailErrno() { return Fail(ErrnoToWinError(errno)); }

// The TZ offset (seconds east of UTC) in force at the UTC moment `t`.
long UtcOffsetAt(std::time_t t) {
    struct tm tm;
    // A moment that cannot be converted counts as UTC, offset 0.
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

DWORD ErrnoToWinError(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    // Any errno without its own case ends up as the general failure code.
    default: return ERROR_GEN_FAILURE;
    }
}

std::string NativePath(const char* path) {
    std::string out = path ? path : "";
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    const ULONGLONG x = FileTimeToU64(*a), y = FileTimeToU64(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

FILETIME TimespecToFileTime(const struct timespec& ts) {
    // 128-bit arithmetic, because seconds times 10000000 can overflow 64 bits. Nanoseconds below a
    // full 100 are dropped; values outside the FILETIME range are clamped to its ends below.
    const __int128 v = __int128(kFileTimeUnixEpoch) + __int128(ts.tv_sec) * k100nsPerSecond + ts.tv_nsec / 100;
    if (v < 0) return U64ToFileTime(0);
    if (v > __int128(~ULONGLONG(0))) return U64ToFileTime(~ULONGLONG(0));
    return U64ToFileTime(ULONGLONG(v));
}

struct timespec FileTimeToTimespec(const FILETIME& ft) {
    const __int128 rel = __int128(FileTimeToU64(ft)) - __int128(kFileTimeUnixEpoch);
    __int128 sec = rel / k100nsPerSecond;
    __int128 rem = rel % k100nsPerSecond;
    // The remainder takes the sign of rel, but tv_nsec must not be negative. One tick before 1970
    // gives sec 0, rem -1, which becomes sec -1 and tv_nsec 999999900.
    if (rem < 0) {
        rem += k100nsPerSecond;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = std::time_t(sec);
    ts.tv_nsec = long(rem * 100);
    return ts;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st) return Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG v = FileTimeToU64(*ft);
    // Counts with the top bit set are refused, which also keeps the year small enough for a WORD.
    if (v > 0x7FFFFFFFFFFFFFFFULL) return Fail(ERROR_INVALID_PARAMETER);
    // Ticks below a millisecond are lost here, so a round trip through SYSTEMTIME can change the
    // value.
    const ULONGLONG totalMs = v / 10000;
    const ULONGLONG totalSec = totalMs / 1000;
    const std::int64_t days = std::int64_t(totalSec / 86400);
    const unsigned secOfDay = unsigned(totalSec % 86400);
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDaysFrom1601To1970, y, m, d);
    st->wYear = WORD(y);
    st->wMonth = WORD(m);
    st->wDay = WORD(d);
    st->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = WORD(secOfDay / 3600);
    st->wMinute = WORD(secOfDay / 60 % 60);
    st->wSecond = WORD(secOfDay % 60);
    st->wMilliseconds = WORD(totalMs % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (!st || !ft) return Fail(ERROR_INVALID_PARAMETER);
    // The month is checked before DaysInMonth uses it as an index. wDayOfWeek is ignored.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDaysFrom1601To1970;
    const std::int64_t sec = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *ft = U64ToFileTime(ULONGLONG(sec * 1000 + st->wMilliseconds) * 10000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) return Fail(ERROR_INVALID_PARAMETER);
    // Uses the offset in force at the converted moment, not today's, so a summer time converts the
    // same way in winter.
    const long offset = UtcOffsetAt(FileTimeToTimespec(*utc).tv_sec);
    const __int128 v = __int128(FileTimeToU64(*utc)) + __int128(offset) * k100nsPerSecond;
    if (v < 0 || v > __int128(~ULONGLONG(0))) return Fail(ERROR_INVALID_PARAMETER);
    *local = U64ToFileTime(ULONGLONG(v));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (!local || !utc) return Fail(ERROR_INVALID_PARAMETER);
    // Guess with the offset at the local value read as UTC, then correct with the offset in force
    // at the guess (right except inside a DST change).
    const std::time_t asUtc = FileTimeToTimespec(*local).tv_sec;
    long offset = UtcOffsetAt(asUtc);
    // Example with UTC-5 changing to UTC-4 at 07:00 UTC: local 04:00 read as UTC gives -5, the
    // guess 09:00 UTC gives -4, and the result is 08:00 UTC.
    offset = UtcOffsetAt(asUtc - offset);
    const __int128 v = __int128(FileTimeToU64(*local)) - __int128(offset) * k100nsPerSecond;
    if (v < 0 || v > __int128(~ULONGLONG(0))) return Fail(ERROR_INVALID_PARAMETER);
    *utc = U64ToFileTime(ULONGLONG(v));
    return TRUE;
}

BOOL GetFileLastWriteTime(LPCSTR path, FILETIME* lastWrite) {
    if (!path || !lastWrite) return Fail(ERROR_INVALID_PARAMETER);
    FileStatus status;
    if (!CurrentFileSystem()->Stat(path, status)) return FailErrno();
    *lastWrite = status.lastWrite;
    return TRUE;
}

BOOL SetFileLastWriteTime(LPCSTR path, const FILETIME* lastWrite) {
    if (!path || !lastWrite) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentFileSystem()->SetLastWriteTime(path, *lastWrite)) return FailErrno();
    return TRUE;
}

BOOL GetFdLastWriteTime(int fd, FILETIME* lastWrite) {
    if (!lastWrite) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (fstat(fd, &st) != 0) return FailErrno();
    *lastWrite = TimespecToFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFdLastWriteTime(int fd, const FILETIME* lastWrite) {
    if (!lastWrite) return Fail(ERROR_INVALID_PARAMETER);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time in times[1] is written.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = FileTimeToTimespec(*lastWrite);
    if (futimens(fd, times) != 0) return FailErrno();
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, void* /*securityAttributes*/) {
    if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
    if (!CurrentFileSystem()->MakeDirectory(path)) {
        // ENOENT here concerns a missing parent, so it is reported as a path error rather than the
        // table's file-not-found.
        return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
    }
    // Clears any earlier code, so a caller may test the last error even after success.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    if (!path || !*path) return Fail(ERROR_FILE_NOT_FOUND);
    if (!CurrentFileSystem()->Delete(path)) return FailErrno();
    return TRUE;
}

int _access(const char* path, int mode) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (mode == 0) {  // existence: through the file seam
        FileStatus status;
        return CurrentFileSystem()->Stat(path, status) ? 0 : -1;
    }
    // F_OK is 0, so a mode with neither bit 2 nor bit 4 tests only existence; mode 6 demands both
    // write and read permission.
    int how = F_OK;
    if (mode & 2) how |= W_OK;
    if (mode & 4) how |= R_OK;
    return access(NativePath(path).c_str(), how) == 0 ? 0 : -1;
}
