// The ten market and stock variants: record defaults, XML attributes at their
// offsets, status rules, market classes and the per-stock getters.
#include <functional>
#include <map>

#include <tinyxml.h>

#include "MarketTestKit.h"

#include "ClassManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "StockNowRecord.h"

namespace {

// Bytes to lay over a record at an offset. The tests use it both ways: to write the record they
// expect and to set a field before a getter is asked.
struct Patch {
    int offset;
    std::vector<uint8_t> bytes;
};
Patch U8(int off, uint8_t v) { return {off, {v}}; }
// The terminator is part of the patch, so "PFYH" covers five bytes. Text that fills its field
// without a terminator needs a plain byte list, as BaseStock has in the GZ status case.
Patch Txt(int off, const char* s) { return {off, std::vector<uint8_t>(s, s + std::strlen(s) + 1)}; }
template <class T>
Patch Val(int off, T v)
{
    // The parentheses make sizeof(T) zero bytes; braces would make a single byte holding the
    // number sizeof(T). The value is then copied in the machine's byte order.
    Patch p{off, std::vector<uint8_t>(sizeof(T))};
    std::memcpy(p.bytes.data(), &v, sizeof(T));
    return p;
}

// A new record of the market's layout (what NewRecordArray gives), with the
// type word set.
std::vector<uint8_t> NewRecordBytes(CMarketImpl* m, uint16_t type = 0x201)
{
    // The record is copied out by GetRecordSize(), which depends on the market, and not by
    // sizeof(TStockDataRecord). The caller of NewRecordArray releases the array, here as bytes.
    TStockDataRecord* r = m->NewRecordArray(1);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + m->GetRecordSize());
    delete[] reinterpret_cast<uint8_t*>(r);
    std::memcpy(bytes.data() + 11, &type, 2);
    return bytes;
}

// Takes the record by value, so the caller's bytes stay as they were. Patches go on in list order,
// and each must end within the record.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, const std::vector<Patch>& patches)
{
    for (const Patch& p : patches)
        std::memcpy(bytes.data() + p.offset, p.bytes.data(), p.bytes.size());
    return bytes;
}

TStockDataRecord* AsRecord(std::vector<uint8_t>& bytes) { return reinterpret_cast<TStockDataRecord*>(bytes.data()); }

// Owns the parsed document, so an element from elem() lives no longer than this object. A
// temporary Xml inside a call lasts to the end of that statement, which covers the reader's work.
struct Xml {
    explicit Xml(const char* text) { doc.Parse(text); }
    const TiXmlElement* elem() const { return doc.FirstChildElement(); }
    TiXmlDocument doc;
};

}  // namespace

