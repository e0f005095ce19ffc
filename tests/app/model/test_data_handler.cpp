// The data handler against the fake bridge: rows, the file-system kind, the
// scan path, the arguments of every scan, pause, erase and recover call, the
// recover statuses, destinations of same-named and hostile names, free space
// and availability.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KVDataHandler.h"
#include "ModelTestSupport.h"

using namespace kvmodeltest;

namespace {

// A VolumeList / DriveList the fake answers with.
struct Volumes {
    // Entries are held by value, so a later Add() may reallocate and move them. That is why Add()
    // leaves `pointers` alone and List() gathers the addresses afresh.
    std::vector<_driveInfo> infos;
    std::vector<_driveInfo*> pointers;
    VolumeList list{0, nullptr};
    void Add(const char* mount, const char* fs, uint64_t available) {
        _driveInfo info{};
        info.deviceNode = "/dev/loop9";
        info.mountPath = mount;
        info.fileSystemName = fs;
        info.sectorsPerBlock = 1;
        info.bytesPerBlock = 512;
        // Whole 512-byte blocks only: 1000 bytes give 1 block and 111 give 0, while availableBytes
        // keeps the exact figure the tests compare.
        info.freeBlocks = uint32_t(available / 512);
        info.availableBytes = available;
        // Twice the available bytes, so a row that mixed the two up would show: 2000 available
        // must come back beside a capacity of 4000.
        info.capacity = available * 2;
        infos.push_back(info);
    }
    // Call it after the last Add(): the result points into this object and goes stale once `infos`
    // grows or the object dies. With nothing added it is a valid listing of count 0, which is
    // different from a failed one.
    VolumeList* List() {
        pointers.clear();
        for (_driveInfo& info : infos) pointers.push_back(&info);
        list.count = int32_t(infos.size());
        list.volumes = pointers.data();
        return &list;
    }
};

struct Drives {
    // Tests push drives straight into this vector, so the same rule holds as for volumes: fill
    // first, then take List().
    std::vector<PysicalDrive> drives;
    std::vector<PysicalDrive*> pointers;
    DriveList list{0, nullptr};
    DriveList* List() {
        pointers.clear();
        for (PysicalDrive& d : drives) pointers.push_back(&d);
        list.count = int32_t(drives.size());
        list.drives = pointers.data();
        return &list;
    }
};

// Creates the destination as the engine does: exclusively, never through a link.
int CreateLikeTheEngine(const std::string& path, const std::string& bytes) {
    // O_EXCL makes a taken name fail, a dangling link included, so a destination that was not made
    // unique shows up as a failed recover. Mode 0444 does not hinder the write below, because
    // permissions are not checked again on a descriptor already open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return 3;
    // A short write counts as a failure too, so 0 means that all the bytes are in the file.
    const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok ? 0 : 3;
}

// Runs a fresh handler against the one shared fake. A test fills `volumes` or `drives`, points the
// answers at them and calls AnswerLists(); the handler's calls are then read back from the fake in
// the order they were made.
class DataHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fake().Reset();
        // The application status and the saved flag are static and outlive a handler, so without
        // these resets a test would start with what the previous one left.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        KVAppState::setFileSavedOrNot(false);
        handler = std::make_unique<KVDataHandler>();
    }
    void TearDown() override {
        // The fake outlives the test while its handler may hold `this`, so it is reset before the
        // fixture's members go.
        Fake().Reset();
        handler.reset();
    }
    // Installs one handler for the whole test. It reads volumeAnswer, driveAnswer and
    // recoverAnswer when a call comes in, so a test can swap an answer later without installing
    // again. Whatever is not a listing, scans and pauses included, gets recoverAnswer's result.
    void AnswerLists() {
        Fake().handler = [this](const FakeCall& call) -> intptr_t {
            if (call.entry == "RefreshVolume") return reinterpret_cast<intptr_t>(volumeAnswer);
            if (call.entry == "KV_PysicalRefreshVolume") return reinterpret_cast<intptr_t>(driveAnswer);
            return recoverAnswer(call);
        };
    }
    // Only the calls of `entry`.
    std::vector<FakeCall> CallsOf(const std::string& entry) {
        std::vector<FakeCall> result;
        for (const FakeCall& call : Fake().Calls())
            if (call.entry == entry) result.push_back(call);
        return result;
    }

    std::unique_ptr<KVDataHandler> handler;
    Volumes volumes;
    Drives drives;
    // A count of -1 marks a failed listing. An empty one has count 0, and the two must not be
    // confused: a failure keeps the old rows.
    VolumeList failed{-1, nullptr};
    // Null until a test sets it, so set it before the handler asks for a listing.
    VolumeList* volumeAnswer = nullptr;
    DriveList* driveAnswer = nullptr;
    // By default a recover reports status 0, which counts as saved, though no file is made.
    std::function<intptr_t(const FakeCall&)> recoverAnswer = [](const FakeCall&) -> intptr_t { return 0; };
};

