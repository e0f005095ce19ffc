// The save job: the dated folder, the marker, the counts, Stop Save, a lost
// device and failed copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "KVSaveJob.h"
#include "ResultsTestSupport.h"

namespace {

// CalendarTm leaves tm_isdst at -1, so mktime works out daylight saving itself. A name formed in
// local time from the result then shows the clock fields given here, and the tests can spell out
// expected names as fixed text.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = kvtest::CalendarTm(year, month, day, hour, minute, second);
    return mktime(&t);
}

bool Exists(const std::string& p) {
    // lstat looks at the link itself, so a symbolic link counts as present even when its target is
    // gone.
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The regular files below `dir`, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    // The && keeps find from running elsewhere when the folder is missing, which gives an empty
    // list. The path stands between single quotes, so it must contain none.
    FILE* list = popen(("cd '" + dir + "' && find . -type f | sort").c_str(), "r");
    char line[4096];
    while (list && fgets(line, sizeof line, list)) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // find prints "./d0/sub/file"; dropping two characters leaves "d0/sub/file".
        files.push_back(name.substr(2));
    }
    if (list) pclose(list);
    return files;
}

// Runs the job against hooks that write real files below a scratch folder and record what they
// were told. The member location plays the save location: the job changes it through
// setSaveLocation, and saveEntry writes wherever it points at that moment. Tests set fails, lost
// and onEntry, or replace a hook, before calling KVRunSaveJob.
class SaveJob : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-save-job-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        base = scratch + "/out/deeper";  // made by the job, parents included
        location = base;
        // A failed ASSERT leaves only this lambda, not the test, and compiles because the hook
        // returns void.
        hooks.createFolders = [](const std::string& p) { ASSERT_EQ(std::system(("mkdir -p '" + p + "'").c_str()), 0); };
        hooks.setSaveLocation = [this](const std::string& p) { location = p; };
        hooks.deviceLost = [this] { return lost; };
        // The file is written before the outcome is decided, so a failing entry leaves something
        // for the job to clean up, and dest tells it where. onEntry runs between the two, which
        // lets a test change a flag in the middle of a copy. Entries beyond the end of fails
        // succeed.
        hooks.saveEntry = [this](size_t i, std::string& dest) {
            dest = location + "/file" + std::to_string(i);
            std::ofstream(dest) << "partial";
            seenLocations.push_back(location);
            if (onEntry) onEntry(i);
            return !(i < fails.size() && fails[i]);
        };
        hooks.savedCount = [this](int n) { savedCounts.push_back(n); };
        hooks.failedCount = [this](int n) { failedCounts.push_back(n); };
        hooks.progress = [this](size_t v) { progress.push_back(v); };
        options.holdMarker = true;
        // A fixed time gives a known folder, 05Mar07_14_03_09_Recovered. Saves with the same time
        // share it, so tests add to this value to get another one.
        options.when = LocalTime(2007, 3, 5, 14, 3, 9);
    }
    // Write permission comes back first, because rm cannot empty a folder that its owner may not
    // write to.
    void TearDown() override { std::system(("chmod -R u+w '" + scratch + "'; rm -rf '" + scratch + "'").c_str()); }

    std::string scratch, base, location;
    std::vector<std::string> seenLocations;
    std::vector<bool> fails;
    bool lost = false;
    std::function<void(size_t)> onEntry;
    std::vector<int> savedCounts, failedCounts;
    std::vector<size_t> progress;
    // The job takes this flag by reference. Clearing it is how the tests press Stop Save.
    std::atomic<bool> inProgress{true};
    KVSaveJobHooks hooks;
    KVSaveJobOptions options;
};

TEST(SaveFolderName, DayMonthYearTimeInEnglishUnderAnyLocale) {
    EXPECT_EQ(KVDatedFolderName(LocalTime(2007, 3, 5, 14, 3, 9)), "05Mar07_14_03_09_Recovered");
    EXPECT_EQ(KVDatedFolderPath("/home/u/out", LocalTime(2010, 12, 31, 0, 0, 0)),
              "/home/u/out/31Dec10_00_00_00_Recovered");
    // German shortens these months to Mär and Okt, so March and October would show a month name
    // taken from the locale. The destructor puts the previous locale back when the test ends.
    kvtest::ScopedLocale german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << german.why();
    EXPECT_EQ(KVDatedFolderName(LocalTime(2007, 3, 5, 14, 3, 9)), "05Mar07_14_03_09_Recovered");
    EXPECT_EQ(KVDatedFolderName(LocalTime(2007, 10, 5, 14, 3, 9)), "05Oct07_14_03_09_Recovered");
}

