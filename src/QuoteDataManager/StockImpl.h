// CStockImpl: the per-security object behind the exported CStock handle.
//
// A market owns one array of these, parallel to its static records and its
// real-time records; the n-th object describes the n-th record. The object
// is small: its position in those arrays, its market, a packed form of its code
// (used to sort and search the market's stock index) and, later, the history
// caches. Everything else is read from the static record through the market.
//
// Every market creates objects of its own variant, which override the virtual
// getters below to read the fields of that market's record layout; the base
// answers the defaults given beside each getter.
//
// Trading-time arithmetic. Times of day named hhmmss are HHMMSS; their minutes
// are HH * 60 + MM of (hhmmss / 100). A minute index counts the minutes of the
// stock's trading day from the first period's begin. Schedules whose day crosses
// midnight are handled by shifting every minute value below the "day start" by
// one day (see DayStart in StockImpl.cpp); all comparisons are made between
// shifted values. Every minute of day handed out is reduced into 0..1439, so
// midnight is 0000, never 2400.
//
// Threads. The object takes no lock: its fields are written while the market is
// built, before the market is installed, and only read afterwards. The update
// counter is raised by the real-time and history savers from other threads and
// is therefore atomic. The process-wide empty schedule is built once (a
// function-local static, safe under concurrent first use).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mfc/mfc.h"

#include "QuoteDataType.h"
#include "ReportBuf.h"
#include "StockDataRecord.h"

class CMarketImpl;
class CCapitalFlow;
class CStockNowEx;
struct TStockNowRecord;
struct TStockCapitalFlow;
struct TStockReportBuf;
struct TKLineRecord;
struct KLineCache;
template <class T1, class T2> struct TDualBufferCache;
struct TMinuteRecord;
struct TMinuteExtRecord;
struct TTraceRecord;
using MinuteCache = TDualBufferCache<TMinuteRecord, TMinuteExtRecord>;
using TraceCache = TDualBufferCache<TTraceRecord, TTraceRecord>;
class CMinute;
class CMinuteEx;
class CTraceEx;
class CCQRecordEx;
class CKLine;
class CCwsjProf;
class CFhspProf;
class CGbjgProf;
class CSdgdProf;
enum EKLineCq : int32_t;
struct TVersionHead;

class CStockImpl {
public:
    CStockImpl() = default;
    CStockImpl(const CStockImpl&) = delete;
    CStockImpl& operator=(const CStockImpl&) = delete;

    // ---------------------------------------------------------------------------
    // The 44 virtual operations, in slot order, with the base behaviour.
    // ---------------------------------------------------------------------------
    // 1: frees the history caches and clears the market pointer.
    virtual ~CStockImpl();
    // 2: the SH and SZ variants keep the pointer (not owned); base: nothing.
    virtual void SetCapitalFlowData(TStockCapitalFlow* pData);
    virtual const char* GetName() const;           // null
    virtual const char* GetStockShortName() const; // null
    virtual const char* GetStockLongName() const;  // null
    virtual const char* GetPyjc() const;           // null
    // Initials computed from the name when the record's pinyin flag is 1 and
    // they differ from the stored ones; else empty. No variant overrides it.
    virtual CString GetMultiPyjc() const;
    virtual uint16_t GetFactor() const;            // 1
    virtual int32_t GetVolumeMultiple() const;     // 1
    virtual float GetPreSettlePrice() const;       // 0.0
    virtual bool IsSupportHGT() const;             // false
    virtual bool IsSupportSGT() const;             // false
    virtual int32_t GetSGTTradingStatus() const;   // 0
    virtual int32_t GetHGTTradingStatus() const;   // 0
    virtual int32_t GetGZMultiLevel() const;       // 0
    virtual int32_t GetGZValuedate() const;        // 0
    virtual float GetGZDividendRate() const;       // 0.0
    virtual char GetGZTransferStatus() const;      // 'N'
    virtual char GetGZDividendStatus() const;      // 'N'
    virtual char GetGZStockLevel() const;          // 0
    // Code of the related stock (10 bytes, not terminated when 10 long); null.
    virtual const char* GetGZBaseStock() const;
    virtual const char* GetGZYYStock() const;      // null
    virtual char GetGZSellback() const;            // 0
    virtual char GetGZTransferShares() const;      // 0
    virtual int64_t GetGZYYZGB() const;            // 0
    virtual int32_t GetGZYYBeginDate() const;      // 0
    virtual int32_t GetGZYYEndDate() const;        // 0
    virtual uint8_t GetGZYYOfferStatus() const;    // 0
    virtual EBondParam GetBondParam() const;       // 0
    virtual int32_t GetSupportRZRQ() const;        // 0
    virtual bool IsVotingDiff() const;             // false
    virtual bool IsNoPrifit() const;               // false
    virtual bool IsRegistration() const;           // false
    virtual bool IsVIE() const;                    // false
    virtual bool IsFundHigherRise() const;         // false
    virtual int32_t GetGZMaxReportNum() const;     // 0
    virtual int32_t GetGZMinReportNum() const;     // 0
    virtual uint16_t GetStockCapitalSerialNo() const; // 0
    virtual bool GetCapitalFlow(short nIndex, CCapitalFlow& out) const; // false
    virtual int32_t GetGZIssueMode() const;        // -1
    virtual int32_t GetDayTrading() const;         // 0
    // One entry of a capital-flow reply: pEntry holds nEntrySize bytes (the
    // reply parser has checked that the whole entry lies inside the packet),
    // nHeadSize and nItemSize are the reply's fixed-part and record sizes.
    virtual bool SaveCapitalFlow(const uint8_t* pEntry, int nEntrySize, int nHeadSize,
                                 int nItemSize);   // false
    virtual bool UpdateCapitalFlowField(uint8_t cFieldID, float fValue); // false
    // 44: kept for the slot order; nothing calls it.
    virtual void Reserved(int, int);

