// The sector scan of a whole drive: what it shares with the volume scan
// (SectorScan.h) and the built-in table of its own.
#pragma once

#include <cstddef>

#include "SectorScan.h"

// The built-in signatures of the whole-drive scan, alternatives expanded, in
// the order in which they are tried. They are the volume scan's rows in
// another order, with two rows of this scan only: "CDR" (a RIFF header with
// "CDR" at 8 and "vrsn" at 12; row number 63) and an "NSF" row that tests
// bytes 0 to 3 only (1A 00 00 03; it takes the place of the volume's row 59).
const KVBuiltInSignature* KVDriveBuiltInSignatures(size_t& count);

// Sectors per read request of the whole-drive scan.
constexpr uint32_t kDriveScanChunkSectors = 4000;

// A failed read of the whole-drive loop as the loop returns it: 55, 1006, 2
// and 6 unchanged, any other failure as 3.
int KVDriveReadResult(int code);

// The results after which the whole-drive scan and the save from a drive ask
// whether the drive is still there: 55, 3, 1006, 2 and 6.
inline bool KVIsDriveLossCode(int code) {
    return code == KV_ERR_PHYS_READ || code == KV_ERR_READ || KVIsDeviceCode(code);
}
