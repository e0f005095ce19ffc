// The normal scan when things go wrong: read errors through the read seam
// (the source still there, or gone), pause and stop from a second thread,
// and damaged volumes that must end cleanly (also under the sanitizers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Dio.h"
#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "ScanSupport.h"
#include "ScratchFiles.h"

using namespace kvtest;

namespace {

std::vector<std::string> Paths(const std::vector<FoundFile>& files) {
    std::vector<std::string> paths;
    for (const FoundFile& file : files) paths.push_back(file.Path());
    return paths;
}

// ---- Read errors -------------------------------------------------------------------

TEST(NormalScanFaults, ReadErrorEndsTheWalkAndTheProbeDecides) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s1"}) {
        for (bool removed : {false, true}) {
            SCOPED_TRACE(std::string(name) + (removed ? ", source gone" : ", source present"));
            const ScanVolume volume = ScanVolumeNamed(name);
            ImageCopy copy(volume.image);
            const std::vector<FoundFile> all = ScanImage(volume.fs, copy.Path()).files;
            // Fail the read of the first table below DOCS that holds a record.
            size_t firstBelowDocs = 0;
            while (firstBelowDocs < all.size() && all[firstBelowDocs].parentPath.rfind("/DOCS/", 0) != 0)
                ++firstBelowDocs;
            ASSERT_LT(firstBelowDocs, all.size());
            ASSERT_GT(firstBelowDocs, 0u);

            FailingRead failing(all[firstBelowDocs].entrySector * volume.stat.bytesPerSector,
                                removed ? copy.Path() : "");
            int result = -1;
            const ScanLog log = ScanImage(volume.fs, copy.Path(), &result);

            EXPECT_EQ(ENXIO, result);
            if (removed) {
                EXPECT_EQ(1, log.disconnected);
                EXPECT_EQ(0, log.finished);
                EXPECT_EQ("disconnected", log.messages.back());
            } else {
                EXPECT_EQ(0, log.disconnected);
                ASSERT_EQ(1, log.finished);
                // The results so far: everything met before the failed read.
                std::vector<std::string> before = Paths(all);
                before.resize(firstBelowDocs);
                EXPECT_EQ(before, Paths(log.files));
            }
        }
    }
}

// A FAT read that fails ends the walk as a failed directory read does: when
// the device has gone, the scan reports "disconnected", not a finished scan
// of part of the volume. The read that fails is the FAT sector of a deleted
// folder whose table fills its first cluster, so the walk reads its link.
TEST(NormalScanFaults, AFailedFatReadEndsTheWalkLikeASectorRead) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s1-cut", "fat32-b512-s1-cut"}) {
        for (bool removed : {false, true}) {
            SCOPED_TRACE(std::string(name) + (removed ? ", source gone" : ", source present"));
            const ScanVolume volume = ScanVolumeNamed(name);
            ImageCopy copy(volume.image);
            uint64_t folderCluster = 0;
            for (const FoundFile& file : ScanImage(volume.fs, copy.Path()).files)
                if (file.parentPath == "/Project files/") folderCluster = volume.stat.ClusterOfSector(file.entrySector);
            ASSERT_NE(0u, folderCluster);
            const uint64_t entryBytes = volume.fs == "fat32" ? 4 : 2;
            const uint64_t fatSector = volume.stat.fatStarts[0] + folderCluster * entryBytes / volume.stat.bytesPerSector;

            FailingRead failing(fatSector * volume.stat.bytesPerSector, removed ? copy.Path() : "");
            int result = -1;
            const ScanLog log = ScanImage(volume.fs, copy.Path(), &result);
            EXPECT_EQ(ENXIO, result);
            EXPECT_EQ(removed ? 1 : 0, log.disconnected);
            EXPECT_EQ(removed ? 0 : 1, log.finished);
        }
    }
}

// ---- Pause and stop from a second thread ---------------------------------------------

// Runs the scan on its own thread; `control` runs on this one once the scan
// has recorded its first entry (the scan waits until `control` returns).
ScanLog ScanWithControl(const ScanVolume& volume, const std::function<void(CFATFileSystem&)>& control,
                        int* result, double* seconds) {
    std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
    std::string path = volume.image;
    ResetLog();
    EXPECT_EQ(0, engine->Initialize(&path[0], RecordScanMessage));

    std::mutex mutex;
    std::condition_variable changed;
    bool firstEntry = false, controlled = false;
    g_onMessage = [&](const std::string& id) {
        if (id != KV_MSG_NO_OF_FILES) return;
        std::unique_lock<std::mutex> lock(mutex);
        if (firstEntry) return;
        firstEntry = true;
        changed.notify_all();
        changed.wait(lock, [&] { return controlled; });
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread scan([&] { *result = ScanDrive(*engine); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return firstEntry; });
    }
    control(*engine);
    {
        std::lock_guard<std::mutex> lock(mutex);
        controlled = true;
    }
    changed.notify_all();
    scan.join();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_onMessage = nullptr;
    engine->DeInitialize();
    return CurrentLog();
}

