// Volume geometry and FAT access of the FAT16 and FAT32 engine objects.
//
// The real volumes of the "geometry" media set (mkfs.fat, mtools) are read
// by the engine and compared with The Sleuth Kit: fsstat for the layout and
// the whole FAT, istat for the chain of every file and folder. Boot sectors
// and FATs that no tool makes (cluster-count boundaries, broken fields,
// looping chains, reserved top bits) are small hand-made fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "TestMedia.h"

namespace {

using kvtest::ExpectedEntry;
using kvtest::FsStat;
using kvtest::Record;

// ---- Engine helpers ------------------------------------------------------------

bool IsFat32(const std::string& fs) { return fs == "fat32"; }

std::unique_ptr<CFATFileSystem> MakeEngine(bool fat32) {
    if (fat32) return std::make_unique<CFAT32FileSystem>();
    return std::make_unique<CFAT16FileSystem>();
}

// An engine of one kind initialised on an image file; its source is closed
// when the object goes (the engine's destructor leaves it open).
class OpenEngine {
public:
    OpenEngine(bool fat32, const std::string& path)
        : engine_(MakeEngine(fat32)), result_(engine_->Initialize(CStringA(path.c_str()), nullptr)) {}
    ~OpenEngine() { engine_->DeInitialize(); }
    OpenEngine(const OpenEngine&) = delete;
    OpenEngine& operator=(const OpenEngine&) = delete;

    int Result() const { return result_; }
    CFATFileSystem& operator*() { return *engine_; }
    CFATFileSystem* operator->() { return engine_.get(); }

private:
    std::unique_ptr<CFATFileSystem> engine_;
    int result_;
};

// The FAT entry of `cluster` as the engine reads it: the 16-bit member of
// the FAT16 class, the virtual slot of the FAT32 class.
int ReadEntry(CFATFileSystem& engine, bool fat32, uint64_t cluster, uint32_t& entry) {
    if (fat32) {
        ULONG32 value = 0xDEADBEEF;
        const int result = engine.GetIthFATEntry(MakeULarge(cluster), value);
        entry = value;
        return result;
    }
    unsigned short value = 0xBEEF;
    const int result = static_cast<CFAT16FileSystem&>(engine).GetIthFATEntry(MakeULarge(cluster), value);
    entry = value;
    return result;
}

bool IsEndOfChain(bool fat32, uint32_t entry) { return entry >= (fat32 ? FAT32_EOC_MIN : FAT16_EOC_MIN); }

std::string ChainText(const std::vector<uint64_t>& clusters) {
    std::string text;
    char item[32];
    for (uint64_t cluster : clusters) {
        std::snprintf(item, sizeof item, "- %u ", static_cast<unsigned>(cluster));
        text += item;
    }
    return text;
}

// ---- The geometry media set ------------------------------------------------------------

struct Volume {
    std::string name;
    bool fat32 = false;
    std::string image;
    Record manifest;
    FsStat fs;
    std::vector<Record> files;
};

std::vector<Volume> LoadGeometryVolumes() {
    std::vector<Volume> volumes;
    for (const Record& record : kvtest::ReadManifest("geometry")) {
        Volume volume;
        volume.name = record.Get("name");
        volume.fat32 = IsFat32(record.Get("fs"));
        volume.image = record.MediaPath("image");
        volume.manifest = record;
        std::string error;
        if (!kvtest::ParseFsStat(kvtest::ReadFileText(record.MediaPath("fsstat")), volume.fs, error)) {
            ADD_FAILURE() << volume.name << ": fsstat output not understood: " << error;
            continue;
        }
        volume.files = kvtest::ReadRecords(record.MediaPath("files"));
        volumes.push_back(std::move(volume));
    }
    EXPECT_FALSE(volumes.empty()) << "the manifest lists no geometry volumes";
    return volumes;
}

class GeometryMedia : public testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_TEST_MEDIA();
        volumes_ = LoadGeometryVolumes();
    }

    // Runs `check(volume, engine)` on each volume, with the engine of the
    // volume's kind initialised on it.
    template <typename Check>
    void ForEachOpenVolume(Check check) {
        for (const Volume& v : volumes_) {
            SCOPED_TRACE(v.name);
            OpenEngine engine(v.fat32, v.image);
            EXPECT_EQ(0, engine.Result());
            if (engine.Result() == 0) check(v, *engine);
        }
    }

    std::vector<Volume> volumes_;
};

