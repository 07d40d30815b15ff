// CStock: the exported handle of one security.
//
// A small value: a market id and a code, plus a lazily bound pointer to the
// security's stock object (not owned) and one counted reference on its market
// object, held while the handle is bound to it. Every operation first binds
// (or re-checks) the handle, then reads the static record, forwards to a
// virtual getter of the stock object, or asks another store.
//
// Binding (InitStockImpl). The market is looked up by id in the market manager
// (created, uninitialised, when it does not exist yet) through
// CMarketManager::GetMarket, which reads the slot and adds the caller's
// reference under the manager's table lock, so a handle never takes a
// reference on a market the manager is releasing. When the installed market is
// the one already held, the handle keeps its state (also when the code was not
// found in it); otherwise it moves to the new market and looks the code up
// again. A handle whose code its market lacks therefore stays unbound until the
// manager installs another market object for that id, or a setter unbinds it.
// The held reference keeps a replaced market alive until the next call moves
// the handle on.
//
// Facade rule: without a market, record or stock object every operation
// answers its default (listed beside it), with no log line.
//
// Threads: a CStock has no lock and must not be used by two threads at once.
// The texts returned by the name getters live in the handle's caches and stay
// valid until the next name call on the same handle.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "ClassTypes.h"     // CStockClass, TDelistingStk
#include "FinanceTypes.h"   // CCwsj3, CFinanceData
#include "FinanceProfTypes.h" // CCwsjProf, CFhspProf, CGbjgProf, CSdgdProf
#include "NorthSouthFundTypes.h"  // TNorthSouthFundHsgt, TNorthSouthFundGgtHS
#include "KLinePeriod.h"    // CKLinePeriod, EKLinePeriod, CSmartTime, TVersionHead
#include "CapitalFlowTypes.h" // CCapitalFlow
#include "QuoteDataType.h"  // EBondParam, CMarketTradeTime

class CMarketImpl;
class CStockImpl;
class CStockNowEx;
enum EKLineCq : int32_t;
struct TStockDataRecord;
struct TStockVoteInfo;

class QUOTEDATA_API CStock
{
public:
    // ---- construction and assignment ----
    CStock();                                      // market 127, empty code, unbound
    CStock(char cMarketID, const CString& strCode); // unbound
    CStock(const CStockBase& stock);               // unbound
    // Copies market, code and binding (with a reference of its own); the name
    // caches start empty.
    CStock(const CStock& other);
    // Takes market, code and binding of other (reference first, then the old
    // one is released, so assigning a handle to itself keeps it valid); the
    // caches are emptied.
    CStock& operator=(const CStock& other);
    // Takes market and code of the key; unbound, caches emptied.
    CStock& operator=(const CStockBase& stock);
    ~CStock();                                     // releases the market

    // ---- identity and setters ----
    char GetMarketID() const { return m_cMarketID; }  // no binding
    const CString& GetCode() const { return m_strCode; } // no binding
    bool IsAvailable();                            // binds; the stock object was found
    void SetMarketID(char cMarketID);              // unbinds; no lookup
    void SetCode(const CString& strCode);          // unbinds, binds
    void SetCStock(char cMarketID, const CString& strCode); // unbinds, binds
    // "market,code": unbinds; without a ',' nothing else changes. Otherwise the
    // code is the text after the first ',' trimmed of blanks at both ends, the
    // market the decimal value of the text before it truncated to a byte; both
    // are stored and the handle binds.
    void SetStockString(const CString& strText);

    // ---- comparison (none binds; codes compare upper-cased) ----
    bool operator==(const CStock& other) const;
    bool operator!=(const CStock& other) const { return !(*this == other); }
    bool operator<(const CStock& other) const;     // market id (signed), then code
    bool operator>(const CStock& other) const { return other < *this; }
    // -1 or 1 when the market ids differ, else the upper-cased codes' Compare.
    static int StockCompare(const CStock& a, const CStock& b);

