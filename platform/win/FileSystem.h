// The file seam: one interface for every file operation of the platform and the library.
//
// The INI reader and writer and the file and directory calls of this folder (CreateDirectoryA,
// DeleteFileA, _access, the last-write-time calls), CFileEx, the directory helpers and the XML loads
// of platform/vekutil go through the file system installed here. By default that is the POSIX one
// (PosixFileSystem); a test installs another for a while with ScopedFileSystem, e.g. the
// fault-injecting CFaultFileSystem of "vekutil/FaultFileSystem.h".
//
// The interface sits in this folder, the lowest of the platform, because the INI files and the
// directory calls live here and nothing here may include vekutil (vekutil builds on win); vekutil adds
// the XML load and the fault-injecting implementation on top of it.
//
// Paths are the library's own texts: every implementation turns '\\' into '/' (NativePath) before the
// system sees a path. A call that fails returns false with errno set (ENOENT for a missing file,
// ENOSPC for a full disk, ...); callers turn errno into their own error form.
//
// Atomic writes and their temporaries: WriteWhole writes a temporary file in the target's folder,
// flushes it, renames it over the target and flushes the folder. The temporary is named
//   <target name>~qdtmp.<pid>.<process nonce>.<counter>
// (the nonce is drawn once per process, so a process that got the pid of an earlier one can tell the
// earlier one's files from its own). A crash between the write and the rename leaves such a file
// behind. The first write into a folder in this process (per PosixFileSystem object) removes the
// stale ones there: those of a process that is no longer alive, and those of an earlier process that
// had our pid. A temporary of a live process, or one of ours, is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "win/win.h"

struct iovec;  // <sys/uio.h>

// What Stat tells about a path (links followed).
struct FileStatus {
    bool isRegular = false;
    bool isDirectory = false;
    std::uint64_t size = 0;  // bytes, for a regular file
    FILETIME lastWrite{0, 0};
};

// One entry of a folder listing ("." and ".." are never listed).
struct DirEntry {
    std::string name;
    bool isDirectory = false;  // a link is not a directory, whatever it points to
};

// Bytes read from a file: `size` bytes and a NUL after them (for readers of text); `data` is null
// when size is 0. Released buffers are freed with delete[].
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

struct WriteOptions {
    const FILETIME* lastWriteTime = nullptr;  // set on the new file before it is renamed into place
    bool keepMode = false;                    // the new file takes the old one's permission bits
                                              // (otherwise, and for a new file, 0644)
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // Reads a regular file in one open: its first min(headBytes, length) bytes into `head`, the rest
    // into `data`. A rest longer than maxDataBytes fails (EFBIG) before anything is read.
    virtual bool ReadWhole(const char* path, std::size_t headBytes, std::size_t maxDataBytes, std::string& head,
                           FileBytes& data) = 0;
    // The same, but `data` gets only the last min(tailBytes, length of the rest) bytes of the rest.
    virtual bool ReadTail(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                          FileBytes& data) = 0;
    // Reads a regular file in one open into memory of the caller's: its first min(headBytes, length)
    // bytes into `head`, then `buffer(head, rest)` gives room for the rest of `rest` bytes (called only
    // when rest > 0) and the rest is read into it. A null buffer refuses the file (EINVAL) and nothing
    // more is read. False on any failure (the buffer's bytes are then undefined). This default reads
    // with ReadWhole and copies.
    using ReadBuffer = std::function<char*(const std::string& head, std::size_t rest)>;
    virtual bool ReadWholeInto(const char* path, std::size_t headBytes, std::string& head,
                               const ReadBuffer& buffer);
    // Reads a regular file in one open into memory of the caller's, the room asked for before
    // anything is read: of the rest of `rest` bytes after the first min(headBytes, length), the
    // last take = min(tailBytes, rest) go into the room `room(rest, take)` gives (asked only when
    // take > 0; null refuses the file, EINVAL, and nothing is read), the first min(headBytes,
    // length) bytes into `head`. The caller judges the head after the read. Where the bytes taken
    // follow the head (the whole rest), head and bytes come in one read. False on any failure (the
    // room's bytes are then undefined). This default reads with ReadWhole and copies.
    using ReadRoom = std::function<char*(std::size_t rest, std::size_t take)>;
    virtual bool ReadPartIntoRoom(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                                  const ReadRoom& room);
    // Reads a regular file in one open, in order, through memory of the file system's: its first
    // min(headBytes, length) bytes into `head`, then `begin(head, rest)` is asked once (false refuses
    // the file, EINVAL, and nothing more is read), then `piece(bytes, n)` is called for each piece of
    // the rest in order, every piece `pieceBytes` long (at least 1) but the last. The pieces stay
    // small enough to be used while still in cache. False on any failure (pieces already handed out
    // are then not the whole file). This default reads with ReadWhole and hands out its parts.
    using ReadBegin = std::function<bool(const std::string& head, std::size_t rest)>;
    using ReadPiece = std::function<void(const char* bytes, std::size_t n)>;
    virtual bool ReadInPieces(const char* path, std::size_t headBytes, std::size_t pieceBytes, std::string& head,
                              const ReadBegin& begin, const ReadPiece& piece);
    // Replaces the file by head followed by data, atomically (see above): false on any failure, and
    // then the old file is left whole and no temporary remains.
    virtual bool WriteWhole(const char* path, std::string_view head, std::string_view data,
                            const WriteOptions& options) = 0;
    // Appends (creating the file, 0644, when missing).
    virtual bool Append(const char* path, std::string_view data) = 0;
    // Removes a file (never a directory: EISDIR).
    virtual bool Delete(const char* path) = 0;
    // Creates the last component of the path (EEXIST when it exists, ENOENT when the parent is missing).
    virtual bool MakeDirectory(const char* path) = 0;
    virtual bool List(const char* folder, std::vector<DirEntry>& entries) = 0;
    virtual bool Stat(const char* path, FileStatus& status) = 0;
    virtual bool SetLastWriteTime(const char* path, const FILETIME& lastWrite) = 0;
};

