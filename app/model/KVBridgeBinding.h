// The binding of the bridge Enginebridge: nineteen process-wide slots, the
// binding that fills them, and one wrapper per entry the application calls.
//
// The bridge is the shared object Contents/PlugIns/Enginebridge.bundle/
// Contents/MacOS/Enginebridge of the main bundle (kvplatform::MainBundlePath,
// which KV_MAIN_BUNDLE overrides), loaded once with RTLD_NOW | RTLD_LOCAL and
// never unloaded. The first wrapper call binds. A bundle that cannot be
// loaded prints "No definition for Enginebridge.bundle"; a wrapper whose
// entry is still missing after binding prints "No definition for " and its
// name (below). Both lines go to standard output without a line end, are
// flushed, and the process aborts.
//
// Wrappers may be called on any thread; the binding is guarded so that two
// first calls bind once. Results pass back unchanged.
#pragma once

#include <cstdint>

#include "KVBridgeInterface.h"

// The slots, filled by init() in this order (a name the bundle does not
// export leaves its slot empty).
extern KVBridgeVolumeScanFn fp_SectorScan;                              // "SectorScan"
extern void* fp_DeepScan;                                               // "KV_ScanSector", never called
extern KVBridgeVolumeScanFn fp_NormalScan;                              // "ScanDrive"
extern KVBridgeRecoverDeletedFilesFn fp_RecoverNormalQuick;             // "KV_RecoverDeletedFiles"
extern KVBridgeRecoverFileFromSectorFn fp_RecoverDeep;                  // "KV_RecoverFileFromSector"
extern KVBridgeWipeDriveFn fp_WipeDrive;                                // "KV_WipeDrive"
extern void* fp_FormatDrive;                                            // "KV_CallFormatDrive", never called
extern void* fp_CancelEvent;                                            // "KV_CancelEvent", never called
extern KVBridgePauseEventFn fp_PauseContinueEvent;                      // "KV_PauseEvent"
extern void* fp_FreeMemory;                                             // "KV_FreeMemory", never called
extern KVBridgeVolumeScanFn fp_QuickScan;                               // "QuickScan"
extern void* fp_ReadVolume;                                             // "KY_ReadVolume", never called
extern KVBridgeRefreshVolumeFn fp_RefreshVolume;                        // "RefreshVolume"
extern void* fp_PysicalVolumeList;                                      // "KV_PysicalVolumeList", never called
extern KVBridgePhysicalSectorScanFn fp_PhysicalSectorScan;              // "PhysicalSectorScan"
extern KVBridgeRecoverDeletedPhysicalFilesFn fp_RecoverDeletedPhysicalFiles;  // "KV_RecoverDeletedPhysicalFiles"
extern KVBridgePausePhysicalEventFn fp_PausePhysicalEvent;              // "KV_PausePhysicalEvent"
extern KVBridgePysicalRefreshVolumeFn fp_PysicalRefreshVolume;          // "KV_PysicalRefreshVolume"
extern void* fp_FATDriveCount;                                          // "FATDriveCount", never called

// The binding: loads the bundle (once) and looks up the nineteen names.
void init();

// The drive number of a drive name "disk" + N: the decimal number after the
// first four characters; an empty, non-numeric or out-of-range tail gives 0.
int DriveNumberFromBsdName(const char* bsdName);

// The wrappers; the name in each one's failure line is given beside it.
int SectorScan(char* volumePath, CallUserInterfaceCallback callback, int);       // "SectorScan"
int KV_NormalScan(char* volumePath, CallUserInterfaceCallback callback, int);    // "NormalScan"
int KV_QuickScan(char* volumePath, CallUserInterfaceCallback callback, int);     // "QuickScan"
// `bsdName` is the drive's name ("disk" + N): the entry gets N.
int PhysicalSectorScan(const char* bsdName, int bytesPerSector, uint32_t sectorCount,
                       CallUserInterfaceCallback callback, const CStringA& driveType, uint32_t firstSector,
                       int);                                                      // "PhysicalSectorScan"
int KV_RecoverNormalQuick(uint64_t firstCluster, const CStringA& destination, uint32_t extra,
                          uint16_t fileSystemKind, char* volumePath, int, uint32_t size);  // "RecoverNormalQuick"
int KV_RecoverDeep(char* volumePath, const CStringA& destination, uint64_t, uint32_t, uint64_t startSector,
                   uint32_t, uint32_t size);                                      // "RecoverDeep"
// `bsdName` is the drive's name: the entry gets "/dev/" + the name first and
// N in place of the placeholder third argument.
int KV_RecoverDeletedPhysicalFiles(const char* bsdName, int flag, int placeholder, int bytesPerSector,
                                   const CStringA& destination, uint64_t byteOffset, uint32_t,
                                   uint64_t startSector, uint32_t, uint32_t size);  // "KV_RecoverDeletedPhysicalFiles"
int KV_WipeDrive(CallUserInterfaceCallback callback, char* volumePath, int);     // "WipeDrive"
void KV_PauseContinueEvent(char* volumePath, int action);                        // "PauseContinueEvent"
void KV_PausePhysicalEvent(int action);                                           // "KV_PausePhysicalEvent"
VolumeList* KV_RefreshVolume();                                                   // "RefreshVolume"
DriveList* KV_PysicalRefreshVolume();                                             // "KV_PysicalRefreshVolume"
