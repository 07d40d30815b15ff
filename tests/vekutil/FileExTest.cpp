#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempDir.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

namespace {

std::string ReadBack(const std::string& path, TVersionHead* head, int* sizeOut = nullptr) {
    int size = -1;
    char* data = CFileEx::ReadWholeFile(path.c_str(), size, head);
    if (sizeOut) *sizeOut = size;
    std::string out = data ? std::string(data, static_cast<size_t>(size)) : std::string("<null>");
    CFileEx::FreeReadData(data);
    return out;
}

// The same read into the caller's memory; "<null>" when it answers false.
std::string ReadBackInto(const std::string& path, TVersionHead* head, int* sizeOut = nullptr) {
    int size = -1;
    std::string room;
    const bool read = CFileEx::ReadWholeFileInto(path.c_str(), size, head, [&](int bytes) -> void* {
        room.assign(static_cast<size_t>(bytes), '?');
        return room.data();
    });
    if (sizeOut) *sizeOut = size;
    return read ? room : std::string("<null>");
}

// Windows-style path of a file in the temp folder.
std::string BackslashPath(const TempDir& root, const char* name) { return root.path() + "\\" + name; }

// Runs `write` with the folder read-only for the writer and tells whether it
// returned false. The folder is owned by the test and made 0555; as root
// (which ignores folder permissions) the write runs in a child process that
// has dropped to an unprivileged user first, so the case is real everywhere.
template <typename Write>
bool FailsInReadOnlyFolder(const std::string& folder, Write write) {
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    bool failed = false;
    if (geteuid() != 0) {
        failed = !write();
    } else {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const uid_t nobody = 65534;
            if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
            if (access(folder.c_str(), R_OK | X_OK) != 0) _exit(3); // readable, only not writable
            _exit(write() ? 1 : 0);
        }
        int status = -1;
        failed = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    fs::permissions(folder, fs::perms::owner_all);
    return failed;
}

}  // namespace

TEST(CFileEx, HeadAndDataRoundTrip) {
    TempDir root;
    const std::string path = BackslashPath(root, "K.day");
    const TVersionHead head(1002, 7, 20210104, 20211231);
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), "0123456789", 10, &head));

    // On disk: 16 little-endian head bytes, then the data.
    std::string disk = ReadWhole(root / "K.day");
    ASSERT_EQ(disk.size(), 26u);
    EXPECT_EQ(disk.substr(0, 4), std::string("\xEA\x03\x00\x00", 4));
    EXPECT_EQ(disk.substr(16), "0123456789");

    TVersionHead got(1002, 0, 0, 0);
    int size = 0;
    EXPECT_EQ(ReadBack(path, &got, &size), "0123456789");
    EXPECT_EQ(size, 10);
    EXPECT_EQ(got, head);
    EXPECT_EQ(CFileEx::GetVersion(path.c_str()), head);
    EXPECT_EQ(CFileEx::GetFileLen(path.c_str()), 26);

    // A null head: the file is the data alone.
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), "abc", 3, nullptr));
    EXPECT_EQ(ReadWhole(root / "K.day"), "abc");
    EXPECT_EQ(ReadBack(path, nullptr), "abc");
}