// Builds the expected record from zeros, 255 at byte 17, 100 at byte 20 and the variant's own
// patches, then compares whole records, so a byte that a variant sets beyond these fails too.
TEST_F(MarketTest, NewRecordArrayDefaultsPerVariant)
{
    struct Case {
        char id;
        int size;
        std::vector<Patch> defaults;
    };
    // Market 0 starts byte 128 at 0xFF, which IsRegistration takes as a sign to answer from the
    // stock's type. Market 6 starts two status letters at 'N', the offer status at 'F' and the
    // issue mode at -1, so a zeroed record is not the same as a new one.
    const Case cases[] = {
        {0, 131, {U8(128, 0xFF)}},
        {1, 133, {U8(130, 0xFF)}},
        {7, 65, {U8(59, 'N'), U8(60, 'N')}},
        {6, 117, {U8(62, 'N'), U8(63, 'N'), U8(93, 'F'), Val<int32_t>(102, -1)}},
        {72, 104, {U8(94, '0'), U8(95, '0')}},
        {65, 100, {Val<uint16_t>(94, 1)}},
        {70, 118, {}},
        {76, 68, {}},
        {77, 94, {}},
        {79, 94, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        MarketPtr m = NewMarket(c.id);
        ASSERT_EQ(m->GetRecordSize(), c.size);
        EXPECT_EQ(m->GetStockFileVersion(), 1001);
        EXPECT_EQ(m->NewRecordArray(0), nullptr);
        EXPECT_EQ(m->NewStockArray(0), nullptr);
        TStockDataRecord* r = m->NewRecordArray(2);
        std::vector<uint8_t> expected(static_cast<size_t>(c.size), 0);
        expected[17] = 255;
        expected[20] = 100;
        expected = Patched(expected, c.defaults);
        // The second record starts c.size bytes after the first; stepping by the base struct's
        // size would compare the wrong bytes in a longer variant.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(r) + i * c.size, expected.data(), expected.size()));
        delete[] reinterpret_cast<uint8_t*>(r);
    }
}

namespace {

// A stock object of type TStock built the way the market load builds it
// (default-initialised in storage it got from the allocator) on bytes left
// dirty by earlier use: every member must still start at its default.
template <class TStock>
void ExpectDefaultsOnDirtyStorage()
{
    alignas(TStock) unsigned char storage[sizeof(TStock)];
    // With 0xA5 in every byte, a member that no initialiser sets would read as rubbish or as a
    // non-null pointer and fail a check below.
    std::memset(storage, 0xA5, sizeof(storage));
    // No parentheses after TStock: with them the language may zero the storage first, and a member
    // left unset would pass unseen. The leading :: takes the global placement form even if the
    // class has its own operator new.
    TStock* p = ::new (static_cast<void*>(storage)) TStock;
    EXPECT_EQ(p->GetIndex(), -1);
    EXPECT_EQ(p->GetMarketID(), 127);
    EXPECT_EQ(p->GetMarket(), nullptr);
    EXPECT_EQ(p->GetCodeKey(), 0u);
    EXPECT_FALSE(p->HasLowerCode());
    EXPECT_EQ(p->GetUpdateCount(), 0);
    EXPECT_EQ(p->m_ReportBufCache.m_pBuf, nullptr);
    EXPECT_EQ(p->m_ReportBufCache.m_nEpoch, 0u);
    EXPECT_EQ(p->GetKLineCache(), nullptr);
    EXPECT_EQ(p->GetMinuteCache(), nullptr);
    EXPECT_EQ(p->GetTraceCache(), nullptr);
    EXPECT_EQ(p->GetCapitalFlowData(), nullptr);
    p->~TStock();  // frees its (null) history caches
}

}  // namespace

TEST_F(MarketTest, StockObjectsBuiltOnDirtyStorageStartAtTheirDefaults)
{
    ExpectDefaultsOnDirtyStorage<CStockImplSH>();  // with the capital-flow member
    ExpectDefaultsOnDirtyStorage<CStockImplSZ>();
    ExpectDefaultsOnDirtyStorage<CStockImplHK>();
    ExpectDefaultsOnDirtyStorage<CStockImplFutures>();
}

// Three readers fill the same record from different attribute names: the init form has Name,
// LongName and Spell, the brief form NM, LNM and SP, and the ext form takes the name alone. In the
// ext rows LongName, Spell and Factor are there to be ignored.
TEST_F(MarketTest, InitBriefAndExtAttributesLandAtTheirOffsets)
{
    enum Source { Init, Brief, Ext };
    struct Case {
        const char* what;
        char id;
        uint16_t type;
        Source source;
        const char* xml;
        std::vector<Patch> expect;  // on top of the new record
    };
    // Text is trimmed and cut to its field: " PFYH " lands as "PFYH", and "ABCDEFGHIJK" keeps
    // eight characters because market 0's name has its terminator at 42 and the next field starts
    // at 43. Market 1 has room for ten characters and market 76 for sixteen. A fund in market 0 or
    // 1 puts its short name at 34 and its full name in the long field; without a ShortName, 34
    // stays empty.
    const Case cases[] = {
        {"SH share init", 0, 0x201, Init, R"(<Stock Name=" PFYH " LongName="Pudong Bank" Spell="pfyh"/>)",
         {Txt(34, "PFYH"), Txt(43, "Pudong Bank"), Txt(84, "pfyh"), U8(33, 1)}},
        {"SH fund init", 0, 0x500, Init, R"(<Stock Name="Long Fund" ShortName="LF"/>)",
         {Txt(34, "LF"), Txt(43, "Long Fund")}},
        {"SH fund without ShortName", 0, 0x500, Init, R"(<Stock Name="Long Fund"/>)", {Txt(43, "Long Fund")}},
        {"SH share brief", 0, 0x201, Brief, R"(<SK NM="ABCDEFGHIJK" LNM="L" SP="x"/>)",
         {Txt(34, "ABCDEFGH"), Txt(43, "L"), Txt(84, "x"), U8(33, 1)}},
        {"SH fund brief", 0, 0x500, Brief, R"(<SK NM="Fund" SNM="F"/>)", {Txt(34, "F"), Txt(43, "Fund")}},
        {"SH ext", 0, 0x201, Ext, R"(<Stock Name="PFYH" LongName="ignored"/>)", {Txt(34, "PFYH")}},
        {"SZ share init", 1, 0x201, Init, R"(<Stock Name="PAYH123456" LongName="Ping An" Spell="payh"/>)",
         {Txt(34, "PAYH123456"), Txt(45, "Ping An"), Txt(86, "payh"), U8(33, 1)}},
        {"BJ init", 7, 0x201, Init, R"(<Stock Name="BJName" Spell="bj"/>)", {Txt(34, "BJName"), Txt(43, "bj"), U8(33, 1)}},
        {"BJ brief", 7, 0x201, Brief, R"(<SK NM="BJ2" SP="b2"/>)", {Txt(34, "BJ2"), Txt(43, "b2"), U8(33, 1)}},
        {"BJ ext", 7, 0x201, Ext, R"(<Stock Name="BJ3" Spell="no"/>)", {Txt(34, "BJ3")}},
        {"GZ init", 6, 0x212, Init, R"(<Stock Name="GZName" Spell="gz"/>)", {Txt(34, "GZName"), Txt(43, "gz")}},
        {"HK brief", 72, 0x201, Brief, R"(<SK NM="Tencent" SP="tx"/>)", {Txt(34, "Tencent"), Txt(64, "tx")}},
        {"Futures init", 65, 0x601, Init, R"(<Stock Name="IF" Factor="10" PreSettlePrice="3500.5"/>)",
         {Txt(34, "IF"), Val<uint16_t>(94, 10), Val<float>(96, 3500.5f)}},
        {"Futures brief", 65, 0x601, Brief, R"(<SK NM="RU" FC="5" PST="12.5"/>)",
         {Txt(34, "RU"), Val<uint16_t>(94, 5), Val<float>(96, 12.5f)}},
        {"LOF init", 70, 0x500, Init, R"(<Stock Name="LOF Fund" Spell="lof"/>)", {Txt(34, "LOF Fund"), Txt(75, "lof")}},
        {"HY ext", 76, 0x100, Ext, R"(<Stock Name="Banks"/>)", {Txt(34, "Banks")}},
        {"ZZINDEX brief", 77, 0x100, Brief, R"(<SK NM="CSI" SP="c"/>)", {Txt(34, "CSI"), Txt(64, "c")}},
        {"Forex init", 79, 0x900, Init, R"(<Stock Name="USDCNY" Spell="u"/>)", {Txt(34, "USDCNY"), Txt(64, "u")}},
        {"SZ fund brief", 1, 0x500, Brief, R"(<SK NM="SZ Fund" SNM="SZF" SP="f"/>)",
         {Txt(34, "SZF"), Txt(45, "SZ Fund"), Txt(86, "f"), U8(33, 1)}},
        {"SZ ext", 1, 0x201, Ext, R"(<Stock Name="PAYH"/>)", {Txt(34, "PAYH")}},
        {"GZ brief", 6, 0x212, Brief, R"(<SK NM="GZ2" SP="g2"/>)", {Txt(34, "GZ2"), Txt(43, "g2")}},
        {"GZ ext", 6, 0x212, Ext, R"(<Stock Name="GZ3" Spell="no"/>)", {Txt(34, "GZ3")}},
        {"HK init", 72, 0x201, Init, R"(<Stock Name="HSBC" Spell="hs"/>)", {Txt(34, "HSBC"), Txt(64, "hs")}},
        {"HK ext", 72, 0x201, Ext, R"(<Stock Name="HSBC"/>)", {Txt(34, "HSBC")}},
        {"Futures ext", 65, 0x601, Ext, R"(<Stock Name="CU" Factor="7"/>)", {Txt(34, "CU")}},
        {"LOF brief", 70, 0x500, Brief, R"(<SK NM="LOF2" SP="l2"/>)", {Txt(34, "LOF2"), Txt(75, "l2")}},
        {"LOF ext", 70, 0x500, Ext, R"(<Stock Name="LOF3"/>)", {Txt(34, "LOF3")}},
        {"HY init", 76, 0x100, Init, R"(<Stock Name="0123456789ABCDEFGH" Spell="hy"/>)",
         {Txt(34, "0123456789ABCDEF"), Txt(51, "hy")}},
        {"HY brief", 76, 0x100, Brief, R"(<SK NM="HY2" SP="h2"/>)", {Txt(34, "HY2"), Txt(51, "h2")}},
        {"ZZINDEX init", 77, 0x100, Init, R"(<Stock Name="CSI300" Spell="c3"/>)", {Txt(34, "CSI300"), Txt(64, "c3")}},
        {"ZZINDEX ext", 77, 0x100, Ext, R"(<Stock Name="CSI500"/>)", {Txt(34, "CSI500")}},
        {"Forex brief", 80, 0x900, Brief, R"(<SK NM="EURCNY" SP="e"/>)", {Txt(34, "EURCNY"), Txt(64, "e")}},
        {"Forex ext", 81, 0x900, Ext, R"(<Stock Name="JPYCNY"/>)", {Txt(34, "JPYCNY")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarketPtr m = NewMarket(c.id);
        std::vector<uint8_t> rec = NewRecordBytes(m.get(), c.type);
        // Taken from the record before the read, so the comparison at the end covers the whole
        // record: a write outside the listed offsets fails as well as a missing one.
        const std::vector<uint8_t> expected = Patched(rec, c.expect);
        Xml x(c.xml);
        ASSERT_NE(x.elem(), nullptr);
        switch (c.source) {
        case Init:
            EXPECT_TRUE(m->ReadInitStockXml(x.elem(), 0, AsRecord(rec)));
            break;
        case Brief:
            m->ReadBriefInitStockXml(x.elem(), 0, AsRecord(rec), nullptr);
            break;
        case Ext:
            EXPECT_TRUE(m->ReadExtStockXml(x.elem(), 0, AsRecord(rec)));
            break;
        }
        EXPECT_EQ(rec, expected);
    }
}

// An attribute that is given beats the type default, and a missing one takes the default even if
// the record already holds a value. After the first read the factor is 300 and the price 1.5; the
// second, on the same record, gives factor 2 and puts 4000 over the 1.5.
TEST_F(MarketTest, FuturesBriefFallsBackToTheTypeDefaults)
{
    MarketPtr m = NewMarket(65);
    TBriefDefaultProperty dp;
    dp.wType = 0x601;
    dp.wFactor = 300;
    dp.fPreSettle = 4000.0f;
    std::vector<uint8_t> rec = NewRecordBytes(m.get(), 0x601);
    Xml noFc(R"(<SK NM="IF2406" PST="1.5"/>)");
    m->ReadBriefInitStockXml(noFc.elem(), 0, AsRecord(rec), &dp);
    EXPECT_EQ(RecordField<uint16_t>(AsRecord(rec), 94), 300);
    EXPECT_FLOAT_EQ(RecordField<float>(AsRecord(rec), 96), 1.5f);
    Xml noPst(R"(<SK NM="IF2406" FC="2"/>)");
    m->ReadBriefInitStockXml(noPst.elem(), 0, AsRecord(rec), &dp);
    EXPECT_EQ(RecordField<uint16_t>(AsRecord(rec), 94), 2);
    EXPECT_FLOAT_EQ(RecordField<float>(AsRecord(rec), 96), 4000.0f);
    // Without any factor the new record's 1 stays.
    std::vector<uint8_t> plain = NewRecordBytes(m.get(), 0x601);
    m->ReadBriefInitStockXml(noPst.elem(), 0, AsRecord(plain), nullptr);
    // The assignment inside the call hands the reader a new record, so the 1 checked next comes
    // from NewRecordArray and not from the FC of the call before.
    m->ReadBriefInitStockXml(Xml(R"(<SK NM="X"/>)").elem(), 0, AsRecord(plain = NewRecordBytes(m.get(), 0x601)),
                             nullptr);
    EXPECT_EQ(RecordField<uint16_t>(AsRecord(plain), 94), 1);
    Xml init(R"(<Stock Name="X"/>)");
    m->ReadInitStockXml(init.elem(), 0, AsRecord(plain));
    EXPECT_EQ(RecordField<uint16_t>(AsRecord(plain), 94), 1);
    EXPECT_FLOAT_EQ(RecordField<float>(AsRecord(plain), 96), 0.0f);
}

// Each case is read three times on one record: twice with the same entry, which must give the same
// bytes, and once with an empty entry. A status entry therefore describes the whole status, and
// what it leaves out does not keep its earlier value.
TEST_F(MarketTest, StatusAttributesLandAtTheirOffsetsAndApplyingTwiceGivesTheSameBytes)
{
    struct Case {
        const char* what;
        char id;
        uint16_t type;
        const char* xml;
        std::vector<Patch> expect;
        bool read;
    };
    // One entry for several types shows what the type filters out: in market 0 BondParams lands
    // for 0x301 alone and IsFundHigherRise for 0x500 alone. Market 1 keeps the fields two bytes
    // further on, with the bond parameter at 127 and not 125.
    const char* kSh = R"(<S DiffVotingRight="1" NotyetProfitable="1" IsRegistration="0" IsVIE="1" BondParams="2" IsFundHigherRise="1"/>)";
    // DayTrading="255" is stored as -1 by market 7, in four bytes. In the GZ row BaseStock has ten
    // characters and fills 65 to 74 with no terminator. GgtType is two flags: its first character
    // goes to byte 95 and its second to 94, and with a single character neither changes. The HK
    // trading statuses are read as hexadecimal, so "1A" gives 26.
    const Case cases[] = {
        {"SH share", 0, 0x201, kSh, {U8(126, 1), U8(127, 1), U8(128, 0), U8(129, 1)}, true},
        {"SH bond", 0, 0x301, kSh, {U8(125, 2), U8(126, 1), U8(127, 1), U8(128, 0), U8(129, 1)}, true},
        {"SH fund", 0, 0x500, kSh, {U8(126, 1), U8(127, 1), U8(128, 0), U8(129, 1), U8(130, 1)}, true},
        {"SZ bond", 1, 0x301, kSh, {U8(127, 2), U8(128, 1), U8(129, 1), U8(130, 0), U8(131, 1)}, true},
        {"BJ", 7, 0x201,
         R"(<S rr="5" DiffVotingRight="1" StockLevel="B" Multi_Level="2" TransferStatus="Y" DividendStatus="D" DayTrading="255"/>)",
         {Val<int32_t>(52, 5), U8(56, 1), U8(57, 'B'), U8(58, 2), U8(59, 'Y'), U8(60, 'D'), Val<int32_t>(61, -1)},
         true},
        {"GZ", 6, 0x21A,
         R"(<S Multi_Level="2" DiffVotingRight="1" Valuedate="20240101" DividendRate="0.25" TransferStatus="Y" DividendStatus="D" StockLevel="A" BaseStock="8300001234" Sellback="1" TransferShares="1" xxzgb="123456789012" xxgprq="20240102" xxdqr="20240203" offerstatus="T" xxmbxl="1000" xxzxsbsl="100" IssueMode="3" OfferStock="OFFER" DayTrading="1"/>)",
         {U8(52, 2), U8(53, 1), Val<int32_t>(54, 20240101), Val<float>(58, 0.25f), U8(62, 'Y'), U8(63, 'D'),
          U8(64, 'A'), Patch{65, {'8', '3', '0', '0', '0', '0', '1', '2', '3', '4'}}, U8(75, 1), U8(76, 1),
          Val<int64_t>(77, 123456789012LL), Val<int32_t>(85, 20240102), Val<int32_t>(89, 20240203), U8(93, 'T'),
          Val<int32_t>(94, 1000), Val<int32_t>(98, 100), Val<int32_t>(102, 3), Txt(106, "OFFER"), U8(116, 1)},
         true},
        {"GZ dividend rate only for its types", 6, 0x212, R"(<S DividendRate="0.25"/>)", {}, true},
        {"HK 72", 72, 0x201, R"(<S GgtType="10" SGTTradingStatus="1A" HGTTradingStatus="ff"/>)",
         {U8(95, '1'), U8(94, '0'), Val<int32_t>(96, 0x1A), Val<int32_t>(100, 0xFF)}, true},
        {"HK short GgtType", 72, 0x201, R"(<S GgtType="1"/>)", {}, true},
        {"HK market 18 reads nothing", 18, 0x201, R"(<S GgtType="11"/>)", {}, false},
        {"LOF", 70, 0x500, R"(<S IsIndex="1" IsFinance="1"/>)", {U8(116, 1), U8(117, 1)}, true},
        {"Futures reads nothing", 65, 0x601, R"(<S IsIndex="1"/>)", {}, false},
        {"HY reads nothing", 76, 0x100, R"(<S IsIndex="1"/>)", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarketPtr m = NewMarket(c.id);
        std::vector<uint8_t> rec = NewRecordBytes(m.get(), c.type);
        const std::vector<uint8_t> expected = Patched(rec, c.expect);
        Xml x(c.xml);
        EXPECT_EQ(m->ReadStockStatusXml(x.elem(), nullptr, AsRecord(rec)), c.read);
        EXPECT_EQ(rec, expected);
        EXPECT_EQ(m->ReadStockStatusXml(x.elem(), nullptr, AsRecord(rec)), c.read);
        EXPECT_EQ(rec, expected);
        // An empty status entry puts every status field back to its default.
        Xml empty("<S/>");
        m->ReadStockStatusXml(empty.elem(), nullptr, AsRecord(rec));
        if (c.read) {
            // The two GZ codes are reset by their first byte only.
            std::vector<uint8_t> want = NewRecordBytes(m.get(), c.type);
            // The base stock at 65 and the offer stock at 106 are ten bytes each. With the first
            // byte zeroed they read as empty, while the nine behind it, from 66 and from 107,
            // still hold the text of the last entry.
            if (c.id == 6) {
                std::memcpy(want.data() + 66, expected.data() + 66, 9);
                std::memcpy(want.data() + 107, expected.data() + 107, 9);
            }
            EXPECT_EQ(rec, want);
        }
    }
}

// A bond entry without BondParams clears the byte, so a value from an earlier entry does not live
// on. For a share the attribute is passed over and the byte stays at 0.
TEST_F(MarketTest, ShBondWithoutBondParamsEndsAtZero)
{
    MarketPtr m = NewMarket(0);
    std::vector<uint8_t> rec = NewRecordBytes(m.get(), 0x301);
    m->ReadStockStatusXml(Xml(R"(<S BondParams="1"/>)").elem(), nullptr, AsRecord(rec));
    EXPECT_EQ(rec[125], 1);
    m->ReadStockStatusXml(Xml(R"(<S IsVIE="1"/>)").elem(), nullptr, AsRecord(rec));
    EXPECT_EQ(rec[125], 0);
    std::vector<uint8_t> share = NewRecordBytes(m.get(), 0x201);
    m->ReadStockStatusXml(Xml(R"(<S BondParams="1"/>)").elem(), nullptr, AsRecord(share));
    EXPECT_EQ(share[125], 0);
}

// Market 18 uses the HK record but its status entries are not read, so the flags are set through
// the struct. ResetStockStatus still clears them in both records. For GZ the reset value of the
// issue mode is -1, not 0.
TEST_F(MarketTest, ResetStockStatusResetsEveryRecordAndHkWhateverTheMarket)
{
    MarketPtr hk = BuildMarket(18, std::vector<std::string>{"00700", "09988"});
    for (int i = 0; i < 2; ++i) {
        auto* r = reinterpret_cast<TStockDataRecordHK*>(hk->GetStockRecord(i));
        r->m_cHGT = '1';
        r->m_cSGT = '1';
        r->m_nSGTTradingStatus = 7;
    }
    Xml x(R"(<S GgtType="00"/>)");
    EXPECT_FALSE(hk->ReadStockStatusXml(x.elem(), hk->GetStock(0), hk->GetStockRecord(0)));
    EXPECT_TRUE(hk->GetStock(0)->IsSupportHGT());  // untouched in market 18
    hk->ResetStockStatus();
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(hk->GetStock(i)->IsSupportHGT());
        EXPECT_FALSE(hk->GetStock(i)->IsSupportSGT());
        EXPECT_EQ(hk->GetStock(i)->GetSGTTradingStatus(), 0);
    }
    MarketPtr gz = BuildMarket(6, std::vector<std::string>{"830001"});
    reinterpret_cast<TStockDataRecordGZ*>(gz->GetStockRecord(0))->m_nIssueMode = 4;
    gz->ResetStockStatus();
    EXPECT_EQ(gz->GetStock(0)->GetGZIssueMode(), -1);
}

// Eligibility is the character '1' in a flag byte, not a number. "10" sets the SGT flag and leaves
// the HGT one at '0'; the struct is then written the other way round to show that the two getters
// do not read each other's byte.
TEST_F(MarketTest, HkConnectEligibility)
{
    MarketPtr m = BuildMarket(72, std::vector<std::string>{"00700"});
    const CStockImpl* s = m->GetStock(0);
    EXPECT_FALSE(s->IsSupportHGT());  // both '0' in a new record
    EXPECT_FALSE(s->IsSupportSGT());
    m->ReadStockStatusXml(Xml(R"(<S GgtType="10"/>)").elem(), m->GetStock(0), m->GetStockRecord(0));
    EXPECT_TRUE(s->IsSupportSGT());
    EXPECT_FALSE(s->IsSupportHGT());
    auto* r = reinterpret_cast<TStockDataRecordHK*>(m->GetStockRecord(0));
    r->m_cHGT = '1';
    r->m_cSGT = '0';
    EXPECT_TRUE(s->IsSupportHGT());
    EXPECT_FALSE(s->IsSupportSGT());
}

// The live record and the static one fill each other's gaps. A live previous close that is not
// about zero wins and is copied to the static record; otherwise the static value is copied to the
// live one.
TEST_F(MarketTest, SyncPrevClose)
{
    struct Case {
        char id;
        uint16_t type;
        float nowPrev, staticPrev, nowPre, staticPre;
        float wantNowPrev, wantStaticPrev, wantNowPre, wantStaticPre;
    };
    // 12.5 against 10 gives 12.5 on both sides, 0.000001 counts as zero and gives 10, and -3
    // counts as a price. The second pair, for futures types, is filled where one side is zero: 0
    // and 7 become 7 and 7, 8 and 0 become 8 and 8, but 8 and 7 both stay.
    const Case cases[] = {
        {0, 0x201, 12.5f, 10.0f, 0, 0, 12.5f, 12.5f, 0, 0},
        {0, 0x201, 0.000001f, 10.0f, 0, 0, 10.0f, 10.0f, 0, 0},
        {0, 0x201, -3.0f, 10.0f, 0, 0, -3.0f, -3.0f, 0, 0},
        {65, 0x601, 0, 10.0f, 0, 7.0f, 10.0f, 10.0f, 7.0f, 7.0f},
        {65, 0x601, 0, 10.0f, 8.0f, 0, 10.0f, 10.0f, 8.0f, 8.0f},
        {65, 0x601, 0, 10.0f, 8.0f, 7.0f, 10.0f, 10.0f, 8.0f, 7.0f},
        {65, 0x101, 0, 10.0f, 0, 7.0f, 10.0f, 10.0f, 0, 7.0f},  // not a futures type
    };
    for (const Case& c : cases) {
        MarketPtr m = NewMarket(c.id);
        std::vector<uint8_t> rec = NewRecordBytes(m.get(), c.type);
        AsRecord(rec)->m_fPrevClose = c.staticPrev;
        if (c.id == 65)
            SetRecordField<float>(AsRecord(rec), 96, c.staticPre);
        TStockNowRecord now{};
        std::memcpy(now.m_Bytes + 8, &c.nowPrev, 4);
        std::memcpy(now.m_Bytes + 137, &c.nowPre, 4);
        m->SyncPrevClose(&now, AsRecord(rec));
        float f;
        std::memcpy(&f, now.m_Bytes + 8, 4);
        EXPECT_FLOAT_EQ(f, c.wantNowPrev);
        EXPECT_FLOAT_EQ(AsRecord(rec)->m_fPrevClose, c.wantStaticPrev);
        std::memcpy(&f, now.m_Bytes + 137, 4);
        EXPECT_FLOAT_EQ(f, c.wantNowPre);
        if (c.id == 65) {
            EXPECT_FLOAT_EQ(RecordField<float>(AsRecord(rec), 96), c.wantStaticPre);
        }
    }
}

// ---- getters ----
namespace {

using Getter = std::function<double(const CStockImpl&)>;
// One getter with the bytes that feed it. expected is the answer with these bytes in the record;
// noRecord is the answer when the stock has no market or its index has no record.
struct GetterCase {
    const char* name;
    Getter get;
    Patch value;
    double expected;
    double noRecord;
};

#define G(fn) [](const CStockImpl& s) { return static_cast<double>(s.fn()); }

// unbound must be of the variant's own class, because the answers without a record are the
// variant's; it comes by reference, so the overrides are the ones called. A new market per case
// keeps the bytes of one case out of the next.
void CheckGetters(char id, uint16_t type, CStockImpl& unbound, const std::vector<GetterCase>& cases)
{
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of market " + std::to_string(id));
        MarketPtr m = BuildMarket(id, std::vector<StockSpec>{{"A1", type}});
        TStockDataRecord* r = m->GetStockRecord(0);
        std::memcpy(reinterpret_cast<uint8_t*>(r) + c.value.offset, c.value.bytes.data(), c.value.bytes.size());
        CStockImpl& bound = *m->GetStock(0);
        EXPECT_DOUBLE_EQ(c.get(bound), c.expected);
        EXPECT_DOUBLE_EQ(c.get(unbound), c.noRecord);  // no market
        bound.m_nIndex = 1;                             // a market without a record at the index
        EXPECT_DOUBLE_EQ(c.get(bound), c.noRecord);
        bound.m_nIndex = 0;
    }
}

// The getters a variant leaves to the base, with a record whose every tail
// byte is set: the base defaults whatever the record holds.
std::vector<GetterCase> BaseGetterCases(int recordSize)
{
    // For a 118-byte record this sets bytes 32 to 117. The filler is the character '1', which the
    // HK getters take as yes, so a base getter that read the record at their offsets would be
    // found out.
    Patch all{32, std::vector<uint8_t>(static_cast<size_t>(recordSize - 32), '1')};
    return {{"GetFactor (base)", G(GetFactor), all, 1, 1},
            {"GetPreSettlePrice (base)", G(GetPreSettlePrice), all, 0, 0},
            {"IsSupportHGT (base)", G(IsSupportHGT), all, 0, 0},
            {"IsSupportSGT (base)", G(IsSupportSGT), all, 0, 0},
            {"GetGZMultiLevel (base)", G(GetGZMultiLevel), all, 0, 0},
            {"GetGZTransferStatus (base)", G(GetGZTransferStatus), all, 'N', 'N'},
            {"GetGZDividendStatus (base)", G(GetGZDividendStatus), all, 'N', 'N'},
            {"GetGZIssueMode (base)", G(GetGZIssueMode), all, -1, -1},
            {"GetBondParam (base)", G(GetBondParam), all, 0, 0},
            {"IsVotingDiff (base)", G(IsVotingDiff), all, 0, 0},
            {"IsRegistration (base)", G(IsRegistration), all, 0, 0},
            {"GetSupportRZRQ (base)", G(GetSupportRZRQ), all, 0, 0},
            {"GetDayTrading (base)", G(GetDayTrading), all, 0, 0}};
}

// The arguments are record offsets, with -1 for a field that the variant lacks. Type 0x201 takes
// its name from 34; type 0x500 takes the long name where the variant has one and the name at 34
// where it has none.
template <class TStock>
void CheckNames(char id, int name, int shortName, int longName, int pyjc)
{
    SCOPED_TRACE(static_cast<int>(id));
    MarketPtr m = BuildMarket(id, std::vector<StockSpec>{{"A1", 0x201}, {"A2", 0x500}});
    for (int i = 0; i < 2; ++i) {
        char* r = reinterpret_cast<char*>(m->GetStockRecord(i));
        std::strcpy(r + 34, "N34");
        std::strcpy(r + pyjc, "PY");
        if (longName >= 0)
            std::strcpy(r + longName, "LONG");
    }
    const CStockImpl* share = m->GetStock(0);
    const CStockImpl* fund = m->GetStock(1);
    EXPECT_STREQ(share->GetName(), "N34");
    EXPECT_STREQ(fund->GetName(), longName >= 0 ? "LONG" : "N34");
    EXPECT_STREQ(share->GetPyjc(), "PY");
    if (shortName >= 0) {
        EXPECT_STREQ(share->GetStockShortName(), "N34");
        EXPECT_STREQ(share->GetStockLongName(), "LONG");
    } else {
        EXPECT_EQ(share->GetStockShortName(), nullptr);
        EXPECT_EQ(share->GetStockLongName(), nullptr);
    }
    (void)name;
    TStock unbound;
    EXPECT_EQ(unbound.GetName(), nullptr);
    EXPECT_EQ(unbound.GetPyjc(), nullptr);
    EXPECT_EQ(unbound.GetStockShortName(), nullptr);
}

}  // namespace

TEST_F(MarketTest, NameGettersPerVariant)
{
    CheckNames<CStockImplSH>(0, 34, 34, 43, 84);
    CheckNames<CStockImplSZ>(1, 34, 34, 45, 86);
    CheckNames<CStockImplBJ>(7, 34, -1, -1, 43);
    CheckNames<CStockImplGZ>(6, 34, -1, -1, 43);
    CheckNames<CStockImplHK>(72, 34, -1, -1, 64);
    CheckNames<CStockImplFutures>(65, 34, -1, -1, 64);
    CheckNames<CStockImplLOF>(70, 34, -1, -1, 75);
    CheckNames<CStockImplHY>(76, 34, -1, -1, 51);
    CheckNames<CStockImplZZINDEX>(77, 34, -1, -1, 64);
    CheckNames<CStockImplForex>(79, 34, -1, -1, 64);
}

// Each table lists offsets of one variant, and its last column is the answer without a record.
// That answer need not equal a new record's value: market 6 starts the offer status at 'F', but
// the getter gives 0 when there is no record.
TEST_F(MarketTest, GetterOffsetTablesWithTheNoRecordColumn)
{
    CStockImplSH sh;
    // IsVotingDiff is true for 1 alone: 2 answers false. The two base rows put 9 at offsets that
    // hold the factor in the futures record and the issue mode in the GZ one; in market 0 the
    // getters must ignore them.
    CheckGetters(0, 0x201, sh,
                 {{"GetBondParam", G(GetBondParam), U8(125, 2), 2, 0},
                  {"IsVotingDiff", G(IsVotingDiff), U8(126, 1), 1, 0},
                  {"IsVotingDiff 2", G(IsVotingDiff), U8(126, 2), 0, 0},
                  {"IsNoPrifit", G(IsNoPrifit), U8(127, 1), 1, 0},
                  {"IsRegistration", G(IsRegistration), U8(128, 1), 1, 0},
                  {"IsVIE", G(IsVIE), U8(129, 1), 1, 0},
                  {"IsFundHigherRise", G(IsFundHigherRise), U8(130, 1), 1, 0},
                  {"GetFactor (base)", G(GetFactor), U8(94, 9), 1, 1},
                  {"GetGZIssueMode (base)", G(GetGZIssueMode), U8(102, 9), -1, -1}});
    CStockImplSZ sz;
    CheckGetters(1, 0x201, sz,
                 {{"GetBondParam", G(GetBondParam), U8(127, 1), 1, 0},
                  {"IsVotingDiff", G(IsVotingDiff), U8(128, 1), 1, 0},
                  {"IsNoPrifit", G(IsNoPrifit), U8(129, 1), 1, 0},
                  {"IsRegistration", G(IsRegistration), U8(130, 1), 1, 0},
                  {"IsVIE", G(IsVIE), U8(131, 1), 1, 0},
                  {"IsFundHigherRise", G(IsFundHigherRise), U8(132, 1), 1, 0}});
    CStockImplBJ bj;
    // Day trading is a four-byte number at 61 here and a single byte at 116 in market 6, so
    // neither the offset nor the width of a field carries over between the two.
    CheckGetters(7, 0x201, bj,
                 {{"GetSupportRZRQ", G(GetSupportRZRQ), Val<int32_t>(52, 77), 77, 0},
                  {"IsVotingDiff", G(IsVotingDiff), U8(56, 1), 1, 0},
                  {"GetGZStockLevel", G(GetGZStockLevel), U8(57, 'C'), 'C', 0},
                  {"GetGZMultiLevel", G(GetGZMultiLevel), U8(58, 2), 2, 0},
                  {"GetGZTransferStatus", G(GetGZTransferStatus), U8(59, 'Y'), 'Y', 'N'},
                  {"GetGZDividendStatus", G(GetGZDividendStatus), U8(60, 'D'), 'D', 'N'},
                  {"GetDayTrading", G(GetDayTrading), Val<int32_t>(61, -1), -1, 0}});
    CStockImplGZ gz;
    // The answers without a record differ by field: 'N' for the transfer and dividend status, -1
    // for the issue mode, 0 for the rest. Numbers such as the one at 85 lie unaligned in the
    // record.
    CheckGetters(6, 0x212, gz,
                 {{"GetGZMultiLevel", G(GetGZMultiLevel), U8(52, 1), 1, 0},
                  {"IsVotingDiff", G(IsVotingDiff), U8(53, 1), 1, 0},
                  {"GetGZValuedate", G(GetGZValuedate), Val<int32_t>(54, 20240101), 20240101, 0},
                  {"GetGZDividendRate", G(GetGZDividendRate), Val<float>(58, 0.5f), 0.5, 0},
                  {"GetGZTransferStatus", G(GetGZTransferStatus), U8(62, 'Y'), 'Y', 'N'},
                  {"GetGZDividendStatus", G(GetGZDividendStatus), U8(63, 'D'), 'D', 'N'},
                  {"GetGZStockLevel", G(GetGZStockLevel), U8(64, 'A'), 'A', 0},
                  {"GetGZSellback", G(GetGZSellback), U8(75, 1), 1, 0},
                  {"GetGZTransferShares", G(GetGZTransferShares), U8(76, 1), 1, 0},
                  {"GetGZYYZGB", G(GetGZYYZGB), Val<int64_t>(77, 1234567890123LL), 1234567890123.0, 0},
                  {"GetGZYYBeginDate", G(GetGZYYBeginDate), Val<int32_t>(85, 20240102), 20240102, 0},
                  {"GetGZYYEndDate", G(GetGZYYEndDate), Val<int32_t>(89, 20240103), 20240103, 0},
                  {"GetGZYYOfferStatus", G(GetGZYYOfferStatus), U8(93, 'T'), 'T', 0},
                  {"GetGZMaxReportNum", G(GetGZMaxReportNum), Val<int32_t>(94, 1000), 1000, 0},
                  {"GetGZMinReportNum", G(GetGZMinReportNum), Val<int32_t>(98, 10), 10, 0},
                  {"GetGZIssueMode", G(GetGZIssueMode), Val<int32_t>(102, 2), 2, -1},
                  {"GetDayTrading", G(GetDayTrading), U8(116, 1), 1, 0}});
    CStockImplHK hk;
    CheckGetters(72, 0x201, hk,
                 {{"IsSupportHGT", G(IsSupportHGT), U8(94, '1'), 1, 0},
                  {"IsSupportSGT", G(IsSupportSGT), U8(95, '1'), 1, 0},
                  {"GetSGTTradingStatus", G(GetSGTTradingStatus), Val<int32_t>(96, 5), 5, 0},
                  {"GetHGTTradingStatus", G(GetHGTTradingStatus), Val<int32_t>(100, 6), 6, 0}});
    CStockImplFutures fu;
    CheckGetters(65, 0x601, fu,
                 {{"GetFactor", G(GetFactor), Val<uint16_t>(94, 10), 10, 1},
                  {"GetPreSettlePrice", G(GetPreSettlePrice), Val<float>(96, 12.5f), 12.5, 0}});
    CStockImplLOF lof;
    // 118, and below it 68, 94 and 94, must be the record sizes of markets 70, 76, 77 and 79,
    // since the filler runs to the record's last byte.
    CheckGetters(70, 0x500, lof, BaseGetterCases(118));
    CStockImplHY hy;
    CheckGetters(76, 0x100, hy, BaseGetterCases(68));
    CStockImplZZINDEX zz;
    CheckGetters(77, 0x100, zz, BaseGetterCases(94));
    CStockImplForex fx;
    CheckGetters(79, 0x900, fx, BaseGetterCases(94));
}

// Both codes take up all ten bytes of their fields, and the byte behind is set to a letter. A
// getter that handed out the field itself would give "1234567890X", and for the offer stock would
// run on past the day-trading byte, the record's last.
TEST_F(MarketTest, GzCodesAreHandedOutBoundedEvenWhenTheyFillTheField)
{
    MarketPtr m = BuildMarket(6, std::vector<std::string>{"830001"});
    auto* r = reinterpret_cast<TStockDataRecordGZ*>(m->GetStockRecord(0));
    std::memcpy(r->m_szBaseStock, "1234567890", 10);  // followed by the sell-back byte
    r->m_cSellback = 'X';
    std::memcpy(r->m_szOfferStock, "ABCDEFGHIJ", 10);  // the last field but one
    r->m_cDayTrading = 'Y';
    const CStockImpl* s = m->GetStock(0);
    EXPECT_STREQ(s->GetGZBaseStock(), "1234567890");
    EXPECT_STREQ(s->GetGZYYStock(), "ABCDEFGHIJ");
    std::strcpy(r->m_szBaseStock, "83");
    EXPECT_STREQ(s->GetGZBaseStock(), "83");
    CStockImplGZ unbound;
    EXPECT_EQ(unbound.GetGZBaseStock(), nullptr);
    EXPECT_EQ(unbound.GetGZYYStock(), nullptr);
}

TEST_F(MarketTest, FuturesVolumeMultiples)
{
    struct Case {
        char id;
        const char* code;
        int unit;
    };
    // The market and the letters of the code decide together: AU2406 gives 1000 in market 65 and
    // 10 in 66, IF2406 gives 300 in 71 and 1 in 82. Lower case counts as well, as "ru2405" shows,
    // and JM2409 and M2409 must not be taken for each other. Letters without an entry, such as XX,
    // give 1.
    const Case cases[] = {{65, "ru2405", 5},  {65, "AU2406", 1000}, {65, "AG2406", 15}, {66, "JM2409", 100},
                          {66, "M2409", 10},  {67, "CF405", 5},     {71, "IF2406", 300}, {82, "IF2406", 1},
                          {65, "XX2406", 1},  {66, "AU2406", 10}, {66, "Q2406", 1}};
    for (const Case& c : cases) {
        MarketPtr m = BuildMarket(c.id, std::vector<StockSpec>{{c.code, 0x601}});
        EXPECT_EQ(m->GetStock(0)->GetVolumeMultiple(), c.unit) << c.code << " " << static_cast<int>(c.id);
    }
    CStockImplFutures unbound;
    EXPECT_EQ(unbound.GetVolumeMultiple(), 1);
    MarketPtr sh = BuildMarket(0, std::vector<StockSpec>{{"AU2406", 0x201}});
    EXPECT_EQ(sh->GetStock(0)->GetVolumeMultiple(), 1);
}

// Runs 3 markets by 4 types by 4 byte values. A byte other than 255 settles the answer, and of
// those only 1 means yes. 255, the value in a new record, leaves it to the type: 0x207, 0x222 and
// 0x21B count in markets 0 and 1 but not in 17, and 0x201 in none of them.
TEST_F(MarketTest, IsRegistrationMatrix)
{
    const uint16_t types[] = {0x207, 0x222, 0x21B, 0x201};
    for (char id : {0, 17, 1}) {
        for (uint16_t type : types) {
            for (int byte : {0, 1, 2, 255}) {
                MarketPtr m = BuildMarket(id, std::vector<StockSpec>{{"688001", type}});
                const int off = id == 1 ? 130 : 128;
                reinterpret_cast<uint8_t*>(m->GetStockRecord(0))[off] = static_cast<uint8_t>(byte);
                bool want;
                if (byte < 255)
                    want = byte == 1;
                else
                    want = type != 0x201 && (id == 0 || id == 1);
                EXPECT_EQ(m->GetStock(0)->IsRegistration(), want)
                    << "market " << int(id) << " type " << type << " byte " << byte;
            }
        }
    }
    CStockImplSH unbound;
    EXPECT_FALSE(unbound.IsRegistration());
}

// A stock of market 0 has nowhere to put capital flow until CreateCapitalFlowData has run: saving
// and updating answer false and the serial number is 0. The same save then succeeds.
TEST_F(MarketTest, CapitalFlowOperationsWithoutRecordsAnswerDefaults)
{
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"600000", 0x201}});
    CStockImpl* s = m->GetStock(0);
    EXPECT_EQ(s->GetStockCapitalSerialNo(), 0);
    // The lone 5 at byte 2 is what comes back as the serial number after the save.
    const uint8_t entry[8] = {0, 0, 5, 0};
    EXPECT_FALSE(s->SaveCapitalFlow(entry, 8, 42, 42));
    EXPECT_FALSE(s->UpdateCapitalFlowField(0x40, 1.0f));
    m->CreateCapitalFlowData();
    EXPECT_TRUE(s->SaveCapitalFlow(entry, 8, 42, 42));
    EXPECT_EQ(s->GetStockCapitalSerialNo(), 5);
}

