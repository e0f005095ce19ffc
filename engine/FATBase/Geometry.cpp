#include "Geometry.h"

#include "FATFileSystem.h"

bool KVBootFields::SizesValid() const {
    return KVIsValidSectorSize(bytesPerSector) && KVIsValidSectorsPerCluster(sectorsPerCluster);
}

KVBootFields KVDecodeBootFields(const BootSectorImage& bs, const KVFatTraits& traits) {
    KVBootFields boot;
    boot.bytesPerSector = bs.BPB_BytsPerSec();
    boot.sectorsPerCluster = bs.BPB_SecPerClus();
    boot.reservedSectors = bs.BPB_RsvdSecCnt();
    boot.fatCount = bs.BPB_NumFATs();
    boot.fatSectors = bs.BPB_FATSz16() != 0 || !traits.fatSize32 ? bs.BPB_FATSz16() : bs.BPB_FATSz32();
    boot.rootEntryCount = bs.BPB_RootEntCnt();
    boot.rootCluster = bs.BPB_RootClus();
    boot.totalSectors = bs.BPB_TotSec16() != 0 ? bs.BPB_TotSec16() : bs.BPB_TotSec32();
    boot.totalSectors32 = bs.BPB_TotSec32();
    return boot;
}

namespace {

uint32_t RootDirSectors(const KVBootFields& boot) {
    return (boot.rootEntryCount * 32u + boot.bytesPerSector - 1) / boot.bytesPerSector;
}

}  // namespace

uint32_t KVCountClusters(const KVBootFields& boot) {
    // Counted in 64 bits: a volume whose reserved, FAT and root areas reach
    // past its end has no data area (its count must not wrap round).
    const uint64_t metaSectors =
        uint64_t(boot.reservedSectors) + uint64_t(boot.fatCount) * boot.fatSectors + RootDirSectors(boot);
    const uint32_t dataSectors =
        metaSectors < boot.totalSectors ? static_cast<uint32_t>(boot.totalSectors - metaSectors) : 0;
    return dataSectors / boot.sectorsPerCluster;
}

bool KVClusterCountFits(uint32_t clusters, const KVFatTraits& traits) {
    return clusters >= traits.minClusters && clusters <= traits.maxClusters;
}

void KVLayOutVolume(KVGeometry& g, const KVFatTraits& traits) {
    const KVBootFields& boot = g.boot;
    if (traits.rootIsRegion) {
        g.firstRootDirSector = boot.reservedSectors + boot.fatCount * boot.fatSectors;
        g.rootDirSectors = RootDirSectors(boot);
        g.firstDataSector = g.firstRootDirSector + g.rootDirSectors;
        g.firstRootSector = MakeULarge(g.firstRootDirSector);
        return;
    }
    // The acceptance made sure that the reserved sectors and the FATs lie
    // inside the volume's sectors, so the first data sector fits.
    const uint64_t firstData = uint64_t(boot.reservedSectors) + uint64_t(boot.fatCount) * boot.fatSectors;
    g.firstDataSector = firstData <= UINT32_MAX ? static_cast<uint32_t>(firstData) : UINT32_MAX;
    g.firstRootSector = MakeULarge(g.FirstSectorOfCluster(boot.rootCluster));
}
