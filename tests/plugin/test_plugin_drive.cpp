// The entries that only Fat32Plugin exports, called as the bridge calls them:
// opening a whole drive, the whole-drive sector scan and saving its hits (on
// the partitioned drive of make_drive_media.sh, through a drive link), the
// raw-preview set-up and the size of the root directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "PluginPath.h"
#include "TestMedia.h"

using namespace kvtest;

namespace {

// The messages a file-found callback received, as "id/code".
std::vector<std::string> g_fileFound;
// Keeps just the first two arguments, joined by a slash, so a test can compare the whole message
// log with a list of strings.
void OnFileFound(CStringA message, CStringA code, CStringA, unsigned long long, unsigned char, CGoodTime,
                 _ULARGE_INTEGER, ULONG32, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*,
                 wchar_t*, _FindFileStructs*) {
    g_fileFound.push_back(std::string(message.c_str()) + "/" + code.c_str());
}

// The end of a sector scan: its identifier and a copy of the hits.
std::string g_scanEnd;
std::vector<_AdvanvedScan> g_hits;
// Only the two closing messages set g_scanEnd, so an empty string after a scan means that it never
// reported an end. The results pointer may be null; otherwise the hits are copied, and the last
// list delivered replaces the earlier ones.
void OnScan(CStringA message, _ULARGE_INTEGER, ULONG32, _ULARGE_INTEGER, ULONG32, ULONG32,
            std::vector<_AdvanvedScan>* results) {
    const std::string m = message.c_str();
    if (m == KV_MSG_FINISHED_ADV_SCAN || m == KV_MSG_DISCONNECTED) g_scanEnd = m;
    if (results) g_hits = *results;
}

// Gives each test its own temporary folder, which holds the images, the drive links and the saved
// files, and a loaded Fat32Plugin. The library is not unloaded between tests, so TearDown
// de-initialises it instead.
class Fat32Extras : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = dlopen(PluginPath("Fat32Plugin").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, plugin_) << dlerror();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kvfat32extras.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // Drive number N is then looked up as this prefix followed by N: drive 3 is the link
        // "disk3" in the test's folder. A test therefore decides which drives exist by the links
        // it makes.
        setenv("KV_DRIVE_LINK_PREFIX", (dir_ + "/disk").c_str(), 1);
        setenv("KV_MAIN_BUNDLE", KV_PLUGINS_DIR "/../..", 1);
        // The log is a global that outlives a test, and some tests compare it with an exact list.
        g_fileFound.clear();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed load, hence the null check.
        if (plugin_) Entry<DeInitializePlugInEntry*>("DeInitializePlugIn")();
        unsetenv("KV_DRIVE_LINK_PREFIX");
        RunCommand("chmod -R u+w " + ShellQuote(dir_) + "; rm -rf " + ShellQuote(dir_));
    }
    // dlsym knows nothing of types, so the function type named by the caller must match the export
    // exactly. A missing export is reported by name but still returned as null.
    template <typename Fn>
    Fn Entry(const char* name) {
        Fn fn = reinterpret_cast<Fn>(dlsym(plugin_, name));
        EXPECT_NE(nullptr, fn) << name;
        return fn;
    }
    // A FAT32 image made by mkfs.fat with `sectorsPerCluster`.
    std::string MakeFat32(int sectorsPerCluster) {
        // The cluster size is part of the name because one test makes two images in the same
        // folder, and mkfs.fat -C creates the file itself.
        const std::string image = dir_ + "/fat32-s" + std::to_string(sectorsPerCluster) + ".img";
        // The size is in KiB. At 8 sectors per cluster it gives about 75000 clusters of 4 KiB,
        // above the 65525 that FAT32 needs; fewer sectors per cluster only raise that number.
        const CommandResult r = RunCommand("mkfs.fat -F 32 -S 512 -s " + std::to_string(sectorsPerCluster) +
                                           " -i 4b56e101 -C " + ShellQuote(image) + " 300000 >/dev/null 2>&1");
        EXPECT_EQ(0, r.exitStatus);
        return image;
    }

    void* plugin_ = nullptr;
    std::string dir_;
};

