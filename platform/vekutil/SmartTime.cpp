// CSmartTime: civil date-times counted in seconds from 1970-01-01 00:00:00,
// with no time zone involved.
#include <cstdint>
#include "vekutil/vekutil.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Division rounding down, where C++ rounds toward zero: -1 / 86400 is 0, but the second before
// 1970 belongs to day -1. The quotient is lowered only when there is a remainder and the signs
// differ.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The field order matters: SetTime fills this by position. The zero month and day make a default
// value fail Valid.
struct Civil {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// For t = -1 the day is -1 and the remainder -1 becomes 86399, which gives 1969-12-31 23:59:59.
Civil Split(int64_t t) {
    Civil c;
    int64_t days = FloorDiv(t, kSecondsPerDay);
    int64_t secs = t % kSecondsPerDay;  // no multiply: days * 86400 overflows at the ends of the range
    if (secs < 0) secs += kSecondsPerDay;
    CSmartTime::CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

// Reads 1..maxDigits digits (at least minDigits) at p.
bool Digits(const char*& p, int minDigits, int maxDigits, int& value) {
    // The pointer moves past the digits read even when there are too few, so callers give up on
    // false. No caller asks for more than 9 digits, which keeps the value within an int.
    int n = 0;
    value = 0;
    while (n < maxDigits && std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p - '0');
        ++p;
        ++n;
    }
    return n >= minDigits;
}

// The date text forms documented at StringToSmtime.
bool ParseDateText(const char* text, Civil& c) {
    if (!text) return false;
    while (*text == ' ' || *text == '\t') ++text;
    size_t len = std::strlen(text);
    while (len && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' || text[len - 1] == '\n'))
        --len;
    std::string s(text, len);
    const char* p = s.c_str();
    c = Civil();

    // An empty text counts as not all digits and then fails at the year below.
    bool allDigits = !s.empty();
    for (char ch : s) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(ch));
    if (allDigits) {
        if (s.size() != 8 && s.size() != 14) return false;
        // The results need no check here: the text is known to be all digits and long enough.
        Digits(p, 4, 4, c.year);
        Digits(p, 2, 2, c.month);
        Digits(p, 2, 2, c.day);
        if (s.size() == 14) {
            Digits(p, 2, 2, c.hour);
            Digits(p, 2, 2, c.minute);
            Digits(p, 2, 2, c.second);
        }
        // Only the form has been checked. "20241399" passes here and is refused later by Valid, in
        // SetTime or TransferDateTime2Data.
        return true;
    }

    if (!Digits(p, 4, 4, c.year)) return false;
    char sep = *p;
    if (sep != '-' && sep != '/') return false;
    ++p;
    // The second separator must equal the first, so "2024-01/02" is refused.
    if (!Digits(p, 1, 2, c.month) || *p != sep) return false;
    ++p;
    if (!Digits(p, 1, 2, c.day)) return false;
    if (*p == '\0') return true;
    if (*p != ' ' && *p != 'T') return false;
    ++p;
    // The hour may have one digit but minutes and seconds need two: "9:30" is accepted, "9:5" is
    // not.
    if (!Digits(p, 1, 2, c.hour) || *p != ':') return false;
    ++p;
    if (!Digits(p, 2, 2, c.minute)) return false;
    if (*p == ':') {
        ++p;
        if (!Digits(p, 2, 2, c.second)) return false;
        if (*p == '.') {
            ++p;
            int ignored;
            // A tenth fraction digit stays unread and fails the end test below.
            if (!Digits(p, 1, 9, ignored)) return false;
        }
    }
    return *p == '\0';
}

// 24:00:00 and a leap second written as :60 are both refused.
bool Valid(const Civil& c) {
    return CSmartTime::IsValidDate(c.year, c.month, c.day) && c.hour >= 0 && c.hour < 24 && c.minute >= 0 &&
           c.minute < 60 && c.second >= 0 && c.second < 60;
}

}  // namespace

int64_t CSmartTime::DaysFromCivil(int year, int month, int day) {
    // Proleptic Gregorian calendar, March-based years.
    int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // The Gregorian calendar repeats every 400 years, or 146097 days. Rounding down keeps yoe
    // within 0 to 399 for negative years too.
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    // March becomes 0 and February 11, so the leap day falls at the end of the year and shifts no
    // other month.
    int64_t mp = (month + 9) % 12;
    // The fraction gives the days before the month: for April mp is 1 and (153 + 2) / 5 is 31, the
    // length of March.
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date era is 4, yoe
    // 369 and doy 306, so doe is 135080 and the sum is 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CSmartTime::CivilFromDays(int64_t days, int& year, int& month, int& day) {
    int64_t z = days + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: doe 146096 gives 145999 / 365 = 399, where it would otherwise reach 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Turns the March-based month back: 0 to 9 are March to December, 10 and 11 are January and
    // February, which belong to the next civil year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool CSmartTime::IsValidDate(int year, int month, int day) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be tested before it indexes kDays.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
    return day <= last;
}

