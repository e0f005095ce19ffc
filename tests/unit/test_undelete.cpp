// The in-place undelete on volumes made by mkfs.fat and mtools with files
// deleted by mdel and mdeltree (tests/scripts/make_chain_media.sh). Sector
// writes are refused by the raw layer, so every undelete that gets as far
// as its first write ends there with 6 and the image's checksum stays the
// same; the checks before that write give their own codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ChainMedia.h"
#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "TestMedia.h"

namespace {

using namespace kvchain;

const std::string kChainMedia = KV_CHAIN_MEDIA_DIR;

// A directory entry as it lies on the image.
struct Entry {
    uint64_t sector = 0;
    uint32_t offset = 0;
    unsigned char bytes[32] = {};
    uint64_t Cluster() const {
        return (static_cast<uint64_t>(bytes[20] | bytes[21] << 8) << 16) | (bytes[26] | bytes[27] << 8);
    }
    uint32_t Size() const {
        return static_cast<uint32_t>(bytes[28]) | bytes[29] << 8 | bytes[30] << 16 | static_cast<uint32_t>(bytes[31]) << 24;
    }
};

Entry ReadEntry(const Volume& v, uint64_t sector, uint32_t offset) {
    Entry e;
    e.sector = sector;
    e.offset = offset;
    const int fd = open(v.image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(32, pread(fd, e.bytes, 32, static_cast<off_t>(sector * v.fs.bytesPerSector + offset)));
    close(fd);
    return e;
}

Entry EntryOfFile(const Volume& v, const std::string& path, bool deleted) {
    const Record* file = FileOf(v, path, deleted);
    if (!file) return Entry();
    const Location where = EntryOf(v.fs, file->Number("inode"));
    return ReadEntry(v, where.sector, where.offset);
}

// An engine of the volume's kind on the volume, opened as a device.
class OpenVolume {
public:
    explicit OpenVolume(const Volume& v) : path_(v.image.begin(), v.image.end()) {
        path_.push_back('\0');
        if (v.fat32)
            engine_.reset(new CFAT32FileSystem);
        else
            engine_.reset(new CFAT16FileSystem);
        EXPECT_EQ(0, engine_->Initialize(path_.data(), nullptr));
    }
    ~OpenVolume() { engine_->DeInitialize(); }

    int RecoverFile(const char* firstChar, const char* longName, bool isDirectory, uint64_t dirSector,
                    uint32_t offset, uint32_t sectorCount, uint64_t firstCluster) {
        if (auto* fat16 = dynamic_cast<CFAT16FileSystem*>(engine_.get()))
            return fat16->RecoverFile(firstChar, longName, isDirectory, 0, 0, "", "", MakeULarge(dirSector), offset,
                                      sectorCount, MakeULarge(firstCluster), path_.data());
        return static_cast<CFAT32FileSystem*>(engine_.get())
            ->RecoverFile(firstChar, longName, isDirectory, 0, 0, "", "", MakeULarge(dirSector), offset, sectorCount,
                          MakeULarge(firstCluster), path_.data());
    }
    // The undelete of `e` as the scans record it.
    int RecoverEntry(const Entry& e, const char* firstChar, const char* longName, uint32_t bytesPerSector) {
        const bool isDirectory = (e.bytes[11] & 0x10) != 0;
        return RecoverFile(firstChar, longName, isDirectory, e.sector, e.offset,
                           (e.Size() + bytesPerSector - 1) / bytesPerSector, e.Cluster());
    }
    CFATFileSystem& operator*() { return *engine_; }
    CFATFileSystem* operator->() { return engine_.get(); }

private:
    std::vector<char> path_;
    std::unique_ptr<CFATFileSystem> engine_;
};

class UndeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_CHAIN_MEDIA(kChainMedia);
        volumes_ = LoadVolumes(kChainMedia, "");
    }
    std::vector<const Volume*> MainVolumes() { return {Find(volumes_, "fat16"), Find(volumes_, "fat32")}; }
    std::vector<Volume> volumes_;
};

