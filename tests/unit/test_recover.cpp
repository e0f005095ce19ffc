// Copying found files out: RecoverForPreview on every file the normal scan
// finds on the scan media (against the originals, cmp, and dd), its refusals
// and errors, and RecoverFilePhysical on a disk-number source.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dio.h"
#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "ScanSupport.h"

using namespace kvtest;

namespace {

// A temporary folder for output files, removed with the object.
class OutputDir {
public:
    OutputDir() {
        char pattern[] = "/tmp/kvrecover.XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        EXPECT_FALSE(dir_.empty());
    }
    ~OutputDir() {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// `dd` of `bytes` bytes from the first sector of `cluster`, compared with `file`.
bool SameAsRun(const ScanVolume& volume, uint64_t cluster, uint64_t bytes, const std::string& file) {
    const uint64_t bps = volume.stat.bytesPerSector;
    const uint64_t sectors = (bytes + bps - 1) / bps;
    const std::string command = "dd if=" + ShellQuote(volume.image) + " bs=" + std::to_string(bps) +
                                " skip=" + std::to_string(volume.stat.FirstSectorOfCluster(cluster)) +
                                " count=" + std::to_string(sectors) + " status=none | head -c " +
                                std::to_string(bytes) + " | cmp -s - " + ShellQuote(file);
    return RunCommand(command).exitStatus == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    return RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).exitStatus == 0;
}

// Every deleted file of the scan media that the scan finds, copied out:
// byte for byte the original when its clusters were contiguous before the
// deletion, else the run dd reads from its first cluster; read-only.
TEST(RecoverMedia, CopiesOfFoundFilesMatchTheOriginals) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const ScanVolume& volume : ScanVolumes()) {
        SCOPED_TRACE(volume.name);
        const ScanLog log = ScanImage(volume.fs, volume.image);
        std::map<uint64_t, FoundFile> byInode;
        for (const FoundFile& file : log.files)
            byInode[InodeOfEntry(volume.stat, file.entrySector, file.entryOffset)] = file;

        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string device = volume.image;
        OutputDir out;
        int contiguous = 0, fragmented = 0;
        for (const Record& deleted : ReadRecords(volume.deleted)) {
            const auto found = byInode.find(deleted.Number("inode"));
            if (found == byInode.end() || deleted.Get("source") == "-") continue;
            const FoundFile& file = found->second;
            SCOPED_TRACE(deleted.Get("path"));
            const std::vector<uint64_t> clusters =
                SectorsToClusters(ParseIstatSectors(ReadFileText(ScanMediaDir() + "/" + deleted.Get("before"))),
                                  volume.stat);
            ASSERT_FALSE(clusters.empty());
            ASSERT_EQ(clusters.front(), file.firstCluster);
            bool isContiguous = true;
            for (size_t i = 1; i < clusters.size(); ++i) isContiguous &= clusters[i] == clusters[i - 1] + 1;

            const std::string copy = out.File(std::to_string(found->first));
            ASSERT_EQ(0, engine->RecoverForPreview(MakeULarge(file.firstCluster), copy.c_str(), 0, &device[0], "",
                                                   file.size));
            EXPECT_EQ(0444u, ModeOf(copy));
            if (isContiguous) {
                ++contiguous;
                EXPECT_TRUE(SameFile(deleted.Get("source"), copy));
            } else {
                ++fragmented;
                EXPECT_TRUE(SameAsRun(volume, file.firstCluster, file.size, copy));
                EXPECT_FALSE(SameFile(deleted.Get("source"), copy));
            }
        }
        EXPECT_GE(contiguous, 12);
        EXPECT_EQ(1, fragmented);  // FRAG.TXT
    }
}

// The first cluster and size of the large contiguous file BIG.BIN.
FoundFile BigFile(const ScanLog& log) {
    for (const FoundFile& file : log.files)
        if (file.Path() == "/~IG.BIN") return file;
    ADD_FAILURE() << "no /~IG.BIN";
    return FoundFile();
}

