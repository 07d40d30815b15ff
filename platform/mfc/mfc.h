// Small stand-in for the MFC classes the library uses: CString, CFile,
// CStdioFile, CFileException and CTimeSpan.
//
// CString is a byte string. Every text of the library is GBK and is compared
// byte for byte; only the ASCII letters are ever case-folded, and MakeUpper /
// MakeLower never touch the trail byte of a double-byte character.
//
// CFile works on POSIX file descriptors. Paths may be written with '\\' as the
// library always did; they are turned into '/' before the system sees them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "win/win.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

// ---------------------------------------------------------------------------
// CString
// ---------------------------------------------------------------------------
class CString {
public:
    CString() = default;
    CString(const char* text);             // null gives the empty text
    CString(const char* text, int length); // exactly `length` bytes (NULs included); null or < 0 gives empty
    explicit CString(char ch, int repeat = 1);
    CString(const std::string& text) : m_str(text) {}
    CString(std::string&& text) : m_str(std::move(text)) {}
    explicit CString(std::string_view text) : m_str(text) {}

    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text);
    CString& operator=(char ch);

    // --- size and bytes
    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    char GetAt(int index) const;          // index out of range gives '\0'
    void SetAt(int index, char ch);       // index out of range does nothing
    operator const char*() const { return m_str.c_str(); }
    const char* GetString() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }

    // --- raw buffer: GetBuffer(n) makes room for at least n bytes (plus the
    // terminating NUL) and returns the writable bytes; ReleaseBuffer(-1) then
    // sets the length to the first NUL, ReleaseBuffer(n) to n bytes.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // --- appending and concatenation
    CString& operator+=(const CString& other) { m_str += other.m_str; return *this; }
    CString& operator+=(const char* text);
    CString& operator+=(char ch) { m_str += ch; return *this; }
    void Append(const char* text, int length);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // --- formatting (printf rules; the arguments may refer to this string).
    // Pass a CString to "%s" as s.GetString() or (const char*)s, never itself.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    void AppendFormatV(const char* format, va_list args);

    // --- comparison: bytes as unsigned char; < 0, 0, > 0 like strcmp.
    // CompareNoCase folds the ASCII letters A-Z / a-z only; the two bytes of
    // a GBK double-byte character compare exactly (a trail byte is no letter).
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
    friend bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
    friend bool operator!=(const char* a, const CString& b) { return b.Compare(a) != 0; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }
    friend bool operator<(const CString& a, const char* b) { return a.Compare(b) < 0; }
    friend bool operator<(const char* a, const CString& b) { return b.Compare(a) > 0; }
    friend bool operator>(const CString& a, const CString& b) { return b.m_str < a.m_str; }
    friend bool operator<=(const CString& a, const CString& b) { return !(b.m_str < a.m_str); }
    friend bool operator>=(const CString& a, const CString& b) { return !(a.m_str < b.m_str); }

    // --- searching: indexes are byte offsets, -1 when not found. A start
    // beyond the end finds nothing; an empty needle is found at `start`.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* charSet) const;

    // --- editing; each returns the number of replacements / removals.
    int Replace(char oldCh, char newCh);
    int Replace(const char* oldText, const char* newText); // empty oldText replaces nothing
    int Remove(char ch);
    int Insert(int index, const char* text);               // returns the new length
    int Delete(int index, int count = 1);                  // returns the new length

    // --- pieces (indexes clamped to the text, never out of range)
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

    // --- trimming: without argument the ASCII white space " \t\r\n\v\f"
    CString& TrimLeft();
    CString& TrimLeft(char target);
    CString& TrimLeft(const char* targets);
    CString& TrimRight();
    CString& TrimRight(char target);
    CString& TrimRight(const char* targets);
    CString& Trim();
    CString& Trim(char target);
    CString& Trim(const char* targets);

    // Tokenize: the next token starting at `pos`, delimited by any byte of
    // `delims`; empty tokens are skipped. After a token `pos` is one past its
    // delimiter. At the end it returns the empty text and sets pos = -1.
    CString Tokenize(const char* delims, int& pos) const;

    // MakeUpper / MakeLower change only the ASCII letters, and never the byte
    // that follows a GBK lead byte (0x81-0xFE).
    CString& MakeUpper();
    CString& MakeLower();

private:
    std::string m_str;
};

template <>
struct std::hash<CString> {
    size_t operator()(const CString& s) const noexcept { return std::hash<std::string>()(s.str()); }
};

