// What a CStock answers about trading times, quotes, finance ratios and
// relations.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "CwsjManager.h"
#include "GbkText.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"
#include "support/MarketFixture.h"

namespace {

// A stock object answering what the test sets.
class CFacadeStock : public CStockImpl {
public:
    // An empty m_strName answers null instead of an empty string. The pointer points into
    // m_strName, so it holds only until the name is next changed.
    const char* GetName() const override { return m_strName.empty() ? nullptr : m_strName.c_str(); }
    const char* GetGZYYStock() const override { return m_pszYY; }
    const char* GetGZBaseStock() const override { return m_pszBase; }
    bool IsSupportHGT() const override { return m_bHGT; }

    std::string m_strName;
    // Borrowed pointers: the stock keeps no copy, so the text must outlive it. The tests point
    // them at literals and at a static array.
    const char* m_pszYY = nullptr;
    const char* m_pszBase = nullptr;
    bool m_bHGT = false;
};

// One security for AddMarket. The defaults let a case write just {"600000"} and get type 0x201;
// the name is copied into the stock's m_strName.
struct Spec {
    const char* code;
    uint16_t type = 0x201;
    const char* name = "";
};

// Markets of plain records with facade stocks, the default schedule
// 09:30-11:30 and 13:00-15:00 with the windows {915, 925} and {1457, 1500},
// real-time records owned by the test.
class FacadeTest : public MarketFixture {
protected:
    // Builds, fills and installs one market. The specs must be in ascending code order, and the
    // position in the list is the index that Stock, Now and Record take later. Stocks go in before
    // Finish, and the schedule and the quote records are set before Install makes the market
    // reachable for CStock handles. nTime is the market clock as HHMMSS, so the default 100000 is
    // 10:00:00.
    CTestMarket& AddMarket(char id, const std::vector<Spec>& specs, int nTime = 100000)
    {
        Ref<CTestMarket> m(new CTestMarket(id));
        for (const Spec& s : specs) m->AddStock<CFacadeStock>(s.code, s.type)->m_strName = s.name;
        m->Finish();
        m->m_TradeTime.SetMatchTime(TMarketPeriodTime(915, 925));
        m->m_TradeTime.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
        m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        m->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        m->m_nTime = nTime;
        // One record per spec, in the same order as the stocks. A market reads this array through
        // a plain pointer, which is why the fixture keeps the owner in m_now. The unique_ptr may
        // move when the outer vector grows, but the array it owns stays where it is.
        auto& recs = m_now.emplace_back(std::make_unique<TStockNowRecord[]>(specs.size()));
        // Clears the whole array bytewise, so a field that a test does not write reads as zero
        // bits.
        std::memset(static_cast<void*>(recs.get()), 0, sizeof(TStockNowRecord) * specs.size());
        m->SetNowRecords(recs.get());
        Install(m.get());
        // Taken from the object before the handle is moved away. The market itself does not move,
        // so the reference outlives the move.
        CTestMarket& ref = *m;
        m_markets.push_back(std::move(m));
        return ref;
    }
    // The downcast holds because AddMarket creates every stock as a CFacadeStock. The index is the
    // position in the specs.
    static CFacadeStock* Stock(CTestMarket& m, int i) { return static_cast<CFacadeStock*>(m.GetStock(i)); }
    // Gives the live record, so a test can change a quote after the market is installed and
    // existing handles see it.
    static TStockNowRecord& Now(CTestMarket& m, int i) { return m.GetNowRecords()[i]; }

    // Puts a finance record into the store under market and code, float fields first and then
    // integer ones such as dates. Each pair is field index and value. No market has to be
    // installed for the key.
    static void SetCwsj(char market, const char* code, std::initializer_list<std::pair<int, float>> fields,
                        std::initializer_list<std::pair<int, int>> ints = {})
    {
        CCwsj3 r;
        for (auto [i, v] : fields) r.SetFloat(i, v);
        for (auto [i, v] : ints) r.SetInt(i, v);
        CQuoteDataManager::GetCwsjManager()->SetCwsj(CStockBase(market, code), r);
    }

    // A quote with just the three values the ratios take from it: last price, previous close and
    // volume. Tests that need the accrued interest or the limits set them on the result.
    static CStockNowEx Quote(float last, float prevClose, float volume = 0)
    {
        CStockNowEx now;
        now.m_fNewPrice = last;
        now.m_fPreClose = prevClose;
        now.m_fVolume = volume;
        return now;
    }

