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
#include "vekutil/ByteReader.h"

namespace {

void Key(ByteWriter& w, uint8_t market, const char* code)
{
    w.u8(market);
    w.text(code, 10);
}

std::map<uint8_t, std::vector<uint8_t>> MakeRequests()
{
    std::map<uint8_t, std::vector<uint8_t>> requests;
    auto add = [&](uint8_t type, auto body) {
        std::vector<uint8_t> out;
        ByteWriter w(out);
        w.u8(type);
        w.i16(1);
        body(w);
        requests[type] = out;
    };
    add(18, [](ByteWriter& w) { w.u8(2), w.u8(0), w.text("Status\\MarketStatus.xml", 32), w.u32(0), w.u32(0); });
    add(33, [](ByteWriter& w) { w.u8(3), w.u8(0), w.u8(1), w.u8(7); });
    for (uint8_t type : {37, 39})
        add(type, [](ByteWriter& w) { w.u8(1); });
    add(46, [](ByteWriter& w) { w.u16(2), w.u32(2), w.u8(1), w.u8(2), Key(w, 0, "600000"), Key(w, 1, "000001"); });
    add(50, [](ByteWriter& w) { w.u8(2), w.u16(2), w.u8(0), w.u16(0x201), w.u8(1), w.u16(0x201); });
    add(51, [](ByteWriter& w) { w.u8(2), w.u16(2), Key(w, 0, "600001"), Key(w, 1, "000001"); });
    for (uint8_t type : {60, 62})
        add(type, [](ByteWriter& w) {
            w.u16(3);
            for (auto [m, c] : {std::pair<uint8_t, const char*>{0, "600000"}, {1, "000001"}, {0, "600001"}})
                w.u16(0), w.u8(5), Key(w, m, c);
        });
    for (uint8_t type : {66, 67, 68, 73, 74, 81, 82, 92, 94})
        add(type, [](ByteWriter& w) { Key(w, 0, "600000"), w.zeros(11); });
    for (uint8_t type : {77, 79, 95})
        add(type, [](ByteWriter& w) { w.u16(0xFFFF), Key(w, 0, "600000"); });
    add(75, [](ByteWriter& w) { Key(w, 0, "600000"), w.u32(0), w.u16(0); });
    add(98, [](ByteWriter& w) { w.u8(0), w.u8(1); });
    add(99, [](ByteWriter& w) { w.u8(0), w.u16(0), w.u8(1); });
    add(100, [](ByteWriter& w) { w.u16(1), w.i16(2), w.u16(0), Key(w, 0, "600000"), w.u16(0), Key(w, 1, "000001"); });
    add(113, [](ByteWriter& w) { w.zeros(8); });
    add(165, [](ByteWriter& w) { w.u32(1), Key(w, 0, "600000"); });
    return requests;
}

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
    g_pRequests = new std::map<uint8_t, std::vector<uint8_t>>(MakeRequests());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool withRequest = (data[0] & 1) != 0;
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[length > 0 ? length : 1]);
    if (length > 0)
        std::memcpy(packet.get(), data + 1, length);
    std::unique_ptr<uint8_t[]> request;
    if (withRequest && length > 0) {
        auto it = g_pRequests->find(packet[0]);
        if (it != g_pRequests->end()) {
            request.reset(new uint8_t[it->second.size()]);
            std::memcpy(request.get(), it->second.data(), it->second.size());
        }
    }
    CQuoteDataManager::GetInstance()->SaveQuoteData(packet.get(), static_cast<int>(length), request.get());
    return 0;
}