// ---- market classes ----
namespace {

// An in-memory class store. A lookup answers false for a class that is not in the map, while
// SetClassStocks would create it, so a test can tell from the map and from sets whether a missing
// class was written.
class RecordingClassStore : public CMarketClassStore {
public:
    bool GetClassStocks(const char* name, std::vector<CStockBase>& stocks) override
    {
        gets.push_back(name);
        auto it = classes.find(name);
        if (it == classes.end())
            return false;
        stocks = it->second;
        return true;
    }
    void SetClassStocks(const char* name, std::vector<CStockBase>&& stocks) override
    {
        sets.push_back(name);
        classes[name] = std::move(stocks);
    }
    std::map<std::string, std::vector<CStockBase>> classes;
    std::vector<std::string> gets, sets;
};

// Must be declared after the store it installs: it is then destroyed first and takes the pointer
// back while the store still exists.
struct ScopedStore {
    explicit ScopedStore(CMarketClassStore* s) { SetMarketClassStore(s); }
    ~ScopedStore() { SetMarketClassStore(nullptr); }
};

std::vector<CStockBase> Keys(char id, std::initializer_list<const char*> codes)
{
    std::vector<CStockBase> v;
    for (const char* c : codes)
        v.emplace_back(id, c);
    return v;
}

}  // namespace

