// Raw-photo validators: the TIFF directory walks of Check_NefE5700 (the
// extent walk, which collects the byte ranges the directories point to, and
// the dimension walk, which finds the image data and its size), and the
// header and marker rules of X3F, MRW, RAF and CIFF files.
//
// A file's directories may point anywhere, at themselves too: every walk has
// a chain limit (1000 directories), a directory limit (512 entries), an
// extent limit (2000 pairs), a strip limit (998 values per table), a depth
// limit for sub-directories (8 levels), a budget of directories per walk
// (2048, refused ones included), and it never walks a directory twice. A
// strip-length tag with more values than the strip table takes ends its
// directory, as a strip-offset tag with too many does. The Software tag (305)
// is not read: no software name changes the maker.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "FATFileSystem.h"
#include "ValidatorReaders.h"

using kvval::Matches;

TiffExtent struoffset[2100];
int the_iCount = 0;
uint32_t the_dwStripoffset[1024];
uint32_t the_dwStripCount[1024];
int the_iCount1 = 0;
uint32_t data_offset = 0;
uint32_t raw_width = 0;
uint32_t raw_height = 0;

namespace {

constexpr int kMaxExtents = 2000;        // the walk stops once the table holds more
constexpr int kMaxStrips = 998;          // a strip table stops once it holds more
constexpr uint32_t kMaxEntries = 512;    // a directory with more entries ends the walk
constexpr uint32_t kMaxChain = 1000;     // directories of a chain
constexpr int kMaxSubDepth = 8;          // sub-directory levels below the chain
constexpr uint32_t kDirectoryBudget = 2048;  // directories one walk may visit

// The directories one walk has visited, and how many more it may visit.
struct WalkGuard {
    std::set<uint32_t> visited;
    uint32_t budget = kDirectoryBudget;

    void Reset() {
        visited.clear();
        budget = kDirectoryBudget;
    }
    // Whether the directory at `offset` may be walked; refusing uses up
    // budget too, so that a list of repeated offsets ends.
    enum class Verdict { Walk, Skip, Exhausted };
    Verdict Enter(uint32_t offset, int depth) {
        if (budget == 0) return Verdict::Exhausted;
        --budget;
        if (depth > kMaxSubDepth || !visited.insert(offset).second) return Verdict::Skip;
        return Verdict::Walk;
    }
};

WalkGuard g_walk;

// Size of one value of a TIFF field type.
uint32_t TypeSize(uint32_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 1;  // BYTE, ASCII, SBYTE, UNDEFINED, and 0 and above 12
    }
}

void Seek(uint32_t offset) { seekpt = static_cast<int32_t>(offset); }

// One directory entry, read at `entry`.
struct Entry {
    uint32_t tag, type, count, size, valuePosition, field;
};

Entry ReadEntry(uint32_t entry, uint32_t base) {
    Entry e;
    Seek(entry);
    e.tag = get2seek();
    e.type = get2seek();
    e.count = get4seek();
    e.field = entry + 8;
    e.size = e.count * TypeSize(e.type);
    e.valuePosition = e.field;
    if (e.size > 4) {
        Seek(e.field);
        e.valuePosition = get4seek() + base;
    }
    return e;
}

uint32_t Get4At(uint32_t position) {
    Seek(position);
    return get4seek();
}

// A dimension tag's value: 16-bit for SHORT, else 32-bit; only for count 1.
void ReadDimension(const Entry& e, uint32_t& target) {
    if (e.count != 1) return;
    Seek(e.valuePosition);
    target = e.type == 3 ? get2seek() : get4seek();
}

// Records a pair in the next free slot; false once the table holds more
// than kMaxExtents (the slot past the end is never written).
bool AddExtent(uint32_t offset, uint32_t length) {
    if (the_iCount >= static_cast<int>(sizeof struoffset / sizeof struoffset[0])) return false;
    struoffset[the_iCount].offset = offset;
    struoffset[the_iCount].length = length;
    return ++the_iCount <= kMaxExtents;
}

