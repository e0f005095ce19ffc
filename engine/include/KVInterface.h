// The one interface shared by the application, the bridge and the plug-ins:
// the result records, the callback types and every message identifier.
//
// Records keep their field order and widths; they use natural alignment (no
// packing), and every reader uses the fields by name. The static_asserts at
// the end pin the 64-bit layout this build produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <vector>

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
// Engine result codes.
enum KVResult : int {
    KV_OK = 0,
    KV_ERR_READ = 3,            // reading a sector or the boot sector failed, or no source
    KV_ERR_NOT_THIS_FAT = 4,    // the boot sector is not of this plug-in's FAT kind
    KV_ERR_WRITE_FAT = 6,       // a directory or FAT write failed (also ENXIO from a read)
    KV_ERR_WRITE_OUTPUT = 7,    // writing an output file failed
    KV_ERR_HEADER_FILE = 8,     // the known-header data file is missing or damaged
    KV_ERR_NO_DRIVE_LINK = 19,  // a disk-number source whose drive link does not exist
    KV_ERR_BUFFER_SMALL = 23,
    KV_ERR_PHYS_READ = 55,
    KV_FREE_ALL = 100,
    KV_FREE_UNDETERMINED = 101, // also: nothing to write / output not created
    KV_FREE_NOT_TESTED = 102,   // also: a sector scan stopped with a hit waiting
    KV_ERR_DEVICE_GONE = 1006,
};

// Scan state of the engine object.
enum KVScanState : int { KV_SCAN_RUN = 0, KV_SCAN_PAUSE = 1, KV_SCAN_STOP = 2 };

// ---------------------------------------------------------------------------
// Records.

// One directory entry found by a directory walk or the quick scan.
struct _ScanResult {
    CStringA parentPath;          // display path of the directory that holds the entry
    wchar_t* wideParentPath;      // the same path as wide text; valid only during the walk
    CStringA status;              // directory status string of the walk
    _ULARGE_INTEGER entrySector;  // sector that holds the 32-byte directory entry
    uint32_t entryOffset;         // byte position of the entry in that sector
    uint16_t firstClusterHigh;    // DIR_FstClusHI
    uint16_t firstClusterLow;     // DIR_FstClusLO
    uint8_t attribute;            // DIR_Attr
    uint16_t creationTime;        // DIR_CrtTime
    uint16_t writeTime;           // DIR_WrtTime
    uint16_t writeDate;           // DIR_WrtDate
    uint16_t creationDate;        // DIR_CrtDate
    char shortName[12];           // DIR_Name and a NUL
    uint32_t size;                // DIR_FileSize
    CStringA longName;            // assembled long name, empty when none

    _ScanResult();
};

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

// The same file fields in the order of the file-found callback.
struct _FindFileStruct {
    CStringA name;
    CStringA status;
    CStringA parentPath;
    uint64_t firstCluster;
    uint8_t attribute;
    CGoodTime created;
    _ULARGE_INTEGER entrySector;
    uint32_t entryOffset;
    CStringA longName;
    CGoodTime modified;
    uint32_t size;
    CStringA reserved1;
    uint32_t reserved2;           // 101 where the engine fills the record
    CStringA reserved3;
    char* devicePath;
    CStringA imagePath;
    uint32_t sizeInSectors;
    wchar_t wideName[256];
    wchar_t widePath[256];

    _FindFileStruct();
};

// The 52-byte head of a found entry of a disk-number source, one block that
// is copied byte for byte.
#pragma pack(push, 1)
struct _FindAdvScanHead {
    uint8_t diskNumber;
    uint64_t startSector;
    uint32_t reserved1;
    uint32_t reserved2;
    uint16_t diskNumber16;
    uint8_t reserved3[33];
};
#pragma pack(pop)
static_assert(sizeof(_FindAdvScanHead) == 52, "the head is 52 bytes");

struct _tagFindAdvScanFileStruct {
    _FindAdvScanHead head;
    _FindFileStruct file;

    _tagFindAdvScanFileStruct();
};

// One sector-scan hit.
struct _AdvanvedScan {
    CStringA name;                // "%u.%s" of the hit number and the type text
    _ULARGE_INTEGER firstSector;
    uint32_t length;              // bytes
};

// A thumbnail result of the raw-photo preview.
struct ThumbInformation {
    uint32_t value1;
    uint32_t value2;
    uint32_t resultCode;
    CStringA text1;
    CStringA text2;
    CStringA text3;

    ThumbInformation() : value1(0), value2(0), resultCode(0) {}
};

// ---------------------------------------------------------------------------
// Callback types.

