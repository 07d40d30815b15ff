// libFuzzer target: the market-id lists read from "QuoteEx.dat" (CMarketManager::LoadMarketIdList)
// on arbitrary file bytes. Every id read must name a market slot, and no list can hold more ids
// than its 255-byte value has room for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DataPaths.h"
#include "FuzzTempRoot.h"
#include "MarketManager.h"
#include "vekutil/vekutil.h"

namespace {

CMarketManager* g_pManager = nullptr;

void CheckList(const std::vector<char>& ids)
{
    if (ids.size() > 127)
        std::abort();
    for (char id : ids)
        if (static_cast<unsigned char>(id) >= static_cast<unsigned>(kMarketSlotCount))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QUOTEDATA_HOME", FuzzTempRoot("qd_fuzz_quoteex").c_str(), 1);
    if (!g_CreateDirectory(g_GetConfigDirName()))
        std::abort();
    g_pManager = new CMarketManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PutFuzzFile(NativePath(GetConfigXmlFileName(DataPath::kQuoteExFile)), data, size);
    g_pManager->GetMainMarketID().clear();
    g_pManager->GetExtendMarketID().clear();
    g_pManager->LoadMarketIdList();
    CheckList(g_pManager->GetMainMarketID());
    CheckList(g_pManager->GetExtendMarketID());
    return 0;
}
