/*
 * Resolves the bridge's entry points from a shared object and calls them through typed slots. Each
 * wrapper asks Bound for its slot; an empty one leads to init, which loads the object if needed
 * and looks up all the names, and a slot that is still empty ends the process. gBindLock covers
 * the handle and the slots during binding but is released before the bridge is called, so calls
 * from several threads can overlap. The wrappers add only small conversions, such as a drive
 * number or a device path.
 */
#include "KVBridgeBinding.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "KVPlatform.h"

KVBridgeVolumeScanFn fp_SectorScan = nullptr;
void* fp_DeepScan = nullptr;
KVBridgeVolumeScanFn fp_NormalScan = nullptr;
KVBridgeRecoverDeletedFilesFn fp_RecoverNormalQuick = nullptr;
KVBridgeRecoverFileFromSectorFn fp_RecoverDeep = nullptr;
KVBridgeWipeDriveFn fp_WipeDrive = nullptr;
void* fp_FormatDrive = nullptr;
void* fp_CancelEvent = nullptr;
KVBridgePauseEventFn fp_PauseContinueEvent = nullptr;
void* fp_FreeMemory = nullptr;
KVBridgeVolumeScanFn fp_QuickScan = nullptr;
void* fp_ReadVolume = nullptr;
KVBridgeRefreshVolumeFn fp_RefreshVolume = nullptr;
void* fp_PysicalVolumeList = nullptr;
KVBridgePhysicalSectorScanFn fp_PhysicalSectorScan = nullptr;
KVBridgeRecoverDeletedPhysicalFilesFn fp_RecoverDeletedPhysicalFiles = nullptr;
KVBridgePausePhysicalEventFn fp_PausePhysicalEvent = nullptr;
KVBridgePysicalRefreshVolumeFn fp_PysicalRefreshVolume = nullptr;
void* fp_FATDriveCount = nullptr;

namespace {

std::mutex gBindLock;
void* gBundle = nullptr;  // the loaded bridge, never unloaded

// The failure line has no line end; abort() does not flush standard output,
// so flush it first or the line is lost.
[[noreturn]] void Fail(const char* name) {
    std::printf("No definition for %s", name);
    std::fflush(stdout);
    std::abort();
}

template <typename Slot>
void Look(Slot& slot, const char* name) {
    // dlsym knows nothing of signatures, so the slot's declared type must match the exported
    // function exactly; a mismatch would show only when the call is made.
    slot = reinterpret_cast<Slot>(dlsym(gBundle, name));
}

// Binds when `slot` is empty, then aborts with `name` when it still is.
template <typename Slot>
Slot Bound(Slot& slot, const char* name) {
    {
        std::lock_guard<std::mutex> guard(gBindLock);
        // The pointer is returned by value, so the caller uses its own copy after the lock is gone
        // and a long scan does not hold up a pause from another thread.
        if (slot != nullptr) return slot;
    }
    // The first lock has to end before this call, because init takes the same non-recursive mutex.
    // Two threads may both get here; the second finds gBundle set and only looks up the same names
    // again.
    init();
    std::lock_guard<std::mutex> guard(gBindLock);
    if (slot == nullptr) Fail(name);
    return slot;
}

}  // namespace

void init() {
    std::lock_guard<std::mutex> guard(gBindLock);
    if (gBundle == nullptr) {
        const std::string path =
            kvplatform::MainBundlePath() + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge";
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a scan.
        // RTLD_LOCAL keeps the bridge's names, among them a SectorScan like the wrapper below, out
        // of the lookup of objects loaded later.
        gBundle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (gBundle == nullptr) Fail("Enginebridge.bundle");
    }
    Look(fp_SectorScan, "SectorScan");
    Look(fp_DeepScan, "KV_ScanSector");
    Look(fp_NormalScan, "ScanDrive");
    Look(fp_RecoverNormalQuick, "KV_RecoverDeletedFiles");
    Look(fp_RecoverDeep, "KV_RecoverFileFromSector");
    Look(fp_WipeDrive, "KV_WipeDrive");
    Look(fp_FormatDrive, "KV_CallFormatDrive");
    Look(fp_CancelEvent, "KV_CancelEvent");
    Look(fp_PauseContinueEvent, "KV_PauseEvent");
    Look(fp_FreeMemory, "KV_FreeMemory");
    Look(fp_QuickScan, "QuickScan");
    Look(fp_ReadVolume, "KY_ReadVolume");
    Look(fp_RefreshVolume, "RefreshVolume");
    Look(fp_PysicalVolumeList, "KV_PysicalVolumeList");
    Look(fp_PhysicalSectorScan, "PhysicalSectorScan");
    Look(fp_RecoverDeletedPhysicalFiles, "KV_RecoverDeletedPhysicalFiles");
    Look(fp_PausePhysicalEvent, "KV_PausePhysicalEvent");
    Look(fp_PysicalRefreshVolume, "KV_PysicalRefreshVolume");
    Look(fp_FATDriveCount, "FATDriveCount");
}

