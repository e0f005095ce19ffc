// The cluster-chain queries on volumes made by mkfs.fat and mtools, against
// The Sleuth Kit: the entry's sector and byte position are where istat's
// entry number puts it, the chain holds the clusters of istat's sectors in
// fsstat's geometry. The media are the chain media
// (tests/scripts/make_chain_media.sh) and the geometry set of the shared
// test media.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "ChainMedia.h"
#include "ScanSupport.h"
#include "TestMedia.h"

namespace {

using namespace kvchain;

const std::string kChainMedia = KV_CHAIN_MEDIA_DIR;

std::unique_ptr<CFATFileSystem> MakeEngine(bool fat32) {
    if (fat32) return std::unique_ptr<CFATFileSystem>(new CFAT32FileSystem);
    return std::unique_ptr<CFATFileSystem>(new CFAT16FileSystem);
}

struct Answer {
    int result = -1;
    uint64_t sector = 0;
    uint32_t offset = 0;
    std::string chain;
};

Answer Query(CFATFileSystem& engine, const std::string& image, const std::string& path) {
    std::vector<char> device(image.begin(), image.end());
    device.push_back('\0');
    Answer a;
    _ULARGE_INTEGER sector = MakeULarge(77);
    ULONG32 offset = 77;
    CStringA chain("left over");
    a.result = engine.GetClusterChain(device.data(), CStringA(path.c_str()), sector, offset, chain);
    a.sector = sector.QuadPart;
    a.offset = offset;
    a.chain = chain.c_str();
    EXPECT_EQ(0, engine.m_Sector.m_Dio.m_Handle) << "the query closes its source";
    return a;
}

Answer Query(const Volume& v, const std::string& path) {
    auto engine = MakeEngine(v.fat32);
    return Query(*engine, v.image, path);
}

void ExpectNotFound(const Answer& a) {
    EXPECT_EQ(0, a.result);
    EXPECT_EQ(0u, a.sector);
    EXPECT_EQ(0u, a.offset);
    EXPECT_EQ("", a.chain);
}

void ExpectFound(const Volume& v, const Answer& a, const Record& file) {
    const Location where = EntryOf(v.fs, file.Number("inode"));
    EXPECT_EQ(0, a.result);
    EXPECT_EQ(where.sector, a.sector);
    EXPECT_EQ(where.offset, a.offset);
    EXPECT_EQ(ChainOf(v.fs, file.Get("istat")), a.chain);
}

class ChainQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_CHAIN_MEDIA(kChainMedia);
        volumes_ = LoadVolumes(kChainMedia, "");
    }
    std::vector<Volume> volumes_;
};