    // ---------------------------------------------------------------------------
    // Code key and stock order
    // ---------------------------------------------------------------------------
    // Sets the code key and the lower-case flag from a code text (see .cpp).
    void PackCode(const char* pszCode);
    // Strict less-than of the market's stock index.
    static bool Compare(const CStockImpl* x, const CStockImpl* y);

    // ---------------------------------------------------------------------------
    // Static record reads
    // ---------------------------------------------------------------------------
    // Pointer to the code in the static record; null without market or record.
    // The field holds at most 9 characters; use GetStockRecord()->CodeLength()
    // where a record may come without terminator.
    const char* GetCode() const;
    // The code upper-cased (GBK-aware); empty without record.
    CString GetUpperCode() const;
    float GetMindiff() const;
    uint16_t GetStockType() const;
    bool IsSupportCQ() const;
    // Capital-flow figures are kept for A-shares (main type 0x200, not 0x202) of markets 0 and 1.
    bool IsSupportCapitalFlow() const;
    CString GetNameSuffix() const;
    TStockNowRecord* GetNowRecord() const;
    TStockDataRecord* GetStockRecord() const;
    int GetTradeDate() const;

    // ---------------------------------------------------------------------------
    // Trading times
    // ---------------------------------------------------------------------------
    const CMarketTradeTime& GetTradeTime() const;
    bool HaveContinueTime() const;
    int GetMinuteCount() const;
    bool IsInMatchTime() const;                    // the market's current time
    bool IsInMatchTime(int hhmmss) const;
    int GetTimeByOffset(int nOffset) const;        // minute index -> HHMM
    int GetOffsetByTime(int hhmmss) const;         // time -> minute index, -1 without periods
    int GetKLineOffsetByTime(int hhmmss) const;    // time -> 1-based bar number, -1 without periods

    // The arithmetic above over a given schedule (the member forms pass the
    // stock's own schedule). Exposed so that market-level code and tests can
    // use the very same rules.
    static bool HaveContinueTime(const CMarketTradeTime& tt);
    static int GetMinuteCount(const CMarketTradeTime& tt);
    static bool IsInMatchTime(const CMarketTradeTime& tt, int hhmmss);
    static int GetTimeByOffset(const CMarketTradeTime& tt, int nOffset);
    static int GetOffsetByTime(const CMarketTradeTime& tt, int hhmmss);
    static int GetKLineOffsetByTime(const CMarketTradeTime& tt, int hhmmss);
    // The "day start" minute of a schedule's minute-of-day periods (non-empty):
    // minutes below it belong to the next calendar day.
    static int GetDayStartMinute(const std::vector<TMarketPeriodTime>& periods);

    // ---------------------------------------------------------------------------
    // Real-time record (StockNow.cpp)
    // ---------------------------------------------------------------------------
    // Parses one real-time block into rec; nLen is the number of bytes available
    // from the block's start (the 23-byte head and the variable part must lie
    // within them; bytes after the block are not read). False when the block is
    // malformed or does not fit (DecodeStockNowBlock refuses it whole; rec is
    // then untouched). pHalt: the
    // halt flag to set from the trading status character (the caller's copy of
    // the static record's flag, applied only when the block is accepted); null
    // leaves the halt flag alone.
    bool UpdateStockNow(TStockNowRecord& rec, const uint8_t* pBlock, size_t nLen, uint8_t* pHalt) const;
    // The same for a block the decoder accepted (DecodeStockNowBlock).
    void ApplyStockNow(TStockNowRecord& rec, const struct TStockNowBlock& block, uint8_t* pHalt) const;
    // The extension part (its first byte selects the type) into rec.
    bool UpdateStockNowExt(TStockNowRecord& rec, const uint8_t* pExt, size_t nLen) const;
    // False without market, without real-time records or with an index outside
    // them; otherwise out is filled from a copy of the stock's record.
    bool GetStockNow(CStockNowEx& out) const;
    // The last price and the previous close of one consistent copy of the
    // record (what GetStockNow would give in those two fields), without the
    // whole conversion; false as GetStockNow.
    bool GetNowPrices(float& fLast, float& fPrevClose) const;
    // The converter: out is reset, then filled from rec by the kind of pStock
    // (its type word and market id; null: a security of no kind).
    static void NowRecordToStockNow(const TStockNowRecord& rec, CStockNowEx& out, const CStockImpl* pStock);
    // The halt flag a trading status character gives a security of this type
    // word and market ('M', 'P', 'V' halt, except 'V' for a bond of market 7).
    static uint8_t HaltFlagOfStatus(char cStatus, uint16_t wType, char cMarketID);