// ---------------------------------------------------------------------------
// CTimeSpan: a signed number of seconds
// ---------------------------------------------------------------------------
class CTimeSpan {
public:
    CTimeSpan() = default;
    explicit CTimeSpan(int64_t totalSeconds) : m_span(totalSeconds) {}
    CTimeSpan(int64_t days, int hours, int minutes, int seconds)
        : m_span(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    int64_t GetDays() const { return m_span / 86400; } // truncated toward zero
    int64_t GetTotalHours() const { return m_span / 3600; }
    int64_t GetTotalMinutes() const { return m_span / 60; }
    int64_t GetTotalSeconds() const { return m_span; }
    int GetHours() const { return static_cast<int>(GetTotalHours() - GetDays() * 24); }
    int GetMinutes() const { return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60); }
    int GetSeconds() const { return static_cast<int>(m_span - GetTotalMinutes() * 60); }
    int64_t GetTimeSpan() const { return m_span; }

    CTimeSpan operator+(CTimeSpan o) const { return CTimeSpan(m_span + o.m_span); }
    CTimeSpan operator-(CTimeSpan o) const { return CTimeSpan(m_span - o.m_span); }
    CTimeSpan operator-() const { return CTimeSpan(-m_span); }
    CTimeSpan& operator+=(CTimeSpan o) { m_span += o.m_span; return *this; }
    CTimeSpan& operator-=(CTimeSpan o) { m_span -= o.m_span; return *this; }
    friend bool operator==(CTimeSpan a, CTimeSpan b) { return a.m_span == b.m_span; }
    friend bool operator!=(CTimeSpan a, CTimeSpan b) { return a.m_span != b.m_span; }
    friend bool operator<(CTimeSpan a, CTimeSpan b) { return a.m_span < b.m_span; }
    friend bool operator>(CTimeSpan a, CTimeSpan b) { return a.m_span > b.m_span; }
    friend bool operator<=(CTimeSpan a, CTimeSpan b) { return a.m_span <= b.m_span; }
    friend bool operator>=(CTimeSpan a, CTimeSpan b) { return a.m_span >= b.m_span; }

private:
    int64_t m_span = 0;
};

// ---------------------------------------------------------------------------
// CFileException: filled by CFile::Open on failure (nothing is thrown)
// ---------------------------------------------------------------------------
class CFileException {
public:
    enum {
        none = 0,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };
    int m_cause = none;
    int m_lOsError = 0; // errno of the failed call
    CString m_strFileName;

    static int OsErrorToCause(int osError);
};

// ---------------------------------------------------------------------------
// CFile
// ---------------------------------------------------------------------------
class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040, // share flags are accepted and ignored
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,     // create; truncate unless modeNoTruncate
        modeNoTruncate = 0x2000,
        typeText = 0x4000,       // accepted; no newline translation is done
        typeBinary = 0x8000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens `path` ('\\' taken as '/'); on failure returns false and fills
    // *error when given. An open file is closed first.
    virtual bool Open(const char* path, unsigned openFlags, CFileException* error = nullptr);
    virtual void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Read returns the bytes read (0 at the end or on error).
    virtual unsigned Read(void* buffer, unsigned count);
    // Write returns true when every byte was written.
    virtual bool Write(const void* buffer, unsigned count);
    // Seek returns the new position, or -1 on failure (position unchanged).
    virtual int64_t Seek(int64_t offset, unsigned from);
    void SeekToBegin() { Seek(0, begin); }
    uint64_t SeekToEnd();
    virtual uint64_t GetPosition() const;
    uint64_t GetLength() const;             // 0 when not open
    virtual bool SetLength(uint64_t newLength);
    virtual bool Flush();                   // fsync: data are on the disk
    const CString& GetFilePath() const { return m_path; }
    int GetFd() const { return m_fd; }

protected:
    int m_fd = -1;
    CString m_path; // the path as given
};

// ---------------------------------------------------------------------------
// CStdioFile: CFile with text lines
// ---------------------------------------------------------------------------
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    ~CStdioFile() override;

    bool Open(const char* path, unsigned openFlags, CFileException* error = nullptr) override;
    void Close() override;

    // Reads the next line without its "\n" or "\r\n" ending; false at the end
    // of the file when nothing was left to read. A last line without an
    // ending is returned as well.
    bool ReadString(CString& line);
    // Writes the text as it is (no line ending added); true when written.
    bool WriteString(const char* text);

    unsigned Read(void* buffer, unsigned count) override;
    bool Write(const void* buffer, unsigned count) override;
    int64_t Seek(int64_t offset, unsigned from) override;
    uint64_t GetPosition() const override;
    bool SetLength(uint64_t newLength) override;
    bool Flush() override;

private:
    void DropReadAhead(); // moves the file position back over unread bytes
    std::string m_ahead;  // bytes read ahead from the file, not yet handed out
    size_t m_aheadPos = 0;
};

#pragma GCC visibility pop
