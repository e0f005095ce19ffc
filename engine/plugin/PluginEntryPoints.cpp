// The entry points that both plug-ins export. Each is a thin entry: it
// forwards to the plug-in's engine object and returns the engine's code.
#include <unistd.h>

#include "PluginApp.h"

KV_EXPORT int InitialisePlugInD(char* devicePath, FileFoundCallback callback) {
    return KVPluginEngine().Initialize(devicePath, callback);
}

KV_EXPORT int InitialisePlugInI(CStringA imagePath, FileFoundCallback callback) {
    return KVPluginEngine().Initialize(imagePath, callback);
}

KV_EXPORT int InitialisePlugInP(int diskNumber, _ULARGE_INTEGER startSector,
                                PhysicalFileFoundCallback callback) {
    return KVPluginEngine().Initialize(diskNumber, startSector, callback);
}

KV_EXPORT int DeInitializePlugIn() { return KVPluginEngine().DeInitialize(); }

// Called from the application's main thread while a scan runs on another.
KV_EXPORT int CallPauseScan(int state) {
    sleep(0);
    KVPluginEngine().SetPauseContinueStop(state);
    return 0;
}

KV_EXPORT int PauseQuickScan(char state) {
    sleep(0);
    sleep(0);
    KVPluginEngine().m_QuickScanPause.store(static_cast<uint8_t>(state));
    return 0;
}

KV_EXPORT int CheckFileInFAT(_ULARGE_INTEGER, CStringA, ULONG32, CStringA&) { return 0; }