CSmartTime::CSmartTime(uint32_t yyyymmdd, uint32_t hhmmss) { SetTime(yyyymmdd, hhmmss); }

CSmartTime::CSmartTime(int year, int month, int day, int hour, int minute, int second) {
    SetTime(year, month, day, hour, minute, second);
}

CSmartTime CSmartTime::GetCurrentTime() {
    CSmartTime t;
    t.Init();
    return t;
}

void CSmartTime::Init() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    SetTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

bool CSmartTime::SetTime(uint32_t yyyymmdd, uint32_t hhmmss) {
    // Splits by decimal places: 20240315 and 93005 become 2024, 3, 15 and 9, 30, 5.
    return SetTime(static_cast<int>(yyyymmdd / 10000), static_cast<int>(yyyymmdd / 100 % 100),
                   static_cast<int>(yyyymmdd % 100), static_cast<int>(hhmmss / 10000),
                   static_cast<int>(hhmmss / 100 % 100), static_cast<int>(hhmmss % 100));
}

bool CSmartTime::SetTime(int year, int month, int day, int hour, int minute, int second) {
    Civil c{year, month, day, hour, minute, second};
    if (!Valid(c)) {
        // A failed call drops the earlier time too. Midnight of 1970-01-01 is stored as 0 as well,
        // so only the return value tells the two apart.
        m_time = 0;
        return false;
    }
    m_time = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return true;
}

int CSmartTime::GetDatelong() const {
    Civil c = Split(m_time);
    // A time read from outside can lie millions of years away: such a date has no YYYYMMDD form.
    const int64_t date = static_cast<int64_t>(c.year) * 10000 + c.month * 100 + c.day;
    // Year 300000 would need more than 3,000,000,000, which does not fit an int, so the result is
    // 0.
    return date >= INT32_MIN && date <= INT32_MAX ? static_cast<int>(date) : 0;
}

int CSmartTime::GetTimelong() const {
    Civil c = Split(m_time);
    // There are no leading zeros in the number: 09:30:05 gives 93005.
    return c.hour * 10000 + c.minute * 100 + c.second;
}

int CSmartTime::GetYear() const { return Split(m_time).year; }
int CSmartTime::GetMonth() const { return Split(m_time).month; }
int CSmartTime::GetDay() const { return Split(m_time).day; }
int CSmartTime::GetHour() const { return Split(m_time).hour; }
int CSmartTime::GetMinute() const { return Split(m_time).minute; }
int CSmartTime::GetSecond() const { return Split(m_time).second; }
// May gives (5 - 1) / 3 + 1 = 2, and GetSeasonMonth turns 2 into 4, April.
int CSmartTime::GetSeason() const { return (GetMonth() - 1) / 3 + 1; }
int CSmartTime::GetSeasonMonth() const { return (GetSeason() - 1) * 3 + 1; }

int CSmartTime::GetDayOfWeek() const {
    int64_t days = FloorDiv(m_time, kSecondsPerDay);
    // 1970-01-01 was a Thursday (4).
    int64_t fromMonday = ((days % 7) + 7 + 3) % 7;
    // Day 0 gives (0 + 7 + 3) % 7 = 3 and so 4, Thursday; day -1 gives 3, Wednesday. The added 7
    // keeps the remainder from being negative before 1970.
    return static_cast<int>(fromMonday) + 1;
}

int CSmartTime::GetWeekDay() const { return GetDayOfWeek(); }

CSmartTime CSmartTime::StringToSmtime(const char* text) {
    Civil c;
    CSmartTime t;
    // A text of the right form with impossible fields also ends as 0, because SetTime refuses it.
    if (ParseDateText(text, c)) t.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    return t;
}

int TransferDateTime2Data(const char* text) {
    Civil c;
    // The time part counts as well: "2024-03-15 25:00" gives 0 although its date is good.
    if (!ParseDateText(text, c) || !Valid(c)) return 0;
    return c.year * 10000 + c.month * 100 + c.day;
}
