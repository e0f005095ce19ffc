// Validators that end a hit at a marker found in the sectors that follow its
// start. Most are one row of a table of carry-over searches; the look-ahead
// ones test a header first and search with a sector limit; the drawing
// validator picks its marker by version; the shortcut validator reads one
// sector.
#include "FATFileSystem.h"
#include "ValidatorReaders.h"

using kvval::FooterRule;
using kvval::LookAheadRule;
using kvval::Matches;

namespace {

// The carry-over searches: code, marker, second marker, bytes that must not
// follow the marker, the occurrence that ends the file, the bytes added to
// its offset, the byte limit, the sector of the hit where the search starts,
// and whether the file ends with the sector of the occurrence instead.
constexpr FooterRule kXar{162, KV_BYTES("\0\0\0\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0"), {}, {}, 1, 18, 220000, 0, false};
constexpr FooterRule kFh8{159, KV_BYTES("PRVWAGD2"), {}, {}, 1, 12, 220000, 0, false};
constexpr FooterRule kFh8Again{159, KV_BYTES("A\x01\x1D\xFF\xFF\xFF\xFF"), {}, {}, 1, 7, 220000, 0, false};
constexpr FooterRule kFh9{158, KV_BYTES("PRVWAGD2"), {}, {}, 1, 12, 220000, 0, false};
constexpr FooterRule kFh11{156, KV_BYTES("FlateDecode"), {}, {}, 1, 36, 220000, 0, false};
constexpr FooterRule kEmf{155, KV_BYTES("\x10\0\0\0\x14\0\0\0"), {}, {}, 1, 8, 220000, 0, false};
constexpr FooterRule kJp2{157, KV_BYTES("\x80\xFF\xD9"), {}, {}, 1, 3, 700000, 0, false};
constexpr FooterRule kPrm{153, KV_BYTES("6i 6.5i\x0A\0"), {}, {}, 1, 8, 2200000, 0, false};
constexpr FooterRule kMbx{144, KV_BYTES("\x0D\x0A</html>\x0D\x0A"), {}, KV_BYTES("From"), 1, 11, 2200000, 0, false};
constexpr FooterRule kMidi{143, KV_BYTES("\0\xFF\x2F\0"), {}, KV_BYTES("MTrk"), 1, 4, 2200000, 0, false};
constexpr FooterRule kM1v{123, KV_BYTES("\0\0\x01\xB7"), {}, {}, 1, 4, 2200000, 0, false};
constexpr FooterRule k3gpp2{152, KV_BYTES("END-VENDOR"), {}, {}, 1, 17, 20971520, 0, false};
constexpr FooterRule k3gpp{151, KV_BYTES("END-VENDOR"), {}, {}, 1, 16, 20971520, 0, false};
constexpr FooterRule kRa{149, KV_BYTES("ra4\0\0\0\x08"), {}, {}, 1, 15, 20971520, 0, false};
constexpr FooterRule kAi{150, KV_BYTES("%%EOF\x0D"), {}, {}, 1, 6, 20971520, 0, false};
constexpr FooterRule kRm{142, KV_BYTES("\0\0\x14\0\0\0\0\0\0\0\x01\0\0\0\0"), {}, {}, 1, 15, 20971520, 0, false};
constexpr FooterRule kJar{138, KV_BYTES("PK\x05\x06\0\0\0\0"), {}, {}, 1, 22, 20971520, 0, false};
constexpr FooterRule kFbx{124, KV_BYTES("\xF8\x5A\x8C\x6A\xDE\xF5\xD9\x7E\xEC\xE9\x0C\xE3\x75\x8F\x29\x0B"), {}, {}, 2, 16,
                          20971520, 0, false};
constexpr FooterRule kVsd{146, KV_BYTES("\x60\0\0\0\0\0\0\0\0\0\0\0\0"), {}, {}, 1, 0, 20971520, 0, true};
constexpr FooterRule kM4b{134, KV_BYTES("free\0"), {}, {}, 2, 7, 36000000, 0, false};
constexpr FooterRule kLwp{128, KV_BYTES("CM\xA5Hdr"), {}, {}, 1, 23, 8500000, 0, false};
constexpr FooterRule kGzip{141, KV_BYTES("\0\0"), {}, {}, 1, 516, 4000000, 1, false};
constexpr FooterRule kGz{139, KV_BYTES("\0\0"), {}, {}, 6, 0, 4000000, 0, false};
constexpr FooterRule kBkf{137, KV_BYTES("SFMB"), {}, {}, 3, 1024, 4000000, 0, false};
constexpr FooterRule kAsx{136, KV_BYTES("</ASX>"), KV_BYTES("</asx>"), {}, 1, 7, 150000, 0, false};
constexpr FooterRule kLso{135, KV_BYTES("\0\x1D\0\0\x1A"), {}, {}, 1, 17, 150000, 0, false};
constexpr FooterRule kEml{125, KV_BYTES("Issue"), {}, {}, 2, 61, 40000, 0, false};
constexpr FooterRule kHlp{127, KV_BYTES("\x10\0"), {}, {}, 1, 2, 20000, 0, false};
constexpr FooterRule kMp1{122, KV_BYTES("#\x0D\x0A\x1A"), {}, {}, 1, 4, 20480, 0, false};
constexpr FooterRule kArj{121, KV_BYTES("\x60\xEA\0\0"), {}, {}, 1, 4, 20480, 0, false};

// The look-ahead searches: code, marker, a marker that also counts from the
// second sector on, the bytes added to its offset, the first position and
// the end margin of the search in the first sector (margin 0: not searched),
// the further sectors searched, and whether the bytes read are the length
// when no marker is found.
constexpr LookAheadRule kMp3{80, KV_BYTES("TAG"), {}, 128, 3, 5, 20480, false};
constexpr LookAheadRule kPdf{12, KV_BYTES("%%EOF"), {}, 5, 0, 0, 102400, true};
constexpr LookAheadRule kRar{6, KV_BYTES("\xC4\x3D\x7B\0\x40\x07\0"), {}, 7, 5, 7, 40960, false};
constexpr LookAheadRule kHtml{11, KV_BYTES("</html>"), KV_BYTES("</HTML>"), 7, 5, 7, 20480, false};
constexpr LookAheadRule kZip{7, KV_BYTES("PK\x05\x06\0"), {}, 22, 5, 5, 20480, false};
constexpr LookAheadRule kPng{8, KV_BYTES("IEND\xAE\x42\x60\x82"), {}, 8, 7, 8, 20480, false};
constexpr LookAheadRule kXmp{11, KV_BYTES("</x:xmp"), {}, 13, 5, 7, 1000, false};

}  // namespace

