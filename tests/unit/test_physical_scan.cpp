// The sector scan of a whole drive and saving its hits from the drive: the
// drive is opened through its drive link (KV_DRIVE_LINK_PREFIX moved to a
// scratch folder, the link pointing at an image file or a loop device), the
// scan's messages, results and reads (through the read seam, which also
// injects the read errors), the header test of its own table, and the copy
// out of the open drive. The partitioned drive of make_drive_media.sh shows
// every file of its FAT32 partition where the partition table puts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Dio.h"
#include "FAT32FileSystem.h"
#include "PhysicalSectorScan.h"
#include "SectorScanSupport.h"
#include "TestMedia.h"
#include "ValidatorReaders.h"

using namespace kvtest;

namespace {

// Tests compare the whole list with the one the spy kept, so an extra, missing or reordered read
// fails them. The reads that size a hit are listed too, after the scan read that found its header.
typedef std::vector<std::pair<uint64_t, uint64_t>> Reads;  // (sector, count) of each read

// chmod comes first because rm cannot take entries out of a folder without write permission. The
// exit status is dropped: a cleanup that fails does not fail a test.
void RemoveTree(const std::string& dir) {
    std::system(("chmod -R u+w " + ShellQuote(dir) + " 2>/dev/null; rm -rf " + ShellQuote(dir)).c_str());
}

// Built from the iterator range, so zero bytes inside the file are kept; a string made from a
// plain char pointer would end at the first of them.
std::string FileBytes(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The drive links live in a scratch folder while this lives: the engine
// opens drive N through <folder>/disk<N>.
class DriveLinks {
public:
    // dir_ is made before the body runs, so the prefix already names an existing folder. The
    // number is appended straight to it: drive 12 becomes <folder>/disk12.
    DriveLinks() : dir_(TempDir("kvlinks")) { setenv("KV_DRIVE_LINK_PREFIX", (dir_ + "/disk").c_str(), 1); }
    // The variable is unset, not put back to an earlier value, so two of these objects must not
    // live at the same time: the end of one would take the prefix from the other.
    ~DriveLinks() {
        unsetenv("KV_DRIVE_LINK_PREFIX");
        RemoveTree(dir_);
    }
    // A copy would remove the folder while the other object still hands out links in it.
    DriveLinks(const DriveLinks&) = delete;
    DriveLinks& operator=(const DriveLinks&) = delete;

    // Makes drive `number` a link to `target`; returns the link's path.
    std::string Link(int number, const std::string& target) {
        const std::string path = dir_ + "/disk" + std::to_string(number);
        // symlink fails with EEXIST on a path that exists. Unlinking first lets a test point the
        // same drive number at a new image; on first use the unlink finds nothing, which does no
        // harm.
        unlink(path.c_str());
        EXPECT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
        return path;
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// The drive media folder: KV_DRIVE_MEDIA, or the build's (made by its fixture).
std::string DriveMediaDir() {
    // An empty variable counts as unset. A folder named here is taken without looking for its
    // manifest, unlike the build's own folder, which counts as present only when manifest.txt can
    // be read.
    const char* dir = std::getenv("KV_DRIVE_MEDIA");
    if (dir && *dir) return dir;
    const std::string built = KV_DRIVE_MEDIA_DIR;
    return access((built + "/manifest.txt").c_str(), R_OK) == 0 ? built : "";
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and the test would run on.
#define KV_REQUIRE_DRIVE_MEDIA()                                                                     \
    do {                                                                                             \
        if (DriveMediaDir().empty())                                                                 \
            GTEST_SKIP() << "no drive media: run the tests through ctest, or run "                   \
                            "tests/scripts/make_drive_media.sh <dir> and set KV_DRIVE_MEDIA=<dir>";  \
    } while (0)

// The files of the drive media's partition.
std::vector<Record> DriveMediaFiles() { return ReadRecords(DriveMediaDir() + "/files.txt"); }

// The bytes of a file of the drive media.
std::string SourceBytes(const Record& file) {
    // A source that starts with a slash is an absolute path; any other is relative to the media
    // folder.
    const std::string source = file.Get("source");
    return FileBytes(source[0] == '/' ? source : DriveMediaDir() + "/" + source);
}

// ---- What the scan sends ---------------------------------------------------------------------

std::vector<std::string> HitLines(const std::vector<_AdvanvedScan>& results) {
    std::vector<std::string> hits;
    for (const _AdvanvedScan& r : results)
        hits.push_back(std::string(r.name.c_str()) + "@" + std::to_string(r.firstSector.QuadPart) + "+" +
                       std::to_string(r.length));
    return hits;
}

// ---- The scan's messages, results and reads ---------------------------------------------------------

struct DriveCase {
    const char* name;
    uint32_t first = 0;
    uint32_t count = 0;
    std::vector<std::pair<uint64_t, std::string>> headers;  // drive sector, bytes
    // What RecordScan wrote down, in order. Equal steps that follow one another share a line:
    // "STEP1 x6" stands for six steps.
    std::vector<std::string> trace;
    // The engine's own list after the scan, which may hold hits even when the scan failed.
    std::vector<std::string> hits;
    Reads reads;
    int result = 0;
    // Number of steps after which the recorder stops the scan; -1 lets it run to its end.
    int64_t stopAfterSteps = -1;
    int initialState = KV_SCAN_RUN;
    // Drive sector at which the spy makes a read fail, with failErrno as the error; -1 injects
    // nothing.
    int64_t failAt = -1;
    int failErrno = 0;
    // Removes the drive's image at the moment of the injected failure, so the engine finds the
    // drive gone when it looks into the error.
    bool removeDrive = false;
    bool missingDataFile = false;
};

// Every case begins from a fresh DriveCase, so a stop, a failure or a header of one case cannot
// leak into the next. Fields left alone mean a scan that runs through and returns 0.
std::vector<DriveCase> DriveCases() {
    std::vector<DriveCase> cases;
    DriveCase c;
    c = DriveCase();
    // The scan reads 4000 sectors at a time, so 4001 need a second read of one sector. A hit waits
    // until the next header or the end of the range settles it: the one at sector 0 is reported as
    // "NOF 1" after step 4001, when sector 4000 shows a header. The last read sizes the BMP; the
    // J6I gets its 196608 bytes without a read.
    c.name = "two reads; a header at sector 0 is a hit like any other, one in the last sector is bounded by the end";
    c.count = 4001;
    c.headers = {{0, J6i()}, {4000, Bmp(512)}};
    c.trace = {"RANGE 4001", "STEP1 x4001", "NOF 1", "NOF 2", "STEP0", "FIN 2"};
    c.hits = {"1.J6I@0+196608", "2.BMP@4000+512"};
    c.reads = {{0, 4000}, {4000, 1}, {4000, 1}};
    cases.push_back(c);

    c = DriveCase();
    // The range is 100 to 109. The first BMP claims 9 * 512 = 4608 bytes and so fills 100 to 108,
    // just short of the second one. The headers at 99 and 110 sit directly outside and would show
    // an off-by-one at either end.
    c.name = "first sector 100, ten sectors: 99 and 110 are not tested";
    c.first = 100;
    c.count = 10;
    c.headers = {{99, J6i()}, {100, Bmp(9 * 512)}, {109, Bmp(512)}, {110, J6i()}};
    c.trace = {"RANGE 10", "STEP1 x10", "NOF 1", "NOF 2", "STEP0", "FIN 2"};
    c.hits = {"1.BMP@100+4608", "2.BMP@109+512"};
    c.reads = {{100, 10}, {100, 1}, {109, 1}};
    cases.push_back(c);

    c = DriveCase();
    // 0xFFFFFFF0 + 0x20 is 0x100000010. In 32 bits the end would wrap to 0x10, below the start,
    // and no sector would be tested. The image is far shorter than this position, so no header
    // turns up, yet 32 steps are still sent.
    c.name = "a range that ends past sector 2^32 - 1 is not cut short";
    c.first = 0xFFFFFFF0u;
    c.count = 0x20;
    c.trace = {"RANGE 32", "STEP1 x32", "STEP0", "FIN 0"};
    c.reads = {{0xFFFFFFF0u, 32}};
    cases.push_back(c);

    c = DriveCase();
    // The stop asked for at step 10 takes effect once the buffer is done: 6 + 94 = 100 steps. The
    // header at 5 has settled the hit at 3, but is itself still pending and is dropped; the result
    // is then KV_FREE_NOT_TESTED and no "STEP0" is sent.
    c.name = "stop with a hit pending";
    c.count = 100;
    c.headers = {{3, J6i()}, {5, J6i()}};
    c.stopAfterSteps = 10;
    c.trace = {"RANGE 100", "STEP1 x6", "NOF 1", "STEP1 x94", "FIN 1"};
    c.hits = {"1.J6I@3+196608"};
    c.reads = {{0, 100}};
    c.result = KV_FREE_NOT_TESTED;
    cases.push_back(c);

    c = DriveCase();
    // The stop again waits for the end of the buffer, here 4000 sectors, so the second read is not
    // made and the header at 4000 stays unseen. With nothing pending the scan ends like a complete
    // one: "STEP0" and result 0.
    c.name = "stop with no hit pending";
    c.count = 4001;
    c.headers = {{4000, J6i()}};
    c.stopAfterSteps = 10;
    c.trace = {"RANGE 4001", "STEP1 x4000", "STEP0", "FIN 0"};
    c.reads = {{0, 4000}};
    cases.push_back(c);

    c = DriveCase();
    // The range is announced, then the scan ends before its first read. This is why a caller has
    // to set the state to run before each scan.
    c.name = "started while the state is still 2 from a stopped scan";
    c.count = 100;
    c.headers = {{3, J6i()}};
    c.initialState = KV_SCAN_STOP;
    c.trace = {"RANGE 100", "STEP0", "FIN 0"};
    cases.push_back(c);

    c = DriveCase();
    // The range goes out before the header records are loaded, so it is the one message of this
    // case: neither "STEP0" nor "FIN" follows, and nothing is read.
    c.name = "known-header data file missing";
    c.count = 100;
    c.headers = {{3, J6i()}};
    c.missingDataFile = true;
    c.trace = {"RANGE 100"};
    c.result = KV_ERR_HEADER_FILE;
    cases.push_back(c);

    // A read of the second buffer fails: the hit reported before stays, the
    // pending one is neither sized nor reported.
    const struct {
        const char* name;
        // The value the spy leaves as the error of the read. ENXIO and 55 come back as the scan's
        // result unchanged, drive present or not; EIO and EINVAL become KV_ERR_READ.
        int error;
        bool remove;
        int result;
    } failures[] = {
        {"read error 55, drive present", KV_ERR_PHYS_READ, false, KV_ERR_PHYS_READ},
        {"I/O error, drive present", EIO, false, KV_ERR_READ},
        {"ENXIO, drive present", ENXIO, false, ENXIO},
        {"ENXIO, drive gone", ENXIO, true, ENXIO},
        {"read error 55, drive gone", KV_ERR_PHYS_READ, true, KV_ERR_PHYS_READ},
        {"another error (3), drive gone", EINVAL, true, KV_ERR_READ},
    };
    // 8000 sectors are two full buffers, and the failure hits the second. The steps of the first
    // add up to 6 + 3994 = 4000. Whether the drive is still there decides the last message, "GONE"
    // or "FIN 1", not the result.
    for (const auto& f : failures) {
        c = DriveCase();
        c.name = f.name;
        c.count = 8000;
        c.headers = {{3, J6i()}, {5, J6i()}};
        c.failAt = 4000;
        c.failErrno = f.error;
        c.removeDrive = f.remove;
        c.trace = {"RANGE 8000", "STEP1 x6", "NOF 1", "STEP1 x3994", f.remove ? "GONE" : "FIN 1"};
        c.hits = {"1.J6I@3+196608"};  // kept by the engine; not handed over when the drive has gone
        c.reads = {{0, 4000}, {4000, 4000}};
        c.result = f.result;
        cases.push_back(c);
    }
    return cases;
}

class PhysicalScanTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1); }
    // Set again because a test may have pointed the variable at a folder without the data file,
    // and the environment outlives the test.
    void TearDown() override { setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1); }

    // Starts every scan with an empty recorder, so what a test wants from the previous scan must
    // be read before the next call. The engine is given to the recorder so that its callback can
    // stop the scan midway.
    int Scan(int disk, int bytesPerSector, uint32_t count, uint32_t first, int64_t stopAfterSteps = -1) {
        g_recorder = Recorder();
        g_recorder.engine = &fs_;
        g_recorder.stopAfterSteps = stopAfterSteps;
        return fs_.PhysicalSectorScan(disk, bytesPerSector, count, CStringA("Disk Image"), first, RecordScan);
    }

    // One engine serves all scans of a test, so hits, paths or sizes left over from one scan would
    // show up in the next.
    CFAT32FileSystem fs_;
    DriveLinks links_;
};

TEST_F(PhysicalScanTest, MessagesResultsAndReads) {
    const std::string noData = TempDir("kvnodata");  // an application folder without the data file
    int index = 0;
    for (const DriveCase& c : DriveCases()) {
        SCOPED_TRACE(c.name);
        ScratchImage drive;
        // 8192 sectors cover the longest range that starts at 0, which is 8000.
        drive.Extend(8192 * 512);
        for (const auto& h : c.headers) drive.Write(h.first * 512, h.second.data(), h.second.size());
        const int number = 20 + index++;
        const std::string link = links_.Link(number, drive.Path());
        setenv("KV_MAIN_BUNDLE", c.missingDataFile ? noData.c_str() : KV_APP_DIR, 1);

        SeamGuard seam;
        g_spy.failAt = c.failAt;
        g_spy.failErrno = c.failErrno;
        if (c.removeDrive) g_spy.removeOnFailure = drive.Path();
        KVSetPreadFunction(SpyPread);
        // The caller sets the state before a scan (the scan does not).
        fs_.SetPauseContinueStop(c.initialState);
        EXPECT_EQ(c.result, Scan(number, 512, c.count, c.first, c.stopAfterSteps));
        EXPECT_EQ(c.trace, g_recorder.lines);
        EXPECT_EQ(c.hits, HitLines(fs_.m_AdvScanResults));
        // Some cases end before the list is handed over, and then there is no pointer to compare.
        // Where there is one it must be the engine's own list, not a copy.
        if (g_recorder.lent) {
            EXPECT_EQ(&fs_.m_AdvScanResults, g_recorder.lent) << "the engine's list is lent";
        }
        EXPECT_EQ(c.reads, g_spy.reads);
        EXPECT_EQ(0, fs_.m_Sector.m_Dio.m_Handle) << "the scan closes the drive";
        EXPECT_EQ(link, fs_.m_DevicePath);
    }
    RemoveTree(noData);
}

TEST_F(PhysicalScanTest, DriveNumbersAndSectorSizesThatCannotBeScanned) {
    ScratchImage drive;
    drive.Extend(64 * 512);
    const std::string link = links_.Link(12, drive.Path());
    EXPECT_EQ(links_.Dir() + "/disk12", link);
    // A scan that works comes first: it shows that drive 12 itself can be read, so the later
    // refusals of the same drive are due to the sector size alone.
    EXPECT_EQ(0, Scan(12, 512, 64, 0));
    EXPECT_EQ(link, fs_.m_DevicePath) << "drive 12 is the prefix and the digits 1 and 2";
    EXPECT_EQ("Disk Image", std::string(fs_.m_PhysDriveType.c_str()));

    // Counted after the good scan, so the number also tells whether a refused scan leaves the
    // drive open.
    const int descriptors = OpenDescriptorCount();
    struct Case {
        const char* name;
        int disk;
        int bytesPerSector;
    } cases[] = {
        {"no link for the drive", 13, 512},  {"1000-byte sectors", 12, 1000}, {"8192-byte sectors", 12, 8192},
        {"0-byte sectors", 12, 0},           {"negative sectors", 12, -512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeamGuard seam;
        KVSetPreadFunction(SpyPread);
        EXPECT_EQ(KV_ERR_READ, Scan(c.disk, c.bytesPerSector, 64, 0));
        EXPECT_TRUE(g_recorder.lines.empty()) << "nothing is sent";
        EXPECT_TRUE(g_spy.reads.empty()) << "nothing is read";
        EXPECT_EQ(0, fs_.m_Sector.m_Dio.m_Handle);
        EXPECT_EQ(descriptors, OpenDescriptorCount());
    }
}

// Where a footer search of a file laid on zeros ends it with sectors of
// `bps` bytes: the first `marker` at or after `from` that lies wholly in the
// first sector, else the first from the second sector on; plus `add`.
std::string FooterEnd(const std::string& file, const std::string& marker, size_t from, uint32_t bps, size_t add) {
    // With 512-byte sectors a "%%EOF" at 510 ends at 515 and crosses the first boundary, so the
    // search starts again at 512; one at 507 ends at exactly 512 and counts. With 1024-byte
    // sectors the marker at 510 counts, so the same file may get different lengths. A crossing of
    // a later boundary makes no difference.
    size_t at = file.find(marker, from);
    if (at != std::string::npos && at < bps && at + marker.size() > bps) at = file.find(marker, bps);
    // The text "no footer" can equal no length, so a sample without its marker fails the
    // comparison instead of passing by chance.
    return at == std::string::npos ? "no footer" : std::to_string(at + add);
}

// Every sector size the engine reads: a PDF (sized by a footer search that
// reads many sectors through the validators' reader) and a PNG at the same
// byte positions are found at the sector numbers of that size, each sized by
// its first footer.
TEST_F(PhysicalScanTest, SectorSizesOtherThan512) {
    KV_REQUIRE_DRIVE_MEDIA();
    std::string pdf, png;
    for (const Record& f : DriveMediaFiles()) {
        if (f.Get("type") == "PDF" && pdf.empty()) pdf = SourceBytes(f);
        if (f.Get("type") == "PNG" && png.empty()) png = SourceBytes(f);
    }
    // The PDF starts at block 2 and the PNG at block 40, in blocks of 4096 bytes, so a PDF of 38
    // blocks or more would run into the PNG.
    ASSERT_TRUE(!pdf.empty() && !png.empty() && pdf.size() < 38 * 4096);
    ScratchImage drive;
    drive.Extend(48 * 4096);
    drive.Write(2 * 4096, pdf.data(), pdf.size());
    drive.Write(40 * 4096, png.data(), png.size());
    links_.Link(3, drive.Path());
    // Both positions are multiples of 4096, so each file starts on a sector boundary at every
    // size: the PDF at sector 16, 8, 4 and 2, the PNG at 320, 160, 80 and 40.
    for (uint32_t bps : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(bps);
        EXPECT_EQ(0, Scan(3, static_cast<int>(bps), 48 * 4096 / bps, 0));
        // The PDF's footer is looked for from the second sector on, the PNG's from byte 7. The
        // last argument is the marker's length, 5 for "%%EOF" and 8 for "IEND" with its four
        // checksum bytes, so that the hit ends just behind the marker.
        EXPECT_EQ((std::vector<std::string>{"1.PDF@" + std::to_string(2 * 4096 / bps) + "+" +
                                                FooterEnd(pdf, "%%EOF", bps, bps, 5),
                                            "2.PNG@" + std::to_string(40 * 4096 / bps) + "+" +
                                                FooterEnd(png, "IEND\xAE\x42\x60\x82", 7, bps, 8)}),
                  HitLines(fs_.m_AdvScanResults));
        EXPECT_EQ(bps, fs_.m_BytesPerSector) << "kept after the scan";
    }
}

// ---- The header test of the whole-drive table ---------------------------------------------------------

// Nine records that match nothing: the built-in table alone decides.
std::list<_DatRecord> InertRecords() {
    std::list<_DatRecord> records;
    for (int i = 0; i < 9; ++i) {
        _DatRecord r;
        r.extensionLength = 3;
        // The arrays come from new[] and are handed on with the list; the test passes that list to
        // an engine and calls FreeListOfHeaders on it at the end.
        r.extension = new char[4]{'R', static_cast<char>('1' + i), '\0', '\0'};
        r.descriptionLength = 0;
        r.description = new char[1]();
        r.signatureOffset = 0;
        r.signatureLength = 2;
        // EE EE at offset 0 begins none of the sectors in the cases, so these records cannot win
        // over the built-in table.
        r.signature = new unsigned char[3]{0xEE, 0xEE, 0};
        r.flag = 0;
        records.push_back(r);
    }
    return records;
}

// Runs both built-in tables over the same sector with the same records, so a difference in the
// result comes from the table alone. It covers types that one table knows and the other does not,
// and sectors that fit two signatures, where the order of the tests decides.
TEST(PhysicalHeaderTest, TheDriveTableAgainstTheVolumeTable) {
    struct Piece {
        size_t offset;
        std::string bytes;
    };
    struct Case {
        const char* name;
        bool installedRecords;  // the data file's records, else records that match nothing
        std::vector<Piece> sector;
        const char* volume;  // the type text each scan gives (null: no hit)
        const char* drive;
    } cases[] = {
        {"%PDF with moov at 4: the drive tries MOV first", false, {{0, "%PDFmoov"}}, "PDF", "MOV"},
        {"%PDF with Catalog at 35", false, {{0, "%PDF-1.4"}, {35, "Catalog"}}, "AI", "AI"},
        {"MThd with Creator: at 26", false, {{0, "MThd"}, {26, "Creator:"}}, "MIDI", "MIDI"},
        {"MThd alone", false, {{0, "MThd"}}, "MID", "MID"},
        {"RIFF CDR vrsn", false, {{0, "RIFF"}, {4, "\x01\x02\x03\x04"}, {8, "CDRX"}, {12, "vrsn"}}, nullptr, "CDR"},
        {"RIFF CDR without vrsn", false, {{0, "RIFF"}, {8, "CDR"}, {12, "vrsm"}}, nullptr, nullptr},
        {"RIFF CDR vrsn, the data file's RIFF record first", true, {{0, "RIFF"}, {8, "CDR"}, {12, "vrsn"}}, "AVI",
         "AVI"},
        {"1A 00 00 03", false, {{0, std::string("\x1A\x00\x00\x03", 4)}}, nullptr, "NSF"},
        {"1A 00 00 00, % at 16, FF at 43", false, {{0, std::string("\x1A\x00\x00\x00", 4)}, {16, "%"}, {43, "\xFF"}},
         "NSF", nullptr},
        {"FORM with 00 10 at 26", false, {{0, "FORM"}, {26, std::string("\x00\x10", 2)}}, "AIFF", "AIFF"},
        {"zeros", false, {}, nullptr, nullptr},
    };
    // Two engines, since the records are tried before the built-in table: a plain RIFF record of
    // the data file takes the CDR sector as AVI before the drive's CDR signature gets its turn.
    CFAT32FileSystem installed, inert;
    setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
    ASSERT_EQ(0, installed.CreateListofKnownHeaders());
    inert.m_KnownHeaders = InertRecords();
    size_t volumeCount = 0, driveCount = 0;
    const KVBuiltInSignature* volume = KVVolumeBuiltInSignatures(volumeCount);
    const KVBuiltInSignature* drive = KVDriveBuiltInSignatures(driveCount);
    std::vector<unsigned char> work(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed sector for each case, so bytes of an earlier case cannot complete a signature.
        std::vector<unsigned char> p(512, 0);
        for (const Piece& piece : c.sector) std::memcpy(p.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
        CFAT32FileSystem& fs = c.installedRecords ? installed : inert;
        // Set by hand because neither engine has scanned or opened a source, which would otherwise
        // give the size.
        fs.m_BytesPerSector = 512;
        const KVHeaderDispatch volumeTest(fs.m_KnownHeaders, volume, volumeCount);
        const KVHeaderDispatch driveTest(fs.m_KnownHeaders, drive, driveCount);
        // The same hit is used for both tests, so the second must clear what the first left: for
        // 1A 00 00 00 the volume gives "NSF" and the drive must give null. EXPECT_STREQ takes two
        // nulls as equal.
        KVSectorHit hit;
        ASSERT_EQ(0, fs.TestSectorHeader(volumeTest, p.data(), 1, work.data(), hit));
        EXPECT_STREQ(c.volume, hit.typeText) << "volume scan";
        ASSERT_EQ(0, fs.TestSectorHeader(driveTest, p.data(), 1, work.data(), hit));
        EXPECT_STREQ(c.drive, hit.typeText) << "whole-drive scan";
        // MayMatch must not turn away a sector that the full test accepts. Without a hit nothing
        // is asked of it, as a "maybe" is allowed there.
        if (c.drive) {
            EXPECT_TRUE(driveTest.MayMatch(p.data()));
        }
    }
    installed.FreeListOfHeaders();
    inert.FreeListOfHeaders();
}

// ---- Saving from the drive ------------------------------------------------------------------------------

class DriveSave : public ::testing::Test {
protected:
    static constexpr uint64_t kStart = 100;  // the hit's first sector in the cases below

    // Puts a drive of 5000 patterned sectors behind link 4 and opens it. The largest complete save
    // ends at sector 100 + 4097 = 4197, well inside.
    void SetUp() override {
        out_ = TempDir("kvdrivesave");
        // Bytes that differ sector by sector.
        data_.resize(5000 * 512);
        // 512 * 7 is a multiple of 256, so the first term repeats in each sector and i / 512 moves
        // it on by one: sector 100 starts with byte 100, sector 101 with 101. Sectors 256 apart
        // are equal; the lists of expected reads tell those apart.
        for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
        drive_ = std::make_unique<ScratchImage>();
        drive_->Write(0, data_.data(), data_.size());
        link_ = links_.Link(4, drive_->Path());
        // A volume scan or an initialise of another source left its sector
        // size behind: the save reads 512-byte sectors whatever it was.
        fs_.m_BytesPerSector = 4096;
        fs_.m_Sector.UpdateSectorSize(4096);
        ASSERT_EQ(0, Open());
    }
    void TearDown() override {
        // The engine lets go of the drive here, before the links and the image are destroyed with
        // the fixture's members.
        fs_.DeInitialize();
        RemoveTree(out_);
    }
    int Open() {
        // InitializePhy takes a writable char pointer, hence a copy of the path with its own
        // terminating zero.
        std::vector<char> path(link_.begin(), link_.end());
        path.push_back('\0');
        return fs_.InitializePhy(path.data(), 1, 4, nullptr);
    }
    // size and byteOffset are in bytes, start in 512-byte sectors. A result of 0 means the file
    // was written; the file must not exist beforehand, so callers use a new name for each save.
    int Save(const std::string& name, uint32_t size, uint64_t start = kStart, uint64_t byteOffset = 0, int flag = 1) {
        char devicePath[] = "/dev/disk4";
        return fs_.PhysicalDriveRecover(devicePath, flag, 4, 512, CStringA((out_ + "/" + name).c_str()),
                                        MakeULarge(byteOffset), 0, MakeULarge(start), 0, size);
    }

    CFAT32FileSystem fs_;
    DriveLinks links_;
    std::unique_ptr<ScratchImage> drive_;
    std::string out_, link_, data_;
};

// A chunk is 1048576 bytes, or 2048 sectors. The sizes lie on and around that edge: a single byte
// more costs another read of one sector, and the part of that sector beyond the size must not
// reach the file.
TEST_F(DriveSave, SizesAroundTheChunkAreCopiedExactly) {
    struct Case {
        const char* name;
        uint32_t size;
        uint64_t byteOffset;
        int flag;
        Reads reads;
    } cases[] = {
        {"1000 bytes: two sectors, 24 bytes of slack", 1000, 0, 1, {{kStart, 2}}},
        {"one chunk", 1048576, 0, 1, {{kStart, 2048}}},
        {"one chunk and one byte", 1048577, 0, 1, {{kStart, 2048}, {kStart + 2048, 1}}},
        {"one chunk and 424 bytes", 1049000, 0, 1, {{kStart, 2048}, {kStart + 2048, 1}}},
        {"two chunks and a part", 2 * 1048576 + 77, 0, 1, {{kStart, 2048}, {kStart + 2048, 2048}, {kStart + 4096, 1}}},
        {"nothing", 0, 0, 1, {}},
        {"1024 bytes into the hit", 1000, 1024, 1, {{kStart + 2, 2}}},
        {"flag 0 copies the same way", 1000, 0, 0, {{kStart, 2}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several hits one after the other on one open drive.
        const std::string name = std::to_string(index++) + ".bin";
        SeamGuard seam;
        KVSetPreadFunction(SpyPread);
        ASSERT_EQ(0, Save(name, c.size, kStart, c.byteOffset, c.flag));
        EXPECT_EQ(c.reads, g_spy.reads);
        // The byte offset moves the start by whole sectors: 1024 bytes into the hit is sector 102,
        // which is also where the expected reads begin.
        EXPECT_EQ(data_.substr((kStart + c.byteOffset / 512) * 512, c.size), FileBytes(out_ + "/" + name));
        struct stat st;
        ASSERT_EQ(0, stat((out_ + "/" + name).c_str(), &st));
        // A saved file is read-only for everyone.
        EXPECT_EQ(0444u, st.st_mode & 07777);
        EXPECT_EQ(512u, fs_.m_BytesPerSector);
        // A copy works with a larger buffer, so this shows that the next user of the engine gets
        // the one-sector buffer back.
        EXPECT_EQ(512u, fs_.m_Sector.m_BufferSize) << "one sector again at the end";
    }
}

TEST_F(DriveSave, TheOpenDriveIsReadWhateverPathIsPassed) {
    // The path argument names no drive at all; the copy reads the open one.
    char other[] = "/nonexistent/disk99";
    const std::string path = out_ + "/other.bin";
    // The drive number 99 and the sector size 4096 are wrong as well. Sector 100 must still mean
    // byte 51200; counted in 4096-byte sectors it would be byte 409600.
    EXPECT_EQ(0, fs_.PhysicalDriveRecover(other, 1, 99, 4096, CStringA(path.c_str()), MakeULarge(0), 0,
                                          MakeULarge(kStart), 0, 512));
    EXPECT_EQ(data_.substr(kStart * 512, 512), FileBytes(path));
}

TEST_F(DriveSave, RefusesWhatItCannotDoAndNeverReplacesAFile) {
    const std::string existing = out_ + "/existing.bin";
    {
        std::FILE* f = std::fopen(existing.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("keep me", f);
        std::fclose(f);
    }
    // An existing file and a folder that is not there give the same result, since in both cases
    // the output cannot be created.
    EXPECT_EQ(KV_FREE_UNDETERMINED, Save("existing.bin", 100));
    EXPECT_EQ("keep me", FileBytes(existing));
    EXPECT_EQ(KV_FREE_UNDETERMINED, Save("no/such/folder.bin", 100));

    // No drive open (the scan closed it and nothing opened it again): nothing
    // to read, so no file is made.
    fs_.DeInitialize();
    EXPECT_EQ(KV_ERR_READ, Save("closed.bin", 100));
    EXPECT_NE(0, access((out_ + "/closed.bin").c_str(), F_OK));
    // A start that no read can reach.
    ASSERT_EQ(0, Open());
    // This sector times 512 is 2^64 - 512, more than a signed 64-bit file offset can hold. The
    // save has to refuse it before it creates the file.
    EXPECT_EQ(KV_ERR_READ, Save("far.bin", 100, UINT64_MAX / 512));
    EXPECT_NE(0, access((out_ + "/far.bin").c_str(), F_OK));
}

TEST_F(DriveSave, ReadFailuresOnADrivePresentAndGone) {
    // m_DevicePath as an earlier operation left it: a path that never
    // existed, or one that still does. Neither says anything about the
    // drive being read.
    char nowhere[] = "/nonexistent/kestrelvault/disk";
    char somewhere[] = "/";
    struct Case {
        const char* name;
        int error;
        bool removeDrive;
        char* devicePath;
        int result;
    } cases[] = {
        {"I/O error, drive present", EIO, false, nowhere, KV_ERR_READ},
        {"ENXIO, drive present", ENXIO, false, nowhere, KV_ERR_READ},
        {"55, drive present", KV_ERR_PHYS_READ, false, nowhere, KV_ERR_READ},
        {"ENXIO, drive gone", ENXIO, true, somewhere, ENXIO},
        {"55, drive gone", KV_ERR_PHYS_READ, true, somewhere, KV_ERR_PHYS_READ},
        {"an error outside the loss codes, drive gone", EINVAL, true, somewhere, KV_ERR_READ},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeDrive) {
            // A drive of its own for each case that loses it.
            drive_ = std::make_unique<ScratchImage>();
            drive_->Write(0, data_.data(), data_.size());
            link_ = links_.Link(4, drive_->Path());
        }
        // Opened again for each case, because the link may now lead to a new image while the
        // engine still holds the old one.
        ASSERT_EQ(0, Open());
        fs_.m_DevicePath = c.devicePath;
        // Taken with the drive open, so a difference after the save can come from the output file.
        const int descriptors = OpenDescriptorCount();
        const std::string name = "fail" + std::to_string(index++) + ".bin";
        {
            SeamGuard seam;
            // The first sector of the second chunk: one chunk gets through and is written, then
            // the read fails.
            g_spy.failAt = kStart + 2048;
            g_spy.failErrno = c.error;
            if (c.removeDrive) g_spy.removeOnFailure = drive_->Path();
            KVSetPreadFunction(SpyPread);
            EXPECT_EQ(c.result, Save(name, 3 * 1048576));
        }
        EXPECT_EQ(descriptors, OpenDescriptorCount()) << "the output file is closed on every path";
        EXPECT_EQ(data_.substr(kStart * 512, 1048576), FileBytes(out_ + "/" + name))
            << "the chunk written before the failure stays";
    }
}

// The limit of 10000 bytes lies inside the first write of the 100000-byte save. Past the limit the
// system also sends SIGXFSZ, which by default ends the process, so it is ignored while the save
// runs and the write returns to the engine.
TEST_F(DriveSave, AWriteThatTheFileSizeLimitCutsShortIsAWriteError) {
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Lowering the soft limit alone leaves the hard limit as it was, so the old value can be set
    // again without privileges.
    limit.rlim_cur = 10000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    const int descriptors = OpenDescriptorCount();
    // The result is kept and checked after the limit is lifted, so that output of the test itself
    // cannot run into it.
    const int result = Save("limited.bin", 100000);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

// ---- A partitioned drive of real files ------------------------------------------------------------------

// A loop device attached to an image for the life of the object; Node() is
// "" when none could be attached. Only the device attached here is detached.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
        // Attached read-only to the first free device, whose path --show prints. Errors are hidden
        // because failing is an expected outcome, for example without the rights to attach; the
        // node then stays empty.
        const CommandResult r = RunCommand("losetup -r -f --show " + ShellQuote(image) + " 2>/dev/null");
        if (r.exitStatus == 0 && r.output.compare(0, 9, "/dev/loop") == 0)
            node_ = r.output.substr(0, r.output.find('\n'));
    }
    ~LoopDevice() {
        if (!node_.empty()) RunCommand("losetup -d " + ShellQuote(node_));
    }
    // Two owners of one node would detach it twice, the second time perhaps after someone else had
    // taken it.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& Node() const { return node_; }

private:
    std::string node_;
};

class PartitionedDrive : public ::testing::TestWithParam<bool> {};  // through a loop device?

// Takes the path a user's recovery takes: scan the drive, open it again, save each known file by
// its hit. The manifest gives the partition's start and files.txt each file's sector within it;
// hits that belong to no listed file are allowed.
TEST_P(PartitionedDrive, EveryFileIsFoundWhereThePartitionPutsItAndSavedIntact) {
    KV_REQUIRE_DRIVE_MEDIA();
    const std::string dir = DriveMediaDir();
    const std::vector<Record> manifest = ReadRecords(dir + "/manifest.txt");
    ASSERT_EQ(1u, manifest.size());
    const Record& m = manifest[0];
    const std::string image = dir + "/" + m.Get("image");
    const uint64_t partitionStart = m.Number("partition_start");
    const uint32_t sectors = static_cast<uint32_t>(m.Number("sectors"));

    // Declared before the links and the engine, so it is destroyed after them: the device is
    // detached once nothing has it open.
    std::unique_ptr<LoopDevice> loop;
    std::string target = image;
    if (GetParam()) {
        loop = std::make_unique<LoopDevice>(image);
        if (loop->Node().empty()) GTEST_SKIP() << "no loop device could be attached (losetup -f)";
        target = loop->Node();
    }
    DriveLinks links;
    const std::string link = links.Link(5, target);
    setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
    CFAT32FileSystem fs;
    // Counted before the scan and compared after DeInitialize, so it covers the scan, the
    // reopening and every save together.
    const int descriptors = OpenDescriptorCount();
    g_recorder = Recorder();
    ASSERT_EQ(0, fs.PhysicalSectorScan(5, 512, sectors, CStringA("Disk Image"), 0, RecordScan));
    ASSERT_FALSE(g_recorder.lines.empty());
    EXPECT_EQ("RANGE " + std::to_string(sectors), g_recorder.lines.front());
    EXPECT_EQ("FIN " + std::to_string(fs.m_AdvScanResults.size()), g_recorder.lines.back());
    // A copy of the engine's list, so the hits stay valid while the same engine is initialised
    // again and saves.
    const std::vector<_AdvanvedScan> hits = fs.m_AdvScanResults;
    std::string all;
    for (const std::string& h : HitLines(hits)) all += h + " ";
    SCOPED_TRACE("hits: " + all);
    // Numbers run 1, 2, 3 ... in the order of the first sectors.
    for (size_t i = 0; i < hits.size(); ++i) {
        const std::string name = hits[i].name.c_str();
        EXPECT_EQ(std::to_string(i + 1), name.substr(0, name.find('.')));
        if (i > 0) {
            // Strictly less, so two hits on one sector fail too.
            EXPECT_LT(hits[i - 1].firstSector.QuadPart, hits[i].firstSector.QuadPart);
        }
    }

    const std::string out = TempDir("kvdriveout");
    std::vector<char> path(link.begin(), link.end());
    path.push_back('\0');
    ASSERT_EQ(0, fs.InitializePhy(path.data(), 1, 5, nullptr));
    const std::vector<Record> files = DriveMediaFiles();
    ASSERT_FALSE(files.empty());
    for (const Record& f : files) {
        SCOPED_TRACE(f.Get("name"));
        // The file's sector counts from the partition's start, the scan's from the drive's. With a
        // partition at 2048, a file at sector 100 would be expected at 2148.
        const uint64_t expected = partitionStart + f.Number("partition_sector");
        const _AdvanvedScan* hit = nullptr;
        for (const _AdvanvedScan& h : hits)
            if (h.firstSector.QuadPart == expected) hit = &h;
        ASSERT_NE(nullptr, hit) << "no hit at drive sector " << expected;
        const std::string name = hit->name.c_str();
        EXPECT_EQ(f.Get("type"), name.substr(name.find('.') + 1));
        // The length the scan's sizing rule gives, which may differ from the file's true size
        // checked further down.
        EXPECT_EQ(f.Number("rule_size"), hit->length);

        const std::string saved = out + "/" + name;
        char devicePath[] = "/dev/disk5";
        ASSERT_EQ(0, fs.PhysicalDriveRecover(devicePath, 1, 5, 512, CStringA(saved.c_str()), MakeULarge(0), 0,
                                             hit->firstSector, 0, hit->length));
        const std::string original = SourceBytes(f);
        const std::string copy = FileBytes(saved);
        ASSERT_EQ(f.Number("size"), original.size());
        EXPECT_EQ(hit->length, copy.size());
        // The hit may be longer or shorter than the file, so the contents are compared over the
        // part that both have.
        const size_t common = std::min(original.size(), copy.size());
        EXPECT_EQ(0, original.compare(0, common, copy, 0, common)) << "equal up to the shorter of the two";
    }
    fs.DeInitialize();
    EXPECT_EQ(descriptors, OpenDescriptorCount());
    RemoveTree(out);
}

// The false run links the drive to the image file itself and needs no special rights; the true run
// goes through a block device and is skipped where none can be attached.
INSTANTIATE_TEST_SUITE_P(Drive, PartitionedDrive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LoopDevice" : "ImageFile";
                         });

}  // namespace
