/*
 * Checks how dates and times are packed, compared and converted. TDate holds year, month, day,
 * hour and minute in one 32-bit word with the year in the highest bits, so comparing words must
 * order them like comparing the fields in turn; a run over random pairs tests that.
 * CMarketTradeTime keeps each trading period both as HHMM and as minutes from midnight, and two
 * helpers convert between those forms.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "QuoteDataType.h"

namespace {

// Checks no ranges, so a test can pass fields that are too large on purpose; weekday and
// milliseconds stay 0.
SYSTEMTIME MakeSystemTime(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return st;
}

TEST(TDate, PacksTheExampleAndKeepsTheDateOnSetStdTime)
{
    TDate d;
    d = MakeSystemTime(2021, 3, 5, 14, 7, 59);
    EXPECT_EQ(d.GetStdDate(), 20210305u);
    EXPECT_EQ(d.GetStdTime(), 1407u);
    // Month, day, hour and minute without the year: 305 * 10000 + 1407. The leading zero of the
    // month is lost in the number.
    EXPECT_EQ(d.GetOldDateTime(), 3051407);
    // The seconds, 59, have no place in the word and are dropped.
    EXPECT_EQ(d.GetValue(), (2021u << 20) | (3u << 16) | (5u << 11) | (14u << 6) | 7u);

    // The stored bytes are the little-endian packed word.
    uint32_t raw = 0;
    std::memcpy(&raw, &d, sizeof(raw));
    EXPECT_EQ(raw, d.GetValue());

    // Date and time are set separately, and each call must leave the other half alone.
    d.SetStdTime(930);
    EXPECT_EQ(d.GetStdDate(), 20210305u);
    EXPECT_EQ(d.GetStdTime(), 930u);
    d.SetStdDate(19991231);
    EXPECT_EQ(d.GetStdDate(), 19991231u);
    EXPECT_EQ(d.GetStdTime(), 930u);
}

TEST(TDate, FieldsAreMaskedToTheirWidth)
{
    TDate d;
    // Each value is one full field width too large and must wrap within its own bits: 12 for the
    // year, 4 for the month, 5 each for day and hour, 6 for the minute. That leaves year 7, 2-3,
    // 4:05, hence 70203 and 405.
    d = MakeSystemTime(4096 + 7, 16 + 2, 32 + 3, 32 + 4, 64 + 5, 0);
    EXPECT_EQ(d.GetStdDate(), 70203u);
    EXPECT_EQ(d.GetStdTime(), 405u);
}

TEST(TDate, SameDayComparesByHourThenMinuteAndLaterYearIsGreater)
{
    TDate a, b, c;
    // The minute 59 is larger than 0, but the hour has to decide first.
    a = MakeSystemTime(2021, 3, 5, 9, 59, 0);
    b = MakeSystemTime(2021, 3, 5, 10, 0, 0);
    c = MakeSystemTime(2022, 1, 1, 0, 0, 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(c > b);
    TDate earlyNextYear;
    earlyNextYear = MakeSystemTime(2022, 1, 1, 0, 0, 0);
    TDate lateThisYear;
    lateThisYear = MakeSystemTime(2021, 12, 31, 23, 59, 0);
    EXPECT_TRUE(earlyNextYear > lateThisYear);
}

TEST(TDate, PackedOrderEqualsFieldOrder)
{
    // The fixed seed makes a failure repeatable, and the index in the message finds the pair.
    std::mt19937 rng(20210305);
    // Days up to 31 are drawn for any month; the word stores fields and needs no real calendar
    // date.
    std::uniform_int_distribution<int> year(0, 4095), month(1, 12), day(1, 31), hour(0, 23), minute(0, 59);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int i = 0; i < 5000; ++i) {
        int f1[5] = {year(rng), month(rng), day(rng), hour(rng), minute(rng)};
        int f2[5] = {f1[0], f1[1], f1[2], f1[3], f1[4]};
        // Share a prefix now and then so that the lower fields decide.
        const int shared = coin(rng) ? static_cast<int>(rng() % 5) : 0;
        // The first `shared` fields are copied from f1; at 4 only the minute is left to decide.
        f2[0] = shared > 0 ? f1[0] : year(rng);
        f2[1] = shared > 1 ? f1[1] : month(rng);
        f2[2] = shared > 2 ? f1[2] : day(rng);
        f2[3] = shared > 3 ? f1[3] : hour(rng);
        f2[4] = minute(rng);
        TDate a, b;
        a.SetStdDate(f1[0] * 10000 + f1[1] * 100 + f1[2]);
        a.SetStdTime(f1[3] * 100 + f1[4]);
        b.SetStdDate(f2[0] * 10000 + f2[1] * 100 + f2[2]);
        b.SetStdTime(f2[3] * 100 + f2[4]);
        // Tuples compare field by field from the left, which is the order the packed word must
        // match.
        const auto ta = std::tie(f1[0], f1[1], f1[2], f1[3], f1[4]);
        const auto tb = std::tie(f2[0], f2[1], f2[2], f2[3], f2[4]);
        ASSERT_EQ(a < b, ta < tb) << i;
        ASSERT_EQ(a == b, ta == tb) << i;
        ASSERT_EQ(a > b, ta > tb) << i;
    }
}

TEST(CMarketTradeTime, AddPeriodTimeKeepsBothLists)
{
    CMarketTradeTime tt;
    EXPECT_TRUE(tt.empty());
    tt.SetMatchTime(TMarketPeriodTime(915, 925));
    tt.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
    tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
    // Crosses midnight: the ends are converted one by one to 1260 and 150, so the end lies below
    // the begin and readers must allow for that.
    tt.AddPeriodTime(TMarketPeriodTime(2100, 230));
    tt.AddPeriodTime(TMarketPeriodTime(2330, 2400));
    ASSERT_EQ(tt.size(), 3);
    const auto& hhmm = tt.GetPeriodTimeList();
    const auto& zero = tt.GetPeriodTimeFromZeroList();
    ASSERT_EQ(zero.size(), 3u);
    EXPECT_EQ(hhmm[1].m_Begin, 2100);
    EXPECT_EQ(hhmm[1].m_End, 230);
    EXPECT_EQ(zero[0].m_Begin, 570);
    EXPECT_EQ(zero[0].m_End, 690);
    EXPECT_EQ(zero[1].m_Begin, 1260);
    EXPECT_EQ(zero[1].m_End, 150);
    EXPECT_EQ(zero[2].m_Begin, 1410);
    EXPECT_EQ(zero[2].m_End, 0); // midnight is minute 0, never 1440

    // Drops both period lists together but keeps the two match times.
    tt.clear();
    EXPECT_TRUE(tt.empty());
    EXPECT_TRUE(tt.GetPeriodTimeFromZeroList().empty());
    EXPECT_EQ(tt.GetMatchTime().m_Begin, 915);
    EXPECT_EQ(tt.GetCloseMatchTime().m_End, 1500);
}

TEST(MinuteOfDay, ReducesIntoOneDay)
{
    struct Case { int hhmm; int minutes; } cases[] = {
        {0, 0}, {930, 570}, {1130, 690}, {2359, 1439}, {2400, 0}, {2401, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HHMMToMinuteOfDay(c.hhmm), c.minutes) << c.hhmm;
    // Negative input wraps back into the day before. As % keeps the sign in C++, -1 needs a
    // correction to reach minute 1439, which is 2359.
    struct Back { int minutes; int hhmm; } backs[] = {
        {0, 0}, {570, 930}, {1439, 2359}, {1440, 0}, {1441, 1}, {1440 + 570, 930}, {-1, 2359},
    };
    for (const auto& b : backs)
        EXPECT_EQ(MinuteOfDayToHHMM(b.minutes), b.hhmm) << b.minutes;
}

} // namespace