TEST(NormalScanFaults, StopFromAnotherThreadDeliversWhatWasFound) {
    KV_REQUIRE_SCAN_MEDIA();
    const ScanVolume volume = ScanVolumeNamed("fat16-b512-s4");
    const std::vector<FoundFile> all = ScanImage(volume.fs, volume.image).files;
    int result = -1;
    double seconds = 0;
    const ScanLog log =
        ScanWithControl(volume, [](CFATFileSystem& engine) { engine.SetPauseContinueStop(KV_SCAN_STOP); }, &result,
                        &seconds);
    EXPECT_EQ(0, result);
    ASSERT_EQ(1, log.finished);
    // The root finishes the entries of the sector it was reading and stops
    // at its next poll: the records are those of that sector.
    std::vector<std::string> expected;
    for (const FoundFile& file : all)
        if (file.entrySector == all.front().entrySector) expected.push_back(file.Path());
    EXPECT_EQ(expected, Paths(log.files));
    EXPECT_LT(log.files.size(), all.size());
}

TEST(NormalScanFaults, PauseFromAnotherThreadHoldsTheScanUntilResumed) {
    KV_REQUIRE_SCAN_MEDIA();
    const ScanVolume volume = ScanVolumeNamed("fat32-b512-s1");
    const std::vector<FoundFile> all = ScanImage(volume.fs, volume.image).files;
    size_t heldAt = 0, afterHold = 0;
    int result = -1;
    double seconds = 0;
    std::thread resume;
    const ScanLog log = ScanWithControl(
        volume,
        [&](CFATFileSystem& engine) {
            engine.SetPauseContinueStop(KV_SCAN_PAUSE);
            // Resumed from yet another thread, while this one lets the scan go on into its pause.
            resume = std::thread([&engine, &heldAt, &afterHold] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                heldAt = LoggedMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                afterHold = LoggedMessages();
                engine.SetPauseContinueStop(KV_SCAN_RUN);
            });
        },
        &result, &seconds);
    resume.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(heldAt, afterHold) << "messages arrived while paused";
    EXPECT_GE(seconds, 1.9);
    EXPECT_EQ(Paths(all), Paths(log.files));
}

// ---- Damaged volumes -------------------------------------------------------------------

struct Layout {
    uint64_t docs, deep, nested, readme;  // inodes
    uint32_t docsCluster;
};

Layout LayoutOf(const ScanVolume& volume) {
    Layout layout;
    layout.docs = InodeOf(volume.image, "DOCS");
    layout.deep = InodeOf(volume.image, "DOCS/deep");
    layout.nested = InodeOf(volume.image, "DOCS/deep/nested");
    layout.readme = 0;
    for (const TskDeleted& entry : DeletedBySleuthKit(volume.image))
        if (entry.path == "_EADME.TXT") layout.readme = entry.inode;
    const std::string istat = RunCommand("istat " + ShellQuote(volume.image) + " " + std::to_string(layout.docs)).output;
    layout.docsCluster = static_cast<uint32_t>(volume.stat.ClusterOfSector(ParseIstatSectors(istat).front()));
    EXPECT_TRUE(layout.docs && layout.deep && layout.nested && layout.readme);
    return layout;
}

// Every record's path, as often as it was recorded.
std::multiset<std::string> PathSet(const std::vector<FoundFile>& files, const std::string& without = "") {
    std::multiset<std::string> paths;
    for (const FoundFile& file : files)
        if (without.empty() || file.parentPath.rfind(without, 0) != 0) paths.insert(file.Path());
    return paths;
}

