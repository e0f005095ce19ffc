// The sector scan of a volume: the known-header data file, the header test,
// hit sizing, the scan loop's messages (a recording callback), and saving a
// hit. Volumes are made by mkfs.fat; the headers that a case needs at given
// sectors are written into a copy of the volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Dio.h"
#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "OutputFile.h"
#include "SectorScan.h"
#include "SectorScanSupport.h"
#include "TestMedia.h"
#include "ValidatorReaders.h"

using namespace kvtest;

namespace {

// The data file as it must be installed: written out here from its layout,
// independently of the source the build generates it from.
const char kExpectedHeaders[] =
    "KVDATVer1\0" "0009"
    "\x01\x00\x00\x00" "\x03\x00" "BMP" "\x13\x00" "Windows Bitmap File" "\x00\x00" "\x02\x00" "BM" "\x00"
    "\x02\x00\x00\x00" "\x04\x00" "JPEG" "\x09\x00" "JPEG File" "\x00\x00" "\x03\x00" "\xFF\xD8\xFF" "\x00"
    "\x03\x00\x00\x00" "\x03\x00" "GIF" "\x09\x00" "GIF Image" "\x00\x00" "\x03\x00" "GIF" "\x00"
    "\x04\x00\x00\x00" "\x03\x00" "AVI" "\x08\x00" "RIFF AVI" "\x00\x00" "\x04\x00" "RIFF" "\x00"
    "\x05\x00\x00\x00" "\x03\x00" "EXE" "\x0B\x00" "Application" "\x00\x00" "\x02\x00" "MZ" "\x00"
    "\x06\x00\x00\x00" "\x04\x00" "TIFF" "\x09\x00" "TIFF (II)" "\x00\x00" "\x04\x00" "II*\x00" "\x00"
    "\x07\x00\x00\x00" "\x04\x00" "TIFF" "\x09\x00" "TIFF (MM)" "\x00\x00" "\x04\x00" "MM\x00*" "\x00"
    "\x08\x00\x00\x00" "\x03\x00" "OLE" "\x0D\x00" "OLE2 Document" "\x00\x00" "\x08\x00"
    "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" "\x00"
    "\x09\x00\x00\x00" "\x03\x00" "PSD" "\x08\x00" "PSD File" "\x00\x00" "\x04\x00" "8BPS" "\x00";

std::string InstalledHeaderFile() { return std::string(KV_APP_DIR) + "/Contents/FileHeader/KVHeaders.dat"; }

// Returns void because the ASSERT macros need that. A failed write therefore ends only this
// helper, and the calling test goes on with its failure already recorded.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that can't be opened gives an empty string, the same as an empty file. A test that must
// tell the two apart has to check for the file's existence itself.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites bytes in place: the file must already exist, since it is opened without create or
// truncate, and everything outside the written span stays as it was.
void PutBytes(const std::string& path, uint64_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)));
    close(fd);
}

// Points the engine's main bundle at `bundle` while it lives.
class BundleOverride {
public:
    // Copies the old value into old_ before setting the new one, because setenv may invalidate the
    // pointer that getenv returned.
    explicit BundleOverride(const std::string& bundle) {
        const char* old = std::getenv("KV_MAIN_BUNDLE");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("KV_MAIN_BUNDLE", bundle.c_str(), 1);
    }
    // An unset variable and one set to an empty text are different states, so had_ decides between
    // removing the variable and writing the old text back.
    ~BundleOverride() {
        if (had_) setenv("KV_MAIN_BUNDLE", old_.c_str(), 1);
        else unsetenv("KV_MAIN_BUNDLE");
    }

private:
    bool had_ = false;
    std::string old_;
};

// A bundle folder whose data file holds `bytes` (none when `present` is false).
std::string MakeBundle(const std::string& root, const std::string& bytes, bool present = true) {
    // The folder is made even when the data file is left out, so a missing-file case fails on the
    // file alone. An existing data file is not removed, so each caller passes a root of its own.
    const std::string bundle = root + "/Kestrelvault.app";
    EXPECT_EQ(0, std::system(("mkdir -p " + ShellQuote(bundle + "/Contents/FileHeader")).c_str()));
    if (present) WriteFile(KVKnownHeaderPath(bundle), bytes);
    return bundle;
}

// The data is full of zero bytes, so the length comes from the array and not from a terminator.
// The minus 1 drops the zero that the compiler adds behind the literal.
std::string ExpectedHeaderBytes() { return std::string(kExpectedHeaders, sizeof kExpectedHeaders - 1); }

// ---- The data file ---------------------------------------------------------------------

TEST(KnownHeaderFile, InstalledFileHoldsTheNineRecordsByteForByte) {
    // Guards the hand-written literal itself. There are 14 leading bytes, then nine records of 13
    // fixed bytes each plus their extension, description and signature: 37 + 29 + 28 + 28 + 29 +
    // 30 + 30 + 37 + 28 = 276, and 276 + 14 = 290.
    ASSERT_EQ(290u, sizeof kExpectedHeaders - 1);
    EXPECT_EQ(ExpectedHeaderBytes(), ReadAll(InstalledHeaderFile()));
}

// One data file and what loading it must give. Result 0 goes with nine list entries, blank ones
// included; result 8 goes with an empty list.
struct LoadCase {
    const char* name;
    std::string bytes;
    bool present;
    int result;
    std::vector<std::string> extensions;  // in list order
};

// The cases cut or alter one good file. The first 100 bytes run to the end of record 3's
// description (80 + 4 + 2 + 3 + 2 + 9), so GIF is still read and the six records after it come out
// blank. Ten bytes of magic are enough for a successful load with nine blank records, while nine
// bytes are refused.
std::vector<LoadCase> LoadCases() {
    const std::string good = ExpectedHeaderBytes();
    const std::vector<std::string> all = {"BMP", "JPEG", "GIF", "AVI", "EXE", "TIFF", "TIFF", "OLE", "PSD"};
    std::string tenth = good;
    // Index 9 is the zero that closes the magic, so the nine readable characters stay correct and
    // only the terminator is wrong.
    tenth[9] = 'x';
    std::string shortExtension = good;
    // Record 3 starts at 14 + 37 + 29 = 80. Its number and extension length take 6 bytes, so the
    // extension lies at 86 to 88 and this clears the F. The stored length still says 3, which
    // shows that the text's zero byte decides where it ends.
    shortExtension[80 + 6 + 2] = '\0';  // "GI" and a zero: record 3's text ends there
    return {
        {"exactly 290 bytes", good, true, 0, all},
        {"bytes after 290 change nothing", good + "trailing bytes", true, 0, all},
        {"a short extension ends at its zero byte", shortExtension, true, 0,
         {"BMP", "JPEG", "GI", "AVI", "EXE", "TIFF", "TIFF", "OLE", "PSD"}},
        // Records past the end of the file read as zeros.
        {"a file ending inside record 4", good.substr(0, 100), true, 0,
         {"BMP", "JPEG", "GIF", "", "", "", "", "", ""}},
        {"the magic alone", good.substr(0, 10), true, 0, {"", "", "", "", "", "", "", "", ""}},
        {"tenth byte not zero", tenth, true, 8, {}},
        {"nine bytes of magic", good.substr(0, 9), true, 8, {}},
        {"wrong magic", "KVDATVer2" + good.substr(9), true, 8, {}},
        {"empty file", "", true, 8, {}},
        {"missing file", "", false, 8, {}},
    };
}

