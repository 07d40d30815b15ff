// The quote request classes: packets, matching, equality, copies, the file request's name rules,
// the market-limit container and the kind table.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "MarketTable.h"
#include "PacketBytes.h"
#include "QuoteAsk.h"
#include "QuoteDataManager.h"
#include "support/Ref.h"
#include "support/TestRoot.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Checks the quote requests through their public calls, mostly with tables of cases. For packets,
// Build lets a request write itself into a fresh buffer and the result is compared byte by byte.
// The limit requests also read the market manager shared through CQuoteDataManager, so their bytes
// depend on whether InstallMarket ran before them in the test. Requests are reference counted:
// those made with new for the packet and kind tables go into a Ref, while those on the stack must
// keep their first reference. The last test covers the container of limit minutes on its own.
const std::vector<char> kNoMarkets;

// The packet a request builds in slot 0x0102 (bytes 02 01), and its answer.
struct Built {
    // What GetRequestData returned. 1 does not promise any bytes: a limit-minute request for
    // another day is ready with an empty packet, while the control requests return 0.
    int ready;
    Bytes bytes;
};
// The two bytes of the default slot differ, so a packet with the slot in the wrong byte order
// fails the comparison. The buffer is new on each call; a test about leftover bytes has to call
// GetRequestData itself with one buffer.
Built Build(CQuoteAskBase& ask, short index = 0x0102)
{
    CQuoteAskData data;
    const int ready = ask.GetRequestData(index, kNoMarkets, data);
    return {ready, BytesOf(data)};
}

using QuoteAskTest = TestRoot;

// ---------------------------------------------------------------------------------------------
// Golden packets
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteAskTest, MarketPacketsGoldenBytes)
{
    // A row holds a function instead of a request, so that each object is created only when its
    // turn comes and has one owner, the Ref in the loop.
    struct Case {
        const char* name;
        std::function<CQuoteAskBase*()> make;
        Bytes expected;
    };
    const Case cases[] = {
        {"status of two markets",
         [] {
             auto* a = new CMarketStatusAsk;
             a->SetMarketID({1, 2});
             return a;
         },
         {0x21, 0x02, 0x01, 0x02, 0x01, 0x02}},
        {"status of no market", [] { return new CMarketStatusAsk; }, {0x21, 0x02, 0x01, 0x00}},
        {"init for version 0x20000",
         [] {
             auto* a = new CMarketInitAsk;
             a->SetMarket(0x20000, 3);
             return a;
         },
         {0x23, 0x02, 0x01, 0x03}},
        {"init for version 0x20001, full XML",
         [] {
             auto* a = new CMarketInitAsk;
             a->SetMarket(0x20001, 3);
             return a;
         },
         {0x25, 0x02, 0x01, 0x03}},
        {"limit minutes of today",
         [] {
             auto* a = new CMarketLimitMinuteAsk;
             a->SetMarketID(1);
             a->SetDataType(static_cast<eLimitDataType>(2));
             return a;
         },
         {0x62, 0x02, 0x01, 0x01, 0x02}},
        {"limit push without a value yet",
         [] {
             auto* a = new CMarketLimitNowAsk;
             a->SetMarketID(1);
             a->SetDataType(static_cast<eLimitDataType>(3));
             return a;
         },
         {0x63, 0x02, 0x01, 0x01, 0x00, 0x00, 0x03}},
    };
    // Each packet starts with the kind of request and the slot, low byte first. The status request
    // then gives a count and the ids, so two markets end in 02 01 02 and none in a single 00. The
    // init request changes its first byte from 0x23 to 0x25 between versions 0x20000 and 0x20001.
    for (const Case& c : cases) {
        Ref<CQuoteAskBase> ask(c.make());
        const Built b = Build(*ask);
        EXPECT_EQ(b.ready, 1) << c.name;
        EXPECT_EQ(b.bytes, c.expected) << c.name;
    }
}

TEST_F(QuoteAskTest, MarketInitAsksForBriefXmlWhenTheSwitchIsOn)
{
    // The switch belongs to the shared manager and not to the request, so it is read while the
    // packet is built. It turns 0x25 into 0x27 for version 0x20001 and leaves the 0x23 of version
    // 0x20000 alone.
    CQuoteDataManager::GetMarketManager()->SetMarketInitUseBriefXML(true);
    CMarketInitAsk ask;
    ask.SetMarket(0x20001, 5);
    EXPECT_EQ(Build(ask).bytes, (Bytes{0x27, 0x02, 0x01, 0x05}));
    ask.SetMarket(0x20000, 5);
    EXPECT_EQ(Build(ask).bytes, (Bytes{0x23, 0x02, 0x01, 0x05}));
}