    std::vector<std::unique_ptr<TStockNowRecord[]>> m_now;  // outlive the markets (declared first)
    // These references keep the markets alive to the end of the test, so what AddMarket returned
    // stays valid while further markets are added.
    std::vector<Ref<CTestMarket>> m_markets;
};

// ---------------------------------------------------------------------------
// Trading time
// ---------------------------------------------------------------------------
TEST_F(FacadeTest, TradingTime)
{
    CTestMarket& m = AddMarket(1, {{"000001"}});
    m.m_nDate = 20240105;
    CStock s(1, "000001");
    EXPECT_FALSE(s.HaveContinueTime());
    // 09:30-11:30 and 13:00-15:00 give 120 minutes each. The windows {915, 925} and {1457, 1500}
    // add nothing to the count.
    EXPECT_EQ(s.GetMinuteCount(), 240);
    EXPECT_EQ(s.GetOpenTime(), 930);
    EXPECT_EQ(s.GetEndTime(), 1500);
    TMarketPeriodTime w;
    ASSERT_TRUE(s.GetMatchTime(w));
    EXPECT_EQ(w.m_Begin, 915);
    ASSERT_TRUE(s.GetCloseMatchTime(w));
    EXPECT_EQ(w.m_End, 1500);
    CMarketTradeTime tt;
    ASSERT_TRUE(s.GetPeriodTime(tt));
    EXPECT_EQ(tt.size(), 2);
    EXPECT_EQ(tt.GetCloseMatchTime().m_Begin, 1457);
    // Offsets count trading minutes and skip the lunch break: 0 to 119 are the morning, so 120 is
    // 13:00. GetOffsetByTime goes the other way, but takes HHMMSS where the offset lookup answers
    // HHMM.
    EXPECT_EQ(s.GetTimeByOffset(120), 1300);
    EXPECT_EQ(s.GetOffsetByTime(93000), 0);
    EXPECT_EQ(s.GetOffsetByTime(130000), 120);
    // Zero and negative times have no offset and answer -1, which callers must tell apart from the
    // valid offset 0.
    EXPECT_EQ(s.GetOffsetByTime(0), -1);
    EXPECT_EQ(s.GetOffsetByTime(-5), -1);
    EXPECT_TRUE(s.IsInMatchTime(92000));
    EXPECT_FALSE(s.IsInMatchTime(93000));
    EXPECT_EQ(s.GetTradeDate(), 20240105);
    EXPECT_EQ(s.GetCurTime(), 100000);

    // A code the market lacks: only the market answers.
    CStock missing(1, "999999");
    // The clock and the minute count still come from market 1, while the answers that need the
    // stock object fall back to -1, 0 or false.
    EXPECT_EQ(missing.GetCurTime(), 100000);
    EXPECT_EQ(missing.GetMinuteCount(), 240);
    EXPECT_EQ(missing.GetTimeByOffset(0), -1);
    EXPECT_EQ(missing.GetOpenTime(), 0);
    EXPECT_FALSE(missing.GetPeriodTime(tt));
    EXPECT_EQ(tt.size(), 2);  // untouched
    // Market 9 is not installed, so there is not even a clock to read and the time is 0.
    EXPECT_EQ(CStock(9, "X").GetCurTime(), 0);
}

TEST_F(FacadeTest, MinuteCountOfTheMarketSource)
{
    CTestMarket& m = AddMarket(1, {{"000001"}});
    m.m_TradeTime.clear();
    // A single half-hour period, so a count of 30 can only come from the periods and not from the
    // default of 240.
    m.m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1000));
    CStock s(1, "000001");
    EXPECT_EQ(s.GetMinuteCount(), 30);
    m.m_nSource = 2;  // new or extended: 240 whatever the periods
    EXPECT_EQ(s.GetMinuteCount(), 240);
    // Back to the source whose periods do count. The 240 expected below is therefore the fallback
    // for an empty schedule, not the rule for source 2.
    m.m_nSource = 0;
    m.m_TradeTime.clear();  // no periods: the stock object counts 0
    EXPECT_EQ(s.GetMinuteCount(), 240);
    // Starts with values no schedule here contains, to show that a failed GetMatchTime leaves the
    // caller's window alone.
    TMarketPeriodTime w(1, 2);
    EXPECT_FALSE(s.GetMatchTime(w));
    EXPECT_EQ(w.m_Begin, 1);
}

TEST_F(FacadeTest, CloseMatchTimeEdges)
{
    AddMarket(1, {{"000001"}});
    CStock s(1, "000001");
    // Both ends of {1457, 1500} belong to the window, to the second: 145700 and 150000 are inside,
    // 145659 and 150001 are outside. Time 0 is outside as well.
    const std::pair<int, bool> cases[] = {{145659, false}, {145700, true},  {145900, true},
                                          {150000, true},  {150001, false}, {0, false}};
    for (auto [t, in] : cases) EXPECT_EQ(s.IsInCloseMatchTime(t), in) << t;
    // 145900 is inside the market's window, but the market has no such code, so the handle answers
    // false.
    CStock unbound(1, "999999");
    EXPECT_FALSE(unbound.IsInCloseMatchTime(145900));
}

