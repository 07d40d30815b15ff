// CFileEx: whole-file reads and atomic whole-file writes behind TVersionHead.
#include "vekutil/vekutil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vekutil/ByteReader.h"

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Moves all `count` bytes through read(2) or write(2), going on after short
// transfers and EINTR; false when the file ends or a call fails first.
template <typename Byte, typename Call>
bool TransferAll(int fd, Byte* buffer, size_t count, Call call) {
    while (count) {
        ssize_t n = call(fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* buffer, size_t count) {
    return TransferAll(fd, static_cast<char*>(buffer), count, ::read);
}

bool WriteAll(int fd, const void* buffer, size_t count) {
    return TransferAll(fd, static_cast<const char*>(buffer), count, ::write);
}

// Opens a regular file for reading; its length in *length.
int OpenForRead(const char* path, uint64_t* length) {
    const std::string native = NativePath(path);
    if (native.empty()) return -1;
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    *length = static_cast<uint64_t>(st.st_size);
    return fd;
}

TVersionHead DecodeHead(const uint8_t (&raw)[sizeof(TVersionHead)]) {
    ByteReader r(raw, sizeof raw);
    TVersionHead h;
    h.m_nVersion = r.u32();
    h.m_nParam1 = r.u32();
    h.m_nParam2 = r.u32();
    h.m_nParam3 = r.u32();
    return h;
}

// Applies the preset-head rule; on success *dataLength is the length of the
// data part and the descriptor stands at its first byte.
bool ReadHeadByRule(int fd, uint64_t fileLength, TVersionHead* head, uint64_t* dataLength) {
    if (!head) {
        *dataLength = fileLength;
        return true;
    }
    if (fileLength < sizeof(TVersionHead)) return false;
    uint8_t raw[sizeof(TVersionHead)];
    if (!ReadAll(fd, raw, sizeof raw)) return false;
    TVersionHead onDisk = DecodeHead(raw);
    if (head->m_nVersion != 0 && onDisk.m_nVersion != head->m_nVersion) return false;
    *head = onDisk;
    *dataLength = fileLength - sizeof(TVersionHead);
    return true;
}

// Reads `count` bytes from the descriptor's position into a new buffer.
char* ReadBlock(int fd, uint64_t count, int& size) {
    if (count == 0 || count > static_cast<uint64_t>(INT_MAX)) return nullptr;
    std::unique_ptr<char[]> data(new (std::nothrow) char[count + 1]);
    if (!data) return nullptr;
    if (!ReadAll(fd, data.get(), count)) return nullptr;
    data[count] = '\0'; // a terminator past the data, for readers of text
    size = static_cast<int>(count);
    return data.release();
}

std::string ParentFolder(const std::string& native) {
    size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

bool WriteAtomically(const char* path, const void* data, int size, const TVersionHead* head,
                     const FILETIME* lastWriteTime) {
    if (size < 0 || (size > 0 && !data)) return false;
    const std::string native = NativePath(path);
    if (native.empty() || native.back() == '/') return false;

    std::string temp = native + ".~XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    if (ok && head) {
        std::vector<uint8_t> raw;
        ByteWriter w(raw);
        w.u32(head->m_nVersion);
        w.u32(head->m_nParam1);
        w.u32(head->m_nParam2);
        w.u32(head->m_nParam3);
        ok = WriteAll(fd, raw.data(), raw.size());
    }
    if (ok && size > 0) ok = WriteAll(fd, data, static_cast<size_t>(size));
    if (ok) ok = ::fsync(fd) == 0;
    if (ok && lastWriteTime) ok = SetFdLastWriteTime(fd, lastWriteTime) != FALSE;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer changes the outcome.
    int dir = ::open(ParentFolder(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Opens the file and applies the preset-head rule: on success the descriptor
// stands at the first data byte.
int OpenData(const char* path, TVersionHead* head, uint64_t* fileLength, uint64_t* dataLength) {
    int fd = OpenForRead(path, fileLength);
    if (fd < 0) return -1;
    TVersionHead found = head ? *head : TVersionHead();
    if (!ReadHeadByRule(fd, *fileLength, head ? &found : nullptr, dataLength)) {
        ::close(fd);
        return -1;
    }
    if (head) *head = found;
    return fd;
}

}  // namespace

char* CFileEx::ReadWholeFile(const char* path, int& size, TVersionHead* head) {
    size = 0;
    uint64_t fileLength = 0, dataLength = 0;
    Fd file(OpenData(path, head, &fileLength, &dataLength));
    if (file.fd < 0) return nullptr;
    return ReadBlock(file.fd, dataLength, size);
}

char* CFileEx::TailReadFile(const char* path, int n, int& size, TVersionHead* head) {
    size = 0;
    uint64_t fileLength = 0, dataLength = 0;
    Fd file(OpenData(path, head, &fileLength, &dataLength));
    if (file.fd < 0 || n <= 0) return nullptr;
    uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), dataLength);
    if (::lseek(file.fd, static_cast<off_t>(fileLength - take), SEEK_SET) < 0) return nullptr;
    return ReadBlock(file.fd, take, size);
}

void CFileEx::FreeReadData(void* data) { delete[] static_cast<char*>(data); }

bool CFileEx::WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head) {
    return WriteAtomically(path, data, size, head, nullptr);
}

bool CFileEx::WriteWholeFile(const char* path, const void* data, int size, const TVersionHead* head,
                             const FILETIME& lastWriteTime) {
    return WriteAtomically(path, data, size, head, &lastWriteTime);
}

bool CFileEx::AddData(const char* path, const void* data, int size) {
    if (size < 0 || (size > 0 && !data)) return false;
    const std::string native = NativePath(path);
    if (native.empty()) return false;
    Fd file(::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.fd < 0) return false;
    if (size > 0 && !WriteAll(file.fd, data, static_cast<size_t>(size))) return false;
    int fd = file.fd;
    file.fd = -1;
    return ::close(fd) == 0;
}

TVersionHead CFileEx::GetVersion(const char* path) {
    uint64_t fileLength = 0;
    Fd file(OpenForRead(path, &fileLength));
    uint8_t raw[sizeof(TVersionHead)];
    if (file.fd < 0 || fileLength < sizeof raw || !ReadAll(file.fd, raw, sizeof raw)) return TVersionHead();
    return DecodeHead(raw);
}

int CFileEx::GetFileLen(const char* path) {
    const std::string native = NativePath(path);
    struct stat st;
    if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

bool CFileEx::DeleteFileA(const char* path) { return ::DeleteFileA(path) != FALSE; }

FILETIME CFileEx::GetLastWriteTime(const char* path) {
    FILETIME ft{0, 0};
    if (!GetFileLastWriteTime(path, &ft)) return FILETIME{0, 0};
    return ft;
}
