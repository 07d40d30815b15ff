// libFuzzer target: SaveQuoteData on arbitrary packets against a small
// installed model (market 0 with 600000 and 600001, market 1 with 000001, a
// market-type class of market 0).
//
// Input: byte 0 chooses whether the packet comes with the request of its type
// (bit 0 set) or as an unsolicited packet; the remaining bytes are the packet,
// placed at the end of a heap block of exactly its size. The requests are the
// ones the library's request classes build (the channel hands over only a
// request whose first byte is the packet's type), so they are well formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "QuoteReplyRequests.h"
#include "vekutil/ByteReader.h"

namespace {

void Install(char id, const std::vector<const char*>& codes)
{
    CMarketImpl* m = CreateMarketImpl(id);
    if (m == nullptr)
        std::abort();
    m->m_nSource = 1;
    m->m_nDate = 20240105;
    m->m_nStockCount = static_cast<int>(codes.size());
    if (!m->AllocRecordsAndStocks(m->m_nStockCount))
        std::abort();
    for (size_t i = 0; i < codes.size(); ++i) {
        TStockDataRecord* r = m->GetStockRecord(static_cast<int>(i));
        r->m_cMarketID = static_cast<uint8_t>(id);
        r->SetCode(codes[i]);
        r->m_wType = 0x201;
        m->SetupStock(static_cast<int>(i));
    }
    m->BuildStockIndex();
    m->AllocNowRecords();
    m->CreateCapitalFlowData();
    CQuoteDataManager::GetMarketManager()->InstallMarket(m);
    m->Release();
}

const std::map<uint8_t, std::vector<uint8_t>>* g_pRequests = nullptr;
std::string* g_pRoot = nullptr;

// Registered before the root table exists, so it runs after the table's own
// exit routine has saved and released the markets.
void RemoveRoot()
{
    std::error_code ec;
    if (g_pRoot != nullptr)
        std::filesystem::remove_all(*g_pRoot, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string root = (std::filesystem::temp_directory_path() / "qd_fuzz_save_XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr)
        std::abort();
    setenv("QUOTEDATA_HOME", root.c_str(), 1);
    g_pRoot = new std::string(root);
    std::atexit(&RemoveRoot);
    Install(0, {"600000", "600001"});
    Install(1, {"000001"});
    auto* record = new TClassRecord("0-513");
    record->AddStock(CStockBase(0, "600000"));
    record->AddStock(CStockBase(0, "600001"));
    CQuoteDataManager::GetClassManager()->RegisterMarketTypeClass(record);
    g_pRequests = new std::map<uint8_t, std::vector<uint8_t>>(MakeQuoteReplyRequests());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TFuzzPacket in(data, size);
    const size_t length = in.length;
    std::unique_ptr<uint8_t[]>& packet = in.packet;
    std::unique_ptr<uint8_t[]> request;
    if (in.withRequest && length > 0) {
        auto it = g_pRequests->find(packet[0]);
        if (it != g_pRequests->end())
            request = ExactCopy(it->second.data(), it->second.size());
    }
    CQuoteDataManager::GetInstance()->SaveQuoteData(packet.get(), static_cast<int>(length), request.get());
    return 0;
}