// The references themselves: what fsstat reports is the geometry asked of
// mkfs.fat, so the comparisons below compare with the right volume.
TEST_F(GeometryMedia, ReferencesDescribeTheRequestedVolumes) {
    for (const Volume& v : volumes_) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.fs.type, v.fat32 ? "FAT32" : "FAT16");
        EXPECT_EQ(v.fs.bytesPerSector, v.manifest.Number("bytes_per_sector"));
        EXPECT_EQ(v.fs.sectorsPerCluster, v.manifest.Number("sectors_per_cluster"));
        if (v.fat32) {
            EXPECT_GT(v.fs.clusterCount, 65524u);
        } else {
            EXPECT_TRUE(v.fs.clusterCount >= 4085 && v.fs.clusterCount <= 65524) << v.fs.clusterCount;
        }
        EXPECT_FALSE(v.files.empty());
    }
}

TEST_F(GeometryMedia, LayoutMatchesFsstat) {
    ForEachOpenVolume([](const Volume& v, CFATFileSystem& engine) {
        const FsStat& fs = v.fs;
        EXPECT_EQ(engine.m_FileSystemKind, v.fat32 ? 3 : 2);
        EXPECT_EQ(engine.m_BytesPerSector, fs.bytesPerSector);
        EXPECT_EQ(engine.m_BootSector.BPB_SecPerClus(), fs.sectorsPerCluster);
        EXPECT_EQ(engine.m_BootSector.BPB_RsvdSecCnt(), fs.reservedSectors);
        EXPECT_EQ(engine.m_BootSector.BPB_NumFATs(), fs.fatCount);
        EXPECT_EQ(v.fat32 ? engine.m_BootSector.BPB_FATSz32() : engine.m_BootSector.BPB_FATSz16(), fs.fatSectors);
        EXPECT_EQ(engine.m_ClusterCount, fs.clusterCount);
        EXPECT_EQ(engine.m_TotalSectors, fs.totalSectors);
        EXPECT_EQ(engine.m_FirstDataSector, fs.firstClusterSector);
        EXPECT_EQ(engine.m_FirstRootSector.QuadPart, fs.firstRootDirSector);
        EXPECT_EQ(engine.m_Sector.m_BufferSize, fs.bytesPerSector);
        if (v.fat32) {
            auto& fat32 = static_cast<CFAT32FileSystem&>(engine);
            EXPECT_EQ(fat32.m_ulFirstDataSector, fs.firstClusterSector);
            EXPECT_EQ(fat32.m_uliFirstRootDirSector.QuadPart, fs.firstRootDirSector);
            EXPECT_EQ(fs.ClusterOfSector(fs.firstRootDirSector), engine.m_BootSector.BPB_RootClus());
        } else {
            auto& fat16 = static_cast<CFAT16FileSystem&>(engine);
            EXPECT_EQ(fat16.m_ulFirstRootDirSector, fs.firstRootDirSector);
            EXPECT_EQ(fat16.m_ulRootDirSectors, fs.lastRootDirSector - fs.firstRootDirSector + 1);
            EXPECT_EQ(fat16.m_ulFirstDataSector, fs.firstClusterSector);
        }
        // Cluster to sector, at both ends of the cluster area.
        for (uint64_t cluster : {uint64_t(2), uint64_t(3), fs.clusterCount + 1})
            EXPECT_EQ(engine.GetFirstSectorOfTheCluster(MakeULarge(cluster)).QuadPart,
                      fs.FirstSectorOfCluster(cluster))
                << "cluster " << cluster;
    });
}

