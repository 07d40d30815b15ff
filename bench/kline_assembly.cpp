// K-line derivation and ex-rights adjustment over ten years of generated bars
// of an A-share schedule, each beside a copy of the same bars in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ExRightsAdjust.h"
#include "KLineAssembly.h"
#include "KLinePeriod.h"

namespace {

// Two sessions of 120 minutes each, which is where the 240 bars a day in MinuteBars come from; the
// two must be changed together.
CMarketTradeTime Schedule()
{
    CMarketTradeTime tt;
    tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
    tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
    return tt;
}

// Weekdays from 2015-01-05, 2,400 of them.
std::vector<CSmartTime> TradeDays()
{
    std::vector<CSmartTime> out;
    // The limit counts the days kept, not the days stepped over, so the result has exactly 2,400
    // entries. Public holidays are not left out.
    for (CSmartTime d(20150105, 0); out.size() < 2400; d += CTimeSpan(1, 0, 0, 0))
        if (d.GetDayOfWeek() <= 5) out.push_back(d);
    return out;
}

TKLineRecord Bar(const CSmartTime& t, float p)
{
    TKLineRecord r{};
    r.SetTime(t);
    r.m_fOpen = p;
    // The offsets keep low < open < close < high, so each bar is a consistent one.
    r.m_fHigh = p + 0.2f;
    r.m_fLow = p - 0.2f;
    r.m_fClose = p + 0.1f;
    r.m_fVolume = 100;
    r.m_fAmount = 1000;
    r.m_dwCount = 3;
    return r;
}

const std::vector<TKLineRecord>& DayBars()
{
    static const std::vector<TKLineRecord> bars = [] {
        std::vector<TKLineRecord> out;
        // The size is read before the push, so it is the index of the new bar: opens climb from
        // 10.0 to 14.9 and start again every 50 bars.
        for (const CSmartTime& d : TradeDays()) out.push_back(Bar(d, 10.0f + float(out.size() % 50) * 0.1f));
        return out;
    }();
    return bars;
}

// 2,400 days of 240 end-labelled minutes: 576,000 bars.
const std::vector<TKLineRecord>& MinuteBars()
{
    static const std::vector<TKLineRecord> bars = [] {
        std::vector<TKLineRecord> out;
        const std::vector<CSmartTime> days = TradeDays();
        for (size_t d = 0; d < days.size(); ++d)
            for (int m = 1; m <= 240; ++m) {
                // Minute 1 gives 571, or 09:31, and minute 120 gives 690, or 11:30. Minute 121
                // jumps over the break to 781, or 13:01, and minute 240 ends at 900, or 15:00.
                const int minute = m <= 120 ? 9 * 60 + 30 + m : 13 * 60 + (m - 120);
                out.push_back(Bar(days[d] + CTimeSpan(0, minute / 60, minute % 60, 0), 10.0f + float(m % 7) * 0.1f));
            }
        return out;
    }();
    return bars;
}

void Copy(benchmark::State& state, const std::vector<TKLineRecord>& in)
{
    std::vector<TKLineRecord> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(TKLineRecord));
        benchmark::DoNotOptimize(out.data());
        // Makes the copied bytes count as read, so the compiler cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_CopyDayBars(benchmark::State& state) { Copy(state, DayBars()); }
void BM_CopyMinuteBars(benchmark::State& state) { Copy(state, MinuteBars()); }

// Runs build(tt, bars) over the bars each iteration.
template <class Build>
void Assemble(benchmark::State& state, const std::vector<TKLineRecord>& in, Build build)
{
    const CMarketTradeTime tt = Schedule();
    for (auto _ : state) {
        // The result is allocated and freed within the timing, whereas Copy reuses one buffer for
        // all its rounds.
        kline::Bars out = build(tt, in);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts input bars, however few come out, so the rate compares directly with the copy of the
    // same bars.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_DeriveDay(benchmark::State& state)
{
    const int target = int(state.range(0));
    Assemble(state, DayBars(), [target](const CMarketTradeTime& tt, const std::vector<TKLineRecord>& in) {
        return kline::DeriveKLinePeriod(tt, target, in.data(), in.size());
    });
}

void BM_ConvertMinutes(benchmark::State& state)
{
    const int id = int(state.range(0));
    Assemble(state, MinuteBars(), [id](const CMarketTradeTime& tt, const std::vector<TKLineRecord>& in) {
        return kline::ConvertKLinePeriod(tt, id, in.data(), in.size());
    });
}

void BM_ConvertNDays(benchmark::State& state)
{
    Assemble(state, DayBars(), [](const CMarketTradeTime& tt, const std::vector<TKLineRecord>& in) {
        return kline::ConvertKLinePeriod(tt, 3005, in.data(), in.size());
    });
}

// 30 ex-rights records, one every 80 trading days from the 40th (10 bonus shares and 5 cash per 10).
CCQRecordEx ThirtyRecords()
{
    const std::vector<CSmartTime> days = TradeDays();
    CCQRecordEx cq;
    for (size_t i = 0; i < 30; ++i) {
        CCQRecordEx::TCQRecordData r;
        // The indexes run 40, 120 and so on up to 29 * 80 + 40 = 2360, inside the 2,400 days. A
        // 31st record would ask for index 2440, past the end.
        r.m_nDate = days[i * 80 + 40].GetDatelong();
        // Given per share: 10 bonus shares per 10 is 1, and 5 cash per 10 is 0.5.
        r.m_fBonus = 1;
        r.m_fCash = 0.5f;
        r.m_fExchangeRate = 1000;
        cq.AddCQRecordData(r);
    }
    return cq;
}

using AdjustFn = void (*)(int, const CCQRecordEx&, int, TKLineRecord*);

// Copies the bars into a work array and adjusts them there, each iteration.
void Adjust(benchmark::State& state, const std::vector<TKLineRecord>& in, int period, AdjustFn adjust)
{
    const CCQRecordEx cq = ThirtyRecords();
    std::vector<TKLineRecord> work(in.size());
    for (auto _ : state) {
        // The adjustment works in place, so each round needs unadjusted bars again; otherwise the
        // factors would pile up from round to round. The copy is timed too, so the cost of
        // adjusting alone is this result less that of the matching copy benchmark.
        std::memcpy(work.data(), in.data(), in.size() * sizeof(TKLineRecord));
        adjust(period, cq, int(work.size()), work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The period passed must describe the bars: DAY goes with DayBars here, and MIN1 with MinuteBars
// below.
void BM_ForwardAdjust(benchmark::State& state) { Adjust(state, DayBars(), DAY, exrights::ForwardCqRecords); }
void BM_BackwardAdjust(benchmark::State& state) { Adjust(state, DayBars(), DAY, exrights::BackwardCqRecords); }
void BM_ForwardAdjustMinutes(benchmark::State& state)
{
    Adjust(state, MinuteBars(), MIN1, exrights::ForwardCqRecords);
}
void BM_BackwardAdjustMinutes(benchmark::State& state)
{
    Adjust(state, MinuteBars(), MIN1, exrights::BackwardCqRecords);
}
void BM_UnBackwardAdjustMinutes(benchmark::State& state)
{
    // The input is the plain minute bars, not bars adjusted backward beforehand, so this measures
    // the cost of the call and does not check a round trip.
    Adjust(state, MinuteBars(), MIN1, exrights::UnBackwardCqRecords);
}

}  // namespace

// Benchmarks run in the order they are registered, so each copy baseline comes just before the day
// or minute cases it is compared with.
BENCHMARK(BM_CopyDayBars);
BENCHMARK(BM_DeriveDay)->Arg(WEEK)->Arg(MONTH);
BENCHMARK(BM_ConvertNDays);
BENCHMARK(BM_ForwardAdjust);
BENCHMARK(BM_BackwardAdjust);
BENCHMARK(BM_CopyMinuteBars);
// Each Arg makes a separate run, whose value reaches BM_ConvertMinutes as state.range(0).
BENCHMARK(BM_ConvertMinutes)->Arg(1005)->Arg(1030)->Arg(1060);
BENCHMARK(BM_ForwardAdjustMinutes);
BENCHMARK(BM_BackwardAdjustMinutes);
BENCHMARK(BM_UnBackwardAdjustMinutes);
