// Pinyin initials over a small fixture table of our own.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "WordVoice.h"
#include "WordVoiceTestAccess.h"
#include "support/TempDir.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace {

// Turns the UTF-8 literals of this source into the GBK bytes that the library reads. The buffer
// starts larger than needed and is cut to what iconv wrote; a failed conversion fails the test but
// still returns the part converted.
std::string Gbk(const std::string& utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << utf8;
    out.resize(out.size() - outLeft);
    return out;
}

uint16_t Word(const std::string& utf8)
{
    const std::string g = Gbk(utf8);
    // The lead byte is the low half: 中 is D6 D0 in GBK and becomes 0xD0D6. Without the unsigned
    // casts, bytes above 0x7F would count as negative numbers.
    return static_cast<uint16_t>(static_cast<unsigned char>(g[0]) + 256 * static_cast<unsigned char>(g[1]));
}

// Gives each test an empty Config folder and unloaded tables. No table is written here, so a test
// must call WritePyDat or WriteMulti before it expects a lookup to succeed.
class WordVoice : public TestRoot
{
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        TWordVoiceTestAccess::ResetTables();
        ASSERT_TRUE(g_CreateDirectory(PathIn("Config").c_str()));
    }
    void TearDown() override
    {
        TWordVoiceTestAccess::ResetTables();
        TestRoot::TearDown();
    }

    // Writes the single-reading table as raw records, just as they lie in memory. 重 and 乐 are not
    // in it, so their readings can come only from the other table.
    void WritePyDat()
    {
        const std::vector<std::pair<std::string, const char*>> rows = {
            {"中", "ZHONG"}, {"国", "GUO"}, {"平", "PING"}, {"安", "AN"}, {"长", "CHANG"}, {"行", "XING"},
            {"和", "HE"},    {"银", "YIN"}};
        std::vector<TWordVoice> table;
        for (const auto& [ch, py] : rows) {
            TWordVoice r{};
            r.word = Word(ch);
            std::strncpy(r.pinyin, py, 7);
            table.push_back(r);
        }
        TWordVoice dash{};
        // An ASCII character is stored under its plain value. Its spelling differs from the
        // character itself, so a test can tell a lookup from a plain copy.
        dash.word = '-';
        std::strcpy(dash.pinyin, "_");
        table.push_back(dash);
        // The rows above are listed in no particular order, so the class's own comparison puts
        // them in table order before they are written.
        std::sort(table.begin(), table.end(), &TWordVoice::SortCompare);
        std::string bytes(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(TWordVoice));
        bytes += "xyz";  // a trailing part shorter than a record is ignored
        WriteWhole(PathIn("Config/PY.DAT"), bytes);
    }

    // Writes the table of characters with several readings. The entries mix blanks, commas and
    // semicolons on purpose, as all three must separate readings.
    void WriteMulti(const std::string& extraEntries = "")
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Root><MultiPinyin>\n";
        auto entry = [&](const std::string& word, const std::string& pinyin) {
            xml += "<Item Word=\"" + word + "\" Pinyin=\"" + pinyin + "\"/>\n";
        };
        entry(Gbk("长"), "chang,zhang");
        entry(Gbk("行"), "xing hang");
        entry(Gbk("和"), "he,huo;hu");
        entry(Gbk("重"), "zhong chong");
        // Six and eight letters, one on each side of the limit of seven.
        entry(Gbk("乐"), "abcdef abcdefgh");
        entry("A", "aa bb");  // a word of one byte: skipped
        xml += extraEntries;
        xml += "</MultiPinyin></Root>\n";
        WriteWhole(PathIn("Config/MultiPinyin.xml"), xml);
    }

    // Returns the initials of the first length bytes, or of the whole text when length is
    // negative. The buffer is filled with '#' and has one byte to spare, so a missing terminator
    // would show up in the result.
    static std::string Pyjc(const std::string& text, int length = -1)
    {
        const int n = length < 0 ? static_cast<int>(text.size()) : length;
        std::string out(static_cast<size_t>(n) + 1, '#');
        TWordVoice::FindPyjc(text.data(), n, out.data());
        return out.c_str();
    }

    // Splits the flat matrix into rows of a fixed width. Each row is copied by its width first and
    // cut at its terminator afterwards, because a completely filled row has no terminator and
    // would otherwise run into the next one.
    static std::vector<std::string> Lines(const std::vector<char>& m, int rows, int columns)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < rows; ++i)
            lines.emplace_back(std::string(&m[static_cast<size_t>(i * columns)], static_cast<size_t>(columns)).c_str());
        return lines;
    }
};

