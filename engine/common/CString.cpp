// CStringA: reference-counted narrow string with copy on write.
//
// Block layout: [CStringDataA header][nAllocLength characters][NUL], one
// heap allocation of nAllocLength + 13 bytes, freed with delete[] by the last
// string that releases it.
//
// Every module that compiles this file has its own shared empty string, and
// strings cross module boundaries by value. So the code never tests a buffer
// against the address of its own empty header to decide what it may do: a
// header with nRefs < 0 is "locked" (some module's shared empty string) and is
// never written, never freed and never shared; an operation that needs a
// writable buffer first moves the string to a block of its own (or, for an
// empty result, to this module's shared empty string, which is not written
// either).
//
// Kept self-contained (only engine/include headers): the plug-in test host
// compiles this file on its own.
#include "CString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The module's shared empty string: header {-1, 0, 0} and the NUL.
struct InitDataA {
    CStringDataA header;
    char nul[4];
};
static_assert(offsetof(InitDataA, nul) == sizeof(CStringDataA), "the NUL follows the header");

InitDataA rgInitDataA = {{-1, 0, 0}, {0, 0, 0, 0}};

// Longest string the 32-bit length fields allow (one less than INT_MAX, so
// that the length plus the NUL still fits an int).
constexpr long long kMaxLength = 2147483647LL - 1;

bool IsLocked(const CStringDataA* pData) { return pData->nRefs < 0; }

// A length computed in 64 bits, checked to fit the header's fields before
// it is narrowed.
int ToLength(long long nTotal) {
    KV_ASSERT(nTotal >= 0 && nTotal <= kMaxLength);
    return static_cast<int>(nTotal);
}

int SafeStrlen(const char* text) { return text ? ToLength(static_cast<long long>(std::strlen(text))) : 0; }

// memmove that accepts a null source for zero characters.
void CopyChars(char* dest, const char* src, int n) {
    if (n > 0) std::memmove(dest, src, static_cast<size_t>(n));
}

bool _IsValidString(const char* text) { return text != nullptr; }

// Frees a heap block. Kept out of line: where the optimiser inlines a release
// of a string it knows starts at the shared empty string, it cannot see that
// the nRefs < 0 test guards the delete, and would warn about it.
[[gnu::noinline]] void FreeBlock(CStringDataA* pData) { delete[] reinterpret_cast<char*>(pData); }

}  // namespace

CStringDataA* const _atltmpDataNilA = &rgInitDataA.header;
char* const _atltmpPchNilA = rgInitDataA.nul;

namespace {

// Points `s` at a private block of `capacity` characters (at least its
// length) holding its text, then releases its previous share. The new block
// is allocated before anything changes, so a failed allocation leaves `s`
// as it was. A capacity of 0 gives this module's shared empty string.
void TakePrivateBlock(CStringA& s, int capacity) {
    CStringDataA* pOldData = s.GetData();
    const int nLength = pOldData->nDataLength;
    s.AllocBuffer(capacity);
    if (capacity > 0) {
        CopyChars(s.m_pchData, pOldData->data(), nLength);
        s.m_pchData[nLength] = '\0';
        s.GetData()->nDataLength = nLength;
    }
    CStringA::Release(pOldData);
}

// Makes `s` share the (unlocked) block of `stringSrc`; `s` holds no block.
void ShareBlock(CStringA& s, const CStringA& stringSrc) {
    KV_ASSERT(stringSrc.GetData()->nRefs != 0);
    KV_ASSERT(stringSrc.GetData() != _atltmpDataNilA);
    s.m_pchData = stringSrc.m_pchData;
    ++s.GetData()->nRefs;
}

// ASCII case conversion in place: only bytes in [from, from + 25] change.
// Bytes 0x80 and above (UTF-8 sequences) and every other byte stay as they
// are, whatever the process locale.
void ShiftLetters(CStringA& s, char from, int delta) {
    s.CopyBeforeWrite();
    for (char* p = s.m_pchData; *p != '\0'; ++p) {
        if (*p >= from && *p <= from + 25) *p = static_cast<char>(*p + delta);
    }
}

}  // namespace

