// The class and category handles over a small store: every CStockClass getter, block class
// lists, tab positions of classes, out-of-range elements and hot keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Category.h"
#include "HandleStore.h"
#include "support/RecordPrinters.h"
#include "support/TestRoot.h"

using namespace handles_test;

namespace {

// Checks that class and category handles made from a bare name or key answer correctly from the
// class store, which FillStore fills before each test. The handles look their records up when
// asked, so a test can change or empty the store halfway and put the same question again. Expected
// values follow from the fixture's records, whose order in the store also decides list order and
// tab positions. Output arguments often start with a marker such as PRE, KEEP or 77, which tells
// appended, overwritten and untouched results apart.
class ClassHandleTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        FillStore();
    }
};

// Keeps the list's order, so a comparison with the result checks the order of the classes as well
// as their names.
std::vector<std::string> Names(const CClassList& list)
{
    std::vector<std::string> out;
    for (const CStockClass& c : list.GetClass()) out.emplace_back(c.GetClassNameA().GetString());
    return out;
}

// Starts from an empty set and drops the result of GetStockList, so a class without stocks and a
// class without a record both give an empty vector.
std::vector<CStockBase> Listed(const CStockClass& c)
{
    CCodeSet set;
    c.GetStockList(set);
    return set.GetStockBaseList();
}

TEST_F(ClassHandleTest, ClassGetters)
{
    const CStockClass sha("SHA");
    EXPECT_TRUE(sha.IsAvailable());
    EXPECT_TRUE(sha.IsSysClass());
    EXPECT_FALSE(sha.IsSysSubClass());
    EXPECT_EQ(sha.GetClassBriefName(), "ShA");
    EXPECT_EQ(sha.GetSpiritKey(), "SHA,HA");
    EXPECT_EQ(sha.GetSortKey(), "61");
    EXPECT_EQ(sha.GetSumKey(), "SUM61");
    EXPECT_TRUE(sha.IsSumSortFlag());
    EXPECT_EQ(sha.GetClassType(), 0x12);
    // No own stocks: its market-type classes answer.
    EXPECT_EQ(sha.GetStockCount(), 3);
    // The selectors 0x201 and 0x202 are 513 and 514 in decimal, which leads to the market-type
    // classes "0-513" (600000, 600036) and "0-514" (900901): three stocks, in selector order.
    EXPECT_EQ(Listed(sha), (std::vector<CStockBase>{S(0, "600000"), S(0, "600036"), S(0, "900901")}));
    CScrollCodeSet scroll(S(9, "PRE"));
    EXPECT_TRUE(sha.GetStockList(scroll));
    EXPECT_EQ(scroll.GetCount(), 4);  // appended
    EXPECT_TRUE(sha.InClass(S(0, "900901")));
    CMarketTypeList types;
    ASSERT_TRUE(sha.GetMarketType(types));
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types[1], TMarketType(0, 0x202));
    // A key that no record holds; it must survive the failed lookup, since SHA has no index stock.
    CStockBase index(5, "KEEP");
    EXPECT_FALSE(sha.GetIndexStock(index));
    EXPECT_EQ(index, S(5, "KEEP"));

    const CStockClass bank(BlockName(kGbkIndustry, "Bank"));
    EXPECT_FALSE(bank.IsSysClass());
    EXPECT_EQ(bank.GetStockCount(), 2);
    // The same variable is now overwritten, which shows that the output is written on success.
    EXPECT_TRUE(bank.GetIndexStock(index));
    EXPECT_EQ(index, S(0, "880001"));
    EXPECT_TRUE(bank.IsIndexStock(S(0, "880001")));
    EXPECT_FALSE(bank.IsIndexStock(S(0, "600000")));
    EXPECT_TRUE(bank.InClass(S(0, "601398")));
    // 600036 belongs to "0-513" but not to this class: a class with its own stocks answers from
    // those.
    EXPECT_FALSE(bank.InClass(S(0, "600036")));
    EXPECT_FALSE(bank.GetMarketType(types));

    const CStockClass gem("GEM3");
    EXPECT_TRUE(gem.IsSysClass());
    EXPECT_TRUE(gem.IsSysSubClass());
    CMarketTypeList none;
    EXPECT_FALSE(gem.GetMarketType(none));  // a selector with a sub-type
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(gem.GetStockCount(), 0);  // its market-type class does not exist

    // A handle can be made for a name without a record. Its getters then give empty text, zero or
    // false instead of failing, so callers may ask before checking IsAvailable.
    const CStockClass absent("Nope");
    EXPECT_FALSE(absent.IsAvailable());
    EXPECT_FALSE(absent.IsSysClass());
    EXPECT_FALSE(absent.IsSysSubClass());
    EXPECT_TRUE(absent.GetClassBriefName().IsEmpty());
    EXPECT_TRUE(absent.GetMainName().IsEmpty());
    EXPECT_FALSE(absent.IsSumSortFlag());
    EXPECT_EQ(absent.GetClassType(), 0);
    EXPECT_EQ(absent.GetStockCount(), 0);
    CCodeSet set;
    EXPECT_FALSE(absent.GetStockList(set));
    EXPECT_FALSE(absent.GetIndexStock(index));
    EXPECT_FALSE(absent.InClass(S(0, "600000")));
    EXPECT_FALSE(absent.IsIndexStock(CStockBase()));  // no record, even for the empty key
    EXPECT_FALSE(absent.GetMarketType(types));
}

