// Building a market from the servers' XML documents (full and brief init
// documents, the extended-market file) and applying the market-status file.
//
// Input rules shared by the builders (the documents come from outside):
//   - A stock list's count sizes the record array only after it was checked:
//     a negative count, or one larger than the document's bytes could hold
//     (each security needs an element of at least kMinStockElementBytes), fails
//     the build; the array is sized by the count or the elements actually
//     present, whichever is smaller.
//   - A code of 1 to 9 characters is kept whole; a longer one is skipped, never
//     cut into what may be another security's code.
//   - The records end in strictly ascending byte order of their codes with no
//     code twice (the first one in document order is kept), the order the
//     local-file loader requires, so every built market can be reloaded.
//   - The market name is kept to what the market file stores (31 bytes, never
//     cutting a GBK character).
#include "MarketImpl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include <tinyxml.h>

#include "vekutil/FileSeam.h"

#include "ClassManager.h"
#include "DataPaths.h"
#include "FileSaveJob.h"
#include "GbkText.h"
#include "MarketManager.h"
#include "MarketVariants.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"

namespace {

const char* const kLogFile = "QuoteDataManager\\MarketImpl";

// The shortest element that can name one security (<SK CO="1"/>); a count
// above the document's size divided by it cannot be true.
constexpr int64_t kMinStockElementBytes = 12;
// Bytes of the market name kept (the market file's field less its terminator).
constexpr int kMarketNameSize = 32;

bool IsNamed(const TiXmlElement* e, const char* name) { return std::strcmp(e->Value(), name) == 0; }

// A whole decimal number (blanks around it allowed) within [lo, hi].
bool ParseInt(const char* text, long long lo, long long hi, long long& value)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool MarketIdIs(const char* text, char cMarketID)
{
    long long v = 0;
    return ParseInt(text, 0, 255, v) && v == static_cast<unsigned char>(cMarketID);
}

int AttrInt(const TiXmlElement* e, const char* name, int def)
{
    const char* v = e->Attribute(name);
    return v ? std::atoi(v) : def;
}

// The code when it has 1 to 9 characters (none above 0x7F when bAsciiOnly),
// else null.
const char* AcceptableCode(const char* code, bool bAsciiOnly)
{
    if (code == nullptr)
        return nullptr;
    const size_t n = strnlen(code, TStockDataRecord::kCodeSize);
    if (n == 0 || n > static_cast<size_t>(TStockDataRecord::kMaxCodeLength))
        return nullptr;
    if (bAsciiOnly)
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(code[i]) > 0x7F)
                return nullptr;
    return code;
}

bool SameCode(const TStockDataRecord* r, const char* code)
{
    return r != nullptr && std::strncmp(r->m_szCode, code, TStockDataRecord::kCodeSize) == 0;
}

// Match, CloseMatch or Trade with Start and End (HHMM) into tt: 1 applied,
// 0 another element, -1 a missing value. A Trade sets *pbTrade.
int ApplyPeriod(const TiXmlElement* e, CMarketTradeTime& tt, bool* pbTrade = nullptr)
{
    const bool bMatch = IsNamed(e, "Match");
    const bool bClose = !bMatch && IsNamed(e, "CloseMatch");
    const bool bTrade = !bMatch && !bClose && IsNamed(e, "Trade");
    if (!bMatch && !bClose && !bTrade)
        return 0;
    const char* start = e->Attribute("Start");
    const char* end = e->Attribute("End");
    if (start == nullptr || end == nullptr)
        return -1;
    const TMarketPeriodTime p(static_cast<int16_t>(std::atoi(start)), static_cast<int16_t>(std::atoi(end)));
    if (bMatch)
        tt.SetMatchTime(p);
    else if (bClose)
        tt.SetCloseMatchTime(p);
    else
        tt.AddPeriodTime(p);
    if (bTrade && pbTrade != nullptr)
        *pbTrade = true;
    return 1;
}

// Every period child of e into tt; false at a missing value.
bool ApplyPeriods(const TiXmlElement* e, CMarketTradeTime& tt)
{
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
        if (ApplyPeriod(c, tt) < 0)
            return false;
    return true;
}

// The values of the named attributes of e (null when absent), found in one
// pass over its attribute list instead of one search per name.
template <size_t N>
void PickAttributes(const TiXmlElement* e, const char* const (&names)[N], const char* (&values)[N])
{
    for (const char*& v : values)
        v = nullptr;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
        const char* n = a->Name();
        for (size_t i = 0; i < N; ++i)
            if (n[0] == names[i][0] && std::strcmp(n, names[i]) == 0) {
                values[i] = a->Value();
                break;
            }
    }
}

