// CGoodTime: construction from every source (checked against the C
// library's own calendar arithmetic), the GMT normalisation, comparisons,
// the text directives and the consistency checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "GoodTime.h"

namespace {

// The C library's view of a UTC date: timegm normalises and fills the
// weekday and the day of the year.
struct tm Reference(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Starts from an all-zero record, so tm_isdst is 0 and timegm applies no daylight shift.
    // Fields may be out of range: month 13 with day 0 becomes 31 December of the same year, and
    // hour -1 becomes 23:00 of the day before.
    struct tm t = tm();
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    time_t seconds = timegm(&t);
    struct tm out = tm();
    // The normalised seconds are converted back into a second record, so each field returned comes
    // from one point in time, whatever the arguments were.
    gmtime_r(&seconds, &out);
    return out;
}

// Compares the eight calendar and clock fields. tm_isdst, tm_gmtoff and tm_zone are left out
// because gmtime_r fills them by its own rules, while CGoodTime keeps the flag its caller passed;
// tests that care about the flag check it separately.
void ExpectSameCalendarFields(const struct tm& actual, const struct tm& expected) {
    EXPECT_EQ(actual.tm_year, expected.tm_year);
    EXPECT_EQ(actual.tm_mon, expected.tm_mon);
    EXPECT_EQ(actual.tm_mday, expected.tm_mday);
    EXPECT_EQ(actual.tm_hour, expected.tm_hour);
    EXPECT_EQ(actual.tm_min, expected.tm_min);
    EXPECT_EQ(actual.tm_sec, expected.tm_sec);
    EXPECT_EQ(actual.tm_wday, expected.tm_wday);
    EXPECT_EQ(actual.tm_yday, expected.tm_yday);
}

// Packs a FAT date: years since 1980 from bit 9, month in bits 5 to 8, day in bits 0 to 4.
// 2004-03-05 gives 24 * 512 + 3 * 32 + 5 = 0x3065. Nothing is range-checked, so the death tests
// can store month 0 or 13, which both fit in the four bits.
unsigned short DosDate(int year, int month, int day) {
    return static_cast<unsigned short>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a FAT time: hour from bit 11, minute in bits 5 to 10, seconds halved in the low five bits.
// An odd second is lost: 59 is stored as 29 and reads back as 58.
unsigned short DosTime(int hour, int minute, int second) {
    return static_cast<unsigned short>((hour << 11) | (minute << 5) | (second / 2));
}

// Sets TZ for one test and restores the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value has to be copied before setenv runs, since that call may invalidate the
        // pointer getenv returned.
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld) oldValue = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own parsed copy of the zone, and localtime_r need not reread TZ,
        // so the change is applied explicitly here and again on restore.
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld) {
            setenv("TZ", oldValue.c_str(), 1);
        } else {
            // A variable that was not set must be removed, not set to an empty string: an empty TZ
            // means UTC, an unset one the system's default zone.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Tells an unset TZ apart from one that was set but empty; oldValue is empty in both cases.
    bool hadOld = false;
    std::string oldValue;
};

TEST(GoodTimeTest, DefaultIsAllZero) {
    const CGoodTime t;
    const struct tm& f = t.Tm();
    // The OR of the nine integers is 0 only if every one of them is 0, as a negative value would
    // leave bits set too.
    EXPECT_EQ(f.tm_sec | f.tm_min | f.tm_hour | f.tm_mday | f.tm_mon | f.tm_year | f.tm_wday | f.tm_yday | f.tm_isdst,
              0);
    EXPECT_EQ(f.tm_gmtoff, 0);
    EXPECT_EQ(f.tm_zone, nullptr);
    EXPECT_TRUE(t == CGoodTime());
}

