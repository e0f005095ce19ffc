// Loads both plug-ins into one process, as the bridge does, and drives their
// set-up entries on real images made by mkfs.fat.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "PluginPath.h"
#include "TestMedia.h"

namespace {

using kvtest::PluginPath;

// The messages a file-found callback received, as "id/code/text/value".
std::vector<std::string> g_messages;

// Passed to the set-up entries as a plain function pointer, so it keeps its results in a
// namespace-level vector rather than in the fixture. An empty text leaves two slashes side by
// side, as in "Progress_Message/RBS//0".
void RecordMessage(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char,
                   CGoodTime, _ULARGE_INTEGER, ULONG32 value, CStringA longName, CGoodTime, ULONG32,
                   char*, CStringA imagePath, wchar_t*, wchar_t*, wchar_t*, _FindFileStructs*) {
    // Keep copies past the call, as a receiver must.
    CStringA kept = message;
    kept += "/";
    kept += code;
    kept += "/";
    kept += text;
    EXPECT_TRUE(longName.IsEmpty());
    EXPECT_TRUE(imagePath.IsEmpty());
    g_messages.push_back(std::string(kept.c_str()) + "/" + std::to_string(value));
}

// Opens one plug-in and looks up its entries by name. Each test builds new objects, but dlopen
// hands back the library already in the process, so a plug-in's globals carry over from test to
// test; tests that leave state behind call DeInitializePlugIn.
class Plugin {
public:
    explicit Plugin(const char* name) {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL
        // keeps the two plug-ins apart, since both export the same entry names.
        handle_ = dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
        // A constructor cannot use the ASSERT macros, which return from the function; the object
        // lives on with a null handle, which Loaded() reports.
        if (!handle_) ADD_FAILURE() << dlerror();
    }
    template <typename F>
    F Get(const char* symbol) const {
        // dlsym must not see a null handle: glibc treats it as RTLD_DEFAULT and would search the
        // whole process instead of this plug-in.
        void* p = handle_ ? dlsym(handle_, symbol) : nullptr;
        EXPECT_NE(p, nullptr) << symbol;
        return reinterpret_cast<F>(p);
    }
    bool Loaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;  // plug-ins stay loaded for the life of the process
};

// The images are made once for the suite and shared by its tests, while the two Plugin members are
// built anew for each test.
class PluginsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/kvplugintest.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fat16_ = dir_ + "/fat16.img";
        fat16_4k_ = dir_ + "/fat16-4k.img";
        fat32_ = dir_ + "/fat32.img";
        // With -C, mkfs.fat creates the file itself and counts its size in 1024-byte blocks, so
        // 32768 gives 32 MiB.
        ASSERT_EQ(0, std::system(("mkfs.fat -F 16 -i 12345678 -C " + fat16_ + " 32768 >/dev/null").c_str()));
        // 65536 blocks make 16384 sectors of 4096 bytes. At one sector per cluster that stays
        // within the FAT16 range of 4085 to 65524 clusters.
        ASSERT_EQ(0, std::system(("mkfs.fat -F 16 -S 4096 -s 1 -i 12345679 -C " + fat16_4k_ +
                                  " 65536 >/dev/null").c_str()));
        // 70000 blocks hold 140000 sectors of 512 bytes, room for the 65525 clusters that FAT32
        // needs at least.
        ASSERT_EQ(0, std::system(("mkfs.fat -F 32 -i 1234567a -C " + fat32_ + " 70000 >/dev/null").c_str()));
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }

    // The message list outlives a single test, so one test's messages would otherwise count in the
    // next.
    void SetUp() override { g_messages.clear(); }

    static std::string dir_, fat16_, fat16_4k_, fat32_;
    Plugin fat16Plugin_{"Fat16Plugin"};
    Plugin fat32Plugin_{"Fat32Plugin"};
};
std::string PluginsTest::dir_, PluginsTest::fat16_, PluginsTest::fat16_4k_, PluginsTest::fat32_;

