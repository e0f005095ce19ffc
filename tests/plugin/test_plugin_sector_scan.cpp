// The sector scan and the saving of its hits through the plug-ins' exports,
// with the data file found in the application folder the build makes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "PluginPath.h"
#include "ScratchFiles.h"

namespace {

void* Load(const char* name) {
    void* handle = dlopen(kvtest::PluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, handle) << dlerror();
    return handle;
}

std::vector<std::string> g_names;
int g_finished = 0;
// Counts closing messages that carry results and keeps the names of the hits. Progress messages
// and a null list are ignored.
void Record(CStringA message, _ULARGE_INTEGER, ULONG32, _ULARGE_INTEGER, ULONG32, ULONG32,
            std::vector<_AdvanvedScan>* results) {
    if (std::string(message.c_str()) != KV_MSG_FINISHED_ADV_SCAN || !results) return;
    ++g_finished;
    for (const _AdvanvedScan& r : *results) g_names.push_back(r.name.c_str());
}

TEST(PluginSectorScan, BothPluginsScanAndSaveThroughTheirExports) {
    setenv("KV_MAIN_BUNDLE", KV_PLUGINS_DIR "/../..", 1);
    const kvtest::ScratchFolder scratch("kvpluginscan");
    const std::string& dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    const std::string image = dir + "/fat32.img";
    ASSERT_EQ(0, std::system(("mkfs.fat -F 32 -S 512 -s 1 -i 4b56e001 -C " + image + " 40960 >/dev/null").c_str()));
    // A J6I header (sized without a validator) ten sectors into the data area.
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char boot[512];
    ASSERT_EQ(512, pread(fd, boot, 512, 0));
    const uint32_t reserved = boot[14] | (boot[15] << 8);
    const uint32_t fatSize = boot[36] | (boot[37] << 8) | (boot[38] << 16) | (static_cast<uint32_t>(boot[39]) << 24);
    const uint64_t sector = reserved + boot[16] * fatSize + 10;
    ASSERT_EQ(7, pwrite(fd, "\x80\x3E" "DSCIM", 7, static_cast<off_t>(sector * 512)));
    close(fd);

    void* fat16 = Load("Fat16Plugin");
    void* fat32 = Load("Fat32Plugin");
    ASSERT_TRUE(fat16 && fat32);
    std::vector<char> path(image.begin(), image.end());
    path.push_back('\0');
    auto scan16 = reinterpret_cast<SectorScanEntry*>(dlsym(fat16, "SectorScan"));
    auto scan32 = reinterpret_cast<SectorScanEntry*>(dlsym(fat32, "SectorScan"));
    ASSERT_TRUE(scan16 && scan32);
    EXPECT_EQ(4, scan16(path.data(), Record)) << "not a FAT16 volume";
    EXPECT_EQ(0, scan32(path.data(), Record));
    EXPECT_EQ(1, g_finished);
    EXPECT_EQ(std::vector<std::string>{"1.J6I"}, g_names);

    auto init32 = reinterpret_cast<InitialisePlugInDEntry*>(dlsym(fat32, "InitialisePlugInD"));
    auto save32 = reinterpret_cast<RecoverFromKnownClusterEntry*>(dlsym(fat32, "RecoverFromKnownCluster"));
    ASSERT_TRUE(init32 && save32);
    ASSERT_EQ(0, init32(path.data(), nullptr));
    const std::string out = dir + "/1.J6I";
    EXPECT_EQ(0, save32(CStringA(out.c_str()), MakeULarge(0), 0, MakeULarge(sector), 0, 0x30000));
    EXPECT_EQ(101, save32(CStringA(out.c_str()), MakeULarge(0), 0, MakeULarge(sector), 0, 0x30000))
        << "an existing file is never replaced";
    reinterpret_cast<DeInitializePlugInEntry*>(dlsym(fat32, "DeInitializePlugIn"))();
    struct stat st;
    ASSERT_EQ(0, stat(out.c_str(), &st));
    EXPECT_EQ(0x30000, st.st_size);
    EXPECT_EQ(0444u, st.st_mode & 07777);
    std::ifstream in(out, std::ios::binary);
    char head[7];
    in.read(head, 7);
    EXPECT_EQ(0, std::memcmp(head, "\x80\x3E" "DSCIM", 7));
}

}  // namespace