// Records a directory's length in the next slot, whose offset its caller
// wrote (or left as it was).
bool AddDirectoryLength(uint32_t length) {
    if (the_iCount >= static_cast<int>(sizeof struoffset / sizeof struoffset[0])) return false;
    struoffset[the_iCount].length = length;
    return ++the_iCount <= kMaxExtents;
}

// Writes the offset of the next free slot.
void SetNextOffset(uint32_t offset) {
    if (the_iCount < static_cast<int>(sizeof struoffset / sizeof struoffset[0])) struoffset[the_iCount].offset = offset;
}

// Moves the pending strips into the table; false once it holds too many.
bool MovePendingStrips() {
    for (int i = 0; i < the_iCount1; ++i)
        if (!AddExtent(the_dwStripoffset[i], the_dwStripCount[i])) return false;
    the_iCount1 = 0;
    return true;
}

// A strip table: size / 4 values at the value position, stored from the
// table's start. Offsets are pending strips (the first is also the image
// data offset), and more than kMaxStrips pending ends the directory; the
// lengths table is capped the same way, so a tag with more values than it
// takes ends the directory too. False when the directory ends.
bool ReadStrips(const Entry& e, bool offsets) {
    const uint32_t values = e.size / 4;
    uint32_t* table = offsets ? the_dwStripoffset : the_dwStripCount;
    Seek(e.valuePosition);
    for (uint32_t v = 0; v < values; ++v) {
        table[v] = get4seek();
        if (!offsets) {
            if (v + 1 > static_cast<uint32_t>(kMaxStrips)) return false;
            continue;
        }
        if (v == 0) data_offset = table[0];
        if (++the_iCount1 > kMaxStrips) return false;
    }
    return true;
}

// The directory at `offset`, walked with `walk` unless the guard refuses it
// (too deep, or walked already: 0); 1 when the walk's budget is spent.
template <class Walk>
int WalkSubdirectory(uint32_t offset, int depth, Walk walk) {
    switch (g_walk.Enter(offset, depth)) {
        case WalkGuard::Verdict::Exhausted:
            return 1;
        case WalkGuard::Verdict::Skip:
            return 0;
        case WalkGuard::Verdict::Walk:
            break;
    }
    Seek(offset);
    return walk();
}

// The tags that both walks act on alike. `subWalk` walks a directory that
// tag 330 names, with the walk's own directory step; `dngWalk` one that tag
// 50740 names, with the dimension walk's step. False when the tag is none
// of them.
template <class SubWalk, class DngWalk>
bool SharedTag(const Entry& e, ULONG32 base, int depth, int& result, SubWalk subWalk, DngWalk dngWalk) {
    switch (e.tag) {
        case 2:
        case 256:
            ReadDimension(e, raw_width);
            return true;
        case 3:
        case 257:
            ReadDimension(e, raw_height);
            return true;
        case 324:
            if (depth == 0) {
                data_offset = Get4At(e.valuePosition);
                result = 1;
            } else {
                data_offset = e.valuePosition;
            }
            return true;
        case 330:
            for (uint32_t k = 0; k < e.count; ++k) {
                const uint32_t offset = Get4At(e.valuePosition + 4 * k) + base;
                if (WalkSubdirectory(offset, depth + 1, subWalk) == 1) break;
            }
            return true;
        case 46275:
            data_offset = e.valuePosition;
            raw_width = 4090;
            raw_height = e.count / 8180;
            result = 1;
            return true;
        case 50740:
            WalkSubdirectory(Get4At(e.valuePosition), depth + 1, dngWalk);
            return true;
        case 64772:
            data_offset = Get4At(e.valuePosition + 16) + Get4At(e.valuePosition + 48);
            return true;
        default:
            return false;
    }
}

// Starts a walk at the file's header: the byte order (II or MM, else false:
// nothing is walked), then the reader stands on the first directory's offset.
bool StartWalk() {
    g_walk.Reset();
    seekpt = 0;
    Byteorder = get2seek();
    if (Byteorder != 0x4949 && Byteorder != 0x4D4D) return false;
    get2seek();
    return true;
}

