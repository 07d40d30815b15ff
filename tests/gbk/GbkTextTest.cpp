// Every GBK literal of the library equals iconv's GBK form of its UTF-8 text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "GbkText.h"
#include "vekutil/vekutil.h"

namespace {

// glibc's iconv directly, strict: false for a text with any character that has no GBK form.
bool IconvToGbk(const std::string& utf8, std::string& gbk) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> out(utf8.size() * 2 + 8);
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    gbk.assign(out.data(), out.size() - dstLeft);
    return ok;
}

}  // namespace

TEST(GbkText, EveryEntryMatchesIconv) {
    ASSERT_GT(kGbkTextCount, 0u);
    for (const TGbkTextEntry& e : kGbkTextTable) {
        EXPECT_GT(e.gbkSize, 0u) << e.name;
        EXPECT_EQ(std::strlen(e.gbk), e.gbkSize) << e.name << ": a NUL inside the bytes";
        std::string gbk;
        ASSERT_TRUE(IconvToGbk(e.utf8, gbk)) << e.name << ": no GBK form";
        EXPECT_EQ(gbk, std::string(e.gbk, e.gbkSize)) << e.name;
        // The library's own converter gives the same bytes.
        int n = -1;
        const char* converted = CCodeConversion::UTF8ToGB2312(e.utf8, -1, &n);
        EXPECT_EQ(std::string(converted, static_cast<size_t>(n)), gbk) << e.name;
    }
}
