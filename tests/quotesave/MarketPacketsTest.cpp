// The market-level packets: dispatch by type, market status with and without
// a request, market time and the report buffers, real-time chains, the three
// report-field forms, the history minute, capital flow and the init XML path.
#include "QuoteSaveKit.h"

using namespace qsave;

namespace {

// The security's index in its market is also its slot in the record array, and the result is a
// reference into that array. The check reports an unknown code but does not end the function, so
// callers must pass a code the market holds.
TStockNowRecord& NowOf(CMarketImpl* m, const char* code)
{
    CStockImpl* s = m->FindStockByCode(code);
    EXPECT_NE(s, nullptr) << code;
    return m->GetNowRecords()[s->GetIndex()];
}

// Fields of the packed record, read by value: the open price (12), the
// previous close (8), the last price (24), the fifth bid price (57) and the
// quote time.
float F32Of(CMarketImpl* m, const char* code, int offset) { return NowOf(m, code).Get<float>(offset); }
uint32_t TimeOf(CMarketImpl* m, const char* code) { return NowOf(m, code).Get<uint32_t>(230); }

// The position is an index into the request's key list, not a security number. The block takes 23
// head bytes, 16 for each level and 44 for the now part, so five levels give 147 bytes and none
// give 67.
Bytes NowBlock(uint16_t position, int levels, uint32_t time, float last)
{
    StockNowBlockBuilder b;
    b.position = position;
    b.time = time;
    b.Levels(levels);
    NowPart now;
    now.last = last;
    b.now = now.Bytes();
    return b.Build();
}

// A block with an empty variable part.
Bytes EmptyBlock(uint16_t position, uint32_t time)
{
    // With neither prices nor a now part the block is the 23-byte head alone. The quote time
    // travels in the head, so even this block updates the record's time while the last price keeps
    // its value.
    StockNowBlockBuilder b;
    b.position = position;
    b.time = time;
    return b.Build();
}

// A real-time request for the keys, in order.
Bytes NowRequest(uint8_t type, const std::vector<CStockBase>& keys)
{
    // The order of the keys matters: a reply block carries no code, only a position counted from 0
    // in this list.
    return Build(type, [&](ByteWriter& w) {
        w.u16(static_cast<uint16_t>(keys.size()));
        for (const CStockBase& k : keys)
            w.u16(0), w.u8(5), Key(w, k.GetMarketID(), k.GetCode());
    });
}

using MarketPacketsTest = QuoteSaveTest;

TEST_F(MarketPacketsTest, DroppedTypesAndShortPacketsStoreNothing)
{
    InstallTwoMarkets();
    const std::string before = Dump();
    const Bytes request = NowRequest(62, {CStockBase(0, "600000")});
    const Bytes block = NowBlock(0, 0, 93001, 10.0f);
    const Bytes push = Build(62, [&](ByteWriter& w) { w.u16(1), w.bytes(block.data(), block.size()); });
    // The market-init form of old servers (35), the dropped tick types, 163 and 164, an unknown type,
    // and a real-time push without its request (slot 0).
    for (uint8_t type : {35, 76, 78, 163, 164, 200}) {
        // Only the type byte changes, so the body stays a well-formed real-time push and the type
        // alone decides that nothing is stored.
        Bytes p = push;
        p[0] = type;
        Save(p, request);
    }
    Save(push, std::nullopt);
    // Two bytes are fewer than the three-byte header, so this packet ends before its body starts.
    Save(Bytes{62, 5}, request);
    CQuoteDataManager::GetInstance()->SaveQuoteData(nullptr, 40, nullptr);
    EXPECT_EQ(Dump(), before);
    // The same push with its request is stored, so the unchanged dump above is not due to a faulty
    // block.
    Save(push, request);
    EXPECT_FLOAT_EQ(F32Of(Installed(0).get(), "600000", 24), 10.0f);
}

// ---- market status ----

struct StatusEntry {
    // The fields stand in packet order and take 1 + 1 + 4 + 4 = 10 bytes for each entry.
    int8_t id;
    uint8_t init;
    int32_t date;
    uint32_t checksum;
};
struct StatusCase {
    const char* name;
    std::vector<StatusEntry> entries;
    // No value means the reply comes without a request, which can clear a flag but sets none. A
    // list holds the market ids that were asked for, and those may be set.
    std::optional<std::vector<uint8_t>> requested;
    bool init0, init1;          // flags before
    bool expect0, expect1;      // flags after
};

TEST_F(MarketPacketsTest, MarketStatusTable)
{
    // Market 0: source 1, date 20240105, checksum 77; market 1: source 2 (never changed).
    const StatusEntry same{0, 1, 20240105, 77}, newDate{0, 1, 20240106, 77}, newSum{0, 1, 20240105, 78};
    const StatusEntry notInit{0, 0, 20240106, 78}, other{1, 1, 20240106, 78};
    // A changed date or checksum clears the flag first, and a requested market is then set only if
    // no change was found. That is why "requested and changed" goes from true to false, while a
    // requested market with no entry, or with an entry whose initial flag is 0, goes from false to
    // true. With two entries for market 0 the second is not looked at: the first matches, so the
    // flag stays true although the second has a new checksum.
    const std::vector<StatusCase> cases = {
        {"same, no request", {same}, std::nullopt, true, true, true, true},
        {"new date clears", {newDate}, std::nullopt, true, true, false, true},
        {"new checksum clears", {newSum}, std::nullopt, true, true, false, true},
        {"initial flag 0 is ignored", {notInit}, std::nullopt, true, true, true, true},
        {"source 2 is never cleared", {other}, std::nullopt, true, true, true, true},
        {"no request sets nothing", {same}, std::nullopt, false, false, false, false},
        {"requested and same sets", {same}, std::vector<uint8_t>{0}, false, false, true, false},
        {"requested and changed stays clear", {newDate}, std::vector<uint8_t>{0}, true, true, false, true},
        {"requested without an entry sets", {other}, std::vector<uint8_t>{0}, false, false, true, false},
        {"requested with flag 0 sets", {notInit}, std::vector<uint8_t>{0}, false, false, true, false},
        {"first entry decides", {same, newSum}, std::vector<uint8_t>{0}, true, true, true, true},
        {"source 2 is never set", {}, std::vector<uint8_t>{1, 9}, false, false, false, false},
    };
    Install(0, {"600000"}, 1);
    Install(1, {"000001"}, 2);
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The markets are installed once and shared by all rows, so both flags are put in their
        // starting state here. The stored date must also survive each row, since later rows are
        // compared against it.
        Installed(0)->m_bInit = c.init0;
        Installed(1)->m_bInit = c.init1;
        const Bytes packet = Build(33, [&](ByteWriter& w) {
            w.u8(static_cast<uint8_t>(c.entries.size()));
            for (const StatusEntry& e : c.entries)
                w.i8(e.id), w.u8(e.init), w.i32(e.date), w.u32(e.checksum);
        });
        std::optional<Bytes> request;
        if (c.requested)
            request = Build(33, [&](ByteWriter& w) {
                w.u8(static_cast<uint8_t>(c.requested->size()));
                w.bytes(c.requested->data(), c.requested->size());
            });
        Save(packet, request);
        EXPECT_EQ(Installed(0)->m_bInit, c.expect0);
        EXPECT_EQ(Installed(1)->m_bInit, c.expect1);
        EXPECT_EQ(Installed(0)->m_nDate, 20240105);  // status never changes the date
    }
}

