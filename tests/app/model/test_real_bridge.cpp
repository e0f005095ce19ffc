// The model with the real bridge and plug-ins: FAT16 and FAT32 volumes on
// read-only loop devices mounted with fusefat, and a partitioned drive image
// behind its drive link. Every scan runs through performScan on a worker
// while the main thread runs its loop; every entry is recovered into a save
// folder and compared with its source file; the images never change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BridgeHost.h"
#include "KVDataHandler.h"
#include "ModelTestSupport.h"

using kvbridgetest::MediaDir;
using kvbridgetest::MediaFile;
using kvbridgetest::MediaFiles;

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back;
// "/docs/a.txt" gives "a.txt".
std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Lower(std::string text) {
    // The cast keeps bytes above 0x7F, as in UTF-8 names, from reaching tolower as negative
    // values, for which its behaviour is undefined.
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// A found name is the file's own, or the same with the first character of a
// deleted 8.3 name shown as "~".
bool NameMatches(const std::string& found, const MediaFile& file) {
    const std::string base = Basename(file.path);
    if (found == base) return true;
    // A deleted "/notes.txt" found as "~OTES.TXT" matches: the first characters are left out and
    // the rest is compared without regard to case. A file that is not deleted has to match
    // exactly.
    return file.deleted && !found.empty() && found[0] == '~' && Lower(found.substr(1)) == Lower(base.substr(1));
}

// Whether `saved` holds `source`'s bytes (sector hits: up to the shorter length).
::testing::AssertionResult SameBytes(const std::string& saved, const std::string& source, bool prefixOnly) {
    std::string a = kvmodeltest::ReadFile(saved), b = kvmodeltest::ReadFile(source);
    if (prefixOnly) {
        const size_t n = std::min(a.size(), b.size());
        // Two texts cut to length 0 would compare equal, so an empty save is turned into a failure
        // here before it can pass as a match.
        if (n == 0) return ::testing::AssertionFailure() << saved << " is empty";
        // Both sides are cut to the same length: a hit of 4096 bytes against a source of 1000 is
        // compared over the first 1000.
        a.resize(n);
        b.resize(n);
    }
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << saved << " (" << a.size() << " bytes) differs from " << source;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    // The mask keeps the permission bits with setuid, setgid and sticky. A path that cannot be
    // examined gives 0, which differs from the 0444 expected of a save, so a missing file fails
    // the same check.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test a new handler and its own save folder. A test selects a volume or a drive, then
// calls Scan, then SaveAll; the selection, the list and the save location live in the handler
// between those calls, while the application status is shared by the whole process.
class RealBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The status is static and outlives a test; the last test of the file leaves it at "device
        // lost", so each one starts again from idle.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        handler = std::make_unique<KVDataHandler>();
        save = out.Path() + "/save";
        handler->setSavingLocationPath(save);
    }
    void TearDown() override {
        kvbridgetest::ClearReadError();
        // Members are destroyed in reverse order of declaration, which would leave the handler to
        // the last. Releasing it here ends it while the fields it was given and the temporary
        // folder still exist.
        handler.reset();
    }

    // Selects the mounted volume at `mountPath` as the volume step does.
    void SelectVolume(const std::string& mountPath) {
        const std::vector<KVVolumeRow>* rows = handler->getRefreshedVolumeLists();
        // A fatal failure leaves this helper alone: the calling test goes on with nothing selected
        // and fails at its later checks.
        ASSERT_NE(nullptr, rows);
        for (size_t i = 0; i < rows->size(); ++i) {
            if ((*rows)[i].mountPath != mountPath) continue;
            // The row's index and its mount path are both handed over, and they have to come from
            // the same refreshed list.
            handler->setDriveTypeForIndex(int(i));
            handler->setTheSelectedVolume(mountPath);
            return;
        }
        FAIL() << mountPath << " is not listed";
    }

    // Selects the drive whose model is `image` (attached) as the advanced
    // volume step does; returns its row.
    KVDriveRow SelectDrive(const std::string& image) {
        const std::vector<KVDriveRow>* rows = handler->getAllDriveLists();
        // ASSERT macros return without a value and cannot be used in a function that answers a
        // row, hence EXPECT here and the null test in the loop condition below.
        EXPECT_NE(nullptr, rows);
        // The drive list names an image by its resolved path, so links in the given path are
        // followed first. With a null buffer realpath allocates the result, which has to be freed;
        // if it fails the path is used as given.
        char* real = realpath(image.c_str(), nullptr);
        const std::string model = real ? real : image;
        free(real);
        for (size_t i = 0; rows && i < rows->size(); ++i) {
            if ((*rows)[i].model != model) continue;
            // A copy, so the answer does not depend on the handler's list staying as it is during
            // the calls that follow.
            const KVDriveRow row = (*rows)[i];
            handler->setSelectedIndex(int(i));
            handler->setTheSelectedVolume(row.bsdName);
            handler->setTheSelectedDriveModel(row.model);
            handler->setTypeOfScanTo(ScanTypePhysical);
            return row;
        }
        ADD_FAILURE() << image << " is not listed as a drive";
        // The empty row tells the caller that nothing was selected; the tests check bsdName for
        // it.
        return KVDriveRow();
    }

    // Runs the selected scan on a worker while the main loop runs.
    void Scan(int type) {
        handler->setTypeOfScanTo(type);
        // The status is set before the worker starts, so a value left by an earlier scan or save,
        // such as "saving", is not what the new scan begins with.
        KVAppState::setApplicationStatusTo(AppStatusScanning);
        ASSERT_TRUE(kvmodeltest::RunOnWorker(
            [&] { handler->performScan(&indicator, &found, &position, &item, &timeLeft); }, 120000));
        // Reached when the worker has finished; if it has not, the assertion above leaves the
        // helper first.
        handler->invalidatetimer();
    }

    // Recovers every entry of the list; returns destination by entry.
    std::vector<std::string> SaveAll() {
        std::vector<std::string> destinations;
        KVAppState::setApplicationStatusTo(AppStatusSaving);
        for (const RecoveredEntryPtr& entry : *handler->recoveredArray()) {
            // Destinations are added in list order, so saved[i] belongs to entry i; the tests rely
            // on this when they look up an entry's file.
            destinations.push_back(handler->saveTheFileInLocationWithData(entry->record));
            EXPECT_TRUE(KVAppState::isFileSaved()) << entry->displayPath << " to " << destinations.back();
            EXPECT_EQ(0444u, ModeOf(destinations.back())) << destinations.back();
        }
        // A save that loses the device changes the status, so finding it unchanged after the loop
        // shows that no entry ended that way.
        EXPECT_EQ(AppStatusSaving, KVAppState::applicationStatus());
        return destinations;
    }

    std::unique_ptr<KVDataHandler> handler;
    KVProgressIndicator indicator;
    KVTextField found, position, item, timeLeft;
    kvbridgetest::TempDir out;
    std::string save;
};