TEST_F(DataHandlerTest, RowsFollowTheListsAndAFailureKeepsThem) {
    // Two different volumes, with the checks made on the second, so a handler that repeated the
    // first entry would be noticed.
    volumes.Add("/media/CARD", "FAT16", 1000);
    volumes.Add("/media/USB", "FAT32", 2000);
    drives.drives.push_back({"disk3", "Disk Image", "/dev/loop3", 40000, "/tmp/drive.img"});
    volumeAnswer = volumes.List();
    driveAnswer = drives.List();
    AnswerLists();
    const std::vector<KVVolumeRow>* rows = handler->getRefreshedVolumeLists();
    ASSERT_NE(nullptr, rows);
    ASSERT_EQ(2u, rows->size());
    EXPECT_EQ("Ready", (*rows)[1].status);
    EXPECT_EQ("/media/USB", (*rows)[1].mountPath);
    EXPECT_EQ("FAT32", (*rows)[1].fileSystemName);
    EXPECT_EQ("-", (*rows)[1].dash);
    EXPECT_EQ(2000u, (*rows)[1].availableBytes);
    EXPECT_EQ(4000u, (*rows)[1].capacity);
    const std::vector<KVDriveRow>* driveRows = handler->getAllDriveLists();
    ASSERT_NE(nullptr, driveRows);
    ASSERT_EQ(1u, driveRows->size());
    EXPECT_EQ("disk3", (*driveRows)[0].bsdName);
    EXPECT_EQ(40000, (*driveRows)[0].sectorCount);
    EXPECT_EQ("/tmp/drive.img", (*driveRows)[0].model);

    // Only the answer changes. The refresh must return null, yet the two rows of the earlier
    // listing stay readable through volumeRows().
    volumeAnswer = &failed;
    EXPECT_EQ(nullptr, handler->getRefreshedVolumeLists());
    EXPECT_EQ(2u, handler->volumeRows().size());
}

TEST_F(DataHandlerTest, TheKindComesFromTheWholeDriveTypeText) {
    const struct {
        const char* fs;
        uint16_t kind;
    } cases[] = {{"FAT12", 1}, {"FAT16", 2}, {"FAT32", 3}, {"HFS", 5}, {"HFS+", 5},
                 {"fat16", 0}, {"FAT16 ", 0}, {"vfat", 0}, {"", 0}};
    // The mount paths are all alike on purpose: the row is picked by its index, so only the
    // file-system text can make the kinds differ.
    for (const auto& c : cases) volumes.Add("/m", c.fs, 1);
    volumeAnswer = volumes.List();
    AnswerLists();
    ASSERT_NE(nullptr, handler->getRefreshedVolumeLists());
    for (size_t i = 0; i < std::size(cases); ++i) {
        handler->setDriveTypeForIndex(int(i));
        EXPECT_EQ(cases[i].kind, handler->fileSystemType()) << cases[i].fs;
    }
    // The loop's last row must still be the selected one, so driveType() is compared with that
    // row's text.
    handler->setDriveTypeForIndex(99);  // out of range: unchanged
    EXPECT_EQ("", handler->driveType());
}

