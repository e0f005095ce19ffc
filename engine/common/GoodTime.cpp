// CGoodTime: calendar time held as the system's broken-down time record.
//
// Every violated precondition is a consistency check (KV_ASSERT): the
// engine's own conversions clamp directory dates into range first, so a
// failed check means a caller bug, not bad media.
#include "GoodTime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "KVAssert.h"
#include "KVPlatform.h"

namespace {

// The record GetLocalTm and GetGmtTm fill and return (not thread-safe).
struct tm s_tAdjusted;

const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// Gregorian rule without the range check of IsLeapYear, for the internal
// arithmetic that may step into years IsLeapYear refuses.
bool GregorianLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, long long year) {
    KV_ASSERT(month >= 0 && month <= 11);
    return month == 1 && GregorianLeap(year) ? 29 : kDaysInMonth[month];
}

int DayOfYear(int month, int day, long long year) {
    return kDaysBeforeMonth[month] + day - 1 + (month > 1 && GregorianLeap(year) ? 1 : 0);
}

long long FloorDiv(long long a, long long b) { return a / b - (a % b < 0 ? 1 : 0); }
long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// The main constructor's checks and field assignment (shared with the
// SYSTEMTIME form, which checks its year first).
void BuildTime(struct tm& t, int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    KV_ASSERT(nDay >= 1 && nDay <= 31);
    KV_ASSERT(nMonth >= 1 && nMonth <= 12);
    KV_ASSERT(nYear >= 1900);
    t = tm();
    t.tm_sec = nSec;
    t.tm_min = nMin;
    t.tm_hour = nHour;
    t.tm_mday = nDay;
    t.tm_mon = nMonth - 1;
    t.tm_year = nYear - 1900;
    t.tm_isdst = nDST;
    CGoodTime::SetDays(&t);
}

bool SameFields(const struct tm& a, const struct tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
           a.tm_isdst == b.tm_isdst;
}

long long SecondsOfYear(const struct tm& t) {
    return t.tm_yday * 86400LL + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

constexpr int safeTimeBufferSize = 500;
constexpr int maxTimeBufferSize = 520;

// The text Format builds: a 520-byte buffer whose write position must stay
// below 500 before each step; no append may run past the buffer (a text that
// does not fit, with its NUL, stops the process).
class TimeText {
public:
    void CheckStep() const { KV_ASSERT(pch < &szBuffer[safeTimeBufferSize]); }

    void AppendChar(char c) {
        KV_ASSERT(pch < &szBuffer[maxTimeBufferSize]);
        *pch++ = c;
    }

    void Append(const char* text) {
        const size_t nLen = std::strlen(text);
        KV_ASSERT(static_cast<ptrdiff_t>(nLen) < &szBuffer[maxTimeBufferSize] - pch);
        std::memcpy(pch, text, nLen);
        pch += nLen;
    }

    [[gnu::format(printf, 2, 3)]] void AppendF(const char* format, ...) {
        char piece[96];
        va_list args;
        va_start(args, format);
        std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        Append(piece);
    }

    CStringA Text() {
        *pch = '\0';
        return CStringA(szBuffer);
    }

private:
    char szBuffer[maxTimeBufferSize];
    char* pch = szBuffer;
};

const char* Named(const char* const* names, int count, int index) {
    KV_ASSERT(index >= 0 && index < count);
    return names[index];
}

}  // namespace

// ---- Construction -------------------------------------------------------------

CGoodTime::CGoodTime() : m_time() {}

CGoodTime::CGoodTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    BuildTime(m_time, nYear, nMonth, nDay, nHour, nMin, nSec, nDST);
}

CGoodTime::CGoodTime(unsigned short wDosDate, unsigned short wDosTime, int nDST) : m_time() {
    m_time.tm_sec = (wDosTime & 0x1F) * 2;
    m_time.tm_min = (wDosTime >> 5) & 0x3F;
    m_time.tm_hour = (wDosTime >> 11) & 0x1F;
    m_time.tm_mday = wDosDate & 0x1F;
    m_time.tm_mon = ((wDosDate >> 5) & 0x0F) - 1;
    m_time.tm_year = ((wDosDate >> 9) & 0x7F) + 80;
    m_time.tm_isdst = nDST;
    SetDays(&m_time);
}

CGoodTime::CGoodTime(const SYSTEMTIME& sysTime, int nDST) {
    KV_ASSERT(sysTime.wYear >= 1900);
    BuildTime(m_time, sysTime.wYear, sysTime.wMonth, sysTime.wDay, sysTime.wHour, sysTime.wMinute, sysTime.wSecond,
              nDST);
}

