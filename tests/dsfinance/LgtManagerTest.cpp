// The holdings manager: records made by subscriptions, their lives with and
// without a refresh interval, the timer and market notices, the lists'
// parsing, and the stock facade's readers.
#include <algorithm>

#include "DataServerExchangeCode.h"
#include "FinanceKit.h"
#include "Stock.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"

namespace {

// Takes the holdings manager from subscription to reply and checks what it then holds and asks. A
// test subscribes through a fake requester, finds the request the manager made for itself with
// Own, feeds it a result with Answer, then counts commits on the channel and replies at the host.
// Reply bodies are filled so that a number follows from its column's position, which lets an
// expected value tell which column was read. Time moves by hand: the clock is advanced, then
// OnTime is called.
std::vector<Column> HsgtColumns()
{
    // The order fixes the numbers the tests expect: with base 1000, hold_count gets 1000,
    // hold_value 1002 and freeshare 1016.
    std::vector<Column> c = {{"tradingcode", CELL_TEXT}};
    for (const char* n : {"hold_count", "holding_shares", "hold_value", "pct_holding_shares", "hold_cost",
                          "continuous_hold", "net_amount_prev", "hold_chg_prev", "net_amount_3d", "hold_chg_3d",
                          "net_amount_5d", "hold_chg_5d", "net_amount_20d", "hold_chg_20d", "net_amount_60d",
                          "hold_chg_60d", "freeshare"})
        c.push_back({n, CELL_INT64});
    return c;
}

std::vector<Column> GgtColumns()
{
    // The eLgtGgtH and eLgtGgtS replies share this layout; freeshare is the tenth number, so base
    // 2000 gives 2009 there.
    std::vector<Column> c = {{"tradingcode", CELL_TEXT}};
    for (const char* n : {"holding_shares", "hold_value", "pct_float_shares", "pct_tot_shares", "hold_shares_chg",
                          "hold_shares_chg_ratio", "hold_chg_float_pct", "net_amount_prev", "hold_chg_prev",
                          "freeshare"})
        c.push_back({n, CELL_INT64});
    return c;
}

// One row per symbol: field i holds base + i.
std::string ListBody(const std::vector<Column>& columns, const std::vector<std::pair<std::string, int64_t>>& rows)
{
    Set set{columns, {}};
    for (const auto& [symbol, base] : rows) {
        // Sized first and filled by index: g++ 12 misreads growing a vector of variants.
        std::vector<Cell> row(columns.size());
        row[0] = symbol;
        // Cell 0 is the text code, so the numbers start at i = 1 and the first one is the base
        // itself: base 10 gives 10, 11, 12 and so on.
        for (size_t i = 1; i < columns.size(); ++i) row[i] = base + int64_t(i - 1);
        set.rows.push_back(std::move(row));
    }
    return Encode({set});
}

class LgtManager : public FinanceFixture {
protected:
    void SetUp() override
    {
        // The finance manager's requests land on the same channel once the managers start, so
        // tests count by type or compare with a baseline.
        FinanceFixture::SetUp();
        StartManagers();
    }
    // A host request of the type, configured (intervals: 60 s, GgtS 0).
    Ref<CLgtDataAsk> Subscribe(ELGTDataType type)
    {
        auto* ask = new CLgtDataAsk();
        ask->PrepareReqParam(type);
        EXPECT_TRUE(host.CommitAsk(ask));
        return Ref<CLgtDataAsk>(ask);
    }
    // Returns nullptr when no record has the type. Look it up again after a reply: a record
    // without an interval ends there, and a pointer kept from before is stale.
    TLgtDataAsk* Record(ELGTDataType type)
    {
        for (TLgtDataAsk* r : Lgt()->GetRecords())
            if (static_cast<CLgtDataAsk*>(r->m_pAsk)->GetDataType() == type) return r;
        return nullptr;
    }
    // The manager's own request, not the subscriber's; this is the one to hand to Answer. Check
    // for nullptr where the record may have ended.
    CLgtDataAsk* Own(ELGTDataType type)
    {
        TLgtDataAsk* r = Record(type);
        return r ? static_cast<CLgtDataAsk*>(r->m_pAsk) : nullptr;
    }
    // Counts one request among the host's replies. Subscriptions of a test share one host, so the
    // total would not tell which was answered, or answered twice.
    int Answers(CAsk* ask) const
    {
        const auto r = host.Replies();
        return static_cast<int>(std::count(r.begin(), r.end(), ask));
    }
    // Commits of the own request of a type so far.
    int Commits(ELGTDataType type)
    {
        int n = 0;
        for (CAsk* a : channel->Committed()) {
            auto* lgt = dynamic_cast<CLgtDataAsk*>(a);  // the finance manager's requests come too
            n += lgt && lgt->GetDataType() == type ? 1 : 0;
        }
        return n;
    }

