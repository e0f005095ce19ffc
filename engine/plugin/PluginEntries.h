// The entry points the plug-ins export, declared with the function types of
// the plug-ins' interface: a definition whose signature differs from its
// type fails to compile. Fat32Plugin defines them all; Fat16Plugin all but
// the five of Fat32Plugin only. (The raw-drive functions are declared in Dio.h.)
#pragma once

#include "Dio.h"
#include "KVInterface.h"

// Entries of both plug-ins.
KV_EXPORT InitialisePlugInDEntry InitialisePlugInD;
KV_EXPORT InitialisePlugInIEntry InitialisePlugInI;
KV_EXPORT InitialisePlugInPEntry InitialisePlugInP;
KV_EXPORT DeInitializePlugInEntry DeInitializePlugIn;
KV_EXPORT CallPauseScanEntry CallPauseScan;
KV_EXPORT PauseQuickScanEntry PauseQuickScan;
KV_EXPORT CheckFileInFATEntry CheckFileInFAT;
KV_EXPORT RecoverForPreviewEntry RecoverForPreview;
KV_EXPORT RecoverFilePhysicalEntry RecoverFilePhysical;
KV_EXPORT SectorScanEntry SectorScan;
KV_EXPORT RecoverFromKnownClusterEntry RecoverFromKnownCluster;
KV_EXPORT GetClusterChainEntry GetClusterChain;
KV_EXPORT CheckCrossLinksEntry CheckCrossLinks;
KV_EXPORT ScanDriveEntry ScanDrive;
KV_EXPORT ScanDiskEntry ScanDisk;
KV_EXPORT QuickScanEntry QuickScan;
KV_EXPORT RawFilePreviewEntry RawFilePreview;
KV_EXPORT RecoverFileEntry RecoverFile;

// Entries of Fat32Plugin only.
KV_EXPORT InitialisePlugInPhyEntry InitialisePlugInPhy;
KV_EXPORT InitRawPreviewEntry InitRawPreview;
KV_EXPORT GetNumRootDirEntriesEntry GetNumRootDirEntries;
KV_EXPORT PhysicalSectorScanEntry PhysicalSectorScan;
KV_EXPORT PhysicalDriveRecoverEntry PhysicalDriveRecover;
