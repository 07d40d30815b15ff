// The stock object: code key and stock order, record reads, name suffix, the
// base answers of the virtual getters.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StockFixture.h"

namespace {

using StockCode = StockImplTest;
using StockRecord = StockImplTest;
using StockName = StockImplTest;
using StockImplBase = StockImplTest;

// A key is the upper-cased code read as a big-endian number: each character shifts the earlier
// ones up by 8 bits, so "AB" gives 0x41 * 256 + 0x42 = 0x4142. Eight characters fill the 64 bits,
// and a longer or GBK code gets key 0. The lower-case flag is worked out separately, so
// "abcdefghi" sets it although it has no key.
TEST_F(StockCode, PackCode)
{
    struct Case {
        const char* code;
        uint64_t key;
        bool lower;
    } cases[] = {
        {"000001", 0x303030303031ull, false},
        {"0000010", 0x30303030303130ull, false},
        {"B", 0x42ull, false},
        {"AB", 0x4142ull, false},
        {"ab", 0x4142ull, true},
        {"rb2405", 0x524232343035ull, true},
        {"12345678", 0x3132333435363738ull, false},
        {"123456789", 0, false},            // longer than 8: no key
        {"abcdefghi", 0, true},             // no key, but ordered by its upper-cased form
        {"\xC9\xCF" "01", 0, false},        // GBK: no key
        {"\xC9" "a01", 0, false},           // 'a' is a trail byte, not a letter
        {"1234567890ab", 0, false},         // only the code field's 10 bytes are read
    };
    for (const Case& c : cases) {
        CStockImpl stock;
        // A non-zero start value makes the rows that expect 0 prove that PackCode clears an old
        // key rather than leaving it alone.
        stock.m_nCodeKey = 0xDEAD;
        stock.PackCode(c.code);
        EXPECT_EQ(stock.m_nCodeKey, c.key) << c.code;
        EXPECT_EQ(stock.HasLowerCode(), c.lower) << c.code;
    }

    // Both members start non-zero, so a kept key and a cleared flag can be told apart from values
    // that were simply never set.
    CStockImpl empty;
    empty.m_nCodeKey = 0x42;
    empty.m_bLowerCode = 1;
    empty.PackCode("");
    EXPECT_EQ(empty.m_nCodeKey, 0x42u);  // an empty code changes only the flag
    EXPECT_FALSE(empty.HasLowerCode());
}

// Sorting a market's stocks by Compare, with every key cleared when one code
// does not pack (as the market's index does).
std::vector<std::string> SortedCodes(const std::vector<const char*>& codes, bool clearKeys)
{
    // All stocks sit in one market, so the market number cannot influence the order, only the
    // codes.
    CTestMarket market(0);
    std::vector<CStockImpl*> index;
    for (const char* code : codes)
        index.push_back(market.AddStock(code));
    // The keys are cleared for all stocks or none, because the two orders disagree: by key "B"
    // (0x42) comes before "AB" (0x4142), by bytes "AB" comes before "B". One sort has to follow a
    // single rule.
    if (clearKeys)
        for (CStockImpl* p : index)
            p->m_nCodeKey = 0;
    // std::sort needs a strict ordering from Compare, one that returns false for equal stocks;
    // CompareMarketFirst checks that property.
    std::sort(index.begin(), index.end(), CStockImpl::Compare);
    // The codes are copied into strings because the records they are read from belong to the local
    // market, which is gone once the function returns.
    std::vector<std::string> out;
    for (const CStockImpl* p : index)
        out.emplace_back(p->GetCode());
    return out;
}

// In the first list the keys rise numerically: 0x42, 0x4142, 0x303030303031, 0x30303030303130. In
// the second, byte 0xC9 must sort after 'A' (0x41); taken as a signed char it would be -55 and
// come first. In the third, raw bytes would put "ABD" ahead of "ab", since 'A' is 0x41 and 'a' is
// 0x61; upper-cased, "AB" is a prefix of both others and "ABC..." precedes "ABD".
TEST_F(StockCode, CompareOrder)
{
    using V = std::vector<std::string>;
    // Packed keys: a shorter code first, then by upper-cased text.
    EXPECT_EQ(SortedCodes({"0000010", "AB", "000001", "B"}, false), (V{"B", "AB", "000001", "0000010"}));
    // Codes without keys (9 characters, GBK) order by their bytes, unsigned.
    EXPECT_EQ(SortedCodes({"\xC9\xCF" "01", "A", "123456789", "000001"}, true),
              (V{"000001", "123456789", "A", "\xC9\xCF" "01"}));
    // With lower-case letters the upper-cased codes decide.
    EXPECT_EQ(SortedCodes({"ABD", "abc123456", "ab"}, true), (V{"ab", "abc123456", "ABD"}));
}

TEST_F(StockCode, CompareMarketFirst)
{
    CTestMarket m0(0);
    CTestMarket m1(1);
    // The codes run against the markets: "Z" has the larger key (0x5A against 0x41) but the lower
    // market number, so the expected order holds only if the market is compared first.
    CStockImpl* z = m0.AddStock("Z");
    CStockImpl* a = m1.AddStock("A");
    EXPECT_TRUE(CStockImpl::Compare(z, a));
    EXPECT_FALSE(CStockImpl::Compare(a, z));
    // "z" packs to the same 0x5A as "Z". Both directions must be false here, or sorting a market
    // that holds both codes would break the comparator's contract.
    CStockImpl* z2 = m0.AddStock("z");
    EXPECT_FALSE(CStockImpl::Compare(z, z2));  // same key: neither before the other
    EXPECT_FALSE(CStockImpl::Compare(z2, z));
}

TEST_F(StockRecord, CodeFieldIsBounded)
{
    TStockDataRecord rec;
    rec.InitHead();
    EXPECT_EQ(rec.m_cTradeTime, 255);
    EXPECT_EQ(rec.m_nTradeUnit, 100);
    // Nine characters and the terminator exactly fill the 10-byte field, so this is the longest
    // code SetCode accepts.
    EXPECT_TRUE(rec.SetCode("123456789"));
    EXPECT_FALSE(rec.SetCode("1234567890"));  // longer than the field: refused
    EXPECT_FALSE(rec.SetCode(nullptr));
    // The two refused calls must leave the code stored earlier intact, neither truncated nor
    // emptied.
    EXPECT_STREQ(rec.m_szCode, "123456789");

    // A record from a file whose code fills the field without terminator.
    CTestMarket market(0);
    CStockImpl* p = market.AddStock("ab\xC9" "a");
    EXPECT_EQ(std::string(p->GetUpperCode()), "AB\xC9" "a");  // trail byte untouched
    // The bytes are copied straight into the record because SetCode refuses ten characters.
    // GetUpperCode must stop at the field's end by itself, and it must read the record on each
    // call, since the code changed after the stock was added.
    std::memcpy(market.m_vecRecords[0].m_szCode, "abcdefghij", 10);
    EXPECT_EQ(std::string(p->GetUpperCode()), "ABCDEFGHIJ");
}

TEST_F(StockRecord, Reads)
{
    CTestMarket market(1);
    market.m_nDate = 20260105;
    CStockImpl* p = market.AddStock("000001", 0x201);
    EXPECT_STREQ(p->GetCode(), "000001");
    EXPECT_EQ(p->GetStockType(), 0x201);
    // The addresses are compared, not the contents: the stock refers to the market's own record,
    // which is why other tests can edit m_vecRecords and see the stock's answers change.
    EXPECT_EQ(p->GetStockRecord(), &market.m_vecRecords[0]);
    EXPECT_EQ(p->GetTradeDate(), 20260105);

    // A stock with no market has no record to read, so each getter needs a fallback. Pointers come
    // back null and the type 0, while the tick falls back to 0.01 and IsSupportCQ to true, the
    // same answer a record of type 0 gives.
    CStockImpl alone;
    EXPECT_EQ(alone.GetCode(), nullptr);
    EXPECT_EQ(alone.GetStockRecord(), nullptr);
    EXPECT_TRUE(alone.GetUpperCode().IsEmpty());
    EXPECT_EQ(alone.GetStockType(), 0);
    EXPECT_FLOAT_EQ(alone.GetMindiff(), 0.01f);
    EXPECT_TRUE(alone.IsSupportCQ());
    EXPECT_EQ(alone.GetNowRecord(), nullptr);
}

// For precisions 1 to 4 the tick is ten to the minus precision, so 3 gives 0.001. The values 0 and
// 0xFF give the default 0.01 instead; 0 does not mean a tick of 1.
TEST_F(StockRecord, Mindiff)
{
    struct Case {
        uint8_t precision;
        float tick;
    } cases[] = {{2, 0.01f}, {0, 0.01f}, {3, 0.001f}, {1, 0.1f}, {4, 0.0001f}, {0xFF, 0.01f}};
    CTestMarket market(0);
    CStockImpl* p = market.AddStock("600000");
    for (const Case& c : cases) {
        market.m_vecRecords[0].m_cPrecision = c.precision;
        EXPECT_FLOAT_EQ(p->GetMindiff(), c.tick) << int(c.precision);
    }
}

// The refused types in the table have high bytes 1, 3, 6, 8 and 0xA. The pairs 0x100/0x101 and
// 0x300/0x304 show that a different low byte does not change the answer.
TEST_F(StockRecord, SupportCQ)
{
    struct Case {
        uint16_t type;
        bool cq;
    } cases[] = {{0x100, false}, {0x101, false}, {0x300, false}, {0x304, false}, {0x600, false},
                 {0x800, false}, {0xA00, false}, {0x201, true},  {0x500, true},  {0x400, true},
                 {0x700, true},  {0x0, true}};
    CTestMarket market(0);
    CStockImpl* p = market.AddStock("600000");
    for (const Case& c : cases) {
        market.m_vecRecords[0].m_wType = c.type;
        EXPECT_EQ(p->IsSupportCQ(), c.cq) << std::hex << c.type;
    }
}

TEST_F(StockRecord, NowRecord)
{
    CTestMarket market(0);
    CStockImpl* first = market.AddStock("600000");
    CStockImpl* second = market.AddStock("600001");
    EXPECT_EQ(first->GetNowRecord(), nullptr);  // no real-time records yet

    // Records lie back to back at 235 bytes each, so the stock with index n reads at n * 235. The
    // buffer holds two of them, one for each stock added, and only addresses are compared.
    std::vector<uint8_t> buffer(2 * 235);
    market.SetNowRecords(reinterpret_cast<TStockNowRecord*>(buffer.data()));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first->GetNowRecord()), buffer.data());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(second->GetNowRecord()), buffer.data() + 235);

    // With two stocks, index 2 is the first invalid one: its record would start at byte 470,
    // exactly the end of the buffer.
    second->m_nIndex = 2;  // not below the stock count
    EXPECT_EQ(second->GetNowRecord(), nullptr);
    // A negative index needs its own check; -1 is also what a stock has before it joins a market.
    second->m_nIndex = -1;
    EXPECT_EQ(second->GetNowRecord(), nullptr);
}