// The free space is the location's own file system's, whatever the listing
// says of the mounts above it (a tmpfs or a user's FUSE mount is never
// listed, so the deepest listed mount can be "/"), or whether it failed.
TEST_F(DataHandlerTest, FreeSpaceIsTheLocationsOwnFileSystemsWhateverTheListing) {
    ScratchDir dir;
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(dir.Path().c_str(), &vfs));
    // f_bavail counts blocks of f_frsize bytes, so the product is in bytes; doubles keep it from
    // overflowing and suit EXPECT_NEAR.
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize);
    // The listed figures, 111 and 333 bytes, are tiny. With more than about 256 MiB free, an
    // answer taken from the listing falls outside the tolerance below.
    volumes.Add(dir.Path().c_str(), "FAT32", 111);  // (the string outlives the listing)
    volumes.Add("/", "ext4", 333);
    Volumes none;
    AnswerLists();
    for (VolumeList* list : {volumes.List(), none.List(), &failed}) {
        volumeAnswer = list;
        // Only the first location exists. statvfs() on either of the others would fail, so the
        // handler has to reach the same figure from a path that is still to be made.
        for (const std::string& location : {dir.Path(), dir.Path() + "/out", dir.Path() + "/not/yet/made"}) {
            SCOPED_TRACE(location);
            handler->setSavingLocationPath(location);
            // Other processes may write between the two measurements, hence the tolerance of 256
            // MiB.
            EXPECT_NEAR(expected, double(handler->getAvailableSpace()), 256.0 * 1024 * 1024);
        }
    }
    handler->setSavingLocationPath("");
    EXPECT_EQ(0u, handler->getAvailableSpace());
}

TEST_F(DataHandlerTest, AvailabilityIsExactTextInAFreshListing) {
    volumes.Add("/media/CARD", "FAT16", 1);
    drives.drives.push_back({"disk10", "Disk Image", "/dev/loop10", 1, "m"});
    volumeAnswer = volumes.List();
    driveAnswer = drives.List();
    AnswerLists();
    // The type picks the listing: 0, 1 and 2 look among the mount paths, 3 among the drive names.
    // So "disk10" is found with 3 but not with 0, and "disk1" does not match as a prefix of
    // "disk10".
    const struct {
        int type;
        const char* selected;
        bool available;
    } cases[] = {{0, "/media/CARD", true}, {2, "/media/CARD/", false}, {1, "/media/card", false},
                 {0, "", false},           {3, "disk10", true},        {3, "disk1", false},
                 {0, "disk10", false}};
    for (const auto& c : cases) {
        handler->setTypeOfScanTo(c.type);
        handler->setTheSelectedVolume(c.selected);
        EXPECT_EQ(c.available, handler->isVolumeAvailable()) << c.type << " " << c.selected;
    }
    // The same selection was available in the first case. Now the listing fails, and the rows kept
    // from before must not be taken as an answer.
    volumeAnswer = &failed;
    handler->setTypeOfScanTo(0);
    handler->setTheSelectedVolume("/media/CARD");
    EXPECT_FALSE(handler->isVolumeAvailable());
}

