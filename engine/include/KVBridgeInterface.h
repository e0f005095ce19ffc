// The bridge's interface, the one the application includes: the messages of
// the application's callback, the records the bridge Enginebridge hands the
// application, and the bridge's entry points as the application looks them
// up. Self-contained: it needs nothing of the plug-ins' interface.
//
// Records keep their field order and widths with natural alignment; readers
// use the fields by name. The static_asserts at the end pin the 64-bit layout.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "CString.h"
#include "GoodTime.h"
#include "WinTypes.h"

// ---------------------------------------------------------------------------
// Message identifiers, compared byte for byte by their receivers.
#define KV_MSG_SECTOR_SCAN_SET_RANGE "ZOL_K_V_SECTOR_SCAN_SET_RANGE"
#define KV_MSG_FINISHED_ADV_SCAN     "finished adv Scan"
#define KV_MSG_FINISHED_SCAN         "finished scan"
#define KV_MSG_QUICK_FAT32           "Quick Fat32"
#define KV_MSG_QUICK_FAT16           "Quick Fat16"
#define KV_MSG_QUICK_FAT12           "Quick Fat12"   // handled by the application, sent by no plug-in
#define KV_MSG_BAD_SECTOR_SET_STEP   "BAD_SECTOR_SET_STEP"  // sent by the bridge's erase only
#define KV_MSG_PROGRESS_STEP_UP      "Zol_Progress_Step_Up"
#define KV_MSG_SECTOR_SCAN_SET_STEP  "ZOL_K_V_SECTOR_SCAN_SET_STEP"
#define KV_MSG_NO_OF_FILES           "No of Files"
#define KV_MSG_PROGRESS              "Progress_Message"
#define KV_MSG_CHECK_FILE            "CHECK_FILE"
#define KV_MSG_DISCONNECTED          "disconnected"
#define KV_MSG_DATA_LOADING          "data loading"  // handled by the application, sent by no plug-in

// Progress codes carried by "Progress_Message".
#define KV_PROGRESS_RBS "RBS"  // the device source is open; its boot sector is read next
#define KV_PROGRESS_SDT "SDT"  // the normal scan starts
#define KV_PROGRESS_SPD "SPD"  // a directory is being walked

// ---------------------------------------------------------------------------
// The bridge's records and callback: what the bridge Enginebridge hands the
// application. The bridge owns every record and every text they point at.

// A message to the application's callback. Both texts live only during the call.
struct _Message1 {
    const char* identifier;
    int32_t value;
    const char* text;
};

// One result-record pointer. With an end-of-scan message the callback gets the
// first of `value` consecutive ones; the records stay valid until the next
// scan of the same kind starts.
struct _DataRecoverd {
    void* record;
};

// The application's callback: one per message, on the thread that called the
// bridge entry.
typedef void (*CallUserInterfaceCallback)(_Message1 message, _DataRecoverd* data);

// The result records of the engine that the bridge hands on unchanged: a
// normal scan's files and a sector scan's hits.

// A found file's times come from FAT date and time words. A date whose month
// or day no calendar holds (month 0 or 13-15, day 0) is clamped to 1 so that
// the time stays a valid one, and its tm_isdst is then this value: the record
// has no real date, and the application shows none.
constexpr int KV_TM_DATE_REFUSED = -2;

// One recoverable file delivered with "finished scan".
struct _FindFileStructs {
    CStringA name;
    CStringA status;
    CStringA parentPath;
    uint64_t firstCluster;        // (DIR_FstClusHI << 16) | DIR_FstClusLO
    CGoodTime created;
    _ULARGE_INTEGER entrySector;
    uint32_t entryOffset;
    CStringA longName;
    CGoodTime modified;
    uint32_t size;
    CStringA reserved1;
    uint32_t reserved2;
    CStringA reserved3;
    char* devicePath;             // the engine's m_DevicePath (not owned)
    CStringA imagePath;
    uint32_t sizeInSectors;
    wchar_t wideName[256];
    wchar_t widePath[256];
    uint32_t recoverState;        // 0x22 gives 0, 0x21 gives 1, any other 2