// The deleted BIG.BIN (1.2 MB, contiguous) of a FAT16 volume with 512-byte
// sectors, a FAT16 engine and a folder for the copies.
class BigFileCopy : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_SCAN_MEDIA();
        volume = ScanVolumeNamed("fat16-b512-s4");
        big = BigFile(ScanImage(volume.fs, volume.image));
        device = volume.image;
    }
    ScanVolume volume;
    FoundFile big;
    std::string device;
    CFAT16FileSystem engine;
    OutputDir out;
};

// Copies of 1000 bytes, of exactly one run of 2048 sectors, and of one byte
// more, are the bytes that dd reads.
TEST_F(BigFileCopy, CopiesWholeRunsAndTheRest) {
    for (uint32_t size : {1000u, 2048u * 512u, 2048u * 512u + 1u, 511u, 512u}) {
        SCOPED_TRACE(size);
        const std::string copy = out.File(std::to_string(size));
        ASSERT_EQ(0, engine.RecoverForPreview(MakeULarge(big.firstCluster), copy.c_str(), 0, &device[0], "", size));
        EXPECT_EQ(size, std::filesystem::file_size(copy));
        EXPECT_TRUE(SameAsRun(volume, big.firstCluster, size, copy));
        // The source is closed and the reader's buffer emptied.
        EXPECT_EQ(0, engine.m_Sector.m_Dio.m_Handle);
        EXPECT_EQ(0u, engine.m_Sector.m_BufferSize);
    }
}

// What is refused creates nothing (and never touches what is there).
TEST(RecoverForPreview, RefusalsCreateNothing) {
    KV_REQUIRE_SCAN_MEDIA();
    const ScanVolume volume = ScanVolumeNamed("fat32-b512-s1");
    const FoundFile big = BigFile(ScanImage(volume.fs, volume.image));
    const uint64_t lastCluster = volume.stat.clusterCount + 1;
    CFAT32FileSystem engine;
    std::string device = volume.image;
    std::string missing = volume.image + ".missing";
    OutputDir out;
    const std::string existing = out.File("existing");
    ASSERT_EQ(0, std::system(("echo kept > " + ShellQuote(existing)).c_str()));
    const std::string link = out.File("link");
    ASSERT_EQ(0, symlink(out.File("target").c_str(), link.c_str()));

    struct Case {
        const char* what;
        uint64_t cluster;
        uint32_t size;
        std::string path;
        char* device;
        int result;
    } cases[] = {
        {"first cluster 0", 0, 1000, out.File("b"), &device[0], KV_FREE_UNDETERMINED},
        {"first cluster 1", 1, 1000, out.File("c"), &device[0], KV_FREE_UNDETERMINED},
        {"beyond the last cluster", lastCluster + 1, 1000, out.File("d"), &device[0], KV_FREE_UNDETERMINED},
        {"a run past the end of the volume", lastCluster, 2 * 512, out.File("e"), &device[0], KV_FREE_UNDETERMINED},
        {"an existing output", big.firstCluster, 1000, existing, &device[0], KV_FREE_UNDETERMINED},
        {"an output that is a link", big.firstCluster, 1000, link, &device[0], KV_FREE_UNDETERMINED},
        {"an output folder that does not exist", big.firstCluster, 1000, out.File("none/f"), &device[0],
         KV_FREE_UNDETERMINED},
        {"a device that does not exist", big.firstCluster, 1000, out.File("g"), &missing[0], ENOENT},
        {"an empty file on a device that does not exist", 0, 0, out.File("h"), &missing[0], ENOENT},
        {"an empty file over an existing output", 0, 0, existing, &device[0], KV_FREE_UNDETERMINED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, engine.RecoverForPreview(MakeULarge(c.cluster), c.path.c_str(), 0, c.device, "", c.size));
        EXPECT_EQ(0, engine.m_Sector.m_Dio.m_Handle);
        if (c.path != existing && c.path != link) {
            EXPECT_FALSE(Exists(c.path));
        }
    }
    EXPECT_EQ("kept\n", ReadFileText(existing));
    EXPECT_FALSE(Exists(out.File("target")));
    // The last cluster itself is copied.
    EXPECT_EQ(0, engine.RecoverForPreview(MakeULarge(lastCluster), out.File("last").c_str(), 0, &device[0], "", 512));
}

