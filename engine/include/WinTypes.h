// Win32-style value types of the engine's interfaces.
//
// The engine's records and entry points were laid out for a 32-bit machine on
// which `long` was 32 bits wide. Every `unsigned long` / `long` of those
// interfaces is a fixed 32-bit type here so that record widths, callbacks and
// the validators' unsigned 32-bit wrap-around behave the same on 64-bit Linux.
#pragma once

#include <cstdint>

typedef uint32_t ULONG32;   // the interfaces' "unsigned long"
typedef int32_t LONG32;     // the interfaces' "long"
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The engine's 64-bit unsigned value: every sector, cluster and byte-offset
// number. It can be seen as two 32-bit halves, low half first.
union _ULARGE_INTEGER {
    struct {
        uint32_t LowPart;
        uint32_t HighPart;
    };
    struct {
        uint32_t LowPart;
        uint32_t HighPart;
    } u;
    uint64_t QuadPart;
};
typedef _ULARGE_INTEGER ULARGE_INTEGER;
static_assert(sizeof(_ULARGE_INTEGER) == 8, "_ULARGE_INTEGER is 64 bits");

inline _ULARGE_INTEGER MakeULarge(uint64_t value) {
    _ULARGE_INTEGER v;
    v.QuadPart = value;
    return v;
}

// A 64-bit time stamp as two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8, "FILETIME layout");

// A broken-down date and time, month 1-12.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");
