// CMarketImpl: one market of the model.
//
// A market holds its identity and trading times, one static record per
// security (TStockDataRecord, of the variant's record size), one stock object
// per security (the variant's CStockImpl class), the real-time records made at
// install, a sorted index for lookup by code, its folders below the
// system-data directory and the three local files it reloads from at start-up
// ("MARKETData.Dt", "STOCKDATA.Dt", "MARKETStockTradeTime.Dt").  The per-market
// variants (MarketVariants.h) supply the record layout and the stock class.
//
// Threads.  The stock arrays, the records and the index never change size
// after a market was built, so lookups take no lock.  Three containers are
// written by one thread while others read them, and each has a leaf-level lock
// of its own: the history-minute replies (readers get shared ownership of an
// immutable copy), the market-limit values (copied out) and the report-buffer
// map (shared ownership; the buffer's own contents are guarded by its owner).
// The status lock guards only the parked status document and its time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "mfc/mfc.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

#include "MarketLimit.h"
#include "QuoteDataType.h"
#include "ReportBuf.h"
#include "StockDataRecord.h"
#include "StockNowRecord.h"

class CStockImpl;
class TiXmlElement;
class TiXmlDocument;
class CLimitMiniute;
struct TStockCapitalFlow;
struct TMarketLimitMinuteReply;

// One default-property entry of a brief init document ("DP" element).
struct TBriefDefaultProperty {
    uint16_t wType = 0;
    CString strPrefix;        // upper-cased code prefix, empty when absent
    int32_t nUnit = 100;      // "HD"
    uint8_t cCurrency = 0;    // "CR"
    uint8_t cPrecision = 0;   // "PS"
    int8_t cTimeIndex = 0;    // "TM"
    uint16_t wFactor = 1;     // "FC" (futures)
    float fVol5 = 0.0f;       // "V5"
    float fPrevClose = 0.0f;  // "PV"
    float fPreSettle = 0.0f;  // "PST" (futures)
};

// The values that identify a market definition, as a market file, an init
// document's "Attribute" or the server's status and time replies give them.
struct TMarketAttributes {
    CString strName;
    uint32_t dwCheckSum = 0;
    int nDate = 0;
    int nTime = 0;
    uint8_t cLevel2 = 0;
    int nGear = 5;
};

// Key of a stored history-minute reply: {stock, two request words}.
struct THisMinuteKey {
    CStockBase stock;
    int nFirst = 0;
    int nSecond = 0;
    bool operator<(const THisMinuteKey& o) const;
};

// Copies nSrcLen bytes of pSrc (stopping at a NUL) into a text field of
// nSize bytes: at most nSize - 1 bytes, never splitting a GBK double-byte
// character, NUL-terminated and zero-padded. Returns the bytes stored.
int CopyGbkText(char* pDst, int nSize, const char* pSrc, int nSrcLen);
inline int CopyGbkText(char* pDst, int nSize, const char* pSrc)
{
    return CopyGbkText(pDst, nSize, pSrc, pSrc ? static_cast<int>(std::strlen(pSrc)) : 0);
}
// Length of the text at p, looking at most nMax bytes.
inline int BoundedLength(const char* p, int nMax)
{
    return p ? static_cast<int>(strnlen(p, static_cast<size_t>(nMax))) : 0;
}

// Name readers of the XML documents: the attribute, trimmed, into the name
// field (nSize bytes) and its pinyin initials into the initials field
// (nSize bytes). The Spell forms then copy "Spell" ("SP") over the initials
// when it is present and differs. They never touch the pinyin flag.
void ReadXmlStockName(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc);
void ReadXmlStockNameSpell(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc);
void ReadBriefXmlStockNameSpell(const TiXmlElement* pElem, int nSize, char* pszName, char* pszPyjc);
// Pinyin initials of a text into a field of nSize bytes.
void ComputePyjc(const char* pszText, char* pszPyjc, int nSize);

// The float capital of a stock (the stock facade's float-capital figure),
// summed by CMarketImpl::GetltgAll. Set by the facade's finance code; while
// it is null the total is 0.
extern double (*g_pfnStockFloatCapital)(CStockImpl* pStock);