// File-found callback (17 parameters), given to the initialise entries.
typedef void (*FileFoundCallback)(CStringA message, CStringA code, CStringA text,
                                  unsigned long long firstCluster, unsigned char isDirectory,
                                  CGoodTime created, _ULARGE_INTEGER entrySector, ULONG32 value,
                                  CStringA longName, CGoodTime modified, ULONG32 size,
                                  char* devicePath, CStringA imagePath, wchar_t* wideName,
                                  wchar_t* widePath, wchar_t* wideLongName,
                                  _FindFileStructs* results);

// Quick-scan callback: the same with the _ScanResult vector before the last.
typedef void (*QuickScanCallback)(CStringA message, CStringA code, CStringA text,
                                  unsigned long long firstCluster, unsigned char isDirectory,
                                  CGoodTime created, _ULARGE_INTEGER entrySector, ULONG32 value,
                                  CStringA longName, CGoodTime modified, ULONG32 size,
                                  char* devicePath, CStringA imagePath, wchar_t* wideName,
                                  wchar_t* widePath, wchar_t* wideLongName,
                                  std::vector<_ScanResult>* scanResults,
                                  _FindFileStructs* results);

// Scan callback of the sector scans.
typedef void (*ScanCallback)(CStringA message, _ULARGE_INTEGER a, ULONG32 b, _ULARGE_INTEGER c,
                             ULONG32 d, ULONG32 e, std::vector<_AdvanvedScan>* results);

// Physical file-found callback, given to InitialisePlugInP.
typedef void (*PhysicalFileFoundCallback)(_tagFindAdvScanFileStruct record, int flag);

// Thumbnail callback, given to RawFilePreview.
typedef void (*ThumbnailCallback)(ThumbInformation* info);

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
    const char* deviceNode;       // the source the mount table names (the application does not read it)
    const char* mountPath;
    const char* fileSystemName;   // "FAT12", "FAT16", "FAT32", "HFS", "HFS+", or the mount table's type
    uint32_t reserved;            // 0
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

// ---------------------------------------------------------------------------
// Layout of this build (64-bit, natural alignment).
static_assert(offsetof(_ScanResult, parentPath) == 0, "_ScanResult layout");
static_assert(offsetof(_ScanResult, wideParentPath) == 8, "_ScanResult layout");
static_assert(offsetof(_ScanResult, status) == 16, "_ScanResult layout");
static_assert(offsetof(_ScanResult, entrySector) == 24, "_ScanResult layout");
static_assert(offsetof(_ScanResult, entryOffset) == 32, "_ScanResult layout");
static_assert(offsetof(_ScanResult, firstClusterHigh) == 36, "_ScanResult layout");
static_assert(offsetof(_ScanResult, attribute) == 40, "_ScanResult layout");
static_assert(offsetof(_ScanResult, creationTime) == 42, "_ScanResult layout");
static_assert(offsetof(_ScanResult, shortName) == 50, "_ScanResult layout");
static_assert(offsetof(_ScanResult, size) == 64, "_ScanResult layout");
static_assert(offsetof(_ScanResult, longName) == 72, "_ScanResult layout");
static_assert(sizeof(_ScanResult) == 80, "_ScanResult layout");

static_assert(offsetof(_FindFileStructs, firstCluster) == 24, "_FindFileStructs layout");
static_assert(offsetof(_FindFileStructs, created) == 32, "_FindFileStructs layout");
static_assert(offsetof(_FindFileStructs, entrySector) == 32 + sizeof(CGoodTime), "_FindFileStructs layout");
static_assert(offsetof(_FindFileStructs, devicePath) % 8 == 0, "_FindFileStructs layout");
static_assert(offsetof(_FindFileStructs, wideName) + 256 * sizeof(wchar_t) ==
                  offsetof(_FindFileStructs, widePath), "_FindFileStructs layout");
static_assert(offsetof(_FindFileStruct, attribute) == 32, "_FindFileStruct layout");
static_assert(offsetof(_tagFindAdvScanFileStruct, file) == 56, "_tagFindAdvScanFileStruct layout");
static_assert(offsetof(_AdvanvedScan, firstSector) == 8, "_AdvanvedScan layout");
static_assert(offsetof(_AdvanvedScan, length) == 16, "_AdvanvedScan layout");
static_assert(sizeof(_AdvanvedScan) == 24, "_AdvanvedScan layout");
static_assert(offsetof(ThumbInformation, resultCode) == 8, "ThumbInformation layout");
static_assert(offsetof(ThumbInformation, text1) == 16, "ThumbInformation layout");
static_assert(sizeof(ThumbInformation) == 40, "ThumbInformation layout");
static_assert(sizeof(CGoodTime) == sizeof(struct tm), "CGoodTime holds a struct tm");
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