// A security element's own values over the record's (each only when present);
// an index (main type 0x100) keeps the record's currency and trading unit.
void ApplyOwnValues(TStockDataRecord* r, const char* subType, const char* prevClose, const char* precision,
                    const char* vol5, const char* currency, const char* hand)
{
    if (subType)
        r->m_dwSubType = static_cast<uint32_t>(std::strtol(subType, nullptr, 16));
    if (prevClose)
        r->m_fPrevClose = static_cast<float>(std::atof(prevClose));
    if (precision)
        r->m_cPrecision = static_cast<uint8_t>(std::atoi(precision));
    if (vol5)
        r->m_f5DayVol = static_cast<float>(std::atof(vol5));
    if ((r->m_wType & 0xFF00) != 0x100) {
        if (currency)
            r->m_cCurrency = static_cast<uint8_t>(std::atoi(currency));
        if (hand)
            r->m_nTradeUnit = std::atoi(hand);
    }
}

// Leading ASCII letters of the upper-cased code.
CString LeadingLetters(const char* code)
{
    int n = 0;
    while (code[n] != '\0' && ((code[n] >= 'A' && code[n] <= 'Z') || (code[n] >= 'a' && code[n] <= 'z')))
        ++n;
    CString s(code, n);
    MakeUpperWithoutAscii(s);
    return s;
}

// ---------------------------------------------------------------------------
// The state of one build.
// ---------------------------------------------------------------------------
class CMarketBuilder {
public:
    enum class EForm { Full, Brief, Ext };

    CMarketBuilder(CMarketImpl& m, EForm form, int64_t nDocBytes) : m_(m), form_(form), nDocBytes_(nDocBytes) {}

    // The root's children in document order; false when the build failed.
    bool WalkInit(const TiXmlElement* root)
    {
        bool bAttribute = false;
        for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            bool ok = true;
            if (IsNamed(e, "Attribute")) {
                ok = ReadAttribute(e);
                bAttribute = true;
            } else if (IsNamed(e, "StockList")) {
                ok = ReadStockList(e);
            } else if (form_ == EForm::Full && IsNamed(e, "ExchangeTime")) {
                ok = ApplyPeriods(e, m_.m_TradeTime);
            } else if (form_ == EForm::Full && IsNamed(e, "ContinueTime")) {
                ok = ReadContinueTime(e);
            } else if (form_ == EForm::Brief && IsNamed(e, "TradeTime")) {
                ok = ReadTradeTime(e);
            } else if (form_ == EForm::Brief && IsNamed(e, "DefaultPropertys")) {
                ok = ReadDefaultProperties(e);
            }
            if (!ok)
                return false;
        }
        // Without "Attribute" the document defines no market (and the full
        // document cannot be checked against the market).
        return bAttribute;
    }

    // "StockList" of the extended-market file: the first n elements, those of
    // this market, up to the market's announced stock count.
    bool ReadExtStockList(const TiXmlElement* list)
    {
        long long n = 0;
        if (!ReadCount(list, "count", n))
            return false;
        const int nAlloc = static_cast<int>(std::min<long long>(
            {static_cast<long long>(m_.m_nStockCount), n, CountElements(list, n)}));
        if (!Allocate(nAlloc))
            return false;
        long long nSeen = 0;
        for (const TiXmlElement* e = list->FirstChildElement(); e != nullptr && nSeen < n && nBuilt_ < nAlloc;
             e = e->NextSiblingElement(), ++nSeen) {
            if (!IsNamed(e, "Stock") || !MarketIdIs(e->Attribute("ID"), m_.m_cMarketID))
                continue;
            const char* code = AcceptableCode(e->Attribute("Code"), false);
            if (code == nullptr || IsPreviousCode(code))
                continue;
            TStockDataRecord* r = NextRecord(code);
            r->m_wType = static_cast<uint16_t>(AttrInt(e, "Type", 0));
            if (const char* v = e->Attribute("SubType"))
                r->m_dwSubType = static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
            m_.SetupStock(nBuilt_);
            m_.ReadExtStockXml(e, nBuilt_, r);
            ++nBuilt_;
        }
        return true;
    }

    // After the walk: records in order, stock objects, index, index stock.
    void Finish()
    {
        m_.m_nStockCount = nBuilt_;
        const CString indexCode = IndexCode();
        SortAndDropRepeats();
        m_.BuildStockIndex();
        if (!indexCode.IsEmpty())
            m_.SetIndexStock(indexCode);
        m_.m_nStockTradeTimeCount = static_cast<int>(m_.m_vecStockTradeTime.size());
        if (form_ == EForm::Full)
            m_.AssignStockTradeTime(mapCodeToSchedule_);
    }

    // The build failed: whatever was filled stays only until the object dies.
    void Abandon() { m_.m_nStockCount = nBuilt_; }

