// Lookup by code and name, the stock lists and the totals.
#include <algorithm>
#include <atomic>
#include <thread>

#include <tinyxml.h>

#include "MarketTestKit.h"

#include "CapitalFlow.h"
#include "StockNowRecord.h"

namespace {

// Builds small markets from lists of codes and checks what can be asked of them: finding a stock
// by code or name, listing the stocks, and reading totals and per-stock records. Code lookup works
// either on codes packed into 8-byte keys or on the code texts, and one flag decides this for the
// whole market. Real-time and capital flow records exist only after the call that creates them, so
// the tests make that call before reading. Further tests cover minute replies shared between
// threads and deletion by reference count.
const std::vector<std::string> kPackedCodes = {"000001", "000002", "0000010", "600000", "688981",
                                               "A",      "AB",     "Z9",      "ZZZZZZZ9"};

}  // namespace

// Runs similar queries against a packed and a text market, because both must ignore letter case
// and match whole codes only. For example "00000" finds nothing although "000001" begins with it,
// and "000001" must not return "0000010".
TEST_F(MarketTest, FindStockByCodeCases)
{
    struct Case {
        const char* query;
        const char* found;  // null: not found
    };
    const Case packed[] = {
        {"000001", "000001"}, {"0000010", "0000010"}, {"Z9", "Z9"},       {"A", "A"},
        {"ab", "AB"},         {"aB", "AB"},           {"600001", nullptr}, {"000001000", nullptr},
        {"", nullptr},        {"\xC9\xCF", nullptr},  {"00000", nullptr},
        {"zzzzzzz9", "ZZZZZZZ9"},                     // the last, eight characters
        {"0", nullptr},       {"ZZZZZZZZ", nullptr},  // before the first, after the last
        {"ZZZZZZZ90", nullptr},                       // nine characters
    };
    // Packed keys: every code fits 8 bytes of plain ASCII.
    MarketPtr m = BuildMarket(0, kPackedCodes);
    // Stops the test if the market did not choose packed keys, since the cases below would then
    // exercise the wrong lookup.
    ASSERT_TRUE(m->m_bPackedKey);
    for (const Case& c : packed) {
        SCOPED_TRACE(c.query);
        CStockImpl* s = m->FindStockByCode(CString(c.query));
        if (c.found == nullptr) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->GetCode(), c.found);
        }
    }
    // One code of nine characters switches every lookup to the code texts.
    std::vector<std::string> codes = kPackedCodes;
    // Nine characters do not fit an 8-byte key, so this single code turns packing off for the
    // short codes too.
    codes.push_back("ZZ0000001");
    // Appended at the end, "ZZ0000001" would follow "ZZZZZZZ9"; in text order it belongs between
    // "Z9" and "ZZZZZZZ9".
    std::sort(codes.begin(), codes.end());
    MarketPtr text = BuildMarket(0, codes);
    ASSERT_FALSE(text->m_bPackedKey);
    const Case byText[] = {
        {"000001", "000001"}, {"0000010", "0000010"}, {"ab", "AB"},         {"ZZ0000001", "ZZ0000001"},
        {"zz0000001", "ZZ0000001"}, {"A", "A"},        {"600001", nullptr}, {"ZZ00000011", nullptr},
        {"zzzzzzz9", "ZZZZZZZ9"}, {"0", nullptr},     {"ZZZZZZZZ", nullptr}, {"", nullptr},
    };
    for (const Case& c : byText) {
        SCOPED_TRACE(c.query);
        CStockImpl* s = text->FindStockByCode(c.query);
        if (c.found == nullptr) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s->GetCode(), c.found);
        }
    }
    // Every stock of both markets is found by its own code, first and last included.
    for (CMarketImpl* mk : {m.get(), text.get()})
        for (int i = 0; i < mk->m_nStockCount; ++i)
            EXPECT_EQ(mk->FindStockByCode(mk->GetStock(i)->GetCode()), mk->GetStock(i));
    // A code with a double-byte character does not pack: the text path finds it.
    MarketPtr gbk = BuildMarket(0, std::vector<std::string>{"600000", "6000\xC9\xCF"});
    ASSERT_FALSE(gbk->m_bPackedKey);
    EXPECT_EQ(gbk->FindStockByCode("6000\xC9\xCF"), gbk->GetStock(1));
    EXPECT_EQ(gbk->FindStockByCode("600000"), gbk->GetStock(0));
    // The four leading digits are only a part of the second code, so they must not match it.
    EXPECT_EQ(gbk->FindStockByCode("6000"), nullptr);
}

