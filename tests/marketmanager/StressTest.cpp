// Market lookups from four threads while the timer installs replacements and
// releases the markets it replaces (run it under the sanitizer build: a
// reference taken on a market being released shows as a use after free).
#include <atomic>
#include <thread>

#include "ManagerKit.h"

namespace {

TEST_F(ManagerTest, LookupsFromFourThreadsWhileTheTimerReplacesMarkets)
{
    constexpr int kRounds = 1500;
    CMarketManager* mm = Manager();
    mm->Init();
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::atomic<long> bad{0};

    auto reader = [&] {
        while (!stop.load()) {
            for (char id : {static_cast<char>(1), static_cast<char>(72)}) {
                if (MarketPtr m{mm->GetMarket(id)}) {
                    CStockImpl* s = m->FindStockByCode("000001");
                    if (m->m_cMarketID != id || m->GetStockCount() != 2 || s == nullptr || s->GetMarket() != m.get())
                        ++bad;
                    ++seen;
                }
                if (MarketPtr t{mm->GetExtendTmpMarket(id)}) {
                    if (t->m_nSource != 2)
                        ++bad;
                }
            }
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back(reader);

    for (int round = 0; round < kRounds; ++round) {
        const char id = round % 3 == 0 ? 72 : 1;
        MarketPtr m = MakeMarket(id, round % 2 == 0 ? 1 : 2, 20240101 + round, {"000001", "000002"});
        mm->QueueBuiltMarket(m.get());
        m.reset();  // the queue holds the only reference
        AdvanceAndPump(kMarketTimerMs);
    }
    stop.store(true);
    for (auto& t : readers)
        t.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(mm->GetQueuedMarketCount(), 0);
    MarketPtr last = Installed(mm, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_nDate, 20240101 + kRounds - 1);
    const bool lastIsTemplate = (kRounds - 1) % 2 == 1;
    EXPECT_EQ(last->GetReferenceCount(), lastIsTemplate ? 3 : 2);  // the table's, ours, the template slot's
}

}  // namespace