TEST_F(DataHandlerTest, ALinkToRootScansRootAndPausesTheLink) {
    ScratchDir dir;
    const std::string link = dir.Path() + "/volume";
    ASSERT_EQ(0, symlink("/", link.c_str()));
    handler->setTheSelectedVolume(link);
    for (int type : {ScanTypeNormal, ScanTypeQuick, ScanTypeSector}) {
        handler->setTypeOfScanTo(type);
        // Null progress widgets have to be accepted, since no scan here has a window behind it.
        handler->performScan(nullptr, nullptr, nullptr, nullptr, nullptr);
        handler->pauseOrResumeOnValue(1);
        handler->pauseOrResumeOnValue(0);
    }
    // Stopping uses the same entry as pausing, with the value 2 where pause sends 1 and resume 0.
    handler->stopScan();
    const std::vector<FakeCall> calls = Fake().Calls();
    // The scan gets the resolved "/", while pause, resume and stop get the link as it was
    // selected. The two must not be unified.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"ScanDrive", {"/", "0"}},  {"KV_PauseEvent", {link, "1"}}, {"KV_PauseEvent", {link, "0"}},
        {"QuickScan", {"/", "0"}},  {"KV_PauseEvent", {link, "1"}}, {"KV_PauseEvent", {link, "0"}},
        {"SectorScan", {"/", "0"}}, {"KV_PauseEvent", {link, "1"}}, {"KV_PauseEvent", {link, "0"}},
        {"KV_PauseEvent", {link, "2"}},
    };
    // Has to be an ASSERT: the loop below indexes `expected` by the number of calls made.
    ASSERT_EQ(expected.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(expected[i].first, calls[i].entry) << i;
        EXPECT_EQ(expected[i].second, calls[i].args) << i;
    }
}

TEST_F(DataHandlerTest, TheLinkTestTakesAbsolutePathsAndResolvesRelativeContent) {
    ScratchDir dir;
    // The target does not exist, so the result can only come from joining the link's own text to
    // its folder; resolving with realpath() would fail here.
    ASSERT_EQ(0, symlink("target/dev", (dir.Path() + "/relative").c_str()));
    handler->setTheSelectedVolume(dir.Path() + "/relative");
    EXPECT_EQ(dir.Path() + "/target/dev", handler->scanPath());
    handler->setTheSelectedVolume(dir.Path() + "/missing");
    EXPECT_EQ(dir.Path() + "/missing", handler->scanPath());
    // A drive's name is no path, even when the working folder holds a link of that name.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    ASSERT_EQ(0, symlink("/", "disk2"));
    handler->setTheSelectedVolume("disk2");
    EXPECT_EQ("disk2", handler->scanPath());
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(0, chdir(cwd));
    free(cwd);
}

TEST_F(DataHandlerTest, AWholeDriveScanGetsTheRowsNumbersAndPausesThePhysicalEntry) {
    // A decoy in row 0: if the wrong row were used, the scan would show 100 sectors and "USB"
    // instead of 81920 and "Disk Image".
    drives.drives.push_back({"disk0", "USB", "/dev/sdz", 100, "A"});
    drives.drives.push_back({"disk12", "Disk Image", "/dev/loop12", 81920, "/tmp/drive.img"});
    driveAnswer = drives.List();
    AnswerLists();
    ASSERT_NE(nullptr, handler->getAllDriveLists());
    handler->setSelectedIndex(1);
    EXPECT_EQ("Disk Image", handler->driveType());
    handler->setTheSelectedVolume("disk12");
    handler->setTypeOfScanTo(ScanTypePhysical);
    handler->performScan(nullptr, nullptr, nullptr, nullptr, nullptr);
    handler->pauseOrResumeOnValue(1);
    handler->stopScan();
    handler->setTypeOfScanTo(7);  // no such scan: nothing is called
    handler->performScan(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::vector<FakeCall> scans = CallsOf("PhysicalSectorScan");
    ASSERT_EQ(1u, scans.size());
    EXPECT_EQ((std::vector<std::string>{"12", "512", "81920", "Disk Image", "0", "0"}), scans[0].args);
    const std::vector<FakeCall> pauses = CallsOf("KV_PausePhysicalEvent");
    ASSERT_EQ(2u, pauses.size());
    // The physical entry takes the value as its first argument, unlike KV_PauseEvent, where the
    // path comes first.
    EXPECT_EQ("1", pauses[0].args[0]);
    EXPECT_EQ("2", pauses[1].args[0]);
    EXPECT_TRUE(CallsOf("KV_PauseEvent").empty());
}

TEST_F(DataHandlerTest, TheEraseGetsThePathAsGivenAndBlanksTheTimeLeft) {
    KVProgressIndicator indicator;
    KVTextField timeLeft;
    timeLeft.setText("00:01:00");
    // Plays the engine during an erase: one message that sets the range to 512, then two steps,
    // all sent before the call returns.
    Fake().handler = [](const FakeCall& call) -> intptr_t {
        if (call.entry != "KV_WipeDrive") return 0;
        call.callback({"ZOL_K_V_SECTOR_SCAN_SET_RANGE", 512, ""}, nullptr);
        call.callback({"BAD_SECTOR_SET_STEP", 0, ""}, nullptr);
        call.callback({"BAD_SECTOR_SET_STEP", 0, ""}, nullptr);
        return 0;
    };
    ASSERT_TRUE(RunOnWorker([&] { handler->wipeTheSelectedDriveWithName("/media/CARD", &indicator, &timeLeft); }));
    // Two steps alone would leave the bar far from its end, so the full 512 shows that finishing
    // the erase fills it.
    EXPECT_EQ(512.0, indicator.doubleValue());
    EXPECT_EQ(QString(" "), timeLeft.text());
    EXPECT_FALSE(handler->timerRunning());
    const std::vector<FakeCall> calls = CallsOf("KV_WipeDrive");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"/media/CARD", "0"}), calls[0].args);
}

