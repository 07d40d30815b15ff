// The data-server interface of the host: the replies that configured requests
// hand to the store components, and the chart series of the "stock" component.
//
// Components (by the "ComponentName" of a request's configuration):
//   "fundamental"  the newest reply per request name and ask data key
//   "baselist"     every reply per (request name, ask data key), oldest first,
//                  for the host to take one by one
//   "stock"        per-security daily series of five kinds (below)
//
// Threads. Replies are stored on the dispatcher's thread while host threads
// read: every component takes a short lock of its own, and nothing a reader
// holds is changed afterwards.
//   - GetMatrix hands out shared ownership of the stored reply: a later reply
//     for the same key replaces it in the store, but the holder's copy stays
//     valid until the holder lets it go. A reply is read by one thread at a
//     time (its text reads share one text field).
//   - GetTopMatrix hands a reply over to the caller, who frees it with
//     FreeMatrix (which deletes only replies handed out that way).
//   - GetFormuData hands out shared ownership of an unchanging series: a later
//     reply builds a new series beside it.
//
// Series types: 0 northbound holdings (LGT), 1 southbound holdings (GGT),
// 2 margin financing (RZRQ), 3 share pledges (GQZYZB), 4 relative strength
// (RPS). Their request names are the kind followed by the English name of a
// K-line period ("LGTDAY", ...). Every series is kept newest first.
#pragma once

#include <memory>
#include <vector>

#include "MatrixResponseData.h"
#include "QuoteDataApi.h"
#include "mfc/mfc.h"

enum EFormuDataType : int {
    eFormuDataLGT = 0,
    eFormuDataGGT = 1,
    eFormuDataRZRQ = 2,
    eFormuDataGQZYZB = 3,
    eFormuDataRPS = 4,
};

// Holdings through the stock connect (LGT and GGT).
class QUOTEDATA_API CLGTSharesHeld {
public:
    CLGTSharesHeld() = default;
    // a before b when a's date is later.
    static bool LGTSharesHeldSort(const CLGTSharesHeld& a, const CLGTSharesHeld& b) { return a.m_nDate > b.m_nDate; }

    int m_nDate = 0;                 // YYYYMMDD
    double m_dFreeSharePercent = 0;  // of the free float, percent
    double m_dNegotiablePercent = 0; // of the negotiable shares, percent
    double m_dSharesHeld = 0;
};

// Margin financing (same layout as CLGTSharesHeld).
class QUOTEDATA_API CRZRQInfo {
public:
    CRZRQInfo() = default;
    static bool RZRQSort(const CRZRQInfo& a, const CRZRQInfo& b) { return a.m_nDate > b.m_nDate; }

    int m_nDate = 0;
    double m_dFinanceValue = 0;   // financing balance
    double m_dFinanceBuy = 0;     // financing bought
    double m_dFinanceRefund = 0;  // financing repaid
};

// Share pledges.
class QUOTEDATA_API CGQZYZBInfo {
public:
    CGQZYZBInfo() = default;
    static bool GQZYZBSort(const CGQZYZBInfo& a, const CGQZYZBInfo& b) { return a.m_nDate > b.m_nDate; }

    int m_nDate = 0;
    int m_nPledgeNum = 0;
    double m_dNonPledVolume = 0;  // unpledged volume
    double m_dResPledVolume = 0;  // restricted pledged volume
    double m_dTotalShareA = 0;
    double m_dPledgeRatio = 0;
};

// Relative price strength.
class QUOTEDATA_API CRPSInfo {
public:
    CRPSInfo() = default;
    static bool RPSSort(const CRPSInfo& a, const CRPSInfo& b) { return a.m_nDate > b.m_nDate; }

    int m_nDate = 0;
    double m_dIndicator20 = 0;
    double m_dIndicator60 = 0;
};

// The English name of a K-line period ("DAY", "MIN5", ...), which request names of the series end
// with; empty for a period the period table does not hold.
QUOTEDATA_API CString PeriodEngName(int period);

class QUOTEDATA_API CDSInterface {
public:
    CDSInterface() = default;
    ~CDSInterface() = default;
    CDSInterface& operator=(const CDSInterface&) = default;

    // ---- "fundamental"
    // A reply with at least one result set is held for (name, key).
    static bool FindMatrix(const CString& name, const CString& key);
    // The held reply (shared with the store), or null.
    static std::shared_ptr<CMatrixResponseData> GetMatrix(const CString& name, const CString& key);
    // Forgets the reply of (name, key); a holder's copy stays valid.
    static void ClearMatrix(const CString& name, const CString& key);

    // ---- "baselist"
    // The oldest queued reply of (name, key), now the caller's until FreeMatrix; null when none.
    static CMatrixResponseData* GetTopMatrix(const CString& name, const CString& key);
    // Deletes a reply GetTopMatrix handed out; anything else (null included) is left alone.
    static void FreeMatrix(CMatrixResponseData* reply);

    // ---- "stock"
    // The series of a type (0 to 4) for the security and period, or null (another type, no
    // series, or a request name configured with message type 0). Cast by type:
    // std::vector<CLGTSharesHeld> (0, 1), std::vector<CRZRQInfo> (2), std::vector<CGQZYZBInfo> (3),
    // std::vector<CRPSInfo> (4), e.g. std::static_pointer_cast<const std::vector<CRZRQInfo>>(p).
    static std::shared_ptr<const void> GetFormuData(int type, char market, const CString& code, int period);
    // The number of replies counted for the type's request name of that period and the security
    // (0 for another type).
    static int GetFormuDataIndex(int type, char market, const CString& code, int period);
    // The paging hint for a request of `name` that wants `count` records at or before `date`
    // (0: the newest): 0 for nothing to go on (no series, date below 0, GGT and RPS names),
    // -1 when enough older records are held, `date` when fewer are, or the date of the oldest
    // held record when none is at or before `date`. md5 := the md5 held for (name, security).
    static int GetBegineDataFromData(char market, const CString& code, const int& date, const int& count,
                                     const CString& name, CString& md5);
};
