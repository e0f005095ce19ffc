// CStringA: the engine's narrow string.
//
// One pointer wide: m_pchData points at the characters, which are preceded in
// the same heap block by a CStringDataA header. Copies share the block (the
// reference count says how many) until one of them is written (copy on
// write). Every empty string points at the module's shared empty header,
// which is never freed and never written. Values cross module boundaries by
// value, and every module has its own shared empty header, so a locked or
// shared-empty buffer is always recognised by nRefs < 0, never by address.
//
// Not thread-safe: reference counts change without atomic operations.
#pragma once

#include <cstddef>

#include "KVAssert.h"

struct CStringDataA {
    int nRefs;         // reference count; negative: locked (the shared empty string)
    int nDataLength;   // length in characters, without the NUL
    int nAllocLength;  // capacity in characters, without the NUL

    char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(CStringDataA) == 12, "CStringDataA header is 12 bytes");

// The module's shared empty string: header {-1, 0, 0} followed by one NUL.
extern CStringDataA* const _atltmpDataNilA;
extern char* const _atltmpPchNilA;

class CStringA {
public:
    CStringA();
    CStringA(const char* text);  // NOLINT: implicit by design, like the interfaces use it
    CStringA(const CStringA& other);
    ~CStringA();

    CStringA& operator=(const char* text);
    CStringA& operator=(const CStringA& other);
    CStringA& operator+=(const char* text);
    CStringA& operator+=(const CStringA& text) { return *this += text.m_pchData; }

    // printf-style formatting; the result is assigned to this string. Returns 1.
    // A result too long for the 1024-byte working buffer is formatted again
    // at its own size: it is never cut. An encoding error gives "".
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A writable private buffer of at least minLength characters holding the
    // text; the caller keeps the NUL and nDataLength right after writing.
    char* GetBuffer(int minLength);
    CStringA Mid(int first, int count) const;
    CStringA Mid(int first) const;
    int Find(const char* sub, int start = 0) const;
    int Replace(const char* old, const char* replacement);
    void TrimRight(const char* set);
    // ASCII letters only; other bytes (UTF-8 sequences included) are kept.
    void MakeUpper();
    void MakeLower();

    int GetLength() const { return GetData()->nDataLength; }
    bool IsEmpty() const { return GetData()->nDataLength == 0; }
    const char* c_str() const { return m_pchData; }
    operator const char*() const { return m_pchData; }

    CStringDataA* GetData() const {
        KV_ASSERT(m_pchData != __null);
        return reinterpret_cast<CStringDataA*>(m_pchData) - 1;
    }

    // Internal operations.
    bool AllocBuffer(int n);
    void Release();
    static void Release(CStringDataA* data);
    void AllocBeforeWrite(int n);
    void AssignCopy(int n, const char* text);
    void ConcatCopy(int firstLength, const char* first, int secondLength, const char* second);
    void ConcatInPlace(int n, const char* text);
    void AllocCopy(CStringA& dest, int copyLength, int copyIndex, int extraLength) const;
    void CopyBeforeWrite();

    char* m_pchData;

private:
    void Init() { m_pchData = _atltmpPchNilA; }
};
static_assert(sizeof(CStringA) == sizeof(char*), "CStringA is one pointer wide");

inline bool operator==(const CStringA& a, const char* b) { return __builtin_strcmp(a.c_str(), b ? b : "") == 0; }
inline bool operator!=(const CStringA& a, const char* b) { return !(a == b); }
inline bool operator==(const CStringA& a, const CStringA& b) { return __builtin_strcmp(a.c_str(), b.c_str()) == 0; }
inline bool operator!=(const CStringA& a, const CStringA& b) { return !(a == b); }