TEST_F(MarketTest, LowerCaseCodesAreFoundByEitherCase)
{
    // Two of the stored codes are lower case here, so folding only the query would not be enough:
    // "AG2412" has to meet the stored "ag2412". The code handed back keeps its stored spelling.
    MarketPtr m = BuildMarket(0, std::vector<std::string>{"IF2406", "ag2412", "cu2501"});
    ASSERT_TRUE(m->m_bPackedKey);
    EXPECT_STREQ(m->FindStockByCode("AG2412")->GetCode(), "ag2412");
    EXPECT_STREQ(m->FindStockByCode("Cu2501")->GetCode(), "cu2501");
    EXPECT_STREQ(m->FindStockByCode("if2406")->GetCode(), "IF2406");
}

TEST_F(MarketTest, FindStockChecksTheMarketAndGetStockByNameWalksTheNames)
{
    MarketPtr m = BuildMarket(76, std::vector<std::string>{"801010", "801020"});
    // The name is written straight into the record, where its text starts at byte 34.
    std::strcpy(reinterpret_cast<char*>(m->GetStockRecord(1)) + 34, "Bank");
    EXPECT_EQ(m->FindStock(CStockBase(76, "801020")), m->GetStock(1));
    // The code exists in this market, but the market number differs, so the lookup must fail.
    EXPECT_EQ(m->FindStock(CStockBase(77, "801020")), nullptr);
    EXPECT_EQ(m->GetStockByName("Bank"), m->GetStock(1));
    EXPECT_EQ(m->GetStockByName("Nothing"), nullptr);
    // Valid indexes run from 0 to 1 here; one step outside on either side gives null instead of a
    // neighbouring record.
    EXPECT_EQ(m->GetStock(-1), nullptr);
    EXPECT_EQ(m->GetStock(2), nullptr);
    EXPECT_EQ(m->GetStockRecord(2), nullptr);
}

TEST_F(MarketTest, ScrollCodeSetListsEveryStockInRecordOrder)
{
    MarketPtr m = BuildMarket(1, std::vector<std::string>{"000001", "000002", "300750"});
    CScrollCodeSet set;
    ASSERT_TRUE(m->GetMarketStockList(set));
    ASSERT_EQ(set.GetCount(), 3);
    EXPECT_EQ(set.GetStockBaseList()[2], CStockBase(1, "300750"));
}

