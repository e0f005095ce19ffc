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

TEST(LocationRules, ProposedAndStored) {
    EXPECT_EQ(ProposedLocation(std::string("/srv/saved")), "/srv/saved");
    const std::string home = ProposedLocation(std::nullopt);
    EXPECT_EQ(home.substr(home.size() - 16), "/RecoveredFiles/");
    EXPECT_NE(home[0], '~');
    EXPECT_TRUE(ShouldStoreLocation(std::nullopt, "/media/card"));
    EXPECT_TRUE(ShouldStoreLocation(std::string("/srv/a"), "/media/card"));
    EXPECT_FALSE(ShouldStoreLocation(std::string("/media/card"), "/media/card"));
}