// Runs a carry-over rule after announcing the hit with the rule's code.
#define KV_FOOTER_VALIDATOR(name, rule)                              \
    ULONG32 CFATFileSystem::name(_ULARGE_INTEGER start) {            \
        SendCheckFile((rule).code);                                  \
        return kvval::RunFooterRule(start.QuadPart, (rule));         \
    }

KV_FOOTER_VALIDATOR(Check_XAR, kXar)
KV_FOOTER_VALIDATOR(Check_FH9, kFh9)
KV_FOOTER_VALIDATOR(Check_FH11, kFh11)
KV_FOOTER_VALIDATOR(Check_EMF, kEmf)
KV_FOOTER_VALIDATOR(Check_JP2, kJp2)
KV_FOOTER_VALIDATOR(Check_Prm, kPrm)
KV_FOOTER_VALIDATOR(Check_Mbx, kMbx)
KV_FOOTER_VALIDATOR(Check_Midi, kMidi)
KV_FOOTER_VALIDATOR(Check_M1v, kM1v)
KV_FOOTER_VALIDATOR(Check_3gpp2, k3gpp2)
KV_FOOTER_VALIDATOR(Check_3gpp, k3gpp)
KV_FOOTER_VALIDATOR(Check_Ra, kRa)
KV_FOOTER_VALIDATOR(Check_Ai, kAi)
KV_FOOTER_VALIDATOR(Check_Rm, kRm)
KV_FOOTER_VALIDATOR(Check_Jar, kJar)
KV_FOOTER_VALIDATOR(Check_Fbx, kFbx)
KV_FOOTER_VALIDATOR(Check_Vsd, kVsd)
KV_FOOTER_VALIDATOR(Check_M4b, kM4b)
KV_FOOTER_VALIDATOR(Check_Lwp, kLwp)
KV_FOOTER_VALIDATOR(Check_Gzip, kGzip)
KV_FOOTER_VALIDATOR(Check_Gz, kGz)
KV_FOOTER_VALIDATOR(Check_Bkf, kBkf)
KV_FOOTER_VALIDATOR(Check_Asx, kAsx)
KV_FOOTER_VALIDATOR(Check_Lso, kLso)
KV_FOOTER_VALIDATOR(Check_Eml, kEml)
KV_FOOTER_VALIDATOR(Check_Hlp, kHlp)
KV_FOOTER_VALIDATOR(Check_Mp1, kMp1)
KV_FOOTER_VALIDATOR(Check_Arj, kArj)