TEST_F(QuoteAskTest, LimitMinuteBuildsNothingForAnotherDayOrNoSend)
{
    CMarketLimitMinuteAsk ask;
    ask.SetMarketID(1);
    // One buffer serves all the calls here. The first call leaves 5 bytes in it, so a length of 0
    // later proves that the request emptied the buffer and did not merely add nothing.
    CQuoteAskData data;
    ASSERT_EQ(ask.GetRequestData(7, kNoMarkets, data), 1);
    ASSERT_EQ(data.GetLength(), 5u);

    // No market is installed, so a set date is not today: ready, and no bytes left behind.
    ask.SetDate(20260101);
    EXPECT_EQ(ask.GetRequestData(7, kNoMarkets, data), 1);
    EXPECT_EQ(data.GetLength(), 0u);

    // The date goes back to 0, the value that built a packet above, so the empty result can come
    // only from the no-send flag.
    ask.SetDate(0);
    ask.SetNoSend(1);
    EXPECT_EQ(ask.GetRequestData(7, kNoMarkets, data), 1);
    EXPECT_EQ(data.GetLength(), 0u);
}

// An installed market (Shanghai, id 1) with a date and, when serial is not 0, a market-limit value
// of kind 2 with that serial.
void InstallMarket(int32_t date, uint16_t serial)
{
    // A failing ASSERT in this helper returns from the helper alone; the calling test goes on.
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    ASSERT_NE(manager, nullptr);
    Ref<CMarketImpl> market(CreateMarketImpl(1));
    ASSERT_NE(market, nullptr);
    // The date is set before the market is handed to the manager; the limit requests later compare
    // their own date with it.
    market->m_nDate = date;
    ASSERT_TRUE(manager->InstallMarket(market.get()));  // installing clears the market's limit values
    if (serial != 0) {
        // A reply carrying the serial low byte first at offsets 3 and 4 and the kind at offset 5.
        // Serial 0x1234 is stored as 34 12. This has to come after InstallMarket, which would
        // otherwise wipe the value.
        Bytes push(19, 0);
        push[0] = 0x63;
        push[3] = static_cast<uint8_t>(serial & 0xFF);
        push[4] = static_cast<uint8_t>(serial >> 8);
        push[5] = 2;
        // The request this reply answers, in the layout of the limit push packet: slot 1, market
        // 1, serial 0 for no value yet, kind 2. The reply itself leaves the market out.
        const Bytes request{0x63, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02};
        ASSERT_TRUE(market->SaveMarketLimitNow(push.data(), 19, request.data()));
    }
}

TEST_F(QuoteAskTest, LimitAsksReadTheInstalledMarket)
{
    InstallMarket(20260620, 0x1234);

    CMarketLimitMinuteAsk minute;
    minute.SetMarketID(1);
    minute.SetDataType(static_cast<eLimitDataType>(2));
    minute.SetDate(20260620);  // the market's own date counts as today
    EXPECT_EQ(Build(minute).bytes, (Bytes{0x62, 0x02, 0x01, 0x01, 0x02}));
    // One day before the market's date. The request still reports ready, as a failure would differ
    // from having nothing to ask, but it builds no bytes.
    minute.SetDate(20260619);
    const Built other = Build(minute);
    EXPECT_EQ(other.ready, 1);
    EXPECT_TRUE(other.bytes.empty());

    // The push request tells the server which value is already held: the stored serial 0x1234 goes
    // out as 34 12. The serial is kept per kind, so asking for kind 1 sends 00 00 although kind 2
    // has a value.
    CMarketLimitNowAsk now;
    now.SetMarketID(1);
    now.SetDataType(static_cast<eLimitDataType>(2));
    EXPECT_EQ(Build(now).bytes, (Bytes{0x63, 0x02, 0x01, 0x01, 0x34, 0x12, 0x02}));
    now.SetDataType(static_cast<eLimitDataType>(1));  // no value of that kind yet
    EXPECT_EQ(Build(now).bytes, (Bytes{0x63, 0x02, 0x01, 0x01, 0x00, 0x00, 0x01}));
}

