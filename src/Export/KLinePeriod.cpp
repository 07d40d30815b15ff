/*
 * Classifies, names, orders and compares chart periods, which are plain integer ids. An id is
 * either a fixed one with a row in m_Period or a self-defined one whose unit count is its distance
 * from a range base. Naming tries the rows first and then formats a text from the range, and a
 * period object keeps the name until its id is set again. The static comparisons of two instants
 * all rest on EqualsByPeriod. The offered rows are copied out of m_Period during static
 * initialisation, so the order of the definitions matters.
 */
#include "KLinePeriod.h"

#include <cstdlib>
#include <mutex>

#include "GbkText.h"

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// Self-defined ranges: base, last id, name format, English format.
struct TSelfRange
{
    // The id minus base is the number of units, so base itself would mean zero units and is not a
    // member of the range.
    int32_t base;
    int32_t last;
    // NamePeriod passes one int, the unit count, to either format, so a format must take exactly
    // that argument.
    const char* nameFormat;
    const char* engFormat;
};

constexpr TSelfRange kSelfRanges[] = {
    {KLINE_SELF_MINUTE, 1499, kGbkPeriodFmtMinute, "%dMINUTE"},
    {KLINE_SELF_SECOND, 2999, kGbkPeriodFmtSecond, "%dSECOND"},
    {KLINE_SELF_DAY, 3499, kGbkPeriodFmtDay, "%dDAY"},
    {KLINE_SELF_WEEK, 4099, kGbkPeriodFmtWeek, "%dWEEK"},
    {KLINE_SELF_MONTH, 5099, kGbkPeriodFmtMonth, "%dMONTH"},
    {KLINE_SELF_YEAR, 6999, kGbkPeriodFmtYear, "%dYEAR"},
};

const TSelfRange* FindSelfRange(int32_t id)
{
    // Starting at base + 1 keeps out ids such as 3000, which would otherwise be named as zero
    // days.
    for (const TSelfRange& r : kSelfRanges)
        if (InRange(id, r.base + 1, r.last))
            return &r;
    return nullptr;
}

// Position in the fineness order (TRACE, 7, SECOND5, SECOND15, MIN1 ... MIN120,
// DAY ... YEAR), -1 when the id is not in it. The intraday view (-1) ranks
// like SECOND15 as the left operand and like 7 as the right one.
int FinenessRank(int32_t id, bool left)
{
    switch (id) {
    // With these two ranks IsLessThan answers false in both directions between INTRADAY and 7,
    // SECOND5 or SECOND15, while TRACE is still below INTRADAY and INTRADAY below MIN1.
    case INTRADAY: return left ? 3 : 1;
    case TRACE: return 0;
    case 7: return 1;
    case SECOND5: return 2;
    case SECOND15: return 3;
    default: break;
    }
    // Ids 1 to 6 become ranks 4 to 9 and ids 8 to 13 become 10 to 15, so the blocks join without
    // overlap. Inserting an enum value inside either block would shift the ranks.
    if (InRange(id, MIN1, MIN120))
        return 4 + (id - MIN1);
    if (InRange(id, DAY, YEAR))
        return 10 + (id - DAY);
    // MULDAY and the self-defined ids end here, which takes them out of the order altogether.
    return -1;
}

// Calendar days from 1970-01-01 of an instant's date.
int64_t CivilDays(const CSmartTime& t)
{
    // The time of day is dropped, and a running day number lets a difference cross month and year
    // ends.
    return CSmartTime::DaysFromCivil(t.GetYear(), t.GetMonth(), t.GetDay());
}

} // namespace

// --- CKLinePeriod ---------------------------------------------------------

CKLinePeriod::CKLinePeriod() : m_nPeriod(DAY) {}

CKLinePeriod::CKLinePeriod(EKLinePeriod period) : m_nPeriod(period) {}

void CKLinePeriod::SetKLinePeriod(EKLinePeriod period)
{
    m_nPeriod = period;
    // GetPeriodName returns any non-empty cached name without looking at the id, so leaving the
    // old text here would name the previous period.
    m_strName.Empty();
}

