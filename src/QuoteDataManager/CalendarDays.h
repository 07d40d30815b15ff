// Calendar dates of day numbers (days from 1970-01-01, as CSmartTime counts
// them) for walks over bars in time order: one civil conversion per month
// visited, the days inside it by arithmetic. The answers are those of
// CSmartTime's own date fields.
#pragma once

#include <cstdint>
#include <climits>

#include "vekutil/vekutil.h"

class CDayCalendar {
public:
    // The day number of a CSmartTime's seconds (floor division).
    static int64_t DayOf(int64_t time64)
    {
        const int64_t q = time64 / 86400;
        return time64 % 86400 < 0 ? q - 1 : q;
    }
    // The year and month of a day number.
    void YearMonth(int64_t day, int& year, int& month)
    {
        Visit(day);
        year = m_year;
        month = m_month;
    }
    // YYYYMMDD of a day number (0 for a date too far away for that form, as GetDatelong).
    int Date(int64_t day)
    {
        Visit(day);
        const int64_t date = int64_t(m_year) * 10000 + m_month * 100 + (day - m_first) + 1;
        return date >= INT32_MIN && date <= INT32_MAX ? int(date) : 0;
    }

private:
    static int DaysInMonth(int year, int month)
    {
        static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : kDays[month - 1];
    }
    void Visit(int64_t day)
    {
        if (day >= m_first && day <= m_last) return;
        int d = 1;
        CSmartTime::CivilFromDays(day, m_year, m_month, d);
        m_first = day - (d - 1);
        m_last = m_first + DaysInMonth(m_year, m_month) - 1;
    }
    int64_t m_first = 1, m_last = 0;  // the month held: day numbers of its first and last day
    int m_year = 0, m_month = 0;
};