private:
    // ---- common ----
    // "Index" counts the list's elements in the document's own numbering,
    // skipped ones included: the code of that element (a repeated code is the
    // one it repeats), empty when that element was skipped or is missing.
    CString IndexCode() const
    {
        if (nIndex_ < 0 || nIndex_ >= nListed_ || std::binary_search(skipped_.begin(), skipped_.end(), nIndex_))
            return CString();
        const auto it = std::upper_bound(docPos_.begin(), docPos_.end(), nIndex_);
        if (it == docPos_.begin())
            return CString();
        const TStockDataRecord* r = m_.GetStockRecord(static_cast<int>(it - docPos_.begin()) - 1);
        return CString(r->m_szCode, r->CodeLength());
    }
    void NoteBuilt(long long nPos) { docPos_.push_back(static_cast<int>(nPos)); }
    void NoteSkipped(long long nPos) { skipped_.push_back(static_cast<int>(nPos)); }

    bool ReadAttribute(const TiXmlElement* e)
    {
        const char* id = e->Attribute("ID");
        if (id == nullptr)
            return false;
        if (form_ == EForm::Full && !MarketIdIs(id, m_.m_cMarketID)) {
            QUOTE_LOG(3, kLogFile, "CMarketImpl::BuildMarketFromInitFile: Market(%d) document of another market",
                      m_.m_cMarketID);
            return false;
        }
        char name[kMarketNameSize];
        CopyGbkText(name, kMarketNameSize, e->Attribute("Name"));
        TMarketAttributes a = m_.GetAttributes();
        a.strName = name;
        m_.SetAttributes(a);  // the name also when the others are missing
        const char* date = e->Attribute("Date");
        const char* time = e->Attribute("Time");
        const char* checksum = e->Attribute("Checksum");
        const char* level2 = e->Attribute("Level2");
        const char* gear = e->Attribute("Gear");
        const char* index = e->Attribute("Index");
        if (!date || !time || !checksum || !level2 || !gear || !index)
            return false;
        a.nDate = std::atoi(date);
        a.nTime = std::atoi(time);
        a.dwCheckSum = static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(checksum, nullptr, 10)));
        a.cLevel2 = static_cast<uint8_t>(std::atoi(level2));
        a.nGear = std::atoi(gear);
        m_.SetAttributes(a);
        nIndex_ = std::atoi(index);
        return true;
    }

    // Number of child elements of e, looking at most at nMax of them.
    static long long CountElements(const TiXmlElement* e, long long nMax)
    {
        long long n = 0;
        for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr && n < nMax; c = c->NextSiblingElement())
            ++n;
        return n;
    }

    // The list's count: present, not negative, and not more than the document
    // could hold.
    bool ReadCount(const TiXmlElement* list, const char* attr, long long& n)
    {
        const char* v = list->Attribute(attr);
        if (v == nullptr)
            return false;
        n = std::strtoll(v, nullptr, 10);
        const int64_t nMax = nDocBytes_ >= 0 ? nDocBytes_ / kMinStockElementBytes : INT32_MAX;
        if (n < 0 || n > nMax || n > INT32_MAX) {
            QUOTE_LOG(3, kLogFile, "CMarketImpl: Market(%d) stock list count %s refused", m_.m_cMarketID, v);
            return false;
        }
        return true;
    }

    bool Allocate(int nCount)
    {
        if (!m_.AllocRecordsAndStocks(nCount))
            return false;
        m_.m_nStockCount = nCount;  // GetStockRecord answers while the list is read
        return true;
    }

    bool IsPreviousCode(const char* code) const
    {
        return nBuilt_ > 0 && SameCode(m_.GetStockRecord(nBuilt_ - 1), code);
    }

    TStockDataRecord* NextRecord(const char* code)
    {
        TStockDataRecord* r = m_.GetStockRecord(nBuilt_);
        r->m_cMarketID = static_cast<uint8_t>(m_.m_cMarketID);
        r->SetCode(code);
        return r;
    }

    // The init lists: "count" ("Count") elements at most, while each is a
    // "Stock" with "Code" ("SK" with "CO").
    bool ReadStockList(const TiXmlElement* list)
    {
        const bool bBrief = form_ == EForm::Brief;
        long long n = 0;
        if (!ReadCount(list, bBrief ? "Count" : "count", n))
            return false;
        // Room for the count announced, no more than the elements present (a
        // count above them builds fewer stocks), and an array even for none.
        int nAlloc = static_cast<int>(std::min(n, CountElements(list, n)));
        if (n > 0 && nAlloc < 1)
            nAlloc = 1;
        nBuilt_ = 0;
        nListed_ = 0;
        docPos_.clear();
        skipped_.clear();
        if (!Allocate(nAlloc))
            return false;
        const char* const pszElem = bBrief ? "SK" : "Stock";
        const char* const pszCode = bBrief ? "CO" : "Code";
        long long nSeen = 0;
        for (const TiXmlElement* e = list->FirstChildElement(); e != nullptr && nSeen < n && nBuilt_ < nAlloc;
             e = e->NextSiblingElement(), ++nSeen) {
            if (!IsNamed(e, pszElem))
                break;
            const char* raw = e->Attribute(pszCode);
            if (raw == nullptr)
                break;
            nListed_ = nSeen + 1;
            const char* code = AcceptableCode(raw, bBrief);
            if (code == nullptr)
                NoteSkipped(nSeen);
            if (code == nullptr || IsPreviousCode(code))
                continue;
            NoteBuilt(nSeen);
            if (bBrief)
                ReadBriefStock(e, code);
            else
                ReadFullStock(e, code);
            ++nBuilt_;
        }
        return true;
    }

    // ---- full form ----
    void ReadFullStock(const TiXmlElement* e, const char* code)
    {
        enum { kType, kSubType, kPrecision, kPrevClose, kVol5, kCurrency, kHand, kCount };
        static const char* const kNames[kCount] = {"Type",    "SubType",  "Precision", "PrevClose",
                                                   "Vol5day", "Currency", "Hand"};
        const char* v[kCount];
        PickAttributes(e, kNames, v);
        TStockDataRecord* r = NextRecord(code);
        if (v[kType])
            r->m_wType = static_cast<uint16_t>(std::atoi(v[kType]));
        ApplyOwnValues(r, v[kSubType], v[kPrevClose], v[kPrecision], v[kVol5], v[kCurrency], v[kHand]);
        m_.SetupStock(nBuilt_);
        m_.ReadInitStockXml(e, nBuilt_, r);
    }

    bool ReadContinueTime(const TiXmlElement* e)
    {
        CMarketTradeTime schedule;
        bool bPending = false;
        for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
            const int n = ApplyPeriod(c, schedule, &bPending);
            if (n < 0)
                return false;
            if (n > 0 || !IsNamed(c, "Stock"))
                continue;
            if (bPending) {
                m_.m_vecStockTradeTime.push_back(schedule);
                bPending = false;
            }
            // A key longer than a code can be matches nothing.
            const char* code = c->Attribute("Code");
            if (code != nullptr && strnlen(code, TStockDataRecord::kCodeSize) <= TStockDataRecord::kMaxCodeLength) {
                CString key(code);
                MakeUpperWithoutAscii(key);
                mapCodeToSchedule_[key] = static_cast<int>(m_.m_vecStockTradeTime.size()) - 1;
            }
        }
        m_.m_nStockTradeTimeCount = static_cast<int>(m_.m_vecStockTradeTime.size());
        return true;
    }

    // ---- brief form ----
    bool ReadTradeTime(const TiXmlElement* e)
    {
        const char* timeIndex = e->Attribute("TimeIndex");
        const char* def = e->Attribute("Default");
        if (timeIndex == nullptr || def == nullptr)
            return false;
        CMarketTradeTime* pTarget = nullptr;
        if (std::atoi(def) == 1) {
            if (bDefaultTradeTime_)
                return false;
            bDefaultTradeTime_ = true;
            mapTimeIndex_[std::atoi(timeIndex)] = 0;
            pTarget = &m_.m_TradeTime;
        } else {
            m_.m_vecStockTradeTime.emplace_back();
            mapTimeIndex_[std::atoi(timeIndex)] = static_cast<int>(m_.m_vecStockTradeTime.size());
            pTarget = &m_.m_vecStockTradeTime.back();
        }
        return ApplyPeriods(e, *pTarget);
    }

    bool ReadDefaultProperties(const TiXmlElement* e)
    {
        for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
            if (!IsNamed(c, "DP"))
                return false;
            const char* type = c->Attribute("TY");
            if (type == nullptr)
                return false;
            TBriefDefaultProperty dp;
            dp.wType = static_cast<uint16_t>(std::atoi(type));
            if (const char* v = c->Attribute("NP")) {
                dp.strPrefix = v;
                MakeUpperWithoutAscii(dp.strPrefix);
                bPrefixMatching_ = true;
            }
            if ((dp.wType & 0xFF00) != 0x100) {
                dp.nUnit = AttrInt(c, "HD", dp.nUnit);
                dp.cCurrency = static_cast<uint8_t>(AttrInt(c, "CR", dp.cCurrency));
            }
            dp.cPrecision = static_cast<uint8_t>(AttrInt(c, "PS", dp.cPrecision));
            dp.cTimeIndex = static_cast<int8_t>(AttrInt(c, "TM", dp.cTimeIndex));
            if (const char* v = c->Attribute("PV"))
                dp.fPrevClose = static_cast<float>(std::atof(v));
            if (const char* v = c->Attribute("V5"))
                dp.fVol5 = static_cast<float>(std::atof(v));
            if ((dp.wType & 0xFF00) == 0x600) {
                dp.wFactor = static_cast<uint16_t>(AttrInt(c, "FC", dp.wFactor));
                if (const char* v = c->Attribute("PST"))
                    dp.fPreSettle = static_cast<float>(std::atof(v));
            }
            defaults_.push_back(std::move(dp));
        }
        return true;
    }

    void ReadBriefStock(const TiXmlElement* e, const char* code)
    {
        enum { kType, kSubType, kPrevClose, kPrecision, kVol5, kTime, kCurrency, kHand, kCount };
        static const char* const kNames[kCount] = {"TY", "STY", "PV", "PS", "V5", "TM", "CR", "HD"};
        const char* v[kCount];
        PickAttributes(e, kNames, v);
        TStockDataRecord* r = NextRecord(code);
        if (v[kType])
            r->m_wType = static_cast<uint16_t>(std::atoi(v[kType]));
        else if (nBuilt_ > 0)
            r->m_wType = m_.GetStockRecord(nBuilt_ - 1)->m_wType;
        const TBriefDefaultProperty* dp = nullptr;
        if (!defaults_.empty())
            dp = CMarketImpl::FindBriefDefaultProperty(defaults_, r->m_wType,
                                                       bPrefixMatching_ ? LeadingLetters(code) : CString());
        if (dp != nullptr) {
            r->m_nTradeUnit = dp->nUnit;
            r->m_cCurrency = dp->cCurrency;
            r->m_cPrecision = dp->cPrecision;
            r->m_f5DayVol = dp->fVol5;
            r->m_fPrevClose = dp->fPrevClose;
        }
        ApplyOwnValues(r, v[kSubType], v[kPrevClose], v[kPrecision], v[kVol5], v[kCurrency], v[kHand]);
        int nTimeIndex = -1;
        if (v[kTime]) {
            const double d = std::atof(v[kTime]);
            nTimeIndex = (d > INT_MIN && d < INT_MAX) ? static_cast<int>(d) : -1;
        } else if (dp != nullptr) {
            nTimeIndex = dp->cTimeIndex;
        }
        if (nTimeIndex != -1) {
            auto it = mapTimeIndex_.find(nTimeIndex);
            if (it != mapTimeIndex_.end())
                r->m_cTradeTime = static_cast<uint8_t>(it->second);
        }
        m_.SetupStock(nBuilt_);
        m_.ReadBriefInitStockXml(e, nBuilt_, r, dp);
    }

    // ---- record order ----
    // Sorts the built records by code (bytes) when they are not strictly
    // ascending and drops repeated codes, the first in document order kept.
    void SortAndDropRepeats()
    {
        const int n = nBuilt_;
        auto codeLess = [this](int a, int b) {
            return std::strncmp(m_.GetStockRecord(a)->m_szCode, m_.GetStockRecord(b)->m_szCode,
                                TStockDataRecord::kCodeSize) < 0;
        };
        bool bAscending = true;
        for (int i = 1; i < n && bAscending; ++i)
            bAscending = codeLess(i - 1, i);
        if (bAscending)
            return;
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), codeLess);
        const size_t nSize = static_cast<size_t>(m_.GetRecordSize());
        uint8_t* pRecords = m_.GetRecordBytes();
        const std::vector<uint8_t> copy(pRecords, pRecords + static_cast<size_t>(n) * nSize);
        int nKept = 0;
        for (int i = 0; i < n; ++i) {
            const uint8_t* src = copy.data() + static_cast<size_t>(order[static_cast<size_t>(i)]) * nSize;
            if (nKept > 0 && std::strncmp(reinterpret_cast<const TStockDataRecord*>(src)->m_szCode,
                                          m_.GetStockRecord(nKept - 1)->m_szCode, TStockDataRecord::kCodeSize) == 0)
                continue;  // a repeat: the earlier one in document order stays
            std::memcpy(pRecords + static_cast<size_t>(nKept) * nSize, src, nSize);
            ++nKept;
        }
        if (nKept < n)
            QUOTE_LOG(3, kLogFile, "CMarketImpl: Market(%d) %d repeated codes dropped", m_.m_cMarketID, n - nKept);
        nBuilt_ = nKept;
        m_.m_nStockCount = nKept;
        for (int i = 0; i < nKept; ++i)
            m_.SetupStock(i);
    }

    CMarketImpl& m_;
    EForm form_;
    int64_t nDocBytes_;
    int nBuilt_ = 0;
    int nIndex_ = -1;
    long long nListed_ = 0;      // elements of the stock list walked
    std::vector<int> docPos_;    // document position of each built record
    std::vector<int> skipped_;   // positions of elements with an unusable code
    std::map<CString, int> mapCodeToSchedule_;  // full: code -> schedule position
    std::map<int, int> mapTimeIndex_;           // brief: TimeIndex -> schedule number
    std::vector<TBriefDefaultProperty> defaults_;
    bool bPrefixMatching_ = false;
    bool bDefaultTradeTime_ = false;
};