TEST_F(PluginsTest, EachPluginAcceptsOnlyItsOwnFatKind) {
    ASSERT_TRUE(fat16Plugin_.Loaded() && fat32Plugin_.Loaded());
    auto init16 = fat16Plugin_.Get<InitialisePlugInDEntry*>("InitialisePlugInD");
    auto init32 = fat32Plugin_.Get<InitialisePlugInDEntry*>("InitialisePlugInD");
    auto deinit16 = fat16Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn");
    auto deinit32 = fat32Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn");
    // Result 0 means the volume was accepted and 4 that its boot sector was refused as the other
    // FAT kind.
    struct Case {
        std::string image;
        int fat16Result;
        int fat32Result;
    } cases[] = {{fat16_, 0, 4}, {fat16_4k_, 0, 4}, {fat32_, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // The entry takes a non-const char*, so it gets a writable copy with its own terminating
        // zero.
        std::vector<char> path(c.image.begin(), c.image.end());
        path.push_back('\0');
        EXPECT_EQ(c.fat16Result, init16(path.data(), nullptr));
        EXPECT_EQ(c.fat32Result, init32(path.data(), nullptr));
        // De-initialising returns 0 after a refused set-up as well as after an accepted one; each
        // round has one of both.
        EXPECT_EQ(0, deinit16());
        EXPECT_EQ(0, deinit32());
    }
}

TEST_F(PluginsTest, MissingPathGivesTwoAndNoMessage) {
    auto init16 = fat16Plugin_.Get<InitialisePlugInDEntry*>("InitialisePlugInD");
    char missing[] = "/nonexistent/kestrelvault/device";
    // A path that cannot be opened ends the set-up before the progress message, unlike result 4,
    // which comes after it.
    EXPECT_EQ(2, init16(missing, RecordMessage));
    EXPECT_TRUE(g_messages.empty());
    auto initI = fat32Plugin_.Get<InitialisePlugInIEntry*>("InitialisePlugInI");
    EXPECT_EQ(2, initI(CStringA(missing), RecordMessage));
    struct stat st;
    EXPECT_NE(0, stat(missing, &st)) << "an image open must never create the file";
}

TEST_F(PluginsTest, CallbackReceivesReadBootSectorProgress) {
    auto init16 = fat16Plugin_.Get<InitialisePlugInDEntry*>("InitialisePlugInD");
    std::vector<char> path(fat32_.begin(), fat32_.end());
    path.push_back('\0');
    // The other FAT kind: the message is sent, then the boot sector refused.
    EXPECT_EQ(4, init16(path.data(), RecordMessage));
    // ASSERT rather than EXPECT, because the next line indexes the first element.
    ASSERT_EQ(1u, g_messages.size());
    EXPECT_EQ("Progress_Message/RBS//0", g_messages[0]);
    // A null callback sends nothing and clears the stored one.
    g_messages.clear();
    EXPECT_EQ(4, init16(path.data(), nullptr));
    EXPECT_TRUE(g_messages.empty());
    fat16Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn")();
}

TEST_F(PluginsTest, StringsCrossTheBoundaryByValue) {
    // Image paths go in by value (the plug-in keeps a copy of it); texts come
    // back by value through the callback. Under AddressSanitizer any bad free
    // or leak of a block owned by the other module fails the run.
    auto initI16 = fat16Plugin_.Get<InitialisePlugInIEntry*>("InitialisePlugInI");
    auto initI32 = fat32Plugin_.Get<InitialisePlugInIEntry*>("InitialisePlugInI");
    auto check = fat32Plugin_.Get<CheckFileInFATEntry*>("CheckFileInFAT");
    for (int round = 0; round < 3; ++round) {
        CStringA image(fat16_.c_str());
        CStringA copy = image;  // shared block
        EXPECT_EQ(0, initI16(copy, RecordMessage));
        // The three shares are image, copy and the plug-in's own; the by-value parameter has
        // already given up its share on return.
        EXPECT_EQ(3, image.GetData()->nRefs) << "the plug-in keeps a share of the caller's block";
        // This string is built separately from the same characters, so it has its own block and
        // does not disturb the count on image.
        EXPECT_EQ(4, initI32(CStringA(fat16_.c_str()), nullptr));
        // Though this set-up fails with 2, it replaces the stored path, which takes the count from
        // 3 back to 2.
        EXPECT_EQ(2, initI16(CStringA(), nullptr));  // an empty path from this module
        EXPECT_EQ(2, image.GetData()->nRefs) << "re-initialising released the plug-in's share";
        EXPECT_STREQ(fat16_.c_str(), image.c_str());
        CStringA out("unchanged");
        EXPECT_EQ(0, check(MakeULarge(5), CStringA(), 7, out));
        EXPECT_STREQ("unchanged", out.c_str());
    }
    // The image form sends no progress message.
    EXPECT_TRUE(g_messages.empty());
    fat16Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn")();
    fat32Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn")();
}

TEST_F(PluginsTest, EachPluginKeepsItsOwnEngineAndGlobals) {
    // Initialising the FAT16 plug-in on a 4096-byte-sector volume sets its
    // raw layer's sector size; the FAT32 plug-in's raw layer keeps 512.
    auto init16 = fat16Plugin_.Get<InitialisePlugInDEntry*>("InitialisePlugInD");
    std::vector<char> path(fat16_4k_.begin(), fat16_4k_.end());
    path.push_back('\0');
    ASSERT_EQ(0, init16(path.data(), nullptr));
    auto open32 = fat32Plugin_.Get<OpenImageEntry*>("OpenImage");
    auto read32 = fat32Plugin_.Get<ReadSector9xEntry*>("ReadSector9x");
    auto read16 = fat16Plugin_.Get<ReadSector9xEntry*>("ReadSector9x");
    auto close32 = fat32Plugin_.Get<CloseImageEntry*>("CloseImage");
    int fd = 0;
    ASSERT_EQ(0, open32(fat16_4k_.c_str(), &fd));
    // Both buffers exceed the larger sector size, so the 0xAA filler left behind shows where each
    // read stopped.
    std::vector<unsigned char> a(8192, 0xAA), b(8192, 0xAA);
    EXPECT_EQ(0, read32(fd, MakeULarge(0), a.data()));
    // The descriptor opened by the other plug-in works here because descriptors belong to the
    // process; only the sector size is kept per plug-in.
    EXPECT_EQ(0, read16(fd, MakeULarge(0), b.data()));
    EXPECT_EQ(0xAA, a[512]) << "the FAT32 plug-in reads 512-byte sectors";
    // Byte 600 lies past a 512-byte sector but inside a 4096-byte one, so a changed value proves
    // the longer read.
    EXPECT_NE(0xAA, b[600]);
    EXPECT_EQ(0xAA, b[4096]) << "the FAT16 plug-in reads 4096-byte sectors";
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 512));
    EXPECT_EQ(0, close32(fd));
    fat16Plugin_.Get<DeInitializePlugInEntry*>("DeInitializePlugIn")();
    // Neither plug-in exports its globals.
    void* h16 = dlopen(PluginPath("Fat16Plugin").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, h16);
    EXPECT_EQ(nullptr, dlsym(h16, "theApp"));
    EXPECT_EQ(nullptr, dlsym(h16, "Nm_Sector"));
    // Drops only the reference that the RTLD_NOLOAD call added; the fixture's own keeps the
    // plug-in loaded.
    dlclose(h16);
}

