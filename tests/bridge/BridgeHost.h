// The test host of the bridge: it loads Enginebridge from the application
// folder as the application does, plays the application's callback (every
// message is recorded, and the end-of-scan records are read while they are
// valid), and provides the machinery the tests need: loop devices, read-only
// FAT mounts, the media, an injected read error and the bridge's test seams.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeSeams.h"
#include "KVInterface.h"
#include "TestMedia.h"

namespace kvbridgetest {

// ---- The bridge ---------------------------------------------------------------

struct Bridge {
    void* handle = nullptr;
    KVBridgeVolumeScanFn SectorScan = nullptr, ScanDrive = nullptr, QuickScan = nullptr;
    KVBridgeRecoverDeletedFilesFn KV_RecoverDeletedFiles = nullptr;
    KVBridgeRecoverFileFromSectorFn KV_RecoverFileFromSector = nullptr;
    KVBridgeWipeDriveFn KV_WipeDrive = nullptr;
    KVBridgePauseEventFn KV_PauseEvent = nullptr;
    KVBridgeRefreshVolumeFn RefreshVolume = nullptr;
    KVBridgePhysicalSectorScanFn PhysicalSectorScan = nullptr;
    KVBridgeRecoverDeletedPhysicalFilesFn KV_RecoverDeletedPhysicalFiles = nullptr;
    KVBridgePausePhysicalEventFn KV_PausePhysicalEvent = nullptr;
    KVBridgePysicalRefreshVolumeFn KV_PysicalRefreshVolume = nullptr;

    void* Symbol(const char* name) const;
};

// The bridge, loaded once for the process (RTLD_NOW | RTLD_LOCAL). Sets
// KV_MAIN_BUNDLE to the build's application folder and KV_DRIVE_LINK_PREFIX
// to a folder of the test's own first.
Bridge& TheBridge();
std::string BridgePath();
std::string DriveLinkPrefix();

// ---- The application's callback --------------------------------------------------

struct Message {
    std::string identifier;
    int32_t value = 0;
    std::string text;
    std::vector<void*> records;  // end-of-scan messages: the record pointers
};

// Every message the callback received since the last Clear.
class Recorder {
public:
    static Recorder& Instance();
    static void Callback(_Message1 message, _DataRecoverd* data);

    void Clear();
    std::vector<Message> Messages();
    size_t Count(const std::string& identifier);
    // The last message, or an empty one.
    Message Last();
    // Waits until `predicate` holds for the messages or the timeout passes.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& predicate, int timeoutMs);
    // Runs `hook` inside the callback for every message (null: none). The
    // scan is held while the hook runs.
    void SetHook(std::function<void(const Message&)> hook);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    std::function<void(const Message&)> hook_;
};

// ---- Machines and media -----------------------------------------------------------------

// Why loop devices or FAT mounts cannot be had here; "" when they can.
std::string LoopUnavailableReason();
std::string FatMountUnavailableReason();

#define KV_REQUIRE_LOOP()                                                                \
    do {                                                                                 \
        std::string why_ = ::kvbridgetest::LoopUnavailableReason();                      \
        if (!why_.empty()) GTEST_SKIP() << "loop devices are not available: " << why_;  \
    } while (0)
#define KV_REQUIRE_FAT_MOUNT()                                                                 \
    do {                                                                                       \
        KV_REQUIRE_LOOP();                                                                     \
        std::string why_ = ::kvbridgetest::FatMountUnavailableReason();                        \
        if (!why_.empty()) GTEST_SKIP() << "FAT volumes cannot be mounted: " << why_;          \
    } while (0)

// The bridge media folder (built once per process by make_bridge_media.sh).
const std::string& MediaDir();

struct MediaFile {
    std::string path;    // as written on the volume
    std::string source;  // host file with the same bytes
    bool deleted = false;
    uint64_t firstSector = 0;
};
std::vector<MediaFile> MediaFiles(const std::string& name);

// A scratch folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A copy of a media image in a scratch folder.
std::string CopyImage(const std::string& name, const TempDir& dir);

// A loop device attached by the test (`losetup -f --show`), detached again.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image, bool readOnly = true);
    ~LoopDevice();
    void Detach();
    const std::string& Node() const { return node_; }

private:
    std::string node_;
};

// A read-only mount of a FAT device at a scratch folder; the mount table
// names it `fsname` (fusefat) or the device (the kernel's vfat).
class FatMount {
public:
    FatMount(const std::string& device, const std::string& fsname = "");
    ~FatMount();
    const std::string& Path() const { return path_; }
    bool Mounted() const;
    void Unmount();

private:
    TempDir dir_;
    std::string path_;
};

bool IsMountPoint(const std::string& path);

// ---- Injected read errors ---------------------------------------------------------------

// After `afterReads` further reads of the block device `node` in this
// process, every read of it fails with ENXIO, and `removeFirst` (a symbolic
// link standing for the device's node) is removed at the first failure.
void InjectReadError(const std::string& node, int afterReads, const std::string& removeFirst);
void ClearReadError();
bool ReadErrorFired();

// ---- The bridge's seams --------------------------------------------------------------------

// What the seams saw: unmount and write calls (the recorder never writes).
struct SeamLog {
    std::atomic<int> unmounts{0};
    std::atomic<int> writes{0};
    std::atomic<int> failWritesAfter{-1};  // writes fail with ENXIO after this many (-1 never)
};
SeamLog& Seams();
// Puts the seams in place: a mount table file (or none), and the recording
// unmount and write (or the system's).
void SetSeams(const std::string& mountTable, bool recordDestructive);
void ClearSeams();

// ---- Moments of the bridge's entries --------------------------------------------------------

// While it exists, the gate holds the first thread that reaches `moment`
// (KVBridgeMoment) of the bridge entry `entry`, until the gate is opened or
// destroyed.
class MomentGate {
public:
    MomentGate(const std::string& entry, int moment);
    ~MomentGate();
    MomentGate(const MomentGate&) = delete;
    MomentGate& operator=(const MomentGate&) = delete;
    // Whether a thread reached the moment within the time.
    bool WaitReached(int timeoutMs);
    void Open();

    // The bridge's seam: called at every moment of every entry.
    static void AtMoment(int moment, const char* entry);

private:
    std::string entry_;
    int moment_;
    bool reached_ = false;
    bool held_ = false;
    bool open_ = false;
};

// ---- Small helpers ----------------------------------------------------------------------------

std::string ReadAll(const std::string& path);
using kvtest::OpenDescriptorCount;
std::string RunCapture(const std::string& command, int* status = nullptr);

}  // namespace kvbridgetest