TEST(KnownHeaderFile, LoadCasesAndThePreviousResults) {
    const std::string root = TempDir("kvheaders");
    const std::vector<LoadCase> cases = LoadCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const LoadCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the data file of one case from being found by another,
        // which matters most for the missing-file case.
        const std::string dir = root + "/" + std::to_string(i);
        BundleOverride bundle(MakeBundle(dir, c.bytes, c.present));
        CFAT16FileSystem fs;
        // Two entries are put in beforehand so that the emptiness check below means something. It
        // applies to the refused and missing files too, so a failed load also discards old hits.
        fs.m_AdvScanResults.resize(2);  // a previous scan's hits
        EXPECT_EQ(c.result, fs.CreateListofKnownHeaders());
        EXPECT_TRUE(fs.m_AdvScanResults.empty()) << "emptied before the file is opened";
        std::vector<std::string> extensions;
        // Building a string from the pointer stops at the first zero byte, so a blank record adds
        // an empty text and still counts as one entry.
        for (const _DatRecord& r : fs.m_KnownHeaders) extensions.push_back(r.extension);
        EXPECT_EQ(c.extensions, extensions);
        fs.FreeListOfHeaders();
    }
    std::system(("rm -rf " + ShellQuote(root)).c_str());
}

TEST(KnownHeaderFile, RecordsKeepTheirBuiltInLengthsAndLoadTwiceGivesNine) {
    BundleOverride bundle(KV_APP_DIR);
    CFAT16FileSystem fs;
    ASSERT_EQ(0, fs.CreateListofKnownHeaders());
    // The second load has to replace the first list. If it appended, the count below would be 18.
    ASSERT_EQ(0, fs.CreateListofKnownHeaders());
    ASSERT_EQ(9u, fs.m_KnownHeaders.size());
    // The list has no index access, so records are reached by stepping from the front: one step
    // gives record 2, and seven steps further down give record 8.
    const _DatRecord& jpeg = *std::next(fs.m_KnownHeaders.begin());
    EXPECT_EQ(4, jpeg.extensionLength);
    EXPECT_EQ(9, jpeg.descriptionLength);
    EXPECT_STREQ("JPEG File", jpeg.description);
    EXPECT_EQ(0, jpeg.signatureOffset);
    EXPECT_EQ(3, jpeg.signatureLength);
    // The comparison covers four bytes although the signature length is 3, so the buffer must also
    // reach at least one byte past the signature.
    EXPECT_EQ(0, std::memcmp(jpeg.signature, "\xFF\xD8\xFF\x00", 4)) << "zero-filled behind the signature";
    const _DatRecord& ole = *std::next(fs.m_KnownHeaders.begin(), 7);
    EXPECT_EQ(8, ole.signatureLength);
    EXPECT_EQ(0, std::memcmp(ole.signature, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    fs.FreeListOfHeaders();
    EXPECT_TRUE(fs.m_KnownHeaders.empty());
}

TEST(KnownHeaderFile, FoundBelowAnApplicationFolderOfAnyDepth) {
    // A folder path far beyond 256 bytes: the data file is still found.
    const std::string root = TempDir("kvdeep");
    std::string dir = root;
    // Each round adds 28 characters, or 29 once the number has two digits: 10 * 28 + 2 * 29 = 338
    // on top of the root. The path gets long while each single folder name stays short enough for
    // the file system.
    for (int i = 0; i < 12; ++i) dir += "/a-rather-long-folder-name-" + std::to_string(i);
    ASSERT_GT(dir.size(), 300u);
    BundleOverride bundle(MakeBundle(dir, ExpectedHeaderBytes()));
    CFAT16FileSystem fs;
    EXPECT_EQ(0, fs.CreateListofKnownHeaders());
    EXPECT_EQ(9u, fs.m_KnownHeaders.size());
    fs.FreeListOfHeaders();
    std::system(("rm -rf " + ShellQuote(root)).c_str());
}

// ---- The header test ---------------------------------------------------------------------

// A sector's bytes built from (offset, bytes) pieces over zeros.
struct Piece {
    size_t offset;
    std::string bytes;
};
// Pieces are copied in order, so a later one overwrites an earlier one where they overlap. Nothing
// checks the bounds: offset plus length must stay within 512.
std::vector<unsigned char> SectorOf(const std::vector<Piece>& pieces) {
    std::vector<unsigned char> p(512, 0);
    for (const Piece& piece : pieces) std::memcpy(p.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
    return p;
}

// Takes an explicit length because a string built from a plain literal ends at the first zero
// byte, which many signatures contain in the middle.
std::string S(const char* literal, size_t n) { return std::string(literal, n); }
// The argument must be a literal, since sizeof on a pointer would give the pointer's size. A
// literal is split where a letter from A to F follows a hex escape, as in the JP2 case, because
// the escape would otherwise swallow that letter.
#define B(literal) S(literal, sizeof(literal) - 1)

const std::string kOle = B("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");

// "VisioDocumen" in the low bytes of a UTF-16 text.
std::string VisioText() {
    std::string text;
    // Each letter is followed by a zero byte, so the 13 letters become 26 bytes and fill offsets
    // 128 to 153 of the sector that a case puts them in.
    for (char c : std::string("VisioDocument")) text += std::string(1, c) + '\0';
    return text;
}

// A small PE header in one sector: header at 128, optional header of 224
// bytes, 3 sections, the last one at 0x3000 with 0x1200 bytes: 0x4200.
std::vector<Piece> PeHeader() {
    // The offsets follow the PE layout. The value at 60 points to the signature at 128; the
    // section count is at 128 + 6 = 134 and the optional header size at 128 + 20 = 148. The
    // section table starts at 128 + 24 + 224 = 376, and with 40 bytes per entry the third section
    // is at 456. Its raw size at +16 and raw position at +20 give 0x3000 + 0x1200 = 0x4200.
    return {{0, "MZ"}, {60, Le32(128)}, {128, B("PE\0\0")}, {134, B("\x03\x00")}, {148, B("\xE0\x00")},
            {456 + 16, Le32(0x1200)}, {456 + 20, Le32(0x3000)}};
}

// One header and the hit it must give. The sectors k + 2 and k + 3 matter only to the OLE cases,
// which look beyond the header's own sector. The preliminary size is 0 where the header test reads
// no size from the header.
struct HeaderCase {
    const char* name;
    std::vector<Piece> sector;       // sector k = 0
    std::vector<Piece> sector2;      // k + 2
    std::vector<Piece> sector3;      // k + 3
    const char* type;                // null: no hit
    uint32_t preliminary;
    uint32_t dwgVersion;
};

// Where one name wins over another, the sector satisfies both tests, so the case fails if their
// order changes. RIFF takes its size field plus 8, so 13362 becomes 13370, and its type is still
// AVI for a WAVE form: the name WAV appears only when the hit is sized. For the OLE cases, the
// Visio types need the text as well as any code at offset 114; without it the hit falls back to
// XLS.
std::vector<HeaderCase> HeaderCases() {
    return {
        {"AI wins over PDF", {{0, "%PDF-1.4"}, {35, "Catalog"}}, {}, {}, "AI", 0, 0},
        {"PDF", {{0, "%PDF-1.4"}}, {}, {}, "PDF", 0, 0},
        {"MIDI wins over MID", {{0, "MThd"}, {26, "Creator:"}}, {}, {}, "MIDI", 0, 0},
        {"MID", {{0, "MThd"}}, {}, {}, "MID", 0, 0},
        {"JAR wins over ZIP", {{0, B("PK\x03\x04\x14")}, {30, "META-INF/"}}, {}, {}, "JAR", 0, 0},
        {"ZIP version 20", {{0, B("PK\x03\x04\x14")}}, {}, {}, "ZIP", 0, 0},
        {"ZIP version 10", {{0, B("PK\x03\x04\x0A")}}, {}, {}, "ZIP", 0, 0},
        {"PK 03 04 of another version", {{0, B("PK\x03\x04\x2D")}}, {}, {}, nullptr, 0, 0},
        {"DWG 14", {{0, "AC1014"}}, {}, {}, "DWG", 0, 14},
        {"DWG 9", {{0, "AC1009"}}, {}, {}, "DWG", 0, 9},
        {"AC1013 is none", {{0, "AC1013"}}, {}, {}, nullptr, 0, 0},
        {"MP3 frame", {{0, B("\xFF\xFB\x90\x40\x00")}}, {}, {}, "MP3", 0, 0},
        {"MP3 frame, wrong fifth byte", {{0, B("\xFF\xFB\x90\x40\x01")}}, {}, {}, nullptr, 0, 0},
        {"MP3 ID3", {{0, "ID3"}}, {}, {}, "MP3", 0, 0},
        {"MOV moov", {{4, "moov"}}, {}, {}, "MOV", 0, 0},
        {"MOV Pkip", {{4, "Pkip"}}, {}, {}, "MOV", 0, 0},
        {"MOV skip", {{0, "\x01\x02"}, {4, "skip"}}, {}, {}, "MOV", 0, 0},
        {"wide at 4 is none", {{4, "wide"}}, {}, {}, nullptr, 0, 0},
        {"CRW at 6", {{0, "II"}, {6, "HEAPCCDR"}}, {}, {}, "CRW", 0, 0},
        {"LWP at 16", {{16, "LWP7"}}, {}, {}, "LWP", 0, 0},
        {"M4B", {{3, " "}, {8, "M4B"}}, {}, {}, "M4B", 0, 0},
        {"NSF", {{0, B("\x1A\x00\x00")}, {16, "%"}, {43, B("\xFF")}}, {}, {}, "NSF", 0, 0},
        {"HTML doctype", {{0, "<!DOCTYPE html>"}}, {}, {}, "HTML", 0, 0},
        {"JP2", {{0, B("\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A\x00\x00\x00\x14" "ftypjp2")}}, {}, {}, "JP2", 0, 0},
        {"J6I", {{0, B("\x80\x3E" "DSCIM")}}, {}, {}, "J6I", 0, 0},
        {"AIFF by 16-bit samples", {{0, "FORM"}, {26, B("\x00\x10")}}, {}, {}, "AIFF", 0, 0},
        {"AIF by 8-bit samples", {{0, "FORM"}, {26, B("\x00\x08")}}, {}, {}, "AIF", 0, 0},
        {"PNG", {{0, B("\x89PNG\x0D\x0A\x1A\x0A")}}, {}, {}, "PNG", 0, 0},
        {"GZ", {{0, B("\x1F\x8B\x08\x00")}}, {}, {}, "GZ", 0, 0},
        {"GZIP", {{0, B("\x1F\x8B\x08\x08")}}, {}, {}, "GZIP", 0, 0},
        {"MDX", {{0, B("\x02")}, {20, B("\x02\x00\x00\x04\x01\x30\x20\x00")}}, {}, {}, "MDX", 0, 0},
        // Records of the data file.
        {"JPEG with an application marker", {{0, B("\xFF\xD8\xFF\xE1")}}, {}, {}, "JPEG", 0, 0},
        {"JPEG without one", {{0, B("\xFF\xD8\xFF\xDB")}}, {}, {}, nullptr, 0, 0},
        {"BMP", {{0, "BM"}, {2, Le32(1334)}, {14, B("\x28")}}, {}, {}, "BMP", 1334, 0},
        // A failed BMP check ends the walk: the MOV test is not reached.
        {"BMP with a V5 header", {{0, "BM"}, {4, "moov"}, {14, B("\x7C")}}, {}, {}, nullptr, 0, 0},
        {"RIFF", {{0, "RIFF"}, {4, Le32(13362)}, {8, "WAVE"}}, {}, {}, "AVI", 13370, 0},
        {"EXE with a PE header", PeHeader(), {}, {}, "EXE", 0x4200, 0},
        {"MZ without a PE header", {{0, "MZ"}, {60, Le32(128)}}, {}, {}, nullptr, 0, 0},
        {"TIFF little-endian", {{0, B("II*\x00")}}, {}, {}, "TIFF", 0, 0},
        {"TIFF big-endian", {{0, B("MM\x00*")}}, {}, {}, "TIFF", 0, 0},
        {"TIFF IIRO", {{0, "IIRO"}}, {}, {}, "TIFF", 0, 0},
        {"GIF", {{0, "GIF89a"}}, {}, {}, "GIF", 0, 0},
        // The OLE row and what the sectors after the header say.
        {"VSS", {{0, kOle}}, {{114, B("\xBF\x01")}, {128, VisioText()}}, {}, "VSS", 0, 0},
        {"VST", {{0, kOle}}, {{114, B("\xBC\x01")}, {128, VisioText()}}, {}, "VST", 0, 0},
        {"VSD", {{0, kOle}}, {}, {{128, VisioText()}}, "VSD", 0, 0},
        {"VSD without the text is XLS", {{0, kOle}}, {}, {}, "XLS", 0, 0},
        {"VSS without the text is XLS", {{0, kOle}}, {{114, B("\xBF\x01")}}, {}, "XLS", 0, 0},
        {"zeros", {}, {}, {}, nullptr, 0, 0},
    };
}

// An engine reading a scratch volume of 512-byte sectors whose sectors 0, 2
// and 3 hold a case's bytes.
class HeaderTest : public ::testing::Test {
protected:
    // Gives the engine a fresh 64-sector image without going through its own volume setup: handle
    // and sector size are set directly. Sector 1 is not written because no case has bytes for it.
    void Load(const HeaderCase& c) {
        image_ = std::make_unique<ScratchImage>();
        image_->Extend(64 * 512);
        const std::vector<unsigned char> s0 = SectorOf(c.sector), s2 = SectorOf(c.sector2), s3 = SectorOf(c.sector3);
        image_->Write(0, s0.data(), 512);
        image_->Write(2 * 512, s2.data(), 512);
        image_->Write(3 * 512, s3.data(), 512);
        // Closes the handle of the previous case before it is overwritten, otherwise a descriptor
        // would leak for each case.
        fs_.m_Sector.m_Dio.Close();
        fs_.m_Sector.m_Dio.m_Handle = open(image_->Path().c_str(), O_RDONLY | O_CLOEXEC);
        // Strictly greater than 0, since a handle value of 0 is what a closed source shows in
        // these tests.
        ASSERT_GT(fs_.m_Sector.m_Dio.m_Handle, 0);
        fs_.m_BytesPerSector = 512;
        PrimeValidatorReaders(fs_.m_Sector, 512);
    }
    // Runs even when a fatal assertion leaves the test early, so neither the handle nor the loaded
    // records outlive the test.
    void TearDown() override {
        fs_.m_Sector.m_Dio.Close();
        fs_.FreeListOfHeaders();
    }

    CFAT16FileSystem fs_;
    std::unique_ptr<ScratchImage> image_;
};

TEST_F(HeaderTest, EachSignatureNamesItsHitInTableOrder) {
    BundleOverride bundle(KV_APP_DIR);
    ASSERT_EQ(0, fs_.CreateListofKnownHeaders());
    size_t count = 0;
    const KVBuiltInSignature* builtIns = KVVolumeBuiltInSignatures(count);
    // Built once, after the records are loaded, and then used for all cases: the dispatch depends
    // on the record list and the built-in table, not on the volume.
    const KVHeaderDispatch dispatch(fs_.m_KnownHeaders, builtIns, count);
    std::vector<unsigned char> work(512);
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        Load(c);
        const std::vector<unsigned char> p = SectorOf(c.sector);
        // A new hit for each case, so a type text left by the previous one can't pass for a
        // result.
        KVSectorHit hit;
        // The return value 0 means that the test ran without a read error. Whether something was
        // found is told only by the type text.
        ASSERT_EQ(0, fs_.TestSectorHeader(dispatch, p.data(), 0, work.data(), hit));
        // EXPECT_STREQ accepts null on both sides and treats null as different from any text, so a
        // case with a null type demands that there is no hit.
        EXPECT_STREQ(c.type, hit.typeText);
        // The quick test is checked in one direction only. It may let a sector through that turns
        // out to be nothing, but it must not reject one that has a hit.
        if (c.type) {
            EXPECT_TRUE(dispatch.MayMatch(p.data())) << "the loop's quick test lets the header through";
            EXPECT_EQ(c.preliminary, hit.preliminary);
            EXPECT_EQ(c.dwgVersion, hit.dwgVersion);
        }
    }
}

// Declared ahead because the next test needs it, while the definition stands beside the test whose
// cases explain its contents.
std::list<_DatRecord> RecordsWithJpegSeventh();

TEST(HeaderDispatch, SameResultAsTryingEveryTestInOrder) {
    // The first-byte lists against a plain walk of the records and the
    // built-ins, on sectors that start with every byte value and carry bytes
    // that several tests look at.
    size_t count = 0;
    const KVBuiltInSignature* builtIns = KVVolumeBuiltInSignatures(count);
    CFAT16FileSystem owner;  // releases the records
    // The records are included so that their steps are mixed into the lists. The comparison below
    // must then pick the built-in steps out of them.
    owner.m_KnownHeaders = RecordsWithJpegSeventh();
    const KVHeaderDispatch dispatch(owner.m_KnownHeaders, builtIns, count);
    for (int first = 0; first < 256; ++first) {
        for (size_t b = 0; b < count; ++b) {
            // A sector with the bytes of built-in b, its first byte replaced.
            std::vector<unsigned char> p(512, 0);
            // All pieces are copied first and byte 0 is replaced afterwards. In the other order a
            // piece at offset 0 would undo the replacement.
            for (uint8_t i = 0; i < builtIns[b].pieceCount; ++i)
                std::memcpy(p.data() + builtIns[b].pieces[i].offset, builtIns[b].pieces[i].bytes,
                            builtIns[b].pieces[i].length);
            p[0] = static_cast<unsigned char>(first);
            // The table's size serves as the value for no match, since valid indexes end at count
            // - 1. Both searches use it, so two searches that find nothing compare as equal.
            size_t expected = count;
            for (size_t j = 0; j < count && expected == count; ++j)
                if (KVMatchesSignature(builtIns[j], p.data())) expected = j;
            size_t got = count;
            // Only the steps filed under this first byte are walked. A step's code is an index
            // into the built-in table unless the record bit is set, so that bit has to be tested
            // before the code is used as an index.
            for (auto s = dispatch.StepsBegin(p[0]); s != dispatch.StepsEnd(p[0]) && got == count; ++s)
                if (!(s->code & KVHeaderDispatch::kRecordStep) && KVMatchesSignature(builtIns[s->code], p.data()))
                    got = s->code;
            ASSERT_EQ(expected, got) << "first byte " << first << ", built-in " << b;
            // A sector that a built-in recognises must also pass the quick test, or the scan loop
            // would skip it before any step is tried.
            if (expected != count) {
                ASSERT_TRUE(dispatch.MayMatch(p.data())) << "the quick bytes let it through";
            }
        }
    }
    owner.FreeListOfHeaders();
}

// Nine in-memory records; record 7 is a JPEG record here, so that its
// failed marker check can be seen to skip the built-ins.
std::list<_DatRecord> RecordsWithJpegSeventh() {
    auto text = [](const std::string& s) {
        // The extra byte and the value-initialising parentheses end each text with a zero, so the
        // same helper serves texts read as strings and signatures read by length. The arrays are
        // raw heap memory: the test hands the list to an engine and calls FreeListOfHeaders.
        char* p = new char[s.size() + 1]();
        std::memcpy(p, s.data(), s.size());
        return p;
    };
    // The last three signatures are prefixes of one another. A sector starting FF D8 FF fits
    // records 7, 8 and 9 at once, so the reported name shows which was tried first and accepted.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"R1", "\x01\x01"}, {"R2", "\x02\x02"}, {"R3", "\x03\x03"}, {"R4", "\x04\x04"}, {"R5", "\x05\x05"},
        {"R6", "\x06\x06"}, {"JPEG", "\xFF\xD8\xFF"}, {"R8", "\xFF\xD8"}, {"R9", "\xFF"}};
    std::list<_DatRecord> list;
    for (const auto& r : records) {
        _DatRecord d;
        d.extensionLength = static_cast<int16_t>(r.first.size());
        d.extension = text(r.first);
        d.descriptionLength = 0;
        // An empty description still gets its own one-byte array, so each pointer in the record
        // refers to allocated memory.
        d.description = text("");
        d.signatureOffset = 0;
        d.signatureLength = static_cast<int16_t>(r.second.size());
        d.signature = reinterpret_cast<unsigned char*>(text(r.second));
        d.flag = 0;
        list.push_back(d);
    }
    return list;
}

// The order that these cases fix is records 1 to 7, then the built-ins, then record 8. Most
// sectors fit more than one test, so a changed order shows up as a different name.
TEST(HeaderDispatch, RecordOrderAroundTheBuiltIns) {
    CFAT16FileSystem fs;
    fs.m_KnownHeaders = RecordsWithJpegSeventh();
    // No volume is opened here; the cases are decided by the bytes of the header sector alone.
    fs.m_BytesPerSector = 512;
    size_t count = 0;
    const KVBuiltInSignature* builtIns = KVVolumeBuiltInSignatures(count);
    const KVHeaderDispatch dispatch(fs.m_KnownHeaders, builtIns, count);
    std::vector<unsigned char> work(512);
    struct Case {
        const char* name;
        std::vector<Piece> sector;
        const char* type;
    } cases[] = {
        // Record 7 matches by its bytes and fails its marker check: the
        // built-ins (MOV at 4) are not tried, record 8 is.
        {"record 7 fails its check", {{0, B("\xFF\xD8\xFF\xDB")}, {4, "moov"}}, "R8"},
        {"record 7 passes", {{0, B("\xFF\xD8\xFF\xE0")}, {4, "moov"}}, "JPEG"},
        // Record 7 does not match: the built-ins come before record 8.
        {"record 7 does not match", {{0, B("\xFF\xD8\x00")}, {4, "moov"}}, "MOV"},
        {"nothing but record 8", {{0, B("\xFF\xD8\x00")}}, "R8"},
        {"record 9 is never tried", {{0, B("\xFF\x00")}}, nullptr},
        {"record 1 comes first", {{0, B("\x01\x01")}, {4, "moov"}}, "R1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> p = SectorOf(c.sector);
        KVSectorHit hit;
        ASSERT_EQ(0, fs.TestSectorHeader(dispatch, p.data(), 0, work.data(), hit));
        EXPECT_STREQ(c.type, hit.typeText);
    }
    fs.FreeListOfHeaders();
}

// ---- Sizing helpers ---------------------------------------------------------------------

TEST(HitSizing, BoundInBytesSaturatesInsteadOfWrapping) {
    // The arguments are a start sector, an end sector that is not included, and the sector size:
    // (11 - 10) * 512 = 512.
    EXPECT_EQ(512u, KVBoundBytes(10, 11, 512));
    EXPECT_EQ(0u, KVBoundBytes(10, 10, 512));
    // 2^32 / 512 is 8388608 sectors, and one more makes 2^32 + 512 bytes. Cut to 32 bits that
    // would be 512, a believable but far too small size, so the largest 32-bit value is expected
    // instead.
    EXPECT_EQ(0xFFFFFFFFu, KVBoundBytes(0, (1ull << 32) / 512 + 1, 512)) << "4 GiB and one sector";
    // One sector less than 4 GiB still fits into 32 bits and has to come out exactly, which shows
    // that the limit does not set in too early.
    EXPECT_EQ(0xFFFFFE00u, KVBoundBytes(0, (1ull << 32) / 512 - 1, 512));
    EXPECT_EQ(0xFFFFFFFFu, KVBoundBytes(0, 1ull << 40, 4096));
}

TEST(HitSizing, RawPhotoExtensionsByMakerCode) {
    const std::pair<uint32_t, const char*> table[] = {{1, "NEF"}, {2, "SR2"}, {3, "PEF"}, {4, "CR2"},
                                                      {5, "ORF"}, {6, "KDC"}, {7, "TIFF"}, {8, "DCR"},
                                                      {10, "SRF"}, {20, "MOS"}, {21, "DNG"}};
    for (const auto& entry : table) EXPECT_STREQ(entry.second, KVRawPhotoExtension(entry.first));
    // Codes outside the table give null, so a caller has to check before using the text. 0 lies
    // below the first code and 9 in the gap between 8 and 10.
    EXPECT_EQ(nullptr, KVRawPhotoExtension(0));
    EXPECT_EQ(nullptr, KVRawPhotoExtension(9));
}

TEST(HitSizing, TypeTextsWithoutARuleTakeTheBound) {
    // "tiff" in lower case is no TIFF: the fallback gives the bound.
    CFAT16FileSystem fs;
    fs.m_BytesPerSector = 512;
    // The number in a hit's name comes from this global counter, which other tests advance too.
    // Without the reset the name 1.tiff would depend on the order of the tests.
    ulFileCount = 0;
    KVSectorHit hit;
    hit.typeText = "tiff";
    hit.firstSector = 100;
    // The second argument is the sector where the hit must end at the latest, so the bound is (103
    // - 100) * 512 = 1536 bytes.
    ASSERT_EQ(0, fs.SizeAndReportHit(hit, 103));
    ASSERT_EQ(1u, fs.m_AdvScanResults.size());
    EXPECT_STREQ("1.tiff", fs.m_AdvScanResults[0].name.c_str());
    EXPECT_EQ(3u * 512, fs.m_AdvScanResults[0].length);
    EXPECT_EQ(100u, fs.m_AdvScanResults[0].firstSector.QuadPart);
    // A stop before sizing: 102, nothing reported.
    fs.SetPauseContinueStop(KV_SCAN_STOP);
    EXPECT_EQ(KV_FREE_NOT_TESTED, fs.SizeAndReportHit(hit, 105));
    EXPECT_EQ(1u, fs.m_AdvScanResults.size());
}

// ---- The scan loop's messages ----------------------------------------------------------

// A FAT16 engine whose scan range is cut to `range` sectors after the first
// data sector (a real volume has at least 4,085 clusters).
class RangeVolume : public CFAT16FileSystem {
public:
    explicit RangeVolume(uint32_t range) : m_Range(range) {}
    // The base class must run first because it computes the first data sector that the cut is
    // measured from. A range of 0 leaves the volume at its full size.
    void DSComputation() override {
        CFAT16FileSystem::DSComputation();
        if (m_Range) m_TotalSectors = m_FirstDataSector + m_Range;
    }
    uint32_t m_Range;
};

// A RIFF header, which the AVI record finds: sized by its size field (the
// J6I and BMP headers are in SectorScanSupport.h).
std::string Riff(uint32_t size, const char* form) { return "RIFF" + Le32(size) + form; }

// Sectors count from the start of the data area, so a case does not depend on how large the FAT
// and the root directory are. The test adds the offset when it writes the bytes.
struct Placed {
    uint64_t sector;  // from the first data sector
    std::string bytes;
};

// Good uses the installed file. Missing gives a bundle folder without the data file, and Damaged
// gives one whose tenth byte is not zero.
enum class DataFile { Good, Missing, Damaged };

// One scan and all that can be seen of it. In the trace, STEP1 xN stands for N step messages in a
// row, NOF carries the number of hits kept so far and FIN the final number. A value of -1 for
// stopAfterSteps or failAt turns that event off.
struct TraceCase {
    const char* name;
    uint32_t range;
    std::vector<Placed> headers;
    std::vector<std::string> trace;
    std::vector<std::string> hits;                          // "name@sector+length"
    std::vector<std::pair<uint64_t, uint64_t>> reads;       // data-area reads (sector, count)
    int result = 0;
    int initialState = KV_SCAN_RUN;
    int64_t stopAfterSteps = -1;
    DataFile dataFile = DataFile::Good;
    int64_t failAt = -1;
    int failErrno = 0;
    bool removeDevice = false;
};

// A hit is sized only when the next header or the end of the range gives its bound, so each NOF
// comes later than the sector that holds the header. J6I hits have the length 196608 whatever the
// bound is, and they cause no extra read. BMP and RIFF hits have their header sector read once
// more for sizing, which explains the single-sector entries in the read lists.
std::vector<TraceCase> TraceCases() {
    std::vector<TraceCase> cases;
    {
        TraceCase c;
        c.name = "a range shorter than one read, a header in its last sector";
        c.range = 100;
        c.headers = {{10, J6i()}, {99, Bmp(200)}};
        // Both NOF messages follow all 100 steps. The header in sector 99 closes the hit at 10,
        // and the end of the range then closes the hit at 99.
        c.trace = {"RANGE 100", "STEP1 x100", "NOF 1", "NOF 2", "STEP0", "FIN 2"};
        c.hits = {"1.J6I@10+196608", "2.BMP@99+200"};
        c.reads = {{0, 100}, {99, 1}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "exactly two reads, headers in adjacent sectors across them";
        c.range = 4096;
        c.headers = {{2047, Bmp(512)}, {2048, J6i()}};
        // The BMP sits in the last sector of the first read, and its bound is known only after
        // step 2049, in the second read. The bound is one sector, which its 512 bytes just fill.
        // Its header is then no longer in the buffer and sector 2047 is read again.
        c.trace = {"RANGE 4096", "STEP1 x2049", "NOF 1", "STEP1 x2047", "NOF 2", "STEP0", "FIN 2"};
        c.hits = {"1.BMP@2047+512", "2.J6I@2048+196608"};
        c.reads = {{0, 2048}, {2048, 2048}, {2047, 1}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "two reads and one sector more";
        c.range = 4097;
        // The bitmap's 96 * 512 = 49152 bytes reach exactly up to the header in sector 4096, so it
        // is kept. The odd sector at the end becomes a read of its own.
        c.headers = {{4000, Bmp(96 * 512)}, {4096, J6i()}};
        c.trace = {"RANGE 4097", "STEP1 x4097", "NOF 1", "NOF 2", "STEP0", "FIN 2"};
        c.hits = {"1.BMP@4000+49152", "2.J6I@4096+196608"};
        c.reads = {{0, 2048}, {2048, 2048}, {4096, 1}, {4000, 1}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "adjacent headers: the first is bounded by one sector";
        c.range = 100;
        c.headers = {{10, Bmp(513)}, {11, Bmp(512)}, {12, J6i()}};
        // The bitmap at 10 claims 513 bytes but has 512 before the next header, so it is dropped
        // without a message. The first NOF comes after step 13, when sector 12 closes the hit at
        // 11. Numbers are given only to kept hits, so that one is named 1.BMP.
        c.trace = {"RANGE 100", "STEP1 x13", "NOF 1", "STEP1 x87", "NOF 2", "STEP0", "FIN 2"};
        c.hits = {"1.BMP@11+512", "2.J6I@12+196608"};
        c.reads = {{0, 100}, {10, 1}, {11, 1}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "RIFF forms of the AVI record";
        c.range = 100;
        // WAVE: the RIFF size and 8, whatever the bound; F8 FF FF FF wraps
        // to 0 and is dropped; AVI: kept only when it fits before the next
        // header (513 > one sector, 511 fits).
        c.headers = {{10, Riff(13362, "WAVE")}, {11, Riff(0xFFFFFFF8u, "WAVE")}, {12, Riff(505, "AVI ")},
                     {13, Riff(503, "AVI ")}, {14, J6i()}};
        // After step 12 the header at 11 closes the WAVE hit. Steps 13 and 14 close the hits at 11
        // and 12, which are both dropped, and step 15 closes the one at 13. That gives 12 + 3 + 85
        // = 100 steps.
        c.trace = {"RANGE 100", "STEP1 x12", "NOF 1", "STEP1 x3", "NOF 2", "STEP1 x85", "NOF 3", "STEP0", "FIN 3"};
        c.hits = {"1.WAV@10+13370", "2.AVI@13+511", "3.J6I@14+196608"};
        c.reads = {{0, 100}, {10, 1}, {11, 1}, {12, 1}, {13, 1}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "stop with a hit pending";
        c.range = 4096;
        c.headers = {{3, J6i()}, {5, J6i()}};
        c.stopAfterSteps = 10;
        // The stop set after 10 steps takes effect between reads: the first 2048 sectors are
        // finished (6 + 2042) and the second read does not happen. The hit at 5 still waits for
        // its bound, so it is given up, the result is KV_FREE_NOT_TESTED and there is no STEP0.
        c.trace = {"RANGE 4096", "STEP1 x6", "NOF 1", "STEP1 x2042", "FIN 1"};
        c.hits = {"1.J6I@3+196608"};
        c.reads = {{0, 2048}};
        c.result = KV_FREE_NOT_TESTED;
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "stop with no hit pending";
        c.range = 4096;
        c.headers = {{3000, J6i()}};
        c.stopAfterSteps = 10;
        // With nothing pending the stop counts as a normal end: the result stays 0 and STEP0 is
        // sent. The header at 3000 lies in the second read and is not reached.
        c.trace = {"RANGE 4096", "STEP1 x2048", "STEP0", "FIN 0"};
        c.reads = {{0, 2048}};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "started while the state is still 2";
        c.range = 4096;
        c.headers = {{3, J6i()}};
        // The scan does not set the state back to running by itself. It ends with result 0 before
        // the first read, so a caller has to reset the state before starting again.
        c.initialState = KV_SCAN_STOP;
        c.trace = {"RANGE 4096", "STEP0", "FIN 0"};
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "data file missing";
        c.range = 100;
        c.headers = {{3, J6i()}};
        c.dataFile = DataFile::Missing;
        // The range is announced before the data file is loaded, so a receiver can get RANGE with
        // neither STEP0 nor FIN behind it. The return value is then the only sign of the end.
        c.trace = {"RANGE 100"};
        c.result = KV_ERR_HEADER_FILE;
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "data file damaged";
        c.range = 100;
        c.dataFile = DataFile::Damaged;
        c.trace = {"RANGE 100"};
        c.result = KV_ERR_HEADER_FILE;
        cases.push_back(c);
    }
    // Both codes give the same messages, and the hit still pending at 5 is lost in both. Only the
    // result differs: EIO is reported as KV_ERR_READ, while ENXIO is passed through.
    for (int code : {EIO, ENXIO}) {
        TraceCase c;
        c.name = code == EIO ? "I/O error, device present" : "ENXIO, device still present";
        c.range = 4096;
        c.headers = {{3, J6i()}, {5, J6i()}};
        c.failAt = 2048;
        c.failErrno = code;
        c.trace = {"RANGE 4096", "STEP1 x6", "NOF 1", "STEP1 x2042", "FIN 1"};
        c.hits = {"1.J6I@3+196608"};
        c.reads = {{0, 2048}, {2048, 2048}};
        c.result = code == EIO ? KV_ERR_READ : ENXIO;
        cases.push_back(c);
    }
    {
        TraceCase c;
        c.name = "read error, device gone";
        c.range = 4096;
        c.headers = {{3, J6i()}, {5, J6i()}};
        c.failAt = 2048;
        c.failErrno = ENXIO;
        // The error code is the same as in the ENXIO case above. What turns the closing FIN into
        // GONE is that the image has been deleted by the time the engine looks for it.
        c.removeDevice = true;
        c.trace = {"RANGE 4096", "STEP1 x6", "NOF 1", "STEP1 x2042", "GONE"};
        c.hits = {"1.J6I@3+196608"};  // kept by the engine, not handed over
        c.reads = {{0, 2048}, {2048, 2048}};
        c.result = ENXIO;
        cases.push_back(c);
    }
    return cases;
}

class SectorScanTrace : public ::testing::Test {
protected:
    // The volume is formatted once per suite and afterwards only copied. Its 16384 KiB in clusters
    // of 4 * 512 bytes give just under 8192 clusters, which is well inside FAT16. The fixed volume
    // ID and SOURCE_DATE_EPOCH make the image the same on every run.
    static void SetUpTestSuite() {
        dir_ = TempDir("kvsectorscan");
        base_ = dir_ + "/base.img";
        ASSERT_EQ(0, std::system(("SOURCE_DATE_EPOCH=1704067200 mkfs.fat -F 16 -S 512 -s 4 -i 4b56d001 -C " +
                                  ShellQuote(base_) + " 16384 >/dev/null")
                                     .c_str()));
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + ShellQuote(dir_)).c_str()); }
    // Shared with the suite derived from this class. Suites run one after the other, and each
    // one's setup assigns a new folder, so the values belong to whichever suite is running.
    static std::string dir_, base_;
};
std::string SectorScanTrace::dir_, SectorScanTrace::base_;

TEST_F(SectorScanTrace, MessagesResultsAndReads) {
    const std::string good = ReadAll(InstalledHeaderFile());
    std::string damaged = good;
    damaged[9] = '1';
    int index = 0;
    for (const TraceCase& c : TraceCases()) {
        SCOPED_TRACE(c.name);
        const std::string image = dir_ + "/case" + std::to_string(++index) + ".img";
        ASSERT_EQ(0, std::system(("cp " + ShellQuote(base_) + " " + ShellQuote(image)).c_str()));
        RangeVolume fs(c.range);
        // This first initialisation serves only to learn where the data area starts. The engine is
        // closed again before the headers are written, so the scan opens the finished image
        // itself.
        ASSERT_EQ(0, fs.Initialize(CStringA(image.c_str()), nullptr));
        const uint64_t dataStart = uint64_t(fs.m_FirstDataSector) * 512;
        fs.DeInitialize();
        for (const Placed& h : c.headers) PutBytes(image, dataStart + h.sector * 512, h.bytes);

        const std::string bundleRoot = dir_ + "/bundle" + std::to_string(index);
        BundleOverride bundle(c.dataFile == DataFile::Good
                                  ? std::string(KV_APP_DIR)
                                  : MakeBundle(bundleRoot, damaged, c.dataFile == DataFile::Damaged));
        SeamGuard guard;
        // The spy needs the start of the data area to turn byte offsets into the sector numbers
        // used in the cases. It is installed after the image has been prepared, so the recorded
        // reads are those of the scan.
        g_spy.dataStart = dataStart;
        g_spy.failAt = c.failAt;
        g_spy.failErrno = c.failErrno;
        if (c.removeDevice) g_spy.removeOnFailure = image;
        KVSetPreadFunction(SpyPread);
        g_recorder = Recorder();
        // The recorder gets the engine so that it can request the stop from inside the callback
        // once the given number of steps has arrived.
        g_recorder.engine = &fs;
        g_recorder.stopAfterSteps = c.stopAfterSteps;
        fs.SetPauseContinueStop(c.initialState);
        // The cases that fail early expect no hits at all, so this entry also proves that the old
        // list is cleared when the data file can't be loaded.
        fs.m_AdvScanResults.resize(1);  // a previous scan's hit

        // SectorScan takes a pointer to writable characters, so it gets a copy with its own
        // terminator instead of the string's constant buffer.
        std::vector<char> path(image.begin(), image.end());
        path.push_back('\0');
        EXPECT_EQ(c.result, fs.SectorScan(path.data(), RecordScan));
        EXPECT_EQ(c.trace, g_recorder.lines);
        std::vector<std::string> hits;
        // Stored sectors count from the start of the volume. Subtracting the first data sector
        // puts them on the same footing as the cases.
        for (const _AdvanvedScan& r : fs.m_AdvScanResults)
            hits.push_back(std::string(r.name.c_str()) + "@" +
                           std::to_string(r.firstSector.QuadPart - fs.m_FirstDataSector) + "+" +
                           std::to_string(r.length));
        EXPECT_EQ(c.hits, hits);
        EXPECT_EQ(c.reads, g_spy.reads);
        EXPECT_EQ(0, fs.m_Sector.m_Dio.m_Handle) << "the scan closes its source";
    }
}

TEST_F(SectorScanTrace, StepCountEqualsTheRangeAndOpenFailuresSendNothing) {
    RangeVolume fs(0);  // the whole volume
    BundleOverride bundle(KV_APP_DIR);
    g_recorder = Recorder();
    std::vector<char> path(base_.begin(), base_.end());
    path.push_back('\0');
    EXPECT_EQ(0, fs.SectorScan(path.data(), RecordScan));
    // Can only be read after the scan, which fills in both values. A freshly formatted volume has
    // no headers in its data area, so the trace is nothing but steps.
    const uint32_t range = fs.m_TotalSectors - fs.m_FirstDataSector;
    EXPECT_EQ((std::vector<std::string>{"RANGE " + std::to_string(range), "STEP1 x" + std::to_string(range),
                                        "STEP0", "FIN 0"}),
              g_recorder.lines);

    // The recorder is cleared once for both failures below. An unreadable path and a volume of
    // another FAT type are refused before even the RANGE message, so the caller learns of them
    // only from the return value.
    g_recorder = Recorder();
    char missing[] = "/nonexistent/kestrelvault/volume";
    EXPECT_EQ(ENOENT, fs.SectorScan(missing, RecordScan));
    CFAT32FileSystem fs32;
    EXPECT_EQ(KV_ERR_NOT_THIS_FAT, fs32.SectorScan(path.data(), RecordScan));
    EXPECT_TRUE(g_recorder.lines.empty());
}

// ---- Saving a hit -------------------------------------------------------------------------

class SaveHit : public SectorScanTrace {
protected:
    void SetUp() override {
        out_ = TempDir("kvsave");
        // A volume whose data area holds bytes that differ sector by sector.
        image_ = out_ + "/volume.img";
        ASSERT_EQ(0, std::system(("cp " + ShellQuote(base_) + " " + ShellQuote(image_)).c_str()));
        ASSERT_EQ(0, fs_.Initialize(CStringA(image_.c_str()), nullptr));
        // Kept separately so that offsets and expected reads stay available while tests initialise
        // the engine again.
        first_ = fs_.m_FirstDataSector;
        std::string bytes(1200 * 512, '\0');
        // The term i / 512 is what makes sectors differ: 7 * 512 = 3584 is a multiple of 256, so i
        // * 7 alone would repeat in each sector. The pattern repeats after 256 sectors, but chunks
        // start 500 sectors apart, so a chunk copied from the wrong place is noticed.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
        PutBytes(image_, uint64_t(first_) * 512, bytes);
        data_ = bytes;
    }
    void TearDown() override {
        fs_.DeInitialize();
        std::system(("chmod -R u+w " + ShellQuote(out_) + "; rm -rf " + ShellQuote(out_)).c_str());
    }
    // Saves `size` bytes that start `offset` sectors into the data area. The remaining arguments
    // are the same for each call, so a test varies only the place, the length and the target.
    int Save(const std::string& path, uint32_t size, uint64_t offset = 0) {
        return fs_.RecoverFromKnownCluster(CStringA(path.c_str()), MakeULarge(0), 0, MakeULarge(first_ + offset), 0,
                                           size);
    }

    CFAT16FileSystem fs_;
    std::string out_, image_, data_;
    uint32_t first_ = 0;
};

// A chunk is 500 sectors, or 256000 bytes. Reads are rounded up to whole sectors while the file
// gets the exact length: 1100 * 512 + 77 bytes end with a read of 101 sectors, and only 77 bytes
// of the last one are written.
TEST_F(SaveHit, SizesAroundTheChunkAreCopiedExactly) {
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<std::pair<uint64_t, uint64_t>> reads;
    } cases[] = {
        {"one byte", 1, {{0, 1}}},
        {"one chunk less one byte", 500 * 512 - 1, {{0, 500}}},
        {"one chunk", 500 * 512, {{0, 500}}},
        {"one chunk and one byte", 500 * 512 + 1, {{0, 500}, {500, 1}}},
        {"two chunks and a part", 1100 * 512 + 77, {{0, 500}, {500, 500}, {1000, 101}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = out_ + "/" + std::to_string(c.size) + ".bin";
        SeamGuard guard;
        g_spy.dataStart = uint64_t(first_) * 512;
        KVSetPreadFunction(SpyPread);
        ASSERT_EQ(0, Save(path, c.size));
        EXPECT_EQ(c.reads, g_spy.reads);
        EXPECT_EQ(data_.substr(0, c.size), ReadAll(path));
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st));
        // The finished file is read-only for everybody. The mask 07777 keeps the special mode bits
        // in the comparison, so none of them may be set either.
        EXPECT_EQ(0444u, st.st_mode & 07777);
    }
}

TEST_F(SaveHit, NeverReplacesOrFollowsAndRefusesWhatItCannotDo) {
    const std::string existing = out_ + "/existing.bin";
    WriteFile(existing, "keep me");
    // The refusal must come without opening the old file for truncation, which is why its content
    // is checked as well as the result.
    EXPECT_EQ(KV_FREE_UNDETERMINED, Save(existing, 100));
    EXPECT_EQ("keep me", ReadAll(existing));

    const std::string target = out_ + "/target.bin";
    WriteFile(target, "target");
    const std::string link = out_ + "/link.bin";
    // The link points to a file that exists and could be written, so only the refusal to follow
    // links keeps the target unchanged.
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_EQ(KV_FREE_UNDETERMINED, Save(link, 100));
    EXPECT_EQ("target", ReadAll(target));

    EXPECT_EQ(KV_FREE_UNDETERMINED, Save(out_ + "/no/such/folder/x.bin", 100));
    const std::string zero = out_ + "/zero.bin";
    EXPECT_EQ(KV_FREE_UNDETERMINED, Save(zero, 0));
    EXPECT_NE(0, access(zero.c_str(), F_OK)) << "size 0 creates nothing";

    CFAT16FileSystem fresh;  // never initialised: nothing to read from
    const std::string none = out_ + "/none.bin";
    // The source is checked before the output is created, so a save without an open volume leaves
    // no empty file behind.
    EXPECT_EQ(KV_ERR_READ, fresh.RecoverFromKnownCluster(CStringA(none.c_str()), MakeULarge(0), 0,
                                                         MakeULarge(100), 0, 10));
    EXPECT_NE(0, access(none.c_str(), F_OK));
}

TEST_F(SaveHit, AStartWhoseByteOffsetWrapsReadsNothing) {
    // 2^55 sectors of 512 bytes are 2^64 bytes: wrapped, the offset would
    // land on the hit's own data and the save would look like a success.
    const std::string path = out_ + "/wrapped.bin";
    EXPECT_EQ(KV_ERR_READ, Save(path, 100, uint64_t(1) << 55));
    // Holds for an empty file as well as for none; what counts is that no data from the wrapped
    // position was written.
    EXPECT_EQ("", ReadAll(path));
}

// A close that reports an error (as a network file system reports a write
// it could not complete) releases the descriptor and fails the save.
int FailingClose(int fd) {
    close(fd);
    errno = EIO;
    return -1;
}

TEST_F(SaveHit, AFailedCloseIsAWriteError) {
    const std::string path = out_ + "/closed.bin";
    KVSetCloseFunction(FailingClose);
    const int result = Save(path, 600 * 512);
    // Takes the failing close out again before the result is checked, so it does not outlast this
    // one save.
    KVSetCloseFunction(nullptr);
    EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
}

// Unlike the scan, a save reports ENXIO as KV_ERR_READ while the device is still there. ENXIO
// itself is returned only when the image is gone.
TEST_F(SaveHit, ReadAndWriteFailures) {
    struct Case {
        const char* name;
        int failErrno;
        bool removeDevice;
        int result;
    } cases[] = {
        {"I/O error, device present", EIO, false, KV_ERR_READ},
        {"ENXIO, device present", ENXIO, false, KV_ERR_READ},
        {"device gone", ENXIO, true, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine probes the path it was initialised with.
        ASSERT_EQ(0, fs_.Initialize(const_cast<char*>(image_.c_str()), nullptr));
        // The loop variable refers into the array, so the pointer difference is the case's index.
        // The names must differ because a save refuses a path that already exists.
        const std::string path = out_ + "/fail" + std::to_string(&c - cases) + ".bin";
        SeamGuard guard;
        g_spy.dataStart = uint64_t(first_) * 512;
        // Sector 500 is the start of the second chunk, so the first one has been written in full
        // when the read fails.
        g_spy.failAt = 500;
        g_spy.failErrno = c.failErrno;
        if (c.removeDevice) g_spy.removeOnFailure = image_;
        KVSetPreadFunction(SpyPread);
        EXPECT_EQ(c.result, Save(path, 1000 * 512));
        EXPECT_EQ(data_.substr(0, 500 * 512), ReadAll(path)) << "the chunk before the failure stays";
    }

    // A write that the file-size limit cuts short is a write error.
    ASSERT_EQ(0, std::system(("cp " + ShellQuote(base_) + " " + ShellQuote(image_)).c_str()));
    ASSERT_EQ(0, fs_.Initialize(CStringA(image_.c_str()), nullptr));
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call reports the problem to the engine instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // 10000 bytes are less than the first chunk of 256000, so the very first write is hit. Only
    // the soft limit is lowered, which allows it to be raised again afterwards.
    limit.rlim_cur = 10000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    const int result = Save(out_ + "/limited.bin", 600 * 512);
    // The limit applies to each file the process writes, including a log of the test output, so it
    // is lifted before the expectation can print anything.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
}

}  // namespace
