// The file work the privileged instance does for the invoking user (the
// settings, the save location's tests, a save, a preview) against a real
// second user who plants links in advance or races the work with inotify, as
// a local attacker would. A root-owned canary (a root-only file, a folder
// with root's files) must stay exactly as it was, and what the work makes is
// the user's from the start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KVDestinations.h"
#include "KVInvokingUser.h"
#include "KVLocationRules.h"
#include "KVPreviewWorker.h"
#include "KVSaveJob.h"
#include "KVUserDefaults.h"
#include "SecondUser.h"

namespace {

using kvtest::SecondUser;
using kvtest::ShellQuote;

SecondUser* gUser = nullptr;

// The dated folder's time, fixed so that the attacker knows its name.
std::time_t SaveTime() {
    struct tm t {};
    t.tm_year = 107;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    return mktime(&t);
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

class AsAttackedUser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gUser = new SecondUser;
        if (!gUser->ok()) return;
        // As the application does at start: the user's groups for the process.
        setenv("PKEXEC_UID", std::to_string(gUser->uid()).c_str(), 1);
        kvplatform::AdoptInvokingUserGroups();
    }
    static void TearDownTestSuite() {
        delete gUser;
        gUser = nullptr;
    }

    void SetUp() override {
        if (!gUser->ok()) GTEST_SKIP() << "no second user: " << gUser->why();
        if (system("command -v inotifywait >/dev/null") != 0) GTEST_SKIP() << "inotifywait (inotify-tools) missing";
        dir = std::make_unique<kvtest::OpenScratch>("kv-identity");
        scratch = dir->path();
        ASSERT_FALSE(scratch.empty());
        home = scratch + "/home";
        ctl = scratch + "/ctl";
        canary = scratch + "/canary";
        for (const std::string& d : {home, ctl}) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
            ASSERT_EQ(chown(d.c_str(), gUser->uid(), gUser->gid()), 0);
        }
        ASSERT_EQ(mkdir(canary.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((canary + "/folder").c_str(), 0755), 0);
        WriteFile(canary + "/secret", "root only\n", 0600);
        WriteFile(canary + "/folder/note.txt", "root secret\n", 0600);
        setenv("PKEXEC_UID", std::to_string(gUser->uid()).c_str(), 1);
        setenv("KV_SETTINGS_FILE", (home + "/.config/Kestrelvault/Kestrelvault.conf").c_str(), 1);
        base = home + "/out";
        dated = KVDatedFolderName(SaveTime());
    }
    void TearDown() override {
        SecondUser::Stop(attacker);
        unsetenv("PKEXEC_UID");
        unsetenv("KV_SETTINGS_FILE");
        dir.reset();
    }

    // Starts an attacker's inotifywait script; returns once its watches are set.
    void StartAttacker(const std::string& script) {
        attacker = gUser->Start("exec 2>" + ShellQuote(ctl + "/err") + "; " + script);
        ASSERT_GT(attacker, 0);
        ASSERT_TRUE(kvtest::WaitForText(ctl + "/err", "Watches established", 10)) << "the attacker did not start";
    }

