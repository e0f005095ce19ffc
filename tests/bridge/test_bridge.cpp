// The bridge Enginebridge end to end: loaded from the application folder like
// the application loads it, called through its entry points with a callback
// that plays the application's, on loop devices holding real FAT images
// (mounted read-only) and on a partitioned drive image.
#include <malloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "BridgeHost.h"
#include "SecondUser.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace kvbridgetest;

namespace {

// The order here is free because the export test compares the names as a set, and it also looks
// each one up with Symbol. An entry added to or dropped from the bridge has to be changed here
// too, and the count in that test's name goes with it.
const char* const kEntryNames[] = {
    "SectorScan",       "KV_ScanSector",        "ScanDrive",          "KV_RecoverDeletedFiles",
    "KV_RecoverFileFromSector", "KV_WipeDrive", "KV_CallFormatDrive", "KV_CancelEvent",
    "KV_PauseEvent",    "KV_FreeMemory",        "QuickScan",          "KY_ReadVolume",
    "RefreshVolume",    "KV_PysicalVolumeList", "PhysicalSectorScan", "KV_RecoverDeletedPhysicalFiles",
    "KV_PausePhysicalEvent", "KV_PysicalRefreshVolume", "FATDriveCount",
};

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps round to 0.
std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The cast to unsigned char has to stay. std::tolower takes only EOF and values an unsigned char
// can hold, and a byte above 127 is negative where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether a found name is the name of `file`: the same, or the same with the
// first character of a deleted 8.3 name shown as "~".
bool NameMatches(const std::string& found, const MediaFile& file) {
    // Case counts in the exact comparison but not in the "~" form. For a deleted "/REPORT.TXT", a
    // found "~eport.txt" matches because "eport.txt" equals the rest of the name in lower case,
    // while "report.txt" does not. FAT overwrites the first byte of a deleted entry, so that
    // character cannot be compared.
    std::string base = Basename(file.path);
    if (found == base) return true;
    return file.deleted && !found.empty() && found[0] == '~' && Lower(found.substr(1)) == Lower(base.substr(1));
}

// The mount path has to match exactly, so a path inside a volume finds nothing. A null list and a
// list whose count is -1 both give null, because the loop body never runs. The result points into
// the list and is not a copy.
const _driveInfo* FindVolume(VolumeList* list, const std::string& mountPath) {
    for (int32_t i = 0; list && i < list->count; ++i) {
        if (mountPath == list->volumes[i]->mountPath) return list->volumes[i];
    }
    return nullptr;
}

// Works like FindVolume, but by the system's device node, which is what LoopDevice::Node returns,
// and not by the "disk" name the bridge gives a drive.
const PysicalDrive* FindDrive(DriveList* list, const std::string& node) {
    for (int32_t i = 0; list && i < list->count; ++i) {
        if (node == list->drives[i]->deviceNode) return list->drives[i];
    }
    return nullptr;
}

// Bytes the process has allocated and not freed (the sanitizers' count when
// they own the heap).
int64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer replaces malloc, so the C library's own statistics would not see what the
    // process allocates.
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    // mallinfo2 counts in size_t, where the older mallinfo has int fields that wrap on a large
    // heap.
    return int64_t(mallinfo2().uordblks);
#endif
}

// The recorded end message of a scan ("" identifier when there is none).
Message EndMessage(const std::vector<Message>& messages) {
    // The search runs from the newest message back, so when several scans were recorded the last
    // one's end is returned. Callers compare the identifier with "" to show that a scan has not
    // ended, or that it ended without an end message, as it does when the device is lost.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        // Testing the records alone is not enough: a scan stopped early can end with none, and
        // then only its identifier tells that it ended.
        if (!it->records.empty() || it->identifier == KV_MSG_FINISHED_SCAN ||
            it->identifier == KV_MSG_FINISHED_ADV_SCAN || it->identifier == KV_MSG_QUICK_FAT16 ||
            it->identifier == KV_MSG_QUICK_FAT32)
            return *it;
    }
    return Message();
}

// Whether `saved` holds the bytes of `source`; sector hits are compared up
// to the shorter length.
::testing::AssertionResult SameBytes(const std::string& saved, const std::string& source, bool prefixOnly) {
    std::string a = ReadAll(saved), b = ReadAll(source);
    // A sector hit's length need not be the file's length, so only the common part counts: 4096
    // bytes saved from a 3000-byte file are compared over 3000. Without the check for zero, an
    // empty saved file would equal any source. Both strings are cut here, so in this mode the
    // sizes in the failure text are the cut ones.
    if (prefixOnly) {
        size_t n = std::min(a.size(), b.size());
        if (n == 0) return ::testing::AssertionFailure() << saved << " is empty";
        a.resize(n);
        b.resize(n);
    }
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << saved << " (" << a.size() << " bytes) differs from " << source << " ("
                                         << b.size() << " bytes)";
}

// Skips a test whose plug-in entry has not been built yet.
#define KV_REQUIRE_PLUGIN_ENTRY(plugin, entry)                                                          \
    do {                                                                                               \
        if (!::PluginExports((plugin), (entry)))                                                             \
            GTEST_SKIP() << (plugin) << " does not export " << (entry) << " yet: the bridge entry fails "     \
                         << "with a diagnostic";                                                       \
    } while (0)

// Reads the plug-in's symbol table with nm instead of loading it, so asking leaves the plug-ins in
// this process as they are. The third column of nm's output is the name, and a whole line has to
// match, so a longer name that merely begins with `entry` does not count. A plug-in that is not
// there gives no matching line, and the test is skipped.
bool PluginExports(const std::string& plugin, const std::string& entry) {
    std::string path = std::string(KV_APP_DIR) + "/Contents/PlugIns/" + plugin + ".bundle/Contents/MacOS/" + plugin;
    std::string names = RunCapture("nm -D --defined-only '" + path + "' | awk '{ print $3 }'");
    std::istringstream in(names);
    for (std::string name; std::getline(in, name);) {
        if (name == entry) return true;
    }
    return false;
}

// The records of an end message, described for a failure message.
std::string ListRecords(const Message& end, const std::function<std::string(void*)>& describe) {
    // The records are untyped pointers whose real type depends on the kind of scan, so the
    // caller's `describe` does the cast. It has to run while the bridge still keeps the records.
    std::string list;
    for (void* record : end.records) list += " [" + describe(record) + "]";
    return list;
}

// Runs one scan and returns its messages; the scan leaves no descriptor open.
std::vector<Message> RunScan(const std::function<void()>& scan) {
    // Loop devices and mounts have to be set up before this call, so that whatever they hold open
    // is in both counts. The recorder is not cleared here: the result holds everything recorded
    // since the last Clear, which for a test's first scan is the one in SetUp.
    int descriptors = OpenDescriptorCount();
    scan();
    EXPECT_EQ(descriptors, OpenDescriptorCount()) << "the source is closed after the scan";
    return Recorder::Instance().Messages();
}

// One FAT volume of the media, attached read-only and mounted.
struct MountedVolume {
    // The order of the members matters. The mount needs the loop device's node, so the device is
    // built first, and since members are destroyed in reverse order, the mount goes before the
    // device under it.
    std::string name;
    LoopDevice loop;
    FatMount mount;
    MountedVolume(const std::string& image, const std::string& fsname = "")
        : name(image), loop(MediaDir() + "/" + image + ".img"), mount(loop.Node(), fsname) {}
    // The bridge's entries take a plain char*. The pointer leads into the string held by `mount`,
    // so it is good only while this object lives, and a thread that scans the volume has to be
    // joined before that.
    char* Path() { return const_cast<char*>(mount.Path().c_str()); }
};

// The recorder, the seams and the injected read error are shared by the whole process, so they are
// reset both before and after a test: one that fails halfway leaves nothing for the next. The
// bridge itself is loaded once and keeps its state between tests, so a test cannot count on a
// fresh one, for instance on particular drive numbers.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can call through
        // the bridge's pointers without checking that it was loaded.
        ASSERT_NE(nullptr, TheBridge().handle) << BridgePath();
        Recorder::Instance().Clear();
        ClearSeams();
        ClearReadError();
    }
    void TearDown() override {
        Recorder::Instance().Clear();
        ClearSeams();
        ClearReadError();
    }
    Bridge& bridge = TheBridge();
    TempDir out;
};

}  // namespace

// ---- Exports and the entries the application never calls ------------------------------

TEST_F(BridgeTest, ExportsExactlyItsNineteenEntries) {
    // nm lists the dynamic symbols that the library itself defines, and leaves out those it
    // imports. Comparing sets reports a missing entry as well as a helper exported by accident,
    // and the lookups afterwards show that each name also resolves at run time.
    std::string names = RunCapture("nm -D --defined-only '" + BridgePath() + "' | awk '{ print $3 }' | sort");
    std::set<std::string> expected(std::begin(kEntryNames), std::end(kEntryNames));
    std::set<std::string> actual;
    std::istringstream in(names);
    for (std::string name; std::getline(in, name);) actual.insert(name);
    EXPECT_EQ(expected, actual);
    for (const char* name : kEntryNames) EXPECT_NE(nullptr, bridge.Symbol(name)) << name;
}

