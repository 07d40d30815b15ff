// CFile, CStdioFile and CFileException over POSIX file descriptors.
#include "mfc/mfc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each object owns one file descriptor and reports failing system calls through return values,
// while Open also translates errno into a cause code. CStdioFile adds a block buffer for reading
// lines, so its descriptor can stand beyond the last line handed out. Its overrides for reading,
// writing, seeking and resizing therefore first move the descriptor back over the unread bytes,
// then call the base. Closing sets the descriptor to -1, and in that state the other operations
// fail or return zero.
int CFileException::OsErrorToCause(int osError) {
    switch (osError) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return accessDenied;
    case EBADF: return invalidFile;
    case ESPIPE: return badSeek;
    case EIO: return hardIO;
    case ENOSPC:
    case EDQUOT: return diskFull;
    default: return genericException;
    }
}

// The qualified call bypasses virtual dispatch. When a derived destructor has already closed the
// file, m_fd is -1 and nothing is closed twice.
CFile::~CFile() { CFile::Close(); }

bool CFile::Open(const char* path, unsigned openFlags, CFileException* error) {
    Close();
    int flags = O_CLOEXEC;
    // Only the low two bits choose the access; the unnamed value 3 opens read-only, like modeRead.
    switch (openFlags & 0x3) {
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    const std::string native = NativePath(path);
    int fd = native.empty() ? -1 : ::open(native.c_str(), flags, 0644);
    if (fd < 0) {
        // For an empty native path open was not called and errno would be stale, so ENOENT is used
        // instead.
        int err = native.empty() ? ENOENT : errno;
        if (error) {
            error->m_cause = CFileException::OsErrorToCause(err);
            error->m_lOsError = err;
            error->m_strFileName = path;
        }
        return false;
    }
    struct stat st;
    // POSIX lets a directory be opened read-only, so it is rejected here with the same cause that
    // EISDIR maps to.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error) {
            error->m_cause = CFileException::accessDenied;
            error->m_lOsError = EISDIR;
            error->m_strFileName = path;
        }
        return false;
    }
    // Set only after the checks, so a failed Open leaves the object closed.
    m_fd = fd;
    m_path = path;
    return true;
}

void CFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.Empty();
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (m_fd < 0 || !buffer) return 0;
    unsigned done = 0;
    char* p = static_cast<char*>(buffer);
    // One read may deliver less than asked. A result below count means end of file or an error,
    // and bytes read before the error still count.
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned>(n);
    }
    return done;
}

// A failure part way leaves the bytes already written in the file.
bool CFile::Write(const void* buffer, unsigned count) {
    if (m_fd < 0) return false;
    if (count == 0) return true;
    if (!buffer) return false;
    const char* p = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<unsigned>(n);
    }
    return true;
}

int64_t CFile::Seek(int64_t offset, unsigned from) {
    if (m_fd < 0) return -1;
    int whence = from == current ? SEEK_CUR : (from == end ? SEEK_END : SEEK_SET);
    off_t at = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

// Goes through the virtual Seek, so a CStdioFile drops its read-ahead as well.
uint64_t CFile::SeekToEnd() {
    int64_t at = Seek(0, end);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

uint64_t CFile::GetPosition() const {
    if (m_fd < 0) return 0;
    off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

uint64_t CFile::GetLength() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool CFile::SetLength(uint64_t newLength) {
    return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(newLength)) == 0;
}

bool CFile::Flush() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

// ---------------------------------------------------------------------------
// CStdioFile
// ---------------------------------------------------------------------------
CStdioFile::~CStdioFile() { CStdioFile::Close(); }

bool CStdioFile::Open(const char* path, unsigned openFlags, CFileException* error) {
    m_ahead.clear();
    m_aheadPos = 0;
    return CFile::Open(path, openFlags, error);
}

void CStdioFile::Close() {
    m_ahead.clear();
    m_aheadPos = 0;
    CFile::Close();
}

// Example: 4096 bytes were read ahead and 10 handed out, so the descriptor moves back 4086 bytes
// to offset 10, where the caller believes it is.
void CStdioFile::DropReadAhead() {
    size_t unread = m_ahead.size() - m_aheadPos;
    if (unread && m_fd >= 0) ::lseek(m_fd, -static_cast<off_t>(unread), SEEK_CUR);
    m_ahead.clear();
    m_aheadPos = 0;
}

bool CStdioFile::ReadString(CString& line) {
    line.Empty();
    if (m_fd < 0) return false;
    std::string out;
    bool any = false;
    for (;;) {
        if (m_aheadPos == m_ahead.size()) {
            m_ahead.resize(4096);
            m_aheadPos = 0;
            ssize_t n;
            do {
                n = ::read(m_fd, m_ahead.data(), m_ahead.size());
            } while (n < 0 && errno == EINTR);
            // Shrinks the block to the bytes received; at the end or on error it becomes empty,
            // which matches m_aheadPos = 0.
            m_ahead.resize(n > 0 ? static_cast<size_t>(n) : 0);
            if (n <= 0) break;
        }
        // Tells an empty line, which returns true, from the end of the file.
        any = true;
        size_t nl = m_ahead.find('\n', m_aheadPos);
        if (nl == std::string::npos) {
            out.append(m_ahead, m_aheadPos, std::string::npos);
            m_aheadPos = m_ahead.size();
            continue;
        }
        out.append(m_ahead, m_aheadPos, nl - m_aheadPos);
        m_aheadPos = nl + 1;
        // Checked on the joined line, because "\r" may end one block and "\n" begin the next.
        if (!out.empty() && out.back() == '\r') out.pop_back();
        line = CString(std::move(out));
        return true;
    }
    if (!any) return false;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    line = CString(std::move(out));
    return true;
}

bool CStdioFile::WriteString(const char* text) {
    if (!text) return false;
    return Write(text, static_cast<unsigned>(std::strlen(text)));
}

unsigned CStdioFile::Read(void* buffer, unsigned count) {
    DropReadAhead();
    return CFile::Read(buffer, count);
}

// Without the step back, the data would land after the block read ahead instead of after the last
// line returned.
bool CStdioFile::Write(const void* buffer, unsigned count) {
    DropReadAhead();
    return CFile::Write(buffer, count);
}

int64_t CStdioFile::Seek(int64_t offset, unsigned from) {
    DropReadAhead();
    return CFile::Seek(offset, from);
}

uint64_t CStdioFile::GetPosition() const {
    uint64_t at = CFile::GetPosition();
    return at - (m_ahead.size() - m_aheadPos);
}

// Buffered bytes could lie beyond the new end and must not be handed out later.
bool CStdioFile::SetLength(uint64_t newLength) {
    DropReadAhead();
    return CFile::SetLength(newLength);
}

bool CStdioFile::Flush() {
    DropReadAhead();
    return CFile::Flush();
}
