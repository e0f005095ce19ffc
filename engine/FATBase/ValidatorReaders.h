// The readers that the file-type validators share, and their process-wide
// state.
//
// A validator sizes one sector-scan hit: it reads the medium through the
// validators' sector reader Nm_Sector (a copy of the engine's reader that the
// scan loop makes when it starts), one sector per call, and returns the
// file's length in bytes or 0. What they read with:
//
//   - ReadValidatorSector: one sector, NmBytesPerSec bytes, through a small
//     cache window in front of Nm_Sector (the footer searches and the TIFF
//     walks read the same sectors again and again);
//   - the sector stream (buf, ByteRead, PresentSectorNo, byte_pos): a growing
//     buffer over consecutive sectors, for the GIF and PE walks;
//   - the sector file reader (initialsec, seekpt, Byteorder; get2seek,
//     get4seek, get4Mov, GetMaker): 2- and 4-byte values at a byte offset of
//     a file that starts at a sector, in either byte order;
//   - the two footer searches (CarryOverScan, LookAheadScan), which look for
//     an end marker across consecutive sectors, seams included.
//
// All of it is global and unguarded: a plug-in runs one sector scan at a
// time, on one thread. Every sector size here is NmBytesPerSec (a value that
// is not a valid sector size is read as 512), so media with 1024-, 2048- or
// 4096-byte sectors are read correctly.
//
// What the scan loop does with it: at its start it calls
// PrimeValidatorReaders (or assigns Nm_Sector and NmBytesPerSec itself; the
// cache notices a new reader); before a stream validator it sets ByteRead to
// one sector and PresentSectorNo to the hit's start sector; after check_GIF
// and check_OFFICE, and at its end, it calls FreeSectorStream; it sets
// g_uiDWGVer before Check_DWG and FileOverLimit to 0 before each sizing, and
// counts the reported hits in ulFileCount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Dio.h"
#include "WinTypes.h"

// ---- The validators' reader and the scan's counters ------------------------
extern uint16_t NmBytesPerSec;  // bytes per sector for the validators
extern uint32_t ulFileCount;    // hits reported so far by the running scan
extern uint32_t g_uiDWGVer;     // version (9, 12, 14, 15) of the DWG hit being sized

// ---- The sector stream -----------------------------------------------------
extern unsigned char* buf;        // the stream's bytes (null when none); release with FreeSectorStream
extern uint32_t ByteRead;         // valid bytes in buf
extern uint64_t PresentSectorNo;  // next sector the stream reads
extern uint32_t byte_pos;         // read cursor into buf
extern uint32_t ALLFileSize;      // check_GIF's byte bound, then the length a stream validator found
extern uint8_t FileOverLimit;     // set by check_GIF when a byte read is refused at the bound

// ---- The sector file reader ------------------------------------------------
extern uint64_t initialsec;  // first sector of the file being read
extern int32_t seekpt;       // byte offset of the next read; negative reads give 0
extern uint16_t Byteorder;   // 0x4949 little-endian, anything else big-endian
extern char make[64];        // maker name found by the TIFF walk

// ---- The TIFF walks ---------------------------------------------------------
// One byte range of a TIFF file recorded by the extent walk.
struct TiffExtent {
    uint32_t offset;
    uint32_t length;
};
extern TiffExtent struoffset[2100];        // extent table; the walk stops once it holds 2001
extern int the_iCount;                     // pairs recorded
extern uint32_t the_dwStripoffset[1024];   // pending strip offsets of the directory being walked
extern uint32_t the_dwStripCount[1024];    // pending strip lengths, paired by index
extern int the_iCount1;                    // pending strips
extern uint32_t data_offset;               // image data offset found by the walks
extern uint32_t raw_width;                 // image dimensions found by the walks
extern uint32_t raw_height;

// The largest sector the validators read (the largest valid sector size).
constexpr uint32_t kMaxValidatorSector = 4096;

// Makes `reader` the validators' reader with sectors of `bytesPerSector`
// bytes, and empties the cache window.
void PrimeValidatorReaders(const CSector& reader, uint16_t bytesPerSector);

// Releases the stream's buffer and sets buf to null.
void FreeSectorStream();

// ---- Sector file reader operations ------------------------------------------
unsigned short get2seek();
ULONG32 get4seek();
int get4Mov();
void GetMaker();

