/*
 * Handles the parts of a stock record that differ by market, where each layout gives its own byte
 * offsets for names, status fields and futures fields. The free functions take those offsets or
 * attribute tables at run time, and CMarketImplT binds them to one layout at compile time. Values
 * flow from XML attributes into the record bytes. From there they fill stock list items and decide
 * which stock classes a market's stocks join, with the finished class lists going through a
 * replaceable class store. After a load, SetupVariantStocks finds the concrete market type and
 * walks its records, building a stock object for each, while NewMarketVariant picks that type from
 * the market id.
 */
#include "MarketVariants.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <type_traits>
#include <cstdlib>
#include <new>

#include <tinyxml.h>

#include "ClassManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "StockFileLoad.h"
#include "StockNowRecord.h"

namespace market_variant {

namespace {

// The high byte of the type is the group and the low byte the kind within it, so Bond and Fund
// match a whole group while DividendTypes matches two exact types. Type 0x304 passes both Bond
// (0x304 & 0xFF00 = 0x300) and DividendTypes; 0x21A passes only DividendTypes.
bool AppliesTo(EAttrWhen when, uint16_t wType)
{
    switch (when) {
    case EAttrWhen::Always:
        return true;
    case EAttrWhen::Bond:
        return (wType & 0xFF00) == 0x300;
    case EAttrWhen::Fund:
        return (wType & 0xFF00) == 0x500;
    case EAttrWhen::DividendTypes:
        return wType == 0x21A || wType == 0x304;
    }
    return false;
}

// Writes the table's reset value with the width the kind has in the record. The width must match
// the one WriteValue uses for the same kind, or a reset would leave stale bytes or run into the
// neighbouring field.
void WriteReset(TStockDataRecord* r, const TStatusAttr& a)
{
    switch (a.kind) {
    case EAttrKind::U8:
    case EAttrKind::Char:
        // The reset value is narrowed to one byte, so 0xFF is stored as 255 and 'N' as its
        // character code.
        SetRecordField<uint8_t>(r, a.nOffset, static_cast<uint8_t>(a.nReset));
        break;
    case EAttrKind::I32:
    case EAttrKind::I32Low8:
    case EAttrKind::Hex32:
        SetRecordField<int32_t>(r, a.nOffset, static_cast<int32_t>(a.nReset));
        break;
    case EAttrKind::I64:
        SetRecordField<int64_t>(r, a.nOffset, a.nReset);
        break;
    case EAttrKind::F32:
        SetRecordField<float>(r, a.nOffset, static_cast<float>(a.nReset));
        break;
    case EAttrKind::Code10:
        // Clearing the first byte is enough to make the text read as empty; WriteValue clears all
        // ten bytes before it stores a new code.
        SetRecordField<uint8_t>(r, a.nOffset, 0);
        break;
    case EAttrKind::GgtType:
        // This kind owns two separate one-byte fields, and both go back to the same character.
        SetRecordField<char>(r, a.nOffset, static_cast<char>(a.nReset));
        SetRecordField<char>(r, a.nOffset2, static_cast<char>(a.nReset));
        break;
    }
}

// Expects a non-null v, which ReadStatus ensures. Text that does not start with a number is stored
// as 0 by the numeric kinds, not as the table's reset value, because the reset value only survives
// when the attribute is absent.
void WriteValue(TStockDataRecord* r, const TStatusAttr& a, const char* v)
{
    switch (a.kind) {
    case EAttrKind::U8:
        SetRecordField<uint8_t>(r, a.nOffset, static_cast<uint8_t>(std::atoi(v)));
        break;
    case EAttrKind::Char:
        // An empty attribute stores its terminator, so the field becomes 0 even where the reset
        // value is 'N' or 'F'.
        SetRecordField<char>(r, a.nOffset, v[0]);
        break;
    case EAttrKind::I32:
        SetRecordField<int32_t>(r, a.nOffset, std::atoi(v));
        break;
    case EAttrKind::I32Low8:
        // Only the low eight bits count, and they are sign-extended into the 32-bit field: "1"
        // gives 1, "257" also gives 1, and "200" gives -56.
        SetRecordField<int32_t>(r, a.nOffset, static_cast<int8_t>(std::atoi(v)));
        break;
    case EAttrKind::I64:
        SetRecordField<int64_t>(r, a.nOffset, std::strtoll(v, nullptr, 10));
        break;
    case EAttrKind::F32:
        SetRecordField<float>(r, a.nOffset, static_cast<float>(std::atof(v)));
        break;
    case EAttrKind::Code10: {
        char* p = RecordText(r, a.nOffset);
        // The field is ten bytes wide and is cleared first, so a shorter code leaves no tail of
        // the previous one. A code of ten or more characters fills the field with no terminator,
        // so its length has to be bounded by ten when it is read.
        std::memset(p, 0, 10);
        std::memcpy(p, v, strnlen(v, 10));
        break;
    }
    case EAttrKind::Hex32:
        // Parsing as unsigned lets the top bit be set: "1A" gives 26, and "FFFFFFFF" gives the bit
        // pattern of -1 instead of being limited to the largest signed value.
        SetRecordField<int32_t>(r, a.nOffset, static_cast<int32_t>(std::strtoul(v, nullptr, 16)));
        break;
    case EAttrKind::GgtType:
        // Both characters are needed. A shorter value writes nothing, which leaves the two fields
        // at the reset value ReadStatus has just stored.
        if (strnlen(v, 2) >= 2) {
            SetRecordField<char>(r, a.nOffset, v[0]);
            SetRecordField<char>(r, a.nOffset2, v[1]);
        }
        break;
    }
}

CString TrimmedAttr(const TiXmlElement* pElem, const char* pszName)
{
    CString s(pElem->Attribute(pszName));
    s.Trim();
    return s;
}

// Copies the spelling over the initials when present and different; true
// when it was copied.
bool ApplySpell(const TiXmlElement* pElem, const char* pszSpell, char* pszPyjc, int nPyjcSize)
{
    const char* spell = pElem->Attribute(pszSpell);
    // The comparison stops at the field size. With a 4-byte field holding "ABC", the spelling
    // "ABC" counts as equal and returns false, while "ABCD" differs at the fourth byte and is
    // copied. Callers raise the pinyin flag only on true, so a spelling equal to the computed
    // initials does not raise it.
    if (spell == nullptr || std::strncmp(spell, pszPyjc, static_cast<size_t>(nPyjcSize)) == 0)
        return false;
    CopyGbkText(pszPyjc, nPyjcSize, spell);
    return true;
}

}  // namespace

// Resets each listed field without looking at its type condition, so a Bond or Fund field is also
// cleared on a record of another type.
void ResetStatus(TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs)
{
    for (const TStatusAttr& a : attrs)
        WriteReset(pRecord, a);
}

// New records come from zeroed memory, so this matters for the fields whose reset value is not
// zero, such as 'N', 0xFF or -1.
void ApplyNewRecordDefaults(TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs)
{
    ResetStatus(pRecord, attrs);
}

void ReadStatus(const TiXmlElement* pElem, TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs)
{
    // Resetting first means an attribute missing from this element ends at its default and not at
    // the value of an earlier read.
    ResetStatus(pRecord, attrs);
    for (const TStatusAttr& a : attrs) {
        // The condition is tested against the type already in the record, so m_wType must be set
        // before the status is read. A field that does not apply keeps its reset value even if the
        // element carries the attribute.
        if (!AppliesTo(a.when, pRecord->m_wType))
            continue;
        if (const char* v = pElem->Attribute(a.pszName))
            WriteValue(pRecord, a, v);
    }
}

// The record's type must be set before this call, because it decides what the plain name attribute
// means. For funds "Name" (or "NM") is the long name and the short one has its own attribute; for
// other types "Name" is the short name and the long one is separate.
void ReadShSzNames(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief, int nShort, int nShortSize,
                   int nLong, int nLongSize, int nPyjc, int nPyjcSize)
{
    const bool bFund = (pRecord->m_wType & 0xFF00) == 0x500;
    const char* aName = bBrief ? "NM" : "Name";
    CString shortName, longName;
    if (bFund) {
        longName = TrimmedAttr(pElem, aName);
        shortName = TrimmedAttr(pElem, bBrief ? "SNM" : "ShortName");
    } else {
        shortName = TrimmedAttr(pElem, aName);
        longName = TrimmedAttr(pElem, bBrief ? "LNM" : "LongName");
    }
    // The long name is copied even when it is empty, which replaces the old text, whereas an empty
    // short name leaves the stored one as it was.
    CopyGbkText(RecordText(pRecord, nLong), nLongSize, longName);
    if (!shortName.IsEmpty())
        CopyGbkText(RecordText(pRecord, nShort), nShortSize, shortName);
    // The initials come from the field that the plain name attribute belongs to, long for funds
    // and short otherwise. They are computed from the stored text, so the copies above must come
    // first.
    const char* pszFrom = RecordText(pRecord, bFund ? nLong : nShort);
    ComputePyjc(pszFrom, RecordText(pRecord, nPyjc), nPyjcSize);
    // Must follow ComputePyjc, since ApplySpell compares the spelling with the initials just
    // computed. The flag is only raised here and never cleared, so a record that already carries 1
    // keeps it.
    if (ApplySpell(pElem, bBrief ? "SP" : "Spell", RecordText(pRecord, nPyjc), nPyjcSize))
        pRecord->m_cPinyinFlag = 1;
}

// The single-name counterpart of ReadShSzNames: the name is stored, the initials are computed from
// the stored text, and a differing spelling then replaces them and raises the flag. The type plays
// no part here, and an empty name is copied too.
void ReadSingleNameWithFlag(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief, int nName,
                            int nNameSize, int nPyjc, int nPyjcSize)
{
    CopyGbkText(RecordText(pRecord, nName), nNameSize, TrimmedAttr(pElem, bBrief ? "NM" : "Name"));
    ComputePyjc(RecordText(pRecord, nName), RecordText(pRecord, nPyjc), nPyjcSize);
    if (ApplySpell(pElem, bBrief ? "SP" : "Spell", RecordText(pRecord, nPyjc), nPyjcSize))
        pRecord->m_cPinyinFlag = 1;
}

void ReadFuturesInit(const TiXmlElement* pElem, TStockDataRecord* pRecord, int nFactor, int nPreSettle)
{
    // A missing factor leaves the field alone, so a record from NewRecordArray keeps its starting
    // factor of 1.
    if (const char* v = pElem->Attribute("Factor"))
        SetRecordField<uint16_t>(pRecord, nFactor, static_cast<uint16_t>(std::atoi(v)));
    const char* pst = pElem->Attribute("PreSettlePrice");
    // Unlike the factor, a missing price is written as 0, which SyncPreSettle later treats as not
    // set and may fill from the live record.
    SetRecordField<float>(pRecord, nPreSettle, pst ? static_cast<float>(std::atof(pst)) : 0.0f);
}

// For each field the element's own attribute wins, then the shared default. With neither present
// the field keeps its value, so here a missing price is not forced to 0 as it is in
// ReadFuturesInit.
void ReadFuturesBrief(const TiXmlElement* pElem, TStockDataRecord* pRecord, int nFactor, int nPreSettle,
                      const TBriefDefaultProperty* pDefault)
{
    if (const char* v = pElem->Attribute("FC"))
        SetRecordField<uint16_t>(pRecord, nFactor, static_cast<uint16_t>(std::atoi(v)));
    else if (pDefault != nullptr)
        SetRecordField<uint16_t>(pRecord, nFactor, pDefault->wFactor);
    if (const char* v = pElem->Attribute("PST"))
        SetRecordField<float>(pRecord, nPreSettle, static_cast<float>(std::atof(v)));
    else if (pDefault != nullptr)
        SetRecordField<float>(pRecord, nPreSettle, pDefault->fPreSettle);
}

// Fills whichever of the live and stored pre-settlement prices is missing from the other, for
// types in group 0x600 only. With live 0 and stored 3520 the live price becomes 3520, and with
// live 3520 and stored 0 the stored one does. Two non-zero prices that differ are both left as
// they are.
void SyncPreSettle(TStockNowRecord* pNow, TStockDataRecord* pRecord, int nPreSettle)
{
    if ((pRecord->m_wType & 0xFF00) != 0x600)
        return;
    float fNow;
    // The price sits inside a raw byte array, and memcpy reads it without needing the address to
    // be aligned for a float.
    std::memcpy(&fNow, pNow->m_Bytes + TStockNowRecord::kPreSettleOffset, sizeof(fNow));
    const float fStatic = RecordField<float>(pRecord, nPreSettle);
    // Prices within 0.00001 of zero count as missing, so no exact float comparison is needed.
    if (std::fabs(fNow) <= 0.00001f) {
        fNow = fStatic;
        std::memcpy(pNow->m_Bytes + TStockNowRecord::kPreSettleOffset, &fNow, sizeof(fNow));
    }
    // If both prices were missing, fNow already holds the stored value and this write changes
    // nothing.
    if (std::fabs(fStatic) <= 0.00001f)
        SetRecordField<float>(pRecord, nPreSettle, fNow);
}

// Only the sign of nLongName is used: zero or more means the layout has a long name, and the texts
// themselves come from the stock object. Both pStock and pRecord must be non-null, which
// GetMarketStockList checks.
void FillStockListItem(TStockKeyItem& item, CStockImpl* pStock, const TStockDataRecord* pRecord, int nLongName,
                       bool bMultiPyjc)
{
    item.m_cMarket = static_cast<int8_t>(pRecord->m_cMarketID);
    item.m_dwType = pRecord->m_wType;
    // The source length is limited to the code field's size, so the copy does not depend on the
    // record's code being terminated.
    CopyGbkText(item.m_szCode, sizeof(item.m_szCode), pRecord->m_szCode, TStockDataRecord::kCodeSize);
    CString name;
    if (nLongName >= 0) {
        const bool bFund = (pRecord->m_wType & 0xFF00) == 0x500;
        // Funds show their long name as the main name and put the short one in the long-name slot;
        // other types do it the usual way round.
        name = bFund ? pStock->GetStockLongName() : pStock->GetStockShortName();
        CopyGbkText(item.m_szLongName, sizeof(item.m_szLongName),
                    bFund ? pStock->GetStockShortName() : pStock->GetStockLongName());
    } else {
        name = pStock->GetName();
    }
    // The suffix goes on the main name only, since the long-name slot has already been filled
    // without it.
    name += pStock->GetNameSuffix();
    CopyGbkText(item.m_szName, sizeof(item.m_szName), name);
    const char* pszStored = pStock->GetPyjc();
    CString multi;
    // The multi-reading initials are asked for only when the flag is 1, that is, when a supplied
    // spelling replaced the computed initials.
    if (bMultiPyjc && pRecord->m_cPinyinFlag == 1)
        multi = pStock->GetMultiPyjc();
    // An empty result, whether it was not asked for or came back empty, falls back to the stored
    // initials, and m_szStoredPinyin is then not written. Otherwise the item carries both forms.
    if (multi.IsEmpty()) {
        CopyGbkText(item.m_szPinyin, sizeof(item.m_szPinyin), pszStored);
    } else {
        CopyGbkText(item.m_szPinyin, sizeof(item.m_szPinyin), multi);
        CopyGbkText(item.m_szStoredPinyin, sizeof(item.m_szStoredPinyin), pszStored);
    }
}

// Rewrites a field only when none of its nSize bytes is zero; a terminator anywhere in the field
// means there is nothing to do. nSize must be at least 1, because the last byte is read first.
void TerminateText(TStockDataRecord* pRecord, int nOffset, int nSize)
{
    char* p = RecordText(pRecord, nOffset);
    if (p[nSize - 1] == '\0' || BoundedLength(p, nSize) < nSize)
        return;
    // The text is copied out first so that CopyGbkText does not read from the buffer it writes.
    // The copy has no terminator either, which is why its length is passed along.
    std::vector<char> copy(p, p + nSize);
    CopyGbkText(p, nSize, copy.data(), nSize);
}

// ---- market classes ----
namespace {

// One class being rebuilt: PrepareClasses sets bFound, FastAdd collects into stocks, and
// CommitClasses writes the list back. Only the name's pointer is kept, so the text must outlive
// the rebuild.
struct TClassBuild {
    TClassBuild(const char* name) : pszName(name) {}
    const char* pszName;
    bool bFound = false;
    std::vector<CStockBase> stocks;
};

// Looks the classes up; bKeepOthers keeps the members of other markets (the
// "remove this market's stocks" preparation), else the lists start empty.
void PrepareClasses(CMarketClassStore* pStore, std::vector<TClassBuild>& classes, char cMarketID, bool bKeepOthers)
{
    for (TClassBuild& c : classes) {
        std::vector<CStockBase> current;
        // A class the store does not know stays marked as not found, and both FastAdd and
        // CommitClasses then pass over it, so the rebuild does not add new classes.
        c.bFound = pStore->GetClassStocks(c.pszName, current);
        if (!c.bFound || !bKeepOthers)
            continue;
        // This market's own members are dropped here and added again from its records, so a stock
        // that no longer qualifies leaves the class.
        for (const CStockBase& s : current)
            if (s.GetMarketID() != cMarketID)
                c.stocks.push_back(s);
    }
}

// The class's fast append: only the last element is compared.
bool FastAdd(TClassBuild& c, const CStockBase& stock)
{
    if (!c.bFound)
        return false;
    // Adding A, A keeps one entry, but A, B, A keeps both A entries. That is enough for callers
    // that visit each record once and so offer the same stock only in succession.
    if (!c.stocks.empty() && c.stocks.back() == stock)
        return false;
    c.stocks.push_back(stock);
    return true;
}

// The lists are moved out, so the builds must not be used afterwards. A found class with no
// members is written too, which is how a class gets emptied.
void CommitClasses(CMarketClassStore* pStore, std::vector<TClassBuild>& classes)
{
    for (TClassBuild& c : classes)
        if (c.bFound)
            pStore->SetClassStocks(c.pszName, std::move(c.stocks));
}

// The key takes the market id from the market and not from the record. The zero-filled buffer
// supplies the terminator for a code shorter than kCodeSize.
CStockBase KeyOf(CMarketImpl* pMarket, const TStockDataRecord* r)
{
    char code[TStockDataRecord::kCodeSize] = {};
    std::memcpy(code, r->m_szCode, static_cast<size_t>(r->CodeLength()));
    return CStockBase(pMarket->m_cMarketID, code);
}

// __LINE__ is expanded here, so each caller logs the same line number; the file and function
// strings are what tell the markets apart.
void LogClassTime(CMarketImpl* pMarket, const char* pszFile, const char* pszFunc, DWORD t0)
{
    Util_WriteLOG(QuoteLogHandle(), 0, 2, pszFile, pszFunc, __LINE__, "CMarketImpl::UpdateStockToClass: Market(%d) time: %d",
                  pMarket->m_cMarketID, static_cast<int>(GetTimeInterval(t0)));
}

}  // namespace

void UpdateClassesShSz(CMarketImpl* pMarket, const char* pszFunc, const char* pszFile)
{
    const DWORD t0 = GetTickCount();
    CMarketClassStore* pStore = GetMarketClassStore();
    std::vector<TClassBuild> classes{{kGbkClassQualifiedInvestorBond}, {kGbkClassQualifiedInstitutionBond}};
    // The members of other markets are kept because both the SH and SZ markets feed these two
    // classes, and each rebuild may replace only its own share.
    PrepareClasses(pStore, classes, pMarket->m_cMarketID, true);
    for (int i = 0; i < pMarket->m_nStockCount; ++i) {
        const TStockDataRecord* r = pMarket->GetStockRecord(i);
        const CStockImpl* pStock = pMarket->GetStock(i);
        if (r == nullptr || pStock == nullptr || (r->m_wType & 0xFF00) != 0x300)
            continue;
        // Parameter 1 goes to the first class and 2 to the second, matching the order of the
        // vector above; other values join neither.
        const int nParam = pStock->GetBondParam();
        if (nParam == 1)
            FastAdd(classes[0], KeyOf(pMarket, r));
        else if (nParam == 2)
            FastAdd(classes[1], KeyOf(pMarket, r));
    }
    CommitClasses(pStore, classes);
    LogClassTime(pMarket, pszFile, pszFunc, t0);
}

void UpdateClassesGZ(CMarketImpl* pMarket)
{
    // The lists below start empty and replace the classes completely, so a market with another id
    // must not get past this point.
    if (pMarket->m_cMarketID != 6)
        return;
    const DWORD t0 = GetTickCount();
    CMarketClassStore* pStore = GetMarketClassStore();
    // These values index the vector below, so the two must keep the same order.
    enum { kBasicMM, kBasicAuction, kInnoMM, kInnoAuction, kNew };
    std::vector<TClassBuild> classes{{kGbkClassGzBasicMarketMaking},
                                     {kGbkClassGzBasicAuction},
                                     {kGbkClassGzInnovationMarketMaking},
                                     {kGbkClassGzInnovationAuction},
                                     {kGbkClassGzNewAndFirstDay}};
    PrepareClasses(pStore, classes, pMarket->m_cMarketID, false);
    for (int i = 0; i < pMarket->m_nStockCount; ++i) {
        const TStockDataRecord* r = pMarket->GetStockRecord(i);
        const CStockImpl* pStock = pMarket->GetStock(i);
        if (r == nullptr || pStock == nullptr)
            continue;
        const CStockBase key = KeyOf(pMarket, r);
        const int nTier = pStock->GetGZMultiLevel();
        // The tier picks the pair of classes and the type picks one of the pair: tier 2 with type
        // 0x213 goes to kInnoAuction, and tier 1 with type 0x212 to kBasicMM. Other tiers or types
        // join none of the four.
        if (nTier == 1 || nTier == 2) {
            TClassBuild& mm = classes[nTier == 1 ? kBasicMM : kInnoMM];
            TClassBuild& auction = classes[nTier == 1 ? kBasicAuction : kInnoAuction];
            if (r->m_wType == 0x212)
                FastAdd(mm, key);  // never into the auction class, even when this one is missing
            else if (r->m_wType == 0x213 || r->m_wType == 0x214)
                FastAdd(auction, key);
        }
        // This test does not depend on the tier, so a stock can be in a tier class and in this
        // class at once.
        const char cTransfer = pStock->GetGZTransferStatus();
        if (cTransfer == 'Y' || cTransfer == 'D')
            FastAdd(classes[kNew], key);
    }
    CommitClasses(pStore, classes);
    LogClassTime(pMarket, "QuoteDataManager\\MarketImplGZ", "CMarketImplGZ::UpdateStockToClass", t0);
}

void UpdateClassesHK(CMarketImpl* pMarket)
{
    // NewMarketVariant also creates this market class for ids 18 to 21. Without this check their
    // rebuild would start from empty lists and overwrite what market 72 had stored.
    if (pMarket->m_cMarketID != 72)
        return;
    const DWORD t0 = GetTickCount();
    CMarketClassStore* pStore = GetMarketClassStore();
    std::vector<TClassBuild> classes{{kGbkGgtShenzhen}, {kGbkGgtShanghai}};
    PrepareClasses(pStore, classes, pMarket->m_cMarketID, false);
    for (int i = 0; i < pMarket->m_nStockCount; ++i) {
        const TStockDataRecord* r = pMarket->GetStockRecord(i);
        const CStockImpl* pStock = pMarket->GetStock(i);
        if (r == nullptr || pStock == nullptr)
            continue;
        // The two tests are independent, so a stock supported by both is added to both classes.
        if (pStock->IsSupportSGT())
            FastAdd(classes[0], KeyOf(pMarket, r));
        if (pStock->IsSupportHGT())
            FastAdd(classes[1], KeyOf(pMarket, r));
    }
    CommitClasses(pStore, classes);
    LogClassTime(pMarket, "QuoteDataManager\\MarketImplHK", "CMarketImplHK::UpdateStockToClass", t0);
}

void UpdateClassesLOF(CMarketImpl* pMarket)
{
    const DWORD t0 = GetTickCount();
    CMarketClassStore* pStore = GetMarketClassStore();
    std::vector<TClassBuild> classes{{kGbkClassLofFinance}, {kGbkClassLofIndex}};
    // Members from other markets are kept; only the entries with this market's id are rebuilt.
    PrepareClasses(pStore, classes, pMarket->m_cMarketID, true);
    for (int i = 0; i < pMarket->m_nStockCount; ++i) {
        const TStockDataRecord* r = pMarket->GetStockRecord(i);
        if (r == nullptr)
            continue;
        // The flags are read straight from the record, so this rebuild needs no stock objects.
        // Only the exact value 1 counts, and a record with both flags set joins both classes.
        if (RecordField<uint8_t>(r, TLayoutLOF::kIsFinance) == 1)
            FastAdd(classes[0], KeyOf(pMarket, r));
        if (RecordField<uint8_t>(r, TLayoutLOF::kIsIndex) == 1)
            FastAdd(classes[1], KeyOf(pMarket, r));
    }
    CommitClasses(pStore, classes);
    LogClassTime(pMarket, "QuoteDataManager\\MarketImplLOF", "CMarketImplLOF::UpdateStockToClass", t0);
}

// ---- status attribute tables ----
template <class L>
static std::vector<TStatusAttr> ShSzAttrs()
{
    // Each row gives the attribute name, offset, kind, type condition and reset value. One table
    // serves both layouts, with L supplying the offsets. The 0xFF reset lets a missing
    // "IsRegistration" be told apart from an explicit 0.
    return {
        {"DiffVotingRight", L::kVotingDiff, EAttrKind::U8, EAttrWhen::Always, 0},
        {"NotyetProfitable", L::kNoProfit, EAttrKind::U8, EAttrWhen::Always, 0},
        {"IsRegistration", L::kRegistration, EAttrKind::U8, EAttrWhen::Always, 0xFF},
        {"IsVIE", L::kVIE, EAttrKind::U8, EAttrWhen::Always, 0},
        {"BondParams", L::kBondParam, EAttrKind::U8, EAttrWhen::Bond, 0},
        {"IsFundHigherRise", L::kFundHigherRise, EAttrKind::U8, EAttrWhen::Fund, 0},
    };
}

template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutSH>()
{
    // The table is built on the first call and lives until the program ends, so callers may hold
    // the returned reference.
    static const std::vector<TStatusAttr> attrs = ShSzAttrs<TLayoutSH>();
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutSZ>()
{
    static const std::vector<TStatusAttr> attrs = ShSzAttrs<TLayoutSZ>();
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutBJ>()
{
    using L = TLayoutBJ;
    // "DayTrading" is a 32-bit field in this layout, of which the low byte is used, while the GZ
    // layout stores it in a single byte. The kinds must therefore follow each layout's field
    // width.
    static const std::vector<TStatusAttr> attrs{
        {"DiffVotingRight", L::kVotingDiff, EAttrKind::U8, EAttrWhen::Always, 0},
        {"rr", L::kSupportRZRQ, EAttrKind::I32, EAttrWhen::Always, 0},
        {"StockLevel", L::kStockLevel, EAttrKind::Char, EAttrWhen::Always, 0},
        {"Multi_Level", L::kMultiLevel, EAttrKind::U8, EAttrWhen::Always, 0},
        {"TransferStatus", L::kTransferStatus, EAttrKind::Char, EAttrWhen::Always, 'N'},
        {"DividendStatus", L::kDividendStatus, EAttrKind::Char, EAttrWhen::Always, 'N'},
        {"DayTrading", L::kDayTrading32, EAttrKind::I32Low8, EAttrWhen::Always, 0},
    };
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutGZ>()
{
    using L = TLayoutGZ;
    // "DividendRate" is read only for types 0x21A and 0x304 and stays 0 for the rest. Resets such
    // as 'N', 'F' and -1 are the values a record shows when its element lacks the attribute.
    static const std::vector<TStatusAttr> attrs{
        {"Multi_Level", L::kMultiLevel, EAttrKind::U8, EAttrWhen::Always, 0},
        {"DiffVotingRight", L::kVotingDiff, EAttrKind::U8, EAttrWhen::Always, 0},
        {"Valuedate", L::kValuedate, EAttrKind::I32, EAttrWhen::Always, 0},
        {"BaseStock", L::kBaseStock, EAttrKind::Code10, EAttrWhen::Always, 0},
        {"DividendRate", L::kDividendRate, EAttrKind::F32, EAttrWhen::DividendTypes, 0},
        {"Sellback", L::kSellback, EAttrKind::U8, EAttrWhen::Always, 0},
        {"TransferShares", L::kTransferShares, EAttrKind::U8, EAttrWhen::Always, 0},
        {"TransferStatus", L::kTransferStatus, EAttrKind::Char, EAttrWhen::Always, 'N'},
        {"DividendStatus", L::kDividendStatus, EAttrKind::Char, EAttrWhen::Always, 'N'},
        {"StockLevel", L::kStockLevel, EAttrKind::Char, EAttrWhen::Always, 0},
        {"xxzgb", L::kYYZGB, EAttrKind::I64, EAttrWhen::Always, 0},
        {"xxgprq", L::kYYBeginDate, EAttrKind::I32, EAttrWhen::Always, 0},
        {"xxdqr", L::kYYEndDate, EAttrKind::I32, EAttrWhen::Always, 0},
        {"offerstatus", L::kOfferStatus, EAttrKind::Char, EAttrWhen::Always, 'F'},
        {"xxmbxl", L::kMaxReportNum, EAttrKind::I32, EAttrWhen::Always, 0},
        {"xxzxsbsl", L::kMinReportNum, EAttrKind::I32, EAttrWhen::Always, 0},
        {"IssueMode", L::kIssueMode, EAttrKind::I32, EAttrWhen::Always, -1},
        {"OfferStock", L::kOfferStock, EAttrKind::Code10, EAttrWhen::Always, 0},
        {"DayTrading", L::kDayTrading8, EAttrKind::U8, EAttrWhen::Always, 0},
    };
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutHK>()
{
    using L = TLayoutHK;
    // One two-character attribute fills two fields, the first character going to kSGT and the
    // second to kHGT: "01" stores '0' and '1'. The reset is the character '0', not a zero byte.
    static const std::vector<TStatusAttr> attrs{
        {"GgtType", L::kSGT, EAttrKind::GgtType, EAttrWhen::Always, '0', L::kHGT},
        {"SGTTradingStatus", L::kSGTTradingStatus, EAttrKind::Hex32, EAttrWhen::Always, 0},
        {"HGTTradingStatus", L::kHGTTradingStatus, EAttrKind::Hex32, EAttrWhen::Always, 0},
    };
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutLOF>()
{
    using L = TLayoutLOF;
    static const std::vector<TStatusAttr> attrs{
        {"IsIndex", L::kIsIndex, EAttrKind::U8, EAttrWhen::Always, 0},
        {"IsFinance", L::kIsFinance, EAttrKind::U8, EAttrWhen::Always, 0},
    };
    return attrs;
}
// Layouts without status attributes share one empty table, which lets ResetStockStatus return
// before its loop.
static const std::vector<TStatusAttr>& NoStatusAttrs()
{
    static const std::vector<TStatusAttr> attrs;
    return attrs;
}
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutFutures>() { return NoStatusAttrs(); }
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutHY>() { return NoStatusAttrs(); }
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutZZINDEX>() { return NoStatusAttrs(); }
template <>
const std::vector<TStatusAttr>& StatusAttrs<TLayoutForex>() { return NoStatusAttrs(); }

}  // namespace market_variant

// ---------------------------------------------------------------------------
// The class store behind the market classes
// ---------------------------------------------------------------------------
namespace {

class CClassManagerStore final : public CMarketClassStore {
public:
    // The manager is fetched on each call and not cached. While there is none, the class reports
    // as not found, so a rebuild collects and writes nothing for it.
    bool GetClassStocks(const char* pszClass, std::vector<CStockBase>& stocks) override
    {
        CClassManager* pManager = CQuoteDataManager::GetClassManager();
        return pManager != nullptr && pManager->GetClassStocks(pszClass, stocks);
    }
    void SetClassStocks(const char* pszClass, std::vector<CStockBase>&& stocks) override
    {
        if (CClassManager* pManager = CQuoteDataManager::GetClassManager())
            pManager->SetClassStocks(pszClass, std::move(stocks));
    }
};

CClassManagerStore g_DefaultClassStore;
// Holds the replacement store, or null while the default is in use. The atomic covers only the
// pointer, not the store it points to.
std::atomic<CMarketClassStore*> g_pClassStore{nullptr};

}  // namespace

CMarketClassStore* GetMarketClassStore()
{
    CMarketClassStore* p = g_pClassStore.load();
    return p ? p : &g_DefaultClassStore;
}

// Passing null brings the default store back. Ownership stays with the caller, and a rebuild holds
// the pointer from start to finish, so a store must outlive any rebuild that has already fetched
// it.
void SetMarketClassStore(CMarketClassStore* pStore)
{
    g_pClassStore.store(pStore);
}

// ---------------------------------------------------------------------------
// CMarketImplT
// ---------------------------------------------------------------------------
using namespace market_variant;

// Returns one block of records spaced L::kSize bytes apart, so stepping through it needs that
// stride and not pointer arithmetic on TStockDataRecord. It is allocated as a uint8_t array and
// has to be released as one. The result is null for a count below 1, a block that is too large, or
// failed allocation.
template <class TStock>
TStockDataRecord* CMarketImplT<TStock>::NewRecordArray(int nCount)
{
    // The product is taken in 64 bits so that it cannot wrap before the test. With 1024-byte
    // records, for example, 2097152 of them make 2147483648 bytes, one more than the limit, and
    // are refused.
    if (nCount < 1 || static_cast<int64_t>(nCount) * L::kSize > INT32_MAX)
        return nullptr;
    const size_t nBytes = static_cast<size_t>(nCount) * L::kSize;
    uint8_t* p = new (std::nothrow) uint8_t[nBytes]();
    if (p == nullptr)
        return nullptr;
    for (int i = 0; i < nCount; ++i) {
        auto* r = reinterpret_cast<TStockDataRecord*>(p + static_cast<size_t>(i) * L::kSize);
        r->InitHead();
        ApplyNewRecordDefaults(r, StatusAttrs<L>());
        // Layouts without a factor have a negative offset, and this branch is then not compiled.
        // Starting at 1 gives the XML readers a usable value to leave in place when no factor is
        // supplied.
        if constexpr (L::kFactor >= 0)
            SetRecordField<uint16_t>(r, L::kFactor, 1);
    }
    return reinterpret_cast<TStockDataRecord*>(p);
}

template <class TStock>
bool CMarketImplT<TStock>::GetMarketStockList(CStockKeyItemList& list)
{
    if constexpr (!L::kOwnStockList) {
        return CMarketImpl::GetMarketStockList(list);
    } else {
        // An empty market counts as success and leaves the caller's list untouched.
        if (m_nStockCount <= 0)
            return true;
        list.resize(m_nStockCount);
        for (int i = 0; i < m_nStockCount; ++i) {
            const TStockDataRecord* r = GetStockRecord(i);
            CStockImpl* pStock = GetStock(i);
            // A missing record or stock leaves its entry unfilled and does not shift the others,
            // so position i in the list still matches index i in the market.
            if (r != nullptr && pStock != nullptr)
                FillStockListItem(list[i], pStock, r, L::kLongName, true);
        }
        return true;
    }
}

template <class TStock>
void CMarketImplT<TStock>::ResetStockStatus()
{
    const auto& attrs = StatusAttrs<L>();
    if (attrs.empty())
        return;
    for (int i = 0; i < m_nStockCount; ++i)
        if (TStockDataRecord* r = GetStockRecord(i))
            ResetStatus(r, attrs);
}

template <class TStock>
void CMarketImplT<TStock>::UpdateStockToClass()
{
    // The choice is made at compile time from the layout. A layout whose kClasses matches none of
    // these branches gets an empty function.
    if constexpr (L::kClasses == EVariantClasses::ShSz) {
        if constexpr (std::is_same_v<L, TLayoutSH>)
            UpdateClassesShSz(this, "CMarketImplSH::UpdateStockToClass", "QuoteDataManager\\MarketImplSH");
        else
            UpdateClassesShSz(this, "CMarketImplSZ::UpdateStockToClass", "QuoteDataManager\\MarketImplSZ");
    } else if constexpr (L::kClasses == EVariantClasses::GZ) {
        UpdateClassesGZ(this);
    } else if constexpr (L::kClasses == EVariantClasses::HK) {
        UpdateClassesHK(this);
    } else if constexpr (L::kClasses == EVariantClasses::LOF) {
        UpdateClassesLOF(this);
    }
}

template <class TStock>
bool CMarketImplT<TStock>::ReadExtStockXml(const TiXmlElement* pElem, int, TStockDataRecord* pRecord)
{
    if (pElem == nullptr || pRecord == nullptr)
        return false;
    ReadXmlStockName(pElem, L::kNameSize, RecordText(pRecord, L::kName), RecordText(pRecord, L::kPyjc));
    return true;
}

// The init (bBrief false) and brief readers: names, then the futures fields.
template <class TStock>
void CMarketImplT<TStock>::ReadNames(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief,
                                     const TBriefDefaultProperty* pDefault)
{
    char* pszName = RecordText(pRecord, L::kName);
    char* pszPyjc = RecordText(pRecord, L::kPyjc);
    if constexpr (L::kNames == EVariantNames::ShSz)
        ReadShSzNames(pElem, pRecord, bBrief, L::kName, L::kNameSize, L::kLongName, L::kLongNameSize, L::kPyjc,
                      L::kPyjcSize);
    else if constexpr (L::kNames == EVariantNames::Single)
        ReadSingleNameWithFlag(pElem, pRecord, bBrief, L::kName, L::kNameSize, L::kPyjc, L::kPyjcSize);
    else if (bBrief)
        ReadBriefXmlStockNameSpell(pElem, L::kNameSize, pszName, pszPyjc);
    else
        ReadXmlStockNameSpell(pElem, L::kNameSize, pszName, pszPyjc);
    // A negative kFactor marks a layout without futures fields; testing it at compile time keeps
    // negative offsets out of the record writes.
    if constexpr (L::kFactor >= 0) {
        if (bBrief)
            ReadFuturesBrief(pElem, pRecord, L::kFactor, L::kPreSettlePrice, pDefault);
        else
            ReadFuturesInit(pElem, pRecord, L::kFactor, L::kPreSettlePrice);
    }
}

template <class TStock>
bool CMarketImplT<TStock>::ReadInitStockXml(const TiXmlElement* pElem, int, TStockDataRecord* pRecord)
{
    if (pElem == nullptr || pRecord == nullptr)
        return false;
    ReadNames(pElem, pRecord, false, nullptr);
    return true;
}

template <class TStock>
void CMarketImplT<TStock>::ReadBriefInitStockXml(const TiXmlElement* pElem, int, TStockDataRecord* pRecord,
                                                 const TBriefDefaultProperty* pDefault)
{
    if (pElem != nullptr && pRecord != nullptr)
        ReadNames(pElem, pRecord, true, pDefault);
}

template <class TStock>
bool CMarketImplT<TStock>::ReadStockStatusXml(const TiXmlElement* pElem, CStockImpl* pStock, TStockDataRecord* pRecord)
{
    // Layouts without status fields use the base class's reader. The others go through their
    // attribute table and do not use pStock.
    if constexpr (!L::kHasStatus) {
        return CMarketImpl::ReadStockStatusXml(pElem, pStock, pRecord);
    } else {
        if (pElem == nullptr || pRecord == nullptr)
            return false;
        // For layouts limited to market 72, other ids return false before ReadStatus runs, so
        // their status fields are not reset either.
        if (L::kStatusOnlyMarket72 && m_cMarketID != 72)
            return false;
        ReadStatus(pElem, pRecord, StatusAttrs<L>());
        return true;
    }
}

template <class TStock>
void CMarketImplT<TStock>::SyncPrevClose(TStockNowRecord* pNow, TStockDataRecord* pRecord)
{
    // The base class's sync runs for each layout; only those with a pre-settlement field go on to
    // align that price as well.
    CMarketImpl::SyncPrevClose(pNow, pRecord);
    if constexpr (L::kPreSettlePrice >= 0) {
        if (pNow != nullptr && pRecord != nullptr)
            SyncPreSettle(pNow, pRecord, L::kPreSettlePrice);
    }
}

namespace {

// Cuts the text fields of one record of layout L; a field whose last byte is
// zero is terminated already (the usual case).
template <class L>
void CutRecordTexts(uint8_t* r)
{
    auto cut = [r](int nOffset, int nSize) {
        if (r[nOffset + nSize - 1] != 0)
            TerminateText(reinterpret_cast<TStockDataRecord*>(r), nOffset, nSize);
    };
    cut(L::kName, L::kNameSize);
    if constexpr (L::kLongName >= 0)
        cut(L::kLongName, L::kLongNameSize);
    cut(L::kPyjc, L::kPyjcSize);
}

}  // namespace

template <class TStock>
void CMarketImplT<TStock>::TerminateRecordTexts()
{
    if (m_pRecords == nullptr)
        return;
    // A negative count is raised to 0, since converting it to size_t would give a huge end offset.
    // The loop's != test works because r advances by the same L::kSize that pEnd was computed
    // with.
    uint8_t* const pEnd = m_pRecords + static_cast<size_t>(std::max(m_nStockCount, 0)) * L::kSize;
    for (uint8_t* r = m_pRecords; r != pEnd; r += L::kSize)
        CutRecordTexts<L>(r);
}

// The member definitions live in this source file, so each stock type needs its instantiation here
// for other files to link against it. A new variant has to be added to this list.
template class CMarketImplT<CStockImplSH>;
template class CMarketImplT<CStockImplSZ>;
template class CMarketImplT<CStockImplBJ>;
template class CMarketImplT<CStockImplGZ>;
template class CMarketImplT<CStockImplHK>;
template class CMarketImplT<CStockImplFutures>;
template class CMarketImplT<CStockImplLOF>;
template class CMarketImplT<CStockImplHY>;
template class CMarketImplT<CStockImplZZINDEX>;
template class CMarketImplT<CStockImplForex>;

// ---- the walk over loaded records ----
namespace {

// TMarket is final, so its record texts are cut exactly as
// CMarketImplT::TerminateRecordTexts cuts them.
template <class TMarket, class TStock>
bool SetupLoadedStocks(CMarketImpl& m, bool* pOk)
{
    // Being final, TMarket cannot have a subclass that cuts its texts differently, so the walk can
    // call CutRecordTexts directly.
    static_assert(std::is_final_v<TMarket> && std::is_base_of_v<CMarketImplT<TStock>, TMarket>);
    using L = typename TStock::Layout;
    // The return value says whether m is of this market type, and *pOk says whether the setup
    // worked. On a mismatch *pOk is left alone so that the next type can be tried.
    auto* pMarket = dynamic_cast<TMarket*>(&m);
    if (pMarket == nullptr)
        return false;
    const int nCount = pMarket->m_nStockCount;
    // When allocation fails the index is emptied and *pOk is false, yet the function returns true:
    // the type did match, and trying other types would be pointless.
    if (nCount > 0 && !pMarket->AllocStockStorage(nCount)) {
        m.m_vecStockIndex.clear();
        *pOk = false;
        return true;
    }
    // Each stock object is built in the walk, right before it is set up.
    *pOk = stock_file::WalkLoadedRecords(
        m, pMarket->GetRecordBytes(), L::kSize, [pMarket](int i) -> CStockImpl* { return pMarket->BuildStockAt(i); },
        [](uint8_t* r) { CutRecordTexts<L>(r); });
    return true;
}

}  // namespace

// The || chain stops at the first matching type, even when its setup failed. If no type matches,
// the result is false and *pOk has not been written.
bool stock_file::SetupVariantStocks(CMarketImpl& m, bool* pOk)
{
    return SetupLoadedStocks<CMarketImplSH, CStockImplSH>(m, pOk) ||
           SetupLoadedStocks<CMarketImplSZ, CStockImplSZ>(m, pOk) ||
           SetupLoadedStocks<CMarketImplBJ, CStockImplBJ>(m, pOk) ||
           SetupLoadedStocks<CMarketImplGZ, CStockImplGZ>(m, pOk) ||
           SetupLoadedStocks<CMarketImplHK, CStockImplHK>(m, pOk) ||
           SetupLoadedStocks<CMarketImplFutures, CStockImplFutures>(m, pOk) ||
           SetupLoadedStocks<CMarketImplLOF, CStockImplLOF>(m, pOk) ||
           SetupLoadedStocks<CMarketImplHY, CStockImplHY>(m, pOk) ||
           SetupLoadedStocks<CMarketImplZZINDEX, CStockImplZZINDEX>(m, pOk) ||
           SetupLoadedStocks<CMarketImplForex, CStockImplForex>(m, pOk);
}

// The caller owns the returned object, and null means the id has no variant here. Several ids
// share one class, so the id is passed on for the checks that still depend on it.
CMarketImpl* NewMarketVariant(char cMarketID)
{
    switch (cMarketID) {
    case 0:
    case 17:
        return new CMarketImplSH(cMarketID);
    case 1:
        return new CMarketImplSZ(cMarketID);
    case 6:
        return new CMarketImplGZ(cMarketID);
    case 7:
        return new CMarketImplBJ(cMarketID);
    case 18:
    // These ids share the HK layout with 72, but UpdateClassesHK does nothing for them.
    case 19:
    case 20:
    case 21:
    case 72:
        return new CMarketImplHK(cMarketID);
    case 65:
    case 66:
    case 67:
    case 71:
    case 78:
    case 82:
        return new CMarketImplFutures(cMarketID);
    case 70:
        return new CMarketImplLOF(cMarketID);
    case 76:
        return new CMarketImplHY(cMarketID);
    case 77:
        return new CMarketImplZZINDEX(cMarketID);
    case 79:
    case 80:
    case 81:
        return new CMarketImplForex(cMarketID);
    default:
        return nullptr;
    }
}
