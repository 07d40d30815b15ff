/*
 * Checks file access, line reading and time spans against worked values. Each test that touches
 * files works in a temporary folder of its own. The tests that write close the file before opening
 * it again, so the later checks see what reached the disk and not what one object remembers. The
 * time span test is pure arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mfc/mfc.h"
#include "support/TempDir.h"

TEST(CFile, RoundTripThroughBackslashPath) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/SH");
    // Opened with backslashes but looked up below with slashes, so the exists check proves that
    // the path was converted and no file with a backslash in its name was made.
    const CString path = CString(dir.path().c_str()) + "\\SH\\data.bin";

    CFile out;
    ASSERT_TRUE(out.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    EXPECT_TRUE(out.Write("hello world", 11));
    EXPECT_EQ(out.GetLength(), 11u);
    out.Close();
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/SH/data.bin"));

    CFile in;
    ASSERT_TRUE(in.Open(path, CFile::modeReadWrite | CFile::shareDenyNone));
    EXPECT_EQ(in.Seek(6, CFile::begin), 6);
    // Zeroed and longer than the five bytes left after offset 6, so the short read is already
    // terminated for the string comparison.
    char buf[16] = {};
    EXPECT_EQ(in.Read(buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(in.GetPosition(), 11u);
    EXPECT_EQ(in.Read(buf, 4), 0u);
    // Cuts "hello world" to "hello" while the position still stands at 11, so the seeks below must
    // go by the new length.
    EXPECT_TRUE(in.SetLength(5));
    EXPECT_EQ(in.SeekToEnd(), 5u);
    in.SeekToBegin();
    EXPECT_EQ(in.Read(buf, sizeof buf), 5u);
    EXPECT_TRUE(in.Flush());
}

TEST(CFile, NoTruncateKeepsContent) {
    TempDir dir;
    const std::string path = dir.path() + "/a.txt";
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("abc", 3);
    f.Close();
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    EXPECT_EQ(f.GetLength(), 3u);
    f.SeekToEnd();
    f.Write("d", 1);
    f.Close();
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(f.GetLength(), 0u); // modeCreate alone truncates
}

TEST(CFile, OpenFailureFillsException) {
    TempDir dir;
    CFile f;
    CFileException e;
    EXPECT_FALSE(f.Open((dir.path() + "\\missing.bin").c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_lOsError, ENOENT);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Read(nullptr, 0), 0u);
    EXPECT_FALSE(f.Write("x", 1));

    CFileException d;
    EXPECT_FALSE(f.Open(dir.path().c_str(), CFile::modeRead, &d)); // a folder is no file
    EXPECT_EQ(d.m_cause, CFileException::accessDenied);
}

TEST(CStdioFile, ReadStringRemovesLineEnds) {
    TempDir dir;
    const std::string path = dir.path() + "/lines.txt";
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText));
        EXPECT_TRUE(f.WriteString("one\r\ntwo\n\nthree"));
    }
    CStdioFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeRead));
    CString line;
    std::vector<std::string> lines;
    while (f.ReadString(line)) lines.push_back(line.GetString());
    // The second of two adjacent line feeds yields an empty line, and the last line counts
    // although nothing ends it.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_TRUE(line.IsEmpty());

    // Position and Seek account for what was read ahead.
    f.SeekToBegin();
    ASSERT_TRUE(f.ReadString(line));
    // "one" and its two line end bytes make 5, however much was buffered; the raw read then has to
    // continue at "two".
    EXPECT_EQ(f.GetPosition(), 5u);
    char buf[4] = {};
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_STREQ(buf, "two");
}

TEST(CTimeSpan, PartsAndArithmetic) {
    CTimeSpan s(2, 3, 4, 5);
    EXPECT_EQ(s.GetDays(), 2);
    EXPECT_EQ(s.GetHours(), 3);
    EXPECT_EQ(s.GetMinutes(), 4);
    EXPECT_EQ(s.GetSeconds(), 5);
    EXPECT_EQ(s.GetTotalSeconds(), 2 * 86400 + 3 * 3600 + 4 * 60 + 5);
    // 2 days 03:04:05 less 3 days is -75355 seconds, under one whole day, so the day part is 0 and
    // not -1.
    CTimeSpan d = s - CTimeSpan(3, 0, 0, 0);
    EXPECT_EQ(d.GetTotalSeconds(), -(86400 - 3 * 3600 - 4 * 60 - 5));
    EXPECT_EQ(d.GetDays(), 0); // truncated toward zero
    d += CTimeSpan(1, 0, 0, 0);
    EXPECT_EQ(d, s - CTimeSpan(2, 0, 0, 0));
    EXPECT_LT(-s, CTimeSpan());
}
