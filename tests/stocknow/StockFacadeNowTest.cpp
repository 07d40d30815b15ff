// CStock::GetStockNow: the host's read of a security's real-time quote through
// the facade, against the stock object's own converter.
#include <string>
#include <vector>

#include "Stock.h"
#include "StockNowEx.h"
#include "StockNowKit.h"

namespace {

TEST_F(StockNowTest, FacadeReadsTheInstalledRecordUnlessTheMarketsSourceIs2)
{
    MarketPtr m = MakeNowMarket(0, std::vector<StockSpec>{{"600000", 0x201}});
    ASSERT_TRUE(m);
    FillPattern(*m->GetStock(0)->GetNowRecord());
    CStockNowEx direct;
    ASSERT_TRUE(m->GetStock(0)->GetStockNow(direct));
    m->m_nSource = 1;
    Install(m.get());

    const struct {
        int source;  // 0 local files, 1 server init, 2 new or extended
        bool read;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        m->m_nSource = c.source;
        CStock stock(0, CString("600000"));
        CStockNowEx got;
        got.m_fNewPrice = -1.0f;
        EXPECT_EQ(stock.GetStockNow(got), c.read);
        if (c.read) {
            EXPECT_EQ(got.m_fNewPrice, direct.m_fNewPrice);
            EXPECT_EQ(got.m_fVolume, direct.m_fVolume);
            EXPECT_EQ(got.m_dwTime, direct.m_dwTime);
        } else {
            EXPECT_EQ(got.m_fNewPrice, -1.0f);  // untouched
        }
    }
    m->m_nSource = 1;

    // Unbound: a code the market lacks, a market that is not installed.
    CStockNowEx v;
    CStock missing(0, CString("600999"));
    CStock noMarket(1, CString("000001"));
    EXPECT_FALSE(missing.GetStockNow(v));
    EXPECT_FALSE(noMarket.GetStockNow(v));
}

}  // namespace