    // ---- names ----
    // The stock object's name, followed by its name suffix when bWithSuffix;
    // empty when unbound. Returns the handle's name cache.
    const CString& GetName(bool bWithSuffix = false);
    // The long name, with the suffix when bWithSuffix and the long name is not
    // empty; null when unbound. Points into the handle's long-name cache.
    const char* GetStockLongName(bool bWithSuffix = false);
    const char* GetStockShortName();               // null when unbound
    const char* GetPyjc();                         // null when unbound
    // False outside markets 0 and 1; there true unless the type is a fund
    // (main type 0x500); true when unbound, without record or with type 0.
    bool IsSupportLongName();

    // ---- type tests (unbound or without record: type word 0) ----
    uint16_t GetStockType();
    uint32_t GetSubStockType();
    uint16_t GetMainType();                        // type word & 0xFF00
    bool IsIndex();                                // main 0x100
    bool IsNormalStock();                          // main 0x200
    bool IsAStock();      // markets 0, 1, 7 only; main 0x200 but not 0x202, 0x21C, 0x223
    bool IsBStock();                               // 0x202
    bool IsMFStock();                              // 0x204
    bool IsCYStock();                              // 0x208
    bool IsCDR();                                  // 0x222, 0x21B, 0x21D
    bool IsGZStock() const { return m_cMarketID == 6; } // no binding
    bool IsBond();                                 // main 0x300
    bool IsGuoZai();                               // 0x301
    bool IsBondBuyBack();                          // 0x308
    bool IsFund();                                 // main 0x500
    bool IsLOF();                                  // 0x502
    bool IsFutures();                              // main 0x600
    bool IsGoods();                                // main 0x700
    bool IsForex();                                // main 0x800
    bool IsEconomy();                              // main 0x900
    bool IsSupportCQ();                            // true when unbound

    // ---- static information (default when unbound or without record) ----
    // The trading unit, a stored 0 giving 1; default 100. Unless bRaw, markets
    // 72, 16 and 17 give 1 without binding.
    uint32_t GetHand(bool bRaw = false);
    uint8_t GetStockCurrency();                    // 0
    int32_t GetPrecision();                        // decimals; 0
    float GetPrevClose();                          // 0.0
    float Get5DayVol();                            // 0.0
    bool IsHaltTrade();                            // false
    float GetMindiff();                            // the stock object's tick; 0.0

    // ---- forwarded to the stock object (unbound default beside each) ----
    uint16_t GetFactor();                          // 0
    int32_t GetVolumeMultiple();                   // 0
    float GetPreSettlePrice();                     // 0.0
    bool IsSupportHGT();                           // false
    bool IsSupportSGT();                           // false
    int32_t GetSGTTradingStatus();                 // 0
    int32_t GetHGTTradingStatus();                 // 0
    EBondParam GetBondParam();                     // 0
    int32_t GetGZMultiLevel();                     // 0; markets other than 6, 7 without binding
    int32_t GetGZValuedate();                      // 0
    int32_t GetGZYYBeginDate();                    // 0
    int32_t GetGZYYEndDate();                      // 0
    int32_t GetGZMaxReportNum();                   // 0
    int32_t GetGZMinReportNum();                   // 0
    int32_t GetSupportRZRQ();                      // 0
    float GetGZDividendRate();                     // 0.0
    char GetGZTransferStatus();                    // 'N'
    char GetGZDividendStatus();                    // 'N'
    char GetGZStockLevel();                        // 0
    char GetGZSellback();                          // 0
    char GetGZTransferShares();                    // 0
    uint8_t GetGZYYOfferStatus();                  // 0
    int64_t GetGZYYZGB();                          // 0
    int32_t GetGZIssueMode();                      // -1
    int32_t GetDayTrading();                       // -1
    bool IsVotingDiff();                           // false
    bool IsNoPrifit();                             // false
    bool IsRegistration();                         // false
    bool IsVIE();                                  // false
    bool IsFundHigherRise();                       // false

    // When bound and the stock object names a base stock: out := (this
    // market, that code), true. Otherwise false and out is unchanged.
    bool GetGZBaseStock(CStockBase& out);

