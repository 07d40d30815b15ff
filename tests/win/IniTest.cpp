// INI files: reads, writes, deletions, GBK names, buffer rules, the bytes on disk.
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "vekutil/FileSeam.h"
#include "win/win.h"

namespace {

// GBK texts used below.
#define SH "\xC9\xCF\xBA\xA3"                  // 上海
#define AH "AH\xB9\xC9\xB6\xD4\xD5\xD5"        // AH股对照
#define ZW "\xD6\xD0\xCE\xC4"                  // 中文
#define GBK_A_UPPER "\x81\x41"                 // a double-byte character whose trail byte is 'A'
#define GBK_A_LOWER "\x81\x61"                 // a different character: trail byte 'a'

const char kFixture[] =
    "; leading comment\n"
    "stray=before any section\r\n"
    "[General]\r\n"
    "  Name = Alpha  \r\n"
    "count=42\n"
    "neg=-17\n"
    "junk=12ab\n"
    "; a comment inside\r\n"
    "\r\n"
    "[ " SH " ]\r\n"
    ZW "=" ZW "\r\n"
    "[" AH "]\n"
    "1,600000=72,00001\n"
    "1,600001=\n"
    "novalue\n"
    "[" GBK_A_UPPER "]\n"
    "k=upper\n";

std::string Section(const char* buf, DWORD len) { return std::string(buf, len + 1); }

class IniTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m_file = Path("test.ini");
        WriteFile(m_file, kFixture);
    }
    std::string Get(const char* section, const char* key, const char* def = "<def>") {
        char buf[256];
        const DWORD n = GetPrivateProfileStringA(section, key, def, buf, sizeof buf, m_file.c_str());
        EXPECT_EQ(n, std::strlen(buf));
        return buf;
    }
    std::string m_file;
};

TEST_F(IniTest, ReadsValuesCaseInsensitivelyAndGbkOpaque) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "Name", "Alpha"},          // blanks around key and value removed
        {"GENERAL", "NAME", "Alpha"},          // ASCII case folded
        {"general", "Count", "42"},
        {SH, ZW, ZW},                          // GBK names and value, blanks inside [] ignored
        {AH, "1,600000", "72,00001"},
        {AH, "1,600001", ""},                  // present, empty
        {AH, "1,600002", "<def>"},             // missing key
        {"Missing", "Name", "<def>"},          // missing section
        {"General", "stray", "<def>"},         // nothing before the first section counts
        {GBK_A_UPPER, "K", "upper"},
        {GBK_A_LOWER, "k", "<def>"},           // a trail byte is never case-folded
    };
    for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(Get("Missing", "Name", nullptr), "");
}

TEST_F(IniTest, ReadsIntegers) {
    struct Case {
        const char* key;
        INT def;
        UINT expected;
    } cases[] = {{"count", 0, 42}, {"neg", 0, UINT(-17)}, {"junk", 0, 12}, {"name", 5, 0}, {"missing", 7, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileIntA("General", c.key, c.def, m_file.c_str()), c.expected) << c.key;
    }
    EXPECT_EQ(GetPrivateProfileIntA("General", "count", 3, Path("none.ini").c_str()), 3u);
}

TEST_F(IniTest, ReadsWholeSectionsAndNameLists) {
    char buf[256];
    DWORD n = GetPrivateProfileSectionA(AH, buf, sizeof buf, m_file.c_str());
    const std::string expected("1,600000=72,00001\0" "1,600001=\0" "novalue\0", 36);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(Section(buf, n), expected + '\0');

    std::vector<std::string> entries;
    ASSERT_TRUE(ReadProfileSection(m_file.c_str(), "ah\xB9\xC9\xB6\xD4\xD5\xD5", entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"1,600000=72,00001", "1,600001=", "novalue"}));
    EXPECT_FALSE(ReadProfileSection(m_file.c_str(), "Missing", entries));

    n = GetPrivateProfileStringA("General", nullptr, "", buf, sizeof buf, m_file.c_str());
    EXPECT_EQ(Section(buf, n), std::string("Name\0count\0neg\0junk\0\0", 21));
    n = GetPrivateProfileSectionNamesA(buf, sizeof buf, m_file.c_str());
    EXPECT_EQ(Section(buf, n), std::string("General\0" SH "\0" AH "\0" GBK_A_UPPER "\0\0", 8 + 5 + 9 + 3 + 1));
    EXPECT_EQ(ReadProfileSectionNames(m_file.c_str()).size(), 4u);
}

TEST_F(IniTest, BuffersTooSmallCutWholeEntriesAndNeverHalfACharacter) {
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    // "1,600000=72,00001\0" is 18 bytes: in 21 bytes only it fits, with the final NUL.
    DWORD n = GetPrivateProfileSectionA(AH, buf, 21, m_file.c_str());
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(std::string(buf, 19), std::string("1,600000=72,00001\0\0", 19));

    EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "", buf, 4, m_file.c_str()), 3u);
    EXPECT_STREQ(buf, "Alp");
    EXPECT_EQ(GetPrivateProfileStringA(SH, ZW, "", buf, 4, m_file.c_str()), 2u);  // not 3: no half 文
    EXPECT_STREQ(buf, "\xD6\xD0");
    buf[0] = 'X';
    EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "", buf, 0, m_file.c_str()), 0u);
    EXPECT_EQ(buf[0], 'X');
}

