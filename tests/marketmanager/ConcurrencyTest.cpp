// The real install work against the other threads that touch installed
// markets (run it under the sanitizer and ThreadSanitizer builds): a
// framework thread stores real-time blocks, report fields and status files
// into whatever market is installed, a host thread switches the market off
// and on and reads it, while the timer installs markets that build jobs made
// from server init documents and applies the parked status documents.
#include <atomic>
#include <thread>

#include "ManagerKit.h"
#include "support/StockNowBlockBuilder.h"

namespace {

std::string InitDocument(int date)
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MarketInit>\n<Attribute ID=\"1\" Name=\"SZ\" Date=\"" +
           std::to_string(date) +
           "\" Time=\"93000\" Checksum=\"5\" Level2=\"0\" Gear=\"5\" Index=\"1\"/>\n"
           "<ExchangeTime><Trade Start=\"930\" End=\"1130\"/><Trade Start=\"1300\" End=\"1500\"/></ExchangeTime>\n"
           "<StockList count=\"3\">\n<Stock Code=\"000001\" Type=\"513\" Name=\"A\"/>\n"
           "<Stock Code=\"000002\" Type=\"513\" Name=\"B\"/>\n<Stock Code=\"399001\" Type=\"256\" Name=\"I\"/>\n"
           "</StockList>\n</MarketInit>\n";
}

const char kStatusDocument[] =
    "<?xml version=\"1.0\"?>\n<MarketStatus><Attribute ID=\"1\" Date=\"20240105\"/><StockList>"
    "<Stock Code=\"000001\" IsVIE=\"1\" IsRegistration=\"1\"/><Stock Code=\"000002\" DiffVotingRight=\"1\"/>"
    "</StockList></MarketStatus>\n";

class ConcurrencyTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        SetMarketBuildOps(nullptr);  // the market object's own builders and install work
    }
};

TEST_F(ConcurrencyTest, PacketsAndHostCallsWhileTheTimerInstallsRebuiltMarkets)
{
    constexpr int kRounds = 40;
    WriteQuoteEx("1", "");
    CMarketManager* mm = Manager();
    mm->Init();
    std::atomic<bool> stop{false};
    std::atomic<long> stored{0};
    std::atomic<long> bad{0};

    StockNowBlockBuilder block;
    block.Levels(5);
    block.now = NowPart().Bytes();
    block.price = PricePart().Bytes();
    const std::vector<uint8_t> blockBytes = block.Build();

    std::thread framework([&] {
        for (uint16_t serial = 1; !stop.load(); ++serial) {
            MarketPtr m(mm->GetMarket(1));
            if (!m)
                continue;
            for (const char* code : {"000001", "000002", "399001"}) {
                if (m->SaveStockNow(CStockBase(1, code), blockBytes.data(), blockBytes.size()))
                    ++stored;
                m->UpdateStockReportField(116, 1.0f, 1, CStockBase(1, code));
            }
            if (serial % 16 == 0)
                CMarketImpl::SaveMarketStatusFile(1, m->GetStatusFilePath(), kStatusDocument,
                                                  static_cast<int>(sizeof(kStatusDocument) - 1), FILETIME{serial, 1});
        }
    });
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 8 == 0)
                mm->SetMarketValid(1, i % 16 != 0);
            MarketPtr m(mm->GetMarket(1));
            if (!m)
                continue;
            CStockImpl* s = m->FindStockByCode("000002");
            if (m->GetStockCount() != 3 || s == nullptr || s->GetMarket() != m.get())
                ++bad;
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        const std::string text = InitDocument(20240101 + round);
        TFileSaveJob* job = NewFileSaveJob(1, CString(), text.data(), static_cast<int32_t>(text.size()), FILETIME{});
        RunOnPool(&BuildMarketFromInitXmlJob, job, &DeleteFileSaveJobCallback);  // inline: no pool runs
        AdvanceAndPump(kMarketTimerMs);  // installs it
        AdvanceAndPump(kMarketTimerMs);  // applies a parked status document, if any
    }
    stop.store(true);
    framework.join();
    host.join();
    while (mm->InstallQueuedMarket()) {
    }
    // Switched on from the newest init document (the host thread may have
    // installed an older one last).
    mm->SetMarketValid(1, false);
    mm->SetMarketValid(1, true);

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(stored.load(), 0);
    MarketPtr last = Installed(mm, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->m_nDate, 20240101 + kRounds - 1);
    EXPECT_NE(last->FindStockByCode("399001"), nullptr);
}

}  // namespace
