// Every exported entry of both plug-ins called on an engine that has no
// volume: once before any initialise, and once after an initialise that
// refused a zeroed boot sector (the usual case on a medium to recover).
// No entry may crash, hang or throw; each call runs in a child process of
// its own, on a plug-in that the child loads afresh, so that one fault is
// reported by its entry's name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "PluginPath.h"
#include "TestMedia.h"

using namespace kvtest;

namespace {

// These callbacks do nothing. They give the entries a real function to call, so that a crash
// cannot be put down to a null callback.
void OnFileFound(CStringA, CStringA, CStringA, unsigned long long, unsigned char, CGoodTime, _ULARGE_INTEGER, ULONG32,
                 CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*, wchar_t*, _FindFileStructs*) {}
void OnQuick(CStringA, CStringA, CStringA, unsigned long long, unsigned char, CGoodTime, _ULARGE_INTEGER, ULONG32,
             CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*, wchar_t*, std::vector<_ScanResult>*,
             _FindFileStructs*) {}
void OnScan(CStringA, _ULARGE_INTEGER, ULONG32, _ULARGE_INTEGER, ULONG32, ULONG32, std::vector<_AdvanvedScan>*) {}
void OnPhysical(_tagFindAdvScanFileStruct, int) {}
void OnThumbnail(ThumbInformation*) {}

// What a call gets: the plug-in, the volume whose boot sector is zeroed, and
// a folder for the files a save would create. The engine keeps the device
// path it is given (it does not copy it), so the path's buffer lives as
// long as the call.
struct Call {
    void* plugin;
    std::string volume;
    std::string out;
    // Built from volume, so it must stay declared after it: members are initialised in declaration
    // order. The extra 1 takes in the terminating NUL. Callers set only the first three members
    // and leave this one to its initialiser.
    std::vector<char> path = std::vector<char>(volume.c_str(), volume.c_str() + volume.size() + 1);

    // No check for a missing export here: calling through the null pointer kills the child, and
    // the parent reports that under the name of the entry.
    template <typename Fn>
    Fn Entry(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(plugin, name));
    }
    // The entries take a mutable pointer while the table works on a const Call. The Call objects
    // themselves are not declared const, so casting the const away is well defined.
    char* Volume() const { return const_cast<char*>(path.data()); }
    CStringA Out(const char* name) const { return CStringA((out + "/" + name).c_str()); }
};

// One exported entry with a call that supplies complete arguments. The name also becomes part of
// the trace and of the output folder's name, so it has to be unique within the table.
struct EntryCase {
    const char* name;
    bool fat32Only;
    std::function<int(const Call&)> call;
};

// Fits an export without a result into the table, whose calls all return an int. Coming back at
// all is the success, so the 0 carries no meaning.
int ReturnsVoid(std::function<void()> f) {
    f();
    return 0;
}

