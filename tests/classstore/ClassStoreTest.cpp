// The class store: key parsing, relation lookups, sets and records, classes,
// market-type classes, sub-class resolution, categories and Clear.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "support/MarketFixture.h"
#include "support/RecordPrinters.h"
#include "support/TestRoot.h"

namespace {

CStockBase S(char market, const char* code) { return CStockBase(market, code); }

// Returns a copy, so the result stays valid when the set is refilled.
std::vector<CStockBase> Codes(const CCodeSet& set) { return set.GetStockBaseList(); }

// A class record that the store will own.
TClassRecord* NewClass(const char* name, std::vector<CStockBase> stocks = {}, std::vector<TMarketType> subs = {})
{
    // Nothing frees the record until a store has taken it, so it should go straight into a
    // Register call.
    auto* r = new TClassRecord(name);
    r->m_vecStock = std::move(stocks);
    r->m_vecSubClass = std::move(subs);
    return r;
}

// ---------------------------------------------------------------------------
// ParseMarketCode
// ---------------------------------------------------------------------------
struct ParseCase {
    const char* text;
    // When false, the market and code columns are not read; the test checks instead that the
    // output key was left alone.
    bool ok;
    int market;  // low byte
    const char* code;
};

// Only the first comma parts market and code, so "1,60,0" has the code "60,0". The market number
// is cut to one byte: 300 is 0x12C, whose low byte 0x2C is 44. The code is limited by the 10 bytes
// of the key, and a longer one fails instead of being shortened.
TEST(ParseMarketCodeTest, Table)
{
    const ParseCase cases[] = {
        {"1,600000", true, 1, "600000"},
        {" 1 , 600000 ", true, 1, "600000"},  // blanks around both parts
        {"300,x", true, 44, "x"},             // the low byte of 300
        {"72,00700", true, 72, "00700"},
        {"0,1234567890", true, 0, "1234567890"},  // exactly the key's 10 bytes
        {"0,12345678901", false, 0, ""},          // longer than the key's field
        {"1600000", false, 0, ""},                // no comma
        {"", false, 0, ""},
        {"1,", true, 1, ""},  // no further test on the code
        {"1,60,0", true, 1, "60,0"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with a key that no row yields, so that both a write on failure and a missing
        // write on success are noticed.
        CStockBase out(5, "KEEP");
        ASSERT_EQ(ParseMarketCode(c.text, out), c.ok);
        if (c.ok) {
            // Compared as an unsigned byte, because a market above 127 would turn negative where
            // char is signed.
            EXPECT_EQ(static_cast<unsigned char>(out.GetMarketID()), c.market);
            EXPECT_STREQ(out.GetCode(), c.code);
        } else {
            EXPECT_EQ(out, S(5, "KEEP"));  // untouched
        }
    }
    // A code holding a NUL ends there; the rest of the key stays zero.
    CStockBase out(5, "KEEP");
    // The length 7 has to be given: the text is '2', ',', '6', '0', NUL, '9', '9', and a view made
    // from the pointer alone would end at the NUL.
    ASSERT_TRUE(ParseMarketCodeText(std::string_view("2,60\0" "99", 7), out));
    EXPECT_EQ(out, S(2, "60"));
}

// ---------------------------------------------------------------------------
// Relation lookups
// ---------------------------------------------------------------------------
TEST(ClassStoreRelationTest, EachLookupSearchesItsVector)
{
    CClassManager cm;
    cm.SetRefPairs(eRefPairAH, {{S(0, "600028"), S(72, "00386")}, {S(1, "000002"), S(72, "02202")}});
    cm.SetRefPairs(eRefPairAB, {{S(0, "600054"), S(0, "900942")}});
    cm.SetRefPairs(eRefPairUnderBuy, {{S(0, "600000"), S(0, "730000")}});
    // 600000 is the first security in two relations, so a lookup that went to the wrong vector
    // would answer 110059 in place of 730000.
    cm.SetRefPairs(eRefPairABond, {{S(0, "600000"), S(0, "110059")}});

    struct Case {
        // A pointer to member, so that one loop can run the different lookups as table rows.
        CStockBase (CClassManager::*lookup)(const CStockBase&) const;
        CStockBase key;
        CStockBase expected;
    };
    const Case cases[] = {
        {&CClassManager::GetHKStock, S(1, "000002"), S(72, "02202")},
        {&CClassManager::GetHKStock, S(72, "02202"), CStockBase()},  // the H share is no first security here
        {&CClassManager::GetAStockByHKStock, S(72, "00386"), S(0, "600028")},
        {&CClassManager::GetBStockByAStock, S(0, "600054"), S(0, "900942")},
        {&CClassManager::GetAStockByBStock, S(0, "900942"), S(0, "600054")},
        {&CClassManager::GetBuyStockFromUnderStock, S(0, "600000"), S(0, "730000")},
        {&CClassManager::GetUnderStockFromBuyStock, S(0, "730000"), S(0, "600000")},
        {&CClassManager::GetAStockByConvertibleStock, S(0, "110059"), S(0, "600000")},
        {&CClassManager::GetHKStock, S(0, "999999"), CStockBase()},  // absent key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.GetCode());
        // The inner parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_EQ((cm.*c.lookup)(c.key), c.expected);
    }
}

// FindRefPair searches the vector it is given as it stands, so its caller has to pass the pairs
// sorted by first security. SetRefPairs takes care of that for the pairs in the store.
TEST(ClassStoreRelationTest, BinarySearchOverSortedPairs)
{
    const std::vector<TStockRef> empty;
    // An empty vector must give the empty key without any element being read.
    EXPECT_TRUE(CClassManager::FindRefPair(empty, S(0, "A")).IsEmpty());

    // Duplicates of the first security: one of them answers.
    const std::vector<TStockRef> dup = {
        {S(0, "A"), S(1, "X")}, {S(0, "B"), S(1, "Y1")}, {S(0, "B"), S(1, "Y2")}, {S(0, "C"), S(1, "Z")}};
    const CStockBase found = CClassManager::FindRefPair(dup, S(0, "B"));
    // A binary search may land on either of two equal keys, so callers must not count on getting
    // the first.
    EXPECT_TRUE(found == S(1, "Y1") || found == S(1, "Y2"));
    EXPECT_EQ(CClassManager::FindRefPair(dup, S(0, "C")), S(1, "Z"));
    // "BB" begins like "B" but is another key; the search must compare the whole code and not stop
    // at a near match.
    EXPECT_TRUE(CClassManager::FindRefPair(dup, S(0, "BB")).IsEmpty());
}

TEST(ClassStoreRelationTest, PairsAreSortedWhenInstalled)
{
    CClassManager cm;
    // Handed in in falling order, the worst case for a search that relies on sorting. The last
    // check below asks in the reverse direction, where the key is the second security.
    cm.SetRefPairs(eRefPairAH, {{S(1, "Z"), S(72, "3")}, {S(0, "M"), S(72, "2")}, {S(0, "A"), S(72, "1")}});
    EXPECT_EQ(cm.GetHKStock(S(0, "A")), S(72, "1"));
    EXPECT_EQ(cm.GetHKStock(S(0, "M")), S(72, "2"));
    EXPECT_EQ(cm.GetHKStock(S(1, "Z")), S(72, "3"));
    EXPECT_EQ(cm.GetAStockByHKStock(S(72, "3")), S(1, "Z"));
}

// GetConvertibleStockList replaces the content of the caller's set, unlike the record's
// GetStockList, which appends. A false answer therefore still means that the old content is gone.
TEST(ClassStoreRelationTest, ConvertibleListInPairOrderAndEmptiedFirst)
{
    CClassManager cm;
    cm.SetRefPairs(
        eRefPairABond,
        {{S(0, "600001"), S(0, "110002")}, {S(0, "600000"), S(0, "110059")}, {S(0, "600001"), S(0, "113001")}});
    CCodeSet set;
    set.AddStock(S(9, "OLD"));
    ASSERT_TRUE(cm.GetConvertibleStockList(S(0, "600001"), set));
    EXPECT_EQ(Codes(set), (std::vector<CStockBase>{S(0, "110002"), S(0, "113001")}));

    set.AddStock(S(9, "OLD"));
    EXPECT_FALSE(cm.GetConvertibleStockList(S(0, "600002"), set));
    EXPECT_EQ(set.GetCount(), 0);  // emptied even when it answers false
}

// ---------------------------------------------------------------------------
// Sets and records
// ---------------------------------------------------------------------------
TEST(ClassStoreSetTest, ConnectMarginAndRecords)
{
    CClassManager cm;
    cm.SetShenGuTongSet({S(1, "000001")});
    // 000002 belongs to market 1 but is put into the set that is asked for market 0. Its false
    // answer below shows that the market chooses the set before the code is looked up.
    cm.SetHuGuTongSet({S(0, "600000"), S(1, "000002")});
    cm.SetMarginSet({S(0, "600000")});

    struct Case {
        CStockBase stock;
        bool ggt;
    };
    const Case ggt[] = {
        {S(1, "000001"), true},  {S(0, "600000"), true},   {S(1, "000002"), false},  // market 1 only in the 沪股通 set
        {S(0, "000001"), false}, {S(72, "000001"), false},                           // any other market
    };
    for (const Case& c : ggt)
        EXPECT_EQ(cm.IsGGTBase(c.stock), c.ggt) << c.stock.GetCode() << " " << int(c.stock.GetMarketID());
    EXPECT_TRUE(cm.IsSupportRzrq(S(0, "600000")));
    EXPECT_FALSE(cm.IsSupportRzrq(S(1, "000001")));

    TDelistingStk d;
    d.m_Stock = S(0, "600001");
    d.m_strExplain = "x";
    // The map key and the stock inside the record are set from the same value, since the lookup
    // goes by the key.
    cm.SetDelistingRecords({{d.m_Stock, d}});
    // A null output pointer is allowed and asks just whether there is a record.
    EXPECT_TRUE(cm.GetDelistInfo(S(0, "600001"), nullptr));
    TDelistingStk out;
    ASSERT_TRUE(cm.GetDelistInfo(S(0, "600001"), &out));
    EXPECT_EQ(out.m_strExplain, CString("x"));
    EXPECT_FALSE(cm.GetDelistInfo(S(0, "600002"), &out));

    TStockVoteInfo v;
    v.m_Stock = S(1, "000001");
    v.m_nKind = 2;
    cm.SetVoteRecords({{v.m_Stock, v}});
    TStockVoteInfo vout;
    ASSERT_TRUE(cm.GetVoteInfo(S(1, "000001"), &vout));
    EXPECT_EQ(vout.m_nKind, 2);
    // The same code in another market is another key.
    EXPECT_FALSE(cm.GetVoteInfo(S(0, "000001"), nullptr));
}

TEST(ClassStoreSetTest, IndexMembership)
{
    CClassManager cm;
    CCodeSet set;
    // Before the first load: false and 0.
    EXPECT_FALSE(cm.HasStocks(S(0, "000300")));
    EXPECT_EQ(cm.GetIndexStocksCount(S(0, "000300")), 0);
    EXPECT_FALSE(cm.GetIndexStocks(S(0, "000300"), set));
    cm.GetIndexStockByStock(S(0, "600000"), set);
    EXPECT_EQ(set.GetCount(), 0);

    auto members = std::make_unique<TIndexConstituents>();
    (*members)[S(1, "399001")] = {S(1, "000001"), S(0, "600000")};
    (*members)[S(0, "000300")] = {S(0, "600000"), S(0, "600036")};
    // The whole map changes hands: afterwards the local pointer is null and the store owns the
    // data.
    cm.InstallIndexConstituents(std::move(members));

    EXPECT_TRUE(cm.HasStocks(S(0, "000300")));
    EXPECT_FALSE(cm.HasStocks(S(0, "000016")));
    EXPECT_EQ(cm.GetIndexStocksCount(S(0, "000300")), 2);
    ASSERT_TRUE(cm.GetIndexStocks(S(1, "399001"), set));
    // Members keep the order they were given in; a sorted list would put market 0 first.
    EXPECT_EQ(Codes(set), (std::vector<CStockBase>{S(1, "000001"), S(0, "600000")}));
    CCodeSet indexes;
    cm.GetIndexStockByStock(S(0, "600000"), indexes);  // in index order
    // 000300 comes first although 399001 was entered before it, because the index keys are ordered
    // by market and then code.
    EXPECT_EQ(Codes(indexes), (std::vector<CStockBase>{S(0, "000300"), S(1, "399001")}));
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------
TEST(ClassStoreClassTest, RegisterFindDeleteRename)
{
    CClassManager cm;
    // A null record is ignored.
    cm.RegisterClass(nullptr);
    cm.RegisterClass(NewClass("A", {S(0, "1")}));
    cm.RegisterClass(NewClass("A", {S(0, "2")}));  // replaces the first
    cm.RegisterClass(NewClass("B"));
    // An ASSERT, because the next line uses the pointer.
    ASSERT_NE(cm.FindClass("A"), nullptr);
    EXPECT_EQ(cm.FindClass("A")->m_vecStock, (std::vector<CStockBase>{S(0, "2")}));
    EXPECT_EQ(cm.FindClass("C"), nullptr);

    // FindClass returns the stored record itself, so a change through the pointer changes the
    // store. GetClassRecord below fills a copy instead.
    cm.FindClass("A")->m_strBriefName = "brief";
    EXPECT_FALSE(cm.RenameClass("C", "D"));
    EXPECT_FALSE(cm.RenameClass("A", "B"));  // onto an existing name: refused
    // The refused rename must leave both records in place, with the fields of "A" unchanged.
    ASSERT_NE(cm.FindClass("A"), nullptr);
    EXPECT_EQ(cm.FindClass("A")->m_strBriefName, CString("brief"));
    EXPECT_NE(cm.FindClass("B"), nullptr);

    ASSERT_TRUE(cm.RenameClass("A", "A2"));
    EXPECT_EQ(cm.FindClass("A"), nullptr);
    TClassRecord copy("");
    ASSERT_TRUE(cm.GetClassRecord("A2", copy));
    // The name inside the record has to follow the new key. The stocks are carried over by the
    // rename, but the brief name is emptied.
    EXPECT_EQ(copy.m_strName, CString("A2"));
    EXPECT_TRUE(copy.m_strBriefName.IsEmpty());
    EXPECT_EQ(copy.m_vecStock, (std::vector<CStockBase>{S(0, "2")}));

    cm.DeleteClass("A2");
    // Deleting an unknown name does nothing.
    cm.DeleteClass("absent");
    EXPECT_EQ(cm.FindClass("A2"), nullptr);
    EXPECT_FALSE(cm.GetClassRecord("A2", copy));
}

// The industry map holds class names per stock, so renaming or deleting a class has to change the
// map as well; otherwise a lookup would answer with a name that FindClass no longer knows.
TEST(ClassStoreClassTest, IndustryMapFollowsItsClass)
{
    CClassManager cm;
    cm.RegisterClass(NewClass("Bank", {S(0, "600000")}));
    // 000001 is in the map but not in the class's own stock list. It must follow the rename all
    // the same, so the update has to go by the name in the map and not by the stocks of the class.
    cm.SetIndustryMap({{S(0, "600000"), "Bank"}, {S(1, "000001"), "Bank"}});
    CString name;
    ASSERT_TRUE(cm.GetHangyeClassName(S(0, "600000"), name));
    EXPECT_EQ(name, CString("Bank"));
    EXPECT_FALSE(cm.GetHangyeClassName(S(0, "600036"), name));

    ASSERT_TRUE(cm.RenameClass("Bank", "Banks"));
    ASSERT_TRUE(cm.GetHangyeClassName(S(1, "000001"), name));
    EXPECT_EQ(name, CString("Banks"));

    cm.DeleteClass("Banks");  // never names a record that is gone
    EXPECT_FALSE(cm.GetHangyeClassName(S(0, "600000"), name));
    EXPECT_FALSE(cm.GetHangyeClassName(S(1, "000001"), name));
}

// AddStock compares with the whole list by default. In fast mode, or when the record has
// sub-classes, it compares with the last element alone, which keeps out repeats that come one
// after the other but not those further back.
TEST(ClassStoreClassTest, AddAndRemoveStocks)
{
    TClassRecord plain("plain");
    EXPECT_TRUE(plain.AddStock(S(0, "A")));
    EXPECT_TRUE(plain.AddStock(S(0, "B")));
    EXPECT_FALSE(plain.AddStock(S(0, "A")));       // whole-list scan
    // The list is A, B and the last element is B, so A is added again. In the next call the last
    // element is A, and the same stock is refused.
    EXPECT_TRUE(plain.AddStock(S(0, "A"), true));  // fast: only the last is compared
    EXPECT_FALSE(plain.AddStock(S(0, "A"), true));

    TClassRecord typed("typed");
    typed.AddMarketType(TMarketType(0, 0x201));
    EXPECT_TRUE(typed.AddStock(S(0, "A")));
    EXPECT_TRUE(typed.AddStock(S(0, "B")));
    EXPECT_TRUE(typed.AddStock(S(0, "A")));  // with sub-classes an earlier equal element is not seen
    EXPECT_EQ(typed.m_vecStock.size(), 3u);

    EXPECT_TRUE(plain.RemoveStock(S(0, "A")));  // the first equal one
    // Taking the first A out of A, B, A leaves B, A.
    EXPECT_EQ(plain.m_vecStock, (std::vector<CStockBase>{S(0, "B"), S(0, "A")}));
    EXPECT_FALSE(plain.RemoveStock(S(0, "Z")));

    TClassRecord mixed("mixed");
    mixed.m_vecStock = {S(0, "A"), S(1, "B"), S(0, "C"), S(2, "D")};
    mixed.RemoveMarketStocks(0);
    // The stocks of the other markets stay in their order.
    EXPECT_EQ(mixed.m_vecStock, (std::vector<CStockBase>{S(1, "B"), S(2, "D")}));
}

// The list is given only when the record has market types and none of them carries a sub-type. A
// single sub-type makes the whole call fail, even if the other entries would do.
TEST(ClassStoreClassTest, MarketTypeListOfARecord)
{
    CMarketTypeList list;
    TClassRecord none("none");
    EXPECT_FALSE(none.GetMarketType(list));
    TClassRecord sub("sub");
    sub.AddMarketType(TMarketType(0, 0x201));
    sub.AddMarketType(TMarketType(1, 0x201, 3));
    EXPECT_FALSE(sub.GetMarketType(list));
    // The failed calls must not leave the entries that would have fitted, such as the first one of
    // "sub".
    EXPECT_TRUE(list.empty());
    TClassRecord two("two");
    two.AddMarketType(TMarketType(0, 0x201));
    two.AddMarketType(TMarketType(1, 0x201));
    ASSERT_TRUE(two.GetMarketType(list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_TRUE(list[1] == TMarketType(1, 0x201));
    EXPECT_FALSE(list[2].IsAvail());  // out of range: a default selector
}

// ---------------------------------------------------------------------------
// Market-type classes
// ---------------------------------------------------------------------------
TEST(ClassStoreMarketTypeTest, KeysOfTheSubTypeSwitch)
{
    CClassManager cm;
    cm.RegisterMarketTypeClass(NewClass("1-512"));
    cm.RegisterMarketTypeClass(NewClass("1-512-3"));
    struct Case {
        TMarketType type;
        bool sub;
        const char* key;
    };
    const Case cases[] = {
        {TMarketType(1, 0x200, 3), false, "1-512"},
        {TMarketType(1, 0x200, 3), true, "1-512-3"},
        {TMarketType(1, 0x200, 0), true, "1-512"},
        {TMarketType(1, 0x200, 0), false, "1-512"},
    };
    for (const Case& c : cases) {
        const TClassRecord* r = cm.FindMarketTypeClass(c.type, c.sub);
        ASSERT_NE(r, nullptr) << c.key;
        EXPECT_EQ(r->m_strName, CString(c.key));
    }
    // With the switch on there is no falling back to "1-512" when the class of the sub-type is
    // absent.
    EXPECT_EQ(cm.FindMarketTypeClass(TMarketType(1, 0x200, 4), true), nullptr);
}

class ClassStoreFillTest : public MarketFixture {};

TEST_F(ClassStoreFillTest, FillWithTheCallersCache)
{
    // The Ref keeps the market alive for the whole test; the plain reference below is just a
    // shorter way to reach it.
    Ref<CTestMarket> pMarket(new CTestMarket(1));
    CTestMarket& market = *pMarket;
    market.AddStock("000001", 0x201);
    market.AddStock("000002", 0x201);
    market.AddStock("000003", 0x100);
    market.AddStock("000004", 0x201);
    // The index follows the order of adding, so sub-type 3 goes to 000002 and 000004.
    market.Record(1).m_dwSubType = 3;
    market.Record(3).m_dwSubType = 3;
    market.Finish();

    CClassManager cm;
    // The caller keeps the pointer to the class used last and passes it by reference. The call
    // reuses it when the next stock has the same type and otherwise looks up or creates the class
    // and stores that one, so runs of one type save the lookup. It starts as null.
    TClassRecord* pType = nullptr;
    TClassRecord* pSub = nullptr;
    cm.AddStockToMarketTypeClass(market.GetStock(0), pType);
    ASSERT_NE(pType, nullptr);
    TClassRecord* first = pType;
    // 0x201 is 513 in decimal. The new record also gets its own type as a sub-class, as the next
    // lines check.
    EXPECT_EQ(first->m_strName, CString("1-513"));
    ASSERT_EQ(first->m_vecSubClass.size(), 1u);
    EXPECT_TRUE(first->m_vecSubClass[0] == TMarketType(1, 0x201));
    cm.AddStockToMarketTypeClass(market.GetStock(1), pType);
    EXPECT_EQ(pType, first);  // the cache served
    cm.AddStockToMarketTypeClass(market.GetStock(2), pType);
    EXPECT_NE(pType, first);  // another type: looked up / created
    EXPECT_EQ(pType->m_strName, CString("1-256"));
    cm.AddStockToMarketTypeClass(market.GetStock(3), pType);
    EXPECT_EQ(pType, first);  // found again in the map

    // Stocks 0 and 2 have no sub-type and are passed over; the other two share type 0x201 and
    // sub-type 3 and so end up in one class.
    for (int i = 0; i < 4; ++i) cm.AddStockToMarketSubTypeClass(market.GetStock(i), pSub);  // sub-type 0 adds nothing
    ASSERT_NE(pSub, nullptr);
    EXPECT_EQ(pSub->m_strName, CString("1-513-3"));

    std::vector<CStockBase> out;
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x201), false, out));
    EXPECT_EQ(out, (std::vector<CStockBase>{S(1, "000001"), S(1, "000002"), S(1, "000004")}));
    // The vector still holds the three stocks of the query before, so the exact comparison also
    // shows that the call replaces its content.
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x201, 3), true, out));
    EXPECT_EQ(out, (std::vector<CStockBase>{S(1, "000002"), S(1, "000004")}));

    // Clearing empties the lists of that market only; records stay.
    cm.RegisterMarketTypeClass(NewClass("10-513", {S(10, "X")}));
    // "10-513" also begins with a '1', so the clearing has to compare the whole market number and
    // not the start of the name.
    cm.ClearMarketTypeClasses(1);
    // True with an empty list: the class is still registered, which is what tells clearing from
    // deleting.
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x201), false, out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(10, 0x201), false, out));
    EXPECT_EQ(out.size(), 1u);

    // The rebuild refills in one step, types alternating.
    cm.RebuildMarketTypeClasses(1, {market.GetStock(0), market.GetStock(2), market.GetStock(3), market.GetStock(1)});
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x201), false, out));
    EXPECT_EQ(out, (std::vector<CStockBase>{S(1, "000001"), S(1, "000004"), S(1, "000002")}));
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x100), false, out));
    EXPECT_EQ(out, (std::vector<CStockBase>{S(1, "000003")}));
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(1, 0x201, 3), true, out));
    EXPECT_EQ(out, (std::vector<CStockBase>{S(1, "000004"), S(1, "000002")}));
    ASSERT_TRUE(cm.GetMarketTypeClassStocks(TMarketType(10, 0x201), false, out));
    EXPECT_EQ(out.size(), 1u);  // another market's class is left alone
}