// ---- Blocks ---------------------------------------------------------------

bool CStringA::AllocBuffer(int nLen) {
    KV_ASSERT(nLen >= 0);
    KV_ASSERT(nLen <= 2147483647 - 1);
    if (nLen == 0) {
        Init();
        return true;
    }
    char* block = new char[sizeof(CStringDataA) + static_cast<size_t>(nLen) + 1];
    CStringDataA* pData = new (block) CStringDataA{1, nLen, nLen};
    pData->data()[nLen] = '\0';
    m_pchData = pData->data();
    return true;
}

void CStringA::Release(CStringDataA* pData) {
    KV_ASSERT(pData->nRefs != 0);
    if (IsLocked(pData)) return;
    if (--pData->nRefs < 1) FreeBlock(pData);
}

void CStringA::Release() {
    KV_ASSERT(GetData()->nRefs != 0);
    CStringDataA* pData = GetData();
    Init();
    Release(pData);
}

void CStringA::AllocBeforeWrite(int nLen) {
    CStringDataA* pData = GetData();
    if (pData->nRefs > 1 || IsLocked(pData) || nLen > pData->nAllocLength) {
        Release();
        AllocBuffer(nLen);
    }
    KV_ASSERT(GetData()->nRefs <= 1);
}

void CStringA::CopyBeforeWrite() {
    CStringDataA* pData = GetData();
    if (pData->nRefs > 1 || IsLocked(pData)) TakePrivateBlock(*this, pData->nDataLength);
    KV_ASSERT(GetData()->nRefs <= 1);
}

void CStringA::AssignCopy(int nSrcLen, const char* lpszSrcData) {
    AllocBeforeWrite(nSrcLen);
    // An empty result on a locked or shared block lands on this module's
    // shared empty string, which already reads as "" and is not written.
    if (IsLocked(GetData())) return;
    CopyChars(m_pchData, lpszSrcData, nSrcLen);
    GetData()->nDataLength = nSrcLen;
    m_pchData[nSrcLen] = '\0';
}

void CStringA::ConcatCopy(int nSrc1Len, const char* lpszSrc1Data, int nSrc2Len, const char* lpszSrc2Data) {
    const long long nNewLen = static_cast<long long>(nSrc1Len) + nSrc2Len;
    if (nNewLen == 0) return;
    AllocBuffer(ToLength(nNewLen));
    CopyChars(m_pchData, lpszSrc1Data, nSrc1Len);
    CopyChars(m_pchData + nSrc1Len, lpszSrc2Data, nSrc2Len);
}

void CStringA::ConcatInPlace(int nSrcLen, const char* lpszSrcData) {
    if (nSrcLen == 0) return;
    CStringDataA* pData = GetData();
    const long long nNewLen = static_cast<long long>(pData->nDataLength) + nSrcLen;
    if (!IsLocked(pData) && pData->nRefs < 2 && nNewLen <= pData->nAllocLength) {
        CopyChars(m_pchData + pData->nDataLength, lpszSrcData, nSrcLen);
        pData->nDataLength = static_cast<int>(nNewLen);
        m_pchData[pData->nDataLength] = '\0';
        KV_ASSERT(GetData()->nDataLength <= GetData()->nAllocLength);
        return;
    }
    // Shared, locked or too small: a new block of exactly the combined
    // length (the text may lie inside the old block, which stays alive
    // until both parts are copied).
    CStringDataA* pOldData = GetData();
    ConcatCopy(pOldData->nDataLength, m_pchData, nSrcLen, lpszSrcData);
    KV_ASSERT(pOldData != __null);
    Release(pOldData);
}