// ---------------------------------------------------------------------------
// Quotes
// ---------------------------------------------------------------------------
TEST_F(FacadeTest, LimitPricesByMarketAndType)
{
    AddMarket(0, {{"110001", 0x301}, {"204001", 0x308}, {"600000", 0x201}});
    AddMarket(72, {{"00700", 0x201}});
    // Every case gets this same quote, so a 0 comes from the security's market or type and not
    // from a missing limit.
    CStockNowEx now;
    now.m_fLimitUp = 11;
    now.m_fLimitDown = 9;
    struct Case {
        char market;
        const char* code;
        float up, down;
    };
    // In market 0, types 0x301 and 0x308 have no limit price while 0x201 passes the quote's limits
    // on. Markets 72 and 16 answer 0, and 16 does so without being installed. The unbound code in
    // market 0 keeps the limits because no type rules them out.
    const Case cases[] = {
        {0, "600000", 11, 9}, {0, "110001", 0, 0}, {0, "204001", 0, 0},
        {72, "00700", 0, 0},  {16, "X", 0, 0},     {0, "999999", 11, 9},  // unbound: type 0, the value's limits
    };
    for (const Case& c : cases) {
        CStock s(c.market, c.code);
        EXPECT_EQ(s.GetZtj(now), c.up) << c.code;
        EXPECT_EQ(s.GetDtj(now), c.down) << c.code;
    }
}

TEST_F(FacadeTest, TotalPrice)
{
    struct Case {
        float interest, last, prevClose, total;
    };
    // The total is price plus accrued interest: 99 + 1.5 = 100.5. Without a usable last price the
    // previous close stands in: 100 + 1.5 = 101.5. Without interest the answer is 0, not the bare
    // price.
    const Case cases[] = {
        {0, 100, 100, 0},                                       // no accrued interest
        {2e-5f, 100, 100, 0},                                   // |a - 1e-5| <= 1e-5
        {1.5f, 0, 100, 101.5f},                                 // no last price: the previous close
        {1.5f, 99, 100, 100.5f}, {1.5f, 1.5e-5f, 100, 101.5f},  // a last price within 1e-5 of 1e-5 counts as none
    };
    // A handle bound to nothing is enough, because the total is worked out from the quote passed
    // in.
    CStock s;
    for (const Case& c : cases) {
        CStockNowEx now = Quote(c.last, c.prevClose);
        now.m_fInterest = c.interest;
        EXPECT_FLOAT_EQ(s.GetTotalPrice(now), c.total) << c.interest << " " << c.last;
    }
}

TEST_F(FacadeTest, QuoteSerialAndStockNow)
{
    CTestMarket& m = AddMarket(1, {{"000001"}});
    // Written into the market's record before the handle is made. The serial and the last price
    // must come back through the handle.
    Now(m, 0).m_wSerial = 7;
    Now(m, 0).m_fLast = 12.5f;
    CStock s(1, "000001");
    EXPECT_EQ(s.GetStockNowSerialNo(), 7);
    CStockNowEx now;
    ASSERT_TRUE(s.GetStockNow(now));
    EXPECT_FLOAT_EQ(now.m_fNewPrice, 12.5f);
    EXPECT_EQ(CStock(1, "999999").GetStockNowSerialNo(), 0);
    // The record still holds 12.5, yet under source 2 the handle refuses the quote and reports no
    // subscription.
    m.m_nSource = 2;
    EXPECT_FALSE(s.GetStockNow(now));
    EXPECT_FALSE(s.HasSubscribeStockNow());
}

