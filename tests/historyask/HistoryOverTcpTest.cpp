// Every time-series request over real TCP against the loopback quote server:
// the request classes build the packets, the server answers from the sample
// history files, the savers store the replies into a security's caches and the
// getters read them back; then again after the caches were saved and evicted,
// from the files. The framework runs on this thread (manual mode); waiting
// for the I/O is bounded in real time for a failing test only.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "HistoryAsk.h"
#include "HistoryCaches.h"
#include "SampleHistory.h"
#include "StockImpl.h"
#include "support/ChannelHarness.h"
#include "support/MarketFixture.h"
#include "support/QuoteSimHarness.h"
#include "support/Ref.h"
#include "support/SampleHistoryDir.h"
#include "support/TempDir.h"

namespace {

// Takes one security through a full round of history requests and checks it twice with the same
// expectations. Rig joins a simulated quote server to a channel whose save callback passes each
// reply, with its request, to the security's SaveHistoryReply. Ask commits one request and pumps
// until the reply count rises. ExpectHistory reads only through the getters, so it serves both
// passes. The order matters: connect, request, check, save, advance the clock, evict, check again.
constexpr int kDate = 20240105;  // a Friday

// Runs timers and messages before each look at the condition, so the work it waits for is done on
// the calling thread. Returns false after 20 seconds of steady-clock time, which does not depend
// on the manual clock.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        CAskDispatcher::RunTimersNow();
        PumpMessages();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ScopedDataRoot {
public:
    ScopedDataRoot()
    {
        const char* old = std::getenv("QUOTEDATA_HOME");
        m_bHad = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        if (old) m_strOld = old;
        setenv("QUOTEDATA_HOME", m_Dir.path().c_str(), 1);
    }
    ~ScopedDataRoot()
    {
        if (m_bHad) setenv("QUOTEDATA_HOME", m_strOld.c_str(), 1);
        else unsetenv("QUOTEDATA_HOME");
    }

private:
    TempDir m_Dir;
    // Tells an unset variable from one set to an empty text, so that the destructor restores
    // exactly the earlier state.
    bool m_bHad = false;
    std::string m_strOld;
};

struct Rig {
    Rig()
    {
        server->SetMarketStatus({0, 1, kDate, 7});
        rig.local[0] = {kDate, 7};  // the market is current: nothing else is asked
        market.m_nDate = kDate;
        stock = market.AddStock("600000");
        CMarketTradeTime tt;
        tt.SetMatchTime(TMarketPeriodTime(915, 925));
        tt.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
        // The two sessions give 120 + 120 = 240 minutes, the count ExpectHistory wants from the
        // minute getters.
        tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
        tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        market.m_TradeTime = tt;
        market.Finish();
        rig.channel->SetSaveQuoteData([this](void* packet, int length, void* request) {
            const auto* p = static_cast<const uint8_t*>(packet);
            // The length test keeps the read of p[0] inside the packet; a packet without a request
            // is not stored.
            if (request != nullptr && length > 0)
                stock->SaveHistoryReply(p[0], static_cast<const uint8_t*>(request), p, length);
        });
        rig.channel->GetSessionGroup().SetSessionFactory([] { return new CQuoteSessionEx(); });
        rig.connect = new CQuoteConnectAsk();
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", server.Port());
        rig.connect->SetServerSite(site);
        rig.host.CommitAsk(rig.connect);
    }
    // Runs before the members are destroyed, so the channel and the server still exist when the
    // connection request is cancelled.
    ~Rig() { rig.host.CancelAsk(rig.connect); }

    // Commits the request and waits for its answer; its result.
    int Ask(CQuoteAskBase* ask)
    {
        // Keeps the request alive until its result has been read on the last line.
        Ref<CQuoteAskBase> held{ask};
        // Taken before the commit so that an early reply still counts. Any reply raises the count,
        // so requests must go one at a time. -100 means the commit was refused, -101 that no reply
        // came in time.
        const int before = rig.host.ReplyCount();
        if (!rig.host.CommitAsk(ask)) return -100;
        if (!PumpUntil([&] { return rig.host.ReplyCount() > before; })) return -101;
        return ask->GetResult();
    }