TEST_F(MarketTest, StockListTruncatesNamesToFortyBytesWithoutSplittingACharacter)
{
    // LOF: 41-byte name field; the base list form.
    MarketPtr m = BuildMarket(70, std::vector<std::string>{"160105"}, 0x500);
    char* name = reinterpret_cast<char*>(m->GetStockRecord(0)) + 34;
    std::memset(name, 'N', 38);  // 38 ASCII bytes + one GBK character = 40 bytes
    // Copies the two bytes of the character plus the literal's terminator, so 38 + 3 = 41 bytes
    // fill the name field exactly.
    std::memcpy(name + 38, "\xC9\xCF", 3);
    CStockKeyItemList list;
    ASSERT_TRUE(m->GetMarketStockList(list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(std::string(list[0].m_szName), std::string(38, 'N') + "\xC9\xCF");
    EXPECT_STREQ(list[0].m_szCode, "160105");
    EXPECT_EQ(list[0].m_cMarket, 70);
    EXPECT_EQ(list[0].m_dwType, 0x500u);

    // SH: a fund shows its long name and keeps the short name as the third text.
    MarketPtr sh = BuildMarket(0, std::vector<StockSpec>{{"510050", 0x500}, {"600000", 0x201}});
    auto* r0 = reinterpret_cast<TStockDataRecordSH*>(sh->GetStockRecord(0));
    std::strcpy(r0->m_szShortName, "50ETF");
    std::memset(r0->m_szLongName, 'L', 40);
    std::strcpy(r0->m_szPyjc, "PY");
    auto* r1 = reinterpret_cast<TStockDataRecordSH*>(sh->GetStockRecord(1));
    std::strcpy(r1->m_szShortName, "PFYH");
    std::strcpy(r1->m_szLongName, "Long Bank");
    ASSERT_TRUE(sh->GetMarketStockList(list));
    // The list still held the LOF item from the call above. A size of 2, not 3, shows that a call
    // replaces the old content.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(std::string(list[0].m_szName), std::string(40, 'L'));
    EXPECT_STREQ(list[0].m_szLongName, "50ETF");
    EXPECT_STREQ(list[0].m_szPinyin, "PY");
    // The share type 0x201 works the other way round from the fund: the short name is shown and
    // the long name goes into the third text.
    EXPECT_STREQ(list[1].m_szName, "PFYH");
    EXPECT_STREQ(list[1].m_szLongName, "Long Bank");

    // BJ: its single name; the third text stays empty.
    MarketPtr bj = BuildMarket(7, std::vector<StockSpec>{{"899050", 0x100}});
    auto* rb = reinterpret_cast<TStockDataRecordBJ*>(bj->GetStockRecord(0));
    std::strcpy(rb->m_szName, "BJ50");
    std::strcpy(rb->m_szPyjc, "BJ");
    CStockKeyItemList bjList;
    ASSERT_TRUE(bj->GetMarketStockList(bjList));
    ASSERT_EQ(bjList.size(), 1);
    EXPECT_STREQ(bjList[0].m_szName, "BJ50");
    EXPECT_STREQ(bjList[0].m_szPinyin, "BJ");
    EXPECT_STREQ(bjList[0].m_szLongName, "");
    EXPECT_EQ(bjList[0].m_cMarket, 7);

    // No stocks: true and nothing filled.
    CStockKeyItemList empty;
    EXPECT_TRUE(NewMarket(0)->GetMarketStockList(empty));
    EXPECT_EQ(empty.size(), 0);
}

TEST(MarketText, CopyGbkTextNeverSplitsACharacter)
{
    struct Case {
        const char* src;
        int size;
        const char* stored;
    };
    // The size counts the terminator, so size 9 leaves room for 8 bytes. With seven letters and a
    // two-byte character only the first half of the character would fit, so it is dropped whole;
    // with six letters it fits exactly. Size 1 has room for the terminator alone.
    const Case cases[] = {
        {"ABCDEFGH", 9, "ABCDEFGH"},
        {"ABCDEFGHI", 9, "ABCDEFGH"},
        {"ABCDEFG\xC9\xCF", 9, "ABCDEFG"},
        {"ABCDEF\xC9\xCF", 9, "ABCDEF\xC9\xCF"},
        {"\xC9\xCF\xBA\xA3", 4, "\xC9\xCF"},
        {"", 4, ""},
        {"AB", 1, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        // Filling the buffer with 'x' first makes any byte that the copy fails to zero visible in
        // the padding check.
        std::memset(out, 'x', sizeof(out));
        CopyGbkText(out, c.size, c.src);
        EXPECT_STREQ(out, c.stored) << c.src << " " << c.size;
        for (int i = static_cast<int>(std::strlen(c.stored)); i < c.size; ++i)
            EXPECT_EQ(out[i], '\0');  // zero-padded
    }
}

TEST_F(MarketTest, AssignStockTradeTimeByCodeThenByLeadingLetters)
{
    MarketPtr m = BuildMarket(65, std::vector<std::string>{"AG2412", "CU2501", "ru2405"});
    // A full code is one kind of key and the leading letters of a code the other. "ru2405" has no
    // entry of its own and is found under "RU", so the letters are compared in upper case.
    std::map<CString, int> map{{"CU2501", 2}, {"RU", 0}};
    m->AssignStockTradeTime(map);
    // The record stores the map value plus one, which keeps 0 free for "no entry": CU2501 with 2
    // becomes 3, RU with 0 becomes 1, and AG2412 stays 0.
    EXPECT_EQ(m->GetStockRecord(0)->m_cTradeTime, 0);
    EXPECT_EQ(m->GetStockRecord(1)->m_cTradeTime, 3);
    EXPECT_EQ(m->GetStockRecord(2)->m_cTradeTime, 1);
    // An empty map resets earlier assignments to 0 instead of leaving them in place.
    m->AssignStockTradeTime({});
    EXPECT_EQ(m->GetStockRecord(1)->m_cTradeTime, 0);
}

TEST_F(MarketTest, NowRecordsTakePreviousCloseAndPreSettlement)
{
    MarketPtr m = BuildMarket(65, std::vector<StockSpec>{{"IF2406", 0x601}});
    // Both prices must be in the stock record before AllocNowRecords, which copies them into the
    // new real-time record.
    m->GetStockRecord(0)->m_fPrevClose = 3500.5f;
    auto* r = reinterpret_cast<TStockDataRecordFutures*>(m->GetStockRecord(0));
    r->m_fPreSettlePrice = 3498.0f;
    m->AllocNowRecords();
    const TStockNowRecord* now = m->GetStock(0)->GetNowRecord();
    ASSERT_NE(now, nullptr);
    float prev, pre;
    std::memcpy(&prev, now->m_Bytes + 8, 4);
    // Byte 137 is not aligned for a float, so the value is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&pre, now->m_Bytes + 137, 4);
    EXPECT_FLOAT_EQ(prev, 3500.5f);
    EXPECT_FLOAT_EQ(pre, 3498.0f);
    EXPECT_EQ(now->m_Bytes[0], 0);
    TStockNowRecord* first = m->GetNowRecords();
    // Pointers handed out earlier stay valid because a second call keeps the existing block.
    m->AllocNowRecords();  // only once
    EXPECT_EQ(m->GetNowRecords(), first);
}

TEST_F(MarketTest, CapitalFlowRecordsGoToShanghaiAndShenzhenAShares)
{
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"000001", 0x100}, {"600000", 0x201}, {"600001", 0x202},
                                                        {"600002", 0x207}});
    m->CreateCapitalFlowData();
    auto* s = static_cast<CStockImplSH*>(m->GetStock(1));
    EXPECT_NE(s->GetCapitalFlowData(), nullptr);
    EXPECT_EQ(static_cast<CStockImplSH*>(m->GetStock(0))->GetCapitalFlowData(), nullptr);
    EXPECT_EQ(static_cast<CStockImplSH*>(m->GetStock(2))->GetCapitalFlowData(), nullptr);
    // Only types 0x201 and 0x207 get a record here. The records lie side by side without gaps for
    // skipped stocks, so stock 3 has the one right after that of stock 1.
    EXPECT_EQ(static_cast<CStockImplSH*>(m->GetStock(3))->GetCapitalFlowData(), s->GetCapitalFlowData() + 1);
    // Market 17 shares the variant but not the capital flow; other variants create nothing.
    MarketPtr b = BuildMarket(17, std::vector<StockSpec>{{"900901", 0x201}});
    b->CreateCapitalFlowData();
    EXPECT_EQ(static_cast<CStockImplSH*>(b->GetStock(0))->GetCapitalFlowData(), nullptr);
    MarketPtr bj = BuildMarket(7, std::vector<StockSpec>{{"830799", 0x201}});
    bj->CreateCapitalFlowData();
    EXPECT_EQ(bj->GetCapitalFlowRecords(), nullptr);
}