TEST(GoodTimeTest, MainConstructorFillsTheFields) {
    // The arguments are year, month, day, hour, minute, second and the daylight flag. Year and
    // month are given as people write them and stored in struct tm form: 2004 becomes 104 and
    // January becomes 0.
    const CGoodTime t(2004, 1, 1, 1, 2, 3, 1);
    const struct tm& f = t.Tm();
    EXPECT_EQ(f.tm_year, 104);
    EXPECT_EQ(f.tm_mon, 0);
    EXPECT_EQ(f.tm_mday, 1);
    EXPECT_EQ(f.tm_hour, 1);
    EXPECT_EQ(f.tm_min, 2);
    EXPECT_EQ(f.tm_sec, 3);
    EXPECT_EQ(f.tm_yday, 0);
    EXPECT_EQ(f.tm_wday, 4);  // Thursday
    EXPECT_EQ(f.tm_isdst, 1);
    EXPECT_EQ(f.tm_gmtoff, 0);
    EXPECT_EQ(f.tm_zone, nullptr);

    // tm_yday counts from 0, so 1 March is 31 + 29 = 60 in a leap year and 31 + 28 = 59 in 2001.
    EXPECT_EQ(CGoodTime(2000, 3, 1, 0, 0, 0, 0).Tm().tm_yday, 60);   // leap year
    EXPECT_EQ(CGoodTime(1900 + 101, 3, 1, 0, 0, 0, 0).Tm().tm_yday, 59);
    EXPECT_EQ(CGoodTime(2000, 1, 1, 0, 0, 0, 0).Tm().tm_wday, 6);     // Saturday
}

// The day of the year and the weekday for every day the FAT date range can
// hold and then some, against timegm.
TEST(GoodTimeTest, DaysMatchTheCLibraryForEveryDay) {
    int checked = 0;
    // Begins at 1901 because the constructor stops the process for 1900. The range holds both
    // century cases: 2000 is a leap year, 2100 and 2200 are not.
    for (int year = 1901; year <= 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const int days = Reference(year, month + 1, 0).tm_mday;  // day 0 of the next month
            for (int day = 1; day <= days; ++day) {
                // Takes a copy of the fields, because the CGoodTime is a temporary that is gone
                // after this statement.
                const struct tm f = CGoodTime(year, month, day, 0, 0, 0, 0).Tm();
                const struct tm expected = Reference(year, month, day);
                if (f.tm_yday != expected.tm_yday || f.tm_wday != expected.tm_wday) {
                    ADD_FAILURE() << year << "-" << month << "-" << day << ": yday " << f.tm_yday << " wday "
                                  << f.tm_wday << ", expected " << expected.tm_yday << " " << expected.tm_wday;
                    // Ends at the first wrong day; an error in the leap-year rule would otherwise
                    // be reported for thousands of days after it.
                    return;
                }
                ++checked;
            }
        }
    }
    // Guards against loops that run too little, for instance if the month length came out as 0.
    // The full range has 300 * 365 + 73 = 109,573 days.
    EXPECT_GT(checked, 100000);
}

TEST(GoodTimeTest, IsLeapYear) {
    struct Case {
        int year;
        BOOL leap;
    };
    for (const Case& c : std::vector<Case>{
             {1901, FALSE}, {1904, TRUE}, {2000, TRUE}, {2003, FALSE}, {2004, TRUE}, {2100, FALSE}, {2400, TRUE}}) {
        // Compares with TRUE itself, so a nonzero result other than TRUE fails as well.
        EXPECT_EQ(CGoodTime::IsLeapYear(c.year), c.leap) << c.year;
    }
}