std::unique_ptr<TiXmlDocument> LoadXmlFile(const CString& path)
{
    auto doc = std::make_unique<TiXmlDocument>();
    if (!LoadXmlDocument(*doc, path))
        return nullptr;
    return doc;
}

// The common part of the two init builders.
bool BuildFromInitDocument(CMarketImpl& m, bool bBrief)
{
    const DWORD t0 = GetTickCount();
    m.m_nSource = 1;
    const CString path = bBrief ? m.GetBriefInitXmlPath() : m.GetInitXmlPath();
    std::unique_ptr<TiXmlDocument> doc = LoadXmlFile(path);
    if (!doc)
        return false;
    m.m_nStockCount = 0;
    m.m_vecStockTradeTime.clear();
    m.m_nStockTradeTimeCount = 0;
    CMarketBuilder builder(m, bBrief ? CMarketBuilder::EForm::Brief : CMarketBuilder::EForm::Full,
                           CFileEx::GetFileLen(path));
    const TiXmlElement* root = doc->FirstChildElement();
    const bool ok = root != nullptr && builder.WalkInit(root);
    if (!ok) {
        builder.Abandon();
        return false;
    }
    builder.Finish();
    doc.reset();
    if (m.m_nSource != 2)
        m.SetInit(true);
    if (bBrief)
        QUOTE_LOG(2, kLogFile, "CMarketImpl::BuildMarketFromBriefInitFile: Market(%d) time: %d", m.m_cMarketID,
                  static_cast<int>(GetTimeInterval(t0)));
    else
        QUOTE_LOG(2, kLogFile, "CMarketImpl::BuildMarketFromInitFile: Market(%d) time: %d", m.m_cMarketID,
                  static_cast<int>(GetTimeInterval(t0)));
    return true;
}

