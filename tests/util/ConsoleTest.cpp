// The console of the platform (WriteCon): standard error, never the host's standard output, and a
// switch a host can turn off by a call or by the environment variable QUOTEDATA_CONSOLE.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "vekutil/vekutil.h"

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("QUOTEDATA_CONSOLE");
        ResetConsoleOutput();
    }
    // What two console lines wrote to standard output and standard error.
    static std::pair<std::string, std::string> WriteTwoLines() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        WriteCon(6, "CQuoteDataManager::InitQuoteDataManager: time: %d\n", 12);
        WriteCon("[SaveFile]%s ,Market=%d\n", "a.xml", 1);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        return {out, err};
    }
};

const char kTwoLines[] = "CQuoteDataManager::InitQuoteDataManager: time: 12\n[SaveFile]a.xml ,Market=1\n";

TEST_F(ConsoleTest, LinesGoToStandardErrorNeverToStandardOutput) {
    ResetConsoleOutput();
    EXPECT_TRUE(IsConsoleOutputOn());
    const auto [out, err] = WriteTwoLines();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, kTwoLines);
}

TEST_F(ConsoleTest, AHostSwitchesItOffAndOnAgain) {
    SetConsoleOutput(false);
    EXPECT_FALSE(IsConsoleOutputOn());
    auto [out, err] = WriteTwoLines();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    SetConsoleOutput(true);
    std::tie(out, err) = WriteTwoLines();
    EXPECT_EQ(err, kTwoLines);
}

TEST_F(ConsoleTest, TheEnvironmentVariableSetsTheDefault) {
    struct Case {
        const char* value;  // null: unset
        bool on;
    };
    for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"", true}, Case{nullptr, true}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("QUOTEDATA_CONSOLE", c.value, 1);
        else
            unsetenv("QUOTEDATA_CONSOLE");
        ResetConsoleOutput();
        EXPECT_EQ(IsConsoleOutputOn(), c.on);
        const auto [out, err] = WriteTwoLines();
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, c.on ? kTwoLines : "");
    }
    // A call of the host overrides the environment.
    setenv("QUOTEDATA_CONSOLE", "0", 1);
    ResetConsoleOutput();
    SetConsoleOutput(true);
    EXPECT_TRUE(IsConsoleOutputOn());
}

}  // namespace