    // ---- trading time (the stock object's schedule) ----
    // At least two periods and the first begin (HHMM) after the last end.
    bool HaveContinueTime();
    // 240 when unbound or when the market's source is 2; otherwise the stock
    // object's minute count when positive, else 240.
    int GetMinuteCount();
    // out := the opening (closing) call-auction window; false without periods.
    bool GetMatchTime(TMarketPeriodTime& out);
    bool GetCloseMatchTime(TMarketPeriodTime& out);
    bool IsInMatchTime();  // the market's current time
    bool IsInMatchTime(const int& hhmmss);
    // begin x 100 <= hhmmss <= end x 100 of the closing window; false unbound.
    bool IsInCloseMatchTime(const int& hhmmss);
    int GetOpenTime();  // first begin (HHMM); 0 without periods
    int GetEndTime();   // last end (HHMM); 0 without periods
    // out := a copy of the schedule; true when it has periods. Unbound: out untouched.
    bool GetPeriodTime(CMarketTradeTime& out);
    int GetTimeByOffset(int nOffset);  // minute index -> HHMM; -1 unbound
    int GetOffsetByTime(int hhmmss);   // -1 for hhmmss <= 0 or unbound
    int GetTradeDate();                // the market's date; 0
    int GetCurTime();                  // the market's time (HHMMSS); needs only the market

    // ---- quotes ----
    // The security's real-time quote: false when unbound or when its market's
    // source is 2 (new or extended); otherwise the stock object's converter
    // (false without real-time records or with its index outside them).
    bool GetStockNow(CStockNowEx& out);
    uint16_t GetStockNowSerialNo();      // quote serial; 0
    uint16_t GetStockCapitalSerialNo();  // capital-flow serial; 0
    // Whether the report subscriptions hold the security with its real-time
    // flag. The subscription manager keeps no per-market groups yet: false.
    bool HasSubscribeStockNow();
    // Limit prices of the value; 0 for markets 72, 16, 17 (no binding) and for
    // the type words 0x301, 0x302 and 0x308.
    float GetZtj(const CStockNowEx& now);
    float GetDtj(const CStockNowEx& now);
    // A bond's full price: 0 without accrued interest a; else a plus the last
    // price (the previous close while there is none).
    float GetTotalPrice(const CStockNowEx& now);

    // ---- finance ----
    // Funds (main type 0x500) with a data-server finance data manager: the
    // five fund fields of its record (0 listed date, 2 and 9 shares, 53 unit
    // net value, 54 share date; the others untouched), false without one.
    // Otherwise the record of the local finance store (markets 0..126); false
    // without one.
    bool GetCwsj(CCwsj3& out);
    // The data server's finance record of the category of the type word;
    // false without a finance data manager or a record.
    bool GetFinance(CFinanceData& out);
    // The security's finance profiles, appended to out by the stock object's
    // readers; false when unbound or when the profile has no data.
    bool GetCWSJProf(CCwsjProf& out);
    bool GetFhspProf(CFhspProf& out);
    bool GetGbjgProf(CGbjgProf& out);
    bool GetSdgdProf(CSdgdProf& out);
    // The data server's stock-connect holding of the security (northbound,
    // southbound GgtH, southbound GgtS); false without a holdings manager or
    // a record.
    bool GetNorthSouthFundHsgt(TNorthSouthFundHsgt& out);
    bool GetNorthSouthFundGgtH(TNorthSouthFundGgtHS& out);
    bool GetNorthSouthFundGgtS(TNorthSouthFundGgtHS& out);
    // Total share capital (field 9) of p, or of the fetched record when p is
    // null (0 when there is none).
    double Getzgb(CCwsj3* p = nullptr);
    // Float capital: B share (0x202) field 10; type 0x219 and markets 72, 16,
    // 17 field 11; otherwise field 2.
    double GetLiutongga(CCwsj3* p = nullptr);
    // By date % 10000: 331, 630, 930, 1231 give 0.25, 0.5, 0.75, 1.0 and
    // "㈠".."㈣"; anything else 0.0 and the empty text.
    static const CString& GetQuarterString(int nDate);
    static float GetQuarterFactor(int nDate);
    // 1.0 unless bound with type 0x202: market 0 USD, market 1 HKD in CNY.
    float GetExchangeFactor();
    // The ratios. A null record is fetched (quote, then finance records); a
    // failed fetch answers false. out is 0 first; price is the last price, the
    // previous close while there is none; ratios 1-6 are multiplied by the
    // exchange factor.
    bool GetShiyl(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);           // static P/E
    bool GetShiyladjust(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);     // P/E over the report period
    bool GetPERatioDynamic(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);  // the second report
    bool GetShiyladjustPL(CStockNowEx* pNow, CCwsj3* pCwsj, CFinanceData* pFinance, float& out);
    bool GetShijl(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);       // P/B from net assets per share
    bool GetPBRatio(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);     // P/B from net assets
    bool GetHuanshoulv(CStockNowEx* pNow, CCwsj3* pCwsj, float& out);  // turnover, percent
    float GetLiangbi(CStockNowEx* pNow = nullptr);                     // volume ratio; 0

