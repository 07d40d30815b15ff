// A reply passed to 2,000 merged subscribers of one record (each gets OnReply with its own
// request), beside the baseline of 2,000 virtual OnReply calls over a plain vector, the least a
// pass over the subscribers can cost.
#include <vector>

#include <benchmark/benchmark.h>

#include "DataSubscribers.h"

namespace {

constexpr int kSubscribers = 2000;

class CountingRequester : public CAskInterface {
public:
    void OnReply(CAsk* ask) override
    {
        ++m_nReplies;
        benchmark::DoNotOptimize(ask);
    }
    long m_nReplies = 0;
};

struct Subscribed {
    Subscribed()
    {
        for (int i = 0; i < kSubscribers; ++i) {
            asks.push_back(new CAsk(16));
            subs.Add(&requester, asks.back());
        }
    }
    ~Subscribed()
    {
        subs.Clear();
        for (CAsk* ask : asks) ask->Release();
    }
    CountingRequester requester;
    std::vector<CAsk*> asks;
    CDataSubscribers subs;
};

void BM_NotifyMergedSubscribers(benchmark::State& state)
{
    Subscribed s;
    for (auto _ : state) s.subs.Notify();
    if (s.requester.m_nReplies != long(state.iterations()) * kSubscribers) state.SkipWithError("replies lost");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSubscribers);
}
BENCHMARK(BM_NotifyMergedSubscribers);

void BM_BaselineVirtualCalls(benchmark::State& state)
{
    Subscribed s;
    std::vector<std::pair<CAskInterface*, CAsk*>> plain;
    for (CAsk* ask : s.asks) plain.emplace_back(&s.requester, ask);
    for (auto _ : state) {
        for (auto& [requester, ask] : plain) requester->OnReply(ask);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSubscribers);
}
BENCHMARK(BM_BaselineVirtualCalls);

}  // namespace
