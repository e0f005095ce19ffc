// Footer-search validators. The shared searches are checked against a
// whole-buffer reference that models each validator's own rules (its marker,
// the bytes that must not follow it, the occurrence that ends the file, the
// first-sector rules and the limit), over random placements with markers
// straddling sector seams, on 512- and 4096-byte sectors; then the edge
// cases of single validators.
#include <random>

#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Bytes;
using kvtest::Cat;
using kvtest::Sec;
using kvtest::T;
using Validator = ULONG32 (CFATFileSystem::*)(_ULARGE_INTEGER);

constexpr uint64_t kHit = 2;  // the hit's start sector on every medium here

// ---- The reference ------------------------------------------------------------

// Whether `what` stands at `p` of the medium `data` (zeros past its end).
bool At(const Bytes& data, size_t p, const Bytes& what) {
    // An empty pattern matches nowhere. Rows without an alt or a notFollowedBy leave it empty, and
    // without this line the loop below would not run and the function would return true at any
    // position.
    if (what.empty()) return false;
    // Bytes past the end read as zero, so a marker with trailing zeros can match across the end:
    // "free" in the last four bytes of the data completes M4b's five-byte marker.
    for (size_t i = 0; i < what.size(); ++i)
        if ((p + i < data.size() ? data[p + i] : 0) != what[i]) return false;
    return true;
}

// std::all_of is true for an empty range, so the caller has to test for emptiness itself.
bool AllZero(const Bytes& b) { return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; }); }

// Past the data and the markers' length only zeros remain: the search can
// stop there unless a marker is all zeros.
bool OnlyZerosFrom(size_t p, const Bytes& data, const Bytes& a, const Bytes& b) {
    // The emptiness tests keep an unused second marker from counting as all zeros, which would
    // switch the early stop off. Gz and Gzip look for {0, 0}, so for them this stays false and the
    // reference runs on to a match or the limit.
    return p > data.size() + a.size() + b.size() && !(AllZero(a) && !a.empty()) && !(AllZero(b) && !b.empty());
}

// A carry-over validator as its table row describes it.
struct CarryOver {
    const char* name;
    Validator validator;
    // notFollowedBy is tested marker.size() bytes after the start of the match, even when alt
    // matched, so a row that uses both needs an alt as long as its marker.
    Bytes marker, alt, notFollowedBy;
    // occurrence counts from 1, and add runs from the first byte of the deciding marker to the end
    // of the file. limit is in bytes. Both the limit and the result are measured from the start of
    // sector firstSector, not from the hit.
    uint32_t occurrence, add, limit, firstSector;
    // When set, add is ignored and the file ends with the sector that holds the marker's first
    // byte.
    bool toSectorEnd;
};

// `data`: the medium from the hit's start sector on (zeros past its end).
uint32_t ReferenceCarryOver(const CarryOver& r, const Bytes& data, uint32_t s) {
    const size_t origin = static_cast<size_t>(r.firstSector) * s;
    // A limit of 20000 becomes 20480 on either sector size: 40 sectors of 512 bytes or 5 of 4096.
    const size_t end = origin + (static_cast<size_t>(r.limit) + s - 1) / s * s;  // sectors starting below the limit
    uint32_t count = 0;
    // p moves on by one byte even after a match, so overlapping markers count separately: three
    // zeros in a row are two of Gz's zero pairs.
    for (size_t p = origin; p < end && !OnlyZerosFrom(p, data, r.marker, r.alt); ++p) {
        if (!At(data, p, r.marker) && !At(data, p, r.alt)) continue;
        // This test stands before the count, so a marker ruled out by what follows it does not use
        // up an occurrence.
        if (At(data, p + r.marker.size(), r.notFollowedBy)) continue;
        if (++count < r.occurrence) continue;
        const uint32_t offset = static_cast<uint32_t>(p - origin);
        // A Vsd marker at 1030 gives 1030 / 512 * 512 + 512 = 1536. A Gzip marker 552 bytes into
        // the hit has offset 40 from the second sector and gives 40 + 516 = 556.
        return r.toSectorEnd ? offset / s * s + s : offset + r.add;
    }
    return 0;
}

