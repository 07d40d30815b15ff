// A host of the installed library: brings the quote side up on an empty data
// root, looks a security and a market up through the facades, and shuts down.
#include <cstdio>
#include <cstdlib>

#include "Market.h"
#include "QuoteAsk.h"
#include "QuoteDataExport.h"
#include "Stock.h"
#include "StockNowEx.h"
#include "util/util.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s failed\n", what);
        ++g_failures;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer LOG-FILE\n");
        return 2;
    }
    void* log = Util_OpenLOG(argv[1], 2);
    InitQuoteData(log, nullptr);
    SetQuoteMarketInitUseBriefXML(false);

    // An empty data root: no market is installed, so the facades answer their defaults.
    CStock stock(0, CString("600000"));
    CStockNowEx now;
    Check(!stock.IsAvailable(), "CStock::IsAvailable on an empty root");
    Check(stock.GetName().IsEmpty(), "CStock::GetName on an empty root");
    Check(!stock.GetStockNow(now), "CStock::GetStockNow on an empty root");
    Check(stock.GetHand() == 100, "CStock::GetHand default");
    CMarket market(0);
    Check(!market.IsInit() && market.GetMarketStockCount() == 0, "CMarket on an empty root");

    // A request a host builds and destroys (not committed: no channel is set up).
    CQuoteConnectStatusAsk* status = new CQuoteConnectStatusAsk();
    Check(status->GetRefCount() == 1, "request reference count");
    status->Release();

    FreeQuoteData();  // the log stays open: the library may still write at exit
    if (g_failures == 0)
        std::printf("consumer: ok\n");
    return g_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