// ---- Recovering ---------------------------------------------------------------------------

class RecoverTest : public DataHandlerTest {
protected:
    // The base SetUp comes first because it creates the handler. `save` is only named here, not
    // made, so the handler has to create it when a file is first saved.
    void SetUp() override {
        DataHandlerTest::SetUp();
        save = dir.Path() + "/save";
        handler->setSavingLocationPath(save);
        handler->setTheSelectedVolume("/media/CARD");
        volumes.Add("/media/CARD", "FAT32", 1);
        volumeAnswer = volumes.List();
        AnswerLists();
        // The rows must be loaded before a drive type can be chosen by index. Row 0 is FAT32,
        // whose kind 3 reappears among the recover arguments.
        ASSERT_NE(nullptr, handler->getRefreshedVolumeLists());
        handler->setDriveTypeForIndex(0);
        // Set after AnswerLists() and still effective, because that handler looks the function up
        // at each call.
        recoverAnswer = [this](const FakeCall& call) -> intptr_t {
            const size_t at = call.entry == "KV_RecoverDeletedPhysicalFiles" ? 4 : 1;
            // Resolved during the call, since the descriptor in the path need not stay open
            // afterwards.
            if (call.entry.rfind("KV_Recover", 0) == 0) made.push_back(WhereItNames(call.args[at]));
            // The file's content is the record's own cluster or sector number, so a test can tell
            // from the bytes which record landed in which file.
            if (call.entry == "KV_RecoverDeletedFiles") return CreateLikeTheEngine(call.args[1], call.args[0]);
            if (call.entry == "KV_RecoverFileFromSector") return CreateLikeTheEngine(call.args[1], call.args[4]);
            if (call.entry == "KV_RecoverDeletedPhysicalFiles") return CreateLikeTheEngine(call.args[4], call.args[7]);
            return 0;
        };
    }
    // The file a destination given to the engine names, while the call runs:
    // the engine gets it through the held folder ("/proc/self/fd/N/name").
    static std::string WhereItNames(const std::string& given) {
        const size_t slash = given.rfind('/');
        char folder[4096];
        // For "/proc/self/fd/7/IMG.JPG" this reads the link "/proc/self/fd/7", and the folder it
        // names replaces that part. readlink() adds no terminating null, so the string below is
        // built from the length.
        const ssize_t n = readlink(given.substr(0, slash).c_str(), folder, sizeof folder);
        // The text returned here equals no expected path, so the comparison in the test fails and
        // shows what was given. Testing n first also keeps -1 from becoming a huge length.
        if (given.rfind("/proc/self/fd/", 0) != 0 || n <= 0) return "not through a held folder: " + given;
        return std::string(folder, size_t(n)) + given.substr(slash);
    }
    ScratchDir dir;
    std::string save;
    std::vector<std::string> made;  // WhereItNames of each recover's destination
};