TEST_F(IniTest, MissingFileGivesDefaultsAndEmptySections) {
    const std::string missing = Path("none.ini");
    char buf[16] = "XXXXXXXX";
    EXPECT_EQ(GetPrivateProfileStringA("A", "b", "dflt", buf, sizeof buf, missing.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileSectionA("A", buf, sizeof buf, missing.c_str()), 0u);
    EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
    // Deleting from a missing file succeeds and creates nothing.
    EXPECT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, missing.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("A", "b", nullptr, missing.c_str()));
    EXPECT_NE(_access(missing.c_str(), 0), 0);
}

TEST_F(IniTest, WritesKeepOtherBytesAndEndEveryLineWithCrLf) {
    const std::string file = Path("w.ini");
    struct Step {
        const char* section;
        const char* key;
        const char* value;
    } steps[] = {
        {"S1", "a", "1"},
        {"s1", "B", "2"},          // same section, new key at its end
        {SH, ZW, ZW},              // new GBK section at the end of the file
        {"S1", "A", "3"},          // existing key replaced in place
        {"S2", "x", "y"},
        {"S1", "b", nullptr},      // key deleted
        {"s2", nullptr, nullptr},  // section deleted
    };
    for (const Step& s : steps) ASSERT_TRUE(WritePrivateProfileStringA(s.section, s.key, s.value, file.c_str()));
    EXPECT_EQ(ReadFile(file), "[S1]\r\nA=3\r\n[" SH "]\r\n" ZW "=" ZW "\r\n");

    // Comments and blank lines of an existing file stay; a new key goes after the section's last line.
    ASSERT_TRUE(WritePrivateProfileStringA("general", "added", "v", m_file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA(AH, nullptr, nullptr, m_file.c_str()));
    EXPECT_EQ(ReadFile(m_file),
              "; leading comment\r\nstray=before any section\r\n[General]\r\n  Name = Alpha  \r\ncount=42\r\n"
              "neg=-17\r\njunk=12ab\r\n; a comment inside\r\nadded=v\r\n\r\n[ " SH " ]\r\n" ZW "=" ZW "\r\n"
              "[" GBK_A_UPPER "]\r\nk=upper\r\n");
}

TEST_F(IniTest, WriteSectionReplacesEntriesGivenAsNulOrCrLfSeparatedLines) {
    // The form the library builds: lines separated by CR LF, the text ended by two NULs.
    const char crlfText[] = "1,600000=72,00001\r\n1,600002=\r\n\0";
    ASSERT_TRUE(WritePrivateProfileSectionA(AH, crlfText, m_file.c_str()));
    std::vector<std::string> entries;
    ASSERT_TRUE(ReadProfileSection(m_file.c_str(), AH, entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"1,600000=72,00001", "1,600002="}));
    EXPECT_EQ(Get(GBK_A_UPPER, "k"), "upper");  // the next section is untouched

    const char nulText[] = "a=1\0b=2\0";
    ASSERT_TRUE(WritePrivateProfileSectionA("New", nulText, m_file.c_str()));
    ASSERT_TRUE(ReadProfileSection(m_file.c_str(), "new", entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_NE(ReadFile(m_file).find("[New]\r\na=1\r\nb=2\r\n"), std::string::npos);

    ASSERT_TRUE(WritePrivateProfileSectionA("New", nullptr, m_file.c_str()));
    EXPECT_FALSE(ReadProfileSection(m_file.c_str(), "New", entries));
}

TEST_F(IniTest, SectionsHaveNoSizeLimit) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "1," + std::to_string(600000 + i) + "=72," + std::to_string(i) + "\r\n";
    text += '\0';
    ASSERT_TRUE(WritePrivateProfileSectionA(AH, text.c_str(), m_file.c_str()));
    std::vector<std::string> entries;
    ASSERT_TRUE(ReadProfileSection(m_file.c_str(), AH, entries));
    ASSERT_EQ(entries.size(), 20000u);
    EXPECT_EQ(entries[19999], "1,619999=72,19999");
    // The fixed buffer the library passes: whole entries up to its size, then size-2 is returned.
    std::vector<char> big(320000, 'X');
    EXPECT_EQ(GetPrivateProfileSectionA(AH, big.data(), 319999, m_file.c_str()), 319997u);
    std::size_t count = 0;
    for (const char* p = big.data(); *p; p += std::strlen(p) + 1) {
        ASSERT_LT(p - big.data(), 319999);
        EXPECT_EQ(p, entries[count]);
        ++count;
    }
    EXPECT_GT(count, 15000u);
    EXPECT_LT(count, 20000u);
}

TEST_F(IniTest, BackslashPathsAndFailedWrites) {
    std::filesystem::create_directory(Path("sub"));
    const std::string windowsStyle = m_dir + "\\sub\\x.ini";
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", windowsStyle.c_str()));
    EXPECT_EQ(ReadFile(Path("sub/x.ini")), "[S]\r\nk=v\r\n");
    EXPECT_EQ(Get("S", "k"), "<def>");  // a different file
    char buf[8];
    EXPECT_EQ(GetPrivateProfileStringA("s", "K", "", buf, sizeof buf, windowsStyle.c_str()), 1u);

    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", Path("nodir/x.ini").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", m_file.c_str()));
    // A failed rewrite leaves no temporary file behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(IniTest, AFailedRewriteLeavesTheOldFileWhole) {
    const std::string before = ReadFile(m_file);
    BOOL wrote, wroteSection;
    {
        CFaultFileSystem full;
        full.SetDiskFull(64);  // the rewrite fails midway
        ScopedFileSystem use(full);
        wrote = WritePrivateProfileStringA("General", "added", "v", m_file.c_str());
        wroteSection = WritePrivateProfileSectionA("New", "a=1\0", m_file.c_str());
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(wroteSection);
    EXPECT_EQ(ReadFile(m_file), before);
    EXPECT_EQ(Get("General", "added"), "<def>");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

}  // namespace