TEST_F(QuoteAskTest, FileAskGoldenBytes)
{
    // A configuration file whose local copy exists, with a known last-write time.
    std::filesystem::create_directories(PathIn("Config"));
    { std::ofstream(PathIn("Config/SYSMarket.XML")) << "x"; }
    // The low half comes first in FILETIME and in the packet, each half low byte first: 0x11223344
    // becomes 44 33 22 11. The time is set after the file has been written and closed, since a
    // later write would replace it.
    const FILETIME written{0x11223344u, 0x01D5AABBu};
    ASSERT_TRUE(SetFileLastWriteTime((std::string(g_GetConfigDirName()) + "\\SYSMarket.XML").c_str(), &written));

    CFileAsk config;
    ASSERT_TRUE(config.SetConfigFileName("SYSMarket.XML"));
    // The packet is 45 bytes: 5 in front, 32 for the name and 8 for the time. The fourth byte is 1
    // for a configuration file and 2 for a market file; the fifth is the market, where 0x7F is the
    // 127 a configuration file carries.
    EXPECT_EQ(Build(config).bytes, Cat({{0x12, 0x02, 0x01, 0x01, 0x7F},
                                        Field("SYSMarket.XML", 32),
                                        {0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA, 0xD5, 0x01}}));

    // A market file that is not there yet: the time is zero. The longest name that fits is 31 bytes.
    const std::string longest(31, 'N');
    CFileAsk market;
    // 31 bytes leave exactly one zero at the end of the 32-byte name field.
    ASSERT_TRUE(market.SetMarketFileName(1, longest.c_str()));
    const Built b = Build(market);
    EXPECT_EQ(b.ready, 1);
    EXPECT_EQ(b.bytes, Cat({{0x12, 0x02, 0x01, 0x02, 0x01}, Field(longest, 32), Bytes(8, 0)}));
}

TEST_F(QuoteAskTest, ControlRequestsBuildNoPacket)
{
    CQuoteConnectAsk connect;
    CQuoteDisConnectAsk disconnect;
    CQuoteConnectStatusAsk status;
    CQuoteForceDisConnectAsk force;
    CQuoteCancelForceDisConnectAsk cancelForce;
    CQuoteAskBase* asks[] = {&connect, &disconnect, &status, &force, &cancelForce};
    for (CQuoteAskBase* ask : asks) {
        // Both values matter: 0 with no bytes marks a request that has no packet at all, unlike a
        // limit-minute request that returns 1 and has nothing to send this time.
        const Built b = Build(*ask);
        EXPECT_EQ(b.ready, 0) << ask->GetAskType();
        EXPECT_TRUE(b.bytes.empty()) << ask->GetAskType();
    }
}

// ---------------------------------------------------------------------------------------------
// Matching and equality
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteAskTest, IsMatchTable)
{
    // Three ways of matching meet in this table. Connect and disconnect go by the channel, the
    // market requests and market files by the market on either channel, and a configuration file
    // by the main channel with an unrelated market number.
    CQuoteConnectAsk connectEx;
    connectEx.SetChannelType(eQuoteExChannel);
    CQuoteDisConnectAsk disconnect;  // main after construction
    // Left without markets on purpose: an empty list matches no market here, it does not stand for
    // all of them.
    CMarketStatusAsk statusEmpty;
    CMarketStatusAsk status;
    status.SetMarketID({1, 3});
    CMarketInitAsk init;
    init.SetMarket(0x20001, 3);
    CMarketLimitNowAsk limitNow;
    limitNow.SetMarketID(9);
    CFileAsk configFile;
    ASSERT_TRUE(configFile.SetConfigFileName("a.xml"));
    CFileAsk marketFile;
    ASSERT_TRUE(marketFile.SetMarketFileName(3, "Status\\MarketStatus.xml"));

    struct Case {
        const char* name;
        CQuoteAskBase* ask;
        EQuoteChannelType type;
        char market;
        bool expected;
    } cases[] = {
        {"connect for the extended channel", &connectEx, eQuoteExChannel, 1, true},
        {"connect, main channel", &connectEx, eQuoteMainChannel, 1, false},
        {"disconnect, main", &disconnect, eQuoteMainChannel, 0, true},
        {"disconnect, extended", &disconnect, eQuoteExChannel, 0, false},
        {"status, empty list", &statusEmpty, eQuoteMainChannel, 1, false},
        {"status, listed", &status, eQuoteExChannel, 3, true},
        {"status, not listed", &status, eQuoteMainChannel, 2, false},
        {"init, its market", &init, eQuoteExChannel, 3, true},
        {"init, other market", &init, eQuoteMainChannel, 1, false},
        {"limit push, its market", &limitNow, eQuoteMainChannel, 9, true},
        {"limit push, other market", &limitNow, eQuoteMainChannel, 8, false},
        {"config file, main channel", &configFile, eQuoteMainChannel, 42, true},
        {"config file, extended channel", &configFile, eQuoteExChannel, 127, false},
        {"market file, its market on the extended channel", &marketFile, eQuoteExChannel, 3, true},
        {"market file, other market", &marketFile, eQuoteMainChannel, 1, false},
    };
    // The configuration file shows that the channel decides: market 42 matches on the main
    // channel, but its own number 127 does not on the extended one.
    for (const Case& c : cases) EXPECT_EQ(c.ask->IsMatch(c.type, c.market), c.expected) << c.name;
}