struct LookAhead {
    const char* name;
    Validator validator;
    // The reference does not look at header; the test writes it at offset 0 so that the validator
    // gets as far as its search. laterMarker counts only from the second sector on.
    Bytes header, marker, laterMarker;
    // firstFrom and firstMargin bound where a marker may start in the first sector, and a
    // firstMargin of 0 leaves that sector out. sectors is the number searched after the first.
    uint32_t add, firstFrom, firstMargin, sectors;
    bool bytesReadAtLimit;
};

uint32_t ReferenceLookAhead(const LookAhead& r, const Bytes& data, uint32_t s) {
    // The marker must fit whole in the first sector and also start no later than s - firstMargin.
    // MP3's margin of 5 ends the search at 507 in a 512-byte sector, although the three bytes of
    // "TAG" would still fit at 509.
    if (r.firstMargin != 0)
        for (size_t p = r.firstFrom; p <= s - r.firstMargin && p + r.marker.size() <= s; ++p)
            if (At(data, p, r.marker)) return static_cast<uint32_t>(p + r.add);
    const size_t end = static_cast<size_t>(r.sectors + 1) * s;
    // Starting at s means that a marker which begins in the first sector and runs into the second
    // is missed by both loops. Later seams have no such gap, and a marker that starts in the last
    // sector may end beyond it.
    for (size_t p = s; p < end && !OnlyZerosFrom(p, data, r.marker, r.laterMarker); ++p)
        if (At(data, p, r.marker) || At(data, p, r.laterMarker)) return static_cast<uint32_t>(p + r.add);
    // A Pdf without an end marker gets the full size read: 512 * 102401 = 52429312 bytes on
    // 512-byte sectors.
    return r.bytesReadAtLimit ? s * (r.sectors + 1) : 0;
}

// Vsd's add is 0 because toSectorEnd ignores it, while Gz's 0 is used: the file ends where its
// sixth zero pair starts. Gzip's 516 does not grow with the sector size.
const CarryOver kCarryOver[] = {
    {"Hlp", &CFATFileSystem::Check_Hlp, B({0x10, 0}), {}, {}, 1, 2, 20000, 0, false},
    {"Eml", &CFATFileSystem::Check_Eml, T("Issue"), {}, {}, 2, 61, 40000, 0, false},
    {"Mp1", &CFATFileSystem::Check_Mp1, B({'#', 0x0D, 0x0A, 0x1A}), {}, {}, 1, 4, 20480, 0, false},
    {"Arj", &CFATFileSystem::Check_Arj, B({0x60, 0xEA, 0, 0}), {}, {}, 1, 4, 20480, 0, false},
    {"Asx", &CFATFileSystem::Check_Asx, T("</ASX>"), T("</asx>"), {}, 1, 7, 150000, 0, false},
    {"Lso", &CFATFileSystem::Check_Lso, B({0, 0x1D, 0, 0, 0x1A}), {}, {}, 1, 17, 150000, 0, false},
    {"Midi", &CFATFileSystem::Check_Midi, B({0, 0xFF, 0x2F, 0}), {}, T("MTrk"), 1, 4, 2200000, 0, false},
    {"Mbx", &CFATFileSystem::Check_Mbx, Cat(Cat(B({0x0D, 0x0A}), T("</html>")), B({0x0D, 0x0A})), {}, T("From"), 1,
     11, 2200000, 0, false},
    {"Bkf", &CFATFileSystem::Check_Bkf, T("SFMB"), {}, {}, 3, 1024, 4000000, 0, false},
    {"Gz", &CFATFileSystem::Check_Gz, B({0, 0}), {}, {}, 6, 0, 4000000, 0, false},
    {"Gzip", &CFATFileSystem::Check_Gzip, B({0, 0}), {}, {}, 1, 516, 4000000, 1, false},
    {"Vsd", &CFATFileSystem::Check_Vsd, Cat(B({0x60}), Bytes(12, 0)), {}, {}, 1, 0, 20971520, 0, true},
    {"Jar", &CFATFileSystem::Check_Jar, Cat(T("PK"), B({5, 6, 0, 0, 0, 0})), {}, {}, 1, 22, 20971520, 0, false},
    {"Fbx", &CFATFileSystem::Check_Fbx,
     B({0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E, 0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B}), {}, {}, 2, 16,
     20971520, 0, false},
    {"M4b", &CFATFileSystem::Check_M4b, Cat(T("free"), B({0})), {}, {}, 2, 7, 36000000, 0, false},
    {"XAR", &CFATFileSystem::Check_XAR, Cat(Cat(Bytes(10, 0), B({3})), Bytes(7, 0)), {}, {}, 1, 18, 220000, 0, false},
    {"JP2", &CFATFileSystem::Check_JP2, B({0x80, 0xFF, 0xD9}), {}, {}, 1, 3, 700000, 0, false},
};

