// The user lists of the category "自选": every edit through CCategory, the lists' file across a
// restart, refused files, a failing write, and edits racing readers.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Category.h"
#include "DataPaths.h"
#include "HandleStore.h"
#include "e2e/E2eMarkets.h"
#include "support/RecordPrinters.h"
#include "support/TestRoot.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

using namespace handles_test;

namespace {

// Edits the user's stock lists through CCategory handles and checks the outcome in three places:
// the order of names in the category, the class records in the store, and the bytes of the lists'
// file. An accepted edit changes the store and writes the file before it returns. ExitProcess
// followed by FillStore gives a store as the configuration leaves it, without reading that file.
// LoadUserLists comes after the fill, because it puts the stored lists in place of the filled ones
// and compares their names with the classes already there. The last test leaves these steps to the
// start-up code.
class UserListTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        FillStore();
    }

    // Fetched anew at each use, so that a test which runs ExitProcess between two calls does not
    // keep a reference taken before it.
    static CClassManager& Store() { return *CQuoteDataManager::GetClassManager(); }
    static CCategory User() { return CCategory(kGbkCategoryUserStock); }

    // Walks the class list of a fresh handle and copies the names out in category order. A missing
    // category gives one marker name, so it cannot pass for a category whose list is empty.
    static std::vector<std::string> Listed()
    {
        CClassList list;
        std::vector<std::string> names;
        if (!User().GetClassList(list)) return {"<no category>"};
        for (const CStockClass& c : list.GetClass()) names.emplace_back(c.GetClassNameA().GetString());
        return names;
    }
    // The result of GetClassStocks is dropped, so a class that does not exist and a class without
    // stocks both read as an empty vector. Tests that must tell them apart also ask IsAvailable.
    static std::vector<CStockBase> Stocks(const char* name)
    {
        std::vector<CStockBase> out;
        Store().GetClassStocks(name, out);
        return out;
    }
    std::string ListFile() const { return PathIn(std::string("UserConfig/") + DataPath::kUserListFile); }
    std::string FileBytes() const
    {
        int size = 0;
        // The read buffer is released through FreeReadData once the bytes are copied. The length
        // is passed to the string because the file is binary and may hold zero bytes; a failed
        // read becomes an empty string.
        char* data = CFileEx::ReadWholeFile(ListFile().c_str(), size);
        std::string bytes(data ? data : "", data ? static_cast<size_t>(size) : 0);
        CFileEx::FreeReadData(data);
        return bytes;
    }
    // A new process: a fresh store filled from the configuration, then the user's file.
    bool Restart()
    {
        // The load comes last because it sets the user's lists in place of those the fill
        // registers. The answer is that of the load: false when the file is missing or refused.
        ExitProcess();
        FillStore();
        return Store().LoadUserLists();
    }
};

const std::string kMobile = kGbkClassMobile;

struct OpCase {
    const char* what;
    // Gets the handle and the changed flag; operations without such a flag leave the second
    // argument alone.
    std::function<bool(CCategory&, bool&)> op;
    bool result;
    // The rows write it as false or true, which convert to 0 and 1.
    int changed;                      // -1: the operation has no changed flag
    std::vector<std::string> listed;  // the category afterwards
    const char* name;                 // a class to look at afterwards (null: none)
    std::vector<CStockBase> stocks;   // its own stocks
    // Rows leave it out unless the class must be gone, so the default has to stay true and the
    // field has to stay last.
    bool exists = true;               // whether its record exists
};