// The order of the members matters: the loop device is attached before the mount that uses its
// node, and on destruction the mount goes first. The tests keep it in an inner block so that both
// are gone before the image is hashed again.
struct MountedVolume {
    kvbridgetest::LoopDevice loop;
    kvbridgetest::FatMount mount;
    explicit MountedVolume(const std::string& image, const std::string& fsname = "")
        : loop(image), mount(loop.Node(), fsname) {}
};

// The parameter names both the image, as in "fat16.img", and the list of files it was made from.
class VolumeScans : public RealBridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(VolumeScans, NormalQuickAndSectorScansFillTheListAndSaveIntact) {
    KV_REQUIRE_FAT_MOUNT();
    const std::string image = MediaDir() + "/" + GetParam() + ".img";
    const std::string before = kvtest::FileSha256(image);
    const std::vector<MediaFile> files = MediaFiles(GetParam());
    {
        MountedVolume volume(image);
        SelectVolume(volume.mount.Path());
        const std::string mount = volume.mount.Path();

        // Normal scan: every deleted file of the media, saved under its folder.
        Scan(ScanTypeNormal);
        const RecoveredListPtr normal = handler->recoveredArray();
        ASSERT_GT(normal->size(), 0u);
        EXPECT_EQ(QString::number(normal->size()), found.text());
        const std::vector<std::string> saved = SaveAll();
        for (const MediaFile& file : files) {
            if (!file.deleted) continue;
            SCOPED_TRACE(file.path);
            // Keeps the slash at the end: "/docs/a.txt" gives "/docs/", and a file in the root
            // gives "/".
            const std::string folder = file.path.substr(0, file.path.rfind('/') + 1);
            bool matched = false;
            for (size_t i = 0; i < normal->size() && !matched; ++i) {
                const std::string& display = (*normal)[i]->displayPath;
                // The entry's own name is put back behind the expected folder below, so the first
                // comparison really tests the folder, without regard to case, and NameMatches then
                // judges the name.
                const std::string name = Basename(display);
                // Folders come back by their 8.3 names.
                if (Lower(display) != Lower(mount + folder + name) || !NameMatches(name, file)) continue;
                matched = true;
                // The mount path is cut off and the rest kept below the save folder: with a mount
                // at "/m", "/m/DOCS/~OTES.TXT" goes to save + "/DOCS/~OTES.TXT".
                EXPECT_EQ(save + display.substr(mount.size()), saved[i]);
                EXPECT_TRUE(SameBytes(saved[i], file.source, false));
            }
            EXPECT_TRUE(matched) << "no entry for " << file.path;
        }

        // Quick scan: the folder tables' files, saved under their numbered folders.
        Scan(ScanTypeQuick);
        const RecoveredListPtr quick = handler->recoveredArray();
        ASSERT_GT(quick->size(), 0u);
        // A folder of its own keeps these saves apart from those of the normal scan, which could
        // otherwise take the same names.
        handler->setSavingLocationPath(save + "/quick");
        const std::vector<std::string> quickSaved = SaveAll();
        int docs = 0;
        for (const MediaFile& file : files) {
            // Keeps files directly in /docs/: "/docs/a.txt" passes, while "/docs/sub/a.txt" has
            // another slash from position 6 on and is skipped.
            if (file.path.compare(0, 6, "/docs/") != 0 || file.path.find('/', 6) != std::string::npos) continue;
            for (size_t i = 0; i < quick->size(); ++i) {
                const std::string name = Basename((*quick)[i]->displayPath);
                // The numbered folders do not tell where a file came from, so an entry is
                // recognised by name, size and bytes together; the size is compared first, before
                // the saved file is read.
                if (NameMatches(name, file) && (*quick)[i]->size == kvmodeltest::ReadFile(file.source).size() &&
                    SameBytes(quickSaved[i], file.source, false)) {
                    ++docs;
                    // A file counts once even if several entries match it, so duplicates cannot
                    // make up for a missing file in the count below.
                    break;
                }
            }
        }
        EXPECT_EQ(2, docs) << "the files of /docs/ among the quick scan's";

        // Sector scan: hits that start where a file starts hold its bytes.
        Scan(ScanTypeSector);
        const RecoveredListPtr hits = handler->recoveredArray();
        ASSERT_GT(hits->size(), 0u);
        EXPECT_EQ(indicator.maxValue(), indicator.doubleValue());
        handler->setSavingLocationPath(save + "/sector");
        // Hits are saved directly in this folder, with no subfolder between, and it is made before
        // the first save.
        ASSERT_TRUE(handler->checkAndCreateFolder(save + "/sector"));
        const std::vector<std::string> hitSaved = SaveAll();
        std::map<uint64_t, MediaFile> byFirstSector;
        // Hits carry made-up names, so the first sector is what ties a hit to its source. If two
        // files had the same first sector, the later one in the list would stay.
        for (const MediaFile& file : files) byFirstSector[file.firstSector] = file;
        int compared = 0;
        for (size_t i = 0; i < hits->size(); ++i) {
            const KVRecordView hit = KVReadRecord((*hits)[i]->record, ScanTypeSector);
            auto file = byFirstSector.find(hit.firstSector);
            // A hit may start where no listed file does; it has no source to be compared with and
            // is passed over.
            if (file == byFirstSector.end()) continue;
            EXPECT_EQ(save + "/sector/" + hit.name, hitSaved[i]);
            EXPECT_TRUE(SameBytes(hitSaved[i], file->second.source, true)) << file->second.path;
            ++compared;
        }
        // Guards the loop above, which would pass without comparing anything if no hit started at
        // a file's first sector.
        EXPECT_GT(compared, 0);
    }
    EXPECT_EQ(before, kvtest::FileSha256(image)) << "the image changed";
}