TEST_F(RecoverTest, EachScanTypeCallsItsEntryWithTheRecordsFields) {
    _FindFileStructs normal;
    normal.name = "IMG.JPG";
    normal.parentPath = "/DCIM/";
    // Wider than 32 bits: it must arrive as 78187493520, and a truncated value would be 878082192.
    normal.firstCluster = 0x1234567890ull;
    normal.size = 5000;
    normal.sizeInSectors = 10;
    QuickScanFileRecord quick{"notes.txt", "/Folder2/", 77, {}, 300, 1};
    _AdvanvedScan hit;
    hit.name = "3.png";
    // Also above the 32-bit range, to show that the sector number is passed whole to both sector
    // entries.
    hit.firstSector.QuadPart = 6000000000ull;
    hit.length = 4096;

    handler->setTypeOfScanTo(ScanTypeNormal);
    EXPECT_EQ(save + "/DCIM/IMG.JPG", handler->saveTheFileInLocationWithData(&normal));
    handler->setTypeOfScanTo(ScanTypeQuick);
    EXPECT_EQ(save + "/Folder2/notes.txt", handler->saveTheFileInLocationWithData(&quick));
    handler->setTypeOfScanTo(ScanTypeSector);
    EXPECT_EQ(save + "/3.png", handler->saveTheFileInLocationWithData(&hit));
    handler->setTypeOfScanTo(ScanTypePhysical);
    handler->setTheSelectedVolume("disk4");
    // The same record again: the sector recover above has already made "3.png", so this copy takes
    // the number 2.
    EXPECT_EQ(save + "/3 (2).png", handler->saveTheFileInLocationWithData(&hit));
    EXPECT_TRUE(KVAppState::isFileSaved());

    const std::vector<FakeCall> calls = Fake().Calls();
    std::vector<std::vector<std::string>> args;
    for (const FakeCall& call : calls)
        if (call.entry.rfind("KV_Recover", 0) == 0) args.push_back(call.args);
    ASSERT_EQ(4u, args.size());
    ASSERT_EQ(4u, made.size());
    char resolved[4096];
    // The kernel reports the held folder with links resolved, so the expected paths need the
    // resolved save folder as well.
    ASSERT_NE(nullptr, realpath(save.c_str(), resolved));
    const std::string real = resolved;
    EXPECT_EQ((std::vector<std::string>{real + "/DCIM/IMG.JPG", real + "/Folder2/notes.txt", real + "/3.png",
                                        real + "/3 (2).png"}),
              made);
    // The destinations hold a descriptor number that can differ from run to run. `made` has
    // checked them already, so they are masked before the exact comparison; the physical entry has
    // its destination at position 4.
    for (auto* a : {&args[0], &args[1], &args[2]}) (*a)[1] = "dest";
    args[3][4] = "dest";
    EXPECT_EQ((std::vector<std::string>{"78187493520", "dest", "10", "3", "/media/CARD", "0", "5000"}), args[0]);
    EXPECT_EQ((std::vector<std::string>{"77", "dest", "1", "3", "/media/CARD", "0", "300"}), args[1]);
    EXPECT_EQ((std::vector<std::string>{"/media/CARD", "dest", "0", "0", "6000000000", "0", "4096"}), args[2]);
    EXPECT_EQ((std::vector<std::string>{"/dev/disk4", "1", "4", "512", "dest", "0", "0", "6000000000", "0", "4096"}),
              args[3]);
}