TEST_F(UndeleteTest, ADeletedEntryIsRefusedAtItsFirstWriteAndTheMediumStaysTheSame) {
    struct Case {
        const char* path;  // as fls lists the deleted entry
        const char* firstChar;
        const char* longName;
        unsigned char stored;  // the first byte the undelete puts into the entry
    } cases[] = {
        {"/Deleted Report.txt", "d", "Deleted Report.txt", 'D'},
        {"/_ELETED.TXT", "D", "", 'D'},
        {"/_LDDIR", "old", "", 'O'},  // a folder deleted with its contents
        {"/_ELETED.TXT", "\xE5", "", 0x05},  // a name that begins with 0xE5 keeps it as 0x05
    };
    for (const Volume* v : MainVolumes()) {
        ASSERT_NE(nullptr, v);
        for (const Case& c : cases) {
            SCOPED_TRACE(v->name + " " + c.path + " " + c.firstChar);
            const Entry e = EntryOfFile(*v, c.path, true);
            ASSERT_EQ(0xE5, e.bytes[0]);
            const std::string before = kvtest::FileSha256(v->image);
            OpenVolume engine(*v);
            EXPECT_EQ(KV_ERR_WRITE_FAT, engine.RecoverEntry(e, c.firstChar, c.longName, v->fs.bytesPerSector));
            EXPECT_EQ(before, kvtest::FileSha256(v->image));
            // The reader holds the directory sector as the undelete changed
            // it, but no longer as a cached copy of the medium.
            EXPECT_EQ(c.stored, engine->m_Sector.m_Buffer[e.offset]);
            EXPECT_EQ(0u, engine->m_Sector.m_LastSector.QuadPart);
            ASSERT_EQ(0, engine->m_Sector.ReadSector(MakeULarge(e.sector)));
            EXPECT_EQ(0xE5, engine->m_Sector.m_Buffer[e.offset]) << "a read sees the medium";
        }
    }
}