TEST_F(UserListTest, OperationTable)
{
    // After the fill "Mine" holds a alone, so b and c stand for stocks that are not in the list.
    const CStockBase a = S(0, "600000"), b = S(1, "000001"), c = S(0, "600036");
    const std::vector<std::string> initial{"Mine", kMobile};
    // Gives the reorder row its third list. It has a flag of its own because the row does not
    // report one.
    auto addTech = [](CCategory& u) {
        bool ch = false;
        return u.AddUserStockClass("Tech", {}, ch);
    };
    // A row starts from "Mine" and the mobile list. An add without an index puts the new list
    // before the mobile list, while an index is taken as given: 2 equals the size and lands behind
    // it, and 99 ends up in the same place. Refused rows expect the lists exactly as they were
    // filled.
    const OpCase cases[] = {
        {"add a system class's name",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass("Index50", {a}, ch); },
         false,
         false,
         initial,
         "Index50",
         {S(0, "600519")}},
        {"add another category's class",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass("Funds", {a}, ch); },
         false,
         false,
         initial,
         "Funds",
         {S(0, "510050"), S(1, "159915")}},
        {"add a new empty list",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass("Tech", {}, ch); },
         true,
         true,
         {"Mine", "Tech", kMobile},
         "Tech",
         {}},
        {"add stocks already there",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass("Mine", {a}, ch); },
         true,
         false,
         initial,
         "Mine",
         {a}},
        {"add stocks, one twice",
         [&](CCategory& u, bool& ch) {
             // The list already holds a, so a is skipped, the first b is appended and the second b
             // finds the first: {a} becomes {a, b}. One new stock is enough to set the flag.
             return u.AddUserStockClass("Mine", {a, b, b}, ch);
         },
         true,
         true,
         initial,
         "Mine",
         {a, b}},
        {"insert at the front",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass(0, "Tech", {c}, ch); },
         true,
         true,
         {"Tech", "Mine", kMobile},
         "Tech",
         {c}},
        {"insert at the size: after the mobile list",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass(2, "Tech", {}, ch); },
         true,
         true,
         {"Mine", kMobile, "Tech"},
         "Tech",
         {}},
        {"insert beyond the list appends",
         [&](CCategory& u, bool& ch) { return u.AddUserStockClass(99, "Tech", {}, ch); },
         true,
         true,
         {"Mine", kMobile, "Tech"},
         "Tech",
         {}},
        {"update drops duplicates",
         [&](CCategory& u, bool&) {
             // An update replaces the stocks where an add joins them: a goes away, and {b, b, c}
             // is stored as {b, c}.
             return u.UpdateUserStockClass("Mine", {b, b, c});
         },
         true,
         -1,
         initial,
         "Mine",
         {b, c}},
        {"update an unlisted class",
         [&](CCategory& u, bool&) { return u.UpdateUserStockClass("Index50", {b}); },
         false,
         -1,
         initial,
         "Index50",
         {S(0, "600519")}},
        {"remove stocks",
         [&](CCategory& u, bool& ch) {
             // One stock found is enough: a is removed and sets the flag, and the absent c is
             // ignored. The emptied list stays in the category and its record still exists.
             return u.DelUserStockClassStocks("Mine", {a, c}, ch);
         },
         true,
         true,
         initial,
         "Mine",
         {}},
        {"remove absent stocks",
         [&](CCategory& u, bool& ch) { return u.DelUserStockClassStocks("Mine", {c}, ch); },
         true,
         false,
         initial,
         "Mine",
         {a}},
        {"delete a list",
         [&](CCategory& u, bool&) { return u.DelUserStockClass("Mine"); },
         true,
         -1,
         {kMobile},
         "Mine",
         {},
         false},
        {"delete an unlisted class",
         [&](CCategory& u, bool&) { return u.DelUserStockClass("Index50"); },
         false,
         -1,
         initial,
         "Index50",
         {S(0, "600519")}},
        {"rename",
         [&](CCategory& u, bool&) { return u.RenameUserStockClass("Mine", "Tech"); },
         true,
         -1,
         {"Tech", kMobile},
         "Tech",
         {a}},
        {"rename onto a listed name",
         [&](CCategory& u, bool&) { return u.RenameUserStockClass("Mine", kGbkClassMobile); },
         false,
         -1,
         initial,
         "Mine",
         {a}},
        {"rename onto a system class",
         [&](CCategory& u, bool&) { return u.RenameUserStockClass("Mine", "Index50"); },
         false,
         -1,
         initial,
         "Index50",
         {S(0, "600519")}},
        {"rename an unlisted class",
         [&](CCategory& u, bool&) { return u.RenameUserStockClass("Index50", "X"); },
         false,
         -1,
         initial,
         "Index50",
         {S(0, "600519")}},
        {"reorder: the mobile list stays last",
         [&](CCategory& u, bool&) {
             // The names ask for the mobile list first, yet it ends last; the other two follow the
             // requested order. The reorder is skipped if the third list could not be added, since
             // three names would not match two lists.
             return addTech(u) && u.AdjustUserStockClassSeq({kMobile.c_str(), "Tech", "Mine"});
         },
         true,
         -1,
         {"Tech", "Mine", kMobile},
         nullptr,
         {}},
        {"reorder with an unknown name",
         [&](CCategory& u, bool&) {
             // Two names for two lists, so the count agrees and the refusal has to come from
             // "Index50" not being listed in this category.
             return u.AdjustUserStockClassSeq({"Mine", "Index50"});
         },
         false,
         -1,
         initial,
         nullptr,
         {}},
        {"reorder with a name fewer",
         [&](CCategory& u, bool&) { return u.AdjustUserStockClassSeq({"Mine"}); },
         false,
         -1,
         initial,
         nullptr,
         {}},
        {"reorder with a repeated name",
         [&](CCategory& u, bool&) {
             // The count agrees and the name is listed, so it takes a check for repeats to refuse
             // this. Accepting it would leave the mobile list without a place in the order.
             return u.AdjustUserStockClassSeq({"Mine", "Mine"});
         },
         false,
         -1,
         initial,
         nullptr,
         {}},
    };
    for (const OpCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Every row gets a store of its own. The file left by the row before is not read, because
        // LoadUserLists is not called, so no row depends on an earlier one.
        ExitProcess();
        FillStore();
        CCategory user = User();
        // Starts as true, so that a row expecting 0 passes only if the operation itself writes
        // false.
        bool changed = true;
        EXPECT_EQ(k.op(user, changed), k.result);
        if (k.changed >= 0) {
            EXPECT_EQ(changed, k.changed == 1);
        }
        EXPECT_EQ(Listed(), k.listed);
        if (k.name != nullptr) {
            // The deleted list needs both checks: empty stocks alone would also fit a list that
            // was merely cleared.
            EXPECT_EQ(CStockClass(k.name).IsAvailable(), k.exists);
            EXPECT_EQ(Stocks(k.name), k.stocks);
        }
    }
}