// A header must be one its validator accepts, because the reference goes straight to the search.
// Pdf's two zeros after the add keep its first sector out of the search.
const LookAhead kLookAhead[] = {
    {"Zip", &CFATFileSystem::Check_Zip, Cat(T("PK"), B({3, 4, 0x14})), Cat(T("PK"), B({5, 6, 0})), {}, 22, 5, 5,
     20480, false},
    {"Png", &CFATFileSystem::Check_Png, Cat(B({0x89}), Cat(T("PNG"), B({0x0D, 0x0A, 0x1A, 0x0A}))),
     Cat(T("IEND"), B({0xAE, 0x42, 0x60, 0x82})), {}, 8, 7, 8, 20480, false},
    {"Html", &CFATFileSystem::Check_Html, T("<html>"), T("</html>"), T("</HTML>"), 7, 5, 7, 20480, false},
    {"Rar", &CFATFileSystem::Check_Rar, Cat(T("Rar!"), B({0x1A})), B({0xC4, 0x3D, 0x7B, 0, 0x40, 7, 0}), {}, 7, 5, 7,
     40960, false},
    {"Xmp", &CFATFileSystem::Check_Xmp, T("<x:xmpmeta"), T("</x:xmp"), {}, 13, 5, 7, 1000, false},
    {"MP3", &CFATFileSystem::Check_MP3ID3, T("ID3"), T("TAG"), {}, 128, 3, 5, 20480, false},
    {"Pdf", &CFATFileSystem::check_Pdfs, T("%PDF"), T("%%EOF"), {}, 5, 0, 0, 102400, true},
};

// Random bytes drawn mostly from the marker's own bytes, so that partial
// markers abound, with whole markers planted at random places, many of
// them straddling a seam.
Bytes RandomData(std::mt19937& rng, size_t size, const Bytes& marker, const Bytes& also, uint32_t s,
                 int atLeast = 0) {
    Bytes alphabet = Cat(marker, also);
    alphabet.push_back(0x41);
    alphabet.push_back(0x00);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> noise(0, 255);
    Bytes data(size);
    for (auto& b : data) b = rng() % 4 ? alphabet[pick(rng)] : static_cast<unsigned char>(noise(rng));
    // The upper bound leaves room for the marker and `also` together. The subtraction is unsigned,
    // so size has to be larger than their sum.
    std::uniform_int_distribution<size_t> where(0, size - marker.size() - also.size() - 1);
    const int planted = atLeast + static_cast<int>(rng() % 4);
    for (int i = 0; i < planted; ++i) {
        size_t p = where(rng);
        if (rng() % 2) {  // across a seam
            // With s = 512, p = 600 and a four-byte marker, the seam is 1024 and the new p lies in
            // 1020 to 1023. At 1020 the marker ends exactly at the seam, which puts a following
            // `also` at the start of the next sector.
            const size_t seam = (p / s + 1) * s;
            p = seam - 1 - rng() % marker.size();
            // A seam near the end of the data can push the marker out, and it is then dropped, so
            // atLeast is a target and not a guarantee.
            if (p + marker.size() + also.size() > size) continue;
        }
        // One marker in three is followed directly by `also`, which produces the matches that
        // notFollowedBy must reject.
        kvtest::Put(data, p, rng() % 3 ? marker : Cat(marker, also));
    }
    return data;
}