// A variant whose flags the test sets.
class CFlagStock : public CStockImpl {
public:
    // GetNameSuffix asks these virtual getters for its letters. The base answers false to all
    // three, so without the overrides no row could produce U, W or V.
    bool IsVotingDiff() const override { return voting; }
    bool IsNoPrifit() const override { return noProfit; }
    bool IsVIE() const override { return vie; }
    bool voting = false;
    bool noProfit = false;
    bool vie = false;
};

// Letters are appended in the fixed order U, W, V, D behind a single dash, and the dash is dropped
// when there are none. Type 0x21B with only noProfit set gives "-UD"; the D comes from the type,
// not from a flag. Market 6 with a voting difference is settled before the type is looked at, so
// even 0x100 gets "-W" there, while in market 0 the same type gets nothing.
TEST_F(StockName, Suffix)
{
    struct Case {
        char market;
        uint16_t type;
        bool noProfit, voting, vie;
        const char* suffix;
    } cases[] = {
        {6, 0x100, false, true, false, "-W"},   // market 6 with voting difference: always "-W"
        {6, 0x201, true, true, true, "-W"},
        {0, 0x201, true, true, true, "-UWV"},
        {0, 0x207, false, true, false, "-W"},
        {1, 0x208, true, false, false, "-U"},
        {0, 0x201, false, false, false, ""},
        {0, 0x222, false, false, false, "-D"},
        {1, 0x21B, true, false, false, "-UD"},
        {0, 0x21D, false, false, true, "-VD"},
        {0, 0x100, true, true, true, ""},       // not a share type
        {0, 0x202, true, false, false, ""},
    };
    for (const Case& c : cases) {
        // The market number is fixed at construction, so each row builds its own market, and its
        // record is always the first one.
        CTestMarket market(c.market);
        CFlagStock* p = market.AddStock<CFlagStock>("000001", c.type);
        p->noProfit = c.noProfit;
        p->voting = c.voting;
        p->vie = c.vie;
        EXPECT_EQ(std::string(p->GetNameSuffix()), c.suffix) << int(c.market) << " " << std::hex << c.type;
    }
    CStockImpl alone;
    EXPECT_TRUE(alone.GetNameSuffix().IsEmpty());
}

