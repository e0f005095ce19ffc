// The quick scan under control and when things go wrong: the pause byte
// (1 holds, 2 skips) and the stop from the scan's messages or a second
// thread, read errors through the read seam (the source still there, or
// gone), and hostile volumes that must end, and end soon: a boot sector that
// claims more than the medium holds, a medium cut short, and tables that
// loop through each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dio.h"
#include "QuickScan.h"
#include "QuickSupport.h"

using namespace kvtest;

namespace {

// Folders of the lostdir volumes (see make_quick_media.sh): /A is Folder0
// and holds B; LOSTDIR is Folder2 and holds INNER.
const std::vector<std::string> kAllWalked = {"/Folder0/", "/Folder0/B/", "/Folder2/", "/Folder2/INNER/"};

struct MessageHook {
    explicit MessageHook(std::function<void(const std::string&, const std::string&)> hook) {
        g_onQuickMessage = std::move(hook);
    }
    ~MessageHook() { g_onQuickMessage = nullptr; }
};

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// ---- The pause byte and the stop -------------------------------------------------------

class QuickScanControl : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (QuickMediaDir().empty()) GTEST_SKIP() << "no quick-scan media: run the tests through ctest";
        volume = QuickVolumeNamed(GetParam());
        engine = MakeEngine(volume.fs);
        path = volume.image;
    }
    QuickLog Scan(int expectedResult = 0) {
        ResetQuickLog();
        EXPECT_EQ(expectedResult, QuickScan(*engine, path));
        return CurrentQuickLog();
    }

    QuickVolume volume;
    std::unique_ptr<CFATFileSystem> engine;
    std::string path;
};

// Byte 2 set while the first folder is walked: the walk ends (FAT32 before
// its next entry, FAT16 after its next subdirectory entry), every chunk is
// still read but left at its first table, and the end message delivers what
// was recorded. The byte stays 2, so the next scan walks nothing, until it
// is set back to 0.
TEST_P(QuickScanControl, SkipByteEndsTheWalkAndLeavesEachChunkAtItsFirstTable) {
    const QuickLog full = Scan();
    ASSERT_EQ(kAllWalked, full.walked);
    ASSERT_GT(full.steps.size(), 1u);

    CFATFileSystem* e = engine.get();
    {
        MessageHook hook([e](const std::string& id, const std::string&) {
            if (id == KV_MSG_PROGRESS) e->m_QuickScanPause.store(2);
        });
        const QuickLog skipped = Scan();
        ExpectQuickScanDelivered(volume, skipped);
        EXPECT_EQ(full.steps, skipped.steps);
        if (volume.fs == "fat16") {
            EXPECT_EQ((std::vector<std::string>{"/Folder0/", "/Folder0/B/"}), skipped.walked);
            ASSERT_EQ(1u, skipped.records.size());
            EXPECT_EQ("/Folder0/B/", skipped.records[0].parentPath);
        } else {
            EXPECT_EQ(std::vector<std::string>{"/Folder0/"}, skipped.walked);
            EXPECT_TRUE(skipped.records.empty());
        }
    }
    const QuickLog still = Scan();
    ExpectQuickScanDelivered(volume, still);
    EXPECT_TRUE(still.walked.empty());
    EXPECT_TRUE(still.records.empty());
    EXPECT_EQ(full.steps, still.steps);

    engine->m_QuickScanPause.store(0);
    EXPECT_EQ(kAllWalked, Scan().walked);
}

// Byte 1 holds the scan at the next table it finds, waiting between looks at
// the byte rather than keeping a core busy; byte 0 lets it go on to its end.
TEST_P(QuickScanControl, HoldByteWaitsAtTheNextTableWithoutSpinning) {
    engine->m_QuickScanPause.store(1);
    ResetQuickLog();
    std::atomic<int> result{-1};
    std::thread scan([&] { result = QuickScan(*engine, path); });
    struct Release {
        CFATFileSystem& engine;
        std::thread& scan;
        ~Release() {
            engine.m_QuickScanPause.store(0);
            if (scan.joinable()) scan.join();
        }
    } release{*engine, scan};
    clockid_t cpu;
    ASSERT_EQ(0, pthread_getcpuclockid(scan.native_handle(), &cpu));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CurrentQuickLog().ranges.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = Seconds(cpu);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = Seconds(cpu) - before;
    const QuickLog held = CurrentQuickLog();
    EXPECT_EQ(1u, held.ranges.size());
    EXPECT_TRUE(held.walked.empty()) << "the scan went on while held";
    EXPECT_TRUE(held.steps.empty());
    EXPECT_LT(used, 0.05) << "the held scan used " << used << " s of processor time in one second";

    engine->m_QuickScanPause.store(0);
    scan.join();
    EXPECT_EQ(0, result.load());
    const QuickLog log = CurrentQuickLog();
    ExpectQuickScanDelivered(volume, log);
    EXPECT_EQ(kAllWalked, log.walked);
}