// The file system of the POSIX calls. The two protected hooks are where every byte of a write or a
// read passes; a fault-injecting file system overrides them to make the real code paths fail.
class PosixFileSystem : public IFileSystem {
public:
    bool ReadWhole(const char* path, std::size_t headBytes, std::size_t maxDataBytes, std::string& head,
                   FileBytes& data) override;
    bool ReadTail(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                  FileBytes& data) override;
    bool ReadWholeInto(const char* path, std::size_t headBytes, std::string& head,
                       const ReadBuffer& buffer) override;
    bool ReadPartIntoRoom(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                          const ReadRoom& room) override;
    bool ReadInPieces(const char* path, std::size_t headBytes, std::size_t pieceBytes, std::string& head,
                      const ReadBegin& begin, const ReadPiece& piece) override;
    bool WriteWhole(const char* path, std::string_view head, std::string_view data,
                    const WriteOptions& options) override;
    bool Append(const char* path, std::string_view data) override;
    bool Delete(const char* path) override;
    bool MakeDirectory(const char* path) override;
    bool List(const char* folder, std::vector<DirEntry>& entries) override;
    bool Stat(const char* path, FileStatus& status) override;
    bool SetLastWriteTime(const char* path, const FILETIME& lastWrite) override;

protected:
    // Writes head then data to the open descriptor of `nativePath` (for WriteWhole: the temporary
    // of that target), all of it; false with errno on failure. Called once per WriteWhole and Append,
    // also when there is nothing to write.
    virtual bool WriteContents(const std::string& nativePath, int fd, std::string_view head, std::string_view data);
    // One read(2): at most `count` bytes, 0 at the end, -1 with errno.
    virtual long ReadSome(const std::string& nativePath, int fd, char* buffer, std::size_t count);
    // One readv(2) into the parts (count > 0, the first part not empty): at most their total, 0 at
    // the end, -1 with errno.
    virtual long ReadSomeInto(const std::string& nativePath, int fd, struct iovec* parts, int count);

private:
    bool ReadPart(const char* path, std::size_t headBytes, std::size_t tailBytes, std::size_t maxDataBytes,
                  std::string& head, FileBytes& data);
    // ReadPart into the room `buffer` gives for the bytes taken (asked only when there are some).
    bool ReadPartInto(const char* path, std::size_t headBytes, std::size_t tailBytes, std::size_t maxDataBytes,
                      std::string& head, const ReadBuffer& buffer);
    bool ReadExactly(const std::string& nativePath, int fd, char* buffer, std::size_t count);
    // ReadExactly across parts (their bases and lengths are used up as the bytes arrive).
    bool ReadExactlyInto(const std::string& nativePath, int fd, struct iovec* parts, int count);
    void SweepFolderOnce(const std::string& nativeFolder);

    std::mutex m_sweptLock;
    std::unordered_set<std::string> m_swept;  // folders already cleared of stale temporaries
};

// The POSIX file system that serves when nothing else is installed.
IFileSystem& DefaultFileSystem();

// The installed file system, held for one call: InstallFileSystem waits until every call in flight
// on the old one has returned (new calls go to the new one at once, so a swap never waits on more
// than the calls already running). Use it as a temporary, `CurrentFileSystem()->Stat(...)`.
class FileSystemRef {
public:
    struct Slot;  // one installation: the file system and the count of its calls in flight
    FileSystemRef();
    ~FileSystemRef();
    FileSystemRef(const FileSystemRef&) = delete;
    FileSystemRef& operator=(const FileSystemRef&) = delete;
    IFileSystem* operator->() const { return m_fs; }
    IFileSystem& operator*() const { return *m_fs; }

private:
    Slot* m_slot;
    IFileSystem* m_fs;
};
inline FileSystemRef CurrentFileSystem() { return FileSystemRef(); }

// Installs `fs` process-wide (null: the default) and returns the one installed before (null when
// that was the default). Waits until the calls in flight on the old one have returned, so the old
// one may be destroyed as soon as this returns. Installs are serialised.
IFileSystem* InstallFileSystem(IFileSystem* fs);

// Installs a file system for its lifetime and then puts back the one that was installed before.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(IFileSystem& fs) : m_previous(InstallFileSystem(&fs)) {}
    ~ScopedFileSystem() { InstallFileSystem(m_previous); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    IFileSystem* m_previous;
};

// The temporaries of the atomic write (see above).
namespace file_seam {
// The name of a fresh temporary for the target file name (no folder part).
std::string TemporaryName(const std::string& targetName);
// True when `name` is a temporary of our naming whose writer is gone: its pid is not alive, or it is
// our pid with another process's nonce. False for every other name.
bool IsStaleTemporary(const std::string& name);
// Removes the stale temporaries directly inside the folder (through the installed file system);
// the number removed.
int RemoveStaleTemporaries(const char* folder);
}  // namespace file_seam
