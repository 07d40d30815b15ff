// Readers of the class store against writers that swap whole containers in
// (index membership, relation pairs, class lists). Meant for the sanitizer
// builds: a reader that saw a container while it was replaced, or a map
// deleted under it, is reported there. The assertions check that each read
// saw one whole generation.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"

namespace {

CStockBase Member(int i)
{
    char code[8];
    std::snprintf(code, sizeof code, "%06d", i);
    return CStockBase(0, code);
}

const CStockBase kIndex(0, "000300");

// Generation g: the index holds g + 1 members; the A share's H share is "g".
std::unique_ptr<TIndexConstituents> Generation(int g)
{
    auto members = std::make_unique<TIndexConstituents>();
    std::vector<CStockBase>& list = (*members)[kIndex];
    for (int i = 0; i <= g; ++i) list.push_back(Member(i));
    return members;
}

TEST(ClassStoreRaceTest, ReadersAgainstSwaps)
{
    CClassManager cm;
    cm.InstallIndexConstituents(Generation(0));
    cm.RegisterClass(new TClassRecord("list"));
    constexpr int kGenerations = 300;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                CCodeSet set;
                if (cm.GetIndexStocks(kIndex, set)) {
                    // One whole generation: members 0..n-1 in order.
                    const std::vector<CStockBase>& got = set.GetStockBaseList();
                    for (size_t i = 0; i < got.size(); ++i)
                        if (!(got[i] == Member(static_cast<int>(i)))) torn.fetch_add(1);
                }
                cm.GetIndexStocksCount(kIndex);
                CCodeSet indexes;
                cm.GetIndexStockByStock(Member(0), indexes);
                if (indexes.GetCount() != 1) torn.fetch_add(1);
                const CStockBase h = cm.GetHKStock(CStockBase(0, "600028"));
                (void)h;
                std::vector<CStockBase> stocks;
                cm.GetClassStocks("list", stocks);
                for (size_t i = 0; i < stocks.size(); ++i)
                    if (!(stocks[i] == Member(static_cast<int>(i)))) torn.fetch_add(1);
                cm.GetClassStockCount("list");
            }
        });

    for (int g = 1; g <= kGenerations; ++g) {
        cm.InstallIndexConstituents(Generation(g % 50));
        char code[8];
        std::snprintf(code, sizeof code, "%05d", g);
        cm.SetRefPairs(eRefPairAH, {{CStockBase(0, "600028"), CStockBase(72, code)}});
        std::vector<CStockBase> list;
        for (int i = 0; i < g % 20; ++i) list.push_back(Member(i));
        cm.SetClassStocks("list", std::move(list));
    }
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(cm.GetIndexStocksCount(kIndex), kGenerations % 50 + 1);
}

}  // namespace
