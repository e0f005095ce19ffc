// The tools page's rules: the pop-up's titles, which volumes may be erased,
// what an erase's end means, and the launcher's disk-utility lookup on
// real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "KVLauncher.h"
#include "KVToolRules.h"

namespace {

QStringList Titles(std::initializer_list<const char*> paths) {
    QStringList mountPaths;
    for (const char* path : paths) mountPaths.append(QString::fromUtf8(path));
    return KVToolVolumeTitles(mountPaths);
}

TEST(VolumeTitles, RepeatsShareOneCounterPerFilling) {
    EXPECT_EQ(Titles({"/media/u/NO NAME", "/media/u/X/NO NAME"}),
              (QStringList{"NO NAME", "NO NAME 1"}));
    // a later repeat of another name continues the same counter
    EXPECT_EQ(Titles({"/media/u/NO NAME", "/mnt/NO NAME", "/media/u/B", "/mnt/B", "/mnt/x/NO NAME"}),
              (QStringList{"NO NAME", "NO NAME 1", "B", "B 2", "NO NAME 3"}));
    // each filling starts again at 0
    EXPECT_EQ(Titles({"/a/B", "/b/B"}), (QStringList{"B", "B 1"}));
    EXPECT_TRUE(Titles({}).isEmpty());
}

TEST(VolumeTitles, EveryItemKeepsATitleOfItsOwn) {
    // a volume really named "NO NAME 1" is not hidden by a numbered repeat
    EXPECT_EQ(Titles({"/m/NO NAME 1", "/m/NO NAME", "/n/NO NAME"}),
              (QStringList{"NO NAME 1", "NO NAME", "NO NAME 2"}));
    EXPECT_EQ(Titles({"/m/A", "/n/A", "/o/A 1"}), (QStringList{"A", "A 1", "A 1 2"}));
    // the root and trailing separators
    EXPECT_EQ(Titles({"/", "/media/u/CARD/", "/media/v/CARD"}), (QStringList{"/", "CARD", "CARD 1"}));
}

TEST(Erasable, OnlyTheFatNamesInUpperCase) {
    for (const char* name : {"FAT12", "FAT16", "FAT32"}) EXPECT_TRUE(KVToolIsErasable(QString::fromLatin1(name)));
    for (const char* name : {"HFS", "HFS+", "fat16", "FAT", "ext4", "vfat", "FAT32 ", ""})
        EXPECT_FALSE(KVToolIsErasable(QString::fromLatin1(name))) << name;
}

TEST(EraseOutcome, OnlyACompleteEraseLeadsToTheFormatOffer) {
    const struct {
        int bridgeStatus;
        int applicationStatus;
        KVEraseOutcome outcome;
    } cases[] = {
        {0, 4, KVEraseOutcome::Complete},
        {1, 4, KVEraseOutcome::Failed},        // refused
        {EBUSY, 4, KVEraseOutcome::Failed},    // cannot be unmounted
        {EIO, 4, KVEraseOutcome::Failed},      // a write failed
        {6, 5, KVEraseOutcome::DeviceLost},    // "disconnected" during the erase
        {0, 5, KVEraseOutcome::DeviceLost},    // the watchdog's report wins
        {6, 4, KVEraseOutcome::Failed},        // a failure code without the report
    };
    for (const auto& c : cases)
        EXPECT_EQ(KVToolEraseOutcome(c.bridgeStatus, c.applicationStatus), c.outcome)
            << c.bridgeStatus << "/" << c.applicationStatus;
}

TEST(EraseOutcome, FailureReasons) {
    EXPECT_TRUE(KVToolEraseFailureReason(1).contains(QStringLiteral("refused")));
    EXPECT_TRUE(KVToolEraseFailureReason(EBUSY).contains(QStringLiteral("(error 16)")));
    EXPECT_EQ(KVToolEraseFailureReason(-7), QStringLiteral("Error -7."));
    EXPECT_EQ(KVToolEraseFailureReason(100000), QStringLiteral("Error 100000."));
}

// The launcher's lookup of the disk utility, on folders of stand-in programs
// put first on PATH (the lookup also tries /usr/bin and /usr/sbin last).
class DiskUtility : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv-disk-utility-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        const char* path = std::getenv("PATH");
        m_path = path ? path : "";
    }
    void TearDown() override {
        setenv("PATH", m_path.c_str(), 1);
        std::system(("rm -rf '" + m_root + "'").c_str());
    }

    std::string Folder(const std::string& name) {
        std::string folder = m_root + "/" + name;
        mkdir(folder.c_str(), 0755);
        return folder;
    }
    static void Program(const std::string& path, mode_t mode = 0755) {
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        chmod(path.c_str(), mode);
    }
    static std::string Find(const std::string& path) {
        setenv("PATH", path.c_str(), 1);
        return kvplatform::FindDiskUtility();
    }

    std::string m_root, m_path;
};

TEST_F(DiskUtility, PreferenceOrderBeforePathOrder) {
    const std::string a = Folder("a"), b = Folder("b");
    Program(a + "/gparted");
    Program(b + "/partitionmanager");
    EXPECT_EQ(Find(a + ":" + b), b + "/partitionmanager");
    Program(b + "/gnome-disks");
    EXPECT_EQ(Find(a + ":" + b), b + "/gnome-disks");
    Program(a + "/gnome-disks");
    EXPECT_EQ(Find(a + ":" + b), a + "/gnome-disks");  // same name: first folder
}

TEST_F(DiskUtility, PassesOverWhatCannotRun) {
    const std::string a = Folder("a"), b = Folder("b");
    Program(a + "/gnome-disks", 0644);                           // not executable
    mkdir((a + "/partitionmanager").c_str(), 0755);              // a folder
    symlink("/nonexistent/gparted", (a + "/gparted").c_str());  // a dangling link
    Program(b + "/gparted");
    const std::string found = Find(a + ":" + b);
    // a program of the system's own folders may come first by preference
    EXPECT_TRUE(found == b + "/gparted" || found.rfind("/usr/", 0) == 0) << found;
    EXPECT_NE(found, a + "/partitionmanager");
    EXPECT_NE(found, a + "/gnome-disks");
}

TEST_F(DiskUtility, RelativeAndEmptyFoldersAreNeverSearched) {
    const std::string a = Folder("a");
    Program(a + "/gnome-disks");
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(a.c_str()), 0);
    EXPECT_NE(Find(":."), "./gnome-disks");
    EXPECT_NE(Find("::"), "/gnome-disks");
    EXPECT_NE(Find(".:" + a).rfind("./", 0), 0u);
    ASSERT_EQ(chdir(previous), 0);
    std::free(previous);
}

}  // namespace