// ---------------------------------------------------------------------------
// Finance
// ---------------------------------------------------------------------------
TEST_F(FacadeTest, QuarterFactorAndString)
{
    // Only the exact quarter-end dates map to a quarter. 20240415 lies inside the second quarter
    // but ends none, so it gets factor 0 and an empty text, as date 0 does.
    const struct {
        int date;
        float factor;
        const char* text;
    } cases[] = {{20240331, 0.25f, kGbkQuarter1}, {20240630, 0.5f, kGbkQuarter2}, {20240930, 0.75f, kGbkQuarter3},
                 {20241231, 1.0f, kGbkQuarter4},  {20240415, 0.0f, ""},           {0, 0.0f, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(CStock::GetQuarterFactor(c.date), c.factor) << c.date;
        // Wrapped in CString so that the texts are compared and not the pointers.
        EXPECT_EQ(CStock::GetQuarterString(c.date), CString(c.text)) << c.date;
    }
}

TEST_F(FacadeTest, ExchangeFactorAndShareCapital)
{
    AddMarket(0, {{"600000"}, {"900901", 0x202}});
    AddMarket(1, {{"200002", 0x202}, {"300001", 0x219}});
    AddMarket(72, {{"00700"}});
    // The same values go to each security, and fields 2, 10 and 11 differ, so the float that comes
    // back tells which field was read: 100, 200 or 300. Field 9 is the total capital, 1000.
    SetCwsj(0, "600000", {{2, 100}, {9, 1000}, {10, 200}, {11, 300}});
    SetCwsj(0, "900901", {{2, 100}, {9, 1000}, {10, 200}, {11, 300}});
    SetCwsj(1, "300001", {{2, 100}, {9, 1000}, {10, 200}, {11, 300}});
    SetCwsj(72, "00700", {{2, 100}, {9, 1000}, {10, 200}, {11, 300}});
    struct Case {
        char market;
        const char* code;
        float factor;
        double zgb, ltg;
    };
    const Case cases[] = {
        {0, "600000", 1.0f, 1000, 100},   {0, "900901", GetUSDCNY(), 1000, 200},  // B share: field 10, dollars
        {1, "200002", GetHKDCNY(), 0, 0},                                         // no record
        {1, "300001", 1.0f, 1000, 300},                                           // type 0x219: field 11
        {72, "00700", 1.0f, 1000, 300},                                           // HK: field 11
    };
    // Getzgb and GetLiutongga are called without a record here and read the finance store. 200002
    // has none stored and answers 0 for both, while its exchange factor needs no record.
    for (const Case& c : cases) {
        CStock s(c.market, c.code);
        EXPECT_FLOAT_EQ(s.GetExchangeFactor(), c.factor) << c.code;
        EXPECT_DOUBLE_EQ(s.Getzgb(), c.zgb) << c.code;
        EXPECT_DOUBLE_EQ(s.GetLiutongga(), c.ltg) << c.code;
    }
    // 200002 has no stored record and answered 0 above, so the 5 can only come from the record
    // passed in.
    CCwsj3 given;
    given.SetFloat(9, 5);
    EXPECT_DOUBLE_EQ(CStock(1, "200002").Getzgb(&given), 5);  // the given record, no fetch
    CCwsj3 out;
    EXPECT_FALSE(CStock(127, "X").GetCwsj(out));
}

// One ratio: the operation, the security, the record's fields, the quote, and
// what it answers.
enum ERatio { kShiyl, kShiyladjust, kPERatioDynamic, kShiyladjustPL, kShijl, kPBRatio, kHuanshoulv };

// fields and dates are pairs of field index and value for the finance record: floats in the first,
// integers in the second. When ok is false the expected out is 0. financeDate and financeProfit
// fill the CFinanceData that only the parent-profit ratio is given.
struct RatioCase {
    const char* what;
    ERatio ratio;
    char market;
    const char* code;
    std::vector<std::pair<int, float>> fields;
    std::vector<std::pair<int, int>> dates;
    float last, prevClose, volume;
    bool ok;
    float out;  // before the exchange factor
    bool dollars = false;
    int financeDate = 0;
    double financeProfit = 0;
};

// Each case runs twice against the same quote: once with its finance record passed in, once with a
// null record after the same data went into the store. The first run is checked against the table,
// the second against the first.
TEST_F(FacadeTest, RatioTable)
{
    AddMarket(0, {{"600000"}, {"900901", 0x202}});
    AddMarket(1, {{"000001"}, {"200002", 0x202}, {"300001", 0x219}});
    AddMarket(72, {{"00700"}});
    // The rates are read at run time and multiplied into the expected value later, so the table
    // holds no number that depends on a rate.
    const float usd = GetUSDCNY();
    // Worked examples. Static: 1000 x 10 / 100 = 100. Half year: 20 / (1000 / 1000) x 0.5 = 10; no
    // date counts as factor 1, an odd date as factor 0, which still succeeds with 0. Dynamic reads
    // profit from field 55 and the date from 49: 10 / (500 / 1000) x 1 = 20; the 1 in field 29
    // would give 10000. Parent profit: 10 / (250 / 1000) x 0.25 = 10. Book: 10 / (5000 / 1000) =
    // 2. Turnover: 500 / 10000 x 100 = 5.
    const std::vector<RatioCase> cases = {
        // static P/E: capital x price / profit
        {"shiyl", kShiyl, 0, "600000", {{9, 1000}, {6, 100}}, {}, 10, 9, 0, true, 100},
        {"shiyl prev close", kShiyl, 0, "600000", {{9, 1000}, {6, 100}}, {}, 0, 8, 0, true, 80},
        {"shiyl tiny profit", kShiyl, 0, "600000", {{9, 1000}, {6, 1e-6f}}, {}, 10, 9, 0, false, 0},
        {"shiyl HK", kShiyl, 72, "00700", {{9, 1000}, {6, 100}}, {}, 10, 9, 0, false, 0},
        {"shiyl B dollars", kShiyl, 0, "900901", {{9, 1000}, {6, 100}}, {}, 1, 1, 0, true, 10, true},
        // over the report period: price / (profit / capital) x quarter
        {"adjust half year", kShiyladjust, 1, "000001", {{9, 1000}, {29, 1000}}, {{8, 20240630}}, 20, 1, 0, true, 10},
        {"adjust no date", kShiyladjust, 1, "000001", {{9, 1000}, {29, 1000}}, {}, 20, 1, 0, true, 20},
        {"adjust odd date", kShiyladjust, 1, "000001", {{9, 1000}, {29, 1000}}, {{8, 20240415}}, 20, 1, 0, true, 0},
        {"adjust tiny eps", kShiyladjust, 1, "000001", {{9, 1e4f}, {29, 1e-4f}}, {}, 20, 1, 0, true, 0},
        {"adjust profit 1.5e-5", kShiyladjust, 1, "000001", {{9, 1000}, {29, 1.5e-5f}}, {}, 20, 1, 0, false, 0},
        {"adjust no capital", kShiyladjust, 1, "000001", {{29, 1000}}, {}, 20, 1, 0, false, 0},
        {"adjust HK", kShiyladjust, 72, "00700", {{9, 1000}, {29, 1000}}, {}, 20, 1, 0, false, 0},
        {"dynamic",
         kPERatioDynamic,
         1,
         "000001",
         {{9, 1000}, {55, 500}, {29, 1}},
         {{49, 20241231}},
         10,
         1,
         0,
         true,
         20},
        {"dynamic quarter", kPERatioDynamic, 1, "000001", {{9, 1000}, {55, 250}}, {{49, 20240331}}, 10, 1, 0, true, 10},
        {"parent profit", kShiyladjustPL, 1, "000001", {{9, 1000}}, {}, 10, 1, 0, true, 10, false, 20240331, 250.0},
        {"parent profit none", kShiyladjustPL, 1, "000001", {{9, 1000}}, {}, 10, 1, 0, false, 0, false, 20240331, 0},
        // price to book
        {"shijl", kShijl, 1, "000001", {{42, 2}}, {}, 10, 1, 0, true, 5},
        {"shijl HK", kShijl, 72, "00700", {{42, 2}}, {}, 10, 1, 0, true, 5},
        {"shijl none", kShijl, 1, "000001", {{42, 1e-6f}}, {}, 10, 1, 0, false, 0},
        {"shijl B HKD", kShijl, 1, "200002", {{42, 2}}, {}, 10, 1, 0, true, 5},
        {"pb", kPBRatio, 1, "000001", {{9, 1000}, {56, 5000}}, {}, 10, 1, 0, true, 2},
        {"pb tiny per share", kPBRatio, 1, "000001", {{9, 1000}, {56, 1e-3f}}, {}, 10, 1, 0, false, 0},
        {"pb no capital", kPBRatio, 1, "000001", {{56, 5000}}, {}, 10, 1, 0, false, 0},
        // turnover, percent, no exchange factor
        {"turnover A", kHuanshoulv, 1, "000001", {{2, 10000}, {10, 1}, {11, 1}}, {}, 10, 1, 500, true, 5},
        {"turnover B", kHuanshoulv, 0, "900901", {{2, 1}, {10, 1000}, {11, 1}}, {}, 10, 1, 500, true, 50},
        {"turnover 0x219", kHuanshoulv, 1, "300001", {{2, 1}, {10, 1}, {11, 2000}}, {}, 10, 1, 500, true, 25},
        {"turnover HK", kHuanshoulv, 72, "00700", {{2, 1}, {10, 1}, {11, 4000}}, {}, 10, 1, 500, true, 12.5f},
        {"turnover no float", kHuanshoulv, 1, "000001", {{2, 1e-6f}}, {}, 10, 1, 500, false, 0},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(c.what);
        CCwsj3 cwsj;
        for (auto [i, v] : c.fields) cwsj.SetFloat(i, v);
        for (auto [i, v] : c.dates) cwsj.SetInt(i, v);
        CStockNowEx now = Quote(c.last, c.prevClose, c.volume);
        CFinanceData finance;
        finance.SetEndDate(c.financeDate);
        finance.SetParentNetProfit(c.financeProfit);
        CStock s(c.market, c.code);
        // Runs the case's ratio on the shared quote. A null pCwsj makes the ratio fetch the record
        // from the store itself.
        auto ratio = [&](CCwsj3* pCwsj, float& out) {
            switch (c.ratio) {
            case kShiyl: return s.GetShiyl(&now, pCwsj, out);
            case kShiyladjust: return s.GetShiyladjust(&now, pCwsj, out);
            case kPERatioDynamic: return s.GetPERatioDynamic(&now, pCwsj, out);
            case kShiyladjustPL: return s.GetShiyladjustPL(&now, pCwsj, &finance, out);
            case kShijl: return s.GetShijl(&now, pCwsj, out);
            case kPBRatio: return s.GetPBRatio(&now, pCwsj, out);
            case kHuanshoulv: return s.GetHuanshoulv(&now, pCwsj, out);
            }
            // Reached only for a value outside the enumerators, since each of them returns from
            // the switch.
            return false;
        };
        // Starts at -1 so that a failing ratio is seen to write 0 and not just to return false.
        float out = -1;
        const bool ok = ratio(&cwsj, out);
        EXPECT_EQ(ok, c.ok);
        // Table values are in the security's own currency factor of 1. The dollars flag applies
        // the USD rate, and code 200002 gets the HKD rate below. Turnover is a percentage of
        // shares, so no rate touches it.
        float expected = c.out * (c.dollars ? usd : 1.0f);
        if (c.ratio != kHuanshoulv && std::strcmp(c.code, "200002") == 0) expected *= GetHKDCNY();
        // The tolerance is relative, with 1e-6 added so that an expected 0 still has some room.
        EXPECT_NEAR(out, expected, std::fabs(expected) * 1e-5 + 1e-6);
        // The same record read from the finance store (only the fields the
        // ratio uses are copied out) gives exactly the same answer.
        CQuoteDataManager::GetCwsjManager()->SetCwsj(CStockBase(c.market, c.code), cwsj);
        // Only the finance record is fetched in this run; the quote is still the one passed in.
        // Each case overwrites what an earlier case stored for the same code.
        float fromStore = -1;
        EXPECT_EQ(ratio(nullptr, fromStore), ok);
        EXPECT_EQ(fromStore, out);
    }
}

TEST_F(FacadeTest, RatiosFetchWhatTheyAreNotGiven)
{
    CTestMarket& m = AddMarket(1, {{"000001"}, {"000002"}});
    // Only the last price is set; the previous close stays 0. With the stored record the fetched
    // ratio is 1000 x 10 / 100 = 100.
    Now(m, 0).m_fLast = 10;
    SetCwsj(1, "000001", {{9, 1000}, {6, 100}});
    CStock s(1, "000001");
    float out = -1;
    ASSERT_TRUE(s.GetShiyl(nullptr, nullptr, out));
    EXPECT_FLOAT_EQ(out, 100);
    // No finance record: false, out 0.
    CStock other(1, "000002");
    EXPECT_FALSE(other.GetShiyl(nullptr, nullptr, out));
    // out still held 100 from the call before, so the 0 was written by the failing call.
    EXPECT_EQ(out, 0);
    // No data-server finance record yet: the parent-profit ratio cannot fetch one.
    CStockNowEx now = Quote(10, 10);
    CCwsj3 cwsj;
    EXPECT_FALSE(s.GetShiyladjustPL(&now, &cwsj, nullptr, out));
    // Source 2: no quote to fetch.
    m.m_nSource = 2;
    // The finance record for 000001 is still in the store, so the missing quote alone makes this
    // fail. GetLiangbi without a quote answers 0 for the same reason.
    EXPECT_FALSE(s.GetShiyl(nullptr, nullptr, out));
    EXPECT_EQ(s.GetLiangbi(), 0);
}

TEST_F(FacadeTest, FinanceStoreCopiesOutOnlyTheFieldsAsked)
{
    SetCwsj(1, "000001", {{6, 100}, {9, 1000}, {42, 2.5f}}, {{8, 20240630}});
    CCwsjManager* store = CQuoteDataManager::GetCwsjManager();
    CCwsj3 out;
    // The store holds 2.5 in this field. Presetting 7 makes an unwanted copy visible.
    out.SetFloat(42, 7);
    // The list mixes a float field, an integer field, the index -1 and index 61, which was never
    // set. The last two do not make the call fail.
    ASSERT_TRUE(store->GetCwsjFields(CStockBase(1, "000001"), {9, 8, -1, 61}, out));
    EXPECT_EQ(out.GetFloat(9), 1000);
    EXPECT_EQ(out.GetInt(8), 20240630);
    EXPECT_EQ(out.GetFloat(6), 0);   // not asked
    EXPECT_EQ(out.GetFloat(42), 7);  // not asked: left as it was
    // No record, or a market beyond the store: false, out untouched.
    EXPECT_FALSE(store->GetCwsjFields(CStockBase(1, "000002"), {9}, out));
    EXPECT_FALSE(store->GetCwsjFields(CStockBase(char(127), "000001"), {9}, out));
    EXPECT_EQ(out.GetFloat(9), 1000);
}

TEST_F(FacadeTest, TurnoverOfIndexesAndConvertibles)
{
    // Market 0: its own index 000001 (volume 50) and a float of 1000; market 1:
    // index 399001 (volume 30) and a float of 500.
    CTestMarket& sh = AddMarket(0, {{"000001", 0x100},
                                    {"000300", 0x100},
                                    {"000905", 0x100,
                                     "\xD6\xD0\xD6\xA4"
                                     "500 "},
                                    {"000906", 0x100,
                                     "\xD6\xD0\xD6\xA4"
                                     "A"},
                                    {"110001", 0x304},
                                    {"600000", 0x201}});
    // Code 000001 is a stock here and an index in market 0. Stocks and finance records are keyed
    // by market and code together, so the two do not mix.
    CTestMarket& sz = AddMarket(1, {{"000001", 0x201}, {"399001", 0x100}, {"399007", 0x100}});
    // Each market names the index whose volume stands for the whole market. Both must be set,
    // because the market-wide cases add the two volumes.
    sh.m_IndexStock = CStockBase(0, "000001");
    sz.m_IndexStock = CStockBase(1, "399001");
    // Only the two market indexes get a volume. The records of 000300, 000905 and 399007 stay at
    // 0, so their turnover must come from the market indexes.
    Now(sh, 0).m_fVolume = 50;
    Now(sz, 1).m_fVolume = 30;
    SetCwsj(0, "600000", {{2, 1000}});
    SetCwsj(1, "000001", {{2, 500}});

    struct Case {
        char market;
        const char* code;
        bool ok;
        float out;
    };
    // An index is measured against the float of its market's stocks, field 2 of their finance
    // records. Market-wide means (50 + 30) / (1000 + 500) x 100, about 5.33, and differs from both
    // single-market answers.
    const Case cases[] = {
        {0, "000001", true, 5.0f},                // 50 / 1000
        {1, "399001", true, 6.0f},                // 30 / 500
        {0, "000300", true, 80.0f / 1500 * 100},  // market-wide: both markets
        {1, "399007", true, 80.0f / 1500 * 100},
        {0, "000905", true, 80.0f / 1500 * 100},  // "中证500" with a trailing blank
        {0, "000906", true, 5.0f},                // "中证A": not digits, its own market
        {0, "110001", false, 0},                  // convertible: no finance record yet
    };
    for (const Case& c : cases) {
        CStock s(c.market, c.code);
        float out = -1;
        // Both the quote and the finance record are null, so everything is fetched. The -1 shows
        // that the failing convertible case writes 0.
        EXPECT_EQ(s.GetHuanshoulv(nullptr, nullptr, out), c.ok) << c.code;
        EXPECT_NEAR(out, c.out, 1e-4) << c.code;
    }
}

TEST_F(FacadeTest, VolumeRatio)
{
    // The clock starts at the opening minute, offset 0. The handle made below reads the clock and
    // the five-day volume on each call, so the later changes take effect without rebinding.
    CTestMarket& m = AddMarket(1, {{"000001"}}, 93000);
    m.Record(0).m_f5DayVol = 2400;
    CStock s(1, "000001");
    CStockNowEx now = Quote(10, 10, 1000);
    // Volume x 240 / (minutes so far x five-day volume), with minutes so far = offset + 1. At
    // 09:30 that is 1000 x 240 / (1 x 2400) = 100; the + 1 keeps the first minute from dividing by
    // zero. At 10:00 the offset is 30 and the divisor uses 31.
    EXPECT_FLOAT_EQ(s.GetLiangbi(&now), 100);  // first minute: divides by w5 x 1
    m.m_nTime = 100000;                        // minute index 30
    EXPECT_FLOAT_EQ(s.GetLiangbi(&now), 1000.0f * 240 / (31 * 2400.0f));
    // Time 0 has no minute offset, so there is no elapsed time to divide by and the ratio is 0.
    m.m_nTime = 0;
    EXPECT_EQ(s.GetLiangbi(&now), 0);
    // Puts a valid time back, so that the next 0 is due to the tiny five-day volume alone.
    m.m_nTime = 100000;
    m.Record(0).m_f5DayVol = 2e-5f;  // within 1e-5 of 1e-5
    EXPECT_EQ(s.GetLiangbi(&now), 0);
    EXPECT_EQ(CStock(1, "999999").GetLiangbi(&now), 0);  // no five-day volume unbound
}

// ---------------------------------------------------------------------------
// Relations
// ---------------------------------------------------------------------------
TEST_F(FacadeTest, RelationsThroughTheClassStore)
{
    CTestMarket& sh = AddMarket(0, {{"000300", 0x100}, {"600000"}, {"600028"}});
    CTestMarket& hk = AddMarket(72, {{"00386"}, {"00700"}});
    // A 10-byte code without terminator, followed by other bytes.
    static const char kLong[] = "1234567890XYZ";
    // Indexes follow the specs: sh 1 is 600000, hk 1 is 00700. 600028 and 00386 keep null pointers
    // and a false flag and serve as the negative cases below.
    Stock(sh, 1)->m_pszYY = kLong;
    Stock(sh, 1)->m_pszBase = "600001";
    Stock(hk, 1)->m_bHGT = true;

    CClassManager& cm = *CQuoteDataManager::GetClassManager();
    // In a pair the A share comes first, and its counterpart, the Hong Kong share or the bond,
    // second. The lookups below go through the pairs in both directions.
    cm.SetRefPairs(eRefPairAH, {{CStockBase(0, "600028"), CStockBase(72, "00386")}});
    cm.SetRefPairs(eRefPairABond, {{CStockBase(0, "600000"), CStockBase(0, "110059")}});
    cm.SetHuGuTongSet({CStockBase(0, "600000")});
    cm.SetIndustryMap({{CStockBase(0, "600000"), "Bank"}});
    auto members = std::make_unique<TIndexConstituents>();
    (*members)[CStockBase(0, "000300")] = {CStockBase(0, "600000"), CStockBase(0, "600028")};
    (*members)[CStockBase(0, "600000")] = {CStockBase(0, "600028")};  // a non-index entry
    // The store takes ownership of the table, and members is empty afterwards, so its entries must
    // be complete before this call.
    cm.InstallIndexConstituents(std::move(members));

    CStock a(0, "600028");
    CStock h = a.GetHKStock();
    EXPECT_EQ(h.GetMarketID(), 72);
    EXPECT_EQ(h.GetCode(), CString("00386"));
    // Follows the pair back: 600028 to 00386 and to 600028 again.
    EXPECT_EQ(h.GetAStockByHKStock().GetCode(), CString("600028"));
    EXPECT_EQ(CStock(0, "600000").GetHKStock().GetMarketID(), CStockBase::kNoMarket);  // the empty key

    CStock bank(0, "600000");
    EXPECT_EQ(bank.GetYYStockByGGStock().GetCode(), CString("1234567890"));  // bounded to the field
    EXPECT_EQ(bank.GetGGStockByYYStock().GetCode(), CString("600001"));
    // 600028 has no related code set, so the answer is a handle with the no-market id and not an
    // error.
    EXPECT_EQ(a.GetYYStockByGGStock().GetMarketID(), CStockBase::kNoMarket);
    CCodeSet bonds;
    ASSERT_TRUE(bank.GetConvertibleStockList(bonds));
    EXPECT_EQ(bonds.GetCount(), 1);
    EXPECT_EQ(CStock(0, "110059").GetAStockByConvertibleStock().GetCode(), CString("600000"));

    CStockClass industry;
    ASSERT_TRUE(bank.GetHangyeClass(industry));
    EXPECT_EQ(industry.GetClassNameA(), CString("Bank"));
    EXPECT_FALSE(a.GetHangyeClass(industry));

    CStock index(0, "000300");
    // Index answers pass two checks: the security must be an index by type, then the store must
    // hold its members. 000300 has both, with two members.
    EXPECT_TRUE(index.HasStocks());
    EXPECT_EQ(index.GetIndexStocksCount(), 2);
    CCodeSet set;
    ASSERT_TRUE(index.GetIndexStocks(set));
    EXPECT_EQ(set.GetCount(), 2);
    // A non-index security: false without asking the store.
    EXPECT_FALSE(bank.HasStocks());
    EXPECT_EQ(bank.GetIndexStocksCount(), 0);
    CCodeSet indexes;
    // The reverse lookup goes by membership alone. 600028 is listed under 000300 and under the
    // non-index 600000, and both count.
    a.GetIndexStockByStock(indexes);
    EXPECT_EQ(indexes.GetCount(), 2);

    // IsGGTBase is answered from the set given to the store, which holds 600000 only. IsSupportGGT
    // follows the stock object's own flag, which was set for 00700 and not for 00386.
    EXPECT_TRUE(bank.IsGGTBase());
    EXPECT_FALSE(a.IsGGTBase());
    EXPECT_TRUE(CStock(72, "00700").IsSupportGGT());
    EXPECT_FALSE(CStock(72, "00386").IsSupportGGT());
    EXPECT_FALSE(bank.IsSupportGGT());
    // With no information to give, both calls answer false and accept a null output pointer.
    EXPECT_FALSE(bank.GetDelistInfo(nullptr));
    EXPECT_FALSE(bank.GetVoteInfo(nullptr));
}

TEST_F(FacadeTest, CapitalFlowRuleAndUpdateCounter)
{
    CTestMarket& m = AddMarket(0, {{"600000"}, {"900901", 0x202}});
    AddMarket(72, {{"00700"}});
    // Of the three, only the 0x201 share of market 0 qualifies. 900901 differs from it in type,
    // 00700 in market.
    EXPECT_TRUE(CStock(0, "600000").IsSupportCapitalFlow());
    EXPECT_FALSE(CStock(0, "900901").IsSupportCapitalFlow());
    EXPECT_FALSE(CStock(72, "00700").IsSupportCapitalFlow());
    m.GetStock(0)->IncUpdateCount();
    // GetKLineIndex hands out the stock object's update counter, not a position in a series. One
    // increment gives 1, and an unbound handle answers 0.
    EXPECT_EQ(CStock(0, "600000").GetKLineIndex(), 1);
    EXPECT_EQ(CStock(0, "999999").GetKLineIndex(), 0);
}

}  // namespace