// ---- market time ----

TEST_F(MarketPacketsTest, MarketTimeCarriesTheReportBuffers)
{
    InstallTwoMarkets();
    const Bytes request = NowRequest(62, {CStockBase(0, "600000")});
    const Bytes block = NowBlock(0, 0, 93000, 10.0f);
    Save(Build(62, [&](ByteWriter& w) { w.u16(1), w.bytes(block.data(), block.size()); }), request);
    const CStockBase key(0, "600000");
    // The buffer must exist before the time packet arrives, since the checks further down
    // dereference it and expect it to have grown.
    ASSERT_NE(Installed(0)->FindReportBuf(key), nullptr);

    // Market 0 moves to 09:35 (the snapshot is carried), market 9 is not installed.
    Save(Build(34, [](ByteWriter& w) {
             // The entry for the market that is not installed comes second and must be passed over
             // without undoing the first.
             w.u8(2);
             w.i8(0), w.i32(20240108), w.i32(93500);
             w.i8(9), w.i32(20240108), w.i32(93500);
         }),
         std::nullopt);
    MarketPtr m = Installed(0);
    EXPECT_EQ(m->m_nDate, 20240108);
    EXPECT_EQ(m->m_nTime, 93500);
    EXPECT_TRUE(m->IsReportByMarketTime(key, 93500));
    // Just one snapshot was sent, at 09:30, yet the buffer now holds two items.
    EXPECT_EQ(m->FindReportBuf(key)->m_Items.size(), 2u);
    // Market 1 has no entry in the packet, so its time stays as installed.
    EXPECT_EQ(Installed(1)->m_nTime, 90000);
}