    _FindFileStructs();
};

// One sector-scan hit.
struct _AdvanvedScan {
    CStringA name;                // "%u.%s" of the hit number and the type text
    _ULARGE_INTEGER firstSector;
    uint32_t length;              // bytes
};

// A quick-scan result as the application reads it, built by the bridge from
// the engine's _ScanResult list.
struct QuickScanFileRecord {
    const char* name;             // the long name, else the 8.3 display name
    const char* directoryPath;    // the parent path as the engine wrote it, with its separators
    uint64_t firstCluster;        // (DIR_FstClusHI << 16) | DIR_FstClusLO
    _ULARGE_INTEGER entrySector;  // sector of the directory entry (the application does not read it)
    uint32_t size;                // bytes
    uint32_t extra;               // handed back to KV_RecoverDeletedFiles: the size in sectors
};

// One mounted volume of a VolumeList.
struct _driveInfo {
    const char* deviceNode;       // the source the mount table names (the application only shows it)
    const char* mountPath;
    const char* fileSystemName;   // "FAT12", "FAT16", "FAT32", "HFS", "HFS+", or the mount table's type
    uint32_t reserved;            // 0; a FUSE mount that another user than root made: that user's uid
                                  // (0xFFFFFFFF: unknown). Such a mount's source names no device: it is
                                  // listed to be shown greyed, and is neither scanned nor erased
    uint32_t sectorsPerBlock;
    uint32_t bytesPerBlock;
    uint32_t freeBlocks;          // clamped to 32 bits
    uint64_t availableBytes;
    uint64_t capacity;
};

struct VolumeList {
    int32_t count;                // -1: the listing failed
    _driveInfo** volumes;
};

// One whole drive of a DriveList.
struct PysicalDrive {
    const char* bsdName;          // "disk" and the drive number
    const char* driveType;
    const char* deviceNode;       // the kernel's node, "/dev/sdb" (the application does not read it)
    uint32_t sectorCount;         // 512-byte sectors, clamped to 32 bits
    const char* model;            // a loop device's backing file
};

struct DriveList {
    int32_t count;                // -1: the listing failed
    PysicalDrive** drives;
};

// The bridge's entry points, as the application looks them up by name.
typedef int (*KVBridgeVolumeScanFn)(char* volumePath, CallUserInterfaceCallback callback, int);
typedef int (*KVBridgePhysicalSectorScanFn)(int driveNumber, int bytesPerSector, uint32_t sectorCount,
                                            CallUserInterfaceCallback callback, CStringA driveType,
                                            uint32_t firstSector, int);
typedef int (*KVBridgeRecoverDeletedFilesFn)(uint64_t firstCluster, CStringA destination, uint32_t extra,
                                             uint16_t fileSystemKind, char* volumePath, int, uint32_t size);
typedef int (*KVBridgeRecoverFileFromSectorFn)(char* volumePath, CStringA destination, uint64_t, uint32_t,
                                               uint64_t startSector, uint32_t, uint32_t size);
typedef int (*KVBridgeRecoverDeletedPhysicalFilesFn)(char* devicePath, int flag, int driveNumber,
                                                     int bytesPerSector, CStringA destination,
                                                     uint64_t byteOffset, uint32_t, uint64_t startSector,
                                                     uint32_t, uint32_t size);
typedef int (*KVBridgeWipeDriveFn)(CallUserInterfaceCallback callback, char* volumePath, int);
typedef void (*KVBridgePauseEventFn)(char* volumePath, int action);
typedef void (*KVBridgePausePhysicalEventFn)(int action);
typedef VolumeList* (*KVBridgeRefreshVolumeFn)();
typedef DriveList* (*KVBridgePysicalRefreshVolumeFn)();

// File-system kinds handed to KV_RecoverDeletedFiles.
enum KVFileSystemKind : uint16_t {
    KV_FS_OTHER = 0, KV_FS_FAT12 = 1, KV_FS_FAT16 = 2, KV_FS_FAT32 = 3, KV_FS_HFS = 5,
};

