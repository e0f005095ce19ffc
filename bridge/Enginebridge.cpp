// The nineteen entry points of Enginebridge, in the order the application
// binds them. Each scan and copy runs one plug-in operation under the engine
// lock, leaves the engine's state as the next operation needs it (scan state
// 0 before a sector scan, the quick scan's pause byte 0 before a quick scan)
// and closes the plug-in's source at its end.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "BridgeInternal.h"

using namespace kvbridge;

namespace {

// Maps a copy's engine result to the recover status the application reads:
// 0 saved; 2, 6 or 9 exactly when the device has gone (1006 becomes 9, any
// other failure on a gone device 6); every other failure a code that is none
// of 2, 6 and 9 (3 for a read failure on a device that is still there).
int RecoverStatus(int result, const std::string& deviceNode) {
    if (result == 0) return 0;
    if (!DeviceStillThere(deviceNode)) {
        if (result == 2 || result == 6) return result;
        return result == KV_ERR_DEVICE_GONE ? 9 : 6;
    }
    if (result == 2 || result == 6 || result == 9 || result == KV_ERR_DEVICE_GONE) return KV_ERR_READ;
    return result;
}

// Keeps errno as a plug-in's copy left it (the system's reason of a failed
// write or create) across the bridge's own cleanup, until the entry returns.
class KeptErrno {
public:
    KeptErrno() : error_(errno) {}
    ~KeptErrno() { errno = error_; }
    void Take() { error_ = errno; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int error_;
};

// Tells a test host's seam that `entry` has reached `moment`.
void AtMoment(KVBridgeMoment moment, const char* entry) {
    if (auto seam = TestSeams().moment) seam(moment, entry);
}

// Holds the engine for one operation: plug-in operations run one at a time.
class EngineHold {
public:
    explicit EngineHold(const char* entry) : guard_(EngineLock()) { AtMoment(KV_BRIDGE_MOMENT_ENGINE_TAKEN, entry); }

private:
    std::lock_guard<std::mutex> guard_;
};

// One call of a scan entry, registered for pause, resume and stop from the
// moment the entry is called until it returns.
class ScanCall {
public:
    explicit ScanCall(const char* entry) : entry_(entry), ticket_(RegisterScan()) {
        AtMoment(KV_BRIDGE_MOMENT_ENTERED, entry);
    }
    ~ScanCall() { EndScan(ticket_); }
    ScanCall(const ScanCall&) = delete;
    ScanCall& operator=(const ScanCall&) = delete;
    // Holding the engine: the scan starts, its messages go to `callback`.
    void Begin(ScanKind kind, CallUserInterfaceCallback callback) { BeginScan(ticket_, kind, callback); }
    // The plug-in is reset as the scan starts with; its scan entry comes next.
    void PluginReady(PluginId plugin) {
        SetScanPlugin(plugin);
        AtMoment(KV_BRIDGE_MOMENT_PLUGIN_READY, entry_);
    }

private:
    const char* entry_;
    uint64_t ticket_;
};

// The device of a volume for an operation; a diagnostic when there is none.
std::string VolumeDevice(const char* entry, const char* volumePath) {
    std::string device = DeviceOfVolume(volumePath);
    if (device.empty())
        Diagnostic("%s: %s is no mounted volume", entry, volumePath ? volumePath : "(null)");
    return device;
}

// A scan that a read failure ended early, once its source is closed: when the
// device has gone by now and the plug-in's own probe (made while it still held
// the device) did not say so, the application is told, after whatever the
// scan handed over.
void ReportLossAfterScan(int result, const std::string& node) {
    if (KVScanEndedByReadFailure(result) && !ScanDisconnected() && !DeviceStillThere(node))
        SendToApplication(KV_MSG_DISCONNECTED, 0);
}

// Runs one scan of a volume: picks the plug-in, then `run` with the chosen
// plug-in and the device node. Diagnostics for a failure before any message.
template <typename Run>
int RunVolumeScan(const char* entry, ScanKind kind, char* volumePath, CallUserInterfaceCallback callback,
                  Run run) {
    ScanCall call(entry);
    EngineHold engine(entry);
    call.Begin(kind, callback);
    int result = kErrNoVolume;
    std::string device = VolumeDevice(entry, volumePath);
    if (!device.empty()) {
        char* node = InternMutable(device);
        SetScanDevice(node);
        PluginId plugin;
        result = ChoosePlugin(node, plugin);
        if (result == 0) {
            result = run(call, plugin, node);
            CloseSource(plugin);
            ReportLossAfterScan(result, device);
        } else {
            Diagnostic("%s: %s (%s) is accepted by neither plug-in (%d)", entry, volumePath, node, result);
        }
    }
    return result;
}

void ReportScanEnd(const char* entry, PluginId plugin, int result) {
    if (result != 0 && result != KV_FREE_NOT_TESTED)
        Diagnostic("%s: %s ended with %d", entry, PluginName(plugin), result);
}

}  // namespace

// 1. Sector scan of a volume.
KV_BRIDGE_EXPORT int SectorScan(char* volumePath, CallUserInterfaceCallback callback, int) {
    return RunVolumeScan("SectorScan", ScanKind::Sector, volumePath, callback,
                         [](ScanCall& call, PluginId plugin, char* node) {
        auto scan = PLUGIN_ENTRY(plugin, SectorScan);
        auto reset = PLUGIN_ENTRY(plugin, CallPauseScan);
        if (!scan || !reset) return kErrNotSupported;
        reset(KV_SCAN_RUN);  // a stopped scan leaves 2, which would end this one at once
        call.PluginReady(plugin);
        int result = scan(node, ScanRelay);
        ReportScanEnd("SectorScan", plugin, result);
        return result;
    });
}

// 2. Never called by the application.
KV_BRIDGE_EXPORT int KV_ScanSector() {
    Diagnostic("KV_ScanSector is not used; nothing done");
    return kErrNotSupported;
}

// 3. Normal scan.
KV_BRIDGE_EXPORT int ScanDrive(char* volumePath, CallUserInterfaceCallback callback, int) {
    return RunVolumeScan("ScanDrive", ScanKind::Normal, volumePath, callback,
                         [](ScanCall& call, PluginId plugin, char* node) {
        auto init = PLUGIN_ENTRY(plugin, InitialisePlugInD);
        auto scan = PLUGIN_ENTRY(plugin, ScanDrive);
        if (!init || !scan) return kErrNotSupported;
        int result = init(node, FileFoundRelay);
        if (result != 0) {
            Diagnostic("ScanDrive: %s cannot initialise on %s (%d)", PluginName(plugin), node, result);
            return result;
        }
        call.PluginReady(plugin);  // the initialise set the scan state to 0
        result = scan();
        ReportScanEnd("ScanDrive", plugin, result);
        return result;
    });
}

// 4. Saving a file of a normal or quick scan.
KV_BRIDGE_EXPORT int KV_RecoverDeletedFiles(uint64_t firstCluster, CStringA destination, uint32_t extra,
                                            uint16_t fileSystemKind, char* volumePath, int, uint32_t size) {
    EngineHold engine("KV_RecoverDeletedFiles");
    PluginId plugin;
    if (fileSystemKind == KV_FS_FAT16) {
        plugin = PluginId::Fat16;
    } else if (fileSystemKind == KV_FS_FAT32) {
        plugin = PluginId::Fat32;
    } else {
        Diagnostic("KV_RecoverDeletedFiles: no plug-in reads file-system kind %u", fileSystemKind);
        return KV_ERR_NOT_THIS_FAT;
    }
    std::string device = VolumeDevice("KV_RecoverDeletedFiles", volumePath);
    if (device.empty()) return kErrNoVolume;
    auto recover = PLUGIN_ENTRY(plugin, RecoverForPreview);
    if (!recover) return kErrNotSupported;
    int result = recover(MakeULarge(firstCluster), destination, extra, InternMutable(device), CStringA(), size);
    const KeptErrno kept;
    CloseSource(plugin);
    int status = RecoverStatus(result, device);
    if (status != 0)
        Diagnostic("KV_RecoverDeletedFiles: %s: %s gave %d (status %d)", destination.c_str(), PluginName(plugin),
                   result, status);
    return status;
}

// 5. Saving a hit of a volume sector scan.
KV_BRIDGE_EXPORT int KV_RecoverFileFromSector(char* volumePath, CStringA destination, uint64_t, uint32_t,
                                              uint64_t startSector, uint32_t, uint32_t size) {
    EngineHold engine("KV_RecoverFileFromSector");
    KeptErrno kept;
    std::string device = VolumeDevice("KV_RecoverFileFromSector", volumePath);
    if (device.empty()) return kErrNoVolume;
    char* node = InternMutable(device);
    PluginId plugin;
    int result = ChoosePlugin(node, plugin);
    if (result == 0) {
        auto init = PLUGIN_ENTRY(plugin, InitialisePlugInD);
        auto recover = PLUGIN_ENTRY(plugin, RecoverFromKnownCluster);
        if (!init || !recover) {
            result = kErrNotSupported;
        } else if ((result = init(node, nullptr)) == 0) {
            result = recover(destination, MakeULarge(0), 0, MakeULarge(startSector), 0, size);
        }
        kept.Take();
        CloseSource(plugin);
    }
    int status = RecoverStatus(result, device);
    if (status != 0)
        Diagnostic("KV_RecoverFileFromSector: %s: %d (status %d)", destination.c_str(), result, status);
    return status;
}

// 6. Erasing a FAT volume.
KV_BRIDGE_EXPORT int KV_WipeDrive(CallUserInterfaceCallback callback, char* volumePath, int) {
    EngineHold engine("KV_WipeDrive");
    BeginScan(0, ScanKind::Normal, callback);  // routes the erase's messages; pause does not reach it
    int result = WipeVolume(callback, volumePath);
    EndScan(0);
    return result;
}

// 7, 8. Never called by the application.
KV_BRIDGE_EXPORT int KV_CallFormatDrive() {
    Diagnostic("KV_CallFormatDrive is not used; nothing done");
    return kErrNotSupported;
}

KV_BRIDGE_EXPORT int KV_CancelEvent() {
    Diagnostic("KV_CancelEvent is not used; nothing done");
    return kErrNotSupported;
}

// 9. Pause (1), resume (0) and stop (2) of the running scan, whatever the path.
KV_BRIDGE_EXPORT void KV_PauseEvent(char*, int action) { SendPauseAction(action); }

// 10. Never called: the records the bridge hands over stay until the next
// scan of their kind, and nothing frees them on demand.
KV_BRIDGE_EXPORT void KV_FreeMemory() {}

// 11. Quick scan.
KV_BRIDGE_EXPORT int QuickScan(char* volumePath, CallUserInterfaceCallback callback, int) {
    return RunVolumeScan("QuickScan", ScanKind::Quick, volumePath, callback,
                         [](ScanCall& call, PluginId plugin, char* node) {
        auto scan = PLUGIN_ENTRY(plugin, QuickScan);
        auto pauseByte = PLUGIN_ENTRY(plugin, PauseQuickScan);
        if (!scan || !pauseByte) return kErrNotSupported;
        pauseByte(0);  // a stopped quick scan leaves 2, and no initialise form resets it
        call.PluginReady(plugin);  // actions reach it from its first message, after its own reset
        int result = scan(node, QuickScanRelay);
        ReportScanEnd("QuickScan", plugin, result);
        return result;
    });
}

// 12. Never called by the application.
KV_BRIDGE_EXPORT VolumeList* KY_ReadVolume() {
    static VolumeList none{-1, nullptr};
    Diagnostic("KY_ReadVolume is not used; nothing done");
    return &none;
}

// 13. The volume list.
KV_BRIDGE_EXPORT VolumeList* RefreshVolume() { return RefreshVolumes(); }

// 14. Never called by the application.
KV_BRIDGE_EXPORT DriveList* KV_PysicalVolumeList() {
    static DriveList none{-1, nullptr};
    Diagnostic("KV_PysicalVolumeList is not used; nothing done");
    return &none;
}

// 15. Sector scan of a whole drive, opened by the engine through its link.
KV_BRIDGE_EXPORT int PhysicalSectorScan(int driveNumber, int bytesPerSector, uint32_t sectorCount,
                                        CallUserInterfaceCallback callback, CStringA driveType,
                                        uint32_t firstSector, int) {
    ScanCall call("PhysicalSectorScan");
    EngineHold engine("PhysicalSectorScan");
    call.Begin(ScanKind::Physical, callback);
    int result = kErrNoVolume;
    if (DriveNodeForNumber(driveNumber).empty()) {
        Diagnostic("PhysicalSectorScan: disk%d is not attached", driveNumber);
    } else {
        auto scan = PLUGIN_ENTRY(PluginId::Fat32, PhysicalSectorScan);
        auto reset = PLUGIN_ENTRY(PluginId::Fat32, CallPauseScan);
        result = kErrNotSupported;
        if (scan && reset) {
            reset(KV_SCAN_RUN);
            call.PluginReady(PluginId::Fat32);
            result = scan(driveNumber, bytesPerSector, sectorCount, driveType, firstSector, ScanRelay);
            ReportScanEnd("PhysicalSectorScan", PluginId::Fat32, result);
        }
        CloseSource(PluginId::Fat32);
        ReportLossAfterScan(result, DriveNodeForNumber(driveNumber));
    }
    return result;
}

// 16. Saving a hit of a whole-drive sector scan. The application names the
// drive "/dev/" + "disk" + N; the drive is opened through the bridge's link.
KV_BRIDGE_EXPORT int KV_RecoverDeletedPhysicalFiles(char*, int flag, int driveNumber, int bytesPerSector,
                                                    CStringA destination, uint64_t byteOffset, uint32_t,
                                                    uint64_t startSector, uint32_t, uint32_t size) {
    EngineHold engine("KV_RecoverDeletedPhysicalFiles");
    std::string node = DriveNodeForNumber(driveNumber);
    if (node.empty()) {
        Diagnostic("KV_RecoverDeletedPhysicalFiles: disk%d is not attached", driveNumber);
        return 6;  // the drive has gone since it was listed
    }
    auto open = PLUGIN_ENTRY(PluginId::Fat32, InitialisePlugInPhy);
    auto recover = PLUGIN_ENTRY(PluginId::Fat32, PhysicalDriveRecover);
    int result = kErrNotSupported;
    if (open && recover) {
        char* link = InternMutable(DriveLinkPath(driveNumber));
        result = open(link, 1, driveNumber, nullptr);
        if (result == 0)
            result = recover(link, flag, driveNumber, bytesPerSector, destination, MakeULarge(byteOffset), 0,
                             MakeULarge(startSector), 0, size);
    }
    const KeptErrno kept;
    CloseSource(PluginId::Fat32);
    int status = RecoverStatus(result, node);
    if (status != 0)
        Diagnostic("KV_RecoverDeletedPhysicalFiles: %s: %d (status %d)", destination.c_str(), result, status);
    return status;
}

// 17. Pause, resume and stop of a whole-drive scan.
KV_BRIDGE_EXPORT void KV_PausePhysicalEvent(int action) { SendPauseAction(action); }

// 18. The drive list.
KV_BRIDGE_EXPORT DriveList* KV_PysicalRefreshVolume() { return RefreshDrives(); }

// 19. Never called by the application.
KV_BRIDGE_EXPORT int FATDriveCount() {
    Diagnostic("FATDriveCount is not used; nothing done");
    return 0;
}
