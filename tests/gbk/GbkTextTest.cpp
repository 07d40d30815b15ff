// Every GBK literal of the library equals iconv's GBK form of its UTF-8 text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "GbkText.h"
#include "vekutil/vekutil.h"

TEST(GbkText, EveryEntryMatchesIconv) {
    ASSERT_GT(kGbkTextCount, 0u);
    for (const TGbkTextEntry& e : kGbkTextTable) {
        int n = -1;
        const char* converted = CCodeConversion::UTF8ToGB2312(e.utf8, -1, &n);
        const std::string gbk(converted, static_cast<size_t>(n));
        EXPECT_EQ(gbk, std::string(e.gbk, e.gbkSize)) << e.name;
        EXPECT_GT(e.gbkSize, 0u) << e.name;
        EXPECT_EQ(std::strlen(e.gbk), e.gbkSize) << e.name << ": a NUL inside the bytes";
        // A '?' that the UTF-8 text does not have marks a character without a GBK form.
        const std::string utf8(e.utf8);
        EXPECT_EQ(std::count(gbk.begin(), gbk.end(), '?'), std::count(utf8.begin(), utf8.end(), '?')) << e.name;
    }
}
