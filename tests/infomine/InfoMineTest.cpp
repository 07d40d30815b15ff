// The information-mine store over a fresh data root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HistoryAsk.h"
#include "InfoMineManager.h"
#include "InfoMinePackets.h"
#include "QuoteSimServer.h"
#include "support/TempDir.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"

namespace {

using namespace impackets;

// The tests feed packets to one store and then read back both its answers and the files under the
// fresh root. Titles go to an .idx file and texts to a .txt file beside it; vendor 5 is used for
// the titles and texts.
class InfoMine : public TestRoot
{
protected:
    // Only the reply's length is passed, so the store reads the request by its fixed layout.
    // Vendor replies come with an empty request, whose contents must not be needed.
    void Save(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply)
    {
        store.SaveReply(request.data(), reply.data(), static_cast<int>(reply.size()));
    }
    std::vector<CInfoMine::TInfoMineData> Titles(uint8_t kind, const char* code)
    {
        CInfoMine out;
        // A fatal assertion cannot be used in a function that returns a value, so a failed read is
        // reported and the rows are returned as they are.
        EXPECT_TRUE(store.ReadTitles(kind, 5, 0, code, out));
        return out.GetInfoMineData();
    }
    std::string Path(int kind, const char* code) { return std::string(InfoFilePath(kind, 5, 0, code).GetString()); }
    // Keeps the stored order, because many tests check the order as well as the ids.
    static std::vector<uint32_t> Ids(const std::vector<CInfoMine::TInfoMineData>& rows)
    {
        std::vector<uint32_t> ids;
        for (const auto& r : rows)
            ids.push_back(r.m_dwInfoID);
        return ids;
    }