TEST_F(Fat32Extras, InitialisePlugInPhyOpensADriveWithoutReadingIt) {
    auto open = Entry<InitialisePlugInPhyEntry*>("InitialisePlugInPhy");
    const std::string image = MakeFat32(8);
    // Only drive 3 gets a link, so in the table below drives 99 and 4 do not exist. Drive 99 still
    // succeeds because the path is used there, and the missing path with useDevicePath 0 succeeds
    // because the path is ignored.
    ASSERT_EQ(0, symlink(image.c_str(), (dir_ + "/disk3").c_str()));
    std::string existing = image, missing = dir_ + "/nothing-here", star = "*";
    struct Case {
        const char* name;
        std::string* path;
        int useDevicePath;
        int disk;
        int result;
    } cases[] = {
        {"an existing path", &existing, 1, 99, 0},
        {"a path that does not exist", &missing, 1, 3, ENOENT},
        {"\"*\": the disk number", &star, 1, 3, 0},
        {"useDevicePath 0: the disk number", &missing, 0, 3, 0},
        {"a disk number without a link", &existing, 0, 4, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> path(c.path->begin(), c.path->end());
        path.push_back('\0');
        // The callback is passed in every case, so the empty log checked next shows that opening
        // stayed silent, not that there was nobody to tell.
        EXPECT_EQ(c.result, open(path.data(), c.useDevicePath, c.disk, OnFileFound));
        EXPECT_TRUE(g_fileFound.empty()) << "no message, no boot sector read";
    }
}

TEST_F(Fat32Extras, InitRawPreviewOnlyStoresTheCallback) {
    auto init = Entry<InitRawPreviewEntry*>("InitRawPreview");
    char path[] = "/nonexistent/volume";
    // The path does not exist and the call still answers 0. The single progress message arrives
    // before the call returns, and with a null callback the call succeeds without sending one.
    EXPECT_EQ(0, init(path, 7, OnFileFound));
    EXPECT_EQ(std::vector<std::string>{KV_MSG_PROGRESS "/" KV_PROGRESS_RBS}, g_fileFound);
    g_fileFound.clear();
    EXPECT_EQ(0, init(nullptr, 0, nullptr));
    EXPECT_TRUE(g_fileFound.empty());
}

TEST_F(Fat32Extras, GetNumRootDirEntriesCountsTheRootChain) {
    auto initD = Entry<InitialisePlugInDEntry*>("InitialisePlugInD");
    auto count = Entry<GetNumRootDirEntriesEntry*>("GetNumRootDirEntries");
    // A fresh root directory has one cluster: 512-byte sectors, 32-byte entries.
    for (int sectorsPerCluster : {8, 1}) {
        SCOPED_TRACE(sectorsPerCluster);
        std::string image = MakeFat32(sectorsPerCluster);
        ASSERT_EQ(0, initD(&image[0], nullptr));
        // For 8 sectors per cluster this is 8 * 512 / 32 = 128 entries, for 1 sector it is 16. The
        // count is thus the capacity of the chain, not the number of entries in use.
        EXPECT_EQ(sectorsPerCluster * 512 / 32, count());
    }
}

TEST_F(Fat32Extras, WholeDriveScanAndSaveThroughTheExports) {
    const char* media = std::getenv("KV_DRIVE_MEDIA");
    // A variable that is set but empty counts as unset and falls back to the built-in folder.
    const std::string dir = media && *media ? media : KV_DRIVE_MEDIA_DIR;
    if (access((dir + "/manifest.txt").c_str(), R_OK) != 0) GTEST_SKIP() << "no drive media in " << dir;
    const std::vector<Record> manifest = ReadRecords(dir + "/manifest.txt");
    ASSERT_EQ(1u, manifest.size());
    const std::string image = dir + "/" + manifest[0].Get("image");
    // The manifest gives file positions relative to the partition, while the scan reports sectors
    // of the whole drive, so this start is added before the two are compared.
    const uint64_t start = manifest[0].Number("partition_start");
    ASSERT_EQ(0, symlink(image.c_str(), (dir_ + "/disk8").c_str()));

    auto scan = Entry<PhysicalSectorScanEntry*>("PhysicalSectorScan");
    g_scanEnd.clear();
    EXPECT_EQ(0, scan(8, 512, static_cast<ULONG32>(manifest[0].Number("sectors")), CStringA("Disk Image"), 0, OnScan));
    EXPECT_EQ(KV_MSG_FINISHED_ADV_SCAN, g_scanEnd);
    // A drive that cannot be opened: 3, nothing sent.
    g_scanEnd.clear();
    // No link "disk9" was made, so the drive cannot be opened.
    EXPECT_EQ(3, scan(9, 512, 100, CStringA("Disk Image"), 0, OnScan));
    EXPECT_EQ("", g_scanEnd);

    // Saved after the drive is opened again, as the bridge does.
    std::string link = dir_ + "/disk8";
    ASSERT_EQ(0, Entry<InitialisePlugInPhyEntry*>("InitialisePlugInPhy")(&link[0], 1, 8, nullptr));
    auto save = Entry<PhysicalDriveRecoverEntry*>("PhysicalDriveRecover");
    int saved = 0;
    for (const Record& f : ReadRecords(dir + "/" + manifest[0].Get("files"))) {
        for (const _AdvanvedScan& hit : g_hits) {
            // With a partition at sector 2048, a file at partition sector 100 would have to be hit
            // at 2148. Hits elsewhere on the drive are passed over.
            if (hit.firstSector.QuadPart != start + f.Number("partition_sector")) continue;
            SCOPED_TRACE(f.Get("name"));
            const std::string out = dir_ + "/" + hit.name.c_str();
            EXPECT_EQ(0, save(&link[0], 1, 8, 512, CStringA(out.c_str()), MakeULarge(0), 0, hit.firstSector, 0,
                              hit.length));
            // A source that starts with a slash is a file of the system; any other is relative to
            // the media folder.
            const std::string source = f.Get("source")[0] == '/' ? f.Get("source") : dir + "/" + f.Get("source");
            std::vector<unsigned char> a = ReadFileBytes(source), b = ReadFileBytes(out);
            // The length of a hit comes from the scan and need not equal the real file size, so
            // both contents are cut to the shorter one before they are compared.
            const size_t common = std::min(a.size(), b.size());
            a.resize(common);
            b.resize(common);
            EXPECT_EQ(a, b);
            ++saved;
        }
    }
    // A file without a hit lowers the count and a second hit at the same sector raises it, so
    // either one shows up here.
    EXPECT_EQ(static_cast<int>(ReadRecords(dir + "/" + manifest[0].Get("files")).size()), saved);
}

}  // namespace
