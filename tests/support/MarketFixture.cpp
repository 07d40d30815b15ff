/*
 * Builds in-memory markets of two kinds: BuildMarket fills the record array of the id's own
 * variant, while CTestMarket keeps its records and stock objects in two parallel vectors. In both,
 * a record gets its market id, type and code first, SetupStock(i) then ties stock i to it, and
 * BuildStockIndex runs once after the last stock.
 */
#include "support/MarketFixture.h"

#include "MarketVariants.h"
#include "QuoteDataManager.h"

MarketPtr NewMarket(char id) { return MarketPtr(NewMarketVariant(id)); }

MarketPtr BuildMarket(char id, const std::vector<StockSpec>& stocks, int date)
{
    MarketPtr m = NewMarket(id);
    if (!m)
        return m;
    m->m_nSource = 1;
    m->m_nDate = date;
    m->m_nStockCount = static_cast<int>(stocks.size());
    // An empty list skips the allocation and still gives a valid market with no stocks; null here
    // means that the allocation failed.
    if (!stocks.empty() && !m->AllocRecordsAndStocks(m->m_nStockCount))
        return nullptr;
    for (size_t i = 0; i < stocks.size(); ++i) {
        TStockDataRecord* r = m->GetStockRecord(static_cast<int>(i));
        r->m_cMarketID = static_cast<uint8_t>(id);
        r->SetCode(stocks[i].code.c_str());
        r->m_wType = stocks[i].type;
        m->SetupStock(static_cast<int>(i));
    }
    m->BuildStockIndex();
    return m;
}

MarketPtr BuildMarket(char id, const std::vector<std::string>& codes, uint16_t type)
{
    std::vector<StockSpec> specs;
    for (const std::string& c : codes)
        specs.push_back({c, type});
    return BuildMarket(id, specs);
}

MarketPtr MakeNowMarket(char id, const std::vector<StockSpec>& stocks, bool withNowRecords)
{
    MarketPtr m = BuildMarket(id, stocks);
    if (!m) return m;
    m->m_bDeferredDelete = false;
    if (withNowRecords) m->AllocNowRecords();
    return m;
}

CTestMarket::CTestMarket(char cMarketID, bool* pDeleted) : CMarketImpl(cMarketID), m_pDeleted(pDeleted)
{
    m_nSource = 0;
    m_nDate = kTestMarketDate;
}

CTestMarket::~CTestMarket()
{
    // A borrowed array belongs to the test, so the pointer is cleared before DestroyBase can see
    // it.
    if (m_bBorrowedNowRecords)
        m_pNowRecords = nullptr;
    // Called here because virtual calls still reach this class's overrides and the vectors still
    // exist; once the base destructor runs, neither is true.
    DestroyBase();
    if (m_pDeleted != nullptr)
        *m_pDeleted = true;
}

void CTestMarket::AddRecord(const char* pszCode, uint16_t wType, std::unique_ptr<CStockImpl> stock)
{
    TStockDataRecord rec;
    rec.InitHead();
    rec.m_cMarketID = static_cast<uint8_t>(m_cMarketID);
    rec.m_wType = wType;
    EXPECT_TRUE(rec.SetCode(pszCode)) << pszCode;
    // Growth may move the records, so a pointer from GetStockRecord holds only until the next
    // AddStock. Stock objects stay put, since their vector holds only pointers to them.
    m_vecRecords.push_back(rec);
    m_vecStocks.push_back(std::move(stock));
    // The count must include the new stock before SetupStock gets its index, count - 1.
    m_nStockCount = static_cast<int>(m_vecStocks.size());
    SetupStock(m_nStockCount - 1);
}

void CTestMarket::Finish()
{
    m_nStockCount = static_cast<int>(m_vecStocks.size());
    BuildStockIndex();
}

void CTestMarket::SetNowRecords(TStockNowRecord* p)
{
    m_pNowRecords = p;
    m_bBorrowedNowRecords = true;
}

CStockImpl* CTestMarket::GetStock(int i)
{
    return i >= 0 && static_cast<size_t>(i) < m_vecStocks.size() ? m_vecStocks[static_cast<size_t>(i)].get()
                                                                 : nullptr;
}

TStockDataRecord* CTestMarket::GetStockRecord(int i)
{
    return i >= 0 && static_cast<size_t>(i) < m_vecRecords.size() ? &m_vecRecords[static_cast<size_t>(i)]
                                                                   : nullptr;
}

CMarketManager& MarketFixture::Manager() { return *CQuoteDataManager::GetMarketManager(); }