TEST(NormalScanFaults, DamagedVolumesEndCleanly) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s1", "fat32-b512-s1"}) {
        const ScanVolume volume = ScanVolumeNamed(name);
        const bool fat32 = volume.fs == "fat32";
        const Layout layout = LayoutOf(volume);
        const std::vector<FoundFile> sound = ScanImage(volume.fs, volume.image).files;
        const uint32_t beyond = static_cast<uint32_t>(volume.stat.clusterCount + 100);
        const uint32_t rootCluster = fat32 ? 2 : 0;

        struct Case {
            const char* what;
            std::function<void(ImageCopy&)> damage;
            std::multiset<std::string> expected;
        } cases[] = {
            {"a folder that links to its own grandparent",
             [&](ImageCopy& c) { c.SetEntryCluster(volume.stat, fat32, layout.nested, layout.docsCluster); },
             PathSet(sound, "/DOCS/DEEP/NESTED/")},
            {"a folder chain that loops on itself",
             [&](ImageCopy& c) {
                 c.FillFreeEntries(volume.stat, layout.docsCluster);
                 c.SetFatEntry(volume.stat, fat32, layout.docsCluster, layout.docsCluster);
             },
             PathSet(sound)},
            {"a folder chain that links beyond the volume",
             [&](ImageCopy& c) {
                 c.FillFreeEntries(volume.stat, layout.docsCluster);
                 c.SetFatEntry(volume.stat, fat32, layout.docsCluster, beyond);
             },
             PathSet(sound)},
            {"a folder whose first cluster lies beyond the volume",
             [&](ImageCopy& c) { c.SetEntryCluster(volume.stat, fat32, layout.docs, beyond); },
             PathSet(sound, "/DOCS/")},
            {"a folder that links to the root",
             [&](ImageCopy& c) { c.SetEntryCluster(volume.stat, fat32, layout.deep, rootCluster); },
             PathSet(sound, "/DOCS/DEEP/")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            ImageCopy copy(volume.image);
            c.damage(copy);
            int result = -1;
            const ScanLog log = ScanImage(volume.fs, copy.Path(), &result);
            EXPECT_EQ(0, result);
            ASSERT_EQ(1, log.finished);
            EXPECT_EQ(c.expected, PathSet(log.files));
        }

        if (fat32) {
            SCOPED_TRACE("a root chain whose last cluster links back to its first");
            const std::string root = RunCommand("istat " + ShellQuote(volume.image) + " 2").output;
            const std::vector<uint64_t> chain = SectorsToClusters(ParseIstatSectors(root), volume.stat);
            ASSERT_GT(chain.size(), 1u);
            ImageCopy copy(volume.image);
            copy.FillFreeEntries(volume.stat, static_cast<uint32_t>(chain.back()));
            copy.SetFatEntry(volume.stat, true, static_cast<uint32_t>(chain.back()), static_cast<uint32_t>(chain.front()));
            int result = -1;
            EXPECT_EQ(PathSet(sound), PathSet(ScanImage(volume.fs, copy.Path(), &result).files));
            EXPECT_EQ(0, result);
        }

        // A deleted file whose first cluster lies beyond the volume is
        // found, and copying it out creates nothing.
        SCOPED_TRACE(std::string(name) + ": a file beyond the volume");
        ImageCopy copy(volume.image);
        copy.SetEntryCluster(volume.stat, fat32, layout.readme, beyond);
        const ScanLog log = ScanImage(volume.fs, copy.Path());
        bool seen = false;
        for (const FoundFile& file : log.files) {
            if (file.Path() != "/~EADME.TXT") continue;
            seen = true;
            EXPECT_EQ(beyond, file.firstCluster);
            std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
            const std::string out = copy.Dir() + "/out";
            EXPECT_EQ(KV_FREE_UNDETERMINED, engine->RecoverForPreview(MakeULarge(file.firstCluster), out.c_str(), 0,
                                                                      copy.DevicePath(), "", file.size));
            EXPECT_NE(0, access(out.c_str(), F_OK));
        }
        EXPECT_TRUE(seen);
    }
}

// A boot sector the engine refuses (bytes per sector 0 or 3000, sectors per
// cluster 0 or 3): initialising fails with 4, and a scan or copy started
// anyway ends with nothing read.
TEST(NormalScanFaults, RefusedBootSectorsEndCleanly) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s8"}) {
        const ScanVolume volume = ScanVolumeNamed(name);
        struct Case {
            const char* what;
            uint64_t offset;
            uint16_t value;
            size_t bytes;
        } cases[] = {{"bytes per sector 0", 11, 0, 2},
                     {"bytes per sector 3000", 11, 3000, 2},
                     {"sectors per cluster 0", 13, 0, 1},
                     {"sectors per cluster 3", 13, 3, 1}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            ImageCopy copy(volume.image);
            const unsigned char bytes[2] = {static_cast<unsigned char>(c.value),
                                            static_cast<unsigned char>(c.value >> 8)};
            copy.Write(c.offset, bytes, c.bytes);
            std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
            ResetLog();
            EXPECT_EQ(KV_ERR_NOT_THIS_FAT, engine->Initialize(copy.DevicePath(), RecordScanMessage));
            EXPECT_EQ(KV_ERR_READ, ScanDrive(*engine));
            EXPECT_EQ(1, CurrentLog().finished);
            EXPECT_EQ(0u, CurrentLog().finishedCount);
            const std::string out = copy.Dir() + "/out";
            EXPECT_EQ(KV_FREE_UNDETERMINED,
                      engine->RecoverForPreview(MakeULarge(3), out.c_str(), 0, copy.DevicePath(), "", 1000));
            EXPECT_NE(0, access(out.c_str(), F_OK));
        }
    }
}