TEST_F(ClassHandleTest, ClassOfAnIndexStock)
{
    // The constructor from a stock key finds the class whose index stock equals the key, here
    // 0/880100 for the Chip block. A key that no class carries gives a handle with an empty name.
    EXPECT_EQ(CStockClass(S(0, "880100")).GetClassNameA(), BlockName(kGbkConcept, "Chip"));
    EXPECT_EQ(CStockClass(S(0, "880001")).GetClassNameA(), BlockName(kGbkIndustry, "Bank"));
    const CStockClass none(S(0, "880999"));
    EXPECT_TRUE(none.GetClassNameA().IsEmpty());
    EXPECT_FALSE(none.IsAvailable());
    ExitProcess();  // no category "板块" at all
    EXPECT_TRUE(CStockClass(S(0, "880100")).GetClassNameA().IsEmpty());
}

TEST_F(ClassHandleTest, BlockClassLists)
{
    const CString bank = BlockName(kGbkIndustry, "Bank"), broker = BlockName(kGbkIndustry, "Broker");
    const CString chip = BlockName(kGbkConcept, "Chip");
    // The result tells whether the category can list block classes, not whether one matched: a
    // kind without matches still gives true and adds nothing. A kind selects the names that have
    // it before the '-', so the industry kind gives Bank and Broker. The kind for all blocks takes
    // the four names with a '-', including Style-Calm, whose kind is not registered.
    const struct {
        const char* category;
        CString kind;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        {kGbkCategoryBlock, kGbkIndustry, true, {"PRE", bank.GetString(), broker.GetString()}},
        {kGbkCategoryBlock, kGbkConcept, true, {"PRE", chip.GetString()}},
        {kGbkCategoryBlock, "Style", true, {"PRE", "Style-Calm"}},
        {kGbkCategoryBlock,
         kGbkClassAllBlocks,
         true,
         {"PRE", bank.GetString(), broker.GetString(), chip.GetString(), "Style-Calm"}},
        {kGbkCategoryBlock, kGbkMargin, true, {"PRE"}},  // its one class holds no '-'
        {kGbkCategoryBlock, "", true, {"PRE"}},
        {kGbkCategoryAShare, kGbkIndustry, false, {"PRE"}},
        {kGbkCategoryUserStock, kGbkClassAllBlocks, false, {"PRE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.kind.GetString());
        CClassList list;
        // The entry made beforehand must stay first in each case, as matches are appended and a
        // refusal leaves the list as it was.
        list.AddClass(CStockClass("PRE"));
        EXPECT_EQ(CCategory(c.category).GetBlockClassList(c.kind, list), c.ok);
        EXPECT_EQ(Names(list), c.names);
    }
    ExitProcess();  // the category does not exist
    CClassList list;
    EXPECT_FALSE(CCategory(kGbkCategoryBlock).GetBlockClassList(kGbkClassAllBlocks, list));
}

TEST_F(ClassHandleTest, CategoriesAndTheirClasses)
{
    // Positions follow the order of the AddCategory calls in FillStore, so the user stock category
    // is at 2.
    const CCategoryList categories;
    ASSERT_EQ(categories.size(), 3);
    EXPECT_EQ(categories[0].GetCategoryName(), kGbkCategoryAShare);
    EXPECT_TRUE(categories[0].IsCategoryAShare());
    EXPECT_TRUE(categories[2].IsCategoryUserStockClass());
    EXPECT_FALSE(categories[2].IsCategoryAShare());
    EXPECT_EQ(categories.GetCategoryIndex(kGbkCategoryUserStock), 2);
    EXPECT_EQ(categories.GetCategoryIndex("Nope"), -1);

    CClassList classes;
    ASSERT_TRUE(categories[0].GetClassList(classes));
    EXPECT_EQ(Names(classes), (std::vector<std::string>{"SHA", "SZMain", "SZGEM", "SZSME", "Funds", "Bonds"}));
    EXPECT_FALSE(CCategory("Nope").GetClassList(classes));

    // The list holds the names it was made with; a handle answers from the store as it is now.
    CClassManager& store = *CQuoteDataManager::GetClassManager();
    store.AddCategory(new TCategoryRecord("Late"));
    // The older list keeps its three names, while a list made after the addition has four.
    EXPECT_EQ(categories.size(), 3);
    EXPECT_EQ(CCategoryList().size(), 4);
    store.DeleteClass("Funds");
    // Index 4 is "Funds", after SHA and the three SZ classes. The element stays in the list after
    // the deletion, but no longer finds a record.
    EXPECT_FALSE(classes[4].IsAvailable());
}

TEST_F(ClassHandleTest, OutOfRangeElementsAreEmpty)
{
    CCategoryList categories;
    // An index equal to the size is one past the end. It still gives a reference that can be
    // written to, so the next out-of-range read has to come back empty.
    CCategory& past = categories[categories.size()];
    EXPECT_TRUE(past.GetCategoryName().IsEmpty());
    past = CCategory("written");
    EXPECT_TRUE(categories[-1].GetCategoryName().IsEmpty());  // a write never shows later
    CClassList classes;
    classes.AddClass(CStockClass("SHA"));
    EXPECT_TRUE(classes[1].GetClassNameA().IsEmpty());
    EXPECT_EQ(classes[0].GetClassNameA(), "SHA");
    CMarketTypeList types;
    EXPECT_EQ(types[0], TMarketType());
}

TEST_F(ClassHandleTest, TabPositionOfAClass)
{
    const CCategoryList categories;
    const CString broker = BlockName(kGbkIndustry, "Broker"), chip = BlockName(kGbkConcept, "Chip");
    // The main index counts groups: SHA is 0, the three SZ classes share 1, Funds is 2 and Bonds
    // 3. The sub index is the position within the group, or -1 without a main name, so SZSME gives
    // 1 and 2. For a registered block kind the main index is the kind's own position and the sub
    // index counts its classes. An unknown industry class leaves the main index alone and gets sub
    // index 1, that of the last of the two industry classes.
    const struct {
        const char* what;
        const char* category;
        CString name;
        int categoryIndex, mainIndex, subIndex;
    } cases[] = {
        {"first class, no main name", kGbkCategoryAShare, "SHA", 0, 0, -1},
        {"third of a shared main name: the group counts once", kGbkCategoryAShare, "SZSME", 0, 1, 2},
        {"first of a shared main name", kGbkCategoryAShare, "SZMain", 0, 1, 0},
        {"after the group, no main name", kGbkCategoryAShare, "Funds", 0, 2, -1},
        {"own main name", kGbkCategoryAShare, "Bonds", 0, 3, 0},
        {"a class unknown to the category", kGbkCategoryAShare, "Nope", 0, 77, -1},
        {"second of a block kind", kGbkCategoryBlock, broker, 1, 0, 1},
        {"first of the second block kind", kGbkCategoryBlock, chip, 1, 1, 0},
        {"a kind that is no block kind: its position", kGbkCategoryBlock, "Style-Calm", 1, 4, 0},
        {"no '-' among block classes", kGbkCategoryBlock, kGbkMargin, 1, 3, -1},
        {"an unknown block class counts its kind", kGbkCategoryBlock, BlockName(kGbkIndustry, "Nope"), 1, 77, 1},
        {"an unknown category", "Nope", "SHA", 77, 77, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 77 is no position in this store, so an output that still holds it was not written. The
        // sub index becomes -1 even for an unknown category.
        int category = 77, main = 77, sub = 77;
        categories.GetCategoryIndex(c.category, c.name, category, main, sub);
        EXPECT_EQ(category, c.categoryIndex);
        EXPECT_EQ(main, c.mainIndex);
        EXPECT_EQ(sub, c.subIndex);
    }
}

TEST_F(ClassHandleTest, HotKeys)
{
    // "61" is given twice with different types, so the lookup has to settle on one by list order.
    CQuoteDataManager::GetClassManager()->SetHotKeys({CXMLHotKey(eHotKeyTag, "61", 0, 2),
                                                      CXMLHotKey(eHotKeySortKey, "61", 1, 0),
                                                      CXMLHotKey(eHotKeySumKey, "SUM", 2, 1)});
    CXMLHotKey key;
    ASSERT_TRUE(CCategoryList::GetXMLDefinedHotkey("61", key));
    EXPECT_EQ(key.GetHotKeyType(), eHotKeyTag);  // the first of equal keys
    EXPECT_EQ(key.GetClassIndex(), 2);
    ASSERT_TRUE(CCategoryList::GetXMLDefinedHotkey("SUM", key));
    EXPECT_EQ(key.GetMainIndex(), 2);
    // "6" is only the beginning of "61"; keys match as a whole.
    EXPECT_FALSE(CCategoryList::GetXMLDefinedHotkey("6", key));
    EXPECT_EQ(key.GetKey(), "SUM");  // unchanged
}

}  // namespace