// Each engine refuses the other kind's volumes; the total sectors are kept
// even so, and no cluster count is left behind.
TEST_F(GeometryMedia, OtherFatKindIsRefused) {
    for (const Volume& v : volumes_) {
        SCOPED_TRACE(v.name);
        OpenEngine engine(!v.fat32, v.image);
        EXPECT_EQ(KV_ERR_NOT_THIS_FAT, engine.Result());
        EXPECT_EQ(engine->m_ClusterCount, 0u);
        EXPECT_EQ(engine->m_TotalSectors, v.fs.totalSectors);
    }
}

// Every entry of the FAT, allocated or free, against fsstat's FAT CONTENTS.
TEST_F(GeometryMedia, EveryFatEntryMatchesFsstat) {
    ForEachOpenVolume([](const Volume& v, CFATFileSystem& engine) {
        const std::vector<ExpectedEntry> expected = kvtest::ExpectedFatEntries(v.fs);
        ASSERT_FALSE(v.fs.fatRuns.empty());
        int mismatches = 0;
        for (uint64_t i = 0; i < expected.size(); ++i) {
            const uint64_t cluster = i + 2;
            uint32_t entry = 0;
            ASSERT_EQ(0, ReadEntry(engine, v.fat32, cluster, entry)) << "cluster " << cluster;
            bool ok = false;
            switch (expected[i].kind) {
                case ExpectedEntry::Kind::Free: ok = entry == 0; break;
                case ExpectedEntry::Kind::Next: ok = entry == expected[i].next; break;
                case ExpectedEntry::Kind::EndOfChain: ok = IsEndOfChain(v.fat32, entry); break;
                case ExpectedEntry::Kind::Bad: ok = entry == (v.fat32 ? FAT32_BAD : FAT16_BAD); break;
            }
            if (!ok && ++mismatches <= 5)
                ADD_FAILURE() << "cluster " << cluster << ": entry " << entry << ", fsstat says kind "
                              << static_cast<int>(expected[i].kind) << " next " << expected[i].next;
        }
        EXPECT_EQ(mismatches, 0);
    });
}

// The shared queries read every entry through the file system's own read.
// The virtual 32-bit slot is that read on FAT32; on FAT16, whose own read is
// an ordinary 16-bit member beside it, the slot answers 0 and reads nothing.
TEST_F(GeometryMedia, SharedEntryReadIsTheOwnRead) {
    ForEachOpenVolume([](const Volume& v, CFATFileSystem& engine) {
        int mismatches = 0;
        for (uint64_t cluster = 2; cluster < uint64_t(engine.m_ClusterCount) + 2; ++cluster) {
            uint32_t own = 0;
            ASSERT_EQ(0, ReadEntry(engine, v.fat32, cluster, own)) << "cluster " << cluster;
            ULONG32 shared = 0xDEADBEEF;
            ULONG32 slot = 0xDEADBEEF;
            const int sharedResult = engine.ReadFATEntry(MakeULarge(cluster), shared);
            const int slotResult = engine.GetIthFATEntry(MakeULarge(cluster), slot);
            const bool ok = sharedResult == 0 && shared == own && slotResult == 0 &&
                            slot == (v.fat32 ? own : 0xDEADBEEFu);
            if (!ok && ++mismatches <= 5)
                ADD_FAILURE() << "cluster " << cluster << ": own " << own << ", shared " << sharedResult << "/"
                              << shared << ", slot " << slotResult << "/" << slot;
        }
        EXPECT_EQ(mismatches, 0);
    });
}