// The Bridge struct has no pointers for these entries, so they are looked up by name and cast
// here. What is required of them is an answer a caller can handle: a status other than 0, a drive
// count of 0, and lists that exist but have a count of -1, which a loop over the list takes as
// empty. None of them may send a message.
TEST_F(BridgeTest, EntriesNeverCalledDoNothingHarmful) {
    typedef int (*IntFn)();
    typedef void (*VoidFn)();
    for (const char* name : {"KV_ScanSector", "KV_CallFormatDrive", "KV_CancelEvent"})
        EXPECT_NE(0, reinterpret_cast<IntFn>(bridge.Symbol(name))()) << name;
    EXPECT_EQ(0, reinterpret_cast<IntFn>(bridge.Symbol("FATDriveCount"))());
    reinterpret_cast<VoidFn>(bridge.Symbol("KV_FreeMemory"))();
    VolumeList* volumes = reinterpret_cast<VolumeList* (*)()>(bridge.Symbol("KY_ReadVolume"))();
    ASSERT_NE(nullptr, volumes);
    EXPECT_EQ(-1, volumes->count);
    DriveList* drives = reinterpret_cast<DriveList* (*)()>(bridge.Symbol("KV_PysicalVolumeList"))();
    ASSERT_NE(nullptr, drives);
    EXPECT_EQ(-1, drives->count);
    EXPECT_TRUE(Recorder::Instance().Messages().empty());
}

// ---- Volume and drive lists --------------------------------------------------------------

TEST_F(BridgeTest, VolumeListNamesFatVolumesAsThePlugInsDo) {
    // The macro skips by returning from the function it stands in, so it belongs in the test body
    // itself, ahead of the first device. In a helper it would end only the helper.
    KV_REQUIRE_FAT_MOUNT();
    struct Case {
        const char* image;
        const char* name;
    } cases[] = {{"fat16", "FAT16"}, {"fat32", "FAT32"}, {"fat12", "FAT12"}};
    // The volumes stay attached together while the list is made. They are held by pointer because
    // a growing vector of MountedVolume objects would copy them and destroy the old ones, and a
    // LoopDevice detaches its device when it is destroyed.
    std::vector<std::unique_ptr<MountedVolume>> volumes;
    for (const Case& c : cases) volumes.push_back(std::make_unique<MountedVolume>(c.image));
    VolumeList* list = bridge.RefreshVolume();
    ASSERT_NE(nullptr, list);
    ASSERT_GT(list->count, 0);
    // The expected values come from statvfs on the same mount, independently of the bridge. Two of
    // them differ on purpose: availableBytes follows f_bavail, the blocks open to ordinary users,
    // and freeBlocks follows f_bfree, all the free blocks.
    for (size_t i = 0; i < volumes.size(); ++i) {
        SCOPED_TRACE(cases[i].image);
        const _driveInfo* info = FindVolume(list, volumes[i]->mount.Path());
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ(cases[i].name, info->fileSystemName);
        EXPECT_EQ(volumes[i]->loop.Node(), info->deviceNode);
        struct statvfs vfs;
        ASSERT_EQ(0, statvfs(volumes[i]->mount.Path().c_str(), &vfs));
        EXPECT_EQ(vfs.f_frsize, info->bytesPerBlock);
        EXPECT_EQ(uint64_t(vfs.f_blocks) * vfs.f_frsize, info->capacity);
        EXPECT_EQ(uint64_t(vfs.f_bavail) * vfs.f_frsize, info->availableBytes);
        EXPECT_EQ(vfs.f_bfree, info->freeBlocks);
        // A block of 2048 bytes makes 4 sectors. A block below 512 bytes would divide to 0, and
        // the lower bound keeps the value at 1.
        EXPECT_EQ(std::max<uint32_t>(1, vfs.f_frsize / 512), info->sectorsPerBlock);
    }
    // A mount path comes before every listed path that is a prefix of it, so
    // that the first prefix match is the volume that holds a path.
    for (int32_t i = 0; i < list->count; ++i) {
        // With "/mnt/a/b" and "/mnt/a" mounted, the longer path has to come first, and "/" after
        // all others. The comparison is purely textual, so "/mnt/ab" listed after "/mnt/a" fails
        // too, although neither holds the other. Equal paths may stand in either order.
        for (int32_t j = i + 1; j < list->count; ++j) {
            std::string earlier = list->volumes[i]->mountPath, later = list->volumes[j]->mountPath;
            EXPECT_FALSE(later.size() > earlier.size() && later.compare(0, earlier.size(), earlier) == 0)
                << later << " is listed after " << earlier;
        }
    }
}

// Lists the drives again after each change of what is attached. The bridge's own number is what a
// later scan or save uses to name a drive, so it has to stay the same while the drive is attached
// and must not pass to another drive afterwards.
TEST_F(BridgeTest, DrivesKeepTheirNamesAndLinksWhileAttached) {
    KV_REQUIRE_LOOP();
    // Held by pointer so that each device can be detached in the middle of the test.
    auto first = std::make_unique<LoopDevice>(MediaDir() + "/drive.img");
    auto second = std::make_unique<LoopDevice>(MediaDir() + "/fat16.img");
    DriveList* list = bridge.KV_PysicalRefreshVolume();
    ASSERT_NE(nullptr, list);
    const PysicalDrive* a = FindDrive(list, first->Node());
    const PysicalDrive* b = FindDrive(list, second->Node());
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Copied into strings, so that the comparisons after later listings do not depend on the
    // memory of this one.
    std::string nameA = a->bsdName, nameB = b->bsdName;
    EXPECT_NE(nameA, nameB);
    // For a loop device the model is the path of its image, and the sector count is the image's
    // size divided by 512.
    EXPECT_EQ(MediaDir() + "/drive.img", std::string(a->model));
    EXPECT_EQ(uint32_t(ReadAll(MediaDir() + "/drive.img").size() / 512), a->sectorCount);
    EXPECT_EQ(0, std::strncmp(a->bsdName, "disk", 4));
    // The name is "disk" followed by the number, so skipping four characters of "disk7" gives 7,
    // and the link is then the prefix with 7 appended. readlink does not end its result with a
    // zero, so the buffer is zeroed first and its last byte is kept out of the call.
    int numberA = std::atoi(a->bsdName + 4), numberB = std::atoi(b->bsdName + 4);
    char target[256] = {};
    std::string linkA = DriveLinkPrefix() + std::to_string(numberA);
    ASSERT_GT(readlink(linkA.c_str(), target, sizeof target - 1), 0) << linkA;
    EXPECT_EQ(first->Node(), std::string(target));

    // Listed again: the same names.
    list = bridge.KV_PysicalRefreshVolume();
    ASSERT_NE(nullptr, FindDrive(list, first->Node()));
    EXPECT_EQ(nameA, FindDrive(list, first->Node())->bsdName);
    EXPECT_EQ(nameB, FindDrive(list, second->Node())->bsdName);

    // A drive that goes loses its link; a drive attached later (perhaps on
    // the same node) gets a number never used before.
    std::string nodeB = second->Node();
    // The node's name was copied first, because the object that holds it goes here. The bridge is
    // asked for a new list right after, and that list must no longer have the drive.
    second.reset();
    list = bridge.KV_PysicalRefreshVolume();
    EXPECT_EQ(nullptr, FindDrive(list, nodeB));
    struct stat st;
    // lstat looks at the link itself. stat would follow it and could fail just because the target
    // has gone, which would hide a link left behind.
    EXPECT_NE(0, lstat((DriveLinkPrefix() + std::to_string(numberB)).c_str(), &st));
    // The path is made from the bridge's own name for the drive, in the form the whole-drive test
    // uses to save from a drive that is attached, where the same entry returns 0.
    std::string gone = "/dev/" + nameB, destination = out.Path() + "/gone";
    EXPECT_EQ(6, bridge.KV_RecoverDeletedPhysicalFiles(const_cast<char*>(gone.c_str()), 1, numberB, 512,
                                                       CStringA(destination.c_str()), 0, 0, 0, 0, 512))
        << "saving from a drive that has gone reports the loss";
    // The system may give this device the node that the second one had, so the node does not tell
    // the two apart. Being greater than both earlier numbers is a stronger demand than being
    // different: after 3 and 4 the next has to be at least 5. If 4 came back, a path kept from the
    // lost drive would lead to another medium.
    LoopDevice third(MediaDir() + "/fat32.img");
    list = bridge.KV_PysicalRefreshVolume();
    const PysicalDrive* c = FindDrive(list, third.Node());
    ASSERT_NE(nullptr, c);
    EXPECT_GT(std::atoi(c->bsdName + 4), std::max(numberA, numberB));
    EXPECT_EQ(nameA, FindDrive(list, first->Node())->bsdName);
    // With both devices gone it is the next listing that has to clear up the links, so it is
    // called for its effect and its result is not used.
    first.reset();
    third.Detach();
    bridge.KV_PysicalRefreshVolume();
    EXPECT_NE(0, lstat(linkA.c_str(), &st)) << "the links of detached drives are removed";
}

// ---- Scans and saves of a volume ---------------------------------------------------------------

class VolumeScanTest : public BridgeTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The saving entry has to be told the file system, and this derives it from the same parameter
    // that names the image.
    uint16_t Kind() const { return std::string(GetParam()) == "fat16" ? KV_FS_FAT16 : KV_FS_FAT32; }
};