// The type chooses the kind of trading (0x212 market making, 0x213 and 0x214 auction) and the tier
// chooses the level, 1 basic and 2 innovation. A transfer status of 'Y' or 'D' also puts the stock
// in the new-and-first-day class, whatever its tier: 830005 has tier 0 and lands there alone.
TEST_F(MarketTest, UpdateStockToClassGzTiers)
{
    RecordingClassStore store;
    ScopedStore scoped(&store);
    for (const char* name : {kGbkClassGzBasicMarketMaking, kGbkClassGzBasicAuction, kGbkClassGzInnovationMarketMaking,
                             kGbkClassGzInnovationAuction, kGbkClassGzNewAndFirstDay})
        store.classes[name] = Keys(7, {"OLD"});  // emptied: another market's member goes too
    MarketPtr m = BuildMarket(6, std::vector<StockSpec>{{"830001", 0x212}, {"830002", 0x213}, {"830003", 0x214},
                                                        {"830004", 0x212}, {"830005", 0x214}});
    const struct {
        int tier;
        char transfer;
    } rows[] = {{1, 'N'}, {1, 'N'}, {2, 'Y'}, {2, 'D'}, {0, 'Y'}};
    for (int i = 0; i < 5; ++i) {
        auto* r = reinterpret_cast<TStockDataRecordGZ*>(m->GetStockRecord(i));
        r->m_cMultiLevel = static_cast<uint8_t>(rows[i].tier);
        r->m_cTransferStatus = rows[i].transfer;
    }
    // The second pass starts from the first one's lists and must end with the same, so members are
    // replaced and not appended.
    for (int pass = 0; pass < 2; ++pass) {
        m->UpdateStockToClass();
        EXPECT_EQ(store.classes[kGbkClassGzBasicMarketMaking], Keys(6, {"830001"}));
        EXPECT_EQ(store.classes[kGbkClassGzBasicAuction], Keys(6, {"830002"}));
        EXPECT_EQ(store.classes[kGbkClassGzInnovationMarketMaking], Keys(6, {"830004"}));
        EXPECT_EQ(store.classes[kGbkClassGzInnovationAuction], Keys(6, {"830003"}));
        EXPECT_EQ(store.classes[kGbkClassGzNewAndFirstDay], Keys(6, {"830003", "830004", "830005"}));
    }
    // A tier-1 market-making stock whose class is missing goes nowhere else.
    store.classes.erase(kGbkClassGzBasicMarketMaking);
    store.sets.clear();
    m->UpdateStockToClass();
    EXPECT_EQ(store.classes.count(kGbkClassGzBasicMarketMaking), 0u);
    EXPECT_EQ(store.classes[kGbkClassGzBasicAuction], Keys(6, {"830002"}));
    EXPECT_EQ(store.sets.size(), 4u);
    // Another market of the GZ variant would fill nothing: only market 6 has classes.
}