TEST_F(RecoverTest, StatusesSetTheSavedFlagAndALostDevice) {
    _AdvanvedScan hit;
    hit.name = "1.gz";
    hit.length = 10;
    handler->setTypeOfScanTo(ScanTypeSector);
    // Statuses 2, 6 and 9 move the application status to 5. The other failures, 3, 19 and -1, only
    // leave the file unsaved.
    const struct {
        int status;
        bool saved;
        int appStatus;
    } cases[] = {{0, true, 2}, {3, false, 2}, {19, false, 2}, {-1, false, 2}, {2, false, 5}, {6, false, 5}, {9, false, 5}};
    for (const auto& c : cases) {
        // Set again for each case, or a 5 left by one case would hide that the next never set it.
        KVAppState::setApplicationStatusTo(AppStatusSaving);
        // No file is created here, so "1.gz" stays free and each case is given the same
        // destination.
        recoverAnswer = [&c](const FakeCall&) -> intptr_t { return c.status; };
        const std::string destination = handler->saveTheFileInLocationWithData(&hit);
        EXPECT_EQ(save + "/1.gz", destination) << c.status;  // returned whatever happened
        EXPECT_EQ(c.saved, KVAppState::isFileSaved()) << c.status;
        EXPECT_EQ(c.appStatus, KVAppState::applicationStatus()) << c.status;
    }
    // The preview never changes the application status.
    KVAppState::setApplicationStatusTo(AppStatusIdle);
    // Status 6 changes the application status on a normal save, as the table shows, which makes it
    // a telling choice for the preview.
    recoverAnswer = [](const FakeCall&) -> intptr_t { return 6; };
    handler->saveTheFileInTempLocationWithData(&hit);
    EXPECT_FALSE(KVAppState::isFileSaved());
    EXPECT_EQ(AppStatusIdle, KVAppState::applicationStatus());
}

TEST_F(RecoverTest, SameNamedFilesAreBothKept) {
    std::vector<_FindFileStructs> records(3);
    for (_FindFileStructs& r : records) {
        r.name = "~BC.TXT";
        r.parentPath = "/";
    }
    // The first two records share folder and name and differ only in cluster, so the second must
    // be numbered. The third lies in /docs/ and keeps its plain name.
    records[0].firstCluster = 3;
    records[1].firstCluster = 9;
    records[2].firstCluster = 15;
    records[2].parentPath = "/docs/";
    handler->setTypeOfScanTo(ScanTypeNormal);
    std::set<std::string> destinations;
    for (const _FindFileStructs& r : records) {
        destinations.insert(handler->saveTheFileInLocationWithData(&r));
        EXPECT_TRUE(KVAppState::isFileSaved());
    }
    EXPECT_EQ((std::set<std::string>{save + "/~BC.TXT", save + "/~BC (2).TXT", save + "/docs/~BC.TXT"}), destinations);
    EXPECT_EQ("3", ReadFile(save + "/~BC.TXT"));
    EXPECT_EQ("9", ReadFile(save + "/~BC (2).TXT"));
}

TEST_F(RecoverTest, HostileNamesStayInsideTheSaveFolder) {
    // The canaries lie in the save folder's parent, just where "../canary" and "../x" would lead
    // from inside it.
    ASSERT_TRUE(WriteFile(dir.Path() + "/canary", "canary"));
    ASSERT_TRUE(WriteFile(dir.Path() + "/x", "canary"));
    const struct {
        const char* path;
        std::string name;
    } hostile[] = {
        {"/", "../x"},         {"/", "a/b"},    {"/", ".."},   {"/", ""},     {"/", "."},
        {"/../", "canary"},    {"/../../", "x"}, {"../", "x"}, {"/a/../../", "x"},
        {"/", std::string("n\0ul", 4)}, {"/\x01\x1b[2J/", "ctl\n\t"},
        {"/", "\xD0\xAE\xD0\xAE\xD0\xAFx"},  // "../x" in the low bytes of its UTF-16 units
        {"/\xD0\xAE\xD0\xAE\xD0\xAF/", "canary"},
    };
    std::vector<_FindFileStructs> records(std::size(hostile));
    for (size_t i = 0; i < records.size(); ++i) {
        // c_str() ends at the first null, so the name with an embedded one reaches the record as
        // "n".
        records[i].name = CStringA(hostile[i].name.c_str());
        records[i].parentPath = hostile[i].path;
        records[i].firstCluster = i;
    }
    handler->setTypeOfScanTo(ScanTypeNormal);
    int saved = 0;
    for (const _FindFileStructs& r : records) {
        const std::string destination = handler->saveTheFileInLocationWithData(&r);
        // The slash belongs to the prefix: without it, a sibling folder whose name merely begins
        // like the save folder's would pass.
        EXPECT_EQ(0u, destination.rfind(save + "/", 0)) << destination << " for " << r.parentPath.c_str() << " " << r.name.c_str();
        saved += KVAppState::isFileSaved();
    }
    // Refusing a hostile name is not enough: each of these records has to be saved under a changed
    // name.
    EXPECT_EQ(int(records.size()), saved);
    EXPECT_EQ("canary", ReadFile(dir.Path() + "/canary"));
    EXPECT_EQ("canary", ReadFile(dir.Path() + "/x"));
    // Nothing beside the save folder but the canaries.
    const std::string listing = kvmodeltest::Run("cd '" + dir.Path() + "' && find . -mindepth 1 -maxdepth 1 | sort");
    EXPECT_EQ("./canary\n./save\n./x\n", listing);
    // One file for each record shows that no two of the altered names ended up in the same place.
    const std::string files = kvmodeltest::Run("find '" + save + "' -type f | wc -l");
    EXPECT_EQ(std::to_string(records.size()) + "\n", files);
}