TiXmlDocument* TakeParkedStatus(CMarketImpl& m, FILETIME& ft)
{
    m.m_StatusLock.WriteLock();
    TiXmlDocument* doc = m.m_pStatusDoc;
    m.m_pStatusDoc = nullptr;
    ft = m.m_ftStatusParked;
    m.m_StatusLock.WriteUnlock();
    return doc;
}

// The pool job of SaveMarketStatusFile.
void SaveMarketStatusFileJob(void* arg)
{
    const TFileSaveJob* job = static_cast<const TFileSaveJob*>(arg);
    if (job == nullptr || !CFileEx::WriteWholeFile(job->path, job->data.get(), job->size, nullptr, job->lastWrite))
        return;
    if (job->market >= kMarketSlotCount)
        return;
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* market = manager ? manager->GetMarket(static_cast<char>(job->market)) : nullptr;
    if (market == nullptr)
        return;
    if (market->m_nSource != 2)
        market->LoadMarketStatusFile();
    market->Release();
}

// Empties the named classes, or removes this market's stocks from them.
void EditMarketClasses(char cMarketID, std::initializer_list<const char*> names, bool bEmpty)
{
    CMarketClassStore* store = GetMarketClassStore();
    for (const char* name : names) {
        std::vector<CStockBase> stocks;
        if (!store->GetClassStocks(name, stocks))
            continue;
        if (bEmpty)
            stocks.clear();
        else
            stocks.erase(std::remove_if(stocks.begin(), stocks.end(),
                                        [cMarketID](const CStockBase& s) { return s.GetMarketID() == cMarketID; }),
                         stocks.end());
        store->SetClassStocks(name, std::move(stocks));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------
bool CMarketImpl::BuildMarketFromInitFile() { return BuildFromInitDocument(*this, false); }

bool CMarketImpl::BuildMarketFromBriefInitFile() { return BuildFromInitDocument(*this, true); }

bool CMarketImpl::BuildMarketFromExtInitFile(TiXmlDocument* pDoc)
{
    if (pDoc == nullptr)
        return false;
    if (m_pRecords != nullptr)
        return true;
    if (m_nStockCount <= 0)
        return false;
    const DWORD t0 = GetTickCount();
    m_nSource = 2;
    const TiXmlElement* root = pDoc->FirstChildElement();
    const TiXmlElement* list = root ? root->FirstChildElement("StockList") : nullptr;
    if (list == nullptr)
        return false;
    CMarketBuilder builder(*this, CMarketBuilder::EForm::Ext, -1);
    if (!builder.ReadExtStockList(list)) {
        builder.Abandon();
        return false;
    }
    builder.Finish();
    QUOTE_LOG(2, kLogFile, "CMarketImpl::BuildMarketFromExtInitFile: Market(%d) time: %d", m_cMarketID,
              static_cast<int>(GetTimeInterval(t0)));
    return true;
}

const TBriefDefaultProperty* CMarketImpl::FindBriefDefaultProperty(const std::vector<TBriefDefaultProperty>& entries,
                                                                   uint16_t wType, const CString& strPrefix)
{
    const TBriefDefaultProperty* pNoPrefix = nullptr;
    for (const TBriefDefaultProperty& e : entries) {
        if (e.wType != wType)
            continue;
        if (e.strPrefix == strPrefix)
            return &e;
        if (e.strPrefix.IsEmpty())
            pNoPrefix = &e;
    }
    return pNoPrefix;
}

// ---------------------------------------------------------------------------
// Market status
// ---------------------------------------------------------------------------
CString CMarketImpl::GetStatusFilePath() const
{
    CString s;
    s.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), GetShortMarketName().GetString(),
             DataPath::kStatusFile);
    return s;
}