    CInfoMineManager store;
};

TEST_F(InfoMine, InfoFilePathTable)
{
    const std::string s = std::string(g_GetSysDataName().GetString());
    struct Case {
        int kind;
        const char* code;
        std::string expected;
    };
    // Vendor 5 appears as the folder 05 for kinds 0, 1 and 3. Kinds 2 and 4 to 7 use a fixed path
    // without the code. An unknown kind, an empty code or one with path parts gives an empty path.
    const Case cases[] = {
        {0, "600000", s + "\\SH\\InfoRT\\05\\600000"},   {1, "600000", s + "\\SH\\InfoHIS\\05\\600000"},
        {2, "600000", s + "\\OldInfo\\QuoteNotify"},     {3, "600000", s + "\\SH\\InfoBASE\\05\\600000"},
        {4, "600000", s + "\\SH\\Exchange"},             {5, "x", s + "\\OldInfo\\TradeNotify"},
        {6, "x", s + "\\OldInfo\\SECUCIRYINFO1"},        {7, "x", s + "\\OldInfo\\SECUCIRYINFO2"},
        {8, "600000", ""},                               {-1, "600000", ""},
        {1, "../../x", ""},                              {1, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(InfoFilePath(c.kind, 5, 0, c.code).GetString()), c.expected)
            << c.kind << " " << c.code;
}

TEST_F(InfoMine, VendorsUpsertAndRoundTrip)
{
    // Vendor 3 comes twice: the second entry replaces the name in its old place, so the list stays
    // 3, 7 and the first vendor is still 3.
    Save({}, VendorReply({{3, "alpha"}, {7, std::string(32, 'n')}, {3, "beta"}}));
    ASSERT_EQ(store.GetVendors().size(), 2u);
    EXPECT_STREQ(store.GetVendors()[0].m_szName, "beta");
    EXPECT_EQ(std::strlen(store.GetVendors()[1].m_szName), 31u) << "a 32-character name keeps 31";
    EXPECT_EQ(store.GetFirstVendorID(), 3);

    // A second manager has nothing in memory, so what it shows must come from the saved file.
    CInfoMineManager again;
    again.LoadVenderList();
    ASSERT_EQ(again.GetVendors().size(), 2u);
    EXPECT_EQ(again.GetVendors()[1].m_cVendorID, 7);

    // A count beyond the file's end reads only the entries the file holds.
    const std::string path = PathIn("SysData/OldInfo/Vender.dat");
    std::string bytes = ReadWhole(path);
    bytes[0] = 100;
    // The file is a 4-byte count and 33 bytes per vendor. This cut leaves one whole entry and 10
    // bytes of the next, while the count claims 100.
    bytes.resize(4 + 33 + 10);
    WriteWhole(path, bytes);
    CInfoMineManager cut;
    cut.LoadVenderList();
    EXPECT_EQ(cut.GetVendors().size(), 1u);
}

TEST_F(InfoMine, ShortPacketsStoreNothing)
{
    Save({}, VendorReply({{3, "alpha"}}));
    std::vector<uint8_t> vendors = VendorReply({{4, "x"}, {5, "y"}});
    // One byte is missing from the last entry, and the whole packet is refused: the complete
    // vendor 4 is not stored either.
    vendors.pop_back();
    Save({}, vendors);
    EXPECT_EQ(store.GetVendors().size(), 1u);

    std::vector<uint8_t> titles = TitleReply(1, {{1, 20260101, 90000, "t"}});
    titles.pop_back();
    Save(TitleRequest(1, "600000"), titles);
    CInfoMine out;
    EXPECT_FALSE(store.ReadTitles(1, 5, 0, "600000", out));

    // A full title reply is stored first, so the text below fails for its own length and not for
    // want of a title.
    Save(TitleRequest(1, "600000"), TitleReply(1, {{1, 20260101, 90000, "t"}}));
    std::vector<uint8_t> content = ContentReply(1, "hello");
    // The packet announces 5 bytes and holds 4, so neither the index record nor the text file may
    // change.
    content.pop_back();
    Save(ContentRequest(1, "600000", 1), content);
    EXPECT_EQ(Titles(1, "600000")[0].m_dwTextLength, 0u);
    EXPECT_EQ(CFileEx::GetFileLen((Path(1, "600000") + ".txt").c_str()), 0);
}

TEST_F(InfoMine, TitleMergeScenarios)
{
    const char* code = "600000";
    // Sorted by date then time; the head holds the first and last dates; the title is terminated.
    Save(TitleRequest(1, code), TitleReply(1, {{10, 20260102, 100000, std::string(69, 'T')},
                                               {11, 20260101, 150000, "b"},
                                               {12, 20260101, 90000, "a"}}));
    auto rows = Titles(1, code);
    EXPECT_EQ(Ids(rows), (std::vector<uint32_t>{12, 11, 10}));
    // The title field has 69 bytes and the last one is given up for the terminator, leaving 68
    // characters.
    EXPECT_EQ(rows[2].m_strTitle.GetLength(), 68);
    EXPECT_EQ(rows[0].m_strCode, CString(code));
    TVersionHead head = CFileEx::GetVersion((Path(1, code) + ".idx").c_str());
    EXPECT_EQ(head.m_nVersion, kInfoIndexVersion);
    EXPECT_EQ(head.m_nParam2, 20260101u);
    EXPECT_EQ(head.m_nParam3, 20260102u);

    // The same id and word: one record stays.
    Save(TitleRequest(1, code), TitleReply(1, {{10, 20260102, 100000, "again"}}));
    EXPECT_EQ(Ids(Titles(1, code)), (std::vector<uint32_t>{12, 11, 10}));

    // A new word replaces the record in place, unsorted.
    Save(TitleRequest(1, code), TitleReply(2, {{12, 20260105, 0, "moved"}}));
    rows = Titles(1, code);
    // Record 12 now has the date 20260105 but stays first: a reply that only replaces records does
    // not sort again.
    EXPECT_EQ(Ids(rows), (std::vector<uint32_t>{12, 11, 10}));
    EXPECT_EQ(rows[0].m_strTitle, CString("moved"));

    // A reply word of 0 still adds new records.
    Save(TitleRequest(1, code), TitleReply(0, {{13, 20260103, 0, "zero word"}, {0, 20260100, 0, "zero id"}}));
    // Adding new records sorts the whole list, so 12 now moves to the end. Date 20260100 is
    // ordered as a plain number, and id 0 is kept like the others.
    EXPECT_EQ(Ids(Titles(1, code)), (std::vector<uint32_t>{0, 11, 10, 13, 12}));

    // A count of 0 leaves the files as they are.
    Save(TitleRequest(1, code), TitleReply(9, {}));
    EXPECT_EQ(Titles(1, code).size(), 5u);
}

TEST_F(InfoMine, RealTimeKindStartsAfreshAndDeletesTheText)
{
    const char* code = "600000";
    Save(TitleRequest(0, code), TitleReply(1, {{1, 20260101, 0, "a"}, {2, 20260102, 0, "b"}}));
    Save(ContentRequest(0, code, 1), ContentReply(1, "text"));
    ASSERT_EQ(CFileEx::GetFileLen((Path(0, code) + ".txt").c_str()), 4);
    // The new list replaces the old one, so id 1 is gone. The text file goes too, since its
    // offsets belonged to the old records, even though id 2 came again with the same word.
    Save(TitleRequest(0, code), TitleReply(1, {{2, 20260102, 0, "b"}}));
    EXPECT_EQ(Ids(Titles(0, code)), (std::vector<uint32_t>{2}));
    EXPECT_EQ(CFileEx::GetFileLen((Path(0, code) + ".txt").c_str()), 0);
}

TEST_F(InfoMine, BaseKindKeepsStoredRecordsOfTheSameWord)
{
    const char* code = "600000";
    Save(TitleRequest(3, code), TitleReply(1, {{1, 20260101, 0, "a"}}));
    Save(ContentRequest(3, code, 1), ContentReply(1, "kept"));
    // Id 1 comes with the word it was stored with, so its old record and text length are kept,
    // while id 2 is new.
    Save(TitleRequest(3, code), TitleReply(1, {{2, 20260109, 0, "new"}, {1, 20260101, 0, "a"}}));
    const auto rows = Titles(3, code);
    EXPECT_EQ(Ids(rows), (std::vector<uint32_t>{2, 1})) << "reply order, unsorted";
    EXPECT_EQ(rows[1].m_dwTextLength, 4u);
}

TEST_F(InfoMine, ContentRoundTripAndClamp)
{
    const char* code = "000001";
    Save(TitleRequest(1, code), TitleReply(1, {{1, 20260101, 0, "a"}, {2, 20260102, 0, "b"}}));
    Save(ContentRequest(1, code, 2), ContentReply(7, "first text", 3));
    Save(ContentRequest(1, code, 1), ContentReply(8, "second"));
    Save(ContentRequest(1, code, 99), ContentReply(9, "orphan"));  // appended, not indexed

    CInfoMineConetent text;
    ASSERT_TRUE(store.ReadContent(1, 5, 0, code, 1, text));
    EXPECT_EQ(text.GetConetent(), CString("second"));
    ASSERT_TRUE(store.ReadContent(1, 5, 0, code, 2, text));
    EXPECT_EQ(text.GetConetent(), CString("first text"));
    const auto rows = Titles(1, code);
    // Texts are appended in order of arrival: "first text" takes bytes 0..9, "second" starts at
    // 10, and "orphan" brings the file to 10 + 6 + 6 = 22 bytes.
    EXPECT_EQ(rows[0].m_dwTextOffset, 10u);
    EXPECT_EQ(rows[1].m_cContentFlag, 3);
    // The text's reply word 7 is kept in the record beside the title, whose own reply word was 1.
    EXPECT_EQ(rows[1].m_dwReply, 7u);
    EXPECT_EQ(CFileEx::GetFileLen((Path(1, code) + ".txt").c_str()), 22);
    // The bytes for id 99 are in the file, but without a title nothing leads to them. Kind 8 fails
    // because it has no path.
    EXPECT_FALSE(store.ReadContent(1, 5, 0, code, 99, text));
    EXPECT_FALSE(store.ReadContent(8, 5, 0, code, 1, text));

    // A text file cut short gives the bytes that exist.
    std::string txt = Path(1, code) + ".txt";
    std::replace(txt.begin(), txt.end(), '\\', '/');
    // The file now ends at byte 8. Id 2 still reads 8 of its 10 bytes, while id 1 starts at offset
    // 10, past the end, and gives an empty text with a true result.
    WriteWhole(txt, "first te");
    ASSERT_TRUE(store.ReadContent(1, 5, 0, code, 2, text));
    EXPECT_EQ(text.GetConetent(), CString("first te"));
    ASSERT_TRUE(store.ReadContent(1, 5, 0, code, 1, text));
    EXPECT_EQ(text.GetConetent(), CString(""));
}

TEST_F(InfoMine, UnsafeCodesTouchNoFile)
{
    // The code would climb out of the data folder. Its path is empty, so saving writes nothing and
    // reading fails.
    Save(TitleRequest(1, "..\\..\\x"), TitleReply(1, {{1, 20260101, 0, "a"}}));
    CInfoMine out;
    EXPECT_FALSE(store.ReadTitles(1, 5, 0, "..\\..\\x", out));
    EXPECT_FALSE(TestRoot::IsDirectory(PathIn("x")));
}

}  // namespace

namespace {

// The loopback server's sample items go into the store as a server's would.
TEST_F(InfoMine, LoopbackServerSampleItemsAreStored)
{
    const auto vendors = quotesim::BuildInfoMineReply(0x71, 1, nullptr, 0);
    Save({}, std::vector<uint8_t>(vendors.begin(), vendors.end()));
    ASSERT_EQ(store.GetVendors().size(), 1u);

    auto request = TitleRequest(1, "600000");
    // The date is put at bytes 5..8 of the finished request, and the first sample title comes back
    // with it.
    Put(request, 5, uint32_t(20260105));
    const auto titles = quotesim::BuildInfoMineReply(0x72, 2, request.data(), request.size());
    Save(request, std::vector<uint8_t>(titles.begin(), titles.end()));
    const auto rows = Titles(1, "600000");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].m_dwDate, 20260105u);
    EXPECT_EQ(rows[2].m_strTitle, CString("Sample item 3 of 600000"));

    // Id 2 is among the three titles just stored, so the text has a record to attach to.
    const auto ask = ContentRequest(1, "600000", 2);
    const auto content = quotesim::BuildInfoMineReply(0x73, 3, ask.data(), ask.size());
    Save(ask, std::vector<uint8_t>(content.begin(), content.end()));
    CInfoMineConetent text;
    ASSERT_TRUE(store.ReadContent(1, 5, 0, "600000", 2, text));
    EXPECT_EQ(text.GetConetent(), CString("Text of sample item 2 of 600000."));
    // Ten bytes are less than the full 28-byte title request, and the server answers with nothing.
    EXPECT_TRUE(quotesim::BuildInfoMineReply(0x72, 4, request.data(), 10).empty());
}

}  // namespace
