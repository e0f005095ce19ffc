// Raw-photo validators: the TIFF extent and dimension walks with their maker
// rules, X3F, MRW, RAF and CIFF; and files whose directories are built to
// break the walks (oversized strip tables, directories that name
// themselves, offsets of 2 GiB and more).
#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Bytes;
using kvtest::Cat;
using kvtest::Sec;
using kvtest::T;

// The file under test starts at this sector; offsets inside it count from there, so byte 0 lies at
// 6 * 512 = 3072 on a medium of 512-byte sectors.
constexpr uint64_t kHit = 6;
// TIFF field type codes: a SHORT takes 2 bytes per value, a LONG 4 and an ASCII character 1, which
// is how a count becomes a byte length.
constexpr uint16_t SHORT = 3, LONG = 4, ASCII = 2;

// A TIFF file built entry by entry, in either byte order.
class Tiff {
public:
    // The header takes 8 bytes, so the default first directory follows it at once; a larger
    // `firstIfd` leaves a gap that a test can fill with a maker's signature.
    explicit Tiff(bool little = true, uint32_t firstIfd = 8) : little_(little) {
        Put(0, little ? T("II") : T("MM"));
        Put16(2, 42);
        Put32(4, firstIfd);
    }
    // One 12-byte directory entry.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;  // the value field: a value that fits, or an offset
    };
    // A directory at `at` with `entries` and the next directory's offset.
    Tiff& Ifd(uint32_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
        // A directory of n entries takes 2 + 12n + 4 bytes: one entry at 8 ends at 26. Whatever is
        // put at a higher offset must start past that end or it overwrites the directory.
        Put16(at, static_cast<uint32_t>(entries.size()));
        uint32_t p = at + 2;
        for (const Entry& e : entries) {
            Put16(p, e.tag);
            Put16(p + 2, e.type);
            Put32(p + 4, e.count);
            // A lone SHORT sits in the first two bytes of the four-byte value field. Written as 32
            // bits in big-endian order it would land in the last two and read back as 0.
            if (e.type == SHORT && e.count == 1)
                Put16(p + 8, e.value);
            else
                Put32(p + 8, e.value);
            p += 12;
        }
        // A `next` of 0 ends the chain; an offset already visited makes a loop, which one of the
        // hostile cases uses.
        Put32(p, next);
        return *this;
    }
    // A directory of `count` entries whose content does not matter.
    Tiff& LargeIfd(uint32_t at, uint32_t count) {
        // Only the count is written, so the entries it claims are missing from the data unless
        // something else is put there.
        Put16(at, count);
        return *this;
    }
    Tiff& Longs(uint32_t at, const std::vector<uint32_t>& values) {
        // The values are packed 4 bytes apart in the file's own byte order, as a LONG entry with a
        // count above 1 expects at its offset.
        for (size_t i = 0; i < values.size(); ++i) Put32(at + 4 * static_cast<uint32_t>(i), values[i]);
        return *this;
    }
    // Grows the data when needed, filling any gap with zeros, and overwrites what is already
    // there, so the order of chained calls matters where ranges overlap.
    Tiff& Put(uint32_t at, const Bytes& bytes) {
        kvtest::Put(data_, at, bytes);
        return *this;
    }
    // The reference lives only as long as the Tiff. A chain on a temporary must copy it within the
    // same expression, as the tests do by initialising a Bytes.
    const Bytes& Data() const { return data_; }

private:
    void Put16(uint32_t at, uint32_t v) {
        Bytes b(2);
        little_ ? kvtest::PutLe16(b, 0, v) : kvtest::PutBe16(b, 0, v);
        Put(at, b);
    }
    void Put32(uint32_t at, uint32_t v) {
        Bytes b(4);
        little_ ? kvtest::PutLe32(b, 0, v) : kvtest::PutBe32(b, 0, v);
        Put(at, b);
    }
    bool little_;
    Bytes data_;
};

struct Sized {
    ULONG32 length;
    uint32_t makerCode;
    std::vector<uint32_t> codes;  // "CHECK_FILE" codes sent
};