// The chain's next directory, its offset read at the reader; false at the
// chain's end (offset 0, or a directory walked already).
bool NextInChain(uint32_t& offset) {
    offset = get4seek();
    return offset != 0 && g_walk.Enter(offset, 0) == WalkGuard::Verdict::Walk;
}

// The end of the pair with the largest offset (the table's last once
// sorted); 0 for an empty table.
uint32_t LastExtentEnd() {
    if (the_iCount <= 0) return 0;
    const TiffExtent& last = struoffset[the_iCount - 1];
    return last.offset + last.length;
}

}  // namespace

int CFATFileSystem::parse_tiff_ifd1(ULONG32 base, int depth) {
    if (!MovePendingStrips()) return 1;
    const uint32_t directory = static_cast<uint32_t>(seekpt);
    const uint32_t entries = get2seek();
    if (entries > kMaxEntries) return 1;
    if (!AddDirectoryLength(entries * 12)) return 1;
    int result = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const Entry e = ReadEntry(directory + 2 + 12 * i, base);
        if (e.type > 13) return 1;
        if (e.size > 4 && !AddExtent(e.valuePosition, e.size)) return 1;
        if (e.tag == 46275) std::strcpy(make, "Imacon");
        const bool shared = SharedTag(
            e, base, depth, result, [&] { return parse_tiff_ifd1(base, depth + 1); },
            [&] { return parse_tiff_ifd(base, depth + 1); });
        if (!shared) {
            switch (e.tag) {
                case 271:
                    Seek(e.valuePosition);
                    GetMaker();
                    break;
                case 273:
                case 513:
                    if (!ReadStrips(e, true)) return 1;
                    break;
                case 279:
                case 514:
                    if (!ReadStrips(e, false)) return 1;
                    break;
                case 34310:
                    if (make[0] == '\0') {
                        Seek(e.valuePosition);
                        GetMaker();
                    }
                    if (strcasecmp(make, "PKTS") != 0) make[0] = '\0';
                    break;
                case 34665: {
                    const uint32_t exif = Get4At(e.valuePosition);
                    SetNextOffset(exif);
                    Seek(exif + base);
                    if (parse_exif(base) == 1) return 1;
                    break;
                }
                default:
                    break;
            }
        }
        if (e.tag >= 50701 && e.tag <= 50799) result = 1;
    }
    Seek(directory + 2 + 12 * entries);
    return result;
}

int CFATFileSystem::parse_exif(ULONG32 base) {
    const uint32_t directory = static_cast<uint32_t>(seekpt);
    const uint32_t entries = get2seek();
    if (entries > kMaxEntries) return 1;
    if (!AddDirectoryLength(entries * 12 + 6)) return 1;
    if (!MovePendingStrips()) return 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const Entry e = ReadEntry(directory + 2 + 12 * i, base);
        if (e.type > 13) return 1;
        if (e.size > 4 && !AddExtent(e.valuePosition, e.size)) return 1;
        if (e.tag == 273 || e.tag == 513) {
            if (!ReadStrips(e, true)) return 1;
        } else if (e.tag == 279 || e.tag == 514) {
            if (!ReadStrips(e, false)) return 1;
        }
    }
    return MovePendingStrips() ? 0 : 1;
}

void CFATFileSystem::parse_tiff1() {
    // The walk reads sectors of the volume's own size (NmBytesPerSec is left
    // as the scan set it).
    std::memset(struoffset, 0, sizeof struoffset);
    the_iCount = 0;
    if (!StartWalk()) return;
    uint32_t offset;
    for (uint32_t n = 0; n < kMaxChain && NextInChain(offset); ++n) {
        SetNextOffset(offset);
        Seek(offset);
        if (parse_tiff_ifd1(0, 0) == 1) break;
        const int32_t next = seekpt;
        if (!MovePendingStrips()) return;  // the table is full: no sort
        seekpt = next;
    }
    for (int i = 0; i < the_iCount1 && the_iCount < kMaxExtents; ++i)
        AddExtent(the_dwStripoffset[i], the_dwStripCount[i]);
    the_iCount1 = 0;
    std::stable_sort(struoffset, struoffset + the_iCount,
                     [](const TiffExtent& a, const TiffExtent& b) { return a.offset < b.offset; });
}