void CStringA::AllocCopy(CStringA& dest, int nCopyLen, int nCopyIndex, int nExtraLen) const {
    const long long nNewLen = static_cast<long long>(nCopyLen) + nExtraLen;
    CStringDataA* pOldDest = dest.GetData();
    dest.AllocBuffer(ToLength(nNewLen));
    CopyChars(dest.m_pchData, m_pchData + nCopyIndex, nCopyLen);
    // Released last: dest may be this string.
    Release(pOldDest);
}

// ---- Construction, assignment, destruction ----------------------------------

CStringA::CStringA() { Init(); }

CStringA::CStringA(const char* lpsz) {
    Init();
    const int nLen = SafeStrlen(lpsz);
    if (nLen != 0) {
        AllocBuffer(nLen);
        CopyChars(m_pchData, lpsz, nLen);
    }
}

CStringA::CStringA(const CStringA& stringSrc) {
    KV_ASSERT(stringSrc.GetData()->nRefs != 0);
    if (!IsLocked(stringSrc.GetData())) {
        ShareBlock(*this, stringSrc);
    } else {
        // A locked buffer is never shared: take a private copy (for the
        // empty string: this module's own shared empty string).
        Init();
        AssignCopy(stringSrc.GetData()->nDataLength, stringSrc.m_pchData);
    }
}

CStringA::~CStringA() { Release(); }

CStringA& CStringA::operator=(const char* lpsz) {
    AssignCopy(SafeStrlen(lpsz), lpsz);
    return *this;
}

CStringA& CStringA::operator=(const CStringA& stringSrc) {
    if (m_pchData == stringSrc.m_pchData) return *this;
    KV_ASSERT(stringSrc.GetData()->nRefs != 0);
    if (IsLocked(stringSrc.GetData())) {
        AssignCopy(stringSrc.GetData()->nDataLength, stringSrc.m_pchData);
    } else {
        // Releasing a locked buffer of our own (any module's shared empty
        // string) only repoints us, so sharing is right in that case too.
        Release();
        ShareBlock(*this, stringSrc);
    }
    return *this;
}

CStringA& CStringA::operator+=(const char* lpsz) {
    ConcatInPlace(SafeStrlen(lpsz), lpsz);
    return *this;
}

// ---- Formatting -------------------------------------------------------------

// Formats into a 1024-byte working buffer; a longer result is formatted a
// second time into a heap buffer of the exact size, so nothing is cut and
// nothing is written past either buffer. An encoding error gives "".
int CStringA::Format(const char* lpszFormat, ...) {
    if (lpszFormat == nullptr) lpszFormat = "";
    char szBuffer[1024];
    va_list args;
    va_list retry;
    va_start(args, lpszFormat);
    va_copy(retry, args);
    const int nFormatted = std::vsnprintf(szBuffer, sizeof szBuffer, lpszFormat, args);
    va_end(args);
    if (nFormatted < 0) {
        AssignCopy(0, "");
    } else if (nFormatted < static_cast<int>(sizeof szBuffer)) {
        AssignCopy(SafeStrlen(szBuffer), szBuffer);
    } else {
        const size_t nSize = static_cast<size_t>(nFormatted) + 1;
        std::unique_ptr<char[]> big(new char[nSize]);
        std::vsnprintf(big.get(), nSize, lpszFormat, retry);
        AssignCopy(SafeStrlen(big.get()), big.get());
    }
    va_end(retry);
    return 1;
}

// ---- Access and queries ---------------------------------------------------------

char* CStringA::GetBuffer(int nMinBufLength) {
    KV_ASSERT(nMinBufLength >= 0);
    CStringDataA* pData = GetData();
    if (pData->nRefs > 1 || IsLocked(pData) || nMinBufLength > pData->nAllocLength) {
        TakePrivateBlock(*this, std::max(nMinBufLength, pData->nDataLength));
    }
    KV_ASSERT(GetData()->nRefs <= 1);
    return m_pchData;
}

CStringA CStringA::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    const int nLength = GetData()->nDataLength;
    if (static_cast<long long>(nFirst) + nCount > nLength) nCount = nLength - nFirst;
    if (nFirst > nLength) nCount = 0;
    CStringA dest;
    AllocCopy(dest, nCount, nFirst, 0);
    return dest;
}