// ---- real-time chains ----

TEST_F(MarketPacketsTest, RealTimeChainWithVariableEntriesAndBadPositions)
{
    InstallTwoMarkets();
    const Bytes request =
        NowRequest(60, {CStockBase(0, "600000"), CStockBase(1, "000001"), CStockBase(0, "600001")});
    // Entry lengths 23 + 5 x 16 + 44, 23 + 44, 23 + 44, 23: each next entry is found by the length of the one before.
    const std::vector<Bytes> blocks = {
        NowBlock(0, 5, 93001, 10.1f),
        NowBlock(3, 0, 93002, 99.0f),  // position = the request's count: skipped
        NowBlock(1, 0, 93003, 10.3f),
        EmptyBlock(2, 93004),
        NowBlock(700, 0, 93005, 98.0f),  // far past the count: skipped
    };
    // With the three header bytes and the count, the blocks start at offsets 5, 152, 219, 286 and
    // 309, and the packet ends at 376. A skipped block must still advance by its own length, or
    // the blocks after it would be read from the wrong place.
    const Bytes packet = Build(60, [&](ByteWriter& w) {
        w.u16(static_cast<uint16_t>(blocks.size()));
        for (const Bytes& b : blocks)
            w.bytes(b.data(), b.size());
    });
    Save(packet, request);
    MarketPtr sh = Installed(0), sz = Installed(1);
    EXPECT_FLOAT_EQ(F32Of(sh.get(), "600000", 24), 10.1f);
    EXPECT_FLOAT_EQ(F32Of(sh.get(), "600000", 57), 10.0f - 0.04f);
    EXPECT_EQ(TimeOf(sh.get(), "600000"), 93001u);
    EXPECT_FLOAT_EQ(F32Of(sz.get(), "000001", 24), 10.3f);
    EXPECT_EQ(TimeOf(sh.get(), "600001"), 93004u);
    EXPECT_EQ(F32Of(sh.get(), "600001", 24), 0.0f);
    // Each security of both markets gets exactly one update. The block with an empty variable part
    // counts as one, and the two skipped blocks add none to any security.
    for (CMarketImpl* m : {sh.get(), sz.get()})
        for (int i = 0; i < m->GetStockCount(); ++i)
            EXPECT_EQ(m->GetStock(i)->GetUpdateCount(), 1) << m->GetStock(i)->GetCode();
}

// ---- report fields ----

TEST_F(MarketPacketsTest, StockFormReportFields)
{
    InstallTwoMarkets();
    // The keys stand only in the request. The reply lists its values in the same order, so the two
    // counts must agree before any value can be matched to a security.
    const Bytes request = Build(51, [](ByteWriter& w) {
        w.u8(2), w.u16(3);  // field 2: the open price
        Key(w, 0, "600000"), Key(w, 1, "000001"), Key(w, 0, "600001");
    });
    auto reply = [](uint16_t n, std::vector<std::pair<uint8_t, float>> items) {
        return Build(51, [&](ByteWriter& w) {
            w.u16(n);
            for (auto [present, value] : items)
                w.u8(present), w.f32(value);
        });
    };
    // A count that differs from the request's stores nothing.
    Save(reply(2, {{1, 1.0f}, {1, 2.0f}}), request);
    EXPECT_EQ(F32Of(Installed(0).get(), "600000", 12), 0.0f);

    // An item that is not present still takes its five bytes, and its value of 12.5 must not reach
    // the record.
    Save(reply(3, {{1, 10.5f}, {1, 11.5f}, {0, 12.5f}}), request);
    EXPECT_FLOAT_EQ(F32Of(Installed(0).get(), "600000", 12), 10.5f);
    EXPECT_FLOAT_EQ(F32Of(Installed(1).get(), "000001", 12), 11.5f);
    EXPECT_EQ(F32Of(Installed(0).get(), "600001", 12), 0.0f);  // not present
}

