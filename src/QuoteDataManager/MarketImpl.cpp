/*
 * Keeps one market in memory: its attributes and schedules, an array of fixed-size static records,
 * the stock objects on them, a code index for binary search and a zeroed block of real-time
 * records. Stocks, static records and real-time records share one numbering, the record position,
 * while the index orders pointers to the stocks by code. A local load takes two calls in order:
 * LoadMarketFromLocalFile reads the counts, date and checksum, and LoadMarketDataFromLocalFile
 * checks the record and schedule files against them. AllocNowRecords comes after the records,
 * stocks and index, because it copies from them. DestroyBase tears the market down once.
 */
#include "MarketImpl.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <new>
#include <type_traits>

#include <tinyxml.h>

#include "vekutil/ByteReader.h"

#include "CapitalFlow.h"
#include "DataPaths.h"
#include "InfoMineManager.h"
#include "KLinePeriod.h"
#include "LargeArray.h"
#include "LimitMiniute.h"
#include "MarketFiles.h"
#include "MarketTable.h"
#include "QuoteDataManager.h"
#include "StockFileLoad.h"
#include "StockImpl.h"
#include "StockNowEx.h"
#include "StockNowRecord.h"
#include "WordVoice.h"

namespace {

const char* const kLogFile = "QuoteDataManager\\MarketImpl";

// Reads through memcpy because the field sits at a byte offset that need not be aligned for a
// float. The offset must leave four bytes inside the record.
float NowField(const TStockNowRecord* pNow, int nOffset)
{
    float f;
    std::memcpy(&f, pNow->m_Bytes + nOffset, sizeof(f));
    return f;
}
void SetNowField(TStockNowRecord* pNow, int nOffset, float f)
{
    std::memcpy(pNow->m_Bytes + nOffset, &f, sizeof(f));
}

// GBK lead byte: a double-byte character starts with 0x81..0xFE.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// A period of the local files.
TFilePeriod ToFile(const TMarketPeriodTime& p)
{
    return {static_cast<uint16_t>(p.m_Begin), static_cast<uint16_t>(p.m_End)};
}
// Going back through int16_t restores the sign of a negative begin or end: -1 is stored as 65535
// and read as -1 again.
TMarketPeriodTime FromFile(const TFilePeriod& p)
{
    return TMarketPeriodTime(static_cast<int16_t>(p.wBegin), static_cast<int16_t>(p.wEnd));
}

// A schedule as stored: at most ten continuous periods, unused ones zero.
TScheduleRow ToFile(const CMarketTradeTime& tt)
{
    // The braces zero the whole row, and the loop below fills just the first n periods, so the
    // unused ones reach the file as zeros.
    TScheduleRow row{};
    const auto& periods = tt.GetPeriodTimeList();
    const int n = std::min<int>(static_cast<int>(periods.size()), kMaxStoredPeriods);
    row.match = ToFile(tt.GetMatchTime());
    row.cPeriodCount = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i)
        row.periods[i] = ToFile(periods[static_cast<size_t>(i)]);
    row.closeMatch = ToFile(tt.GetCloseMatchTime());
    return row;
}
CMarketTradeTime FromFile(const TScheduleRow& row)
{
    CMarketTradeTime tt;
    tt.SetMatchTime(FromFile(row.match));
    // The count is a byte from a file and could be as high as 255, while the row holds ten
    // periods. The clamp keeps the loop inside the row.
    const int n = std::min<int>(row.cPeriodCount, kMaxStoredPeriods);
    for (int i = 0; i < n; ++i)
        tt.AddPeriodTime(FromFile(row.periods[i]));
    tt.SetCloseMatchTime(FromFile(row.closeMatch));
    return tt;
}

// A text field read back: at most nWidth - 1 bytes, up to its first NUL.
CString TextOf(const char* pField, int nWidth)
{
    return CString(pField, BoundedLength(pField, nWidth - 1));
}

