// CFileEx: whole-file reads and atomic whole-file writes behind TVersionHead.
#include "vekutil/vekutil.h"

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "vekutil/ByteReader.h"
#include "win/FileSystem.h"

namespace {

// Reads and writes whole files that may start with a fixed-size version head, passing all disk
// work to the current file system. A null head pointer means the file has no head, so every byte
// is data. On reads, the head is checked against the version the caller preset before any data is
// handed over; on writes, it is encoded and put in front of the data. Buffers returned by the
// reading calls belong to the caller and go back through FreeReadData.
constexpr size_t kHeadBytes = sizeof(TVersionHead);

// The field order must match EncodeHead. Fields that don't fit in raw come back as 0, so callers
// check the length first to tell a short file from a head of zeros.
TVersionHead DecodeHead(const std::string& raw) {
    ByteReader r(raw.data(), raw.size());
    TVersionHead h;
    h.m_nVersion = r.u32();
    h.m_nParam1 = r.u32();
    h.m_nParam2 = r.u32();
    h.m_nParam3 = r.u32();
    return h;
}

std::string EncodeHead(const TVersionHead& head) {
    std::vector<uint8_t> raw;
    ByteWriter w(raw);
    w.u32(head.m_nVersion);
    w.u32(head.m_nParam1);
    w.u32(head.m_nParam2);
    w.u32(head.m_nParam3);
    return std::string(raw.begin(), raw.end());
}

// Applies the preset-head rule to what was read; false when the file is refused.
bool AcceptHead(const std::string& raw, TVersionHead* head) {
    // No head was asked for, so there is nothing to check.
    if (!head) return true;
    if (raw.size() < kHeadBytes) return false;
    const TVersionHead onDisk = DecodeHead(raw);
    // A preset version of 0 accepts any file. With 3 preset and 5 on disk the file is refused, and
    // the caller's head still holds 3 because it is assigned only after this test.
    if (head->m_nVersion != 0 && onDisk.m_nVersion != head->m_nVersion) return false;
    *head = onDisk;
    return true;
}

// The data of an accepted read as the caller's buffer (null for no data).
char* Hand(FileBytes& bytes, int& size) {
    // The size is left alone here; callers have already set it to 0, so null and 0 go together.
    if (bytes.size == 0) return nullptr;
    size = static_cast<int>(bytes.size);
    // Ownership leaves the FileBytes here; without the release its destructor would free the
    // buffer the caller is about to use.
    return bytes.data.release();
}

bool WriteAtomically(const char* path, const void* data, int size, const TVersionHead* head,
                     const FILETIME* lastWriteTime) {
    // Null data is fine as long as size is 0, which writes an empty data part.
    if (size < 0 || (size > 0 && !data) || !path) return false;
    WriteOptions options;
    options.lastWriteTime = lastWriteTime;
    return CurrentFileSystem()->WriteWhole(path, head ? EncodeHead(*head) : std::string(),
                                           std::string_view(static_cast<const char*>(data),
                                                            static_cast<size_t>(size)),
                                           options);
}

}  // namespace

char* CFileEx::ReadWholeFile(const char* path, int& size, TVersionHead* head) {
    size = 0;
    if (!path) return nullptr;
    std::string raw;
    FileBytes bytes;
    // The INT_MAX limit keeps the data length within the int that Hand reports.
    if (!CurrentFileSystem()->ReadWhole(path, head ? kHeadBytes : 0, INT_MAX, raw, bytes)) return nullptr;
    if (!AcceptHead(raw, head)) return nullptr;
    return Hand(bytes, size);
}

// Returns data from the end of the file, at most n bytes, while the head is still read and checked
// as in ReadWholeFile. An n of 0 or less asks for no data, so the result is null even though the
// head may be filled.
char* CFileEx::TailReadFile(const char* path, int n, int& size, TVersionHead* head) {
    size = 0;
    if (!path) return nullptr;
    std::string raw;
    FileBytes bytes;
    const size_t take = n > 0 ? static_cast<size_t>(n) : 0;
    if (!CurrentFileSystem()->ReadTail(path, head ? kHeadBytes : 0, take, raw, bytes)) return nullptr;
    if (!AcceptHead(raw, head)) return nullptr;
    return Hand(bytes, size);
}