TEST(GoodTimeTest, FromDosWords) {
    struct Case {
        unsigned short date, time;
        struct tm expected;
    };
    for (const Case& c : std::vector<Case>{
             {DosDate(2004, 3, 5), DosTime(13, 45, 30), Reference(2004, 3, 5, 13, 45, 30)},
             {DosDate(1980, 1, 1), 0, Reference(1980, 1, 1)},
             {DosDate(2107, 12, 31), DosTime(23, 59, 58), Reference(2107, 12, 31, 23, 59, 58)},
             {DosDate(2000, 2, 29), DosTime(0, 0, 59), Reference(2000, 2, 29, 0, 0, 58)},  // 2-second steps
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        const CGoodTime t(c.date, c.time, 1);
        ExpectSameCalendarFields(t.Tm(), c.expected);
        EXPECT_EQ(t.Tm().tm_isdst, 1);
    }
    // Time fields are taken without range tests: 31:63:62.
    const struct tm wild = CGoodTime(DosDate(2004, 1, 1), 0xFFFF, 0).Tm();
    // 0xFFFF splits into five, six and five one-bits: 31, 63, and 31 doubled to 62.
    EXPECT_EQ(wild.tm_hour, 31);
    EXPECT_EQ(wild.tm_min, 63);
    EXPECT_EQ(wild.tm_sec, 62);
}

TEST(GoodTimeTest, FromSystemTimeIgnoresWeekdayAndMilliseconds) {
    // The weekday sits between month and day in SYSTEMTIME, so the 5 is the day. The true weekday
    // is Friday, and 999 milliseconds must be dropped rather than rounded up to second 31.
    const SYSTEMTIME st = {2004, 3, 0 /* wrong weekday */, 5, 13, 45, 30, 999};
    const CGoodTime t(st, 0);
    ExpectSameCalendarFields(t.Tm(), Reference(2004, 3, 5, 13, 45, 30));
    EXPECT_TRUE(t == CGoodTime(2004, 3, 5, 13, 45, 30, 0));
}

// FILETIME: 100-ns intervals since 1601-01-01 UTC, checked against gmtime_r.
TEST(GoodTimeTest, FromFileTime) {
    const int64_t kEpochOffset = 11644473600LL;  // seconds from 1601 to 1970
    // The values include both ends of 29 February 2000, the FILETIME origin in 1601, the first
    // second of 1900 and of 2100, and the last second of 9999. Years up to 1900, which the
    // constructor from separate numbers refuses, are accepted here.
    for (int64_t unixSeconds : std::vector<int64_t>{0, 951782400, 951868799, 1078492530, -kEpochOffset,
                                                    -2208988800LL, 4102444800LL, 253402300799LL}) {
        SCOPED_TRACE(unixSeconds);
        // Adding the offset first brings the earliest case to 0, so the cast to unsigned loses
        // nothing. The extra 9,999,999 ticks reach the last 100 ns of the second, so a conversion
        // that rounds would show the next second.
        const uint64_t ticks = static_cast<uint64_t>(unixSeconds + kEpochOffset) * 10000000u + 9999999u;
        // FILETIME holds the low 32 bits first, then the high 32 bits.
        const FILETIME ft = {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
        const CGoodTime t(ft, 1);
        const time_t seconds = static_cast<time_t>(unixSeconds);
        struct tm expected = tm();
        gmtime_r(&seconds, &expected);
        ExpectSameCalendarFields(t.Tm(), expected);
        EXPECT_EQ(t.Tm().tm_isdst, 1);
    }
}

TEST(GoodTimeTest, GetCurrentTimeIsTheLocalClock) {
    // The clock may tick during the call, so it is read before and after, and a match with any
    // second in between is accepted.
    const time_t before = time(nullptr);
    const CGoodTime now = CGoodTime::GetCurrentTime();
    const time_t after = time(nullptr);
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm local = tm();
        localtime_r(&t, &local);
        // GetCurrentTime reports a flag of 0 even in summer, and == compares the flag, so the
        // reference must be cleared too or the test would fail during daylight time.
        local.tm_isdst = 0;
        local.tm_gmtoff = 0;
        local.tm_zone = nullptr;
        CGoodTime expected;
        expected.m_time = local;
        matched = now == expected;
    }
    EXPECT_TRUE(matched) << now.Format("%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(now.Tm().tm_isdst, 0);
}

TEST(GoodTimeTest, GetLocalTmCopiesTheFields) {
    const CGoodTime t(2004, 3, 5, 13, 45, 30, 1);
    struct tm out = tm();
    // The result goes both to the caller's record and to a static one, whose address is returned.
    struct tm* shared = t.GetLocalTm(&out);
    ExpectSameCalendarFields(out, t.Tm());
    ExpectSameCalendarFields(*shared, t.Tm());
    EXPECT_EQ(out.tm_isdst, 1);
    EXPECT_EQ(t.GetLocalTm(nullptr), shared);  // one static record
    // GetGmtTm shares the static record with GetLocalTm, so a later call to either reuses it. Code
    // that needs to keep a result must pass its own record or copy the fields.
    EXPECT_EQ(CGoodTime().GetGmtTm(nullptr), shared);
}

// Out-of-range seconds, minutes and hours carry over by at most one day,
// across month, leap-day and year edges; the reference is timegm.
TEST(GoodTimeTest, GetGmtTmNormalises) {
    struct Case {
        int year, month, day, hour, minute, second;
    };
    // 23:59 plus 3599 seconds is 24:58:59, so 30 April becomes 1 May 00:58:59. 47:59:59 is the
    // latest time that still carries one day, and hour -1 on 1 March 2004 must land on 29
    // February.
    for (const Case& c : std::vector<Case>{{2004, 3, 5, 13, 45, 30},
                                           {2004, 3, 5, 13, 45, 60},
                                           {2004, 2, 28, 23, 59, 60},
                                           {2003, 2, 28, 24, 0, 0},
                                           {2004, 12, 31, 23, 60, 0},
                                           {2004, 1, 31, 25, 0, 0},
                                           {2004, 4, 30, 23, 59, 3599},
                                           {2004, 1, 1, 47, 59, 59},
                                           {2004, 3, 1, -1, 0, 0},
                                           {2005, 1, 1, 0, -1, 0},
                                           {2004, 6, 15, 10, 0, -30}}) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                        << c.minute << ":" << c.second);
        const CGoodTime t(c.year, c.month, c.day, c.hour, c.minute, c.second, 1);
        struct tm out = tm();
        struct tm* shared = t.GetGmtTm(&out);
        const struct tm expected = Reference(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ExpectSameCalendarFields(out, expected);
        ExpectSameCalendarFields(*shared, expected);
        EXPECT_EQ(out.tm_isdst, 1);
        // GetGmtTm must leave the object alone: its fields still equal those of a freshly built
        // one, for example with second 60 in place.
        ExpectSameCalendarFields(t.Tm(), CGoodTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 1).Tm());
    }
    // The all-zero time the engine sends in messages passes unchanged.
    struct tm zero = tm();
    CGoodTime().GetGmtTm(&zero);
    // The lambda wraps the raw record in a CGoodTime so that == can compare it. Day 0 is no real
    // date, yet with no carry to apply the fields stay as they are.
    EXPECT_TRUE(CGoodTime() == [&] { CGoodTime z; z.m_time = zero; return z; }());
}