// Byte-wise (unsigned) comparison of two texts of given lengths.
int CompareBytes(const char* a, int na, const char* b, int nb)
{
    const int n = std::min(na, nb);
    for (int i = 0; i < n; ++i) {
        // Plain char may be signed, which would put GBK bytes above 0x7F before ASCII ones. The
        // cast keeps the order by byte value.
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // No difference within the common length, so the shorter text is a prefix of the other and
    // sorts first: "60" comes before "600".
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

// Checks one record read from a file and binds its stock object to it. The record is refused when
// its market byte differs, its code is empty or not terminated within the field, or its code does
// not sort after the previous one. The caller walks the records in ascending position with the
// same state, since each accepted record becomes the previous one for the next call.
bool stock_file::TakeLoadedRecord(CMarketImpl& m, int i, const uint8_t* pRecord, CStockImpl* pStock,
                                  TWalkState& state)
{
    const char* pCode = reinterpret_cast<const char*>(pRecord) + offsetof(TStockDataRecord, m_szCode);
    const TCodeField code = ReadCodeField(pCode);
    // The code is compared as two words, the high one first. An equal pair fails as well, so a
    // repeated code is refused along with a disordered one.
    const bool bAfterPrev = code.nHi > state.nPrevHi || (code.nHi == state.nPrevHi && code.nLo > state.nPrevLo);
    if (pRecord[0] != static_cast<uint8_t>(m.m_cMarketID) || code.nLen == 0 ||
        code.nLen >= TStockDataRecord::kCodeSize || !bAfterPrev || pStock == nullptr)
        return false;
    pStock->m_nIndex = i;
    pStock->m_cMarketID = static_cast<int8_t>(m.m_cMarketID);
    pStock->m_pMarket = &m;
    uint64_t nKey = 0;
    uint8_t bLower = 0;
    // When PackPlainCode declines the code, PackCode does the work on the stock itself and the key
    // is read back from there, so the state below sees a key by either path.
    if (PackPlainCode(code, nKey, bLower)) {
        pStock->m_nCodeKey = nKey;
        pStock->m_bLowerCode = bLower;
    } else {
        pStock->PackCode(pCode);  // terminated, checked above
        nKey = pStock->m_nCodeKey;
    }
    // One stock with key 0 clears bPacked for the rest of the walk. bKeysInOrder records whether
    // record order is key order too, compared as signed numbers just as FindStockByCode compares
    // them.
    state.bPacked &= nKey != 0;
    state.bKeysInOrder &= static_cast<int64_t>(nKey) >= state.nPrevKey;
    state.nPrevKey = static_cast<int64_t>(nKey);
    state.nPrevHi = code.nHi;
    state.nPrevLo = code.nLo;
    return true;
}

namespace {

// The records' walk, making the stock array: the variants build each stock
// object in their walk; any other market makes the array first, then walks
// each stock through GetStock and cuts the texts in a second walk.
bool SetupStocksFromRecords(CMarketImpl& m, uint8_t* pRecords, int nRecordSize)
{
    bool bOk = false;
    // A true return means the market was handled as a variant and bOk holds the outcome. A variant
    // that failed is therefore not tried again by the general walk below.
    if (stock_file::SetupVariantStocks(m, &bOk))
        return bOk;
    if (m.NewStockArray(m.m_nStockCount) == nullptr ||
        !stock_file::WalkLoadedRecords(m, pRecords, static_cast<size_t>(nRecordSize),
                                       [&m](int i) { return m.GetStock(i); }, [](uint8_t*) {}))
        return false;
    m.TerminateRecordTexts();
    return true;
}

CString PathOf(const char* a, const char* b)
{
    CString s;
    s.Format("%s\\%s", a, b);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------
int CopyGbkText(char* pDst, int nSize, const char* pSrc, int nSrcLen)
{
    if (pDst == nullptr || nSize <= 0)
        return 0;
    // Clearing the whole buffer supplies the terminator for whatever length is copied, and the
    // empty result for the returns below. The source must not overlap the target, as it would be
    // wiped before it is read.
    std::memset(pDst, 0, static_cast<size_t>(nSize));
    if (pSrc == nullptr || nSrcLen <= 0)
        return 0;
    const int nLen = BoundedLength(pSrc, nSrcLen);
    const int nMax = nSize - 1;
    int n = 0;
    // Moves by whole characters. With nSize 4, nMax is 3: of two double-byte characters the first
    // is taken, the second would end at byte 4, so two bytes are copied. A lead byte at the very
    // end of the source has no partner and counts as a single byte.
    while (n < nLen && n < nMax) {
        const unsigned char c = static_cast<unsigned char>(pSrc[n]);
        if (IsGbkLead(c) && n + 1 < nLen) {
            if (n + 2 > nMax)
                break;  // the character would be cut in half
            n += 2;
        } else {
            ++n;
        }
    }
    std::memcpy(pDst, pSrc, static_cast<size_t>(n));
    return n;
}

// The result is first built in a scratch buffer with one byte per input byte plus a NUL, then cut
// to nSize by CopyGbkText, so a short target does not split a character. Text past 4096 bytes is
// ignored, and an empty text gives an empty result.
void ComputePyjc(const char* pszText, char* pszPyjc, int nSize)
{
    const int nLen = BoundedLength(pszText, 4096);
    std::vector<char> buf(static_cast<size_t>(nLen) + 1, '\0');
    if (nLen > 0)
        TWordVoice::FindPyjc(pszText, nLen, buf.data());
    CopyGbkText(pszPyjc, nSize, buf.data(), nLen);
}

namespace {
// Fills a name and its pinyin code, both in buffers of nSize bytes. The code is computed from the
// name after it was trimmed and cut, so it covers the stored name and not the longer attribute.
// Without an element both buffers keep their old content.
void ReadNameAttr(const TiXmlElement* pElem, const char* pszAttr, const char* pszSpell, int nSize, char* pszName,
                  char* pszPyjc)
{
    if (pElem == nullptr || nSize <= 0)
        return;
    CString name(pElem->Attribute(pszAttr));
    name.Trim();
    CopyGbkText(pszName, nSize, name);
    ComputePyjc(pszName, pszPyjc, nSize);
    if (pszSpell != nullptr) {
        const char* spell = pElem->Attribute(pszSpell);
        // A spelling given in the XML takes precedence over the computed one. An attribute that is
        // present but empty also differs from a computed code, and so clears it.
        if (spell != nullptr && std::strncmp(spell, pszPyjc, static_cast<size_t>(nSize)) != 0)
            CopyGbkText(pszPyjc, nSize, spell);
    }
}
}  // namespace

// Passes no spelling attribute, so the pinyin code comes from the name alone.
void ReadXmlStockName(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc)
{
    ReadNameAttr(pElem, "Name", nullptr, nSize, pszName, pszPyjc);
}
void ReadXmlStockNameSpell(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc)
{
    ReadNameAttr(pElem, "Name", "Spell", nSize, pszName, pszPyjc);
}
// The brief XML carries the name and spelling under NM and SP; they are handled just as the full
// names are.
void ReadBriefXmlStockNameSpell(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc)
{
    ReadNameAttr(pElem, "NM", "SP", nSize, pszName, pszPyjc);
}

// Orders by stock, then by the two numbers. The map of history-minute replies relies on this
// order: keys that compare equal in all three parts share one entry.
bool THisMinuteKey::operator<(const THisMinuteKey& o) const
{
    const int c = CStockBase::StockBaseCompare(stock, o.stock);
    if (c != 0)
        return c < 0;
    return std::tie(nFirst, nSecond) < std::tie(o.nFirst, o.nSecond);
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------
CMarketImpl::CMarketImpl(char cMarketID) : m_cMarketID(cMarketID)
{
    g_CreateDirectory(GetMarketDir());
    // Besides making the folders this deletes the files in the history, minute and tick folders
    // unless m_nSource is 2, so constructing a market can discard what was stored there.
    CreateMarketDirectories();
}

CMarketImpl::~CMarketImpl()
{
    DestroyBase();
}

// Releases what the market holds and resets the members. The flag lets it be called ahead of the
// destructor, which then finds the work done and returns.
void CMarketImpl::DestroyBase()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_vecStockIndex.clear();
    ClearMarketLimitValues();
    FreeNowRecords();
    m_NowSeq.Clear();
    m_NowIndex.Clear();
    // AllocNowRecords hands out generations from 1 upwards, so 0 marks a market without real-time
    // records.
    m_nNowGeneration = 0;
    FreeRecordArray();
    delete[] m_pCapitalFlow;
    m_pCapitalFlow = nullptr;
    m_nCapitalFlowCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_HisMinuteLock);
        m_mapHisMinute.clear();
    }
    ClearReportBufs();
    // The pointer is taken out under the write lock and deleted after the lock is released, so
    // threads waiting for the lock are not held up while a large document is freed.
    TiXmlDocument* pDoc = nullptr;
    m_StatusLock.WriteLock();
    pDoc = m_pStatusDoc;
    m_pStatusDoc = nullptr;
    m_StatusLock.WriteUnlock();
    delete pDoc;
    m_IndexStock.Clear();
    m_vecStockTradeTime.clear();
    m_TradeTime.clear();
    m_strName.Empty();
}

// Gives up the object: it is either deleted before this returns or handed to a pool callback that
// deletes it. In both cases the caller must not touch the market afterwards.
void CMarketImpl::DeleteThis()
{
    if (m_bDeferredDelete)
        RunOnPool(nullptr, this, &DeleteObjectCallback<CMarketImpl>);
    else
        delete this;
}

// The leading :: selects the global function; without it this method would call itself without
// end.
void CMarketImpl::DeleteOnPool(TiXmlDocument* pDoc)
{
    ::DeleteOnPool(pDoc);
}

// The array comes either from CFileEx::ReadWholeFile or from new[], and must go back to the
// allocator that gave it. m_bRecordsFromFile tells which, and is reset with the pointer so that a
// later new[] array is not returned as file data.
void CMarketImpl::FreeRecordArray()
{
    if (m_pRecords != nullptr) {
        if (m_bRecordsFromFile)
            CFileEx::FreeReadData(m_pRecords);
        else
            delete[] m_pRecords;
    }
    m_pRecords = nullptr;
    m_bRecordsFromFile = false;
}

// ---------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------
void CMarketImpl::SetAttributes(const TMarketAttributes& a)
{
    m_strName = a.strName;
    m_dwCheckSum = a.dwCheckSum;
    m_nDate = a.nDate;
    m_nTime = a.nTime;
    m_cLevel2 = a.cLevel2;
    m_nGear = a.nGear;
}

TMarketAttributes CMarketImpl::GetAttributes() const
{
    TMarketAttributes a;
    a.strName = m_strName;
    a.dwCheckSum = m_dwCheckSum;
    a.nDate = m_nDate;
    a.nTime = m_nTime;
    a.cLevel2 = m_cLevel2;
    a.nGear = m_nGear;
    return a;
}

// ---------------------------------------------------------------------------
// Base virtual operations
// ---------------------------------------------------------------------------
bool CMarketImpl::GetMarketStockList(CStockKeyItemList& list)
{
    // A market without stocks counts as success, and the list keeps whatever the caller had in it.
    if (m_nStockCount <= 0)
        return true;
    list.resize(m_nStockCount);
    for (int i = 0; i < m_nStockCount; ++i) {
        const TStockDataRecord* pRecord = GetStockRecord(i);
        CStockImpl* pStock = GetStock(i);
        // The entry is skipped but not removed, so position i in the list still belongs to record
        // i.
        if (pRecord == nullptr || pStock == nullptr)
            continue;
        TStockKeyItem& item = list[i];
        item.m_cMarket = static_cast<int8_t>(pRecord->m_cMarketID);
        item.m_dwType = pRecord->m_wType;
        CopyGbkText(item.m_szCode, sizeof(item.m_szCode), pRecord->m_szCode, TStockDataRecord::kCodeSize);
        // The suffix is joined on before the copy, so name and suffix are cut together, at a
        // character boundary, when they exceed the field.
        CString name(pStock->GetName());
        name += pStock->GetNameSuffix();
        CopyGbkText(item.m_szName, sizeof(item.m_szName), name);
        CopyGbkText(item.m_szPinyin, sizeof(item.m_szPinyin), pStock->GetPyjc());
    }
    return true;
}

void CMarketImpl::ResetStockStatus() {}

// Makes one block for the qualifying stocks and points each of them at its own element. The first
// pass counts so that the block has the right size. Further calls return at once while the block
// exists. The stocks hold pointers into the block, so it must not be reallocated while they are in
// use.
void CMarketImpl::CreateCapitalFlowData()
{
    if (m_pCapitalFlow != nullptr || m_nStockCount <= 0 || m_pRecords == nullptr)
        return;
    // Takes the types whose high byte is 2, except 0x202, in markets 0 and 1: 0x201 passes, while
    // 0x202 and 0x301 do not.
    auto isAShare = [](const TStockDataRecord* r) {
        return (r->m_wType & 0xFF00) == 0x200 && r->m_wType != 0x202 &&
               (r->m_cMarketID == 0 || r->m_cMarketID == 1);
    };
    int n = 0;
    for (int i = 0; i < m_nStockCount; ++i)
        if (const TStockDataRecord* r = GetStockRecord(i); r != nullptr && isAShare(r))
            ++n;
    if (n == 0)
        return;
    m_pCapitalFlow = new (std::nothrow) TStockCapitalFlow[static_cast<size_t>(n)];
    if (m_pCapitalFlow == nullptr)
        return;
    m_nCapitalFlowCount = n;
    int k = 0;
    // The second pass applies the same test as the count, and k < n keeps it inside the block. A
    // record without a stock object uses up no element.
    for (int i = 0; i < m_nStockCount && k < n; ++i) {
        const TStockDataRecord* r = GetStockRecord(i);
        CStockImpl* pStock = GetStock(i);
        if (r != nullptr && pStock != nullptr && isAShare(r))
            pStock->SetCapitalFlowData(&m_pCapitalFlow[k++]);
    }
}

void CMarketImpl::UpdateStockToClass() {}

// These defaults read nothing from the element and leave the record and stock untouched. A market
// with XML fields of its own has to override them.
bool CMarketImpl::ReadExtStockXml(const TiXmlElement*, int, TStockDataRecord*) { return false; }
bool CMarketImpl::ReadInitStockXml(const TiXmlElement*, int, TStockDataRecord*) { return false; }
void CMarketImpl::ReadBriefInitStockXml(const TiXmlElement*, int, TStockDataRecord*, const TBriefDefaultProperty*) {}
bool CMarketImpl::ReadStockStatusXml(const TiXmlElement*, CStockImpl*, TStockDataRecord*) { return false; }

// Makes the two copies of the previous close agree. A real-time value further than 0.00001 from
// zero overwrites the static one; otherwise the static value fills the real-time record. With 0
// real-time and 12.5 static both become 12.5; with 12.6 and 12.5 both become 12.6.
void CMarketImpl::SyncPrevClose(TStockNowRecord* pNow, TStockDataRecord* pRecord)
{
    if (pNow == nullptr || pRecord == nullptr)
        return;
    const float fNow = NowField(pNow, TStockNowRecord::kPrevCloseOffset);
    if (std::fabs(fNow) > 0.00001f)
        pRecord->m_fPrevClose = fNow;
    else
        SetNowField(pNow, TStockNowRecord::kPrevCloseOffset, pRecord->m_fPrevClose);
}

void CMarketImpl::TerminateRecordTexts() {}

// Steps by GetRecordSize() and not by the size of TStockDataRecord, because a market's records may
// be longer than that common part. Gives null before the array exists and for an index outside 0
// to m_nStockCount - 1.
TStockDataRecord* CMarketImpl::RecordAt(int nIndex) const
{
    if (m_pRecords == nullptr || nIndex < 0 || nIndex >= m_nStockCount)
        return nullptr;
    return reinterpret_cast<TStockDataRecord*>(m_pRecords + static_cast<size_t>(nIndex) *
                                                                static_cast<size_t>(const_cast<CMarketImpl*>(this)->GetRecordSize()));
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------
CStockImpl* CMarketImpl::FindStockByCode(const CString& strCode)
{
    return FindStockByCode(strCode.GetString());
}

// Packs a code of up to eight ASCII characters into one number, the first character highest and
// letters in upper case: "a1" gives 0x4131. On false the key must not be used. Key order is not
// text order when lengths differ: "9" is 0x39 and comes before "10", 0x3130.
bool CMarketImpl::PackCodeKey(const char* pszCode, int64_t& key)
{
    // Looking at nine bytes is enough to tell a code that is too long, without reading on through
    // a long text.
    const size_t n = strnlen(pszCode, 9);
    if (n > 8)
        return false;
    key = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(pszCode[i]);
        if (c > 0x7F)
            return false;
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        // Eight bytes of at most 0x7F leave the top bit clear, so the key does not turn negative
        // and signed comparison keeps the byte order.
        key = key * 256 + c;
    }
    return true;
}

// Binary search without regard to ASCII case. It must follow the order BuildStockIndex sorted by:
// the packed keys when m_bPackedKey is set, the upper-case texts otherwise. An unknown code gives
// null.
CStockImpl* CMarketImpl::FindStockByCode(const char* pszCode)
{
    if (pszCode == nullptr || m_vecStockIndex.empty())
        return nullptr;
    size_t lo = 0, hi = m_vecStockIndex.size();
    if (m_bPackedKey) {
        int64_t key = 0;
        // With m_bPackedKey set every indexed stock has a packed key, so a code that cannot be
        // packed is not in the market. An empty code packs to 0, which no indexed stock has then.
        if (!PackCodeKey(pszCode, key))
            return nullptr;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int64_t k = static_cast<int64_t>(m_vecStockIndex[mid]->GetCodeKey());
            if (k == key)
                return m_vecStockIndex[mid];
            if (k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return nullptr;
    }
    CString code(pszCode);
    MakeUpperWithoutAscii(code);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        CStockImpl* pStock = m_vecStockIndex[mid];
        int c;
        // A code with lower-case letters is compared by its upper-case form; the others can be
        // compared in place in the record, which saves building a string at each step.
        if (pStock->HasLowerCode()) {
            c = pStock->GetUpperCode().Compare(code);
        } else {
            const TStockDataRecord* r = pStock->GetStockRecord();
            // A stock without a record counts as smaller than the code, so the search goes on to
            // its right.
            c = r ? CompareBytes(r->m_szCode, r->CodeLength(), code.GetString(), code.GetLength()) : -1;
        }
        if (c == 0)
            return pStock;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// The same code may exist in another market, so the market is compared first; the code alone could
// return a different stock.
CStockImpl* CMarketImpl::FindStock(const CStockBase& stock)
{
    if (stock.GetMarketID() != m_cMarketID)
        return nullptr;
    return FindStockByCode(stock.GetCode());
}

// Scans the stocks in record order for an exact match of the name. Names are not indexed, so the
// cost grows with the market, and of several stocks with one name the first is returned.
CStockImpl* CMarketImpl::GetStockByName(const CString& strName)
{
    for (int i = 0; i < m_nStockCount; ++i) {
        CStockImpl* pStock = GetStock(i);
        if (pStock == nullptr)
            continue;
        const char* pszName = pStock->GetName();
        if (pszName != nullptr && strName == pszName)
            return pStock;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lists and totals
// ---------------------------------------------------------------------------
bool CMarketImpl::GetMarketStockList(CScrollCodeSet& codeSet)
{
    codeSet.Create(m_nStockCount);
    for (int i = 0; i < m_nStockCount; ++i) {
        const TStockDataRecord* r = GetStockRecord(i);
        if (r == nullptr)
            continue;
        CString code(r->m_szCode, r->CodeLength());
        // The value stored with a code is its record position, so a skipped record does not shift
        // those after it.
        codeSet.UpdateData(CStockBase(m_cMarketID, code), i);
    }
    return true;
}

// Supplies one stock's share of the GetltgAll total. While it is null the total stays 0.
double (*g_pfnStockFloatCapital)(CStockImpl* pStock) = nullptr;

// Sums once and keeps the result in m_dbLtgAll. A total below 0.00001 in size counts as not yet
// computed, so a call made before g_pfnStockFloatCapital is set returns 0 and the next call sums
// again.
double CMarketImpl::GetltgAll()
{
    if (std::fabs(m_dbLtgAll) < 0.00001) {
        double total = 0.0;
        for (int i = 0; i < m_nStockCount; ++i) {
            const TStockDataRecord* r = GetStockRecord(i);
            CStockImpl* pStock = GetStock(i);
            if (r == nullptr || pStock == nullptr)
                continue;
            const uint16_t t = r->m_wType;
            if ((t == 0x201 || t == 0x204 || t == 0x207 || t == 0x208) && g_pfnStockFloatCapital != nullptr)
                total += g_pfnStockFloatCapital(pStock);
        }
        m_dbLtgAll = total;
    }
    return m_dbLtgAll;
}

// The total is not summed over the stocks but taken from the volume of the market's index stock.
// It is 0 when that stock belongs to another market, is not found or has no readable real-time
// record.
float CMarketImpl::GetTotalAll()
{
    if (m_IndexStock.GetMarketID() != m_cMarketID)
        return 0.0f;
    CStockImpl* pStock = FindStock(m_IndexStock);
    if (pStock == nullptr)
        return 0.0f;
    // Decodes from a local copy, so an update of the live record cannot change the values halfway
    // through the conversion.
    TStockNowRecord rec;
    if (pStock->GetNowRecord() == nullptr || !ReadNowRecord(pStock->GetIndex(), rec))
        return 0.0f;
    CStockNowEx now;
    CStockImpl::NowRecordToStockNow(rec, now, pStock);
    return now.m_fVolume;
}

// ---------------------------------------------------------------------------
// Records and stocks
// ---------------------------------------------------------------------------
bool CMarketImpl::AllocRecordsAndStocks(int nCount)
{
    // The byte size has to fit an int, because the file functions take sizes as int. The product
    // is formed in 64 bits so that it cannot wrap before the test, and a refused count leaves the
    // present records in place.
    if (nCount < 1 || static_cast<int64_t>(nCount) * GetRecordSize() > INT32_MAX)
        return false;
    FreeRecordArray();
    m_pRecords = reinterpret_cast<uint8_t*>(NewRecordArray(nCount));
    if (m_pRecords == nullptr)
        return false;
    return NewStockArray(nCount) != nullptr;
}

// Binds one stock to its record position and market and packs its code, as TakeLoadedRecord does
// for records from a file but without its checks. The record must hold its code already, and
// BuildStockIndex needs the key made here.
void CMarketImpl::SetupStock(int nIndex)
{
    CStockImpl* pStock = GetStock(nIndex);
    const TStockDataRecord* r = GetStockRecord(nIndex);
    if (pStock == nullptr || r == nullptr)
        return;
    pStock->m_nIndex = nIndex;
    pStock->m_cMarketID = static_cast<int8_t>(m_cMarketID);
    pStock->m_pMarket = this;
    // A NUL in the last byte shows that the field is terminated and can be packed in place.
    // Otherwise the code is first copied into a zeroed buffer by its length.
    if (r->m_szCode[TStockDataRecord::kCodeSize - 1] == '\0') {
        pStock->PackCode(r->m_szCode);
    } else {
        char code[TStockDataRecord::kCodeSize] = {};
        std::memcpy(code, r->m_szCode, static_cast<size_t>(r->CodeLength()));
        pStock->PackCode(code);
    }
}

// Rebuilds the lookup order over the stocks present and decides whether the market can be searched
// by packed keys. Run it after the stocks have their codes, and before lookups and
// AllocNowRecords, which hands the index and m_bPackedKey to m_NowIndex.
void CMarketImpl::BuildStockIndex()
{
    m_vecStockIndex.clear();
    if (m_nStockCount <= 0)
        return;
    m_bPackedKey = true;
    m_vecStockIndex.reserve(static_cast<size_t>(m_nStockCount));
    for (int i = 0; i < m_nStockCount; ++i) {
        CStockImpl* pStock = GetStock(i);
        if (pStock == nullptr)
            continue;
        m_vecStockIndex.push_back(pStock);
        if (pStock->GetCodeKey() == 0)
            m_bPackedKey = false;
    }
    // One code without a key moves the whole market to text comparison, since the search needs a
    // single order. The remaining keys are zeroed so that the stocks do not carry a mixture.
    if (!m_bPackedKey)
        for (CStockImpl* pStock : m_vecStockIndex)
            pStock->m_nCodeKey = 0;
    // Records come in ascending code order, which is usually the index order
    // already (it differs only for codes of different lengths or in lower case).
    // With packed keys every stock of the market compares by its key alone.
    const bool bSorted =
        m_bPackedKey ? std::is_sorted(m_vecStockIndex.begin(), m_vecStockIndex.end(),
                                      [](const CStockImpl* x, const CStockImpl* y) {
                                          return static_cast<int64_t>(x->GetCodeKey()) <
                                                 static_cast<int64_t>(y->GetCodeKey());
                                      })
                     : std::is_sorted(m_vecStockIndex.begin(), m_vecStockIndex.end(), &CStockImpl::Compare);
    if (!bSorted)
        std::sort(m_vecStockIndex.begin(), m_vecStockIndex.end(), &CStockImpl::Compare);
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------
CString CMarketImpl::GetShortMarketName() const
{
    // A market without a short name gets the folder "NONE"; an empty name would put its files
    // directly into the data folder.
    const char* p = GetShortName(m_cMarketID);
    return (p != nullptr && *p) ? CString(p) : CString("NONE");
}
CString CMarketImpl::GetMarketDir() const { return PathOf(g_GetSysDataName(), GetShortMarketName()); }
CString CMarketImpl::GetMarketFilePath() const { return PathOf(GetMarketDir(), DataPath::kMarketFile); }
CString CMarketImpl::GetStockFilePath() const { return PathOf(GetMarketDir(), DataPath::kStockFile); }
CString CMarketImpl::GetTradeTimeFilePath() const { return PathOf(GetMarketDir(), DataPath::kTradeTimeFile); }
CString CMarketImpl::GetInitXmlPath() const { return PathOf(GetMarketDir(), DataPath::kInitXmlFile); }
CString CMarketImpl::GetBriefInitXmlPath() const { return PathOf(GetMarketDir(), DataPath::kBriefInitXmlFile); }
CString CMarketImpl::GetMinuteDir() const { return PathOf(GetMarketDir(), DataPath::kMinuteFolder); }
CString CMarketImpl::GetMarketLimitFilePath(char cKind) const
{
    CString s;
    // Whether plain char is signed depends on the platform. The cast through signed char gives a
    // kind the same number in the file name either way.
    s.Format(DataPath::kMarketLimitFileFormat, GetMinuteDir().GetString(), static_cast<int>(static_cast<signed char>(cKind)));
    return s;
}
CString CMarketImpl::GetHisDir() const { return PathOf(GetMarketDir(), DataPath::kHisFolder); }
// The period is used directly as an index into the folder names, so anything outside 1 to 15 gives
// an empty path, which CreateMarketDirectories skips.
CString CMarketImpl::GetKLineDir(int nPeriod) const
{
    if (nPeriod < 1 || nPeriod > 15)
        return CString();
    return PathOf(GetHisDir(), DataPath::kKLineFolders[nPeriod]);
}
CString CMarketImpl::GetSubDir(const char* pszName) const { return PathOf(GetMarketDir(), pszName); }
CString CMarketImpl::GetStatusDir() const { return GetSubDir(DataPath::kStatusFolder); }
CString CMarketImpl::GetFinanceDir() const { return GetSubDir(DataPath::kFinanceFolder); }

// Empties the history, minute and tick folders first, then creates the folders that may not exist
// yet, parents before children.
void CMarketImpl::CreateMarketDirectories()
{
    static const char* const kEmptied[] = {DataPath::kHisFolder, DataPath::kMinuteFolder, DataPath::kTickFolder,
                                            DataPath::kMatchTickFolder, DataPath::kCloseMatchTickFolder};
    // A market whose m_nSource is 2 keeps its files; SaveMarketToLocalFile does not write for that
    // source either.
    if (m_nSource != 2)
        for (const char* name : kEmptied)
            g_DeleteDirFile(GetSubDir(name));  // files only, never the period folders

    g_CreateDirectory(GetMarketDir());
    g_CreateDirectory(GetHisDir());
    for (const auto& period : CKlinePeriodList::GetPeriodList()) {
        const int id = static_cast<int>(period.m_Period);
        if (id == 0)
            continue;
        const CString dir = GetKLineDir(id);
        if (!dir.IsEmpty())
            g_CreateDirectory(dir);
    }
    static const char* const kFolders[] = {DataPath::kMinuteFolder,         DataPath::kTickFolder,
                                           DataPath::kMatchTickFolder,      DataPath::kCloseMatchTickFolder,
                                           DataPath::kExRightFolder,        DataPath::kFinanceFolder,
                                           DataPath::kStatusFolder};
    for (const char* name : kFolders)
        g_CreateDirectory(GetSubDir(name));

    CInfoMineManager* pInfo = CQuoteDataManager::GetInfoMineManager();
    // Going through unsigned char keeps an ID above 127 positive in the folder name. The name has
    // at least two digits: 7 gives "07", and "00" is used when there is no manager.
    const int nVendor = pInfo ? static_cast<unsigned char>(pInfo->GetFirstVendorID()) : 0;
    const CString sys = g_GetSysDataName();
    const CString shortName = GetShortMarketName();
    for (const char* name : DataPath::kInfoFolders) {
        CString dir;
        dir.Format("%s\\%s\\%s", sys.GetString(), shortName.GetString(), name);
        // CreateDirectory makes just the last part of a path, so this folder has to come before
        // the vendor folder inside it. An existing folder makes the call fail, which is of no
        // concern here.
        CreateDirectory(dir, nullptr);
        CString sub;
        sub.Format("%s\\%s\\%s\\%02d", sys.GetString(), shortName.GetString(), name, nVendor);
        CreateDirectory(sub, nullptr);
    }
    CreateDirectory(PathOf(sys, DataPath::kOldInfoFolder), nullptr);
    CreateDirectory(PathOf(sys, DataPath::kOldInfoInfoFolder), nullptr);
}

// ---------------------------------------------------------------------------
// Local files
// ---------------------------------------------------------------------------
bool CMarketImpl::LoadMarketFromLocalFile()
{
    const DWORD t0 = GetTickCount();
    // Source 0 stands for a load from local files; LoadMarketDataFromLocalFile refuses to run with
    // any other value.
    m_nSource = 0;
    // The preset version makes the read fail for a head of any other version.
    TVersionHead head(kMarketFileVersion, 0, 0, 0);
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetMarketFilePath(), nSize, &head);
    if (pData == nullptr)
        return false;
    TMarketFileData d{};
    if (nSize == kMarketDataSize)
        std::memcpy(&d, pData, sizeof(d));
    CFileEx::FreeReadData(pData);
    // The size is tested a second time, after the buffer was freed, so that both outcomes release
    // it once.
    if (nSize != kMarketDataSize)
        return false;
    // Refuses a file of another market, one dated before kMinMarketDate, and a schedule without a
    // continuous period.
    if (d.cMarketID != static_cast<uint8_t>(m_cMarketID) || d.nDate < kMinMarketDate || d.schedule.cPeriodCount < 1)
        return false;
    // The counts are checked before they are stored, because later steps multiply them by the
    // record and row sizes and compare the result with int file sizes.
    if (d.nStockCount < 0 || static_cast<int64_t>(d.nStockCount) * GetRecordSize() > INT32_MAX ||
        d.nScheduleCount < 0 || static_cast<int64_t>(d.nScheduleCount) * kStockTradeTimeRowSize > INT32_MAX)
        return false;

    // The refusals are all above this point, so a rejected file changes no member except
    // m_nSource.
    TMarketAttributes a;
    a.strName = TextOf(d.szName, sizeof(d.szName));
    a.dwCheckSum = d.dwCheckSum;
    a.nDate = d.nDate;
    a.nTime = d.nTime;
    a.cLevel2 = d.cLevel2;
    a.nGear = d.cGear;
    SetAttributes(a);
    m_TradeTime = FromFile(d.schedule);
    SetIndexStock(TextOf(d.szIndexCode, sizeof(d.szIndexCode)));
    m_nStockCount = d.nStockCount;
    m_nStockTradeTimeCount = d.nScheduleCount;
    m_ftStatusApplied.dwLowDateTime = d.dwStatusTimeLow;
    m_ftStatusApplied.dwHighDateTime = d.dwStatusTimeHigh;
    QUOTE_LOG(2, kLogFile, "CMarketImpl::LoadMarketFromLocalFile: Market(%d) time: %d", m_cMarketID,
              static_cast<int>(GetTimeInterval(t0)));
    return true;
}

// Second step of the local load; it relies on the counts, date and checksum that
// LoadMarketFromLocalFile stored. It fails when records are already present, so it does not
// replace an array that stock objects may be using.
bool CMarketImpl::LoadMarketDataFromLocalFile()
{
    const DWORD t0 = GetTickCount();
    if (m_nSource != 0 || m_pRecords != nullptr)
        return false;
    if (m_nStockCount < 0)
        return false;
    TVersionHead head(static_cast<uint32_t>(GetStockFileVersion()), 0, static_cast<uint32_t>(m_nDate), 0);
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetStockFilePath(), nSize, &head);
    if (pData == nullptr) {
        // A missing stock file is acceptable just when the market file announced no stocks.
        if (m_nStockCount != 0)
            return false;
        BuildStockIndex();  // an empty market
    } else {
        const int64_t nExpected = static_cast<int64_t>(m_nStockCount) * GetRecordSize();
        // The walk over the records goes by the stock count, so the data must be exactly that many
        // records long; a longer or shorter file is refused, as is one from another version of the
        // market.
        if (nSize < 0 || static_cast<int64_t>(nSize) != nExpected ||
            !IsHeadOfMarketVersion(head, m_nDate, m_dwCheckSum)) {
            CFileEx::FreeReadData(pData);
            return false;
        }
        // The file's buffer becomes the record array without a copy. Setting the flag at once lets
        // FreeRecordArray return it properly even when a later step fails.
        m_pRecords = reinterpret_cast<uint8_t*>(pData);
        m_bRecordsFromFile = true;
        if (!SetupStocksFromRecords(*this, m_pRecords, GetRecordSize()))
            return false;
    }
    if (m_nStockTradeTimeCount > 0 && !LoadStockTradeTimeFile())
        return false;
    QUOTE_LOG(2, kLogFile, "CMarketImpl::LoadMarketDataFromLocalFile: Market(%d) time: %d", m_cMarketID,
              static_cast<int>(GetTimeInterval(t0)));
    return true;
}

// Replaces the schedules by the rows of the file, as a whole or not at all: after any failure the
// list is empty.
bool CMarketImpl::LoadStockTradeTimeFile()
{
    m_vecStockTradeTime.clear();
    TVersionHead head(kMarketFileVersion, 0, static_cast<uint32_t>(m_nDate), 0);
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetTradeTimeFilePath(), nSize, &head);
    if (pData == nullptr)
        return false;
    // The size must be whole rows and match the announced count. With rows of 49 bytes, two
    // schedules need 98 bytes; 100 bytes fail on the remainder and 147 on the count.
    const bool bOk = nSize > 0 && nSize % kStockTradeTimeRowSize == 0 &&
                     nSize / kStockTradeTimeRowSize == m_nStockTradeTimeCount &&
                     IsHeadOfMarketVersion(head, m_nDate, m_dwCheckSum);
    if (bOk) {
        m_vecStockTradeTime.reserve(static_cast<size_t>(m_nStockTradeTimeCount));
        for (int i = 0; i < m_nStockTradeTimeCount; ++i) {
            TScheduleRow row;
            std::memcpy(&row, pData + static_cast<size_t>(i) * sizeof(row), sizeof(row));
            m_vecStockTradeTime.push_back(FromFile(row));
        }
    }
    CFileEx::FreeReadData(pData);
    return bOk;
}

// Writes the market so that the two load steps can read it back. Returns true as well when there
// is nothing to save, which is the case for source 2 and for a market without stocks.
bool CMarketImpl::SaveMarketToLocalFile()
{
    if (m_nSource == 2 || m_nStockCount <= 0)
        return true;
    // The date ties the three files together, so a market without one is not saved.
    if (m_nDate == 0)
        return false;
    const int64_t nBytes = static_cast<int64_t>(m_nStockCount) * GetRecordSize();
    if (m_pRecords == nullptr || nBytes > INT32_MAX)
        return false;

    // The stock and schedule files first and the market file last: a save cut
    // short leaves a market file that refuses the newer files beside it.
    const TVersionHead stockHead =
        MarketVersionHead(static_cast<uint32_t>(GetStockFileVersion()), m_nDate, m_dwCheckSum);
    if (!CFileEx::WriteWholeFile(GetStockFilePath(), m_pRecords, static_cast<int>(nBytes), &stockHead) ||
        !SaveStockTradeTimeFile()) {
        QUOTE_LOG(3, kLogFile, "CMarketImpl::SaveMarketToLocalFile: Market(%d) stock files not written",
                  m_cMarketID);
        return false;
    }

    const TMarketAttributes a = GetAttributes();
    TMarketFileData d{};
    d.dwCheckSum = a.dwCheckSum;
    d.cMarketID = static_cast<uint8_t>(m_cMarketID);
    CopyGbkText(d.szName, sizeof(d.szName), a.strName);
    d.cLevel2 = a.cLevel2;
    d.cGear = static_cast<uint8_t>(a.nGear);
    d.nDate = a.nDate;
    d.nTime = a.nTime;
    d.schedule = ToFile(m_TradeTime);
    CopyGbkText(d.szIndexCode, sizeof(d.szIndexCode), m_IndexStock.GetCode());
    d.nStockCount = m_nStockCount;
    // Counted from the list itself, the same one SaveStockTradeTimeFile wrote, so the announced
    // count agrees with the rows on disk.
    d.nScheduleCount = static_cast<int32_t>(m_vecStockTradeTime.size());
    d.dwStatusTimeLow = m_ftStatusApplied.dwLowDateTime;
    d.dwStatusTimeHigh = m_ftStatusApplied.dwHighDateTime;
    const TVersionHead head(kMarketFileVersion, 0, static_cast<uint32_t>(m_nDate), 0);
    if (!CFileEx::WriteWholeFile(GetMarketFilePath(), &d, static_cast<int>(sizeof(d)), &head)) {
        QUOTE_LOG(3, kLogFile, "CMarketImpl::SaveMarketToLocalFile: Market(%d) market file not written",
                  m_cMarketID);
        return false;
    }
    return true;
}

bool CMarketImpl::SaveStockTradeTimeFile()
{
    // Without schedules the file is deleted and not left behind from an earlier save. The market
    // file then announces 0 schedules, and the loader does not look for it.
    if (m_vecStockTradeTime.empty()) {
        CFileEx::DeleteFileA(GetTradeTimeFilePath());
        return true;
    }
    std::vector<TScheduleRow> rows;
    rows.reserve(m_vecStockTradeTime.size());
    for (const CMarketTradeTime& tt : m_vecStockTradeTime)
        rows.push_back(ToFile(tt));
    const TVersionHead head = MarketVersionHead(kMarketFileVersion, m_nDate, m_dwCheckSum);
    return CFileEx::WriteWholeFile(GetTradeTimeFilePath(), rows.data(),
                                   static_cast<int>(rows.size() * sizeof(TScheduleRow)), &head);
}

// ---------------------------------------------------------------------------
// Install work
// ---------------------------------------------------------------------------
void CMarketImpl::AssignStockTradeTime(const std::map<CString, int>& mapCodeToSchedule)
{
    if (m_nStockCount <= 0 || m_pRecords == nullptr)
        return;
    for (int i = 0; i < m_nStockCount; ++i) {
        TStockDataRecord* r = GetStockRecord(i);
        if (r == nullptr)
            continue;
        // Cleared before the lookup, so a schedule from an earlier map does not survive when the
        // new map is empty or lacks the code.
        r->m_cTradeTime = 0;
        if (mapCodeToSchedule.empty())
            continue;
        CString code(r->m_szCode, r->CodeLength());
        // The code is looked up in upper case, so the keys of the map must be in upper case too.
        MakeUpperWithoutAscii(code);
        auto it = mapCodeToSchedule.find(code);
        if (it == mapCodeToSchedule.end()) {
            // Without an entry for the full code, its leading letters are tried, so one entry can
            // serve a whole product: "IF2406" falls back to "IF".
            int n = 0;
            while (n < code.GetLength() && std::isalpha(static_cast<unsigned char>(code.GetAt(n))))
                ++n;
            it = mapCodeToSchedule.find(code.Left(n));
        }
        // The value 0 is kept for "no entry found", so schedule 0 is stored as 1 and schedule 3 as
        // 4.
        if (it != mapCodeToSchedule.end())
            r->m_cTradeTime = static_cast<uint8_t>(it->second + 1);
    }
}

// FreeLargeArray needs the size the block was allocated with. That size is kept beside the
// pointer, since m_nStockCount may have changed in the meantime. Calling this without a block does
// nothing.
void CMarketImpl::FreeNowRecords()
{
    FreeLargeArray(m_pNowRecords, m_nNowRecordBytes);
    m_pNowRecords = nullptr;
    m_nNowRecordBytes = 0;
}

// Makes the real-time block unless one exists. Records, stocks and index must be ready, as the
// starting prices and m_NowIndex are taken from them. When memory runs out the pointer stays null
// and the generation is unchanged.
void CMarketImpl::AllocNowRecords()
{
    if (m_pNowRecords != nullptr)
        return;
    ClearMarketLimitValues();
    if (m_nStockCount <= 0)
        return;
    // Zeroed records (a trivial type: the mapping's zeros are its value).
    static_assert(std::is_trivially_default_constructible_v<TStockNowRecord>);
    const size_t nBytes = static_cast<size_t>(m_nStockCount) * sizeof(TStockNowRecord);
    void* p = AllocLargeArray(nBytes);
    if (p == nullptr)
        return;
    m_pNowRecords = static_cast<TStockNowRecord*>(p);
    m_nNowRecordBytes = nBytes;
    m_NowSeq.Reset(m_nStockCount);
    m_NowIndex.Build(m_bPackedKey, m_vecStockIndex);
    // The counter is shared by all markets, so each successful allocation in the process gets a
    // number of its own and a replaced block can be told from its successor. Relaxed order is
    // enough, because the counter just has to be unique and orders no other data.
    static std::atomic<uint64_t> s_nNowGenerations{0};
    m_nNowGeneration = s_nNowGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
    for (int i = 0; i < m_nStockCount; ++i) {
        const TStockDataRecord* r = GetStockRecord(i);
        const CStockImpl* pStock = GetStock(i);
        // Seeds the reference prices, so that a stock has them before its first real-time data
        // arrives.
        if (r != nullptr)
            SetNowField(&m_pNowRecords[i], TStockNowRecord::kPrevCloseOffset, r->m_fPrevClose);
        if (pStock != nullptr)
            SetNowField(&m_pNowRecords[i], TStockNowRecord::kPreSettleOffset, pStock->GetPreSettlePrice());
    }
}

// Turns a count of trading minutes into a clock time HHMM by using up the periods in turn. With
// periods 570 to 690 and 780 to 900, offset 130 uses 120 in the first and 10 in the second, giving
// minute 790 or 1310. Offset 120 still belongs to the first period and gives 1130, not 1300.
int CMarketImpl::GetTimeByMinuteOffset(int nOffset) const
{
    const auto& periods = m_TradeTime.GetPeriodTimeFromZeroList();
    if (periods.empty())
        return 0;
    // The default for an offset beyond the last period: the result is then the end of that period.
    int nMinute = periods.back().m_End;
    int n = nOffset;
    for (const TMarketPeriodTime& p : periods) {
        int nSpan = p.m_End - p.m_Begin;
        // A period that ends at or before its begin runs past midnight: 1260 to 150 lasts 330
        // minutes. Offset 200 in it gives minute 1460, which becomes 20 below, that is 00:20.
        if (p.m_End <= p.m_Begin)
            nSpan += 1440;
        if (n <= nSpan) {
            nMinute = p.m_Begin + n;
            break;
        }
        n -= nSpan;
    }
    // The minute that ends at midnight is 2400 (a night session ending at
    // 24:00); only a result above 1440 is taken to the next day.
    if (nMinute > 1440)
        nMinute -= 1440;
    // A negative offset can lead to before midnight: begin 5 with offset -10 gives -5, which
    // becomes 1435 or 2355.
    if (nMinute < 0)
        nMinute += 1440;
    return nMinute / 60 * 100 + nMinute % 60;
}

// ---------------------------------------------------------------------------
// History-minute replies
// ---------------------------------------------------------------------------
std::shared_ptr<const std::vector<uint8_t>> CMarketImpl::FindHisMinuteData(const THisMinuteKey& key)
{
    // The shared pointer keeps the data alive after the lock is released, even if the entry is
    // replaced or the map is cleared while the caller reads. Null means that nothing was saved for
    // the key.
    std::lock_guard<std::mutex> lock(m_HisMinuteLock);
    auto it = m_mapHisMinute.find(key);
    return it == m_mapHisMinute.end() ? nullptr : it->second;
}

// The bytes are copied before the lock is taken, so other threads wait just for the change of the
// map. A reader that holds the old data of the same key keeps it unchanged.
void CMarketImpl::SaveHisMinuteData(const THisMinuteKey& key, const uint8_t* pData, int nSize)
{
    // Null data or a size of 0 or less is saved as an empty vector, which FindHisMinuteData
    // returns as found but empty, unlike the null for an unknown key.
    auto copy = std::make_shared<const std::vector<uint8_t>>(pData, pData + (pData && nSize > 0 ? nSize : 0));
    std::lock_guard<std::mutex> lock(m_HisMinuteLock);
    m_mapHisMinute[key] = std::move(copy);
}

