// The file seam: installing a file system, the faults of CFaultFileSystem through the real callers
// (CFileEx, INI files, directory calls, XML loads), stale temporaries and the XML load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <atomic>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tinyxml.h>

#include "support/TempDir.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

namespace {

std::string ReadBack(const std::string& path, TVersionHead* head = nullptr) {
    int size = -1;
    char* data = CFileEx::ReadWholeFile(path.c_str(), size, head);
    std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string("<null>");
    CFileEx::FreeReadData(data);
    return out;
}

std::string TailBack(const std::string& path, int n, TVersionHead* head) {
    int size = -1;
    char* data = CFileEx::TailReadFile(path.c_str(), n, size, head);
    std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string("<null>");
    CFileEx::FreeReadData(data);
    return out;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Write(const std::string& path, const std::string& bytes, const TVersionHead* head = nullptr) {
    return CFileEx::WriteWholeFile(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), head);
}

// A counting file system, to see which one a call reached.
class CountingFileSystem : public PosixFileSystem {
public:
    bool Stat(const char* path, FileStatus& status) override {
        ++stats;
        return PosixFileSystem::Stat(path, status);
    }
    std::atomic<int> stats{0};
};

TEST(FileSeam, ScopedFileSystemInstallsAndRestoresNested) {
    TempDir root("vekutil");
    const std::string path = root / "a.dat";
    CountingFileSystem outer, inner;
    {
        ScopedFileSystem useOuter(outer);
        CFileEx::GetFileLen(path.c_str());
        {
            ScopedFileSystem useInner(inner);
            CFileEx::GetFileLen(path.c_str());
            CFileEx::GetFileLen(path.c_str());
        }
        CFileEx::GetFileLen(path.c_str());
    }
    CFileEx::GetFileLen(path.c_str());  // the default again
    EXPECT_EQ(outer.stats.load(), 2);
    EXPECT_EQ(inner.stats.load(), 2);
    EXPECT_EQ(InstallFileSystem(nullptr), nullptr);
}

// Host threads read and write while a test swaps file systems and destroys each one right after
// its guard ends: the swap waits for the calls in flight (ThreadSanitizer and ASan check it).
TEST(FileSeam, SwappingIsSafeAgainstConcurrentCalls) {
    TempDir root("vekutil");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = root / ("f" + std::to_string(t) + ".dat");
            const TVersionHead head(1002, 0, 0, 0);
            for (int i = 0; !stop.load() || i < 50; ++i) {
                const std::string bytes = "record " + std::to_string(i);
                TVersionHead expect(1002, 0, 0, 0);
                if (!Write(path, bytes, &head) || ReadBack(path, &expect) != bytes) ++failures;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        CFaultFileSystem quiet;
        ScopedFileSystem use(quiet);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Names(root.path()).size(), 4u);  // no temporary left behind
}

TEST(FaultFileSystem, TheNthWriteFailsAndLeavesTheOldFileWhole) {
    TempDir root("vekutil");
    const std::string a = root / "a.dat", b = root / "b.dat";
    ASSERT_TRUE(Write(a, "old a"));
    ASSERT_TRUE(Write(b, "old b"));
    CFaultFileSystem fault;
    ScopedFileSystem use(fault);
    fault.FailNthWrite(2);
    EXPECT_TRUE(Write(a, "new a"));
    EXPECT_FALSE(Write(b, "new b"));
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(Write(b, "newer b"));  // only the second one
    EXPECT_EQ(ReadBack(a), "new a");
    EXPECT_EQ(ReadBack(b), "newer b");
    EXPECT_EQ(fault.Writes(), 3);
    EXPECT_EQ(fault.FailedWrites(), 1);

    // An empty write counts too, and a failing one leaves the old file.
    fault.FailNthWrite(1);
    EXPECT_FALSE(CFileEx::WriteWholeFile(a.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(ReadBack(a), "new a");
    EXPECT_EQ(Names(root.path()), (std::vector<std::string>{"a.dat", "b.dat"}));
}

// Every kind of change under a failing folder is refused through each caller; beside it all works.
TEST(FaultFileSystem, WritesUnderAFolderFail) {
    TempDir root("vekutil");
    std::filesystem::create_directories(root / "bad/deep");
    std::filesystem::create_directories(root / "badly");  // a name that only starts like it
    const std::string bad = root / "bad";
    WriteWhole(bad + "/keep.dat", "kept");
    CFaultFileSystem fault;
    ScopedFileSystem use(fault);
    fault.FailWritesUnder((root.path() + "\\bad\\").c_str());
    const FILETIME ft = U64ToFileTime(kFileTimeUnixEpoch);

    struct Case {
        const char* what;
        std::function<bool(const std::string& folder)> change;
    } cases[] = {
        {"WriteWholeFile", [](const std::string& f) { return Write(f + "/w.dat", "x"); }},
        {"WriteWholeFile with time",
         [&](const std::string& f) { return CFileEx::WriteWholeFile((f + "/t.dat").c_str(), "x", 1, nullptr, ft); }},
        {"AddData", [](const std::string& f) { return CFileEx::AddData((f + "/add.dat").c_str(), "x", 1); }},
        {"INI write",
         [](const std::string& f) { return WritePrivateProfileStringA("S", "k", "v", (f + "\\x.ini").c_str()) != 0; }},
        {"CreateDirectory", [](const std::string& f) { return CreateDirectoryA((f + "/new").c_str(), nullptr) != 0; }},
        {"g_CreateDirectory", [](const std::string& f) { return g_CreateDirectory((f + "/n1/n2").c_str()); }},
        {"SetFileLastWriteTime",
         [&](const std::string& f) {
             WriteWhole(f + "/time.dat", "t");
             return SetFileLastWriteTime((f + "/time.dat").c_str(), &ft) != 0;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.change(bad)) << c.what;
        EXPECT_FALSE(c.change(bad + "/deep")) << c.what << " (deeper)";
        EXPECT_TRUE(c.change(root / "badly")) << c.what << " (beside)";
    }
    EXPECT_FALSE(CFileEx::DeleteFileA((bad + "/keep.dat").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(g_DeleteDirFile(bad.c_str()), 0);
    EXPECT_TRUE(CFileEx::DeleteFileA((root / "badly/w.dat").c_str()));
    // Reads are not changes.
    EXPECT_EQ(ReadBack(bad + "/keep.dat"), "kept");
    EXPECT_EQ(Names(bad), (std::vector<std::string>{"deep", "keep.dat", "time.dat"}));
}

TEST(FaultFileSystem, AFullDiskFailsTheWriteThatDoesNotFit) {
    TempDir root("vekutil");
    const std::string path = root / "m.dat";
    const TVersionHead head(1044, 0, 20240102, 0);
    ASSERT_TRUE(Write(path, "old", &head));
    CFaultFileSystem fault;
    ScopedFileSystem use(fault);
    fault.SetDiskFull(16 + 10);
    EXPECT_TRUE(Write(path, "0123456789", &head));     // exactly fits
    EXPECT_FALSE(Write(path, "new", &head));           // nothing left
    EXPECT_EQ(errno, ENOSPC);
    TVersionHead expect(1044, 0, 0, 0);
    EXPECT_EQ(ReadBack(path, &expect), "0123456789");
    EXPECT_EQ(Names(root.path()), std::vector<std::string>{"m.dat"});

    // An append writes what fits, as a real disk does, and reports the failure.
    fault.SetDiskFull(2);
    EXPECT_FALSE(CFileEx::AddData((root / "log.txt").c_str(), "abcd", 4));
    EXPECT_EQ(ReadWhole(root / "log.txt"), "ab");
    fault.Reset();
    EXPECT_TRUE(CFileEx::AddData((root / "log.txt").c_str(), "cd", 2));
    EXPECT_EQ(ReadWhole(root / "log.txt"), "abcd");
}

// Reads that come in small pieces still give every caller the whole file.
TEST(FaultFileSystem, ShortReadsStillReadWholeFiles) {
    TempDir root("vekutil");
    const std::string dat = root / "k.dat", ini = root / "q.ini", xml = root / "s.xml";
    const TVersionHead head(1002, 1, 2, 3);
    std::string records;
    for (int i = 0; i < 300; ++i) records += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(Write(dat, records, &head));
    WriteWhole(ini, "[S]\r\nkey=value\r\n");
    WriteWhole(xml, "<Root a=\"1\"><Child/></Root>");

    CFaultFileSystem fault;
    ScopedFileSystem use(fault);
    fault.SetShortReads(3);
    TVersionHead got(1002, 0, 0, 0);
    EXPECT_EQ(ReadBack(dat, &got), records);
    EXPECT_EQ(got, head);
    TVersionHead tailHead;
    EXPECT_EQ(TailBack(dat, 44, &tailHead), records.substr(records.size() - 44));
    EXPECT_EQ(CFileEx::GetVersion(dat.c_str()), head);
    char value[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "key", "", value, sizeof value, ini.c_str()), 5u);
    EXPECT_STREQ(value, "value");
    TiXmlDocument doc;
    EXPECT_TRUE(LoadXmlDocument(doc, xml.c_str()));
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_STREQ(doc.RootElement()->Attribute("a"), "1");
}

// A file that ends before its length (cut while read) is refused by every reader.
TEST(FaultFileSystem, AReadThatEndsEarlyFails) {
    TempDir root("vekutil");
    const std::string dat = root / "k.dat", xml = root / "s.xml";
    const TVersionHead head(1002, 0, 0, 0);
    ASSERT_TRUE(Write(dat, std::string(100, 'r'), &head));
    WriteWhole(xml, "<Root/>");
    CFaultFileSystem fault;
    ScopedFileSystem use(fault);
    fault.SetReadsEndAfter(20);
    TVersionHead got(1002, 0, 0, 0);
    EXPECT_EQ(ReadBack(dat, &got), "<null>");
    EXPECT_EQ(got, head);  // left as preset
    EXPECT_EQ(ReadBack(dat), "<null>");
    EXPECT_EQ(CFileEx::GetVersion(dat.c_str()), head);  // the head itself is there
    TVersionHead tail;
    EXPECT_EQ(TailBack(dat, 10, &tail), "<null>");
    fault.SetReadsEndAfter(3);
    TiXmlDocument doc;
    EXPECT_FALSE(LoadXmlDocument(doc, xml.c_str()));
    EXPECT_EQ(doc.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
}

// The POSIX file system with the default read into a room (a whole read and a copy).
class DefaultRoomFileSystem : public PosixFileSystem {
public:
    bool ReadPartIntoRoom(const char* path, std::size_t headBytes, std::size_t tailBytes, std::string& head,
                          const ReadRoom& room) override {
        return IFileSystem::ReadPartIntoRoom(path, headBytes, tailBytes, head, room);
    }
};

// The room is asked for from the length alone, before anything is read; the head and the bytes
// taken land whole also when the reads come in pieces that cross from the head into the data.
// A 16-byte head followed by 300 bytes, and a file shorter than the head.
struct HeadAndDataFiles {
    TempDir root{"vekutil"};
    const std::string dat = root / "k.dat", small = root / "s.dat";
    const std::string headBytes = "HEAD-of-16-bytes";
    std::string data;
    HeadAndDataFiles() {
        for (int i = 0; i < 300; ++i) data += static_cast<char>('a' + i % 26);
        WriteWhole(dat, headBytes + data);
        WriteWhole(small, "short");
    }
};

struct NamedFs {
    const char* name;
    IFileSystem* fs;
};

// Runs the body over the POSIX file system, one whose reads come in parts of
// at most shortReads bytes, and TDefault (a file system with a default read).
template <class TDefault, class FBody>
void ForEachFileSystem(std::size_t shortReads, FBody body) {
    PosixFileSystem posix;
    CFaultFileSystem parts;
    parts.SetShortReads(shortReads);
    TDefault fallback;
    for (const NamedFs& f : {NamedFs{"posix", &posix}, NamedFs{"short reads", &parts}, NamedFs{"default", &fallback}}) {
        SCOPED_TRACE(f.name);
        body(f);
    }
}

TEST(FileSeam, ReadIntoARoomAskedBeforeTheRead) {
    const HeadAndDataFiles files;
    const std::string &dat = files.dat, &small = files.small, &headBytes = files.headBytes, &data = files.data;
    const TempDir& root = files.root;

    ForEachFileSystem<DefaultRoomFileSystem>(5, [&](const NamedFs& f) {
        struct Case {
            std::size_t headBytes, tailBytes;
            std::string head, bytes;
        };
        const Case cases[] = {
            {16, SIZE_MAX, headBytes, data},
            {16, 44, headBytes, data.substr(data.size() - 44)},
            {16, 1000, headBytes, data},
            {0, SIZE_MAX, "", headBytes + data},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tailBytes);
            std::string head = "stale";
            std::size_t askedRest = 0;
            std::string room;
            ASSERT_TRUE(f.fs->ReadPartIntoRoom(dat.c_str(), c.headBytes, c.tailBytes, head,
                                               [&](std::size_t rest, std::size_t take) -> char* {
                                                   askedRest = rest;
                                                   room.assign(take, '?');
                                                   return room.data();
                                               }));
            EXPECT_EQ(head, c.head);
            EXPECT_EQ(askedRest, headBytes.size() + data.size() - c.head.size());
            EXPECT_EQ(room, c.bytes);
        }
        // A refused room fails the read; a file no longer than the head asks for none.
        std::string head;
        errno = 0;
        EXPECT_FALSE(f.fs->ReadPartIntoRoom(dat.c_str(), 16, SIZE_MAX, head,
                                            [](std::size_t, std::size_t) -> char* { return nullptr; }));
        EXPECT_EQ(errno, EINVAL);
        bool asked = false;
        EXPECT_TRUE(f.fs->ReadPartIntoRoom(small.c_str(), 16, SIZE_MAX, head, [&](std::size_t, std::size_t) -> char* {
            asked = true;
            return nullptr;
        }));
        EXPECT_FALSE(asked);
        EXPECT_EQ(head, "short");
        EXPECT_FALSE(f.fs->ReadPartIntoRoom((root / "missing").c_str(), 16, SIZE_MAX, head,
                                            [](std::size_t, std::size_t) -> char* { return nullptr; }));
    });

    // A file that ends before its length (cut while read) fails, in the head or in the data.
    for (std::uint64_t end : {std::uint64_t(10), std::uint64_t(100)}) {
        CFaultFileSystem cut;
        cut.SetReadsEndAfter(end);
        std::string head, room;
        EXPECT_FALSE(cut.ReadPartIntoRoom(dat.c_str(), 16, SIZE_MAX, head, [&](std::size_t, std::size_t take) -> char* {
            room.resize(take);
            return room.data();
        })) << end;
    }
}

// The POSIX file system with the default read in pieces (a whole read handed out in parts).
class DefaultPiecesFileSystem : public PosixFileSystem {
public:
    bool ReadInPieces(const char* path, std::size_t headBytes, std::size_t pieceBytes, std::string& head,
                      const ReadBegin& begin, const ReadPiece& piece) override {
        return IFileSystem::ReadInPieces(path, headBytes, pieceBytes, head, begin, piece);
    }
};

// The rest after the head comes in order, in pieces of the size asked but the last, after the
// caller was told its size; also when the reads underneath come in smaller parts.
TEST(FileSeam, ReadInPiecesHandsOutTheRestInOrder) {
    const HeadAndDataFiles files;
    const std::string &dat = files.dat, &small = files.small, &headBytes = files.headBytes, &data = files.data;
    const TempDir& root = files.root;

    ForEachFileSystem<DefaultPiecesFileSystem>(7, [&](const NamedFs& f) {
        for (std::size_t pieceBytes : {std::size_t(1), std::size_t(64), std::size_t(100), std::size_t(300),
                                       std::size_t(1000)}) {
            SCOPED_TRACE(pieceBytes);
            std::string head = "stale", got;
            std::size_t told = SIZE_MAX;
            std::vector<std::size_t> sizes;
            ASSERT_TRUE(f.fs->ReadInPieces(
                dat.c_str(), 16, pieceBytes, head,
                [&](const std::string& h, std::size_t rest) {
                    EXPECT_EQ(h, headBytes);
                    EXPECT_TRUE(got.empty());
                    told = rest;
                    return true;
                },
                [&](const char* bytes, std::size_t n) {
                    got.append(bytes, n);
                    sizes.push_back(n);
                }));
            EXPECT_EQ(head, headBytes);
            EXPECT_EQ(told, data.size());
            EXPECT_EQ(got, data);
            ASSERT_FALSE(sizes.empty());
            for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], pieceBytes);
            EXPECT_EQ(sizes.back(), data.size() - (sizes.size() - 1) * pieceBytes);
        }
        // A refused start reads nothing more; a file no longer than the head has an empty rest.
        std::string head;
        bool handed = false;
        errno = 0;
        EXPECT_FALSE(f.fs->ReadInPieces(
            dat.c_str(), 16, 64, head, [](const std::string&, std::size_t) { return false; },
            [&](const char*, std::size_t) { handed = true; }));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(handed);
        std::size_t told = SIZE_MAX;
        EXPECT_TRUE(f.fs->ReadInPieces(
            small.c_str(), 16, 64, head,
            [&](const std::string&, std::size_t rest) {
                told = rest;
                return true;
            },
            [&](const char*, std::size_t) { handed = true; }));
        EXPECT_EQ(told, 0u);
        EXPECT_FALSE(handed);
        EXPECT_EQ(head, "short");
        EXPECT_FALSE(f.fs->ReadInPieces(
            (root / "missing").c_str(), 16, 64, head, [](const std::string&, std::size_t) { return true; },
            [](const char*, std::size_t) {}));
    });

    // A file that ends before its length (cut while read) fails, in the head or in the rest.
    for (std::uint64_t end : {std::uint64_t(10), std::uint64_t(100)}) {
        CFaultFileSystem cut;
        cut.SetReadsEndAfter(end);
        std::string head;
        EXPECT_FALSE(cut.ReadInPieces(
            dat.c_str(), 16, 64, head, [](const std::string&, std::size_t) { return true; },
            [](const char*, std::size_t) {}))
            << end;
    }
}

pid_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(FileSeam, TheFirstWriteIntoAFolderRemovesStaleTemporariesOnly) {
    TempDir root("vekutil");
    const std::string ours = file_seam::TemporaryName("MARKETData.Dt");
    char deadName[96], earlierOfOurPid[96], liveName[96];
    std::snprintf(deadName, sizeof deadName, "STOCKDATA.Dt~qdtmp.%d.1a2b3c4d.7", static_cast<int>(DeadPid()));
    // Our pid with a nonce that is not ours: an earlier process that had our pid.
    const std::string tail = ours.substr(ours.find("~qdtmp.") + 7);  // "<pid>.<nonce>.<counter>"
    const unsigned long nonce = std::stoul(tail.substr(tail.find('.') + 1, 8), nullptr, 16);
    std::snprintf(earlierOfOurPid, sizeof earlierOfOurPid, "MARKETData.Dt~qdtmp.%d.%08lx.1",
                  static_cast<int>(getpid()), nonce ^ 1u);
    std::snprintf(liveName, sizeof liveName, "x.dat~qdtmp.%d.00000001.3", static_cast<int>(getppid()));
    const std::vector<std::string> kept = {ours, liveName, "STOCKDATA.Dt.~AbC123", "a~qdtmp.notapid.1.1",
                                           "a~qdtmp.1.zz.1", "~qdtmp.1.1.1"};
    for (const auto& name : kept) WriteWhole(root / name, "k");
    WriteWhole(root / deadName, "stale");
    WriteWhole(root / earlierOfOurPid, "stale");
    std::filesystem::create_directory(root / "sub");
    WriteWhole(root / ("sub/" + std::string(deadName)), "other folder");

    EXPECT_TRUE(file_seam::IsStaleTemporary(deadName));
    EXPECT_TRUE(file_seam::IsStaleTemporary(earlierOfOurPid));
    for (const auto& name : kept) EXPECT_FALSE(file_seam::IsStaleTemporary(name)) << name;

    ASSERT_TRUE(Write(root / "MARKETData.Dt", "m"));
    std::vector<std::string> expect = kept;
    expect.push_back("MARKETData.Dt");
    expect.push_back("sub");
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Names(root.path()), expect);
    EXPECT_EQ(Names(root / "sub").size(), 1u);  // only the folder written is swept
    EXPECT_EQ(file_seam::RemoveStaleTemporaries((root / "sub").c_str()), 1);
}

// The XML load gives what TinyXML's own LoadFile gives, GBK bytes untouched.
TEST(FileSeam, LoadXmlDocumentMatchesLoadFile) {
    TempDir root("vekutil");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"GBK attribute and CR LF", "<Market Name=\"\xC9\xCF\xBA\xA3\">\r\n<S Code=\"600000\"/>\r\n</Market>\r\n"},
        {"lone CR in text", "<a>x\ry</a>"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"GB2312\"?><r v=\"\xD6\xD0\"/>"},
        {"broken", "<a><b></a>"},
        {"empty", ""},
        {"text after a NUL", std::string("<a/>\0<b/>", 9)},
    };
    for (const auto& c : cases) {
        const std::string path = root / "d.xml";
        WriteWhole(path, c.bytes);
        TiXmlDocument mine, theirs;
        const bool ok = LoadXmlDocument(mine, path.c_str());
        EXPECT_EQ(ok, theirs.LoadFile(path.c_str(), TIXML_ENCODING_LEGACY)) << c.what;
        EXPECT_EQ(mine.ErrorId(), theirs.ErrorId()) << c.what;
        EXPECT_STREQ(mine.Value(), theirs.Value()) << c.what;
        TiXmlPrinter a, b;
        mine.Accept(&a);
        theirs.Accept(&b);
        EXPECT_EQ(std::string(a.CStr()), std::string(b.CStr())) << c.what;
    }
    TiXmlDocument missing;
    EXPECT_FALSE(LoadXmlDocument(missing, (root.path() + "\\none.xml").c_str()));
    EXPECT_EQ(missing.ErrorId(), TiXmlBase::TIXML_ERROR_OPENING_FILE);
}

}  // namespace
