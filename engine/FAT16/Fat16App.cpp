// The FAT16 plug-in's application object and its own entry points.
#include "FAT16FileSystem.h"
#include "PluginApp.h"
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
    return theApp.m_FileSystem.RawFilePreview(location, tempPath, value, locationIsCluster, devicePath,
                                              text, size, diskNumber, callback);
}
