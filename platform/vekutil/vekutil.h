// Stand-in for the file, time and directory library the market-data library
// calls: CFileEx with TVersionHead, the directory getters, CSmartTime,
// CReferenceBase, CCodeConversion and the small helpers.
//
// Paths are the library's own texts and may hold '\\'; every file call here
// turns '\\' into '/' before the system sees the path.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "mfc/mfc.h"
#include "win/win.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

// ---------------------------------------------------------------------------
// TVersionHead: the 16-byte head in front of the library's whole files.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)
struct TVersionHead {
    uint32_t m_nVersion;
    uint32_t m_nParam1;
    uint32_t m_nParam2; // third word: e.g. first date, or an md5 length
    uint32_t m_nParam3; // fourth word: e.g. last date

    TVersionHead() : m_nVersion(0), m_nParam1(0), m_nParam2(0), m_nParam3(0) {}
    TVersionHead(uint32_t version, uint32_t p1, uint32_t p2, uint32_t p3)
        : m_nVersion(version), m_nParam1(p1), m_nParam2(p2), m_nParam3(p3) {}
    friend bool operator==(const TVersionHead& a, const TVersionHead& b) {
        return a.m_nVersion == b.m_nVersion && a.m_nParam1 == b.m_nParam1 &&
               a.m_nParam2 == b.m_nParam2 && a.m_nParam3 == b.m_nParam3;
    }
};
#pragma pack(pop)
static_assert(sizeof(TVersionHead) == 16, "TVersionHead is 16 bytes on disk");

// ---------------------------------------------------------------------------
// CFileEx: whole-file reads and writes behind an optional TVersionHead.
//
// Every call goes through the installed file system ("vekutil/FileSeam.h").
//
// File layout: with a head, the file is the 16 head bytes (little-endian
// words) followed by the data; with a null head the file is the data alone.
//
// THE PRESET-HEAD RULE (the same for ReadWholeFile and TailReadFile):
//   * head == nullptr: the whole file is data; nothing is checked.
//   * head != nullptr and head->m_nVersion == 0: the file must hold at least
//     16 bytes; the head is filled from the file, whatever its version.
//   * head != nullptr and head->m_nVersion != 0: the file must hold at least
//     16 bytes AND its version word must equal head->m_nVersion. When it does,
//     the other three words are filled from the file and the data are read.
//     When it does not, nothing is read: the call returns null, size is 0 and
//     *head is left exactly as the caller preset it.
// A read that fails for any reason returns null with size 0; an empty data
// part returns null with size 0 as well (the head is still filled).
// ---------------------------------------------------------------------------
class CFileEx : public CFile {
public:
    CFileEx() = default;
    ~CFileEx() override = default;

    // New buffer (free it with FreeReadData) holding the data after the head;
    // `size` the data length. See the preset-head rule above.
    static char* ReadWholeFile(const char* path, int& size, TVersionHead* head = nullptr);
    // The last min(n, data length) data bytes in a new buffer; head as above.
    static char* TailReadFile(const char* path, int n, int& size, TVersionHead* head = nullptr);
    static void FreeReadData(void* data);
    // Reads the data after the head (the preset-head rule above) straight into
    // the caller's memory: `buffer(size)` gives room for the `size` data bytes
    // (asked only for a file whose head was accepted and whose data part is not
    // empty) or null to refuse them. True with `size` set when the data were
    // read into that room; false with size 0 otherwise (also for an empty data
    // part), the room's bytes then undefined.
    static bool ReadWholeFileInto(const char* path, int& size, TVersionHead* head,
                                  const std::function<void*(int size)>& buffer);

    // Reads the file (its head judged as ReadWholeFile does) in pieces of
    // pieceBytes, in order, each used while it is still in cache: begin(size)
    // is told the data part's size once the head was accepted (false refuses
    // the file), then piece(bytes, n) is called for each piece, every piece
    // pieceBytes long but the last. False on any failure, also after pieces.
    static bool ReadWholeFileInPieces(const char* path, TVersionHead* head, int pieceBytes,
                                      const std::function<bool(int size)>& begin,
                                      const std::function<void(const char* bytes, int n)>& piece);