// Like ReadWholeFile, but the data lands in memory the caller supplies through the callback, once
// its size is known. False also covers a file with no data, so a caller that needs to tell the
// cases apart must look at the head.
bool CFileEx::ReadWholeFileInto(const char* path, int& size, TVersionHead* head,
                                const std::function<void*(int size)>& buffer) {
    size = 0;
    if (!path) return false;
    std::string raw;
    bool accepted = false;
    std::size_t got = 0;
    const bool read = CurrentFileSystem()->ReadWholeInto(
        path, head ? kHeadBytes : 0, raw, [&](const std::string& onDisk, std::size_t rest) -> char* {
            // The head is checked before the buffer is requested, so a refused or oversized file
            // never makes the caller allocate.
            if (rest > static_cast<std::size_t>(INT_MAX) || !AcceptHead(onDisk, head)) return nullptr;
            accepted = true;
            got = rest;
            return static_cast<char*>(buffer(static_cast<int>(rest)));
        });
    if (!read || !accepted || got == 0) {
        if (read && !accepted) AcceptHead(raw, head);  // an empty data part still fills the head
        return false;
    }
    size = static_cast<int>(got);
    return true;
}

bool CFileEx::ReadWholeFileInPieces(const char* path, TVersionHead* head, int pieceBytes,
                                    const std::function<bool(int size)>& begin,
                                    const std::function<void(const char* bytes, int n)>& piece) {
    if (!path || pieceBytes <= 0) return false;
    std::string raw;
    return CurrentFileSystem()->ReadInPieces(
        path, head ? kHeadBytes : 0, static_cast<std::size_t>(pieceBytes), raw,
        [&](const std::string& onDisk, std::size_t rest) {
            // The order matters: begin runs only after the size and head pass, and can already
            // read the filled head. Its own answer is the last condition for going on.
            return rest <= static_cast<std::size_t>(INT_MAX) && AcceptHead(onDisk, head) && begin(static_cast<int>(rest));
        },
        [&](const char* bytes, std::size_t n) { piece(bytes, static_cast<int>(n)); });
}

// Must stay an array delete of char, to match the buffers Hand releases. Null is allowed.
void CFileEx::FreeReadData(void* data) { delete[] static_cast<char*>(data); }

bool CFileEx::WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head) {
    return WriteAtomically(path, data, size, head, nullptr);
}

bool CFileEx::WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head,
                             const FILETIME& lastWriteTime) {
    return WriteAtomically(path, data, size, head, &lastWriteTime);
}

// Adds bare data at the end of the file; no head is written or checked.
bool CFileEx::AddData(const char* path, const void* data, int size) {
    if (size < 0 || (size > 0 && !data) || !path) return false;
    return CurrentFileSystem()->Append(
        path, std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)));
}

TVersionHead CFileEx::GetVersion(const char* path) {
    std::string raw;
    FileBytes none;
    // Asking for a tail of 0 bytes fetches the head alone, whatever the file's length. No version
    // is compared here.
    if (!path || !CurrentFileSystem()->ReadTail(path, kHeadBytes, 0, raw, none) || raw.size() < kHeadBytes) {
        return TVersionHead();
    }
    return DecodeHead(raw);
}

int CFileEx::GetFileLen(const char* path) {
    FileStatus status;
    if (!path || !CurrentFileSystem()->Stat(path, status) || !status.isRegular) return 0;
    // Lengths above INT_MAX are capped, so a 3 GB file reports 2147483647. A result of 0 can mean
    // an empty file, a missing one or something that isn't a regular file.
    return status.size > INT_MAX ? INT_MAX : static_cast<int>(status.size);
}

// The leading :: is needed; without it the name would find this member and recurse forever.
bool CFileEx::DeleteFileA(const char* path) { return ::DeleteFileA(path) != FALSE; }

FILETIME CFileEx::GetLastWriteTime(const char* path) {
    FILETIME ft{0, 0};
    // Failure gives a zero time, whatever the call may have left in ft.
    if (!GetFileLastWriteTime(path, &ft)) return FILETIME{0, 0};
    return ft;
}
