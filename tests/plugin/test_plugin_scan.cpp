// The normal scan and the copy-out through the plug-ins' exports, both
// plug-ins loaded side by side as the bridge loads them, on the scan media.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "TestMedia.h"

namespace {

typedef int (*InitD)(char*, FileFoundCallback);
typedef int (*ScanFn)();
typedef int (*RecoverForPreviewFn)(_ULARGE_INTEGER, CStringA, ULONG32, char*, CStringA, ULONG32);

void* Load(const char* name) {
    const std::string path = std::string(KV_PLUGINS_DIR) + "/" + name + ".bundle/Contents/MacOS/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle) << dlerror();
    return handle;
}

template <typename F>
F Entry(void* plugin, const char* symbol) {
    void* p = plugin ? dlsym(plugin, symbol) : nullptr;
    EXPECT_NE(nullptr, p) << symbol;
    return reinterpret_cast<F>(p);
}

struct Found {
    std::string path;
    uint64_t firstCluster;
    uint32_t size;
};
std::vector<Found> g_found;
int g_finished = 0;

void OnMessage(CStringA id, CStringA, CStringA, unsigned long long, unsigned char, CGoodTime, _ULARGE_INTEGER,
               ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*, wchar_t*,
               _FindFileStructs* records) {
    if (id != KV_MSG_FINISHED_SCAN) return;
    ++g_finished;
    for (ULONG32 i = 0; i < value; ++i)
        g_found.push_back({std::string(records[i].parentPath.c_str()) + records[i].name.c_str(),
                           records[i].firstCluster, records[i].size});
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
    char tmpl[] = "/tmp/kvpluginscan.XXXXXX";
    const std::string out = mkdtemp(tmpl);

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
        ASSERT_EQ(0, Entry<InitD>(c.plugin, "InitialisePlugInD")(&image[0], OnMessage));
        EXPECT_EQ(0, Entry<ScanFn>(c.plugin, c.scan)());
        EXPECT_EQ(1, g_finished);
        EXPECT_EQ(c.files, g_found.size());

        auto recover = Entry<RecoverForPreviewFn>(c.plugin, "RecoverForPreview");
        for (const Found& file : g_found) {
            if (file.path != "/DOCS/DEEP/~S") continue;
            const std::string copy = out + "/ls" + std::to_string(n++);
            EXPECT_EQ(0, recover(MakeULarge(file.firstCluster), CStringA(copy.c_str()), 0, &image[0], CStringA(),
                                 file.size));
            EXPECT_EQ(0, kvtest::RunCommand("cmp -s /usr/bin/ls " + kvtest::ShellQuote(copy)).exitStatus);
            struct stat st;
            ASSERT_EQ(0, stat(copy.c_str(), &st));
            EXPECT_EQ(0444u, st.st_mode & 07777);
        }
    }
    EXPECT_EQ(4, n);
    kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(out));
}

}  // namespace
