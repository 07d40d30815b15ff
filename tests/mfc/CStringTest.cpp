/*
 * Pins down the byte string class: splitting, comparing, case changes, searching, trimming,
 * formatting and direct buffer access. The strings hold GBK bytes, so several cases use
 * double-byte characters whose second byte looks like an ASCII letter. Index arguments out of
 * range are expected to be clamped or to find nothing. The tests share no state, and only the
 * tokenizing table goes through a helper.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mfc/mfc.h"

namespace {

// Collects tokens until the position turns negative, which is the end signal; an empty result
// alone is not used to stop. The position carries the progress between calls and must start at 0.
std::vector<std::string> Tokens(const CString& s, const char* delims) {
    std::vector<std::string> out;
    int pos = 0;
    for (;;) {
        CString t = s.Tokenize(delims, pos);
        if (pos < 0) {
            EXPECT_TRUE(t.IsEmpty());
            break;
        }
        out.push_back(t.GetString());
    }
    return out;
}

}  // namespace

TEST(CString, TokenizeSkipsEmptyTokens) {
    struct Case {
        const char* text;
        const char* delims;
        std::vector<std::string> want;
    } cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {",,a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"1, 2;3", ", ;", {"1", "2", "3"}},
        {"abc", ",", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, c.delims), c.want) << c.text;
}

TEST(CString, TokenizeAtEndKeepsReturningEmpty) {
    CString s("x");
    int pos = 0;
    EXPECT_EQ(s.Tokenize(",", pos), "x");
    EXPECT_TRUE(s.Tokenize(",", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
    // A position of -1 may be passed back in and stays -1, so a loop that calls once too often
    // does not start over.
    EXPECT_TRUE(s.Tokenize(",", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
}

TEST(CString, CompareNoCaseFoldsAsciiOnly) {
    EXPECT_EQ(CString("SH600000").CompareNoCase("sh600000"), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CString("abd").CompareNoCase("ABC"), 0);
    EXPECT_LT(CString("ab").CompareNoCase("ABC"), 0);
    // Bytes above 0x7F are compared as they are (and as unsigned).
    EXPECT_NE(CString("\xC9\xCF").CompareNoCase("\xE9\xCF"), 0);
    // The trail byte of a double-byte character is no letter: 0x81 0x61 and
    // 0x81 0x41 are two different characters.
    EXPECT_GT(CString("\x81\x61").CompareNoCase("\x81\x41"), 0);
    // The literals are split because a hex escape would otherwise swallow the following B or b as
    // another digit.
    EXPECT_EQ(CString("a\x81\x61" "B").CompareNoCase("A\x81\x61" "b"), 0);
    EXPECT_GT(CString("\xC9").Compare("a"), 0);
    EXPECT_EQ(CString("abc").Compare("abc"), 0);
}

TEST(CString, MakeUpperLeavesGbkTrailBytes) {
    // "乤" is 0x81 0x61 and "奲" 0x8A 0x62: their trail bytes are 'a' and 'b'.
    CString s("x\x81\x61y\x8A\x62z");
    // Changing case has to step over whole characters: raising 0x61 to 0x41 after 0x81 would
    // produce a different character.
    s.MakeUpper();
    EXPECT_EQ(s, "X\x81\x61Y\x8A\x62Z");
    CString u("A\x81\x41" "B");
    u.MakeLower();
    EXPECT_EQ(u, "a\x81\x41" "b");
}

TEST(CString, FindMidLeftRightClampAndSearch) {
    CString s("600000.SH");
    EXPECT_EQ(s.Find('.'), 6);
    EXPECT_EQ(s.Find('.', 7), -1);
    EXPECT_EQ(s.Find("SH"), 7);
    EXPECT_EQ(s.Find("SH", 100), -1);
    EXPECT_EQ(s.ReverseFind('0'), 5);
    EXPECT_EQ(s.Mid(7), "SH");
    EXPECT_EQ(s.Mid(3, 100), "000.SH");
    EXPECT_EQ(s.Mid(100), "");
    // A negative start becomes 0 while the count stays 3, so the result is not shortened by the
    // two missing positions.
    EXPECT_EQ(s.Mid(-2, 3), "600");
    EXPECT_EQ(s.Left(3), "600");
    EXPECT_EQ(s.Left(100), s);
    EXPECT_EQ(s.Right(2), "SH");
    EXPECT_EQ(s.Right(0), "");
}

TEST(CString, ReplaceTrimAndFormat) {
    CString p("a\\b\\c");
    EXPECT_EQ(p.Replace("\\", "//"), 2);
    EXPECT_EQ(p, "a//b//c");
    EXPECT_EQ(p.Replace('/', '-'), 4);
    EXPECT_EQ(p.Replace("", "x"), 0);

    CString t("  \t x y \r\n");
    t.Trim();
    EXPECT_EQ(t, "x y");
    CString z("00120");
    // Trimming stops at the first other character, so the zero at the end of "00120" stays.
    z.TrimLeft('0');
    EXPECT_EQ(z, "120");
    CString q("[abc]]");
    q.TrimRight("]");
    EXPECT_EQ(q, "[abc");

    CString f;
    f.Format("%s\\%s", "SysData", "SH");
    EXPECT_EQ(f, "SysData\\SH");
    // The result must be complete before the old text is overwritten, since the argument points
    // into the same string.
    f.Format("%s-%d", f.GetString(), 7); // an argument that is the string itself
    EXPECT_EQ(f, "SysData\\SH-7");
    f.AppendFormat("/%05.1f", 2.25);
    // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, and is padded with zeros
    // to five places.
    EXPECT_EQ(f, "SysData\\SH-7/002.2");
    CString big;
    big.Format("%0300d", 1);
    EXPECT_EQ(big.GetLength(), 300);
}

TEST(CString, BufferAndOperators) {
    CString s;
    char* buf = s.GetBuffer(16);
    // A buffer asked for 16 characters also has room for the terminator, hence 17; releasing it
    // then takes the length from that terminator.
    std::snprintf(buf, 17, "%s", "abc");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s, "abc");

    CString withNul("a\0b", 3);
    EXPECT_EQ(withNul.GetLength(), 3);
    EXPECT_EQ(CString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(CString('x', 3), "xxx");

    CString c = CString("a") + "b" + 'c' + CString("d");
    EXPECT_EQ(c, "abcd");
    c += "e";
    EXPECT_EQ(c.GetAt(4), 'e');
    EXPECT_EQ(c.GetAt(5), '\0');
    c.SetAt(0, 'A');
    EXPECT_STREQ(static_cast<const char*>(c), "Abcde");

    std::map<CString, int> m{{"b", 2}, {"a", 1}};
    EXPECT_EQ(m.begin()->first, "a");
    EXPECT_TRUE(CString("a") < CString("b"));
    EXPECT_TRUE(CString("\xB0") > CString("a")); // bytes compare unsigned
}