// Follows a deleted file the whole way: the scan hands over records, a record is matched to a
// known file, and its cluster, sector count and size go into the save, whose output is compared
// with the source. The records are still read after the scan has returned, which works because no
// other normal scan runs before the last save.
TEST_P(VolumeScanTest, NormalScanDeliversDeletedFilesThatSaveIntact) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume(GetParam());
    ASSERT_NE(nullptr, bridge.ScanDrive);
    // RunScan checks the scan alone. This count is compared again at the end of the test, so that
    // it covers the saves as well.
    int descriptors = OpenDescriptorCount();
    std::vector<Message> messages = RunScan([&] { bridge.ScanDrive(volume.Path(), Recorder::Callback, 0); });
    ASSERT_FALSE(messages.empty());
    Message end = messages.back();
    ASSERT_EQ(KV_MSG_FINISHED_SCAN, end.identifier);
    ASSERT_EQ(end.value, int32_t(end.records.size()));
    EXPECT_GT(Recorder::Instance().Count(KV_MSG_NO_OF_FILES), 0u);

    int saved = 0;
    for (const MediaFile& file : MediaFiles(GetParam())) {
        // rfind finds the last slash, so only a path whose single slash is the leading one passes:
        // "/A.TXT" has it at 0, "/docs/A.TXT" at 5.
        if (!file.deleted || file.path.rfind('/') != 0) continue;  // deleted files of the root
        SCOPED_TRACE(file.path);
        const _FindFileStructs* record = nullptr;
        for (void* p : end.records) {
            auto r = static_cast<const _FindFileStructs*>(p);
            // The name alone may fit several files, since a deleted one has lost its first
            // character, so the size has to agree too. If more than one record fits, the last one
            // is used.
            if (NameMatches(r->name.c_str(), file) && r->size == ReadAll(file.source).size()) record = r;
        }
        ASSERT_NE(nullptr, record) << "no record of " << file.path << " among" << ListRecords(end, [](void* p) {
            auto r = static_cast<const _FindFileStructs*>(p);
            return std::string(r->parentPath.c_str()) + r->name.c_str() + " " + std::to_string(r->size);
        });
        EXPECT_STREQ("/", record->parentPath.c_str());
        // The running number gives each save its own file, so that no save is compared with bytes
        // another one left. It also counts the saves, and the check after the loop keeps the test
        // from passing when no file qualified.
        std::string destination = out.Path() + "/" + std::to_string(saved++);
        EXPECT_EQ(0, bridge.KV_RecoverDeletedFiles(record->firstCluster, CStringA(destination.c_str()),
                                                   record->sizeInSectors, Kind(), volume.Path(), 0,
                                                   record->size));
        EXPECT_TRUE(SameBytes(destination, file.source, false));
    }
    EXPECT_GT(saved, 0);
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

// Every normal scan hands over a new array of the engine's (over 2 KB per
// found file). The bridge frees an array once the next normal scan's records
// have been handed over, and not before: the previous records can still be
// read when the next ones arrive, and the heap does not grow scan by scan.
TEST_F(BridgeTest, NormalScanArraysAreFreedWhenTheNextScanReplacesThem) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume("fat32");
    std::vector<const _FindFileStructs*> previous;
    std::vector<std::string> previousNames;
    auto scanOnce = [&] {
        Recorder::Instance().Clear();
        // The hook runs inside the callback, at the point where the new records have arrived and
        // the old ones must still be there. `previous` still holds the last scan's pointers,
        // because it is refilled only after ScanDrive returns. In the first scan it is empty and
        // nothing is compared.
        Recorder::Instance().SetHook([&](const Message& m) {
            if (m.identifier != KV_MSG_FINISHED_SCAN) return;
            for (size_t i = 0; i < previous.size(); ++i)
                EXPECT_EQ(previousNames[i], previous[i]->name.c_str()) << "a record of the previous scan";
        });
        bridge.ScanDrive(volume.Path(), Recorder::Callback, 0);
        Message end = EndMessage(Recorder::Instance().Messages());
        ASSERT_EQ(KV_MSG_FINISHED_SCAN, end.identifier);
        previous.clear();
        previousNames.clear();
        // The names are copied while the records are certainly readable. The next scan's hook
        // compares these copies with what the old pointers show by then.
        for (void* p : end.records) {
            previous.push_back(static_cast<const _FindFileStructs*>(p));
            previousNames.push_back(previous.back()->name.c_str());
        }
    };
    // Two scans come before the first measurement. After the second, one array has already
    // replaced another, so the array the bridge keeps is part of the starting value and is not
    // taken for growth.
    ASSERT_NO_FATAL_FAILURE(scanOnce());
    ASSERT_NO_FATAL_FAILURE(scanOnce());
    ASSERT_FALSE(previous.empty());
    const int64_t before = HeapBytesInUse();
    const int scans = 20;
    // A fatal assertion inside a lambda leaves only the lambda. This wrapper is what ends the test
    // when one of the scans fails.
    for (int i = 0; i < scans; ++i) ASSERT_NO_FATAL_FAILURE(scanOnce());
    const int64_t grown = HeapBytesInUse() - before;
    const int64_t perScan = int64_t(previous.size() * sizeof(_FindFileStructs));
    // If no array were freed, 20 scans would add about 20 times perScan. With 10 records of 2 KB
    // that is some 400 KB against a limit of 40 KB, which still leaves room for small allocations
    // that have nothing to do with the arrays.
    EXPECT_LT(grown, 2 * perScan) << scans << " scans of " << previous.size() << " records each";
}

TEST_P(VolumeScanTest, QuickScanDeliversFolderRecordsThatSaveIntact) {
    KV_REQUIRE_FAT_MOUNT();
    KV_REQUIRE_PLUGIN_ENTRY(Kind() == KV_FS_FAT16 ? "Fat16Plugin" : "Fat32Plugin", "QuickScan");
    MountedVolume volume(GetParam());
    ASSERT_NE(nullptr, bridge.QuickScan);
    std::vector<Message> messages = RunScan([&] { bridge.QuickScan(volume.Path(), Recorder::Callback, 0); });
    ASSERT_FALSE(messages.empty());
    Message end = messages.back();
    ASSERT_EQ(Kind() == KV_FS_FAT16 ? KV_MSG_QUICK_FAT16 : KV_MSG_QUICK_FAT32, end.identifier);
    ASSERT_EQ(end.value, int32_t(end.records.size()));
    // The step carries the absolute position, never beyond the range.
    int32_t range = -1, last = 0;
    // The sector scans use the same step identifier for increments, which their tests add up. Here
    // the values are positions, so each is compared with the one before: it may repeat but must
    // not fall. The starting range of -1 makes a range message that never came fail the check
    // below.
    for (const Message& m : messages) {
        if (m.identifier == KV_MSG_SECTOR_SCAN_SET_RANGE) range = m.value;
        if (m.identifier == KV_MSG_SECTOR_SCAN_SET_STEP) {
            EXPECT_GE(m.value, last);
            last = m.value;
        }
    }
    EXPECT_GT(range, 0);
    EXPECT_GT(last, 0);

    uint32_t bytesPerSector = 512;
    int saved = 0;
    for (const MediaFile& file : MediaFiles(GetParam())) {
        // Only files of the docs folder are looked up, deleted or not, since this scan reports
        // what it finds in folder tables.
        if (file.path.compare(0, 6, "/docs/") != 0) continue;
        SCOPED_TRACE(file.path);
        uint32_t size = uint32_t(ReadAll(file.source).size());
        const QuickScanFileRecord* record = nullptr;
        for (void* p : end.records) {
            auto r = static_cast<const QuickScanFileRecord*>(p);
            if (NameMatches(r->name, file) && r->size == size) record = r;
        }
        ASSERT_NE(nullptr, record) << "no record of " << file.path << " among" << ListRecords(end, [](void* p) {
            auto r = static_cast<const QuickScanFileRecord*>(p);
            return std::string(r->directoryPath) + r->name + " " + std::to_string(r->size);
        });
        // The folder's real name is not expected, only a path that begins with "/Folder". The
        // slash at its end matters because a file's name is appended to the path directly.
        EXPECT_EQ(0, std::strncmp(record->directoryPath, "/Folder", 7)) << record->directoryPath;
        EXPECT_EQ('/', record->directoryPath[std::strlen(record->directoryPath) - 1]);
        // `extra` is the file's size in sectors, rounded up: 1300 bytes give (1300 + 511) / 512 =
        // 3, exactly 1024 bytes give 2, and an empty file gives 0. The save below takes this value
        // as its sector count.
        EXPECT_EQ((size + bytesPerSector - 1) / bytesPerSector, record->extra);
        std::string destination = out.Path() + "/" + std::to_string(saved++);
        EXPECT_EQ(0, bridge.KV_RecoverDeletedFiles(record->firstCluster, CStringA(destination.c_str()),
                                                   record->extra, Kind(), volume.Path(), 0, record->size));
        EXPECT_TRUE(SameBytes(destination, file.source, false));
    }
    EXPECT_GT(saved, 0);
}