    // The member order matters: the data root is set before the others are built and restored
    // after they are gone, and the server needs the options of the history directory.
    ScopedDataRoot root;
    SampleHistoryDir history{0, "600000", kDate};
    QuoteSimHarness server{history.Options()};
    ChannelRig rig{false, {0}};
    CTestMarket market{0};
    CStockImpl* stock = nullptr;
};

template <class T>
T* For(T* ask)
{
    ask->m_Stock = CStockBase(0, "600000");
    return ask;
}

// What the getters give, compared with the server's own sample.
void ExpectHistory(CStockImpl& s, const char* when)
{
    SCOPED_TRACE(when);
    const float base = sampledata::HistoryBase("600000");
    CMinute m;
    ASSERT_TRUE(s.GetMinute(0, 0, m));
    // A failed ASSERT leaves only this function; here it keeps index 239 from reading past the
    // end.
    ASSERT_EQ(m.GetMinuteDataSize(), 240);
    EXPECT_EQ(m[239].m_fPrice, sampledata::HistoryPrice(base, 239));
    CMinuteEx ex;
    ASSERT_TRUE(s.GetMinuteEx(0, 0, ex));
    ASSERT_EQ(ex.GetMinuteDataSize(), 240);
    // These three fields come from three separate extended requests, so each reply must leave the
    // others' values in the minute row.
    EXPECT_EQ(ex[10].m_wAdvance, 310);
    EXPECT_EQ(ex[10].m_dwBuyTotal, 1010u);
    EXPECT_EQ(ex[10].m_fBuySellCount1, 1010.0f);

    CTraceEx ticks;
    ASSERT_TRUE(s.GetTraceData(-1, ticks));
    ASSERT_EQ(ticks.GetTraceDataSize(), sampledata::kTicks);
    EXPECT_EQ(ticks[0].m_Time, CSmartTime(kDate, 93000));
    EXPECT_EQ(ticks[sampledata::kTicks - 1].m_dwCount, static_cast<uint32_t>(sampledata::kTicks));
    CTraceEx auction;
    ASSERT_TRUE(s.GetMatchTraceData(auction));
    EXPECT_EQ(auction.GetTraceDataSize(), 3);
    // The same object is filled again: 3 ticks, not 6, shows that the getter replaces what was
    // there.
    ASSERT_TRUE(s.GetCloseMatchTraceData(auction));
    EXPECT_EQ(auction.GetTraceDataSize(), 3);

    const std::vector<sampledata::HistoryBar> days = sampledata::HistoryBars("600000", kDate, DAY);
    int n = 0;
    // The caller owns the returned array, hence the delete[] before the pointer is reused. The
    // first pass calls this before SaveKLineCacheToFile has run.
    TKLineRecord* bars = s.GetKLineFromDisk(DAY, n);
    ASSERT_EQ(n, 300);
    EXPECT_EQ(bars[299].Time().GetDatelong(), kDate);
    EXPECT_EQ(bars[299].m_fClose, days.back().close);
    // The 300 bars are the newest ones in rising order: with 320 sample days, say, bars[0] would
    // be days[20].
    EXPECT_EQ(bars[0].m_nTime, days[days.size() - 300].time);
    delete[] bars;
    bars = s.GetKLineFromDisk(MIN5, n);
    EXPECT_EQ(n, 100);
    delete[] bars;
    bars = s.GetKLineTailFromDisk(MIN1, 10, n);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(bars[9].Time(), CSmartTime(kDate, 150000));
    delete[] bars;

    uint32_t sum = 0;
    CCQRecordEx cq;
    ASSERT_TRUE(s.GetCQData(sum, DAY, cq));
    EXPECT_EQ(sum, sampledata::kCQCheckSum);
    ASSERT_EQ(cq.GetCQRecordDataSize(), sampledata::kCQRecords);
    EXPECT_STREQ(cq[3].m_szText, "dividend 4");
    EXPECT_EQ(cq[3].m_fCash, 3.0f);
}

TEST(HistoryOverTcp, EveryTimeSeriesRequestIsStoredAndReadBack)
{
    Rig r;
    ASSERT_TRUE(PumpUntil([&] { return r.rig.channel->GetConnectStatus() == eQuoteConnected; }));

    EXPECT_EQ(r.Ask(For(new CMinuteAsk)), 0);
    EXPECT_EQ(r.Ask(For(new CMinuteExtAsk(eMinuteExtAdvanceDecline))), 0);
    EXPECT_EQ(r.Ask(For(new CMinuteExtAsk(eMinuteExtBuyTotal))), 0);
    EXPECT_EQ(r.Ask(For(new CMinuteExtAsk(eMinuteExtAllBuySellCount))), 0);
    EXPECT_EQ(r.Ask(For(new CTraceAsk)), 0);
    // Follows the default request. ExpectHistory still wants all kTicks ticks, so storing this
    // reply must not cut down those already held.
    EXPECT_EQ(r.Ask(For(new CTraceAsk(100))), 0);
    EXPECT_EQ(r.Ask(For(new CMatchTraceAsk)), 0);
    EXPECT_EQ(r.Ask(For(new CCloseMatchTraceAsk)), 0);
    auto* week = For(new CKLineAsk2);
    week->m_Period.SetKLinePeriod(WEEK);  // day bars of the range
    week->m_nFromDate = 20231201;
    week->m_nToDate = kDate;
    EXPECT_EQ(r.Ask(week), 0);
    // A weekly request fills the DAY series: 20231201 to 20240105 has 21 + 5 = 26 weekdays.
    // Checked before the 300-day request, which goes to the same series.
    EXPECT_EQ(r.stock->GetKLineDataCount(DAY), 26);
    auto* day = For(new CKLineAsk);
    day->m_nCount = 300;
    EXPECT_EQ(r.Ask(day), 0);
    auto* min1 = For(new CKLineAsk);
    min1->m_Period.SetKLinePeriod(MIN1);
    EXPECT_EQ(r.Ask(min1), 0);
    EXPECT_EQ(r.stock->GetKLineDataCount(MIN1), 241) << "a day of bars at least";
    auto* back = For(new CBackwardKLineAsk);
    back->m_Period.SetKLinePeriod(MIN5);
    back->m_nDate = kDate;
    back->m_nFirstCount = 100;
    EXPECT_EQ(r.Ask(back), 0);
    auto* cq = new CCQAsk;
    cq->m_Stock = CStock(0, CString("600000"));
    Ref<CCQAsk> heldCQ{cq};
    // The request is read after Ask returns, so it has a second holder here beside the one inside
    // Ask, and AddRef adds a count for it.
    cq->AddRef();
    EXPECT_EQ(r.Ask(cq), 0);
    EXPECT_EQ(cq->GetRspCheckSum(), static_cast<int32_t>(sampledata::kCQCheckSum));

    CTraceEx part;
    ASSERT_TRUE(r.stock->GetTraceData(100, part));
    EXPECT_EQ(part.GetTraceDataSize(), 100);
    ExpectHistory(*r.stock, "in memory");

    // Saved, evicted, read back from the files.
    ASSERT_TRUE(r.stock->SaveMinuteCacheToFile());
    ASSERT_TRUE(r.stock->SaveTraceCacheToFile());
    ASSERT_TRUE(r.stock->SaveKLineCacheToFile());
    ASSERT_TRUE(r.stock->SaveCQRecordCacheToFile());
    // The waits above never move the manual clock, so this step is what ages the caches before the
    // deletes.
    ManualClock::Advance(120000);
    EXPECT_TRUE(r.stock->DeleteMinuteCache());
    EXPECT_TRUE(r.stock->DeleteTraceCache());
    EXPECT_TRUE(r.stock->DeleteKLineCache());
    EXPECT_TRUE(r.stock->DeleteCQRecordCache());
    // With the slot empty, the second pass cannot take its day bars from memory.
    EXPECT_EQ(r.stock->GetKLineCache()->slots[DAY].data, nullptr);
    ExpectHistory(*r.stock, "after eviction");

    // The records held are current: the server answers the held checksum with none. (The rig's
    // market is not installed in the market manager, so the request carries the checksum as set.)
    auto* again = new CCQAsk;
    again->m_Stock = CStock(0, CString("600000"));
    uint32_t held = 0;
    ASSERT_TRUE(r.stock->GetCQCheckSum(held));
    again->m_nReqCheckSum = static_cast<int32_t>(held);
    again->AddRef();
    Ref<CCQAsk> heldAgain{again};
    EXPECT_EQ(r.Ask(again), 0);
    EXPECT_EQ(again->GetReqCheckSum(), static_cast<int32_t>(sampledata::kCQCheckSum));
    uint32_t sum = 0;
    CCQRecordEx rows;
    ASSERT_TRUE(r.stock->GetCQData(sum, DAY, rows));
    // The reply without records must leave the stored ones in place, not clear them.
    EXPECT_EQ(rows.GetCQRecordDataSize(), sampledata::kCQRecords);
}

}  // namespace