TEST(CFileEx, PresetHeadRule) {
    TempDir root;
    const std::string path = root / "f.dat";
    const TVersionHead onDisk(1003, 1, 2, 3);
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), "data", 4, &onDisk));

    struct Case {
        const char* what;
        bool useHead;
        TVersionHead preset;
        std::string wantData;
        TVersionHead wantHead;
    } cases[] = {
        {"version 0 accepts any", true, TVersionHead(), "data", onDisk},
        {"equal version fills the rest", true, TVersionHead(1003, 9, 9, 9), "data", onDisk},
        {"other version reads nothing", true, TVersionHead(1002, 9, 8, 7), "<null>", TVersionHead(1002, 9, 8, 7)},
        {"null head reads the whole file", false, TVersionHead(), std::string("\xEB\x03\0\0\1\0\0\0\2\0\0\0\3\0\0\0data", 20),
         TVersionHead()},
    };
    for (Case& c : cases) {
        TVersionHead head = c.preset;
        int size = -1;
        EXPECT_EQ(ReadBack(path, c.useHead ? &head : nullptr, &size), c.wantData) << c.what;
        EXPECT_EQ(head, c.wantHead) << c.what;
        EXPECT_EQ(size, c.wantData == "<null>" ? 0 : static_cast<int>(c.wantData.size())) << c.what;

        head = c.preset;
        EXPECT_EQ(ReadBackInto(path, c.useHead ? &head : nullptr, &size), c.wantData) << c.what << " (into)";
        EXPECT_EQ(head, c.wantHead) << c.what << " (into)";
        EXPECT_EQ(size, c.wantData == "<null>" ? 0 : static_cast<int>(c.wantData.size())) << c.what;

        head = c.preset;
        char* tail = CFileEx::TailReadFile(path.c_str(), 2, size, c.useHead ? &head : nullptr);
        std::string t = tail ? std::string(tail, static_cast<size_t>(size)) : "<null>";
        CFileEx::FreeReadData(tail);
        EXPECT_EQ(t, c.wantData == "<null>" ? "<null>" : c.wantData.substr(c.wantData.size() - 2)) << c.what;
        EXPECT_EQ(head, c.wantHead) << c.what;
    }
}

TEST(CFileEx, ShortMissingAndEmptyFiles) {
    TempDir root;
    WriteWhole(root / "short", "12345");
    TVersionHead head;
    int size = -1;
    EXPECT_EQ(ReadBack(root / "short", &head, &size), "<null>"); // shorter than a head
    EXPECT_EQ(size, 0);
    EXPECT_EQ(ReadBack(root / "short", nullptr), "12345");
    EXPECT_EQ(CFileEx::GetVersion((root / "short").c_str()), TVersionHead());

    EXPECT_EQ(ReadBack(root / "missing", &head, &size), "<null>");
    EXPECT_EQ(CFileEx::GetVersion((root / "missing").c_str()), TVersionHead());
    EXPECT_EQ(CFileEx::GetFileLen((root / "missing").c_str()), 0);
    EXPECT_EQ(CFileEx::GetLastWriteTime((root / "missing").c_str()), (FILETIME{0, 0}));

    // A head with no data: nothing to hand out, but the head is filled.
    const TVersionHead only(1000, 0, 32, 0);
    ASSERT_TRUE(CFileEx::WriteWholeFile((root / "head").c_str(), nullptr, 0, &only));
    TVersionHead got;
    EXPECT_EQ(ReadBack(root / "head", &got, &size), "<null>");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(got, only);
    got = TVersionHead();
    EXPECT_EQ(ReadBackInto(root / "head", &got, &size), "<null>");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(got, only);
    EXPECT_EQ(ReadBackInto(root / "short", &got), "<null>");
    EXPECT_EQ(ReadBackInto(root / "missing", nullptr), "<null>");
    EXPECT_EQ(ReadBackInto(root.path(), nullptr), "<null>");

    // Reading at a folder fails cleanly.
    EXPECT_EQ(ReadBack(root.path(), nullptr), "<null>");
}

// Reading into the caller's memory: the room is asked once for exactly the
// data's size, a refusal reads nothing more, and reads that come in pieces
// or end early behave as the whole-file read does.
TEST(CFileEx, ReadIntoCallersMemory) {
    TempDir root;
    const std::string path = root / "f.dat";
    const TVersionHead onDisk(1003, 1, 2, 3);
    const std::string data(70000, 'x');
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), data.data(), static_cast<int>(data.size()), &onDisk));

    TVersionHead head(1003, 0, 0, 0);
    int size = -1, asked = 0;
    EXPECT_FALSE(CFileEx::ReadWholeFileInto(path.c_str(), size, &head, [&](int bytes) -> void* {
        asked = bytes;
        return nullptr;
    }));
    EXPECT_EQ(asked, static_cast<int>(data.size()));
    EXPECT_EQ(size, 0);

    CFaultFileSystem faults;
    ScopedFileSystem install(faults);
    faults.SetShortReads(1000);
    head = TVersionHead(1003, 0, 0, 0);
    EXPECT_EQ(ReadBackInto(path, &head, &size), data);
    EXPECT_EQ(head, onDisk);
    faults.Reset();
    faults.SetReadsEndAfter(16 + 5000);
    EXPECT_EQ(ReadBackInto(path, &head, &size), "<null>");
    EXPECT_EQ(size, 0);
}

