// The log behind a log handle.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "util/util.h"
#include "win/win.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // Reads the file in binary, so a stray carriage return would stay in the text and fail a
    // comparison. getline drops the newline, which would hide an unfinished last line, hence the
    // check on the last character first. A file that can't be opened gives no lines.
    std::vector<std::string> Lines() const {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        std::vector<std::string> lines;
        std::istringstream split(text);
        for (std::string line; std::getline(split, line);) lines.push_back(line);
        return lines;
    }
    // Must stay ahead of m_dir and m_path: members are initialised in declaration order and both
    // are built from it.
    TempDir m_tmp{"logtest"};
    const std::string m_dir = m_tmp.path();
    const std::string m_path = m_tmp / "quote.log";
};

TEST_F(LogTest, NullHandleWritesNothing) {
    EXPECT_EQ(Util_WriteLOG(nullptr, 0, 4, "Channel\\QuoteChannel", "f", 1, "x %d", 1), 0);
    Util_CloseLOG(nullptr);
}

TEST_F(LogTest, OneLineWithTimeLevelFileFunctionLineAndText) {
    // The expected stamps are in local time, so the zone is fixed first; tzset makes the C library
    // read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    ScopedManualClock clock(0, ManualClock::kDefaultWallClock);
    // Gives the .250 at the end of each expected stamp.
    ManualClock::Advance(250);
    void* log = Util_OpenLOG(m_path.c_str(), UTIL_LOG_LEVEL_INFO);
    ASSERT_NE(log, nullptr);
    struct Case {
        int level;
        const char* fmt;
        const char* text;  // null: filtered out
    } cases[] = {
        {1, "dropped %d", nullptr},
        {2, "Market(%d) time: %d", "Market(1) time: 7"},
        {3, "two\nlines\r\n", "two lines"},  // line ends inside become spaces, trailing ones go
        {4, "", ""},
    };
    for (const Case& c : cases) {
        // Each case passes the same two arguments, 1 and 7; a format with fewer conversions leaves
        // the rest unused.
        const int n = Util_WriteLOG(log, 0, c.level, "QuoteDataManager\\MarketImpl", "CMarketImpl::Load", 123,
                                    c.fmt, 1, 7);
        // The empty text of the last case must still return a positive number, because its prefix
        // is written; only the level 1 call may not.
        EXPECT_EQ(n > 0, c.text != nullptr) << c.fmt;
    }
    Util_CloseLOG(log);
    // A threshold of 0 lets level 1 through, which the INFO handle dropped above.
    log = Util_OpenLOG(m_path.c_str(), 0);  // appends
    Util_WriteLOG(log, 0, 1, "f", "g", 9, "again");
    Util_CloseLOG(log);
    const std::vector<std::string> expected = {
        "2024-01-02 09:30:00.250 L2 QuoteDataManager\\MarketImpl CMarketImpl::Load:123 Market(1) time: 7",
        "2024-01-02 09:30:00.250 L3 QuoteDataManager\\MarketImpl CMarketImpl::Load:123 two lines",
        "2024-01-02 09:30:00.250 L4 QuoteDataManager\\MarketImpl CMarketImpl::Load:123 ",
        "2024-01-02 09:30:00.250 L1 f g:9 again",
    };
    EXPECT_EQ(Lines(), expected);
    // The environment belongs to the whole process, so the zone would otherwise outlive this test.
    unsetenv("TZ");
    tzset();
}

TEST_F(LogTest, ConcurrentWritersGiveWholeLines) {
    void* log = Util_OpenLOG((m_dir + "\\quote.log").c_str(), 0);  // backslashes work too
    ASSERT_NE(log, nullptr);
    const std::string payload(300, 'p');
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The thread number goes in twice, as the line number and in the text, so that the two
            // can be compared after parsing. t is captured by value because the loop goes on
            // changing it.
            for (int i = 0; i < kLines; ++i) Util_WriteLOG(log, 0, 2, "file", "func", t, "%d %d %s", t, i, payload.c_str());
        });
    }
    for (std::thread& t : threads) t.join();
    Util_CloseLOG(log);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
    // Asks for exactly 300 p's up to the end of the line, so a record that is cut short or mixed
    // with another doesn't match. One digit is enough for threads 0 to 7.
    const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} L2 file func:(\d) (\d) (\d+) p{300}$)");
    // Holds the next index expected from each writer; lines of different writers may interleave
    // freely.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[1]), t);
        EXPECT_EQ(std::stoi(m[3]), next[t]++);  // each writer's lines in its own order
    }
}

TEST_F(LogTest, TheLevelIsTestedBeforeAnythingIsFormatted) {
    void* log = Util_OpenLOG(m_path.c_str(), UTIL_LOG_LEVEL_WARN);
    ASSERT_NE(log, nullptr);
    // Formatting this argument would read through an invalid pointer: a filtered call never does.
    const char* poison = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(Util_WriteLOG(log, 0, UTIL_LOG_LEVEL_INFO, "f", "g", 1, "%s", poison), 0);
    EXPECT_GT(Util_WriteLOG(log, 0, UTIL_LOG_LEVEL_WARN, "f", "g", 2, "%s", "kept"), 0);
    Util_CloseLOG(log);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // WARN is printed as L3, and the only line comes from the second call, g:2.
    EXPECT_NE(lines[0].find(" L3 f g:2 kept"), std::string::npos) << lines[0];
}

// Opening doesn't create a missing parent folder; both that and a null path are reported as a null
// handle.
TEST_F(LogTest, OpenFailsForAMissingFolder) {
    EXPECT_EQ(Util_OpenLOG((m_dir + "/none/quote.log").c_str(), 0), nullptr);
    EXPECT_EQ(Util_OpenLOG(nullptr, 0), nullptr);
}

}  // namespace
