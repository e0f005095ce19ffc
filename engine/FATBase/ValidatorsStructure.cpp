// Validators that follow a file's own structure: the block chain of a GIF,
// the section table of a PE executable (both over the sector stream), the
// top-level atoms of a QuickTime movie (sector file reader) and the track
// chunks of a MIDI file.
#include <cstring>

#include "FATFileSystem.h"
#include "ValidatorReaders.h"

using kvval::Be16;
using kvval::Be32;
using kvval::Le16;
using kvval::Le32;
using kvval::Matches;

namespace {

// The GIF walk over the sector stream, with its byte bound and step limit.
class GifWalk {
public:
    explicit GifWalk(uint32_t bound) : bound_(bound) {}

    // The byte at the cursor, which then moves on. Beyond the bytes held one
    // sector is appended while the stream stays within the bound; otherwise
    // the read is refused and the previous byte stands in.
    bool ReadByte(unsigned char& value) {
        const uint32_t s = kvval::SectorBytes();
        if (byte_pos >= ByteRead) {
            if (static_cast<uint64_t>(ByteRead) + s <= bound_) {
                if (!kvval::StreamAppend(1)) return false;
            }
            if (byte_pos >= ByteRead) {
                FileOverLimit = 1;
                value = last_;
                return true;
            }
        }
        value = last_ = buf[byte_pos++];
        return true;
    }

    // Moves the cursor `n` bytes on; beyond the bytes held it appends
    // ceil(n / sector) sectors, whatever the bound, each a step.
    bool Skip(uint32_t n) {
        const uint32_t s = kvval::SectorBytes();
        if (static_cast<uint64_t>(byte_pos) + n > ByteRead) {
            const uint32_t sectors = (n + s - 1) / s;
            if (!Count(sectors) || !kvval::StreamAppend(sectors)) return false;
        }
        byte_pos += n;
        return true;
    }

    // Counts `n` steps; false once the count passes 2000.
    bool Count(uint32_t n) {
        steps_ += n;
        return steps_ <= 2000;
    }

    uint32_t Bound() const { return bound_; }

private:
    uint32_t bound_;
    uint32_t steps_ = 3;
    unsigned char last_ = 0;
};

}  // namespace

ULONG32 CFATFileSystem::check_GIF(ULONG32 byteBound) {
    ALLFileSize = byteBound;
    if (!kvval::StreamStart()) return ALLFileSize = 0;
    GifWalk walk(byteBound);
    const uint32_t s = kvval::SectorBytes();
    auto fail = [] { return ALLFileSize = 0; };

    const unsigned char screenFlags = buf[10];
    byte_pos = 13;
    if ((screenFlags & 0x80) && !walk.Skip(3u << ((screenFlags & 7) + 1))) return fail();

    for (;;) {
        unsigned char introducer;
        if (!walk.ReadByte(introducer)) return fail();
        if (introducer == 0x2C) {
            if (!walk.Count(1)) return fail();
            if (static_cast<uint64_t>(byte_pos) + 8 > ByteRead) {
                if (!walk.Count(1) || !kvval::StreamAppend(1)) return fail();
            }
            byte_pos += 8;  // position and size
            unsigned char flags, codeSize;
            if (!walk.ReadByte(flags) || !walk.Count(1)) return fail();
            if ((flags & 0x80) && !walk.Skip(3u << ((flags & 7) + 1))) return fail();
            if (!walk.ReadByte(codeSize) || !walk.Count(1)) return fail();
        } else if (introducer == 0x21) {
            unsigned char label;
            if (!walk.ReadByte(label) || !walk.Count(2)) return fail();
        } else if (introducer == 0x3B) {
            if (!walk.Count(1)) return fail();
            ALLFileSize = (byte_pos + s - 1) / s * s;
            return ALLFileSize;
        } else {
            return fail();
        }
        // The sub-block chain: length bytes and the data they skip, until a
        // zero length or the cursor passes the bound.
        for (;;) {
            unsigned char n;
            if (!walk.ReadByte(n) || !walk.Count(1)) return fail();
            if (n == 0) break;
            if (!walk.Skip(n)) return fail();
            if (byte_pos > walk.Bound()) break;
        }
    }
}