TEST_F(WordVoice, FindPyjcTable)
{
    WritePyDat();
    // Letters and digits are copied although the table has no entry for them. A character that is
    // merely unknown is skipped and the scan goes on, while a broken or cut double-byte character
    // stops it and keeps what was found so far.
    struct Case {
        const char* name;
        std::string text;
        int length;
        const char* expected;
    };
    const std::string zhong = Gbk("中");
    const Case cases[] = {
        {"two characters, a letter and a digit", Gbk("中国") + "A1", -1, "ZGA1"},
        {"a character missing from the table adds nothing", Gbk("中鑫国"), -1, "ZG"},
        {"a lead byte as the last byte of the range ends the output", zhong + "\xD6", -1, "Z"},
        {"the range ends inside a character", Gbk("中国"), 3, "Z"},
        {"a second byte below 0x40 ends the output", zhong + "\x81\x30" + zhong, -1, "Z"},
        {"other ASCII is looked up by its value", "a-b", -1, "a_b"},
        {"ASCII missing from the table adds nothing", "a b", -1, "ab"},
        {"length 0", Gbk("中"), 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pyjc(c.text, c.length), c.expected) << c.name;
}

// A failed load must not be remembered: the same calls that fail without files succeed once the
// files exist, with no reset between them.
TEST_F(WordVoice, MissingTablesAreTriedAgain)
{
    EXPECT_EQ(Pyjc(Gbk("中国")), "");
    int n = 0;
    std::vector<char> m(8 * 4);
    EXPECT_FALSE(TWordVoice::MakeMultiPinyinString(Gbk("长行").c_str(), nullptr, m.data(), n, 8, 4));

    WritePyDat();
    WriteMulti();
    EXPECT_EQ(Pyjc(Gbk("中国")), "ZG");
    EXPECT_TRUE(TWordVoice::MakeMultiPinyinString(Gbk("长行").c_str(), nullptr, m.data(), n, 8, 4));

    // Once loaded, a table is used until it is released.
    std::remove(PathIn("Config/PY.DAT").c_str());
    EXPECT_EQ(Pyjc(Gbk("中国")), "ZG");
    // Releasing the table forces the next lookup to load it again, and with the file gone that
    // lookup finds nothing.
    TWordVoice::DestroyWordVoid();
    EXPECT_EQ(Pyjc(Gbk("中国")), "");
}

TEST_F(WordVoice, MultiPinyinFirstChar)
{
    WriteMulti();
    char out[8] = {};
    EXPECT_TRUE(TWordVoiceTestAccess::FindMultiPinYinFirstChar(Word("长"), out));
    EXPECT_STREQ(out, "CZ");
    EXPECT_TRUE(TWordVoiceTestAccess::FindMultiPinYinFirstChar(Word("行"), out));
    // The letters come out in alphabetical order, not in the order of the entry, which lists xing
    // before hang.
    EXPECT_STREQ(out, "HX");
    EXPECT_FALSE(TWordVoiceTestAccess::FindMultiPinYinFirstChar(Word("和"), out)) << "all readings start with h";
    EXPECT_FALSE(TWordVoiceTestAccess::FindMultiPinYinFirstChar(Word("中"), out)) << "not in the table";
    EXPECT_FALSE(TWordVoiceTestAccess::FindMultiPinYinFirstChar(static_cast<uint16_t>('A'), out))
        << "a one-byte word is skipped";
}

TEST_F(WordVoice, ReadingsAreCutAtSevenLettersAndCapacityHolds)
{
    WriteMulti();
    char readings[8][8];
    int n = 0;
    ASSERT_TRUE(TWordVoiceTestAccess::FindMulPinYinAll(Word("乐"), false, readings, 8, n));
    // The limit splits a long reading instead of dropping its tail: "abcdefgh" gives "abcdefg" and
    // then "h", which with "abcdef" makes three.
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(readings[0], "abcdef");
    EXPECT_STREQ(readings[1], "abcdefg");
    EXPECT_STREQ(readings[2], "h");

    // With true, only initials are returned, and repeats are kept: he, huo and hu would give three
    // times "h", but the capacity of 2 stops after the second.
    ASSERT_TRUE(TWordVoiceTestAccess::FindMulPinYinAll(Word("和"), true, readings, 2, n));
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(readings[0], "h");
}

TEST_F(WordVoice, MakeMultiPinyinString)
{
    WritePyDat();
    WriteMulti();
    const int columns = 8;
    // Filled with 'x' so that the empty row expected after the last spelling proves that the call
    // ended the list itself.
    std::vector<char> m(static_cast<size_t>(8 * columns), 'x');
    int n = 0;

    ASSERT_TRUE(TWordVoice::MakeMultiPinyinString(Gbk("长行").c_str(), "", m.data(), n, 8, columns));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Lines(m, 5, columns), (std::vector<std::string>{"CH", "CX", "ZH", "ZX", ""}));

    ASSERT_TRUE(TWordVoice::MakeMultiPinyinString((Gbk("长中") + "1").c_str(), "", m.data(), n, 8, columns));
    // Only 长 has two initials; 中 takes its single one from the other table and the digit is
    // copied, so there are 2 x 1 x 1 spellings.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Lines(m, 3, columns), (std::vector<std::string>{"CZ1", "ZZ1", ""}));

    std::vector<char> small(static_cast<size_t>(2 * columns), 'x');
    ASSERT_TRUE(TWordVoice::MakeMultiPinyinString(Gbk("长行").c_str(), "", small.data(), n, 2, columns));
    // Four spellings exist, but the matrix has two rows, so the first two are kept and the call
    // still succeeds.
    EXPECT_EQ(Lines(small, 2, columns), (std::vector<std::string>{"CH", "CX"}));

    EXPECT_FALSE(TWordVoice::MakeMultiPinyinString(Gbk("中国").c_str(), "", m.data(), n, 8, columns))
        << "one spelling";
    EXPECT_FALSE(TWordVoice::MakeMultiPinyinString((Gbk("长") + "\xB3" "A").c_str(), "", m.data(), n, 8, columns))
        << "not valid GBK";
    EXPECT_FALSE(TWordVoice::MakeMultiPinyinString("", "", m.data(), n, 8, columns));
    // The count is 1 here and not 0, so callers must go by the return value, which is true only
    // for more than one spelling.
    EXPECT_EQ(n, 1);
}

