// The file seam as the library uses it: the file interface of "win/FileSystem.h" (IFileSystem, the
// POSIX default, CurrentFileSystem, ScopedFileSystem), the XML load through it, and a fault-injecting
// file system for tests.
//
// Every file operation of CFileEx, the directory helpers, the INI files, the directory calls of
// platform/win and every XML load goes through the installed file system.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "win/FileSystem.h"

class TiXmlDocument;

// Loads an XML document from the file through the installed file system, exactly as
// TiXmlDocument::LoadFile does with the legacy encoding (so GBK bytes pass through untouched): the
// document's value becomes the path, CR LF and a lone CR become LF, then the text is parsed. False
// when the file cannot be read (error TIXML_ERROR_OPENING_FILE), is empty, or does not parse.
bool LoadXmlDocument(TiXmlDocument& doc, const char* path);

// The POSIX file system with faults injected where the bytes pass (so the real clean-up paths run:
// a failed atomic write removes its half-written temporary and leaves the old file whole). Install
// it with ScopedFileSystem. Settings may change while it is installed; calls from several threads
// are safe.
class CFaultFileSystem : public PosixFileSystem {
public:
    // The n-th write from now (WriteWhole or Append; 1 is the next one) fails with EIO before any
    // byte is written. 0 cancels.
    void FailNthWrite(int n);
    // Every change at or below the folder fails with EACCES: whole writes (at their first byte, so
    // the temporary is made and removed again), appends (before the file is opened), deletes, new
    // folders and file times. May be called for several folders.
    void FailWritesUnder(const char* folder);
    // A full disk: `bytesFree` more bytes fit, counted over every write from now on (also the bytes
    // a failed write got out). A write that does not fit writes what fits, then fails with ENOSPC.
    void SetDiskFull(std::uint64_t bytesFree);
    // Short reads: every read(2) gives at most `chunk` bytes (readers must go on reading); 0 cancels.
    void SetShortReads(std::size_t chunk);
    // Files read as if they ended after `bytes` bytes while their length says more (a file cut while
    // it is read): the read fails. Cancelled by Reset.
    void SetReadsEndAfter(std::uint64_t bytes);
    // Back to no faults; the counters stay.
    void Reset();

    int Writes() const;        // writes (WriteWhole, Append) that reached their bytes
    int FailedWrites() const;  // of those, the ones that failed here

    bool WriteWhole(const char* path, std::string_view head, std::string_view data,
                    const WriteOptions& options) override;
    bool Append(const char* path, std::string_view data) override;
    bool Delete(const char* path) override;
    bool MakeDirectory(const char* path) override;
    bool SetLastWriteTime(const char* path, const FILETIME& lastWrite) override;

protected:
    bool WriteContents(const std::string& nativePath, int fd, std::string_view head, std::string_view data) override;
    long ReadSome(const std::string& nativePath, int fd, char* buffer, std::size_t count) override;
    // With short reads or a cut file set, one part at a time through ReadSome.
    long ReadSomeInto(const std::string& nativePath, int fd, struct iovec* parts, int count) override;

private:
    bool IsRefused(const char* path) const;  // at or below a failing folder

    mutable std::mutex m_lock;
    int m_nFailAt = 0;  // 0: none
    int m_nWrites = 0;
    int m_nFailed = 0;
    std::vector<std::string> m_refusedFolders;
    bool m_bDiskFull = false;
    std::uint64_t m_nBytesFree = 0;
    std::size_t m_nReadChunk = 0;
    bool m_bReadsEnd = false;
    std::uint64_t m_nReadEnd = 0;
};
