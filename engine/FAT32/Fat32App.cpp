// The FAT32 plug-in's application object and its own entry points.
#include "FAT32FileSystem.h"
#include "PluginApp.h"
#include "PluginEntryGuard.h"
#include "PluginGlobals.h"

class CFat32App {
public:
    CFAT32FileSystem m_FileSystem;

    // The whole-drive entries reach the engine through these; each copies
    // the text argument once more and forwards unchanged.
    int PhysicalSectorScan(int diskNumber, int bytesPerSector, ULONG32 sectorCount, CStringA driveType,
                           ULONG32 firstSector, ScanCallback callback) {
        return m_FileSystem.PhysicalSectorScan(diskNumber, bytesPerSector, sectorCount, CStringA(driveType),
                                               firstSector, callback);
    }
    int PhysicalDriveRecover(char* devicePath, int flag, int diskNumber, int bytesPerSector, CStringA outPath,
                             _ULARGE_INTEGER byteOffset, ULONG32 unused1, _ULARGE_INTEGER startSector,
                             ULONG32 unused2, ULONG32 size) {
        return m_FileSystem.PhysicalDriveRecover(devicePath, flag, diskNumber, bytesPerSector, CStringA(outPath),
                                                 byteOffset, unused1, startSector, unused2, size);
    }
};

// The plug-in's globals, built at load time in this order.
CFat32App theApp;
#include "PluginGlobals.inc"

CFATFileSystem& KVPluginEngine() { return theApp.m_FileSystem; }

// The normal scan on the source and with the callback of the last initialise.
KV_EXPORT int ScanDrive() { return KVGuardedEntry([&] { return theApp.m_FileSystem.ScanDrive(); }); }
KV_EXPORT int ScanDisk() { return KVGuardedEntry([&] { return theApp.m_FileSystem.ScanDrive(); }); }

// The quick scan of the volume at `devicePath`; it opens and closes its own source.
KV_EXPORT int QuickScan(char* devicePath, QuickScanCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.QuickScan(devicePath, callback);
    });
}

// The raw-photo preview of a found file (see CFAT32FileSystem::RawFilePreview).
KV_EXPORT int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32 value,
                             unsigned short locationIsCluster, char* devicePath, const char* text, ULONG32 size,
                             int diskNumber, ThumbnailCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.RawFilePreview(location, tempPath, value, locationIsCluster, devicePath, text, size,
                                                  diskNumber, callback);
    });
}

// ---- The entries of this plug-in only: whole drives, raw previews, the root ------

// Opens a whole drive (by `devicePath`, or by `diskNumber` when `useDevicePath`
// is 0 or the path is "*") as the engine's source; reads no boot sector.
KV_EXPORT int InitialisePlugInPhy(char* devicePath, int useDevicePath, int diskNumber, FileFoundCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.InitializePhy(devicePath, useDevicePath, diskNumber, callback);
    });
}

// Stores the callback of a raw preview ("Progress_Message" with "RBS" when
// one is given); opens nothing.
KV_EXPORT int InitRawPreview(char* devicePath, int value, FileFoundCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.InitializeRawPreview(devicePath, value, callback);
    });
}

// The number of 32-byte entries that the root directory's chain holds, on the
// volume of the last initialise.
KV_EXPORT int GetNumRootDirEntries() { return KVGuardedEntry([&] { return theApp.m_FileSystem.GetNumRootDirEntries(); }); }

// The sector scan of the whole drive `diskNumber`; it opens and closes the drive.
KV_EXPORT int PhysicalSectorScan(int diskNumber, int bytesPerSector, ULONG32 sectorCount, CStringA driveType,
                                 ULONG32 firstSector, ScanCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.PhysicalSectorScan(diskNumber, bytesPerSector, sectorCount, driveType, firstSector, callback);
    });
}

// Saves one hit of a whole-drive scan from the drive opened by InitialisePlugInPhy.
KV_EXPORT int PhysicalDriveRecover(char* devicePath, int flag, int diskNumber, int bytesPerSector, CStringA outPath,
                                   _ULARGE_INTEGER byteOffset, ULONG32 unused1, _ULARGE_INTEGER startSector,
                                   ULONG32 unused2, ULONG32 size) {
    return KVGuardedEntry([&] {
        return theApp.PhysicalDriveRecover(devicePath, flag, diskNumber, bytesPerSector, outPath, byteOffset, unused1,
                                           startSector, unused2, size);
    });
}