    // Replaces the file with head (when not null) and data, atomically: a
    // temporary file in the same folder is written, flushed to disk and
    // renamed over the target. False on any failure; the old file is then left
    // whole. The FILETIME form also sets the file's last-write time.
    static bool WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head = nullptr);
    static bool WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head,
                               const FILETIME& lastWriteTime);

    // Appends the bytes (creating the file when missing); true when written.
    static bool AddData(const char* path, const void* data, int size);
    // The head of the file; a zeroed head when the file is missing or shorter
    // than 16 bytes.
    static TVersionHead GetVersion(const char* path);
    // Length of the file in bytes (the whole file, head included; files that
    // carry no head are the ones that need it). 0 when missing.
    static int GetFileLen(const char* path);
    static bool DeleteFileA(const char* path);
    // The file's last-write time; zero when the file is missing.
    static FILETIME GetLastWriteTime(const char* path);
};

// ---------------------------------------------------------------------------
// Directories. The data root is the environment variable QUOTEDATA_HOME
// (read again on every call, so tests may point it at a fresh folder), else
// "./QuoteData"; a trailing separator of the root is dropped. The getters
// return "<root>/SysData", "<root>/UserConfig", "<root>/DataServer" and
// "<root>/Config", never with a trailing separator; callers append "\\name".
// The optional int* receives the length of the returned text.
// ---------------------------------------------------------------------------
CString g_GetDataRoot();
CString g_GetSysDataName(int* length = nullptr);
CString g_GetUserConfigDirName(int* length = nullptr);
CString g_GetDataServerName(int* length = nullptr);
CString g_GetConfigDirName(int* length = nullptr);
// g_GetConfigDirName() + "\\" + name (the library's own names only; a name
// from outside goes through JoinChecked of "vekutil/PathJoin.h").
CString GetConfigXmlFileName(const char* fileName);
// The folder calls go through the installed file system ("vekutil/FileSeam.h").
// Creates the folder and any missing parent; true when it exists afterwards.
bool g_CreateDirectory(const char* path);
// Removes the files directly inside the folder, never a sub-folder nor what it
// holds. Returns the number of files removed, -1 when the folder cannot be read.
int g_DeleteDirFile(const char* path);

// ---------------------------------------------------------------------------
// CSmartTime: a civil date and time of day (no time zone), 8 bytes.
//
// The stored 64-bit value is the number of seconds from 1970-01-01 00:00:00 to
// the civil date-time, counted as if every day had 86400 seconds; it never
// depends on the TZ setting, and neither does any arithmetic on it. Only
// "now" (Init, GetCurrentTime) reads the platform clock as local time.
// The default value 0 means "not set" (IsNotInit is true for 0 and 255).
// ---------------------------------------------------------------------------
class CSmartTime {
public:
    CSmartTime() = default;                     // not set (0)
    CSmartTime(uint32_t yyyymmdd, uint32_t hhmmss); // invalid fields give 0
    explicit CSmartTime(int64_t time64) : m_time(time64) {}
    CSmartTime(int year, int month, int day, int hour, int minute, int second);

    static CSmartTime GetCurrentTime(); // the platform clock, local time

    // Set from a date and time; false (and the value 0) for invalid fields.
    bool SetTime(uint32_t yyyymmdd, uint32_t hhmmss);
    bool SetTime(int year, int month, int day, int hour, int minute, int second);
    void SetTime64(int64_t time64) { m_time = time64; }
    void Init();                        // := now (platform clock, local time)
    bool IsNotInit() const { return m_time == 0 || m_time == 255; }
    int64_t GetTime64() const { return m_time; }

    int GetDatelong() const;  // YYYYMMDD
    int GetTimelong() const;  // HHMMSS
    int GetYear() const;
    int GetMonth() const;     // 1..12
    int GetDay() const;       // 1..31
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetSeason() const;      // 1..4
    int GetSeasonMonth() const; // first month of the season: 1, 4, 7, 10
    int GetDayOfWeek() const;   // 1 Monday .. 7 Sunday
    int GetWeekDay() const;     // the same numbering as GetDayOfWeek

    // Parses a date text; accepted forms (anything else gives the unset 0):
    //   "YYYYMMDD", "YYYYMMDDHHMMSS",
    //   "YYYY-MM-DD", "YYYY/MM/DD" (month and day of 1 or 2 digits),
    //   any of the separated forms followed by ' ' or 'T' and "HH:MM" or
    //   "HH:MM:SS", optionally with a fraction ".fff" that is ignored.
    // Leading and trailing blanks are ignored.
    static CSmartTime StringToSmtime(const char* text);

