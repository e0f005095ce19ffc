// The FAT16 plug-in's application object and its own entry points.
#include "FAT16FileSystem.h"
#include "PluginApp.h"
#include "PluginEntryGuard.h"
#include "PluginGlobals.h"

class CFat16App {
public:
    CFAT16FileSystem m_FileSystem;
};

// The plug-in's globals, built at load time in this order.
CFat16App theApp;
#include "PluginGlobals.inc"

CFATFileSystem& KVPluginEngine() { return theApp.m_FileSystem; }

KV_EXPORT int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32 value,
                             unsigned short locationIsCluster, char* devicePath, const char* text,
                             ULONG32 size, int diskNumber, ThumbnailCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.RawFilePreview(location, tempPath, value, locationIsCluster, devicePath,
                                                  text, size, diskNumber, callback);
    });
}

// The normal scan on the source and with the callback of the last initialise.
KV_EXPORT int ScanDrive() { return KVGuardedEntry([&] { return theApp.m_FileSystem.ScanDrive(); }); }
KV_EXPORT int ScanDisk() { return KVGuardedEntry([&] { return theApp.m_FileSystem.ScanDrive(); }); }

// The quick scan of the volume at `devicePath`; it opens and closes its own source.
KV_EXPORT int QuickScan(char* devicePath, QuickScanCallback callback) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.QuickScan(devicePath, callback);
    });
}

// The in-place undelete of a found entry on the source of the last initialise.
KV_EXPORT int RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32 value, short flag,
                          CStringA text1, CStringA text2, _ULARGE_INTEGER dirSector, ULONG32 entryOffset,
                          ULONG32 sectorCount, _ULARGE_INTEGER firstCluster, const char* devicePath) {
    return KVGuardedEntry([&] {
        return theApp.m_FileSystem.RecoverFile(firstChar, longName, isDirectory, value, flag, text1, text2, dirSector,
                                               entryOffset, sectorCount, firstCluster, devicePath);
    });
}