TEST_F(SaveJob, SecondOfThreeFailsCountsTwoSavedOneFailed) {
    fails = {false, true, false};
    const KVSaveJobResult r = KVRunSaveJob(base, 3, inProgress, hooks, options);
    EXPECT_EQ(r.saved, 2);
    EXPECT_EQ(r.failed, 1);
    // Each hook gets a running total: entries 0 and 2 report 1 and 2 saved, and entry 1 reports 1
    // failed.
    EXPECT_EQ(savedCounts, (std::vector<int>{1, 2}));
    EXPECT_EQ(failedCounts, (std::vector<int>{1}));
    // The failed entry moves the progress on as well, so it reaches the full 3, which is reported
    // twice.
    EXPECT_EQ(progress, (std::vector<size_t>{0, 1, 2, 3, 3}));
    EXPECT_EQ(r.folder, base + "/05Mar07_14_03_09_Recovered");
    // Every copy went into the dated folder; afterwards the location is base again.
    for (const auto& l : seenLocations) EXPECT_EQ(l, r.folder);
    EXPECT_EQ(location, base);
    // The failed copy's leftover is gone; the saved files stay.
    EXPECT_TRUE(Exists(r.folder + "/file0"));
    EXPECT_FALSE(Exists(r.folder + "/file1"));
    EXPECT_TRUE(Exists(r.folder + "/file2"));
    EXPECT_FALSE(r.stopped);
}

// Each copy writes into a folder of its own below the dated folder, then
// ends as its case says: a read error of the medium keeps what it read
// (unless that is nothing), any other failure leaves nothing; folders that
// end up empty go, and the first failure's reason is the one reported.
TEST_F(SaveJob, FailedCopiesKeepOnlyPartsReadAndLeaveNoEmptyFolder) {
    struct Case {
        const char* bytes;  // written before the copy ends
        bool saved, readError;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"whole", true, false, ""},
        {"part read", false, true, "Input/output error"},
        {"", false, true, "nothing read"},
        {"cut short", false, false, "No space left on device"},
        {"whole again", true, false, ""},
    };
    hooks.saveEntry = [&](size_t i, std::string& dest) {
        // Two levels per entry, so cleaning up after entry 2 has to remove d2/sub and then d2, not
        // just the folder that held the file.
        const std::string folder = location + "/d" + std::to_string(i) + "/sub";
        EXPECT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        dest = folder + "/file";
        std::ofstream(dest) << cases[i].bytes;
        return cases[i].saved;
    };
    // The job gets the kind of failure and its text by entry index, apart from the plain false
    // that saveEntry returns.
    hooks.failure = [&](size_t i) { return KVCopyFailure{cases[i].readError, cases[i].reason}; };
    const KVSaveJobResult r = KVRunSaveJob(base, cases.size(), inProgress, hooks, options);
    EXPECT_EQ(r.saved, 2);
    EXPECT_EQ(r.failed, 3);
    // Partial copies are counted within the failed ones. Entries 1, 2 and 3 fail, but only entry 1
    // has both a read error and bytes on disk, so failed is 3 and partial is 1.
    EXPECT_EQ(r.partial, 1);
    EXPECT_EQ(r.firstReason, "Input/output error");
    EXPECT_EQ(FilesBelow(r.folder), (std::vector<std::string>{"d0/sub/file", "d1/sub/file", "d4/sub/file"}));
    EXPECT_FALSE(Exists(r.folder + "/d2"));
    EXPECT_FALSE(Exists(r.folder + "/d3"));

}

TEST_F(SaveJob, ASaveThatSavedNothingLeavesNoDatedFolder) {
    // Both leftovers go, which empties the dated folder, and it goes too. The base folder stays
    // although this job created it.
    fails = {true, true};
    const KVSaveJobResult r = KVRunSaveJob(base, 2, inProgress, hooks, options);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(r.partial, 0);
    EXPECT_EQ(r.firstReason, "");  // no reason known without the failure hook
    EXPECT_FALSE(Exists(r.folder));
    EXPECT_TRUE(Exists(base));
}