#undef KV_FOOTER_VALIDATOR

// Two markers in turn: the preview record, or else the end record.
ULONG32 CFATFileSystem::Check_FH8(_ULARGE_INTEGER start) {
    SendCheckFile(kFh8.code);
    ULONG32 length = kvval::RunFooterRule(start.QuadPart, kFh8);
    return length != 0 ? length : kvval::RunFooterRule(start.QuadPart, kFh8Again);
}

namespace {

// The drawing's end sentinel by version; version 14 in two stages, stopped
// by the header of the next drawing of that version.
class DwgSearch {
public:
    explicit DwgSearch(uint32_t version) : version_(version) {
        switch (version) {
            case 9:
                marker_ = KV_BYTES("\x72\x2E\xB6\x56\x8C\xE0\x15\x66\x21\xCD\x06\xB2\xF5\x1F\xE6");
                add_ = 15;
                break;
            case 12:
                marker_ = KV_BYTES("\x2B\xC9\xD7\xD7\x62\xA8\x35\xC0\x62\xBB\xEF\xD4");
                add_ = 12;
                break;
            case 14:
                marker_ = KV_BYTES("\xE0\xDA\x92\xF8\x2B\xC9\xD7\xD7\x62\xA8\x35\xC0\x62\xBB\xEF\xD4");
                add_ = 16;
                break;
            case 15:
                marker_ = KV_BYTES("\x2B\x84\xDE\x31\xD7\x6C\x60\x40\xAC\xDB\xBF\xF6\xED\xC3\x55\xFE");
                add_ = 20;
                break;
            default:
                break;
        }
    }

    // Whether the version has a sentinel at all (the scan gives 9, 12, 14, 15).
    bool Known() const { return !marker_.empty(); }

    uint32_t Span() const { return static_cast<uint32_t>(marker_.size()); }
    uint32_t Next(const unsigned char* p, uint32_t from, uint32_t to) const {
        return kvval::NextByte(p, from, to, static_cast<unsigned char>(marker_[0]));
    }

    // Positions are tested in file order, so stage 2 starts right after the
    // stage-1 sentinel's first byte.
    bool Test(const unsigned char* p, uint32_t offset, uint32_t& result) {
        if (!Matches(p, marker_)) return false;
        if (version_ == 14 && !stage2_) {
            stored_ = offset + 16;
            stage2_ = true;
            marker_ = kStage2;
            add_ = 20;
            return false;
        }
        result = offset + add_;
        return true;
    }

