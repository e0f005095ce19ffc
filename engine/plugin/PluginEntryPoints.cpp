// The entry points that both plug-ins export. Each is a thin entry: it
// forwards to the plug-in's engine object and returns the engine's code.
#include <unistd.h>

#include "PluginApp.h"
#include "PluginEntryGuard.h"

// Exposes one shared engine object as flat functions that callers can look up by name. The three
// initialise entries give it a source and a callback, and the scan, recovery and chain entries
// then work on that same object, so state left by one call is there for the next. Each body runs
// as a lambda inside KVGuardedEntry, which turns an exception into a return code; ENOMEM (12 on
// Linux) is not a KVResult value, so callers must expect it as well. Capturing by reference holds
// because the guard finishes the body before it returns.
KV_EXPORT int InitialisePlugInD(char* devicePath, FileFoundCallback callback) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().Initialize(devicePath, callback);
    });
}

KV_EXPORT int InitialisePlugInI(CStringA imagePath, FileFoundCallback callback) {
    return KVGuardedEntry([&] {
        // The argument types alone select the Initialize overload: a CStringA here, a char* in
        // InitialisePlugInD. Changing this parameter to char* would silently pick the device form.
        return KVPluginEngine().Initialize(imagePath, callback);
    });
}

KV_EXPORT int InitialisePlugInP(int diskNumber, _ULARGE_INTEGER startSector,
                                PhysicalFileFoundCallback callback) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().Initialize(diskNumber, startSector, callback);
    });
}

KV_EXPORT int DeInitializePlugIn() { return KVGuardedEntry([&] { return KVPluginEngine().DeInitialize(); }); }

// Called from the application's main thread while a scan runs on another.
KV_EXPORT int CallPauseScan(int state) {
    return KVGuardedEntry([&] {
        sleep(0);
        // The state goes on without a range check here; KVScanState names 0 run, 1 pause and 2
        // stop. The 0 returned below says only that the request was handed over, not that the scan
        // has reacted.
        KVPluginEngine().SetPauseContinueStop(state);
        return 0;
    });
}

KV_EXPORT int PauseQuickScan(char state) {
    return KVGuardedEntry([&] {
        sleep(0);
        sleep(0);
        // Written directly to the engine's field, apart from the state CallPauseScan sets. The
        // cast maps a negative char to 128-255, so -1 is stored as 255.
        KVPluginEngine().m_QuickScanPause.store(static_cast<uint8_t>(state));
        return 0;
    });
}

KV_EXPORT int CheckFileInFAT(_ULARGE_INTEGER, CStringA, ULONG32, CStringA&) { return KVGuardedEntry([&] { return 0; }); }

KV_EXPORT int RecoverForPreview(_ULARGE_INTEGER firstCluster, CStringA outPath, ULONG32 unused, char* devicePath,
                                CStringA text, ULONG32 size) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().RecoverForPreview(firstCluster, outPath, unused, devicePath, text, size);
    });
}

KV_EXPORT int RecoverFilePhysical(CStringA outPath, _tagFindAdvScanFileStruct* record) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().RecoverFilePhysical(outPath, record);
    });
}

KV_EXPORT int SectorScan(char* devicePath, ScanCallback callback) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().SectorScan(devicePath, callback);
    });
}

KV_EXPORT int RecoverFromKnownCluster(CStringA outPath, _ULARGE_INTEGER unused1, ULONG32 unused2,
                                      _ULARGE_INTEGER startSector, ULONG32 unused3, ULONG32 size) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().RecoverFromKnownCluster(outPath, unused1, unused2, startSector, unused3, size);
    });
}

KV_EXPORT int GetClusterChain(char* devicePath, CStringA path, _ULARGE_INTEGER& entrySector, ULONG32& entryOffset,
                              CStringA& chain) {
    return KVGuardedEntry([&] {
        // The last three arguments are the caller's own variables. The guard undoes nothing, so
        // after an error code they may already have been changed.
        return KVPluginEngine().GetClusterChain(devicePath, path, entrySector, entryOffset, chain);
    });
}

KV_EXPORT int CheckCrossLinks(_ULARGE_INTEGER firstCluster, CStringA text, ULONG32 size, short flag, short& percent,
                              CStringA& chain, ULONG32& count) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().CheckCrossLinks(firstCluster, text, size, flag, percent, chain, count);
    });
}

// The in-place undelete of a found entry on the source of the last initialise.
KV_EXPORT int RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32 value, short flag,
                          CStringA text1, CStringA text2, _ULARGE_INTEGER dirSector, ULONG32 entryOffset,
                          ULONG32 sectorCount, _ULARGE_INTEGER firstCluster, const char* devicePath) {
    return KVGuardedEntry([&] {
        return KVPluginEngine().RecoverFile(firstChar, longName, isDirectory, value, flag, text1, text2, dirSector,
                                            entryOffset, sectorCount, firstCluster, devicePath);
    });
}