// The chain of every file and folder, as text and entry by entry, against
// istat's sector list.
TEST_F(GeometryMedia, FileChainsMatchIstat) {
    ForEachOpenVolume([](const Volume& v, CFATFileSystem& engine) {
        const uint64_t clusterBytes = uint64_t(v.fs.bytesPerSector) * v.fs.sectorsPerCluster;
        bool sawFragmented = false;
        for (const Record& file : v.files) {
            const std::string path = file.Get("path");
            SCOPED_TRACE(path);
            const std::string istat = kvtest::ReadFileText(file.MediaPath("istat"));
            const std::vector<uint64_t> sectors = kvtest::ParseIstatSectors(istat);
            const std::vector<uint64_t> clusters = kvtest::SectorsToClusters(sectors, v.fs);
            if (file.Get("type") == "r") {
                const uint64_t size = file.Number("size");
                ASSERT_EQ(kvtest::ParseIstatSize(istat), static_cast<int64_t>(size));
                ASSERT_EQ(clusters.size(), (size + clusterBytes - 1) / clusterBytes);
            }
            if (clusters.empty()) continue;  // an empty file owns no cluster

            CStringA chain;
            EXPECT_EQ(0, engine.GetFATChain(MakeULarge(clusters[0]), chain));
            EXPECT_EQ(std::string(chain.c_str()), ChainText(clusters));

            for (size_t i = 0; i < clusters.size(); ++i) {
                uint32_t entry = 0;
                ASSERT_EQ(0, ReadEntry(engine, v.fat32, clusters[i], entry));
                if (i + 1 < clusters.size())
                    EXPECT_EQ(entry, clusters[i + 1]) << "entry of cluster " << clusters[i];
                else
                    EXPECT_TRUE(IsEndOfChain(v.fat32, entry)) << "last entry " << entry;
            }
            EXPECT_EQ(engine.GetFirstSectorOfTheCluster(MakeULarge(clusters[0])).QuadPart, sectors[0]);

            if (file.Get("role") == "fragmented") {
                sawFragmented = true;
                bool jumps = false;
                for (size_t i = 1; i < clusters.size(); ++i) jumps |= clusters[i] != clusters[i - 1] + 1;
                EXPECT_TRUE(jumps) << "the file written into a freed hole is contiguous";
            }
        }
        EXPECT_TRUE(sawFragmented) << "no fragmented file on the volume";
    });
}

// ---- Hand-made fixtures ------------------------------------------------------------

// Boot-sector fields of a fixture volume.
struct BootFields {
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t reservedSectors;
    uint8_t fatCount;
    uint16_t rootEntries;
    uint16_t totalSectors16;
    uint32_t totalSectors32;
    uint16_t fatSize16;
    uint32_t fatSize32;
};

