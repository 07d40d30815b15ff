// One parse of an INI file for many section reads: the same answers as the
// per-call section reader, as the file stood when it was loaded.
#include <string>
#include <vector>

#include "TempDir.h"
#include "win/win.h"

namespace {

using ProfileSnapshotTest = TempDirTest;

TEST_F(ProfileSnapshotTest, AnswersAsTheSectionReaderDidAtLoadTime) {
    const std::string text = "[A]\r\n0,600000=72,00001\r\n; note\r\n0,600001\r\n[b]\nk=v\n[A]\nsecond=ignored\n";
    const std::string file = Path("ref.ini");
    WriteFile(file, text);
    WriteFile(Path("now.ini"), text);
    CProfileSnapshot snapshot;
    std::vector<std::string> entries;
    EXPECT_FALSE(snapshot.ReadSection("A", entries));  // not loaded yet
    ASSERT_TRUE(snapshot.Load(file.c_str()));
    WriteFile(file, "[A]\nchanged=1\n");  // later changes are not seen
    for (const char* section : {"A", "a", "B", "Missing"}) {
        SCOPED_TRACE(section);
        std::vector<std::string> direct;
        const bool expected = ReadProfileSection(Path("now.ini").c_str(), section, direct);
        EXPECT_EQ(snapshot.ReadSection(section, entries), expected);
        EXPECT_EQ(entries, direct);
    }
    const CProfileSnapshot copy = snapshot;  // copies share the parsed file
    ASSERT_TRUE(copy.ReadSection("A", entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"0,600000=72,00001", "0,600001"}));
    EXPECT_FALSE(CProfileSnapshot().Load(Path("missing.ini").c_str()));
    CProfileSnapshot parsed;
    parsed.Parse(text);
    ASSERT_TRUE(parsed.ReadSection("b", entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"k=v"}));
}

// Texts where the lines of a section are easy to get wrong: every section of
// each reads as the per-call section reader reads it.
TEST_F(ProfileSnapshotTest, ReadsEverySectionAsTheSectionReaderDoes) {
    const std::vector<std::string> texts = {
        "  [ A ]  \r\n  key  =  value  \r\n\tk2\t=\r\n=v3\r\n  ;c\r\n\r\n[B",
        "[A]\r\nx=1\r\n[B]\r",                      // a last header without a line end
        "[A]x\r\nx=1\r\n[\xB0\xE5]\nq=\xB0\xE5\n",  // text after ']'; a GBK name
        "x=0\n[A]\n[B]\ny=2\n[A]\nz=3",                // an empty first A; a repeated A
        "[a]\rno=break\n[A]\r\n",                      // a bare CR is no line end
        "",
    };
    const std::string file = Path("case.ini");
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        WriteFile(file, texts[i]);
        CProfileSnapshot snapshot;
        snapshot.Parse(texts[i]);
        for (const char* section : {"A", "B", "a", "\xB0\xE5", "", "C"}) {
            SCOPED_TRACE(section);
            std::vector<std::string> direct, entries;
            const bool expected = ReadProfileSection(file.c_str(), section, direct);
            EXPECT_EQ(snapshot.ReadSection(section, entries), expected);
            EXPECT_EQ(entries, direct);
            // The views give the same entries: key, and "=" value when it has one.
            std::vector<CProfileSnapshot::Entry> views;
            EXPECT_EQ(snapshot.ReadSection(section, views), expected);
            std::vector<std::string> rebuilt;
            for (const CProfileSnapshot::Entry& e : views)
                rebuilt.push_back(std::string(e.name) + (e.hasEquals ? "=" + std::string(e.value) : std::string()));
            EXPECT_EQ(rebuilt, direct);
        }
    }
}

}  // namespace