    // ---- series (forwarded to the stock object; unbound: false, 0 or no effect) ----
    // The minute data (extension) of a day; both values go to the stock object as given.
    bool GetMinute(int nDate, int nHisFlag, CMinute& out);
    bool GetMinuteEx(int nDate, int nHisFlag, CMinuteEx& out);
    bool GetTraceData(short nCount, CTraceEx& out);  // -1 all ticks, else the short list
    bool GetMatchTraceData(CTraceEx& out);           // opening auction ticks
    bool GetCloseMatchTraceData(CTraceEx& out);      // closing auction ticks
    int32_t GetKLineIndex();  // the stock object's update counter; 0
    // The K-line version head of the period; out untouched when unbound.
    void GetKLineDataVersion(const CKLinePeriod& period, TVersionHead& head);
    int GetKLineDataCount(const CKLinePeriod& period);  // the cached bar count; 0
    // Every bar of the period, adjusted as cq asks.
    bool GetKLineDataALL(const CKLinePeriod& period, const EKLineCq& cq, CKLine& out);
    // The last nCount bars; the first count is not used.
    bool GetKLineData(const CKLinePeriod& period, const EKLineCq& cq, uint16_t nUnused, uint16_t nCount, CKLine& out);
    // Relative close change between the two times; 0.0 when unbound.
    float CaluKLineChangeRange(const CSmartTime& from, const CSmartTime& to, const CKLinePeriod& period,
                               const EKLineCq& cq);
    // Whether both instants fall into one bar of the period on this security's schedule.
    bool IsSamePeriod(const CSmartTime& a, const CSmartTime& b, const EKLinePeriod& period);
    // Ex-rights adjustment of a host K-line with the given records (the
    // security's own when cq is empty).
    void ForwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline);
    void BackwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline);
    void UnBackwardCq(const CKLinePeriod& period, CCQRecordEx& cq, CKLine& kline);
    // The checksum of the stored ex-rights records; false (0) without them.
    bool GetCQCheckSum(int& nCheckSum);
    // The ex-rights records for a period, with their checksum; false without them.
    bool GetCQData(const EKLinePeriod& period, CCQRecordEx& out, int& nCheckSum);
    // The capital-flow rule: market 0 or 1, main type 0x200, not a B share.
    bool IsSupportCapitalFlow();
    bool GetCapitalFlow(short nIndex, CCapitalFlow& out);  // the stock object's store; false
    // The four recent natural close prices the recent close store holds for
    // this market id and code (no binding; the store is created when missing);
    // false and out untouched without them.
    bool GetStockRecentNaturalClosePrice(CRecentNaturalClosePrice& out) const;

    // ---- relations (the class store; created, unloaded, when missing) ----
    // out := the name of the security's industry class; false without one.
    bool GetHangyeClass(CStockClass& out);
    // New unbound handles of the related security (the empty key without a pair).
    CStock GetHKStock();
    CStock GetAStockByHKStock();
    CStock GetBStockByAStock();
    CStock GetAStockByBStock();
    CStock GetBuyStockFromUnderStock();
    CStock GetUnderStockFromBuyStock();
    CStock GetAStockByConvertibleStock();
    // This market with the stock object's tender-offer (base) stock code; the
    // empty key when unbound or without such a code.
    CStock GetYYStockByGGStock();
    CStock GetGGStockByYYStock();
    bool GetConvertibleStockList(CCodeSet& out);  // every convertible bond
    bool GetDelistInfo(TDelistingStk* out);       // copy of the record; false when none
    bool GetVoteInfo(TStockVoteInfo* out);
    // Indexes only (main type 0x100); false or 0 for any other type.
    bool HasStocks();
    int GetIndexStocksCount();
    bool GetIndexStocks(CCodeSet& out);
    // Adds every index whose constituents contain the security.
    void GetIndexStockByStock(CCodeSet& out);
    bool IsGGTBase();  // in the connect eligibility sets
    // Market 72 only: bound and supporting either connect direction.
    bool IsSupportGGT();

    // ---- margin and collateral lists ----
    // True when bound with GetSupportRZRQ >= 100; otherwise the class store's
    // margin set decides (the class manager is created, unloaded, if missing).
    bool IsSupportRzrq();
    // The data server's house margin and collateral lists; false while there
    // is no house-list manager.
    bool IsSupportQFRzrq();
    bool IsSupportQFCollateral();

