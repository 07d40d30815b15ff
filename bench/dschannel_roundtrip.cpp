// The data-server channel's commit-send-reply round trip over loopback TCP with
// 1,000 requests in flight, against the data-client library alone sending the
// same 1,000 requests (same message type, same body) to the same kind of
// loopback server and collecting their replies.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "DataClientCalls.h"
#include "DataServerChannel.h"
#include "DataSimServer.h"
#include "dschannel/TestAsk.h"
#include "support/FakeRequester.h"
#include "win/win.h"

namespace {

constexpr int kInFlight = 1000;
constexpr uint16_t kType = 0x201;
const char kBody[] = "code=600000;";

// Pumps this thread's messages while it waits, so work posted to the thread can go on; a bare wait
// would hold that work up. It returns only once pred holds.
template <typename Pred>
void SpinUntil(Pred pred)
{
    while (!pred()) {
        PumpMessages();
        std::this_thread::yield();
    }
}

void BM_ChannelRoundTrip(benchmark::State& state)
{
    datasim::DataSimServer sim;
    sim.SetReply(kType, datasim::Reply{"reply body", 0, false, false, 0});
    CAskDispatcher::ResetForTest();
    auto* channel = new CDataServerChannel(nullptr);
    channel->AddReference();
    CAskDispatcher::Instance()->AddChannel(channel);
    // Pairs with the AddReference above. One more reference stays with this function until its
    // end, so channel remains valid for the loop and for the dispatcher's reset.
    channel->Release();
    FakeRequester host;
    auto* connect = new CDataServerConnectAsk;
    CServerSite site;
    site.SetServerSite("sim", "127.0.0.1", sim.Port(), 0, 0, 0, 1);
    connect->SetServerSite(std::vector<CServerSite>{site});
    host.CommitAsk(connect);
    // Connecting is asynchronous, so the timed rounds start only after some session reports that
    // it is connected.
    SpinUntil([&] {
        for (CDataServerSdk* sdk : channel->GetSessions())
            if (sdk->GetState() == kSdkStateConnected) return true;
        return false;
    });
    channel->OnTimer();
    std::vector<TestAsk*> asks;
    // The same 1,000 asks are committed again in every round, so their counters add up: after
    // round 3 each must stand at 3.
    for (int i = 0; i < kInFlight; ++i) asks.push_back(new TestAsk(kType, kBody));
    int rounds = 0;
    for (auto _ : state) {
        ++rounds;
        for (TestAsk* ask : asks) host.CommitAsk(ask);
        SpinUntil([&] { return asks.back()->threadResponses.load() == rounds; });
        // The last ask being answered does not prove that the earlier ones are, so each is checked
        // before the round goes on.
        for (TestAsk* ask : asks) SpinUntil([&] { return ask->threadResponses.load() == rounds; });
        // threadResponses has already counted the replies; the timer call and the pump come before
        // responses is read, so that delivery on this thread can finish first.
        channel->OnTimer();
        PumpMessages();
        if (asks.front()->responses != rounds || asks.back()->responses != rounds)
            state.SkipWithError("a reply was not delivered");
    }
    state.SetItemsProcessed(state.iterations() * kInFlight);
    // The requests are cancelled before the connection they use, and the pumps let posted messages
    // run before and after the reset. The asks' own references go last, so the objects outlive all
    // of these calls.
    for (TestAsk* ask : asks) host.CancelAsk(ask);
    host.CancelAsk(connect);
    PumpMessages();
    CAskDispatcher::ResetForTest();
    PumpMessages();
    channel->Release();
    for (TestAsk* ask : asks) ask->Release();
    connect->Release();
}
// Much of a round passes on other threads or in waiting, so wall time is the measure, here and for
// the library.
BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Baseline {
    // Starts at -1 because 0 is the login status the benchmark waits for.
    std::atomic<int> up{-1};
    std::atomic<int> replies{0};
};

void BM_LibraryRoundTrip(benchmark::State& state)
{
    datasim::DataSimServer sim;
    sim.SetReply(kType, datasim::Reply{"reply body", 0, false, false, 0});
    Baseline b;
    DataClientApi_Init(
        [](int32_t, int32_t status, int32_t, int32_t, void* user) { static_cast<Baseline*>(user)->up.store(status); },
        &b,
        [](int32_t, int32_t kind, uint16_t, int32_t, uint16_t, DataClientResponseHandle response, void* user) {
            unsigned length = 0;
            benchmark::DoNotOptimize(DataClientApi_GetResponseByHandle(response, length));
            if (response) DataClientApi_DestroyResponseHandle(response);
            // Counted only after the response handle is destroyed, so once a round's total is
            // reached its responses have been freed as well.
            if (kind == 0) static_cast<Baseline*>(user)->replies.fetch_add(1);
        },
        &b);
    const int32_t login = DataClientApi_Login("127.0.0.1", sim.Port(), 0, "", "", 1);
    SpinUntil([&] { return b.up.load() == 0; });
    int rounds = 0;
    for (auto _ : state) {
        ++rounds;
        for (int i = 0; i < kInFlight; ++i)
            DataClientApi_SendAsync(login, kType, kBody, sizeof kBody - 1, nullptr, 0, true, 15000);
        // The counter is never reset: round 3 waits for 3,000 replies in all.
        SpinUntil([&] { return b.replies.load() == rounds * kInFlight; });
    }
    state.SetItemsProcessed(state.iterations() * kInFlight);
    // Logging out and shutting the library down come before b goes out of scope, since the
    // callbacks hold a pointer to it.
    DataClientApi_Logout(login);
    DataClientApi_UnInit();
}
BENCHMARK(BM_LibraryRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