TEST_F(UndeleteTest, ARunThatIsNotFreeIsRefusedBeforeAnythingIsWritten) {
    for (const Volume* v : MainVolumes()) {
        ASSERT_NE(nullptr, v);
        SCOPED_TRACE(v->name);
        const uint32_t bps = v->fs.bytesPerSector;
        const uint64_t fatStart = v->fs.reservedSectors, fatEnd = fatStart + v->fs.fatSectors;
        const Entry victim = EntryOfFile(*v, "/KEEP/_ICTIM.TXT", true);
        const Entry deleted = EntryOfFile(*v, "/_ELETED.TXT", true);
        const std::string before = kvtest::FileSha256(v->image);
        struct Case {
            const char* what;
            Entry entry;
            uint32_t sectorCount;
            uint64_t firstCluster;
            bool fatRead;  // the check read FAT entries before refusing
        } cases[] = {
            // Its clusters are another file's now.
            {"taken over", victim, (victim.Size() + bps - 1) / bps, victim.Cluster(), true},
            // A run that passes the last cluster of the volume.
            {"past the end", deleted, 3 * v->fs.sectorsPerCluster, v->fs.clusterCount, true},
            {"cluster 0", deleted, 1, 0, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            OpenVolume engine(*v);
            EXPECT_EQ(KV_ERR_WRITE_FAT, engine.RecoverFile("V", "", false, c.entry.sector, c.entry.offset,
                                                           c.sectorCount, c.firstCluster));
            const uint64_t last = engine->m_Sector.m_LastSector.QuadPart;
            if (c.fatRead) {
                EXPECT_TRUE(last >= fatStart && last < fatEnd) << "the reader holds a FAT sector: " << last;
            } else {
                EXPECT_EQ(c.entry.sector, last);
                EXPECT_EQ(0xE5, engine->m_Sector.m_Buffer[c.entry.offset]) << "the entry was not changed";
            }
        }
        EXPECT_EQ(before, kvtest::FileSha256(v->image));
    }
}

TEST_F(UndeleteTest, EntriesThatCannotBeUndeletedGiveTheirCodes) {
    for (const Volume* v : MainVolumes()) {
        ASSERT_NE(nullptr, v);
        SCOPED_TRACE(v->name);
        const Entry e = EntryOfFile(*v, "/Deleted Report.txt", true);
        // The first free entry of the folder 100PHOTO ends it (".", "..", two files).
        const Location folder = EntryOf(v->fs, FileOf(*v, "/DCIM/100PHOTO/IMG_0001.JPG")->Number("inode"));
        struct Case {
            const char* what;
            const char* firstChar;
            uint64_t sector;
            uint32_t offset;
            int result;
        } cases[] = {
            {"offset inside an entry", "D", e.sector, e.offset + 1, KV_ERR_READ},
            {"offset past the sector", "D", e.sector, v->fs.bytesPerSector, KV_ERR_READ},
            {"a long-name entry", "D", e.sector, e.offset - 32, KV_ERR_READ},
            {"the end of a folder", "D", folder.sector, folder.offset + 64, KV_ERR_READ},
            {"an empty first character", "", e.sector, e.offset, KV_FREE_UNDETERMINED},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            OpenVolume engine(*v);
            ASSERT_EQ(0, engine->m_Sector.ReadSector(MakeULarge(1)));
            EXPECT_EQ(c.result, engine.RecoverFile(c.firstChar, "", false, c.sector, c.offset, 1, e.Cluster()));
            if (c.result == KV_FREE_UNDETERMINED) {
                EXPECT_EQ(1u, engine->m_Sector.m_LastSector.QuadPart) << "nothing was read";
            }
        }
    }
    // An engine without a source reads nothing.
    CFAT16FileSystem closed;
    EXPECT_EQ(KV_ERR_READ, closed.RecoverFile("D", "", 0, 0, 0, "", "", MakeULarge(100), 0, 1, MakeULarge(5), ""));
}

TEST_F(UndeleteTest, LongNameEntriesAreRevivedOnlyInFrontOfTheirEntry) {
    for (const Volume* v : MainVolumes()) {
        ASSERT_NE(nullptr, v);
        SCOPED_TRACE(v->name);
        const std::string before = kvtest::FileSha256(v->image);
        const Entry report = EntryOfFile(*v, "/Deleted Report.txt", true);
        const Entry deleted = EntryOfFile(*v, "/_ELETED.TXT", true);
        // "." of 100PHOTO: the first entry of the first sector of a cluster.
        const Location dot = EntryOf(v->fs, FileOf(*v, "/DCIM/100PHOTO")->Number("inode"));
        const Entry dotEntry = ReadEntry(*v, v->fs.FirstSectorOfCluster(
                                                 ReadEntry(*v, dot.sector, dot.offset).Cluster()), 0);
        ASSERT_EQ('.', dotEntry.bytes[0]);
        {
            // 18 characters: two parts; the one right in front is part 1.
            OpenVolume engine(*v);
            EXPECT_EQ(KV_ERR_WRITE_FAT, engine->RecoverLongFileName(MakeULarge(report.sector), report.offset,
                                                                    "Deleted Report.txt", ""));
            const uint32_t front = report.offset >= 32 ? report.offset - 32 : v->fs.bytesPerSector - 32;
            EXPECT_EQ(1, engine->m_Sector.m_Buffer[front]);
        }
        struct Case {
            const char* what;
            Entry entry;
            const char* longName;
            int result;
        } cases[] = {
            {"no long name", deleted, "", 0},
            {"no deleted part in front", deleted, "A Name Of Twenty Six Chars", KV_ERR_READ},
            {"the entry in front is in another cluster", dotEntry, "Whatever.txt", KV_ERR_READ},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            OpenVolume engine(*v);
            EXPECT_EQ(c.result, engine->RecoverLongFileName(MakeULarge(c.entry.sector), c.entry.offset, c.longName,
                                                            ""));
        }
        EXPECT_EQ(before, kvtest::FileSha256(v->image));
    }
}

TEST_F(UndeleteTest, TheFixedRootIsWalkedBackWithinItsRegion) {
    const Volume* v = Find(volumes_, "fat16-fullroot");
    ASSERT_NE(nullptr, v);
    const uint64_t root = v->fs.firstRootDirSector;
    OpenVolume engine(*v);
    // The entry at offset 0 of the root's second sector: the one examined is
    // at offset 480 of the first, an 8.3 entry, so nothing is revived.
    EXPECT_EQ(KV_ERR_READ, engine->RecoverLongFileName(MakeULarge(root + 1), 0, "Some Name.txt", ""));
    EXPECT_EQ(root, engine->m_Sector.m_LastSector.QuadPart);
    // In front of the root's first entry there is nothing of the root.
    ASSERT_EQ(0, engine->m_Sector.ReadSector(MakeULarge(root + 2)));
    EXPECT_EQ(KV_ERR_READ, engine->RecoverLongFileName(MakeULarge(root), 0, "Some Name.txt", ""));
    EXPECT_EQ(root + 2, engine->m_Sector.m_LastSector.QuadPart) << "the sector before the root was not read";
}

}  // namespace