void WriteBootSector(kvtest::ScratchImage& image, const BootFields& b) {
    unsigned char sector[512] = {0xEB, 0x3C, 0x90, 'K', 'V', 'F', 'I', 'X', 'T', 'U', 'R'};
    auto put16 = [&](size_t at, uint16_t v) { sector[at] = v & 0xFF, sector[at + 1] = v >> 8; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put16(11, b.bytesPerSector);
    sector[13] = b.sectorsPerCluster;
    put16(14, b.reservedSectors);
    sector[16] = b.fatCount;
    put16(17, b.rootEntries);
    put16(19, b.totalSectors16);
    sector[21] = 0xF8;
    put16(22, b.fatSize16);
    put32(32, b.totalSectors32);
    put32(36, b.fatSize32);
    put32(44, 2);  // root cluster
    put16(48, 1);  // FSInfo sector
    put16(510, 0xAA55);
    image.Write(0, sector, sizeof sector);
}

// FAT16: 512-byte sectors, 1 sector per cluster, 1 reserved sector, two
// 16-sector FATs and a 32-sector root directory: 65 sectors before cluster 2.
constexpr uint32_t kFat16Overhead = 65;
constexpr BootFields Fat16(uint32_t total16, uint32_t total32 = 0) {
    return {512, 1, 1, 2, 512, static_cast<uint16_t>(total16), total32, 16, 0};
}
// FAT32: 512-byte sectors, 1 sector per cluster, 32 reserved sectors and two
// 513-sector FATs (room for 65,664 entries): 1,058 sectors before cluster 2.
constexpr uint32_t kFat32Overhead = 1058;
constexpr BootFields Fat32(uint32_t total32) { return {512, 1, 32, 2, 0, 0, total32, 0, 513}; }

template <typename Change>
constexpr BootFields With(BootFields b, Change change) {
    change(b);
    return b;
}

struct BootCase {
    const char* name;
    bool fat32;
    BootFields fields;
    int result;
    uint32_t clusters;      // m_ClusterCount afterwards
    uint32_t totalSectors;  // m_TotalSectors afterwards
};

const BootCase kBootCases[] = {
    // FAT16 cluster-count bounds.
    {"fat16 4084 clusters", false, Fat16(kFat16Overhead + 4084), 4, 0, kFat16Overhead + 4084},
    {"fat16 4085 clusters", false, Fat16(kFat16Overhead + 4085), 0, 4085, kFat16Overhead + 4085},
    {"fat16 65524 clusters", false,
     With(Fat16(0, 545 + 65524), [](BootFields& b) { b.fatSize16 = 256; }), 0, 65524, 545 + 65524},
    {"fat16 65525 clusters", false,
     With(Fat16(0, 545 + 65525), [](BootFields& b) { b.fatSize16 = 256; }), 4, 0, 545 + 65525},
    // The 16-bit total wins over the 32-bit one; both 0 leaves no data area.
    {"fat16 16-bit total used first", false, Fat16(kFat16Overhead + 4085, 99999), 0, 4085, kFat16Overhead + 4085},
    {"fat16 both totals 0", false, Fat16(0, 0), 4, 0, 0},
    // A FAT16 volume always has a FAT size; 0 is the mark of a FAT32 boot
    // sector, whose FAT and root directory lie elsewhere.
    {"fat16 FAT size 0", false,
     With(Fat16(0, 40000), [](BootFields& b) { b.fatSize16 = 0, b.fatSize32 = 100; }), 4, 0, 40000},

    // FAT32 cluster-count bounds; a FAT16-sized count.
    {"fat32 65524 clusters", true, Fat32(kFat32Overhead + 65524), 4, 0, kFat32Overhead + 65524},
    {"fat32 65525 clusters", true, Fat32(kFat32Overhead + 65525), 0, 65525, kFat32Overhead + 65525},
    {"fat32 40000 clusters", true, Fat32(kFat32Overhead + 40000), 4, 0, kFat32Overhead + 40000},
    // A 16-bit FAT size counts for the acceptance (the data area is placed
    // after the 32-bit FATs; checked below).
    {"fat32 16-bit FAT size set", true,
     With(Fat32(kFat32Overhead + 65525), [](BootFields& b) { b.fatSize16 = 1; }), 0,
     kFat32Overhead + 65525 - 34, kFat32Overhead + 65525},
    {"fat32 16-bit total used first", true,
     With(Fat32(99999), [](BootFields& b) { b.totalSectors16 = 60000; }), 4, 0, 60000},
    // Reserved sectors and FATs larger than the volume leave no data area.
    {"fat32 both totals 0", true, Fat32(0), 4, 0, 0},
};

TEST(BootSectorFixtures, AcceptanceAndCounts) {
    for (const BootCase& c : kBootCases) {
        SCOPED_TRACE(c.name);
        kvtest::ScratchImage image;
        WriteBootSector(image, c.fields);
        OpenEngine engine(c.fat32, image.Path());
        EXPECT_EQ(c.result, engine.Result());
        EXPECT_EQ(engine->m_ClusterCount, c.clusters);
        EXPECT_EQ(engine->m_TotalSectors, c.totalSectors);
        if (c.result == 0) {
            EXPECT_EQ(engine->m_BytesPerSector, c.fields.bytesPerSector);
        }
    }
}

// Fields nothing can be computed with are refused by both kinds, on
// volumes that are valid otherwise; the total sectors are kept.
TEST(BootSectorFixtures, UnusableFieldsAreRefused) {
    struct Change {
        const char* name;
        void (*apply)(BootFields&);
    };
    const Change changes[] = {
        {"0 sectors per cluster", [](BootFields& b) { b.sectorsPerCluster = 0; }},
        {"3 sectors per cluster", [](BootFields& b) { b.sectorsPerCluster = 3; }},
        {"0 bytes per sector", [](BootFields& b) { b.bytesPerSector = 0; }},
        {"3000 bytes per sector", [](BootFields& b) { b.bytesPerSector = 3000; }},
    };
    // Large enough that 3 sectors per cluster would still give a valid count.
    for (bool fat32 : {false, true}) {
        const uint32_t total = fat32 ? kFat32Overhead + 3 * 65525 : kFat16Overhead + 3 * 4085;
        const BootFields valid = fat32 ? Fat32(total) : Fat16(total);
        for (const Change& change : changes) {
            SCOPED_TRACE(testing::Message() << (fat32 ? "fat32 " : "fat16 ") << change.name);
            BootFields fields = valid;
            change.apply(fields);
            kvtest::ScratchImage image;
            WriteBootSector(image, fields);
            OpenEngine engine(fat32, image.Path());
            EXPECT_EQ(KV_ERR_NOT_THIS_FAT, engine.Result());
            EXPECT_EQ(engine->m_ClusterCount, 0u);
            EXPECT_EQ(engine->m_TotalSectors, total);
        }
    }
}

// The data area is placed after the FATs of the size that the acceptance
// counted with, in 64 bits: a 16-bit FAT size that is set wins over the
// 32-bit one there too (else the volume would be accepted with one layout
// and read with another, and with a 32-bit size that wraps the FAT would be
// read as the root directory).
TEST(BootSectorFixtures, Fat32DataAreaFollowsTheFatSizeItWasAcceptedWith) {
    struct Case {
        const char* name;
        uint16_t fatSize16;
        uint32_t fatSize32;
        uint32_t firstData;
    } cases[] = {
        {"32-bit FAT size only", 0, 513, kFat32Overhead},
        {"16-bit FAT size set", 1, 513, 32 + 2 * 1},
        {"16-bit FAT size set, a 32-bit one that wraps", 1, 0x80000000u, 32 + 2 * 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::ScratchImage image;
        WriteBootSector(image, With(Fat32(kFat32Overhead + 65525), [&](BootFields& b) {
                            b.fatSize16 = c.fatSize16;
                            b.fatSize32 = c.fatSize32;
                        }));
        OpenEngine engine(true, image.Path());
        ASSERT_EQ(0, engine.Result());
        auto& fat32 = static_cast<CFAT32FileSystem&>(*engine);
        EXPECT_EQ(fat32.m_ulFirstDataSector, c.firstData);
        EXPECT_EQ(fat32.m_uliFirstRootDirSector.QuadPart, c.firstData);
        // Every cluster the acceptance counted lies inside the volume.
        EXPECT_LE(uint64_t(c.firstData) + uint64_t(engine->m_ClusterCount) * 1, uint64_t(kFat32Overhead + 65525));
    }
}

// A fixture volume with the given FAT entries (raw stored values) in the
// first FAT, the rest free.
struct FatFixture {
    bool fat32;
    kvtest::ScratchImage image;

    FatFixture(bool isFat32, const std::vector<std::pair<uint32_t, uint32_t>>& entries) : fat32(isFat32) {
        WriteBootSector(image, fat32 ? Fat32(kFat32Overhead + 65525) : Fat16(kFat16Overhead + 4085));
        const unsigned entryBytes = fat32 ? 4 : 2;
        std::vector<unsigned char> fat;
        for (const auto& [cluster, value] : entries) {
            const size_t at = size_t(entryBytes) * cluster;
            if (fat.size() < at + entryBytes) fat.resize(at + entryBytes);
            for (unsigned i = 0; i < entryBytes; ++i) fat[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
        image.Write(512ull * (fat32 ? 32 : 1), fat);
    }
};

struct ChainCase {
    const char* name;
    bool fat32;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint32_t first;
    const char* before;    // text already in the chain string
    const char* expected;  // whole chain string afterwards
};

const ChainCase kChainCases[] = {
    {"fat16 end of chain", false, {{5, 6}, {6, 0xFFFF}}, 5, "", "- 5 - 6 "},
    {"fat16 lowest end mark", false, {{5, 6}, {6, 0xFFF8}}, 5, "", "- 5 - 6 "},
    {"fat16 bad cluster ends before it", false, {{5, 6}, {6, 0xFFF7}}, 5, "", "- 5 "},
    {"fat16 free first cluster", false, {}, 5, "", ""},
    {"fat16 appends to the text", false, {{5, 6}, {6, 0xFFFF}}, 5, "x", "x- 5 - 6 "},
    {"fat16 link beyond the volume", false, {{5, 0xFFF0}}, 5, "", "- 5 "},
    {"fat32 end of chain", true, {{5, 6}, {6, 0x0FFFFFFF}}, 5, "", "- 5 - 6 "},
    {"fat32 end mark with top bits", true, {{5, 6}, {6, 0xFFFFFFF8}}, 5, "", "- 5 - 6 "},
    {"fat32 link with top bits", true, {{5, 0x10000006}, {6, 0x0FFFFFFF}}, 5, "", "- 5 - 6 "},
    {"fat32 bad cluster ends before it", true, {{5, 6}, {6, 0x0FFFFFF7}}, 5, "", "- 5 "},
    {"fat32 free first cluster", true, {}, 5, "", ""},
    {"fat32 entries across a FAT sector", true, {{126, 127}, {127, 128}, {128, 0x0FFFFFF8}}, 126, "",
     "- 126 - 127 - 128 "},
    {"fat16 entries across a FAT sector", false, {{254, 255}, {255, 256}, {256, 0xFFFF}}, 254, "",
     "- 254 - 255 - 256 "},
};

TEST(FatFixtures, ChainText) {
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.name);
        FatFixture fixture(c.fat32, c.entries);
        OpenEngine engine(c.fat32, fixture.image.Path());
        ASSERT_EQ(0, engine.Result());
        CStringA chain(c.before);
        EXPECT_EQ(0, engine->GetFATChain(MakeULarge(c.first), chain));
        EXPECT_STREQ(chain.c_str(), c.expected);
    }
}

TEST(FatFixtures, EntryValues) {
    struct EntryCase {
        bool fat32;
        uint32_t cluster;
        uint32_t stored;
        uint32_t read;
    };
    const EntryCase cases[] = {
        {false, 255, 0xFFF8, 0xFFF8},          {false, 256, 0x0003, 3},
        {true, 127, 0x0FFFFFFF, 0x0FFFFFFF},   {true, 128, 0xFFFFFFF8, 0x0FFFFFF8},
        {true, 129, 0x00000005, 5},            {true, 130, 0xF0000000, 0},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fat32 ? "fat32" : "fat16") << " cluster " << c.cluster);
        FatFixture fixture(c.fat32, {{c.cluster, c.stored}});
        OpenEngine engine(c.fat32, fixture.image.Path());
        ASSERT_EQ(0, engine.Result());
        uint32_t entry = 0;
        EXPECT_EQ(0, ReadEntry(*engine, c.fat32, c.cluster, entry));
        EXPECT_EQ(entry, c.read);
    }
}