    // ---------------------------------------------------------------------------
    // Update counter (raised by the real-time and history savers)
    // ---------------------------------------------------------------------------
    int32_t GetUpdateCount() const { return m_nUpdateCount.load(std::memory_order_relaxed); }
    // The one writer is the thread that stores quote replies: a plain store,
    // no read-modify-write.
    void IncUpdateCount() { m_nUpdateCount.store(m_nUpdateCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    int GetIndex() const { return m_nIndex; }
    char GetMarketID() const { return static_cast<char>(m_cMarketID); }
    CMarketImpl* GetMarket() const { return m_pMarket; }
    uint64_t GetCodeKey() const { return m_nCodeKey; }
    bool HasLowerCode() const { return m_bLowerCode != 0; }

    // ---------------------------------------------------------------------------
    // Fields. The market fills index, market id, market pointer and code key
    // while it loads or builds its stocks (and clears the key of every stock
    // when one code does not pack).
    // ---------------------------------------------------------------------------
    int32_t m_nIndex = -1;          // position in the market's arrays; -1 until assigned
    int8_t m_cMarketID = 127;       // 127 until assigned
    uint8_t m_bLowerCode = 0;       // 1: the code holds a lower-case ASCII letter
    uint64_t m_nCodeKey = 0;        // packed code; 0 when the code does not pack
    CMarketImpl* m_pMarket = nullptr; // owning market, not owned
    std::atomic<int32_t> m_nUpdateCount{0};
    // The stock's report buffer as CMarketImpl::SaveStockNow or PushReportBuf
    // last found or made it, so that a snapshot needs no map lookup. Used only
    // by those two, on the thread that stores quote replies; valid only in the
    // epoch it carries (ReportBuf.h), looked up again otherwise.
    TReportBufCache m_ReportBufCache;

    // ---------------------------------------------------------------------------
    // History caches and files (StockHistory.cpp; the rules are in
    // HistoryCaches.h). The three caches are created on first use by a saver or
    // getter (whichever thread comes first installs it) and freed by the
    // destructor.
    // ---------------------------------------------------------------------------
    // File names under the market folder; empty without market or record, or
    // when the code is refused by the checked join.
    CString GetMinuteFileName() const;
    CString GetMinuteExtFileName() const;
    CString GetKLineFileName(int nPeriod) const;   // ids 1..15
    CString GetCQFileName() const;
    CString GetTraceFileName(short nCount) const;  // -1 all ticks, else "Mini"
    CString GetMatchTraceFileName() const;
    CString GetCloseMatchTraceFileName() const;
    CString GetFinanceFileName() const;
    CString GetProfileFileName() const;            // always empty

    // Finance profiles (StockFinanceProf.cpp). GetCWSJProf appends one row per
    // whole 996-byte record of the stock's finance profile file (a shorter
    // tail is ignored); false, out unchanged, when the file gives no data. The
    // dividend, share-structure and top-holder profiles have no file (their
    // path is empty): they answer false and leave out unchanged.
    bool GetCWSJProf(CCwsjProf& out) const;
    bool GetFhspProf(CFhspProf& out) const;
    bool GetGbjgProf(CGbjgProf& out) const;
    bool GetSdgdProf(CSdgdProf& out) const;

    bool GetMinute(int nDate, int nHisFlag, CMinute& out);
    bool GetMinuteEx(int nDate, int nHisFlag, CMinuteEx& out);
    bool GetTraceData(short nCount, CTraceEx& out);
    bool GetMatchTraceData(CTraceEx& out);
    bool GetCloseMatchTraceData(CTraceEx& out);
    void GetKLineDataVersion(int nPeriod, TVersionHead& head);
    int GetKLineDataCount(int nPeriod);
    // new[] arrays the caller frees with delete[]; null with count 0 when none.
    TKLineRecord* GetKLineFromDisk(int nPeriod, int& nCount);
    TKLineRecord* GetKLineTailFromDisk(int nPeriod, int nWanted, int& nCount);
    TKLineRecord* GetTraceKLineFromDisk(int& nCount, float& fLastVolume);
    bool GetCQCheckSum(uint32_t& dwCheckSum);
    bool GetCQData(uint32_t& dwCheckSum, int nPeriod, CCQRecordEx& out);
    // Adopts a new[] array (pData is set to null); null with count 0 empties the period.
    void SaveKLineData(int nPeriod, TKLineRecord*& pData, int nCount);
    // Every bar of a period (stored, derived or self-defined), adjusted as cq
    // asks; false for an id above 7002 or without bars. Today's bars built
    // from the real-time data are not appended here.
    bool GetKLineDataALL(int nPeriod, EKLineCq cq, CKLine& out);
    // The last nWanted bars of the same series.
    bool GetKLineData(int nPeriod, EKLineCq cq, uint16_t nWanted, CKLine& out);
    // Relative close change from the bar before from to the bar at to; 0 without both bars.
    float CaluKLineChangeRange(const CSmartTime& from, const CSmartTime& to, int nPeriod, EKLineCq cq);
    // Adjust a host K-line with the given records, or the stock's own when cq is empty.
    void ForwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline);
    void BackwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline);
    void UnBackwardCq(int nPeriod, CCQRecordEx& cq, CKLine& kline);
    // Rebuilds the periods that depend on nSource (DAY: WEEK..YEAR; MIN5: MIN15..MIN120).
    void UpdateDependentKLines(int nSource);
    // Derives nTarget from the stored nSource bars and merges them over the stored nTarget bars.
    void DeriveKLinePeriod(int nSource, int nTarget);