    // A save of `count` files named f0, f1, ... into `base` as the
    // application makes it: folders and names from kvdest, each file created
    // as the engine creates its copies (exclusive, not following a link).
    KVSaveJobResult Save(size_t count, const std::string& directory = std::string()) {
        std::string location;
        KVSaveJobHooks hooks;
        hooks.createFolders = [](const std::string& p) { kvdest::CreateFolderInside(p, p); };
        hooks.setSaveLocation = [&](const std::string& p) { location = p; };
        hooks.deviceLost = [] { return false; };
        hooks.saveEntry = [&](size_t i, std::string& destination) {
            const kvdest::Destination d =
                kvdest::BuildDestination(location, directory, "f" + std::to_string(i), !directory.empty());
            destination = d.path;
            if (d.path.empty()) return false;
            const int fd = open(d.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
            if (fd < 0) return false;
            const bool written = write(fd, "found\n", 6) == 6;
            close(fd);
            if (onEntry) onEntry(i);
            return written;
        };
        KVSaveJobOptions options;
        options.holdMarker = true;
        options.when = SaveTime();
        std::atomic<bool> inProgress{true};
        return KVRunSaveJob(base, count, inProgress, hooks, options);
    }

    bool OwnedByUser(const std::string& path) const {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && st.st_uid == gUser->uid() && st.st_gid == gUser->gid();
    }

    std::unique_ptr<kvtest::OpenScratch> dir;
    std::string scratch, home, ctl, canary, base, dated;
    pid_t attacker = -1;
    std::function<void(size_t)> onEntry;
};

// Links planted before the work starts: each leads to root's canary.
TEST_F(AsAttackedUser, PlantedLinksLeadNowhere) {
    const struct {
        const char* what;
        std::string plant;  // run as the user first
        std::function<void()> work;
    } cases[] = {
        {"settings folder is a link to a root folder",
         "mkdir -p " + ShellQuote(home + "/.config") + " && ln -s " + ShellQuote(canary + "/folder") + " " +
             ShellQuote(home + "/.config/Kestrelvault"),
         [] { kvplatform::SetUserDefaultString("saveLocation", "/planted"); }},
        {"settings file is a link to a root file",
         "mkdir -p " + ShellQuote(home + "/.config/Kestrelvault") + " && ln -s " + ShellQuote(canary + "/secret") + " " +
             ShellQuote(home + "/.config/Kestrelvault/Kestrelvault.conf"),
         [] { kvplatform::SetUserDefaultString("saveLocation", "/planted"); }},
        {"save location in a root folder", "true",
         [&] { EXPECT_FALSE(kvrules::ValidateSaveLocation(canary + "/folder/new", "", 0, {}).accepted); }},
        {"dated folder is a link to a root folder",
         "mkdir " + ShellQuote(base) + " && ln -s " + ShellQuote(canary + "/folder") + " " + ShellQuote(base + "/" + dated),
         [&] { EXPECT_EQ(Save(2).saved, 0); }},
        {"a folder of the save is a link to a root folder",
         "mkdir -p " + ShellQuote(base + "/" + dated) + " && ln -s " + ShellQuote(canary + "/folder") + " " +
             ShellQuote(base + "/" + dated + "/d"),
         [&] { EXPECT_EQ(Save(2, "d").saved, 0); }},
        {"the preview folder is a link to a root folder",
         "mkdir " + ShellQuote(base) + " && ln -s " + ShellQuote(canary + "/folder") + " " + ShellQuote(base + "/.temp"),
         [&] {
             const kvplatform::AsInvokingUser asUser;
             EXPECT_EQ(kvdest::PreviewFolder(base), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        system(("rm -rf " + ShellQuote(home) + "/* " + ShellQuote(home) + "/.config").c_str());
        const auto before = kvtest::TreeSnapshot(canary);
        ASSERT_EQ(gUser->Run(c.plant), 0);
        c.work();
        EXPECT_EQ(kvtest::TreeChanges(before, kvtest::TreeSnapshot(canary)), "");
    }
}

// Where the user cannot write, the location step says why, before anything
// is made; where they can, the folder it makes is theirs.
TEST_F(AsAttackedUser, LocationsTheUserCannotWriteAreRefusedWithTheReason) {
    WriteFile(home + "/file", "x", 0644);
    chown((home + "/file").c_str(), gUser->uid(), gUser->gid());
    ASSERT_EQ(gUser->Run("mkdir " + ShellQuote(home + "/ro") + " " + ShellQuote(home + "/ro/inside")), 0);
    const bool haveReadOnly = dir->MountReadOnly(home + "/ro");
    struct Case {
        std::string path;
        const char* message;
    };
    std::vector<Case> cases = {
        {canary + "/folder", "Location_not_writable_expln"},
        {canary + "/folder/new", "Location_not_writable_expln"},
        {canary + "/secret", "Location_is_file_expln"},
        {home + "/file", "Location_is_file_expln"},
        {home + "/file/new", "Location_is_file_expln"},
    };
    if (haveReadOnly) {
        cases.push_back({home + "/ro/inside", "Location_read_only_expln"});
        cases.push_back({home + "/ro/new", "Location_read_only_expln"});
    }
    const auto before = kvtest::TreeSnapshot(canary);
    for (const Case& c : cases) {
        const kvrules::LocationVerdict v = kvrules::ValidateSaveLocation(c.path, "", 0, {});
        EXPECT_FALSE(v.accepted) << c.path;
        EXPECT_EQ(v.failedTest, 5) << c.path;
        EXPECT_EQ(v.titleKey, "Invalid_path") << c.path;
        EXPECT_EQ(v.messageKey, c.message) << c.path;
    }
    EXPECT_EQ(kvtest::TreeChanges(before, kvtest::TreeSnapshot(canary)), "");
    const kvrules::LocationVerdict made = kvrules::ValidateSaveLocation(home + "/new", "", 0, {});
    EXPECT_TRUE(made.accepted);
    EXPECT_TRUE(made.created);
    EXPECT_TRUE(OwnedByUser(home + "/new"));
    if (!haveReadOnly) GTEST_SKIP() << "no read-only bind mount on this machine; the other refusals passed";
}

// A save, the settings and a preview make only the user's files.
TEST_F(AsAttackedUser, SaveAndSettingsAreTheUsersFromTheStart) {
    const KVSaveJobResult r = Save(3, "sub/deeper");
    EXPECT_EQ(r.saved, 3);
    for (const std::string& p : {base, r.folder, r.folder + "/sub", r.folder + "/sub/deeper", r.folder + "/sub/deeper/f0"})
        EXPECT_TRUE(OwnedByUser(p)) << p;
    kvplatform::SetUserDefaultString("saveLocation", base);
    for (const std::string& p : {home + "/.config", home + "/.config/Kestrelvault",
                                 home + "/.config/Kestrelvault/Kestrelvault.conf"})
        EXPECT_TRUE(OwnedByUser(p)) << p;
    EXPECT_EQ(kvplatform::UserDefaultString("saveLocation").value_or(""), base);

    // A preview: its folder and copy are the user's, what it makes beside
    // the copy is for the user alone (umask 077), and only the copy goes.
    std::string copy, beside;
    struct stat copied {};
    KVPreviewWorker worker(
        [&](const void*, uint32_t, bool& ok) {
            const kvdest::Destination d = kvdest::PreviewDestination(base, "note.txt");
            const int fd = open(d.CreatePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
            ok = fd >= 0 && fstat(fd, &copied) == 0;
            if (fd >= 0) close(fd);
            beside = d.folder + "/note.txt.thumb.ppm";
            close(open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            return copy = d.path;
        },
        {});
    worker.request(std::make_shared<RecoveredFileEntry>());
    worker.waitIdle();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copied.st_uid, gUser->uid());
    struct stat st;
    EXPECT_NE(lstat(copy.c_str(), &st), 0) << "the copy is removed";
    ASSERT_EQ(lstat(beside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(OwnedByUser(base + "/.temp"));
    ASSERT_EQ(lstat((base + "/.temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Races: the attacker waits with inotify for the moment the work reaches a
// path, and then swaps it for a link to root's canary.
TEST_F(AsAttackedUser, RacedLinksLeadNowhere) {
    const std::string swapped = ctl + "/swapped";
    const auto swap = [&](const std::string& path, const std::string& target) {
        return "mv " + ShellQuote(path) + " " + ShellQuote(path + ".moved") + " && ln -s " + ShellQuote(target) + " " +
               ShellQuote(path) + " && touch " + ShellQuote(swapped);
    };
    const auto waitForSwap = [&] { return kvtest::WaitForPath(swapped, 10); };
    const struct {
        const char* what;
        bool swapAlways;  // the attacker's moment comes on every run
        std::function<void()> prepare, run;
    } cases[] = {
        {"dated folder swapped for a link while the save runs", true, nullptr,
         [&] {
             ASSERT_EQ(gUser->Run("mkdir " + ShellQuote(base)), 0);
             StartAttacker("inotifywait -m -e create --format %f " + ShellQuote(base) +
                           " | while IFS= read -r n; do [ \"$n\" = " + ShellQuote(dated) + " ] && { until [ -e " +
                           ShellQuote(base + "/" + dated + "/f0") + " ]; do sleep 0.001; done; " +
                           swap(base + "/" + dated, canary + "/folder") + "; exit; }; done");
             onEntry = [&](size_t i) {
                 if (i == 0) {
                     EXPECT_TRUE(waitForSwap());
                 }
             };
             Save(4);
         }},
        {"planted dated folder swapped at the first change of its owner", false,
         [&] {
             // Root's files under the names the save writes, where a hand-over
             // of the folder would reach them through the link.
             for (int i = 0; i < 10000; ++i) WriteFile(canary + "/folder/f" + std::to_string(i), "root\n", 0644);
         },
         [&] {
             ASSERT_EQ(gUser->Run("mkdir -p " + ShellQuote(base + "/" + dated)), 0);
             StartAttacker("inotifywait -m -e attrib --format %e:%f " + ShellQuote(base + "/" + dated) +
                           " | while IFS= read -r n; do case \"$n\" in ATTRIB*:) " +
                           swap(base + "/" + dated, canary + "/folder") + "; exit;; esac; done");
             Save(10000);
             kvtest::WaitForPath(swapped, 0.5);
         }},
        {"preview folder swapped for a link while the copy is made", true, nullptr,
         [&] {
             ASSERT_EQ(gUser->Run("mkdir " + ShellQuote(base)), 0);
             StartAttacker("inotifywait -m -e create --format %f " + ShellQuote(base) +
                           " | while IFS= read -r n; do [ \"$n\" = .temp ] && { " + swap(base + "/.temp", canary + "/folder") +
                           "; exit; }; done");
             KVPreviewResult shown;
             KVPreviewWorker worker(
                 [&](const void*, uint32_t, bool& copied) {
                     // The copy as the data handler makes it, on a slow medium.
                     const std::string folder = kvdest::PreviewFolder(base);
                     const std::string path = folder.empty() ? "" : kvdest::UniqueDestination(folder, "note.txt");
                     const int fd =
                         path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
                     copied = fd >= 0 && write(fd, "mine\n", 5) == 5;
                     if (fd >= 0) close(fd);
                     waitForSwap();
                     return path;
                 },
                 {});
             QObject::connect(&worker, &KVPreviewWorker::ready, [&](const KVPreviewResult& r) { shown = r; });
             auto entry = std::make_shared<RecoveredFileEntry>();
             entry->displayPath = "note.txt";
             worker.request(entry);
             worker.waitIdle();
             QCoreApplication::processEvents();
             EXPECT_FALSE(shown.text.contains(QStringLiteral("root secret")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        system(("rm -rf " + ShellQuote(home) + "/* " + ShellQuote(ctl) + "/*").c_str());
        onEntry = nullptr;
        if (c.prepare) c.prepare();
        const auto before = kvtest::TreeSnapshot(canary);
        c.run();
        SecondUser::Stop(attacker);
        attacker = -1;
        if (c.swapAlways) {
            EXPECT_TRUE(kvtest::WaitForPath(swapped, 0)) << "the attacker never swapped";
        }
        EXPECT_EQ(kvtest::TreeChanges(before, kvtest::TreeSnapshot(canary)), "");
        system(("rm -rf " + ShellQuote(canary + "/folder") + "/f*").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