protected:
    bool IsQQStock();                              // main 0x400
    // The stock object's name: longer than 2 and beginning "st" or "ST", or
    // longer than 3 and beginning "*st" or "*ST". False when unbound.
    bool IsSTStock();
    // The name longer than 2 and beginning "pt" or "PT". False when unbound.
    bool IsPTStock();

private:
    friend class CStockNowEx;  // NewPriceEx binds the handle

    void InitStockImpl();
    void ReleaseStockImpl();
    // Binds; the stock object, or null.
    CStockImpl* Bind();
    // Binds; the static record, or null.
    const TStockDataRecord* BoundRecord();
    // The handle's key (the empty key for a code too long for one).
    CStockBase Key() const;
    // The stock object's schedule; null when unbound.
    const CMarketTradeTime* TradeTime();
    // A related security of this market from a 10-byte code field (not
    // terminated when 10 long); the empty key for null.
    CStock SameMarketStock(const char* pszCode) const;
    // The records a ratio works on: the given ones, or fetched into the
    // locals; false when a fetch fails. FetchNow binds the handle either way.
    bool FetchNow(CStockNowEx*& pNow, std::optional<CStockNowEx>& local);
    // FetchCwsj fetches only the numbered fields the caller reads into the
    // local, which the caller passes with every field zero (the rest stays so).
    bool FetchCwsj(CCwsj3*& pCwsj, CCwsj3& local, std::initializer_list<int> fields);
    // FetchCwsj for a stock of the type word (that of a binding just made).
    bool FetchCwsjOfType(uint16_t wType, CCwsj3*& pCwsj, CCwsj3& local, std::initializer_list<int> fields);
    // The price a ratio divides: the last price, else the previous close, of
    // the given record or of the bound stock's (read without a whole
    // CStockNowEx); binds the handle either way.
    bool FetchRatioPrice(const CStockNowEx* pNow, float& fPrice);
    // out := 0, then (bPriceEarnings: false for markets 72, 16, 17) the price and the finance record.
    bool PrepareRatio(float& out, bool bPriceEarnings, const CStockNowEx* pNow, float& fPrice, CCwsj3*& pCwsj,
                      CCwsj3& cwsj, std::initializer_list<int> fields);
    // The exchange factor of the binding FetchNow made (no second bind).
    float BoundExchangeFactor() const;
    // Ratios 2-4: profit over share capital per report-period factor.
    bool ReportPeriodPE(float fPrice, double dProfit, int32_t nReportDate, const CCwsj3& cwsj, float& out);

    int8_t m_cMarketID = 127;                      // 127: none
    CString m_strCode;
    CString m_strName;                             // text returned by GetName
    CString m_strLongName;                         // text returned by GetStockLongName
    CStockImpl* m_pStockImpl = nullptr;            // not owned
    CMarketImpl* m_pMarketImpl = nullptr;          // one reference while non-null
};