// The reference is to the member itself, so its text changes when SetKLinePeriod is called. An id
// without a name leaves the cache empty and is searched again on the next call.
const CString& CKLinePeriod::GetPeriodName()
{
    if (!m_strName.IsEmpty())
        return m_strName;
    // INTRADAY has no row in m_Period and lies in no self-defined range, so the list could not
    // name it.
    if (m_nPeriod == INTRADAY)
        m_strName = kGbkPeriodNameIntraday;
    else
        CKlinePeriodList::GetPeriodName(*this, m_strName);
    return m_strName;
}

int CKLinePeriod::GetTimePeriodSecond() const
{
    switch (m_nPeriod) {
    case MIN1: return 60;
    case MIN5: return 300;
    case MIN15: return 900;
    case MIN30: return 1800;
    case MIN60: return 3600;
    case MIN120: return 7200;
    case SECOND5: return 5;
    case SECOND15: return 15;
    default: break;
    }
    // Id 1045 is 45 units of a minute and gives 2700 seconds.
    if (InRange(m_nPeriod, 1001, 1499))
        return (m_nPeriod - KLINE_SELF_MINUTE) * 60;
    if (InRange(m_nPeriod, 2001, 2999))
        return m_nPeriod - KLINE_SELF_SECOND;
    return 0;
}

int CKLinePeriod::IsDatePeriod() const
{
    // One interval covers the self-defined day, week, month and year ranges, which follow each
    // other in id order.
    return InRange(m_nPeriod, DAY, YEAR) || m_nPeriod == MULDAY || InRange(m_nPeriod, 3001, 6999);
}

int CKLinePeriod::IsTimePeriod() const
{
    return InRange(m_nPeriod, MIN1, MIN120) || InRange(m_nPeriod, 1001, 1499);
}

int CKLinePeriod::IsSecondPeriod() const
{
    // TRACE counts as a second period although GetTimePeriodSecond answers 0 for it, so code that
    // divides by the bar length must test for 0 first.
    return m_nPeriod == SECOND5 || m_nPeriod == SECOND15 || m_nPeriod == TRACE ||
           InRange(m_nPeriod, 2001, 2999);
}

int CKLinePeriod::IsLessThan(const CKLinePeriod& other) const
{
    const int a = FinenessRank(m_nPeriod, true);
    const int b = FinenessRank(other.m_nPeriod, false);
    // Both ids must have a rank; 1005 against DAY is therefore false, not an ordering by length.
    return a >= 0 && b >= 0 && a < b;
}

int CKLinePeriod::IsGreaterOrEqual(const CKLinePeriod& other) const
{
    // As a plain negation this is true whenever an id has no rank, so 1005 and DAY are each
    // "greater or equal" to the other.
    return !IsLessThan(other);
}

bool CKLinePeriod::EqualsByPeriod(const CSmartTime& a, const CSmartTime& b, int period)
{
    // Minute periods are not divided into buckets here: only identical instants match, so 10:01
    // and 10:02 differ even for MIN5.
    if (InRange(period, MIN1, MIN120) || InRange(period, 1001, 1499))
        return a == b;
    switch (period) {
    case DAY:
        return a.GetDatelong() == b.GetDatelong();
    case WEEK: {
        // Same week when the later date lies fewer calendar days after the
        // earlier one than its own day-of-week number (1 for Monday).
        const CSmartTime& later = a > b ? a : b;
        const CSmartTime& earlier = a > b ? b : a;
        const int64_t d = CivilDays(later) - CivilDays(earlier);
        // From Monday to Wednesday d is 2, less than Wednesday's 3, so the week is the same; from
        // the Sunday before, d is 3 and the weeks differ. Sorting the two instants first keeps d
        // from being negative.
        return d < later.GetDayOfWeek();
    }
    case MONTH:
        return a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth();
    case QUARTER:
        return a.GetYear() == b.GetYear() && a.GetSeason() == b.GetSeason();
    case HALFYEAR:
        // Months 1 to 6 divide to 0 and months 7 to 12 to 1.
        return a.GetYear() == b.GetYear() && a.GetMonth() / 7 == b.GetMonth() / 7;
    case YEAR:
        return a.GetYear() == b.GetYear();
    default:
        break;
    }
    int n = 0;
    if (period == SECOND5)
        n = 5;
    else if (period == SECOND15)
        n = 15;
    else if (InRange(period, 2001, 2999))
        n = period - KLINE_SELF_SECOND;
    // Ids not handled above, such as TRACE, MULDAY and the self-defined day to year ranges, stop
    // here, which also keeps the division below from having a zero divisor.
    if (n == 0)
        return false;
    // Buckets start anew with each minute: for SECOND5, seconds 7 and 9 both give 1 and second 10
    // gives 2.
    return a.GetDatelong() == b.GetDatelong() && a.GetHour() == b.GetHour() &&
           a.GetMinute() == b.GetMinute() && a.GetSecond() / n == b.GetSecond() / n;
}