TEST_F(QuoteAskTest, EqualToTable)
{
    auto status = [](std::vector<char> ids) {
        auto a = std::make_unique<CMarketStatusAsk>();
        a->SetMarketID(ids);
        return a;
    };
    auto init = [](unsigned long v, char m) {
        auto a = std::make_unique<CMarketInitAsk>();
        a->SetMarket(v, m);
        return a;
    };
    auto minute = [](char m, int type, int date, int noSend) {
        auto a = std::make_unique<CMarketLimitMinuteAsk>();
        a->SetMarketID(m);
        a->SetDataType(static_cast<eLimitDataType>(type));
        a->SetDate(date);
        a->SetNoSend(noSend);
        return a;
    };
    // Market 127 selects the configuration setter, other numbers the market one. Both refuse a bad
    // name, so the result is checked before the request is compared.
    auto file = [](char m, const char* name) {
        auto a = std::make_unique<CFileAsk>();
        EXPECT_TRUE(m == 127 ? a->SetConfigFileName(name) : a->SetMarketFileName(m, name));
        return a;
    };
    // Owns the requests for the whole test. The table holds plain pointers, which stay valid as
    // the vector grows because only the unique_ptr moves, not the request.
    std::vector<std::unique_ptr<CQuoteAskBase>> keep;
    struct Case {
        const char* name;
        CQuoteAskBase* a;
        // Declared as the wider type, so EqualTo has to find out by itself whether the other
        // request is of its own kind; the row of a status against an init request covers this.
        // Null is allowed and equals nothing.
        CAsk* b;
        bool expected;
    };
    auto add = [&keep](std::unique_ptr<CQuoteAskBase> p) {
        keep.push_back(std::move(p));
        return keep.back().get();
    };
    // Compared with itself in one row and expected to be unequal, so a limit push request is not
    // taken as a repeat even of the same object.
    CMarketLimitNowAsk now1;
    const Case cases[] = {
        {"status, same list", add(status({1, 2})), add(status({1, 2})), true},
        {"status, other order", add(status({1, 2})), add(status({2, 1})), false},
        {"status against init", add(status({})), add(init(0, 127)), false},
        {"init, same", add(init(0x20001, 3)), add(init(0x20001, 3)), true},
        {"init, other version", add(init(0x20001, 3)), add(init(0x20000, 3)), false},
        {"init, other market", add(init(0x20001, 3)), add(init(0x20001, 4)), false},
        {"minute, same", add(minute(1, 1, 0, 0)), add(minute(1, 1, 0, 0)), true},
        {"minute, other date", add(minute(1, 1, 0, 0)), add(minute(1, 1, 20260101, 0)), false},
        {"minute, other type", add(minute(1, 1, 0, 0)), add(minute(1, 2, 0, 0)), false},
        {"minute, other no-send", add(minute(1, 1, 0, 0)), add(minute(1, 1, 0, 1)), false},
        {"minute, other market", add(minute(1, 1, 0, 0)), add(minute(2, 1, 0, 0)), false},
        {"limit push, itself", &now1, &now1, false},
        {"file, same", add(file(127, "a.xml")), add(file(127, "a.xml")), true},
        {"file, other name", add(file(127, "a.xml")), add(file(127, "b.xml")), false},
        {"file, same name elsewhere", add(file(127, "a.xml")), add(file(1, "a.xml")), false},
        {"against null", add(status({})), nullptr, false},
    };
    // Each differing row changes one thing against the equal pair of its kind. List order counts:
    // {1, 2} and {2, 1} are different requests.
    for (const Case& c : cases) EXPECT_EQ(c.a->EqualTo(c.b), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// CFileAsk
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteAskTest, FileNameRules)
{
    const std::string config = g_GetConfigDirName().GetString();
    const std::string sysdata = g_GetSysDataName().GetString();
    // Each name is tried as a configuration file and as a market file. The two differ only over
    // sub-folders, which just the market file may have; the length limit of 31 bytes and the ban
    // on climbing out, absolute paths, drives and control bytes hold for both.
    struct Case {
        const char* name;
        std::string fileName;
        bool configOk;
        bool marketOk;
    } cases[] = {
        {"plain", "SYSMarket.XML", true, true},
        {"31 bytes", std::string(31, 'a'), true, true},
        {"32 bytes", std::string(32, 'a'), false, false},
        {"sub-folder", "Status\\MarketStatus.xml", false, true},
        {"slash sub-folder", "Status/MarketStatus.xml", false, true},
        {"empty", "", false, false},
        {"dot dot", "..", false, false},
        {"climbing out", "Status\\..\\..\\x", false, false},
        {"absolute", "\\etc\\passwd", false, false},
        {"drive", "C:x", false, false},
        {"control byte", "a\nb", false, false},
        {"embedded NUL", std::string("a\0b", 3), false, false},
    };
    for (const Case& c : cases) {
        // The length is passed along because a plain C string would end at the NUL: "a\0b" would
        // arrive as the harmless name "a" and the row would test nothing.
        const CString name(c.fileName.data(), static_cast<int>(c.fileName.size()));
        CFileAsk ask;
        // The request starts with a valid market file, so the else branch below can tell that a
        // refused name leaves type, market, name and path as they were, and a good one replaces
        // all four.
        ASSERT_TRUE(ask.SetMarketFileName(2, "keep.dat"));
        const CString keptPath = ask.GetLocalPath();
        EXPECT_EQ(ask.SetConfigFileName(name), c.configOk) << c.name;
        if (c.configOk) {
            EXPECT_EQ(ask.GetFileType(), CFileAsk::FILE_CONFIG) << c.name;
            EXPECT_EQ(ask.GetMarketID(), 127) << c.name;
            EXPECT_EQ(ask.GetFileName(), name) << c.name;
            EXPECT_EQ(std::string(ask.GetLocalPath()), config + "\\" + c.fileName) << c.name;
        } else {
            EXPECT_EQ(ask.GetFileType(), CFileAsk::FILE_MARKET) << c.name;
            EXPECT_EQ(ask.GetMarketID(), 2) << c.name;
            EXPECT_EQ(ask.GetFileName(), "keep.dat") << c.name;
            EXPECT_EQ(ask.GetLocalPath(), keptPath) << c.name;
        }

        // A fresh request this time, so a refusal must leave the defaults of construction: no
        // type, market 127, no name and no path.
        CFileAsk market;
        EXPECT_EQ(market.SetMarketFileName(1, name), c.marketOk) << c.name;
        if (c.marketOk) {
            EXPECT_EQ(market.GetFileType(), CFileAsk::FILE_MARKET) << c.name;
            EXPECT_EQ(market.GetMarketID(), 1) << c.name;
            std::string expected = sysdata + "\\" + GetShortName(1) + "\\" + c.fileName;
            // Both paths are brought to backslashes before the comparison, so the row with
            // "Status/MarketStatus.xml" passes whichever separator the request keeps.
            for (char& ch : expected)
                if (ch == '/') ch = '\\';
            std::string got = market.GetLocalPath().GetString();
            for (char& ch : got)
                if (ch == '/') ch = '\\';
            EXPECT_EQ(got, expected) << c.name;
        } else {
            EXPECT_EQ(market.GetFileType(), CFileAsk::FILE_UNSET) << c.name;
            EXPECT_EQ(market.GetMarketID(), 127) << c.name;
            EXPECT_TRUE(market.GetFileName().IsEmpty()) << c.name;
            EXPECT_TRUE(market.GetLocalPath().IsEmpty()) << c.name;
        }
    }
    // A stock file name is refused even for an ordinary stock.
    CFileAsk stock;
    EXPECT_FALSE(stock.SetStockFileName(CStockBase(1, "600000"), EStockFileType{}));
}

TEST_F(QuoteAskTest, FileUpdatedOnlyFromAPresentByteThree)
{
    const Bytes reply{0x12, 0x01, 0x00, 0x03};
    struct Case {
        int error;
        unsigned length;
        // Passes a null reply while the length still says 4, so the length alone must not lead to
        // a read of byte 3.
        bool nullReply;
        bool updated;
    } cases[] = {
        {0, 4, false, true},
        {0, 3, false, false},  // byte 3 is not there
        {0, 0, false, false},
        {0, 4, true, false},
        {7, 4, false, false},
        {3, 0, true, false},  // time-out
    };
    for (const Case& c : cases) {
        // The copy is limited to the length of the case: with 3 the value at offset 3 exists in
        // reply but is no part of what the request gets.
        ExactBuffer copy(reply, c.length);
        CFileAsk ask;
        // Starts as true, so the rows expecting false prove that OnResponse clears an old result.
        // The row with error 7 carries a good reply and must still end as false.
        ask.SetFileUpdate(true);
        ask.OnResponse(nullptr, c.error, c.nullReply ? nullptr : copy.data.get(), c.length);
        EXPECT_EQ(ask.GetFileUpdate(), c.updated) << c.error << "/" << c.length;
        EXPECT_EQ(ask.GetResult(), c.error);
    }
    Bytes other = reply;
    other[3] = 0x01;  // the local copy is current
    CFileAsk ask;
    ask.OnResponse(nullptr, 0, other.data(), 4);
    EXPECT_FALSE(ask.GetFileUpdate());
}

// ---------------------------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------------------------
template <class T>
void ExpectCopyStartsAtOne(T& original, const std::function<void(const T&)>& sameFields,
                           const std::function<void(T&)>& afterResponse = {})
{
    // Two more references bring the count to 3, a value the copy would visibly share if the count
    // were copied with the other fields.
    original.AddRef();
    original.AddRef();
    original.SetAskIndexMain(12);
    original.SetAskIndexEx(34);
    original.OnResponse(nullptr, 5, nullptr, 0);
    // Runs after OnResponse because a response overwrites some fields. The file request needs it:
    // an error clears its update flag, which must be true again for the copy to show that it is
    // carried over.
    if (afterResponse) afterResponse(original);
    // On the heap, because the Release further down drops its only reference. The original belongs
    // to the caller and may live on the stack.
    T* copy = new T(original);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(original.GetRefCount(), 3);
    EXPECT_EQ(copy->GetAskType(), original.GetAskType());
    EXPECT_EQ(copy->GetAskIndexMain(), 12);
    EXPECT_EQ(copy->GetAskIndexEx(), 34);
    EXPECT_EQ(copy->GetResult(), 5);
    sameFields(*copy);

    // Assignment takes over the fields but leaves the target's own count at 1. This also requires
    // a default constructor of T.
    T assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetRefCount(), 1);
    sameFields(assigned);
    EXPECT_EQ(copy->Release(), 0);
    // Gives back the two references added at the start, which leaves the original with the one it
    // was built with.
    original.Release();
    original.Release();
}

