/*
 * Feeds small hand-built bar series to the K-line functions and compares the bars that come back
 * with values worked out by hand. The series and the two trading schedules come from KLineKit.h,
 * and each test builds its own, so no state passes between tests. The cases follow a bar's path: a
 * wire code becomes a period and reply bytes become records, received records merge into stored
 * ones, duplicates go, and longer bars are built from shorter ones. DeriveKLinePeriod is tested
 * with the built-in periods and ConvertKLinePeriod with numeric ids such as 1005. The grouping
 * rule and the end label behind both also have tables of their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KLineAssembly.h"
#include "KLineKit.h"

using kline::Bars;

namespace {

// Reduces bars to their date numbers, so one vector comparison checks count, order and dates
// together. The time of day is lost, so intraday tests need another check.
std::vector<int> Dates(const Bars& bars)
{
    std::vector<int> out;
    for (const TKLineRecord& r : bars) out.push_back(r.Time().GetDatelong());
    return out;
}
// The closes act as fingerprints: the merge and duplicate tests give their bars distinct prices,
// so the close shows which input record survived.
std::vector<float> Closes(const Bars& bars)
{
    std::vector<float> out;
    for (const TKLineRecord& r : bars) out.push_back(r.m_fClose);
    return out;
}
// Dates advance by plain integer addition with no calendar carry, so the run must stay inside one
// month: Days(20231230, 2, 40) gives the 30th and 31st, while a third bar would be dated 20231232.
// Prices rise by 1 per bar.
Bars Days(uint32_t first, int n, float price)
{
    Bars out;
    for (int i = 0; i < n; ++i) out.push_back(FlatBar(first + uint32_t(i), 0, price + float(i)));
    return out;
}

}  // namespace

TEST(KLineWire, PeriodOfEveryCode)
{
    // Codes 0, 17 and 255 lie outside the range 1 to 16 and must fall back to DAY, the same result
    // as code 14. Code 13 is expected to give the bare period number 7.
    const struct {
        uint8_t code;
        int period;
    } rows[] = {
        {1, DAY},      {2, WEEK},      {3, MONTH},  {4, QUARTER}, {5, HALFYEAR}, {6, YEAR}, {7, MIN1},
        {8, MIN5},     {9, MIN15},     {10, MIN30}, {11, MIN60},  {12, MIN120},  {13, 7},   {14, DAY},
        {15, SECOND5}, {16, SECOND15}, {0, DAY},    {17, DAY},    {255, DAY},
    };
    // The cast to int makes a failure print the code as a number, since a uint8_t streams as a
    // character.
    for (const auto& row : rows)
        EXPECT_EQ(kline::GetKLinePeriodFromWire(row.code).GetKLinePeriod(), row.period) << int(row.code);
}

// A received bar replaces the stored bar of the same date, and stored bars on other dates stay,
// except when the reply begins with empty bars.
TEST(KLineMerge, Table)
{
    const Bars stored = Days(20240101, 5, 10);  // closes 10..14 on the 1st..5th
    struct Case {
        const char* name;
        Bars received;
        std::vector<int> dates;
        std::vector<float> closes;
    };
    // Closes start as 50..53 on the 3rd..6th. The first two bars are then replaced by zero-price
    // bars that still carry FlatBar's default volume of 100, so it is the prices that make them
    // count as empty.
    Bars leadingEmpty = Days(20240103, 4, 50);
    leadingEmpty[0] = FlatBar(20240103, 0, 0);
    leadingEmpty[1] = FlatBar(20240104, 0, 0);  // non-empty from the 5th
    // In the leading-empty case the result starts at the first non-empty received bar, the 5th.
    // The stored bars of the 1st to the 4th all go, not just those of the 3rd and 4th, which
    // leaves closes 52 and 53. A reply with nothing but empty bars changes nothing, and its date,
    // the 9th, is not added.
    const Case cases[] = {
        {"overlaps the tail",
         Days(20240104, 3, 40),
         {20240101, 20240102, 20240103, 20240104, 20240105, 20240106},
         {10, 11, 12, 40, 41, 42}},
        {"inside", Days(20240102, 2, 40), {20240101, 20240102, 20240103, 20240104, 20240105}, {10, 40, 41, 13, 14}},
        {"before all",
         Days(20231230, 2, 40),
         {20231230, 20231231, 20240101, 20240102, 20240103, 20240104, 20240105},
         {40, 41, 10, 11, 12, 13, 14}},
        {"leading empty bars drop older stored bars", leadingEmpty, {20240105, 20240106}, {52, 53}},
        {"all empty keeps the stored bars", {FlatBar(20240109, 0, 0)}, Dates(stored), Closes(stored)},
    };
    for (const Case& c : cases) {
        const Bars out =
            kline::MergeKLineRecords(DAY, stored.data(), stored.size(), c.received.data(), c.received.size());
        EXPECT_EQ(Dates(out), c.dates) << c.name;
        EXPECT_EQ(Closes(out), c.closes) << c.name;
    }
    // A null pointer with a count of 0 stands for no stored bars. The leading empty bars are
    // trimmed here too, although there is nothing older to drop.
    const Bars fresh = kline::MergeKLineRecords(DAY, nullptr, 0, leadingEmpty.data(), leadingEmpty.size());
    EXPECT_EQ(Dates(fresh), (std::vector<int>{20240105, 20240106})) << "no stored bars";
}

TEST(KLineMerge, IntradayKeyIsTheWholeTime)
{
    // All three bars share one date, so a merge keyed by date alone would confuse them. With the
    // full time as key, the 09:32 bar changes from 2 to 20 and the bars on both sides stay.
    const Bars stored = {FlatBar(20240102, 93100, 1), FlatBar(20240102, 93200, 2), FlatBar(20240102, 93300, 3)};
    const Bars received = {FlatBar(20240102, 93200, 20)};
    const Bars out = kline::MergeKLineRecords(MIN1, stored.data(), stored.size(), received.data(), received.size());
    EXPECT_EQ(Closes(out), (std::vector<float>{1, 20, 3}));
}

TEST(KLineDuplicates, NewestOfEachBarSurvives)
{
    const CMarketTradeTime tt = DaySchedule();
    // Newest means latest in the series: of the two 09:32 records, the one with close 3 comes
    // second and wins. The bars are changed in place.
    Bars minutes = {FlatBar(20240102, 93100, 1), FlatBar(20240102, 93200, 2), FlatBar(20240102, 93200, 3),
                    FlatBar(20240102, 93300, 4)};
    kline::RemoveDuplicateBars(tt, MIN1, minutes);
    EXPECT_EQ(Closes(minutes), (std::vector<float>{1, 3, 4}));

    // Weeks: Monday's and Friday's record of one week are one bar.
    Bars weeks = {FlatBar(20240101, 0, 1), FlatBar(20240105, 0, 2), FlatBar(20240108, 0, 3)};
    // Records of one period are reduced to the last one, not added up. January 1 and 5 share a
    // week, so close 2 replaces close 1, and the 8th starts the next week with close 3.
    kline::RemoveDuplicateBars(tt, WEEK, weeks);
    EXPECT_EQ(Closes(weeks), (std::vector<float>{2, 3}));
}

TEST(KLineDerive, DayToWeekAcrossAWeekend)
{
    const CMarketTradeTime tt = DaySchedule();
    // Thursday, Friday, Monday, Tuesday.
    const Bars days = {
        MakeBar(20240104, 0, 10, 12, 9, 11, 100, 1000, 3), MakeBar(20240105, 0, 11, 15, 10, 14, 200, 2000, 4),
        MakeBar(20240108, 0, 14, 14, 8, 9, 300, 3000, 5), MakeBar(20240109, 0, 9, 10, 7, 8, 400, 4000, 6)};
    // The first week joins Thursday and Friday: open 10 from the first day, high max(12, 15), low
    // min(9, 10), close 14 from the last day, and sums of volume, amount and count.
    const Bars weeks = kline::DeriveKLinePeriod(tt, WEEK, days.data(), days.size());
    // ASSERT stops the test here if the count is wrong, because the lines below index both weeks.
    ASSERT_EQ(weeks.size(), 2u);
    EXPECT_EQ(weeks[0].Time(), CSmartTime(20240105, 0));
    EXPECT_FLOAT_EQ(weeks[0].m_fOpen, 10);
    EXPECT_FLOAT_EQ(weeks[0].m_fHigh, 15);
    EXPECT_FLOAT_EQ(weeks[0].m_fLow, 9);
    EXPECT_FLOAT_EQ(weeks[0].m_fClose, 14);
    EXPECT_FLOAT_EQ(weeks[0].m_fVolume, 300);
    EXPECT_FLOAT_EQ(weeks[0].m_fAmount, 3000);
    EXPECT_EQ(weeks[0].m_dwCount, 7u) << "a week counts the trades of all its days";
    // An unfinished week carries the date of its last day present, Tuesday the 9th, and not that
    // of its Friday.
    EXPECT_EQ(weeks[1].Time(), CSmartTime(20240109, 0));
    EXPECT_FLOAT_EQ(weeks[1].m_fVolume, 700);
    EXPECT_EQ(weeks[1].m_dwCount, 11u);

    // All four days fall in January, so the volumes add up to 100 + 200 + 300 + 400 = 1000.
    const Bars months = kline::DeriveKLinePeriod(tt, MONTH, days.data(), days.size());
    ASSERT_EQ(months.size(), 1u);
    EXPECT_FLOAT_EQ(months[0].m_fVolume, 1000);
}

TEST(KLineDerive, Min5ToMin15WithEndLabelledBars)
{
    // A label is the end of its bar, so 09:35 covers 09:30 to 09:35, and 09:45 still belongs to
    // the first quarter hour. Reading the labels as starts would push 09:45 into the next bar.
    const CMarketTradeTime tt = DaySchedule();
    const Bars fives = {
        MakeBar(20240102, 93500, 10, 11, 9, 10, 100, 1000, 1), MakeBar(20240102, 94000, 10, 12, 10, 11, 200, 2000, 2),
        MakeBar(20240102, 94500, 11, 11, 8, 9, 300, 3000, 3),  MakeBar(20240102, 95000, 9, 9, 9, 9, 400, 4000, 4),
        MakeBar(20240102, 113000, 9, 9, 9, 9, 10, 100, 1),     MakeBar(20240102, 130500, 9, 9, 9, 9, 20, 200, 1)};
    const Bars out = kline::DeriveKLinePeriod(tt, MIN15, fives.data(), fives.size());
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Time(), CSmartTime(20240102, 94500));
    EXPECT_FLOAT_EQ(out[0].m_fVolume, 600) << "09:35, 09:40 and 09:45 make one bar";
    EXPECT_FLOAT_EQ(out[0].m_fOpen, 10);
    EXPECT_FLOAT_EQ(out[0].m_fHigh, 12);
    EXPECT_FLOAT_EQ(out[0].m_fLow, 8);
    EXPECT_FLOAT_EQ(out[0].m_fClose, 9);
    EXPECT_EQ(out[0].m_dwCount, 6u);
    // The single 09:50 bar is labelled 10:00, the scheduled end of its quarter hour. Weeks and
    // months differ: they take the date of the last day they hold.
    EXPECT_EQ(out[1].Time(), CSmartTime(20240102, 100000));
    // 11:30 closes the morning and 13:05 opens the afternoon, so the lunch break separates them
    // into bars ending at 11:30 and 13:15.
    EXPECT_EQ(out[2].Time(), CSmartTime(20240102, 113000));
    EXPECT_EQ(out[3].Time(), CSmartTime(20240102, 131500));
    float total = 0;
    for (const TKLineRecord& r : out) total += r.m_fVolume;
    EXPECT_FLOAT_EQ(total, 1030) << "no volume is lost";
}

TEST(KLineDerive, NothingWithoutTwoBarsOrSchedule)
{
    const Bars one = {FlatBar(20240102, 0, 1)};
    EXPECT_TRUE(kline::DeriveKLinePeriod(DaySchedule(), WEEK, one.data(), one.size()).empty());
    // Two bars are enough input, so the empty result below can come only from the schedule, which
    // has no trading periods. Even WEEK needs one.
    const Bars two = {FlatBar(20240102, 0, 1), FlatBar(20240103, 0, 2)};
    EXPECT_TRUE(kline::DeriveKLinePeriod(CMarketTradeTime(), WEEK, two.data(), two.size()).empty());
    // These lists name the longer periods that depend on a base period. DAY feeds the calendar
    // periods and MIN5 the longer minute periods, while MIN1 feeds none, not even MIN5.
    EXPECT_EQ(kline::DependentKLinePeriods(DAY), (std::vector<int>{WEEK, MONTH, QUARTER, HALFYEAR, YEAR}));
    EXPECT_EQ(kline::DependentKLinePeriods(MIN5), (std::vector<int>{MIN15, MIN30, MIN60, MIN120}));
    EXPECT_TRUE(kline::DependentKLinePeriods(MIN1).empty());
}

TEST(KLineBarTime, Table)
{
    // The table rows hold pointers to these two schedules, so they must be named objects that
    // outlive the loop.
    const CMarketTradeTime day = DaySchedule(), night = NightSchedule();
    // Times are HHMMSS numbers without leading zeros, so 3000 is 00:30:00. An instant maps to the
    // end of the bar that holds it: 10:07 gives 10:15, and 10:15 itself stays. Noon lies in the
    // lunch break and gives a default CSmartTime. For the night schedule, the bar holding 23:55
    // ends at midnight, so its label falls on the next date.
    const struct {
        const char* name;
        const CMarketTradeTime* tt;
        int period;
        CSmartTime t, expected;
    } rows[] = {
        {"MIN15 inside", &day, MIN15, CSmartTime(20240102, 100700), CSmartTime(20240102, 101500)},
        {"MIN15 on a boundary", &day, MIN15, CSmartTime(20240102, 101500), CSmartTime(20240102, 101500)},
        {"MIN60 at the morning end", &day, MIN60, CSmartTime(20240102, 113000), CSmartTime(20240102, 113000)},
        {"MIN60 afternoon", &day, MIN60, CSmartTime(20240102, 130100), CSmartTime(20240102, 140000)},
        {"1005 from a minute", &day, 1005, CSmartTime(20240102, 93100), CSmartTime(20240102, 93500)},
        {"SECOND5", &day, SECOND5, CSmartTime(20240102, 93003), CSmartTime(20240102, 93005)},
        {"2030", &day, 2030, CSmartTime(20240102, 93010), CSmartTime(20240102, 93030)},
        {"outside every period", &day, MIN15, CSmartTime(20240102, 120000), CSmartTime()},
        {"DAY keeps the date", &day, DAY, CSmartTime(20240102, 150000), CSmartTime(20240102, 0)},
        {"3005 keeps the date", &day, 3005, CSmartTime(20240102, 150000), CSmartTime(20240102, 0)},
        {"night bar ending at midnight", &night, MIN15, CSmartTime(20240104, 235500), CSmartTime(20240105, 0)},
        {"night after midnight", &night, MIN30, CSmartTime(20240105, 1000), CSmartTime(20240105, 3000)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kline::GetBarTimeOfPeriod(*row.tt, row.period, row.t).GetTime64(), row.expected.GetTime64())
            << row.name;
}

TEST(KLineSamePeriod, Table)
{
    const CMarketTradeTime day = DaySchedule(), night = NightSchedule();
    // Here an instant belongs to the bar it starts, the reverse of an end label: 09:34 is still in
    // the bar from 09:30 to 09:35, but 09:35 opens the next. The seconds follow the same rule, so
    // 09:30:29 and 09:30:30 are apart under 2030. At night, MIN120 bars run 21:00 to 23:00 and
    // 23:00 to 01:00. Friday 23:30 and Monday 00:30 match because the night after Friday counts
    // towards Monday's trading day, whereas Thursday's night counts towards Friday's.
    const struct {
        const char* name;
        const CMarketTradeTime* tt;
        int period;
        CSmartTime a, b;
        bool same;
    } rows[] = {
        // Minute bars compare the trading minutes the instants start.
        {"MIN5 one bar", &day, MIN5, CSmartTime(20240102, 93000), CSmartTime(20240102, 93400), true},
        {"MIN5 next bar", &day, MIN5, CSmartTime(20240102, 93400), CSmartTime(20240102, 93500), false},
        {"1005 like MIN5", &day, 1005, CSmartTime(20240102, 93000), CSmartTime(20240102, 93400), true},
        {"MIN60 across lunch", &day, MIN60, CSmartTime(20240102, 112900), CSmartTime(20240102, 130000), false},
        {"minutes of two days", &day, MIN120, CSmartTime(20240102, 140000), CSmartTime(20240103, 93100), false},
        {"night across midnight", &night, MIN120, CSmartTime(20240104, 233000), CSmartTime(20240105, 3000), true},
        {"Friday night and Monday", &night, MIN120, CSmartTime(20240105, 233000), CSmartTime(20240108, 3000), true},
        {"two nights apart", &night, MIN120, CSmartTime(20240104, 233000), CSmartTime(20240106, 3000), false},
        {"WEEK across a weekend", &day, WEEK, CSmartTime(20240105, 0), CSmartTime(20240108, 0), false},
        {"WEEK", &day, WEEK, CSmartTime(20240101, 0), CSmartTime(20240105, 0), true},
        {"3005 groups by date", &day, 3005, CSmartTime(20240102, 0), CSmartTime(20240102, 0), true},
        {"4002 groups by week", &day, 4002, CSmartTime(20240101, 0), CSmartTime(20240105, 0), true},
        {"5003 groups by month", &day, 5003, CSmartTime(20240101, 0), CSmartTime(20240131, 0), true},
        {"6002 groups by year", &day, 6002, CSmartTime(20240101, 0), CSmartTime(20241231, 0), true},
        {"SECOND5", &day, SECOND5, CSmartTime(20240102, 93001), CSmartTime(20240102, 93004), true},
        {"2030 N = 30", &day, 2030, CSmartTime(20240102, 93001), CSmartTime(20240102, 93029), true},
        {"2030 next bar", &day, 2030, CSmartTime(20240102, 93029), CSmartTime(20240102, 93030), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kline::IsSamePeriod(*row.tt, row.a, row.b, row.period), row.same) << row.name;
}

TEST(KLineReply, DatePeriodsKeepTheDateOnly)
{
    // The one record is read twice from its raw bytes. DAY must clear the 15:00 time so that bars
    // of one date compare equal, and MIN1 must keep it.
    TKLineRecord wire = MakeBar(20240102, 150000, 1, 2, 0.5f, 1.5f, 10, 20, 3);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&wire);
    EXPECT_EQ(kline::ParseKLineReply(DAY, bytes, 1)[0].Time(), CSmartTime(20240102, 0));
    EXPECT_EQ(kline::ParseKLineReply(MIN1, bytes, 1)[0].Time(), CSmartTime(20240102, 150000));

    wire.m_fExtra3 = 2.5f;
    const CKLine::TKLineData d = kline::ToKLineData(wire);
    // Volume 10 and amount 20 differ on purpose, so swapped fields would show up.
    EXPECT_FLOAT_EQ(d.m_fAmount, 20);
    EXPECT_FLOAT_EQ(d.m_fVolume, 10);
    // The trade count of the record arrives in m_dwExtra1.
    EXPECT_EQ(d.m_dwExtra1, 3u);
    float extra3 = 0;
    // m_dwExtra3 is an integer field that carries the bit pattern of a float. Copying the four
    // bytes restores 2.5, whereas a numeric conversion would have stored 2.
    std::memcpy(&extra3, &d.m_dwExtra3, 4);
    EXPECT_FLOAT_EQ(extra3, 2.5f);
}

TEST(KLineSelfDefined, Table)
{
    const CMarketTradeTime tt = DaySchedule();
    Bars minutes;  // 09:31 .. 09:42, volume 1 each
    // Adding m * 100 to 90000 writes m into the minute digits, which works as long as m stays
    // below 60: 31 gives 93100. The price equals the minute, so open and close reveal the first
    // and last base bar of a group.
    for (uint32_t m = 31; m <= 42; ++m) minutes.push_back(FlatBar(20240102, 90000 + m * 100, float(m), 1, 1));
    const Bars fives = kline::ConvertKLinePeriod(tt, 1005, minutes.data(), minutes.size());
    ASSERT_EQ(fives.size(), 3u);
    EXPECT_EQ(fives[0].Time(), CSmartTime(20240102, 93500));
    EXPECT_FLOAT_EQ(fives[0].m_fVolume, 5);
    EXPECT_EQ(fives[0].m_dwCount, 5u) << "the self-defined bars add the trade count";
    EXPECT_FLOAT_EQ(fives[0].m_fOpen, 31);
    EXPECT_FLOAT_EQ(fives[0].m_fClose, 35);
    // The twelve minutes split into 5, 5 and 2. The last bar holds just 09:41 and 09:42 but
    // already carries its scheduled end, 09:45.
    EXPECT_EQ(fives[2].Time(), CSmartTime(20240102, 94500));
    EXPECT_FLOAT_EQ(fives[2].m_fVolume, 2);

    Bars days;  // seven calendar days of 2024-01 (a weekend inside), volume 10 each
    for (uint32_t d : {20240102u, 20240103u, 20240104u, 20240105u, 20240108u, 20240109u, 20240110u})
        days.push_back(FlatBar(d, 0, float(d % 100), 10, 2));
    // Days are grouped by counting base bars, not calendar days: the 2nd, 3rd, 4th, 5th and 8th
    // fill the first bar across the weekend. The 9th and 10th form an unfinished second bar, dated
    // by its last day.
    const Bars n5 = kline::ConvertKLinePeriod(tt, 3005, days.data(), days.size());
    ASSERT_EQ(n5.size(), 2u) << "five base bars to a bar";
    EXPECT_EQ(n5[0].Time(), CSmartTime(20240108, 0)) << "the date of the last day, date only";
    EXPECT_FLOAT_EQ(n5[0].m_fVolume, 50);
    EXPECT_EQ(n5[0].m_dwCount, 10u);
    EXPECT_FLOAT_EQ(n5[0].m_fOpen, 2);
    EXPECT_FLOAT_EQ(n5[0].m_fClose, 8);
    EXPECT_EQ(n5[1].Time(), CSmartTime(20240110, 0));
    EXPECT_FLOAT_EQ(n5[1].m_fVolume, 20);
    // With N = 1 each base bar is a group of its own, so the number of bars does not change.
    EXPECT_EQ(kline::ConvertKLinePeriod(tt, 3001, days.data(), days.size()).size(), days.size());

    Bars secs;  // SECOND5 bars ending 09:30:05 .. 09:31:00
    // The sixtieth second has to be written as 93100, because 93060 is not a valid time.
    for (int s = 5; s <= 60; s += 5)
        secs.push_back(FlatBar(20240102, s == 60 ? 93100u : 93000u + uint32_t(s), float(s), 1, 1));
    // Thirty seconds take six SECOND5 bars, so the twelve base bars give two full bars of volume
    // 6.
    const Bars n30 = kline::ConvertKLinePeriod(tt, 2030, secs.data(), secs.size());
    ASSERT_EQ(n30.size(), 2u);
    EXPECT_EQ(n30[0].Time(), CSmartTime(20240102, 93030));
    EXPECT_FLOAT_EQ(n30[0].m_fVolume, 6);
    EXPECT_EQ(n30[1].Time(), CSmartTime(20240102, 93100));
    EXPECT_FLOAT_EQ(n30[1].m_fVolume, 6);

    // The thousands of an id choose the base period and the rest is N. For seconds the multiplier
    // counts base bars: 2030 means 30 seconds, and 30 / 5 = 6 bars of SECOND5. An id such as 700
    // is its own base with multiplier 1.
    const struct {
        int id, base, n;
    } bases[] = {
        {1005, MIN1, 5},  {2030, SECOND5, 6}, {3005, DAY, 5}, {4002, WEEK, 2},
        {5003, MONTH, 3}, {6002, YEAR, 2},    {700, 700, 1},
    };
    for (const auto& b : bases) {
        EXPECT_EQ(kline::GetDerivedPeriodBase(b.id).period, b.base) << b.id;
        EXPECT_EQ(kline::GetDerivedPeriodBase(b.id).multiplier, b.n) << b.id;
    }
}

TEST(KLineSamePeriod, CalendarBarsAgreeWithThePeriodClass)
{
    const CMarketTradeTime tt = DaySchedule();
    // Around a year's end (from a Monday) and around the middle of a leap year.
    for (const CSmartTime start : {CSmartTime(20231225, 0), CSmartTime(20240615, 0)})
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 30; ++j) {
                // The first instant is at midnight and the second at 15:00, so a time of day
                // leaking into the calendar comparison would show. Both indexes run over all 30
                // days, which tests each pair of dates in both orders. The second start crosses
                // July 1, where month, quarter and half-year change together.
                const CSmartTime a = start + CTimeSpan(i, 0, 0, 0), b = start + CTimeSpan(j, 15, 0, 0);
                for (const int period : {int(DAY), int(WEEK), int(MONTH), int(QUARTER), int(HALFYEAR), int(YEAR)})
                    EXPECT_EQ(kline::IsSamePeriod(tt, a, b, period), CKLinePeriod::EqualsByPeriod(a, b, period))
                        << period << " " << a.GetDatelong() << " " << b.GetDatelong();
            }
}

// The derived calendar bars group the days as IsSamePeriod does.
TEST(KLineDerive, CalendarBarsGroupAsTheirPeriods)
{
    const CMarketTradeTime tt = DaySchedule();
    Bars days;  // weekdays of 2023-12-18 .. 2024-08-02
    for (CSmartTime d(20231218, 0); d < CSmartTime(20240803, 0); d += CTimeSpan(1, 0, 0, 0))
        if (d.GetDayOfWeek() <= 5) days.push_back(FlatBar(d.GetDatelong(), 0, 10, 1, 1));
    for (const int period : {int(WEEK), int(MONTH), int(QUARTER), int(HALFYEAR), int(YEAR)}) {
        const Bars out = kline::DeriveKLinePeriod(tt, period, days.data(), days.size());
        // The first day opens a bar, and each neighbouring pair of days in different periods opens
        // another. YEAR, for example, changes once, between December 29 and January 1, so two bars
        // are expected.
        size_t expected = 1;
        for (size_t i = 1; i < days.size(); ++i)
            if (!CKLinePeriod::EqualsByPeriod(days[i - 1].Time(), days[i].Time(), period)) ++expected;
        ASSERT_EQ(out.size(), expected) << period;
        // Each day has volume 1, so the sum equals the number of days unless one is lost or
        // counted twice.
        float volume = 0;
        for (const TKLineRecord& r : out) volume += r.m_fVolume;
        EXPECT_FLOAT_EQ(volume, float(days.size())) << period;
        EXPECT_EQ(out.back().Time(), days.back().Time()) << period << ": the last day's date";
    }
}

// N-minute and N-second bars over sessions: the bars a base series groups
// into, their end labels (a bar may span a break) and, on a schedule with a
// night session, the dates those labels fall on.
TEST(KLineSelfDefined, IntradayBarsAcrossSessionsTable)
{
    // Bars are cut along trading time, with the night first. Its 330 minutes hold five 60-minute
    // bars up to 02:00. The sixth takes 02:00 to 02:30 plus 09:00 to 09:30, and the seventh 09:30
    // to 10:15 plus 10:30 to 10:45. With 420 minutes, the first bar uses the 330 night minutes, 75
    // up to 10:15 and 15 more, ending at 10:45.
    const CMarketTradeTime day = DaySchedule(), night = NightSchedule();
    struct Out {
        uint32_t date, time;
        float volume;
    };
    // Labels in the night keep their calendar date, so Friday's bar ending at midnight is dated
    // Saturday the 6th. A bar that runs on into the day session takes Monday's date, the 8th.
    const struct {
        const char* name;
        const CMarketTradeTime* tt;
        int period;
        std::vector<std::pair<uint32_t, uint32_t>> base;  // end labels of the base bars, volume 1 each
        std::vector<Out> expected;
    } rows[] = {
        {"a Thursday night bar ending at midnight", &night, 1060, {{20240104, 233100}}, {{20240105, 0, 1}}},
        {"an evening bar keeps its date", &night, 1060, {{20240105, 220100}}, {{20240105, 230000, 1}}},
        {"minutes across midnight",
         &night,
         1060,
         {{20240104, 235900}, {20240105, 0}, {20240105, 100}},
         {{20240105, 0, 2}, {20240105, 10000, 1}}},
        {"a Friday night bar ending at midnight", &night, 1060, {{20240105, 233100}}, {{20240106, 0, 1}}},
        {"Saturday's small hours join Monday's first minutes",
         &night,
         1060,
         {{20240106, 23000}, {20240108, 90100}},
         {{20240108, 93000, 2}}},
        {"a Friday evening bar ending in Monday's day session", &night, 1420, {{20240105, 233100}},
         {{20240108, 104500, 1}}},
        {"a day-session bar across a short break", &night, 1060, {{20240109, 100100}}, {{20240109, 104500, 1}}},
        {"a bar across the lunch break",
         &day,
         1090,
         {{20240102, 110100}, {20240102, 113000}, {20240102, 130100}},
         {{20240102, 140000, 3}}},
        {"N seconds ending at midnight", &night, 2030, {{20240104, 235955}}, {{20240105, 0, 1}}},
        {"N seconds in the evening", &night, 2030, {{20240105, 210005}, {20240105, 210030}},
         {{20240105, 210030, 2}}},
    };
    for (const auto& row : rows) {
        Bars base;
        for (const auto& [date, time] : row.base) base.push_back(FlatBar(date, time, 10, 1, 1));
        const Bars out = kline::ConvertKLinePeriod(*row.tt, row.period, base.data(), base.size());
        // A wrong count ends the whole test, including the rows not yet run, because the loop
        // below indexes both vectors by the same position.
        ASSERT_EQ(out.size(), row.expected.size()) << row.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].Time(), CSmartTime(row.expected[i].date, row.expected[i].time))
                << row.name << " bar " << i << ": " << out[i].Time().GetDatelong() << " "
                << out[i].Time().GetTimelong();
            EXPECT_FLOAT_EQ(out[i].m_fVolume, row.expected[i].volume) << row.name << " bar " << i;
            // Each base bar has volume 1 and count 1, so the expected volume also serves as the
            // expected trade count.
            EXPECT_EQ(out[i].m_dwCount, uint32_t(row.expected[i].volume)) << row.name << " bar " << i;
        }
    }
}
