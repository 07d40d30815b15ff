// The host API from a host's side: this program builds against the shared
// library and its public headers only.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "QuoteDataExport.h"

namespace {

// The six entry points are exported from libquotedata.so under their C++ names.
TEST(EntryPoints, AreExportedFromTheSharedLibrary)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&InitQuoteData), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_NE(std::string(info.dli_fname).find("libquotedata.so"), std::string::npos) << info.dli_fname;
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    const struct {
        const char* symbol;
        void* address;
    } entries[] = {
        {"_Z13InitQuoteDataPvPFvPKcS1_S1_S1_E", reinterpret_cast<void*>(&InitQuoteData)},
        {"_Z29SetQuoteMarketInitUseBriefXMLb", reinterpret_cast<void*>(&SetQuoteMarketInitUseBriefXML)},
        {"_Z20InitQuoteDataChannelv", reinterpret_cast<void*>(&InitQuoteDataChannel)},
        {"_Z21InitDataCommitManagerv", reinterpret_cast<void*>(&InitDataCommitManager)},
        {"_Z13SaveQuoteDataPviS_", reinterpret_cast<void*>(&SaveQuoteData)},
        {"_Z13FreeQuoteDatav", reinterpret_cast<void*>(&FreeQuoteData)},
    };
    for (const auto& e : entries)
        EXPECT_EQ(dlsym(library, e.symbol), e.address) << e.symbol;
    dlclose(library);
}

// The exported symbols hold the host API and not the internals: the facades
// are found by name in libquotedata.so, the market object and the managers are not.
TEST(EntryPoints, OnlyTheHostApiIsExported)
{
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&InitQuoteData), &info), 0);
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    const struct {
        const char* symbol;
        bool exported;
    } cases[] = {
        {"_ZN6CStock11IsAvailableEv", true},                            // CStock::IsAvailable
        {"_ZN7CMarket15GetMainMarketIDEv", true},                       // CMarket::GetMainMarketID
        {"_ZN11CStockNowEx5ResetEv", true},                             // CStockNowEx::Reset
        {"_ZN14CMarketManager9GetMarketEc", false},                     // CMarketManager::GetMarket
        {"_ZNK10CStockImpl11GetStockNowER11CStockNowEx", false},        // CStockImpl::GetStockNow
        {"_ZN17CQuoteDataManager11GetInstanceEv", false},               // CQuoteDataManager::GetInstance
    };
    for (const auto& c : cases)
        EXPECT_EQ(dlsym(library, c.symbol) != nullptr, c.exported) << c.symbol;
    dlclose(library);
}

}  // namespace
