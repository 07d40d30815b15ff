// K-line period ids, the period value class with its bar arithmetic, and the
// static period tables.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekutil/vekutil.h"

// Period ids. Self-defined N-unit periods: 1001-1499 N minutes, 2001-2999 N
// seconds, 3001-3499 N days, 4001-4099 N weeks, 5001-5099 N months,
// 6001-6999 N years (N = id minus the range base). Id 7 has no row.
enum EKLinePeriod : int32_t
{
    INTRADAY = -1, // the intraday minute view
    TRACE = 0,
    MIN1 = 1,
    MIN5 = 2,
    MIN15 = 3,
    MIN30 = 4,
    MIN60 = 5,
    MIN120 = 6,
    DAY = 8,
    WEEK = 9,
    MONTH = 10,
    QUARTER = 11,
    HALFYEAR = 12,
    YEAR = 13,
    SECOND5 = 14,
    SECOND15 = 15,
    MULDAY = 16,
};

// Range bases of the self-defined periods.
inline constexpr int32_t KLINE_SELF_MINUTE = 1000;
inline constexpr int32_t KLINE_SELF_SECOND = 2000;
inline constexpr int32_t KLINE_SELF_DAY = 3000;
inline constexpr int32_t KLINE_SELF_WEEK = 4000;
inline constexpr int32_t KLINE_SELF_MONTH = 5000;
inline constexpr int32_t KLINE_SELF_YEAR = 6000;

class QUOTEDATA_API CKLinePeriod
{
public:
    CKLinePeriod();                  // DAY, empty name
    CKLinePeriod(EKLinePeriod period); // the id, empty name
    CKLinePeriod(const CKLinePeriod&) = default;
    CKLinePeriod& operator=(const CKLinePeriod&) = default;

    // Compare the id only.
    bool operator==(const CKLinePeriod& o) const { return m_nPeriod == o.m_nPeriod; }
    bool operator!=(const CKLinePeriod& o) const { return m_nPeriod != o.m_nPeriod; }

    // Stores the id and forgets the cached name.
    void SetKLinePeriod(EKLinePeriod period);
    EKLinePeriod GetKLinePeriod() const { return static_cast<EKLinePeriod>(m_nPeriod); }

    // The period's display name, cached on first use; empty when the id has none.
    const CString& GetPeriodName();

    // Bar length in seconds of an intraday period, 0 for every other id.
    int GetTimePeriodSecond() const;
    int IsDatePeriod() const;
    int IsTimePeriod() const;
    int IsSecondPeriod() const;

    // Fineness order: TRACE, 7, SECOND5, SECOND15, MIN1 ... MIN120, DAY ... YEAR.
    int IsLessThan(const CKLinePeriod& other) const;
    int IsGreaterOrEqual(const CKLinePeriod& other) const;

    // Whether two instants fall into the same bar of the period.
    static bool EqualsByPeriod(const CSmartTime& a, const CSmartTime& b, int period);
    static bool BiggerThanByPeriod(const CSmartTime& a, const CSmartTime& b, int period);
    static bool SmallerThanByPeriod(const CSmartTime& a, const CSmartTime& b, int period);

private:
    int32_t m_nPeriod;
    CString m_strName;
};

class QUOTEDATA_API CKlinePeriodList
{
public:
    struct TKlinePeriod
    {
        EKLinePeriod m_Period;
        CString m_strName;
        CString m_strCode;
        CString m_strShortName;
    };

    // All 16 rows; the 13 rows offered to the user.
    static const TKlinePeriod m_Period[16];
    static const TKlinePeriod m_PeriodCanUsed[13];

    // Copies of the 13 m_PeriodCanUsed rows, filled once on first use (the
    // first call is safe from several threads at once).
    static const std::vector<TKlinePeriod>& GetPeriodList();

    // Exact, case-sensitive search of the name, respectively the code, column;
    // on a match the output gets the row's id (with an empty name).
    static bool GetPeriodFromName(const CString& name, CKLinePeriod& period);
    static bool GetPeriodFromEng(const CString& code, CKLinePeriod& period);
    // English code of a period ("MIN1", "5MINUTE", ...); false when none.
    static bool GetPeriodEngName(CKLinePeriod& period, CString& name);

    // Base period to its self-defined equivalent (MIN5 -> 1005 ...).
    static int GetTransformID(const int& period);
    // Self-defined id to the base period it is assembled from.
    static unsigned GetPeriodFromSelf(const unsigned& period);

protected:
    friend class CKLinePeriod;
    // Chinese name of a period; false (name untouched) when none.
    static bool GetPeriodName(CKLinePeriod& period, CString& name);

    static std::vector<TKlinePeriod> m_vecKlinePeriod;
};