// Members of other markets stay and come first: 510050 of market 0 is kept, while 160000 of market
// 70 goes because the built market does not hold it. A stock with both flags, 160107, ends up in
// both classes.
TEST_F(MarketTest, UpdateStockToClassLofFlagsKeepOtherMarkets)
{
    RecordingClassStore store;
    ScopedStore scoped(&store);
    store.classes[kGbkClassLofFinance] = {CStockBase(0, "510050"), CStockBase(70, "160000")};
    store.classes[kGbkClassLofIndex] = {};
    MarketPtr m = BuildMarket(70, std::vector<StockSpec>{{"160105", 0x500}, {"160106", 0x500}, {"160107", 0x500}});
    auto rec = [&](int i) { return reinterpret_cast<TStockDataRecordLOF*>(m->GetStockRecord(i)); };
    rec(0)->m_cIsFinance = 1;
    rec(1)->m_cIsIndex = 1;
    rec(2)->m_cIsFinance = 1;
    rec(2)->m_cIsIndex = 1;
    for (int pass = 0; pass < 2; ++pass) {
        m->UpdateStockToClass();
        EXPECT_EQ(store.classes[kGbkClassLofFinance],
                  (std::vector<CStockBase>{CStockBase(0, "510050"), CStockBase(70, "160105"), CStockBase(70, "160107")}));
        EXPECT_EQ(store.classes[kGbkClassLofIndex], Keys(70, {"160106", "160107"}));
    }
}