void CMarketImpl::LoadMarketStatusFile()
{
    const CString path = GetStatusFilePath();
    FILETIME ft{};
    GetFileLastWriteTime(path, &ft);
    std::unique_ptr<TiXmlDocument> doc = LoadXmlFile(path);
    if (!doc || doc->FirstChildElement() == nullptr)
        return;
    m_StatusLock.WriteLock();
    TiXmlDocument* pOld = m_pStatusDoc;
    m_pStatusDoc = doc.release();
    m_ftStatusParked = ft;
    m_StatusLock.WriteUnlock();
    DeleteOnPool(pOld);
}

bool CMarketImpl::IsMarketStatusFileChanged()
{
    FILETIME ft{};
    if (!GetFileLastWriteTime(GetStatusFilePath(), &ft))
        return false;
    return ft.dwLowDateTime != m_ftStatusApplied.dwLowDateTime ||
           ft.dwHighDateTime != m_ftStatusApplied.dwHighDateTime;
}

void CMarketImpl::UpdateMarketStatus()
{
    const DWORD t0 = GetTickCount();
    FILETIME ft{};
    TiXmlDocument* doc = TakeParkedStatus(*this, ft);
    if (doc == nullptr) {
        LoadMarketStatusFile();
        doc = TakeParkedStatus(*this, ft);
    }
    if (doc == nullptr)
        return;
    m_ftStatusApplied = ft;
    const TiXmlElement* root = doc->FirstChildElement();
    if (root == nullptr || !IsNamed(root, "MarketStatus")) {
        DeleteOnPool(doc);
        return;
    }
    // A document of another market is dropped before the reset, so that it
    // leaves the market's status as it was.
    for (const TiXmlElement* e = root->FirstChildElement("Attribute"); e != nullptr;
         e = e->NextSiblingElement("Attribute")) {
        if (!MarketIdIs(e->Attribute("ID"), m_cMarketID)) {
            DeleteOnPool(doc);  // handed over once; nothing below touches it
            return;
        }
    }
    ResetStockStatus();
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (IsNamed(e, "StockList")) {
            int nPos = 0;
            for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
                const char* code = c->Attribute("Code");
                if (code == nullptr)
                    continue;
                CStockImpl* pStock = nullptr;
                if (nPos >= 0 && nPos < m_nStockCount && SameCode(GetStockRecord(nPos), code))
                    pStock = GetStock(nPos);
                else if ((pStock = FindStockByCode(code)) != nullptr)
                    nPos = pStock->GetIndex();
                if (pStock == nullptr)
                    continue;
                ReadStockStatusXml(c, pStock, GetStockRecord(pStock->GetIndex()));
                ++nPos;
            }
        }
    }
    DeleteOnPool(doc);
    QUOTE_LOG(2, kLogFile, "CMarketImpl::UpdateMarketStatus: Market(%d) time: %d", m_cMarketID,
              static_cast<int>(GetTimeInterval(t0)));
}

