// The data-server request base: file names, head extensions, request texts,
// copying and the reply it keeps.
#include <cstring>

#include "DataServerAsk.h"
#include "dataclient/DataClient.h"
#include "DataServerExchangeCode.h"
#include "DataServerKit.h"
#include "DataServerRSA.h"

namespace {

// Checks what a single request object derives from its own fields, with no server and no
// configuration lookup. Fields are set through the public setters, or through a subclass for those
// that only the configuration fills, and the results are then compared: file name, head units,
// request text, framed body, copies and the kept reply. The component hook is shared by the whole
// process, so the case that replaces it has to put the old one back. A last case looks up exchange
// codes, which the file names also use.
class AskTest : public DataServerTest {};

// A request with its fields set directly, as the configuration would.
class TestAsk : public CDataServerDataBaseAsk {
public:
    void SetPattern(const char* pattern) { m_strFileNamePattern = pattern; }
    void SetCompress(bool on) { m_bNeedCompress = on; }
    void SetComponent(const char* name) { m_strComponentName = name; }
};

TEST_F(AskTest, FileNamesFromThePattern)
{
    // A pattern "#folder#name" splits at its two '#' marks. "#Finance#[code].dat" with code 600000
    // gives folder Finance and name 600000.dat. [exchangecode] comes from the market byte: 72
    // gives HK, and 5, which has no code, gives NONE.
    struct Row {
        const char* pattern;
        char market;
        const char* code;
        const char* expected;  // below the data-server folder; null: refused (empty)
        const char* folder;    // created folder below it, or null
    } rows[] = {
        {"#Finance#[code].dat", 0, "600000", "Finance\\600000.dat", "Finance"},
        {"[exchangecode]_[code].dat", 72, "00700", "HK_00700.dat", nullptr},
        {"[exchangecode].dat", 5, "1", "NONE.dat", nullptr},
        {"plain#name.dat", 0, "1", "plain#name.dat", nullptr},  // one '#': all of it is the name
        // Names that would leave the folder are refused and create nothing.
        {"#..#[code].dat", 0, "1", nullptr, nullptr},
        {"#a/b#x.dat", 0, "1", nullptr, nullptr},
        {"##x.dat", 0, "1", nullptr, nullptr},
        {"#Sub#..", 0, "1", nullptr, nullptr},
        {"#Sub#[code]", 0, "..", nullptr, nullptr},
        {"[code].dat", 0, "a\\b", nullptr, nullptr},
        {"", 0, "1", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        TestAsk ask;
        ask.SetPattern(row.pattern);
        ask.SetStockBase(CStockBase(row.market, row.code));
        // Asking for the name also creates the pattern's folder, which is why the checks below
        // look at the disk as well as the text.
        const CString got = ask.GetFileName();
        if (!row.expected) {
            EXPECT_TRUE(got.IsEmpty()) << got.GetString();
            // "#Sub#.." has an acceptable folder and a refused name. The name must therefore be
            // judged before the folder is made, or Sub would be left behind.
            EXPECT_FALSE(IsDirectory(PathIn("DataServer/Sub")));
            continue;
        }
        EXPECT_EQ(got, g_GetDataServerName() + "\\" + row.expected);
        if (row.folder) {
            EXPECT_TRUE(IsDirectory(PathIn(std::string("DataServer/") + row.folder)));
        }
    }
}

TEST_F(AskTest, AnExplicitFileNameWinsUntilCleared)
{
    TestAsk ask;
    ask.SetPattern("[code].dat");
    ask.SetStockBase(CStockBase(1, "000001"));
    // An explicit name is returned as given, without the data-server folder in front.
    ask.SetFileName("/elsewhere/x.dat");
    EXPECT_EQ(ask.GetFileName(), "/elsewhere/x.dat");
    // An empty name is no name: it removes the override, and the pattern applies again.
    ask.SetFileName("");
    EXPECT_EQ(ask.GetFileName(), g_GetDataServerName() + "\\000001.dat");
}

TEST_F(AskTest, HeadExtensionUnits)
{
    // The flags add units in a fixed order: subscription, compression, encryption. Cancelling does
    // not add a unit but turns the subscription's type 2 into 3.
    struct Row {
        bool sub, compress, framed, cancel;
        uint16_t max;
        std::vector<uint16_t> types;
    } rows[] = {
        {false, false, false, false, 4, {}},
        {true, false, false, false, 4, {2}},
        {true, false, false, true, 4, {3}},
        {false, true, true, false, 4, {5, 11}},
        {true, true, true, false, 4, {2, 5, 11}},
        {true, true, true, false, 2, {2, 5}},  // cut at max, in order
        {true, true, true, false, 0, {}},
    };
    for (const Row& row : rows) {
        TestAsk ask;
        ask.SetSubKey("SH600000");
        ask.SetSubFlag(row.sub);
        ask.SetCompress(row.compress);
        ask.SetEncryptionType(row.framed ? eEncryptionFramed : eEncryptionNone);
        // The total counts what the flags call for and ignores the room offered: with all three
        // set it is 3 even in the rows where max is 2 or 0.
        EXPECT_EQ(ask.GetPacketHeadExTotalNum(), (row.sub ? 1 : 0) + (row.compress ? 1 : 0) + (row.framed ? 1 : 0));
        TPacketHeadExUnit units[4];
        const uint16_t n = ask.EncodePacketHeadEx(row.cancel, row.max, units);
        ASSERT_EQ(n, row.types.size());
        for (uint16_t i = 0; i < n; ++i) {
            EXPECT_EQ(units[i].type, row.types[i]);
            if (units[i].type == 2 || units[i].type == 3) {
                ASSERT_EQ(units[i].length, 8);
                // The value is the bare key of 8 characters, so its terminator is not part of the
                // length.
                EXPECT_EQ(std::memcmp(units[i].value, "SH600000", 8), 0);
            } else {
                ASSERT_EQ(units[i].length, 2);
                uint16_t v = 0;
                // The flag units carry a two-byte 1. Copying it out avoids assuming that the value
                // pointer is aligned for a uint16_t.
                std::memcpy(&v, units[i].value, 2);
                EXPECT_EQ(v, 1);
            }
        }
    }
}

TEST_F(AskTest, RequestTextValues)
{
    CDataServerDataBaseAsk ask;
    ask.SetAskReqData("tradingcode=600000;code=1;md5=[md5];sym=[tradingcode];");
    // A plain substring search: the first match, inside "tradingcode", wins.
    EXPECT_EQ(ask.GetAskReqDataValue("code"), "600000");
    EXPECT_EQ(ask.GetAskReqDataValue("absent"), "");
    // An empty key yields an empty value rather than the start of the text.
    EXPECT_EQ(ask.GetAskReqDataValue(""), "");

    // An md5 value may hold hex digits only. A trading code may hold printable bytes except ';'
    // and '=', which would otherwise add fields: "1;PhoneNum=2" would turn one field into two.
    struct Row {
        const char* placeholder;
        const char* value;
        bool accepted;
    } rows[] = {
        {"[md5]", "0123456789abcdefABCDEF", true},
        {"[md5]", "", true},
        {"[md5]", "12;x=1", false},
        {"[md5]", "xyz", false},
        {"[tradingcode]", "600000.SSE", true},
        {"[tradingcode]", "\xC6\xBD\xB0\xB2", true},  // GBK bytes are printable
        {"[tradingcode]", "1;PhoneNum=2", false},
        {"[tradingcode]", "a=b", false},
        {"[tradingcode]", "a\nb", false},
        {"[tradingcode]", "a\x7F", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // Each row works on a copy, so the placeholders are still in the original for the next
        // one.
        CDataServerDataBaseAsk copy(ask);
        EXPECT_EQ(copy.SetAskDataValue(row.placeholder, row.value), row.accepted);
        // A refused value must leave the text exactly as it was, with the placeholder still in it.
        CString expected = ask.GetAskReqData();
        if (row.accepted)
            expected.Replace(row.placeholder, row.value);
        EXPECT_EQ(copy.GetAskReqData(), expected);
    }
    // Every occurrence is replaced.
    ask.SetAskDataValue("[tradingcode]", "1");
    // The key "tradingcode=" has no brackets, so only the placeholder in sym changes.
    EXPECT_EQ(ask.GetAskReqData(), "tradingcode=600000;code=1;md5=[md5];sym=1;");
}

TEST_F(AskTest, SettersKeepTheirBounds)
{
    CDataServerDataBaseAsk ask;
    // A new request has type 0xFFFF and is invalid until a message type is set, as it is further
    // down.
    EXPECT_FALSE(ask.IsValid());
    EXPECT_EQ(ask.GetAskType(), kDataServerDataAskType);
    EXPECT_EQ(ask.GetTimeOut(), 15000);
    ask.SetTimeOut(200);
    // A negative time-out is ignored, not clamped, so the 200 set before it stays.
    ask.SetTimeOut(-5);
    EXPECT_EQ(ask.GetTimeOut(), 200);
    ask.SetEncryptionType(eEncryptionFramed);
    // The cast forms a value outside the known encryption types. The setter drops it and keeps the
    // framed type, 1.
    ask.SetEncryptionType(static_cast<EEncryptionType>(2));
    EXPECT_EQ(ask.GetEncryptionType(), 1);
    ask.SetMessageType(0x120);
    EXPECT_TRUE(ask.IsValid());
    EXPECT_EQ(CDataServerConnectAsk().GetAskType(), kDataServerConnectAskType);
    EXPECT_EQ(CDataServerConnectStatusAsk().GetAskType(), kDataServerConnectStatusAskType);
}

TEST_F(AskTest, CopyRules)
{
    CDataServerDataBaseAsk a;
    a.SetMessageType(0x300);
    a.SetAskReqData("a=1;");
    a.SetSubKey("k");
    a.SetSubFlag(true);
    a.SetChannelAskIndex(7);
    // Without this the parse flag would be on with no component named, and the reply would be
    // dropped, leaving no bytes for the copy to take.
    a.SetNeedParseRsp(false);
    a.OnResponse(0, nullptr, 0, const_cast<char*>("reply"), 5);

    CDataServerDataBaseAsk copy(a);  // everything, with its own bytes
    EXPECT_EQ(copy.GetChannelAskIndex(), 7);
    ASSERT_EQ(copy.GetRspDataLen(), 5);
    // Different addresses with equal bytes: the copy has its own buffer and does not depend on the
    // life of the original.
    EXPECT_NE(copy.GetRspData(), a.GetRspData());
    EXPECT_EQ(std::memcmp(copy.GetRspData(), "reply", 5), 0);

    CDataServerDataBaseAsk assigned;  // the fields up to the sub flag only
    // The index and result code get values that differ from the source's 7 and 0, so an assignment
    // that overwrote them would show.
    assigned.SetChannelAskIndex(3);
    assigned.SetResultCode(9);
    assigned = a;
    EXPECT_EQ(assigned.GetMessageType(), 0x300);
    EXPECT_EQ(assigned.GetAskReqData(), "a=1;");
    EXPECT_TRUE(assigned.IsSubMessage());
    EXPECT_EQ(assigned.GetChannelAskIndex(), 3);
    EXPECT_EQ(assigned.GetResultCode(), 9);
    EXPECT_EQ(assigned.GetRspDataLen(), 0);

    CDataServerConnectAsk c1, c2;
    c1.SetServerSiteUser("u", "p");
    c1.SetMessageType(5);
    c2 = c1;  // the connect part only
    CString user, password;
    c2.GetServerSiteUserPWD(user, password);
    EXPECT_EQ(user, "u");
    // The type 5 of c1 belongs to the base part, which this assignment leaves alone, so c2 still
    // has the default.
    EXPECT_EQ(c2.GetMessageType(), 0xFFFF);
    CDataServerConnectAsk c3(c1);
    EXPECT_EQ(c3.GetMessageType(), 5);
}

TEST_F(AskTest, ResponsesKeptDroppedOrHandedToTheComponent)
{
    // The counters are static so that the hook, a lambda without captures, can reach them.
    static int s_calls = 0;
    static unsigned s_length = 0;
    TDataServerComponentHook old = SetDataServerComponentHook(
        [](const CString& component, CDataServerDataBaseAsk*, const void*, unsigned length) {
            EXPECT_EQ(component, "Store");
            ++s_calls;
            s_length = length;
        });
    TestAsk kept, dropped, parsed;
    // The three requests cover the choices: flag off, flag on without a component, and flag on
    // with one. Only the last reaches the hook.
    kept.SetNeedParseRsp(false);
    parsed.SetComponent("Store");
    char body[] = "abc";
    kept.OnResponse(0, nullptr, 0, body, 3);
    dropped.OnResponse(0, nullptr, 0, body, 3);  // parse flag on, no component: dropped
    parsed.OnResponse(0, nullptr, 0, body, 3);
    EXPECT_EQ(kept.GetRspDataLen(), 3);
    EXPECT_EQ(dropped.GetRspDataLen(), 0);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(s_length, 3u);
    // A failure keeps only its code.
    kept.OnResponse(3, nullptr, 0, nullptr, 0);
    EXPECT_EQ(kept.GetResultCode(), 3);
    // The bytes of the earlier success survive the failure, so a length above 0 does not mean that
    // the latest reply succeeded.
    EXPECT_EQ(kept.GetRspDataLen(), 3);
    // The hook outlives this case. Left in place, it would take the replies of later requests that
    // name a component.
    SetDataServerComponentHook(old);
}

TEST_F(AskTest, FramedBodiesAndTheirRefusal)
{
    CDataServerDataBaseAsk ask;
    ask.SetAskReqData("code=600000;");
    // Starts at a value that is neither 0 nor 1, so the checks show that the call wrote it.
    uint16_t allocated = 9;
    int length = 0;
    const char* plain = ask.GetEncryptionAskReqData(allocated, length);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(length, 12);
    // Without encryption the result points into the request's own text, 5 + 6 + 1 = 12 bytes.
    // Nothing was allocated, and the pointer is good only while that text is unchanged.
    EXPECT_EQ(plain, ask.GetAskReqData().GetString());

    ask.SetEncryptionType(eEncryptionFramed);
    const char* frame = ask.GetEncryptionAskReqData(allocated, length);
    // 1 tells the caller that the frame is a separate buffer, which has to go back through
    // FreeEncryptionAskReqData.
    ASSERT_EQ(allocated, 1);
    char* opened = nullptr;
    ASSERT_EQ(DecryptPacket(frame, length, opened), 12);
    EXPECT_EQ(std::memcmp(opened, "code=600000;", 12), 0);
    // DecryptPacket allocates the opened text with its own new[], apart from the frame, so the two
    // are released separately.
    delete[] opened;
    ask.FreeEncryptionAskReqData(allocated, length, frame);
    EXPECT_EQ(frame, nullptr);

    // An empty text cannot be framed: refused with a length below 1, nothing allocated.
    ask.SetAskReqData("");
    frame = ask.GetEncryptionAskReqData(allocated, length);
    EXPECT_EQ(allocated, 0);
    // The length is the sign of refusal. The allocated flag is 0 for an unencrypted body too, so
    // it cannot tell the two apart.
    EXPECT_LT(length, 1);
}

// An id without a code, such as 5, and one below the range, such as -3, both give "NONE" instead
// of a null pointer, so the result can be used as text directly.
TEST(ExchangeCode, Table)
{
    EXPECT_STREQ(MarketIDToDataServerExchangeCode(0), "SSE");
    EXPECT_STREQ(MarketIDToDataServerExchangeCode(72), "HK");
    EXPECT_STREQ(MarketIDToDataServerExchangeCode(77), "QT");
    EXPECT_STREQ(MarketIDToDataServerExchangeCode(5), "NONE");
    EXPECT_STREQ(MarketIDToDataServerExchangeCode(-3), "NONE");
}

}  // namespace
