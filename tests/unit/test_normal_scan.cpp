// The normal scan on real FAT16 and FAT32 volumes (tests/scripts/
// make_scan_media.sh): its "finished scan" records against The Sleuth Kit,
// its messages, its sources, and the same result on every scan.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "ScanSupport.h"
#include "ScratchFiles.h"

using namespace kvtest;

namespace {

std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The Sleuth Kit shows a deleted 8.3 name with "_" for its lost first
// character and honours the lower-case flags; the engine shows "~" and the
// name as stored (upper case).
std::string AsEngineShortName(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!name.empty() && name[0] == '_') name[0] = '~';
    return name;
}

bool SameComponent(const std::string& engine, const std::string& tsk) {
    return engine == tsk || engine == AsEngineShortName(tsk);
}

// Whether the scan's rules leave a deleted file out of "finished scan": an
// entry of exactly 82 bytes; on FAT32, anything in a root folder whose long
// name is "Recycled", or below a folder whose name's second byte (the low
// byte of its second UTF-16 unit), as a signed byte, is 30 or less.
bool LeftOutByTheRules(const std::string& fs, const std::vector<std::string>& folders, int64_t size) {
    if (size == 82) return true;
    if (fs != "fat32") return false;
    if (!folders.empty() && folders[0] == "Recycled") return true;
    for (const std::string& folder : folders) {
        const std::u16string units = Utf16(folder);
        if (units.size() > 1 && static_cast<signed char>(units[1] & 0xFF) <= 30) return true;
    }
    return false;
}

void ExpectTime(const TskTime& expected, const struct tm& actual, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(expected.year, actual.tm_year + 1900);
    EXPECT_EQ(expected.month, actual.tm_mon + 1);
    EXPECT_EQ(expected.day, actual.tm_mday);
    EXPECT_EQ(expected.hour, actual.tm_hour);
    EXPECT_EQ(expected.minute, actual.tm_min);
    EXPECT_EQ(expected.second, actual.tm_sec);
}

// The normal scan's records of every scan volume, against `fls -r -d -p` and
// `istat`: the same deleted files (by directory-entry position), apart from
// those the rules leave out, with the same names, folders, sizes, first
// clusters, times, and the status strings the folders' deletion gives.
TEST(NormalScanMedia, FinishedScanMatchesTheSleuthKit) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const ScanVolume& volume : ScanVolumes()) {
        SCOPED_TRACE(volume.name);
        int result = -1;
        const ScanLog log = ScanImage(volume.fs, volume.image, &result);
        EXPECT_EQ(0, result);
        ASSERT_EQ(1, log.finished);
        EXPECT_EQ(0, log.disconnected);
        EXPECT_EQ(log.files.size(), log.finishedCount);
        ASSERT_FALSE(log.fileCounts.empty());
        EXPECT_EQ(log.finishedCount, log.fileCounts.back());

        std::map<uint64_t, const FoundFile*> byInode;
        for (const FoundFile& file : log.files) {
            const uint64_t inode = InodeOfEntry(volume.stat, file.entrySector, file.entryOffset);
            EXPECT_TRUE(byInode.emplace(inode, &file).second) << "entry " << inode << " recorded twice";
        }

        const std::vector<TskDeleted> deleted = DeletedBySleuthKit(volume.image);
        std::set<std::string> deletedFolders;
        for (const TskDeleted& entry : deleted)
            if (entry.type == 'd') deletedFolders.insert(entry.path);

        std::set<uint64_t> expected;
        int leftOut = 0;
        for (const TskDeleted& entry : deleted) {
            if (entry.type != 'r') continue;
            SCOPED_TRACE(entry.path);
            std::vector<std::string> parts = Split(entry.path);
            const std::string name = parts.back();
            parts.pop_back();
            const int64_t size = ParseIstatSize(entry.istat);
            if (LeftOutByTheRules(volume.fs, parts, size)) {
                ++leftOut;
                continue;
            }
            expected.insert(entry.inode);
            auto found = byInode.find(entry.inode);
            if (found == byInode.end()) {
                ADD_FAILURE() << "not recorded";
                continue;
            }
            const FoundFile& file = *found->second;

            if (file.longName.empty()) {
                EXPECT_EQ(AsEngineShortName(name), file.name);
            } else {
                EXPECT_EQ(name, file.name);
                EXPECT_EQ(name, file.longName);
            }
            const std::vector<std::string> folders = Split(file.parentPath);
            ASSERT_EQ(parts.size(), folders.size()) << file.parentPath;
            std::string status = "1", prefix;
            for (size_t i = 0; i < parts.size(); ++i) {
                EXPECT_TRUE(SameComponent(folders[i], parts[i])) << folders[i] << " / " << parts[i];
                prefix += (i ? "/" : "") + parts[i];
                status += (deletedFolders.count(prefix) || status.back() == '0') ? "0" : "1";
            }
            EXPECT_EQ('/', file.parentPath.front());
            EXPECT_EQ(status, file.status);

            EXPECT_EQ(size, file.size);
            EXPECT_EQ((file.size + volume.stat.bytesPerSector - 1) / volume.stat.bytesPerSector, file.sizeInSectors);
            // istat's sectors give the first cluster; for an empty file
            // (first cluster 0) it lists a sector of no cluster.
            const std::vector<uint64_t> sectors = ParseIstatSectors(entry.istat);
            if (size > 0 && !sectors.empty()) {
                EXPECT_EQ(volume.stat.ClusterOfSector(sectors.front()), file.firstCluster);
            }
            ExpectTime(ParseIstatTime(entry.istat, "Written"), file.modified, "modified");
            ExpectTime(ParseIstatTime(entry.istat, "Created"), file.created, "created");
            EXPECT_EQ(2u, file.recoverState);  // archive attribute
        }
        std::set<uint64_t> recorded;
        for (const auto& item : byInode) recorded.insert(item.first);
        EXPECT_EQ(expected, recorded);
        // The 82-byte file on every volume; on FAT32 also the files below
        // "Recycled" and below the CJK folder.
        EXPECT_EQ(volume.fs == "fat32" ? 3 : 1, leftOut);
    }
}