TEST(GoodTimeTest, Comparisons) {
    struct Case {
        CGoodTime a, b;
        bool eq, lt, gt, le, ge;
    };
    CGoodTime offset(2004, 3, 5, 12, 0, 0, 0);
    offset.m_time.tm_gmtoff = 3600;
    // Each operator has its own expected value because they are not complements. In the last row
    // only the daylight flag differs, and all five are false, so !(a < b) does not imply a >= b.
    // The 2005 row has the smaller month and day but the later year, which proves that the year
    // decides first.
    const std::vector<Case> cases = {
        {CGoodTime(2003, 12, 31, 23, 59, 59, 0), CGoodTime(2004, 1, 1, 0, 0, 0, 0), false, true, false, true, false},
        {CGoodTime(2004, 1, 1, 0, 0, 0, 0), CGoodTime(2003, 12, 31, 23, 59, 59, 0), false, false, true, false, true},
        {CGoodTime(2005, 1, 1, 0, 0, 0, 0), CGoodTime(2004, 12, 2, 0, 0, 0, 0), false, false, true, false, true},
        {CGoodTime(2004, 3, 5, 12, 0, 0, 0), CGoodTime(2004, 3, 5, 12, 0, 1, 0), false, true, false, true, false},
        {CGoodTime(2004, 3, 5, 12, 0, 0, 0), CGoodTime(2004, 3, 5, 12, 0, 0, 0), true, false, false, true, true},
        {CGoodTime(2004, 3, 5, 12, 0, 0, 0), offset, true, false, false, true, true},  // tm_gmtoff is not compared
        {CGoodTime(2004, 3, 5, 12, 0, 0, 0), CGoodTime(2004, 3, 5, 12, 0, 0, 1), false, false, false, false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, !c.eq);
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a <= c.b, c.le);
        EXPECT_EQ(c.a >= c.b, c.ge);
    }
}

