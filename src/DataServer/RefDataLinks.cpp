#include "RefDataLinks.h"

#include <strings.h>

#include "DataServerExchangeCode.h"
#include "QuoteDataManager.h"

namespace RefLinks {

char ExchangeCodeToMarketID(const char* code)
{
    struct TRow {
        const char* code;
        char market;
    };
    // First match wins.
    static constexpr TRow kRows[] = {
        {"SZSE", 1},   {"SSE", 0},    {"CFFEX", 71}, {"SHFE", 65},  {"DCE", 66},   {"ZFE", 67},  {"HK", 72},
        {"GGT", 72},   {"NQ", 6},     {"GZ", 6},     {"QT", 77},    {"BK", 76},    {"BJ", 7},    {"SZBTH", 16},
        {"SHBTH", 17}, {"GGTSH", 18}, {"GGTSZ", 19}, {"LGTSH", 20}, {"LGTSZ", 21}, {"LOF", 70},
    };
    if (code == nullptr)
        return CStockBase::kNoMarket;
    for (const TRow& row : kRows)
        if (strcasecmp(code, row.code) == 0)
            return row.market;
    return CStockBase::kNoMarket;
}

void SymbolToStockBase(const CString& symbol, CStockBase& out)
{
    int pos = 0;
    const CString code = symbol.Tokenize(".", pos);
    CString exchange;
    if (!code.IsEmpty() && pos >= 0)
        exchange = symbol.Tokenize(".", pos);
    if (!out.SetStock(ExchangeCodeToMarketID(exchange), code))
        out.Clear();
}

CString StockBaseToSymbol(const CStockBase& stock)
{
    CString text;
    text.Format("%s.%s", stock.GetCode(), MarketIDToDataServerExchangeCode(stock.GetMarketID()));
    return text;
}

}  // namespace RefLinks

namespace {

// Until the security master's manager fills slot 0 there is nothing to look up.
class CSecurityMasterLink : public IRefSecurityMaster {
public:
    bool IsLoaded() const override { return false; }
    bool FindBySecuid(const CString&, CStockBase&) const override { return false; }
};

class CClassStoreLink : public IRefClassStore {
public:
    void ReloadReferenceType(ERefTypeId id, const CString& className) override
    {
        if (CClassManager* classes = CQuoteDataManager::GetClassManager())
            classes->ReloadReferenceType(id, className);
    }
    bool LoadVoteInfoFile(const CString& path) override
    {
        CClassManager* classes = CQuoteDataManager::GetClassManager();
        return classes != nullptr && classes->LoadVoteInfoFile(path);
    }
};

}  // namespace

IRefSecurityMaster& DefaultRefSecurityMaster()
{
    static CSecurityMasterLink link;
    return link;
}

IRefClassStore& DefaultRefClassStore()
{
    static CClassStoreLink link;
    return link;
}