TEST_F(QuoteAskTest, CopiesStartWithOneReference)
{
    CFileAsk file;
    ASSERT_TRUE(file.SetMarketFileName(1, "x.dat"));
    // The type is named because a lambda cannot be used to deduce T through std::function. The
    // checks run twice, on the constructed copy and on the assigned object.
    ExpectCopyStartsAtOne<CFileAsk>(
        file,
        [&](const CFileAsk& c) {
            EXPECT_EQ(c.GetFileName(), "x.dat");
            EXPECT_EQ(c.GetLocalPath(), file.GetLocalPath());
            EXPECT_TRUE(c.GetFileUpdate());
        },
        [](CFileAsk& f) { f.SetFileUpdate(true); });

    CMarketStatusAsk status;
    status.SetMarketID({4, 5});
    ExpectCopyStartsAtOne<CMarketStatusAsk>(
        status, [](const CMarketStatusAsk& c) { EXPECT_EQ(c.GetMarketID(), (std::vector<char>{4, 5})); });

    CMarketInitAsk init;
    init.SetMarket(0x20001, 6);
    ExpectCopyStartsAtOne<CMarketInitAsk>(init, [](const CMarketInitAsk& c) {
        EXPECT_EQ(c.GetServerVersion(), 0x20001u);
        EXPECT_EQ(c.GetMarketID(), 6);
    });

    CMarketLimitMinuteAsk minute;
    minute.SetMarketID(7);
    minute.SetDate(20260102);
    minute.SetNoSend(1);
    ExpectCopyStartsAtOne<CMarketLimitMinuteAsk>(minute, [](const CMarketLimitMinuteAsk& c) {
        EXPECT_EQ(c.GetMarketID(), 7);
        EXPECT_EQ(c.GetDate(), 20260102);
        EXPECT_EQ(c.GetNoSend(), 1);
    });

    CMarketLimitNowAsk now;
    now.SetMarketID(8);
    ExpectCopyStartsAtOne<CMarketLimitNowAsk>(now, [](const CMarketLimitNowAsk& c) { EXPECT_EQ(c.GetMarketID(), 8); });

    // The site list and the login are set as well, so the copy must own its list and both strings.
    // The 3 at the end of SetServerSite is the priority read back below.
    CQuoteConnectAsk connect;
    connect.SetChannelType(eQuoteExChannel);
    connect.SetConnectNow(1);
    CServerSite site;
    site.SetServerSite("site", "127.0.0.1", 7000, 0, 0, 0, 3);
    connect.SetServerSite(site);
    connect.SetServerSiteUser("user", "secret");
    ExpectCopyStartsAtOne<CQuoteConnectAsk>(connect, [](const CQuoteConnectAsk& c) {
        EXPECT_EQ(c.GetChannelType(), eQuoteExChannel);
        EXPECT_EQ(c.GetConnectNow(), 1);
        ASSERT_EQ(c.GetServerSite().size(), 1u);
        EXPECT_EQ(c.GetServerSite()[0].GetPriority(), 3);
        CString user, password;
        c.GetServerSiteUserPWD(user, password);
        EXPECT_EQ(user, "user");
        EXPECT_EQ(password, "secret");
    });

    CQuoteConnectStatusAsk status2;
    status2.SetChannelType(eQuoteExChannel);
    status2.SetConnectStatus(1);
    // The first two numbers are the received and the sent bytes, in that order.
    status2.SetConnectSpeed(100, 200, -1, -1);
    ExpectCopyStartsAtOne<CQuoteConnectStatusAsk>(status2, [](const CQuoteConnectStatusAsk& c) {
        EXPECT_EQ(c.GetChannelType(), eQuoteExChannel);
        EXPECT_EQ(c.GetConnectStatus(), 1);
        EXPECT_EQ(c.GetReceivedByte(), 100);
        EXPECT_EQ(c.GetSendByte(), 200);
    });

    CQuoteForceDisConnectAsk force;
    force.SetChannelType(eQuoteExChannel);
    ExpectCopyStartsAtOne<CQuoteForceDisConnectAsk>(
        force, [](const CQuoteForceDisConnectAsk& c) { EXPECT_EQ(c.GetChannelType(), eQuoteExChannel); });
}

