// The XML load through the file seam, and the fault-injecting file system.
#include "vekutil/FileSeam.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/uio.h>
#include <tinyxml.h>
#include <unistd.h>

// Loads XML through the replaceable file system, and provides a file system that fails on demand.
// The loader reads the whole file, normalises its line ends in place and parses it, leaving any
// error in the document. The fault class sits on top of PosixFileSystem: its setters arm faults,
// and its overrides consult them before passing work to the base class. Faults and counters are
// shared between threads under m_lock, while the refusal of a single whole-file write travels in a
// thread-local flag.
bool LoadXmlDocument(TiXmlDocument& doc, const char* path) {
    doc.SetValue(NativePath(path).c_str());
    doc.Clear();
    std::string none;
    FileBytes bytes;
    if (!path || !CurrentFileSystem()->ReadWhole(path, 0, INT_MAX, none, bytes)) {
        doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    if (bytes.size == 0) {
        doc.SetError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    // New lines normalised in place, as LoadFile does: CR LF and a lone CR become LF (the text ends at
    // its first NUL, as there).
    char* buffer = bytes.data.get();
    // p reads and q writes in the same buffer. This works because the text can only shrink, so q
    // never passes p. The loop depends on a NUL after the data to stop.
    const char* p = buffer;
    char* q = buffer;
    while (*p) {
        if (*p == '\r') {
            *q++ = '\n';
            // In "a\r\nb" the CR has already been written as LF, so the LF after it is skipped and
            // one line end remains.
            if (*++p == '\n') ++p;
        } else {
            *q++ = *p++;
        }
    }
    *q = '\0';
    doc.Parse(buffer, nullptr, TIXML_ENCODING_LEGACY);
    return !doc.Error();
}

// ---------------------------------------------------------------------------
// CFaultFileSystem
// ---------------------------------------------------------------------------
namespace {

// The write of this thread that FailNthWrite picked (set around the base call, read where the bytes
// pass).
thread_local bool t_failThisWrite = false;

// Clears the flag on every way out of the scope, so a refusal can't leak into this thread's next
// write.
struct FailFlag {
    explicit FailFlag(bool fail) { t_failThisWrite = fail; }
    ~FailFlag() { t_failThisWrite = false; }
};

// Matches whole path components: folder "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc". The
// last test is for the root "/", which already ends in the separator. The folder must not be
// empty, or back() is undefined.
bool Under(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/');
}

// Sets errno as a real permission failure would, so callers that inspect it see EACCES.
bool Refuse() {
    errno = EACCES;
    return false;
}

}  // namespace

void CFaultFileSystem::FailNthWrite(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The target is counted from now: after 4 writes, n = 2 stores 6, so the second write from
    // here fails. Zero or a negative n disarms it.
    m_nFailAt = n > 0 ? m_nWrites + n : 0;
}

void CFaultFileSystem::FailWritesUnder(const char* folder) {
    std::string native = NativePath(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // An empty folder must not be stored, because Under calls back() on it.
    if (native.empty()) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_refusedFolders.push_back(native);
}

// Sets a byte budget that later writes share and use up. Deleting files gives nothing back.
void CFaultFileSystem::SetDiskFull(std::uint64_t bytesFree) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bDiskFull = true;
    m_nBytesFree = bytesFree;
}

void CFaultFileSystem::SetShortReads(std::size_t chunk) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nReadChunk = chunk;
}

void CFaultFileSystem::SetReadsEndAfter(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bReadsEnd = true;
    m_nReadEnd = bytes;
}

// Disarms every fault but keeps both counters, so Writes and FailedWrites go on from their old
// totals.
void CFaultFileSystem::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nFailAt = 0;
    m_refusedFolders.clear();
    m_bDiskFull = false;
    m_nReadChunk = 0;
    m_bReadsEnd = false;
}

int CFaultFileSystem::Writes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nWrites;
}

int CFaultFileSystem::FailedWrites() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nFailed;
}

bool CFaultFileSystem::IsRefused(const char* path) const {
    const std::string native = NativePath(path);
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& folder : m_refusedFolders) {
        if (Under(native, folder)) return true;
    }
    return false;
}