int CFATFileSystem::parse_tiff_ifd(ULONG32 base, int depth) {
    const uint32_t directory = static_cast<uint32_t>(seekpt);
    const uint32_t entries = get2seek();
    if (entries > kMaxEntries) return 1;
    int result = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const Entry e = ReadEntry(directory + 2 + 12 * i, base);
        auto walk = [&] { return parse_tiff_ifd(base, depth + 1); };
        if (!SharedTag(e, base, depth, result, walk, walk) && e.tag == 273) data_offset = Get4At(e.valuePosition);
        if (e.tag >= 50701 && e.tag <= 50799) result = 1;
    }
    Seek(directory + 2 + 12 * entries);
    return result;
}

void CFATFileSystem::parse_tiff() {
    if (!StartWalk()) return;
    uint32_t offset;
    for (uint32_t n = 0; n < kMaxChain && NextInChain(offset); ++n) {
        Seek(offset);
        if (parse_tiff_ifd(0, 0) == 1) break;
    }
}

ULONG32 CFATFileSystem::Check_NefE5700(_ULARGE_INTEGER start) {
    initialsec = start.QuadPart;
    kvval::Sector first;
    first.Read(start.QuadPart);
    const unsigned char* p = first.bytes;
    Byteorder = static_cast<uint16_t>(p[0] * 256 + p[1]);
    m_MakerCode = 0;
    std::memset(make, 0, sizeof make);
    the_iCount = 0;
    the_iCount1 = 0;

    if (Matches(p + 8, "CR")) {
        SendCheckFile(20);
        parse_tiff1();
        m_MakerCode = 4;
        return LastExtentEnd();
    }
    if (Matches(p + 262, "SONY")) {
        SendCheckFile(3);
        parse_tiff();
        m_MakerCode = 2;
        return data_offset + raw_width * raw_height * 2;
    }
    if (Matches(p + 268, "SONY")) {
        uint32_t base;
        if (Matches(p + 274, "DSC-F828"))
            base = 862144;
        else if (Matches(p + 274, "DSC-V3"))
            base = 787392;
        else
            return 0;
        SendCheckFile(30);
        parse_tiff();
        m_MakerCode = 10;
        return base + raw_width * raw_height * 2;
    }

    parse_tiff1();
    uint32_t length = LastExtentEnd();
    struct MakerRule {
        const char* make;
        uint32_t code;
    };
    static const MakerRule kMakers[] = {{"NIKO", 1}, {"Leic", 21}, {"PENT", 3}, {"OLYM", 5},
                                        {"EAST", 6}, {"", 7},      {"Koda", 8}, {"PKTS", 20}};
    const MakerRule* rule = nullptr;
    for (const MakerRule& r : kMakers)
        if (strcasecmp(make, r.make) == 0) rule = &r;
    if (!rule) return 0;
    m_MakerCode = rule->code;
    if (rule->code == 21) length += 6;
    if (rule->code == 20) length = data_offset + raw_width * raw_height * 2;
    return length > 104857600 ? 0 : length;
}

ULONG32 CFATFileSystem::Check_Raw(_ULARGE_INTEGER start) {
    kvval::Sector first;
    first.Read(start.QuadPart);
    SendCheckFile(5);
    if (!Matches(first.bytes, "FOVb")) return 0;
    const uint32_t s = kvval::SectorBytes();
    for (uint32_t i = 4; i <= s - 5; ++i)
        if (Matches(first.bytes + i, "SECd")) return 284;

    // The section directory: "SECd", version, entry count, 12-byte entries.
    struct DirectoryFinder {
        uint32_t Span() const { return 12; }
        uint32_t Next(const unsigned char* q, uint32_t, uint32_t from, uint32_t to) const {
            return kvval::NextByte(q, from, to, 'S');
        }
        bool Test(const unsigned char* q, uint32_t sectorStart, uint32_t index, uint32_t& result) {
            if (!Matches(q, "SECd")) return false;
            result = sectorStart + index + 16 + 12 * kvval::Le32(q + 8);
            return true;
        }
    } finder;
    uint32_t result = 0;
    return kvval::LookAheadScan(start.QuadPart, 1, 20480, finder, result) ? result : 0;
}