// The table of entries to try. It is a static local, built once at the first use, so the returned
// reference stays valid for the whole run. An export that is not listed here is not tested.
const std::vector<EntryCase>& EntryCases() {
    static const std::vector<EntryCase> cases = {
        {"InitialisePlugInD", false,
         [](const Call& c) { return c.Entry<InitialisePlugInDEntry*>("InitialisePlugInD")(c.Volume(), OnFileFound); }},
        {"InitialisePlugInI", false,
         [](const Call& c) {
             return c.Entry<InitialisePlugInIEntry*>("InitialisePlugInI")(CStringA(c.volume.c_str()), OnFileFound);
         }},
        {"InitialisePlugInP", false,
         [](const Call& c) {
             return c.Entry<InitialisePlugInPEntry*>("InitialisePlugInP")(77, MakeULarge(0), OnPhysical);
         }},
        {"DeInitializePlugIn", false,
         [](const Call& c) { return c.Entry<DeInitializePlugInEntry*>("DeInitializePlugIn")(); }},
        {"CallPauseScan", false, [](const Call& c) { return c.Entry<CallPauseScanEntry*>("CallPauseScan")(0); }},
        {"PauseQuickScan", false, [](const Call& c) { return c.Entry<PauseQuickScanEntry*>("PauseQuickScan")(0); }},
        {"CheckFileInFAT", false,
         [](const Call& c) {
             // The entry writes its answer into this string, so it is a named local and not a
             // temporary.
             CStringA text;
             return c.Entry<CheckFileInFATEntry*>("CheckFileInFAT")(MakeULarge(5), CStringA("x"), 10, text);
         }},
        {"SectorScan", false,
         [](const Call& c) { return c.Entry<SectorScanEntry*>("SectorScan")(c.Volume(), OnScan); }},
        {"RecoverFromKnownCluster", false,
         [](const Call& c) {
             // Asks for 5000 bytes from sector 100, an ordinary request that only the absent
             // volume can make fail.
             return c.Entry<RecoverFromKnownClusterEntry*>("RecoverFromKnownCluster")(c.Out("hit"), MakeULarge(0), 0,
                                                                                      MakeULarge(100), 0, 5000);
         }},
        {"ScanDrive", false, [](const Call& c) { return c.Entry<ScanDriveEntry*>("ScanDrive")(); }},
        {"ScanDisk", false, [](const Call& c) { return c.Entry<ScanDiskEntry*>("ScanDisk")(); }},
        {"QuickScan", false, [](const Call& c) { return c.Entry<QuickScanEntry*>("QuickScan")(c.Volume(), OnQuick); }},
        {"RecoverForPreview", false,
         [](const Call& c) {
             return c.Entry<RecoverForPreviewEntry*>("RecoverForPreview")(MakeULarge(3), c.Out("preview"), 0,
                                                                          c.Volume(), CStringA(), 5000);
         }},
        {"RecoverFilePhysical", false,
         [](const Call& c) {
             // The second argument is null on purpose here: the entry has to cope with it as well
             // as with the absent volume.
             return c.Entry<RecoverFilePhysicalEntry*>("RecoverFilePhysical")(c.Out("physical"), nullptr);
         }},
        {"GetClusterChain", false,
         [](const Call& c) {
             // The position and the chain are output arguments; their values are not examined,
             // since only the return from the entry matters in this test.
             _ULARGE_INTEGER sector = MakeULarge(0);
             ULONG32 offset = 0;
             CStringA chain;
             return c.Entry<GetClusterChainEntry*>("GetClusterChain")(c.Volume(), CStringA("DIR\\FILE.TXT"), sector,
                                                                      offset, chain);
         }},
        {"CheckCrossLinks", false,
         [](const Call& c) {
             short percent = 0;
             CStringA chain;
             ULONG32 count = 0;
             return c.Entry<CheckCrossLinksEntry*>("CheckCrossLinks")(MakeULarge(3), CStringA(), 100000, 0, percent,
                                                                      chain, count);
         }},
        {"RecoverFile", false,
         [](const Call& c) {
             // Describes a plausible deleted file: its entry at sector 40, offset 64 (the third
             // 32-byte entry of that sector), 4 sectors long, starting at cluster 3.
             return c.Entry<RecoverFileEntry*>("RecoverFile")(CStringA("A"), CStringA("A long name.txt"), 0, 0, 0,
                                                              CStringA(), CStringA(), MakeULarge(40), 64, 4,
                                                              MakeULarge(3), c.Volume());
         }},
        {"RawFilePreview", false,
         [](const Call& c) {
             // Kept in a named string because the entry receives only a pointer to its characters,
             // which must stay valid until the call returns.
             const std::string temp = c.out + "/temp.dng";
             return c.Entry<RawFilePreviewEntry*>("RawFilePreview")(MakeULarge(3), temp.c_str(), 0, 1, c.Volume(), "",
                                                                    5000, 0, OnThumbnail);
         }},
        // The raw-drive functions, on handles that name no source.
        {"OpenDriveRaw9x", false,
         [](const Call& c) {
             // The path does not exist, so the open has to fail. The handle starts at 0 to have a
             // defined value even if the entry never writes it.
             int handle = 0;
             const int result = c.Entry<OpenDriveRaw9xEntry*>("OpenDriveRaw9x")("/nonexistent/kv", &handle);
             return result;
         }},
        {"OpenDriveRaw", false,
         [](const Call& c) {
             int handle = 0;
             return c.Entry<OpenDriveRawEntry*>("OpenDriveRaw")("/nonexistent/kv", &handle);
         }},
        {"OpenImage", false,
         [](const Call& c) {
             int handle = 0;
             return c.Entry<OpenImageEntry*>("OpenImage")("/nonexistent/kv", &handle);
         }},
        {"CloseDriveRaw9x", false, [](const Call& c) { return c.Entry<CloseDriveRaw9xEntry*>("CloseDriveRaw9x")(-1); }},
        {"CloseDriveRaw", false, [](const Call& c) { return c.Entry<CloseDriveRawEntry*>("CloseDriveRaw")(-1); }},
        {"CloseImage", false, [](const Call& c) { return c.Entry<CloseImageEntry*>("CloseImage")(-1); }},
        {"ReadSectorNT_Ext", false,
         [](const Call& c) {
             unsigned char buffer[512];
             return c.Entry<ReadSectorNT_ExtEntry*>("ReadSectorNT_Ext")(0, MakeULarge(1), buffer, 512);
         }},
        {"ReadSector_Ext", false,
         [](const Call& c) {
             unsigned char buffer[512];
             return c.Entry<ReadSector_ExtEntry*>("ReadSector_Ext")(-1, MakeULarge(1), buffer, 512);
         }},
        {"ReadSector9x", false,
         [](const Call& c) {
             // This entry is given no length, unlike ReadSector_Ext, so the buffer has room for a
             // sector of up to 4096 bytes.
             unsigned char buffer[4096];
             return c.Entry<ReadSector9xEntry*>("ReadSector9x")(0, MakeULarge(1), buffer);
         }},
        {"ReadSector", false,
         [](const Call& c) {
             unsigned char buffer[4096];
             return c.Entry<ReadSectorEntry*>("ReadSector")(-1, MakeULarge(1), buffer);
         }},
        {"SetSectorSize", false,
         [](const Call& c) { return ReturnsVoid([&] { c.Entry<SetSectorSizeEntry*>("SetSectorSize")(512); }); }},
        {"WriteSector9x", false,
         [](const Call& c) {
             // Filled with zeros because the entry may read it as data to write; the buffers of
             // the read entries can stay uninitialised.
             unsigned char buffer[512] = {};
             return c.Entry<WriteSector9xEntry*>("WriteSector9x")(0, MakeULarge(1), buffer, 0);
         }},
        {"WriteSector", false,
         [](const Call& c) {
             unsigned char buffer[512] = {};
             return c.Entry<WriteSectorEntry*>("WriteSector")(0, MakeULarge(1), buffer, 0);
         }},
        {"CloseDiscRaw9x", false, [](const Call& c) { return c.Entry<CloseDiscRaw9xEntry*>("CloseDiscRaw9x")(); }},
        {"CloseDiscRaw", false, [](const Call& c) { return c.Entry<CloseDiscRawEntry*>("CloseDiscRaw")(); }},
        {"OpenDiscRaw", false, [](const Call& c) { return c.Entry<OpenDiscRawEntry*>("OpenDiscRaw")(); }},
        {"GetDiscParameters", false,
         [](const Call& c) { return c.Entry<GetDiscParametersEntry*>("GetDiscParameters")(); }},
        {"ReadSectorImage", false, [](const Call& c) { return c.Entry<ReadSectorImageEntry*>("ReadSectorImage")(); }},
        {"WriteSectorImage", false,
         [](const Call& c) { return c.Entry<WriteSectorImageEntry*>("WriteSectorImage")(); }},
        {"ReadPhysicalSector", false,
         [](const Call& c) { return c.Entry<ReadPhysicalSectorEntry*>("ReadPhysicalSector")(); }},
        {"LockVolume9x", false, [](const Call& c) { return c.Entry<LockVolume9xEntry*>("LockVolume9x")(); }},
        {"UnlockVolume9x", false, [](const Call& c) { return c.Entry<UnlockVolume9xEntry*>("UnlockVolume9x")(); }},
        {"ReadDiskGeometry9x", false,
         [](const Call& c) { return c.Entry<ReadDiskGeometry9xEntry*>("ReadDiskGeometry9x")(); }},
        {"ReadDiskGeometry", false,
         [](const Call& c) { return c.Entry<ReadDiskGeometryEntry*>("ReadDiskGeometry")(); }},
        {"DllMain", false, [](const Call& c) { return c.Entry<DllMainEntry*>("DllMain")(0, 0, nullptr); }},
        // The entries of Fat32Plugin alone.
        {"InitialisePlugInPhy", true,
         [](const Call& c) {
             // With useDevicePath 0 the drive number decides, so the null path must not be read.
             // The fixture's link prefix points into a folder without a "disk77", so the drive
             // does not exist.
             return c.Entry<InitialisePlugInPhyEntry*>("InitialisePlugInPhy")(nullptr, 0, 77, OnFileFound);
         }},
        {"InitRawPreview", true,
         [](const Call& c) { return c.Entry<InitRawPreviewEntry*>("InitRawPreview")(nullptr, 0, OnFileFound); }},
        {"GetNumRootDirEntries", true,
         [](const Call& c) { return c.Entry<GetNumRootDirEntriesEntry*>("GetNumRootDirEntries")(); }},
        {"PhysicalSectorScan", true,
         [](const Call& c) {
             return c.Entry<PhysicalSectorScanEntry*>("PhysicalSectorScan")(77, 512, 1000, CStringA("disk"), 0, OnScan);
         }},
        {"PhysicalDriveRecover", true,
         [](const Call& c) {
             // The opposite combination: useDevicePath is 1 but the path is null.
             return c.Entry<PhysicalDriveRecoverEntry*>("PhysicalDriveRecover")(
                 nullptr, 1, 77, 512, c.Out("drive"), MakeULarge(0), 0, MakeULarge(100), 0, 5000);
         }},
    };
    return cases;
}