TEST_F(SaveJob, StopSaveDuringTheFirstFileStillSavesIt) {
    // The flag falls while entry 0 is being copied. That copy is finished and counted, and entries
    // 1 and 2 are not begun, so they count neither as saved nor as failed.
    onEntry = [this](size_t i) {
        if (i == 0) inProgress = false;
    };
    const KVSaveJobResult r = KVRunSaveJob(base, 3, inProgress, hooks, options);
    EXPECT_EQ(r.saved, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(inProgress);  // ready for the next save
    // Stopped during the last file: the flag is set back too.
    onEntry = [this](size_t) { inProgress = false; };
    // One second later means a new dated folder, so this save does not meet the file0 of the first
    // one.
    options.when += 1;
    EXPECT_EQ(KVRunSaveJob(base, 1, inProgress, hooks, options).saved, 1);
    EXPECT_TRUE(inProgress);
}

TEST_F(SaveJob, LostDeviceEndsBeforeTheNextFile) {
    // The loss appears during entry 1, whose copy still runs to its end and counts as failed.
    // Entry 2 is not tried, hence two seen locations for three entries.
    onEntry = [this](size_t i) {
        if (i == 1) lost = true;
    };
    fails = {false, true, false};  // the copy that met the loss fails
    const KVSaveJobResult r = KVRunSaveJob(base, 3, inProgress, hooks, options);
    EXPECT_TRUE(r.deviceLost);
    EXPECT_EQ(r.saved, 1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(seenLocations.size(), 2u);
    EXPECT_FALSE(Exists(r.folder + "/file1"));
}

TEST_F(SaveJob, MarkerExistsOnlyWhileSavingWithOwnerOnlyMode) {
    std::vector<mode_t> modes;
    onEntry = [&](size_t) {
        struct stat st;
        // The mask drops the file type and keeps the permission and special bits. A 0 stands for
        // no marker found.
        modes.push_back(lstat((location + "/.00").c_str(), &st) == 0 ? (st.st_mode & 07777) : 0);
    };
    const KVSaveJobResult r = KVRunSaveJob(base, 2, inProgress, hooks, options);
    EXPECT_EQ(modes, (std::vector<mode_t>{0600, 0600}));
    EXPECT_FALSE(Exists(r.folder + "/.00"));

    // The search page's saves hold no marker.
    modes.clear();
    options.holdMarker = false;
    // A new minute gives a new folder, so the 0 expected below cannot depend on what the first
    // save left.
    options.when += 60;
    KVRunSaveJob(base, 1, inProgress, hooks, options);
    EXPECT_EQ(modes, (std::vector<mode_t>{0}));
}

TEST_F(SaveJob, NextSaveMakesANewFolderAndASaveInTheSameSecondReusesIt) {
    const std::string first = KVRunSaveJob(base, 1, inProgress, hooks, options).folder;
    options.when += 1;
    const std::string second = KVRunSaveJob(base, 1, inProgress, hooks, options).folder;
    EXPECT_NE(first, second);
    EXPECT_TRUE(Exists(first + "/file0"));
    EXPECT_TRUE(Exists(second + "/file0"));

    // The time is unchanged since the second save, so this one lands in the same folder, and its
    // failing entry 0 writes over the file0 already there.
    fails = {true};
    const KVSaveJobResult again = KVRunSaveJob(base, 1, inProgress, hooks, options);
    EXPECT_EQ(again.folder, second);
    EXPECT_EQ(again.failed, 1);
    // The folder predates this save: its files are never removed.
    EXPECT_TRUE(Exists(second + "/file0"));
}

TEST_F(SaveJob, LinkInPlaceOfTheDatedFolderIsRefused) {
    const std::string elsewhere = scratch + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // The parent must exist before the link can be made. The link takes the exact path that the
    // job will work out from the same base and time.
    hooks.createFolders(base);
    ASSERT_EQ(symlink(elsewhere.c_str(), KVDatedFolderPath(base, options.when).c_str()), 0);
    const KVSaveJobResult r = KVRunSaveJob(base, 2, inProgress, hooks, options);
    EXPECT_EQ(r.saved, 0);
    // Entries count as failed even though saveEntry was not called for them. The checks after this
    // show that no marker was written through the link and that the location is base at the end.
    EXPECT_EQ(r.failed, 2);
    EXPECT_TRUE(seenLocations.empty());
    EXPECT_FALSE(Exists(elsewhere + "/.00"));
    EXPECT_EQ(location, base);
}

}  // namespace