class FooterSearch : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FooterSearch, CarryOverMatchesTheWholeBufferReference) {
    const uint32_t s = GetParam();
    // The seed is fixed per sector size, so a failing trial can be repeated. The rows share one
    // generator, and adding or moving a row changes the data of those after it.
    std::mt19937 rng(s * 7919u);
    for (const CarryOver& r : kCarryOver) {
        // Searches with large limits mostly get their occurrences (a miss
        // reads up to 36 MB).
        const bool large = r.limit > 4000000;
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(std::string(r.name) + " trial " + std::to_string(trial));
            // On 512-byte sectors the data is 12288 bytes, short of the smallest limit. On
            // 4096-byte sectors Hlp gets 20000 + 8192 = 28192 bytes, so markers can also land
            // beyond its limit.
            const size_t size = std::min<size_t>(r.limit + 2 * s, 24 * s);
            Bytes data = RandomData(rng, size, r.marker, r.notFollowedBy.empty() ? r.alt : r.notFollowedBy, s,
                                    large && trial > 0 ? static_cast<int>(r.occurrence) : 0);
            kvtest::ValidatorMedium medium(s);
            medium.PutSector(kHit, data);
            medium.Prime();
            kvtest::ValidatorEngine fs;
            EXPECT_EQ(ReferenceCarryOver(r, data, s), (fs.*r.validator)(Sec(kHit)));
        }
    }
}

// The limit: the last sector searched is the last that starts below it, and
// a marker starting there still counts when it straddles into the next.
TEST_P(FooterSearch, CarryOverLimitEdge) {
    const uint32_t s = GetParam();
    for (const CarryOver& r : kCarryOver) {
        // Large limits would need large media, and a toSectorEnd row does not return at + add,
        // which is what this test expects.
        if (r.limit > 300000 || r.toSectorEnd || r.marker.size() < 3) continue;
        const uint32_t lastEnd = (r.limit + s - 1) / s * s;  // end of the last sector searched
        // At lastEnd - 1 only the marker's first byte lies in the last searched sector; at lastEnd
        // the whole marker lies outside.
        for (uint32_t at : {lastEnd - 1, lastEnd}) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(at));
            Bytes data(lastEnd + 2 * s, 0x41);
            // Markers are laid backwards in steps of 64 bytes, so the deciding one stands at `at`.
            // Eml's first "Issue" at lastEnd - 64 is then within reach, but its second at lastEnd
            // is not, and the result is 0.
            for (uint32_t i = 0; i < r.occurrence; ++i) kvtest::Put(data, at - i * 64, r.marker);
            kvtest::ValidatorMedium medium(s);
            medium.PutSector(kHit + r.firstSector, data);
            medium.Prime();
            kvtest::ValidatorEngine fs;
            EXPECT_EQ(at == lastEnd ? 0u : at + r.add, (fs.*r.validator)(Sec(kHit)));
        }
    }
}

