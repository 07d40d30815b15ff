// FILETIME and SYSTEMTIME, a file's last-write time, directory and file calls.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "TempDir.h"
#include "win/win.h"

namespace {

// Exercises the Win32-style time, directory and file calls on real files in a temporary folder,
// and the pure time conversions without one. Times are carried as 64-bit counts of 100 ns units,
// converted or stored, then read back and compared for exact equality. Expected failures check the
// FALSE result, and the file and directory calls also check GetLastError before another call can
// replace it.
class FilesTest : public TempDirTest {};

TEST_F(FilesTest, LastWriteTimeRoundTripsExactly) {
    const std::string file = Path("f.dat");
    WriteFile(file, "x");
    const ULONGLONG times[] = {
        133497000001234567ULL,  // 2024, odd 100 ns units
        kFileTimeUnixEpoch,     // 1970-01-01
        kFileTimeUnixEpoch - 1, // just before it
        125911584000000001ULL,  // 2000-01-01 plus 100 ns
    };
    // The value one unit before 1970 is the awkward one: as a POSIX timespec it is -1 s plus
    // 999999900 ns, so seconds must round down, not toward zero.
    for (ULONGLONG t : times) {
        const FILETIME in = U64ToFileTime(t);
        ASSERT_TRUE(SetFileLastWriteTime(file.c_str(), &in)) << t;
        FILETIME out{};
        ASSERT_TRUE(GetFileLastWriteTime(file.c_str(), &out));
        EXPECT_EQ(FileTimeToU64(out), t);
    }
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const FILETIME in = U64ToFileTime(133497000009999999ULL);
    // A time set through the descriptor must read back the same through the descriptor and, once
    // that is closed, through the path.
    EXPECT_TRUE(SetFdLastWriteTime(fd, &in));
    FILETIME out{};
    EXPECT_TRUE(GetFdLastWriteTime(fd, &out));
    close(fd);
    EXPECT_EQ(out, in);
    FILETIME byPath{};
    ASSERT_TRUE(GetFileLastWriteTime((m_dir + "\\f.dat").c_str(), &byPath));  // backslashes work too
    EXPECT_EQ(byPath, in);
    EXPECT_FALSE(GetFileLastWriteTime(Path("none").c_str(), &out));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileTimeTest, SystemTimeConversionsAreUtcAndExact) {
    struct Case {
        ULONGLONG ft;
        SYSTEMTIME st;  // year, month, day of week, day, h, m, s, ms
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                                 // a Monday
        {kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},               // a Thursday
        {kFileTimeUnixEpoch + 17092080007890000ULL, {2024, 2, 4, 29, 12, 0, 0, 789}},  // leap day
        {kFileTimeUnixEpoch + 9466848000000000ULL, {2000, 1, 6, 1, 0, 0, 0, 0}},       // a Saturday
        {kFileTimeUnixEpoch + 40969943990000000ULL, {2099, 10, 4, 29, 21, 59, 59, 0}},
    };
    setenv("TZ", "Asia/Shanghai", 1);  // must change nothing below
    tzset();
    for (const Case& c : cases) {
        // In the leap day row, 17092080007890000 units are 1709208000.789 s after 1970, hence
        // 12:00:00 and 789 ms.
        FILETIME ft = U64ToFileTime(c.ft);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ft;
        // Comparing the whole struct also covers the computed day of week.
        EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0)
            << c.ft << ": " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek << " "
            << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &back));
        // The way back is exact because every row is a whole number of milliseconds, the finest
        // step SYSTEMTIME holds.
        EXPECT_EQ(FileTimeToU64(back), c.ft);
    }
    // Local time: Shanghai is UTC+8 without DST.
    FILETIME utc = U64ToFileTime(kFileTimeUnixEpoch), local{}, again{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(FileTimeToU64(local) - FileTimeToU64(utc), 8ULL * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &again));
    EXPECT_EQ(again, utc);
    // TZ applies to the whole process, so it must not stay set for the tests that follow.
    unsetenv("TZ");
    tzset();
}

TEST(FileTimeTest, InvalidSystemTimesAreRefused) {
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0},  // no leap day in 2023
        {1900, 2, 0, 29, 0, 0, 0, 0},  // nor in 1900
        {2024, 13, 0, 1, 0, 0, 0, 0},  {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 1, 24, 0, 0, 0},
        {2024, 1, 0, 1, 0, 60, 0, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
    };
    // The last row is a real date, but it lies one day before FILETIME zero, 1601-01-01.
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    }
    // 2000 is divisible by 400, so it has a 29 February. That day was a Tuesday, yet wDayOfWeek is
    // 0 here, so the conversion must ignore that field.
    const SYSTEMTIME leap2000 = {2000, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&leap2000, &ft));
}

TEST_F(FilesTest, CreateDirectoryMakesTheLastComponentOnly) {
    WriteFile(Path("file"), "");
    struct Case {
        std::string path;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {Path("a"), TRUE, ERROR_SUCCESS},
        {Path("a"), FALSE, ERROR_ALREADY_EXISTS},
        {Path("file"), FALSE, ERROR_ALREADY_EXISTS},
        {Path("x/y"), FALSE, ERROR_PATH_NOT_FOUND},  // parent missing: nothing made
        {m_dir + "\\a\\b", TRUE, ERROR_SUCCESS},     // backslashes are separators
        {Path("a/b/c/"), TRUE, ERROR_SUCCESS},
    };
    // The rows depend on their order: the first makes a, the second collides with it, and a/b must
    // exist before a/b/c/ can be made.
    for (const Case& c : cases) {
        // Plants an unrelated code, so a failing call passes only if it sets the error itself.
        SetLastError(12345);
        EXPECT_EQ(CreateDirectoryA(c.path.c_str(), nullptr), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.path;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("x")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
}

TEST_F(FilesTest, AccessAndDeleteFile) {
    const std::string file = Path("f");
    WriteFile(file, "data");
    // Mode 0 asks whether the file exists, 4 whether it can be read, and 6 whether it can be read
    // and written.
    EXPECT_EQ(_access(file.c_str(), 0), 0);
    EXPECT_EQ(_access(file.c_str(), 6), 0);
    EXPECT_EQ(_access((m_dir + "\\f").c_str(), 4), 0);
    EXPECT_TRUE(DeleteFileA((m_dir + "\\f").c_str()));
    EXPECT_EQ(_access(file.c_str(), 0), -1);
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(m_dir.c_str()));  // never a directory
    EXPECT_TRUE(std::filesystem::is_directory(m_dir));
    EXPECT_EQ(NativePath("a\\b\\C.txt"), "a/b/C.txt");
    EXPECT_EQ(NativePath(nullptr), "");
}

}  // namespace
