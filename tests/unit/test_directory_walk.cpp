// The entries the directory walk hands its visitors, on the real scan media
// (tests/scripts/make_scan_media.sh): each file and subdirectory entry with
// its own fields, long name and place, and a subdirectory's entry still its
// own after the walk below it has parsed entries of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FAT16DirectoryWalk.h"
#include "FAT32DirectoryWalk.h"
#include "ScanSupport.h"

using namespace kvtest;

namespace {

struct SeenEntry {
    uint64_t sector = 0;
    uint32_t offset = 0;
    std::string shortName, longName;
    std::u16string wideLongName;
    uint8_t attribute = 0;
    uint32_t firstCluster = 0;

    bool operator==(const SeenEntry& o) const {
        return sector == o.sector && offset == o.offset && shortName == o.shortName && longName == o.longName &&
               wideLongName == o.wideLongName && attribute == o.attribute && firstCluster == o.firstCluster;
    }
};

SeenEntry Seen(const WalkEntry& entry) {
    SeenEntry seen;
    seen.sector = entry.sector.QuadPart;
    seen.offset = entry.offset;
    seen.shortName = entry.fields.DIR_Name;
    seen.longName = entry.longName.c_str();
    for (wchar_t unit : entry.wideLongName) seen.wideLongName += static_cast<char16_t>(unit);
    seen.attribute = entry.fields.DIR_Attr;
    seen.firstCluster = (uint32_t(entry.fields.DIR_FstClusHI) << 16) | entry.fields.DIR_FstClusLO;
    return seen;
}

// Records what the walk hands over; a subdirectory is looked at when it is
// met and again when the walk is done with it (after its own walk).
class RecordingVisitor : public CWalkVisitor {
public:
    std::vector<SeenEntry> files;
    std::vector<SeenEntry> subdirectoriesMet, subdirectoriesDone;
    std::map<std::string, SeenEntry> filesByPath;

    void FileEntry(CDirectoryWalk&, const WalkDirectory& dir, const WalkEntry& entry) override {
        files.push_back(Seen(entry));
        if (entry.HasLongName()) filesByPath[std::string(dir.path.c_str()) + entry.longName.c_str()] = Seen(entry);
    }
    void SubdirectoryMet(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory& sub) override {
        subdirectoriesMet.push_back(Seen(sub.entry));
    }
    int SubdirectoryDone(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory& sub) override {
        subdirectoriesDone.push_back(Seen(sub.entry));
        return 0;
    }
};

int WalkFromRoot(CFATFileSystem& engine, const std::string& fs, RecordingVisitor& visitor) {
    wchar_t wideRoot[CDirectoryWalk::kWidePathChars] = L"/";
    const KVGeometry& g = engine.m_Geometry;
    if (fs == "fat16") {
        CFAT16DirectoryWalk walk(static_cast<CFAT16FileSystem&>(engine));
        return walk.Walk(g.firstRootSector, "/", wideRoot, "1", 0, true, g.rootDirSectors, visitor);
    }
    CFAT32DirectoryWalk walk(static_cast<CFAT32FileSystem&>(engine));
    return walk.Walk(g.firstRootSector, "/", wideRoot, "1", g.boot.rootCluster, false, 0, visitor);
}

}  // namespace

TEST(DirectoryWalkEntries, EachVisitorSeesTheEntryItWasHanded) {
    KV_REQUIRE_SCAN_MEDIA();
    for (const ScanVolume& volume : ScanVolumes()) {
        SCOPED_TRACE(volume.name);
        std::unique_ptr<CFATFileSystem> engine = MakeEngine(volume.fs);
        std::string path = volume.image;
        ResetLog();
        ASSERT_EQ(0, engine->Initialize(&path[0], RecordScanMessage));
        RecordingVisitor visitor;
        EXPECT_EQ(0, WalkFromRoot(*engine, volume.fs, visitor));
        engine->DeInitialize();

        // Met and done in the same order for every subdirectory that is not
        // passed over; the entry is the same whatever the walk below it read.
        ASSERT_FALSE(visitor.subdirectoriesMet.empty());
        EXPECT_EQ(visitor.subdirectoriesMet.size(), visitor.subdirectoriesDone.size());
        std::vector<SeenEntry> met = visitor.subdirectoriesMet, done = visitor.subdirectoriesDone;
        auto byPlace = [](const SeenEntry& a, const SeenEntry& b) {
            return a.sector != b.sector ? a.sector < b.sector : a.offset < b.offset;
        };
        std::sort(met.begin(), met.end(), byPlace);
        std::sort(done.begin(), done.end(), byPlace);
        EXPECT_TRUE(met == done);
        for (const SeenEntry& sub : visitor.subdirectoriesMet) EXPECT_NE(0, sub.attribute & 0x10) << sub.shortName;

        // Every file entry is its own: a place of its own, a file's
        // attribute, the wide long name the UTF-16 of the narrow one, and
        // The Sleuth Kit's entry at that place.
        std::set<std::pair<uint64_t, uint32_t>> places;
        for (const SeenEntry& file : visitor.files) {
            EXPECT_TRUE(places.insert({file.sector, file.offset}).second) << file.shortName;
            EXPECT_EQ(0, file.attribute & 0x10) << file.shortName;
            EXPECT_EQ(Utf16(file.longName), file.wideLongName) << file.longName;
        }
        size_t compared = 0;
        for (const TskDeleted& deleted : DeletedBySleuthKit(volume.image)) {
            if (deleted.type != 'r') continue;
            const auto seen = visitor.filesByPath.find("/" + deleted.path);
            if (seen == visitor.filesByPath.end()) continue;  // an 8.3 name, or below a folder not entered
            EXPECT_EQ(deleted.inode, InodeOfEntry(volume.stat, seen->second.sector, seen->second.offset))
                << deleted.path;
            ++compared;
        }
        EXPECT_GT(compared, 0u);
    }
}