// Whether a scan entry's result says that reading the medium failed and
// ended the scan before its end: the engine's read error (3), a drive's read
// error (55), a device that has gone (2, 6, 1006) or the system's EIO.
inline bool KVScanEndedByReadFailure(int result) {
    return result == 3 || result == 55 || result == EIO || result == 2 || result == 6 || result == 1006;
}

// ---------------------------------------------------------------------------
// Layout of this build (64-bit, natural alignment).
static_assert(offsetof(_Message1, value) == 8 && offsetof(_Message1, text) == 16 &&
                  sizeof(_Message1) == 24, "_Message1 layout");
static_assert(sizeof(_DataRecoverd) == sizeof(void*), "_DataRecoverd layout");
static_assert(offsetof(QuickScanFileRecord, directoryPath) == 8 &&
                  offsetof(QuickScanFileRecord, firstCluster) == 16 &&
                  offsetof(QuickScanFileRecord, entrySector) == 24 && offsetof(QuickScanFileRecord, size) == 32 &&
                  offsetof(QuickScanFileRecord, extra) == 36 && sizeof(QuickScanFileRecord) == 40,
              "QuickScanFileRecord layout");
static_assert(offsetof(_driveInfo, mountPath) == 8 && offsetof(_driveInfo, fileSystemName) == 16 &&
                  offsetof(_driveInfo, sectorsPerBlock) == 28 && offsetof(_driveInfo, bytesPerBlock) == 32 &&
                  offsetof(_driveInfo, freeBlocks) == 36 && offsetof(_driveInfo, availableBytes) == 40 &&
                  offsetof(_driveInfo, capacity) == 48 && sizeof(_driveInfo) == 56,
              "_driveInfo layout");
static_assert(offsetof(VolumeList, volumes) == 8 && sizeof(VolumeList) == 16, "VolumeList layout");
static_assert(offsetof(PysicalDrive, driveType) == 8 && offsetof(PysicalDrive, sectorCount) == 24 &&
                  offsetof(PysicalDrive, model) == 32 && sizeof(PysicalDrive) == 40,
              "PysicalDrive layout");
static_assert(offsetof(DriveList, drives) == 8 && sizeof(DriveList) == 16, "DriveList layout");
// The members the records are built of: a CStringA is one pointer, a
// CGoodTime the system's struct tm (56 bytes on 64-bit Linux), a wide
// character 4 bytes.
static_assert(sizeof(CStringA) == 8, "CStringA is one pointer");
static_assert(sizeof(CGoodTime) == 56, "CGoodTime holds the 56-byte struct tm");
static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes");
static_assert(offsetof(_FindFileStructs, status) == 8 && offsetof(_FindFileStructs, parentPath) == 16 &&
                  offsetof(_FindFileStructs, firstCluster) == 24 && offsetof(_FindFileStructs, created) == 32 &&
                  offsetof(_FindFileStructs, entrySector) == 88 && offsetof(_FindFileStructs, entryOffset) == 96 &&
                  offsetof(_FindFileStructs, longName) == 104 && offsetof(_FindFileStructs, modified) == 112 &&
                  offsetof(_FindFileStructs, size) == 168 && offsetof(_FindFileStructs, reserved1) == 176 &&
                  offsetof(_FindFileStructs, reserved2) == 184 && offsetof(_FindFileStructs, reserved3) == 192 &&
                  offsetof(_FindFileStructs, devicePath) == 200 && offsetof(_FindFileStructs, imagePath) == 208 &&
                  offsetof(_FindFileStructs, sizeInSectors) == 216 && offsetof(_FindFileStructs, wideName) == 220 &&
                  offsetof(_FindFileStructs, widePath) == 1244 && offsetof(_FindFileStructs, recoverState) == 2268,
              "_FindFileStructs layout");
static_assert(sizeof(_FindFileStructs) == 2272, "_FindFileStructs layout");
static_assert(offsetof(_AdvanvedScan, firstSector) == 8, "_AdvanvedScan layout");
static_assert(offsetof(_AdvanvedScan, length) == 16, "_AdvanvedScan layout");
static_assert(sizeof(_AdvanvedScan) == 24, "_AdvanvedScan layout");
