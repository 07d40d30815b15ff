// The example host's --classes view over the handle store.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "HandleStore.h"
#include "HostClasses.h"
#include "QuoteHost.h"
#include "support/TestRoot.h"

using namespace handles_test;

namespace {

// Checks the printed class listing against an empty and a filled store, and that the command line
// switch for it is off unless given.
class HostClassesTest : public TestRoot {};

std::string Printed(int* shown)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    *shown = PrintClasses(out);
    // The stream must be closed before the text is read, as open_memstream updates the pointer and
    // size on flush or close; the buffer is then the caller's to free.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST_F(HostClassesTest, CategoriesWithTheirClassesAndCounts)
{
    int shown = -1;
    EXPECT_EQ(Printed(&shown), "Categories and classes (members):\n  none\n");
    EXPECT_EQ(shown, 0);

    FillStore();
    const std::string text = Printed(&shown);
    // The result counts classes, not categories: 6 + 5 + 2 = 13.
    EXPECT_EQ(shown, 13);
    // SHA shows 3 although its record lists no stocks; they come from its market-type classes.
    EXPECT_NE(text.find("  A股 (6 classes)\n           3  SHA\n           1  SZMain\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  板块 (5 classes)\n           2  行业-Bank\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  自选 (2 classes)\n           1  Mine\n           0  青穹手机\n"), std::string::npos) << text;
}

TEST(HostClassesArgs, TheSwitch)
{
    const char* argv[] = {"quote-host", "--site", "127.0.0.1:9000", "--classes"};
    QuoteHostOptions options;
    std::string error;
    ASSERT_TRUE(ParseQuoteHostArgs(4, const_cast<char**>(argv), &options, &error)) << error;
    EXPECT_TRUE(options.showClasses);
    QuoteHostOptions plain;
    // A count of 3 ends the same argument array just before the switch.
    ASSERT_TRUE(ParseQuoteHostArgs(3, const_cast<char**>(argv), &plain, &error));
    EXPECT_FALSE(plain.showClasses);
}

}  // namespace
