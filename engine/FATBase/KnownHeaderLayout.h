// The layout of the known-header data file KVHeaders.dat, shared by the
// engine's reader and the build-time tool that writes the file.
//
//   offset  size  content
//   0       10    magic: "KVDATVer1" and a zero byte
//   10      4     record count as ASCII digits (not used by the reader)
//   14      276   nine records, back to back
//
// Record n (lengths A, B, D below, fixed per record number):
//   0 (4) record number, LE32          4 (2) A, LE16
//   6 (A) extension text               6+A (2) B, LE16
//   8+A (B) description text           8+A+B (2) signature offset (0), LE16
//   10+A+B (2) D, LE16                 12+A+B (D) signature bytes
//   12+A+B+D (1) flag (0)
// The reader interprets only the texts and the signature; the other fields
// describe the record for a person reading a dump of the file.
#pragma once

#include <cstddef>
#include <cstdint>

struct KVKnownHeaderLengths {
    int16_t extension;    // A
    int16_t description;  // B
    int16_t signature;    // D
};

constexpr int kKnownHeaderRecords = 9;
constexpr KVKnownHeaderLengths kKnownHeaderLengths[kKnownHeaderRecords] = {
    {3, 19, 2}, {4, 9, 3}, {3, 9, 3}, {3, 8, 4}, {3, 11, 2},
    {4, 9, 4},  {4, 9, 4}, {3, 13, 8}, {3, 8, 4},
};
constexpr char kKnownHeaderMagic[10] = "KVDATVer1";  // the tenth byte is the NUL
constexpr size_t kKnownHeaderMagicSize = sizeof kKnownHeaderMagic;
constexpr size_t kKnownHeaderCountSize = 4;
constexpr size_t kKnownHeaderFirstRecord = kKnownHeaderMagicSize + kKnownHeaderCountSize;

// Bytes that one record takes in the file.
constexpr size_t KnownHeaderRecordSize(const KVKnownHeaderLengths& l) {
    return 13 + static_cast<size_t>(l.extension) + static_cast<size_t>(l.description) +
           static_cast<size_t>(l.signature);
}

constexpr size_t KnownHeaderFileSize() {
    size_t size = kKnownHeaderFirstRecord;
    for (const KVKnownHeaderLengths& l : kKnownHeaderLengths) size += KnownHeaderRecordSize(l);
    return size;
}
static_assert(KnownHeaderFileSize() == 290, "nine records end at byte 290");

// Where the file lies inside the application folder.
#define KV_KNOWN_HEADER_FILE "Contents/FileHeader/KVHeaders.dat"