// ---- Folders that many entries link to ----------------------------------------------

// A volume made by mkfs.fat and mtools: /A, /B, /C and /D, each of A, B and
// C with 14 folders of its own (a full one-sector table), D with 14 files
// that are then deleted. The 14 folders of A are then made to link to B,
// those of B to C and those of C to D: no loop, but 14^3 paths lead to D.
struct LinkedFolders {
    std::string dir, image, fs;
    FsStat stat;
};
LinkedFolders MakeLinkedFolders(bool fat32, const std::string& dir) {
    LinkedFolders v;
    v.fs = fat32 ? "fat32" : "fat16";
    v.dir = dir;
    v.image = v.dir + "/image.img";
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1704067200; i=" +
                         ShellQuote(v.image) + "; mkfs.fat -C -F " + (fat32 ? "32" : "16") +
                         " -S 512 -s 1 -i 4b56b001 \"$i\" " + (fat32 ? "34000" : "8192") + " >/dev/null;" +
                         " mmd -i \"$i\" ::/A ::/B ::/C ::/D;" +
                         " yes 'A line of text of the files of D.' | head -c 1499 >\"$i.txt\";" +
                         " for n in $(seq 1 14); do mmd -i \"$i\" ::/A/S$n ::/B/T$n ::/C/U$n;" +
                         " mcopy -i \"$i\" \"$i.txt\" ::/D/F$n.TXT; done; rm -f \"$i.txt\";" +
                         " for n in $(seq 1 14); do mdel -i \"$i\" ::/D/F$n.TXT; done";
    EXPECT_EQ(0, RunCommand(script).exitStatus);
    std::string error;
    EXPECT_TRUE(ParseFsStat(RunCommand("fsstat " + ShellQuote(v.image)).output, v.stat, error)) << error;
    return v;
}

uint32_t ClusterOf(const LinkedFolders& v, const std::string& path) {
    const uint64_t inode = InodeOf(v.image, path);
    const std::string istat = RunCommand("istat " + ShellQuote(v.image) + " " + std::to_string(inode)).output;
    return static_cast<uint32_t>(v.stat.ClusterOfSector(ParseIstatSectors(istat).front()));
}

// The scan records D's 14 deleted files once each, below the first path
// that reaches them, not once per path (41,370 records before), and ends
// as usual.
TEST(NormalScanFaults, FoldersManyEntriesLinkToGiveTheirEntriesOnce) {
    for (bool fat32 : {false, true}) {
        SCOPED_TRACE(fat32 ? "fat32" : "fat16");
        const kvtest::ScratchFolder scratch("kvlinked");
        LinkedFolders v = MakeLinkedFolders(fat32, scratch.Path());
        ImageCopy linked(v.image);
        const struct {
            const char* parent;
            const char* prefix;
            const char* target;
        } links[] = {{"A", "S", "B"}, {"B", "T", "C"}, {"C", "U", "D"}};
        for (const auto& link : links) {
            const uint32_t target = ClusterOf(v, link.target);
            for (int n = 1; n <= 14; ++n) {
                const std::string path = std::string(link.parent) + "/" + link.prefix + std::to_string(n);
                const uint64_t inode = InodeOf(v.image, path);
                ASSERT_NE(0u, inode) << path;
                linked.SetEntryCluster(v.stat, fat32, inode, target);
            }
        }
        int result = -1;
        const ScanLog log = ScanImage(v.fs, linked.Path(), &result);
        EXPECT_EQ(0, result);
        EXPECT_EQ(1, log.finished);
        std::multiset<std::string> expected;
        for (int n = 1; n <= 14; ++n) expected.insert("/A/S1/T1/U1/~" + std::to_string(n) + ".TXT");
        EXPECT_EQ(expected, PathSet(log.files));
    }
}

// A failed allocation during a scan (here: the callback's, as the first
// entry is reported) ends the scan with ENOMEM, never an abort, and
// delivers nothing.
TEST(NormalScanFaults, AFailedAllocationEndsTheScanWithAnErrorCode) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s1"}) {
        SCOPED_TRACE(name);
        const ScanVolume volume = ScanVolumeNamed(name);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string path = volume.image;
        ResetLog();
        ASSERT_EQ(0, engine->Initialize(&path[0], RecordScanMessage));
        g_onMessage = [](const std::string& id) {
            if (id == KV_MSG_NO_OF_FILES) throw std::bad_alloc();
        };
        EXPECT_EQ(ENOMEM, ScanDrive(*engine));
        g_onMessage = nullptr;
        EXPECT_EQ(0, CurrentLog().finished);
        engine->DeInitialize();
    }
}

}  // namespace