// An edit is refused in two situations: the handle is on another category, or it is on the user
// category in a store that lacks it. A refusal must clear the flag, so changed is true before each
// add.
TEST_F(UserListTest, OnlyTheUserCategoryEdits)
{
    bool changed = true;
    CCategory shares(kGbkCategoryAShare);
    EXPECT_FALSE(shares.AddUserStockClass("Tech", {S(0, "600000")}, changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(shares.DelUserStockClass("Funds"));
    EXPECT_TRUE(CStockClass("Funds").IsAvailable());
    EXPECT_FALSE(CStockClass("Tech").IsAvailable());

    // A store without the category: every edit answers false, nothing is written.
    ExitProcess();
    // The class is registered but no category lists it, so the delete below fails for want of the
    // category and not of the class.
    Store().RegisterClass(Record("Mine"));
    changed = true;
    EXPECT_FALSE(User().AddUserStockClass("Tech", {}, changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(User().DelUserStockClass("Mine"));
    EXPECT_FALSE(CStockClass("Tech").IsAvailable());
    // No edit in this test was accepted, so the file was not created; a missing file reads as
    // length 0.
    EXPECT_EQ(CFileEx::GetFileLen(ListFile().c_str()), 0);
}

TEST_F(UserListTest, ListsComeBackAfterARestart)
{
    bool changed = false;
    ASSERT_TRUE(User().AddUserStockClass("Tech", {S(0, "688981"), S(1, "300750")}, changed));
    // Index 0 puts "Watch" in front, which gives Watch, Mine, Tech and the mobile list. Deleting
    // "Mine" leaves the three names checked below.
    ASSERT_TRUE(User().AddUserStockClass(0, "Watch", {S(72, "00700")}, changed));
    ASSERT_TRUE(User().DelUserStockClass("Mine"));  // a list of the configuration, deleted by the user
    ASSERT_TRUE(User().AddUserStockClass(kGbkClassMobile, {S(0, "1234567890")}, changed));  // a full code field
    const std::vector<std::string> listed = Listed();
    ASSERT_EQ(listed, (std::vector<std::string>{"Watch", "Tech", kMobile}));

    ASSERT_TRUE(Restart());
    EXPECT_EQ(Listed(), listed);
    // The fill registers "Mine" again on the restart, so the load has to remove a list that the
    // file does not name. Merging the file into the filled lists would bring it back.
    EXPECT_FALSE(CStockClass("Mine").IsAvailable());  // stays deleted
    EXPECT_EQ(Stocks("Tech"), (std::vector<CStockBase>{S(0, "688981"), S(1, "300750")}));
    EXPECT_EQ(Stocks("Watch"), (std::vector<CStockBase>{S(72, "00700")}));
    EXPECT_EQ(Stocks(kGbkClassMobile), (std::vector<CStockBase>{S(0, "1234567890")}));
    // The other categories are the configuration's.
    EXPECT_EQ(Stocks("Index50"), (std::vector<CStockBase>{S(0, "600519")}));

    // A rename and a reorder are kept too; the file is what the store encodes.
    ASSERT_TRUE(User().RenameUserStockClass("Tech", "Chips"));
    ASSERT_TRUE(User().AdjustUserStockClassSeq({"Chips", "Watch", kMobile.c_str()}));
    // No edit stands between the reorder and this line, so equal bytes show that the reorder had
    // already written the file when it returned.
    const std::vector<uint8_t> encoded = Store().EncodeUserLists();
    EXPECT_EQ(FileBytes(), std::string(encoded.begin(), encoded.end()));
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Chips", "Watch", kMobile}));
    EXPECT_EQ(Stocks("Chips"), (std::vector<CStockBase>{S(0, "688981"), S(1, "300750")}));
}

TEST_F(UserListTest, AStoredNameTakenByASystemClassIsPassedOver)
{
    bool changed = false;
    ASSERT_TRUE(User().AddUserStockClass("Tech", {S(0, "688981")}, changed));
    ExitProcess();
    FillStore();
    // Has to be registered before the load, which looks at the classes in the store. The file
    // holds Mine, Tech and the mobile list; the load leaves out the one taken name, keeps the
    // other two and still answers true.
    Store().RegisterClass(Record("Tech", {S(1, "000002")}));  // the configuration now has a class "Tech"
    ASSERT_TRUE(Store().LoadUserLists());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Mine", kMobile}));
    EXPECT_EQ(Stocks("Tech"), (std::vector<CStockBase>{S(1, "000002")}));
}

TEST_F(UserListTest, ARefusedFileChangesNothing)
{
    bool changed = false;
    ASSERT_TRUE(User().AddUserStockClass("Tech", {S(0, "688981"), S(1, "300750")}, changed));
    const std::string good = FileBytes();
    ASSERT_GT(good.size(), 16u);
    // The count of lists sits at offset 4, after the 4-byte version. The good file holds three
    // lists, so 4 promises one that is not there and 2 leaves bytes over after the last list read.
    auto withCount = [&](uint32_t lists) {
        std::string b = good;
        std::memcpy(b.data() + 4, &lists, 4);
        return b;
    };
    auto withVersion = [&](uint32_t version) {
        std::string b = good;
        std::memcpy(b.data(), &version, 4);
        return b;
    };
    std::string zeroName = good;
    zeroName[16] = 0, zeroName[17] = 0;  // the first name's length
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut by a byte", good.substr(0, good.size() - 1)},
        {"a byte too many", good + "x"},
        {"more lists than it holds", withCount(4)},
        {"fewer lists than it holds", withCount(2)},
        {"another version", withVersion(2)},
        {"an empty name", zeroName},
        {"only part of a head", good.substr(0, 10)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ExitProcess();
        FillStore();
        ASSERT_TRUE(CFileEx::WriteWholeFile(ListFile().c_str(), k.bytes.data(), static_cast<int>(k.bytes.size())));
        EXPECT_FALSE(Store().LoadUserLists());
        EXPECT_EQ(Listed(), (std::vector<std::string>{"Mine", kMobile}));
        EXPECT_EQ(Stocks("Mine"), (std::vector<CStockBase>{S(0, "600000")}));
        // In the file cut by one byte "Tech" is still whole, as the damage is in the list after
        // it. Its absence shows that nothing is taken from a refused file, not even the part
        // before the damage.
        EXPECT_FALSE(CStockClass("Tech").IsAvailable());
    }
    // A missing file: nothing to load, the configuration's lists stand.
    ExitProcess();
    FillStore();
    ASSERT_TRUE(CFileEx::DeleteFileA(ListFile().c_str()));
    EXPECT_FALSE(Store().LoadUserLists());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Mine", kMobile}));
}

TEST_F(UserListTest, AFailedWriteKeepsTheEditAndTheOldFile)
{
    bool changed = false;
    ASSERT_TRUE(User().AddUserStockClass("Tech", {S(0, "688981")}, changed));
    const std::string before = FileBytes();
    {
        CFaultFileSystem faults;
        // Declared after faults and so destroyed first: the fault system is out of use before it
        // goes away, and the reads after the block see the real file.
        ScopedFileSystem installed(faults);
        faults.FailWritesUnder(PathIn("UserConfig").c_str());
        // The answer and the flag speak of the lists in memory; a failed write changes neither.
        EXPECT_TRUE(User().AddUserStockClass("Tech", {S(1, "300750")}, changed));
        EXPECT_TRUE(changed);
        EXPECT_GE(faults.FailedWrites(), 1);
    }
    EXPECT_EQ(Stocks("Tech"), (std::vector<CStockBase>{S(0, "688981"), S(1, "300750")}));
    EXPECT_EQ(FileBytes(), before);  // whole, as it was
    // The next edit that is written holds both.
    ASSERT_TRUE(User().AddUserStockClass("Tech", {S(1, "000001")}, changed));
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Stocks("Tech"), (std::vector<CStockBase>{S(0, "688981"), S(1, "300750"), S(1, "000001")}));
}

// Edits on two threads while two others read the lists through the handles; the last file
// written holds the last edit.
TEST_F(UserListTest, EditsRaceReaders)
{
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    // An editor works on a list name of its own, so the two do not undo each other's edits. The
    // list is deleted in rounds 0, 10 and so on up to 290, and the next add creates it again;
    // after round 299 it is listed and empty.
    auto editor = [&](const char* name, const CStockBase& stock) {
        for (int i = 0; i < kRounds; ++i) {
            bool changed = false;
            CCategory user = User();
            user.AddUserStockClass(name, {stock}, changed);
            user.DelUserStockClassStocks(name, {stock}, changed);
            if (i % 10 == 0) user.DelUserStockClass(name);
        }
    };
    // The results are ignored, as a class may be deleted between the listing and the calls on it,
    // so these calls also meet names that no longer have a record.
    auto reader = [&] {
        while (!done.load()) {
            CClassList list;
            User().GetClassList(list);
            for (const CStockClass& c : list.GetClass()) {
                CCodeSet stocks;
                c.GetStockList(stocks);
                c.GetStockCount();
                c.InClass(S(0, "600000"));
            }
            CCategoryList categories;
            int category = -1, main = -1, sub = -1;
            categories.GetCategoryIndex(kGbkCategoryUserStock, "Mine", category, main, sub);
        }
    };
    std::thread r1(reader), r2(reader);
    std::thread e1(editor, "T1", S(0, "600001")), e2(editor, "T2", S(1, "000002"));
    e1.join();
    e2.join();
    // Set after both editors are joined, so that the readers keep running until the last racing
    // edit is done.
    done = true;
    r1.join();
    r2.join();
    bool changed = false;
    ASSERT_TRUE(User().AddUserStockClass("Last", {S(0, "601318")}, changed));
    // Taken from the store instead of written out: T1 and T2 were last created by racing threads,
    // so their order may differ from run to run.
    const std::vector<std::string> listed = Listed();
    ASSERT_TRUE(Restart());
    EXPECT_EQ(Listed(), listed);
    EXPECT_EQ(Stocks("Last"), (std::vector<CStockBase>{S(0, "601318")}));
}

// The whole road: the configuration's category, edits, and a new process whose start-up reads
// the configuration and then the user's file.
class UserListStartUpTest : public TestRoot {};

// FillStore and LoadUserLists are not called here: Start has to fill the store from the XML, and
// the second Start has to read the lists' file as well. The XML must therefore be in place before
// the first one.
TEST_F(UserListStartUpTest, TheStartUpLoadReadsTheListsBack)
{
    ASSERT_TRUE(g_CreateDirectory(g_GetConfigDirName()));
    const std::string xml = e2e::Gbk("<S><自选><自选股/><青穹手机/></自选><板块/></S>");
    ASSERT_TRUE(CFileEx::WriteWholeFile(GetConfigXmlFileName(DataPath::kSysMarketXmlFile), xml.data(),
                                        static_cast<int>(xml.size())));
    // Class names are compared as GBK bytes, so the expected name is converted in the same way as
    // the XML.
    const std::string mine = e2e::Gbk("自选股");
    Start();
    CCategory user(kGbkCategoryUserStock);
    bool changed = false;
    ASSERT_TRUE(user.AddUserStockClass("Tech", {S(0, "688981")}, changed));
    ASSERT_TRUE(user.AddUserStockClass(mine.c_str(), {S(1, "000001")}, changed));
    Stop();
    ExitProcess();

    Start();
    CClassList list;
    ASSERT_TRUE(CCategory(kGbkCategoryUserStock).GetClassList(list));
    std::vector<std::string> names;
    for (const CStockClass& c : list.GetClass()) names.emplace_back(c.GetClassNameA().GetString());
    // "Tech" stands between the two configured lists because an add without an index goes before
    // the mobile list, and the file kept that place.
    EXPECT_EQ(names, (std::vector<std::string>{mine, "Tech", kMobile}));
    std::vector<CStockBase> stocks;
    ASSERT_TRUE(CQuoteDataManager::GetClassManager()->GetClassStocks("Tech", stocks));
    EXPECT_EQ(stocks, (std::vector<CStockBase>{S(0, "688981")}));
    // The vector still holds the stock of "Tech"; the call replaces the contents, so one stock is
    // expected and not two.
    ASSERT_TRUE(CQuoteDataManager::GetClassManager()->GetClassStocks(mine.c_str(), stocks));
    EXPECT_EQ(stocks, (std::vector<CStockBase>{S(1, "000001")}));
    Stop();
}

}  // namespace