// Sizes of the local files' rows.
inline constexpr int kMarketDataSize = 122;       // "MARKETData.Dt" data
inline constexpr int kStockTradeTimeRowSize = 49;  // "MARKETStockTradeTime.Dt" row
inline constexpr int kMarketLimitRecordSize = 16;  // "MarketLimit%d.dat" record
inline constexpr int kMarketFileVersion = 1044;
inline constexpr int kStockFileVersion = 1001;
inline constexpr int kMarketLimitFileVersion = 1001;
inline constexpr int kMaxStoredPeriods = 10;
inline constexpr int kMinMarketDate = 20180101;

class CMarketImpl : public CReferenceBase {
public:
    explicit CMarketImpl(char cMarketID);
    CMarketImpl(const CMarketImpl&) = delete;
    CMarketImpl& operator=(const CMarketImpl&) = delete;

    // ---- virtual operations, in slot order ----
    ~CMarketImpl() override;
    void DeleteThis() override;
    virtual CStockImpl* GetStock(int nIndex) = 0;
    virtual bool GetMarketStockList(CStockKeyItemList& list);
    virtual TStockDataRecord* GetStockRecord(int nIndex) = 0;
    virtual void ResetStockStatus();
    virtual void CreateCapitalFlowData();
    virtual void UpdateStockToClass();
    // Makes the variant's array of nCount stock objects (null for a count
    // below 1) and keeps it; GetStock(i) then answers element i.
    virtual CStockImpl* NewStockArray(int nCount) = 0;
    virtual void DeleteStockArray() = 0;
    // nCount zeroed records with the head and variant defaults (null for a
    // count below 1); freed with FreeRecordArray.
    virtual TStockDataRecord* NewRecordArray(int nCount) = 0;
    virtual int GetStockFileVersion() = 0;
    virtual int GetRecordSize() = 0;
    virtual bool ReadExtStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord);
    virtual bool ReadInitStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord);
    virtual void ReadBriefInitStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord,
                                       const TBriefDefaultProperty* pDefault);
    virtual bool ReadStockStatusXml(const TiXmlElement* pElem, CStockImpl* pStock, TStockDataRecord* pRecord);
    virtual void SyncPrevClose(TStockNowRecord* pNow, TStockDataRecord* pRecord);
    // Cuts the text fields of every record to their sizes (after a file load,
    // whose records may come without terminators).
    virtual void TerminateRecordTexts();

    // ---- lookup ----
    CStockImpl* FindStockByCode(const CString& strCode);
    CStockImpl* FindStockByCode(const char* pszCode);
    // The packed key of a code in a market of packed keys (at most 8 ASCII
    // bytes, upper-cased); false for a code that has none.
    static bool PackCodeKey(const char* pszCode, int64_t& key);
    CStockImpl* FindStock(const CStockBase& stock);
    CStockImpl* GetStockByName(const CString& strName);

    // ---- lists and totals ----
    bool GetMarketStockList(CScrollCodeSet& codeSet);
    double GetltgAll();
    float GetTotalAll();

    // ---- local files ----
    // The loaders reject, besides the stored rules, a negative stock or
    // schedule count, counts whose byte size does not fit 32 bits, and record
    // codes without a terminator inside their 10 bytes; name and initials
    // fields of loaded records are cut to their size (never splitting a GBK
    // character) so that the getters can hand out pointers into them.
    bool LoadMarketFromLocalFile();
    bool LoadMarketDataFromLocalFile();
    bool LoadStockTradeTimeFile();
    bool SaveMarketToLocalFile();
    bool SaveStockTradeTimeFile();

    // ---- install work ----
    void CreateMarketDirectories();
    void AllocNowRecords();
    void BuildStockIndex();
    void AssignStockTradeTime(const std::map<CString, int>& mapCodeToSchedule);

    // ---- market limit ----
    // reply: the whole packet and its length; request: the request bytes or
    // null (nothing is stored without a request). A reply too short for what
    // it announces stores nothing and answers false: the minute reply needs
    // its 10-byte head and, for n points, the last value's four bytes at
    // 14 + 6 (n - 1); the push needs 19 bytes. A minute reply of 0 points
    // deletes the kind's file.
    bool SaveMarketLimit(const uint8_t* pReply, int nReplyLen, const uint8_t* pRequest);
    // The same for a reply the decoder accepted (QuoteReply.h).
    bool SaveMarketLimit(const TMarketLimitMinuteReply& reply);
    bool GetMarketLimitMinute(int nDate, char cKind, CLimitMiniute& out);
    // Today's series (a date equal to the market date counts as today); false
    // for another day, without a file, or for a file without records.
    bool GetMarketLimitMinuteSeries(int nDate, char cKind, TMarketLimitSeries& out);
    bool SaveMarketLimitNow(const uint8_t* pReply, int nReplyLen, const uint8_t* pRequest);
    bool SaveMarketLimitNow(const TMarketLimitValue& push);
    bool GetMarketLimitNow(char cKind, CMarketLimitNow& out);
    bool GetMarketLimitNowValue(char cKind, TMarketLimitValue& out);
    uint16_t GetMarketLimitNowSerialNo(char cKind);
    int GetTimeByMinuteOffset(int nOffset) const;

    // ---- history-minute replies (written by the reply storage) ----
    std::shared_ptr<const std::vector<uint8_t>> FindHisMinuteData(const THisMinuteKey& key);
    void SaveHisMinuteData(const THisMinuteKey& key, const uint8_t* pData, int nSize);

    // ---- report buffers (the map only; the buffer code owns the contents) ----
    std::shared_ptr<TStockReportBuf> FindReportBufPtr(const CStockBase& stock);
    void SetReportBuf(const CStockBase& stock, std::shared_ptr<TStockReportBuf> buf);
    // Stores buf unless the stock has a buffer already (one step under the
    // map's lock); the stock's buffer after the call (defined in StockNow.cpp).
    std::shared_ptr<TStockReportBuf> InsertReportBufIfAbsent(const CStockBase& stock,
                                                             std::shared_ptr<TStockReportBuf> buf);
    void EraseReportBuf(const CStockBase& stock);
    // Copies out the map's entries (the buffers stay shared).
    std::vector<std::pair<CStockBase, std::shared_ptr<TStockReportBuf>>> GetReportBufs();
    void ClearReportBufs();
    // A new buffer holding `first`, made where the market keeps its buffers (not yet in the map).
    std::shared_ptr<TStockReportBuf> MakeReportBuf(const CStockBase& stock, const TReportBufItem& first);

    // ==== real-time records and report buffers (defined in StockNow.cpp) ====
    // One real-time block of a report reply: pBlock holds the nRemain bytes
    // left in the reply from the block's start. The block is checked whole
    // first (DecodeStockNowBlock), so the record, the halt flag and the report
    // buffer change only when it is accepted; the record is then written in
    // place between the two steps of its sequence counter (m_NowSeq).
    bool SaveStockNow(const CStockBase& stock, const uint8_t* pBlock, size_t nRemain);
    // The blocks of one real-time reply, in order (the decoded chain; entries
    // of other markets are passed over): each as SaveStockNow, the stocks
    // looked up first and the records ahead fetched while a block is applied.
    // The number of blocks stored.
    size_t SaveStockNowChain(const struct TStockNowChainEntry* pEntries, size_t nCount);
    // The same with the stocks already found: every item's stock is one of
    // this market's (resolved while GetNowGeneration() had today's value) or
    // null (the block is passed over).
    struct TStockNowItem {
        CStockImpl* m_pStock = nullptr;
        const CStockBase* m_pKey = nullptr;
        const uint8_t* m_pBlock = nullptr;
        size_t m_nSize = 0;
    };
    size_t SaveStockNowItems(const TStockNowItem* pItems, size_t nCount);
    // The identity of this market's stock set for the real-time path: drawn
    // anew (never reused in the process) each time the real-time records are
    // made, so a stock found under one value is this market's for as long as
    // the value stays; 0 while the market has no real-time records.
    uint64_t GetNowGeneration() const { return m_nNowGeneration; }
    // The report buffers' writer epoch (TReportBufStore::WriterEpoch).
    uint64_t ReportBufWriterEpoch();
    // Appends a snapshot to the stock's report buffer (by the buffer rules).
    void PushReportBuf(const CStockBase& stock, const struct TReportBufItem& item);
    // Carries every report buffer forward to the market time (HHMMSS).
    void UpdateMarketTime(uint32_t dwTime);
    // A private copy of the stock's report buffer, or null when it has none.
    std::shared_ptr<const TStockReportBuf> FindReportBuf(const CStockBase& stock);
    // The stock's last snapshot is a carried one for dwTime (0: for any time).
    bool IsReportByMarketTime(const CStockBase& stock, uint32_t dwTime);
    // One report field; fValue and nValue are the same four bytes read both ways.
    bool UpdateStockReportField(uint8_t cFieldID, float fValue, int32_t nValue, const CStockBase& stock);
    // ==== end of real-time records and report buffers ====

    // ---- deferred deletion ----
    // Deletes a parsed XML document on a pool thread when the pool runs and
    // is not stopping, else at once.
    static void DeleteOnPool(TiXmlDocument* pDoc);

    // ==== building from XML and the market status (defined in MarketXml.cpp) ====
    // The builders run on a new market object. Every market they build holds
    // codes of 1 to 9 characters in strictly ascending byte order without
    // duplicates (records are sorted and repeated codes dropped, the first
    // one kept), so it can be saved and reloaded from the local files. A
    // "count" that is negative or larger than the document can hold fails the
    // build before anything is allocated; a code longer than 9 characters is
    // skipped, never cut. The full document's "Attribute" "ID" must be the
    // market id.
    bool BuildMarketFromInitFile();       // "MarketInitXML.lx"
    bool BuildMarketFromBriefInitFile();  // "MarketBriefInitXML.lx"
    bool BuildMarketFromExtInitFile(TiXmlDocument* pDoc);  // a loaded "MarketAllXML.xml"
    // The first entry of the type whose prefix equals strPrefix, else the last
    // entry of the type with an empty prefix, else null.
    static const TBriefDefaultProperty* FindBriefDefaultProperty(const std::vector<TBriefDefaultProperty>& entries,
                                                                 uint16_t wType, const CString& strPrefix);
    // "Status\\MarketStatus.xml" of the market folder.
    CString GetStatusFilePath() const;
    // Parses the status file and parks it (under the status lock); a file that
    // does not load leaves the parked document as it was.
    void LoadMarketStatusFile();
    bool IsMarketStatusFileChanged();
    // Applies the parked (or freshly loaded) status document; the document is
    // handed to deferred deletion exactly once.
    void UpdateMarketStatus();
    // The timer's poll: applies a parked document; true when there was one.
    bool CheckMarketStatus();
    // A status file delivered by the file request: written on the pool (the
    // pool rule), then parsed and parked in the installed market of that id
    // unless its source is 2. False for a size below 1.
    static bool SaveMarketStatusFile(char cMarketID, const CString& strPath, const void* pData, int nSize,
                                     const FILETIME& ftLastWrite);
    // Install work (folders, real-time and capital-flow records, classes,
    // status), called just before the market enters the table.
    void OnInstall();
    void UpdateStockToSysClass();
    void ClearMarketClasses();
    // ==== end of building from XML and the market status ====

    // ---- record and array helpers for the loaders and builders ----
    // Makes the record array of nCount records and the stock array; false
    // when either cannot be made (count below 1 or too large).
    bool AllocRecordsAndStocks(int nCount);
    void FreeRecordArray();
    uint8_t* GetRecordBytes() { return m_pRecords; }
    // Sets up stock object i for record i (index, market id, market, code key).
    void SetupStock(int nIndex);

    // ---- paths ----
    CString GetShortMarketName() const;
    CString GetMarketDir() const;
    CString GetMarketFilePath() const;
    CString GetStockFilePath() const;
    CString GetTradeTimeFilePath() const;
    CString GetInitXmlPath() const;
    CString GetBriefInitXmlPath() const;
    CString GetMinuteDir() const;
    CString GetMarketLimitFilePath(char cKind) const;
    CString GetHisDir() const;
    CString GetKLineDir(int nPeriod) const;  // empty for a period without a folder
    CString GetSubDir(const char* pszName) const;  // "ExRight", "Tick", ...
    CString GetStatusDir() const;
    CString GetFinanceDir() const;

    // ---- identity: the definition's values change only through these ----
    void SetAttributes(const TMarketAttributes& a);
    TMarketAttributes GetAttributes() const;
    void SetIndexStock(const char* pszCode) { m_IndexStock.SetStock(m_cMarketID, pszCode); }
    // The initialised flag: the market matches the server's current definition.
    void SetInit(bool bInit) { m_bInit = bInit; }
    // The date of a template (from the extended-market file's "Market" element).
    void SetDate(int nDate) { m_nDate = nDate; }
    // The market date and time of the server's market-time reply.
    void SetMarketTime(int nDate, int nTime)
    {
        m_nDate = nDate;
        m_nTime = nTime;
    }

    TStockNowRecord* GetNowRecords() { return m_pNowRecords; }
    // A consistent copy of record i for a thread other than the framework
    // thread (which writes the records in place); false without records or
    // for an index out of range.
    bool ReadNowRecord(int nIndex, TStockNowRecord& out) const;
    // The last price and the previous close of one consistent copy of record nIndex.
    bool ReadNowPrices(int nIndex, float& fLast, float& fPrevClose) const;
    // FindStockByCode for the real-time path: the same answer, through the
    // flat key array once the real-time records exist (defined in StockNow.cpp).
    CStockImpl* FindNowStock(const char* pszCode);
    TStockCapitalFlow* GetCapitalFlowRecords() { return m_pCapitalFlow; }
    int GetStockCount() const { return m_nStockCount; }
    char GetMarketID() const { return m_cMarketID; }
    // A number no other market object of the process had: tells a market from
    // a later one that reuses its address (the cache manager's identity check).
    uint64_t GetGeneration() const { return m_nGeneration; }

    // ---- fields ----
    char m_cMarketID;
    CString m_strName;
    int m_nSource = 2;  // 2 new or extended, 0 local files, 1 server init
    // Written on the framework thread (status and time replies) while host threads read them.
    std::atomic<bool> m_bInit{false};
    uint32_t m_dwCheckSum = 0;
    std::atomic<int> m_nDate{0};
    std::atomic<int> m_nTime{0};
    CMarketTradeTime m_TradeTime;
    int m_nStockTradeTimeCount = 0;
    std::vector<CMarketTradeTime> m_vecStockTradeTime;
    CStockBase m_IndexStock;
    uint8_t m_cLevel2 = 0;
    int m_nGear = 5;
    double m_dbLtgAll = 0.0;
    int m_nStockCount = 0;
    bool m_bPackedKey = false;
    std::vector<CStockImpl*> m_vecStockIndex;
    bool m_bDeferredDelete = true;
    FILETIME m_ftStatusApplied{};
    UtilRWLock m_StatusLock;
    TiXmlDocument* m_pStatusDoc = nullptr;
    FILETIME m_ftStatusParked{};