    FakeRequester host;
};

TEST_F(LgtManager, TheFirstSubscriptionMakesTheRecordAndAsks)
{
    EXPECT_TRUE(Lgt()->GetRecords().empty());
    EXPECT_EQ(channel->CommitCount(), 3);  // the finance manager's own
    Ref<CLgtDataAsk> a = Subscribe(eLgtGgtH);
    ASSERT_NE(Own(eLgtGgtH), nullptr);
    EXPECT_EQ(Own(eLgtGgtH)->GetConfigKey(), "LgtNorthSouthFundGgtH");
    EXPECT_EQ(Own(eLgtGgtH)->GetAskReqData(), "market=4;");
    EXPECT_EQ(Record(eLgtGgtH)->m_dwInterval, 60000u);
    EXPECT_EQ(Commits(eLgtGgtH), 1);
    // A second subscriber before the reply: one record, asked again.
    Ref<CLgtDataAsk> b = Subscribe(eLgtGgtH);
    EXPECT_EQ(Lgt()->GetRecords().size(), 1u);
    EXPECT_EQ(Commits(eLgtGgtH), 2);
    Answer(Own(eLgtGgtH), 0, ListBody(GgtColumns(), {{"00700.HK", 100}}));
    EXPECT_EQ(Answers(a.get()), 1);
    EXPECT_EQ(Answers(b.get()), 1);
    EXPECT_FALSE(channel->Holds(Own(eLgtGgtH)));  // answered: the slot is given back
    // With data held, a new subscriber is answered at once and nothing is asked.
    Ref<CLgtDataAsk> c = Subscribe(eLgtGgtH);
    EXPECT_EQ(Answers(c.get()), 1);
    EXPECT_EQ(Commits(eLgtGgtH), 2);
    for (CAsk* ask : {a.get(), b.get(), c.get()}) host.CancelAsk(ask);
}

// What differs between the three subscribers is the held table. After the empty reply its size is
// 0, so b waits for a reply of its own; after the second reply it has two rows, and c is served
// from them.
TEST_F(LgtManager, WithoutIntervalTheRecordGoesAfterItsReplyAndEverySubscriberIsAnswered)
{
    Ref<CLgtDataAsk> a = Subscribe(eLgtGgtS);
    EXPECT_EQ(Own(eLgtGgtS)->GetAskReqData(), "market=3;");
    // A reply that gives no records still ends the record: its subscriber is answered, not dropped.
    Answer(Own(eLgtGgtS), 0, ListBody(GgtColumns(), {}));
    EXPECT_EQ(Record(eLgtGgtS), nullptr);
    EXPECT_EQ(Answers(a.get()), 1);
    EXPECT_EQ(Lgt()->GetTableSize(eLgtGgtS), 0u);

    Ref<CLgtDataAsk> b = Subscribe(eLgtGgtS);  // a new record, asked at once
    ASSERT_NE(Own(eLgtGgtS), nullptr);
    Answer(Own(eLgtGgtS), 0, ListBody(GgtColumns(), {{"00005.HK", 10}, {"00700.HK", 20}}));
    EXPECT_EQ(Record(eLgtGgtS), nullptr);
    EXPECT_EQ(Answers(b.get()), 1);
    EXPECT_EQ(Lgt()->GetTableSize(eLgtGgtS), 2u);
    // The table stays; the next subscriber makes a record and is answered at once.
    Ref<CLgtDataAsk> c = Subscribe(eLgtGgtS);
    EXPECT_NE(Record(eLgtGgtS), nullptr);
    EXPECT_EQ(Answers(c.get()), 1);
    for (CAsk* ask : {a.get(), b.get(), c.get()}) host.CancelAsk(ask);
}

TEST_F(LgtManager, AFailedReplyIsAskedAgainByTheTimerWhileSubscribed)
{
    Ref<CLgtDataAsk> a = Subscribe(eLgtHsgt);
    EXPECT_EQ(Lgt()->GetPeriod(), 40000u);  // the client request's time-out
    // A nonzero result with no body is a failed reply: the record stays without data and the
    // subscriber goes on waiting.
    Answer(Own(eLgtHsgt), 6, "");
    ASSERT_NE(Record(eLgtHsgt), nullptr);
    EXPECT_FALSE(Record(eLgtHsgt)->m_bHasData);
    EXPECT_EQ(Answers(a.get()), 0);
    // The clock has not been advanced: a record still without data is asked again without waiting
    // for its 60000 ms interval.
    Lgt()->OnTime(GetTickCount());
    EXPECT_EQ(Commits(eLgtHsgt), 2);
    Answer(Own(eLgtHsgt), 0, ListBody(HsgtColumns(), {{"600000.SSE", 1}}));
    EXPECT_EQ(Answers(a.get()), 1);
    // Refreshed after the interval, while subscribed only.
    ManualClock::Advance(60000);
    // Exactly the interval has passed since the good reply, which is enough for a refresh.
    Lgt()->OnTime(GetTickCount());
    EXPECT_EQ(Commits(eLgtHsgt), 3);
    Answer(Own(eLgtHsgt), 0, ListBody(HsgtColumns(), {{"600000.SSE", 2}}));
    EXPECT_EQ(Answers(a.get()), 2);
    host.CancelAsk(a.get());
    // Cancelling empties the subscriber list but leaves the record, so the timer must look at the
    // subscribers too: after another 60000 ms the count stays at 3.
    EXPECT_TRUE(Record(eLgtHsgt)->m_subs.Empty());
    ManualClock::Advance(60000);
    Lgt()->OnTime(GetTickCount());
    EXPECT_EQ(Commits(eLgtHsgt), 3);
}

TEST_F(LgtManager, MarketInitialisationsOfTheConnectMarketsAskAgain)
{
    Ref<CLgtDataAsk> a = Subscribe(eLgtHsgt), b = Subscribe(eLgtGgtH);
    const int before = channel->CommitCount();
    for (char market : {6, 2, 73}) Lgt()->OnMarketInitNotify(market);
    EXPECT_EQ(channel->CommitCount(), before);
    for (char market : {0, 1, 72}) Lgt()->OnMarketInitNotify(market);
    // Three notices times two records gives 6. Neither record has had a reply yet, so a notice
    // asks again even while an earlier request is open.
    EXPECT_EQ(channel->CommitCount(), before + 6);
    host.CancelAsk(a.get());
    host.CancelAsk(b.get());
}

TEST_F(LgtManager, ListsParseByColumnNameAndUnusableRepliesKeepTheHeldTable)
{
    Ref<CLgtDataAsk> a = Subscribe(eLgtHsgt);
    std::vector<Column> shuffled = HsgtColumns();
    std::reverse(shuffled.begin(), shuffled.end());
    Set set{shuffled, {}};
    for (int64_t base : {100, 200}) {  // two rows of one code: the later one is held
        std::vector<Cell> row(shuffled.size());
        // Reversing puts freeshare at index 0 and the code last, at 17. The formula follows: index
        // 0 gets base + 16 and hold_count, at index 16, gets the base, so base 200 gives 216 and
        // 200.
        for (size_t i = 0; i + 1 < shuffled.size(); ++i) row[i] = base + int64_t(shuffled.size() - 2 - i);
        row.back() = std::string("600000.SSE");
        set.rows.push_back(std::move(row));
    }
    Answer(Own(eLgtHsgt), 0, Encode({set}));
    TNorthSouthFundHsgt h{};
    ASSERT_TRUE(Lgt()->GetNorthSouthFundHsgt(CStockBase(0, "600000"), h));
    EXPECT_EQ(h.m_nHoldCount, 200);
    EXPECT_EQ(h.m_nHoldingShares, 201);
    EXPECT_EQ(h.m_nFreeShare, 216);

    std::vector<Column> missing = HsgtColumns();
    missing.pop_back();  // no "freeshare"
    // All three come with result 0, so the content alone must rule them out: a list short of one
    // column, a body with no result set, and bytes that do not decode.
    for (const std::string& body : {ListBody(missing, {{"000001.SZSE", 5}}), Encode({}), std::string("junk")}) {
        Answer(Own(eLgtHsgt), 0, body);
        EXPECT_EQ(Lgt()->GetTableSize(eLgtHsgt), 1u);
        EXPECT_TRUE(Lgt()->GetNorthSouthFundHsgt(CStockBase(0, "600000"), h));
    }
    host.CancelAsk(a.get());
}

TEST_F(LgtManager, StockFacadeReadsEachList)
{
    Ref<CLgtDataAsk> n = Subscribe(eLgtHsgt), h = Subscribe(eLgtGgtH), s = Subscribe(eLgtGgtS);
    // 00700 is in both Ggt lists, so the bases are set far apart: 2009 can come only from the
    // first and 3000 only from the second.
    Answer(Own(eLgtHsgt), 0, ListBody(HsgtColumns(), {{"600000.SSE", 1000}}));
    Answer(Own(eLgtGgtH), 0, ListBody(GgtColumns(), {{"00700.HK", 2000}}));
    Answer(Own(eLgtGgtS), 0, ListBody(GgtColumns(), {{"00700.HK", 3000}}));
    TNorthSouthFundHsgt north{};
    TNorthSouthFundGgtHS south{};
    EXPECT_TRUE(CStock(0, "600000").GetNorthSouthFundHsgt(north));
    EXPECT_EQ(north.m_nHoldValue, 1002);
    EXPECT_FALSE(CStock(1, "000001").GetNorthSouthFundHsgt(north));
    EXPECT_TRUE(CStock(72, "00700").GetNorthSouthFundGgtH(south));
    EXPECT_EQ(south.m_nFreeShare, 2009);
    EXPECT_TRUE(CStock(72, "00700").GetNorthSouthFundGgtS(south));
    EXPECT_EQ(south.m_nHoldingShares, 3000);
    for (CAsk* ask : {n.get(), h.get(), s.get()}) host.CancelAsk(ask);
    // With the managers gone the facade has nothing to read and must return false, though the same
    // call succeeded above.
    ReleaseDataServerManagers();
    EXPECT_FALSE(CStock(72, "00700").GetNorthSouthFundGgtS(south));
}

TEST(DataServerSymbols, SymbolGivesTheKey)
{
    // Market 127 is expected for a missing suffix, an unknown suffix and a code that is too long.
    // The first two keep the code; the eleven-character one gives an empty code although its
    // suffix is known. A lower-case suffix counts too, as in 000001.szse.
    struct Case {
        const char* symbol;
        char market;
        const char* code;
    } cases[] = {
        {"600000.SSE", 0, "600000"}, {"000001.szse", 1, "000001"}, {"430047.gz", 6, "430047"},
        {"00700.GGT", 72, "00700"},  {"600000", 127, "600000"},    {"600000.NONE", 127, "600000"},
        {"1.LGTSZ", 21, "1"},        {"12345678901.SSE", 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        CStockBase key;
        DataServerSymbleToStockBase(CString(c.symbol), key);
        EXPECT_EQ(key.GetMarketID(), c.market);
        EXPECT_STREQ(key.GetCode(), c.code);
    }
}

}  // namespace