TEST_F(StockName, MultiPyjc)
{
    CTestMarket market(0);
    CStockImpl* p = market.AddStock("600000");
    EXPECT_TRUE(p->GetMultiPyjc().IsEmpty());  // pinyin flag 0
    market.m_vecRecords[0].m_cPinyinFlag = 1;
    EXPECT_TRUE(p->GetMultiPyjc().IsEmpty());  // the base has no name
}

// The base answers of the virtual getters, with and without a record.
TEST_F(StockImplBase, VirtualDefaults)
{
    CTestMarket market(0);
    CStockImpl* bound = market.AddStock("600000");
    CStockImpl alone;
    struct Case {
        const char* name;
        // One long double return type lets getters returning flags, numbers and characters share
        // the table. 'N' is compared by its character code, and pointer getters are wrapped in a
        // null test that yields 1.
        std::function<long double(CStockImpl&)> get;
        long double expected;
    };
    const std::vector<Case> cases = {
        {"GetFactor", [](CStockImpl& s) { return s.GetFactor(); }, 1},
        {"GetVolumeMultiple", [](CStockImpl& s) { return s.GetVolumeMultiple(); }, 1},
        {"GetPreSettlePrice", [](CStockImpl& s) { return s.GetPreSettlePrice(); }, 0},
        {"IsSupportHGT", [](CStockImpl& s) { return s.IsSupportHGT(); }, 0},
        {"IsSupportSGT", [](CStockImpl& s) { return s.IsSupportSGT(); }, 0},
        {"GetSGTTradingStatus", [](CStockImpl& s) { return s.GetSGTTradingStatus(); }, 0},
        {"GetHGTTradingStatus", [](CStockImpl& s) { return s.GetHGTTradingStatus(); }, 0},
        {"GetGZMultiLevel", [](CStockImpl& s) { return s.GetGZMultiLevel(); }, 0},
        {"GetGZValuedate", [](CStockImpl& s) { return s.GetGZValuedate(); }, 0},
        {"GetGZDividendRate", [](CStockImpl& s) { return s.GetGZDividendRate(); }, 0},
        {"GetGZTransferStatus", [](CStockImpl& s) { return s.GetGZTransferStatus(); }, 'N'},
        {"GetGZDividendStatus", [](CStockImpl& s) { return s.GetGZDividendStatus(); }, 'N'},
        {"GetGZStockLevel", [](CStockImpl& s) { return s.GetGZStockLevel(); }, 0},
        {"GetGZSellback", [](CStockImpl& s) { return s.GetGZSellback(); }, 0},
        {"GetGZTransferShares", [](CStockImpl& s) { return s.GetGZTransferShares(); }, 0},
        {"GetGZYYZGB", [](CStockImpl& s) { return s.GetGZYYZGB(); }, 0},
        {"GetGZYYBeginDate", [](CStockImpl& s) { return s.GetGZYYBeginDate(); }, 0},
        {"GetGZYYEndDate", [](CStockImpl& s) { return s.GetGZYYEndDate(); }, 0},
        {"GetGZYYOfferStatus", [](CStockImpl& s) { return s.GetGZYYOfferStatus(); }, 0},
        {"GetBondParam", [](CStockImpl& s) { return s.GetBondParam(); }, 0},
        {"GetSupportRZRQ", [](CStockImpl& s) { return s.GetSupportRZRQ(); }, 0},
        {"IsVotingDiff", [](CStockImpl& s) { return s.IsVotingDiff(); }, 0},
        {"IsNoPrifit", [](CStockImpl& s) { return s.IsNoPrifit(); }, 0},
        {"IsRegistration", [](CStockImpl& s) { return s.IsRegistration(); }, 0},
        {"IsVIE", [](CStockImpl& s) { return s.IsVIE(); }, 0},
        {"IsFundHigherRise", [](CStockImpl& s) { return s.IsFundHigherRise(); }, 0},
        {"GetGZMaxReportNum", [](CStockImpl& s) { return s.GetGZMaxReportNum(); }, 0},
        {"GetGZMinReportNum", [](CStockImpl& s) { return s.GetGZMinReportNum(); }, 0},
        {"GetStockCapitalSerialNo", [](CStockImpl& s) { return s.GetStockCapitalSerialNo(); }, 0},
        {"GetGZIssueMode", [](CStockImpl& s) { return s.GetGZIssueMode(); }, -1},
        {"GetDayTrading", [](CStockImpl& s) { return s.GetDayTrading(); }, 0},
        {"SaveCapitalFlow",
         [](CStockImpl& s) {
             // The array exists only during the call, which is enough here because the base is
             // expected to answer 0.
             const uint8_t entry[8] = {};
             return s.SaveCapitalFlow(entry, sizeof(entry), 0, 0);
         },
         0},
        {"UpdateCapitalFlowField", [](CStockImpl& s) { return s.UpdateCapitalFlowField(64, 1.0f); }, 0},
        {"GetName is null", [](CStockImpl& s) { return s.GetName() == nullptr; }, 1},
        {"GetStockShortName is null", [](CStockImpl& s) { return s.GetStockShortName() == nullptr; }, 1},
        {"GetStockLongName is null", [](CStockImpl& s) { return s.GetStockLongName() == nullptr; }, 1},
        {"GetPyjc is null", [](CStockImpl& s) { return s.GetPyjc() == nullptr; }, 1},
        {"GetGZBaseStock is null", [](CStockImpl& s) { return s.GetGZBaseStock() == nullptr; }, 1},
        {"GetGZYYStock is null", [](CStockImpl& s) { return s.GetGZYYStock() == nullptr; }, 1},
        {"GetMultiPyjc is empty", [](CStockImpl& s) { return s.GetMultiPyjc().IsEmpty(); }, 1},
    };
    // Running each getter on both stocks shows that the base answers do not depend on a record and
    // that none of them needs a market.
    for (CStockImpl* s : {bound, &alone})
        for (const Case& c : cases)
            EXPECT_EQ(c.get(*s), c.expected) << c.name << (s == bound ? " (bound)" : " (alone)");

    // These two calls return nothing to compare. The checks after them confirm that the stock
    // still has its unattached values, and that the update count stays 0 until IncUpdateCount is
    // called.
    alone.SetCapitalFlowData(nullptr);
    alone.Reserved(1, 2);
    EXPECT_EQ(alone.m_nIndex, -1);
    EXPECT_EQ(alone.m_cMarketID, 127);
    EXPECT_EQ(alone.m_pMarket, nullptr);
    EXPECT_EQ(alone.m_nCodeKey, 0u);
    EXPECT_EQ(alone.GetUpdateCount(), 0);
    alone.IncUpdateCount();
    EXPECT_EQ(alone.GetUpdateCount(), 1);
}

}  // namespace