bool CKLinePeriod::BiggerThanByPeriod(const CSmartTime& a, const CSmartTime& b, int period)
{
    // The bar test comes first so that two instants inside one bar are neither bigger nor smaller.
    // For an id EqualsByPeriod does not handle, this becomes a plain comparison of the instants.
    return !EqualsByPeriod(a, b, period) && a > b;
}

bool CKLinePeriod::SmallerThanByPeriod(const CSmartTime& a, const CSmartTime& b, int period)
{
    return !EqualsByPeriod(a, b, period) && a < b;
}

// --- CKlinePeriodList -----------------------------------------------------

const CKlinePeriodList::TKlinePeriod CKlinePeriodList::m_Period[16] = {
    {MIN1, kGbkPeriodNameMin1, "MIN1", kGbkPeriodShortMin1},
    {MIN5, kGbkPeriodNameMin5, "MIN5", kGbkPeriodShortMin5},
    {MIN15, kGbkPeriodNameMin15, "MIN15", kGbkPeriodShortMin15},
    {MIN30, kGbkPeriodNameMin30, "MIN30", kGbkPeriodShortMin30},
    {MIN60, kGbkPeriodNameMin60, "MIN60", kGbkPeriodShortMin60},
    {MIN120, kGbkPeriodNameMin120, "MIN120", kGbkPeriodShortMin120},
    {TRACE, kGbkPeriodNameTrace, "TRACE", kGbkPeriodNameTrace},
    {SECOND5, kGbkPeriodNameSecond5, "SECOND5", kGbkPeriodShortSecond5},
    {SECOND15, kGbkPeriodNameSecond15, "SECOND15", kGbkPeriodShortSecond15},
    {DAY, kGbkPeriodNameDay, "DAY", kGbkPeriodShortDay},
    {WEEK, kGbkPeriodNameWeek, "WEEK", kGbkPeriodShortWeek},
    {MONTH, kGbkPeriodNameMonth, "MONTH", kGbkPeriodShortMonth},
    {HALFYEAR, kGbkPeriodNameHalfYear, "HALFYEAR", kGbkPeriodShortHalfYear},
    {QUARTER, kGbkPeriodNameQuarter, "QUARTER", kGbkPeriodShortQuarter},
    {YEAR, kGbkPeriodNameYear, "YEAR", kGbkPeriodShortYear},
    {MULDAY, kGbkPeriodNameMulDay, "MULDAY", kGbkPeriodNameMulDay},
};

namespace {

// The m_Period row of an id (m_Period is initialised first: same file, above).
const CKlinePeriodList::TKlinePeriod& PeriodRow(EKLinePeriod id)
{
    for (const CKlinePeriodList::TKlinePeriod& row : CKlinePeriodList::m_Period)
        if (row.m_Period == id)
            return row;
    // A reference has to be returned, so an id without a row falls back to MIN1; the ids used
    // below all have rows.
    return CKlinePeriodList::m_Period[0];
}

} // namespace

// These are copies in display order, without MIN120, HALFYEAR and MULDAY. Defined ahead of
// m_Period, they would be copied from strings not yet constructed.
const CKlinePeriodList::TKlinePeriod CKlinePeriodList::m_PeriodCanUsed[13] = {
    PeriodRow(DAY),   PeriodRow(WEEK),  PeriodRow(MONTH),   PeriodRow(QUARTER),  PeriodRow(YEAR),
    PeriodRow(MIN1),  PeriodRow(MIN5),  PeriodRow(MIN15),   PeriodRow(MIN30),    PeriodRow(MIN60),
    PeriodRow(SECOND5), PeriodRow(SECOND15), PeriodRow(TRACE),
};