// Bond parameter 1 leads to the investor class and 2 to the institution class, for bond types
// alone. The institution class does not exist here, so 110002 goes nowhere and no write creates
// the class.
TEST_F(MarketTest, UpdateStockToClassShBondsAndAMissingClass)
{
    RecordingClassStore store;
    ScopedStore scoped(&store);
    store.classes[kGbkClassQualifiedInvestorBond] = Keys(1, {"112233"});
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"110001", 0x301}, {"110002", 0x301}, {"600000", 0x201}});
    auto rec = [&](int i) { return reinterpret_cast<TStockDataRecordSH*>(m->GetStockRecord(i)); };
    rec(0)->m_cBondParam = 1;
    rec(1)->m_cBondParam = 2;
    rec(2)->m_cBondParam = 1;  // not a bond
    m->UpdateStockToClass();
    m->UpdateStockToClass();
    EXPECT_EQ(store.classes[kGbkClassQualifiedInvestorBond],
              (std::vector<CStockBase>{CStockBase(1, "112233"), CStockBase(0, "110001")}));
    EXPECT_EQ(store.classes.count(kGbkClassQualifiedInstitutionBond), 0u);
    for (const std::string& name : store.sets)
        EXPECT_EQ(name, kGbkClassQualifiedInvestorBond);
}