TEST_F(MarketPacketsTest, ClassFormStopsAtAClassWhoseSetChanged)
{
    InstallTwoMarkets();
    CClassManager* classes = CQuoteDataManager::GetClassManager();
    // The class name joins the market id and the type in decimal: 0x201 in the packets is 513, so
    // market 0 gives "0-513". The names must match, or the reply would not find its class. The
    // test does not delete the records after registering them.
    auto* sh = new TClassRecord("0-513");
    sh->AddStock(CStockBase(0, "600000"));
    sh->AddStock(CStockBase(0, "600001"));
    classes->RegisterMarketTypeClass(sh);
    auto* sz = new TClassRecord("1-513");
    sz->AddStock(CStockBase(1, "000001"));
    classes->RegisterMarketTypeClass(sz);

    const Bytes request = Build(50, [](ByteWriter& w) {
        w.u8(2), w.u16(2);
        w.u8(0), w.u16(0x201);
        w.u8(1), w.u16(0x201);
    });
    // The loop writes as many items as the second count says, so the packet is well formed for
    // either count. What stops the second class is the difference from its present size, not a
    // short packet.
    auto reply = [](uint16_t secondCount) {
        return Build(50, [&](ByteWriter& w) {
            w.u16(2);
            w.u8(0), w.u16(0x201), w.u16(2), w.u8(1), w.f32(20.5f), w.u8(0), w.f32(21.5f);
            w.u8(1), w.u16(0x201), w.u16(secondCount);
            for (uint16_t i = 0; i < secondCount; ++i)
                w.u8(1), w.f32(22.5f);
        });
    };
    // The second class held 2 securities when asked, 1 now: the first class stays applied.
    Save(reply(2), request);
    EXPECT_FLOAT_EQ(F32Of(Installed(0).get(), "600000", 12), 20.5f);
    EXPECT_EQ(F32Of(Installed(0).get(), "600001", 12), 0.0f);
    EXPECT_EQ(F32Of(Installed(1).get(), "000001", 12), 0.0f);

    // With the count equal to the class's one member, the same reply is applied to the second
    // class too.
    Save(reply(1), request);
    EXPECT_FLOAT_EQ(F32Of(Installed(1).get(), "000001", 12), 22.5f);
}

TEST_F(MarketPacketsTest, MultiFieldFormByPosition)
{
    InstallTwoMarkets();
    // Two counts come first, then the field numbers 1 and 2, then the keys. Each reply item names
    // its field and position itself, so items may come in any order and a security may appear
    // several times.
    const Bytes request = Build(46, [](ByteWriter& w) {
        w.u16(2), w.u32(2), w.u8(1), w.u8(2);
        Key(w, 0, "600001"), Key(w, 1, "000001");
    });
    const Bytes packet = Build(46, [](ByteWriter& w) {
        w.u32(4);
        w.u8(2), w.u32(0), w.f32(30.5f);
        w.u8(2), w.u32(2), w.f32(99.0f);  // position = the request's count: skipped
        w.u8(1), w.u32(1), w.f32(31.5f);
        w.u8(2), w.u32(1), w.f32(32.5f);
    });
    // Four items make 7 + 36 = 43 bytes. The extra byte makes 44 and the whole packet is refused,
    // although all four items are complete.
    Bytes longer = packet;
    longer.push_back(0);  // the length must be exactly 7 + 9 n
    Save(longer, request);
    EXPECT_EQ(F32Of(Installed(0).get(), "600001", 12), 0.0f);

    // Field 1 lands at offset 8 and field 2 at offset 12, so the two items for position 1 fill
    // different fields of the same record.
    Save(packet, request);
    EXPECT_FLOAT_EQ(F32Of(Installed(0).get(), "600001", 12), 30.5f);
    EXPECT_FLOAT_EQ(F32Of(Installed(1).get(), "000001", 8), 31.5f);
    EXPECT_FLOAT_EQ(F32Of(Installed(1).get(), "000001", 12), 32.5f);
    EXPECT_EQ(F32Of(Installed(0).get(), "600000", 12), 0.0f);
}

// ---- history minute ----