// How a call in a child process ended.
struct Outcome {
    // When this is true, result is valid and how is empty. When it is false, how holds the reason
    // and result keeps its 0.
    bool returned = false;  // the child returned from the entry and exited normally
    int result = 0;         // the entry's result
    std::string how;        // otherwise: what ended the child
};

// Runs `entry` in a child that loads `plugin` afresh and, when `refusedFirst`,
// initialises it on the zeroed volume first (which must be refused).
Outcome RunInChild(const std::string& plugin, const EntryCase& entry, bool refusedFirst, const std::string& volume,
                   const std::string& out) {
    int pipeFds[2];
    Outcome outcome;
    if (pipe(pipeFds) != 0) {
        outcome.how = "no pipe";
        return outcome;
    }
    const pid_t pid = fork();
    // The child leaves by _exit on every path. A plain return would carry on with the test loop in
    // a second process, and exit would flush output buffers copied from the parent and run its
    // exit handlers.
    if (pid == 0) {
        close(pipeFds[0]);
        alarm(60);  // a hang ends the child with SIGALRM
        void* handle = dlopen(PluginPath(plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
        // The child's own exit codes appear in the failure text and tell the stages apart: 100 the
        // plug-in did not load, 101 the zeroed boot sector was not refused as expected, 102 the
        // result could not be sent.
        if (!handle) _exit(100);
        Call call{handle, volume, out};
        if (refusedFirst) {
            // The same Call object is used for this and for the entry under test, because the
            // engine keeps the pointer to the path it gets here.
            if (call.Entry<InitialisePlugInDEntry*>("InitialisePlugInD")(call.Volume(), nullptr) != KV_ERR_NOT_THIS_FAT)
                _exit(101);
        }
        const int result = entry.call(call);
        if (write(pipeFds[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(102);
        _exit(0);
    }
    // The parent must give up its copy of the write end before it reads. Otherwise a child that
    // dies without writing would never produce an end of file, and the read would wait for ever.
    close(pipeFds[1]);
    int status = 0;
    int result = 0;
    // Waits until the result arrives or the child is gone. A child that ended early gives 0 bytes,
    // so got is false.
    const bool got = read(pipeFds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(pipeFds[0]);
    // Needed even after a complete read: it collects the exit status and keeps finished children
    // from piling up over the many calls.
    waitpid(pid, &status, 0);
    // All three conditions count: a full result followed by a crash, or a normal exit without a
    // result, is not a return.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && got) {
        outcome.returned = true;
        outcome.result = result;
    } else if (WIFSIGNALED(status)) {
        // A hang ends up here too, reported as the alarm signal after 60 seconds.
        outcome.how = std::string("signal ") + strsignal(WTERMSIG(status));
    } else {
        outcome.how = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return outcome;
}

// Makes the damaged volume and the environment once per test. The children inherit both variables
// through fork, so they are set in the parent before any child starts.
class UnreadyEngine : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvunready.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        volume_ = dir_ + "/zeroed.img";
        // A real FAT32 volume whose boot sector has been wiped.
        ASSERT_EQ(0, RunCommand("mkfs.fat -F 32 -S 512 -s 1 -i 4b56f001 -C " + ShellQuote(volume_) +
                                " 34000 >/dev/null 2>&1 && dd if=/dev/zero of=" + ShellQuote(volume_) +
                                " bs=512 count=1 conv=notrunc status=none")
                         .exitStatus);
        setenv("KV_MAIN_BUNDLE", KV_PLUGINS_DIR "/../..", 1);
        // Sends every drive number to a link in the temporary folder, where none is made, so no
        // real drive of the machine can be opened by number.
        setenv("KV_DRIVE_LINK_PREFIX", (dir_ + "/disk").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KV_DRIVE_LINK_PREFIX");
        // The write permission is restored first, since what the entries leave behind may be
        // read-only.
        RunCommand("chmod -R u+w " + ShellQuote(dir_) + "; rm -rf " + ShellQuote(dir_));
    }
    std::string dir_, volume_;
};

TEST_F(UnreadyEngine, NoEntryCrashesWithoutAVolume) {
    // Every entry runs twice per plug-in, once on a fresh engine and once after the refused
    // initialise, because the two leave the engine in different states.
    for (const char* plugin : {"Fat16Plugin", "Fat32Plugin"}) {
        for (bool refusedFirst : {false, true}) {
            for (const EntryCase& entry : EntryCases()) {
                // Fat16Plugin does not export these, so the lookup would give null and the call
                // would be reported as a crash.
                if (entry.fat32Only && std::string(plugin) != "Fat32Plugin") continue;
                SCOPED_TRACE(testing::Message() << plugin << " " << entry.name
                                                << (refusedFirst ? " after a refused boot sector"
                                                                 : " before any initialise"));
                // Each call gets a folder of its own. A save refuses to replace an existing file,
                // so a leftover from another call would change the path that the entry takes.
                const std::string out = dir_ + "/out-" + plugin + (refusedFirst ? "-refused-" : "-fresh-") + entry.name;
                ASSERT_EQ(0, mkdir(out.c_str(), 0700));
                const Outcome outcome = RunInChild(plugin, entry, refusedFirst, volume_, out);
                // For the other entries any result is accepted, errors included. The test is about
                // coming back, not about the answer.
                EXPECT_TRUE(outcome.returned) << outcome.how;
                // This result doubles as a count, so a caller could take a failure for a number of
                // entries. That is why it alone is checked by value, and why the expected code
                // depends on what happened before.
                if (std::string(entry.name) == "GetNumRootDirEntries") {
                    // No root chain to count: a failure code, which no count
                    // (a multiple of 16) can be.
                    EXPECT_EQ(refusedFirst ? KV_ERR_NOT_THIS_FAT : KV_ERR_READ, outcome.result);
                }
            }
        }
    }
}

// An exception thrown inside an entry (here by the caller's own callback,
// as the first found file is reported) stops at the entry: a failed
// allocation answers ENOMEM, anything else 3.
std::string g_throw;
// Throws only on the message that reports the number of files. All others pass, so the same
// callback can be handed to the initialise, which has to succeed first. g_throw selects the
// exception: "bad_alloc" for the failed allocation, any other text for the runtime error.
void ThrowingCallback(CStringA message, CStringA, CStringA, unsigned long long, unsigned char, CGoodTime,
                      _ULARGE_INTEGER, ULONG32, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*,
                      wchar_t*, _FindFileStructs*) {
    if (std::string(message.c_str()) != KV_MSG_NO_OF_FILES) return;
    if (g_throw == "bad_alloc") throw std::bad_alloc();
    throw std::runtime_error("thrown by the caller");
}

// Runs in the test's own process and not in a child, because EXPECT_NO_THROW has to see whatever
// leaves the entry.
TEST(PluginEntries, NoExceptionCrossesAnEntry) {
    const std::string media = std::getenv("KV_SCAN_MEDIA") ? std::getenv("KV_SCAN_MEDIA") : KV_SCAN_MEDIA_DIR;
    if (access((media + "/manifest.txt").c_str(), R_OK) != 0) GTEST_SKIP() << "no scan media in " << media;
    const struct {
        const char* plugin;
        const char* volume;
    } volumes[] = {{"Fat16Plugin", "fat16-b512-s4"}, {"Fat32Plugin", "fat32-b512-s1"}};
    for (const auto& v : volumes) {
        void* plugin = dlopen(PluginPath(v.plugin).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, plugin) << dlerror();
        // No files are saved here, so the output folder is empty. The object lives through both
        // rounds and so keeps the path buffer valid for the engine.
        Call call{plugin, media + "/" + v.volume + "/image.img", ""};
        for (const char* kind : {"bad_alloc", "runtime_error"}) {
            SCOPED_TRACE(std::string(v.plugin) + ", " + kind);
            g_throw = kind;
            // Repeated in each round because the previous one ended with a de-initialise. It also
            // hands over the callback, since ScanDrive takes no arguments.
            ASSERT_EQ(0, call.Entry<InitialisePlugInDEntry*>("InitialisePlugInD")(call.Volume(), ThrowingCallback));
            // Neither expected code is -1, so if the assignment never happens the comparison below
            // fails as well.
            int result = -1;
            EXPECT_NO_THROW(result = call.Entry<ScanDriveEntry*>("ScanDrive")());
            EXPECT_EQ(g_throw == "bad_alloc" ? ENOMEM : KV_ERR_READ, result);
            // Called even though the scan was cut short, so that the second exception starts from
            // an engine without a volume.
            call.Entry<DeInitializePlugInEntry*>("DeInitializePlugIn")();
        }
        // The plug-in stays loaded, as the other tests keep theirs: what it
        // holds until it is unloaded is no leak.
    }
}

}  // namespace
