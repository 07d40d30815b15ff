// Index lists, security keys, code sets, request bytes and the subscriber helpers.
#include <cstring>
#include <list>

#include <gtest/gtest.h>

#include "support/CountingAsk.h"
#include "support/FakeRequester.h"
#include "support/Ref.h"
#include "vekdatabase/vekdatabase.h"

namespace {

// Follows only the next links from the head until -1, so a wrong tail or previous link does not
// show here and needs its own check.
std::vector<int> Walk(const TList& list, const TListIndexNode* nodes) {
    std::vector<int> order;
    for (int i = list.m_nHead; i != -1; i = nodes[i].m_nNext) order.push_back(i);
    return order;
}

}  // namespace

TEST(IndexListTest, AddRemovePopAndReset) {
    constexpr int kCount = 8;
    TListIndexNode nodes[kCount];
    // used is never passed to ListReset, so the test relies on a new TList being empty.
    TList used, free;
    // A reset leaves the list empty and the slots unlinked; a list of free slots has to be filled
    // by adding each index.
    ListReset(&free, nodes, kCount);
    EXPECT_EQ(ListPopHead(&free, nodes, kCount), -1);  // empty

    // Slot 0 is left out and stays unlinked until the end of the test.
    for (int i = 1; i < kCount; ++i) EXPECT_TRUE(ListAddTail(&free, nodes, kCount, i));
    EXPECT_FALSE(ListAddTail(&free, nodes, kCount, 3));         // already linked
    EXPECT_FALSE(ListAddTail(&free, nodes, kCount, kCount));    // out of range
    EXPECT_FALSE(ListAddTail(&free, nodes, kCount, -1));
    EXPECT_EQ(Walk(free, nodes), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    // Move slots between two lists sharing the node array, as a channel does.
    EXPECT_EQ(ListPopHead(&free, nodes, kCount), 1);
    EXPECT_TRUE(ListAddTail(&used, nodes, kCount, 1));
    EXPECT_EQ(ListPopHead(&free, nodes, kCount), 2);
    EXPECT_TRUE(ListAddTail(&used, nodes, kCount, 2));
    // Slot 2 is linked, but in used. Removal has to check which list the slot is in, or it would
    // cut a node out of the other list's chain.
    EXPECT_FALSE(ListRemove(&free, nodes, kCount, 2));  // not in that list
    // After the two pops free holds 3, 4, 5, 6, 7. Taking out 5, 7 and 3 covers each position and
    // leaves 4, 6.
    EXPECT_TRUE(ListRemove(&free, nodes, kCount, 5));   // middle
    EXPECT_TRUE(ListRemove(&free, nodes, kCount, 7));   // tail
    EXPECT_TRUE(ListRemove(&free, nodes, kCount, 3));   // head
    EXPECT_FALSE(ListRemove(&free, nodes, kCount, 3));
    EXPECT_EQ(Walk(free, nodes), (std::vector<int>{4, 6}));
    EXPECT_EQ(free.m_nTail, 6);
    EXPECT_EQ(Walk(used, nodes), (std::vector<int>{1, 2}));
    // A removed slot can be linked again at once, so removal must have cleared its membership and
    // moved the tail back to 6.
    EXPECT_TRUE(ListAddTail(&free, nodes, kCount, 7));
    EXPECT_EQ(Walk(free, nodes), (std::vector<int>{4, 6, 7}));

    EXPECT_TRUE(ListRemove(&used, nodes, kCount, 1));
    EXPECT_TRUE(ListRemove(&used, nodes, kCount, 2));
    EXPECT_EQ(used.m_nHead, -1);
    EXPECT_EQ(used.m_nTail, -1);
    EXPECT_EQ(ListPopHead(&used, nodes, kCount), -1);

    // free still holds 4, 6 and 7 here; the reset must also clear the links of those nodes, as the
    // loop below checks.
    ListReset(&free, nodes, kCount);
    EXPECT_EQ(free.m_nHead, -1);
    EXPECT_EQ(ListPopHead(&free, nodes, kCount), -1);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(nodes[i].m_nIndex, i);
        EXPECT_EQ(nodes[i].m_nPrev, -1);
        EXPECT_EQ(nodes[i].m_nNext, -1);
    }
    // Index 0 is a valid slot: a pop that returns 0 is a success, and only -1 means empty.
    EXPECT_TRUE(ListAddTail(&free, nodes, kCount, 0));
    EXPECT_EQ(ListPopHead(&free, nodes, kCount), 0);
}