TEST_F(RecoverTest, ALinkBelowTheSaveFolderIsNotFollowed) {
    const std::string outside = dir.Path() + "/outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, mkdir(save.c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), (save + "/DCIM").c_str()));
    _FindFileStructs r;
    r.name = "IMG.JPG";
    r.parentPath = "/DCIM/";
    handler->setTypeOfScanTo(ScanTypeNormal);
    // The refusal comes before the engine is involved: the destination is empty and no recover
    // call is recorded.
    EXPECT_EQ("", handler->saveTheFileInLocationWithData(&r));
    EXPECT_FALSE(KVAppState::isFileSaved());
    EXPECT_TRUE(CallsOf("KV_RecoverDeletedFiles").empty());
    // The first path passes through the link and the second lies beside the save folder, so both
    // are refused; the third, directly inside, is made.
    EXPECT_FALSE(handler->checkAndCreateFolder(save + "/DCIM/new"));
    EXPECT_FALSE(handler->checkAndCreateFolder(dir.Path() + "/above"));
    EXPECT_TRUE(handler->checkAndCreateFolder(save + "/05Mar07_14_03_09_Recovered"));
    EXPECT_EQ("", kvmodeltest::Run("ls -A '" + outside + "'"));
    EXPECT_FALSE(Exists(dir.Path() + "/above"));
}

TEST_F(RecoverTest, ThePreviewCopyGoesIntoThePrivateFolderCapped) {
    _AdvanvedScan hit;
    hit.name = "2.pdf";
    hit.length = 900000;
    handler->setTypeOfScanTo(ScanTypeSector);
    // The cap of 65536 is below the record's 900000 bytes and so becomes the length passed on. The
    // second call gives no cap and passes the full length.
    const std::string first = handler->saveTheFileInTempLocationWithData(&hit, 65536);
    EXPECT_EQ(save + "/.temp/2.pdf", first);
    EXPECT_EQ(first, handler->lastPreviewPath());
    EXPECT_TRUE(KVAppState::isFileSaved());
    // The first preview is still in the folder, so the same record gets a numbered name rather
    // than replacing it.
    const std::string second = handler->saveTheFileInTempLocationWithData(&hit);
    EXPECT_EQ(save + "/.temp/2 (2).pdf", second);
    const std::vector<FakeCall> calls = CallsOf("KV_RecoverFileFromSector");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("65536", calls[0].args[6]);
    EXPECT_EQ("900000", calls[1].args[6]);
    struct stat st;
    // lstat() looks at the entry itself, so a link in the folder's place could not pass with its
    // target's mode.
    ASSERT_EQ(0, lstat((save + "/.temp").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

}  // namespace