// Runs the TIFF walk on a fresh medium and engine. The engine's constructor clears the recorded
// messages, so `codes` holds this run's alone.
Sized SizeRaw(const Bytes& file, uint32_t sectorSize = 512) {
    kvtest::ValidatorMedium medium(sectorSize);
    medium.PutSector(kHit, file);
    medium.Prime();
    kvtest::ValidatorEngine fs;
    Sized out;
    out.length = fs.Check_NefE5700(Sec(kHit));
    out.makerCode = fs.m_MakerCode;
    for (const auto& m : kvtest::CheckFileMessages()) out.codes.push_back(m.code);
    // Checked while the medium is still alive, because its destructor calls SetSectorSize(512).
    EXPECT_EQ(sectorSize, NmBytesPerSec) << "the walk keeps the volume's sector size";
    return out;
}

// The closing zero counts towards an ASCII entry's length: "NIKON" needs a count of 6, so at
// offset 200 its extent ends at 206.
Bytes Text(const std::string& s) { return Cat(T(s), B({0})); }

TEST(TiffValidator, WalksAndMakers) {
    struct Case {
        const char* what;
        Bytes file;
        // The end of the extent with the largest offset, where a directory itself counts as 12
        // bytes per entry. In the tag 324 case the one-entry directory at 100 gives 100 + 12 =
        // 112, and the maker text behind the second directory is not reached. The Nikon strip ends
        // at 104,858,000, above 100 MiB (104,857,600), so its length is 0.
        ULONG32 length;
        // Stays 7 when no maker entry is met and becomes 0 for a maker the rule does not know. A
        // refused length does not reset it: the Nikon file past the limit still reports 1.
        uint32_t makerCode;
    } cases[] = {
        // Pairs (8, 3,000,000), (5000, 16), (2000, 400) among the others: the
        // pair with the largest offset decides, not the largest end.
        {"the largest offset decides",
         Tiff(true, 100).Ifd(100, {{273, LONG, 3, 300}, {279, LONG, 3, 320}}).Longs(300, {8, 5000, 2000})
             .Longs(320, {3000000, 16, 400}).Data(),
         5016, 7},
        {"a directory of 600 entries ends the chain, earlier extents stay",
         Tiff(true, 100).Ifd(100, {{271, ASCII, 6, 200}}, 1000).Put(200, Text("NIKON")).LargeIfd(1000, 600).Data(),
         206, 1},
        {"tag 324 in the first directory ends the chain",
         Tiff(true, 100).Ifd(100, {{324, LONG, 1, 7000}}, 400).Ifd(400, {{271, ASCII, 6, 600}}).Put(600, Text("NIKON"))
             .Data(),
         112, 7},
        {"Leica adds 6",
         Tiff().Ifd(8, {{271, ASCII, 6, 200}, {273, LONG, 1, 9999000}, {279, LONG, 1, 1000}}).Put(200, Text("Leica"))
             .Data(),
         10000006, 21},
        {"Nikon past 100 MiB",
         Tiff().Ifd(8, {{271, ASCII, 6, 200}, {273, LONG, 1, 104857000}, {279, LONG, 1, 1000}}).Put(200, Text("NIKON"))
             .Data(),
         0, 1},
        {"Canon is no maker of this rule", Tiff().Ifd(8, {{271, ASCII, 6, 200}}).Put(200, Text("Canon")).Data(), 0, 0},
        {"makers compare without case", Tiff(false).Ifd(8, {{271, ASCII, 6, 200}}).Put(200, Text("PENTAX")).Data(), 206, 3},
        {"Kodak through an EXIF directory's strips",
         Tiff().Ifd(8, {{271, ASCII, 6, 200}, {34665, LONG, 1, 300}}).Put(200, Text("Kodak"))
             .Ifd(300, {{273, LONG, 1, 50000}, {279, LONG, 1, 700}}).Data(),
         50700, 8},
        {"a sub-directory's extents count",
         Tiff().Ifd(8, {{330, LONG, 1, 400}}).Ifd(400, {{273, LONG, 1, 90000}, {279, LONG, 1, 10}}).Data(), 90010, 7},
        {"byte order neither II nor MM: nothing walked", Bytes(64, 0x41), 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Sized s = SizeRaw(c.file);
        EXPECT_EQ(c.length, s.length);
        EXPECT_EQ(c.makerCode, s.makerCode);
        EXPECT_TRUE(s.codes.empty());
    }
}

TEST(TiffValidator, MakerSignatureBranches) {
    // Starting the directory at 16 leaves bytes 8 to 15 free for the "CR" mark. The length is the
    // plain strip end, 20000 + 5000.
    Bytes cr2 = Tiff(true, 16).Ifd(16, {{273, LONG, 1, 20000}, {279, LONG, 1, 5000}}).Put(8, T("CR")).Data();
    Sized s = SizeRaw(cr2);
    EXPECT_EQ(25000u, s.length);
    EXPECT_EQ(4u, s.makerCode);
    EXPECT_EQ(std::vector<uint32_t>{20}, s.codes);

    // Here the length comes from the dimensions, not from a strip length: the data offset plus two
    // bytes per pixel, 4096 + 2000 * 1500 * 2 = 6,004,096. Width and height are SHORT entries, so
    // this also covers values held in half the field.
    Bytes sr2 = Tiff(false).Ifd(8, {{256, SHORT, 1, 2000}, {257, SHORT, 1, 1500}, {273, LONG, 1, 4096}})
                    .Put(262, T("SONY")).Data();
    s = SizeRaw(sr2);
    EXPECT_EQ(4096u + 2000u * 1500u * 2u, s.length);
    EXPECT_EQ(2u, s.makerCode);
    EXPECT_EQ(std::vector<uint32_t>{3}, s.codes);

    // With the signature at 268 and this model name at 274, the expected length is not the
    // two-bytes-per-pixel product, which would be 6,000,000.
    Bytes srf = Tiff(false).Ifd(8, {{256, LONG, 1, 2000}, {257, LONG, 1, 1500}}).Put(268, T("SONY"))
                    .Put(274, T("DSC-V3")).Data();
    s = SizeRaw(srf);
    EXPECT_EQ(6787392u, s.length);
    EXPECT_EQ(10u, s.makerCode);
    EXPECT_EQ(std::vector<uint32_t>{30}, s.codes);

    // The signature alone is not enough: with another model name at 274 the file gets no length
    // and sends no message.
    Bytes unknownModel = Tiff(false).Put(268, T("SONY")).Put(274, T("DSC-R1")).Data();
    s = SizeRaw(unknownModel);
    EXPECT_EQ(0u, s.length);
    EXPECT_TRUE(s.codes.empty());
}

// Files built to break the walks: each is sized without reading or writing
// outside a buffer (the sanitizers watch) and without endless recursion.
TEST(TiffValidator, HostileDirectories) {
    // As strip offsets or lengths these small values cannot win, so the table's own extent
    // decides: 1000 + 5000 * 4 = 21000.
    std::vector<uint32_t> many(5000, 7);
    struct Case {
        const char* what;
        Bytes file;
        // Sums wrap at 32 bits, and the expected values are written as the same wrapping sums.
        // 0x7FFFFFFF SHORTs take 0xFFFFFFFE bytes, so from 1000 the end comes out as 998; four
        // LONGs at 0xFFFFFFF0 end at 0. The entry of type 14 adds no extent, which leaves the
        // directory's 8 + 12 = 20.
        ULONG32 length;
    } cases[] = {
        // A strip-length table of 5000 values is capped as the offsets are.
        {"5000 strip lengths", Tiff().Ifd(8, {{279, LONG, 5000, 1000}}).Longs(1000, many).Data(), 21000},
        {"5000 strip offsets", Tiff().Ifd(8, {{273, LONG, 5000, 1000}}).Longs(1000, many).Data(), 21000},
        {"strip lengths of a SHORT tag with a huge count",
         Tiff().Ifd(8, {{279, SHORT, 0x7FFFFFFF, 1000}}).Data(), 1000u + 0xFFFFFFFEu},
        {"a sub-directory naming itself", Tiff().Ifd(8, {{330, LONG, 1, 8}, {273, LONG, 1, 300}, {279, LONG, 1, 5}}).Data(),
         305},
        {"a DNG private directory naming itself",
         Tiff().Ifd(8, {{50740, LONG, 1, 8}, {273, LONG, 1, 300}, {279, LONG, 1, 5}}).Data(), 305},
        {"two sub-directories naming each other",
         Tiff().Ifd(8, {{330, LONG, 1, 100}}).Ifd(100, {{330, LONG, 1, 8}, {273, LONG, 1, 900}, {279, LONG, 1, 1}}).Data(),
         901},
        // Repeated offsets of an empty directory: the walk's directory budget
        // ends the list.
        {"a sub-directory list of 2^32 - 1 offsets",
         Tiff().Ifd(8, {{330, LONG, 0xFFFFFFFFu, 100}}).Longs(100, std::vector<uint32_t>(40000, 200000))
             .Ifd(200000, {}).Data(),
         100u + 0xFFFFFFFCu},
        {"a chain that loops", Tiff().Ifd(8, {{273, LONG, 1, 700}, {279, LONG, 1, 3}}, 8).Data(), 703},
        {"value offsets of 2 GiB and more",
         Tiff().Ifd(8, {{273, LONG, 4, 0x80000000u}, {279, LONG, 4, 0xFFFFFFF0u}, {271, ASCII, 8, 0x90000000u}}).Data(),
         0xFFFFFFF0u + 16u},
        {"an EXIF directory at 2^32 - 2", Tiff().Ifd(8, {{34665, LONG, 1, 0xFFFFFFFEu}}).Data(), 0xFFFFFFFEu + 6u},
        {"a type above 13", Tiff().Ifd(8, {{273, 14, 1, 300}}).Data(), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.length, SizeRaw(c.file).length);
    }

    // The dimension walk over directories that name themselves.
    Bytes sony = Tiff(false).Ifd(8, {{330, LONG, 1, 8}, {50740, LONG, 1, 8}, {256, LONG, 1, 10}, {257, LONG, 1, 10}})
                     .Put(262, T("SONY")).Data();
    // A global that outlives a run, and this file has no tag 273 to supply an offset. Starting
    // from 0, the length is just 10 * 10 * 2 = 200.
    data_offset = 0;
    EXPECT_EQ(200u, SizeRaw(sony).length);
}

TEST(TiffValidator, FourKilobyteSectors) {
    // The directory lies in the second 4096-byte sector, so the walk has to leave the first one to
    // find it. The strip ends at 8 + 4990 = 4998, just before the directory.
    Tiff chained = Tiff(true, 5000);
    chained.Ifd(5000, {{273, LONG, 1, 8}, {279, LONG, 1, 4990}});
    const Sized s = SizeRaw(chained.Data(), 4096);
    EXPECT_EQ(5000u + 24u, s.length);  // the directory itself has the largest offset
}

// ---- X3F, MRW, RAF, CIFF ----------------------------------------------------------

ULONG32 Size(ULONG32 (CFATFileSystem::*validator)(_ULARGE_INTEGER), const std::vector<std::pair<uint64_t, Bytes>>& parts,
             uint32_t sectorSize = 512) {
    // Each part is written at its own offset from the hit's start and the gaps read as zeros, so a
    // file of many megabytes needs only its few meaningful bytes.
    kvtest::ValidatorMedium medium(sectorSize);
    for (const auto& [offset, bytes] : parts) medium.Put(kHit * sectorSize + offset, bytes);
    medium.Prime();
    kvtest::ValidatorEngine fs;
    return (fs.*validator)(Sec(kHit));
}

Bytes Le32(uint32_t v) {
    Bytes b(4);
    kvtest::PutLe32(b, 0, v);
    return b;
}
Bytes Be32(uint32_t v) {
    Bytes b(4);
    kvtest::PutBe32(b, 0, v);
    return b;
}
Bytes Be16(uint32_t v) {
    Bytes b(2);
    kvtest::PutBe16(b, 0, v);
    return b;
}

TEST(RawValidators, X3fMrwRafCiff) {
    // With a non-zero entry count the length is the section's offset plus 16 bytes and 12 per
    // entry: 1,000,000 + 16 + 12 * 4 = 1,000,064. At 1534 the "SECd" mark itself is split by the
    // sector seam at 1536.
    const auto X3f = &CFATFileSystem::Check_Raw;
    EXPECT_EQ(1000064u, Size(X3f, {{0, T("FOVb")}, {1000000, Cat(T("SECd"), Cat(Le32(2), Le32(4)))}}));
    EXPECT_EQ(284u, Size(X3f, {{0, T("FOVb")}, {300, T("SECd")}}));
    // The entry count in the next sector.
    EXPECT_EQ(1534u + 16u + 12u * 7u, Size(X3f, {{0, T("FOVb")}, {1534, Cat(T("SECd"), Cat(Le32(2), Le32(7)))}}));
    EXPECT_EQ(0u, Size(X3f, {{0, T("FOVc")}, {300, T("SECd")}}));

    const auto Mrw = &CFATFileSystem::Check_mrw;
    const Bytes mrw = Cat(Cat(B({0}), T("MRM")), Be32(0x0A10));
    // The big-endian value at 4, plus 8, plus two bytes for each unit of the product of the two
    // 16-bit values at 24 and 26: 2576 + 8 + 256 * 2570 * 2 = 1,318,424.
    EXPECT_EQ(1318424u, Size(Mrw, {{0, mrw}, {24, Cat(Be16(0x0100), Be16(0x0A0A))}}));
    EXPECT_EQ(0u, Size(Mrw, {{0, Cat(B({1}), T("MRM"))}}));
    // The mark may stand away from the start as long as it fits in the first sector: at 509 it
    // ends on byte 511, at 510 it would cross the seam. The other fields are zero here, which
    // leaves the bare 8.
    EXPECT_EQ(8u, Size(Mrw, {{0, B({0})}, {509, T("MRM")}}));
    EXPECT_EQ(0u, Size(Mrw, {{0, B({0})}, {510, T("MRM")}}));

    const auto Raf = &CFATFileSystem::Check_raf;
    // Builds a file from the data offset `d` at byte 100 and the offset `t` at byte 92, with `h`
    // and `w` stored 8 bytes past `t`, all big-endian. The expected length is d + h * w * 2.
    auto raf = [&](uint32_t d, int32_t t, uint32_t h, uint32_t w, uint32_t sectorSize = 512) {
        std::vector<std::pair<uint64_t, Bytes>> parts = {{0, T("FUJIFILMCCD-RAW")}, {100, Be32(d)},
                                                         {92, Be32(static_cast<uint32_t>(t))}};
        // A negative `t` has no place on the medium, so only the field itself is written.
        if (t >= 0) parts.push_back({static_cast<uint64_t>(t) + 8, Cat(Be16(h), Be16(w))});
        return Size(Raf, parts, sectorSize);
    };
    // 1,228,800 + 2560 * 10000 * 2 is exactly 50 MiB, which is still accepted; one byte more gives
    // 0.
    EXPECT_EQ(52428800u, raf(1228800, 300, 2560, 10000));
    EXPECT_EQ(0u, raf(1228801, 300, 2560, 10000));  // 52,428,801
    EXPECT_EQ(1000u + 2u * 3u * 2u, raf(1000, 1534 - 8, 2, 3));  // h and w across a seam
    EXPECT_EQ(1000u + 2u * 3u * 2u, raf(1000, 10000, 2, 3, 4096));
    EXPECT_EQ(0u, raf(1000, -8, 2, 3));  // a negative offset

    const auto Crw = &CFATFileSystem::Check_crw;
    const Bytes ciff = Cat(B({'I', 'I', 0x1A, 0, 0, 0}), T("HEAPCCDR"));
    // The marker's offset, 2000, is sought again as a little-endian value, and the file ends after
    // those four bytes: 3000 + 4.
    EXPECT_EQ(3004u, Size(Crw, {{0, ciff}, {2000, B({0, 0, 7, 0x28})}, {3000, Le32(2000)}}));
    EXPECT_EQ(0u, Size(Crw, {{0, ciff}, {100, B({0, 0, 7, 0x28})}}));  // the marker in the first sector is not sought
    EXPECT_EQ(0u, Size(Crw, {{0, Cat(B({'I', 'I', 0x1A, 0, 0, 0}), T("HEAPCCDX"))}}));
    // No marker: P is the offset past the searched sectors, found from
    // position 4 of the last one on.
    EXPECT_EQ(20480u * 512u + 104u, Size(Crw, {{0, ciff}, {20480 * 512 + 100, Le32(20481u * 512u)}}));
}

}  // namespace
