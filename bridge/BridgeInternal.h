// Internals of the bridge Enginebridge, shared by its source files.
//
// The bridge loads Fat16Plugin and Fat32Plugin from its own PlugIns folder,
// lists volumes (the mount table) and whole drives (sysfs), picks the plug-in
// whose boot-sector test accepts a volume, runs the plug-in operations one at
// a time, and turns the plug-ins' callbacks into the application's one
// callback. Nothing here writes to a medium except the erase (BridgeWipe.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeSeams.h"
#include "KVInterface.h"

#define KV_BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace kvbridge {

// Codes of the bridge's own failures (errno values, like the engine's open
// errors). None of them is 2, 6 or 9, which the application reads as "the
// device has gone".
constexpr int kErrNotSupported = 38;  // ENOSYS: a plug-in entry that does not exist (yet)
constexpr int kErrNoVolume = 19;      // ENODEV: the path is no mounted volume, or no drive
constexpr int kErrRefused = 1;        // EPERM: the erase refused the device
constexpr int kErrNoPlugin = 79;      // ELIBACC: a plug-in could not be loaded

// Prints one diagnostic line on the standard output ("Enginebridge: ...").
void Diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text kept alive for the life of the process: records and the engine keep
// pointers to the texts the bridge hands them. Equal texts share one copy.
const char* Intern(const std::string& text);
char* InternMutable(const std::string& text);

// Clamps to the signed 32-bit value of a message.
inline int32_t ClampToInt32(uint64_t value) {
    return value > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(value);
}
inline uint32_t ClampToUint32(uint64_t value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// ---- Plug-ins (BridgePlugins.cpp) ----------------------------------------------

enum class PluginId { Fat16 = 0, Fat32 = 1 };
const char* PluginName(PluginId id);

// The address of a plug-in entry, looked up when it is used; null (with a
// diagnostic) when the plug-in cannot be loaded or does not export it.
void* PluginEntry(PluginId id, const char* name);

// The entry `name` of a plug-in as a pointer to its function type
// (KVInterface.h): PLUGIN_ENTRY(id, ScanDrive) is a ScanDriveEntry*.
template <typename F>
F* Entry(PluginId id, const char* name) {
    return reinterpret_cast<F*>(PluginEntry(id, name));
}
#define PLUGIN_ENTRY(id, name) ::kvbridge::Entry<name##Entry>((id), #name)

// Closes the plug-in's source (DeInitializePlugIn); every operation ends so.
void CloseSource(PluginId id);

// The plug-in whose boot-sector test accepts the device (Fat32Plugin first: a
// small FAT32 volume passes both tests). Returns 0 and sets `chosen`; 4 when
// neither accepts it; or the open's error code. Leaves both sources closed.
int ChoosePlugin(char* deviceNode, PluginId& chosen);
int ChoosePluginNow(char* deviceNode, PluginId& chosen);  // the same, not remembered

// The plug-ins' last answer for a device (ChoosePlugin's result, 0 or 4),
// for a listing made while an operation holds the plug-ins.
bool LastChoice(const char* deviceNode, int& result, PluginId& chosen);

// Every plug-in operation runs under this lock, one at a time (the plug-ins'
// engines and their module-wide state allow no more). Pause and stop do not
// take it.
std::mutex& EngineLock();

// ---- The running scan, for pause, resume and stop (BridgeRelay.cpp) -----------

enum class ScanKind { Normal, Quick, Sector, Physical };

// A scan entry registers as soon as it is called (RegisterScan, before it
// waits for the engine): from then on pause, resume and stop are meant for
// it. Holding the engine, it begins (BeginScan: its messages go to
// `callback`), names its device and its plug-in (SetScanPlugin once the
// plug-in's scan state is as the scan starts with: an action kept until then
// is applied), and ends (EndScan). Ticket 0 begins an operation that is no
// scan (the erase): its messages are relayed, pause does not reach it.
uint64_t RegisterScan();
void BeginScan(uint64_t ticket, ScanKind kind, CallUserInterfaceCallback callback);
void SetScanPlugin(PluginId id);
void SetScanDevice(const char* deviceNode);  // an interned text: the scan's device node
void EndScan(uint64_t ticket);
void SendPauseAction(int action);

// The callbacks given to the plug-ins: they relay to the application.
void FileFoundRelay(CStringA message, CStringA code, CStringA text, unsigned long long firstCluster,
                    unsigned char isDirectory, CGoodTime created, _ULARGE_INTEGER entrySector, ULONG32 value,
                    CStringA longName, CGoodTime modified, ULONG32 size, char* devicePath, CStringA imagePath,
                    wchar_t* wideName, wchar_t* widePath, wchar_t* wideLongName, _FindFileStructs* results);
void QuickScanRelay(CStringA message, CStringA code, CStringA text, unsigned long long firstCluster,
                    unsigned char isDirectory, CGoodTime created, _ULARGE_INTEGER entrySector, ULONG32 value,
                    CStringA longName, CGoodTime modified, ULONG32 size, char* devicePath, CStringA imagePath,
                    wchar_t* wideName, wchar_t* widePath, wchar_t* wideLongName,
                    std::vector<_ScanResult>* scanResults, _FindFileStructs* results);
void ScanRelay(CStringA message, _ULARGE_INTEGER a, ULONG32 b, _ULARGE_INTEGER c, ULONG32 d, ULONG32 e,
               std::vector<_AdvanvedScan>* results);

// Sends one message of the bridge's own (the erase) to the running callback.
void SendToApplication(const char* identifier, int32_t value, const char* text = "",
                       _DataRecoverd* data = nullptr);

// Whether the running scan relayed "disconnected".
bool ScanDisconnected();

// The quick-scan record of one engine entry of a scan of `deviceNode`: its
// name and directory path (relative to the volume) go to the two strings,
// which the caller keeps for the record.
void FillQuickRecord(const _ScanResult& entry, uint32_t bytesPerSector, const char* deviceNode, std::string& name,
                     std::string& directoryPath, QuickScanFileRecord& record);

// ---- Volumes (BridgeVolumes.cpp) ---------------------------------------------

struct MountEntry {
    int mountId = 0;
    std::string mountPath;
    std::string fileSystemType;
    std::string source;
    std::string root;
    std::string superOptions;  // the file system's options, the mount table's last field
    dev_t device = 0;  // the mount's device number (major:minor of the mount table)
};

// Who made a FUSE mount whose source the bridge must not take as a device
// (KVFuseMountMaker, KVFuseMounts.h): 0 when the source is to be trusted;
// otherwise the uid of the user who made it (0xFFFFFFFF when unknown). Such a
// mount's source is never opened, probed, scanned or erased.
uint32_t UntrustedMountOwner(const MountEntry& entry);

// The mount table (/proc/self/mountinfo, or the test seam's file), in order.
std::vector<MountEntry> ReadMountTable(bool* ok = nullptr);

// The device node of a volume given by its mount path (symbolic links
// resolved); the remembered one when the volume is no longer mounted. Empty
// when the path was never a mounted volume.
std::string DeviceOfVolume(const char* volumePath, bool* stillMounted = nullptr);

// Whether a device node still names a present device: the node exists and,
// for a block device, has a medium of non-zero size (a loop device detached
// while held open, whose backing file no longer covers it, has none).
bool DeviceStillThere(const std::string& node);

// What a device node names: a block device by its device number, an image
// file by its file system and inode. Two paths to one device compare equal.
struct NodeIdentity {
    bool block = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NodeIdentity& other) const {
        return block == other.block && device == other.device && inode == other.inode;
    }
    bool operator!=(const NodeIdentity& other) const { return !(*this == other); }
};
NodeIdentity NodeIdentityOf(const struct stat& st);

