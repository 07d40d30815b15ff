// The market handle: the whole display-name table against its UTF-8 texts, the name buffer's
// sizes, names of markets outside the table, the remaining market-object values with and without
// a market, the recent-close question and the report-buffer clean-up of every installed market.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Market.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "Stock.h"
#include "StockNowEx.h"
#include "LimitMiniute.h"
#include "support/MarketFixture.h"
#include "vekutil/vekutil.h"

namespace {

// UTF-8 to GBK (the platform's iconv conversion); empty for an empty text.
std::string ToGbk(const std::string& utf8)
{
    // The converter reports the byte count through the out parameter, and the string is built with
    // that count. A null result becomes an empty string, which is why the table test first asserts
    // that a converted name is not empty: two failed conversions would otherwise compare as equal.
    int length = 0;
    const char* gbk = CCodeConversion::UTF8ToGB2312(utf8.c_str(), static_cast<int>(utf8.size()), &length);
    return gbk != nullptr ? std::string(gbk, static_cast<size_t>(length)) : std::string();
}

// The name is tested in both directions, id to text and text to id. The further names are tested
// in one direction only: GetMarketID must accept them, but GetMarketWChar has to write the main
// name.
struct NameRow {
    int id;
    const char* name;
    std::vector<const char*> further;
};

// The display names of the market ids, and the further names the reverse look-up accepts.
const NameRow kRows[] = {
    {0, "沪", {"沪A", "沪B"}}, {1, "深", {"深A", "深B"}}, {2, "三板", {}}, {3, "上海期权", {}},
    {6, "股转", {}}, {7, "北证", {}}, {16, "深证B转H", {}}, {17, "上证B转H", {}},
    {48, "纽约商业", {}}, {49, "纽约期货", {}}, {50, "纽约商品", {}}, {51, "芝加哥商品", {}},
    {52, "芝加哥商业", {}}, {53, "伦敦金属", {}}, {54, "伦敦石油", {}}, {55, "全球指数", {}},
    {56, "中国概念股", {}}, {57, "美国知名股", {}}, {65, "上海商品", {}}, {66, "大连商品", {}},
    {67, "郑州商品", {}}, {68, "渤海商品", {}}, {69, "上海黄金", {}}, {70, "开放式基金", {}},
    {71, "股指期货", {}}, {72, "港股", {"沪港通", "港股通"}}, {74, "经济数据", {}}, {75, "岚峰基金", {}},
    {77, "中证指数", {}}, {78, "上海能源", {}}, {79, "外汇", {}}, {80, "交叉汇率", {}},
    {81, "人民币中间价", {}}, {82, "广州期货", {}},
};

// A stock object with a name of the test's choosing.
struct NamedStock : CStockImpl {
    // The pointer is handed out as it stands, without a copy, so the text must outlive the stock.
    // String literals meet that.
    const char* GetName() const override { return m_pszName; }
    const char* m_pszName = "";
};

class MarketHandleTest : public MarketFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first and the two id lists are assigned after it, so the tests see
        // exactly these ids. Id 5 has no row in kRows, which the test of a market outside the
        // table needs.
        MarketFixture::SetUp();
        Manager().GetMainMarketID() = {0, 1};
        Manager().GetExtendMarketID() = {5};
    }
};

}  // namespace

TEST_F(MarketHandleTest, EveryRowOfTheNameTableBothWays)
{
    char buf[64];
    for (const NameRow& row : kRows) {
        const std::string gbk = ToGbk(row.name);
        ASSERT_FALSE(gbk.empty()) << row.name;
        SCOPED_TRACE(row.id);
        // Refilled for every row so that the text of the row before cannot pass for this one's.
        std::memset(buf, 'x', sizeof(buf));
        CMarket::GetMarketWChar(static_cast<char>(row.id), sizeof(buf), buf);
        EXPECT_EQ(std::string(buf), gbk);
        EXPECT_EQ(CMarket::GetMarketID(gbk.c_str()), static_cast<char>(row.id));
        for (const char* further : row.further)
            EXPECT_EQ(CMarket::GetMarketID(ToGbk(further).c_str()), static_cast<char>(row.id)) << further;
    }
    // Near misses are not names of the table.
    for (const char* other : {"沪C", "港", "上海", "", "SH"})
        EXPECT_EQ(CMarket::GetMarketID(ToGbk(other).c_str()), CStockBase::kNoMarket) << other;
}

