// The quick scan (lost-directory search) on real FAT16 and FAT32 volumes
// (tests/scripts/make_quick_media.sh): volumes formatted again, a folder
// whose root entry was zeroed, a table spread over three clusters; what it
// finds against The Sleuth Kit's listing from before the damage and against
// fsck.fat, and the copies of what it finds against the original files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QuickScan.h"
#include "QuickSupport.h"

using namespace kvtest;

namespace {

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c != '/') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

// Whether `parent`, a record's parent path, can name the folder `original`
// ("/DOCS/deep") of the volume before the damage: "/Folder<n>/" (the folder
// itself, or one above it, found by the chunk loop) followed by the folders
// below the found one, as the walk names them.
bool ParentNames(const std::string& parent, const std::string& original) {
    const std::string prefix = "/Folder";
    if (parent.compare(0, prefix.size(), prefix) != 0) return false;
    size_t end = prefix.size();
    while (end < parent.size() && parent[end] >= '0' && parent[end] <= '9') ++end;
    if (end == prefix.size() || end >= parent.size() || parent[end] != '/') return false;
    const std::vector<std::string> below = Components(parent.substr(end + 1));
    const std::vector<std::string> parts = Components(original);
    if (below.size() >= parts.size()) return false;
    for (size_t i = 0; i < below.size(); ++i)
        if (!SameName(below[i], parts[parts.size() - below.size() + i])) return false;
    return true;
}

using EntryKey = std::pair<uint64_t, uint32_t>;  // sector, offset

std::map<EntryKey, const QuickRecord*> ByEntry(const QuickLog& log) {
    std::map<EntryKey, const QuickRecord*> byEntry;
    for (const QuickRecord& record : log.records)
        EXPECT_TRUE(byEntry.emplace(EntryKey(record.entrySector, record.entryOffset), &record).second)
            << record.parentPath << record.name << " recorded twice";
    return byEntry;
}

EntryKey EntryOf(const QuickVolume& volume, const QuickEntry& entry) {
    EntryKey key;
    EntryOfInode(volume.stat, entry.inode, key.first, key.second);
    return key;
}