int DriveNumberFromBsdName(const char* bsdName) {
    // Only the length of the prefix counts, not its letters. "disk12" gives 12, and "disk2s1"
    // gives 2 because strtol stops at the "s".
    if (bsdName == nullptr || std::strlen(bsdName) <= 4) return 0;
    const char* digits = bsdName + 4;
    // strtol would accept leading blanks and a sign; this test refuses them, so "disk-3" gives 0
    // and not -3.
    if (*digits < '0' || *digits > '9') return 0;
    // strtol sets errno on overflow but does not reset it on success, so an older error would
    // otherwise be taken for one. The INT_MAX test catches what a 64-bit long still holds, such as
    // 3000000000.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (errno != 0 || number > INT_MAX) return 0;
    return static_cast<int>(number);
}

int SectorScan(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return Bound(fp_SectorScan, "SectorScan")(volumePath, callback, flag);
}

int KV_NormalScan(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return Bound(fp_NormalScan, "NormalScan")(volumePath, callback, flag);
}

int KV_QuickScan(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return Bound(fp_QuickScan, "QuickScan")(volumePath, callback, flag);
}

int PhysicalSectorScan(const char* bsdName, int bytesPerSector, uint32_t sectorCount,
                       CallUserInterfaceCallback callback, const CStringA& driveType, uint32_t firstSector,
                       int flag) {
    KVBridgePhysicalSectorScanFn entry = Bound(fp_PhysicalSectorScan, "PhysicalSectorScan");
    // The by-value argument shares the caller's buffer and is released when
    // the call returns or unwinds.
    return entry(DriveNumberFromBsdName(bsdName), bytesPerSector, sectorCount, callback, CStringA(driveType),
                 firstSector, flag);
}

int KV_RecoverNormalQuick(uint64_t firstCluster, const CStringA& destination, uint32_t extra,
                          uint16_t fileSystemKind, char* volumePath, int flag, uint32_t size) {
    KVBridgeRecoverDeletedFilesFn entry = Bound(fp_RecoverNormalQuick, "RecoverNormalQuick");
    return entry(firstCluster, CStringA(destination), extra, fileSystemKind, volumePath, flag, size);
}

int KV_RecoverDeep(char* volumePath, const CStringA& destination, uint64_t a, uint32_t b, uint64_t startSector,
                   uint32_t c, uint32_t size) {
    KVBridgeRecoverFileFromSectorFn entry = Bound(fp_RecoverDeep, "RecoverDeep");
    return entry(volumePath, CStringA(destination), a, b, startSector, c, size);
}

int KV_RecoverDeletedPhysicalFiles(const char* bsdName, int flag, int, int bytesPerSector,
                                   const CStringA& destination, uint64_t byteOffset, uint32_t a,
                                   uint64_t startSector, uint32_t b, uint32_t size) {
    KVBridgeRecoverDeletedPhysicalFilesFn entry =
        Bound(fp_RecoverDeletedPhysicalFiles, "KV_RecoverDeletedPhysicalFiles");
    // "/dev/" + the whole name, sized for it.
    std::string devicePath = std::string("/dev/") + (bsdName ? bsdName : "");
    // For "disk2" the entry gets "/dev/disk2" and 2; a null name gives "/dev/" and 0. The first
    // argument points into the local string, so it is valid only until this call returns.
    return entry(&devicePath[0], flag, DriveNumberFromBsdName(bsdName), bytesPerSector, CStringA(destination),
                 byteOffset, a, startSector, b, size);
}

int KV_WipeDrive(CallUserInterfaceCallback callback, char* volumePath, int flag) {
    return Bound(fp_WipeDrive, "WipeDrive")(callback, volumePath, flag);
}

void KV_PauseContinueEvent(char* volumePath, int action) {
    Bound(fp_PauseContinueEvent, "PauseContinueEvent")(volumePath, action);
}

void KV_PausePhysicalEvent(int action) { Bound(fp_PausePhysicalEvent, "KV_PausePhysicalEvent")(action); }

// The list pointer passes through as the bridge gave it; nothing here copies or frees it.
VolumeList* KV_RefreshVolume() { return Bound(fp_RefreshVolume, "RefreshVolume")(); }

DriveList* KV_PysicalRefreshVolume() { return Bound(fp_PysicalRefreshVolume, "KV_PysicalRefreshVolume")(); }