// The last argument makes the parameter the end of the test's name, so a run can be filtered by
// "fat16" or "fat32".
INSTANTIATE_TEST_SUITE_P(Fat, VolumeScans, ::testing::Values("fat16", "fat32"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(RealBridgeTest, TwoDeletedFilesNamedAlikeAreBothKept) {
    KV_REQUIRE_FAT_MOUNT();
    const std::string image = std::string(KV_APP_MEDIA_DIR) + "/collide16.img";
    const std::string before = kvtest::FileSha256(image);
    {
        MountedVolume volume(image);
        SelectVolume(volume.mount.Path());
        Scan(ScanTypeNormal);
        ASSERT_EQ(2, handler->totoalRecoveredFiles());
        const std::vector<std::string> saved = SaveAll();
        // Once the first letter is lost both files have the same name, and the second save gets "
        // (2)". Sets are compared because the order of the two entries is left open.
        EXPECT_EQ((std::set<std::string>{save + "/~BC.TXT", save + "/~BC (2).TXT"}),
                  std::set<std::string>(saved.begin(), saved.end()));
        // If one save had overwritten the other or one file had been saved twice, the two equal
        // texts would fall together into one element and the comparison would fail.
        const std::set<std::string> contents = {kvmodeltest::ReadFile(saved[0]), kvmodeltest::ReadFile(saved[1])};
        EXPECT_EQ((std::set<std::string>{kvmodeltest::ReadFile(kvtest::HostFileOfMedia(KV_APP_MEDIA_DIR, "Artistic")),
                                         kvmodeltest::ReadFile(kvtest::HostFileOfMedia(KV_APP_MEDIA_DIR, "MPL-1.1"))}),
                  contents);
    }
    EXPECT_EQ(before, kvtest::FileSha256(image));
}

// Long names of more than 255 bytes come back whole from the medium and are
// saved under names shortened to fit; none is lost.
TEST_F(RealBridgeTest, DeletedFilesWithNamesTooLongForLinuxAreAllSaved) {
    KV_REQUIRE_FAT_MOUNT();
    const std::string image = std::string(KV_APP_MEDIA_DIR) + "/longnames16.img";
    const std::string before = kvtest::FileSha256(image);
    // In UTF-8 the first character takes 2 bytes and the second 3, so the limit of 255 bytes is
    // reached at different counts and can fall inside a character.
    const std::string zhe = "\xD0\x96", han = "\xE6\xBC\xA2", L = kvtest::HostFileOfMedia(KV_APP_MEDIA_DIR, "");
    {
        MountedVolume volume(image);
        SelectVolume(volume.mount.Path());
        Scan(ScanTypeNormal);
        std::set<std::string> found;
        for (const RecoveredEntryPtr& entry : *handler->recoveredArray()) found.insert(Basename(entry->displayPath));
        // In bytes: 130 x 2 = 260, 127 x 2 + 5 = 259 for the A and B names, 85 x 3 + 4 = 259, and
        // 125 x 2 + 5 = 255, which just fits and has to stay as it is.
        EXPECT_EQ((std::set<std::string>{kvmodeltest::Repeat(zhe, 130), kvmodeltest::Repeat(zhe, 127) + "A.txt", kvmodeltest::Repeat(zhe, 127) + "B.txt",
                                         kvmodeltest::Repeat(han, 85) + ".txt", kvmodeltest::Repeat(zhe, 125) + "A.txt"}),
                  found);
        const std::vector<std::string> saved = SaveAll();
        std::map<std::string, std::string> contents;
        for (const std::string& path : saved) {
            EXPECT_EQ(save + "/", path.substr(0, save.size() + 1));
            contents[Basename(path)] = kvmodeltest::ReadFile(path);
        }
        // With ".txt" kept, 251 bytes remain for the stem, so 125 characters of 2 bytes. That cuts
        // off the A and the B and makes both names alike; " (2).txt" takes 8 bytes, leaving 247,
        // so 123 characters.
        const std::string alike = kvmodeltest::Repeat(zhe, 125) + ".txt", alike2 = kvmodeltest::Repeat(zhe, 123) + " (2).txt";
        // The name without extension shrinks to 127 characters, 254 bytes, and the one of 3-byte
        // characters to 83, 249 bytes plus 4. This has to be fatal: the lookups below use
        // operator[], which would add an empty text for a missing name.
        ASSERT_EQ((std::set<std::string>{kvmodeltest::Repeat(zhe, 127), alike, alike2, kvmodeltest::Repeat(han, 83) + ".txt",
                                         kvmodeltest::Repeat(zhe, 125) + "A.txt"}),
                  [&] {
                      std::set<std::string> names;
                      for (const auto& c : contents) names.insert(c.first);
                      return names;
                  }());
        EXPECT_EQ(kvmodeltest::ReadFile(L + "Artistic"), contents[kvmodeltest::Repeat(zhe, 127)]);
        EXPECT_EQ(kvmodeltest::ReadFile(L + "GPL-2"), contents[kvmodeltest::Repeat(han, 83) + ".txt"]);
        EXPECT_EQ(kvmodeltest::ReadFile(L + "Apache-2.0"), contents[kvmodeltest::Repeat(zhe, 125) + "A.txt"]);
        // Which of the two files gets the plain name is left open; both texts have to be there.
        EXPECT_EQ((std::set<std::string>{kvmodeltest::ReadFile(L + "MPL-1.1"), kvmodeltest::ReadFile(L + "BSD")}),
                  (std::set<std::string>{contents[alike], contents[alike2]}));
    }
    EXPECT_EQ(before, kvtest::FileSha256(image));
}

TEST_F(RealBridgeTest, AWholeDriveScanThroughItsLinkFillsTheListAndSavesIntact) {
    KV_REQUIRE_LOOP();
    const std::string image = MediaDir() + "/drive.img";
    const std::string before = kvtest::FileSha256(image);
    {
        kvbridgetest::LoopDevice loop(image);
        // The image has to be attached before this call, since the drive list is read in it.
        const KVDriveRow row = SelectDrive(image);
        ASSERT_FALSE(row.bsdName.empty());
        EXPECT_TRUE(handler->isVolumeAvailable());
        ASSERT_TRUE(handler->checkAndCreateFolder(save));
        Scan(ScanTypePhysical);
        const RecoveredListPtr hits = handler->recoveredArray();
        ASSERT_GT(hits->size(), 0u);
        // No file system gives these hits a path, so they are listed below the drive's model, here
        // the resolved path of the image.
        EXPECT_EQ(row.model + "/", hits->front()->displayPath.substr(0, row.model.size() + 1));
        const std::vector<std::string> saved = SaveAll();
        std::map<uint64_t, MediaFile> byFirstSector;
        for (const MediaFile& file : MediaFiles("drive")) byFirstSector[file.firstSector] = file;
        int compared = 0;
        for (size_t i = 0; i < hits->size(); ++i) {
            auto file = byFirstSector.find(KVReadRecord((*hits)[i]->record, ScanTypePhysical).firstSector);
            if (file == byFirstSector.end()) continue;
            EXPECT_TRUE(SameBytes(saved[i], file->second.source, true)) << file->second.path;
            ++compared;
        }
        EXPECT_GT(compared, 0);
    }
    EXPECT_EQ(before, kvtest::FileSha256(image));
}

// ---- Pause, resume and stop from the main thread --------------------------------------------

std::string ScanName(int type) {
    static const char* const kNames[] = {"normal", "quick", "sector", "drive"};
    // The scan type is the index, so the table has to follow the order of the type values, 0 to 3;
    // another value would read past it.
    return kNames[type];
}

class PauseFromMain : public RealBridgeTest, public ::testing::WithParamInterface<int> {};

TEST_P(PauseFromMain, PauseHoldsResumeGoesOnStopEnds) {
    KV_REQUIRE_FAT_MOUNT();
    // The normal scan holds at its first found file; on this medium a folder
    // table is still to be read then.
    std::unique_ptr<MountedVolume> volume;
    // Which of the two is made depends on the parameter; the pointers at this level keep it
    // attached until the worker has been joined.
    std::unique_ptr<kvbridgetest::LoopDevice> drive;
    if (GetParam() == ScanTypePhysical) {
        drive = std::make_unique<kvbridgetest::LoopDevice>(MediaDir() + "/drive.img");
        ASSERT_FALSE(SelectDrive(MediaDir() + "/drive.img").bsdName.empty());
    } else {
        volume = std::make_unique<MountedVolume>(GetParam() == ScanTypeNormal
                                                     ? std::string(KV_APP_MEDIA_DIR) + "/collide16.img"
                                                     : MediaDir() + "/fat32.img");
        SelectVolume(volume->mount.Path());
        handler->setTypeOfScanTo(GetParam());
    }
    // Both are shared between the scan's worker and the main thread, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> messages{0};
    // Every shown text counts as a sign of life of the scan.
    for (KVTextField* field : {&found, &position, &item})
        QObject::connect(field, &KVTextField::textChanged, [&] { ++messages; });
    QObject::connect(&indicator, &KVProgressIndicator::changed, [&] { ++messages; });
    // A plain thread, since the test itself has to act while the scan runs. From here to the join
    // no fatal assertion may return early: destroying a thread that is still joinable ends the
    // whole process.
    std::thread worker([&] {
        handler->performScan(&indicator, &found, &position, &item, &timeLeft);
        done = true;
    });
    // Serves the main loop for about `ms` milliseconds, so that updates handed over by the worker
    // are run; the short sleep keeps the loop from spinning.
    const auto pump = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::usleep(500);
        }
    };
    // Until the main loop runs, the scan waits at its first hand-over: the
    // pause is sent before it has gone far.
    QThread::msleep(200);
    handler->pauseOrResumeOnValue(1);
    pump(1500);
    // Counted after a first stretch of pumping, in which updates already under way arrive. The
    // second stretch then has to add none.
    const int held = messages.load();
    pump(1200);
    EXPECT_FALSE(done) << "the scan ended while paused";
    EXPECT_EQ(held, messages.load()) << "the scan went on while paused";
    handler->pauseOrResumeOnValue(0);
    QElapsedTimer clock;
    clock.start();
    while (!done && messages.load() == held && clock.elapsed() < 5000) pump(20);
    // A scan may also reach its end right after the resume, so being done counts as having
    // resumed.
    EXPECT_TRUE(done || messages.load() > held) << "the scan did not resume";
    handler->stopScan();
    clock.restart();
    while (!done && clock.elapsed() < 20000) pump(20);
    EXPECT_TRUE(done) << "the scan did not stop";
    // The failure is already recorded; the stop is sent once more and the loop served on, because
    // a worker waiting for the main thread could not end, and join would then block for good.
    if (!done) handler->stopScan();
    while (!done) pump(20);
    worker.join();
    EXPECT_EQ(QString(" "), timeLeft.text());
}