bool CMarketImpl::CheckMarketStatus()
{
    m_StatusLock.ReadLock();
    const bool bParked = m_pStatusDoc != nullptr;
    m_StatusLock.ReadUnlock();
    if (!bParked)
        return false;
    UpdateMarketStatus();
    UpdateStockToClass();
    return true;
}

bool CMarketImpl::SaveMarketStatusFile(char cMarketID, const CString& strPath, const void* pData, int nSize,
                                       const FILETIME& ftLastWrite)
{
    if (nSize < 1 || pData == nullptr)
        return false;
    TFileSaveJob* job = NewFileSaveJob(static_cast<uint8_t>(cMarketID), strPath, pData, nSize, ftLastWrite);
    if (job == nullptr)
        return false;
    RunOnPool(&SaveMarketStatusFileJob, job, &DeleteFileSaveJobCallback);
    return true;
}

// ---------------------------------------------------------------------------
// Install work and classes
// ---------------------------------------------------------------------------
void CMarketImpl::OnInstall()
{
    CreateMarketDirectories();
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    const bool bValid = manager == nullptr || manager->IsMarketValid(m_cMarketID);
    if (!bValid) {
        ClearMarketClasses();
        return;
    }
    AllocNowRecords();
    CreateCapitalFlowData();
    UpdateStockToSysClass();
    if (m_nSource != 2) {
        if (m_nSource == 1 && IsMarketStatusFileChanged())
            UpdateMarketStatus();
        UpdateStockToClass();
    }
}