TEST(CFileEx, TailReadTakesAtMostTheData) {
    TempDir root;
    const TVersionHead head(1002, 0, 0, 0);
    ASSERT_TRUE(CFileEx::WriteWholeFile((root / "t").c_str(), "abcdef", 6, &head));
    for (auto [n, want] : {std::pair<int, std::string>{2, "ef"}, {6, "abcdef"}, {100, "abcdef"}, {0, "<null>"}}) {
        TVersionHead h(1002, 0, 0, 0);
        int size = -1;
        char* p = CFileEx::TailReadFile((root / "t").c_str(), n, size, &h);
        EXPECT_EQ(p ? std::string(p, static_cast<size_t>(size)) : "<null>", want) << n;
        CFileEx::FreeReadData(p);
    }
}

TEST(CFileEx, AddDataAppendsAndCreates) {
    TempDir root;
    const std::string path = BackslashPath(root, "P.txt");
    EXPECT_TRUE(CFileEx::AddData(path.c_str(), "abc", 3));
    EXPECT_EQ(CFileEx::GetFileLen(path.c_str()), 3);
    EXPECT_TRUE(CFileEx::AddData(path.c_str(), "de", 2));
    EXPECT_EQ(ReadWhole(root / "P.txt"), "abcde");
    EXPECT_FALSE(CFileEx::AddData((root / "nofolder/x").c_str(), "a", 1));
    EXPECT_TRUE(CFileEx::DeleteFileA(path.c_str()));
    EXPECT_FALSE(CFileEx::DeleteFileA(path.c_str()));
}

TEST(CFileEx, WriteSetsLastWriteTimeExactly) {
    TempDir root;
    const std::string path = BackslashPath(root, "MARKET.Dt");
    // 2021-03-05 06:07:59.1234567 UTC as a FILETIME.
    const FILETIME ft = U64ToFileTime(kFileTimeUnixEpoch + 1614924479ULL * 10000000ULL + 1234567ULL);
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), "x", 1, nullptr, ft));
    EXPECT_EQ(CFileEx::GetLastWriteTime(path.c_str()), ft);
}

TEST(CFileEx, FailedWriteLeavesOldFileWhole) {
    TempDir root;
    const std::string path = root / "keep.dat";
    const TVersionHead head(1001, 0, 0, 0);
    ASSERT_TRUE(CFileEx::WriteWholeFile(path.c_str(), "old contents", 12, &head));
    const std::string before = ReadWhole(path);

    bool wrote;
    {
        CFaultFileSystem full;
        full.SetDiskFull(64);  // the write fails midway
        ScopedFileSystem use(full);
        std::string big(1000, 'n');
        wrote = CFileEx::WriteWholeFile(path.c_str(), big.data(), static_cast<int>(big.size()), &head);
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(ReadWhole(path), before);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(root.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // A folder that cannot exist (its parent is a file), and a target that is a folder.
    EXPECT_FALSE(CFileEx::WriteWholeFile((path + "\\inner.dat").c_str(), "x", 1, nullptr));
    std::filesystem::create_directory(root / "dir");
    EXPECT_FALSE(CFileEx::WriteWholeFile((root / "dir").c_str(), "x", 1, nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(root / "dir"));
    EXPECT_FALSE(CFileEx::WriteWholeFile(path.c_str(), nullptr, 5, nullptr)); // size without data
    EXPECT_EQ(ReadWhole(path), before);

    // A read-only folder: the write fails at its first step (no temporary file can be made).
    EXPECT_TRUE(FailsInReadOnlyFolder(root.path(), [&] {
        return CFileEx::WriteWholeFile((root.path() + "\\keep.dat").c_str(), "new", 3, &head);
    }));
    EXPECT_EQ(ReadWhole(path), before);
    entries = 0;
    for (auto& e : std::filesystem::directory_iterator(root.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2); // keep.dat and dir
}
