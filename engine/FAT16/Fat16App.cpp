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