// ---------------------------------------------------------------------------------------------
// Construction and the kind table
// ---------------------------------------------------------------------------------------------
TEST_F(QuoteAskTest, KindTable)
{
    // Ties a class to its kind number, to the class name in the lookup table and to the
    // active-cancel answer, which is 1 for the limit push request alone.
    struct Case {
        std::function<CQuoteAskBase*()> make;
        int kind;
        const char* className;
        int activeCancel;
    } cases[] = {
        {[] { return new CFileAsk; }, 27, "CFileAsk", 0},
        {[] { return new CQuoteConnectAsk; }, 30, "CQuoteConnectAsk", 0},
        {[] { return new CQuoteDisConnectAsk; }, 31, "CQuoteDisConnectAsk", 0},
        {[] { return new CQuoteConnectStatusAsk; }, 32, "CQuoteConnectStatusAsk", 0},
        {[] { return new CMarketStatusAsk; }, 34, "CMarketStatusAsk", 0},
        {[] { return new CMarketInitAsk; }, 35, "CMarketInitAsk", 0},
        {[] { return new CQuoteForceDisConnectAsk; }, 37, "CQuoteForceDisConnectAsk", 0},
        {[] { return new CQuoteCancelForceDisConnectAsk; }, 38, "CQuoteCancelForceDisConnectAsk", 0},
        {[] { return new CMarketLimitMinuteAsk; }, 39, "CMarketLimitMinuteAsk", 0},
        {[] { return new CMarketLimitNowAsk; }, 40, "CMarketLimitNowAsk", 1},
    };
    for (const Case& c : cases) {
        Ref<CQuoteAskBase> ask(c.make());
        // Everything read here is the state after construction: one reference held by the Ref, and
        // zeros for result, both slots and time-out.
        EXPECT_EQ(ask->GetAskType(), c.kind);
        EXPECT_EQ(ask->GetRefCount(), 1);
        EXPECT_EQ(ask->GetResult(), 0);
        EXPECT_EQ(ask->GetAskIndexMain(), 0);
        EXPECT_EQ(ask->GetAskIndexEx(), 0);
        EXPECT_EQ(ask->GetAskTimeOut(), 0);
        EXPECT_EQ(ask->IsNeedActiveCancelAsk(), c.activeCancel) << c.kind;
        const TQuoteAskKindRow* row = FindQuoteAskKind(c.kind);
        // Must be an ASSERT, since the row is used right after.
        ASSERT_NE(row, nullptr) << c.kind;
        EXPECT_STREQ(row->m_pszClass, c.className);
    }

    // The unused kinds have no row; the channels still take every kind from 1 to 51.
    const int unused[] = {12, 13, 14, 15, 22, 23, 24, 25, 33, 43, 44, 45, 46, 48, 49, 51};
    for (int kind : unused) {
        EXPECT_EQ(FindQuoteAskKind(kind), nullptr) << kind;
        EXPECT_TRUE(IsQuoteAskKind(kind)) << kind;
    }
    // 16 unused kinds leave 51 - 16 = 35 rows. A new kind has to be taken out of the list above
    // and added to the table together, or this count fails.
    EXPECT_EQ(std::size(s_QuoteAskKindTable), 51u - std::size(unused));
    EXPECT_FALSE(IsQuoteAskKind(0));
    EXPECT_FALSE(IsQuoteAskKind(52));
    // Starting at 0 and demanding strictly rising kinds rules out duplicates and kinds below 1.
    int previous = 0;
    for (const TQuoteAskKindRow& row : s_QuoteAskKindTable) {
        EXPECT_GT(row.m_nKind, previous);
        previous = row.m_nKind;
    }
}