size_t CountItems(const CStringA& chain) {
    size_t n = 0;
    for (const char* p = chain.c_str(); (p = std::strstr(p, "- ")) != nullptr; p += 2) ++n;
    return n;
}

// A chain through every cluster of the volume is listed whole, and a chain
// that returns to itself ends after at most as many steps as the volume has
// clusters.
TEST(FatFixtures, LongestChainAndLoopingChain) {
    for (bool fat32 : {false, true}) {
        SCOPED_TRACE(fat32 ? "fat32" : "fat16");
        const uint32_t clusters = fat32 ? 65525 : 4085;
        const uint32_t endMark = fat32 ? 0x0FFFFFFF : 0xFFFF;
        std::vector<std::pair<uint32_t, uint32_t>> whole;
        std::vector<uint64_t> expected;
        for (uint32_t c = 2; c < clusters + 2; ++c) {
            whole.push_back({c, c + 1 < clusters + 2 ? c + 1 : endMark});
            expected.push_back(c);
        }
        {
            FatFixture fixture(fat32, whole);
            OpenEngine engine(fat32, fixture.image.Path());
            ASSERT_EQ(0, engine.Result());
            ASSERT_EQ(engine->m_ClusterCount, clusters);
            CStringA chain;
            EXPECT_EQ(0, engine->GetFATChain(MakeULarge(2), chain));
            EXPECT_EQ(std::string(chain.c_str()), ChainText(expected));
        }
        {
            FatFixture fixture(fat32, {{5, 6}, {6, 7}, {7, 5}});
            OpenEngine engine(fat32, fixture.image.Path());
            ASSERT_EQ(0, engine.Result());
            CStringA chain;
            engine->GetFATChain(MakeULarge(5), chain);
            EXPECT_EQ(std::string(chain.c_str()).rfind("- 5 - 6 - 7 ", 0), 0u);
            EXPECT_LE(CountItems(chain), size_t(clusters) + 1);
        }
    }
}

}  // namespace