// ---------------------------------------------------------------------------
// Sub-class resolution (through the root's store)
// ---------------------------------------------------------------------------
class ClassStoreResolveTest : public TestRoot {
protected:
    // A record resolves its sub-classes without being handed a manager, so the classes have to be
    // registered in this shared store; a local CClassManager would not be found by GetStockCount
    // or InClass.
    CClassManager& Store() { return *CQuoteDataManager::GetClassManager(); }
};

TEST_F(ClassStoreResolveTest, OwnListOrSubClasses)
{
    Store().RegisterMarketTypeClass(NewClass("0-513", {S(0, "600000"), S(0, "600036")}));
    Store().RegisterMarketTypeClass(NewClass("1-513", {S(1, "000001")}));
    Store().RegisterMarketTypeClass(NewClass("1-513-3", {S(1, "300001")}));
    // "A-shares" has no stocks of its own and collects them from its market types in their order:
    // two from 0-513, none for market 9 and one from 1-513, which makes 3.
    Store().RegisterClass(
        NewClass("A-shares", {}, {TMarketType(0, 0x201), TMarketType(9, 0x201), TMarketType(1, 0x201)}));
    Store().RegisterClass(NewClass("GEM", {}, {TMarketType(1, 0x201, 3)}));
    // The sub-class 0-513 has two stocks, but they must not be added to X: sub-classes count only
    // while the own list is empty.
    Store().RegisterClass(NewClass("own", {S(0, "X")}, {TMarketType(0, 0x201)}));

    struct Case {
        const char* name;
        // Equals the size of the list below; it is asked both of the record and of the store by
        // name.
        int count;
        std::vector<CStockBase> list;
    };
    const Case cases[] = {
        {"A-shares", 3, {S(0, "600000"), S(0, "600036"), S(1, "000001")}},  // missing 9-513 skipped
        {"GEM", 1, {S(1, "300001")}},                                       // sub-type key
        {"own", 1, {S(0, "X")}},                                            // the own list alone answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TClassRecord* r = Store().FindClass(c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetStockCount(), c.count);
        EXPECT_EQ(Store().GetClassStockCount(c.name), c.count);
        CCodeSet set;
        set.AddStock(S(5, "PRE"));  // appended to
        EXPECT_TRUE(r->GetStockList(set));
        // The stock put in beforehand must still be in front, so a caller can gather several
        // classes in one set.
        std::vector<CStockBase> expected{S(5, "PRE")};
        expected.insert(expected.end(), c.list.begin(), c.list.end());
        EXPECT_EQ(Codes(set), expected);
        CScrollCodeSet scroll;
        EXPECT_TRUE(Store().GetClassStockList(c.name, scroll));
        EXPECT_EQ(scroll.GetStockBaseList(), c.list);
        for (const CStockBase& s : c.list) {
            EXPECT_TRUE(r->InClass(s));
            EXPECT_TRUE(Store().IsInClass(c.name, s));
        }
        EXPECT_FALSE(r->InClass(S(0, "600001")));
    }
    // Count and list differ for an unknown class: the count is a plain 0, and only the list call
    // reports the failure.
    EXPECT_EQ(Store().GetClassStockCount("absent"), 0);
    CCodeSet set;
    EXPECT_FALSE(Store().GetClassStockList("absent", set));
}