std::vector<CKlinePeriodList::TKlinePeriod> CKlinePeriodList::m_vecKlinePeriod;

const std::vector<CKlinePeriodList::TKlinePeriod>& CKlinePeriodList::GetPeriodList()
{
    static std::once_flag filled;
    std::call_once(filled, [] {
        // Rows already in the vector before the first call are kept rather than replaced.
        if (m_vecKlinePeriod.empty())
            m_vecKlinePeriod.assign(std::begin(m_PeriodCanUsed), std::end(m_PeriodCanUsed));
    });
    return m_vecKlinePeriod;
}

namespace {

// The column function selects which string of a row is compared. The first match in table order
// wins, and without a match the output period stays as it was.
template <class Column>
bool FindPeriodRow(const CString& text, CKLinePeriod& period, Column column)
{
    for (const CKlinePeriodList::TKlinePeriod& row : CKlinePeriodList::m_Period) {
        if (column(row) == text) {
            period = CKLinePeriod(row.m_Period);
            return true;
        }
    }
    return false;
}

// Writes the column of the period's row, else the range's formatted text.
template <class Column>
bool NamePeriod(int32_t id, CString& name, Column column, bool english)
{
    for (const CKlinePeriodList::TKlinePeriod& row : CKlinePeriodList::m_Period) {
        if (row.m_Period == id) {
            name = column(row);
            return true;
        }
    }
    const TSelfRange* range = FindSelfRange(id);
    if (range == nullptr)
        return false;
    // Id 4003 lies 3 above its base 4000, so the English text is "3WEEK".
    name.Format(english ? range->engFormat : range->nameFormat, id - range->base);
    return true;
}

} // namespace

bool CKlinePeriodList::GetPeriodFromName(const CString& name, CKLinePeriod& period)
{
    // The explicit reference return type matters: a deduced one would copy the string of every row
    // visited.
    return FindPeriodRow(name, period, [](const TKlinePeriod& r) -> const CString& { return r.m_strName; });
}

bool CKlinePeriodList::GetPeriodFromEng(const CString& code, CKLinePeriod& period)
{
    return FindPeriodRow(code, period, [](const TKlinePeriod& r) -> const CString& { return r.m_strCode; });
}

bool CKlinePeriodList::GetPeriodName(CKLinePeriod& period, CString& name)
{
    return NamePeriod(period.GetKLinePeriod(), name,
                      [](const TKlinePeriod& r) -> const CString& { return r.m_strName; }, false);
}

bool CKlinePeriodList::GetPeriodEngName(CKLinePeriod& period, CString& name)
{
    return NamePeriod(period.GetKLinePeriod(), name,
                      [](const TKlinePeriod& r) -> const CString& { return r.m_strCode; }, true);
}

// Periods of several months are expressed in months, so QUARTER becomes 5003 and HALFYEAR 5006. An
// id without an equivalent, such as TRACE or one already self-defined, comes back unchanged.
int CKlinePeriodList::GetTransformID(const int& period)
{
    switch (period) {
    case MIN1: return 1001;
    case MIN5: return 1005;
    case MIN15: return 1015;
    case MIN30: return 1030;
    case MIN60: return 1060;
    case MIN120: return 1120;
    case DAY: return 3001;
    case WEEK: return 4001;
    case MONTH: return 5001;
    case QUARTER: return 5003;
    case HALFYEAR: return 5006;
    case YEAR: return 6001;
    case SECOND5: return 2005;
    case SECOND15: return 2015;
    default: return period;
    }
}

// The unit count is lost, so this does not undo GetTransformID: 5003 gives MONTH, not QUARTER, and
// 2015 gives SECOND5. Other ids pass through unchanged.
unsigned CKlinePeriodList::GetPeriodFromSelf(const unsigned& period)
{
    if (period >= 1001 && period <= 1499)
        return MIN1;
    if (period >= 2001 && period <= 2999)
        return SECOND5;
    if (period >= 3001 && period <= 3499)
        return DAY;
    if (period >= 4001 && period <= 4099)
        return WEEK;
    if (period >= 5001 && period <= 5099)
        return MONTH;
    if (period >= 6001 && period <= 6999)
        return YEAR;
    return period;
}