void CMarketImpl::UpdateStockToSysClass()
{
    const DWORD t0 = GetTickCount();
    CClassManager* classes = CQuoteDataManager::GetClassManager();
    if (classes == nullptr)
        return;
    std::vector<const CStockImpl*> stocks;
    stocks.reserve(static_cast<size_t>(m_nStockCount > 0 ? m_nStockCount : 0));
    for (int i = 0; i < m_nStockCount; ++i)
        if (GetStock(i) != nullptr && GetStockRecord(i) != nullptr)
            stocks.push_back(GetStock(i));
    classes->RebuildMarketTypeClasses(m_cMarketID, stocks);
    if (m_pRecords != nullptr)
        QUOTE_LOG(2, kLogFile, "CMarketImpl::UpdateStockToSysClass: Market(%d) time: %d", m_cMarketID,
                  static_cast<int>(GetTimeInterval(t0)));
}

void CMarketImpl::ClearMarketClasses()
{
    if (CClassManager* classes = CQuoteDataManager::GetClassManager())
        classes->ClearMarketTypeClasses(m_cMarketID);
    switch (m_cMarketID) {
    case 6:
        EditMarketClasses(m_cMarketID,
                          {kGbkClassGzBasicMarketMaking, kGbkClassGzBasicAuction, kGbkClassGzInnovationMarketMaking,
                           kGbkClassGzInnovationAuction, kGbkClassGzNewAndFirstDay},
                          true);
        break;
    case 72:
        EditMarketClasses(m_cMarketID, {kGbkGgtShenzhen, kGbkGgtShanghai}, true);
        break;
    case 0:
    case 1:
        EditMarketClasses(m_cMarketID, {kGbkClassQualifiedInvestorBond, kGbkClassQualifiedInstitutionBond}, false);
        break;
    case 70:
        EditMarketClasses(m_cMarketID, {kGbkClassLofFinance, kGbkClassLofIndex}, false);
        break;
    default:
        break;
    }
}