// A FAT16 folder whose table fills two clusters: the second is found as an
// "Extra/Folder" folder. Its records are relative to the volume like those of
// the "Folder" folders (the application saves them under the save folder at
// that path), and save intact.
TEST_F(BridgeTest, Fat16ExtraFolderRecordsAreRelativeToTheVolume) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume("fat16x");
    std::vector<Message> messages = RunScan([&] { bridge.QuickScan(volume.Path(), Recorder::Callback, 0); });
    Message end = EndMessage(messages);
    ASSERT_EQ(KV_MSG_QUICK_FAT16, end.identifier);
    int extra = 0, saved = 0;
    // Every file of the image has to turn up, and its path is checked whichever of the two folder
    // forms it has. Only the "Extra" ones are saved, as the "Folder" kind is covered by the quick
    // scan test.
    for (const MediaFile& file : MediaFiles("fat16x")) {
        SCOPED_TRACE(file.path);
        const QuickScanFileRecord* record = nullptr;
        for (void* p : end.records) {
            auto r = static_cast<const QuickScanFileRecord*>(p);
            // Only the name is compared here, not the size as in the other scan tests, so the
            // files of this image have to be told apart by name.
            if (NameMatches(r->name, file)) record = r;
        }
        ASSERT_NE(nullptr, record) << "no record among" << ListRecords(end, [](void* p) {
            return std::string(static_cast<const QuickScanFileRecord*>(p)->directoryPath);
        });
        std::string directory = record->directoryPath;
        // rfind with position 0 can match only at the start, which makes it a test for a leading
        // "/Folder" or "/Extra/Folder". The device node must not appear anywhere in the path, or a
        // save under the application's folder would land at the wrong place.
        EXPECT_TRUE(directory.rfind("/Folder", 0) == 0 || directory.rfind("/Extra/Folder", 0) == 0) << directory;
        EXPECT_EQ(std::string::npos, directory.find(volume.loop.Node())) << directory;
        EXPECT_EQ('/', directory.back());
        if (directory.rfind("/Extra/Folder", 0) != 0) continue;
        ++extra;
        std::string destination = out.Path() + "/" + std::to_string(saved++);
        EXPECT_EQ(0, bridge.KV_RecoverDeletedFiles(record->firstCluster, CStringA(destination.c_str()),
                                                   record->extra, KV_FS_FAT16, volume.Path(), 0, record->size));
        EXPECT_TRUE(SameBytes(destination, file.source, false));
    }
    // The exact count shows that the second cluster was read completely. Without it the test would
    // also pass if no "Extra" folder had been found.
    EXPECT_EQ(3, extra) << "the files of the table's second cluster";
}

// A sector hit has no path or real file name to match, so it is tied to a known file by its first
// sector alone and then saved with the start and the length that the hit itself gives.
TEST_P(VolumeScanTest, SectorScanDeliversHitsThatSaveIntact) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume(GetParam());
    std::vector<Message> messages = RunScan([&] { bridge.SectorScan(volume.Path(), Recorder::Callback, 0); });
    ASSERT_FALSE(messages.empty());
    Message end = messages.back();
    ASSERT_EQ(KV_MSG_FINISHED_ADV_SCAN, end.identifier);
    // The step values are increments here, and their sum has to reach the announced range. The
    // range starts at -1, so that a scan which sends neither message fails instead of comparing 0
    // with 0.
    int64_t range = -1, steps = 0;
    for (const Message& m : messages) {
        if (m.identifier == KV_MSG_SECTOR_SCAN_SET_RANGE) range = m.value;
        if (m.identifier == KV_MSG_SECTOR_SCAN_SET_STEP) steps += m.value;
    }
    EXPECT_EQ(range, steps) << "one step per sector of the range";

    std::map<uint64_t, MediaFile> byFirstSector;
    for (const MediaFile& file : MediaFiles(GetParam())) byFirstSector[file.firstSector] = file;
    int saved = 0;
    for (void* p : end.records) {
        auto hit = static_cast<const _AdvanvedScan*>(p);
        auto file = byFirstSector.find(hit->firstSector.QuadPart);
        // A hit that starts at no known file is passed over, because there is nothing to compare
        // it with. The count after the loop makes sure that at least one hit could be checked.
        if (file == byFirstSector.end()) continue;
        SCOPED_TRACE(file->second.path + " as " + hit->name.c_str() + " of " + std::to_string(hit->length) +
                     " bytes");
        std::string destination = out.Path() + "/" + hit->name.c_str();
        EXPECT_EQ(0, bridge.KV_RecoverFileFromSector(volume.Path(), CStringA(destination.c_str()), 0, 0,
                                                     hit->firstSector.QuadPart, 0, hit->length));
        // The comparison stops at the shorter length, since a hit's length may differ from the
        // real file's.
        EXPECT_TRUE(SameBytes(destination, file->second.source, true));
        ++saved;
    }
    EXPECT_GT(saved, 0) << "no hit starts where a file of the volume starts";
}

// The parameter serves as the name of the image and of its file list, and Kind derives the file
// system from it, so a new value needs all three.
INSTANTIATE_TEST_SUITE_P(Fat, VolumeScanTest, ::testing::Values("fat16", "fat32"));

// ---- The whole drive ------------------------------------------------------------------------------