// The file-system name the last volume listing gave a mount path ("" when it
// was not listed), with the mount's id and source at that time and what the
// source named then.
struct ListedVolume {
    std::string fileSystemName;
    std::string source;
    int mountId = -1;
    NodeIdentity node;
    uint32_t untrustedOwner = 0;  // UntrustedMountOwner of the mount listed
};
ListedVolume LastListedVolume(const std::string& mountPath);

// The FAT rule (cluster count) on a boot sector: "FAT12", "FAT16", "FAT32",
// or "" when the sector is no FAT boot sector.
std::string FatKindByRule(const unsigned char* sector, size_t bytes);

VolumeList* RefreshVolumes();

// ---- Drives (BridgeDrives.cpp) -------------------------------------------------

// The kernel node ("/dev/loop0") of drive "disk" + number from the current
// table; "" when no such drive is attached. Makes sure its link is in place.
std::string DriveNodeForNumber(int number);
// The link path "/dev/disk" + number (the prefix moved by KV_DRIVE_LINK_PREFIX).
std::string DriveLinkPath(int number);

DriveList* RefreshDrives();

// ---- Erase (BridgeWipe.cpp) ------------------------------------------------------

int WipeVolume(CallUserInterfaceCallback callback, const char* volumePath);

// ---- Test seams (BridgePlugins.cpp) --------------------------------------------------

// The seams a test host put in place (BridgeSeams.h); every member null in
// the application.
KVBridgeSeams TestSeams();

}  // namespace kvbridge