// A FILETIME counts 100-nanosecond intervals since 1 January 1601, UTC; the
// result is that UTC date and time (any value, 1601 included: the fields are
// computed here, not through SetDays, whose checks start later).
CGoodTime::CGoodTime(const FILETIME& fileTime, int nDST) : m_time() {
    const uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    const uint64_t seconds = ticks / 10000000u;
    const long long days = static_cast<long long>(seconds / 86400u);  // since 1601-01-01
    const int secondOfDay = static_cast<int>(seconds % 86400u);

    // Civil date from a day count (proleptic Gregorian, eras of 400 years
    // starting on 1 March); 1601-01-01 is day 584694 after 0000-03-01.
    const long long z = days + 584694;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);  // 0-11
    const long long year = yoe + era * 400 + (month <= 1 ? 1 : 0);

    m_time.tm_sec = secondOfDay % 60;
    m_time.tm_min = secondOfDay / 60 % 60;
    m_time.tm_hour = secondOfDay / 3600;
    m_time.tm_mday = day;
    m_time.tm_mon = month;
    m_time.tm_year = static_cast<int>(year - 1900);
    m_time.tm_wday = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
    m_time.tm_yday = DayOfYear(month, day, year);
    m_time.tm_isdst = nDST;
}

CGoodTime CGoodTime::GetCurrentTime() {
    struct tm local = tm();
    kvplatform::LongSecondsToDate(kvplatform::GetDateTime(), &local);
    SYSTEMTIME sysTime = {};
    sysTime.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    sysTime.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    sysTime.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    sysTime.wDay = static_cast<uint16_t>(local.tm_mday);
    sysTime.wHour = static_cast<uint16_t>(local.tm_hour);
    sysTime.wMinute = static_cast<uint16_t>(local.tm_min);
    sysTime.wSecond = static_cast<uint16_t>(local.tm_sec);
    return CGoodTime(sysTime, 0);
}

// ---- Calendar rules ---------------------------------------------------------------

BOOL CGoodTime::IsLeapYear(int nYear) {
    KV_ASSERT(nYear > 1900);
    return GregorianLeap(nYear) ? TRUE : FALSE;
}

void CGoodTime::SetDays(struct tm* ptm) {
    KV_ASSERT((ptm->tm_mon >= 0) && (ptm->tm_mon <= 11));
    KV_ASSERT(ptm->tm_year <= 2147483647 - 1900);
    const int nYear = ptm->tm_year + 1900;
    KV_ASSERT(nYear > 1582);
    const bool leap = IsLeapYear(nYear) != FALSE;
    ptm->tm_yday = static_cast<int>(kDaysBeforeMonth[ptm->tm_mon] + (ptm->tm_mday - 1LL) + (leap && ptm->tm_mon > 1 ? 1 : 0));
    const long long y = nYear - 1LL;
    const long long n = 365 * y + y / 4 - y / 100 + y / 400 + ptm->tm_yday + 2;
    ptm->tm_wday = static_cast<int>((FloorMod(n, 7) + 6) % 7);
}

// ---- Broken-down records --------------------------------------------------------

struct tm* CGoodTime::GetLocalTm(struct tm* out) const {
    if (out != nullptr) *out = m_time;
    s_tAdjusted = m_time;
    return &s_tAdjusted;
}

// Normalises the fields without a time-zone shift: seconds, minutes and hours
// out of range carry into the next field; the hours' carry may move the day
// by one either way, which moves the weekday, the day of the year, the day of
// the month and, at a month's or a year's edge, the month and the year.
struct tm* CGoodTime::GetGmtTm(struct tm* out) const {
    s_tAdjusted = m_time;
    long long sec = s_tAdjusted.tm_sec;
    long long min = s_tAdjusted.tm_min;
    long long hour = s_tAdjusted.tm_hour;
    long long lAdjusted = 0;
    if (sec < 0 || sec > 59) {
        min += FloorDiv(sec, 60);
        sec = FloorMod(sec, 60);
    }
    if (min < 0 || min > 59) {
        hour += FloorDiv(min, 60);
        min = FloorMod(min, 60);
    }
    if (hour < 0 || hour > 23) {
        lAdjusted = FloorDiv(hour, 24);
        hour = FloorMod(hour, 24);
    }
    KV_ASSERT(( lAdjusted < 2 ) && ( lAdjusted > -2 ));
    s_tAdjusted.tm_sec = static_cast<int>(sec);
    s_tAdjusted.tm_min = static_cast<int>(min);
    s_tAdjusted.tm_hour = static_cast<int>(hour);

    if (lAdjusted != 0) {
        const int carry = static_cast<int>(lAdjusted);
        s_tAdjusted.tm_yday += carry;
        s_tAdjusted.tm_wday += carry;
        if (s_tAdjusted.tm_wday < 0) s_tAdjusted.tm_wday += 7;
        if (s_tAdjusted.tm_wday > 6) s_tAdjusted.tm_wday -= 7;
        KV_ASSERT((s_tAdjusted.tm_wday >= 0) && (s_tAdjusted.tm_wday <= 6));
        s_tAdjusted.tm_mday += carry;
        const long long year = s_tAdjusted.tm_year + 1900LL;
        if (carry > 0 && s_tAdjusted.tm_mday > DaysInMonth(s_tAdjusted.tm_mon, year)) {
            s_tAdjusted.tm_mday = 1;
            if (++s_tAdjusted.tm_mon > 11) {
                s_tAdjusted.tm_mon = 0;
                ++s_tAdjusted.tm_year;
                s_tAdjusted.tm_yday = 0;
            }
        } else if (carry < 0 && s_tAdjusted.tm_mday < 1) {
            if (--s_tAdjusted.tm_mon < 0) {
                s_tAdjusted.tm_mon = 11;
                --s_tAdjusted.tm_year;
                s_tAdjusted.tm_yday = GregorianLeap(year - 1) ? 365 : 364;
            }
            s_tAdjusted.tm_mday = DaysInMonth(s_tAdjusted.tm_mon, s_tAdjusted.tm_year + 1900LL);
        }
    }
    if (out != nullptr) *out = s_tAdjusted;
    return &s_tAdjusted;
}