const QuickRecord* RecordOf(const std::map<EntryKey, const QuickRecord*>& byEntry, const QuickVolume& volume,
                            const QuickEntry& entry) {
    auto found = byEntry.find(EntryOf(volume, entry));
    return found == byEntry.end() ? nullptr : found->second;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = testing::TempDir() + "kvquick.XXXXXX";
        path_ = mkdtemp(&pattern[0]) ? pattern : std::string();
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() { RunCommand("rm -rf " + ShellQuote(path_)); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// ---- Volumes formatted again -----------------------------------------------------------

// Every folder table of the volume survives the format: each is walked, and
// every file of a folder whose table fits in one cluster comes back with the
// name, size and directory entry it had, under a numbered folder. Of larger
// tables, the FAT16 walk reads a found folder's first cluster only and finds
// the rest as "Extra/Folder" folders, the FAT32 walk follows the emptied FAT
// no further than the first cluster. Copies of contiguous files equal the
// originals; a second scan finds the same.
TEST(QuickScanMedia, VolumesFormattedAgainGiveBackTheirFolders) {
    KV_REQUIRE_QUICK_MEDIA();
    TempFolder out;
    for (const QuickVolume& volume : QuickVolumes()) {
        if (volume.kind != "reformat") continue;
        SCOPED_TRACE(volume.name);
        const bool fat16 = volume.fs == "fat16";
        int result = -1;
        std::vector<LONG32> visited;
        const QuickLog log = QuickScanImage(volume.fs, volume.image, &result, &visited);
        EXPECT_EQ(0, result);
        ExpectQuickScanDelivered(volume, log);
        ASSERT_FALSE(log.walked.empty());
        EXPECT_EQ("/Folder0/", log.walked.front());

        const std::set<LONG32> walkedClusters(visited.begin(), visited.end());
        for (const QuickEntry& entry : volume.entries) {
            if (entry.type != 'd' || entry.deleted) continue;
            EXPECT_EQ(1u, walkedClusters.count(static_cast<LONG32>(volume.Clusters(entry).front())))
                << entry.path << " was not walked";
        }

        const std::map<EntryKey, const QuickRecord*> byEntry = ByEntry(log);
        int copied = 0, fragmented = 0, extra = 0, deleted = 0;
        for (const QuickEntry& entry : volume.entries) {
            if (entry.type != 'r' || entry.Parent().empty()) continue;  // the root is gone
            SCOPED_TRACE(entry.path);
            const QuickEntry* folder = volume.Find(entry.Parent());
            ASSERT_NE(nullptr, folder);
            const std::vector<uint64_t> tableClusters = volume.Clusters(*folder);
            const bool inFirstCluster = volume.stat.ClusterOfSector(EntryOf(volume, entry).first) == tableClusters[0];
            const QuickRecord* record = RecordOf(byEntry, volume, entry);
            if (!fat16 && !inFirstCluster) {
                EXPECT_EQ(nullptr, record) << "found beyond the first cluster of its table";
                continue;
            }
            ASSERT_NE(nullptr, record) << "not found";
            EXPECT_TRUE(SameName(record->name, entry.Name())) << record->name;
            EXPECT_EQ(entry.size, record->size);
            if (inFirstCluster) {
                EXPECT_TRUE(ParentNames(record->parentPath, entry.Parent())) << record->parentPath;
            } else {
                EXPECT_EQ(0u, record->parentPath.rfind(volume.image + "/Extra/Folder", 0)) << record->parentPath;
                ++extra;
            }
            deleted += entry.deleted;
            if (!volume.Contiguous(entry)) {
                ++fragmented;
            } else if (entry.size > 0 && entry.source != "-") {
                EXPECT_TRUE(CopyEquals(volume.fs, volume.image, record->firstCluster, record->size, out.Path(),
                                       entry.source));
                ++copied;
            }
        }
        EXPECT_GT(copied, 20);
        EXPECT_EQ(1, fragmented);
        EXPECT_EQ(1, deleted);
        if (fat16) {
            EXPECT_GT(extra, 0);
        }

        // The next scan starts afresh and finds the same.
        const QuickLog again = QuickScanImage(volume.fs, volume.image, &result);
        EXPECT_EQ(0, result);
        EXPECT_EQ(log.walked, again.walked);
        EXPECT_EQ(log.fileCounts, again.fileCounts);
        EXPECT_EQ(log.records.size(), again.records.size());
    }
}

// ---- A folder whose root entry was zeroed ---------------------------------------------------

// /A holds /A/B, then comes /LOSTDIR, whose entry in the root was zeroed:
// /A is Folder0 and its walk enters B; B's table, met next, is not walked
// again but uses up number 1; the orphaned LOSTDIR is Folder2 and its walk
// enters INNER. fsck.fat independently finds LOSTDIR's chains orphaned.
TEST(QuickScanMedia, OrphanedFolderIsWalkedUnderItsNumber) {
    KV_REQUIRE_QUICK_MEDIA();
    TempFolder out;
    for (const QuickVolume& volume : QuickVolumes()) {
        if (volume.kind != "lostdir") continue;
        SCOPED_TRACE(volume.name);
        int result = -1;
        const QuickLog log = QuickScanImage(volume.fs, volume.image, &result);
        EXPECT_EQ(0, result);
        ExpectQuickScanDelivered(volume, log);
        EXPECT_EQ((std::vector<std::string>{"/Folder0/", "/Folder0/B/", "/Folder2/", "/Folder2/INNER/"}), log.walked);

        const std::map<std::string, std::pair<std::string, std::string>> parents = {
            {"/A/B", {"/Folder0/B/", "11"}},
            {"/LOSTDIR", {"/Folder2/", "1"}},
            {"/LOSTDIR/INNER", {"/Folder2/INNER/", "11"}}};
        const std::map<EntryKey, const QuickRecord*> byEntry = ByEntry(log);
        size_t files = 0;
        uint64_t orphanedClusters = 0;
        for (const QuickEntry& entry : volume.entries) {
            if (entry.path.rfind("/LOSTDIR", 0) == 0) orphanedClusters += volume.Clusters(entry).size();
            if (entry.type != 'r') continue;
            SCOPED_TRACE(entry.path);
            ++files;
            const QuickRecord* record = RecordOf(byEntry, volume, entry);
            ASSERT_NE(nullptr, record);
            EXPECT_EQ(parents.at(entry.Parent()).first, record->parentPath);
            EXPECT_EQ(parents.at(entry.Parent()).second, record->status);
            EXPECT_TRUE(SameName(record->name, entry.Name())) << record->name;
            EXPECT_EQ(entry.size, record->size);
            EXPECT_TRUE(CopyEquals(volume.fs, volume.image, record->firstCluster, record->size, out.Path(),
                                   entry.source));
        }
        EXPECT_EQ(files, log.records.size());

        const CommandResult fsck = RunCommand("fsck.fat -n -f " + ShellQuote(volume.image) + " 2>&1");
        const size_t reclaimed = fsck.output.find("Reclaimed ");
        ASSERT_NE(std::string::npos, reclaimed) << fsck.output;
        EXPECT_EQ("Reclaimed " + std::to_string(orphanedClusters) + " unused clusters",
                  fsck.output.substr(reclaimed, fsck.output.find(" (", reclaimed) - reclaimed));
    }
}

// ---- Tables over three clusters (FAT16) --------------------------------------------------------

// The first cluster of /MANY's table is Folder0; its second and third
// clusters begin with a long-name entry and are found as "Extra/Folder1" and
// "Extra/Folder2", whose paths begin with the device path. Then /SHORT: its
// first cluster is Folder3, its second begins with a read-only file's entry
// and its third with an archived file's entry, found as "Extra/Folder4" and
// "Extra/Folder5". An "Extra/Folder" folder records only files with a long
// name: PLAIN.TXT at the end of MANY and every file of SHORT beyond its first
// cluster are left out; SHORT's first 14 files, in a "Folder", are recorded.
TEST(QuickScanMedia, TablesOverSeveralClustersGiveExtraFolders) {
    KV_REQUIRE_QUICK_MEDIA();
    const QuickVolume volume = QuickVolumeNamed("fat16-extra");
    int result = -1;
    const QuickLog log = QuickScanImage(volume.fs, volume.image, &result);
    EXPECT_EQ(0, result);
    ExpectQuickScanDelivered(volume, log);

    // Every cluster of both tables, in the order of the volume, gets the next
    // number: a "Folder" for a table's first cluster, else an "Extra/Folder".
    std::map<uint64_t, std::string> folderOf;
    for (const char* path : {"/MANY", "/SHORT"}) {
        const QuickEntry* table = volume.Find(path);
        ASSERT_NE(nullptr, table);
        const std::vector<uint64_t> clusters = volume.Clusters(*table);
        ASSERT_EQ(3u, clusters.size()) << path;
        for (size_t i = 0; i < clusters.size(); ++i) folderOf[clusters[i]] = i == 0 ? "/Folder" : "/Extra/Folder";
    }
    std::vector<std::string> expected;
    for (auto& [cluster, kind] : folderOf) {
        kind = (kind == "/Folder" ? "" : volume.image) + kind + std::to_string(expected.size()) + "/";
        expected.push_back(kind);
    }
    EXPECT_EQ(expected, log.walked);

    const std::map<EntryKey, const QuickRecord*> byEntry = ByEntry(log);
    std::map<std::string, size_t> perFolder;
    for (const QuickEntry& entry : volume.entries) {
        if (entry.type != 'r') continue;
        SCOPED_TRACE(entry.path);
        const auto folder = folderOf.find(volume.stat.ClusterOfSector(EntryOf(volume, entry).first));
        ASSERT_NE(folderOf.end(), folder);
        const bool extra = folder->second.rfind("/Folder", 0) != 0;
        const bool longName = entry.Name().find(' ') != std::string::npos;
        const QuickRecord* record = RecordOf(byEntry, volume, entry);
        if (extra && !longName) {
            EXPECT_EQ(nullptr, record) << "recorded in an Extra/Folder without a long name";
            continue;
        }
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(folder->second, record->parentPath);
        EXPECT_EQ(entry.Name(), record->name);
        EXPECT_EQ(entry.size, record->size);
        ++perFolder[record->parentPath];
    }
    EXPECT_EQ((std::map<std::string, size_t>{{expected[0], 7}, {expected[1], 8}, {expected[2], 5}, {expected[3], 14}}),
              perFolder);
    EXPECT_EQ(34u, log.records.size());
}

// ---- Refused volumes -------------------------------------------------------------------------

// A volume of the other kind, or a path that does not exist: no message,
// nothing left open.
TEST(QuickScanMedia, RefusedSourcesSendNothing) {
    KV_REQUIRE_QUICK_MEDIA();
    const std::string fat16 = QuickVolumeNamed("fat16-lostdir").image;
    const std::string fat32 = QuickVolumeNamed("fat32-lostdir").image;
    struct Case {
        const char* fs;
        std::string image;
        int result;
    } cases[] = {{"fat16", fat32, KV_ERR_NOT_THIS_FAT},
                 {"fat32", fat16, KV_ERR_NOT_THIS_FAT},
                 {"fat16", fat16 + ".missing", ENOENT},  // the open's code
                 {"fat32", fat32 + ".missing", KV_ERR_READ}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fs) + " " + c.image);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(c.fs);
        std::string path = c.image;
        ResetQuickLog();
        EXPECT_EQ(c.result, QuickScan(*engine, path));
        EXPECT_TRUE(CurrentQuickLog().messages.empty());
        EXPECT_EQ(0, engine->m_Sector.m_Dio.m_Handle) << "the source is left open";
    }
}

}  // namespace