// A stop (scan state 2) at the first recorded file: each walk ends at its
// next sector, the chunk loop at its next chunk, and the end message
// delivers the one file recorded. The next quick scan runs afresh.
TEST_P(QuickScanControl, StopEndsTheScanWithWhatWasRecorded) {
    CFATFileSystem* e = engine.get();
    {
        MessageHook hook([e](const std::string& id, const std::string&) {
            if (id == KV_MSG_NO_OF_FILES) e->SetPauseContinueStop(KV_SCAN_STOP);
        });
        const QuickLog stopped = Scan();
        ExpectQuickScanDelivered(volume, stopped);
        ASSERT_EQ(1u, stopped.records.size());
        EXPECT_EQ("/Folder0/B/", stopped.records[0].parentPath);
        EXPECT_EQ(1u, stopped.steps.size());
        // LOSTDIR and INNER are still met in the first chunk; their walks end
        // at once, so INNER is not entered and counts as a folder of its own.
        EXPECT_EQ((std::vector<std::string>{"/Folder0/", "/Folder0/B/", "/Folder2/", "/Folder3/"}), stopped.walked);
    }
    EXPECT_EQ(kAllWalked, Scan().walked);
}

INSTANTIATE_TEST_SUITE_P(Lostdir, QuickScanControl, ::testing::Values("fat16-lostdir", "fat32-lostdir"));

// ---- Read errors -----------------------------------------------------------------------

