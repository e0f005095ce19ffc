// The sector scan's header test and hit sizing, in the pieces that can be
// used and tested on their own.
//
// The header test at the start of a sector tries, in a fixed order, the
// known-header records 1 to N - 2, then (only when record N - 2 did not match
// by its bytes) the built-in signatures in table order, then record N - 1;
// the first that matches and passes its record's check names the hit.
// KVHeaderDispatch compiles that order once per scan into one list per
// value of the sector's first byte, holding only the tests that can match a
// sector starting with that byte, in the same relative order. A test whose
// first compared byte does not lie at offset 0 is in every list. So the
// first match, and therefore the result, is the same as that of the full
// walk, and a sector costs a handful of fixed-offset byte comparisons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "FATFileSystem.h"

// A run of bytes that a sector must hold at a fixed offset.
struct KVBytePiece {
    uint16_t offset;
    uint16_t length;
    const char* bytes;
};

// One alternative of a built-in signature: every piece must match.
struct KVBuiltInSignature {
    const char* typeText;  // the hit's type text; null for the Visio row
    uint8_t row;           // row number of the built-in table (1 to 62)
    uint8_t pieceCount;
    KVBytePiece pieces[3];
    uint8_t dwgVersion;  // DWG headers: 9, 12, 14 or 15
    bool visio;          // the OLE row that reads sectors k + 2 and k + 3
};

// The built-in signatures of the volume scan, alternatives expanded, in the
// order in which they are tried.
const KVBuiltInSignature* KVVolumeBuiltInSignatures(size_t& count);

// Whether every piece of `signature` matches the sector bytes `p`.
inline bool KVMatchesSignature(const KVBuiltInSignature& signature, const unsigned char* p) {
    for (uint8_t i = 0; i < signature.pieceCount; ++i) {
        const KVBytePiece& piece = signature.pieces[i];
        const unsigned char* at = p + piece.offset;
        for (uint16_t j = 0; j < piece.length; ++j)
            if (at[j] != static_cast<unsigned char>(piece.bytes[j])) return false;
    }
    return true;
}

// The Visio test of the OLE row on the work sector `w` (sector k + 2, or
// k + 3 in its last step): the text "VisioDocumen" in the low bytes of a
// UTF-16 text at 128.
bool KVHasVisioText(const unsigned char* w);

// The record rules that the header test applies to a record's hit.
enum class KVRecordRule : uint8_t { None, Jpeg, Bmp, Exe, Avi };

class KVHeaderDispatch {
public:
    // `records` in file order (the loaded known-header list), `builtIns` in
    // the order in which they are tried.
    KVHeaderDispatch(const std::list<_DatRecord>& records, const KVBuiltInSignature* builtIns,
                     size_t builtInCount);

    struct Record {
        const _DatRecord* record;
        KVRecordRule rule;
    };
    // A step of a list: a record (kRecordStep | index) or a built-in, with
    // one byte that the test needs besides the first (quickByte at
    // quickOffset), compared before the full test. Nearly every sector of
    // other data fails there.
    static constexpr uint16_t kRecordStep = 0x8000;
    struct Step {
        uint16_t code;
        uint16_t quickOffset;
        uint8_t quickByte;
        bool hasQuick;
    };

    const Step* StepsBegin(unsigned char firstByte) const { return &m_Steps[m_First[firstByte]]; }
    const Step* StepsEnd(unsigned char firstByte) const { return &m_Steps[m_First[firstByte + 1]]; }
    const Record& RecordAt(uint16_t index) const { return m_Records[index]; }
    // False when no test of the list of p[0] can match p: none of its quick
    // bytes is there. Most sectors end here.
    bool MayMatch(const unsigned char* p) const {
        const unsigned char first = p[0];
        if (m_Unfiltered[first]) return true;
        for (uint32_t i = m_FilterFirst[first]; i != m_FilterFirst[first + 1]; ++i) {
            const unsigned char b = p[m_Filters[i].offset];
            if ((m_Filters[i].bytes[b >> 6] >> (b & 63)) & 1) return true;
        }
        return false;
    }
    const KVBuiltInSignature& BuiltInAt(uint16_t index) const { return m_BuiltIns[index]; }
    // Index of the record in whose pass the built-ins run (-1: they never run).
    int BuiltInsAfterRecord() const { return m_BuiltInsAfter; }

private:
    std::vector<Record> m_Records;
    const KVBuiltInSignature* m_BuiltIns;
    std::vector<Step> m_Steps;
    uint32_t m_First[257];
    // Per first byte: the quick bytes of its list, grouped by offset.
    struct Filter {
        uint16_t offset;
        uint64_t bytes[4];  // a set of byte values
    };
    std::vector<Filter> m_Filters;
    uint32_t m_FilterFirst[257];
    bool m_Unfiltered[256];  // a step without a quick byte: always test
    int m_BuiltInsAfter;
};

// A header found at a sector, and while it waits to be sized, the pending
// hit.
struct KVSectorHit {
    const char* typeText = nullptr;  // null: no header at this sector
    uint64_t firstSector = 0;
    uint32_t preliminary = 0;  // BMP, AVI and EXE record hits
    uint32_t dwgVersion = 0;   // DWG hits
};

// What one run of the scan loop covers (CFATFileSystem::ScanSectorRange):
// the volume's data area, or a range of a whole drive. Every sector from
// `first` up to `end` (exclusive) is tested once, read `chunkSectors` at a
// time, against the records and the built-in table given; a read of the
// loop itself that fails (a buffer read, or the OLE row's look at the
// sectors after a header) ends the loop with `readResult` of its code.
struct KVScanRange {
    uint64_t first;
    uint64_t end;
    uint32_t chunkSectors;
    const KVBuiltInSignature* builtIns;
    size_t builtInCount;
    int (*readResult)(int code);
};

// The size in bytes of the sectors from `first` up to `bound` (exclusive).
// A distance that does not fit in 32 bits gives the largest 32-bit value
// rather than wrapping round to a small one.
uint32_t KVBoundBytes(uint64_t first, uint64_t bound, uint32_t bytesPerSector);

// The extension of a TIFF-based raw photo by the maker code that its
// validator left; null for a code outside the table.
const char* KVRawPhotoExtension(uint32_t makerCode);

// The full path of the known-header data file inside the application folder
// `bundle` (no length limit).
std::string KVKnownHeaderPath(const std::string& bundle);