TEST_F(MarketPacketsTest, HistoryMinuteKeyAndReplacement)
{
    InstallTwoMarkets();
    auto request = [](uint32_t date, uint16_t second) {
        return Build(75, [&](ByteWriter& w) { Key(w, 0, "600000"), w.u32(date), w.u16(second); });
    };
    auto reply = [](uint8_t flag, const char* data) {
        return Build(75, [&](ByteWriter& w) { w.u8(flag), w.bytes(data, std::strlen(data)); });
    };
    // The marker text keeps a key with no data apart from a key whose data is empty.
    auto stored = [](int date, int second) {
        THisMinuteKey key;
        key.stock = CStockBase(0, "600000");
        key.nFirst = date;
        key.nSecond = second;
        auto data = Installed(0)->FindHisMinuteData(key);
        return data ? std::string(data->begin(), data->end()) : std::string("<none>");
    };
    Save(reply(0, "ignored"), request(0, 0));  // byte 3 zero: nothing
    EXPECT_EQ(stored(20240105, 0), "<none>");
    Save(reply(1, "first"), request(0, 0));  // date 0: the market's date
    Save(reply(1, "other"), request(20240102, 2));
    EXPECT_EQ(stored(20240105, 0), "first");
    EXPECT_EQ(stored(20240102, 2), "other");
    // Date 0 was stored under the market's date, 20240105, so this request names the same key and
    // its reply replaces "first".
    Save(reply(1, "second"), request(20240105, 0));
    EXPECT_EQ(stored(20240105, 0), "second");
}

// ---- capital flow ----

TEST_F(MarketPacketsTest, CapitalFlowEntriesByPosition)
{
    Install(0, {"600000", "600001"});
    const Bytes request = Build(100, [](ByteWriter& w) {
        w.u16(1), w.i16(3);
        w.u16(0), Key(w, 0, "600001");
        w.u16(0), Key(w, 5, "600000");  // market not installed
        w.u16(0), Key(w, 0, "600000");
    });
    // Each entry has 8 head bytes, and its third number times R gives the bytes that follow: 2 x 4
    // = 8 for the first and 1 x 4 = 4 for the last. The entries start at offsets 9, 25, 33 and 41.
    // The last one is reached only if the two skipped entries still advance the reader.
    const Bytes packet = Build(100, [](ByteWriter& w) {
        w.u16(4), w.u16(2), w.u16(4);  // F = 2, R = 4
        w.u16(0), w.u16(11), w.u16(2), w.u16(0), w.u32(1), w.u32(2);
        w.u16(1), w.u16(12), w.u16(0), w.u16(0);
        w.u16(3), w.u16(13), w.u16(0), w.u16(0);  // position = count: skipped
        w.u16(2), w.u16(14), w.u16(1), w.u16(0), w.u32(3);
    });
    Save(packet, request);
    MarketPtr m = Installed(0);
    EXPECT_EQ(m->FindStockByCode("600001")->GetStockCapitalSerialNo(), 11);
    EXPECT_EQ(m->FindStockByCode("600000")->GetStockCapitalSerialNo(), 14);
}

// ---- market-init XML ----

TEST_F(MarketPacketsTest, InitXmlWritesTheDocumentAndQueuesTheMarket)
{
    auto reply = [](uint8_t type, const std::string& xml) {
        return Build(type, [&](ByteWriter& w) { w.u32(static_cast<uint32_t>(xml.size())), w.bytes(xml.data(), xml.size()); });
    };
    auto request = [](uint8_t type, uint8_t market) { return Build(type, [&](ByteWriter& w) { w.u8(market); }); };
    // The counts below are read straight after each reply, which is only valid while no pool
    // thread does the work.
    ASSERT_FALSE(CQuoteDataManager::GetThreadPool()->IsRunning());  // the job runs inline

    // Three replies that queue nothing: one for market 127, one with an empty document and one
    // without a request.
    Save(reply(37, "20240107"), request(37, 127));
    Save(reply(37, ""), request(37, 0));
    Save(reply(37, "20240107"), std::nullopt);
    EXPECT_EQ(Manager()->GetQueuedMarketCount(), 0);

    Save(reply(37, "20240107"), request(37, 1));
    Save(reply(39, "20240109"), request(39, 0));
    EXPECT_EQ(Manager()->GetQueuedMarketCount(), 2);
    // The market is still queued and not installed, so a separate object is created just to ask
    // for the path.
    MarketPtr probe(CreateMarketImpl(1));
    std::ifstream full(NativePath(probe->GetInitXmlPath()));
    std::string text((std::istreambuf_iterator<char>(full)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "20240107");
    MarketPtr probe0(CreateMarketImpl(0));
    std::ifstream brief(NativePath(probe0->GetBriefInitXmlPath()));
    EXPECT_TRUE(brief.good());

    // Each call installs one queued market, and the loop ends when none is left. The dates checked
    // below come from the documents, whose whole text is the date.
    while (Manager()->InstallQueuedMarket()) {
    }
    EXPECT_EQ(Installed(1)->m_nDate, 20240107);
    EXPECT_EQ(Installed(0)->m_nDate, 20240109);
}

}  // namespace
