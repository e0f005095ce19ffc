// CGoodTime: the engine's calendar time, held as the system's broken-down
// time record (month 0-11, years since 1900). FAT directory times become
// CGoodTime values in the found-file records and callbacks.
#pragma once

#include <ctime>

#include "CString.h"
#include "WinTypes.h"

class CGoodTime {
public:
    CGoodTime();  // every field 0
    CGoodTime(int year, int month, int day, int hour, int minute, int second, int dst);
    CGoodTime(unsigned short dosDate, unsigned short dosTime, int dst);
    CGoodTime(const SYSTEMTIME& st, int dst);
    CGoodTime(const FILETIME& ft, int dst);  // the stamp's UTC date and time

    static CGoodTime GetCurrentTime();
    static BOOL IsLeapYear(int year);
    static void SetDays(struct tm* t);

    struct tm* GetLocalTm(struct tm* out) const;
    struct tm* GetGmtTm(struct tm* out) const;

    bool operator==(CGoodTime other) const;
    bool operator!=(CGoodTime other) const;
    bool operator<(CGoodTime other) const;
    bool operator>(CGoodTime other) const;
    bool operator<=(CGoodTime other) const;
    bool operator>=(CGoodTime other) const;

    // strftime-like directives (%a %A %b %B %c %d %H %I %j %m %M %p %S %U %W
    // %w %x %X %y %Y %Z %z %%); %I and %p follow the 12-hour clock (00:30 is
    // "12" "AM", 12:30 is "12" "PM"). Any other directive, or a result longer
    // than the 520-byte working buffer allows, is a consistency check.
    CStringA Format(const char* format) const;
    CStringA FormatGmt(const char* format) const;
    CStringA Format(unsigned int id) const;
    CStringA FormatGmt(unsigned int id) const;

    const struct tm& Tm() const { return m_time; }

    struct tm m_time;
};