TEST_F(MarketHandleTest, TheNameBufferSizes)
{
    // Six characters of two bytes each make 12 bytes, so 13 is the smallest buffer that holds the
    // name with its terminator.
    const std::string name = ToGbk("人民币中间价");  // 12 bytes
    ASSERT_EQ(name.size(), 12u);
    // A size of zero or less must leave the buffer alone. A size from 1 up to 12 gives an empty
    // text, not a shortened name, and from 13 on the whole name appears.
    struct Case {
        int size;
        const char* expected;  // null: the buffer untouched
    } cases[] = {
        {-1, nullptr}, {0, nullptr}, {1, ""}, {12, ""}, {13, name.c_str()}, {64, name.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buf[64];
        std::memset(buf, 'x', sizeof(buf));
        CMarket::GetMarketWChar(81, c.size, buf);
        if (c.expected == nullptr) {
            EXPECT_EQ(buf[0], 'x');
        } else {
            EXPECT_STREQ(buf, c.expected);
            // For the small sizes this looks at the first byte past the size passed in, such as
            // buf[12] for 12. For 13 and 64 it looks at buf[13], right after the terminator, so a
            // large buffer must not be padded either.
            EXPECT_EQ(buf[c.size > 13 ? 13 : c.size], 'x');  // nothing written past the text
        }
    }
}

TEST_F(MarketHandleTest, AMarketOutsideTheTableIsNamedByTheManager)
{
    // Starts with a letter in it, so the empty text below shows that the call wrote a terminator.
    char buf[16] = "x";
    CMarket::GetMarketWChar(5, sizeof(buf), buf);
    EXPECT_STREQ(buf, "");  // neither in the table nor installed

    auto* market = new CTestMarket(5);
    market->AddStock("A1");
    market->Finish();
    market->m_strName = "Extra";
    MarketPtr held(market);
    Install(market);
    CMarket::GetMarketWChar(5, sizeof(buf), buf);
    EXPECT_STREQ(buf, "Extra");
    CMarket::GetMarketWChar(5, 5, buf);  // "Extra" needs 6 bytes
    // The buffer still held "Extra" from the call before, so a name that does not fit is replaced
    // by an empty text, neither left in place nor cut to four letters.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(CMarket::GetMarketID("Extra"), CStockBase::kNoMarket);  // the reverse look-up is the table's
}

TEST_F(MarketHandleTest, ValuesWithoutAMarketAreTheDefaults)
{
    // Ids 0 and 5 are in the fixture's lists but have no market installed; the other three lie at
    // the ends of the signed char range.
    for (char id : {char(0), char(5), char(126), char(127), char(-128)}) {
        SCOPED_TRACE(int(id));
        CMarket m(id);
        EXPECT_EQ(m.GetTimeNow(), 0);
        EXPECT_EQ(m.GetltgAll(), 0.0);
        EXPECT_EQ(m.GetTotalAll(), 0.0);
        // Given a value of its own beforehand, so that a failed look-up can be seen to leave the
        // output unchanged.
        CStockBase out(1, "000002");
        EXPECT_FALSE(m.GetStockByName("x", out));
        EXPECT_EQ(out, CStockBase(1, "000002"));
        CStockKeyItemList items;
        EXPECT_FALSE(m.GetMarketStockList(items));
        EXPECT_FALSE(m.IsReportByMarketTime(CStockBase(id, "600000"), 0));
        const eLimitDataType kind = static_cast<eLimitDataType>(1);
        CMarketLimitNow now;
        EXPECT_FALSE(m.GetMarketLimitNow(kind, now));
        EXPECT_EQ(m.GetMarketLimitNowSerialNo(kind), 0);
        CLimitMiniute minutes;
        EXPECT_FALSE(m.GetMarketLimitMinute(20240105, kind, minutes));
        EXPECT_FALSE(m.IsReqRecentClose());
    }
}

TEST_F(MarketHandleTest, NamesTimeAndTheIndexVolumeOfAnInstalledMarket)
{
    auto* market = new CTestMarket(1);
    auto* a = market->AddStock<NamedStock>("000001", 0x100);
    auto* b = market->AddStock<NamedStock>("000002");
    a->m_pszName = "Index";
    b->m_pszName = "Vanke";
    market->Finish();
    market->m_nTime = 93015;
    MarketPtr held(market);
    Install(market);

    // The handle is made from the id alone, so the time and names below have to come from the
    // market installed above.
    CMarket m(1);
    EXPECT_EQ(m.GetTimeNow(), 93015);
    CStockBase out;
    ASSERT_TRUE(m.GetStockByName("Vanke", out));
    EXPECT_EQ(out, CStockBase(1, "000002"));
    EXPECT_FALSE(m.GetStockByName("vanke", out));  // compared byte for byte
    EXPECT_FALSE(m.IsReqRecentClose());
    EXPECT_EQ(m.GetTotalAll(), 0.0);  // no index stock set

    // Market 1 has a stock with the code 000001 too, so this key differs from its own only in the
    // market id.
    market->m_IndexStock = CStockBase(0, "000001");  // an index of another market
    EXPECT_EQ(m.GetTotalAll(), 0.0);
}

TEST_F(MarketHandleTest, TheTotalVolumeIsThatOfTheMarketsOwnIndex)
{
    MarketPtr sz = MakeNowMarket(1, {{"399001", 0x100}, {"000001", 0x201}});
    ASSERT_NE(sz->GetNowRecords(), nullptr);
    sz->m_IndexStock = CStockBase(1, "399001");
    sz->GetNowRecords()[0].m_wSerial = 3;
    sz->GetNowRecords()[0].m_fVolume = 123456.0f;
    // A different volume in the other record, so that reading the wrong one would show.
    sz->GetNowRecords()[1].m_fVolume = 999.0f;
    Install(sz.get());

    CStockNowEx now;
    ASSERT_TRUE(CStock(CStockBase(1, "399001")).GetStockNow(now));
    // Rules out a match between two zeros, as zero is also what GetTotalAll gives when it has no
    // index.
    EXPECT_GT(now.m_fVolume, 0.0f);
    EXPECT_DOUBLE_EQ(CMarket(1).GetTotalAll(), double(now.m_fVolume));
}

TEST_F(MarketHandleTest, ClearReportBufKeepsOnlyTheListedBuffersOfEveryMarket)
{
    MarketPtr sh = MakeNowMarket(0, {{"600000", 0x201}, {"600004", 0x201}});
    MarketPtr sz = MakeNowMarket(1, {{"000001", 0x201}, {"000002", 0x201}});
    Install(sh.get());
    Install(sz.get());
    TReportBufItem first;
    first.m_dwTime = 93000;
    const CStockBase keys[] = {CStockBase(0, "600000"), CStockBase(0, "600004"), CStockBase(1, "000001"),
                               CStockBase(1, "000002")};
    // Each buffer goes to the market that its key names, which gives both markets two buffers.
    for (const CStockBase& k : keys) {
        CMarketImpl* owner = k.GetMarketID() == 0 ? sh.get() : sz.get();
        owner->SetReportBuf(k, std::make_shared<TStockReportBuf>(k, first));
    }

    // The list names one stock of each market, 600004 and 000001, so a single call has to go
    // through both markets and take four buffers down to two.
    CMarket::ClearReportBuf({keys[1], keys[2]});
    auto left = [](CMarketImpl* m) {
        std::vector<CStockBase> out;
        for (const auto& e : m->GetReportBufs()) out.push_back(e.first);
        return out;
    };
    EXPECT_EQ(left(sh.get()), std::vector<CStockBase>{keys[1]});
    EXPECT_EQ(left(sz.get()), std::vector<CStockBase>{keys[2]});

    // An empty list keeps nothing; it does not mean that there is nothing to do.
    CMarket::ClearReportBuf({});
    EXPECT_TRUE(left(sh.get()).empty());
    EXPECT_TRUE(left(sz.get()).empty());
}
