// A boot sector that claims more than the medium holds: a real FAT32 volume
// (tests/scripts/make_scan_media.sh) whose total-sectors field says
// 0xFFFFFFFF. Every scan, walk and copy ends with the medium: nothing reads
// past its end, and no copy writes bytes that are not on it. And a chain
// that comes back to a cluster it has passed ends there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dio.h"
#include "FAT32FileSystem.h"
#include "ScanSupport.h"
#include "SectorScanSupport.h"

using namespace kvtest;

namespace {

// The furthest byte that any read of the raw layer asked for.
std::atomic<uint64_t> g_furthest{0};
ssize_t FurthestPread(int fd, void* buffer, size_t bytes, off_t offset) {
    const uint64_t end = static_cast<uint64_t>(offset) + bytes;
    uint64_t seen = g_furthest.load();
    while (end > seen && !g_furthest.compare_exchange_weak(seen, end)) {
    }
    return pread(fd, buffer, bytes, offset);
}

uint64_t FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int64_t SizeOrMinusOne(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class ClaimsTooMuch : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_SCAN_MEDIA();
        volume_ = ScanVolumeNamed("fat32-b512-s1");
        copy_.reset(new ImageCopy(volume_.image));
        copy_->PutLe32(32, 0xFFFFFFFFu);  // BPB_TotSec32
        medium_ = FileBytes(copy_->Path());
        out_ = TempDir("kvbounds");
        setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
        g_furthest = 0;
        KVSetPreadFunction(FurthestPread);
    }
    void TearDown() override {
        KVSetPreadFunction(nullptr);
        if (!out_.empty()) RunCommand("chmod -R u+w " + ShellQuote(out_) + "; rm -rf " + ShellQuote(out_));
    }
    // The first sector of the volume's last cluster, where the medium ends.
    uint64_t LastCluster() const { return volume_.stat.clusterCount + 1; }

    ScanVolume volume_;
    std::unique_ptr<ImageCopy> copy_;
    uint64_t medium_ = 0;
    std::string out_;
};

TEST_F(ClaimsTooMuch, TheBootSectorIsBelievedButTheMediumIsNot) {
    CFAT32FileSystem engine;
    ASSERT_EQ(0, engine.Initialize(copy_->DevicePath(), nullptr));
    EXPECT_EQ(0xFFFFFFFFu, engine.m_TotalSectors);
    EXPECT_GT(uint64_t(engine.m_ClusterCount), volume_.stat.clusterCount);
    engine.DeInitialize();
}

// The sector scan tests the sectors of the medium, from the data area to
// the medium's end, and says so in its range. (A hit is sized as on any
// volume: a validator's reads have limits of their own.)
TEST_F(ClaimsTooMuch, TheSectorScanEndsWithTheMedium) {
    CFAT32FileSystem engine;
    g_recorder = Recorder();
    EXPECT_EQ(0, engine.SectorScan(copy_->DevicePath(), RecordScan));
    const uint64_t sectors = medium_ / 512 - volume_.stat.firstClusterSector;
    ASSERT_FALSE(g_recorder.lines.empty());
    EXPECT_EQ("RANGE " + std::to_string(sectors), g_recorder.lines.front());
    uint64_t steps = 0;
    for (const std::string& line : g_recorder.lines)
        if (line.rfind("STEP1 x", 0) == 0) steps += std::stoull(line.substr(7));
    EXPECT_EQ(sectors, steps) << "one step per sector tested";
}

// The normal scan finds what it finds on the true volume and reads nothing
// past the medium.
TEST_F(ClaimsTooMuch, TheNormalScanFindsTheSameFiles) {
    std::vector<std::string> expected, found;
    for (const FoundFile& file : ScanImage(volume_.fs, volume_.image).files) expected.push_back(file.Path());
    g_furthest = 0;
    int result = -1;
    for (const FoundFile& file : ScanImage(volume_.fs, copy_->Path(), &result).files) found.push_back(file.Path());
    EXPECT_EQ(0, result);
    EXPECT_EQ(expected, found);
    EXPECT_LE(g_furthest.load(), medium_);
}

