// libFuzzer target: the market builders down to the variants' per-stock
// readers, from the XML a server or the configuration delivers: the full and
// brief init documents ("MarketInitXML.lx", "MarketBriefInitXML.lx"), the
// extended-market file "MarketAllXML.xml" and the market-status document
// ("Status\\MarketStatus.xml").
//
// Input: byte 0 chooses the document (modulo 4: full, brief, extended,
// status), byte 1 the variant; the rest is the document's text. A market
// that builds is looked up by every code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <tinyxml.h>

#include "GbkText.h"
#include "FuzzTempRoot.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"

namespace {

const char kIds[] = {0, 1, 6, 7, 72, 65, 70, 76, 77, 79};
CMarketImpl* g_pStatusMarkets[sizeof(kIds)] = {};

void Put(const CString& path, const uint8_t* p, size_t n) { PutFuzzFile(NativePath(path), p, n); }

void LookUpEveryCode(CMarketImpl* m)
{
    for (int i = 0; i < m->GetStockCount(); ++i) {
        const TStockDataRecord* r = m->GetStockRecord(i);
        m->FindStockByCode(CString(r->m_szCode, r->CodeLength()));
    }
}

struct Release {
    void operator()(CMarketImpl* m) const
    {
        m->m_bDeferredDelete = false;
        m->Release();
    }
};
using Market = std::unique_ptr<CMarketImpl, Release>;

void BuildExtended(const uint8_t* text, size_t n)
{
    Put(GetConfigXmlFileName("MarketAllXML.xml"), text, n);
    CMarketManager mm;
    mm.LoadMarketIdList();
    TiXmlDocument* doc = mm.OpenMarketAllXml();
    if (doc == nullptr)
        return;
    mm.LoadExtendTmpMarket(doc, true);
    for (char id : kIds)
        if (Market t{mm.GetExtendTmpMarket(id)}; t && t->BuildMarketFromExtInitFile(doc))
            LookUpEveryCode(t.get());
    delete doc;
    mm.Free();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::freopen("/dev/null", "w", stdout);  // the library's console lines
    setenv("QUOTEDATA_HOME", FuzzTempRoot("qd_fuzz_market_xml").c_str(), 1);
    g_CreateDirectory(g_GetConfigDirName());
    const CString quoteEx = GetConfigXmlFileName("QuoteEx.dat");
    WritePrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "0,1,6,7,72,65,70,76,77,79",
                              quoteEx);
    // One market per variant receives the status documents.
    for (size_t i = 0; i < sizeof(kIds); ++i) {
        MarketPtr m = BuildMarket(kIds[i], std::vector<std::string>{"000001", "600000", "IF2401"});
        m->m_bDeferredDelete = false;
        g_pStatusMarkets[i] = m.release();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t variant = data[1] % sizeof(kIds);
    const uint8_t* text = data + 2;
    const size_t n = size - 2;
    switch (data[0] % 4) {
    case 0:
    case 1: {
        const bool brief = data[0] % 4 == 1;
        Market m{NewMarketVariant(kIds[variant])};
        Put(brief ? m->GetBriefInitXmlPath() : m->GetInitXmlPath(), text, n);
        if (brief ? m->BuildMarketFromBriefInitFile() : m->BuildMarketFromInitFile())
            LookUpEveryCode(m.get());
        break;
    }
    case 2:
        BuildExtended(text, n);
        break;
    default: {
        CMarketImpl* m = g_pStatusMarkets[variant];
        Put(m->GetStatusFilePath(), text, n);
        m->UpdateMarketStatus();
        break;
    }
    }
    return 0;
}