TEST_P(FooterSearch, LookAheadMatchesTheWholeBufferReference) {
    const uint32_t s = GetParam();
    std::mt19937 rng(s * 104729u);
    for (const LookAhead& r : kLookAhead) {
        for (int trial = 0; trial < 16; ++trial) {
            SCOPED_TRACE(std::string(r.name) + " trial " + std::to_string(trial));
            // Rar and Pdf have the largest sector counts, so after trial 0 they ask for at least
            // one marker to keep long misses rare.
            Bytes data = RandomData(rng, 16 * s, r.marker, r.laterMarker, s, r.sectors > 20480 && trial > 0 ? 1 : 0);
            // The header goes in last because it may overwrite random bytes or a planted marker.
            // The reference reads the same finished data, so both sides still agree.
            kvtest::Put(data, 0, r.header);
            kvtest::ValidatorMedium medium(s);
            medium.PutSector(kHit, data);
            medium.Prime();
            kvtest::ValidatorEngine fs;
            EXPECT_EQ(ReferenceLookAhead(r, data, s), (fs.*r.validator)(Sec(kHit)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Validators, FooterSearch, ::testing::Values(512u, 4096u));

// ---- Single validators' edge cases (512-byte sectors) ------------------------

struct Placed {
    uint32_t offset;  // from the hit's start
    Bytes bytes;
};
struct EdgeCase {
    const char* what;
    Validator validator;
    // Written in order, so a later entry overwrites an earlier one: the Gz case lays down 0x41
    // first and then sets its zero pairs into it.
    std::vector<Placed> bytes;
    ULONG32 expected;
    uint32_t dwgVersion = 0;
};

// Serves Jar and Zip alike, since Zip's five-byte marker is its beginning. Both add 22, the length
// of a ZIP end record without a comment.
const Bytes kEocd = Cat(T("PK"), B({5, 6, 0, 0, 0, 0}));
const Bytes kTrackEnd = B({0, 0xFF, 0x2F, 0});
const Bytes kDwg14Stage1 = B({0xE0, 0xDA, 0x92, 0xF8, 0x2B, 0xC9, 0xD7, 0xD7, 0x62, 0xA8, 0x35, 0xC0, 0x62, 0xBB, 0xEF, 0xD4});
// Twenty bytes with the four zeros, so a match at 3000 ends the file at 3020.
const Bytes kDwg14Stage2 = Cat(B({0x2B, 0x84, 0xDE, 0x31, 0xD7, 0x6C, 0x60, 0x40, 0xAC, 0xDB, 0xBF, 0xF6, 0xED, 0xC3, 0x55,
                                 0xFE}),
                               Bytes(4, 0));

// Expected values count from the hit's start. FH8 prefers the preview marker at 400 (400 + 12 =
// 412) to the other one at 300. In the stopped DWG 14 case the next drawing stands at 60416, the
// start of a sector, so the second sentinel at 70000 is not reached and the length stays 40000 +
// 16.
const EdgeCase kEdgeCases[] = {
    {"Jar record straddling the first seam", &CFATFileSystem::Check_Jar, {{510, kEocd}}, 532},
    {"Jar record inside a sector", &CFATFileSystem::Check_Jar, {{1000, kEocd}}, 1022},
    {"Midi end followed by MTrk across a seam is skipped", &CFATFileSystem::Check_Midi,
     {{1022, Cat(kTrackEnd, T("MTrk"))}, {3000, Cat(kTrackEnd, T("MTrX"))}}, 3004},
    {"Bkf ends 1024 bytes after the third SFMB", &CFATFileSystem::Check_Bkf,
     {{0, T("TAPE")}, {100, T("SFMB")}, {700, T("SFMB")}, {5000, T("SFMB")}}, 6024},
    {"Asx mixed capitals are no end", &CFATFileSystem::Check_Asx, {{50, T("</Asx>")}, {90, T("</asx>")}}, 97},
    {"FH8 falls back to its second marker", &CFATFileSystem::Check_FH8,
     {{0, T("AGD3")}, {9000, Cat(T("A"), B({1, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF}))}}, 9007},
    {"FH8 preview marker first", &CFATFileSystem::Check_FH8,
     {{400, T("PRVWAGD2")}, {300, Cat(T("A"), B({1, 0x1D, 0xFF, 0xFF, 0xFF, 0xFF}))}}, 412},
    {"Url Modified", &CFATFileSystem::Check_Url, {{0, T("[InternetShortcut]")}, {100, T("Modified")}}, 129},
    {"Url second CR LF", &CFATFileSystem::Check_Url, {{20, T("\r\n")}, {50, T("\r\n")}, {90, T("\r\n")}}, 52},
    {"Url nothing", &CFATFileSystem::Check_Url, {{20, T("\r\n")}}, 0},
    {"Pdf end straddling a seam", &CFATFileSystem::check_Pdfs, {{0, T("%PDF-1.4")}, {1534, T("%%EOF")}}, 1539},
    {"Pdf end in the first sector is not searched", &CFATFileSystem::check_Pdfs,
     {{0, T("%PDF-1.4")}, {100, T("%%EOF")}, {2000, T("%%EOF")}}, 2005},
    {"Zip record in the first sector", &CFATFileSystem::Check_Zip, {{0, Cat(T("PK"), B({3, 4, 0x0A}))}, {300, kEocd}},
     322},
    {"Zip record across the first seam is not found", &CFATFileSystem::Check_Zip,
     {{0, Cat(T("PK"), B({3, 4, 0x14}))}, {509, kEocd}, {2000, kEocd}}, 2022},
    {"Zip other version byte", &CFATFileSystem::Check_Zip, {{0, Cat(T("PK"), B({3, 4, 0x15}))}, {300, kEocd}}, 0},
    {"Png end in the first sector", &CFATFileSystem::Check_Png,
     {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}, {100, Cat(T("IEND"), B({0xAE, 0x42, 0x60, 0x82}))}}, 108},
    {"Xmp end in the first sector", &CFATFileSystem::Check_Xmp, {{0, T("<x:xmpmeta")}, {200, T("</x:xmp")}}, 213},
    {"Html capitals only from the second sector", &CFATFileSystem::Check_Html,
     {{0, T("<HTML>")}, {100, T("</HTML>")}, {700, T("</HTML>")}}, 707},
    {"Html small letters in the first sector", &CFATFileSystem::Check_Html,
     {{0, T("<!DOCTYPE html>")}, {100, T("</html>")}}, 107},
    {"Gz sixth pair at 700", &CFATFileSystem::Check_Gz,
     {{0, Bytes(512, 0x41)}, {0, B({0x1F, 0x8B, 8, 0})}, {100, B({0, 0, 0})}, {200, B({0, 0})}, {300, B({0, 0})},
      {400, B({0, 0})}, {512, Bytes(1024, 0x41)}, {700, B({0, 0})}},
     700},
    {"Gzip starts at the second sector", &CFATFileSystem::Check_Gzip,
     {{0, Bytes(1024, 0x41)}, {100, B({0, 0})}, {512 + 40, B({0, 0})}}, 556},
    {"Vsd ends with the occurrence's sector", &CFATFileSystem::Check_Vsd,
     {{0, Bytes(2048, 0x41)}, {1030, Cat(B({0x60}), Bytes(12, 0))}}, 1536},
    {"DWG 2000 sentinel", &CFATFileSystem::Check_DWG,
     {{0, T("AC1015")}, {3000, Cat(kDwg14Stage2, B({0x41}))}}, 3020, 15},
    {"DWG 14 two stages", &CFATFileSystem::Check_DWG,
     {{0, T("AC1014")}, {3000, kDwg14Stage1}, {8000, kDwg14Stage2}}, 8020, 14},
    {"DWG 14 stopped by the next drawing", &CFATFileSystem::Check_DWG,
     {{0, T("AC1014")}, {40000, kDwg14Stage1}, {60416, T("AC1014")}, {70000, kDwg14Stage2}}, 40016, 14},
    {"DWG 14 next drawing before stage 1", &CFATFileSystem::Check_DWG,
     {{0, T("AC1014")}, {1024, T("AC1014")}, {3000, kDwg14Stage1}}, 0, 14},
    {"DWG 12 sentinel", &CFATFileSystem::Check_DWG,
     {{0, T("AC1012")}, {5119, B({0x2B, 0xC9, 0xD7, 0xD7, 0x62, 0xA8, 0x35, 0xC0, 0x62, 0xBB, 0xEF, 0xD4})}}, 5131, 12},
};

TEST(FooterValidators, EdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium;
        for (const Placed& p : c.bytes) medium.Put(kHit * 512 + p.offset, p.bytes);
        medium.Prime();
        // Set for each case, also to 0, so that a DWG case's version does not carry over into the
        // next one.
        g_uiDWGVer = c.dwgVersion;
        kvtest::ValidatorEngine fs;
        EXPECT_EQ(c.expected, (fs.*c.validator)(Sec(kHit)));
    }
}

// DWG version 14 with its first sentinel and no second: the stored value at
// the limit.
TEST(FooterValidators, DwgStage2EndsAtTheLimitWithTheStoredValue) {
    kvtest::ValidatorMedium medium;
    medium.Put(kHit * 512, T("AC1014"));
    medium.Put(kHit * 512 + 40000, kDwg14Stage1);
    medium.Prime();
    g_uiDWGVer = 14;
    kvtest::ValidatorEngine fs;
    EXPECT_EQ(40016u, fs.Check_DWG(Sec(kHit)));
    // The bytes are the same as before and only the version differs, so the 0 comes from the
    // version alone.
    g_uiDWGVer = 9;
    EXPECT_EQ(0u, fs.Check_DWG(Sec(kHit)));
}

}  // namespace
