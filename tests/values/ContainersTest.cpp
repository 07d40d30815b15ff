/*
 * Checks the value types that carry quote data: the record containers for bars, minutes, ticks and
 * price adjustments, the fixed-size stock key, the quote snapshot and the limit and vote records.
 * Minute, Bar and CQ build single records from plain arguments; the tests pass them through a
 * container or call the record's own methods and compare the results. Many tests go on changing
 * one object from step to step, so a check depends on the statements before it and can't be moved
 * alone. Two themes recur: what a default or reset object holds, and what an index or value out of
 * range gives.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "QuoteDataType.h"
#include "StockNowEx.h"
#include "StockVoteInfo.h"

namespace {

// Takes the time as an HHMM number. Volume, amount and count are running totals of the day when
// the record goes into MinuteDataToKLine, not the figures of that one minute.
CMinute::MinuteData Minute(int hhmm, float price, float volume, float amount, int count)
{
    CMinute::MinuteData m;
    m.m_nTime = hhmm;
    m.m_fPrice = price;
    m.m_fVolume = volume;
    m.m_fAmount = amount;
    m.m_nCount = count;
    return m;
}

// Sets the close alone and leaves the other fields as constructed; the tests use the close to tell
// bars apart.
CKLine::TKLineData Bar(float close)
{
    CKLine::TKLineData b;
    b.m_fClose = close;
    return b;
}

TEST(RecordContainers, OutOfRangeGivesAFreshDefaultEveryTime)
{
    CKLine k;
    k.AddKLineData(Bar(1));
    // index == size: the default element; writing through it must not leak
    // into the next out-of-range read, of this or of another container.
    CKLine::TKLineData& d = k[1];
    EXPECT_EQ(d.m_fClose, 0.0f);
    d.m_fClose = 99;
    d.m_dwExtra2 = 7;
    EXPECT_EQ(k[1].m_fClose, 0.0f);
    // A negative index gives the default element too, without the 7 written through d.
    EXPECT_EQ(k[-1].m_dwExtra2, 0u);
    // Being const, this object goes through the const operator[], which must give the same
    // default.
    const CKLine other;
    EXPECT_EQ(other[0].m_fClose, 0.0f);
    EXPECT_EQ(k[0].m_fClose, 1.0f);
    // Reading and writing past the end didn't grow the container.
    EXPECT_EQ(k.size(), 1);

    CTraceEx t;
    t[0].m_fPrice = 5;
    EXPECT_EQ(t[0].m_fPrice, 0.0f);
    EXPECT_TRUE(t[0].m_Time.IsNotInit());

    CStockKeyItemList list;
    list[3].m_cMarket = 1;
    // The default market is 127 and not 0, which the key test below uses as an ordinary market.
    EXPECT_EQ(list[3].m_cMarket, 127);
    EXPECT_EQ(list[3].m_szCode[0], '\0');

    CMinuteEx ex;
    ex[0].m_wAdvance = 3;
    EXPECT_EQ(ex[0].m_wAdvance, 0);

    CCQRecordEx cq;
    cq[0].m_nDate = 20200101;
    EXPECT_EQ(cq[0].m_nDate, 0);
}

TEST(RecordContainers, ClearResizeAndDefaults)
{
    CKLine k;
    EXPECT_TRUE(k.empty());
    k.resize(3);
    EXPECT_EQ(k.size(), 3);
    EXPECT_EQ(k[2].m_fOpen, 0.0f);
    EXPECT_EQ(k[2].m_dwExtra3, 0u);
    // A negative size counts as zero; passed on as an unsigned size it would ask for a huge array.
    k.resize(-4);
    EXPECT_TRUE(k.empty());

    CMinute m;
    EXPECT_EQ(m.GetDate(), 0);
    EXPECT_EQ(m.GetPrevClose(), 0.0f);
    m.SetDate(20210305);
    m.Set5DayVol(12.5f);
    m.AddMinuteData(Minute(930, 1, 2, 3, 4));
    // Removes the minutes but keeps the values that belong to the day, such as the date and the
    // five-day volume.
    m.clear();
    EXPECT_EQ(m.GetMinuteDataSize(), 0);
    EXPECT_EQ(m.GetDate(), 20210305);
    EXPECT_EQ(m.Get5DayVol(), 12.5f);
}

TEST(RecordContainers, UpdateMinuteDataOutOfRangeDoesNothing)
{
    CMinute m;
    m.AddMinuteData(Minute(930, 10, 100, 1000, 1));
    m.AddMinuteData(Minute(931, 11, 200, 2100, 2));
    // Index 2 equals the size: an update replaces an existing minute and doesn't append one.
    m.UpdateMinuteData(2, Minute(932, 99, 0, 0, 0));
    m.UpdateMinuteData(-1, Minute(932, 99, 0, 0, 0));
    ASSERT_EQ(m.GetMinuteDataSize(), 2);
    EXPECT_EQ(m[0].m_fPrice, 10.0f);
    EXPECT_EQ(m[1].m_fPrice, 11.0f);
    EXPECT_EQ(m[2].m_fPrice, 0.0f);
    m.UpdateMinuteData(1, Minute(931, 12, 300, 3200, 3));
    EXPECT_EQ(m[1].m_fPrice, 12.0f);
}

TEST(RecordContainers, AddTraceDataOfItsOwnElement)
{
    CTraceEx t;
    CTraceEx::TTraceData tick;
    tick.m_fPrice = 7.5f;
    tick.m_dwCount = 3;
    t.AddTraceData(tick);
    // Appending an element of the same container, many times so that the
    // array reallocates while the source is one of its elements.
    for (int i = 0; i < 100; ++i)
        t.AddTraceData(t[0]);
    ASSERT_EQ(t.GetTraceDataSize(), 101);
    EXPECT_EQ(t[100].m_fPrice, 7.5f);
    EXPECT_EQ(t[100].m_dwCount, 3u);
    // Copies the last element, index 100, to index 101, the spot just past the old end.
    t.AddTraceData(t[t.GetTraceDataSize() - 1]);
    EXPECT_EQ(t[101].m_fPrice, 7.5f);
}

TEST(CKLine, PushKLineDataPutsTheOtherBarsFirst)
{
    CKLine a, b;
    for (float v : {3.0f, 4.0f, 5.0f})
        a.AddKLineData(Bar(v));
    for (float v : {1.0f, 2.0f})
        b.AddKLineData(Bar(v));
    // An empty argument changes nothing.
    a.PushKLineData(CKLine());
    EXPECT_EQ(a.size(), 3);
    // The closes 1, 2 go in front of 3, 4, 5, so element i has the close i + 1.
    a.PushKLineData(b);
    ASSERT_EQ(a.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i].m_fClose, static_cast<float>(i + 1));
    // Pushing a list onto itself turns 1, 2 into 1, 2, 1, 2. The source is also the target, so
    // inserting straight from its own elements would read storage that is being moved.
    b.PushKLineData(b);
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(b[2].m_fClose, 1.0f);
    a.reverse();
    EXPECT_EQ(a[0].m_fClose, 5.0f);
    EXPECT_EQ(a[4].m_fClose, 1.0f);
}

// Turns running totals into figures per bar. The second bar gets 250 - 100 = 150 volume, 2575 -
// 1000 = 1575 amount and 9 - 5 = 4 for the count; the first has nothing before it and keeps its
// totals.
TEST(CKLine, MinuteDataToKLine)
{
    CMinute m;
    m.SetDate(20210305);
    m.AddMinuteData(Minute(930, 10.0f, 100, 1000, 5));
    m.AddMinuteData(Minute(931, 10.5f, 250, 2575, 9));
    m.AddMinuteData(Minute(1300, 9.5f, 260, 2670, 10));

    CKLine k;
    k.resize(7); // earlier content is replaced
    k[6].m_dwExtra3 = 4;
    k.MinuteDataToKLine(m);
    ASSERT_EQ(k.size(), 3);
    // The HHMM time gains two digits for the seconds: 930 becomes 93000.
    EXPECT_EQ(k[0].m_Time, CSmartTime(20210305, 93000));
    EXPECT_EQ(k[2].m_Time, CSmartTime(20210305, 130000));
    EXPECT_EQ(k[0].m_fVolume, 100.0f);
    EXPECT_EQ(k[0].m_fAmount, 1000.0f);
    EXPECT_EQ(k[0].m_dwExtra1, 5u);
    // A minute record has a single price, so open, high, low and close are all equal.
    EXPECT_EQ(k[1].m_fOpen, 10.5f);
    EXPECT_EQ(k[1].m_fHigh, 10.5f);
    EXPECT_EQ(k[1].m_fLow, 10.5f);
    EXPECT_EQ(k[1].m_fClose, 10.5f);
    EXPECT_EQ(k[1].m_fVolume, 150.0f);
    EXPECT_EQ(k[1].m_fAmount, 1575.0f);
    EXPECT_EQ(k[1].m_dwExtra1, 4u);
    EXPECT_EQ(k[2].m_fVolume, 10.0f);
    EXPECT_EQ(k[2].m_dwExtra1, 1u);

    CMinute one;
    one.SetDate(20210305);
    one.AddMinuteData(Minute(1459, 8, 4000, 32000, 77));
    k.MinuteDataToKLine(one);
    ASSERT_EQ(k.size(), 1);
    EXPECT_EQ(k[0].m_fVolume, 4000.0f);
    EXPECT_EQ(k[0].m_fAmount, 32000.0f);

    k.MinuteDataToKLine(CMinute());
    EXPECT_TRUE(k.empty());
}

// Bonus, rights and cash are amounts per 10 shares, and the rate is in thousandths, as the cases
// in ValueMethods show.
CCQRecordEx::TCQRecordData CQ(int date, float bonus, float rights, float cash, float rightsPrice,
                              float refPrice, float rate)
{
    CCQRecordEx::TCQRecordData r;
    r.m_nDate = date;
    r.m_fBonus = bonus;
    r.m_fRights = rights;
    r.m_fCash = cash;
    r.m_fRightsPrice = rightsPrice;
    r.m_fRefPrice = refPrice;
    r.m_fExchangeRate = rate;
    return r;
}

TEST(CCQRecordEx, SortsByDateBothWays)
{
    CCQRecordEx cq;
    for (int d : {20190601, 20170105, 20210815, 20180301})
        cq.AddCQRecordData(CQ(d, 0, 0, 0, 0, 0, 0));
    // True sorts from the oldest date to the newest, false the other way round.
    cq.sort(true);
    EXPECT_EQ(cq[0].m_nDate, 20170105);
    EXPECT_EQ(cq[1].m_nDate, 20180301);
    EXPECT_EQ(cq[3].m_nDate, 20210815);
    cq.sort(false);
    EXPECT_EQ(cq[0].m_nDate, 20210815);
    EXPECT_EQ(cq[2].m_nDate, 20180301);
    EXPECT_EQ(cq[3].m_nDate, 20170105);
    EXPECT_EQ(cq.GetCQRecordDataSize(), 4);
}

// The expected split factor is (rights price * rights / 10 + reference) / (1 + (bonus + rights) /
// 10) / reference. For 3 rights at 5 and reference 10 that is 11.5 / 1.3 / 10, about 0.885. Cash
// doesn't enter it. DIVIDEND is the cash per share, 5 / 10 = 0.5, while the exchange value
// converts the full cash per ten: 5 / 0.8 = 6.25.
TEST(CCQRecordEx, ValueMethods)
{
    struct Case {
        CCQRecordEx::TCQRecordData r;
        int isSplit, isDividend;
        float split, dividend, exchange;
    } cases[] = {
        // 10 bonus per 10 at reference 20: the price halves.
        {CQ(20200101, 10, 0, 0, 0, 20, 0), 1, 0, 0.5f, 0.0f, 0.0f},
        // 3 rights per 10 at 5, reference 10.
        {CQ(20200101, 0, 3, 0, 5, 10, 0), 1, 0, (5 * 0.3f + 10) / 1.3f / 10, 0.0f, 0.0f},
        // Cash 5 per 10 paid at a rate of 0.8 (x 1000).
        {CQ(20200101, 0, 0, 5, 0, 10, 800), 0, 1, 1.0f, 0.5f, 6.25f},
        // Zero rate: no conversion; zero reference price: no scaling.
        {CQ(20200101, 10, 0, 5, 0, 0, 0), 1, 1, 1.0f, 0.5f, 5.0f},
        // The scaling divisor is zero.
        {CQ(20200101, 0, -10, 0, 4, 10, 0), 1, 0, 1.0f, 0.0f, 0.0f},
        // No date: neither split nor dividend.
        {CQ(0, 10, 0, 5, 0, 20, 1000), 0, 0, 0.5f, 0.5f, 5.0f},
        // Below the 1e-5 threshold.
        {CQ(20200101, 0.000001f, 0, 0.000001f, 0, 20, 1000), 0, 0, 1.0f, 0.0000001f, 0.000001f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The two flags depend on the date and the threshold, but the amounts don't: the record
        // with date 0 still gives a split of 0.5.
        EXPECT_EQ(c.r.IsSPLIT(), c.isSplit) << i;
        EXPECT_EQ(c.r.IsDIVIDEND(), c.isDividend) << i;
        EXPECT_NEAR(c.r.GetSPLIT(), c.split, 1e-5f) << i;
        EXPECT_NEAR(c.r.DIVIDEND(), c.dividend, 1e-5f) << i;
        EXPECT_NEAR(c.r.GetExchangeDibidend(), c.exchange, 1e-5f) << i;
    }
    // A rate so small that the quotient overflows never yields inf.
    const auto tiny = CQ(20200101, 0, 0, 3e38f, 0, 1e-30f, 1e-30f);
    EXPECT_TRUE(std::isfinite(tiny.GetExchangeDibidend()));
    EXPECT_TRUE(std::isfinite(tiny.GetSPLIT()));
}

TEST(SStockKey, CodesOfTenAndTwelveCharacters)
{
    SStockKey key;
    // Fills the key with non-zero bytes first, so any byte the conversion leaves unwritten fails
    // the comparison with zeros.
    std::memset(&key, 0xAB, sizeof(key));
    CStockToSStockKey(CStockBase(1, "000001"), key);
    EXPECT_EQ(key.m_cMarket, 1);
    EXPECT_EQ(std::memcmp(key.m_szCode, "000001\0\0\0\0", 10), 0);

    // Ten characters fill the code, without a terminator.
    CStockToSStockKey(CStockBase(72, "ABCDEFGHIJ"), key);
    EXPECT_EQ(std::memcmp(key.m_szCode, "ABCDEFGHIJ", 10), 0);
    CStockBase back;
    // The key has no terminator here, so the way back has to stop after ten bytes by itself.
    SStockKeyToCStock(key, back);
    EXPECT_EQ(back.GetMarketID(), 72);
    EXPECT_STREQ(back.GetCode(), "ABCDEFGHIJ");

    // A code of 12 characters: the key never holds more than ten bytes
    // and never reads or writes past them. (CStockBase itself refuses codes
    // longer than ten characters, so the key then holds an empty code.)
    CStockToSStockKey(CStockBase(1, "ABCDEFGHIJKL"), key);
    for (char c : key.m_szCode)
        EXPECT_TRUE(c == '\0' || (c >= 'A' && c <= 'J'));
    SStockKey padded{};
    padded.m_cMarket = 0;
    // The literal is split because \0 followed by digits would be read as one longer octal escape.
    std::memcpy(padded.m_szCode, "6000\0" "99999", 10); // bytes after the first NUL are ignored
    SStockKeyToCStock(padded, back);
    EXPECT_EQ(back.GetMarketID(), 0);
    EXPECT_STREQ(back.GetCode(), "6000");
}

TEST(CStockNowEx, ResetDefaultsAndAccessors)
{
    CStockNowEx now;
    EXPECT_EQ(now.m_IndexKey.m_cMarket, 127);
    EXPECT_EQ(now.m_cStatus, ' ');
    // Two slots start at FLT_MIN, the smallest normalised positive float, while their neighbour
    // starts at 0, so filling the object with zero bytes is not the same as its default state.
    EXPECT_EQ(now.m_fTail[4], FLT_MIN);
    EXPECT_EQ(now.m_fTail[5], FLT_MIN);
    EXPECT_EQ(now.m_fTail[6], 0.0f);
    EXPECT_EQ(now.m_dwTime, 0u);
    EXPECT_EQ(now.m_fBond[12], 0.0f);

    // Prices fall back step by step. With only the previous close set, all three give 10; once
    // there is a last price, the bid gives 10.5; once the book has a best bid, that wins with
    // 10.0.
    now.m_fPreClose = 10;
    EXPECT_EQ(now.NEWPRICE(), 10.0f);
    EXPECT_EQ(now.NEWBIDPRICE(), 10.0f); // empty book, no last price
    EXPECT_EQ(now.NEWASKPRICE(), 10.0f);
    now.m_fNewPrice = 10.5f;
    EXPECT_EQ(now.NEWBIDPRICE(), 10.5f);
    for (int i = 0; i < 10; ++i) {
        // Levels run from 10.0 down to 1.0 for the bid price and from 100 up to 109 for the ask
        // volume, so each level can be told from the others.
        now.m_fBidPrice[i] = 10.0f - i;
        now.m_fAskVol[i] = 100.0f + i;
    }
    EXPECT_EQ(now.NEWBIDPRICE(), 10.0f);
    // The accessors count levels from 1: BIDPRICE(10) reads index 9, which is 10 - 9 = 1. Levels
    // outside 1 to 10 give 0 and don't read the array.
    EXPECT_EQ(now.BIDPRICE(1), 10.0f);
    EXPECT_EQ(now.BIDPRICE(10), 1.0f);
    EXPECT_EQ(now.BIDPRICE(0), 0.0f);
    EXPECT_EQ(now.BIDPRICE(11), 0.0f);
    EXPECT_EQ(now.ASKVOL(3), 102.0f);
    EXPECT_EQ(now.ASKPRICE(-1), 0.0f);
    // Junjia returns this slot of the tail.
    now.m_fTail[6] = 10.2f;
    EXPECT_EQ(now.Junjia(), 10.2f);

    now.m_cStatus = 'M';
    now.m_IndexKey.m_cMarket = 0;
    now.Reset();
    EXPECT_EQ(now.m_cStatus, ' ');
    EXPECT_EQ(now.m_IndexKey.m_cMarket, 127);
    EXPECT_EQ(now.m_fBidPrice[0], 0.0f);
    EXPECT_EQ(now.m_fNewPrice, 0.0f);
}

TEST(CQStateString, TextsAndEmpty)
{
    // Built once, also when several threads ask first.
    std::vector<const CString*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([i, &seen] { seen[i] = &g_GetCQStateString(CQ_FORWARD); });
    for (auto& t : threads)
        t.join();
    for (const CString* p : seen)
        EXPECT_EQ(p, &g_GetCQStateString(CQ_FORWARD));
    EXPECT_EQ(g_GetCQStateString(CQ_BACKWARD), CString("\xBA\xF3\xB8\xB4\xC8\xA8"));
    EXPECT_EQ(g_GetCQStateString(CQ_NONE), CString("\xB2\xBB\xB8\xB4\xC8\xA8"));
    EXPECT_EQ(g_GetCQStateString(CQ_FORWARD), CString("\xC7\xB0\xB8\xB4\xC8\xA8"));
    // A value without a text gives an empty string.
    EXPECT_TRUE(g_GetCQStateString(static_cast<EKLineCq>(2)).IsEmpty());
}

TEST(CMarketLimitNow, ResetDefaults)
{
    CMarketLimitNow v;
    // The kind defaults to 1, so Reset has to do more than zero the fields.
    EXPECT_EQ(v.m_eKind, 1);
    v.m_dwValueA = 5;
    v.m_eKind = static_cast<eLimitDataType>(3);
    v.m_fValueC = 2;
    v.m_cValueD = 9;
    v.Reset();
    EXPECT_EQ(v.m_dwValueA, 0u);
    EXPECT_EQ(v.m_eKind, 1);
    EXPECT_EQ(v.m_fValueB, 0.0f);
    EXPECT_EQ(v.m_fValueC, 0.0f);
    EXPECT_EQ(v.m_cValueD, 0);

    CRecentNaturalClosePrice p;
    for (float f : p.m_fPrice)
        EXPECT_EQ(f, 0.0f);
}

// The flags depend on the day and on the kind. Kind 2 on the meeting day sets IsMeetingDate, kind
// 1 on the day of the fourth date sets IsAnnDate, and IsJyNeedTip is 1 in just those rows.
// IsHqNeedTip ignores the kind and follows the announcement and meeting days. Only days count:
// data from 15:00 matches a meeting at 9:30.
TEST(TStockVoteInfo, ValueMethods)
{
    const CSmartTime meeting(20240510, 93000);
    const CSmartTime ann(20240420, 0);
    const CSmartTime tipAnn(20240425, 0);
    struct Case {
        CSmartTime data;
        CSmartTime fourth;
        int kind;
        int available, annDate, meetingDate, hqTip, jyTip;
    } cases[] = {
        {CSmartTime(20240510, 150000), CSmartTime(), 2, 1, 0, 1, 1, 1}, // meeting day
        {CSmartTime(20240510, 0), CSmartTime(), 1, 1, 0, 0, 1, 0},      // meeting day, kind 1
        {CSmartTime(20240420, 0), CSmartTime(), 1, 1, 0, 0, 1, 0},      // announcement day
        {CSmartTime(20240425, 0), tipAnn, 1, 1, 1, 0, 0, 1},           // the fourth date's day
        {CSmartTime(20240425, 0), tipAnn, 2, 1, 0, 0, 0, 0},
        {CSmartTime(20240511, 0), CSmartTime(), 2, 1, 0, 0, 0, 0},
        {CSmartTime(255), tipAnn, 2, 0, 0, 0, 0, 0},                   // data date unset
        {CSmartTime(), CSmartTime(), 2, 0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TStockVoteInfo v;
        v.m_Stock = CStockBase(0, "600000");
        v.m_AnnDate = ann;
        v.m_MeetingDate = meeting;
        v.m_RegDate = CSmartTime(20240505, 0);
        v.m_TipAnnDate = cases[i].fourth;
        v.m_DataDate = cases[i].data;
        v.m_nKind = cases[i].kind;
        EXPECT_EQ(v.IsAvailable(), cases[i].available) << i;
        EXPECT_EQ(v.IsAnnDate(), cases[i].annDate) << i;
        EXPECT_EQ(v.IsMeetingDate(), cases[i].meetingDate) << i;
        EXPECT_EQ(v.IsHqNeedTip(), cases[i].hqTip) << i;
        EXPECT_EQ(v.IsJyNeedTip(), cases[i].jyTip) << i;
    }
    // An unset meeting date never matches, even an unset data day.
    TStockVoteInfo none;
    // Kind and data date are valid here, so the missing meeting date alone must give the zeros.
    none.m_nKind = 2;
    none.m_DataDate = CSmartTime(20240510, 0);
    EXPECT_EQ(none.IsMeetingDate(), 0);
    EXPECT_EQ(none.IsJyNeedTip(), 0);
}

} // namespace