ULONG32 CFATFileSystem::Check_mrw(_ULARGE_INTEGER start) {
    kvval::Sector first;
    first.Read(start.QuadPart);
    const unsigned char* p = first.bytes;
    if (p[0] != 0) return 0;
    bool found = false;
    for (uint32_t i = 1; i <= 509 && !found; ++i) found = Matches(p + i, "MRM");
    if (!found) return 0;
    return kvval::Be32(p + 4) + kvval::Be16(p + 24) * kvval::Be16(p + 26) * 2 + 8;
}

ULONG32 CFATFileSystem::Check_raf(_ULARGE_INTEGER start) {
    kvval::Sector first;
    first.Read(start.QuadPart);
    const unsigned char* p = first.bytes;
    Byteorder = static_cast<uint16_t>(p[0] * 256 + p[1]);
    const bool little = Byteorder == 0x4949;
    const uint32_t d = little ? kvval::Le32(p + 100) : kvval::Be32(p + 100);
    const int32_t t = static_cast<int32_t>(little ? kvval::Le32(p + 92) : kvval::Be32(p + 92));
    // A negative offset would point before the file.
    if (t < 0) return 0;
    unsigned char b[4];
    kvval::ReadFileBytes(start.QuadPart, static_cast<uint32_t>(t) + 8, b, 4);
    const uint32_t h = little ? kvval::Le16(b) : kvval::Be16(b);
    const uint32_t w = little ? kvval::Le16(b + 2) : kvval::Be16(b + 2);
    const uint32_t length = d + h * w * 2;
    return length <= 52428800 ? length : 0;
}

ULONG32 CFATFileSystem::Check_crw(_ULARGE_INTEGER start) {
    kvval::Sector sector;
    sector.Read(start.QuadPart);
    Byteorder = static_cast<uint16_t>(sector.bytes[0] * 256 + sector.bytes[1]);
    SendCheckFile(0);
    if (!Matches(sector.bytes + 6, "HEAPCCDR")) return 0;
    m_CrwStart = start;
    const uint32_t s = kvval::SectorBytes();
    const uint32_t lastPosition = s - 4;  // values that straddle two sectors are not compared

    // The marker 00 00 07 28 in sectors 1 to 20480; its offset P is the
    // value that the trailer holds.
    constexpr uint32_t kSearchSectors = 20480;
    uint32_t P = (kSearchSectors + 1) * s;
    uint32_t sectorIndex = kSearchSectors;
    uint32_t from = 4;
    bool found = false;
    for (uint32_t j = 1; j <= kSearchSectors && !found; ++j) {
        sector.Read(start.QuadPart + j);
        for (uint32_t i = 0; i <= lastPosition; ++i) {
            if (Matches(sector.bytes + i, KV_BYTES("\0\0\x07\x28"))) {
                P = j * s + i;
                sectorIndex = j;
                from = i + 4;
                found = true;
                break;
            }
        }
    }

    const bool little = Byteorder == 0x4949;
    for (uint32_t k = 0; k <= 100; ++k) {
        const uint32_t j = sectorIndex + k;
        if (k > 0) {
            sector.Read(start.QuadPart + j);
            from = 0;
        }
        for (uint32_t i = from; i <= lastPosition; ++i) {
            const uint32_t value = little ? kvval::Le32(sector.bytes + i) : kvval::Be32(sector.bytes + i);
            if (value == P) return j * s + i + 4;
        }
    }
    return 0;
}
