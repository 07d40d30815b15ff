/*
 * Checks the chart period ids: which times share a bar, which period is finer, how ids are
 * classified and named, and how ids map to each other. Besides the named ids there are derived
 * ones, where a thousands range gives the unit and the rest the count, as in 1005 for five
 * minutes. Most tests run a table of ids that includes the borders of those ranges and ids without
 * a meaning. CKLinePeriod wraps one id, while CKlinePeriodList holds the tables behind names,
 * codes and the selectable list.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "GbkText.h"
#include "KLinePeriod.h"

namespace {

// Keeps the table rows short. The time is an HHMMSS number, so 93000 is 9:30:00 and 0 is midnight.
CSmartTime T(uint32_t date, uint32_t time)
{
    return CSmartTime(date, time);
}

// Two times are equal by period when they fall into the same bar. Minute periods compare the exact
// times instead, so 9:30 and 9:31 differ even for MIN5. For ticks, id 7, multi-day, derived days
// and the intraday view, not even identical times are equal.
TEST(EqualsByPeriod, Table)
{
    struct Case { int period; CSmartTime a, b; bool equal; const char* what; } cases[] = {
        {MIN1, T(20210305, 93000), T(20210305, 93000), true, "same instant"},
        {MIN5, T(20210305, 93000), T(20210305, 93100), false, "minute bars need equal times"},
        {1005, T(20210305, 93000), T(20210305, 93000), true, "derived minutes"},
        {DAY, T(20210305, 93000), T(20210305, 150000), true, "same day"},
        {DAY, T(20210305, 235959), T(20210306, 0), false, "next day"},
        // 2021-03-01 is a Monday, 2021-03-05 a Friday, 2021-03-07 a Sunday.
        {WEEK, T(20210301, 0), T(20210305, 0), true, "Monday and Friday"},
        {WEEK, T(20210305, 0), T(20210301, 0), true, "either order"},
        {WEEK, T(20210305, 150000), T(20210308, 150000), false, "Friday and the next Monday"},
        {WEEK, T(20210307, 0), T(20210308, 0), false, "Sunday and Monday"},
        {WEEK, T(20210307, 230000), T(20210308, 10000), false, "Sunday night and Monday morning"},
        {WEEK, T(20210306, 0), T(20210305, 0), true, "Saturday after Friday"},
        {WEEK, T(20210305, 0), T(20210312, 0), false, "a week apart"},
        {WEEK, T(20201231, 0), T(20210101, 0), true, "across the new year"},
        {MONTH, T(20210301, 0), T(20210331, 0), true, "March"},
        {MONTH, T(20200301, 0), T(20210301, 0), false, "another year"},
        {QUARTER, T(20210401, 0), T(20210630, 0), true, "second quarter"},
        {QUARTER, T(20210331, 0), T(20210401, 0), false, "first and second quarter"},
        {HALFYEAR, T(20210101, 0), T(20210630, 0), true, "January and June"},
        {HALFYEAR, T(20210630, 0), T(20210701, 0), false, "June and July"},
        {HALFYEAR, T(20210701, 0), T(20211231, 0), true, "second half"},
        {HALFYEAR, T(20200101, 0), T(20210101, 0), false, "another year"},
        {YEAR, T(20210101, 0), T(20211231, 235959), true, "same year"},
        {YEAR, T(20201231, 0), T(20210101, 0), false, "next year"},
        {SECOND15, T(20210305, 100014), T(20210305, 100000), true, ":14 and :00"},
        {SECOND15, T(20210305, 100015), T(20210305, 100014), false, ":15 starts a bar"},
        {SECOND15, T(20210305, 100015), T(20210305, 100029), true, ":15 and :29"},
        {SECOND15, T(20210305, 100000), T(20210305, 100100), false, "another minute"},
        {SECOND5, T(20210305, 100004), T(20210305, 100000), true, ":04 and :00"},
        {SECOND5, T(20210305, 100005), T(20210305, 100004), false, ":05 starts a bar"},
        {2010, T(20210305, 100009), T(20210305, 100000), true, "10-second bars"},
        {2010, T(20210305, 100010), T(20210305, 100009), false, "10-second boundary"},
        {SECOND15, T(20210305, 100000), T(20210306, 100000), false, "another day"},
        {TRACE, T(20210305, 100000), T(20210305, 100000), false, "ticks never"},
        {7, T(20210305, 100000), T(20210305, 100000), false, "id 7"},
        {MULDAY, T(20210305, 0), T(20210305, 0), false, "multi-day"},
        {3001, T(20210305, 0), T(20210305, 0), false, "derived days"},
        {INTRADAY, T(20210305, 0), T(20210305, 0), false, "intraday view"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CKLinePeriod::EqualsByPeriod(c.a, c.b, c.period), c.equal) << c.what;
        // Within one bar neither time is bigger, even when the clock times differ, as with 9:30
        // and 15:00 for DAY.
        if (c.equal) {
            EXPECT_FALSE(CKLinePeriod::BiggerThanByPeriod(c.a, c.b, c.period)) << c.what;
            EXPECT_FALSE(CKLinePeriod::SmallerThanByPeriod(c.a, c.b, c.period)) << c.what;
        } else {
            // Outside a common bar the plain time order decides. For ids that match nothing, two
            // identical times are therefore neither equal, bigger nor smaller, so one result can't
            // be derived from the other two.
            EXPECT_EQ(CKLinePeriod::BiggerThanByPeriod(c.a, c.b, c.period), c.a > c.b) << c.what;
            EXPECT_EQ(CKLinePeriod::SmallerThanByPeriod(c.a, c.b, c.period), c.a < c.b) << c.what;
        }
    }
}

TEST(CKLinePeriod, IsLessThanMatrix)
{
    // The fineness order, finest first.
    const int order[] = {TRACE, 7, SECOND5, SECOND15, MIN1, MIN5, MIN15, MIN30, MIN60, MIN120,
                         DAY, WEEK, MONTH, QUARTER, HALFYEAR, YEAR};
    // Gives the rank of an id, or -1 for one outside the order, such as MULDAY or the derived ids.
    auto pos = [&](int id) {
        for (int i = 0; i < 16; ++i)
            if (order[i] == id)
                return i;
        return -1;
    };
    // Covers each id of the order plus some that have no rank, and pairs each with each, itself
    // included.
    const int ids[] = {INTRADAY, TRACE, 7, SECOND5, SECOND15, MIN1, MIN5, MIN15, MIN30, MIN60,
                       MIN120, DAY, WEEK, MONTH, QUARTER, HALFYEAR, YEAR, MULDAY, 1005, 2015, 3001, 17, -2};
    for (int a : ids) {
        for (int b : ids) {
            // INTRADAY has no rank and gets rules of its own: it is finer than the minute and date
            // periods, and only TRACE is finer than it. Against id 7 and the second periods it is
            // not less in either direction.
            bool expected;
            if (a == INTRADAY && b == INTRADAY)
                expected = false;
            else if (a == INTRADAY)
                expected = (b >= MIN1 && b <= MIN120) || (b >= DAY && b <= YEAR);
            else if (b == INTRADAY)
                expected = a == TRACE;
            else
                expected = pos(a) >= 0 && pos(b) >= 0 && pos(a) < pos(b);
            const CKLinePeriod pa(static_cast<EKLinePeriod>(a)), pb(static_cast<EKLinePeriod>(b));
            EXPECT_EQ(pa.IsLessThan(pb), expected ? 1 : 0) << a << " < " << b;
            // This is the plain negation of IsLessThan. For ids without a rank, such as 1005 and
            // 3001, both a >= b and b >= a hold, so the relation is not a full ordering to sort
            // by.
            EXPECT_EQ(pa.IsGreaterOrEqual(pb), expected ? 0 : 1) << a << " >= " << b;
        }
    }
    EXPECT_FALSE(CKLinePeriod(MIN120).IsLessThan(CKLinePeriod(MIN120)));
    EXPECT_TRUE(CKLinePeriod(MIN120).IsLessThan(CKLinePeriod(DAY)));
    EXPECT_TRUE(CKLinePeriod(TRACE).IsLessThan(CKLinePeriod(INTRADAY)));
    EXPECT_FALSE(CKLinePeriod(INTRADAY).IsLessThan(CKLinePeriod(TRACE)));
}

TEST(CKLinePeriod, SecondsAndClassification)
{
    // The last three columns are flags for date, time and second periods. Derived ids give their
    // length from the count: 1499 is 499 minutes, or 29940 seconds, and 2999 is 999 seconds. Date
    // periods have no fixed length and give 0. TRACE counts as a second period although its length
    // is 0 too. Just past a range, as at 1500 and 7000, no flag is set.
    struct Case { int id; int seconds, date, time, second; } cases[] = {
        {TRACE, 0, 0, 0, 1},     {MIN1, 60, 0, 1, 0},     {MIN5, 300, 0, 1, 0},
        {MIN15, 900, 0, 1, 0},   {MIN30, 1800, 0, 1, 0},  {MIN60, 3600, 0, 1, 0},
        {MIN120, 7200, 0, 1, 0}, {7, 0, 0, 0, 0},         {DAY, 0, 1, 0, 0},
        {YEAR, 0, 1, 0, 0},      {SECOND5, 5, 0, 0, 1},   {SECOND15, 15, 0, 0, 1},
        {MULDAY, 0, 1, 0, 0},    {1001, 60, 0, 1, 0},     {1499, 499 * 60, 0, 1, 0},
        {1500, 0, 0, 0, 0},      {2001, 1, 0, 0, 1},      {2999, 999, 0, 0, 1},
        {3001, 0, 1, 0, 0},      {6999, 0, 1, 0, 0},      {7000, 0, 0, 0, 0},
        {INTRADAY, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CKLinePeriod p(static_cast<EKLinePeriod>(c.id));
        EXPECT_EQ(p.GetTimePeriodSecond(), c.seconds) << c.id;
        EXPECT_EQ(p.IsDatePeriod(), c.date) << c.id;
        EXPECT_EQ(p.IsTimePeriod(), c.time) << c.id;
        EXPECT_EQ(p.IsSecondPeriod(), c.second) << c.id;
    }
    // A period built without an argument is DAY.
    EXPECT_EQ(CKLinePeriod().GetKLinePeriod(), DAY);
    EXPECT_TRUE(CKLinePeriod(MIN5) == CKLinePeriod(MIN5));
    EXPECT_TRUE(CKLinePeriod(MIN5) != CKLinePeriod(MIN15));
}

TEST(CKLinePeriod, NamesAndCodes)
{
    // Names and codes of derived ids are put together from the count and a unit: 5003 gives 5003 -
    // 5000 = 3 and so 3MONTH. An id with count 0, such as 1000, or beyond its range has neither.
    struct Case { int id; bool has; CString name; CString code; } cases[] = {
        {MIN1, true, kGbkPeriodNameMin1, "MIN1"},
        {TRACE, true, kGbkPeriodNameTrace, "TRACE"},
        {HALFYEAR, true, kGbkPeriodNameHalfYear, "HALFYEAR"},
        {MULDAY, true, kGbkPeriodNameMulDay, "MULDAY"},
        {1005, true, "5\xB7\xD6\xD6\xD3\xCF\xDF", "5MINUTE"},
        {2030, true, "30\xC3\xEB\xCF\xDF", "30SECOND"},
        {3002, true, "2\xC8\xD5\xCF\xDF", "2DAY"},
        {4099, true, "99\xD6\xDC\xCF\xDF", "99WEEK"},
        {5003, true, "3\xD4\xC2\xCF\xDF", "3MONTH"},
        {6999, true, "999\xC4\xEA\xCF\xDF", "999YEAR"},
        {7, false, "", ""},
        {1000, false, "", ""},
        {1500, false, "", ""},
        {7000, false, "", ""},
    };
    for (const auto& c : cases) {
        CKLinePeriod p(static_cast<EKLinePeriod>(c.id));
        EXPECT_EQ(p.GetPeriodName(), c.name) << c.id;
        // A failed lookup must leave the caller's string as it was, which an empty start value
        // couldn't show.
        CString code = "untouched";
        EXPECT_EQ(CKlinePeriodList::GetPeriodEngName(p, code), c.has) << c.id;
        EXPECT_EQ(code, c.has ? c.code : CString("untouched")) << c.id;
    }
    CKLinePeriod intraday(INTRADAY);
    EXPECT_EQ(intraday.GetPeriodName(), CString("\xB7\xD6\xCA\xB1"));
}

// Asks for the name both before and after each change; if the first text were kept, the next check
// would see the name of the earlier period. An id without a name must give an empty text, not the
// last one found.
TEST(CKLinePeriod, SetKLinePeriodForgetsTheCachedName)
{
    CKLinePeriod p(DAY);
    EXPECT_EQ(p.GetPeriodName(), CString(kGbkPeriodNameDay));
    p.SetKLinePeriod(WEEK);
    EXPECT_EQ(p.GetPeriodName(), CString(kGbkPeriodNameWeek));
    p.SetKLinePeriod(static_cast<EKLinePeriod>(7000));
    EXPECT_TRUE(p.GetPeriodName().IsEmpty());
    CKLinePeriod copy(WEEK);
    // Called for its effect on the object, so that the assignment below copies a period whose name
    // has already been asked for.
    copy.GetPeriodName();
    CKLinePeriod assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetPeriodName(), CString(kGbkPeriodNameWeek));
}

TEST(CKlinePeriodList, LookupsByNameAndCode)
{
    // Goes over the real table, so a row added later is tested too; its name and code must be
    // unique, or the lookup would find another row's period.
    for (const auto& row : CKlinePeriodList::m_Period) {
        // Starts at id 7, so a lookup that returns true without setting the result fails for rows
        // with another period.
        CKLinePeriod out(static_cast<EKLinePeriod>(7));
        ASSERT_TRUE(CKlinePeriodList::GetPeriodFromName(row.m_strName, out));
        EXPECT_EQ(out.GetKLinePeriod(), row.m_Period);
        CKLinePeriod byCode;
        ASSERT_TRUE(CKlinePeriodList::GetPeriodFromEng(row.m_strCode, byCode));
        EXPECT_EQ(byCode.GetKLinePeriod(), row.m_Period);
    }
    // The two tables are also read by index, so a reordering shows up here.
    EXPECT_EQ(CKlinePeriodList::m_PeriodCanUsed[0].m_strShortName, CString(kGbkPeriodShortDay));
    EXPECT_EQ(CKlinePeriodList::m_PeriodCanUsed[12].m_strShortName, CString(kGbkPeriodNameTrace));
    EXPECT_EQ(CKlinePeriodList::m_Period[12].m_Period, HALFYEAR);
    EXPECT_EQ(CKlinePeriodList::m_Period[12].m_strShortName, CString(kGbkPeriodShortHalfYear));
    EXPECT_EQ(CKlinePeriodList::m_Period[15].m_strShortName, CString(kGbkPeriodNameMulDay));

    // Stays MIN5 through the failed lookups below: on failure the output must not be touched.
    CKLinePeriod out(MIN5);
    EXPECT_FALSE(CKlinePeriodList::GetPeriodFromEng("min5", out)); // case-sensitive
    // This is the code of the derived id 1005, and a code is not accepted as a name.
    EXPECT_FALSE(CKlinePeriodList::GetPeriodFromName("5MINUTE", out));
    EXPECT_FALSE(CKlinePeriodList::GetPeriodFromEng("", out));
    EXPECT_EQ(out.GetKLinePeriod(), MIN5);
}

TEST(CKlinePeriodList, PeriodListOnceFromSeveralThreads)
{
    // The order counts as well as the content, because the list is compared index by index.
    // HALFYEAR, MIN120 and MULDAY are not in it.
    const int expected[] = {DAY, WEEK, MONTH, QUARTER, YEAR, MIN1, MIN5, MIN15, MIN30, MIN60,
                            SECOND5, SECOND15, TRACE};
    // Has one slot for each thread, so the threads share no element and need no lock; the joins
    // come before the reads.
    std::vector<const void*> seen(8, nullptr);
    std::vector<size_t> sizes(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen, &sizes] {
            const auto& list = CKlinePeriodList::GetPeriodList();
            seen[i] = &list;
            sizes[i] = list.size();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        // The same address for each thread means one shared list and no copies.
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(sizes[i], 13u);
    }
    // The second round shows that a later call doesn't append the 13 entries again.
    for (int call = 0; call < 2; ++call) {
        const auto& list = CKlinePeriodList::GetPeriodList();
        ASSERT_EQ(list.size(), 13u);
        for (size_t i = 0; i < 13; ++i) {
            EXPECT_EQ(list[i].m_Period, expected[i]);
            EXPECT_EQ(list[i].m_strCode, CKlinePeriodList::m_PeriodCanUsed[i].m_strCode);
        }
    }
}

TEST(CKlinePeriodList, TransformAndSelf)
{
    // Maps a named period to its derived id, in the largest unit that fits the ranges: a quarter
    // is 5003, three months, and a half-year 5006. An id without a derived form comes back
    // unchanged.
    struct Case { int base, derived; } transforms[] = {
        {MIN1, 1001}, {MIN5, 1005}, {MIN15, 1015}, {MIN30, 1030}, {MIN60, 1060}, {MIN120, 1120},
        {DAY, 3001}, {WEEK, 4001}, {MONTH, 5001}, {QUARTER, 5003}, {HALFYEAR, 5006}, {YEAR, 6001},
        {SECOND5, 2005}, {SECOND15, 2015}, {TRACE, TRACE}, {7, 7}, {MULDAY, MULDAY}, {1005, 1005},
        {INTRADAY, INTRADAY},
    };
    for (const auto& c : transforms)
        EXPECT_EQ(CKlinePeriodList::GetTransformID(c.base), c.derived) << c.base;

    // Maps a derived id to the named base it is built from, which is not the reverse of the table
    // above: SECOND15 becomes 2015, but 2015 leads to SECOND5, and QUARTER becomes 5003, which
    // leads to MONTH. Ids outside the ranges, such as 1500, 3500 and 4100, come back unchanged.
    struct Self { unsigned id, base; } selves[] = {
        {1001, MIN1}, {1499, MIN1}, {1500, 1500}, {2015, SECOND5}, {2999, SECOND5}, {3001, DAY},
        {3499, DAY}, {3500, 3500}, {4001, WEEK}, {4099, WEEK}, {4100, 4100}, {5003, MONTH},
        {5099, MONTH}, {6001, YEAR}, {6999, YEAR}, {7000, 7000}, {1000, 1000}, {DAY, DAY},
    };
    for (const auto& c : selves)
        EXPECT_EQ(CKlinePeriodList::GetPeriodFromSelf(c.id), c.base) << c.id;
}

} // namespace