// The first subdirectory met is entered like every other, and a second scan
// of the same volume by the same engine gives the same records.
TEST(NormalScanMedia, EveryScanEntersEverySubdirectory) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s1"}) {
        SCOPED_TRACE(name);
        const ScanVolume volume = ScanVolumeNamed(name);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string path = volume.image;
        std::vector<std::vector<std::string>> runs;
        for (int run = 0; run < 2; ++run) {
            ResetLog();
            ASSERT_EQ(0, engine->Initialize(&path[0], RecordScanMessage));
            EXPECT_EQ(0, ScanDrive(*engine));
            std::vector<std::string> paths;
            for (const FoundFile& file : CurrentLog().files) paths.push_back(file.Path());
            runs.push_back(paths);
        }
        EXPECT_EQ(runs[0], runs[1]);
        // The root's first subdirectory is DOCS.
        EXPECT_NE(runs[0].end(), std::find(runs[0].begin(), runs[0].end(), "/DOCS/DEEP/~S"));
        engine->DeInitialize();
    }
}

// The messages of a scan: "SDT" first, one "SPD" per directory walked,
// "No of Files" counting from 1, the root's steps, "finished scan" last.
TEST(NormalScanMedia, MessagesFollowTheWalk) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s1", "fat32-b4096-s1"}) {
        SCOPED_TRACE(name);
        const ScanVolume volume = ScanVolumeNamed(name);
        const ScanLog log = ScanImage(volume.fs, volume.image);
        ASSERT_GE(log.messages.size(), 3u);
        EXPECT_EQ("Progress_Message/RBS", log.messages[0]);
        EXPECT_EQ("Progress_Message/SDT", log.messages[1]);
        EXPECT_EQ("Progress_Message/SPD", log.messages[2]);
        EXPECT_EQ(KV_MSG_FINISHED_SCAN, log.messages.back());
        for (size_t i = 0; i < log.fileCounts.size(); ++i) EXPECT_EQ(i + 1, log.fileCounts[i]);
        // Root, DOCS, deep, nested, the Cyrillic folder, the CJK folder (not
        // entered on FAT32), Recycled (passed over on FAT32), OLDTREE, SUB,
        // the long-named tree and its folder.
        const size_t walked = std::count(log.messages.begin(), log.messages.end(), "Progress_Message/SPD");
        EXPECT_EQ(volume.fs == "fat32" ? 9u : 11u, walked);
        // One step per root entry; the root ends with its end mark: a 0.
        ASSERT_FALSE(log.steps.empty());
        EXPECT_EQ(0u, log.steps.back());
        EXPECT_EQ(1, std::count(log.steps.begin(), log.steps.end(), 0u));
    }
}

// An image source (InitialisePlugInI's form) delivers no records: FAT16
// counts its candidates, FAT32 records nothing.
TEST(NormalScanMedia, ImageSourcesDeliverNoRecords) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const char* name : {"fat16-b512-s4", "fat32-b512-s1"}) {
        SCOPED_TRACE(name);
        const ScanVolume volume = ScanVolumeNamed(name);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        ResetLog();
        ASSERT_EQ(0, engine->Initialize(CStringA(volume.image.c_str()), RecordScanMessage));
        EXPECT_EQ(0, ScanDrive(*engine));
        EXPECT_EQ(1, CurrentLog().finished);
        EXPECT_EQ(0u, CurrentLog().finishedCount);
        EXPECT_EQ(volume.fs == "fat16", !CurrentLog().fileCounts.empty());
        engine->DeInitialize();
    }
}

// ---- Every test image against The Sleuth Kit ---------------------------------------