TEST(GoodTimeTest, FormatDirectives) {
    const CGoodTime t(2004, 3, 5, 13, 7, 9, 0);  // a Friday, day 65 of the year
    struct Case {
        const char *format, *expected;
    };
    // In "at%Hh" the letter a takes t with it, so %H is still seen as a directive and gives 13. In
    // "T%H" the T takes the percent sign with it and H is left as plain text. A directive
    // therefore needs a non-letter, or a completed pair, in front of it.
    for (const Case& c : std::vector<Case>{{"%Y-%m-%d", "2004-03-05"},
                                           {"%%", "%"},
                                           {"%a %A", "Fri Friday"},
                                           {"%b %B", "Mar March"},
                                           {"%c", "03/05/04 13:07:09"},
                                           {"%U|%W|%w", "03/05/04 13:07:09|03/05/04 13:07:09|03/05/04 13:07:09"},
                                           {"%d %H %M %S", "05 13 07 09"},
                                           {"%I %p", "01 PM"},
                                           {"%j", "065"},
                                           {"%x", "03/05/04"},
                                           {"%X", "13:07:09"},
                                           {"%y", "04"},
                                           {"Date: %d.%m.%Y", "Date: 05.03.2004"},
                                           // a letter carries the next character along unexamined
                                           {"T%H", "T%H"},
                                           {"at%Hh", "at13h"},
                                           {"a%d", "a%d"},
                                           {"x", "x"},
                                           {"", ""}}) {
        EXPECT_EQ(t.Format(c.format), c.expected) << c.format;
    }
    EXPECT_EQ(CGoodTime(1999, 12, 31, 0, 0, 0, 0).Format("%y %Y %j"), "99 1999 365");
    // %j prints tm_yday plus 1, so the last day of a leap year is 366.
    EXPECT_EQ(CGoodTime(2004, 12, 31, 0, 0, 0, 0).Format("%j"), "366");
    // A number in place of a format string yields empty text. The u suffix makes it unsigned, so
    // that 0 is not taken for a null format pointer.
    EXPECT_EQ(t.Format(0u), "");
    EXPECT_EQ(t.FormatGmt(7u), "");
}

// The 12-hour clock as this system has always shown it: hours up to 12 as
// they are, 13 to 23 as 01 to 11, and "PM" only after the twelfth hour.
TEST(GoodTimeTest, FormatTwelveHourClock) {
    struct Case {
        int hour;
        const char* expected;
    };
    // The switch lies between 12 and 13: hour 12 is printed unchanged with AM, 13 becomes 13 - 12
    // = 01 with PM. Hour 0 stays 00.
    for (const Case& c : std::vector<Case>{{0, "00:30 AM"},
                                           {1, "01:30 AM"},
                                           {12, "12:30 AM"},
                                           {13, "01:30 PM"},
                                           {23, "11:30 PM"}}) {
        EXPECT_EQ(CGoodTime(2004, 3, 5, c.hour, 30, 0, 0).Format("%I:%M %p"), c.expected) << c.hour;
    }
}

TEST(GoodTimeTest, FormatZoneName) {
    // Must be in place before Format runs, because the name comes from the process's time zone.
    // Each date agrees with its daylight flag: January with 0, July with 1. Both %Z and %z print
    // the name, not a numeric offset.
    ScopedTimeZone zone("EST5EDT");
    EXPECT_EQ(CGoodTime(2004, 1, 5, 12, 0, 0, 0).Format("%Z"), "EST");
    EXPECT_EQ(CGoodTime(2004, 7, 5, 12, 0, 0, 1).Format("%z"), "EDT");
}

TEST(GoodTimeTest, FormatGmtFormatsTheNormalisedTime) {
    const CGoodTime t(2004, 12, 31, 23, 59, 60, 0);
    // The weekday and the day of the year are those of the new date, so the carry has to recompute
    // them along with the visible fields.
    EXPECT_EQ(t.FormatGmt("%Y-%m-%d %H:%M:%S %a %j"), "2005-01-01 00:00:00 Sat 001");
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), "2004-12-31 23:59:60");
}