TEST_F(BridgeTest, WholeDriveSectorScanOfAPartitionedImageSavesIntact) {
    KV_REQUIRE_LOOP();
    KV_REQUIRE_PLUGIN_ENTRY("Fat32Plugin", "PhysicalSectorScan");
    KV_REQUIRE_PLUGIN_ENTRY("Fat32Plugin", "PhysicalDriveRecover");
    LoopDevice loop(MediaDir() + "/drive.img");
    // The drive has to be listed first: the listing gives it the number by which the scan is
    // called. `drive` points into that list and is used until the end of the test, so no other
    // listing may be put in between.
    const PysicalDrive* drive = FindDrive(bridge.KV_PysicalRefreshVolume(), loop.Node());
    ASSERT_NE(nullptr, drive);
    int number = std::atoi(drive->bsdName + 4);
    int descriptors = OpenDescriptorCount();
    std::vector<Message> messages = RunScan([&] {
        bridge.PhysicalSectorScan(number, 512, drive->sectorCount, Recorder::Callback, CStringA(drive->driveType), 0,
                                  0);
    });
    ASSERT_FALSE(messages.empty());
    Message end = messages.back();
    ASSERT_EQ(KV_MSG_FINISHED_ADV_SCAN, end.identifier);
    // The first message announces the range, which for a whole drive is its full sector count.
    EXPECT_EQ(int32_t(drive->sectorCount), messages.front().value);

    std::map<uint64_t, MediaFile> byFirstSector;
    for (const MediaFile& file : MediaFiles("drive")) byFirstSector[file.firstSector] = file;
    int saved = 0;
    std::string devicePath = std::string("/dev/") + drive->bsdName;
    for (void* p : end.records) {
        auto hit = static_cast<const _AdvanvedScan*>(p);
        auto file = byFirstSector.find(hit->firstSector.QuadPart);
        if (file == byFirstSector.end()) continue;
        SCOPED_TRACE(file->second.path);
        std::string destination = out.Path() + "/" + hit->name.c_str();
        // The save gets the drive both by its path and by its number, taken from the same listing
        // as the scan's, so that both calls mean the same drive.
        EXPECT_EQ(0, bridge.KV_RecoverDeletedPhysicalFiles(const_cast<char*>(devicePath.c_str()), 1, number, 512,
                                                           CStringA(destination.c_str()), 0, 0,
                                                           hit->firstSector.QuadPart, 0, hit->length));
        EXPECT_TRUE(SameBytes(destination, file->second.source, true));
        ++saved;
    }
    EXPECT_GT(saved, 0) << "no hit starts where a file of the partition starts";
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

// ---- Pause, resume and stop from a second thread ----------------------------------------------------

struct PauseCase {
    const char* name;
    const char* stepIdentifier;  // the message that shows progress
    const char* endIdentifier;
};

// Without this, a failing case would be printed as the raw bytes of the struct, which are only
// pointers.
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseTest : public BridgeTest, public ::testing::WithParamInterface<PauseCase> {};

// The scan runs on a second thread while this one pauses, resumes and stops it. The hook and the
// pair of flags make the first pause arrive at a known point, and the counts of recorded messages
// show whether the scan moves.
TEST_P(PauseTest, PauseHoldsResumeGoesOnStopEndsWithResults) {
    KV_REQUIRE_FAT_MOUNT();
    const PauseCase& c = GetParam();
    if (std::string(c.name) == "quick") KV_REQUIRE_PLUGIN_ENTRY("Fat32Plugin", "QuickScan");
    MountedVolume volume("fat32");
    KVBridgeVolumeScanFn scan = std::string(c.name) == "sector" ? bridge.SectorScan
                                : std::string(c.name) == "quick" ? bridge.QuickScan
                                                                 : bridge.ScanDrive;
    // At the first progress message the scan waits in the callback until the
    // main thread has sent the pause.
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false, sent = false;
    Recorder::Instance().SetHook([&](const Message& m) {
        // Only the first progress message is held. `reached` stays true afterwards, so every later
        // step returns at once. While the wait lasts the mutex is free, and so the main thread can
        // see `reached` and send the pause.
        if (m.identifier != c.stepIdentifier) return;
        std::unique_lock<std::mutex> guard(lock);
        if (reached) return;
        reached = true;
        changed.notify_all();
        changed.wait(guard, [&] { return sent; });
    });
    std::thread scanThread([&] { scan(volume.Path(), Recorder::Callback, 0); });
    // Whatever fails below, the scan is released, stopped and joined.
    struct Joiner {
        // A failed assertion leaves the test at once, and destroying a thread that was not joined
        // ends the whole process. This object is declared after the thread and is therefore
        // destroyed first, while the mutex and the volume still exist. It lets the callback go,
        // sends the stop and joins, in that order, since a scan held in the callback could not
        // end. After a normal run the thread is already joined and no stop is sent.
        std::function<void()> release;
        ~Joiner() { release(); }
    } joiner{[&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            sent = true;
        }
        changed.notify_all();
        if (scanThread.joinable()) {
            bridge.KV_PauseEvent(volume.Path(), 2);
            scanThread.join();
        }
    }};
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return reached; }));
        // The pause is sent while the mutex is held and before `sent` is set. The scan is still
        // inside the callback at that time, so it cannot take another step before the pause is in
        // place.
        bridge.KV_PauseEvent(volume.Path(), 1);
        sent = true;
        changed.notify_all();
    }
    // Paused: after the scan reaches its next poll, nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The first wait gives the scan time to come to its next poll, and messages may still arrive
    // during it. The count taken here must then stay the same for another 1.2 seconds.
    size_t held = Recorder::Instance().Messages().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(held, Recorder::Instance().Messages().size()) << "the scan went on while paused";
    EXPECT_EQ("", EndMessage(Recorder::Instance().Messages()).identifier);
    // A listing while the scan holds the plug-ins neither waits for it nor
    // disturbs it, and names the volume as before.
    auto started = std::chrono::steady_clock::now();
    const _driveInfo* listed = FindVolume(bridge.RefreshVolume(), volume.mount.Path());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_NE(nullptr, listed);
    EXPECT_STREQ("FAT32", listed->fileSystemName);
    // Resumed: it goes on; stopped: it ends with what it found.
    bridge.KV_PauseEvent(volume.Path(), 0);
    // Waits for one more message before the stop, because a stop sent at once could end the scan
    // before it was seen to go on. The result is not checked here: if the time runs out, the
    // comparison with `held` below reports it.
    Recorder::Instance().WaitFor([&](const std::vector<Message>& m) { return m.size() > held; }, 5000);
    bridge.KV_PauseEvent(volume.Path(), 2);
    scanThread.join();
    std::vector<Message> messages = Recorder::Instance().Messages();
    EXPECT_GT(messages.size(), held) << "the scan did not resume";
    EXPECT_EQ(c.endIdentifier, messages.back().identifier);

    // The next scan of the same kind starts from a clean state and runs to its end.
    Recorder::Instance().Clear();
    // This scan runs on the main thread and returns only at its end. With a stop left over from
    // before it would end early, which the checks below look for by kind: in a sector scan the
    // steps would fall short of the range, and a quick scan would find nothing.
    scan(volume.Path(), Recorder::Callback, 0);
    messages = Recorder::Instance().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(c.endIdentifier, messages.back().identifier);
    if (std::string(c.name) == "sector") {
        int64_t range = messages.front().value, steps = 0;
        for (const Message& m : messages) steps += m.identifier == KV_MSG_SECTOR_SCAN_SET_STEP ? m.value : 0;
        EXPECT_EQ(range, steps) << "a stop left the scan state set";
    }
    if (std::string(c.name) == "quick") {
        EXPECT_FALSE(messages.back().records.empty()) << "the pause byte stayed 2";
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, PauseTest,
                         ::testing::Values(PauseCase{"sector", KV_MSG_SECTOR_SCAN_SET_STEP, KV_MSG_FINISHED_ADV_SCAN},
                                           PauseCase{"quick", KV_MSG_SECTOR_SCAN_SET_STEP, KV_MSG_QUICK_FAT32},
                                           PauseCase{"normal", KV_MSG_PROGRESS, KV_MSG_FINISHED_SCAN}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// ---- A pause or stop that comes as a scan starts ------------------------------------------------

// A pause or a stop sent after a scan entry was called applies to that scan,
// however early it comes: while the scan waits for the engine behind a save,
// just after the call, once the scan holds the engine, and once its plug-in is
// picked and reset (the quick scan resets the scan state itself when it
// starts). Each scan runs on a thread of its own; the bridge's moment seam
// holds it at the moment while the main thread sends the action.
// Parameters: the scan (normal, quick, sector, drive) and the moment (save:
// waiting behind a save; entered; engine; plugin).
class EarlyActionTest : public BridgeTest, public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
protected:
    // The fixture's own SetUp has to run first, because it checks that the bridge is there and
    // clears what an earlier case recorded.
    void SetUp() override {
        BridgeTest::SetUp();
        scan_ = std::get<0>(GetParam());
        moment_ = std::get<1>(GetParam());
    }

    // Runs the scan on a thread of its own (scanThread_, which the caller
    // joins) and sends `action` at the case's moment.
    void StartWithAction(int action) {
        // The volume is mounted in the drive cases too, since the save that holds the engine in
        // the "save" cases reads from it.
        volume_ = std::make_unique<MountedVolume>("fat32");
        std::string entry = scan_ == "normal" ? "ScanDrive" : scan_ == "quick" ? "QuickScan"
                            : scan_ == "sector" ? "SectorScan" : "PhysicalSectorScan";
        if (scan_ == "drive") {
            drive_ = std::make_unique<LoopDevice>(MediaDir() + "/drive.img");
            const PysicalDrive* drive = FindDrive(bridge.KV_PysicalRefreshVolume(), drive_->Node());
            ASSERT_NE(nullptr, drive);
            driveNumber_ = std::atoi(drive->bsdName + 4);
            driveSectors_ = drive->sectorCount;
        }
        // "save" and "entered" both take the moment of entry. They differ in what follows: in a
        // "save" case the scan is let go again and then has to wait for the engine, which the save
        // holds. The gate has to exist before the scan's thread starts, or the scan could pass the
        // moment unseen.
        int moment = moment_ == "engine" ? KV_BRIDGE_MOMENT_ENGINE_TAKEN
                     : moment_ == "plugin" ? KV_BRIDGE_MOMENT_PLUGIN_READY : KV_BRIDGE_MOMENT_ENTERED;
        MomentGate gate(entry, moment);
        std::unique_ptr<MomentGate> saveGate;
        std::thread saver;
        if (moment_ == "save") {
            // This gate stops the save right after it has taken the engine, and while it is closed
            // a scan cannot get the engine. What the save returns is not looked at, because it
            // serves only to keep the engine busy.
            saveGate = std::make_unique<MomentGate>("KV_RecoverDeletedFiles", KV_BRIDGE_MOMENT_ENGINE_TAKEN);
            std::string destination = out.Path() + "/saved";
            saver = std::thread([this, destination] {
                bridge.KV_RecoverDeletedFiles(3, CStringA(destination.c_str()), 1, KV_FS_FAT32, volume_->Path(), 0,
                                              100);
            });
            // FAIL returns from here, so the save is let go and its thread joined first. A thread
            // that can still be joined must not be destroyed.
            if (!saveGate->WaitReached(10000)) {
                saveGate->Open();
                saver.join();
                FAIL() << "the save did not take the engine";
            }
        }
        scanThread_ = std::thread([this] { RunScan(); });
        bool reached = gate.WaitReached(20000);
        if (moment_ == "save") {
            // The scan was called and now waits for the engine.
            gate.Open();
            // Nothing signals that the scan has begun to wait for the engine, so it gets 200
            // milliseconds to come that far. The action is sent after that and before the save is
            // let go, so it arrives while the scan waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Send(action);
            saveGate->Open();
            saver.join();
        } else {
            // The scan stands still at the moment while the action is sent, so the action comes
            // exactly there and not a little later.
            Send(action);
            gate.Open();
        }
        // Checked only after both gates are open and the save has been joined, so a failure here
        // leaves no thread held. The scan's own thread is then stopped and joined by TearDown.
        ASSERT_TRUE(reached) << "the scan did not reach the moment";
    }

    // Inside this class the name hides the free RunScan, so these scans are not checked for open
    // descriptors. A drive scan is called by number and sector count, the others by the mount
    // path.
    void RunScan() {
        if (scan_ == "drive") {
            bridge.PhysicalSectorScan(driveNumber_, 512, driveSectors_, Recorder::Callback, CStringA("Disk Image"), 0,
                                      0);
            return;
        }
        KVBridgeVolumeScanFn scan = scan_ == "normal" ? bridge.ScanDrive : scan_ == "quick" ? bridge.QuickScan
                                                                                               : bridge.SectorScan;
        scan(volume_->Path(), Recorder::Callback, 0);
    }

    // Drive scans have a pause entry of their own that takes no path. The actions are the same for
    // both: 0 resumes, 1 pauses and 2 stops.
    void Send(int action) {
        if (scan_ == "drive") {
            bridge.KV_PausePhysicalEvent(action);
        } else {
            bridge.KV_PauseEvent(volume_->Path(), action);
        }
    }

    void TearDown() override {
        // After a failed assertion the scan may still be running or paused. It has to be stopped
        // and joined before the recorder is cleared and before the members it uses are destroyed.
        // When the test has joined it already, nothing is sent.
        if (scanThread_.joinable()) {
            Send(2);
            scanThread_.join();
        }
        BridgeTest::TearDown();
    }

    // What the scan's messages show: its end message, the range and the
    // steps of a sector scan, the step messages of a quick scan.
    struct Outcome {
        Message end;
        int64_t range = -1, steps = 0;
        size_t stepMessages = 0;
    };
    // Collects the figures for every kind of scan, though not all of them mean something for each.
    // The sum in `steps` fits the sector and drive scans, which send increments; a quick scan
    // sends positions, so for it only the number of step messages is of use. A range of -1 means
    // that none was announced.
    Outcome Seen() {
        Outcome o;
        std::vector<Message> messages = Recorder::Instance().Messages();
        o.end = EndMessage(messages);
        for (const Message& m : messages) {
            if (m.identifier == KV_MSG_SECTOR_SCAN_SET_RANGE) o.range = m.value;
            if (m.identifier == KV_MSG_SECTOR_SCAN_SET_STEP) {
                ++o.stepMessages;
                o.steps += m.value;
            }
        }
        return o;
    }
    const char* EndIdentifier() const {
        return scan_ == "normal" ? KV_MSG_FINISHED_SCAN : scan_ == "quick" ? KV_MSG_QUICK_FAT32 : KV_MSG_FINISHED_ADV_SCAN;
    }

    std::string scan_, moment_;
    std::unique_ptr<MountedVolume> volume_;
    std::unique_ptr<LoopDevice> drive_;
    int driveNumber_ = -1;
    uint32_t driveSectors_ = 0;
    std::thread scanThread_;
};

// A stopped scan still sends its end message, so that message alone does not show that the stop
// came in time. What is checked in addition is that no work was done, and each kind of scan shows
// this differently.
TEST_P(EarlyActionTest, StopEndsTheScanAtItsFirstPoll) {
    KV_REQUIRE_FAT_MOUNT();
    if (scan_ == "drive") KV_REQUIRE_PLUGIN_ENTRY("Fat32Plugin", "PhysicalSectorScan");
    ASSERT_NO_FATAL_FAILURE(StartWithAction(2));
    scanThread_.join();
    Outcome o = Seen();
    ASSERT_EQ(EndIdentifier(), o.end.identifier) << "a stopped scan ends with what it found";
    if (scan_ == "normal") {
        EXPECT_TRUE(o.end.records.empty()) << o.end.records.size() << " files: the scan ran";
    } else if (scan_ == "quick") {
        EXPECT_EQ(0u, o.stepMessages) << "the quick scan read the medium";
    } else {
        // The range is still announced, so the scan did start, but not one step may follow.
        // Without the check on the range, a scan that sent nothing at all would pass.
        EXPECT_GT(o.range, 0);
        EXPECT_EQ(0, o.steps) << "of " << o.range << " sectors: the scan ran";
    }
}

// A pause at the first and the last of those moments.
class EarlyPauseTest : public EarlyActionTest {};

TEST_P(EarlyPauseTest, PauseHoldsTheScanUntilResumed) {
    KV_REQUIRE_FAT_MOUNT();
    if (scan_ == "drive") KV_REQUIRE_PLUGIN_ENTRY("Fat32Plugin", "PhysicalSectorScan");
    ASSERT_NO_FATAL_FAILURE(StartWithAction(1));
    // The first second lets messages already under way arrive, and then the count has to stay the
    // same for another 700 milliseconds. A stretch without messages would not be enough by itself,
    // so the end message has to be missing as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    size_t held = Recorder::Instance().Messages().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Outcome o = Seen();
    EXPECT_EQ(held, Recorder::Instance().Messages().size()) << "the scan went on while paused";
    EXPECT_EQ("", o.end.identifier) << "the scan ran to its end while paused";
    Send(0);
    scanThread_.join();
    o = Seen();
    ASSERT_EQ(EndIdentifier(), o.end.identifier);
    // Reaching the end after the resume shows that the early pause was held and not turned into a
    // stop: the steps of a sector or drive scan fill the whole range, and the other two find
    // files.
    if (scan_ == "sector" || scan_ == "drive") {
        EXPECT_EQ(o.range, o.steps) << "resumed, the scan runs to its end";
    } else {
        EXPECT_FALSE(o.end.records.empty()) << "resumed, the scan finds";
    }
}

// Joins the two parameters to names such as "drive_save". googletest allows only letters, digits
// and underscores here, and the names have to be unique.
std::string EarlyCaseName(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
    return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

// Combine pairs each of the four scans with each of the four moments, which makes 16 cases.
INSTANTIATE_TEST_SUITE_P(Scans, EarlyActionTest,
                         ::testing::Combine(::testing::Values(std::string("normal"), std::string("quick"),
                                                              std::string("sector"), std::string("drive")),
                                            ::testing::Values(std::string("save"), std::string("entered"),
                                                              std::string("engine"), std::string("plugin"))),
                         EarlyCaseName);
// Only the "save" and "plugin" moments are used here, which makes 8 cases. The separate fixture
// class lets the pause test have this shorter list while it shares the code that starts the scans.
INSTANTIATE_TEST_SUITE_P(Scans, EarlyPauseTest,
                         ::testing::Combine(::testing::Values(std::string("normal"), std::string("quick"),
                                                              std::string("sector"), std::string("drive")),
                                            ::testing::Values(std::string("save"), std::string("plugin"))),
                         EarlyCaseName);

// ---- A device that goes away --------------------------------------------------------------------------

class DisconnectTest : public BridgeTest, public ::testing::WithParamInterface<const char*> {};

// A lost device has to show in three ways: the scan ends with the disconnected message and no end
// message, it closes what it had opened, and later saves return a status that means loss.
TEST_P(DisconnectTest, ScanEndsWithDisconnectedAndSavesReportTheLoss) {
    KV_REQUIRE_FAT_MOUNT();
    if (access("/usr/bin/fusefat", X_OK) != 0) GTEST_SKIP() << "needs fusefat to name the device by a link";
    TempDir links;
    LoopDevice loop(MediaDir() + "/fat16.img");
    // The mount table names a link to the device: removing it makes the
    // device's node look gone, while the reads fail as a pulled device's do.
    std::string node = links.Path() + "/node";
    // The link is named as the mount's source, while the reads go to the real loop device.
    // Removing the link makes the listed node disappear, and the device can still be unmounted and
    // detached normally.
    ASSERT_EQ(0, symlink(loop.Node().c_str(), node.c_str()));
    FatMount mount(loop.Node(), node);
    char* path = const_cast<char*>(mount.Path().c_str());
    std::string kind = GetParam();
    if (kind == "quick") KV_REQUIRE_PLUGIN_ENTRY("Fat16Plugin", "QuickScan");
    KVBridgeVolumeScanFn scan = kind == "sector" ? bridge.SectorScan : kind == "quick" ? bridge.QuickScan
                                                                                      : bridge.ScanDrive;
    int descriptors = OpenDescriptorCount();
    // Counting starts with this call: four more reads of the device succeed, and the fifth fails
    // and removes the link. The number has to leave room for the reads before the scan proper, so
    // a change in how the plug-in is chosen may need another value.
    InjectReadError(loop.Node(), 4, node);  // the plug-in choice and the boot sector read first
    scan(path, Recorder::Callback, 0);
    EXPECT_TRUE(ReadErrorFired());
    EXPECT_EQ(descriptors, OpenDescriptorCount()) << "the source is closed";
    std::vector<Message> messages = Recorder::Instance().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(KV_MSG_DISCONNECTED, messages.back().identifier);
    EXPECT_EQ("", EndMessage(messages).identifier) << "no end message goes with a lost device";

    // Saving from the lost device: the status says the device has gone.
    std::string destination = out.Path() + "/lost";
    int status = bridge.KV_RecoverDeletedFiles(3, CStringA(destination.c_str()), 1, KV_FS_FAT16, path, 0, 100);
    // Any of the three statuses counts as loss here. The test of failed saves on a present device
    // rules out the same three, so the two tests have to be changed together.
    EXPECT_TRUE(status == 2 || status == 6 || status == 9) << status;
    status = bridge.KV_RecoverFileFromSector(path, CStringA(destination.c_str()), 0, 0, 100, 0, 100);
    EXPECT_TRUE(status == 2 || status == 6 || status == 9) << status;
    ClearReadError();
}

INSTANTIATE_TEST_SUITE_P(Scans, DisconnectTest, ::testing::Values("normal", "quick", "sector"));

// A loop device whose image file is cut to its first 4 MiB: the sector scan
// ends at the cut with the read error and hands over the hits found before
// it. Detached as well while the mount still holds it (the kernel clears it
// only at the last close), the device has gone: "disconnected" follows the
// results and a save from it reports the loss. Still attached, it is a
// device with a read error: no "disconnected", and a save past the cut fails
// as on a present device.
TEST_F(BridgeTest, ALoopDetachedFromItsCutFileHasGone) {
    KV_REQUIRE_FAT_MOUNT();
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "cut and detached" : "cut, still attached");
        Recorder::Instance().Clear();
        TempDir dir;
        const std::string image = CopyImage("fat16", dir);
        LoopDevice loop(image);
        const std::string node = loop.Node();
        ASSERT_FALSE(node.empty());
        FatMount mount(node);
        char* path = const_cast<char*>(mount.Path().c_str());
        ASSERT_EQ(0, truncate(image.c_str(), 4 << 20));
        if (detach) loop.Detach();  // held by the mount: flagged to be cleared
        RunCapture("blockdev --flushbufs " + node);
        EXPECT_EQ(KV_ERR_READ, bridge.SectorScan(path, Recorder::Callback, 0));
        const std::vector<Message> messages = Recorder::Instance().Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(KV_MSG_FINISHED_ADV_SCAN, EndMessage(messages).identifier) << "the hits before the cut";
        EXPECT_EQ(detach ? 1u : 0u, Recorder::Instance().Count(KV_MSG_DISCONNECTED));
        if (detach) {
            EXPECT_EQ(KV_MSG_DISCONNECTED, messages.back().identifier);
        }

        const std::string destination = out.Path() + (detach ? "/gone" : "/cut");
        const int status = bridge.KV_RecoverFileFromSector(path, CStringA(destination.c_str()), 0, 0,
                                                           (8u << 20) / 512, 0, 4096);
        if (detach) {
            EXPECT_TRUE(status == 2 || status == 6 || status == 9) << status;
        } else {
            EXPECT_EQ(KV_ERR_READ, status);
        }
    }
}

