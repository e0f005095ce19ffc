// The save-location tests on real folders (scratch folders under /tmp), and
// the mount table they rely on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "KVLocationRules.h"
#include "KVMountTable.h"

using namespace kvrules;
namespace fs = std::filesystem;

namespace {

class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/kv-location-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The volume path used where no device test applies: it does not exist.
const char* const kAbsentCard = "/nonexistent-kv-card";

}  // namespace

TEST(MountTable, ParsesEscapesAndOptionalFields) {
    const std::string text =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "90 29 7:0 / /media/with\\040space\\011tab\\012newline\\134back rw master:1 shared:3 - vfat /dev/loop0 ro\n"
        "91 29 0:55 / /tmp/fuse\\040card ro,nosuid - fuse /dev/loop1 ro,user_id=0\n"
        "garbage line\n"
        "92 29 8:1 / /mnt/x rw - ext4\n";  // no source: skipped
    const auto table = ParseMountInfo(text);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].mountPoint, "/media/with space\ttab\nnewline\\back");
    EXPECT_EQ(table[1].device, makedev(7, 0));
    EXPECT_EQ(table[1].fileSystemType, "vfat");
    EXPECT_EQ(table[1].source, "/dev/loop0");
    EXPECT_EQ(table[2].mountPoint, "/tmp/fuse card");
    EXPECT_EQ(table[2].device, makedev(0, 55));
    // a very long mount path passes whole
    const std::string longPath = "/media/" + std::string(4000, 'x');
    const auto one = ParseMountInfo("1 1 7:3 / " + longPath + " rw - vfat /dev/loop3 rw\n");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].mountPoint, longPath);
}

TEST(LocationRules, RefusalsInOrderAndNothingCreated) {
    Scratch dir;
    fs::create_directory(dir / "exists");
    const struct {
        std::string text;
        int test;
        const char* title;
        const char* message;
    } cases[] = {
        {"", 1, "Enter_save_path", "Enter_invalid_path_expln"},
        {"\\", 2, "Invalid_path", "Enter_invalid_path_expln"},
        {dir / "exists\\x", 2, "Invalid_path", "Enter_invalid_path_expln"},
        {dir / "missing/child", 3, "Invalid_path", "Enter_invalid_path_expln"},
        {std::string(kAbsentCard) + "/x", 3, "Invalid_path", "Enter_invalid_path_expln"},
    };
    for (const auto& c : cases) {
        const LocationVerdict v = ValidateSaveLocation(c.text, kAbsentCard, 0, {});
        EXPECT_FALSE(v.accepted) << c.text;
        EXPECT_EQ(v.failedTest, c.test) << c.text;
        EXPECT_EQ(v.titleKey, c.title) << c.text;
        EXPECT_EQ(v.messageKey, c.message) << c.text;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "exists\\x"));
}

TEST(LocationRules, TextPrefixOfTheVolume) {
    Scratch dir;
    const std::string card = dir / "CARD";
    fs::create_directory(card);
    const std::vector<MountEntry> none;
    for (const std::string& s : {card, card + "/x", card + "2"}) {
        const LocationVerdict v = ValidateSaveLocation(s, card + "", 0, none);
        EXPECT_EQ(v.failedTest, 4) << s;
        EXPECT_EQ(v.messageKey, "Enter_save_path_expln") << s;
    }
    EXPECT_FALSE(fs::exists(card + "2"));
    // the root volume refuses everything, "/" included
    for (const std::string& s : {std::string("/"), dir.path(), std::string("/tmp")})
        EXPECT_EQ(ValidateSaveLocation(s, "/", 1, none).failedTest, 4) << s;
    // no selected volume (a lost device): the test passes
    EXPECT_TRUE(ValidateSaveLocation(dir.path(), "", 0, none).accepted);
}

TEST(LocationRules, CreatesOneLevelAndTakesBareNames) {
    Scratch dir;
    const LocationVerdict made = ValidateSaveLocation(dir / "new/", kAbsentCard, 0, {});
    EXPECT_TRUE(made.accepted);
    EXPECT_TRUE(made.created);
    EXPECT_EQ(made.path, dir / "new");
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    const LocationVerdict again = ValidateSaveLocation(dir / "new", kAbsentCard, 0, {});
    EXPECT_TRUE(again.accepted);
    EXPECT_FALSE(again.created);

    EXPECT_EQ(NormaliseLocation("Recovered"), "/Recovered");
    EXPECT_EQ(NormaliseLocation("a/b/"), "/a/b");
    EXPECT_EQ(NormaliseLocation("/"), "/");
    // a bare name becomes a folder directly under the root (it exists here)
    const LocationVerdict bare = ValidateSaveLocation("tmp", kAbsentCard, 0, {});
    EXPECT_TRUE(bare.accepted);
    EXPECT_EQ(bare.path, "/tmp");
}

// A folder that cannot be created (even by root: /proc takes no folders)
// fails the last test.
TEST(LocationRules, CreationFailureIsTestFive) {
    const LocationVerdict v = ValidateSaveLocation("/proc/kv-location-test", kAbsentCard, 0, {});
    EXPECT_EQ(v.failedTest, 5);
    EXPECT_EQ(v.titleKey, "Invalid_path");
    EXPECT_EQ(v.messageKey, "Enter_invalid_path_expln");
}