TEST(GoodTimeTest, FormatFillsTheBufferUpToItsLimit) {
    const CGoodTime t(2004, 3, 5, 13, 7, 9, 0);
    const std::string literal(500, '.');
    // Dots are not letters, so each is copied in a step of its own; the 500th starts at offset
    // 499, the last allowed. One more dot stops the process, as FormatChecks shows.
    EXPECT_EQ(std::string(t.Format(literal.c_str()).c_str()), literal);
    // The last step may start at 499 and add the longest directive text.
    const std::string nearlyFull = std::string(499, '.') + "%c";
    // The limit applies to where a step starts, not where it ends: %c adds 17 characters, for 516
    // in all.
    EXPECT_EQ(std::string(t.Format(nearlyFull.c_str()).c_str()), std::string(499, '.') + "03/05/04 13:07:09");
}

// ---- Consistency checks -------------------------------------------------------

struct DeathCase {
    int year, month, day;
    // A regular expression that the death test searches for in the error output of the stopped
    // process.
    const char* message;
};

class GoodTimeConstructorDeathTest : public testing::TestWithParam<DeathCase> {};

TEST_P(GoodTimeConstructorDeathTest, RefusesOutOfRangeDates) {
    const DeathCase& c = GetParam();
    // The constructor runs in a child process, so its abort does not end the test program.
    EXPECT_DEATH(CGoodTime(c.year, c.month, c.day, 0, 0, 0, 0), c.message);
}

INSTANTIATE_TEST_SUITE_P(Dates, GoodTimeConstructorDeathTest,
                         testing::Values(DeathCase{2004, 13, 1, "nMonth >= 1 && nMonth <= 12"},
                                         DeathCase{2004, 0, 1, "nMonth >= 1 && nMonth <= 12"},
                                         DeathCase{2004, 1, 0, "nDay >= 1 && nDay <= 31"},
                                         DeathCase{2004, 1, 32, "nDay >= 1 && nDay <= 31"},
                                         DeathCase{2004, 13, 32, "nDay >= 1 && nDay <= 31"},  // day checked first
                                         DeathCase{1899, 1, 1, "nYear >= 1900"},
                                         DeathCase{1900, 1, 1, "nYear > 1900"}));  // accepted, then IsLeapYear

TEST(GoodTimeDeathTest, OtherChecksStopTheProcess) {
    // Month 0 is stored as tm_mon -1 and month 13 as 12, just outside each end of the range. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(CGoodTime(DosDate(2004, 0, 1), 0, 0), "\\(ptm->tm_mon >= 0\\) && \\(ptm->tm_mon <= 11\\)");
    EXPECT_DEATH(CGoodTime(DosDate(2004, 13, 1), 0, 0), "\\(ptm->tm_mon >= 0\\) && \\(ptm->tm_mon <= 11\\)");
    const SYSTEMTIME early = {1899, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_DEATH(CGoodTime(early, 0), "sysTime.wYear >= 1900");
    // 48 hours would carry two days, one more than the normalisation allows.
    EXPECT_DEATH(CGoodTime(2004, 1, 1, 48, 0, 0, 0).GetGmtTm(nullptr),
                 "\\( lAdjusted < 2 \\) && \\( lAdjusted > -2 \\)");
    struct tm early1582 = tm();
    // tm_year counts from 1900, so this is -318. 1583 is the first year the check lets through.
    early1582.tm_year = 1582 - 1900;
    EXPECT_DEATH(CGoodTime::SetDays(&early1582), "nYear > 1582");
}

TEST(GoodTimeDeathTest, FormatChecks) {
    const CGoodTime t(2004, 3, 5, 13, 7, 9, 0);
    EXPECT_DEATH(t.Format("%q"), "FALSE");
    // The percent sign is followed by the end of the string, which counts as an unknown directive.
    EXPECT_DEATH(t.Format("100%"), "FALSE");
    EXPECT_DEATH(t.Format(std::string(501, '.').c_str()), "pch < &szBuffer\\[safeTimeBufferSize\\]");
    // Hours and minutes are taken without range tests, so a directive's text
    // can be long: it must not run past the buffer.
    const CGoodTime wide(2004, 3, 5, 2000000000, 2000000000, 2000000000, 0);
    // The step starts at offset 499, which is allowed, but three ten-digit numbers make the %c
    // text 9 + 32 = 41 characters instead of 17. The second check, on the end of the whole buffer,
    // has to catch this.
    EXPECT_DEATH(wide.Format((std::string(499, '.') + "%c").c_str()), "szBuffer\\[maxTimeBufferSize\\]");
}

}  // namespace