// One deleted file as `fls -r -d -p -l` lists it (orphan files left out).
struct FlsFile {
    uint64_t inode = 0;
    std::string path;
    int64_t size = -1;
};
std::vector<FlsFile> DeletedFilesByFls(const std::string& image) {
    std::vector<FlsFile> files;
    const CommandResult fls = RunCommand("fls -r -d -p -l " + ShellQuote(image));
    EXPECT_EQ(0, fls.exitStatus) << image;
    std::istringstream in(fls.output);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r * 12:<TAB>path<TAB>4 times<TAB>size<TAB>uid<TAB>gid".
        if (line.compare(0, 6, "r/r * ") != 0) continue;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream columns(line);
        while (std::getline(columns, field, '\t')) fields.push_back(field);
        if (fields.size() < 9) continue;
        FlsFile file;
        file.inode = std::strtoull(fields[0].c_str() + 6, nullptr, 10);
        file.path = fields[1];
        // What lies under no directory that a walk reaches is no part of
        // the listing: the normal scan walks from the root.
        if (file.path.compare(0, 13, "$OrphanFiles/") == 0) continue;
        file.size = std::strtoll(fields[fields.size() - 3].c_str(), nullptr, 10);
        files.push_back(file);
    }
    return files;
}

// Every FAT volume that the test-media scripts build with mkfs.fat and
// mtools, as fs and image path (the drive's partition as a copy of its
// sectors, so that it can be read as a volume).
struct TestImage {
    std::string name, fs, image;
};
std::vector<TestImage> EveryTestImage(const std::string& scratch) {
    std::vector<TestImage> images;
    auto addManifest = [&](const std::string& dir) {
        if (dir.empty() || access((dir + "/manifest.txt").c_str(), R_OK) != 0) return;
        for (const Record& r : ReadRecords(dir + "/manifest.txt"))
            if (r.Has("fs") && r.Has("image"))
                images.push_back({dir + ": " + r.Get("name"), r.Get("fs"), dir + "/" + r.Get("image")});
    };
    addManifest(MediaDir());
    addManifest(ScanMediaDir());
    addManifest(KV_CHAIN_MEDIA_DIR);
    addManifest(KV_QUICK_MEDIA_DIR);
    addManifest(KV_CARVE_MEDIA_DIR);
    for (const char* fs : {"fat16", "fat32"}) {
        const std::string image = std::string(KV_RAW_SAMPLES_DIR) + "/volume/" + fs + ".img";
        if (access(image.c_str(), R_OK) == 0) images.push_back({image, fs, image});
    }
    const std::string drive = KV_DRIVE_MEDIA_DIR;
    if (access((drive + "/manifest.txt").c_str(), R_OK) == 0) {
        const Record r = ReadRecords(drive + "/manifest.txt").at(0);
        const std::string partition = scratch + "/partition.img";
        EXPECT_EQ(0, RunCommand("dd if=" + ShellQuote(drive + "/" + r.Get("image")) + " of=" + ShellQuote(partition) +
                                " bs=512 skip=" + r.Get("partition_start") + " count=" + r.Get("partition_sectors") +
                                " status=none")
                         .exitStatus);
        images.push_back({"the drive's partition", "fat32", partition});
    }
    return images;
}

// On every test image the normal scan lists the deleted files that The
// Sleuth Kit lists (apart from those the rules leave out) with the same
// names, folders and sizes, and nothing else: no name may carry parts of
// another entry's long name.
TEST(NormalScanMedia, EveryTestImageListsWhatTheSleuthKitLists) {
    KV_REQUIRE_TEST_MEDIA();
    KV_REQUIRE_SCAN_MEDIA();
    const kvtest::ScratchFolder scratch("kvlisting");
    ASSERT_FALSE(scratch.Path().empty());
    const std::vector<TestImage> images = EveryTestImage(scratch.Path());
    EXPECT_GE(images.size(), 40u);
    for (const TestImage& image : images) {
        SCOPED_TRACE(image.name);
        FsStat stat;
        std::string error;
        ASSERT_TRUE(ParseFsStat(RunCommand("fsstat " + ShellQuote(image.image)).output, stat, error)) << error;
        const ScanLog log = ScanImage(image.fs, image.image);
        std::map<uint64_t, const FoundFile*> byInode;
        for (const FoundFile& file : log.files) byInode[InodeOfEntry(stat, file.entrySector, file.entryOffset)] = &file;

        std::set<uint64_t> listed;
        for (const FlsFile& entry : DeletedFilesByFls(image.image)) {
            SCOPED_TRACE(entry.path);
            std::vector<std::string> folders = Split(entry.path);
            const std::string name = folders.back();
            folders.pop_back();
            if (LeftOutByTheRules(image.fs, folders, entry.size)) continue;
            listed.insert(entry.inode);
            const auto found = byInode.find(entry.inode);
            if (found == byInode.end()) {
                ADD_FAILURE() << "not listed by the scan";
                continue;
            }
            const FoundFile& file = *found->second;
            EXPECT_TRUE(SameComponent(file.name, name)) << file.name;
            EXPECT_EQ(entry.size, file.size);
            const std::vector<std::string> parents = Split(file.parentPath);
            EXPECT_EQ(folders.size(), parents.size()) << file.parentPath;
            for (size_t i = 0; i < std::min(folders.size(), parents.size()); ++i)
                EXPECT_TRUE(SameComponent(parents[i], folders[i])) << file.parentPath;
        }
        for (const auto& [inode, file] : byInode)
            EXPECT_TRUE(listed.count(inode)) << "listed by the scan only: " << file->Path();
    }
}

}  // namespace
