// The K-line data manager's planner for 1,000 host requests across 200 securities and 5 periods:
// each request is accepted, subscribed to its record, planned from the security's (empty) cache
// and the manager's own request committed to a channel, then every request is cancelled and the
// manager destroyed. Beside it the baseline commits the very same 1,000 requests straight to the
// channel through the dispatcher and cancels them: the route every request takes without the
// manager.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchMarket.h"
#include "HistoryAsk.h"
#include "KLineDataManager.h"
#include "QuoteDataManager.h"
#include "support/FakeChannel.h"

namespace {

constexpr int kSecurities = 200;
constexpr EKLinePeriod kPeriods[] = {DAY, WEEK, MONTH, MIN5, MIN60};

class NullRequester : public CAskInterface {
public:
    void OnReply(CAsk* ask) override { benchmark::DoNotOptimize(ask); }
};

// A market of 200 securities (id 1, a day schedule) and the host's 1,000 requests, made once.
struct Rig {
    Rig()
    {
        char pattern[] = "/tmp/qd-bench-klinemgr-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("QUOTEDATA_HOME", made ? made : "/tmp", 1);
        CMarketImpl* market = MakeBenchMarket(kSecurities, [](int, const char*, TStockDataRecord&) {});
        market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1130));
        market->m_TradeTime.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        CQuoteDataManager::GetMarketManager()->InstallMarket(market);
        for (int i = 0; i < kSecurities; ++i) {
            for (EKLinePeriod period : kPeriods) {
                auto* ask = new CKLineAsk();
                char code[16];
                std::snprintf(code, sizeof(code), "%06d", i + 1);  // the codes MakeBenchMarket gives
                ask->m_Stock = CStockBase(1, code);
                ask->m_Period.SetKLinePeriod(period);
                ask->m_nCount = 100;
                asks.push_back(ask);
            }
        }
        market->Release();
    }
    std::vector<CKLineAsk*> asks;
    NullRequester host;
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

// A fresh framework with one channel taking K-line requests.
void StartFramework()
{
    CAskDispatcher::ResetForTest();
    auto* channel = new FakeChannel({16, 17, 18});
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
}

void BM_PlanThousandRequests(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state) {
        state.PauseTiming();
        StartFramework();
        state.ResumeTiming();
        auto* manager = new CKLineDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager);
        manager->Release();
        for (CKLineAsk* ask : rig.asks) rig.host.CommitAsk(ask);
        for (CKLineAsk* ask : rig.asks) rig.host.CancelAsk(ask);
        CAskDispatcher::ResetForTest();  // releases the manager, which cancels its own requests
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rig.asks.size()));
}
BENCHMARK(BM_PlanThousandRequests)->Unit(benchmark::kMicrosecond);

void BM_BaselineDirectToChannel(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state) {
        state.PauseTiming();
        StartFramework();
        state.ResumeTiming();
        for (CKLineAsk* ask : rig.asks) rig.host.CommitAsk(ask);
        for (CKLineAsk* ask : rig.asks) rig.host.CancelAsk(ask);
        CAskDispatcher::ResetForTest();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rig.asks.size()));
}
BENCHMARK(BM_BaselineDirectToChannel)->Unit(benchmark::kMicrosecond);

}  // namespace
