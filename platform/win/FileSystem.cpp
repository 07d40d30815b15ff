// The file seam: the POSIX file system, the installed one, and the temporaries of atomic writes.
#include "win/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes out of scope, keeping errno.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            // Lets a function return false straight after a failed call: the cleanup on the way
            // out cannot replace the error the caller will read.
            const int e = errno;
            ::close(fd);
            errno = e;
        }
    }
    // A copy would close the same descriptor number twice, possibly after it had been given to
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes now; false (errno set) when close fails.
    bool Close() {
        const int f = fd;
        // Forgotten before the close, so the destructor does not close the number again, even when
        // this close fails.
        fd = -1;
        return ::close(f) == 0;
    }
};

bool Fail(int error) {
    errno = error;
    return false;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x", so the result can always be
// opened as a folder.
std::string FolderOf(const std::string& native) {
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

std::string NameOf(const std::string& native) {
    const std::size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Written by TemporaryName and searched for by IsStaleTemporary. Changing it makes temporaries
// left under the old mark unrecognisable to the sweep.
constexpr const char* kTempMark = "~qdtmp.";

std::uint32_t ProcessNonce() {
    // Drawn once, on first use, and then constant, so each temporary this process names carries
    // the same value.
    static const std::uint32_t nonce = [] {
        std::random_device device;
        std::uint32_t n = 0;
        while (n == 0) n = device();
        return n;
    }();
    return nonce;
}


// Parses "<pid>.<nonce hex>.<counter>" that follows the mark; false when the tail is not of that form.
bool ParseTemporaryTail(const std::string& tail, long& pid, unsigned long& nonce) {
    // For example "1234.0000abcd.7" gives pid 1234 and nonce 0xabcd; the 7 is checked but not
    // returned.
    const char* p = tail.c_str();
    char* end = nullptr;
    // strtol would also accept leading blanks or a sign, so the first character is tested before
    // each number is parsed.
    if (*p < '1' || *p > '9') return false;
    // The strto functions report overflow through errno and do not clear it on success. One reset
    // serves all three numbers, because a nonzero errno returns at once.
    errno = 0;
    pid = std::strtol(p, &end, 10);
    // The upper bound keeps the value intact when IsStaleTemporary narrows it to pid_t. A value of
    // zero or less would make kill address process groups.
    if (errno || *end != '.' || pid <= 0 || pid > INT_MAX) return false;
    p = end + 1;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    nonce = std::strtoul(p, &end, 16);
    if (errno || *end != '.') return false;
    p = end + 1;
    if (*p < '0' || *p > '9') return false;
    std::strtoul(p, &end, 10);
    return !errno && *end == '\0';
}

// The number of stale temporaries removed from the folder; -1 when it cannot be listed.
int SweepWith(IFileSystem& fs, const std::string& folder) {
    std::vector<DirEntry> entries;
    if (!fs.List(folder.c_str(), entries)) return -1;
    int removed = 0;
    for (const DirEntry& e : entries) {
        // Directories are passed over even when their name matches.
        if (e.isDirectory || !file_seam::IsStaleTemporary(e.name)) continue;
        // A file that cannot be deleted is left uncounted and does not stop the sweep.
        if (fs.Delete((folder + "/" + e.name).c_str())) ++removed;
    }
    return removed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Temporaries
// ---------------------------------------------------------------------------------------------
namespace file_seam {

std::string TemporaryName(const std::string& targetName) {
    static std::atomic<unsigned long> counter{0};
    char tail[64];
    // The counter separates temporaries made by several threads for one target; the first is
    // numbered 1. The longest tail, with two 20-character numbers, 8 hex digits and two dots, fits
    // the 64 bytes.
    std::snprintf(tail, sizeof tail, "%ld.%08x.%lu", static_cast<long>(::getpid()), ProcessNonce(),
                  counter.fetch_add(1) + 1);
    return targetName + kTempMark + tail;
}

bool IsStaleTemporary(const std::string& name) {
    // The last mark is taken, so a target whose own name contains the mark still parses correctly.
    // A mark at position 0 has no target name before it and is not ours.
    const std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string::npos || mark == 0) return false;
    long pid = 0;
    unsigned long nonce = 0;
    if (!ParseTemporaryTail(name.substr(mark + std::char_traits<char>::length(kTempMark)), pid, nonce)) return false;
    // Our own pid is always alive, so here the nonce decides: a different one means an earlier
    // process had this pid.
    if (pid == static_cast<long>(::getpid())) return nonce != ProcessNonce();
    // EPERM: alive, of another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int RemoveStaleTemporaries(const char* folder) {
    const std::string native = NativePath(folder);
    if (native.empty()) return 0;
    // The temporary reference lives until the end of the statement, which keeps the file system
    // installed here in use for the whole sweep. A folder that cannot be listed counts as 0
    // removed.
    return std::max(0, SweepWith(*CurrentFileSystem(), native));
}

}  // namespace file_seam

// ---------------------------------------------------------------------------------------------
// The installed file system
// ---------------------------------------------------------------------------------------------
IFileSystem& DefaultFileSystem() {
    static PosixFileSystem* fs = new PosixFileSystem();  // never destroyed: used until the very end
    return *fs;
}

// A call takes the current slot and counts itself in; when the slot was replaced meanwhile it counts
// itself out and takes the new one. An install swaps in a slot, then waits for the old slot's count
// to reach 0 and keeps it for the next install. Slots are never freed, so a late caller that still
// holds an old slot's address only counts in and out again; and a slot it finds current again holds
// the current file system, set before the slot was swapped in.
struct FileSystemRef::Slot {
    explicit Slot(IFileSystem* f) : fs(f) {}
    std::atomic<IFileSystem*> fs;
    std::atomic<int> users{0};
};

namespace {

std::atomic<FileSystemRef::Slot*>& CurrentSlot() {
    // Built on first use, so a call made during static initialisation already finds the default
    // file system.
    static std::atomic<FileSystemRef::Slot*> current{new FileSystemRef::Slot(&DefaultFileSystem())};
    return current;
}

std::mutex g_installMutex;
// Retired slots, for the next installs (never destroyed: late callers may still count in and out,
// also past the end of main); guarded by g_installMutex.
auto* const g_spareSlots = new std::vector<FileSystemRef::Slot*>();

}  // namespace

FileSystemRef::FileSystemRef() {
    for (;;) {
        Slot* slot = CurrentSlot().load();
        // Counting in must come before the second look at the current slot. In the other order an
        // install could read a count of 0 and return while this caller was about to use the old
        // file system.
        slot->users.fetch_add(1);
        if (CurrentSlot().load() == slot) {
            m_slot = slot;
            // Read only once the slot is confirmed as current; from then on our count holds back
            // any install that replaces it.
            m_fs = slot->fs.load();
            return;
        }
        // The slot was retired in between. Counting out lets the waiting install go on, and the
        // loop tries the new slot.
        slot->users.fetch_sub(1);
    }
}

// Ends the hold on the file system; an install waiting on this slot may return right after, and
// its caller may destroy the object.
FileSystemRef::~FileSystemRef() { m_slot->users.fetch_sub(1); }

// A thread must not call this while it holds a FileSystemRef to the current slot, for instance
// from a read callback: the wait below would never see its count reach 0.
IFileSystem* InstallFileSystem(IFileSystem* fs) {
    IFileSystem& fallback = DefaultFileSystem();
    std::lock_guard<std::mutex> lock(g_installMutex);
    FileSystemRef::Slot* next;
    if (g_spareSlots->empty()) {
        next = new FileSystemRef::Slot(fs ? fs : &fallback);
    } else {
        next = g_spareSlots->back();
        g_spareSlots->pop_back();
        // Set before the exchange publishes the slot, so no caller can find the slot current with
        // its former file system.
        next->fs.store(fs ? fs : &fallback);
    }
    FileSystemRef::Slot* old = CurrentSlot().exchange(next);
    while (old->users.load() != 0) std::this_thread::yield();
    // The slot becomes reusable only after its count has dropped to 0. The mutex is still held, so
    // no other install can take it earlier.
    g_spareSlots->push_back(old);
    IFileSystem* previous = old->fs.load();
    // The default is reported as null, which this function accepts as the default, so the result
    // can be passed back to restore the earlier state.
    return previous == &fallback ? nullptr : previous;
}

// ---------------------------------------------------------------------------------------------
// PosixFileSystem
// ---------------------------------------------------------------------------------------------
bool PosixFileSystem::WriteContents(const std::string& /*nativePath*/, int fd, std::string_view head,
                                    std::string_view data) {
    for (std::string_view part : {head, data}) {
        const char* p = part.data();
        std::size_t left = part.size();
        // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
        // remaining 6. Empty parts skip the loop.
        while (left) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno and would repeat without progress, so it is turned into
            // EIO. A negative result keeps the errno of write.
            if (n <= 0) return n == 0 ? Fail(EIO) : false;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

long PosixFileSystem::ReadSome(const std::string& /*nativePath*/, int fd, char* buffer, std::size_t count) {
    return static_cast<long>(::read(fd, buffer, count));
}

bool PosixFileSystem::ReadExactly(const std::string& nativePath, int fd, char* buffer, std::size_t count) {
    // Short reads and interrupted calls are repeated until the buffer is full. A count of 0
    // succeeds without a read, so the buffer may then be null.
    while (count) {
        const long n = ReadSome(nativePath, fd, buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return Fail(EIO);  // the file ended before its length: it changed while read
        buffer += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// A regular file open for reading, measured: its first headLength bytes are the head, `rest` bytes
// follow, of which the last `take` are to be read.
struct OpenPart {
    std::string native;
    Fd file{-1};
    std::uint64_t length = 0, rest = 0, take = 0;
    std::size_t headLength = 0;
};

// Opens and measures the file; false with errno otherwise.
bool Open(const char* path, std::size_t headBytes, std::size_t tailBytes, OpenPart& part) {
    part.native = NativePath(path);
    if (part.native.empty()) return Fail(ENOENT);
    part.file.fd = ::open(part.native.c_str(), O_RDONLY | O_CLOEXEC);
    if (part.file.fd < 0) return false;
    struct stat st;
    // Measures the open descriptor rather than the path, so the length belongs to the file being
    // read even if the path is replaced meanwhile.
    if (::fstat(part.file.fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    part.length = static_cast<std::uint64_t>(st.st_size);
    // Compared in 64 bits, so a long file is not cut down before the minimum is taken. For 100
    // bytes with headBytes 10 and tailBytes 20: head 10, rest 90, take 20.
    part.headLength = static_cast<std::size_t>(std::min<std::uint64_t>(headBytes, part.length));
    part.rest = part.length - part.headLength;
    part.take = std::min<std::uint64_t>(part.rest, tailBytes);
    return true;
}

}  // namespace

long PosixFileSystem::ReadSomeInto(const std::string& /*nativePath*/, int fd, struct iovec* parts, int count) {
    return static_cast<long>(::readv(fd, parts, count));
}

bool PosixFileSystem::ReadExactlyInto(const std::string& nativePath, int fd, struct iovec* parts, int count) {
    for (;;) {
        // Empty parts are dropped first: a read into nothing but empty parts returns 0, which
        // would be mistaken for the end of the file.
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) return true;
        const long n = ReadSomeInto(nativePath, fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return Fail(EIO);  // the file ended before its length: it changed while read
        std::size_t got = static_cast<std::size_t>(n);
        // Moves past what arrived. With parts of 10 and 20 bytes and 15 read, the first is used up
        // and the second advances by 5, leaving 15 for the next round.
        for (; got && count > 0; ++parts, --count) {
            const std::size_t used = std::min(got, parts->iov_len);
            parts->iov_base = static_cast<char*>(parts->iov_base) + used;
            parts->iov_len -= used;
            got -= used;
            if (parts->iov_len) break;
        }
    }
}

bool PosixFileSystem::ReadPartIntoRoom(const char* path, std::size_t headBytes, std::size_t tailBytes,
                                       std::string& head, const ReadRoom& room) {
    head.clear();
    OpenPart f;
    if (!Open(path, headBytes, tailBytes, f)) return false;
    // Both sizes are passed to the callback as size_t, so a rest that does not fit is refused
    // before the casts.
    if (f.rest >= SIZE_MAX) return Fail(EFBIG);
    char* out = nullptr;
    if (f.take > 0) {
        // Cleared so that an ENOMEM found after a null result comes from the callback and not from
        // an earlier call.
        errno = 0;
        out = room(static_cast<std::size_t>(f.rest), static_cast<std::size_t>(f.take));
        if (!out) return errno == ENOMEM ? false : Fail(EINVAL);  // no memory, or refused
    }
    head.resize(f.headLength);
    // Bytes between head and tail are skipped, which needs a seek and separate reads. With length
    // 100 and take 20 the second read starts at offset 80.
    if (f.take < f.rest) {
        if (!ReadExactly(f.native, f.file.fd, head.data(), f.headLength)) return false;
        if (::lseek(f.file.fd, static_cast<off_t>(f.length - f.take), SEEK_SET) < 0) return false;
        return ReadExactly(f.native, f.file.fd, out, static_cast<std::size_t>(f.take));
    }
    // The wanted bytes directly follow the head, so one scattered read can fill both. When take is
    // 0 the second part is empty and its null pointer is never used.
    struct iovec parts[2] = {{head.data(), f.headLength}, {out, static_cast<std::size_t>(f.take)}};
    return ReadExactlyInto(f.native, f.file.fd, parts, 2);
}

bool PosixFileSystem::ReadPartInto(const char* path, std::size_t headBytes, std::size_t tailBytes,
                                   std::size_t maxDataBytes, std::string& head, const ReadBuffer& buffer) {
    head.clear();
    OpenPart f;
    if (!Open(path, headBytes, tailBytes, f)) return false;
    // The limit applies to the bytes taken, so a long file with a short tail passes. Excluding
    // SIZE_MAX keeps the take + 1 in ReadPart from overflowing.
    if (f.take > maxDataBytes || f.take >= SIZE_MAX) return Fail(EFBIG);
    head.resize(f.headLength);
    // The head is complete before the callback runs, so the callback can inspect it and refuse the
    // file before the rest is read.
    if (!ReadExactly(f.native, f.file.fd, head.data(), f.headLength)) return false;
    if (f.take == 0) return true;
    // When the whole rest is wanted, the offset already stands right after the head and no seek is
    // needed.
    if (f.take < f.rest && ::lseek(f.file.fd, static_cast<off_t>(f.length - f.take), SEEK_SET) < 0) return false;
    errno = 0;
    char* out = buffer(head, static_cast<std::size_t>(f.take));
    if (!out) return errno == ENOMEM ? false : Fail(EINVAL);  // no memory, or refused
    return ReadExactly(f.native, f.file.fd, out, static_cast<std::size_t>(f.take));
}

bool PosixFileSystem::ReadPart(const char* path, std::size_t headBytes, std::size_t tailBytes,
                               std::size_t maxDataBytes, std::string& head, FileBytes& data) {
    // Emptied first and filled only after a complete read, so a failure never leaves old or
    // partial bytes in it.
    data = FileBytes();
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    const bool read = ReadPartInto(path, headBytes, tailBytes, maxDataBytes, head,
                                   [&](const std::string&, std::size_t take) -> char* {
                                       // One extra byte holds the closing NUL. The non-throwing
                                       // form turns lack of memory into a false return with
                                       // ENOMEM.
                                       buffer.reset(new (std::nothrow) char[take + 1]);
                                       if (!buffer) {
                                           errno = ENOMEM;
                                           return nullptr;
                                       }
                                       buffer[take] = '\0';
                                       size = take;
                                       return buffer.get();
                                   });
    if (!read) return false;
    // The callback is not called when there is nothing to take, so size stays 0 and data keeps its
    // null pointer.
    if (size == 0) return true;
    data.data = std::move(buffer);
    data.size = size;
    return true;
}

// Holds the whole rest in its own memory before copying it, so both copies exist for a moment. An
// implementation that can read straight into the caller's memory should override it.
bool IFileSystem::ReadWholeInto(const char* path, std::size_t headBytes, std::string& head,
                                const ReadBuffer& buffer) {
    FileBytes data;
    if (!ReadWhole(path, headBytes, SIZE_MAX, head, data)) return false;
    if (data.size == 0) return true;
    char* out = buffer(head, data.size);
    if (!out) return Fail(EINVAL);
    std::memcpy(out, data.data.get(), data.size);
    return true;
}

bool IFileSystem::ReadPartIntoRoom(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                                   const ReadRoom& room) {
    FileBytes data;
    if (!ReadWhole(path, headBytes, SIZE_MAX, head, data)) return false;
    const std::size_t take = std::min(data.size, tailBytes);
    if (take == 0) return true;
    char* out = room(data.size, take);
    if (!out) return Fail(EINVAL);
    // Copies the end of the rest: with 90 bytes and take 20 it starts at offset 70.
    std::memcpy(out, data.data.get() + (data.size - take), take);
    return true;
}

bool IFileSystem::ReadInPieces(const char* path, std::size_t headBytes, std::size_t pieceBytes, std::string& head,
                               const ReadBegin& begin, const ReadPiece& piece) {
    FileBytes data;
    if (!ReadWhole(path, headBytes, SIZE_MAX, head, data)) return false;
    if (!begin(head, data.size)) return Fail(EINVAL);
    // At least 1, since a step of 0 would never advance. Ten bytes in pieces of 4 are handed out
    // as 4, 4 and 2.
    const std::size_t step = std::max<std::size_t>(pieceBytes, 1);
    for (std::size_t at = 0; at < data.size; at += step) piece(data.data.get() + at, std::min(step, data.size - at));
    return true;
}

bool PosixFileSystem::ReadInPieces(const char* path, std::size_t headBytes, std::size_t pieceBytes,
                                   std::string& head, const ReadBegin& begin, const ReadPiece& piece) {
    head.clear();
    OpenPart f;
    if (!Open(path, headBytes, SIZE_MAX, f)) return false;
    if (f.rest >= SIZE_MAX) return Fail(EFBIG);
    head.resize(f.headLength);
    if (!ReadExactly(f.native, f.file.fd, head.data(), f.headLength)) return false;
    if (!begin(head, static_cast<std::size_t>(f.rest))) return Fail(EINVAL);
    // Capped at the rest, so a small file does not allocate a full-sized piece. A step of 0 now
    // means that there is no rest to read.
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(pieceBytes, 1), f.rest));
    if (step == 0) return true;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[step]);
    if (!buffer) return Fail(ENOMEM);
    for (std::uint64_t left = f.rest; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, left));
        if (!ReadExactly(f.native, f.file.fd, buffer.get(), n)) return false;
        // The buffer is reused for the next piece, so the callback must copy whatever it wants to
        // keep.
        piece(buffer.get(), n);
        left -= n;
    }
    return true;
}

bool PosixFileSystem::ReadWholeInto(const char* path, std::size_t headBytes, std::string& head,
                                    const ReadBuffer& buffer) {
    return ReadPartInto(path, headBytes, SIZE_MAX, SIZE_MAX, head, buffer);
}

bool PosixFileSystem::ReadWhole(const char* path, std::size_t headBytes, std::size_t maxDataBytes,
                                std::string& head, FileBytes& data) {
    return ReadPart(path, headBytes, SIZE_MAX, maxDataBytes, head, data);
}

bool PosixFileSystem::ReadTail(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                               FileBytes& data) {
    return ReadPart(path, headBytes, tailBytes, SIZE_MAX, head, data);
}

void PosixFileSystem::SweepFolderOnce(const std::string& nativeFolder) {
    {
        std::lock_guard<std::mutex> lock(m_sweptLock);
        // The insert claims the folder under the lock, so of several threads one sweeps and the
        // others go on without waiting for it. The lock is not held during the listing itself.
        if (!m_swept.insert(nativeFolder).second) return;
    }
    if (SweepWith(*this, nativeFolder) < 0) {  // not there yet: try again at the next write
        std::lock_guard<std::mutex> lock(m_sweptLock);
        m_swept.erase(nativeFolder);
    }
}

bool PosixFileSystem::WriteWhole(const char* path, std::string_view head, std::string_view data,
                                 const WriteOptions& options) {
    const std::string native = NativePath(path);
    if (native.empty() || native.back() == '/') return Fail(EINVAL);
    const std::string folder = FolderOf(native);
    SweepFolderOnce(folder);

    // The temporary shares the target's folder because rename cannot move a file between file
    // systems. The root is handled apart to avoid a doubled slash.
    const std::string temp = (folder == "/" ? std::string("/") : folder + "/") + file_seam::TemporaryName(NameOf(native));
    // O_EXCL refuses a name that already exists instead of writing into that file. The narrow mode
    // lasts until fchmod sets the final one before any content is written.
    Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.fd < 0) return false;
    mode_t mode = 0644;
    struct stat st;
    // If there is no old file, stat fails and the mode stays 0644.
    if (options.keepMode && ::stat(native.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The contents are flushed before the rename, so that after a crash the target name does not
    // lead to a file whose data never reached the disk. fchmod, unlike open, is not narrowed by
    // the umask.
    bool ok = ::fchmod(file.fd, mode) == 0 && WriteContents(native, file.fd, head, data) && ::fsync(file.fd) == 0;
    // Set after the contents, because writing would update the time again.
    if (ok && options.lastWriteTime) ok = SetFdLastWriteTime(file.fd, options.lastWriteTime) != FALSE;
    // Closed before the rename, so an error reported only at close still leaves the old file in
    // place.
    if (!file.Close()) ok = false;
    if (ok) ok = ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok) {
        // Saved because unlink may overwrite the errno that explains the failure.
        const int e = errno;
        ::unlink(temp.c_str());
        return Fail(e);
    }
    // Make the rename itself durable; a failure here no longer changes the outcome.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
    return true;
}

bool PosixFileSystem::Append(const char* path, std::string_view data) {
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    // Writes directly to the target, without a temporary, so a failure halfway can leave part of
    // the data appended. O_APPEND puts each write at the current end of the file.
    Fd file(::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.fd < 0) return false;
    if (!WriteContents(native, file.fd, std::string_view(), data)) return false;
    return file.Close();
}

bool PosixFileSystem::Delete(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    return ::unlink(native.c_str()) == 0;
}

bool PosixFileSystem::MakeDirectory(const char* path) {
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    // The process umask narrows these permissions.
    return ::mkdir(native.c_str(), 0777) == 0;
}

bool PosixFileSystem::List(const char* folder, std::vector<DirEntry>& entries) {
    entries.clear();
    const std::string native = NativePath(folder);
    if (native.empty()) return Fail(ENOENT);
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // lstat: a link is listed as itself, never as what it points to.
        const bool isDir = ::lstat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back(DirEntry{name, isDir});
    }
    ::closedir(dir);
    return true;
}

// Follows links, unlike List: a link to a folder is a directory here but not in a listing. On
// failure the status holds its defaults.
bool PosixFileSystem::Stat(const char* path, FileStatus& status) {
    status = FileStatus();
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return false;
    status.isRegular = S_ISREG(st.st_mode);
    status.isDirectory = S_ISDIR(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.lastWrite = TimespecToFileTime(st.st_mtim);
    return true;
}

bool PosixFileSystem::SetLastWriteTime(const char* path, const FILETIME& lastWrite) {
    const std::string native = NativePath(path);
    if (native.empty()) return Fail(ENOENT);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the second entry, the write time, is changed.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = FileTimeToTimespec(lastWrite);
    return ::utimensat(AT_FDCWD, native.c_str(), times, 0) == 0;
}