TEST_F(ChainQueryTest, ResolvesEveryLiveEntryAsTheSleuthKitSeesIt) {
    std::vector<Volume> all = volumes_;
    if (!kvtest::MediaDir().empty())
        for (Volume& v : LoadVolumes(kvtest::MediaDir(), "geometry")) all.push_back(std::move(v));
    for (const Volume& v : all) {
        if (v.name.find("loop") != std::string::npos) continue;
        SCOPED_TRACE(v.name);
        int checked = 0;
        for (const Record& file : v.files) {
            if (file.Get("deleted") == "1") continue;
            SCOPED_TRACE(file.Get("path"));
            ExpectFound(v, Query(v, EnginePath(file.Get("path"))), file);
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(ChainQueryTest, NamesMatchWithoutRegardToCase) {
    for (const char* name : {"fat16", "fat32"}) {
        SCOPED_TRACE(name);
        const Volume* v = Find(volumes_, name);
        ASSERT_NE(nullptr, v);
        struct Case {
            const char* query;
            const char* entry;  // fls path, "" when not found
        } cases[] = {
            {"dcim\\100photo\\img_0001.jpg", "/DCIM/100PHOTO/IMG_0001.JPG"},
            {"holiday photos\\SUMMER 2023\\beach day.TXT", "/Holiday Photos/Summer 2023/Beach Day.txt"},
            {"readme", "/README"},
            {"README", "/README"},
            {"readme.", ""},
            {"README.TXT", ""},
            {"big\\last of the folder.txt", "/BIG/Last Of The Folder.txt"},
            {"BIG\\F79.TXT", "/BIG/F79.TXT"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            const Answer a = Query(*v, c.query);
            if (*c.entry) {
                const Record* file = FileOf(*v, c.entry);
                ASSERT_NE(nullptr, file);
                ExpectFound(*v, a, *file);
            } else {
                ExpectNotFound(a);
            }
        }
    }
}

TEST_F(ChainQueryTest, PathsThatNameNoEntryLeaveTheOutputsEmpty) {
    const std::string tooLong(256, 'a');
    for (const char* name : {"fat16", "fat32"}) {
        SCOPED_TRACE(name);
        const Volume* v = Find(volumes_, name);
        ASSERT_NE(nullptr, v);
        for (const std::string& path : std::vector<std::string>{
                 "", "DCIM\\", "\\DCIM", "DCIM\\\\100PHOTO", "NOWHERE\\IMG_0001.JPG", "DCIM\\NOWHERE",
                 // A file is no folder: its bytes are not read as entries.
                 "README\\x", "DCIM\\100PHOTO\\IMG_0001.JPG\\x",
                 // ".." of a first-level folder leads nowhere (cluster 0).
                 "DCIM\\..\\README",
                 // Deleted entries and the volume label are not found.
                 "Deleted Report.txt", "_ELETED.TXT", "\xE5" "ELETED.TXT", "CHAINS",
                 tooLong, "DCIM\\" + tooLong}) {
            SCOPED_TRACE(path.substr(0, 40));
            ExpectNotFound(Query(*v, path));
        }
    }
}

TEST_F(ChainQueryTest, ALiveEntryIsFoundBehindADeletedCopyOfItsName) {
    for (const char* name : {"fat16", "fat32"}) {
        SCOPED_TRACE(name);
        const Volume* v = Find(volumes_, name);
        ASSERT_NE(nullptr, v);
        const Record* live = FileOf(*v, "/SHADOW/Shadow Report.txt");
        ASSERT_NE(nullptr, live);
        ExpectFound(*v, Query(*v, "SHADOW\\Shadow Report.txt"), *live);
    }
}

TEST_F(ChainQueryTest, AFullFat16RootEndsWithItsRegion) {
    const Volume* v = Find(volumes_, "fat16-fullroot");
    ASSERT_NE(nullptr, v);
    // The first data cluster, right behind the root region, holds bytes that
    // look like the entries GHOST.TXT and GHOST2.TXT.
    ExpectNotFound(Query(*v, "GHOST.TXT"));
    ExpectNotFound(Query(*v, "GHOST2.TXT"));
    const Record* last = FileOf(*v, "/ROOT63.TXT");
    ASSERT_NE(nullptr, last);
    ExpectFound(*v, Query(*v, "ROOT63.TXT"), *last);
}

TEST_F(ChainQueryTest, AFolderWhoseChainLoopsEndsTheQuery) {
    for (const char* name : {"fat16-loop", "fat32-loop"}) {
        SCOPED_TRACE(name);
        const Volume* v = Find(volumes_, name);
        ASSERT_NE(nullptr, v);
        const auto start = std::chrono::steady_clock::now();
        ExpectNotFound(Query(*v, "BIG\\Not There.txt"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Entries on the chain before it returns are found all the same.
        for (const char* path : {"/BIG/F00.TXT", "/BIG/Last Of The Folder.txt"}) {
            const Record* file = FileOf(*v, path);
            ASSERT_NE(nullptr, file);
            ExpectFound(*v, Query(*v, EnginePath(path)), *file);
        }
    }
}

// An engine whose chain text throws, as an allocation failure would.
class ThrowingEngine : public CFAT16FileSystem {
public:
    int GetFATChain(_ULARGE_INTEGER, CStringA&) override { throw std::runtime_error("chain"); }
};

TEST_F(ChainQueryTest, FailuresAreReportedAsFailures) {
    const Volume* v16 = Find(volumes_, "fat16");
    const Volume* v32 = Find(volumes_, "fat32");
    ASSERT_TRUE(v16 && v32);
    // An exception inside the query.
    ThrowingEngine throwing;
    Answer a = Query(throwing, v16->image, "README");
    EXPECT_EQ(KV_ERR_READ, a.result);
    // The initialise's code: no such source, a volume of the other kind.
    CFAT16FileSystem fat16;
    EXPECT_EQ(2, Query(fat16, "/nonexistent/kestrelvault.img", "README").result);
    EXPECT_EQ(KV_ERR_NOT_THIS_FAT, Query(fat16, v32->image, "README").result);
}

TEST_F(ChainQueryTest, CheckCrossLinksMeasuresTheFreeRun) {
    const Volume* v16 = Find(volumes_, "fat16");
    const Volume* v32 = Find(volumes_, "fat32");
    ASSERT_TRUE(v16 && v32);
    struct Case {
        const Volume* volume;
        const char* deleted;  // fls path of a deleted file, "" for a given cluster
        uint64_t cluster;
        uint32_t size;
        short flag;
        int result;
        short percent;
        uint32_t count;        // ~0u: unchanged
        std::string chain;     // "*": the deleted file's clusters after the kind
    } cases[] = {
        {v16, "", 5, 1000, 1, 0, 101, ~0u, "2 "},
        {v32, "", 5, 1000, 1, 0, 101, ~0u, "3 "},
        {v16, "/_ELETED.TXT", 0, 0, 0, 0, 100, 0, "*"},
        // Its clusters are another file's now: none is free.
        {v16, "/KEEP/_ICTIM.TXT", 0, 0, 0, 0, 0, 0, "2 "},
        // FAT32 measures nothing.
        {v32, "/_ELETED.TXT", 0, 0, 0, KV_FREE_NOT_TESTED, 101, 0, "3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume->name) + " " + c.deleted);
        auto engine = MakeEngine(c.volume->fat32);
        ASSERT_EQ(0, engine->Initialize(CStringA(c.volume->image.c_str()), nullptr));
        uint64_t cluster = c.cluster;
        uint32_t size = c.size;
        std::string expectedChain = c.chain;
        if (*c.deleted) {
            const Record* file = nullptr;
            for (const Record& f : c.volume->files)
                if (f.Get("path") == c.deleted) file = &f;
            ASSERT_NE(nullptr, file);
            const auto clusters = kvtest::SectorsToClusters(
                kvtest::ParseIstatSectors(kvtest::ReadFileText(file->Get("istat"))), c.volume->fs);
            ASSERT_FALSE(clusters.empty());
            cluster = clusters[0];
            size = static_cast<uint32_t>(kvtest::ParseIstatSize(kvtest::ReadFileText(file->Get("istat"))));
            if (expectedChain == "*") {
                expectedChain = "2 ";
                for (uint64_t k : clusters) expectedChain += "- " + std::to_string(k) + " ";
            }
        }
        short percent = -1;
        CStringA chain("left over");
        ULONG32 count = ~0u;
        EXPECT_EQ(c.result, engine->CheckCrossLinks(MakeULarge(cluster), CStringA(), size, c.flag, percent, chain,
                                                    count));
        EXPECT_EQ(c.percent, percent);
        EXPECT_EQ(expectedChain, std::string(chain.c_str()));
        if (c.count == ~0u) {
            EXPECT_EQ(~0u, count);
        } else if (c.result == 0 && c.percent == 100) {
            EXPECT_EQ((size + 511) / 512, count) << "every sector of the file is free";
        } else {
            EXPECT_EQ(c.count, count);
        }
        engine->DeInitialize();
    }
}

TEST(ChainQueryGeometry, CheckCrossLinksCountsTheVolumesOwnSectors) {
    KV_REQUIRE_TEST_MEDIA();
    // On a volume of 4096-byte sectors, one cluster of one sector holds a
    // 4096-byte file: the check asks for one cluster, not eight.
    for (const Volume& v : LoadVolumes(kvtest::MediaDir(), "geometry")) {
        if (v.name != "fat16-b4096-s1") continue;
        CFAT16FileSystem engine;
        ASSERT_EQ(0, engine.Initialize(CStringA(v.image.c_str()), nullptr));
        // The last clusters of the volume are free.
        const uint64_t cluster = v.fs.clusterCount - 8;
        short percent = 0;
        CStringA chain;
        ULONG32 count = 0;
        EXPECT_EQ(0, engine.CheckCrossLinks(MakeULarge(cluster), CStringA(), 4096, 0, percent, chain, count));
        EXPECT_EQ(100, percent);
        EXPECT_EQ(1u, count);
        EXPECT_EQ("2 - " + std::to_string(cluster) + " ", std::string(chain.c_str()));
        engine.DeInitialize();
        return;
    }
    ADD_FAILURE() << "no volume fat16-b4096-s1 in the geometry set";
}

TEST(ChainQueryGeometry, AnInitialiseThatCannotReadTheBootSectorForgetsTheEarlierVolume) {
    KV_REQUIRE_TEST_MEDIA();
    // After a volume of 4096-byte sectors, an initialise whose boot-sector
    // read fails leaves a reader of one 512-byte sector; a query that still
    // went by the earlier volume's geometry would measure its FAT through
    // that reader, and read past its buffer for an entry beyond the
    // sector's first 512 bytes.
    for (const Volume& v : LoadVolumes(kvtest::MediaDir(), "geometry")) {
        if (v.name != "fat16-b4096-s1") continue;
        // Free clusters whose FAT entries lie in the first 512 bytes of a FAT
        // sector and beyond them.
        for (const uint64_t cluster : {uint64_t{2050}, uint64_t{v.fs.clusterCount - 8}}) {
            SCOPED_TRACE("cluster " + std::to_string(cluster));
            CFAT16FileSystem engine;
            std::vector<char> device(v.image.begin(), v.image.end());
            device.push_back('\0');
            ASSERT_EQ(0, engine.Initialize(device.data(), nullptr));
            {
                kvtest::FailingRead bootSectorFails(0);
                EXPECT_NE(0, engine.Initialize(device.data(), nullptr));
            }
            short percent = 0;
            CStringA chain;
            ULONG32 count = 0;
            engine.CheckCrossLinks(MakeULarge(cluster), CStringA(), 8192, 0, percent, chain, count);
            EXPECT_EQ("2 ", std::string(chain.c_str()));
            engine.DeInitialize();
        }
        return;
    }
    ADD_FAILURE() << "no volume fat16-b4096-s1 in the geometry set";
}

}  // namespace
