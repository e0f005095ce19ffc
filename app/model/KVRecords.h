// The result records of the bridge read by field, by the layout that the scan
// type names: normal (0) _FindFileStructs, quick (1) QuickScanFileRecord,
// advanced (2 and 3) _AdvanvedScan. Every reader of a record in the
// application goes through here.
#pragma once

#include <cstdint>
#include <string>

#include "KVBridgeInterface.h"

enum KVScanType : int {
    ScanTypeNormal = 0,    // deleted-entry scan (ScanDrive)
    ScanTypeQuick = 1,     // lost-directory scan (QuickScan)
    ScanTypeSector = 2,    // signature scan of a volume (SectorScan)
    ScanTypePhysical = 3,  // signature scan of a whole drive (PhysicalSectorScan)
};

struct KVRecordView {
    bool valid = false;              // a known scan type and a record
    std::string name;                // the record's name (never null; "" when it has none)
    bool hasDirectoryPath = false;   // normal and quick records
    std::string directoryPath;       // as its producer wrote it, with its separators
    uint64_t firstCluster = 0;       // normal and quick records
    uint64_t firstSector = 0;        // advanced records
    uint32_t size = 0;               // bytes
    uint32_t extra = 0;              // handed back to the recover entry: normal size in sectors, quick extra word
    const CGoodTime* created = nullptr;   // normal records only
    const CGoodTime* modified = nullptr;  // normal records only
};

// The fields of `record` read in the layout of `scanType` (a null record or an
// unknown type gives an invalid view).
KVRecordView KVReadRecord(const void* record, int scanType);