TEST_F(QuoteAskTest, ConstructionDefaults)
{
    // Market 127 is the value before a market is chosen, in all the requests here that have one. A
    // configuration file keeps that number, so only the file type tells it from an unset request.
    CFileAsk file;
    EXPECT_EQ(file.GetFileType(), CFileAsk::FILE_UNSET);
    EXPECT_EQ(file.GetMarketID(), 127);
    EXPECT_TRUE(file.GetFileName().IsEmpty());
    EXPECT_TRUE(file.GetLocalPath().IsEmpty());
    EXPECT_FALSE(file.GetFileUpdate());

    CMarketInitAsk init;
    EXPECT_EQ(init.GetMarketID(), 127);
    EXPECT_EQ(init.GetServerVersion(), 0u);
    CMarketLimitMinuteAsk minute;
    EXPECT_EQ(minute.GetDate(), 0);
    EXPECT_EQ(minute.GetNoSend(), 0);
    EXPECT_EQ(minute.GetMarketID(), 127);
    // The limit data type starts at 1, not 0, so a request that never calls SetDataType still asks
    // for a kind. The container further down has the same default.
    EXPECT_EQ(static_cast<int>(minute.GetDataType()), 1);
    CMarketLimitNowAsk now;
    EXPECT_EQ(now.GetMarketID(), 127);
    EXPECT_EQ(static_cast<int>(now.GetDataType()), 1);
    CQuoteConnectAsk connect;
    EXPECT_EQ(connect.GetChannelType(), eQuoteMainChannel);
    EXPECT_EQ(connect.GetConnectNow(), 0);
    CQuoteConnectStatusAsk status;
    EXPECT_EQ(status.GetChannelType(), eQuoteMainChannel);
}