    CSmartTime operator+(CTimeSpan span) const { return CSmartTime(m_time + span.GetTotalSeconds()); }
    CSmartTime operator-(CTimeSpan span) const { return CSmartTime(m_time - span.GetTotalSeconds()); }
    CTimeSpan operator-(const CSmartTime& other) const { return CTimeSpan(m_time - other.m_time); }
    CSmartTime& operator+=(CTimeSpan span) { m_time += span.GetTotalSeconds(); return *this; }
    CSmartTime& operator-=(CTimeSpan span) { m_time -= span.GetTotalSeconds(); return *this; }

    friend bool operator==(const CSmartTime& a, const CSmartTime& b) { return a.m_time == b.m_time; }
    friend bool operator!=(const CSmartTime& a, const CSmartTime& b) { return a.m_time != b.m_time; }
    friend bool operator<(const CSmartTime& a, const CSmartTime& b) { return a.m_time < b.m_time; }
    friend bool operator>(const CSmartTime& a, const CSmartTime& b) { return a.m_time > b.m_time; }
    friend bool operator<=(const CSmartTime& a, const CSmartTime& b) { return a.m_time <= b.m_time; }
    friend bool operator>=(const CSmartTime& a, const CSmartTime& b) { return a.m_time >= b.m_time; }

    // Days from 1970-01-01 of a proleptic Gregorian civil date, and back.
    static int64_t DaysFromCivil(int year, int month, int day);
    static void CivilFromDays(int64_t days, int& year, int& month, int& day);
    static bool IsValidDate(int year, int month, int day);

private:
    int64_t m_time = 0;
};
static_assert(sizeof(CSmartTime) == 8 && std::is_trivially_copyable_v<CSmartTime>, "CSmartTime is stored as 8 bytes");

// ---------------------------------------------------------------------------
// CReferenceBase: an atomic reference count. The creator holds the first
// reference; the last Release calls DeleteThis, which deletes by default.
// A copy starts with its own count of 1.
// ---------------------------------------------------------------------------
class CReferenceBase {
public:
    int AddReference();   // the new count
    int Release();        // the new count; 0 means the object is gone
    int GetReferenceCount() const { return m_nRefCount.load(std::memory_order_acquire); }

protected:
    CReferenceBase() : m_nRefCount(1) {}
    CReferenceBase(const CReferenceBase&) : m_nRefCount(1) {}
    CReferenceBase& operator=(const CReferenceBase&) { return *this; } // the count stays
    virtual ~CReferenceBase() = default;
    virtual void DeleteThis();

private:
    std::atomic<int> m_nRefCount;
};

// ---------------------------------------------------------------------------
// CCodeConversion: UTF-8 to GBK through iconv.
// UTF8ToGB2312 converts `length` bytes (length < 0: up to the NUL) and returns
// the converted, NUL-terminated text; *outLength (when given) its length.
// The text is owned by the converter: it stays valid until the same thread's
// next call. Calls from several threads are safe (each thread has its own
// converter state and buffer). Bytes that are not valid UTF-8 or have no GBK
// form become '?'. Null text gives "".
// ---------------------------------------------------------------------------
class CCodeConversion {
public:
    static const char* UTF8ToGB2312(const char* text, int length, int* outLength = nullptr);
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------
// Milliseconds from a tick count to now (GetTickCount), or between two tick
// counts; the unsigned difference, so the 32-bit wrap is harmless.
DWORD GetTimeInterval(DWORD from);
DWORD GetTimeInterval(DWORD from, DWORD to);

// A console line on standard error (never the host's standard output). The
// attribute is a colour number (6 timing lines, 2 delivered files); it is
// accepted and ignored by this console. Lines are written whole, one at a time.
void WriteCon(int attribute, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteCon(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console switch. On by default; the environment variable
// QUOTEDATA_CONSOLE=0 makes off the default (read at the first console line,
// and again by ResetConsoleOutput). SetConsoleOutput overrides the default.
// Safe from any thread.
void SetConsoleOutput(bool on);
bool IsConsoleOutputOn();
// Back to the default, QUOTEDATA_CONSOLE read now.
void ResetConsoleOutput();

// Upper-cases the ASCII letters in place; GBK double-byte characters (lead
// byte 0x81-0xFE and its trail byte) are left as they are.
void MakeUpperWithoutAscii(CString& text);

// True when the text is not empty and holds only the digits '0'-'9'.
bool isAllDigit(const char* text);

// A date text as the number YYYYMMDD: "YYYY-MM-DD", "YYYY/MM/DD" or
// "YYYYMMDD", optionally followed by a time (see StringToSmtime). 0 when
// the text is not such a date.
int TransferDateTime2Data(const char* text);

#pragma GCC visibility pop