    // For the cache manager's jobs. A save is true only when every dirty
    // buffer reached its file (a failed write keeps the buffer dirty); an
    // eviction is true when nothing the policy keeps is left in memory.
    bool SaveMinuteCacheToFile();
    bool SaveTraceCacheToFile();
    bool SaveKLineCacheToFile();
    bool SaveCQRecordCacheToFile();
    bool DeleteMinuteCache();
    bool DeleteTraceCache();
    bool DeleteKLineCache();
    bool DeleteCQRecordCache();

    // The history reply savers: pRequest is the slot's request packet,
    // pPacket/nLength the whole reply (3-byte head first). True when stored.
    bool SaveHistoryReply(uint8_t cType, const uint8_t* pRequest, const uint8_t* pPacket, int nLength);
    bool SaveMinute(const uint8_t* pPacket, int nLength);
    bool SaveMinuteAdvanceDecline(const uint8_t* pPacket, int nLength);
    bool SaveMinuteBuyTotal(const uint8_t* pPacket, int nLength);
    bool SaveMinuteAllBuySellCount(const uint8_t* pPacket, int nLength);
    bool SaveTrace4(const uint8_t* pRequest, const uint8_t* pPacket, int nLength);
    bool SaveMatchTrace(const uint8_t* pPacket, int nLength);
    bool SaveCloseMatchTrace(const uint8_t* pPacket, int nLength);
    bool SaveKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength);
    bool SavePeriodKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength);
    bool SaveBackwardKLine(const uint8_t* pRequest, const uint8_t* pPacket, int nLength);
    bool SavePower(const uint8_t* pRequest, const uint8_t* pPacket, int nLength);

    KLineCache* GetKLineCache() const { return m_pKLineCache.load(std::memory_order_acquire); }
    MinuteCache* GetMinuteCache() const { return m_pMinuteCache.load(std::memory_order_acquire); }
    TraceCache* GetTraceCache() const { return m_pTraceCache.load(std::memory_order_acquire); }

    std::atomic<KLineCache*> m_pKLineCache{nullptr};
    std::atomic<MinuteCache*> m_pMinuteCache{nullptr};
    std::atomic<TraceCache*> m_pTraceCache{nullptr};

private:
    KLineCache* KLineCacheOrNew();
    MinuteCache* MinuteCacheOrNew();
    TraceCache* TraceCacheOrNew();
    void FreeHistoryCaches();
    bool SaveMinuteExt(const uint8_t* pPacket, int nLength, int nKind);
    bool SaveAuctionTrace(const uint8_t* pPacket, int nLength, bool bClosing);
    bool SaveKLineReply(int nPeriod, const uint8_t* pItems, uint32_t nCount);
    void AdoptKLineBars(int nPeriod, const std::vector<TKLineRecord>& bars);
    std::vector<TKLineRecord> GetStoredKLineBars(int nPeriod, int nWanted);  // nWanted < 0: all
    void AdjustKLineBars(int nPeriod, EKLineCq cq, std::vector<TKLineRecord>& bars);
    bool FetchCQRecords(int nPeriod, CCQRecordEx& cq);
    bool GetAuctionTraceData(const CString& path, CTraceEx& out);
};