// The deleted empty file of every scan volume (an entry of size 0 and no
// first cluster) is copied as a new empty read-only file.
TEST(RecoverForPreview, EmptyFilesAreCopiedAsEmptyFiles) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const ScanVolume& volume : ScanVolumes()) {
        SCOPED_TRACE(volume.name);
        const ScanLog log = ScanImage(volume.fs, volume.image);
        const auto empty = std::find_if(log.files.begin(), log.files.end(),
                                        [](const FoundFile& f) { return f.Path() == "/~MPTY.DAT"; });
        ASSERT_NE(empty, log.files.end());
        ASSERT_EQ(0u, empty->size);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string device = volume.image;
        OutputDir out;
        const std::string copy = out.File("EMPTY.DAT");
        EXPECT_EQ(0, engine->RecoverForPreview(MakeULarge(empty->firstCluster), copy.c_str(), 0, &device[0], "", 0));
        ASSERT_TRUE(Exists(copy));
        EXPECT_EQ(0u, std::filesystem::file_size(copy));
        EXPECT_EQ(0444u, ModeOf(copy));
        EXPECT_EQ(0, engine->m_Sector.m_Dio.m_Handle);
        // A second copy to the same path never replaces the first.
        EXPECT_EQ(KV_FREE_UNDETERMINED,
                  engine->RecoverForPreview(MakeULarge(empty->firstCluster), copy.c_str(), 0, &device[0], "", 0));
        EXPECT_EQ(EEXIST, errno);
    }
}

// ---- Read and write errors -------------------------------------------------------------

TEST_F(BigFileCopy, ReadErrorGivesThreeOrTheDeviceCode) {
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "device gone" : "device present");
        ImageCopy copy(volume.image);
        int result;
        {
            // The second run of 2048 sectors fails.
            FailingRead failing((volume.stat.FirstSectorOfCluster(big.firstCluster) + 2048) * 512,
                                removed ? copy.Path() : "");
            result = engine.RecoverForPreview(MakeULarge(big.firstCluster), out.File("x").c_str(), 0,
                                              copy.DevicePath(), "", big.size);
        }
        EXPECT_EQ(removed ? ENXIO : KV_ERR_READ, result);
        EXPECT_EQ(0, engine.m_Sector.m_Dio.m_Handle);
        // What was copied before the error stays: the bytes of the first run.
        EXPECT_EQ(2048u * 512u, std::filesystem::file_size(out.File("x")));
        EXPECT_TRUE(SameAsRun(volume, big.firstCluster, 2048u * 512u, out.File("x")));
        std::filesystem::remove(out.File("x"));
    }
}

// A file system that takes no more than `limit` bytes of a file: the first
// write is cut short, the next one fails (EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &lowered));
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit saved_;
    sighandler_t previous_;
};

TEST_F(BigFileCopy, FullDiskGivesSeven) {
    for (uint32_t size : {big.size, 1000u}) {
        SCOPED_TRACE(size);
        const std::string copy = out.File(std::to_string(size));
        int result, error;
        {
            FileSizeLimit limit(700);
            result = engine.RecoverForPreview(MakeULarge(big.firstCluster), copy.c_str(), 0, &device[0], "", size);
            error = errno;
        }
        EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
        EXPECT_EQ(EFBIG, error);  // the write's reason, for the caller's report
        EXPECT_EQ(700u, std::filesystem::file_size(copy));
        EXPECT_EQ(0, engine.m_Sector.m_Dio.m_Handle);
    }
}

// ---- Disk-number sources -------------------------------------------------------------------

std::vector<_tagFindAdvScanFileStruct> g_physical;
void OnPhysical(_tagFindAdvScanFileStruct record, int) { g_physical.push_back(record); }

