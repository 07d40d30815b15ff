/*
 * Tests a date-time value that is built from YYYYMMDD and HHMMSS numbers, separate fields, text or
 * a stored 64-bit number. Rejected input yields a value whose IsNotInit is true, so many tests
 * check that state before or instead of the fields. Calendar arithmetic has to be independent of
 * the time zone, while reading the current time has to follow it. The zone tests therefore change
 * TZ for a scope, and the current-time test also fixes the clock, so results don't depend on the
 * machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "vekutil/vekutil.h"

namespace {

// Sets TZ for the test's lifetime.
class ScopedTz {
public:
    // The environment belongs to the whole process, so instances must nest, and no other thread
    // should use local time meanwhile.
    explicit ScopedTz(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied because the pointer from getenv may become invalid once setenv changes the
        // variable.
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library reread TZ; without it, conversions could go on using the earlier
        // zone.
        tzset();
    }
    ~ScopedTz() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            // A variable that was absent is removed again, since an empty TZ is not the same as
            // none.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

// Century years are leap only when divisible by 400, so 29 February exists in 2000 but not in
// 1900. Zero months and zero days are rejected too.
TEST(CSmartTime, LeapYearsAndInvalidDates) {
    struct Case {
        uint32_t date;
        bool valid;
    } cases[] = {
        {20240229, true},  {20230229, false}, {20000229, true},  {19000229, false},
        {20210431, false}, {20211231, true},  {20211301, false}, {20210100, false},
        {0, false},
    };
    for (const Case& c : cases) {
        CSmartTime t(c.date, 0);
        EXPECT_EQ(!t.IsNotInit(), c.valid) << c.date;
        if (c.valid) {
            EXPECT_EQ(static_cast<uint32_t>(t.GetDatelong()), c.date);
        }
    }
    // Hours end at 23 and minutes at 59: 240000 is not taken as the next midnight, and 136000 has
    // minute 60.
    EXPECT_TRUE(CSmartTime(20210305, 240000).IsNotInit());
    EXPECT_TRUE(CSmartTime(20210305, 136000).IsNotInit());
}

TEST(CSmartTime, WeekdaysOfKnownDates) {
    struct Case {
        uint32_t date;
        int weekday; // 1 Monday .. 7 Sunday
    } cases[] = {
        {20240101, 1}, {20210305, 5}, {20000101, 6}, {20231231, 7},
        {19700101, 4}, {19691231, 3}, {20240229, 4}, {21000301, 1},
    };
    for (const Case& c : cases) {
        // Noon on 19691231 lies 43200 seconds before 1970. Division truncating toward zero would
        // put it on day 0, a Thursday, where rounding down gives day -1, the expected Wednesday.
        CSmartTime t(c.date, 120000);
        EXPECT_EQ(t.GetDayOfWeek(), c.weekday) << c.date;
        EXPECT_EQ(t.GetWeekDay(), c.weekday) << c.date;
    }
}

TEST(CSmartTime, FieldsAndSeasons) {
    CSmartTime t(20210305, 140759);
    EXPECT_EQ(t.GetYear(), 2021);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetDay(), 5);
    EXPECT_EQ(t.GetHour(), 14);
    EXPECT_EQ(t.GetMinute(), 7);
    EXPECT_EQ(t.GetSecond(), 59);
    EXPECT_EQ(t.GetTimelong(), 140759);
    // Index 0 is filler so that the month number can be the index. August, for example, expects
    // season 3, which starts in month 7.
    const int season[13] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    const int seasonMonth[13] = {0, 1, 1, 1, 4, 4, 4, 7, 7, 7, 10, 10, 10};
    for (int m = 1; m <= 12; ++m) {
        CSmartTime d(2021, m, 1, 0, 0, 0);
        EXPECT_EQ(d.GetSeason(), season[m]) << m;
        EXPECT_EQ(d.GetSeasonMonth(), seasonMonth[m]) << m;
    }
}

TEST(CSmartTime, MonthEndArithmetic) {
    const CTimeSpan oneDay(1, 0, 0, 0);
    struct Case {
        uint32_t date, time;
        int64_t addSeconds;
        int wantDate, wantTime;
    } cases[] = {
        {20240131, 0, 86400, 20240201, 0},
        {20240228, 0, 86400, 20240229, 0},
        {20230228, 0, 86400, 20230301, 0},
        {20241231, 235959, 1, 20250101, 0},
        {20240301, 0, -86400, 20240229, 0},
        {20230301, 93000, -86400, 20230228, 93000},
        {20210101, 0, -1, 20201231, 235959},
    };
    for (const Case& c : cases) {
        CSmartTime t(c.date, c.time);
        // Negative spans must borrow across months and years: one second before 20210101 000000 is
        // 20201231 235959. Going back a day from 20230301 keeps the time 093000.
        CSmartTime r = t + CTimeSpan(c.addSeconds);
        EXPECT_EQ(r.GetDatelong(), c.wantDate) << c.date << "+" << c.addSeconds;
        EXPECT_EQ(r.GetTimelong(), c.wantTime) << c.date << "+" << c.addSeconds;
        // Subtraction has to give back exactly the span that was added, sign included.
        EXPECT_EQ((r - t).GetTotalSeconds(), c.addSeconds);
    }
    CSmartTime a(20240301, 0);
    // Steps back onto the leap day, then two days forward, so March 1 is passed on the way to
    // March 2.
    a -= oneDay;
    EXPECT_EQ(a.GetDatelong(), 20240229);
    a += oneDay;
    a += oneDay;
    EXPECT_EQ(a.GetDatelong(), 20240302);
    EXPECT_EQ((CSmartTime(20240301, 0) - CSmartTime(20240201, 0)).GetDays(), 29);
    EXPECT_EQ((CSmartTime(20250301, 0) - CSmartTime(20250201, 0)).GetDays(), 28);
    EXPECT_EQ((CSmartTime(20240101, 0) - CSmartTime(20230101, 0)).GetDays(), 365);
    EXPECT_EQ((CSmartTime(20250101, 0) - CSmartTime(20240101, 0)).GetDays(), 366);
}

TEST(CSmartTime, ComparisonsAndStoredValue) {
    CSmartTime a(20210305, 93000), b(20210305, 93001), c(20210306, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_GT(c, a);
    EXPECT_LE(a, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(CSmartTime(a.GetTime64()), a);
    EXPECT_TRUE(CSmartTime().IsNotInit());
    // Small stored numbers count as unset: 255 is still unset, while 256 is a usable time.
    EXPECT_TRUE(CSmartTime(int64_t{255}).IsNotInit());
    EXPECT_FALSE(CSmartTime(int64_t{256}).IsNotInit());
    CSmartTime s;
    EXPECT_TRUE(s.SetTime(20210305u, 93000u));
    EXPECT_EQ(s, a);
    // s held a valid time before this call, so a failed SetTime must also discard the old value.
    EXPECT_FALSE(s.SetTime(20210230u, 0u));
    EXPECT_TRUE(s.IsNotInit());
}

TEST(CSmartTime, StoredDatesIgnoreTimeZone) {
    int64_t stored[2];
    int weekday[2], date[2];
    // POSIX offsets have the opposite sign to everyday use: CST-8 is eight hours ahead of UTC.
    const char* zones[2] = {"UTC0", "CST-8"}; // POSIX forms: no tz database needed
    for (int i = 0; i < 2; ++i) {
        ScopedTz tz(zones[i]);
        CSmartTime t(20240229, 233000);
        // 23:30 plus one hour moves from the leap day to 00:30 on March 1. A stored value that
        // went through local time would differ by 28800 seconds between the two zones.
        t += CTimeSpan(0, 1, 0, 0);
        stored[i] = t.GetTime64();
        weekday[i] = t.GetDayOfWeek();
        date[i] = t.GetDatelong();
    }
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_EQ(weekday[0], weekday[1]);
    EXPECT_EQ(date[0], 20240301);
    EXPECT_EQ(date[1], 20240301);
}

TEST(CSmartTime, NowIsThePlatformClockInLocalTime) {
    ScopedManualClock clock(0, ManualClock::kDefaultWallClock); // 2024-01-02 09:30:00 UTC
    {
        // The inner scope restores TZ before the next zone is set, while the clock declared
        // outside keeps the same instant for both.
        ScopedTz tz("UTC0");
        CSmartTime now;
        now.Init();
        EXPECT_EQ(now.GetDatelong(), 20240102);
        EXPECT_EQ(now.GetTimelong(), 93000);
    }
    {
        ScopedTz tz("CST-8");
        CSmartTime now = CSmartTime::GetCurrentTime();
        EXPECT_EQ(now.GetDatelong(), 20240102);
        EXPECT_EQ(now.GetTimelong(), 173000);
        // Advance takes milliseconds. Seven hours after 17:30 is 00:30 on the 3rd in this zone,
        // though UTC is still on the 2nd at 16:30.
        ManualClock::Advance(7 * 3600 * 1000); // past local midnight
        EXPECT_EQ(CSmartTime::GetCurrentTime().GetDatelong(), 20240103);
    }
}

TEST(CSmartTime, StringToSmtimeForms) {
    struct Case {
        const char* text;
        int date, time; // date 0: not accepted
    } cases[] = {
        {"20210305", 20210305, 0},
        {"20210305140759", 20210305, 140759},
        {"2021-03-05", 20210305, 0},
        {"2021-3-5", 20210305, 0},
        {"2021/03/05 14:07:59", 20210305, 140759},
        {"2021-03-05T14:07", 20210305, 140700},
        {"2021-03-05 14:07:59.123", 20210305, 140759},
        {"  2021-03-05 00:00:00 ", 20210305, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"abc", 0, 0},
        {"202103", 0, 0},
        {"2021-13-01", 0, 0},
        {"2021-02-30", 0, 0},
        {"2021-03/05", 0, 0},
        {"2021-03-05 25:00:00", 0, 0},
        {"2021-03-05 12:00 PM", 0, 0},
    };
    for (const Case& c : cases) {
        // Seconds may be missing and a fraction is dropped, but the two date separators must match
        // and trailing text such as PM rejects the whole string.
        CSmartTime t = CSmartTime::StringToSmtime(c.text);
        const char* shown = c.text ? c.text : "(null)";
        if (c.date == 0) {
            EXPECT_TRUE(t.IsNotInit()) << shown;
            // The date-only conversion has to accept and refuse the same texts, with 0 as its
            // refusal.
            EXPECT_EQ(TransferDateTime2Data(c.text), 0) << shown;
        } else {
            EXPECT_EQ(t.GetDatelong(), c.date) << shown;
            EXPECT_EQ(t.GetTimelong(), c.time) << shown;
            EXPECT_EQ(TransferDateTime2Data(c.text), c.date) << shown;
        }
    }
    // That stored value is below 256, so IsNotInit alone cannot tell this date from a failed
    // parse.
    EXPECT_EQ(TransferDateTime2Data("1970-01-01"), 19700101); // the date whose stored value is 0
}

// Times read from outside (a bar in a reply) can lie far beyond any calendar date: they have no
// YYYYMMDD form, and asking for one computes nothing out of range.
TEST(CSmartTime, DatesFarOutOfRangeHaveNoNumber) {
    // The int64_t operand comes first so the product is computed in 64 bits. A year in the
    // millions times 10000 would not fit a 32-bit YYYYMMDD number, hence the expected 0 in both
    // directions.
    const int64_t farAway = int64_t{17841143} * 366 * 86400;  // about year 17,843,000
    EXPECT_EQ(CSmartTime(farAway).GetDatelong(), 0);
    EXPECT_EQ(CSmartTime(-farAway).GetDatelong(), 0);
    CSmartTime plain;
    plain.SetTime(2099, 12, 31, 23, 59, 59);
    EXPECT_EQ(plain.GetDatelong(), 20991231);
}