// A failed chunk read ends the scan: "disconnected" and the read's code when
// the source has gone, else 3, and no end message either way. A failed read
// of a found folder's table (LOSTDIR's): with the source gone the scan ends
// with "disconnected" (FAT16 passes the read's code on, FAT32 gives 3);
// with the source there it goes on, and INNER, no longer entered from
// LOSTDIR, is found as a folder of its own. The source is closed at every end.
TEST(QuickScanFaults, ReadErrorsEndTheScanAsTheProbeSays) {
    KV_REQUIRE_QUICK_MEDIA();
    for (const char* name : {"fat16-lostdir", "fat32-lostdir"}) {
        const QuickVolume volume = QuickVolumeNamed(name);
        const bool fat16 = volume.fs == "fat16";
        const QuickEntry* lost = volume.Find("/LOSTDIR");
        ASSERT_NE(nullptr, lost);
        struct Case {
            const char* what;
            uint64_t sector;
            bool gone;
            int result;
            std::vector<std::string> walked;
        } cases[] = {
            {"chunk", volume.stat.firstClusterSector, true, ENXIO, {}},
            {"chunk", volume.stat.firstClusterSector, false, KV_ERR_READ, {}},
            {"table", lost->sectors.front(), true, fat16 ? ENXIO : KV_ERR_READ, {"/Folder0/", "/Folder0/B/", "/Folder2/"}},
            {"table", lost->sectors.front(), false, 0, {"/Folder0/", "/Folder0/B/", "/Folder2/", "/Folder3/"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what + (c.gone ? ", source gone" : ", source there"));
            ImageCopy copy(volume.image);
            const int descriptors = OpenDescriptorCount();
            int result = -1;
            QuickLog log;
            {
                FailingRead failing(c.sector * volume.stat.bytesPerSector, c.gone ? copy.Path() : "");
                log = QuickScanImage(volume.fs, copy.Path(), &result);
            }
            EXPECT_EQ(c.result, result);
            EXPECT_EQ(c.walked, log.walked);
            EXPECT_EQ(descriptors, OpenDescriptorCount()) << "the source is left open";
            if (c.result == 0) {
                ExpectQuickScanDelivered(volume, log);
                ASSERT_EQ(2u, log.records.size());
                EXPECT_EQ("/Folder0/B/", log.records[0].parentPath);
                EXPECT_EQ("/Folder3/", log.records[1].parentPath);
                continue;
            }
            EXPECT_EQ(0, log.ends);
            EXPECT_EQ(c.gone ? 1 : 0, log.disconnected);
            if (c.gone) {
                EXPECT_EQ(KV_MSG_DISCONNECTED, log.messages.back());
            }
        }
    }
}

// ---- Hostile volumes ---------------------------------------------------------------------

// A boot sector that claims 4 billion sectors on a medium of 68 000: the
// chunk loop stops at the medium's end (it does not read zeros for days), and
// finds what the true volume holds. A medium cut short in its second chunk:
// no byte of the first chunk is tested again as a cluster of the second, so
// no phantom folders appear.
TEST(QuickScanFaults, RangesBeyondTheMediumEndAtTheMediumsEnd) {
    KV_REQUIRE_QUICK_MEDIA();
    for (const char* name : {"fat32-lostdir", "fat16-lostdir"}) {
        SCOPED_TRACE(name);
        const QuickVolume volume = QuickVolumeNamed(name);
        const uint64_t bps = volume.stat.bytesPerSector, spc = volume.stat.sectorsPerCluster;
        const uint64_t chunk = CQuickScan::kChunkClusters * spc;
        ImageCopy copy(volume.image);
        uint64_t medium = volume.stat.totalSectors;
        if (volume.fs == "fat32") {
            copy.PutLe32(32, 0xFFFFFF00u);  // BPB_TotSec32
        } else {
            medium = volume.stat.firstClusterSector + chunk + 1;
            ASSERT_EQ(0, truncate(copy.Path().c_str(), static_cast<off_t>(medium * bps)));
        }
        int result = -1;
        const QuickLog log = QuickScanImage(volume.fs, copy.Path(), &result);
        EXPECT_EQ(0, result);
        ExpectQuickScanDelivered(volume, log);
        EXPECT_EQ(kAllWalked, log.walked);
        EXPECT_EQ(4u, log.records.size());
        ASSERT_EQ(1u, log.ranges.size());
        EXPECT_EQ(medium / spc, log.ranges[0]);
        EXPECT_EQ((medium - volume.stat.firstClusterSector + chunk - 1) / chunk, log.steps.size());
    }
}

std::atomic<uint64_t> g_bytesRead{0};
ssize_t CountingPread(int fd, void* buffer, size_t bytes, off_t offset) {
    const ssize_t n = pread(fd, buffer, bytes, offset);
    if (n > 0) g_bytesRead += static_cast<uint64_t>(n);
    return n;
}

// Every cluster of a FAT32 volume begins a directory table ("." and "..",
// a subdirectory that leads back to the first table, then deleted long-name
// parts and no end mark), and the FAT links all clusters in one loop, so each
// table's chain runs through every other. Each cluster is found once, as a
// folder numbered by its place (the 100th of every chunk too), and the scan
// ends having read a few times the volume, not once per folder.
TEST(QuickScanFaults, TablesThatLoopThroughEachOtherEndBounded) {
    KV_REQUIRE_QUICK_MEDIA();
    const QuickVolume volume = QuickVolumeNamed("fat32-empty");
    const FsStat& fs = volume.stat;
    ASSERT_EQ(1u, fs.sectorsPerCluster);
    const uint32_t clusters = static_cast<uint32_t>(fs.clusterCount);
    ASSERT_GT(clusters, 65524u);
    const size_t clusterBytes = fs.bytesPerSector;
    ImageCopy copy(volume.image);

    std::vector<unsigned char> data(static_cast<size_t>(clusters) * clusterBytes);
    std::vector<unsigned char> fat(static_cast<size_t>(clusters + 2) * 4);
    auto entry = [](unsigned char* at, const char* name, uint8_t attribute, uint32_t cluster) {
        std::memcpy(at, name, 11);
        at[11] = attribute;
        at[20] = static_cast<unsigned char>(cluster >> 16);
        at[21] = static_cast<unsigned char>(cluster >> 24);
        at[26] = static_cast<unsigned char>(cluster);
        at[27] = static_cast<unsigned char>(cluster >> 8);
    };
    for (uint32_t k = 2; k < clusters + 2; ++k) {
        unsigned char* table = data.data() + static_cast<size_t>(k - 2) * clusterBytes;
        entry(table, ".          ", 0x10, k);
        entry(table + 32, "..         ", 0x10, 0);
        entry(table + 64, "LOOP       ", 0x10, 2);
        for (size_t offset = 96; offset < clusterBytes; offset += 32) {
            table[offset] = 0xE5;
            table[offset + 11] = 0x0F;
        }
        const uint32_t next = k + 1 < clusters + 2 ? k + 1 : 2;
        std::memcpy(fat.data() + 4 * k, &next, 4);  // little-endian host
    }
    const uint32_t media[2] = {0x0FFFFFF8u, 0x0FFFFFFFu};
    std::memcpy(fat.data(), media, sizeof media);
    copy.Write(fs.firstClusterSector * fs.bytesPerSector, data.data(), data.size());
    for (uint64_t start : fs.fatStarts) copy.Write(start * fs.bytesPerSector, fat.data(), fat.size());

    g_bytesRead = 0;
    KVSetPreadFunction(CountingPread);
    int result = -1;
    const QuickLog log = QuickScanImage(volume.fs, copy.Path(), &result);
    KVSetPreadFunction(nullptr);

    EXPECT_EQ(0, result);
    ExpectQuickScanDelivered(volume, log);
    EXPECT_TRUE(log.records.empty());
    ASSERT_EQ(clusters, log.walked.size());
    for (uint32_t i = 0; i < clusters; ++i)
        if (log.walked[i] != "/Folder" + std::to_string(i) + "/") {
            ADD_FAILURE() << "folder " << i << " is " << log.walked[i];
            break;
        }
    const uint64_t volumeBytes = fs.totalSectors * fs.bytesPerSector;
    EXPECT_LT(g_bytesRead.load(), 10 * volumeBytes) << "read " << g_bytesRead.load() << " bytes";
}

}  // namespace