TEST_F(ClassStoreResolveTest, SelfResolvingAndCyclicClassesAreEmpty)
{
    // A market-type class whose own list is empty and whose sub-class is itself.
    Store().RegisterMarketTypeClass(NewClass("1-512", {}, {TMarketType(1, 0x200)}));
    // Two market-type classes naming each other.
    Store().RegisterMarketTypeClass(NewClass("2-512", {}, {TMarketType(3, 0x200)}));
    // Following the sub-classes leads from 2-512 to 3-512 and back again, so a resolver without a
    // stop would recurse until the stack is used up.
    Store().RegisterMarketTypeClass(NewClass("3-512", {}, {TMarketType(2, 0x200)}));
    for (const TMarketType& t : {TMarketType(1, 0x200), TMarketType(2, 0x200)}) {
        const TClassRecord* r = Store().FindMarketTypeClass(t, false);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetStockCount(), 0);
        CCodeSet set;
        // Still true, since the class exists; an empty result is not a failure.
        EXPECT_TRUE(r->GetStockList(set));
        EXPECT_EQ(set.GetCount(), 0);
        EXPECT_FALSE(r->InClass(S(1, "A")));
    }
}

// ---------------------------------------------------------------------------
// Categories and block kinds
// ---------------------------------------------------------------------------
TEST(ClassStoreCategoryTest, MobileListStaysLastInTheUserCategory)
{
    TCategoryRecord user(kGbkCategoryUserStock);
    user.AddClass("L1");
    user.AddClass(kGbkClassMobile);
    // The list is L1, mobile at this point, and L2 is put in front of the mobile entry, not behind
    // it.
    user.AddClass("L2");
    user.AddClass("L1");  // present: not added again
    EXPECT_EQ(user.m_vecClass, (std::vector<CString>{"L1", "L2", kGbkClassMobile}));
    // Position 3 is the size of the list, so this is the end. InsertClass takes the position
    // literally, and the rule about the last place belongs to AddClass alone.
    user.InsertClass(3, "L3");  // at the end: the mobile list is not moved
    EXPECT_EQ(user.m_vecClass, (std::vector<CString>{"L1", "L2", kGbkClassMobile, "L3"}));

    TCategoryRecord other("other");
    other.AddClass(kGbkClassMobile);
    other.AddClass("L1");  // only the user category keeps it last
    EXPECT_EQ(other.m_vecClass, (std::vector<CString>{kGbkClassMobile, "L1"}));
}