// The drive link /dev/diskN of a test: a link to an image, N = 5.
class DriveLink {
public:
    explicit DriveLink(const std::string& image) {
        const char* previous = std::getenv("KV_DRIVE_LINK_PREFIX");
        had_ = previous != nullptr;
        if (had_) previous_ = previous;
        setenv("KV_DRIVE_LINK_PREFIX", (out_.File("disk")).c_str(), 1);
        EXPECT_EQ(0, symlink(image.c_str(), out_.File("disk5").c_str()));
    }
    ~DriveLink() {
        if (had_)
            setenv("KV_DRIVE_LINK_PREFIX", previous_.c_str(), 1);
        else
            unsetenv("KV_DRIVE_LINK_PREFIX");
    }
    const OutputDir& Dir() const { return out_; }

private:
    OutputDir out_;
    bool had_ = false;
    std::string previous_;
};

std::vector<std::string> PhysicalNames() {
    std::vector<std::string> names;
    for (const _tagFindAdvScanFileStruct& r : g_physical)
        if (r.file.name != KV_MSG_PROGRESS_STEP_UP) names.push_back(r.file.name.c_str());
    return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A disk-number source: FAT16 reports the subdirectories and the file
// entries that are not candidates to the physical callback, FAT32 the
// subdirectories only; "finished scan" has no records. A reported file is
// copied out by RecoverFilePhysical.
TEST(RecoverFilePhysical, DiskNumberSourcesReportEntriesThatCopyOut) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s1"}) {
        SCOPED_TRACE(name);
        const ScanVolume volume = ScanVolumeNamed(name);
        const bool fat32 = volume.fs == "fat32";
        DriveLink drive(volume.image);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string device = volume.image;
        ResetLog();
        g_physical.clear();
        ASSERT_EQ(0, engine->Initialize(&device[0], RecordScanMessage));
        ASSERT_EQ(0, engine->Initialize(5, MakeULarge(0), OnPhysical));
        EXPECT_EQ(0, ScanDrive(*engine));
        EXPECT_EQ(1, CurrentLog().finished);
        EXPECT_EQ(0u, CurrentLog().finishedCount);

        const std::vector<std::string> names = PhysicalNames();
        EXPECT_TRUE(Has(names, "DOCS"));
        EXPECT_TRUE(Has(names, "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE 2024"));  // Фото 2024
        EXPECT_FALSE(Has(names, "Recycled") && fat32);
        EXPECT_EQ(!fat32, Has(names, "KEEP.TXT"));
        EXPECT_EQ(!fat32, Has(names, "Lesser General Public License.txt"));
        for (const std::string& n : names) EXPECT_NE('~', n[0]) << n;
        _tagFindAdvScanFileStruct record;
        for (const _tagFindAdvScanFileStruct& r : g_physical)
            if (r.file.name == "DOCS") record = r;
        const uint16_t diskNumber16 = record.head.diskNumber16;  // a packed field, read by value
        EXPECT_EQ(5, record.head.diskNumber);
        EXPECT_EQ(5, diskNumber16);
        EXPECT_EQ(1, record.file.attribute);
        EXPECT_EQ("/", std::string(record.file.parentPath.c_str()));

        // An output that exists is refused at once.
        const std::string existing = drive.Dir().File("existing");
        ASSERT_EQ(0, std::system(("echo kept > " + ShellQuote(existing)).c_str()));
        EXPECT_EQ(KV_FREE_UNDETERMINED, engine->RecoverFilePhysical(existing.c_str(), &record));
        EXPECT_EQ("kept\n", ReadFileText(existing));
        if (fat32) continue;

        // A live file reported by the FAT16 walk, copied out (the copy
        // waits 10 seconds before it ends).
        for (const _tagFindAdvScanFileStruct& r : g_physical)
            if (r.file.name == "KEEP.TXT") record = r;
        const std::string copy = drive.Dir().File("KEEP.TXT");
        EXPECT_EQ(0, engine->RecoverFilePhysical(copy.c_str(), &record));
        EXPECT_TRUE(SameFile(HostFileOfMedia(ScanMediaDir(), "BSD"), copy));
        EXPECT_EQ(0444u, ModeOf(copy));
        EXPECT_EQ(0, engine->m_Sector.m_Dio.m_Handle);

        // A write that fails gives 7, at once.
        const std::string cut = drive.Dir().File("cut");
        int result;
        {
            FileSizeLimit limit(700);
            result = engine->RecoverFilePhysical(cut.c_str(), &record);
        }
        EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
    }
}

}  // namespace