TEST_F(WordVoice, FortyMultiReadingCharactersStayInsideTheMatrix)
{
    WritePyDat();
    WriteMulti();
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += Gbk(i % 2 == 0 ? "长" : "重");
    const int rows = 16;
    const int columns = 32;  // fewer columns than slots: the rest is dropped
    // The 16 extra bytes lie behind the matrix and must still hold 'x' after the call.
    std::vector<char> m(static_cast<size_t>(rows * columns) + 16, 'x');
    int n = 0;
    ASSERT_TRUE(TWordVoice::MakeMultiPinyinString(text.c_str(), "", m.data(), n, rows, columns));
    EXPECT_EQ(n, rows);  // 2^40 combinations, capped at the rows
    for (size_t i = static_cast<size_t>(rows * columns); i < m.size(); ++i)
        EXPECT_EQ(m[i], 'x');
    // The last column varies fastest; the first 16 lines leave the first 28 columns at their first letter.
    const std::vector<std::string> lines = Lines(m, rows, columns);
    EXPECT_EQ(lines[0].substr(0, 4), "CCCC");
    EXPECT_EQ(lines[1][31], 'Z');
    EXPECT_EQ(lines[1][30], 'C');
    EXPECT_EQ(lines[2][30], 'Z');
    EXPECT_EQ(lines[15].substr(28), "ZZZZ");
}

// The tables are still unloaded when the threads start, so the first lookups compete to load them.
TEST_F(WordVoice, FirstUseFromSeveralThreadsLoadsOnce)
{
    WritePyDat();
    WriteMulti();
    const std::string text = Gbk("长行中国");
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements never move; each thread writes only its own,
    // and they are read only after all have been joined.
    std::vector<std::string> results(6);
    std::vector<int> counts(6);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            results[static_cast<size_t>(t)] = Pyjc(text);
            std::vector<char> m(4 * 8);
            TWordVoice::MakeMultiPinyinString(text.c_str(), "", m.data(), counts[static_cast<size_t>(t)], 4, 8);
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(results[static_cast<size_t>(t)], "CXZG");
        // 长 and 行 have two initials each, 中 and 国 one, which makes 4 spellings and exactly fills
        // the four rows.
        EXPECT_EQ(counts[static_cast<size_t>(t)], 4);
    }
}

}  // namespace