// The application must be able to tell a failed save from a lost device, so each of these failures
// needs a status that is neither 0 nor one of 2, 6 and 9. The calls are made while the array is
// being filled, and the loop only judges what they returned.
TEST_F(BridgeTest, FailedSavesOnAPresentDeviceAreNeverDeviceLost) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume("fat16");
    std::string missingFolder = out.Path() + "/no/such/folder/file";
    struct Case {
        const char* what;
        int status;
    } cases[] = {
        {"kind FAT12", bridge.KV_RecoverDeletedFiles(3, CStringA((out.Path() + "/a").c_str()), 1, KV_FS_FAT12,
                                                     volume.Path(), 0, 100)},
        {"kind HFS", bridge.KV_RecoverDeletedFiles(3, CStringA((out.Path() + "/b").c_str()), 1, KV_FS_HFS,
                                                   volume.Path(), 0, 100)},
        {"no volume", bridge.KV_RecoverDeletedFiles(3, CStringA((out.Path() + "/c").c_str()), 1, KV_FS_FAT16,
                                                    const_cast<char*>(out.Path().c_str()), 0, 100)},
        {"missing folder", bridge.KV_RecoverDeletedFiles(3, CStringA(missingFolder.c_str()), 1, KV_FS_FAT16,
                                                         volume.Path(), 0, 100)},
        {"sector, missing folder", bridge.KV_RecoverFileFromSector(volume.Path(), CStringA(missingFolder.c_str()),
                                                                   0, 0, 100, 0, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(0, c.status);
        EXPECT_TRUE(c.status != 2 && c.status != 6 && c.status != 9) << c.status;
    }
}

// ---- Erasing ------------------------------------------------------------------------------------------

TEST_F(BridgeTest, WipeZeroesAListedFatVolumeAndReportsProgress) {
    // This test really erases, so it works on a copy of the image behind a writable loop device,
    // and the shared media stay as they are for the other tests. The volume is listed before the
    // wipe, as the wipe is meant for a volume that a listing has shown.
    KV_REQUIRE_FAT_MOUNT();
    TempDir dir;
    std::string image = CopyImage("fat16", dir);
    LoopDevice loop(image, false);
    FatMount mount(loop.Node());
    VolumeList* list = bridge.RefreshVolume();
    ASSERT_NE(nullptr, FindVolume(list, mount.Path()));
    int descriptors = OpenDescriptorCount();
    EXPECT_EQ(0, bridge.KV_WipeDrive(Recorder::Callback, const_cast<char*>(mount.Path().c_str()), 0));
    EXPECT_EQ(descriptors, OpenDescriptorCount());
    EXPECT_FALSE(mount.Mounted()) << "the volume is unmounted first";
    std::vector<Message> messages = Recorder::Instance().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(KV_MSG_SECTOR_SCAN_SET_RANGE, messages.front().identifier);
    int64_t advanced = 0;
    for (const Message& m : messages) {
        // A step message stands for 256 sectors of 512 bytes, that is for one piece of 131072
        // bytes.
        if (m.identifier == KV_MSG_BAD_SECTOR_SET_STEP) advanced += 256;
    }
    uint64_t bytes = ReadAll(image).size();
    // The range is counted in whole pieces, rounded up. An image of 16 MiB makes 128 pieces and a
    // range of 32768, and a single byte more would make 129 pieces and 33024. The steps have to
    // add up to the same number even if the last piece is only partly filled.
    EXPECT_EQ(int64_t((bytes + 131071) / 131072 * 256), messages.front().value);
    EXPECT_EQ(messages.front().value, advanced) << "the bar reaches its end";
    // The image is read through the file behind the loop device and not through the bridge. Its
    // length has to be unchanged as well, since a file cut short could also hold nothing but
    // zeros.
    std::string content = ReadAll(image);
    EXPECT_EQ(bytes, content.size());
    EXPECT_EQ(std::string::npos, content.find_first_not_of('\0')) << "the image is not all zeros";
}

TEST_F(BridgeTest, WipeRefusesSystemAndUnlistedDevicesBeforeTouchingThem) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume("fat16");
    TempDir dir;
    // A mount table in which the FAT volume's device also holds "/".
    std::string table = dir.Path() + "/mountinfo";
    {
        // The block closes the stream, and so writes its buffer out, before the bridge reads the
        // table. The added line has the form of the system's own mountinfo and uses the device
        // number of the real loop device, so that one device appears both at its mount folder and
        // at "/".
        std::ofstream out(table);
        out << ReadAll("/proc/self/mountinfo");
        struct stat st;
        ASSERT_EQ(0, stat(volume.loop.Node().c_str(), &st));
        out << "99999 1 " << major(st.st_rdev) << ":" << minor(st.st_rdev) << " / / rw,relatime - vfat "
            << volume.loop.Node() << " rw\n";
    }
    struct Case {
        const char* what;
        std::string mountTable;
        std::string path;
    } cases[] = {
        {"the root as it is", "", "/"},
        {"a FAT volume that holds /", table, "/"},
        {"a folder that is no volume", "", dir.Path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recording unmount and write are in place for every case, so even a wipe that was not
        // refused would change nothing here and would only raise the counters. An empty table name
        // means that no table file is put in place.
        SetSeams(c.mountTable, true);
        Recorder::Instance().Clear();
        VolumeList* list = bridge.RefreshVolume();
        if (!c.mountTable.empty()) {
            // Makes sure that the prepared table is in effect and "/" is listed as FAT16.
            // Otherwise the refusal could come from the file system of the real root, and the case
            // of a FAT volume that holds "/" would not be tested.
            const _driveInfo* root = FindVolume(list, "/");
            ASSERT_NE(nullptr, root);
            ASSERT_STREQ("FAT16", root->fileSystemName) << "the seam's table lists / as the FAT volume";
        }
        int result = bridge.KV_WipeDrive(Recorder::Callback, const_cast<char*>(c.path.c_str()), 0);
        EXPECT_NE(0, result);
        // A failing status is not enough: nothing may have been unmounted, written or announced,
        // so the refusal has to come before the first step of the wipe.
        EXPECT_EQ(0, Seams().unmounts.load());
        EXPECT_EQ(0, Seams().writes.load());
        EXPECT_TRUE(Recorder::Instance().Messages().empty());
    }
    ClearSeams();
    EXPECT_TRUE(volume.mount.Mounted());
}

// An image file that the mount table names as a FAT volume's source, erased
// as listed; once another file has taken its name, refused untouched.
TEST_F(BridgeTest, WipeRefusesASourceReplacedSinceTheListing) {
    // Neither a loop device nor a mount is needed, because the volume exists only in the prepared
    // table, with the image file as its source. That is why this test has no requirement at its
    // start.
    TempDir dir;
    std::string image = CopyImage("fat16", dir);
    std::string mountPath = dir.Path() + "/mnt";
    ASSERT_EQ(0, mkdir(mountPath.c_str(), 0755));
    std::string table = dir.Path() + "/mountinfo";
    {
        std::ofstream out(table);
        out << ReadAll("/proc/self/mountinfo");
        out << "99998 1 0:4095 / " << mountPath << " rw,relatime - vfat " << image << " rw\n";
    }
    SetSeams(table, true);
    // The counters are set to zero each time, because they keep adding up over the wipes. The
    // checks inside are of the kind that goes on after a failure, since a fatal one cannot be used
    // in a lambda that returns a value.
    auto listAndWipe = [&]() {
        Recorder::Instance().Clear();
        Seams().unmounts = 0;
        Seams().writes = 0;
        const _driveInfo* listed = FindVolume(bridge.RefreshVolume(), mountPath);
        EXPECT_NE(nullptr, listed);
        if (listed) {
            EXPECT_STREQ("FAT16", listed->fileSystemName);
        }
        return bridge.KV_WipeDrive(Recorder::Callback, const_cast<char*>(mountPath.c_str()), 0);
    };
    // Shows first that the wipe accepts this source as long as it is unchanged. Without that, the
    // refusals below could have any other cause. The writes are only recorded, so the image keeps
    // its contents.
    EXPECT_EQ(0, listAndWipe());
    EXPECT_EQ(1, Seams().unmounts.load());
    EXPECT_LT(0, Seams().writes.load());

    struct Case {
        const char* what;
        std::function<void()> replace;
    } cases[] = {
        {"another image moved over it",
         [&] {
             // The replacement is a copy of the same image, so its name, size and contents all
             // agree with the listed file. Only which file it is has changed, and the refusal has
             // to rest on that. rename puts it in place in a single step.
             std::string other = CopyImage("fat16", out);
             ASSERT_EQ(0, rename(other.c_str(), image.c_str()));
         }},
        {"a link to another file put in its place",
         [&] {
             std::string other = CopyImage("fat16", out);
             ASSERT_EQ(0, unlink(image.c_str()));
             // The name now leads through a link to another file. Following it would find an
             // ordinary FAT image there, so the wipe must notice that it is not the one that was
             // listed.
             ASSERT_EQ(0, symlink(other.c_str(), image.c_str()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The listing has to come before the replacement, and no other may follow before the wipe,
        // or the bridge would take the new file for the listed one. In the second case this call
        // also takes in the file that the first case left behind.
        listAndWipe();  // the listing sees the file that is there now
        ASSERT_NO_FATAL_FAILURE(c.replace());
        Recorder::Instance().Clear();
        Seams().unmounts = 0;
        Seams().writes = 0;
        EXPECT_EQ(1, bridge.KV_WipeDrive(Recorder::Callback, const_cast<char*>(mountPath.c_str()), 0));
        EXPECT_EQ(0, Seams().unmounts.load());
        EXPECT_EQ(0, Seams().writes.load());
        EXPECT_TRUE(Recorder::Instance().Messages().empty());
    }
    ClearSeams();
}

// The device goes in the middle of the wipe, so the work has already begun: the volume is
// unmounted once and the range is announced before the loss is reported.
TEST_F(BridgeTest, WipeOfADeviceThatGoesReportsDisconnected) {
    KV_REQUIRE_FAT_MOUNT();
    MountedVolume volume("fat16");
    SetSeams("", true);
    // The first three writes succeed and those after them fail with ENXIO, the error of a device
    // that is no longer there. The writes are only recorded, so the shared image is not touched.
    Seams().failWritesAfter = 3;
    ASSERT_NE(nullptr, FindVolume(bridge.RefreshVolume(), volume.mount.Path()));
    // 6 is also the status for saving from a drive that has gone, and here the disconnected
    // message has to be the last one sent.
    EXPECT_EQ(6, bridge.KV_WipeDrive(Recorder::Callback, volume.Path(), 0));
    std::vector<Message> messages = Recorder::Instance().Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(KV_MSG_SECTOR_SCAN_SET_RANGE, messages.front().identifier);
    EXPECT_EQ(KV_MSG_DISCONNECTED, messages.back().identifier);
    EXPECT_EQ(1, Seams().unmounts.load());
    ClearSeams();
}


// ---- Another user's FUSE mounts ---------------------------------------------------------------

namespace {

// /dev/fuse opened by the user for the mounts made while this exists: where
// the machine allows only root (mode 0600), it is opened to all meanwhile and
// given its mode back afterwards (a FUSE daemon keeps the device it opened).
class FuseDeviceForUsers {
public:
    explicit FuseDeviceForUsers(const kvtest::SecondUser& user) {
        if (user.Run("test -r /dev/fuse && test -w /dev/fuse") == 0) return;
        struct stat st;
        if (stat("/dev/fuse", &st) != 0) return;
        mode_ = st.st_mode & 07777;
        changed_ = chmod("/dev/fuse", 0666) == 0;
    }
    ~FuseDeviceForUsers() { Restore(); }
    void Restore() {
        if (changed_) chmod("/dev/fuse", mode_);
        changed_ = false;
    }

private:
    mode_t mode_ = 0;
    bool changed_ = false;
};

// The user's FUSE mount at `path`, unmounted (and its daemon gone) when this goes.
class UserFuseMount {
public:
    UserFuseMount(const kvtest::SecondUser& user, const std::string& source, const std::string& image,
                  const std::string& path)
        : user_(user), path_(path) {
        FuseDeviceForUsers device(user);
        status_ = user.Run("fusefat -o ro,fsname=" + kvtest::ShellQuote(source) + " " + kvtest::ShellQuote(image) +
                           " " + kvtest::ShellQuote(path) + " >/dev/null 2>&1");
        for (int i = 0; i < 100 && !IsMountPoint(path_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~UserFuseMount() {
        for (int i = 0; i < 50 && IsMountPoint(path_); ++i) {
            umount2(path_.c_str(), i < 25 ? 0 : MNT_DETACH);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The user's daemon ends with its mount; the user can only be removed then.
        for (int i = 0; i < 100; ++i) {
            const std::string pids = RunCapture("pgrep -u " + std::to_string(user_.uid()));
            if (pids.empty()) break;
            if (i == 50) {
                std::istringstream in(pids);
                for (pid_t pid; in >> pid;) kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool Mounted() const { return status_ == 0 && IsMountPoint(path_); }

private:
    const kvtest::SecondUser& user_;
    std::string path_;
    int status_ = -1;
};

bool IsFatName(const std::string& name) { return name == "FAT12" || name == "FAT16" || name == "FAT32"; }

}  // namespace

// A user mounts a FAT image of their own with FUSE, its source ("fsname=")
// naming what root holds: a root-only image file, a loop device no one
// mounted, the device of a volume root mounted. The mount is listed for the
// pages to grey (the listing's `reserved` is the user's uid), its claimed
// source is not probed, and neither a scan nor the erase reaches it; root's
// own FUSE mount of a device lists and stays as before, and nothing of
// root's changes.
TEST_F(BridgeTest, AnotherUsersFuseMountNamesNoDeviceToScanOrErase) {
    KV_REQUIRE_FAT_MOUNT();
    if (RunCapture("command -v fusefat").empty()) GTEST_SKIP() << "fusefat (package fusefat) is not installed";
    struct stat helper;
    if (stat("/usr/bin/fusermount", &helper) != 0 || helper.st_uid != 0 || !(helper.st_mode & S_ISUID))
        GTEST_SKIP() << "/usr/bin/fusermount is not setuid root: a user cannot mount with FUSE here";
    kvtest::SecondUser user;
    if (!user.ok()) GTEST_SKIP() << "no second user: " << user.why();

    // Root's: a root-only folder holding a root-only FAT image, a loop device
    // no one mounted, and a loop device that root mounted with fusefat.
    TempDir rootDir, freeDir, mountedDir, userScratch;
    const std::string secret = rootDir.Path() + "/secret.img";
    ASSERT_EQ(0, rename(CopyImage("fat16", rootDir).c_str(), secret.c_str()));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    const std::string freeImage = CopyImage("fat16", freeDir), mountedImage = CopyImage("fat32", mountedDir);
    LoopDevice freeLoop(freeImage, false), mountedLoop(mountedImage, false);
    FatMount rootMount(mountedLoop.Node());
    ASSERT_TRUE(rootMount.Mounted());
    const auto canary = kvtest::TreeSnapshot(rootDir.Path());
    const std::string freeBytes = ReadAll(freeImage), mountedBytes = ReadAll(mountedImage);

    // The user's: a folder with a FAT image of theirs and a mount point.
    const std::string home = userScratch.Path() + "/user";
    ASSERT_EQ(0, chmod(userScratch.Path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    ASSERT_EQ(0, chown(home.c_str(), user.uid(), user.gid()));
    const std::string image = home + "/card.img", mountPath = home + "/mnt";
    ASSERT_EQ(0, rename(CopyImage("fat16", userScratch).c_str(), image.c_str()));
    ASSERT_EQ(0, chown(image.c_str(), user.uid(), user.gid()));
    ASSERT_EQ(0, user.Run("mkdir " + kvtest::ShellQuote(mountPath)));

    const struct Case {
        const char* what;
        std::string source;
    } cases[] = {
        {"a root-only image file", secret},
        {"a loop device no one mounted", freeLoop.Node()},
        {"the device of a volume root mounted", mountedLoop.Node()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserFuseMount mount(user, c.source, image, mountPath);
        ASSERT_TRUE(mount.Mounted()) << "the user's fusefat mount failed";
        VolumeList* list = bridge.RefreshVolume();
        const _driveInfo* listed = FindVolume(list, mountPath);
        ASSERT_NE(nullptr, listed) << "the user's mount is not listed (to be shown greyed)";
        EXPECT_EQ(user.uid(), listed->reserved);
        EXPECT_FALSE(IsFatName(listed->fileSystemName)) << "the claimed source was probed: " << listed->fileSystemName;
        const _driveInfo* root = FindVolume(list, rootMount.Path());
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(0u, root->reserved);
        EXPECT_STREQ("FAT32", root->fileSystemName);

        for (KVBridgeVolumeScanFn scan : {bridge.ScanDrive, bridge.QuickScan, bridge.SectorScan}) {
            Recorder::Instance().Clear();
            EXPECT_NE(0, scan(const_cast<char*>(mountPath.c_str()), Recorder::Callback, 0));
            EXPECT_TRUE(EndMessage(Recorder::Instance().Messages()).records.empty()) << "a scan read the source";
        }
        Recorder::Instance().Clear();
        EXPECT_EQ(1, bridge.KV_WipeDrive(Recorder::Callback, const_cast<char*>(mountPath.c_str()), 0));
        EXPECT_TRUE(Recorder::Instance().Messages().empty());
        EXPECT_TRUE(rootMount.Mounted()) << "root's mount of the device was unmounted";
    }
    EXPECT_EQ(canary, kvtest::TreeSnapshot(rootDir.Path())) << "root's folder or image changed";
    EXPECT_TRUE(ReadAll(freeImage) == freeBytes) << "the loop device no one mounted was written";
    rootMount.Unmount();
    EXPECT_TRUE(ReadAll(mountedImage) == mountedBytes) << "the device root mounted was written";
}