TEST(StockBaseTest, CompareOrdersByMarketThenCodeBytes) {
    struct Case {
        CStockBase a, b;
        int sign;
    };
    // The GBK row depends on unsigned bytes: 0xB0 is 176 and sorts after "Z" (90), but as a signed
    // char it would be -80 and sort before it.
    const Case cases[] = {
        {{0, "600000"}, {1, "000001"}, -1},       // market first
        {{1, "000001"}, {1, "000002"}, -1},
        {{1, "0001"}, {1, "00010"}, -1},          // a prefix sorts first
        {{1, "\xB0\xA1"}, {1, "Z"}, 1},           // bytes compare unsigned (GBK)
        {{126, "ZZZ"}, CStockBase(), -1},         // the empty key (127) after every real market
        {CStockBase(), {127, ""}, 0},
        {{16, "IF2401"}, {16, "IF2401"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.GetCode()) + " / " + c.b.GetCode());
        const int r = CStockBase::StockBaseCompare(c.a, c.b);
        // Only the sign of the result is compared, so any magnitude passes: -5 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(c.a < c.b, c.sign < 0);
        EXPECT_EQ(c.a == c.b, c.sign == 0);
        // Swapping the operands must flip the sign, which sorted containers need for a consistent
        // order.
        const int back = CStockBase::StockBaseCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    EXPECT_TRUE(CStockBase().IsEmpty());
    EXPECT_EQ(CStockBase().GetMarketID(), 127);
}

TEST(StockBaseTest, ACodeLongerThanItsFieldIsRefused) {
    CStockBase key(1, "000001");
    EXPECT_TRUE(key.SetStock(72, "0123456789"));  // 10 bytes and the NUL fill the field
    EXPECT_EQ(key.GetMarketID(), 72);
    EXPECT_STREQ(key.GetCode(), "0123456789");

    // 11 bytes with no NUL inside the field: refused without reading past the 11 bytes (ASan).
    char raw[CStockBase::kCodeField];
    std::memset(raw, 'A', sizeof(raw));
    EXPECT_FALSE(key.SetStock(1, raw));
    // A refused code empties the key; the earlier market 72 and its code do not survive the failed
    // call.
    EXPECT_TRUE(key.IsEmpty());
    EXPECT_STREQ(key.GetCode(), "");

    EXPECT_FALSE(key.SetStock(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_TRUE(key.IsEmpty());
    // A null code counts as an empty one: the call succeeds and still sets the market.
    EXPECT_TRUE(key.SetStock(2, nullptr));
    EXPECT_STREQ(key.GetCode(), "");
    EXPECT_EQ(key.GetMarketID(), 2);
}

TEST(CodeSetTest, ScrollCodeSetCreateAndUpdate) {
    CScrollCodeSet set(CStockBase(1, "000001"));
    EXPECT_EQ(set.GetCount(), 1);
    // Create replaces the contents and does not extend them: the key given to the constructor is
    // gone, and slot 0 is empty below.
    EXPECT_TRUE(set.Create(3));
    EXPECT_EQ(set.GetCount(), 3);
    EXPECT_TRUE(set.UpdateData(CStockBase(0, "600000"), 2));
    // Valid positions run from 0 to count - 1, so with three keys position 3 is already refused.
    EXPECT_FALSE(set.UpdateData(CStockBase(0, "600001"), 3));
    EXPECT_FALSE(set.UpdateData(CStockBase(0, "600001"), -1));
    EXPECT_EQ(set.GetStockBaseList()[2], CStockBase(0, "600000"));
    EXPECT_TRUE(set.GetStockBaseList()[0].IsEmpty());
    // A negative count fails and also drops the three keys held so far.
    EXPECT_FALSE(set.Create(-1));
    EXPECT_EQ(set.GetCount(), 0);
}

TEST(QuoteAskDataTest, AllocRequestDataIsZeroFilledAndOwned) {
    CQuoteAskData data;
    char* bytes = data.AllocRequestData(64);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(data.GetLength(), 64u);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
    // Dirties the buffer, so the zero check after the next allocation still means something if the
    // same memory comes back.
    std::memset(bytes, 0x5A, 64);

    CQuoteAskData copy(data);
    // The copy owns separate bytes, so reallocating data below cannot affect it.
    EXPECT_NE(copy.GetData(), data.GetData());
    EXPECT_EQ(std::memcmp(copy.GetData(), data.GetData(), 64), 0);

    bytes = data.AllocRequestData(16);  // replaces, zero-filled again
    ASSERT_NE(bytes, nullptr);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
    // A length of zero returns null and leaves no request bytes, so here null is the normal
    // result.
    EXPECT_EQ(data.AllocRequestData(0), nullptr);
    EXPECT_EQ(data.GetLength(), 0u);
}

TEST(DataSubTest, FindAndRemoveCancelledSubscribers) {
    FakeRequester a, b;
    int deleted = 0;
    auto ask1 = MakeRef<CountingAsk>(16, &deleted);
    // ask2 is a raw pointer whose first reference the test gives back by hand; ask1 and ask3 are
    // held by handles.
    auto* ask2 = new CountingAsk(16, &deleted);
    auto ask3 = MakeRef<CountingAsk>(16, &deleted);
    std::list<TDataSub*> subs{new TDataSub(&a, ask1.get()), new TDataSub(&b, ask2), new TDataSub(&a, ask3.get())};
    EXPECT_EQ(ask2->GetRefCount(), 2);  // a subscriber holds a reference

    // The first overload matches on the request alone, the second also needs the same requester:
    // ask2 belongs to b, so asking with a finds nothing.
    EXPECT_EQ(CDataManagerBase::FindDataSub(subs, ask2), *std::next(subs.begin()));
    EXPECT_EQ(CDataManagerBase::FindDataSub(subs, &a, ask2), nullptr);  // requester compared
    EXPECT_EQ(CDataManagerBase::FindDataSub(subs, &b, ask2), *std::next(subs.begin()));

    (*std::next(subs.begin()))->m_nState = TDataSub::STATE_CANCELLED;
    subs.back()->m_nState = TDataSub::STATE_CANCELLED;
    // The test drops its own references first, so the cancelled subscribers hold the last ones.
    // deleted then stays at 0 until the removal and goes straight to 2.
    ask2->Release();
    ask3.reset();
    EXPECT_EQ(deleted, 0);
    CDataManagerBase::RemoveCancledSub(subs);
    EXPECT_EQ(deleted, 2);  // the cancelled subscribers released the last references
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs.front()->m_pAsk, ask1.get());
    EXPECT_EQ(CDataManagerBase::FindDataSub(subs, ask2), nullptr);
    CDataManagerBase::RemoveCancledSub(subs);  // nothing cancelled: nothing changes
    EXPECT_EQ(subs.size(), 1u);
    // Deleting the remaining subscriber gives back its reference, so resetting the handle
    // afterwards deletes the third request.
    delete subs.front();
    ask1.reset();
    EXPECT_EQ(deleted, 3);
}

TEST(ConnectRecordTest, ProxyEqualityFollowsTheCheckFlag) {
    CProxyInfo a;
    a.SetProxyType(1);
    a.SetProxyIpAddr("Proxy.Example");
    a.SetProxyPort(1080);
    a.SetProxyUserName("u");
    a.SetProxyPassword("p");
    CProxyInfo b = a;
    b.SetProxyIpAddr("proxy.example");  // address case is ignored
    b.SetProxyPassword("other");        // without the check flag user and password do not count
    EXPECT_TRUE(a == b);
    // With the flag set on both sides, the differing passwords "p" and "other" now make the
    // records unequal.
    a.SetProxyUserVerify(true);
    b.SetProxyUserVerify(true);
    EXPECT_TRUE(a != b);
    b.SetProxyPassword("p");
    EXPECT_TRUE(a == b);
    b.SetProxyPort(1081);
    EXPECT_FALSE(a == b);
}

TEST(QuoteAskBaseTest, CopyingCopiesResultAndSlotIndexesButNotTheCount) {
    CountingAsk original(23);
    // The 7 passed here is what GetResult returns later, also from the copy.
    original.OnResponse(nullptr, 7, nullptr, 0);
    original.SetAskIndexMain(12);
    original.SetAskIndexEx(4094);
    original.AddRef();  // two references now

    CountingAsk copy(original);
    EXPECT_EQ(copy.GetAskType(), 23);
    EXPECT_EQ(copy.GetResult(), 7);
    EXPECT_EQ(copy.GetAskIndexMain(), 12);
    EXPECT_EQ(copy.GetAskIndexEx(), 4094);
    // A copy is a new object with one holder, whatever the source's count of 2. A copied count
    // would leave a reference that nobody releases.
    EXPECT_EQ(copy.GetRefCount(), 1);

    CountingAsk assigned(5);
    assigned.AddRef();
    assigned = original;
    EXPECT_EQ(assigned.GetAskType(), 23);
    EXPECT_EQ(assigned.GetAskIndexEx(), 4094);
    EXPECT_EQ(assigned.GetRefCount(), 2);  // its own count stays
    EXPECT_EQ(original.GetRefCount(), 2);
}

namespace {
// Shows the framework word of the connect-status record.
class StatusRecord : public CConnectStatusAskBase {
public:
    // Returns a reference, so the tests can both plant a value and read it back.
    int& FrameworkWord() { return m_nFramework; }
};
}  // namespace

TEST(ConnectRecordTest, StatusCopyingCopiesAllButTheFrameworkWord) {
    StatusRecord a;
    CServerSite site;
    site.SetServerSite("main", "127.0.0.1", 7709, 0, 0, 0, 3);
    a.SetConnectStatus(2);
    a.SetCurConnectServerSite(site);
    a.SetConnectSpeed(1000, 200, 5, 6);
    a.FrameworkWord() = 99;

    // Three different values show where the word comes from: a has 99, a newly copied record
    // starts at 0, and an assigned one keeps its own 11.
    StatusRecord b(a);
    StatusRecord c;
    c.FrameworkWord() = 11;
    c = a;
    // Iterates over pointers because a list of records would copy them again and test those
    // copies.
    for (StatusRecord* r : {&b, &c}) {
        EXPECT_EQ(r->GetConnectStatus(), 2);
        EXPECT_EQ(r->GetCurConnectServerSite().GetServerSitePort(), 7709);
        EXPECT_EQ(r->GetCurConnectServerSite().GetPriority(), 3);
        EXPECT_EQ(r->GetReceivedByte(), 1000);
        EXPECT_EQ(r->GetSendByte(), 200);
        EXPECT_EQ(r->GetSpeedValue1(), 5);
        EXPECT_EQ(r->GetSpeedValue2(), 6);
    }
    EXPECT_EQ(b.FrameworkWord(), 0);
    EXPECT_EQ(c.FrameworkWord(), 11);
}