// The size of the FAT32 root directory is counted in 64 bits, and a root
// chain that comes back to a cluster it has passed ends there.
TEST(FatFixtures, RootEntriesCountInSixtyFourBitsAndEndAtALoop) {
    struct Case {
        const char* name;
        BootFields fields;
        uint32_t fatAt;         // byte offset of the first FAT
        uint32_t chainLength;   // clusters from 2 on, linked one to the next
        uint32_t lastLink;      // the link of the last one
        int entries;
    } cases[] = {
        {"a chain back to its first cluster", Fat32(kFat32Overhead + 65525), 32 * 512, 2, 2, 2 * 512 / 32},
        {"a chain back to its second cluster", Fat32(kFat32Overhead + 65525), 32 * 512, 3, 3, 3 * 512 / 32},
        // 8200 clusters of 128 sectors of 4096 bytes: 2^32 bytes and more.
        {"a root larger than 4 GiB", {4096, 128, 32, 2, 0, 0, 162 + 65525u * 128, 0, 65}, 32 * 4096, 8200,
         0x0FFFFFFF, 8200 * 128 * (4096 / 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::ScratchImage image;
        WriteBootSector(image, c.fields);
        std::vector<unsigned char> fat(4 * (c.chainLength + 2));
        for (uint32_t i = 0; i < c.chainLength; ++i) {
            const uint32_t cluster = 2 + i, link = i + 1 < c.chainLength ? cluster + 1 : c.lastLink;
            for (int b = 0; b < 4; ++b) fat[4 * cluster + b] = static_cast<unsigned char>(link >> (8 * b));
        }
        image.Write(c.fatAt, fat);
        OpenEngine engine(true, image.Path());
        ASSERT_EQ(0, engine.Result());
        EXPECT_EQ(c.entries, static_cast<CFAT32FileSystem&>(*engine).GetNumRootDirEntries());
    }
}