TEST(LocationRules, DeviceOfAPlainFolderVolume) {
    // A volume path that is not in the mount table counts by its device:
    // everything on the same file system, whatever the path, is refused.
    Scratch dir;
    fs::create_directory(dir / "card");
    fs::create_symlink(dir / "card", dir / "link");
    EXPECT_TRUE(LiesOnScannedMedium(dir / "link/sub", dir / "card", 0, {}));
    EXPECT_TRUE(LiesOnScannedMedium(dir / "other", dir / "card", 0, {}));
}

// One drive with two partitions, as a sysfs tree of the test's own describes
// them (KV_SYSFS_ROOT; this machine may make no partitions), and block nodes
// for the drive (240:0) and its partitions (240:1, 240:2). The mount table
// names partition 1 mounted at p1, again at p1-again, and under another node
// name at p1-alias; partition 2 at p2. The scanned volume's folder lies on
// /tmp, the others on /dev/shm, so that only the table can tie them to it.
// A volume scan of p1 refuses every way to partition 1 and accepts
// partition 2; a whole-drive scan refuses both.
TEST(LocationRules, VolumeScanRefusesItsDeviceDriveScanEveryVolume) {
    if (geteuid() != 0) GTEST_SKIP() << "making block device nodes needs root";
    Scratch dir;
    char tmpl[] = "/dev/shm/kv-location-XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "/dev/shm takes no folders here";
    const std::string shm = tmpl;
    struct Removed {
        std::string path;
        ~Removed() { fs::remove_all(path); }
    } removeShm{shm};
    const std::string sys = dir / "sys", nodes = dir / "nodes";
    for (const std::string& d : {sys + "/dev/block", sys + "/devices/kvd/kvd1", sys + "/devices/kvd/kvd2", nodes})
        fs::create_directories(d);
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; };
    write(sys + "/devices/kvd/dev", "240:0");
    for (const char* n : {"1", "2"}) {
        write(sys + "/devices/kvd/kvd" + n + "/dev", std::string("240:") + n);
        write(sys + "/devices/kvd/kvd" + n + "/partition", n);
    }
    fs::create_directory_symlink("../../devices/kvd", sys + "/dev/block/240:0");
    fs::create_directory_symlink("../../devices/kvd/kvd1", sys + "/dev/block/240:1");
    fs::create_directory_symlink("../../devices/kvd/kvd2", sys + "/dev/block/240:2");
    const struct {
        const char* name;
        int minor;
    } blockNodes[] = {{"disk5", 0}, {"kvd1", 1}, {"kvd2", 2}, {"by-label-CARD", 1}};
    for (const auto& n : blockNodes)
        ASSERT_EQ(mknod((nodes + "/" + n.name).c_str(), S_IFBLK | 0600, makedev(240, n.minor)), 0) << n.name;

    const std::string p1 = dir / "p1", again = shm + "/p1-again", alias = shm + "/p1-alias", p2 = shm + "/p2";
    for (const std::string& d : {p1, again, alias, p2}) fs::create_directory(d);
    // FUSE mounts made by root, whose sources name their devices.
    const std::string byRoot = ",user_id=0,group_id=0\n";
    const auto table = ParseMountInfo("90 1 0:901 / " + p1 + " ro - fuse " + nodes + "/kvd1 ro" + byRoot +
                                      "91 1 0:902 / " + again + " ro - fuse " + nodes + "/kvd1 ro" + byRoot +
                                      "92 1 0:903 / " + alias + " ro - fuse " + nodes + "/by-label-CARD ro" + byRoot +
                                      "93 1 0:904 / " + p2 + " rw - fuse " + nodes + "/kvd2 rw" + byRoot);
    ASSERT_EQ(table.size(), 4u);
    setenv("KV_SYSFS_ROOT", sys.c_str(), 1);
    setenv("KV_DRIVE_LINK_PREFIX", (nodes + "/disk").c_str(), 1);
    const struct {
        std::string location;
        int scanType;
        bool refused;
    } cases[] = {
        {p1 + "/saved", 0, true},      {again + "/saved", 0, true}, {alias + "/saved", 0, true},
        {p2 + "/saved", 0, false},     {shm + "/elsewhere", 0, false},
        {p1 + "/saved", 3, true},      {again + "/saved", 3, true}, {p2 + "/saved", 3, true},
        {shm + "/elsewhere", 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiesOnScannedMedium(c.location, c.scanType == 3 ? "disk5" : p1, c.scanType, table), c.refused)
            << c.location << " (scan type " << c.scanType << ")";
    unsetenv("KV_SYSFS_ROOT");
    unsetenv("KV_DRIVE_LINK_PREFIX");
}

TEST(LocationRules, ProposedAndStored) {
    EXPECT_EQ(ProposedLocation(std::string("/srv/saved")), "/srv/saved");
    const std::string home = ProposedLocation(std::nullopt);
    EXPECT_EQ(home.substr(home.size() - 16), "/RecoveredFiles/");
    EXPECT_NE(home[0], '~');
    EXPECT_TRUE(ShouldStoreLocation(std::nullopt, "/media/card"));
    EXPECT_TRUE(ShouldStoreLocation(std::string("/srv/a"), "/media/card"));
    EXPECT_FALSE(ShouldStoreLocation(std::string("/media/card"), "/media/card"));
}
