// A class-form report-field reply reads a class's securities on the framework
// thread while a market install empties and refills the market-type classes
// on the timer thread. Fixed amounts of work on each thread; the sanitizer
// builds catch a reader copying a list while it is rebuilt, and every reply
// finds the class whole (as many securities as the reply's block).
#include <atomic>
#include <thread>

#include "QuoteSaveKit.h"

using namespace qsave;

namespace {

using ClassStoreRaceTest = QuoteSaveTest;

TEST_F(ClassStoreRaceTest, ClassFormReplyWhileTheMarketRefillsItsClasses)
{
    const std::vector<std::string> codes = {"600000", "600001", "600002", "600003"};
    Install(0, codes);
    MarketPtr market = Installed(0);
    ASSERT_TRUE(market);
    market->UpdateStockToSysClass();  // "0-513" holds the four securities

    const Bytes request = Build(50, [](ByteWriter& w) {
        w.u8(2), w.u16(1);
        w.u8(0), w.u16(0x201);
    });
    auto reply = [&](float open) {
        return Build(50, [&](ByteWriter& w) {
            w.u16(1);
            w.u8(0), w.u16(0x201), w.u16(static_cast<uint16_t>(codes.size()));
            for (size_t i = 0; i < codes.size(); ++i)
                w.u8(1), w.f32(open);
        });
    };

    std::thread installer([&] {
        for (int k = 0; k < 300; ++k)
            market->UpdateStockToSysClass();
    });
    std::thread framework([&] {
        for (int k = 1; k <= 300; ++k)
            Save(reply(static_cast<float>(k)), request);
    });
    installer.join();
    framework.join();

    // After both: the class is whole and a reply applies to every member.
    std::vector<CStockBase> members;
    ASSERT_TRUE(CQuoteDataManager::GetClassManager()->GetMarketTypeClassStocks(TMarketType(0, 0x201), false, members));
    EXPECT_EQ(members.size(), codes.size());
    Save(reply(500.5f), request);
    for (const std::string& code : codes) {
        CStockImpl* s = market->FindStockByCode(code.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(market->GetNowRecords()[s->GetIndex()].Get<float>(12), 500.5f) << code;
    }
}

}  // namespace