TEST_F(MarketTest, TotalAllReadsTheIndexStockVolume)
{
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"000001", 0x100}, {"600000", 0x201}});
    EXPECT_FLOAT_EQ(m->GetTotalAll(), 0.0f);  // no index stock
    // The total is read through this stock's real-time record, so naming the index stock is not
    // enough until the records are allocated.
    m->m_IndexStock.SetStock(0, "000001");
    EXPECT_FLOAT_EQ(m->GetTotalAll(), 0.0f);  // no real-time records
    m->AllocNowRecords();
    const float vol = 123456.0f;
    // The volume is a float at byte 28 of the real-time record.
    std::memcpy(m->GetStock(0)->GetNowRecord()->m_Bytes + 28, &vol, 4);
    EXPECT_FLOAT_EQ(m->GetTotalAll(), vol);
    // The code still exists in this market, but the index stock now names market 1, so the total
    // falls back to 0.
    m->m_IndexStock.SetStock(1, "000001");
    EXPECT_FLOAT_EQ(m->GetTotalAll(), 0.0f);
}

TEST_F(MarketTest, HistoryMinuteRepliesAreHandedOutAsSharedCopies)
{
    MarketPtr m = NewMarket(0);
    const THisMinuteKey key{CStockBase(0, "600000"), 20240105, 1};
    EXPECT_EQ(m->FindHisMinuteData(key), nullptr);
    const uint8_t first[] = {1, 2, 3};
    m->SaveHisMinuteData(key, first, 3);
    // Keeps a share of the first reply across the next save, as a slow reader would.
    auto held = m->FindHisMinuteData(key);
    const uint8_t second[] = {9};
    m->SaveHisMinuteData(key, second, 1);  // a later reply replaces it
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, std::vector<uint8_t>({1, 2, 3}));  // the reader's copy stays whole
    EXPECT_EQ(*m->FindHisMinuteData(key), std::vector<uint8_t>({9}));
    // The last number is part of the key as well: with 2 in place of 1 nothing is found.
    EXPECT_EQ(m->FindHisMinuteData({CStockBase(0, "600000"), 20240105, 2}), nullptr);
}

