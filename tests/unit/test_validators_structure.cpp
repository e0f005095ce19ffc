// Structure-walk validators: the GIF block chain and the PE section table
// over the sector stream, the QuickTime atom walk and the MIDI track count.
#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Bytes;
using kvtest::Cat;
using kvtest::Sec;
using kvtest::T;

constexpr uint64_t kHit = 4;

// ---- GIF ------------------------------------------------------------------------

// A GIF header and logical screen descriptor with `flags`, no colour table
// unless the flags ask for one (filled with zeros).
Bytes GifHeader(int flags = 0) {
    Bytes g = Cat(T("GIF89a"), B({16, 0, 16, 0, flags, 0, 0}));
    if (flags & 0x80) g.resize(g.size() + 3 * (2u << (flags & 7)), 0);
    return g;
}
// An image block whose data are `subBlocks` sub-blocks of `size` bytes.
Bytes GifImage(int subBlocks, int size) {
    Bytes g = Cat(B({0x2C}), Cat(Bytes(8, 0), B({0, 2})));
    for (int i = 0; i < subBlocks; ++i) g = Cat(Cat(g, B({size})), Bytes(static_cast<size_t>(size), 0x55));
    return Cat(g, B({0}));
}
// A GIF that ends with its trailer at `trailer`, padded with a comment.
Bytes GifEndingAt(size_t trailer) {
    Bytes g = Cat(Cat(GifHeader(), B({0x21, 0xF9, 4, 0, 0, 0, 0, 0})), GifImage(1, 20));
    Bytes comment = B({0x21, 0xFE});
    size_t left = trailer - g.size() - comment.size() - 1;  // the comment's data and its end
    while (left > 0) {
        const size_t n = std::min<size_t>(left - 1, 255);
        if (n == 0) {  // one byte left: a one-byte sub-block does not fit, lengthen an earlier one
            ADD_FAILURE() << "pick another trailer offset";
            break;
        }
        comment = Cat(Cat(comment, B({static_cast<int>(n)})), Bytes(n, 0x41));
        left -= n + 1;
    }
    g = Cat(Cat(g, comment), B({0}));
    return Cat(g, B({0x3B}));
}

struct GifCase {
    const char* what;
    Bytes gif;
    uint32_t bound;
    ULONG32 expected;
    uint8_t overLimit;
};

TEST(StructureValidators, GifBlockChain) {
    Bytes atBound = Cat(Cat(GifHeader(), B({0x2C})), Cat(Bytes(8, 0), B({0, 2})));
    // Sub-blocks up to byte 512 exactly. The length byte at 512 lies past
    // the bound: the last byte read (the last sub-block's length) stands in
    // for it, and skipping that many bytes appends a sector whatever the
    // bound; the chain ends past the bound, where the trailer stands.
    while (atBound.size() < 512 - 101) atBound = Cat(Cat(atBound, B({99})), Bytes(99, 0x55));
    const size_t last = 512 - atBound.size() - 1;
    atBound = Cat(Cat(atBound, B({static_cast<int>(last)})), Bytes(last, 0x55));
    kvtest::Put(atBound, 512 + last, B({0x3B}));

    const GifCase cases[] = {
        {"trailer at 1000", GifEndingAt(1000), 1 << 20, 1024, 0},
        {"trailer at 1024 ends past it", GifEndingAt(1024), 1 << 20, 1536, 0},
        {"global colour table skipped", Cat(Cat(GifHeader(0xF7), GifImage(3, 200)), B({0x3B})), 1 << 20, 1536, 0},
        {"unknown introducer", Cat(GifHeader(), B({0x2A})), 1 << 20, 0, 0},
        {"bound: refused read, stand-in byte", atBound, 512, 1024, 1},
        {"more than 2000 steps", Cat(Cat(GifHeader(), GifImage(2100, 1)), B({0x3B})), 1 << 20, 0, 0},
        {"1998 steps", Cat(Cat(GifHeader(), GifImage(1990, 1)), B({0x3B})), 1 << 20, 4096, 0},
    };
    for (const GifCase& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium;
        medium.PutSector(kHit, c.gif);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        kvtest::PositionStream(kHit, 512);
        FileOverLimit = 0;
        EXPECT_EQ(c.expected, fs.check_GIF(c.bound));
        EXPECT_EQ(c.expected, ALLFileSize);
        EXPECT_EQ(c.overLimit, FileOverLimit);
        EXPECT_TRUE(kvtest::CheckFileMessages().empty());
        FreeSectorStream();
    }
}

// ---- PE -------------------------------------------------------------------------

struct Section {
    uint32_t rawSize, rawOffset;
};
Bytes Pe(uint32_t e, uint32_t optionalSize, std::vector<Section> sections, uint32_t claimedSections = ~0u) {
    Bytes pe(std::max<size_t>(64, e + 24 + optionalSize + 40 * sections.size() + 16), 0);
    kvtest::Put(pe, 0, T("MZ"));
    kvtest::PutLe32(pe, 60, e);
    kvtest::Put(pe, e, Cat(T("PE"), B({0, 0, 0x64, 0x86})));
    kvtest::PutLe16(pe, e + 6, claimedSections == ~0u ? static_cast<uint32_t>(sections.size()) : claimedSections);
    kvtest::PutLe16(pe, e + 20, optionalSize);
    size_t at = e + 24 + optionalSize;
    for (const Section& s : sections) {
        kvtest::PutLe32(pe, at + 16, s.rawSize);
        kvtest::PutLe32(pe, at + 20, s.rawOffset);
        at += 40;
    }
    return pe;
}