bool CFaultFileSystem::WriteWhole(const char* path, std::string_view head, std::string_view data,
                                  const WriteOptions& options) {
    // The refusal is only flagged here and takes effect in WriteContents, so the base class goes
    // through its own failure handling. IsRefused has released m_lock by then; the mutex isn't
    // recursive, and WriteContents takes it again.
    FailFlag flag(IsRefused(path));
    return PosixFileSystem::WriteWhole(path, head, data, options);
}

bool CFaultFileSystem::Append(const char* path, std::string_view data) {
    return IsRefused(path) ? Refuse() : PosixFileSystem::Append(path, data);
}

bool CFaultFileSystem::WriteContents(const std::string& nativePath, int fd, std::string_view head,
                                     std::string_view data) {
    std::size_t fits = head.size() + data.size();
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Failed writes count too, which keeps the numbering used by FailNthWrite simple.
        ++m_nWrites;
        if (t_failThisWrite) {
            error = EACCES;
        } else if (m_nFailAt != 0 && m_nWrites == m_nFailAt) {
            // The fault fires once; later writes succeed unless it is armed again.
            m_nFailAt = 0;
            error = EIO;
        } else if (m_bDiskFull) {
            if (fits > m_nBytesFree) {
                // With 10 bytes free, a 6-byte write leaves 4; a second one gets 4 bytes out,
                // fails with ENOSPC and leaves 0.
                fits = static_cast<std::size_t>(m_nBytesFree);
                error = ENOSPC;
            }
            m_nBytesFree -= fits;
        }
        if (error) {
            ++m_nFailed;
            // Only a full disk leaves partial contents; the other faults write nothing.
            if (error != ENOSPC) fits = 0;
        }
    }
    if (!error) return PosixFileSystem::WriteContents(nativePath, fd, head, data);
    // What fits gets out first, as on a disk that fills up.
    const std::size_t headPart = std::min(fits, head.size());
    // The head goes first: with a 16-byte head, a limit of 20 gives 16 head bytes and 4 data
    // bytes, while a limit of 10 gives 10 and none.
    const std::size_t dataPart = fits - headPart;
    if (fits && !PosixFileSystem::WriteContents(nativePath, fd, head.substr(0, headPart), data.substr(0, dataPart))) {
        return false;
    }
    // Set last, since the partial write above may have changed errno.
    errno = error;
    return false;
}

long CFaultFileSystem::ReadSome(const std::string& nativePath, int fd, char* buffer, std::size_t count) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_nReadChunk) count = std::min(count, m_nReadChunk);
        if (m_bReadsEnd) {
            // The limit applies to the position in the file, not to the bytes read so far, so a
            // read after a seek is cut at the same place.
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at < 0) return -1;
            const std::uint64_t pos = static_cast<std::uint64_t>(at);
            // Returning 0 looks like the end of the file.
            if (pos >= m_nReadEnd) return 0;
            // With the end at 100 and the position at 90, a request for 64 bytes shrinks to 10.
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_nReadEnd - pos));
        }
    }
    return PosixFileSystem::ReadSome(nativePath, fd, buffer, count);
}

long CFaultFileSystem::ReadSomeInto(const std::string& nativePath, int fd, struct iovec* parts, int count) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_nReadChunk && !m_bReadsEnd) return PosixFileSystem::ReadSomeInto(nativePath, fd, parts, count);
    }
    // With a read fault armed only the first part is filled, so the limits in ReadSome apply and
    // the caller sees a short read. At least one part is required.
    return ReadSome(nativePath, fd, static_cast<char*>(parts[0].iov_base), parts[0].iov_len);
}

bool CFaultFileSystem::Delete(const char* path) {
    return IsRefused(path) ? Refuse() : PosixFileSystem::Delete(path);
}

bool CFaultFileSystem::MakeDirectory(const char* path) {
    return IsRefused(path) ? Refuse() : PosixFileSystem::MakeDirectory(path);
}

bool CFaultFileSystem::SetLastWriteTime(const char* path, const FILETIME& lastWrite) {
    return IsRefused(path) ? Refuse() : PosixFileSystem::SetLastWriteTime(path, lastWrite);
}
