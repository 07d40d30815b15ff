// The table generator's output, read back by the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PinyinTables.h"
#include "WordVoice.h"
#include "WordVoiceTestAccess.h"
#include "support/TempDir.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace {

// A few lines in the dictionary's own form (code points of 平 安 银 行 中 长, and a rare one).
const char* const kDictionary = R"(package pinyin
var PinyinDict = map[int]string{
	0x5E73: "píng",
	0x5B89: "ān",
	0x94F6: "yín",
	0x884C: "xíng,háng,hàng,héng",
	0x4E2D: "zhōng,zhòng",
	0x957F: "cháng,zhǎng",
	0x7EFF: "lǜ,lù",
	0x20000: "hē",
	garbage line
}
)";

// Writes both generated tables into a fresh test root before each test. The loaded tables outlive
// a single test, so they are reset before and after, or one test could answer from the files of
// another.
class PinyinTables : public TestRoot
{
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        TWordVoiceTestAccess::ResetTables();
        ASSERT_TRUE(g_CreateDirectory(PathIn("Config").c_str()));
        const auto chars = pinyintables::ParseDictionary(kDictionary);
        WriteWhole(PathIn("Config/PY.DAT"), pinyintables::MakePyDat(chars));
        WriteWhole(PathIn("Config/MultiPinyin.xml"), pinyintables::MakeMultiPinyinXml(chars));
    }
    void TearDown() override
    {
        TWordVoiceTestAccess::ResetTables();
        TestRoot::TearDown();
    }
};

TEST_F(PinyinTables, ParsesTheDictionary)
{
    const auto chars = pinyintables::ParseDictionary(kDictionary);
    ASSERT_EQ(chars.size(), 7u) << "the character outside GBK and the garbage line are left out";
    // Strictly ascending codes show that the table is sorted and holds no character twice.
    for (size_t i = 1; i < chars.size(); ++i)
        EXPECT_LT(chars[i - 1].word, chars[i].word);
    EXPECT_EQ(pinyintables::StripTones("zhǎng"), "zhang");
    // The letter ü is written as v, and a syllable holding anything but letters, such as the digit
    // here, gives an empty string.
    EXPECT_EQ(pinyintables::StripTones("lǜ"), "lv");
    EXPECT_EQ(pinyintables::StripTones("a1"), "");
}

TEST_F(PinyinTables, TheLibraryReadsTheGeneratedTables)
{
    // 平安银行 in GBK.
    const std::string name = "\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0";
    std::string out(name.size() + 1, '\0');
    TWordVoice::FindPyjc(name.data(), static_cast<int>(name.size()), out.data());
    // The single-reading table takes the first reading listed, xíng, so 行 gives X.
    EXPECT_STREQ(out.c_str(), "PAYX");

    std::vector<char> m(8 * 8);
    int n = 0;
    ASSERT_TRUE(TWordVoice::MakeMultiPinyinString(name.c_str(), "", m.data(), n, 8, 8));
    // The four readings of 行 start with X, H, H and H. Repeated initials count once and come out
    // in alphabetical order, which leaves two spellings with H first.
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(&m[0], "PAYH");
    // Each spelling fills a row of 8 characters, so the second one starts at offset 8.
    EXPECT_STREQ(&m[8], "PAYX");
}

}  // namespace