ULONG32 CFATFileSystem::check_EXE() {
    const uint32_t s = kvval::SectorBytes();
    uint32_t appended = 0;
    // Appends sectors while the total stays within 2000.
    auto append = [&appended](uint32_t count) {
        appended += count;
        return appended <= 2000 && kvval::StreamAppend(count);
    };
    auto reject = [] {
        FreeSectorStream();
        return static_cast<ULONG32>(0);
    };
    if (!kvval::StreamStart()) return reject();

    const uint32_t e = Le32(buf + 60);  // offset of the PE header
    if (e >= 65535) return reject();
    if (e + 24 > ByteRead && !append((e + 24 + s - 1) / s)) return reject();
    if (buf[e] != 'P' || buf[e + 1] != 'E') return reject();
    const uint32_t sections = Le16(buf + e + 6);
    if (sections > 254) return reject();
    const uint32_t optionalSize = Le16(buf + e + 20);
    if (optionalSize != 0 && e + 24 + optionalSize > ByteRead && !append((optionalSize + 4 + s - 1) / s))
        return reject();
    const uint32_t table = e + 24 + optionalSize;
    if (table + 40 * sections > ByteRead && !append((40 * sections + s - 1) / s)) return reject();

    // The last entry of the table; without sections, the 40 bytes in front
    // of it, which must lie inside the stream.
    if (sections == 0 && table < 40) return reject();
    const unsigned char* entry = buf + table + 40 * sections - 40;
    const uint32_t end = Le32(entry + 16) + Le32(entry + 20);  // raw size + raw offset
    const uint32_t length = (end + s - 1) / s * s;
    ALLFileSize = length;
    FreeSectorStream();
    return length;
}

ULONG32 CFATFileSystem::Check_Mov(_ULARGE_INTEGER start) {
    SendCheckFile(21);
    initialsec = start.QuadPart;
    seekpt = 0;
    Byteorder = 0x4D4D;
    uint32_t total = 0;
    for (;;) {
        seekpt = static_cast<int32_t>(total);
        const uint32_t size = get4seek();
        const uint32_t next = total + size;
        // A size that wraps the running total round 2^32 would walk back
        // over atoms already counted, for ever: no movie has one.
        if (next < total) return 0;
        total = next;
        if (size == 0) return total;
        if (static_cast<int32_t>(total) < 0) return total;
        seekpt = static_cast<int32_t>(total + 4);
        if (!get4Mov()) return total;
        if (total >= 0x40000000u) return 0;
    }
}

namespace {

// Counts "MTrk" chunk headers and their lengths until the header's track
// count is reached.
class TrackCounter {
public:
    explicit TrackCounter(uint32_t tracks) : tracks_(tracks) {}
    uint32_t Span() const { return 8; }  // the tag and its length
    uint32_t Next(const unsigned char* p, uint32_t, uint32_t from, uint32_t to) const {
        return kvval::NextByte(p, from, to, 'M');
    }
    bool Test(const unsigned char* p, uint32_t, uint32_t, uint32_t& result) {
        if (!Matches(p, "MTrk")) return false;
        sum_ += Be32(p + 4) + 4;
        ++count_;
        if (count_ < tracks_) return false;
        result = 14 + sum_ + 4 * count_;
        return true;
    }

private:
    uint32_t tracks_;
    uint32_t count_ = 0;
    uint32_t sum_ = 0;
};

}  // namespace

ULONG32 CFATFileSystem::Check_Mid(_ULARGE_INTEGER start) {
    SendCheckFile(13);
    kvval::Sector first;
    first.Read(start.QuadPart);
    if (!Matches(first.bytes, "MThd")) return 0;
    TrackCounter counter(Be16(first.bytes + 10));
    uint32_t result = 0;
    return kvval::LookAheadScan(start.QuadPart, 0, 40960, counter, result) ? result : 0;
}