// ---------------------------------------------------------------------------------------------
// CLimitMiniute
// ---------------------------------------------------------------------------------------------
TEST(LimitMiniute, IndexRules)
{
    CLimitMiniute series;
    EXPECT_EQ(series.GetDate(), 0);
    EXPECT_EQ(series.GetTotalLimit(), 0.0f);
    EXPECT_TRUE(series.empty());
    EXPECT_EQ(series.GetMarketID(), 127);
    EXPECT_EQ(static_cast<int>(series.GetDataType()), 1);

    // Times 930 and 931 sit at indexes 0 and 1; the rules below turn on the size of 2.
    series.AddMinuteData({930, 1.5f});
    series.AddMinuteData({931, 2.5f});
    ASSERT_EQ(series.GetMinuteDataSize(), 2);

    series.UpdateMinuteData(2, {999, 9.0f});   // index equal to the size: nothing
    series.UpdateMinuteData(-1, {999, 9.0f});
    EXPECT_EQ(series.GetMinuteDataSize(), 2);
    EXPECT_EQ(series[1].m_dwTime, 931u);
    // The last valid index: the element is replaced in place and the size stays 2.
    series.UpdateMinuteData(1, {932, 3.5f});
    EXPECT_EQ(series[1].m_dwTime, 932u);

    // Outside the series: the shared default element, which a write does not spoil.
    LimitMinuteData& outside = series[2];
    // Comparing addresses shows that too high and negative indexes lead to the same element, which
    // lies outside the series.
    EXPECT_EQ(&outside, &series[-1]);
    EXPECT_EQ(outside.m_dwTime, 0u);
    // The next access out of range must read 0 again, so the element is reset on access and 1234
    // does not reach a later reader.
    outside.m_dwTime = 1234;
    EXPECT_EQ(series[5].m_dwTime, 0u);
    EXPECT_EQ(series.GetMinuteDataSize(), 2);

    // The copy has its own date and its own elements: setting its date leaves the series at 0, and
    // clearing the series at the end leaves 930 in the copy.
    CLimitMiniute copy = series;
    copy.SetDate(20260620);
    EXPECT_EQ(copy.GetMinuteDataSize(), 2);
    EXPECT_EQ(series.GetDate(), 0);
    // Grows from 2 to 5 elements, so the size counts places and not just the minutes that were
    // added.
    series.resize(5);
    EXPECT_EQ(series.GetMinuteDataSize(), 5);
    series.clear();
    EXPECT_TRUE(series.empty());
    EXPECT_EQ(copy[0].m_dwTime, 930u);
}

}  // namespace
