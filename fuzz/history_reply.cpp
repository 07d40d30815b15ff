// Arbitrary history replies into a security's savers, then every getter of
// what they stored, then a save and an eviction and the getters again.
//
// Input: byte 0 picks the reply type (0x42 ... 0x5F), the next 25 bytes are the
// request the reply answers (zero-padded when the input is shorter), the rest
// is the reply body after its 3-byte head; the whole reply sits in a heap
// block of exactly its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "HistoryCaches.h"
#include "KLinePeriod.h"
#include "QuoteDataType.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"
#include "support/TempDir.h"

namespace {

const uint8_t kTypes[] = {0x42, 0x43, 0x44, 0x49, 0x4A, 0x4D, 0x4F, 0x51, 0x52, 0x5C, 0x5E, 0x5F};

struct Rig {
    Rig()
    {
        setenv("QUOTEDATA_HOME", dir.path().c_str(), 1);
        market = std::make_unique<CTestMarket>(0);
        stock = market->AddStock("600000");
        CMarketTradeTime tt;
        tt.SetMatchTime(TMarketPeriodTime(915, 925));
        tt.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
        tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
        tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        market->m_TradeTime = tt;
        market->Finish();
    }
    TempDir dir;
    std::unique_ptr<CTestMarket> market;
    CStockImpl* stock = nullptr;
};

void ReadEverything(CStockImpl& s)
{
    CMinute m;
    s.GetMinute(0, 0, m);
    CMinuteEx ex;
    s.GetMinuteEx(0, 0, ex);
    CTraceEx t;
    s.GetTraceData(-1, t);
    s.GetTraceData(10, t);
    s.GetMatchTraceData(t);
    s.GetCloseMatchTraceData(t);
    for (int p = 1; p <= 15; ++p) {
        int n = 0;
        TVersionHead head;
        s.GetKLineDataVersion(p, head);
        delete[] s.GetKLineFromDisk(p, n);
        delete[] s.GetKLineTailFromDisk(p, 5, n);
    }
    int n = 0;
    float last = 0;
    delete[] s.GetTraceKLineFromDisk(n, last);
    uint32_t sum = 0;
    CCQRecordEx cq;
    s.GetCQData(sum, WEEK, cq);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 1) return 0;
    const uint8_t type = kTypes[data[0] % sizeof(kTypes)];
    uint8_t request[25] = {};
    const size_t reqBytes = size - 1 < sizeof(request) ? size - 1 : sizeof(request);
    std::memcpy(request, data + 1, reqBytes);
    request[0] = type;
    const size_t bodyAt = 1 + reqBytes;
    const size_t body = size - bodyAt;
    std::unique_ptr<uint8_t[]> reply(new uint8_t[body + 3]);
    reply[0] = type;
    reply[1] = reply[2] = 0;
    if (body) std::memcpy(reply.get() + 3, data + bodyAt, body);

    CStockImpl& s = *rig.stock;
    s.SaveHistoryReply(type, request, reply.get(), static_cast<int>(body + 3));
    ReadEverything(s);
    s.SaveMinuteCacheToFile();
    s.SaveTraceCacheToFile();
    s.SaveKLineCacheToFile();
    s.SaveCQRecordCacheToFile();
    s.DeleteMinuteCache();
    s.DeleteKLineCache();
    ReadEverything(s);
    return 0;
}