// Traced step by step, the list is B, then A B, A B D, A B D E and at last A B C D E. A position
// outside the list is no error but means the end.
TEST(ClassStoreCategoryTest, InsertRemoveRename)
{
    TCategoryRecord c("c");
    c.InsertClass(0, "B");
    c.InsertClass(0, "A");
    c.InsertClass(-1, "D");  // out of range: appended
    c.InsertClass(9, "E");
    c.InsertClass(2, "C");
    // A class that is present is not moved to the new position either.
    c.InsertClass(0, "C");  // present: nothing
    EXPECT_EQ(c.m_vecClass, (std::vector<CString>{"A", "B", "C", "D", "E"}));
    EXPECT_TRUE(c.RemoveClass("D"));
    EXPECT_FALSE(c.RemoveClass("D"));
    // The renamed class keeps its place in the list.
    EXPECT_TRUE(c.RenameClass("A", "A1"));
    EXPECT_FALSE(c.RenameClass("Z", "Y"));
    EXPECT_EQ(c.m_vecClass, (std::vector<CString>{"A1", "B", "C", "E"}));
    EXPECT_TRUE(c.HasClass("E"));
    EXPECT_FALSE(c.HasClass("A"));
}

TEST(ClassStoreCategoryTest, StoreCategoriesAndBlockKinds)
{
    CClassManager cm;
    // A null category is ignored.
    cm.AddCategory(nullptr);
    auto* a = new TCategoryRecord("A");
    a->AddClass("x");
    cm.AddCategory(a);
    cm.AddCategory(new TCategoryRecord("B"));
    auto* a2 = new TCategoryRecord("A");
    a2->AddClass("y");
    // The position matters because the list keeps the order of adding: A stays before B, with the
    // classes of the new record alone.
    cm.AddCategory(a2);  // replaces A at its position
    // Holds an old entry, to show that the call empties the vector before filling it.
    std::vector<CString> names{"stale"};
    cm.GetCategoryList(names);
    EXPECT_EQ(names, (std::vector<CString>{"A", "B"}));
    TCategoryRecord copy;
    ASSERT_TRUE(cm.GetCategoryRecord("A", copy));
    EXPECT_EQ(copy.m_vecClass, (std::vector<CString>{"y"}));
    // The store keeps the record it was handed and not a copy, so the pointers are equal.
    EXPECT_EQ(cm.FindCategory("A"), a2);
    EXPECT_EQ(cm.FindCategory("C"), nullptr);
    cm.ClearCategories();
    cm.GetCategoryList(names);
    EXPECT_TRUE(names.empty());

    cm.AddBlockKind("K1");
    cm.AddBlockKind("K2");
    // Adding a kind again must not change the indexes given out before; an unknown kind has the
    // index -1.
    cm.AddBlockKind("K1");
    EXPECT_EQ(cm.GetCategoryIndex("K1"), 0);
    EXPECT_EQ(cm.GetCategoryIndex("K2"), 1);
    EXPECT_EQ(cm.GetCategoryIndex("K3"), -1);
}