TEST_F(PluginsTest, Fat16RawFilePreviewMakesNoPreview) {
    auto preview = fat16Plugin_.Get<RawFilePreviewEntry*>("RawFilePreview");
    // Static, so that the lambda can set it without a capture; a capturing lambda would not
    // convert to the callback's function pointer type.
    static bool called = false;
    char dev[] = "/dev/null";
    EXPECT_EQ(0, preview(MakeULarge(3), "/tmp/x", 0, 1, dev, "", 100, 0,
                         [](ThumbInformation*) { called = true; }));
    EXPECT_FALSE(called);
}

// The exact export lists, independent of the linker scripts that make them.
const char* const kRawDriveFunctions[] = {
    "OpenDriveRaw9x", "OpenDriveRaw", "OpenImage", "CloseDriveRaw9x", "CloseDriveRaw", "CloseImage",
    "ReadSectorNT_Ext", "ReadSector_Ext", "ReadSector9x", "ReadSector", "SetSectorSize", "WriteSector9x",
    "WriteSector", "CloseDiscRaw9x", "CloseDiscRaw", "OpenDiscRaw", "GetDiscParameters", "ReadSectorImage",
    "WriteSectorImage", "ReadPhysicalSector", "LockVolume9x", "UnlockVolume9x", "ReadDiskGeometry9x",
    "ReadDiskGeometry", "DllMain"};
const char* const kCommonEntries[] = {"InitialisePlugInD", "InitialisePlugInI", "InitialisePlugInP",
                                      "DeInitializePlugIn", "CallPauseScan", "PauseQuickScan",
                                      "CheckFileInFAT", "SectorScan", "RecoverFromKnownCluster",
                                      "ScanDrive", "ScanDisk", "QuickScan", "RecoverForPreview",
                                      "RecoverFilePhysical", "GetClusterChain", "CheckCrossLinks",
                                      "RecoverFile"};

// Runs nm on the file on disk, so nothing needs to be loaded. If the command prints nothing the
// set is empty and the comparison fails.
std::set<std::string> DefinedDynamicSymbols(const std::string& object) {
    std::istringstream in(kvtest::RunCommand("nm -D --defined-only " + object).output);
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol's line has three fields; shorter lines are skipped.
        if (fields >> address >> type >> name) names.insert(name);
    }
    return names;
}

TEST(PluginExports, EachPluginExportsExactlyItsEntryPoints) {
    struct Case {
        const char* plugin;
        std::vector<std::string> extra;
    } cases[] = {{"Fat16Plugin", {"RawFilePreview"}}, {"Fat32Plugin",
                   {"RawFilePreview", "InitialisePlugInPhy", "InitRawPreview", "GetNumRootDirEntries",
                    "PhysicalSectorScan", "PhysicalDriveRecover"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        std::set<std::string> expected(std::begin(kRawDriveFunctions), std::end(kRawDriveFunctions));
        expected.insert(std::begin(kCommonEntries), std::end(kCommonEntries));
        expected.insert(c.extra.begin(), c.extra.end());
        // Comparing whole sets catches a stray export as well as a missing one.
        EXPECT_EQ(expected, DefinedDynamicSymbols(PluginPath(c.plugin)));
    }
}

}  // namespace