TEST_F(MarketTest, DeferredDeletionRunsAtOnceWithoutAPool)
{
    // No pool runs in this test: the last release deletes on this thread.
    CMarketImpl* m = BuildMarket(0, std::vector<StockSpec>{{"600000", 0x201}}).release();
    ASSERT_NE(m, nullptr);
    // Everything the destructor frees is there (the sanitizer build checks it).
    m->AllocNowRecords();
    m->CreateCapitalFlowData();
    const uint8_t reply[] = {1};
    m->SaveHisMinuteData({CStockBase(0, "600000"), 1, 2}, reply, 1);
    m->m_pStatusDoc = new TiXmlDocument();
    const uint8_t push[19] = {0x63};
    // A push without a request is refused, so the push itself is passed as the request to get a
    // value stored.
    m->SaveMarketLimitNow(push, 19, push);
    // The count starts at 1 and rises to 2 here, so the first Release returns 1 and the second
    // returns 0 and ends the object. The pointer must not be used after that.
    m->AddReference();
    EXPECT_EQ(m->Release(), 1);
    EXPECT_EQ(m->Release(), 0);
    EXPECT_EQ(NewMarketVariant(2), nullptr);
    EXPECT_EQ(NewMarketVariant(127), nullptr);
}

TEST_F(MarketTest, LtgAllSumsTheShareTypesOnceAndCachesTheTotal)
{
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"600000", 0x201}, {"600001", 0x202}, {"600002", 0x204},
                                                        {"600003", 0x207}, {"600004", 0x208}, {"600005", 0x300}});
    // This 0 must not be cached, otherwise the sum after the source is set would stay 0.
    EXPECT_DOUBLE_EQ(m->GetltgAll(), 0.0);  // no float-capital source yet
    g_pfnStockFloatCapital = [](CStockImpl* s) { return 1.0 + s->GetIndex(); };
    // The source returns index + 1. Indexes 0, 2, 3 and 4 count, while index 1 (type 0x202) and
    // index 5 (type 0x300) are left out, which gives 13.
    EXPECT_DOUBLE_EQ(m->GetltgAll(), 1.0 + 3.0 + 4.0 + 5.0);
    // A source with other numbers would change the total if it were asked again.
    g_pfnStockFloatCapital = [](CStockImpl*) { return 100.0; };
    EXPECT_DOUBLE_EQ(m->GetltgAll(), 13.0);  // cached
    // The source is a global, so it is cleared to keep it from reaching other tests.
    g_pfnStockFloatCapital = nullptr;
}

TEST_F(MarketTest, GuardedMapsSurviveAWriterAndThreeReaders)
{
    MarketPtr m = NewMarket(0);
    const THisMinuteKey key{CStockBase(0, "600000"), 1, 1};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint8_t> reply(64);
        for (int i = 0; i < 2000; ++i) {
            reply[0] = static_cast<uint8_t>(i);
            m->SaveHisMinuteData(key, reply.data(), static_cast<int>(reply.size()));
            uint8_t push[19] = {0x63};
            // Byte 3 is the low byte of the serial and byte 5 the kind. The kinds 0 to 2 are the
            // same ones the readers ask for.
            push[3] = static_cast<uint8_t>(i);
            push[5] = static_cast<uint8_t>(i % 3);
            m->SaveMarketLimitNow(push, 19, push);
        }
        // Set after the last save, so the readers keep running for as long as the writer changes
        // the maps.
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            while (!done) {
                // The first passes may come before any save, so null is allowed; a reply that is
                // found must have its full 64 bytes.
                if (auto held = m->FindHisMinuteData(key)) {
                    EXPECT_EQ(held->size(), 64u);
                }
                CMarketLimitNow now;
                m->GetMarketLimitNow(static_cast<char>(t % 3), now);
                m->GetMarketLimitNowSerialNo(1);
                m->GetReportBufs();
            }
        });
    // The threads use local variables by reference, so each one has to be joined before the test
    // returns.
    writer.join();
    for (auto& r : readers)
        r.join();
    // The last save wins: 1999 cut to one byte is 1999 - 7 * 256 = 207.
    EXPECT_EQ((*m->FindHisMinuteData(key))[0], static_cast<uint8_t>(1999));
}