// The first character of GgtType leads to the Shenzhen class and the second to the Shanghai one,
// so "10" puts 00700 in the first alone and "11" puts 09988 in both. Market 18 writes no class at
// all, not even an empty one.
TEST_F(MarketTest, UpdateStockToClassHkOnlyInMarket72)
{
    RecordingClassStore store;
    ScopedStore scoped(&store);
    store.classes[kGbkGgtShenzhen] = {};
    store.classes[kGbkGgtShanghai] = Keys(72, {"OLD"});
    MarketPtr m = BuildMarket(72, std::vector<std::string>{"00700", "09988"});
    m->ReadStockStatusXml(Xml(R"(<S GgtType="10"/>)").elem(), m->GetStock(0), m->GetStockRecord(0));
    m->ReadStockStatusXml(Xml(R"(<S GgtType="11"/>)").elem(), m->GetStock(1), m->GetStockRecord(1));
    m->UpdateStockToClass();
    EXPECT_EQ(store.classes[kGbkGgtShenzhen], Keys(72, {"00700", "09988"}));
    EXPECT_EQ(store.classes[kGbkGgtShanghai], Keys(72, {"09988"}));
    store.sets.clear();
    BuildMarket(18, std::vector<std::string>{"00700"})->UpdateStockToClass();
    EXPECT_TRUE(store.sets.empty());
}

// No store is installed here, so the update works on the root's own class manager. The registered
// class gets its members replaced, and a class that was not registered is not created.
TEST_F(MarketTest, UpdateStockToClassUsesTheRootClassStoreByDefault)
{
    CClassManager* pClasses = CQuoteDataManager::GetClassManager();
    ASSERT_NE(pClasses, nullptr);
    auto* pRecord = new TClassRecord(kGbkClassQualifiedInstitutionBond);
    pRecord->m_vecStock = Keys(0, {"110009"});  // this market's old member goes
    pClasses->RegisterClass(pRecord);
    MarketPtr m = BuildMarket(0, std::vector<StockSpec>{{"110001", 0x301}});
    reinterpret_cast<TStockDataRecordSH*>(m->GetStockRecord(0))->m_cBondParam = 2;
    m->UpdateStockToClass();
    EXPECT_EQ(pClasses->FindClass(kGbkClassQualifiedInstitutionBond)->m_vecStock, Keys(0, {"110001"}));
    EXPECT_EQ(pClasses->FindClass(kGbkClassQualifiedInvestorBond), nullptr);
}