struct PeCase {
    const char* what;
    Bytes pe;
    uint32_t sectorSize;
    ULONG32 expected;
};

TEST(StructureValidators, PeSectionTable) {
    Bytes notPe = Pe(128, 224, {{0x1200, 0x3000}});
    notPe[129] = 'X';
    Bytes noSections = Pe(64, 0, {});  // the 40 bytes before the table lie inside the stream
    const PeCase cases[] = {
        {"three sections", Pe(128, 224, {{0x400, 0x400}, {0x800, 0x1000}, {0x1200, 0x3000}}), 512, 0x4200},
        {"three sections, 4096-byte sectors", Pe(128, 224, {{0x400, 0x400}, {0x800, 0x1000}, {0x1200, 0x3000}}), 4096,
         0x5000},
        {"header offset 65535", Pe(65535, 0, {{0x200, 0x200}}), 512, 0},
        {"header offset 65534 read from appended sectors", Pe(65534, 0, {{0x200, 0x200}}), 512, 0x400},
        {"255 sections", Pe(128, 224, {{0x200, 0x200}}, 255), 512, 0},
        {"254 sections", Pe(128, 0, std::vector<Section>(254, {0x200, 0x400})), 512, 0x600},
        {"no PE signature", notPe, 512, 0},
        {"optional header past the first sector", Pe(400, 240, {{0x100, 0x2000}}), 512, 0x2200},
        {"end wraps round 2^32", Pe(128, 0, {{0xFFFFFF00, 0x200}}), 512, 0x200},
        {"no sections: the 40 bytes in front of the table", noSections, 512, 0xCC00},
        // No sections and a small header offset: the table would start
        // before the stream's buffer.
        {"no sections, table before the buffer", Pe(0, 0, {}), 512, 0},
        {"no sections, header at 12", Pe(12, 0, {}), 512, 0},
    };
    for (const PeCase& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium(c.sectorSize);
        medium.PutSector(kHit, c.pe);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        kvtest::PositionStream(kHit, c.sectorSize);
        ALLFileSize = 12345;
        EXPECT_EQ(c.expected, fs.check_EXE());
        if (c.expected) {
            EXPECT_EQ(c.expected, ALLFileSize);
        }
        EXPECT_EQ(nullptr, buf);
    }
}

// ---- QuickTime ----------------------------------------------------------------------

Bytes Atom(uint32_t size, const char* type) {
    Bytes a(8);
    kvtest::PutBe32(a, 0, size);
    kvtest::Put(a, 4, T(type));
    return a;
}

TEST(StructureValidators, QuickTimeAtoms) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, Bytes>> atoms;  // at offsets from the hit's start
        ULONG32 expected;
    } cases[] = {
        {"moov then mdat then zeros", {{0, Atom(1000, "moov")}, {1000, Atom(5000, "mdat")}}, 6000},
        {"moov then wide", {{0, Atom(1000, "moov")}, {1000, Atom(5000, "wide")}}, 1000},
        {"the first atom's type is not examined", {{0, Atom(800, "ftyp")}, {800, Atom(200, "free")}}, 1000},
        {"a size of 2^31 ends the walk", {{0, Atom(0x80000000u, "moov")}}, 0x80000000u},
        {"a total of 1 GiB", {{0, Atom(0x40000000u, "moov")}, {0x40000000u, Atom(16, "mdat")}}, 0},
        {"just under 1 GiB", {{0, Atom(0x3FFFFFF8u, "moov")}, {0x3FFFFFF8u, Atom(16, "mdat")}}, 0x40000008u},
        // An atom size that wraps the total back to an earlier atom would
        // walk in a circle for ever.
        {"a size that wraps round 2^32", {{0, Atom(1000, "moov")}, {1000, Atom(0xFFFFFFF0u, "free")},
                                          {984, Atom(16, "free")}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium;
        for (const auto& [offset, bytes] : c.atoms) medium.Put(kHit * 512 + offset, bytes);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        EXPECT_EQ(c.expected, fs.Check_Mov(Sec(kHit)));
    }
}

// ---- MIDI -----------------------------------------------------------------------------

Bytes Midi(uint32_t tracks, std::vector<uint32_t> lengths, size_t firstTrackAt = 14) {
    Bytes m = Cat(T("MThd"), B({0, 0, 0, 6, 0, 1, int(tracks >> 8), int(tracks & 0xFF), 0, 96}));
    m.resize(firstTrackAt, 0x41);
    for (uint32_t length : lengths) {
        Bytes chunk = Cat(T("MTrk"), Bytes(4 + length, 0x11));
        kvtest::PutBe32(chunk, 4, length);
        m = Cat(m, chunk);
    }
    return m;
}

TEST(StructureValidators, MidiTracks) {
    struct Case {
        const char* what;
        Bytes midi;
        ULONG32 expected;
    } cases[] = {
        {"two tracks", Midi(2, {100, 200}), 330},
        {"no track count: the first chunk", Midi(0, {100, 200}), 122},
        {"one track", Midi(1, {100}), 122},
        // The length counts the chunks, not where they start.
        {"a chunk header across a seam", Midi(2, {100, 5000}, 510), 14 + 108 + 5008},
        {"the length bytes across a seam", Midi(2, {100, 5000}, 506), 14 + 108 + 5008},
        {"not MThd", Cat(T("MThD"), Midi(1, {10})), 0},
        {"fewer chunks than the count", Midi(3, {10, 10}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium;
        medium.PutSector(kHit, c.midi);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        EXPECT_EQ(c.expected, fs.Check_Mid(Sec(kHit)));
    }
}

}  // namespace