// A copy stops at the medium's end with a read error (3), keeping only the
// bytes that lie on the medium: never the zeros that a read past the end
// gives. Each copy starts in the volume's last sector and asks for 10 more.
TEST_F(ClaimsTooMuch, CopiesStopAtTheMediumsEnd) {
    const uint64_t lastSector = volume_.stat.FirstSectorOfCluster(LastCluster());
    ASSERT_EQ(medium_, (lastSector + 1) * 512) << "the volume's last cluster ends the medium";
    const uint32_t size = 11 * 512;
    struct Case {
        const char* name;
        std::function<int(CFAT32FileSystem&, const std::string&)> copy;
    } cases[] = {
        {"a found file (RecoverForPreview)",
         [&](CFAT32FileSystem& e, const std::string& path) {
             return e.RecoverForPreview(MakeULarge(LastCluster()), CStringA(path.c_str()), 0, copy_->DevicePath(),
                                        CStringA(), size);
         }},
        {"a sector-scan hit (RecoverFromKnownCluster)",
         [&](CFAT32FileSystem& e, const std::string& path) {
             EXPECT_EQ(0, e.Initialize(copy_->DevicePath(), nullptr));
             const int result = e.RecoverFromKnownCluster(CStringA(path.c_str()), MakeULarge(0), 0,
                                                          MakeULarge(lastSector), 0, size);
             e.DeInitialize();
             return result;
         }},
        {"a whole-drive hit (PhysicalDriveRecover)",
         [&](CFAT32FileSystem& e, const std::string& path) {
             EXPECT_EQ(0, e.InitializePhy(copy_->DevicePath(), 1, 0, nullptr));
             const int result = e.PhysicalDriveRecover(nullptr, 1, 0, 512, CStringA(path.c_str()), MakeULarge(0), 0,
                                                       MakeULarge(lastSector), 0, size);
             e.DeInitialize();
             return result;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFAT32FileSystem engine;
        const std::string path = out_ + "/" + std::to_string(&c - cases);
        EXPECT_EQ(KV_ERR_READ, c.copy(engine, path));
        EXPECT_EQ(512, SizeOrMinusOne(path)) << "only the medium's last sector is written";
    }
    // The raw preview's copy stops there too, and the failed preview leaves
    // no temporary file.
    CFAT32FileSystem engine;
    const std::string temp = out_ + "/temp.dng";
    EXPECT_EQ(KV_ERR_READ, engine.RawFilePreview(MakeULarge(LastCluster()), temp.c_str(), 0, 1, copy_->DevicePath(),
                                                 "", size, 0, nullptr));
    EXPECT_EQ(-1, SizeOrMinusOne(temp));
    EXPECT_LE(g_furthest.load(), medium_ + 2048 * 512) << "one chunk read at most";
}

// A file's chain that links back to its own first cluster is listed once,
// each cluster in it once, on the true volume and on the one that claims
// more (whose cluster count would otherwise let the loop run for billions
// of steps).
TEST_F(ClaimsTooMuch, AChainThatComesBackEndsWhereItComesBack) {
    const uint64_t inode = InodeOf(volume_.image, "KEEP.TXT");
    ASSERT_NE(0u, inode);
    const std::vector<uint64_t> clusters = SectorsToClusters(
        ParseIstatSectors(RunCommand("istat " + ShellQuote(volume_.image) + " " + std::to_string(inode)).output),
        volume_.stat);
    ASSERT_GE(clusters.size(), 2u);
    std::string expected;
    for (uint64_t cluster : clusters) expected += "- " + std::to_string(cluster) + " ";
    for (bool claimsTooMuch : {false, true}) {
        SCOPED_TRACE(claimsTooMuch ? "total sectors 0xFFFFFFFF" : "the true total");
        ImageCopy looped(claimsTooMuch ? copy_->Path() : volume_.image);
        looped.SetFatEntry(volume_.stat, true, static_cast<uint32_t>(clusters.back()),
                           static_cast<uint32_t>(clusters.front()));
        CFAT32FileSystem engine;
        _ULARGE_INTEGER sector = MakeULarge(0);
        ULONG32 offset = 0;
        CStringA chain;
        EXPECT_EQ(0, engine.GetClusterChain(looped.DevicePath(), CStringA("KEEP.TXT"), sector, offset, chain));
        EXPECT_EQ(expected, std::string(chain.c_str()));
    }
}

}  // namespace
