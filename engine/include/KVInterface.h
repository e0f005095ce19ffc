// The plug-ins' interface, shared by the bridge and the plug-ins: the engine's
// result records (C++ records with CStringA members and vectors), the callback
// types and the result codes. The bridge's own interface, which the
// application uses, is KVBridgeInterface.h (included here: the message
// identifiers and the bridge's records are the same for both).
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
#include "KVBridgeInterface.h"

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
// The plug-ins' entry points: one function type per exported entry, named
// after the entry with "Entry". The plug-ins declare their entries with these
// types, and every caller that looks an entry up by name casts it to a pointer
// to its type, so that a changed signature fails to compile on both sides.

// Entries of both plug-ins.
typedef int InitialisePlugInDEntry(char* devicePath, FileFoundCallback callback);
typedef int InitialisePlugInIEntry(CStringA imagePath, FileFoundCallback callback);
typedef int InitialisePlugInPEntry(int diskNumber, _ULARGE_INTEGER startSector,
                                   PhysicalFileFoundCallback callback);
typedef int DeInitializePlugInEntry();
typedef int CallPauseScanEntry(int state);
typedef int PauseQuickScanEntry(char state);
typedef int CheckFileInFATEntry(_ULARGE_INTEGER firstCluster, CStringA text, ULONG32 size, CStringA& answer);
typedef int RecoverForPreviewEntry(_ULARGE_INTEGER firstCluster, CStringA outPath, ULONG32 value,
                                   char* devicePath, CStringA text, ULONG32 size);
typedef int RecoverFilePhysicalEntry(CStringA outPath, _tagFindAdvScanFileStruct* record);
typedef int SectorScanEntry(char* devicePath, ScanCallback callback);
typedef int RecoverFromKnownClusterEntry(CStringA outPath, _ULARGE_INTEGER unused1, ULONG32 unused2,
                                         _ULARGE_INTEGER startSector, ULONG32 unused3, ULONG32 size);
typedef int GetClusterChainEntry(char* devicePath, CStringA path, _ULARGE_INTEGER& entrySector,
                                 ULONG32& entryOffset, CStringA& chain);
typedef int CheckCrossLinksEntry(_ULARGE_INTEGER firstCluster, CStringA text, ULONG32 size, short flag,
                                 short& percent, CStringA& chain, ULONG32& count);
typedef int ScanDriveEntry();
typedef int ScanDiskEntry();
typedef int QuickScanEntry(char* devicePath, QuickScanCallback callback);
typedef int RawFilePreviewEntry(_ULARGE_INTEGER location, const char* tempPath, ULONG32 value,
                                unsigned short locationIsCluster, char* devicePath, const char* text,
                                ULONG32 size, int diskNumber, ThumbnailCallback callback);
typedef int RecoverFileEntry(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32 value,
                             short flag, CStringA text1, CStringA text2, _ULARGE_INTEGER dirSector,
                             ULONG32 entryOffset, ULONG32 sectorCount, _ULARGE_INTEGER firstCluster,
                             const char* devicePath);

// Entries of Fat32Plugin only.
typedef int InitialisePlugInPhyEntry(char* devicePath, int useDevicePath, int diskNumber,
                                     FileFoundCallback callback);
typedef int InitRawPreviewEntry(char* devicePath, int value, FileFoundCallback callback);
typedef int GetNumRootDirEntriesEntry();
typedef int PhysicalSectorScanEntry(int diskNumber, int bytesPerSector, ULONG32 sectorCount, CStringA driveType,
                                    ULONG32 firstSector, ScanCallback callback);
typedef int PhysicalDriveRecoverEntry(char* devicePath, int flag, int diskNumber, int bytesPerSector,
                                      CStringA outPath, _ULARGE_INTEGER byteOffset, ULONG32 unused1,
                                      _ULARGE_INTEGER startSector, ULONG32 unused2, ULONG32 size);

// The raw-drive functions, exported by both plug-ins.
typedef int OpenDriveRaw9xEntry(const char* path, int* handle);
typedef int OpenDriveRawEntry(const char* path, int* handle);
typedef int OpenImageEntry(const char* path, int* handle);
typedef int CloseDriveRaw9xEntry(int handle);
typedef int CloseDriveRawEntry(int handle);
typedef int CloseImageEntry(int handle);
typedef int ReadSectorNT_ExtEntry(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes);
typedef int ReadSector_ExtEntry(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes);
typedef int ReadSector9xEntry(int handle, _ULARGE_INTEGER sector, void* buffer);
typedef int ReadSectorEntry(int handle, _ULARGE_INTEGER sector, void* buffer);
typedef void SetSectorSizeEntry(ULONG32 bytes);
typedef int WriteSector9xEntry(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 flags);
typedef int WriteSectorEntry(int handle, _ULARGE_INTEGER sector, void* buffer, unsigned short flags);
typedef int CloseDiscRaw9xEntry();
typedef int CloseDiscRawEntry();
typedef int OpenDiscRawEntry();
typedef int GetDiscParametersEntry();
typedef int ReadSectorImageEntry();
typedef int WriteSectorImageEntry();
typedef int ReadPhysicalSectorEntry();
typedef int LockVolume9xEntry();
typedef int UnlockVolume9xEntry();
typedef int ReadDiskGeometry9xEntry();
typedef int ReadDiskGeometryEntry();
typedef int DllMainEntry(int reason, ULONG32 value, void* reserved);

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

static_assert(offsetof(_FindFileStruct, attribute) == 32 && offsetof(_FindFileStruct, created) == 40 &&
                  offsetof(_FindFileStruct, entrySector) == 96 && offsetof(_FindFileStruct, devicePath) == 208 &&
                  offsetof(_FindFileStruct, sizeInSectors) == 224 && offsetof(_FindFileStruct, wideName) == 228 &&
                  offsetof(_FindFileStruct, widePath) == 1252,
              "_FindFileStruct layout");
static_assert(sizeof(_FindFileStruct) == 2280, "_FindFileStruct layout");
static_assert(offsetof(_tagFindAdvScanFileStruct, file) == 56, "_tagFindAdvScanFileStruct layout");
static_assert(sizeof(_tagFindAdvScanFileStruct) == 2336, "_tagFindAdvScanFileStruct layout");
static_assert(offsetof(ThumbInformation, resultCode) == 8, "ThumbInformation layout");
static_assert(offsetof(ThumbInformation, text1) == 16, "ThumbInformation layout");
static_assert(sizeof(ThumbInformation) == 40, "ThumbInformation layout");
static_assert(sizeof(CGoodTime) == sizeof(struct tm), "CGoodTime holds a struct tm");