protected:
    // Frees what the base owns, in the documented order; variants call it
    // from their destructor after deleting their stock array.
    void DestroyBase();
    TStockDataRecord* RecordAt(int nIndex) const;

    TStockNowRecord* m_pNowRecords = nullptr;
    size_t m_nNowRecordBytes = 0;  // of m_pNowRecords when AllocNowRecords made it (AllocLargeArray)
    // One accepted block (DecodeStockNowBlock) into the record of pStock.
    bool SaveStockNowOf(CStockImpl* pStock, const CStockBase& stock, const struct TStockNowBlock& block,
                        uint64_t nBufEpoch);
    uint64_t m_nNowGeneration = 0;  // GetNowGeneration
    CNowRecordSeq m_NowSeq;      // one sequence counter per real-time record
    CNowRecordIndex m_NowIndex;  // the real-time path's flat lookup (StockNowRecord.h)
    uint8_t* m_pRecords = nullptr;
    bool m_bRecordsFromFile = false;  // true: freed with CFileEx::FreeReadData
    TStockCapitalFlow* m_pCapitalFlow = nullptr;
    int m_nCapitalFlowCount = 0;

private:
    void FreeNowRecords();
    void ClearMarketLimitValues();
    bool m_bDestroyed = false;
    static inline std::atomic<uint64_t> s_nNextGeneration{1};
    const uint64_t m_nGeneration = s_nNextGeneration.fetch_add(1, std::memory_order_relaxed);

    std::mutex m_HisMinuteLock;
    std::map<THisMinuteKey, std::shared_ptr<const std::vector<uint8_t>>> m_mapHisMinute;
    TReportBufStore m_ReportBufs;     // the report-buffer map (ReportBuf.h)
    TMarketLimitStore m_LimitValues;  // the market-limit values (MarketLimit.h)
};