CStringA CStringA::Mid(int nFirst) const {
    const int nLength = GetData()->nDataLength;
    return Mid(nFirst, nFirst < 0 ? nLength : nLength - nFirst);
}

int CStringA::Find(const char* lpszSub, int nStart) const {
    KV_ASSERT(_IsValidString(lpszSub));
    KV_ASSERT(nStart >= 0);
    if (nStart > GetData()->nDataLength) return -1;
    const char* lpsz = std::strstr(m_pchData + nStart, lpszSub);
    return lpsz ? static_cast<int>(lpsz - m_pchData) : -1;
}

// ---- Changing in place --------------------------------------------------------

// Occurrences are found left to right without overlap over the whole length
// (the pattern holds no NUL, so no match spans a NUL inside the text). The
// result is built in one pass: into a new block when it does not fit or the
// block is shared, in place when it does not grow, and from a scratch copy of
// the old text when it grows inside the existing capacity.
int CStringA::Replace(const char* lpszOld, const char* lpszNew) {
    const int nSourceLen = SafeStrlen(lpszOld);
    if (nSourceLen == 0) return 0;
    const int nReplacementLen = SafeStrlen(lpszNew);
    const int nOldLength = GetData()->nDataLength;
    const char* const lpszOldEnd = lpszOld + nSourceLen;

    int nCount = 0;
    for (const char* p = m_pchData, *end = m_pchData + nOldLength;;) {
        const char* hit = std::search(p, end, lpszOld, lpszOldEnd);
        if (hit == end) break;
        ++nCount;
        p = hit + nSourceLen;
    }
    if (nCount == 0) return 0;

    const int nNewLength =
        ToLength(nOldLength + static_cast<long long>(nCount) * (nReplacementLen - nSourceLen));
    CStringDataA* pOldData = GetData();
    const char* src = m_pchData;
    std::unique_ptr<char[]> scratch;
    bool releaseOld = false;
    if (nNewLength > pOldData->nAllocLength || pOldData->nRefs > 1 || IsLocked(pOldData)) {
        AllocBuffer(nNewLength);
        releaseOld = true;
    } else if (nReplacementLen > nSourceLen) {
        scratch.reset(new char[static_cast<size_t>(nOldLength)]);
        CopyChars(scratch.get(), src, nOldLength);
        src = scratch.get();
    }

    char* out = m_pchData;
    for (const char *in = src, *end = src + nOldLength;;) {
        const char* hit = std::search(in, end, lpszOld, lpszOldEnd);
        CopyChars(out, in, static_cast<int>(hit - in));
        out += hit - in;
        if (hit == end) break;
        CopyChars(out, lpszNew, nReplacementLen);
        out += nReplacementLen;
        in = hit + nSourceLen;
    }
    if (releaseOld) Release(pOldData);
    if (!IsLocked(GetData())) {
        *out = '\0';
        GetData()->nDataLength = nNewLength;
    }
    KV_ASSERT(m_pchData[nNewLength] == '\0');
    return nCount;
}

void CStringA::TrimRight(const char* lpszTargetList) {
    CopyBeforeWrite();
    if (lpszTargetList == nullptr) return;
    char* lpszLast = nullptr;
    for (char* p = m_pchData; *p != '\0'; ++p) {
        if (std::strchr(lpszTargetList, *p) != nullptr) {
            if (lpszLast == nullptr) lpszLast = p;
        } else {
            lpszLast = nullptr;
        }
    }
    if (lpszLast != nullptr) {
        *lpszLast = '\0';
        GetData()->nDataLength = static_cast<int>(lpszLast - m_pchData);
    }
}

void CStringA::MakeUpper() { ShiftLetters(*this, 'a', 'A' - 'a'); }

void CStringA::MakeLower() { ShiftLetters(*this, 'A', 'a' - 'A'); }