// ---- Comparisons --------------------------------------------------------------------

bool CGoodTime::operator==(CGoodTime other) const { return SameFields(m_time, other.m_time); }

bool CGoodTime::operator!=(CGoodTime other) const { return !SameFields(m_time, other.m_time); }

bool CGoodTime::operator<(CGoodTime other) const {
    if (m_time.tm_year != other.m_time.tm_year) return m_time.tm_year < other.m_time.tm_year;
    return SecondsOfYear(m_time) < SecondsOfYear(other.m_time);
}

bool CGoodTime::operator>(CGoodTime other) const { return other < *this; }

bool CGoodTime::operator<=(CGoodTime other) const {
    if (other.m_time.tm_year != m_time.tm_year) return other.m_time.tm_year > m_time.tm_year;
    if (SecondsOfYear(other.m_time) > SecondsOfYear(m_time)) return true;
    return *this == other;
}

bool CGoodTime::operator>=(CGoodTime other) const { return other <= *this; }

// ---- Text ------------------------------------------------------------------------------

CStringA CGoodTime::Format(const char* pFormat) const {
    const struct tm& t = m_time;
    const long long year = t.tm_year + 1900LL;
    TimeText text;
    for (const char* pchFmt = pFormat ? pFormat : ""; *pchFmt != '\0'; ++pchFmt) {
        text.CheckStep();
        if (*pchFmt != '%') {
            // A letter is copied together with the character after it, which
            // is not examined (a NUL there ends the text).
            text.AppendChar(*pchFmt);
            if (std::isalpha(static_cast<unsigned char>(*pchFmt))) {
                if (*++pchFmt == '\0') break;
                text.AppendChar(*pchFmt);
            }
            continue;
        }
        switch (*++pchFmt) {
        case '%':
            text.Append("%");
            break;
        case 'a':
            text.Append(Named(kShortDays, 7, t.tm_wday));
            break;
        case 'A':
            text.Append(Named(kLongDays, 7, t.tm_wday));
            break;
        case 'b':
            text.Append(Named(kShortMonths, 12, t.tm_mon));
            break;
        case 'B':
            text.Append(Named(kLongMonths, 12, t.tm_mon));
            break;
        case 'c':
        case 'U':
        case 'W':
        case 'w':
            text.AppendF("%02d/%02d/%02lld %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, year % 100, t.tm_hour, t.tm_min,
                         t.tm_sec);
            break;
        case 'd':
            text.AppendF("%02d", t.tm_mday);
            break;
        case 'H':
            text.AppendF("%02d", t.tm_hour);
            break;
        case 'I':  // hour modulo 13, plus 1 past noon: 0 to 12 as they are, 13 gives 01
            text.AppendF("%02d", t.tm_hour % 13 + (t.tm_hour > 12 ? 1 : 0));
            break;
        case 'j':
            text.AppendF("%03d", t.tm_yday + 1);
            break;
        case 'm':
            text.AppendF("%02d", t.tm_mon + 1);
            break;
        case 'M':
            text.AppendF("%02d", t.tm_min);
            break;
        case 'p':  // "PM" only after the twelfth hour
            text.Append(t.tm_hour > 12 ? "PM" : "AM");
            break;
        case 'S':
            text.AppendF("%02d", t.tm_sec);
            break;
        case 'x':
            text.AppendF("%02d/%02d/%02lld", t.tm_mon + 1, t.tm_mday, year % 100);
            break;
        case 'X':
            text.AppendF("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
            break;
        case 'y':
            text.AppendF("%02lld", year % 100);
            break;
        case 'Y':
            text.AppendF("%04lld", year);
            break;
        case 'Z':
        case 'z': {
            tzset();
            const char* zone = tzname[t.tm_isdst ? 1 : 0];
            text.Append(zone ? zone : "");
            break;
        }
        default:
            KV_ASSERT(FALSE);
        }
    }
    return text.Text();
}

CStringA CGoodTime::FormatGmt(const char* pFormat) const {
    CGoodTime gmt;
    gmt.m_time = *GetGmtTm(nullptr);
    return gmt.Format(pFormat);
}

CStringA CGoodTime::Format(unsigned int) const { return Format(""); }

CStringA CGoodTime::FormatGmt(unsigned int) const { return FormatGmt(""); }
