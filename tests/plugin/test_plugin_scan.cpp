// The normal scan, the quick scan and the copy-out through the plug-ins'
// exports, both plug-ins loaded side by side as the bridge loads them, on the
// scan media and the quick-scan media.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "PluginPath.h"
#include "ScratchFiles.h"
#include "TestMedia.h"

namespace {

// The handle is never closed, so a later test that loads the same plug-in gets the same instance
// with its state. RTLD_LOCAL and lookups through the handle keep the equally named exports of the
// two plug-ins apart.
void* Load(const char* name) {
    void* handle = dlopen(kvtest::PluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle) << dlerror();
    return handle;
}

// Accepts a null plug-in, so a failed load ends as a recorded failure and a null pointer instead
// of a lookup in the wrong place.
template <typename F>
F Entry(void* plugin, const char* symbol) {
    void* p = plugin ? dlsym(plugin, symbol) : nullptr;
    EXPECT_NE(nullptr, p) << symbol;
    return reinterpret_cast<F>(p);
}

// One deleted file as either scan reports it: the parent path and name joined, and the two values
// that RecoverForPreview needs to copy it out.
struct Found {
    std::string path;
    uint64_t firstCluster;
    uint32_t size;
};
std::vector<Found> g_found;
int g_finished = 0;

// Acts on the closing message alone, where the value argument is the number of records and the
// last argument points to their array. For other messages it returns before it touches either.
void OnMessage(CStringA id, CStringA, CStringA, unsigned long long, unsigned char, CGoodTime, _ULARGE_INTEGER,
               ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*, wchar_t*,
               _FindFileStructs* records) {
    if (id != KV_MSG_FINISHED_SCAN) return;
    ++g_finished;
    for (ULONG32 i = 0; i < value; ++i)
        g_found.push_back({std::string(records[i].parentPath.c_str()) + records[i].name.c_str(),
                           records[i].firstCluster, records[i].size});
    // The array belongs to the callback once the closing message arrives. It is freed only after
    // the loop has copied the paths out of it.
    delete[] records;
}

TEST(PluginScan, ScanDriveAndScanDiskFindTheDeletedFilesThatCopyOut) {
    const char* env = std::getenv("KV_SCAN_MEDIA");
    const std::string media = env && *env ? env : KV_SCAN_MEDIA_DIR;
    if (access((media + "/manifest.txt").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no scan media: run the tests through ctest";
    void* fat16 = Load("Fat16Plugin");
    void* fat32 = Load("Fat32Plugin");
    ASSERT_TRUE(fat16 && fat32);
    const kvtest::ScratchFolder scratch("kvpluginscan");
    const std::string& out = scratch.Path();
    ASSERT_FALSE(out.empty());

    struct Case {
        void* plugin;
        const char* image;
        const char* scan;
        size_t files;  // deleted files the rules let through (see the scan media)
    } cases[] = {{fat16, "fat16-b512-s4", "ScanDrive", 17}, {fat16, "fat16-b512-s4", "ScanDisk", 17},
                 {fat32, "fat32-b512-s8", "ScanDrive", 15}, {fat32, "fat32-b512-s8", "ScanDisk", 15}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.scan);
        std::string image = media + "/" + c.image + "/image.img";
        g_found.clear();
        g_finished = 0;
        ASSERT_EQ(0, Entry<InitialisePlugInDEntry*>(c.plugin, "InitialisePlugInD")(&image[0], OnMessage));
        EXPECT_EQ(0, Entry<ScanDriveEntry*>(c.plugin, c.scan)());
        EXPECT_EQ(1, g_finished);
        EXPECT_EQ(c.files, g_found.size());

        auto recover = Entry<RecoverForPreviewEntry*>(c.plugin, "RecoverForPreview");
        for (const Found& file : g_found) {
            if (file.path != "/DOCS/DEEP/~S") continue;
            const std::string copy = out + "/ls" + std::to_string(n++);
            EXPECT_EQ(0, recover(MakeULarge(file.firstCluster), CStringA(copy.c_str()), 0, &image[0], CStringA(),
                                 file.size));
            EXPECT_EQ(0, kvtest::RunCommand("cmp -s " + kvtest::ShellQuote(kvtest::HostFileOfMedia(media, "ls")) + " " +
                                            kvtest::ShellQuote(copy))
                             .exitStatus);
            struct stat st;
            ASSERT_EQ(0, stat(copy.c_str(), &st));
            EXPECT_EQ(0444u, st.st_mode & 07777);
        }
    }
    EXPECT_EQ(4, n);
}

// ---- The quick scan ----------------------------------------------------------------
// Each plug-in finds the orphaned folder of its own kind and refuses the other
// kind; PauseQuickScan reaches the scan; what it finds copies out intact.

std::vector<std::string> g_walked;
std::string g_end;
std::vector<Found> g_quickFound;

// Collects the folders named by the progress messages and, at the closing message of either
// plug-in, the files found. The identifier is stored so that the test can check that it came from
// the right plug-in. Unlike the records of the normal scan, the results are only read here and not
// freed.
void OnQuickMessage(CStringA id, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                    _ULARGE_INTEGER, ULONG32, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*,
                    wchar_t*, std::vector<_ScanResult>* results, _FindFileStructs*) {
    if (id == KV_MSG_PROGRESS && code == KV_PROGRESS_SPD) g_walked.push_back(text.c_str());
    if (id != KV_MSG_QUICK_FAT16 && id != KV_MSG_QUICK_FAT32) return;
    g_end = id.c_str();
    for (const _ScanResult& r : *results) {
        // The short name is a fixed field of 8 characters, so the length is given explicitly and
        // the padding blanks stay in the name.
        const std::string name = r.longName.IsEmpty() ? std::string(r.shortName, 8) : r.longName.c_str();
        // FAT keeps the cluster number in two 16-bit halves: high 1 and low 2 make 65538. The cast
        // comes first so that the shift is done in 64 bits.
        g_quickFound.push_back({std::string(r.parentPath.c_str()) + name,
                                (static_cast<uint64_t>(r.firstClusterHigh) << 16) | r.firstClusterLow, r.size});
    }
}

TEST(PluginQuickScan, EachPluginFindsTheOrphanedFolderOfItsKind) {
    const char* env = std::getenv("KV_QUICK_MEDIA");
    const std::string media = env && *env ? env : KV_QUICK_MEDIA_DIR;
    if (access((media + "/manifest.txt").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no quick-scan media: run the tests through ctest";
    void* fat16 = Load("Fat16Plugin");
    void* fat32 = Load("Fat32Plugin");
    ASSERT_TRUE(fat16 && fat32);
    const kvtest::ScratchFolder scratch("kvpluginquick");
    const std::string& out = scratch.Path();
    ASSERT_FALSE(out.empty());

    struct Case {
        void* plugin;
        const char* own;
        const char* other;
        const char* end;
    } cases[] = {{fat16, "fat16-lostdir", "fat32-lostdir", KV_MSG_QUICK_FAT16},
                 {fat32, "fat32-lostdir", "fat16-lostdir", KV_MSG_QUICK_FAT32}};
    int copies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        auto quickScan = Entry<QuickScanEntry*>(c.plugin, "QuickScan");
        auto pause = Entry<PauseQuickScanEntry*>(c.plugin, "PauseQuickScan");
        ASSERT_TRUE(quickScan && pause);
        std::string own = media + "/" + c.own + "/image.img";
        std::string other = media + "/" + c.other + "/image.img";

        g_walked.clear();
        g_end.clear();
        EXPECT_EQ(KV_ERR_NOT_THIS_FAT, quickScan(&other[0], OnQuickMessage));
        EXPECT_TRUE(g_walked.empty());
        EXPECT_EQ("", g_end);

        // A skip byte left from a stop: nothing is walked until it is cleared.
        EXPECT_EQ(0, pause(2));
        g_walked.clear();
        g_quickFound.clear();
        EXPECT_EQ(0, quickScan(&own[0], OnQuickMessage));
        EXPECT_EQ(c.end, g_end);
        EXPECT_TRUE(g_walked.empty());
        EXPECT_TRUE(g_quickFound.empty());

        EXPECT_EQ(0, pause(0));
        g_walked.clear();
        g_quickFound.clear();
        EXPECT_EQ(0, quickScan(&own[0], OnQuickMessage));
        EXPECT_EQ(c.end, g_end);
        EXPECT_EQ((std::vector<std::string>{"/Folder0/", "/Folder0/B/", "/Folder2/", "/Folder2/INNER/"}), g_walked);
        EXPECT_EQ(4u, g_quickFound.size());

        auto recover = Entry<RecoverForPreviewEntry*>(c.plugin, "RecoverForPreview");
        for (const Found& file : g_quickFound) {
            if (file.path != "/Folder2/BSD     ") continue;
            const std::string copy = out + "/bsd" + std::to_string(copies++);
            EXPECT_EQ(0, recover(MakeULarge(file.firstCluster), CStringA(copy.c_str()), 0, &own[0], CStringA(),
                                 file.size));
            EXPECT_EQ(0, kvtest::RunCommand("cmp -s " + kvtest::ShellQuote(kvtest::HostFileOfMedia(media, "BSD")) +
                                            " " + kvtest::ShellQuote(copy))
                             .exitStatus);
        }
    }
    EXPECT_EQ(2, copies);
}

}  // namespace