TEST(ClassStoreCategoryTest, HotKeysFirstExactMatch)
{
    CClassManager cm;
    // The same text appears twice with different types. The search goes by the text alone and in
    // list order, so the sort key hides the tag behind it.
    cm.SetHotKeys({CXMLHotKey(eHotKeySortKey, "60", 1, 2), CXMLHotKey(eHotKeyTag, "60", 3, 4),
                   CXMLHotKey(eHotKeySumKey, "ab", 5, 6)});
    CXMLHotKey out;
    // A new hot key starts at -1, which cannot be mistaken for the first category at 0.
    EXPECT_EQ(out.GetMainIndex(), -1);
    ASSERT_TRUE(cm.GetXMLDefinedHotkey("60", out));
    EXPECT_EQ(out.GetHotKeyType(), eHotKeySortKey);
    EXPECT_EQ(out.GetClassIndex(), 2);
    // Upper and lower case differ, and the beginning of a key is not enough.
    EXPECT_FALSE(cm.GetXMLDefinedHotkey("AB", out));  // exact
    EXPECT_FALSE(cm.GetXMLDefinedHotkey("6", out));
}

// ---------------------------------------------------------------------------
// Clear
// ---------------------------------------------------------------------------
TEST(ClassStoreClearTest, ClearKeepsPairsSetsAndRecords)
{
    CClassManager cm;
    cm.RegisterClass(NewClass("A", {S(0, "1")}));
    cm.RegisterMarketTypeClass(NewClass("0-513", {S(0, "1")}));
    cm.AddCategory(new TCategoryRecord("cat"));
    cm.AddBlockKind("kind");
    cm.SetHotKeys({CXMLHotKey(eHotKeyTag, "k", 0, 0)});
    cm.SetIndustryMap({{S(0, "1"), "A"}});
    cm.SetRefPairs(eRefPairAH, {{S(0, "600028"), S(72, "00386")}});
    cm.SetMarginSet({S(0, "1")});
    auto members = std::make_unique<TIndexConstituents>();
    (*members)[S(0, "000300")] = {S(0, "1")};
    cm.InstallIndexConstituents(std::move(members));

    cm.Clear();
    EXPECT_EQ(cm.FindClass("A"), nullptr);
    EXPECT_EQ(cm.FindMarketTypeClass(TMarketType(0, 0x201), false), nullptr);
    std::vector<CString> names;
    cm.GetCategoryList(names);
    EXPECT_TRUE(names.empty());
    // The index queries answer as they did before the first load.
    EXPECT_FALSE(cm.HasStocks(S(0, "000300")));
    EXPECT_EQ(cm.GetIndexStocksCount(S(0, "000300")), 0);
    CString industry;
    // The map named class "A", which is gone, so its entry has to go too.
    EXPECT_FALSE(cm.GetHangyeClassName(S(0, "1"), industry));
    // These stay.
    EXPECT_EQ(cm.GetHKStock(S(0, "600028")), S(72, "00386"));
    EXPECT_TRUE(cm.IsSupportRzrq(S(0, "1")));
    // The index stays 0, so a block kind index taken before Clear is still right after it.
    EXPECT_EQ(cm.GetCategoryIndex("kind"), 0);
    CXMLHotKey key;
    EXPECT_TRUE(cm.GetXMLDefinedHotkey("k", key));
}

}  // namespace