// ---- Hex text ----------------------------------------------------------------
// The value of hex digit `c` (either case) times 16^position, computed in
// unsigned 32 bits; -1 when `c` is not a hex digit.
int HCharToI(char c, int position);
// The number that the NUL-terminated `text` writes in hex (unsigned 32 bits,
// returned as int); -1 as soon as one character is not a hex digit.
int HToI(const char* text);

namespace kvval {

// The validators' sector size: NmBytesPerSec, or 512 when that is not one of
// 512, 1024, 2048, 4096.
uint32_t SectorBytes();

// Reads `sector` and copies SectorBytes() bytes into `out` (which holds at
// least kMaxValidatorSector bytes). A failed read is not examined: `out` gets
// whatever the reader's buffer holds.
void ReadValidatorSector(uint64_t sector, unsigned char* out);
// The same read without the copy: the bytes stay valid until the next read.
const unsigned char* PeekValidatorSector(uint64_t sector);

// Empties the cache window; with `enabled` false every read goes to
// Nm_Sector (tests compare both).
void FlushValidatorCache();
void SetValidatorCacheEnabled(bool enabled);
// Reads that went to Nm_Sector since the last flush (for tests).
uint64_t ValidatorReaderCalls();

// Little- and big-endian fields of raw bytes.
inline uint32_t Le16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline uint32_t Be16(const unsigned char* p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }
inline uint32_t Le24(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
inline uint32_t Le32(const unsigned char* p) { return Le24(p) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint32_t Be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// Whether the bytes at `p` are `text`.
inline bool Matches(const unsigned char* p, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (p[i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

// One sector read into a buffer of its own.
struct Sector {
    unsigned char bytes[kMaxValidatorSector];
    void Read(uint64_t sector) { ReadValidatorSector(sector, bytes); }
};

// ---- The sector stream ---------------------------------------------------------
// Starts the stream: sector PresentSectorNo into a fresh buf of one sector,
// PresentSectorNo advanced, ByteRead one sector, byte_pos 0. False when the
// buffer cannot be allocated.
bool StreamStart();
// Appends `count` sectors; false when the buffer cannot be grown.
bool StreamAppend(uint32_t count);

// ---- The sector file reader ----------------------------------------------------
// Copies the `count` (at most 8) bytes at file offset `offset` of the file
// that starts at initialsec; a value that crosses a sector end takes its
// remaining bytes from the next sector.
void ReadFileBytes(uint64_t fileStart, uint32_t offset, unsigned char* out, uint32_t count);

// ---- Footer searches ---------------------------------------------------------------

// Two consecutive sectors: the current one at [0, S) and, once loaded, the
// next at [S, 2S).
class SectorPair {
public:
    explicit SectorPair(uint64_t first);
    const unsigned char* Data() const { return bytes_; }
    bool HasNext() const { return hasNext_; }
    // Reads the next sector into the second half.
    void LoadNext();
    // The next sector becomes the current one.
    void Advance();
    uint64_t Current() const { return current_; }

private:
    unsigned char bytes_[2 * kMaxValidatorSector];
    uint64_t current_;
    bool hasNext_ = false;
};

// The first position from `from` to `to` (exclusive) of `p` whose byte is
// `first` or `other`; `to` when there is none.
inline uint32_t NextByte(const unsigned char* p, uint32_t from, uint32_t to, unsigned char first, int other = -1) {
    if (from >= to) return to;
    const void* a = std::memchr(p + from, first, to - from);
    uint32_t at = a ? static_cast<uint32_t>(static_cast<const unsigned char*>(a) - p) : to;
    if (other >= 0 && other != first && at > from) {
        const void* b = std::memchr(p + from, other, at - from);
        if (b) at = static_cast<uint32_t>(static_cast<const unsigned char*>(b) - p);
    }
    return at;
}

// Carry-over search: every start position of the sectors from `first` on,
// those of a sector's last bytes tested against the start of the next sector
// (read when the first such position is reached), up to the last sector that
// starts below `limit` bytes. The visitor:
//   uint32_t Span() const             bytes a test needs at a position
//   uint32_t Next(const unsigned char* sector, uint32_t from, uint32_t to) const
//                                     the first position from `from` where a
//                                     match may start (its first byte fits), or `to`
//   bool Test(const unsigned char* p, uint32_t offset, uint32_t& result)
//                                     offset counted from `first`; true ends
//   bool OnNextSector(const unsigned char* p, uint32_t& result)
//                                     called as each next sector is read; true ends
//   uint32_t AtLimit()                the result when the limit is reached
// Positions whose first byte cannot start a match are skipped, which changes
// no result: the next sector is still read before the first position past
// the threshold is tested.
template <class Visitor>
uint32_t CarryOverScan(uint64_t first, uint32_t limit, Visitor& visitor) {
    const uint32_t s = SectorBytes();
    SectorPair pair(first);
    uint32_t result = 0;
    for (uint32_t base = 0;;) {
        for (uint32_t i = visitor.Next(pair.Data(), 0, s); i < s; i = visitor.Next(pair.Data(), i + 1, s)) {
            if (i + visitor.Span() > s && !pair.HasNext()) {
                pair.LoadNext();
                if (visitor.OnNextSector(pair.Data() + s, result)) return result;
            }
            if (visitor.Test(pair.Data() + i, base + i, result)) return result;
        }
        if (!pair.HasNext()) {
            pair.LoadNext();
            if (visitor.OnNextSector(pair.Data() + s, result)) return result;
        }
        pair.Advance();
        base += s;
        if (base >= limit) return visitor.AtLimit();
    }
}

// Look-ahead search over the sectors first + from to first + to (inclusive):
// every position of each, those near its end tested against the start of the
// next sector (read when needed). The visitor:
//   uint32_t Span() const
//   uint32_t Next(const unsigned char* sector, uint32_t sectorStart, uint32_t from, uint32_t to) const
//   bool Test(const unsigned char* p, uint32_t sectorStart, uint32_t index, uint32_t& result)
//            sectorStart is the byte offset of the sector from `first`
// Returns true with `result` set when the visitor ended the search.
template <class Visitor>
bool LookAheadScan(uint64_t first, uint32_t from, uint32_t to, Visitor& visitor, uint32_t& result) {
    const uint32_t s = SectorBytes();
    SectorPair pair(first + from);
    for (uint32_t j = from;; ++j) {
        const uint32_t sectorStart = j * s;
        for (uint32_t i = visitor.Next(pair.Data(), sectorStart, 0, s); i < s;
             i = visitor.Next(pair.Data(), sectorStart, i + 1, s)) {
            if (i + visitor.Span() > s && !pair.HasNext()) pair.LoadNext();
            if (visitor.Test(pair.Data() + i, sectorStart, i, result)) return true;
        }
        if (j == to) return false;
        pair.Advance();
    }
}

// A byte string written as a literal: KV_BYTES("PK\x05\x06").
#define KV_BYTES(literal) std::string_view(literal, sizeof(literal) - 1)

// A footer search by marker: the validators of the carry-over table are
// described by one of these each.
struct FooterRule {
    uint32_t code;                  // file type code of "CHECK_FILE"
    std::string_view marker;        // the end marker
    std::string_view altMarker;     // a second marker that ends it too ("" none)
    std::string_view notFollowedBy; // bytes that must not follow the marker ("" none)
    uint32_t occurrence;            // the occurrence that ends the file (1st, 2nd, ...)
    uint32_t add;                   // length = offset of that occurrence + add
    uint32_t limit;                 // byte limit of the search
    uint32_t firstSector;           // sector of the hit where the search starts (0 or 1)
    bool toSectorEnd;               // length = end of the sector where the occurrence starts
};

// Runs `rule` from `start` (+ rule.firstSector); the length or 0.
uint32_t RunFooterRule(uint64_t start, const FooterRule& rule);

// A marker sought by the look-ahead validators, and where.
struct LookAheadRule {
    uint32_t code;
    std::string_view marker;
    std::string_view laterMarker;  // also ends the file from the second sector on ("" none)
    uint32_t add;                  // length = offset of the marker + add
    uint32_t firstFrom;            // first position searched in the hit's first sector
    uint32_t firstEndMargin;       // last one: sector size - this (0: the first sector is not searched)
    uint32_t sectors;              // further sectors searched
    bool bytesReadAtLimit;         // without a marker: the bytes read, else 0
};

// Searches the first sector (already read into `first`) and the following
// ones for `rule`'s marker; the length or the rule's result at the limit.
uint32_t RunLookAheadRule(uint64_t start, const unsigned char* first, const LookAheadRule& rule);

}  // namespace kvval