    bool OnNextSector(const unsigned char* p, uint32_t& result) {
        if (version_ != 14 || !Matches(p, "AC1014")) return false;
        result = stage2_ ? stored_ : 0;
        return true;
    }

    uint32_t AtLimit() const { return version_ == 14 && stage2_ ? stored_ : 0; }

private:
    static constexpr std::string_view kStage2 =
        KV_BYTES("\x2B\x84\xDE\x31\xD7\x6C\x60\x40\xAC\xDB\xBF\xF6\xED\xC3\x55\xFE\0\0\0\0");
    uint32_t version_;
    std::string_view marker_;
    uint32_t add_ = 20;
    bool stage2_ = false;
    uint32_t stored_ = 0;
};

}  // namespace

ULONG32 CFATFileSystem::Check_DWG(_ULARGE_INTEGER start) {
    SendCheckFile(163);
    DwgSearch search(g_uiDWGVer);
    if (!search.Known()) return 0;
    return kvval::CarryOverScan(start.QuadPart, 2200000, search);
}

ULONG32 CFATFileSystem::Check_Url(_ULARGE_INTEGER start) {
    SendCheckFile(140);
    kvval::Sector s;
    s.Read(start.QuadPart);
    const uint32_t size = kvval::SectorBytes();
    for (uint32_t k = 0; k + 8 <= size; ++k)
        if (Matches(s.bytes + k, "Modified")) return k + 29;
    int pairs = 0;
    for (uint32_t j = 0; j + 2 <= size; ++j) {
        if (Matches(s.bytes + j, "\r\n") && ++pairs == 2) return j + 2;
    }
    return 0;
}

namespace {

bool IsMp3Header(const unsigned char* p) {
    if (Matches(p, "ID3")) return true;
    if (Matches(p, KV_BYTES("\xFF\xFB\x90")) && p[4] == 0) {
        for (unsigned char x : {0x40, 0x4C, 0x54, 0x6C, 0x74})
            if (p[3] == x) return true;
    }
    return Matches(p, KV_BYTES("\xFF\xFB\xA0\x64\x00"));
}

}  // namespace

// Reads the first sector, announces the hit, tests the header, searches.
#define KV_LOOKAHEAD_VALIDATOR(name, rule, headerTest)                          \
    ULONG32 CFATFileSystem::name(_ULARGE_INTEGER start) {                       \
        kvval::Sector first;                                                    \
        first.Read(start.QuadPart);                                             \
        SendCheckFile((rule).code);                                             \
        const unsigned char* p = first.bytes;                                   \
        if (!(headerTest)) return 0;                                            \
        return kvval::RunLookAheadRule(start.QuadPart, first.bytes, (rule));    \
    }

KV_LOOKAHEAD_VALIDATOR(Check_MP3ID3, kMp3, IsMp3Header(p))
KV_LOOKAHEAD_VALIDATOR(check_Pdfs, kPdf, Matches(p, "%PDF"))
KV_LOOKAHEAD_VALIDATOR(Check_Rar, kRar, Matches(p, KV_BYTES("Rar!\x1A")))
KV_LOOKAHEAD_VALIDATOR(Check_Html, kHtml,
                       Matches(p, "<!DOCTYPE ") || Matches(p, "<html>") || Matches(p, "<HTML>"))
KV_LOOKAHEAD_VALIDATOR(Check_Zip, kZip, Matches(p, KV_BYTES("PK\x03\x04")) && (p[4] == 0x14 || p[4] == 0x0A))
KV_LOOKAHEAD_VALIDATOR(Check_Png, kPng, Matches(p, KV_BYTES("\x89PNG\x0D\x0A\x1A\x0A")))
KV_LOOKAHEAD_VALIDATOR(Check_Xmp, kXmp, Matches(p, "<x:xmpmeta"))

#undef KV_LOOKAHEAD_VALIDATOR
