// KVGeometry: the volume's geometry, decoded once from each boot sector the
// engine reads and checked there, then read by every function that needs it
// (in place of the raw boot-sector fields).
#pragma once

#include <cstdint>

#include "FatTraits.h"
#include "WinTypes.h"

struct BootSectorImage;

// The boot-sector fields the engine works with, as read.
struct KVBootFields {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t fatSectors = 0;      // the sectors of one FAT, by the file system's rule
    uint32_t rootEntryCount = 0;
    uint32_t rootCluster = 0;     // FAT32: the root directory's first cluster
    uint32_t totalSectors = 0;    // the 16-bit total, or the 32-bit one when it is 0
    uint32_t totalSectors32 = 0;  // the 32-bit total as stored

    // Whether the sector size and cluster size are ones the engine reads.
    bool SizesValid() const;
};

struct KVGeometry {
    KVBootFields boot;                                // of the last boot sector read
    uint16_t bytesPerSector = 0;                      // the sector size the engine reads in
    uint32_t clusterCount = 0;                        // 0: no volume accepted
    uint32_t totalSectors = 0;
    uint32_t rootDirSectors = 0;                      // FAT16: the fixed root region's sectors
    uint32_t firstRootDirSector = 0;                  // FAT16: the fixed root region's first sector
    uint32_t firstDataSector = 0;
    _ULARGE_INTEGER firstRootSector = MakeULarge(0);  // the root directory's first sector

    // The first sector of a data cluster (no check: the caller checks it).
    uint64_t FirstSectorOfCluster(uint64_t cluster) const {
        return (cluster - 2) * boot.sectorsPerCluster + firstDataSector;
    }
};

// The fields of `bs` as a file system of `traits` reads them.
KVBootFields KVDecodeBootFields(const BootSectorImage& bs, const KVFatTraits& traits);
// The data clusters of a volume of `boot` (0 when its areas reach past its
// end); `boot` must have valid sizes.
uint32_t KVCountClusters(const KVBootFields& boot);
// Whether a cluster count belongs to the file system of `traits`.
bool KVClusterCountFits(uint32_t clusters, const KVFatTraits& traits);
// Lays out the accepted volume in `geometry` from its boot fields: its root
// and data areas.
void KVLayOutVolume(KVGeometry& geometry, const KVFatTraits& traits);