INSTANTIATE_TEST_SUITE_P(Scans, PauseFromMain,
                         ::testing::Values(ScanTypeNormal, ScanTypeQuick, ScanTypeSector, ScanTypePhysical),
                         [](const ::testing::TestParamInfo<int>& info) { return ScanName(info.param); });

// ---- A lost device ------------------------------------------------------------------------------

TEST_F(RealBridgeTest, ALostDeviceGivesStatusFiveInAScanAndInASave) {
    KV_REQUIRE_FAT_MOUNT();
    if (access("/usr/bin/fusefat", X_OK) != 0) GTEST_SKIP() << "needs fusefat to name the device by a link";
    kvbridgetest::TempDir links;
    kvbridgetest::LoopDevice loop(MediaDir() + "/fat16.img");
    const std::string node = links.Path() + "/node";
    // The mount is made from the loop node but named by this link, so the volume is listed with a
    // device path that differs from the node.
    ASSERT_EQ(0, symlink(loop.Node().c_str(), node.c_str()));
    kvbridgetest::FatMount mount(loop.Node(), node);
    SelectVolume(mount.Path());
    Scan(ScanTypeSector);
    ASSERT_GT(handler->totoalRecoveredFiles(), 0);
    const RecoveredListPtr before = handler->recoveredArray();
    // A value no scan of this test has just written: finding "0" later shows that the failed scan
    // itself reset the field.
    found.setText("3");

    kvbridgetest::InjectReadError(loop.Node(), 4, node);
    Scan(ScanTypeNormal);
    // Makes sure the injected error was really met; without it the checks below could not be put
    // down to the lost device.
    EXPECT_TRUE(kvbridgetest::ReadErrorFired());
    EXPECT_EQ(AppStatusDeviceLost, KVAppState::applicationStatus());
    EXPECT_EQ(QString("0"), found.text());
    // Compares the pointers, so it has to be the very same list and not a new one with equal
    // entries.
    EXPECT_EQ(before, handler->recoveredArray()) << "no end message: the list stays";

    // A save from the gone device stops with status 5 as well.
    handler->setTypeOfScanTo(ScanTypeSector);
    // The failed scan left the status at "device lost". Setting it to saving first makes the last
    // check show that the save brought it back.
    KVAppState::setApplicationStatusTo(AppStatusSaving);
    handler->saveTheFileInLocationWithData(before->front()->record);
    EXPECT_FALSE(KVAppState::isFileSaved());
    EXPECT_EQ(AppStatusDeviceLost, KVAppState::applicationStatus());
}

}  // namespace
